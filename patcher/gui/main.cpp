// Tarnwick's program entry: one window, whose constructor starts the patch run.
#include "gui/MainWindow.h"

#include <QApplication>

#ifdef TARNWICK_IMPORT_STATIC_PLUGINS
#include <QtPlugin>
Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
Q_IMPORT_PLUGIN(QICOPlugin)
#endif

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
