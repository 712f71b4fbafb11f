// Headless driver of the patch-check benchmark: runs the real check worker in
// the current directory, the way the window does, and prints how many files
// it would fetch and with how many digesting threads. "--threads N" sets that
// number; without it the worker keeps its default, the machine's cores.
// "--full" reads every file whatever the check's record says (the GUI's
// --verify); without it an unchanged file takes its recorded digest. Prints
// the check's own wall time too (from the worker's start to its result),
// which the process's start and end do not blur.
#include "core/FirstThread.h"
#include "core/ParallelDigests.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    firstThread worker(nullptr);
    unsigned threads = defaultDigestThreadCount();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
            worker.setDigestThreadCount(threads);
        } else if (std::strcmp(argv[i], "--full") == 0) {
            worker.setFullCheck(true);
        } else {
            std::fprintf(stderr, "usage: %s [--threads N] [--full]\n", argv[0]);
            return 2;
        }
    }
    int toFetch = -1;
    QElapsedTimer checkTime;
    qint64 checkNs = -1;
    QObject::connect(&worker, &firstThread::afterFirstThread, &app, [&](const QStringList& urls) {
        checkNs = checkTime.nsecsElapsed();
        toFetch = urls.size();
        app.quit();
    });
    // Lists the check refuses end the run too, as a failure (to fetch: -1).
    QObject::connect(&worker, &firstThread::listsUnusable, &app, &QCoreApplication::quit);
    checkTime.start();
    worker.start();
    app.exec();
    worker.wait();
    std::printf("threads: %u\nto fetch: %d\ncheck ms: %.1f\n", threads, toFetch, double(checkNs) / 1e6);
    return toFetch < 0 ? 1 : 0;
}
