// The first step of a patch run in a build with keys: fetch patchindex.txt
// and its minisign signature from the patch server (both at once, reported
// in that order), check the signature against the configured keys, the
// version against the installed one and the expiry against the clock, and
// record the accepted version. Each file comes through a Transfer, as the
// lists and game files do (the same stall bound, request and reading), into
// a MemoryBody bounded by the most the file may hold; nothing in the
// installation folder changes unless the index is accepted, and then only
// the rollback state.
#pragma once

#include "common/Minisign.h"
#include "common/TrustedKeys.h"
#include "core/BackgroundSha256.h"
#include "lists/PatchIndex.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class MemoryBody;
class Transfer;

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
        // The most bytes the file may have.
        qint64 limit = 0;
        // A manager for each file: Qt fails every request still waiting for
        // a connection of a manager when one of its connections breaks, so
        // a signature whose connection broke would take the index with it.
        QNetworkAccessManager networkManager;
        // Lent to the transfer, which feeds it nothing: no digest is listed
        // for either file, the signature vouches for both.
        BackgroundSha256 digest{[] {}};
        // Made at start; it goes before what it was lent.
        std::unique_ptr<Transfer> transfer;
        // The transfer's sink, where the body is once it succeeded.
        MemoryBody* body = nullptr;
    };

    void fetch(Fetch& file);
    // Reports the files that have ended, index first, and ends the run at
    // the first that is of no use or once both arrived.
    void reportInOrder();
    // Drops what is still in flight without a word.
    void dropTransfers();
    // Ends the run with its one signal and its "Failed: " line.
    void refuse(const QString& reason, const QString& detail);
    void giveUp(const QString& detail);
    // What both have in common: the run is over, its "Failed: " line written.
    void endFailed(const QString& detail);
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
