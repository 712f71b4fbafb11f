// The whole program on the test display: Tarnwick (its loopback copy) runs in
// a temporary installation folder against a loopback patch server, and is
// driven like a player would, by mouse clicks into its real window (xdotool).
// Built twice: for the Linux program, and (TARNWICK_WINE_RUNNER defined) for
// Tarnwick.exe under Wine, which starts a Windows stand-in for the launcher.
#include "core/QtStdText.h"
#include "gui/MainWindowForm.h"
#include "lists/CheckRecord.h"
#include "lists/PatcherOwnFiles.h"
#include "settings/PatcherSettings.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QProgressBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <sys/stat.h>

namespace {

const char* const kWindowTitle = "Patcher Torvessa (by Halvik)";

#ifdef TARNWICK_WINE_RUNNER
constexpr bool kUnderWine = true;
const char* const kScreenshotPrefix = "wine-";
#else
constexpr bool kUnderWine = false;
const char* const kScreenshotPrefix = "";
#endif

// A folder as Windows programs under Wine see it (drive Z: is the root).
QString windowsPath(const QString& path)
{
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Runs xdotool and returns its standard output; empty on failure.
QByteArray xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(TARNWICK_XDOTOOL), arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return {};
    return tool.readAllStandardOutput();
}

// What the window's labels and bars should read at the end of a run.
struct Display {
    QString name;
    QString percent;
    int fileValue;
    int fileMaximum;
    int totalValue;
    int totalMaximum;
};

// The window's parts that show a run's outcome, each with its area in window
// coordinates.
struct DisplayArea {
    const char* part;
    QRect area;
};

// The same form and skin drawn by this process with the expected texts and
// values: the running program's pixels in these areas must match, which reads
// its labels and bars without any help from the program.
QImage expectedLook(const Display& display, QList<DisplayArea>& areas)
{
    registerBahnschriftFallbacks();
    QMainWindow host;
    Ui::MainWindow form;
    form.setupUi(&host);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.setFixedSize(940, 500);
    host.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    QPalette skin;
    skin.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/noprefix/background.png"))));
    host.setPalette(skin);
    form.nameLabel->setText(display.name);
    form.progressLabel->setText(display.percent);
    form.progressBar->setMaximum(display.fileMaximum);
    form.progressBar->setValue(display.fileValue);
    form.totalprogressBar->setMaximum(display.totalMaximum);
    form.totalprogressBar->setValue(display.totalValue);
    form.speedLabel->setText(QString());
    host.show();
    areas.clear();
    const QPair<const char*, QWidget*> parts[] = {{"name label", form.nameLabel},
                                                  {"percentage and total bar", form.progressLabel},
                                                  {"file bar", form.progressBar},
                                                  {"speed label", form.speedLabel}};
    for (const auto& part : parts)
        areas.append({part.first, QRect(part.second->mapTo(&host, QPoint(0, 0)), part.second->size())});
    return host.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Anti-aliased text may differ by a shade; a different text or bar fill
// differs in many pixels.
bool looksAlike(const QImage& a, const QImage& b)
{
    int different = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (qAbs(p.red() - q.red()) > 24 || qAbs(p.green() - q.green()) > 24 || qAbs(p.blue() - q.blue()) > 24)
                ++different;
        }
    return different <= a.width() * a.height() / 200;
}

// Under Wine the program draws its texts in another font (the skin's font is
// not there, and Windows gets no substitute), so its texts are read by the
// native run only. Here a bar compares by its fill along a row a quarter
// down, above its centred text, and a label by whether it shows anything.
bool looksAliveUnderWine(const char* part, const QImage& shown, const QImage& expected, const QImage& blank)
{
    if (qstrcmp(part, "name label") == 0 || qstrcmp(part, "speed label") == 0)
        return looksAlike(shown, blank) == looksAlike(expected, blank);
    const int y = shown.height() / 4;
    return looksAlike(shown.copy(0, y, shown.width(), 1), expected.copy(0, y, expected.width(), 1));
}

} // namespace

class tst_TarnwickRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void patchRunThenStartButton();
    void failedListShowsServerUnreachable();
    void closeWhileCheckingLargeFile();
    void closeDuringDownloadThenResumed();
    void verifyReadsWhatTheRecordVouchesFor();
    void plantedWindowsLibrariesAreNotLoaded();
    void launcherOnlyFromTheInstallation();

private:
    // The loopback program, or a copy of it; under Wine with the given
    // library load orders added ("name=n,b;...").
    void startTarnwick(const QString& program = QStringLiteral(TARNWICK_LOOPBACK_PROGRAM),
                       const QString& wineDllOverrides = QString(), const QStringList& arguments = {});
    // Finds the window on the display and returns its top-left corner.
    QPoint windowOrigin();
    void clickAt(const QPoint& point);
    QImage grabWindowArea(const QPoint& origin);
    // The start button shows its enabled (ember) image; shown gets the grab.
    bool startButtonLit(const QPoint& origin, QImage& shown);
    // Waits until the window's labels and bars read as expected; saves both
    // looks under the name when they never do.
    bool waitForDisplay(const QPoint& origin, const Display& display, const QString& name);
    bool waitForStdout(const QByteArray& text, int timeoutMs);
    // Starts the program, waits for this text on its standard output and for
    // the lit start button, then closes the window by its close label.
    // Returns what went wrong, or nothing.
    QString runUntilReadyThenClose(const QByteArray& text,
                                   const QString& program = QStringLiteral(TARNWICK_LOOPBACK_PROGRAM),
                                   const QString& wineDllOverrides = QString());
    QByteArrayList stdoutLines() const;

    TestHttpServer server;
    QTemporaryDir serverRoot;
    QTemporaryDir installation;
    QTemporaryDir fakeBin;
    QString launchRecord;
    QProcess tarnwick;
    QByteArray out;
    QByteArray err;
    QDir screenshots;
};

void tst_TarnwickRun::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TARNWICK_XDOTOOL)).isExecutable(),
             "xdotool is needed to click into the window (Debian package xdotool)");
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
    const QUrl base(patcherSettings().patchServerBaseUrl);
    QVERIFY2(server.listen(quint16(base.port())), "the build tree's loopback port is taken");
    QVERIFY(serverRoot.isValid() && fakeBin.isValid());
    server.serveFolder(serverRoot.path());
    screenshots.setPath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
    QVERIFY(screenshots.mkpath(QStringLiteral(".")));

    // The launcher: records where it ran, its arguments, its own path and (on
    // Linux) its parent. Under Wine it is a Windows program. init() puts a
    // copy into the installation folder, where a player's launcher is; the
    // one here is planted in a folder of the search path (PATH, and WINEPATH
    // under Wine), where the patcher must never look.
    launchRecord = fakeBin.filePath(QStringLiteral("launches"));
    const QString launcher = fakeBin.filePath(patcherSettings().launcherProgram);
#ifdef TARNWICK_WINE_RUNNER
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_LAUNCH_RECORDER), launcher));
#else
    writeFile(launcher, "#!/bin/sh\n"
                        "printf '%s|%s|%s|%s|%s\\n' \"$PWD\" \"$#\" \"$*\" \"$0\" \"$PPID\" >> \"$TARNWICK_TEST_LAUNCH_RECORD\"\n");
    QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
#endif
}

void tst_TarnwickRun::init()
{
    QVERIFY(installation.isValid());
    QFile::remove(launchRecord);
    out.clear();
    err.clear();
    const QString launcher = installation.filePath(patcherSettings().launcherProgram);
    QVERIFY(QFile::copy(fakeBin.filePath(patcherSettings().launcherProgram), launcher));
    QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void tst_TarnwickRun::cleanup()
{
    if (tarnwick.state() != QProcess::NotRunning) {
        tarnwick.kill();
        tarnwick.waitForFinished(5000);
    }
    QDir(installation.path()).removeRecursively();
    QDir().mkpath(installation.path());
    QDir(serverRoot.path()).removeRecursively();
    QDir().mkpath(serverRoot.path());
}

void tst_TarnwickRun::startTarnwick(const QString& program, const QString& wineDllOverrides,
                                    const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), fakeBin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    if (kUnderWine)
        environment.insert(QStringLiteral("WINEPATH"), windowsPath(fakeBin.path()));
    environment.insert(QStringLiteral("TARNWICK_TEST_LAUNCH_RECORD"), kUnderWine ? windowsPath(launchRecord) : launchRecord);
    // Without it Qt warns on stderr, which the test reads line by line.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), fakeBin.path());
    // A system proxy that is down: the patcher must reach the patch server
    // directly all the same.
    const QString deadProxy = QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::refusingPort());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.insert(QString::fromLatin1(name), deadProxy);
    environment.remove(QStringLiteral("no_proxy"));
    environment.remove(QStringLiteral("NO_PROXY"));
    if (!wineDllOverrides.isEmpty())
        environment.insert(QStringLiteral("KORVANE_WINE_DLL_OVERRIDES"), wineDllOverrides);
    tarnwick.setProcessEnvironment(environment);
    tarnwick.setWorkingDirectory(installation.path());
    connect(&tarnwick, &QProcess::readyReadStandardOutput, this, [this] { out += tarnwick.readAllStandardOutput(); },
            Qt::UniqueConnection);
    connect(&tarnwick, &QProcess::readyReadStandardError, this, [this] { err += tarnwick.readAllStandardError(); },
            Qt::UniqueConnection);
#ifdef TARNWICK_WINE_RUNNER
    tarnwick.start(QStringLiteral(TARNWICK_WINE_RUNNER), QStringList{program} + arguments);
#else
    tarnwick.start(program, arguments);
#endif
    QVERIFY(tarnwick.waitForStarted(10000));
}

QPoint tst_TarnwickRun::windowOrigin()
{
    // A bound, not a measure: Wine may take well over 15 s to show the
    // first window of a program copied to a new folder while the other Wine
    // suites run beside it.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        const QByteArrayList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("^Patcher Torvessa \\(by Halvik\\)$")})
                                       .trimmed()
                                       .split('\n');
        if (!ids.first().isEmpty()) {
            const QByteArray shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                              QString::fromLatin1(ids.first())});
            const QRegularExpression x(QStringLiteral("X=(-?\\d+)")), y(QStringLiteral("Y=(-?\\d+)"));
            const auto mx = x.match(QString::fromLatin1(shell)), my = y.match(QString::fromLatin1(shell));
            if (mx.hasMatch() && my.hasMatch())
                return QPoint(mx.captured(1).toInt(), my.captured(1).toInt());
        }
        QTest::qWait(100);
    }
    return QPoint(-10000, -10000);
}

void tst_TarnwickRun::clickAt(const QPoint& point)
{
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QImage tst_TarnwickRun::grabWindowArea(const QPoint& origin)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), 940, 500).toImage();
}

bool tst_TarnwickRun::startButtonLit(const QPoint& origin, QImage& shown)
{
    shown = grabWindowArea(origin);
    const QColor start = shown.pixelColor(QPoint(720 + 88 - 60, 390 + 34));
    return start.red() > start.blue() + 80;
}

bool tst_TarnwickRun::waitForDisplay(const QPoint& origin, const Display& display, const QString& name)
{
    QList<DisplayArea> areas;
    const QImage blank = expectedLook({QString(), QString(), 0, 100, 0, 100}, areas);
    const QImage expected = expectedLook(display, areas);
    QImage shown;
    QStringList differing;
    for (int attempt = 0; attempt < 50; ++attempt) {
        shown = grabWindowArea(origin).convertToFormat(QImage::Format_RGB32);
        differing.clear();
        for (const DisplayArea& area : areas) {
            const QImage shownPart = shown.copy(area.area), expectedPart = expected.copy(area.area);
            if (kUnderWine ? !looksAliveUnderWine(area.part, shownPart, expectedPart, blank.copy(area.area))
                           : !looksAlike(shownPart, expectedPart))
                differing << QString::fromLatin1(area.part);
        }
        if (differing.isEmpty())
            return true;
        QTest::qWait(100);
    }
    shown.save(screenshots.filePath(kScreenshotPrefix + name + QStringLiteral("-shown.png")));
    expected.save(screenshots.filePath(kScreenshotPrefix + name + QStringLiteral("-expected.png")));
    qWarning("%s: differs in %s", qPrintable(name), qPrintable(differing.join(QStringLiteral(", "))));
    return false;
}

bool tst_TarnwickRun::waitForStdout(const QByteArray& text, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!out.contains(text) && waited.elapsed() < timeoutMs && tarnwick.state() == QProcess::Running)
        QTest::qWait(20);
    return out.contains(text);
}

QString tst_TarnwickRun::runUntilReadyThenClose(const QByteArray& text, const QString& program,
                                                const QString& wineDllOverrides)
{
    startTarnwick(program, wineDllOverrides);
    const QPoint origin = windowOrigin();
    if (origin.x() <= -10000)
        return QStringLiteral("the window did not appear on the display");
    if (!waitForStdout(text, 30000))
        return QString::fromLocal8Bit(out + err);
    QImage shown;
    if (!QTest::qWaitFor([&] { return startButtonLit(origin, shown); }, 10000))
        return QStringLiteral("the start button was not enabled");
    clickAt(origin + QPoint(900 + 9, 10 + 9));
    if (!tarnwick.waitForFinished(4000))
        return QStringLiteral("the program did not end after the close press");
    return QString();
}

QByteArrayList tst_TarnwickRun::stdoutLines() const
{
    QByteArrayList lines = out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A whole run: lists (the patch list with notes after a blank line, folder
// and exception lines with a column the patcher does not need), check,
// downloads with one missing file on the server, then the start button,
// clicked twice; the program leaves five seconds after the first click.
void tst_TarnwickRun::patchRunThenStartButton()
{
    const QString base = patcherSettings().patchServerBaseUrl;
    struct File { const char* path; QByteArray listed; QByteArray local; bool onServer; };
    const File files[] = {
        {"current.txt", "as published\n", "as published\n", true},
        {"changed.dat", "new content of the changed file\n", "old content\n", true},
        {"data/new.bin", QByteArray(300000, 'n'), {}, true},       // missing locally
        {"data/gone.pak", "lost on the server\n", {}, false},      // 404
        {"cfg/user.ini", "published settings\n", "the player's own settings\n", true},  // exception: kept
        {"cfg/extra.txt", "same on both sides\n", "same on both sides\n", true},        // other extension: fetched
        {"data/a#b.txt", "a hash in the name\n", {}, true},                             // asked for as a%23b.txt
        {"data/100%.txt", "a percent sign in the name\n", "old\n", true},              // asked for as 100%25.txt
        {"data/données_карта.txt", "current\n", "current\n", true},  // UTF-8 name, found current: not fetched
    };
    QByteArray patchList;
    for (const File& file : files) {
        patchList += QByteArray(file.path) + ' ' + sha256Hex(file.listed) + '\n';
        if (file.onServer)
            writeFile(serverRoot.filePath(QString::fromUtf8(file.path)), file.listed);
        if (!file.local.isNull())
            writeFile(installation.filePath(QString::fromUtf8(file.path)), file.local);
    }
    // Past the blank line nothing is read: were it, the notes would make the
    // list no list (their second word is no digest).
    patchList += "\nPublished by the build bot\nwithdrawn: data/old.pak\n";
    writeFile(serverRoot.filePath(QStringLiteral("patchlist.txt")), patchList);
    writeFile(serverRoot.filePath(QStringLiteral("folders.txt")), "data since-1.2\ncfg since-1.0\n");
    writeFile(serverRoot.filePath(QStringLiteral("exceptions.txt")), "cfg/ ini since-1.0\n");
    writeFile(installation.filePath(QStringLiteral("keep.txt")), "not in any list\n");
    const int requestsBefore = server.requestedTargets().size();

    startTarnwick();
    const QPoint origin = windowOrigin();
    QVERIFY2(origin.x() > -10000, "the window did not appear on the display");
    QVERIFY2(waitForStdout("Downloading " + base.toUtf8() + "data/new.bin...\nSucceeded.\n", 30000), out + err);

    // Ready: the start button turns from steel to ember.
    const QPoint start = origin + QPoint(720 + 88, 390 + 34);
    auto isEmber = [](const QColor& c) { return c.red() > c.blue() + 80; };
    QImage ready;
    for (int i = 0; i < 100; ++i) {
        ready = grabWindowArea(origin);
        if (isEmber(ready.pixelColor(start - origin + QPoint(-60, 0))))
            break;
        QTest::qWait(50);
    }
    QVERIFY2(isEmber(ready.pixelColor(start - origin + QPoint(-60, 0))), "the start button was not enabled");
    // Five of six files arrived (one is missing on the server).
    QVERIFY(waitForDisplay(origin, {QStringLiteral("Finished"), QStringLiteral("83%"), 100, 100, 5, 6},
                           QStringLiteral("run-ready")));
    ready = grabWindowArea(origin);
    xdotool({QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y())});
    QTest::qWait(300);
    const QImage hover = grabWindowArea(origin);
    QVERIFY(ready.save(screenshots.filePath(kScreenshotPrefix + QStringLiteral("5-display-ready.png"))));
    QVERIFY(hover.save(screenshots.filePath(kScreenshotPrefix + QStringLiteral("6-display-hover-start.png"))));
    const QRect button(QPoint(720, 390), QSize(176, 69));
    QVERIFY2(ready.copy(button) != hover.copy(button), "hovering does not change the start button");

    // The pointer is on the button already; the clock starts before the click.
    QElapsedTimer sinceClick;
    sinceClick.start();
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(1500);
    clickAt(start);
    QVERIFY(tarnwick.waitForFinished(15000));
    const qint64 ranFor = sinceClick.elapsed();
    QCOMPARE(tarnwick.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarnwick.exitCode(), 0);
    // Five seconds after the first click, not after the second; Wine takes
    // a moment more to take a process down.
    QVERIFY2(ranFor >= 5000 && ranFor < (kUnderWine ? 8000 : 6200), qPrintable(QString::number(ranFor)));
    out += tarnwick.readAllStandardOutput();
    err += tarnwick.readAllStandardError();

    // Files on disk.
    auto local = [&](const char* path) { return readFile(installation.filePath(QLatin1String(path))); };
    QCOMPARE(local("current.txt"), QByteArray("as published\n"));
    QCOMPARE(local("changed.dat"), files[1].listed);
    QCOMPARE(local("data/new.bin"), files[2].listed);
    QCOMPARE(local("data/gone.pak"), QByteArray("<absent>"));
    QCOMPARE(local("cfg/user.ini"), QByteArray("the player's own settings\n"));
    QCOMPARE(local("cfg/extra.txt"), QByteArray("same on both sides\n"));
    QCOMPARE(local("keep.txt"), QByteArray("not in any list\n"));
    QCOMPARE(local("data/a#b.txt"), files[6].listed);
    QCOMPARE(local("data/100%.txt"), files[7].listed);
    QCOMPARE(readFile(installation.filePath(QString::fromUtf8(files[8].path))), QByteArray("current\n"));

    // What was asked of the server: the lists, then the files (side by
    // side, so in any order within each).
    const QByteArrayList requests = TestHttpServer::sortedWithinStages(server.requestedTargets().mid(requestsBefore));
    QCOMPARE(requests, TestHttpServer::sortedWithinStages(
                           {"/patchlist.txt", "/folders.txt", "/exceptions.txt", "/cfg/extra.txt", "/changed.dat",
                            "/data/100%25.txt", "/data/a%23b.txt", "/data/gone.pak", "/data/new.bin"}));

    // The streams.
    QByteArrayList expectedOut;
    for (const char* path : {"patchlist.txt", "folders.txt", "exceptions.txt", "cfg/extra.txt", "changed.dat",
                             "data/100%25.txt", "data/a%23b.txt"})
        expectedOut << "Downloading " + base.toUtf8() + path + "..." << "Succeeded.";
    expectedOut << "Downloading " + base.toUtf8() + "data/gone.pak...";
    expectedOut << "Downloading " + base.toUtf8() + "data/new.bin..." << "Succeeded.";
    QCOMPARE(stdoutLines(), expectedOut);
    const QByteArrayList errLines = err.trimmed().split('\n');
    QVERIFY2(errLines.size() == 1 && errLines.first().startsWith("Failed: ") && errLines.first().contains("gone.pak"),
             err.constData());

    // The launcher: twice, in the installation folder, with exactly one
    // argument, detached from the patcher (which has ended by now).
    QTRY_COMPARE_WITH_TIMEOUT(readFile(launchRecord).count('\n'), 2, 10000);
    // The installation's own copy, not the one planted on the search path.
    const QByteArrayList launches = readFile(launchRecord).trimmed().split('\n');
    for (const QByteArray& launch : launches) {
        const QByteArrayList fields = launch.split('|');
        QCOMPARE(fields.size(), kUnderWine ? 4 : 5);
        if (kUnderWine) {
            QCOMPARE(QString::fromUtf8(fields[0]).toLower(), windowsPath(installation.path()).toLower());
            QCOMPARE(QString::fromUtf8(fields[3]).toLower(),
                     windowsPath(installation.filePath(patcherSettings().launcherProgram)).toLower());
        } else {
            QCOMPARE(QDir(QString::fromLocal8Bit(fields[0])).canonicalPath(), QDir(installation.path()).canonicalPath());
            QCOMPARE(QFileInfo(QString::fromLocal8Bit(fields[3])).canonicalFilePath(),
                     QFileInfo(installation.filePath(patcherSettings().launcherProgram)).canonicalFilePath());
            QVERIFY(fields[4].toLongLong() != tarnwick.processId());
        }
        QCOMPARE(fields[1], QByteArray("1"));
        QCOMPARE(fields[2], "--" + patcherSettings().launchToken.toUtf8());
    }
}

// With no launcher in the installation folder (a first install, a failed
// update of the launcher), the start button runs nothing, not even the
// program of that name planted in a folder of the search path: it says why
// in the window and on the standard error stream, and the window stays open
// for the player to read it.
void tst_TarnwickRun::launcherOnlyFromTheInstallation()
{
    QVERIFY(QFile::remove(installation.filePath(patcherSettings().launcherProgram)));
    const QByteArray content("as published\n");
    writeFile(serverRoot.filePath(QStringLiteral("patchlist.txt")), "current.txt " + sha256Hex(content) + "\n");
    writeFile(serverRoot.filePath(QStringLiteral("folders.txt")), "");
    writeFile(serverRoot.filePath(QStringLiteral("exceptions.txt")), "");
    writeFile(installation.filePath(QStringLiteral("current.txt")), content);

    startTarnwick();
    const QPoint origin = windowOrigin();
    QVERIFY2(origin.x() > -10000, "the window did not appear on the display");
    QImage shown;
    QTRY_VERIFY2_WITH_TIMEOUT(startButtonLit(origin, shown), "the start button was not enabled", 30000);
    clickAt(origin + QPoint(720 + 88, 390 + 34));
    const QByteArray message = "Cannot start the launcher: " + patcherSettings().launcherProgram.toUtf8() +
                               " is not in the installation folder.\n";
    QTRY_VERIFY2_WITH_TIMEOUT(err.contains(message), (out + err).constData(), 10000);
    QCOMPARE(tarnwick.state(), QProcess::Running);

    clickAt(origin + QPoint(900 + 9, 10 + 9));
    QVERIFY2(tarnwick.waitForFinished(4000), "the program did not end after the close press");
    QCOMPARE(tarnwick.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(launchRecord), readFile(launchRecord).constData());
}

// A list the server fails to send: the window reads as unreachable (name,
// no percentage, empty bars), the start button is lit, the player's
// protected settings stay and nothing is fetched or created.
void tst_TarnwickRun::failedListShowsServerUnreachable()
{
    const QByteArray defaults("server defaults\n");
    writeFile(serverRoot.filePath(QStringLiteral("patchlist.txt")),
              "cfg/user.ini " + sha256Hex(defaults) + "\ndata/new.bin " + sha256Hex("new\n") + "\n");
    writeFile(serverRoot.filePath(QStringLiteral("folders.txt")), "data\ncfg\n");
    writeFile(serverRoot.filePath(QStringLiteral("cfg/user.ini")), defaults);
    writeFile(serverRoot.filePath(QStringLiteral("data/new.bin")), "new\n");
    // exceptions.txt is not published: a 404.
    writeFile(installation.filePath(QStringLiteral("cfg/user.ini")), "the player's own settings\n");
    const int requestsBefore = server.requestedTargets().size();

    startTarnwick();
    const QPoint origin = windowOrigin();
    QVERIFY2(origin.x() > -10000, "the window did not appear on the display");
    QVERIFY2(waitForDisplay(origin, {QStringLiteral("Server unreachable"), QString(), 0, 100, 0, 100},
                            QStringLiteral("run-unreachable")),
             out + err);
    // The start button comes on last (under Wine the labels are read less
    // closely, so this is also what tells the end state there).
    QImage shown;
    QTRY_VERIFY2_WITH_TIMEOUT(startButtonLit(origin, shown), "the start button was not enabled", 10000);
    QVERIFY(waitForDisplay(origin, {QStringLiteral("Server unreachable"), QString(), 0, 100, 0, 100},
                           QStringLiteral("run-unreachable")));
    QVERIFY(shown.save(screenshots.filePath(kScreenshotPrefix + QStringLiteral("7-display-server-unreachable.png"))));

    clickAt(origin + QPoint(900 + 9, 10 + 9));
    QVERIFY2(tarnwick.waitForFinished(4000), "the program did not end after the close press");
    QCOMPARE(tarnwick.exitCode(), 0);
    QCOMPARE(TestHttpServer::sortedWithinStages(server.requestedTargets().mid(requestsBefore)),
             TestHttpServer::sortedWithinStages({"/patchlist.txt", "/folders.txt", "/exceptions.txt"}));
    QCOMPARE(readFile(installation.filePath(QStringLiteral("cfg/user.ini"))), QByteArray("the player's own settings\n"));
    QVERIFY(!QFileInfo::exists(installation.filePath(QStringLiteral("data"))));
}

// Closing while the check digests a very large file ends the program at once:
// the worker stops between two reads, nothing is downloaded, exit code 0. A
// FIFO listed before it (whose open would wait for a writer for ever) is
// passed over without being opened.
// --verify: the check reads every present file whatever its record says. The
// record that a first run leaves is made to lie about a current file: a run
// with --verify reads the file, keeps it and records the truth; a run without
// believes the record and fetches the file. (The program writes the record
// with its own system's stamps; the test only changes a digest.)
void tst_TarnwickRun::verifyReadsWhatTheRecordVouchesFor()
{
    const QByteArray content("as published\n");
    writeFile(serverRoot.filePath(QStringLiteral("patchlist.txt")), "current.txt " + sha256Hex(content) + "\n");
    writeFile(serverRoot.filePath(QStringLiteral("folders.txt")), "");
    writeFile(serverRoot.filePath(QStringLiteral("exceptions.txt")), "");
    writeFile(serverRoot.filePath(QStringLiteral("current.txt")), content);
    writeFile(installation.filePath(QStringLiteral("current.txt")), content);
    const QString recordFile =
        installation.filePath(textOf(checkRecordFileName));
    const QByteArray fetchLine = "Downloading " + patcherSettings().patchServerBaseUrl.toUtf8() + "current.txt...";

    // The record's digest of current.txt, or empty when it is no record.
    const auto recordedDigest = [&recordFile] {
        QByteArray digest;
        const auto start = readCheckRecord(QFile::encodeName(recordFile).toStdString(), 16,
                                           [&digest](const std::string& path, const CheckRecordEntry& entry) {
                                               if (path == "current.txt")
                                                   digest = QByteArray::fromStdString(sha256ToHex(entry.sha256));
                                           });
        return start ? digest : QByteArray();
    };
    // Rewrites the record as it is with another digest for current.txt.
    const auto makeRecordLie = [&recordFile] {
        std::map<std::string, CheckRecordEntry> entries;
        const auto start = readCheckRecord(QFile::encodeName(recordFile).toStdString(), 16,
                                           [&entries](const std::string& path, const CheckRecordEntry& entry) {
                                               entries[path] = entry;
                                           });
        QVERIFY(start && entries.count("current.txt"));
        entries["current.txt"].sha256 = *sha256FromHex(sha256Hex("something else").toStdString());
        QByteArray bytes;
        CheckRecordWriter writer(*start, [&bytes](const char* data, std::size_t size) {
            bytes.append(data, int(size));
            return true;
        });
        for (const auto& [path, entry] : entries)
            writer.add(path, entry);
        QVERIFY(writer.finish());
        writeFile(recordFile, bytes);
    };
    // One run to its end (the start button lit), then the program is ended.
    const auto runToTheEnd = [this](const QStringList& arguments) {
        out.clear();
        startTarnwick(QStringLiteral(TARNWICK_LOOPBACK_PROGRAM), QString(), arguments);
        const QPoint origin = windowOrigin();
        QVERIFY2(origin.x() > -10000, "the window did not appear on the display");
        QImage shown;
        QTRY_VERIFY_WITH_TIMEOUT(startButtonLit(origin, shown), 30000);
        tarnwick.kill();
        QVERIFY(tarnwick.waitForFinished(10000));
        out += tarnwick.readAllStandardOutput();
    };

    runToTheEnd({});
    QVERIFY2(!out.contains(fetchLine), out.constData());
    QCOMPARE(recordedDigest(), sha256Hex(content));

    makeRecordLie();
    runToTheEnd({QStringLiteral("--verify")});
    QVERIFY2(!out.contains(fetchLine), out.constData());
    QCOMPARE(recordedDigest(), sha256Hex(content));

    makeRecordLie();
    runToTheEnd({});
    QVERIFY2(out.contains(fetchLine), out.constData());
}

void tst_TarnwickRun::closeWhileCheckingLargeFile()
{
    const QByteArray otherContent("whatever was published\n");
    writeFile(serverRoot.filePath(QStringLiteral("patchlist.txt")),
              "a.fifo " + sha256Hex(otherContent) + "\nhuge.bin " + sha256Hex(otherContent) + "\n");
    QCOMPARE(mkfifo(QFile::encodeName(installation.filePath(QStringLiteral("a.fifo"))).constData(), 0600), 0);
    writeFile(serverRoot.filePath(QStringLiteral("folders.txt")), "made/by/check\n");
    writeFile(serverRoot.filePath(QStringLiteral("exceptions.txt")), "");
    QFile huge(installation.filePath(QStringLiteral("huge.bin")));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(qint64(64) << 30));  // sparse: takes no disk space
    huge.close();

    startTarnwick();
    const QPoint origin = windowOrigin();
    QVERIFY2(origin.x() > -10000, "the window did not appear on the display");
    QVERIFY2(waitForStdout("exceptions.txt...\nSucceeded.\n", 30000), out + err);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(installation.filePath(QStringLiteral("made/by/check"))).exists(), 10000);
    QTest::qWait(500);
    QCOMPARE(tarnwick.state(), QProcess::Running);

    QElapsedTimer sinceClick;
    clickAt(origin + QPoint(900 + 9, 10 + 9));
    sinceClick.start();
    // A bound far below the full digest's time (tens of seconds), not a
    // speed target.
    QVERIFY2(tarnwick.waitForFinished(4000), "the program did not end after the close press");
    QCOMPARE(tarnwick.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarnwick.exitCode(), 0);
    err += tarnwick.readAllStandardError();
    out += tarnwick.readAllStandardOutput();
    QVERIFY2(!err.contains("QThread"), err.constData());
    // Wine shows the FIFO to Windows code as a plain file whose open waits
    // for a writer: there the close ends a worker stuck in that open, within
    // the window's two-second bound.
    if (!kUnderWine)
        QVERIFY2(err.contains("Skipped file 'a.fifo': not a regular file"), err.constData());
    QVERIFY(!out.contains("huge.bin"));
    QCOMPARE(QFileInfo(huge).size(), qint64(64) << 30);
}

// Closing while a game file is in transfer ends the program at once with 0,
// leaves the earlier copy as it was and no temporary file behind.
// Closed while a large file arrives: the earlier copy stays as it was, what
// arrived stays in the partial downloads folder, and the next run asks only
// for the rest and puts the verified file in place.
void tst_TarnwickRun::closeDuringDownloadThenResumed()
{
    QByteArray body(4 * 1024 * 1024, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 26);
    const QByteArray digest = sha256Hex(body);
    writeFile(serverRoot.filePath(QStringLiteral("patchlist.txt")), "stalled.bin " + digest + "\n");
    writeFile(serverRoot.filePath(QStringLiteral("folders.txt")), "");
    writeFile(serverRoot.filePath(QStringLiteral("exceptions.txt")), "");
    // The first request gets the headers and the first half of the body,
    // then nothing more; later ones are answered whole, or from a byte on.
    TestHttpServer::Response response = TestHttpServer::Response::faulty(TestHttpServer::Fault::Stall, body);
    response.faultedRequests = 1;
    response.acceptsRanges = true;
    response.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"build-7\"")));
    server.route("/stalled.bin", response);
    const QString target = installation.filePath(QStringLiteral("stalled.bin"));
    writeFile(target, "an older copy\n");
    const QString partial = installation.filePath(QStringLiteral("tarnwick-partial/") + digest);

    startTarnwick();
    const QPoint origin = windowOrigin();
    QVERIFY2(origin.x() > -10000, "the window did not appear on the display");
    // A transfer's lines are written when it ends: its bytes show first.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial + QStringLiteral(".part")).size(), qint64(body.size() / 2), 30000);

    clickAt(origin + QPoint(900 + 9, 10 + 9));
    QVERIFY2(tarnwick.waitForFinished(4000), "the program did not end after the close press");
    QCOMPARE(tarnwick.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarnwick.exitCode(), 0);
    err += tarnwick.readAllStandardError();
    QVERIFY2(err.isEmpty(), err.constData());
    QCOMPARE(readFile(target), QByteArray("an older copy\n"));
    QCOMPARE(readFile(partial + QStringLiteral(".part")), body.left(body.size() / 2));
    QVERIFY(QFileInfo::exists(partial + QStringLiteral(".state")));
    // Nothing beside the game file.
    QCOMPARE(QDir(installation.path()).entryList({QStringLiteral("*.tarnwick-part")}, QDir::Files), QStringList());

    out.clear();
    const int requestsBefore = server.requestedTargets().size();
    const QString failure = runUntilReadyThenClose("stalled.bin...\nSucceeded.\n");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    err += tarnwick.readAllStandardError();
    QVERIFY2(err.isEmpty(), err.constData());

    QByteArrayList asked;
    for (int i = requestsBefore; i < server.requestedTargets().size(); ++i) {
        if (server.requestedTargets().at(i) == "/stalled.bin")
            asked << server.requestedRanges().at(i);
    }
    QCOMPARE(asked, QByteArrayList{"bytes=" + QByteArray::number(body.size() / 2) + "-"});
    QCOMPARE(readFile(target), body);
    QVERIFY(!QFileInfo::exists(installation.filePath(QStringLiteral("tarnwick-partial"))));
}

// Stand-ins for the Windows libraries that Tarnwick.exe imports and that are
// not known libraries, planted in the installation folder, which holds the
// program and is the folder it runs in, with Wine told to prefer a library
// found there, as Windows' search order does. A whole run (lists, check, a
// download, the ready state, the close) loads none of them. Each stand-in
// leaves a marker that says how it was loaded; "system" (an import of one of
// Wine's own libraries at the start, which Windows takes from the system
// folder) is not the program's doing.
void tst_TarnwickRun::plantedWindowsLibrariesAreNotLoaded()
{
#ifndef TARNWICK_PLANTED_LIBRARIES
    QSKIP("Windows' own libraries: a test of Tarnwick.exe under Wine");
#else
    const QDir planted(QStringLiteral(TARNWICK_PLANTED_LIBRARIES));
    const QByteArrayList names = readFile(planted.filePath(QStringLiteral("libraries.txt"))).trimmed().split('\n');
    QStringList overrides;
    for (const QByteArray& name : names) {
        const QString file = QString::fromLatin1(name) + QStringLiteral(".dll");
        QVERIFY2(QFile::copy(planted.filePath(file), installation.filePath(file)), name.constData());
        overrides << QString::fromLatin1(name) + QStringLiteral("=n,b");
    }
    const QString program = installation.filePath(QStringLiteral("Tarnwick.exe"));
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_LOOPBACK_PROGRAM), program));
    const QByteArray content("a file to fetch\n");
    writeFile(serverRoot.filePath(QStringLiteral("patchlist.txt")), "fetched.txt " + sha256Hex(content) + "\n");
    writeFile(serverRoot.filePath(QStringLiteral("folders.txt")), "");
    writeFile(serverRoot.filePath(QStringLiteral("exceptions.txt")), "");
    writeFile(serverRoot.filePath(QStringLiteral("fetched.txt")), content);

    const QString failure = runUntilReadyThenClose("fetched.txt...\nSucceeded.\n", program, overrides.join(QLatin1Char(';')));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(tarnwick.exitCode(), 0);
    QCOMPARE(readFile(installation.filePath(QStringLiteral("fetched.txt"))), content);

    for (const QByteArray& name : names) {
        const QString marker = installation.filePath(QString::fromLatin1(name) + QStringLiteral(".dll.loaded"));
        if (QFileInfo::exists(marker))
            QVERIFY2(readFile(marker) == "system", name + ".dll was loaded from the program's folder: " + readFile(marker));
    }
#endif
}

QTEST_MAIN(tst_TarnwickRun)
#include "tst_TarnwickRun.moc"
