// The patch check worker: on its own thread it reads the patch lists from the
// installation folder (the working directory), creates the listed folders and
// reports the URLs of the files that are missing or differ. It writes no game
// file; the one file it writes is its record of what it digested
// (CheckRecordFile.h), which spares the next check reading unchanged files.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QThread>

#include <string>
#include <vector>

class firstThread : public QThread
{
    Q_OBJECT

public:
    explicit firstThread(QObject* parent);

    // The root of the patch server, ending in "/": each URL of the result is
    // this followed by a listed path, percent-encoded. Set before start().
    void setPatchServerBaseUrl(const QString& url) { patchServerBaseUrl = url; }

    // How many files the check digests at once: the machine's cores unless
    // set (before start()); 0 counts as 1, and 1 digests on the worker's own
    // thread alone. The check never uses more threads than it has files.
    void setDigestThreadCount(unsigned count) { digestThreadCount = count; }

    // Whether every present listed file is read and digested, whatever the
    // record of the last check says (the record is written anew all the
    // same). Off by default: a file whose size, times and identity are the
    // recorded ones takes the recorded digest unread (CheckRecord.h).
    void setFullCheck(bool full) { fullCheck = full; }

    // The listed digest of every URL of the last afterFirstThread, keyed by
    // the URL's text; read it once that signal has arrived.
    QHash<QString, QByteArray> expectedDigests() const { return digestByUrl; }
    // The listed size of those URLs whose line gives one, keyed the same way.
    QHash<QString, qint64> expectedSizes() const { return sizeByUrl; }

signals:
    void afterFirstThread(QStringList urls);
    void updateTotalProgressMaximumValue(int count);
    // In place of the two signals above: a list is missing, is no list (see
    // PatchList.h: an empty patch list, a patch list entry whose digest is
    // no digest, an exceptions line with one token) or is too large for
    // memory. Nothing was created, checked or put on a list.
    void listsUnusable();

protected:
    // Emits updateTotalProgressMaximumValue, then afterFirstThread, once each,
    // or listsUnusable alone. After requestInterruption() it returns as soon
    // as it notices (between files and between reads of every file being
    // digested) and emits nothing.
    void run() override;

private:
    // Creates every folder with the levels above it; "/" and "\" both separate
    // levels. A folder that would leave the installation folder, or that
    // cannot be created, is passed over; so is one whose way passes through a
    // link or reparse point, with a line on the standard error stream.
    void createFolders(std::vector<std::string> folders);

    QString patchServerBaseUrl;
    QHash<QString, QByteArray> digestByUrl;
    QHash<QString, qint64> sizeByUrl;
    unsigned digestThreadCount;
    bool fullCheck = false;
};
