// The first step of a patch run in a build with keys: fetch patchindex.txt
// and its minisign signature from the patch server, check the signature
// against the configured keys, the version against the installed one and
// the expiry against the clock, and record the accepted version. The two
// files are held in memory only; nothing in the installation folder changes
// unless the index is accepted, and then only the rollback state.
#pragma once

#include "common/Minisign.h"
#include "core/PatchIndex.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <string_view>
#include <vector>

class QNetworkReply;

// The keys a build was configured with. required without keys (a setting
// that could not be read) refuses every index rather than none.
struct PatchListKeys {
    bool required = false;
    std::vector<MinisignPublicKey> keys;
};

// The build setting's text read as keys: empty text, no index; otherwise the
// keys, or none at all when the text is not valid.
PatchListKeys patchListKeysFromSetting(std::string_view setting);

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
    enum class Stage { Index, Signature, Done };

    void fetch(const QString& name);
    void readBody();
    void takeBody(QNetworkReply* from);
    void transferFinished();
    // Ends the run with its one signal and its "Failed: " line.
    void refuse(const QString& reason, const QString& detail);
    void giveUp(const QString& detail);
    void checkIndex();

    QString baseUrl;
    std::vector<MinisignPublicKey> keys;
    QNetworkAccessManager networkManager;
    QNetworkReply* reply = nullptr;
    Stage stage = Stage::Index;
    QByteArray body;
    qint64 bodyLimit = 0;
    bool bodyTooLarge = false;
    QString abortReason;
    QByteArray indexText;
    QByteArray signatureText;
    std::optional<PatchIndex> index;
    QTimer stallTimer;
    QTimer overallTimer;
    int stallTimeoutMs;
    int overallLimitMs = overallTimeoutMs;
};
