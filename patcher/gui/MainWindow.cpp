// Tarnwick's window: the four stages of a patch run (lists, check, files,
// start button), the buttons, and closing, minimising and dragging in place
// of the frame the window does not have.
#include "gui/MainWindow.h"

#include "core/DownloadFile.h"
#include "core/DownloadManager.h"
#include "core/FirstThread.h"
#include "core/PartialDownload.h"
#include "core/ProgressRange.h"
#include "gui/MainWindowForm.h"
#include "gui/WindowControls.h"
#include "settings/PatcherSettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

const char* const kTitle = "Patcher Torvessa (by Halvik)";

// Short enough for the name label's width.
const char* const kServerUnreachable = "Server unreachable";
const char* const kUpdateRefused = "Update refused";

const char* const kStartEnabledSheet =
    "QPushButton#startGame{border-image:url(:/noprefix/start-button.png);} "
    "QPushButton#startGame:hover{border-image:url(:/noprefix/start-button-hover.png);}";

// Nearest integer, a half going up (also for negative positions, which a
// window dragged past the left or top of the screen produces).
int roundHalfUp(qreal value)
{
    return static_cast<int>(std::floor(value + 0.5));
}

void openSettingUrl(const QString& url)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : MainWindow(patchListKeysFromSetting(patcherSettings().patchListPublicKeys.toStdString()), parent)
{
}

MainWindow::MainWindow(const PatchListKeys& keys, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , patchListKeys(keys)
    , painting(this)
{
    // The patch server is always reached directly, never through a proxy.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QCoreApplication::setApplicationName(QString::fromLatin1(kTitle));

    registerBahnschriftFallbacks();
    ui->setupUi(this);

    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(QIcon(QStringLiteral(":/noprefix/patcher.ico")));
    setFixedSize(size());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

    ui->progressBar->setValue(0);

    QPalette skin;
    skin.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/noprefix/background.png"))));
    setPalette(skin);
    ui->startGame->setStyleSheet(QStringLiteral("border-image:url(:/noprefix/start-disabled.png);"));
    ui->startConfig->setStyleSheet(QStringLiteral("border-image:url(:/noprefix/config_button.png);"));
    ui->DiscordStart->setStyleSheet(QStringLiteral("border-image:url(:/noprefix/buton_discord.png);"));
    ui->OffersStart->setStyleSheet(QStringLiteral("border-image:url(:/noprefix/buton_oferte.png);"));
    ui->lblminimized->setPixmap(QPixmap(QStringLiteral(":/noprefix/minimize_button.png")));
    ui->lblexit->setPixmap(QPixmap(QStringLiteral(":/noprefix/close_button.png")));

    connect(ui->lblminimized, SIGNAL(Mouse_Pressed_Minimize()), this, SLOT(Mouse_Pressed_Minimize()));
    connect(ui->lblexit, SIGNAL(Mouse_Pressed_Exit()), this, SLOT(Mouse_Pressed_Exit()));

    ui->startGame->setEnabled(false);

    patchStart();
}

MainWindow::~MainWindow()
{
    // The worker is a child of this window: it must have returned from run()
    // before the object tree deletes it.
    if (checkThread) {
        checkThread->requestInterruption();
        if (!checkThread->wait(2000)) {
            // Destroying a running QThread ends the process; leaving it
            // without parent lets the process end on its own, the thread
            // with it.
            checkThread->setParent(nullptr);
            checkThread = nullptr;
        }
    }
    delete ui;
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    dragOffsetX = roundHalfUp(event->localPos().x());
    dragOffsetY = roundHalfUp(event->localPos().y());
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    move(roundHalfUp(event->screenPos().x()) - dragOffsetX,
         roundHalfUp(event->screenPos().y()) - dragOffsetY);
}

void MainWindow::updateProgressStatus(qint64 bytesReceived, qint64 bytesTotal, QString speed)
{
    const ProgressRange range = progressRange(bytesReceived, bytesTotal);
    ui->progressBar->setMaximum(range.maximum);
    ui->progressBar->setValue(range.value);
    ui->speedLabel->setText(speed);
}

void MainWindow::updateProgressLabel(QString text)
{
    ui->nameLabel->setText(text);
}

void MainWindow::onactivateStartButton()
{
    enableStartButton();
}

void MainWindow::Mouse_Pressed_Exit()
{
    stopCheck();
    QCoreApplication::quit();
}

void MainWindow::Mouse_Pressed_Minimize()
{
    showMinimized();
}

void MainWindow::on_startConfig_clicked()
{
    QProcess::startDetached(patcherSettings().configProgram, QStringList());
}

void MainWindow::on_DiscordStart_clicked()
{
    openSettingUrl(patcherSettings().communityInviteUrl);
}

void MainWindow::on_OffersStart_clicked()
{
    openSettingUrl(patcherSettings().webSiteUrl);
}

void MainWindow::on_startGame_clicked()
{
    stopCheck();
    // Program and its one argument, with no shell and no working directory of
    // its own: the launcher runs in the installation folder, like the patcher.
    QProcess::startDetached(patcherSettings().launcherProgram,
                            QStringList{QStringLiteral("--") + patcherSettings().launchToken});
    QTimer::singleShot(5000, Qt::PreciseTimer, this, &MainWindow::quitP);
}

void MainWindow::onAction(QStringList urls)
{
    // What earlier runs kept of files that are no longer to be fetched, or
    // were fetched for another digest, is of no more use.
    if (checkThread)
        PartialDownload::removeStale(checkThread->expectedDigests());
    if (urls.isEmpty()) {
        showOutcome(QStringLiteral("Finished"), QStringLiteral("100%"), 100);
        return;
    }
    downloadManager = new DownloadManager(nullptr);
    downloadManager->setMaxTransfers(patcherSettings().patchServerConnections);
    downloadManager->setExpectedDigests(checkThread->expectedDigests());
    downloadManager->setExpectedSizes(checkThread->expectedSizes());
    downloadManager->enqueueUrls(urls);
    connect(downloadManager, SIGNAL(updateProgress(qint64, qint64, QString)),
            this, SLOT(updateProgressStatus(qint64, qint64, QString)));
    connect(downloadManager, SIGNAL(updateTotalProgress(int)), this, SLOT(on_updateTotalProgress(int)));
    connect(downloadManager, SIGNAL(updateProgressLabel(QString)), this, SLOT(updateProgressLabel(QString)));
    connect(downloadManager, SIGNAL(activateStartButton()), this, SLOT(onactivateStartButton()));
}

void MainWindow::patchStart()
{
    listDownload = new DownloadFile(nullptr);
    listDownload->setMaxTransfers(patcherSettings().patchServerConnections);
    connect(listDownload, SIGNAL(finished()), this, SLOT(cfgStart()));
    connect(listDownload, SIGNAL(updateProgressLabel(QString)), this, SLOT(updateProgressLabel(QString)));
    if (!patchListKeys.required) {
        startListDownload();
        return;
    }
    // The lists are taken only as a signed index describes them. The check
    // is a child of the window: it ends with it.
    indexCheck = new PatchIndexCheck(patcherSettings().patchServerBaseUrl, patchListKeys.keys, this);
    connect(indexCheck, &PatchIndexCheck::accepted, this, [this] {
        listDownload->setExpectedDigests(indexCheck->listDigests());
        listDownload->setExpectedSizes(indexCheck->listSizes());
        startListDownload();
    });
    connect(indexCheck, &PatchIndexCheck::refused, this, &MainWindow::showUpdateRefused);
    connect(indexCheck, &PatchIndexCheck::unreachable, this, &MainWindow::showServerUnreachable);
    indexCheck->start();
}

void MainWindow::startListDownload()
{
    const QString& base = patcherSettings().patchServerBaseUrl;
    listDownload->enqueueUrls(QStringList{base + QStringLiteral("patchlist.txt"),
                                          base + QStringLiteral("folders.txt"),
                                          base + QStringLiteral("exceptions.txt")});
}

void MainWindow::cfgStart()
{
    ui->nameLabel->setText(QString());
    // A list that did not arrive must not read as an empty one, and one
    // that is not the signed one is not used at all.
    if (patchListKeys.required && listDownload->anyBodyRefused()) {
        showUpdateRefused(QStringLiteral("list does not match the index"));
        return;
    }
    if (!listDownload->everyTransferSucceeded()) {
        showServerUnreachable();
        return;
    }
    checkThread = new firstThread(this);
    checkThread->setPatchServerBaseUrl(patcherSettings().patchServerBaseUrl);
    checkThread->setFullCheck(fullCheck);
    connect(checkThread, SIGNAL(updateTotalProgressMaximumValue(int)),
            this, SLOT(on_updateTotalProgressMaximumValue(int)));
    connect(checkThread, SIGNAL(afterFirstThread(QStringList)), this, SLOT(onAction(QStringList)));
    connect(checkThread, &firstThread::listsUnusable, this, &MainWindow::showServerUnreachable);
    checkThread->start(QThread::InheritPriority);
}

void MainWindow::on_updateTotalProgress(int filesDone)
{
    ui->totalprogressBar->setValue(filesDone);
    const double percent = static_cast<double>(filesDone) / static_cast<double>(totalFiles) * 100.0;
    ui->progressLabel->setText(QString::number(percent, 'f', 0) + QStringLiteral("%"));
}

void MainWindow::on_updateTotalProgressMaximumValue(int fileCount)
{
    ui->totalprogressBar->setMaximum(fileCount);
    totalFiles = fileCount;
    ui->progressLabel->setText(QStringLiteral("0%"));
}

void MainWindow::quitP()
{
    QCoreApplication::quit();
}

void MainWindow::stopCheck()
{
    // Cooperative: the worker returns at its next check point and emits
    // nothing more; forcing it off could leave a stream half unwound.
    if (checkThread && checkThread->isRunning())
        checkThread->requestInterruption();
}

void MainWindow::enableStartButton()
{
    ui->startGame->setStyleSheet(QString::fromLatin1(kStartEnabledSheet));
    ui->startGame->setEnabled(true);
}

void MainWindow::showServerUnreachable()
{
    showOutcome(QString::fromLatin1(kServerUnreachable), QString(), 0);
}

void MainWindow::showUpdateRefused(const QString& reason)
{
    showOutcome(QString::fromLatin1(kUpdateRefused), reason, 0);
}

void MainWindow::showOutcome(const QString& name, const QString& percent, int barsPercent)
{
    enableStartButton();
    ui->nameLabel->setText(name);
    ui->progressLabel->setText(percent);
    ui->speedLabel->setText(QString());
    for (QProgressBar* bar : {ui->progressBar, ui->totalprogressBar}) {
        bar->setMaximum(100);
        bar->setValue(barsPercent);
    }
}
