// Widgets of the patcher window, created in the order, stacking and with the
// settings the window's skin is drawn for.
#include "gui/MainWindowForm.h"

#include "gui/WindowControls.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

namespace {

const char* const kWhiteText = "color: rgb(255, 255, 255);";

// The chunk image is a background, so it is not scaled. It is painted at 615 x 46, the size of
// both bars, and a growing chunk therefore uncovers more of one picture instead of stretching it.
const char* const kProgressBarSheet =
    "QProgressBar\n{\n    border-image: url(:/noprefix/border.png);\n    text-align: center;\n"
    "    color: #ffffff;\n\tbackground-color: rgba(0,0,0,0);\n}\n\n"
    "QProgressBar::chunk\n{\n     background-image: url(:/noprefix/chunk.png);\n}";

// Without a positive pointSize the font keeps the application's default size, as QFont refuses
// sizes of zero or less.
QFont formFont(const char* family, int pointSize = -1)
{
    QFont font;
    font.setFamily(QString::fromLatin1(family));
    if (pointSize > 0)
        font.setPointSize(pointSize);
    return font;
}

// The parent owns the widget and deletes it. The object name matters beyond debugging:
// connectSlotsByName finds the buttons by it at the end of setupUi.
template <typename Widget>
Widget* makeChild(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// Sets no range, so a bar keeps QProgressBar's default of 0 to 100 until the window gives it
// another.
void setupProgressBar(QProgressBar* bar, bool textVisible)
{
    bar->setFont(formFont("Bahnschrift Light"));
    bar->setStyleSheet(QString::fromLatin1(kProgressBarSheet));
    bar->setValue(0);
    bar->setOrientation(Qt::Horizontal);
    bar->setInvertedAppearance(false);
    bar->setTextVisible(textVisible);
}

} // namespace

void registerBahnschriftFallbacks()
{
#ifndef Q_OS_WIN
    // Windows has the font; a substitute registered there could stand in for
    // it wherever Qt looks a face up by another name.
    const QStringList condensed{QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("Liberation Sans Narrow"),
                                QStringLiteral("DejaVu Sans")};
    const QStringList installed = QFontDatabase().families();
    for (const QString& family : {QStringLiteral("Bahnschrift"), QStringLiteral("Bahnschrift Light")}) {
        // A family that is installed or already has a substitute is left as it is, so a second
        // call adds nothing.
        if (!installed.contains(family, Qt::CaseInsensitive) && QFont::substitutes(family).isEmpty())
            QFont::insertSubstitutions(family, condensed);
    }
#endif
}

// Places everything by fixed coordinates in a 940 x 500 window, without layouts. Texts and slot
// binding come last because both need the finished widgets.
void Ui_MainWindow::setupUi(QMainWindow* MainWindow)
{
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(940, 500);
    MainWindow->setCursor(QCursor(Qt::ArrowCursor));
    MainWindow->setContextMenuPolicy(Qt::NoContextMenu);

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    // Both window controls are 19 x 19, the size their images are painted at.
    lblminimized = makeChild<label_minimize>(centralwidget, "lblminimized", QRect(870, 10, 19, 19));
    lblminimized->setStyleSheet(QString::fromLatin1(kWhiteText));
    lblminimized->setAlignment(Qt::AlignCenter);

    lblexit = makeChild<label_exit>(centralwidget, "lblexit", QRect(900, 10, 19, 19));
    lblexit->setStyleSheet(QString::fromLatin1(kWhiteText));
    lblexit->setAlignment(Qt::AlignCenter);

    nameLabel = makeChild<QLabel>(centralwidget, "nameLabel", QRect(510, 360, 121, 20));
    nameLabel->setFont(formFont("Bahnschrift Light", 8));
    nameLabel->setStyleSheet(QString::fromLatin1(kWhiteText));

    speedLabel = makeChild<QLabel>(centralwidget, "speedLabel", QRect(310, 360, 71, 20));
    speedLabel->setFont(formFont("Bahnschrift Light", 8));
    speedLabel->setStyleSheet(QString::fromLatin1(kWhiteText));
    speedLabel->setAlignment(Qt::AlignCenter);

    // The lower bar shows one transfer and draws its own percentage text.
    progressBar = makeChild<QProgressBar>(centralwidget, "progressBar", QRect(30, 430, 615, 46));
    progressBar->setMinimum(0);
    setupProgressBar(progressBar, true);

    // The buttons have the pixel sizes of their images: 176 x 69 here and 44 x 45 for startConfig.
    startGame = makeChild<QPushButton>(centralwidget, "startGame", QRect(720, 390, 176, 69));
    startConfig = makeChild<QPushButton>(centralwidget, "startConfig", QRect(660, 400, 44, 45));

    // This bar's own text is off because progressLabel, with the same rectangle, lies over it and
    // carries the text.
    totalprogressBar = makeChild<QProgressBar>(centralwidget, "totalprogressBar", QRect(30, 380, 615, 46));
    setupProgressBar(totalprogressBar, false);

    totalLabel = makeChild<QLabel>(centralwidget, "totalLabel", QRect(40, 350, 41, 31));
    QFont totalFont = formFont("Bahnschrift", 11);
    totalFont.setBold(false);
    totalLabel->setFont(totalFont);
    totalLabel->setStyleSheet(QString::fromLatin1(kWhiteText));
    totalLabel->setAlignment(Qt::AlignCenter);

    progressLabel = makeChild<QLabel>(centralwidget, "progressLabel", QRect(30, 380, 615, 46));
    progressLabel->setFont(formFont("Bahnschrift Light"));
    progressLabel->setStyleSheet(QStringLiteral("color: #fff;"));
    progressLabel->setAlignment(Qt::AlignCenter);

    DiscordStart = makeChild<QPushButton>(centralwidget, "DiscordStart", QRect(20, 10, 47, 47));
    OffersStart = makeChild<QPushButton>(centralwidget, "OffersStart", QRect(80, 10, 46, 46));

    MainWindow->setCentralWidget(centralwidget);
    // Each raise() puts its widget above all siblings, so the last in the list ends on top.
    // progressLabel must come after totalprogressBar, or the bar would cover the text.
    for (QWidget* widget : {static_cast<QWidget*>(progressBar), static_cast<QWidget*>(lblminimized),
                            static_cast<QWidget*>(lblexit), static_cast<QWidget*>(nameLabel),
                            static_cast<QWidget*>(startGame), static_cast<QWidget*>(startConfig),
                            static_cast<QWidget*>(totalprogressBar), static_cast<QWidget*>(totalLabel),
                            static_cast<QWidget*>(progressLabel), static_cast<QWidget*>(speedLabel),
                            static_cast<QWidget*>(DiscordStart), static_cast<QWidget*>(OffersStart)})
        widget->raise();

    menubar = new QMenuBar(MainWindow);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(QRect(0, 0, 940, 21));
    MainWindow->setMenuBar(menubar);

    // Needs every label and button to exist, as it writes to them without a null check.
    retranslateUi(MainWindow);

    // Binds by name, for example startGame's clicked() to on_startGame_clicked. A renamed object
    // or slot still compiles but loses its connection. on_updateTotalProgress names no signal
    // after an object, so it is not bound here.
    QMetaObject::connectSlotsByName(MainWindow);
}

// Besides setting the texts it empties the name, speed and progress labels, so a call during a run
// would wipe what they show until the next update.
void Ui_MainWindow::retranslateUi(QMainWindow*)
{
    // No title: the window's constructor gives it its own.
    lblminimized->setText(QString());
    lblexit->setText(QString());
    nameLabel->setText(QString());
    speedLabel->setText(QString());
    startGame->setText(QString());
    startConfig->setText(QString());
    totalLabel->setText(QCoreApplication::translate("MainWindow", "Total"));
    progressLabel->setText(QString());
    DiscordStart->setText(QString());
    OffersStart->setText(QString());
}
