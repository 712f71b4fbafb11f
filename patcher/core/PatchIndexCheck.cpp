// Fetching and checking the signed patch index.
#include "core/PatchIndexCheck.h"

#include "core/DownloadQueue.h"
#include "core/PatchIndexState.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const char* const kIndexName = "patchindex.txt";
const char* const kSignatureName = "patchindex.txt.minisig";

// The reasons the window shows, in a few words.
QString signatureFailed()
{
    return QStringLiteral("signature check failed");
}

QString indexMalformed()
{
    return QStringLiteral("index malformed");
}

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

} // namespace

PatchListKeys patchListKeysFromSetting(std::string_view setting)
{
    if (setting.empty())
        return {};
    auto keys = parseMinisignPublicKeyList(setting);
    return PatchListKeys{true, keys ? std::move(*keys) : std::vector<MinisignPublicKey>()};
}

PatchIndexCheck::PatchIndexCheck(const QString& patchServerBaseUrl, std::vector<MinisignPublicKey> configuredKeys,
                                 QObject* parent)
    : QObject(parent)
    , baseUrl(patchServerBaseUrl)
    , keys(std::move(configuredKeys))
    , stallTimeoutMs(Transfer::defaultStallTimeoutMs)
{
    stallTimer.setSingleShot(true);
    overallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, [this] {
        abortReason = Transfer::stallReason(stallTimeoutMs);
        if (reply)
            reply->abort();
    });
    connect(&overallTimer, &QTimer::timeout, this, [this] {
        abortReason = QStringLiteral("The signed index did not arrive within %1 seconds").arg(overallLimitMs / 1000.0);
        if (reply)
            reply->abort();
    });
}

PatchIndexCheck::~PatchIndexCheck()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void PatchIndexCheck::start()
{
    QTimer::singleShot(0, this, [this] {
        overallTimer.start(overallLimitMs);
        fetch(QString::fromLatin1(kIndexName));
    });
}

void PatchIndexCheck::fetch(const QString& name)
{
    const QUrl url(baseUrl + name);
    body.clear();
    bodyTooLarge = false;
    abortReason.clear();
    bodyLimit = stage == Stage::Index ? qint64(maxPatchIndexSize) : qint64(maxMinisignSignatureFileSize);
    reply = networkManager.get(Transfer::unencodedRequest(url));
    // Qt's own buffer is bounded too: without it Qt keeps reading from the
    // server whatever the event loop has not yet taken, however much.
    reply->setReadBufferSize(bodyLimit + 1);
    connect(reply, &QNetworkReply::readyRead, this, &PatchIndexCheck::readBody);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { stallTimer.start(); });
    connect(reply, &QNetworkReply::finished, this, &PatchIndexCheck::transferFinished);
    writeLine(stdout, QStringLiteral("Downloading %1...\n").arg(url.toString(QUrl::FullyEncoded)));
    stallTimer.start(stallTimeoutMs);
}

void PatchIndexCheck::readBody()
{
    if (bodyTooLarge)
        return;
    stallTimer.start();
    takeBody(reply);
}

void PatchIndexCheck::takeBody(QNetworkReply* from)
{
    // One byte more than the largest valid file is enough to refuse it, and
    // no more is taken.
    body += from->read(bodyLimit + 1 - body.size());
    if (body.size() > bodyLimit) {
        bodyTooLarge = true;
        from->abort();
    }
}

void PatchIndexCheck::transferFinished()
{
    QNetworkReply* finished = reply;
    reply = nullptr;
    stallTimer.stop();
    finished->deleteLater();
    if (!bodyTooLarge && finished->bytesAvailable() > 0)
        takeBody(finished);
    const QString name = QString::fromLatin1(stage == Stage::Index ? kIndexName : kSignatureName);
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (bodyTooLarge || body.size() > bodyLimit) {
        refuse(stage == Stage::Index ? indexMalformed() : signatureFailed(),
               QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(bodyLimit));
        return;
    }
    if (!abortReason.isEmpty()) {
        giveUp(abortReason);
        return;
    }
    if (status == 0) {
        // No HTTP answer at all: the server is not there.
        giveUp(finished->errorString());
        return;
    }
    if (status != 200) {
        // A server that answers but has no signed index: an unsigned server,
        // or one that had the index taken away.
        refuse(QStringLiteral("no signed index"), QStringLiteral("%1: HTTP status %2").arg(name).arg(status));
        return;
    }
    if (finished->error() != QNetworkReply::NoError) {
        giveUp(finished->errorString());
        return;
    }
    bool lengthKnown = false;
    const qint64 announced = finished->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    if (lengthKnown && announced != body.size()) {
        giveUp(QStringLiteral("%1: received %2 of %3 bytes").arg(name).arg(body.size()).arg(announced));
        return;
    }
    writeLine(stdout, QStringLiteral("Succeeded.\n"));
    if (stage == Stage::Index) {
        indexText = body;
        stage = Stage::Signature;
        fetch(QString::fromLatin1(kSignatureName));
        return;
    }
    signatureText = body;
    stage = Stage::Done;
    overallTimer.stop();
    checkIndex();
}

void PatchIndexCheck::checkIndex()
{
    // The signature first: nothing of an unsigned text is looked at.
    const MinisignVerdict verdict =
        verifyMinisignSignature(std::string_view(indexText.constData(), size_t(indexText.size())),
                                std::string_view(signatureText.constData(), size_t(signatureText.size())), keys);
    if (!verdict.valid()) {
        refuse(signatureFailed(), QStringLiteral("The signature of patchindex.txt was refused: ") +
                                      fromStd(verdict.detail));
        return;
    }
    PatchIndexReading reading =
        readPatchIndex(std::string_view(indexText.constData(), size_t(indexText.size())));
    if (!reading.index) {
        refuse(indexMalformed(), QStringLiteral("patchindex.txt is signed but malformed: ") + fromStd(reading.error));
        return;
    }

    const QString stateName = patchIndexStateFileName();
    const PatchIndexState installed = loadPatchIndexState(stateName);
    switch (patchIndexFreshness(*reading.index, installed.version, QDateTime::currentSecsSinceEpoch())) {
    case PatchIndexFreshness::OlderThanInstalled:
        refuse(QStringLiteral("older than the installed patch"),
               QStringLiteral("patchindex.txt has version %1 (key %2), older than the installed version %3 (key %4)")
                   .arg(reading.index->version)
                   .arg(fromStd(minisignKeyIdText(*verdict.keyId)))
                   .arg(installed.version)
                   .arg(fromStd(minisignKeyIdText(installed.keyId))));
        return;
    case PatchIndexFreshness::Expired: {
        const QString date = fromStd(reading.index->expiresText).left(10);
        refuse(QStringLiteral("expired on %1, check the date").arg(date),
               QStringLiteral("patchindex.txt expired at %1 by this computer's clock")
                   .arg(fromStd(reading.index->expiresText)));
        return;
    }
    case PatchIndexFreshness::Fresh:
        break;
    }

    const PatchIndexState newState{reading.index->version, *verdict.keyId};
    if (newState.version != installed.version || newState.keyId != installed.keyId) {
        QString error;
        // The index is genuine either way; a state that cannot be kept only
        // weakens the next run's check, which the line says.
        if (!savePatchIndexState(stateName, newState, &error))
            writeLine(stderr, QStringLiteral("Problem saving '%1': %2\n").arg(stateName, error));
    }
    index = std::move(reading.index);
    emit accepted();
}

QHash<QString, QByteArray> PatchIndexCheck::listDigests() const
{
    QHash<QString, QByteArray> digests;
    for (std::size_t i = 0; index && i < patchIndexListNames.size(); ++i) {
        digests.insert(baseUrl + QString::fromLatin1(patchIndexListNames[i].data(), int(patchIndexListNames[i].size())),
                       QByteArray::fromStdString(index->lists[i].sha256));
    }
    return digests;
}

QHash<QString, qint64> PatchIndexCheck::listSizes() const
{
    QHash<QString, qint64> sizes;
    for (std::size_t i = 0; index && i < patchIndexListNames.size(); ++i) {
        sizes.insert(baseUrl + QString::fromLatin1(patchIndexListNames[i].data(), int(patchIndexListNames[i].size())),
                     index->lists[i].size);
    }
    return sizes;
}

void PatchIndexCheck::refuse(const QString& reason, const QString& detail)
{
    overallTimer.stop();
    writeLine(stderr, QStringLiteral("Failed: %1\n").arg(detail));
    emit refused(reason);
}

void PatchIndexCheck::giveUp(const QString& detail)
{
    overallTimer.stop();
    writeLine(stderr, QStringLiteral("Failed: %1\n").arg(detail));
    emit unreachable();
}
