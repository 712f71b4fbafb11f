// One patch run, in its order: the signed index (in a build with keys), the
// three lists, the check of the installation folder, the game files. The
// window starts it and then only observes it through its signals: each
// stage starts the next inside the run, so a whole run can be driven
// without a window.
#pragma once

#include "core/BodyBound.h"
#include "core/PatchIndexCheck.h"

#include <QObject>
#include <QString>
#include <QStringList>

class DownloadFile;
class DownloadManager;
class firstThread;

// What a run needs to know, fixed when it is made.
struct PatchRunSettings {
    // The patch server's root, ending in "/".
    QString patchServerBaseUrl;
    // With none required, the lists are fetched as they are; otherwise only
    // through an index that one of the keys signed.
    TrustedKeys keys;
    // Whether the check reads every present file instead of trusting its
    // record of the last check (firstThread::setFullCheck).
    bool fullCheck = false;
    // Transfers in flight to the patch server, for the lists and for the
    // game files; 1 fetches one file after another.
    int connections = 6;
    // Where the free space of the installation's volume is asked, before
    // the game files and while they are written (empty: the volume of the
    // working directory); the tests stand in a volume of their own size.
    FreeSpaceProbe freeSpace;
};

class PatchRun : public QObject
{
    Q_OBJECT

public:
    enum class Stage { SignedIndex, Lists, Check, GameFiles };
    Q_ENUM(Stage)

    enum class Outcome {
        // The check found nothing to fetch.
        UpToDate,
        // The game file queue has tried every file; some may have failed,
        // which only the total progress tells.
        FilesFetched,
        // The lists did not all arrive whole, or could not be used: nothing
        // was checked.
        ServerUnreachable,
        // The server sent something that the keys do not vouch for; nothing
        // was taken, and the reason says what in a few words.
        UpdateRefused,
        // The game files to fetch, by their listed sizes, do not fit on the
        // installation's volume with its margin left free, or less than the
        // margin is free before the run: no game file was asked for and
        // nothing of them was written. The reason says how much is needed
        // and how much is free.
        NotEnoughSpace,
    };
    Q_ENUM(Outcome)

    explicit PatchRun(PatchRunSettings settings, QObject* parent = nullptr);
    // Waits at most two seconds for a check that is still running: it has
    // been asked to stop and normally returns between two read chunks. One
    // stuck in a system call is let go instead of being destroyed while it
    // runs; the process ends around it.
    ~PatchRun() override;

    // The first stage: the signed index with keys, the lists without. Every
    // later stage follows from the end of the one before. A volume that has
    // less than the margin free already ends the run at once (nothing could
    // be written).
    void start();
    // The lists, once their sizes and digests are known (from a signed
    // index) or at once without keys.
    void startListDownload();
    // The check, once the lists have all been tried.
    void startCheck();
    // The game files the check asked for, once they are known to fit on the
    // installation's volume; none ends the run at once.
    void fetchGameFiles(const QStringList& urls);
    // Asks a check that is still running to stop; it then reports nothing.
    void stopCheck();

signals:
    void stageStarted(PatchRun::Stage stage);
    // The name of the file in transfer, or the stage word "Finished".
    void updateProgressLabel(QString text);
    // The bytes of the file in transfer and the transfer speed.
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal, QString speed);
    // The number of game files to fetch, once the check has counted them.
    void updateTotalProgressMaximumValue(int fileCount);
    // The number of game files fetched so far.
    void updateTotalProgress(int filesDone);
    // Once per run, as its last signal. The reason is empty unless refused.
    void ended(PatchRun::Outcome outcome, QString reason);

private:
    // What fetching these game files adds to the installation's volume at
    // most, by their listed sizes (FreeSpacePreflight.h).
    qint64 bytesToWriteFor(const QStringList& urls) const;
    // Whether the run ends here, as NotEnoughSpace (sent from the event
    // loop), because bytesNeeded (0: nothing known yet) do not fit on the
    // volume with the margin left free.
    bool endedForLackOfSpace(qint64 bytesNeeded);

    const PatchRunSettings settings;
    PatchIndexCheck* indexCheck = nullptr;
    DownloadFile* listDownload = nullptr;
    firstThread* checkThread = nullptr;
    DownloadManager* downloadManager = nullptr;
};
