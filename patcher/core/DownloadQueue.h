// The queue behind both of the patcher's download queues: URLs fetched over
// HTTP, several at a time, streamed into files below the working directory and
// reported in the order of the list. (The signed index's two files go through
// the same Transfer into memory, in PatchIndexCheck: they are never written.)
#pragma once

#include "core/BackgroundSha256.h"
#include "core/BodyBound.h"
#include "core/Transfer.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

class QNetworkReply;

// The local name of a URL: its decoded path without the leading "/", or
// "download" when the path is empty.
QString localFileName(const QUrl& url);

// The shared queue. The two public queues derive from it and differ only in
// the end of the queue and in what a success adds, through the hooks.
//
// Up to maxTransfers transfers (Transfer.h) run at once, started in list
// order; what each one writes to the standard streams ("Downloading ..."
// and its outcome) is written when it ends and only once every file before
// it in the list has been written, so the lines and the signals that follow
// a file (the success hook, the label of the next file) come in the order
// of the list, as one transfer at a time would give them. The label and the
// per-file progress follow the first file of the list that has not ended.
//
// A game file (a queue that requires a digest) is fetched into the partial
// downloads folder (PartialDownload) instead of beside its target, so that a
// transfer that breaks, stalls or is cut off by the end of the program
// leaves its bytes for the next attempt. Two entries of the list with the
// same digest are fetched once: the later one is copied from the first once
// that is in place, and fetched on its own only when the first failed.
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultStallTimeoutMs = Transfer::defaultStallTimeoutMs;
    static constexpr int maxResumesInRun = Transfer::maxResumesInRun;
    // Transfers in flight at once unless told otherwise: the bound that
    // browsers and Qt itself keep per host.
    static constexpr int defaultMaxTransfers = 6;

    explicit DownloadQueue(QObject* parent = nullptr);
    ~DownloadQueue() override;

    // Queues the URLs and defers the first transfer to the event loop, so the
    // caller can connect to the signals after this call.
    void enqueueUrls(const QStringList& urls);

    // The SHA-256 (64 hex digits, either case) that the body of a URL, keyed
    // by the text given to enqueueUrls, must have to be put in place. Whether
    // a URL without an entry may be put in place depends on the queue
    // (requiresDigest).
    void setExpectedDigests(const QHash<QString, QByteArray>& digestByUrl);

    // The exact size in bytes that the body of a URL (keyed as the digests
    // are) must have, kept bytes included. A body that grows past it is cut
    // off at once and refused. Every write, of a body or of a twin's copy,
    // is held to the free space it leaves on the installation's volume, and
    // a URL without a size, in the partial downloads folder, to that
    // folder's cap (BodyBound.h).
    void setExpectedSizes(const QHash<QString, qint64>& sizeByUrl);

    // The free space every write leaves on the installation's volume.
    void setFreeSpaceMargin(qint64 bytes) { diskBudget.setMargin(bytes); }
    // Where the free space of the installation's volume is asked (empty: the
    // volume of the working directory); the tests stand in a volume of their
    // own size.
    void setFreeSpaceProbe(const FreeSpaceProbe& probe) { diskBudget.setFreeSpaceProbe(probe); }

    // The stall bound for the transfers that start afterwards.
    void setStallTimeout(int milliseconds) { stallTimeoutMs = milliseconds; }

    // How many transfers may be in flight at once (1: one after another);
    // set before the first transfer starts.
    void setMaxTransfers(int count) { maxTransfers = count < 1 ? 1 : count; }

    // Whether every URL tried so far arrived whole and was put in place.
    bool everyTransferSucceeded() const { return failedTransfers == 0; }
    // Whether a body arrived whole but was not the one expected (another
    // digest or size): the server sent something else, not nothing.
    bool anyBodyRefused() const { return refusedBodies > 0; }

signals:
    void finished();
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal, QString speed);
    void updateProgressLabel(QString fileName);

protected:
    // Whether a URL without an expected digest is refused rather than put in
    // place on a whole body alone.
    virtual bool requiresDigest() const { return false; }
    // Called, in list order, for each transfer that ended in success with
    // its file in place.
    virtual void transferSucceeded() {}
    // Called once every URL has been tried and reported.
    virtual void queueRanEmpty() { emit finished(); }
    // Called as the bytes of all transfers together grow: the bytes of the
    // files that have ended (each counted whole, whatever its outcome) and
    // those arrived so far of the files on their way, of the listed sizes
    // of all files (a file without one counts what arrived of it).
    virtual void totalBytesProgressed(qint64 bytesDone, qint64 bytesTotal)
    {
        Q_UNUSED(bytesDone)
        Q_UNUSED(bytesTotal)
    }

private:
    struct Entry {
        TransferTarget target;
        bool started = false;
        bool ended = false;
        bool succeeded = false;
        bool refused = false;
        // In flight; the queue deletes it once it has ended.
        Transfer* transfer = nullptr;
        // The entry of the list whose body this one is a copy of, while it
        // waits for it.
        int twinOf = -1;
        // Its lines for the standard streams, once ended.
        QVector<ReportLine> lines;
        // The bytes of its file that arrived so far.
        qint64 bytesArrived = 0;
        // Whether its transfer writes into the partial downloads folder.
        bool inPartialFolder = false;
    };

    // The bytes of one entry grew (or, at its end, became whole).
    void entryBytes(Entry& entry, qint64 bytes);
    // The listed sizes of all entries, for the total bar.
    void countListedBytes();

    // Starts transfers while there is room and a URL left.
    void startMore();
    // Starts one entry: it ends at once when it cannot be written, waits for
    // a twin of the same digest, or sends its request.
    void startEntry(int index);
    // Where the body of an entry goes; null with the reason when nowhere.
    std::unique_ptr<BodySink> openSink(Entry& entry, QString* error, bool* keepsBytes);
    void transferEnded(int index);
    // Puts a copy of a twin's file, in place and of this entry's digest, at
    // this entry's name.
    void copyFromTwin(int index, int twin);
    void endEntry(int index, bool succeeded, bool refused);
    // Writes what the entries at the head of the list have to say and
    // moves the label on; ends the queue once all have.
    void reportInOrder();
    void showHead();
    // A slot for a new transfer, one of a few that transfers use in turn: a
    // digest and a network manager.
    int lendSlot(int index);
    // Drops every transfer in flight and every queued URL without a word: the
    // program is ending and nothing may be left half written. What arrived
    // of a game file is kept for the next run.
    void abandon();

    // One network manager per slot, each with connections of its own: when
    // one of Qt's HTTP/1.1 connections to a server breaks, Qt fails with it
    // every request to that server still waiting for a connection of the
    // same manager, so that transfers sharing one would end each other's
    // requests. A slot runs one transfer at a time, and what breaks its
    // connection concerns that transfer only.
    std::vector<std::unique_ptr<QNetworkAccessManager>> networkManagers;
    std::vector<Entry> entries;
    // The next entry of the list to start, after those in readyAgain: the
    // twins whose first copy failed, fetched on their own.
    size_t nextToStart = 0;
    std::deque<int> readyAgain;
    // Entries of the list reported so far: the first unreported one is the
    // file the label names.
    size_t reported = 0;
    int labelShownFor = -1;
    int inFlight = 0;
    bool startScheduled = false;
    bool endReported = false;
    // The entry that fetches each digest.
    QHash<QByteArray, int> fetcherOfDigest;
    bool partialFolderChecked = false;
    bool partialFolderUsable = false;
    // The digests with files in the partial downloads folder when it was
    // checked: the others have nothing kept to look for.
    QSet<QByteArray> digestsWithPartials;
    int maxTransfers = defaultMaxTransfers;
    int stallTimeoutMs = defaultStallTimeoutMs;
    // What the writes of all transfers and copies take of the volume and of
    // the partial downloads folder; lent to every transfer.
    DiskBudget diskBudget;
    QHash<QString, QByteArray> expectedDigests;
    QHash<QString, qint64> expectedSizes;
    int failedTransfers = 0;
    int refusedBodies = 0;
    // The bytes of all files, for the total bar: arrived, and listed.
    qint64 bytesDone = 0;
    qint64 bytesListed = 0;
    // Which entry each slot is lent to (-1: free). The digests come last,
    // so that their threads end before anything they may call into goes.
    std::vector<int> slotUser;
    std::vector<std::unique_ptr<BackgroundSha256>> digests;
};
