// Headless driver of the patch-check benchmark: runs the real check worker in
// the current directory, the way the window does, and prints how many files
// it would fetch and with how many digesting threads. "--threads N" sets that
// number; without it the worker keeps its default, the machine's cores.
#include "core/FirstThread.h"
#include "core/ParallelDigests.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    firstThread worker(nullptr);
    unsigned threads = defaultDigestThreadCount();
    if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) {
        threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        worker.setDigestThreadCount(threads);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--threads N]\n", argv[0]);
        return 2;
    }
    int toFetch = -1;
    QObject::connect(&worker, &firstThread::afterFirstThread, &app, [&](const QStringList& urls) {
        toFetch = urls.size();
        app.quit();
    });
    // Lists the check refuses end the run too, as a failure (to fetch: -1).
    QObject::connect(&worker, &firstThread::listsUnusable, &app, &QCoreApplication::quit);
    worker.start();
    app.exec();
    worker.wait();
    std::printf("threads: %u\nto fetch: %d\n", threads, toFetch);
    return toFetch < 0 ? 1 : 0;
}
