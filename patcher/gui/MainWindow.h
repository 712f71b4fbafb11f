// Tarnwick's one window: drives the patch run from the list download to the
// start of the launcher and stands in for the frame it does not have.
#pragma once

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
    explicit MainWindow(QWidget* parent = nullptr);
    // Waits for a worker that is still checking: it has been asked to stop and
    // returns between two read chunks, so this does not keep the user waiting.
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
    void stopCheck();
    void enableStartButton();

    firstThread* checkThread = nullptr;
    Ui::MainWindow* ui = nullptr;
    int dragOffsetX = 0;
    int dragOffsetY = 0;
    DownloadManager* downloadManager = nullptr;
    DownloadFile* listDownload = nullptr;
    int totalFiles = 0;
};
