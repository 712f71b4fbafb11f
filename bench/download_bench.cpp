// Headless driver for the downloads benchmark. By default it runs the game
// file queue over a list of URLs into the current directory, as the patcher
// does. With --qt-floor it only issues the same GETs (as many at a time as
// --connections says, 6 unless told) on bare QNetworkAccessManagers, one
// for each GET in flight, and drops the bodies: the least time any queue
// built on Qt's HTTP stack can take, which tells the queue's own cost apart.
#include "core/DownloadManager.h"
#include "core/StreamingAllocator.h"

#include <QCoreApplication>
#include <cstdlib>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// One URL a line, optionally followed by a blank and the body's SHA-256,
// which the game file queue needs to put the file in place, and its size, as
// the patch list gives it.
bool readUrlList(const char* path, QStringList& urls, QHash<QString, QByteArray>& digests,
                 QHash<QString, qint64>& sizes)
{
    QFile list(QString::fromLocal8Bit(path));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!list.atEnd()) {
        const QStringList fields = QString::fromUtf8(list.readLine()).simplified().split(QLatin1Char(' '));
        if (fields.first().isEmpty())
            continue;
        urls << fields.first();
        if (fields.size() > 1)
            digests.insert(fields.first(), fields.at(1).toLatin1());
        if (fields.size() > 2)
            sizes.insert(fields.first(), fields.at(2).toLongLong());
    }
    return true;
}

int runQueue(QCoreApplication& app, const QStringList& urls, const QHash<QString, QByteArray>& digests,
             const QHash<QString, qint64>& sizes, int connections)
{
    DownloadManager manager;
    manager.setMaxTransfers(connections);
    manager.setExpectedDigests(digests);
    manager.setExpectedSizes(sizes);
    int succeeded = 0;
    QObject::connect(&manager, &DownloadManager::updateTotalProgress, [&succeeded](int count) { succeeded = count; });
    // finished() comes first at the end of the queue; quitting takes effect
    // once the remaining end-of-queue signals have been sent.
    QObject::connect(&manager, &DownloadManager::finished, &app, &QCoreApplication::quit);
    manager.enqueueUrls(urls);
    app.exec();
    return succeeded;
}

int runQtFloor(QCoreApplication& app, const QStringList& urls, int connections)
{
    // As many GETs in flight as the queue would have, each lane on a manager
    // of its own as the queue's transfer slots are (under Wine one manager's
    // single HTTP thread alone bounds a run).
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
    int next = 0;
    int succeeded = 0;
    int inFlight = 0;
    std::function<void(size_t)> fetchNext = [&](size_t lane) {
        if (next == urls.size()) {
            if (inFlight == 0)
                app.quit();
            return;
        }
        ++inFlight;
        QNetworkReply* reply = managers[lane]->get(QNetworkRequest(QUrl(urls.at(next++))));
        reply->setReadBufferSize(1024 * 1024);
        QObject::connect(reply, &QNetworkReply::readyRead, [reply] { reply->readAll(); });
        QObject::connect(reply, &QNetworkReply::finished, [&, reply, lane] {
            if (reply->error() == QNetworkReply::NoError)
                ++succeeded;
            reply->deleteLater();
            --inFlight;
            fetchNext(lane);
        });
    };
    for (int i = 0; i < connections; ++i) {
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        QTimer::singleShot(0, [&fetchNext, i] { fetchNext(size_t(i)); });
    }
    app.exec();
    return succeeded;
}

} // namespace

int main(int argc, char** argv)
{
    // As the program does at its start.
    keepStreamingBuffersMapped();
    QCoreApplication app(argc, argv);
    // --connections N: the transfers in flight at once (the build setting's
    // default otherwise).
    int connections = DownloadQueue::defaultMaxTransfers;
    if (argc >= 4 && std::strcmp(argv[1], "--connections") == 0) {
        connections = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    const bool qtFloor = argc == 3 && std::strcmp(argv[1], "--qt-floor") == 0;
    QStringList urls;
    QHash<QString, QByteArray> digests;
    QHash<QString, qint64> sizes;
    if ((argc != 2 && !qtFloor) || !readUrlList(argv[argc - 1], urls, digests, sizes)) {
        std::fprintf(stderr,
                     "usage: %s [--connections N] [--qt-floor] URL_LIST_FILE (one \"URL [SHA-256 [SIZE]]\" a line; files land in the current "
                     "directory)\n",
                     argv[0]);
        return 2;
    }
    // As the patcher's window does before any network object exists.
    QNetworkProxyFactory::setUseSystemConfiguration(false);

    QElapsedTimer clock;
    clock.start();
    const int succeeded = qtFloor ? runQtFloor(app, urls, connections) : runQueue(app, urls, digests, sizes, connections);
    std::fprintf(stderr, "%s: %d of %d succeeded in %.3f s\n", qtFloor ? "qt-floor" : "queue", succeeded,
                 int(urls.size()), clock.nsecsElapsed() / 1e9);
    return succeeded == urls.size() ? 0 : 1;
}
