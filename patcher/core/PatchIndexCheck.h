// The first step of a patch run in a build with keys: fetch patchindex.txt
// and its minisign signature from the patch server (both at once, reported
// in that order), check the signature
// against the configured keys, the version against the installed one and
// the expiry against the clock, and record the accepted version. The two
// files are held in memory only; nothing in the installation folder changes
// unless the index is accepted, and then only the rollback state.
#pragma once

#include "common/Minisign.h"
#include "common/TrustedKeys.h"
#include "lists/PatchIndex.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QNetworkReply;

class PatchIndexCheck : public QObject
{
    Q_OBJECT

public:
    // Both files together must arrive within this time, however they trickle.
    static constexpr int overallTimeoutMs = 60000;

    PatchIndexCheck(const QString& patchServerBaseUrl, std::vector<MinisignPublicKey> keys,
                    QObject* parent = nullptr);
    ~PatchIndexCheck() override;

    // Starts from the event loop, so that the caller can connect first.
    void start();

    void setStallTimeout(int milliseconds) { stallTimeoutMs = milliseconds; }
    void setOverallTimeout(int milliseconds) { overallLimitMs = milliseconds; }

    // Once accepted: the size and SHA-256 that each list's body must have,
    // keyed by its URL (base URL + list name).
    QHash<QString, QByteArray> listDigests() const;
    QHash<QString, qint64> listSizes() const;

signals:
    void accepted();
    // The reason in a few words, for the window.
    void refused(QString reason);
    // The server did not answer at all (no connection, no byte in time).
    void unreachable();

private:
    // One of the two files, both fetched at once.
    struct Fetch {
        QString name;
        // A manager for each file: Qt fails every request still waiting for
        // a connection of a manager when one of its connections breaks, so
        // a signature whose connection broke would take the index with it.
        QNetworkAccessManager networkManager;
        QNetworkReply* reply = nullptr;
        QByteArray body;
        qint64 limit = 0;
        bool tooLarge = false;
        // Set when this side ended the reply (a stall, the overall limit).
        QString abortReason;
        std::unique_ptr<QTimer> stallTimer;
        bool ended = false;
        // Once ended: why the file is of no use (empty when it arrived),
        // and whether that refuses the index rather than finds no server.
        QString failure;
        QString refusal;
    };

    void fetch(Fetch& file);
    void takeBody(Fetch& file, QNetworkReply* from);
    void transferFinished(Fetch& file);
    // Reports the files that have ended, index first, and ends the run at
    // the first that is of no use or once both arrived.
    void reportInOrder();
    // Drops what is still in flight without a word.
    void dropTransfers();
    // Ends the run with its one signal and its "Failed: " line.
    void refuse(const QString& reason, const QString& detail);
    void giveUp(const QString& detail);
    void checkIndex();

    QString baseUrl;
    std::vector<MinisignPublicKey> keys;
    std::array<Fetch, 2> files; // the index, then its signature
    size_t reported = 0;
    bool done = false;
    std::optional<PatchIndex> index;
    QTimer overallTimer;
    int stallTimeoutMs;
    int overallLimitMs = overallTimeoutMs;
};
