// Tarnwick's window: what the patch run reports (file, speed, bars, its end),
// the buttons, and closing, minimising and dragging in place of the frame
// the window does not have.
#include "gui/MainWindow.h"

#include "core/LogLine.h"
#include "core/ProgressRange.h"
#include "gui/InstallationProgram.h"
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
const char* const kNotEnoughSpace = "Not enough space";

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

PatchRunSettings patchRunSettingsOfThisBuild()
{
    PatchRunSettings settings;
    settings.patchServerBaseUrl = patcherSettings().patchServerBaseUrl;
    settings.keys = trustedKeysFromSetting(patcherSettings().patchListPublicKeys.toStdString());
    settings.connections = patcherSettings().patchServerConnections;
    return settings;
}

MainWindow::MainWindow(QWidget* parent)
    : MainWindow(patchRunSettingsOfThisBuild(), parent)
{
}

MainWindow::MainWindow(const PatchRunSettings& settings, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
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

    run = new PatchRun(settings, this);
    connect(run, &PatchRun::stageStarted, this, &MainWindow::showStage);
    connect(run, &PatchRun::updateProgressLabel, this, &MainWindow::updateProgressLabel);
    connect(run, &PatchRun::updateProgress, this, &MainWindow::updateProgressStatus);
    connect(run, &PatchRun::updateTotalProgressMaximumValue, this, &MainWindow::on_updateTotalProgressMaximumValue);
    connect(run, &PatchRun::updateTotalProgress, this, &MainWindow::on_updateTotalProgress);
    connect(run, &PatchRun::ended, this, &MainWindow::showRunEnded);
    patchStart();
}

MainWindow::~MainWindow()
{
    // The run goes first: left to the object tree, it would go only after
    // the form that its signals update.
    delete run;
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

// The game files have all been tried: the start button comes on.
void MainWindow::onactivateStartButton()
{
    enableStartButton();
}

void MainWindow::Mouse_Pressed_Exit()
{
    run->stopCheck();
    QCoreApplication::quit();
}

void MainWindow::Mouse_Pressed_Minimize()
{
    showMinimized();
}

void MainWindow::on_startConfig_clicked()
{
    startProgram(QStringLiteral("the configuration program"), patcherSettings().configProgram, QStringList());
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
    run->stopCheck();
    // Its one argument, no shell; it runs in the installation folder, like
    // the patcher. The window stays when nothing started, so that the player
    // reads why.
    if (startProgram(QStringLiteral("the launcher"), patcherSettings().launcherProgram,
                     QStringList{QStringLiteral("--") + patcherSettings().launchToken}))
        QTimer::singleShot(5000, Qt::PreciseTimer, this, &MainWindow::quitP);
}

bool MainWindow::startProgram(const QString& role, const QString& programName, const QStringList& arguments)
{
    const ProgramStart outcome = startInstallationProgram(programName, arguments);
    if (outcome == ProgramStart::Started)
        return true;
    const QString message = programNotStartedMessage(role, programName, outcome);
    ui->progressLabel->setText(message);
    writeLogLine(stderr, message + QLatin1Char('\n'));
    return false;
}

// Hands the files the check asked for to the run's game file queue.
void MainWindow::onAction(QStringList urls)
{
    run->fetchGameFiles(urls);
}

// Starts the patch run: the signed index first with keys, else the lists.
void MainWindow::patchStart()
{
    run->start();
}

// Starts the run's check of the installation folder (the lists are in).
void MainWindow::cfgStart()
{
    run->startCheck();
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

void MainWindow::showStage(PatchRun::Stage stage)
{
    if (stage == PatchRun::Stage::Check)
        ui->nameLabel->setText(QString());
}

void MainWindow::showRunEnded(PatchRun::Outcome outcome, const QString& reason)
{
    switch (outcome) {
    case PatchRun::Outcome::UpToDate:
        showOutcome(QStringLiteral("Finished"), QStringLiteral("100%"), 100);
        break;
    case PatchRun::Outcome::FilesFetched:
        // The queue has set the name, the file bar and the speed already;
        // the total shows how many files arrived.
        onactivateStartButton();
        break;
    case PatchRun::Outcome::ServerUnreachable:
        // Nothing was checked: no progress, but the player may still start.
        showOutcome(QString::fromLatin1(kServerUnreachable), QString(), 0);
        break;
    case PatchRun::Outcome::UpdateRefused:
        // Nothing was taken; the reason shows in the wide label.
        showOutcome(QString::fromLatin1(kUpdateRefused), reason, 0);
        break;
    case PatchRun::Outcome::NotEnoughSpace:
        // Nothing was fetched; how much is needed and free shows in the wide
        // label.
        showOutcome(QString::fromLatin1(kNotEnoughSpace), reason, 0);
        break;
    }
}

void MainWindow::enableStartButton()
{
    ui->startGame->setStyleSheet(QString::fromLatin1(kStartEnabledSheet));
    ui->startGame->setEnabled(true);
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
