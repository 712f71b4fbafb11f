// The patcher window's form: every widget with its name, place, font and
// text, written by hand in the shape Qt's form compiler gives a form class.
#pragma once

class QMainWindow;
class QMenuBar;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class label_exit;
class label_minimize;

class Ui_MainWindow
{
public:
    QWidget* centralwidget = nullptr;
    label_minimize* lblminimized = nullptr;
    label_exit* lblexit = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* speedLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* startGame = nullptr;
    QPushButton* startConfig = nullptr;
    QProgressBar* totalprogressBar = nullptr;
    QLabel* totalLabel = nullptr;
    QLabel* progressLabel = nullptr;
    QPushButton* DiscordStart = nullptr;
    QPushButton* OffersStart = nullptr;
    QMenuBar* menubar = nullptr;

    // Builds the widgets on the window and ends by binding the window's
    // on_<object>_clicked slots by object name.
    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
};

namespace Ui {
class MainWindow : public Ui_MainWindow
{
};
} // namespace Ui

// Bahnschrift ships with Windows only; elsewhere, where it is not installed,
// its two faces fall back to condensed sans faces of similar width so the
// fixed-size labels still fit. Does nothing on Windows.
void registerBahnschriftFallbacks();
