// Tarnwick's one window: drives the patch run from the list download to the
// start of the launcher and stands in for the frame it does not have.
#pragma once

#include "core/PatchIndexCheck.h"
#include "gui/PaintPacer.h"

#include <QMainWindow>
#include <QStringList>

class firstThread;
class DownloadManager;
class DownloadFile;
class QMouseEvent;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // With the keys of the build setting PATCH_LIST_PUBLIC_KEYS.
    explicit MainWindow(QWidget* parent = nullptr);
    // With these keys instead: with none required, the lists are fetched
    // as they are; otherwise only through an index that one of them signed.
    explicit MainWindow(const PatchListKeys& keys, QWidget* parent = nullptr);
    // Waits at most two seconds for a worker that is still checking: it has
    // been asked to stop and normally returns between two read chunks. One
    // stuck in a system call is let go instead of being destroyed while it
    // runs; the process ends around it.
    ~MainWindow() override;

    // Whether the check reads every present file instead of trusting its
    // record of the last check (firstThread::setFullCheck). The check starts
    // from the event loop once the lists have arrived: set it before that.
    void setFullCheck(bool full) { fullCheck = full; }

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
    void stopCheck();
    void enableStartButton();
    // The lists did not all arrive whole: nothing was checked, so the window
    // says so and shows no progress; the player may still start the game.
    void showServerUnreachable();
    // The server sent something that the keys do not vouch for: nothing was
    // taken, and the reason shows in the wide label.
    void showUpdateRefused(const QString& reason);
    // The list queue, started once the lists' sizes and digests are known
    // (from a signed index) or at once without keys.
    void startListDownload();
    // An end of the run without downloads: both bars at barsPercent of 100,
    // the two labels, no speed, and the start button on.
    void showOutcome(const QString& name, const QString& percent, int barsPercent);

    firstThread* checkThread = nullptr;
    Ui::MainWindow* ui = nullptr;
    int dragOffsetX = 0;
    int dragOffsetY = 0;
    DownloadManager* downloadManager = nullptr;
    DownloadFile* listDownload = nullptr;
    PatchListKeys patchListKeys;
    PatchIndexCheck* indexCheck = nullptr;
    int totalFiles = 0;
    // The transfer's display changes with every chunk that arrives.
    PaintPacer painting;
    bool fullCheck = false;
};
