// What each local step of putting one small downloaded file in place costs,
// one step at a time over many files in the current directory: the game file
// queue's steps without the network. Prints microseconds per file for each.
#include "core/DownloadQueue.h"
#include "core/LogLine.h"
#include "core/PartialDownload.h"
#include "core/ReplacementFile.h"
#include "core/Transfer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

int files = 2000;

// The time each step took over all files, in the order first met.
struct StepTimes {
    QVector<QPair<const char*, qint64>> total;
    void add(const char* name, qint64 nanoseconds)
    {
        for (auto& entry : total) {
            if (entry.first == name) {
                entry.second += nanoseconds;
                return;
            }
        }
        total.append({name, nanoseconds});
    }
};

// Runs one step of one file and adds its time.
void timed(StepTimes& times, const char* name, const std::function<void()>& action)
{
    QElapsedTimer clock;
    clock.start();
    action();
    times.add(name, clock.nsecsElapsed());
}

QString target(int i)
{
    return QStringLiteral("small/f%1").arg(i, 4, 10, QLatin1Char('0'));
}

QByteArray digestOf(int i)
{
    return QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        files = std::atoi(argv[1]);
    // Report lines go where the caller sends standard error (a pipe or a file).
    QDir().mkpath(QStringLiteral("small"));
    if (!PartialDownload::folderUnusableReason(true).isEmpty())
        return 1;
    const QByteArray body(16384, 'x');
    StepTimes times;
    // One file after another, as the queue takes them, each step timed.
    for (int i = 0; i < files; ++i) {
        const QString name = target(i);
        timed(times, "probe beside the target (create, remove; cut)", [&] {
            ReplacementFile probe;
            probe.open(name);
            probe.discard();
        });
        timed(times, "target folder is there (stat; instead)", [&] { QFileInfo(QFileInfo(name).path()).isDir(); });
        timed(times, "link checks (before the request)", [&] { Transfer::unwritableReason(name); });
        PartialDownload partial;
        timed(times, "open the partial (nothing kept: create)", [&] {
            partial.open(digestOf(i), QStringLiteral("http://h/") + name, true);
        });
        timed(times, "write 16 KiB", [&] { partial.write(body.constData(), body.size()); });
        timed(times, "link checks (before putting in place)", [&] { Transfer::unwritableReason(name); });
        timed(times, "put in place (close, rename)", [&] { partial.putInPlace(name); });
        timed(times, "report line (one write of the pair)", [&] {
            writeLogLine(stderr, QStringLiteral("Downloading http://127.0.0.1/%1...\nSucceeded.\n").arg(name));
        });
        // For comparison: what the open cost when it looked for a record.
        PartialDownload again;
        timed(times, "open the partial, looking for a record", [&] {
            again.open(digestOf(i), QStringLiteral("http://h/") + name);
        });
        again.discard();
    }
    for (const auto& entry : times.total)
        std::fprintf(stdout, "%-48s %8.1f us/file\n", entry.first, entry.second / 1000.0 / files);
    PartialDownload::removeFolderIfEmpty();
    return 0;
}
