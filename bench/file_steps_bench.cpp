// What each local step of putting one small downloaded file in place costs,
// one step at a time over many files in the current directory: the game file
// queue's steps without the network. Prints microseconds per file for each.
#include "core/DownloadQueue.h"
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
#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

int files = 2000;

void step(const char* name, const std::function<void(int)>& action)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < files; ++i)
        action(i);
    std::fprintf(stdout, "%-44s %8.1f us/file\n", name, clock.nsecsElapsed() / 1000.0 / files);
    std::fflush(stdout);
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
    QVector<PartialDownload*> partials(files);
    QVector<ReplacementFile*> probes(files);

    step("probe beside the target (create, remove)", [&](int i) {
        ReplacementFile probe;
        probe.open(target(i));
        probe.discard();
    });
    step("target folder is there (stat)", [&](int i) { QFileInfo(QFileInfo(target(i)).path()).isDir(); });
    step("link checks (name, each folder on the way)", [&](int i) { Transfer::unwritableReason(target(i)); });
    step("open the partial, folder looked at (create)", [&](int i) {
        partials[i] = new PartialDownload;
        partials[i]->open(digestOf(i), QStringLiteral("http://h/") + target(i), true);
    });
    step("open the partial again (state read, remove, create)", [&](int i) {
        partials[i]->discard();
        partials[i]->open(digestOf(i), QStringLiteral("http://h/") + target(i));
    });
    step("write 16 KiB", [&](int i) { partials[i]->write(body.constData(), body.size()); });
    step("put in place (close, rename)", [&](int i) {
        partials[i]->putInPlace(target(i));
        delete partials[i];
    });
    step("report line (two lines, flushed)", [&](int i) {
        writeLine(stderr, QStringLiteral("Downloading http://127.0.0.1/%1...\n").arg(target(i)));
        writeLine(stderr, QStringLiteral("Succeeded.\n"));
    });
    step("beside the target instead: create, write, rename", [&](int i) {
        ReplacementFile file;
        file.open(target(i));
        file.write(body.constData(), body.size());
        file.putInPlace(target(i));
    });
    PartialDownload::removeFolderIfEmpty();
    return 0;
}
