// Headless driver of the patch-check benchmark: runs the real check worker in
// the current directory, the way the window does, and prints how many files
// it would fetch.
#include "core/FirstThread.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    firstThread worker(nullptr);
    int toFetch = -1;
    QObject::connect(&worker, &firstThread::afterFirstThread, &app, [&](const QStringList& urls) {
        toFetch = urls.size();
        app.quit();
    });
    worker.start();
    app.exec();
    worker.wait();
    std::printf("to fetch: %d\n", toFetch);
    return toFetch < 0 ? 1 : 0;
}
