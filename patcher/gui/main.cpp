// Tarnwick's program entry: one window, whose constructor starts the patch run.
#include "common/CryptoStartup.h"
#include "core/StreamingAllocator.h"
#include "gui/MainWindow.h"

#include <QApplication>

#include <cstdio>

#ifdef TARNWICK_IMPORT_STATIC_PLUGINS
#include <QtPlugin>
#include <cstring>
Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
Q_IMPORT_PLUGIN(QICOPlugin)

namespace {

// Every plugin is linked in, but Qt would still look for plugin DLLs in
// folders (the program's folder, the kit's build prefix as a path on the
// current drive, QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH, the option
// -platformpluginpath) and load them by full path, which the restriction of
// the library search to the system folder does not cover. The program runs as
// administrator: it searches no folder for plugins.
void searchNoPluginFolders(int& argc, char** argv)
{
    QCoreApplication::setLibraryPaths(QStringList());
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platformpluginpath") == 0 || std::strcmp(argv[i], "--platformpluginpath") == 0) {
            ++i;  // and its folder
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
}

}  // namespace
#endif

int main(int argc, char* argv[])
{
    keepStreamingBuffersMapped();
    // Before Qt's TLS or the signature check first touch OpenSSL: OpenSSL
    // initialises once per process, so the choice holds for Qt's TLS too.
    if (!startCryptoWithoutConfiguration())
        std::fputs("OpenSSL could not be initialised\n", stderr);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
#ifdef TARNWICK_IMPORT_STATIC_PLUGINS
    searchNoPluginFolders(argc, argv);
#endif
    QApplication app(argc, argv);
    PatchRunSettings settings = patchRunSettingsOfThisBuild();
    // "--verify": every present game file is read and digested, whatever the
    // check's record says (for a player who suspects a damaged installation).
    settings.fullCheck = app.arguments().mid(1).contains(QStringLiteral("--verify"));
    MainWindow window(settings);
    window.show();
    return app.exec();
}
