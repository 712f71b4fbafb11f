// Tarnwick's window on the offscreen platform: the form and skin, the stage
// display driven through the window's slots, the buttons, the close and
// minimise labels, dragging, and screenshots of each stage.
#include "core/FirstThread.h"
#include "gui/MainWindow.h"
#include "gui/WindowControls.h"
#include "settings/PatcherSettings.h"
#include "support/StreamCapture.h"
#include "support/WorkingFolder.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// The tests compare this text with the button's style sheet character by character, so a change of
// spacing or image path in the window must be repeated here. The second rule is what gives the
// third look in startButtonLooks.
const char* const kStartEnabledSheet =
    "QPushButton#startGame{border-image:url(:/noprefix/start-button.png);} "
    "QPushButton#startGame:hover{border-image:url(:/noprefix/start-button-hover.png);}";
const char* const kStartDisabledSheet = "border-image:url(:/noprefix/start-disabled.png);";

// Searches the window's whole tree of children by object name and type. The result is null when no
// child has that name or the child is of another class, and many callers use it unchecked, so
// renaming a widget in the form can crash a test instead of failing it.
template <typename T>
T* part(QWidget& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

QLabel* label(QWidget& window, const char* name)
{
    return part<QLabel>(window, name);
}

QProgressBar* bar(QWidget& window, const char* name)
{
    return part<QProgressBar>(window, name);
}

// A shell script that the window may start as one of its programs.
bool writeScript(const QString& path, const QByteArray& body)
{
    // The chain stops at the first failure, and the result is true once the text is written and
    // the owner may run the file. The file closes when this function returns, so the script is not
    // held open for writing when the window starts it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("#!/bin/sh\n" + body) > 0
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QPushButton* startButton(QWidget& window)
{
    return part<QPushButton>(window, "startGame");
}

// Receives what the window hands to the desktop's URL handler.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Qt calls this by the name given to setUrlHandler, so it has to stay a slot with a single
    // QUrl parameter.
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

// Lets the mouse button travel through the QVariant columns of the data tables. It stands outside
// the unnamed namespace because the macro specialises a Qt template, and ahead of the first
// addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(Qt::MouseButton)

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the private slots through the meta-object and runs them in the order declared
    // here. initTestCase and cleanupTestCase run once, init and cleanup around each data row, and
    // a slot ending in _data fills the table of its namesake.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void formAndSkin();
    void slotsInMetaObjectOrder();
    void fileProgressAndSpeed();
    void totalPercentages_data();
    void totalPercentages();
    void emptyCheckFinishes();
    void unreachableServerShowsNoSuccess();
    void runEndsShown_data();
    void runEndsShown();
    void startButtonLooks();
    void labelsCloseAndMinimiseOnAnyButton_data();
    void labelsCloseAndMinimiseOnAnyButton();
    void dragging_data();
    void dragging();
    void urlButtons_data();
    void urlButtons();
    void configButtonStartsProgramInInstallationFolder();
    void missingProgramStartsNothing_data();
    void missingProgramStartsNothing();
    void screenshots();

private:
    bool listenAsStalledPatchServer();
    // Its checks return from this helper alone when they fail, so the calling test goes on to its
    // next line although it is already marked as failed.
    void verifyServerUnreachableShown();
    void hoverOver(QWidget* widget);
    // Reaches the window's private slots by name through the meta-object, which keeps the tests
    // out of the class's access rules. Arguments left at their defaults are empty and do not count
    // as parameters of the slot.
    void invoke(const char* slot, QGenericArgument a = QGenericArgument(), QGenericArgument b = QGenericArgument(),
                QGenericArgument c = QGenericArgument());

    // Holds every connection to the patch server's port open without an
    // answer, so the windows under test stay at fetching the lists while the
    // tests drive their slots.
    QTcpServer stalledPatchServer;
    // The window works in its current directory, the installation folder.
    WorkingFolder installation;
    // Stands first on the search path for the whole run, so a program planted here would be found
    // before one of the same name anywhere else on it.
    QTemporaryDir fakePrograms;
    // A new window for each data row, so labels, bars and the start button begin from their first
    // state. Null between cleanup and the next init.
    std::unique_ptr<MainWindow> window;
};

void tst_MainWindow::initTestCase()
{
    QVERIFY(installation.isValid());
    QVERIFY(fakePrograms.isValid());
    const QByteArray path = qgetenv("PATH");
    // The old search path stays behind the new folder because the scripts need touch and mv from
    // it. Processes started by the window inherit this value.
    qputenv("PATH", QFile::encodeName(fakePrograms.path()) + ':' + path);
    // One signal can stand for several waiting connections, so the loop takes them until none is
    // left. Taking them also keeps the server's queue of pending connections from filling up as
    // window after window connects. The sockets belong to the server, where cleanupTestCase looks
    // for them.
    connect(&stalledPatchServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = stalledPatchServer.nextPendingConnection())
            socket->setParent(&stalledPatchServer);
    });
    // The server has to listen before the first window exists, since otherwise that window's run
    // would end as unreachable while a test drives its slots.
    QVERIFY2(listenAsStalledPatchServer(), qPrintable(stalledPatchServer.errorString()));
}

bool tst_MainWindow::listenAsStalledPatchServer()
{
    const QUrl base(patcherSettings().patchServerBaseUrl);
    // The address in the settings must be a literal IP with an explicit port: QHostAddress does
    // not look names up, and a URL without a port gives -1, which the cast turns into 65535.
    return stalledPatchServer.listen(QHostAddress(base.host()), quint16(base.port()));
}

void tst_MainWindow::hoverOver(QWidget* widget)
{
    QTest::mouseMove(widget, widget->rect().center());
    // Lets the event loop run for a moment so that the enter and leave events and the repaint they
    // cause are handled before the caller looks at the widget.
    QTest::qWait(10);
}

void tst_MainWindow::cleanupTestCase()
{
    // The windows' runs, and their queues with them, went with the windows.
    stalledPatchServer.close();
    // Closing the server stops new connections but leaves the accepted ones open, so they are
    // deleted here. findChildren returns a list of its own, which stays valid while the sockets
    // remove themselves from their parent.
    qDeleteAll(stalledPatchServer.findChildren<QTcpSocket*>());
}

void tst_MainWindow::init()
{
    // The test of a run against no server makes its window once the stalled
    // server is closed.
    if (qstrcmp(QTest::currentTestFunction(), "unreachableServerShowsNoSuccess") == 0)
        return;
    // cleanup has already emptied the pointer, so two windows do not exist at once in the shared
    // installation folder.
    window.reset(new MainWindow);
}

void tst_MainWindow::cleanup()
{
    // The window goes before the server listens again, so a run left over from
    // unreachableServerShowsNoSuccess cannot connect to the reopened port. Listening again here
    // keeps the later tests independent of that one, even when it fails halfway.
    window.reset();
    if (!stalledPatchServer.isListening())
        QVERIFY(listenAsStalledPatchServer());
}

void tst_MainWindow::invoke(const char* slot, QGenericArgument a, QGenericArgument b, QGenericArgument c)
{
    // The direct connection runs the slot before this returns, so a test can compare the widgets
    // on its next line. A misspelt slot or wrong argument types make the call fail, and the slot's
    // name is then the failure message.
    QVERIFY2(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection, a, b, c), slot);
}

void tst_MainWindow::formAndSkin()
{
    MainWindow& w = *window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Patcher Torvessa (by Halvik)"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Patcher Torvessa (by Halvik)"));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.minimumSize(), QSize(940, 500));
    // Equal minimum and maximum sizes pin the window to the size of its background picture.
    QCOMPARE(w.maximumSize(), QSize(940, 500));
    QVERIFY(!w.windowIcon().isNull());
    // The texture is as large as the window, so the picture covers it once without being tiled.
    // The inactive colour group is read because the window has not been shown here.
    QCOMPARE(w.palette().brush(QPalette::Inactive, QPalette::Window).texture().size(), QSize(940, 500));
    QVERIFY(w.menuBar() && w.menuBar()->actions().isEmpty());

    // Class, place and stacking (bottom to top) of every child of the form.
    struct Child { const char* name; const char* className; QRect geometry; };
    // Places are relative to the central widget. Order matters where children overlap:
    // progressLabel has the same rectangle as totalprogressBar and comes after it, so its
    // percentage is drawn on top of the bar.
    const Child stacking[] = {
        {"progressBar", "QProgressBar", {30, 430, 615, 46}},
        {"lblminimized", "label_minimize", {870, 10, 19, 19}},
        {"lblexit", "label_exit", {900, 10, 19, 19}},
        {"nameLabel", "QLabel", {510, 360, 121, 20}},
        {"startGame", "QPushButton", {720, 390, 176, 69}},
        {"startConfig", "QPushButton", {660, 400, 44, 45}},
        {"totalprogressBar", "QProgressBar", {30, 380, 615, 46}},
        {"totalLabel", "QLabel", {40, 350, 41, 31}},
        {"progressLabel", "QLabel", {30, 380, 615, 46}},
        {"speedLabel", "QLabel", {310, 360, 71, 20}},
        {"DiscordStart", "QPushButton", {20, 10, 47, 47}},
        {"OffersStart", "QPushButton", {80, 10, 46, 46}},
    };
    QWidget* central = w.centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralwidget"));
    QStringList order;
    // Qt keeps sibling widgets in their parent's child list from bottom to top, so this list gives
    // the stacking. Children that are not widgets are left out.
    for (QObject* child : central->children())
        if (child->isWidgetType())
            order << child->objectName();
    QStringList expected;
    for (const Child& child : stacking) {
        expected << QString::fromLatin1(child.name);
        auto* widget = part<QWidget>(w, child.name);
        QVERIFY2(widget, child.name);
        // The lookup accepts any widget, so the exact class is compared here. It catches a close
        // or minimise label that has become a plain QLabel.
        QCOMPARE(widget->metaObject()->className(), child.className);
        QCOMPARE(widget->geometry(), child.geometry);
    }
    QCOMPARE(order, expected);

    QCOMPARE(label(w, "totalLabel")->text(), QStringLiteral("Total"));
    QCOMPARE(label(w, "totalLabel")->font().family(), QStringLiteral("Bahnschrift"));
    QCOMPARE(label(w, "totalLabel")->font().pointSize(), 11);
    QCOMPARE(label(w, "nameLabel")->font().family(), QStringLiteral("Bahnschrift Light"));
    QCOMPARE(label(w, "nameLabel")->font().pointSize(), 8);
    QCOMPARE(label(w, "speedLabel")->alignment(), Qt::AlignCenter);
    QCOMPARE(label(w, "progressLabel")->alignment(), Qt::AlignCenter);
    QCOMPARE(label(w, "progressLabel")->styleSheet(), QStringLiteral("color: #fff;"));
    QVERIFY(bar(w, "progressBar")->isTextVisible());
    QVERIFY(!bar(w, "totalprogressBar")->isTextVisible());
    QCOMPARE(bar(w, "progressBar")->value(), 0);
    QCOMPARE(bar(w, "totalprogressBar")->value(), 0);
    QCOMPARE(label(w, "lblexit")->pixmap(Qt::ReturnByValue).size(), QSize(19, 19));
    QCOMPARE(label(w, "lblminimized")->pixmap(Qt::ReturnByValue).size(), QSize(19, 19));
    QCOMPARE(part<QPushButton>(w, "startConfig")->styleSheet(),
             QStringLiteral("border-image:url(:/noprefix/config_button.png);"));
    QCOMPARE(part<QPushButton>(w, "DiscordStart")->styleSheet(),
             QStringLiteral("border-image:url(:/noprefix/buton_discord.png);"));
    QCOMPARE(part<QPushButton>(w, "OffersStart")->styleSheet(),
             QStringLiteral("border-image:url(:/noprefix/buton_oferte.png);"));

    // Every skin image is in the resources at the size its widget has.
    const QPair<const char*, QSize> images[] = {
        {"background.png", {940, 500}},  {"start-disabled.png", {176, 69}}, {"start-button.png", {176, 69}},
        {"start-button-hover.png", {176, 69}}, {"config_button.png", {44, 45}}, {"buton_discord.png", {47, 47}},
        {"buton_oferte.png", {46, 46}},  {"border.png", {615, 46}},        {"chunk.png", {615, 46}},
        {"minimize_button.png", {19, 19}}, {"close_button.png", {19, 19}},
    };
    for (const auto& image : images) {
        QImageReader reader(QStringLiteral(":/noprefix/") + QLatin1String(image.first));
        // The size comes from the image header and is asked for before read() consumes the image.
        QCOMPARE(reader.size(), image.second);
        const QImage::Format format = reader.read().format();
        // Picks out minimize_button.png and close_button.png, which are stored with a colour
        // palette. config_button.png has the same ending but is 44 wide, so it falls under the
        // 32-bit rule, and start-button.png has a hyphen where the ending needs an underscore.
        const bool palette = QByteArray(image.first).endsWith("_button.png") && image.second.width() == 19;
        QVERIFY2(palette ? format == QImage::Format_Indexed8 : format == QImage::Format_ARGB32, image.first);
    }
    QImageReader icon(QStringLiteral(":/noprefix/patcher.ico"));
    QList<int> iconSizes;
    for (int i = 0; i < icon.imageCount(); ++i) {
        // The icon file holds several pictures, and the reader is moved to each in turn before
        // reading it. Their order in the file is part of the check.
        QVERIFY(icon.jumpToImage(i));
        iconSizes << icon.read().width();
    }
    // The extra parentheses keep the commas of the braced list from being read as further
    // arguments of the macro.
    QCOMPARE(iconSizes, (QList<int>{16, 32, 48}));
}

void tst_MainWindow::slotsInMetaObjectOrder()
{
    const QMetaObject& meta = MainWindow::staticMetaObject;
    QStringList found;
    // Starts after the inherited methods, so the loop sees just what MainWindow itself declares.
    // moc lists signals ahead of slots, so a signal added to the class fails the type check, and a
    // slot that is added, moved or made public fails one of the comparisons.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        found << QString::fromLatin1(method.methodSignature());
    }
    // moc spells qint64 as qlonglong.
    QCOMPARE(found, (QStringList{
        "updateProgressStatus(qlonglong,qlonglong,QString)", "updateProgressLabel(QString)", "onactivateStartButton()",
        "Mouse_Pressed_Exit()", "Mouse_Pressed_Minimize()", "on_startConfig_clicked()", "on_DiscordStart_clicked()",
        "on_OffersStart_clicked()", "on_startGame_clicked()", "onAction(QStringList)", "patchStart()", "cfgStart()",
        "on_updateTotalProgress(int)", "on_updateTotalProgressMaximumValue(int)", "quitP()"}));
}

void tst_MainWindow::fileProgressAndSpeed()
{
    MainWindow& w = *window;
    invoke("updateProgressLabel", Q_ARG(QString, QStringLiteral("data/maps/town.map")));
    // 512 of 2048 is a quarter, so the bar's own text must read 25%.
    invoke("updateProgressStatus", Q_ARG(qint64, 512), Q_ARG(qint64, 2048), Q_ARG(QString, QStringLiteral("1.5 kB/s")));
    QCOMPARE(label(w, "nameLabel")->text(), QStringLiteral("data/maps/town.map"));
    QCOMPARE(bar(w, "progressBar")->maximum(), 2048);
    QCOMPARE(bar(w, "progressBar")->value(), 512);
    QCOMPARE(bar(w, "progressBar")->text(), QStringLiteral("25%"));
    QCOMPARE(label(w, "speedLabel")->text(), QStringLiteral("1.5 kB/s"));

    // No announced length: the -1 reaches the bar as its maximum.
    invoke("updateProgressStatus", Q_ARG(qint64, 100), Q_ARG(qint64, -1), Q_ARG(QString, QStringLiteral("9 MB/s")));
    QCOMPARE(bar(w, "progressBar")->maximum(), -1);
    QCOMPARE(label(w, "speedLabel")->text(), QStringLiteral("9 MB/s"));
}

// The successes are running counts of finished files, not file numbers. With three files, 1 gives
// 33.3 and shows 33%, 2 gives 66.7 and shows 67%. With eight, 1 gives 12.5 and shows 13%, 5 gives
// 62.5 and shows 63%, where cutting off the fraction would show 12% and 62%.
void tst_MainWindow::totalPercentages_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("successes");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("three, all succeed") << 3 << QList<int>{1, 2, 3} << QStringList{"33%", "67%", "100%"};
    QTest::newRow("three, the second fails") << 3 << QList<int>{1, 2} << QStringList{"33%", "67%"};
    QTest::newRow("rounds to nearest") << 8 << QList<int>{1, 5} << QStringList{"13%", "63%"};
}

void tst_MainWindow::totalPercentages()
{
    QFETCH(int, count);
    QFETCH(QList<int>, successes);
    QFETCH(QStringList, labels);
    MainWindow& w = *window;
    // The count comes first because the later steps are measured against it. It also puts the
    // total back to 0%.
    invoke("on_updateTotalProgressMaximumValue", Q_ARG(int, count));
    QCOMPARE(label(w, "progressLabel")->text(), QStringLiteral("0%"));
    QCOMPARE(bar(w, "totalprogressBar")->maximum(), count);
    QCOMPARE(bar(w, "totalprogressBar")->value(), 0);
    for (int i = 0; i < successes.size(); ++i) {
        invoke("on_updateTotalProgress", Q_ARG(int, successes[i]));
        QCOMPARE(label(w, "progressLabel")->text(), labels[i]);
        QCOMPARE(bar(w, "totalprogressBar")->value(), successes[i]);
    }
    // The end of the queue (what the manager sends), failed files or not.
    QVERIFY(!startButton(w)->isEnabled());
    // These three calls touch the file's name, bar and speed and the button, but not the total. In
    // the row with a failed file the total therefore stays at 67% and 2 of 3, while the button
    // still comes on.
    invoke("updateProgressLabel", Q_ARG(QString, QStringLiteral("Finished")));
    invoke("updateProgressStatus", Q_ARG(qint64, 100), Q_ARG(qint64, 100), Q_ARG(QString, QString()));
    invoke("onactivateStartButton");
    QVERIFY(startButton(w)->isEnabled());
    QCOMPARE(startButton(w)->styleSheet(), QString::fromLatin1(kStartEnabledSheet));
    QCOMPARE(label(w, "progressLabel")->text(), labels.last());
    QCOMPARE(bar(w, "totalprogressBar")->value(), successes.last());
    QCOMPARE(label(w, "nameLabel")->text(), QStringLiteral("Finished"));
    QCOMPARE(label(w, "speedLabel")->text(), QString());
}

void tst_MainWindow::emptyCheckFinishes()
{
    MainWindow& w = *window;
    // An empty list leaves nothing to download, so this one call must bring the window to its
    // finished state by itself: both bars at 100 of 100 and the start button on, with no count or
    // progress sent first.
    invoke("onAction", Q_ARG(QStringList, QStringList()));
    QCOMPARE(label(w, "nameLabel")->text(), QStringLiteral("Finished"));
    QCOMPARE(label(w, "progressLabel")->text(), QStringLiteral("100%"));
    for (const char* name : {"progressBar", "totalprogressBar"}) {
        QCOMPARE(bar(w, name)->maximum(), 100);
        QCOMPARE(bar(w, name)->value(), 100);
    }
    QVERIFY(startButton(w)->isEnabled());
    QCOMPARE(startButton(w)->styleSheet(), QString::fromLatin1(kStartEnabledSheet));
}

// The unreachable state: said in the name label, and nothing that reads as
// success (no percentage, no bar moved), but the player may still start.
void tst_MainWindow::verifyServerUnreachableShown()
{
    MainWindow& w = *window;
    // The refusal arrives through the event loop, so the label is polled while events run, for up
    // to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(label(w, "nameLabel")->text(), QStringLiteral("Server unreachable"), 20000);
    // Measured in the label's own font, because a wider text would be cut off at the label's edge.
    QVERIFY(QFontMetrics(label(w, "nameLabel")->font()).horizontalAdvance(label(w, "nameLabel")->text())
            <= label(w, "nameLabel")->width());
    QCOMPARE(label(w, "progressLabel")->text(), QString());
    QCOMPARE(label(w, "speedLabel")->text(), QString());
    for (const char* name : {"progressBar", "totalprogressBar"}) {
        QCOMPARE(bar(w, name)->value(), 0);
        QCOMPARE(bar(w, name)->maximum(), 100);
    }
    QVERIFY(startButton(w)->isEnabled());
    QCOMPARE(startButton(w)->styleSheet(), QString::fromLatin1(kStartEnabledSheet));
}

// The real run against a patch server that refuses connections: no list
// arrives, so no check starts.
void tst_MainWindow::unreachableServerShowsNoSuccess()
{
    // The server is closed before the window is made, so the window's first connection already
    // meets a closed port.
    stalledPatchServer.close();
    window.reset(new MainWindow);
    MainWindow& w = *window;
    // Read before the event loop has run, so this is the window's state before the answer: no
    // message yet and the button off. It shows that the later text and the enabled button come
    // from the failed run.
    QCOMPARE(label(w, "nameLabel")->text(), QString());
    QVERIFY(!startButton(w)->isEnabled());
    verifyServerUnreachableShown();
    // No checking thread hangs below the window, and the relative path below is looked up in the
    // installation folder, so neither a check nor a saved list remains from the failed run.
    QVERIFY(!w.findChild<firstThread*>());
    QVERIFY(!QFile::exists(QStringLiteral("patchlist.txt")));
}

// Each end of a run as the window shows it: the name, the reason in the wide
// label (both within their labels' widths), no speed, the bars, and the
// start button on in every case.
void tst_MainWindow::runEndsShown_data()
{
    QTest::addColumn<PatchRun::Outcome>("outcome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("barsPercent");
    const auto refused = PatchRun::Outcome::UpdateRefused;
    QTest::newRow("up to date") << PatchRun::Outcome::UpToDate << QString() << "Finished" << 100;
    QTest::newRow("unreachable") << PatchRun::Outcome::ServerUnreachable << QString() << "Server unreachable" << 0;
    // The reason serves as both the row's name and the text expected in the wide label.
    for (const char* reason : {"no signed index", "signature check failed", "older than the installed patch",
                               "expired on 2021-06-30, check the date", "index malformed",
                               "list does not match the index"})
        QTest::newRow(reason) << refused << QString::fromLatin1(reason) << "Update refused" << 0;
    // The widest figures a shortfall shows.
    QTest::newRow("not enough space") << PatchRun::Outcome::NotEnoughSpace
                                      << "Needs 1023.9 GiB, 1023.9 GiB free (512 MiB are kept free)"
                                      << "Not enough space" << 0;
}

void tst_MainWindow::runEndsShown()
{
    QFETCH(PatchRun::Outcome, outcome);
    QFETCH(QString, reason);
    QFETCH(QString, name);
    QFETCH(int, barsPercent);
    MainWindow& w = *window;
    // The run is found as a child of the window, so emitting its signal goes through the window's
    // own connection instead of calling a slot by hand.
    PatchRun* run = w.findChild<PatchRun*>();
    QVERIFY(run);
    // Leaves a half-filled bar and a speed behind first. Without it, the checks for an empty speed
    // and a bar at 0 of 100 would pass even if the end of the run reset nothing.
    invoke("updateProgressStatus", Q_ARG(qint64, 512), Q_ARG(qint64, 2048), Q_ARG(QString, QStringLiteral("1 kB/s")));
    emit run->ended(outcome, reason);
    QCOMPARE(label(w, "nameLabel")->text(), name);
    // A run that ends up to date brings no reason and shows 100%. The unreachable case has an
    // empty reason too, but there the label must stay empty.
    QCOMPARE(label(w, "progressLabel")->text(), outcome == PatchRun::Outcome::UpToDate ? QStringLiteral("100%") : reason);
    for (const char* shown : {"nameLabel", "progressLabel"}) {
        const QLabel* text = label(w, shown);
        QVERIFY(QFontMetrics(text->font()).horizontalAdvance(text->text()) <= text->width());
    }
    QCOMPARE(label(w, "speedLabel")->text(), QString());
    for (const char* shown : {"progressBar", "totalprogressBar"}) {
        QCOMPARE(bar(w, shown)->maximum(), 100);
        QCOMPARE(bar(w, shown)->value(), barsPercent);
    }
    QVERIFY(startButton(w)->isEnabled());
    QCOMPARE(startButton(w)->styleSheet(), QString::fromLatin1(kStartEnabledSheet));
}

// Disabled: one look, hovered or not. Enabled: another look, and a third
// while the mouse is over it.
void tst_MainWindow::startButtonLooks()
{
    MainWindow& w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QPushButton* start = startButton(w);
    QCOMPARE(start->styleSheet(), QString::fromLatin1(kStartDisabledSheet));
    QVERIFY(!start->isEnabled());

    auto look = [&](bool hovered) {
        // To take the mouse off the button it is moved onto the Total label, so both looks follow
        // a real mouse move.
        hoverOver(hovered ? static_cast<QWidget*>(start) : label(w, "totalLabel"));
        return start->grab().toImage();
    };
    const QImage disabled = look(false);
    QCOMPARE(look(true), disabled);
    invoke("onactivateStartButton");
    const QImage normal = look(false);
    const QImage hover = look(true);
    QVERIFY(normal != disabled);
    QVERIFY(hover != normal);
    QVERIFY(hover != disabled);
    // Back to the normal look once the mouse has left, so the hover picture does not stick.
    QCOMPARE(look(false), normal);
}

void tst_MainWindow::labelsCloseAndMinimiseOnAnyButton_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void tst_MainWindow::labelsCloseAndMinimiseOnAnyButton()
{
    QFETCH(Qt::MouseButton, button);
    MainWindow& w = *window;
    w.show();
    auto* exitLabel = part<label_exit>(w, "lblexit");
    auto* minimiseLabel = part<label_minimize>(w, "lblminimized");
    QSignalSpy exitSpy(exitLabel, &label_exit::Mouse_Pressed_Exit);
    QSignalSpy minimiseSpy(minimiseLabel, &label_minimize::Mouse_Pressed_Minimize);

    QTest::mousePress(minimiseLabel, button);
    // The count is taken after the press and again after the release, which shows that the press
    // alone acts and the release adds nothing.
    QCOMPARE(minimiseSpy.count(), 1);
    QVERIFY(w.windowState() & Qt::WindowMinimized);
    QTest::mouseRelease(minimiseLabel, button);
    QCOMPARE(minimiseSpy.count(), 1);
    // Undoes the minimising so that the exit label is pressed in a window of normal state.
    w.showNormal();

    // The press ends the application's event loop with 0, as main runs it;
    // the watchdog would end it with 1.
    QTimer::singleShot(0, exitLabel, [&] { QTest::mousePress(exitLabel, button); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    // The press waits in a zero timer until this loop is running, because a request to quit made
    // before exec() has no effect. If the press did not end the loop, the watchdog would after
    // five seconds, and the result 1 would fail the comparison instead of hanging the test.
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(exitSpy.count(), 1);
    QTest::mouseRelease(exitLabel, button);
    QCOMPARE(exitSpy.count(), 1);
    QVERIFY(minimiseSpy.count() == 1);
}

void tst_MainWindow::dragging_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPointF>("pressAt");   // in the target's coordinates
    QTest::addColumn<QPointF>("cursorTo");  // global
    QTest::addColumn<bool>("moves");
    QTest::newRow("background") << "centralwidget" << Qt::LeftButton << QPointF(300, 200) << QPointF(700, 500) << true;
    QTest::newRow("right button on background") << "centralwidget" << Qt::RightButton << QPointF(10, 10)
                                                << QPointF(40, 30) << true;
    QTest::newRow("half pixels round up") << "centralwidget" << Qt::LeftButton << QPointF(10.5, 20.5)
                                          << QPointF(600.5, 400.5) << true;
    QTest::newRow("off the screen") << "centralwidget" << Qt::LeftButton << QPointF(900, 480) << QPointF(-40, -30)
                                    << true;
    QTest::newRow("name label") << "nameLabel" << Qt::LeftButton << QPointF(5, 5) << QPointF(800, 600) << true;
    QTest::newRow("total bar") << "totalprogressBar" << Qt::LeftButton << QPointF(100, 20) << QPointF(800, 600)
                               << true;
    QTest::newRow("start button, left") << "startGame" << Qt::LeftButton << QPointF(50, 30) << QPointF(800, 600)
                                        << false;
    QTest::newRow("config button, left") << "startConfig" << Qt::LeftButton << QPointF(20, 20) << QPointF(800, 600)
                                         << false;
    // A push button reacts to the left button and ignores the others, so the right press passes on
    // to its parents and drags the window, while the left press in the row before stays with the
    // button.
    QTest::newRow("config button, right") << "startConfig" << Qt::RightButton << QPointF(20, 20)
                                          << QPointF(800, 600) << true;
}

void tst_MainWindow::dragging()
{
    QFETCH(QString, target);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPointF, pressAt);
    QFETCH(QPointF, cursorTo);
    QFETCH(bool, moves);
    MainWindow& w = *window;
    // The start button begins disabled, and a disabled widget does not take a press itself. It is
    // switched on so that its row tests a button that keeps the press.
    invoke("onactivateStartButton");
    w.move(100, 100);
    w.show();
    // Read back after showing, since the platform may place the window somewhere other than the
    // position asked for.
    const QPoint start = w.pos();
    QWidget* widget = part<QWidget>(w, target.toLatin1().constData());
    QVERIFY(widget);

    // The same point is needed three times: relative to the target, to the window and to the
    // screen. The window's corner must end up at the cursor minus the point in window coordinates.
    const QPointF windowAt = QPointF(widget->mapTo(&w, QPoint(0, 0))) + pressAt;
    const QPointF globalAt = QPointF(w.mapToGlobal(QPoint(0, 0))) + windowAt;
    QMouseEvent press(QEvent::MouseButtonPress, pressAt, windowAt, globalAt, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The cursor jumps by one offset, which is added to the local and window positions alike so
    // that the three stay consistent. A move names no button of its own and carries the pressed
    // one in the set of held buttons.
    QMouseEvent move(QEvent::MouseMove, pressAt + (cursorTo - globalAt), windowAt + (cursorTo - globalAt), cursorTo,
                     Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, move.localPos(), move.windowPos(), cursorTo, button,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);

    if (!moves) {
        QCOMPARE(w.pos(), start);
        return;
    }
    // Rounds halves upwards for negative values too. For -40 the sum is -39.5 and floor gives -40,
    // whereas the cast alone would cut it to -39. In the background row, with the central widget
    // at x 0, the window must land at x 700 - 300 = 400.
    auto halfUp = [](qreal v) { return int(std::floor(v + 0.5)); };
    QCOMPARE(w.pos(), QPoint(halfUp(cursorTo.x()) - halfUp(windowAt.x()), halfUp(cursorTo.y()) - halfUp(windowAt.y())));
}

void tst_MainWindow::urlButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("community") << "DiscordStart" << QUrl(patcherSettings().communityInviteUrl);
    QTest::newRow("web site") << "OffersStart" << QUrl(patcherSettings().webSiteUrl);
}

void tst_MainWindow::urlButtons()
{
    QFETCH(QString, button);
    QFETCH(QUrl, url);
    UrlCatcher catcher;
    // Takes over https addresses so that no browser opens. The settings' addresses must use that
    // scheme to arrive here.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    window->show();
    QTest::mouseClick(part<QPushButton>(*window, button.toLatin1().constData()), Qt::LeftButton);
    // The handler is removed before the comparison, because a failed comparison returns at once
    // and destroys the catcher while Qt would still point to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(catcher.urls, QList<QUrl>{url});
}

// config.exe of the installation folder runs detached, without arguments,
// in that folder; the window stays.
void tst_MainWindow::configButtonStartsProgramInInstallationFolder()
{
    const QString script = QDir::current().filePath(patcherSettings().configProgram);
    // The script writes its folder and its number of arguments to a temporary name and then
    // renames it. The test waits for the final name, so the file is complete as soon as it exists.
    QVERIFY(writeScript(script, "printf '%s\\n' \"$PWD\" \"$#\" > config-ran.tmp\nmv config-ran.tmp config-ran\n"));

    window->show();
    QTest::mouseClick(part<QPushButton>(*window, "startConfig"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("config-ran")), 10000);
    QFile ran(QStringLiteral("config-ran"));
    QVERIFY(ran.open(QIODevice::ReadOnly));
    // Two lines are expected: the installation folder and a 0 for no arguments.
    QCOMPARE(QString::fromLocal8Bit(ran.readAll()), QDir::currentPath() + QStringLiteral("\n0\n"));
    QVERIFY(window->isVisible());
    ran.remove();
    // The installation folder is shared by the tests, and missingProgramStartsNothing relies on
    // this program being absent.
    QVERIFY(QFile::remove(script));
}

void tst_MainWindow::missingProgramStartsNothing_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("message");
    QTest::newRow("launcher") << "on_startGame_clicked" << patcherSettings().launcherProgram
                              << "Cannot start the launcher: " + patcherSettings().launcherProgram +
                                     " is not in the installation folder.";
    QTest::newRow("configuration") << "on_startConfig_clicked" << patcherSettings().configProgram
                                   << "Cannot start the configuration program: " + patcherSettings().configProgram +
                                          " is not in the installation folder.";
}

// Not in the installation folder: a program of the same name on the search
// path is never run in its place (the patcher runs as administrator). The
// wide label and the standard error stream say why, and the window stays.
void tst_MainWindow::missingProgramStartsNothing()
{
    QFETCH(QString, slot);
    QFETCH(QString, program);
    QFETCH(QString, message);
    const QString planted = fakePrograms.filePath(program);
    // The planted script would leave its mark in the directory it runs in, under a relative name,
    // which is the same place where the real program leaves its own.
    QVERIFY(writeScript(planted, "touch planted-ran\n"));

    window->show();
    StreamCapture capture;
    invoke(slot.toLatin1().constData());
    // The capture spans the slot call alone and ends before the checks, so that their failure
    // messages do not get into the captured text.
    capture.stop();
    QCOMPARE(part<QLabel>(*window, "progressLabel")->text(), message);
    QCOMPARE(QString::fromUtf8(capture.err()), message + QLatin1Char('\n'));
    QVERIFY(window->isVisible());

    // The installation's own program runs when it is there; by the time it
    // has, the planted one would have too. (The window goes before the
    // launcher's five seconds are up.)
    const QString own = QDir::current().filePath(program);
    QVERIFY(writeScript(own, "touch own-ran\n"));
    invoke(slot.toLatin1().constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("own-ran")), 10000);
    // Looked at only after the second script has left its mark. Checking straight after the first
    // call could miss a planted program that was merely slow to start.
    QVERIFY(!QFile::exists(QStringLiteral("planted-ran")));
    // Clears both scripts and the mark, so the next row starts with its program missing and cannot
    // take an old mark for a new start.
    for (const QString& name : {own, planted, QStringLiteral("own-ran")})
        QFile::remove(name);
}

// Each stage drawn with the real skin, for people to look at; checks only
// that the bars' texts come out white.
void tst_MainWindow::screenshots()
{
    QDir out(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
    // Creates the output folder itself, with its parents, and succeeds when it is already there.
    QVERIFY(out.mkpath(QStringLiteral(".")));
    MainWindow& w = *window;
    w.show();
    bool saved = true;
    auto shoot = [&](const char* name) {
        const QImage image = w.grab().toImage();
        // The save stands on the left of the && so that later pictures are still written after one
        // has failed. The failure is kept in the flag and reported at the end.
        saved = image.save(out.filePath(QLatin1String(name) + QStringLiteral(".png"))) && saved;
        return image;
    };

    shoot("1-checking");

    invoke("on_updateTotalProgressMaximumValue", Q_ARG(int, 3));
    invoke("on_updateTotalProgress", Q_ARG(int, 1));
    invoke("updateProgressLabel", Q_ARG(QString, QStringLiteral("data/maps/valley.pak")));
    // 4200000 of 10000000 puts 42% on the file bar, while the total stands at 1 of 3, which is
    // 33%.
    invoke("updateProgressStatus", Q_ARG(qint64, 4200000), Q_ARG(qint64, 10000000),
           Q_ARG(QString, QStringLiteral("2.41 MB/s")));
    const QImage downloading = shoot("2-downloading");

    // The percentage texts over both bars: some pixels near white.
    auto hasWhiteText = [&](const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = downloading.pixelColor(x, y);
                // Near white is enough, because smoothed glyph edges blend with the bar behind
                // them and one bright pixel proves the text colour.
                if (c.red() > 235 && c.green() > 235 && c.blue() > 235)
                    return true;
            }
        return false;
    };
    const QPoint central = w.centralWidget()->pos();
    // The rectangles are given in the central widget's coordinates and moved by its position,
    // since the picture shows the whole window. Both span x 300 to 339, around the middle of bars
    // that run from 30 to 644, and rows 392 to 413 and 442 to 463 lie inside the total bar and the
    // file bar.
    QVERIFY(hasWhiteText(QRect(QPoint(300, 392) + central, QSize(40, 22))));
    QVERIFY(hasWhiteText(QRect(QPoint(300, 442) + central, QSize(40, 22))));

    invoke("on_updateTotalProgress", Q_ARG(int, 3));
    invoke("updateProgressLabel", Q_ARG(QString, QStringLiteral("Finished")));
    invoke("updateProgressStatus", Q_ARG(qint64, 100), Q_ARG(qint64, 100), Q_ARG(QString, QString()));
    invoke("onactivateStartButton");
    shoot("3-ready");

    // The button is already enabled at this point, so the hover picture applies; on a disabled
    // button the mouse would change nothing.
    hoverOver(startButton(w));
    shoot("4-ready-hover-start");
    QVERIFY(saved);
}

// Supplies main with the application object that widgets need. The moc output is included after it
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
