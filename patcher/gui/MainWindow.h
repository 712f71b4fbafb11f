// Tarnwick's one window: shows what its patch run (PatchRun) reports, starts
// the launcher and stands in for the frame it does not have.
#pragma once

#include "core/PatchRun.h"
#include "gui/PaintPacer.h"

#include <QMainWindow>
#include <QStringList>

class QMouseEvent;

// The run this build makes: its patch server and keys (PATCH_LIST_PUBLIC_KEYS).
PatchRunSettings patchRunSettingsOfThisBuild();

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // With the run this build makes.
    explicit MainWindow(QWidget* parent = nullptr);
    // With a run of these settings; the constructor starts it.
    explicit MainWindow(const PatchRunSettings& settings, QWidget* parent = nullptr);
    // Ends the run (PatchRun's destructor) before the form goes.
    ~MainWindow() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void updateProgressStatus(qint64 bytesReceived, qint64 bytesTotal, QString speed);
    void updateProgressLabel(QString text);
    void onactivateStartButton();
    void Mouse_Pressed_Exit();
    void Mouse_Pressed_Minimize();
    void on_startConfig_clicked();
    void on_DiscordStart_clicked();
    void on_OffersStart_clicked();
    void on_startGame_clicked();
    void onAction(QStringList urls);
    void patchStart();
    void cfgStart();
    void on_updateTotalProgress(int filesDone);
    void on_updateTotalProgressMaximumValue(int fileCount);
    void quitP();

private:
    // The lists are in: the name label is cleared for the check.
    void showStage(PatchRun::Stage stage);
    // The run's end, whatever it was; the start button comes on in every case.
    void showRunEnded(PatchRun::Outcome outcome, const QString& reason);
    void enableStartButton();
    // One of the installation's own programs, by its full path there
    // (InstallationProgram.h); when it did not start, the wide label and the
    // standard error stream say why. True when it started.
    bool startProgram(const QString& role, const QString& programName, const QStringList& arguments);
    // An end of the run without downloads: both bars at barsPercent of 100,
    // the two labels, no speed, and the start button on.
    void showOutcome(const QString& name, const QString& percent, int barsPercent);

    Ui::MainWindow* ui = nullptr;
    int dragOffsetX = 0;
    int dragOffsetY = 0;
    // A child of the window; deleted first by the destructor.
    PatchRun* run = nullptr;
    int totalFiles = 0;
    // The transfer's display changes with every chunk that arrives.
    PaintPacer painting;
};
