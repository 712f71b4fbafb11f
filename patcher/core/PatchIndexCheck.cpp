// Fetching and checking the signed patch index.
#include "core/PatchIndexCheck.h"

#include "core/LogLine.h"
#include "core/PatchIndexState.h"
#include "core/QtStdText.h"
#include "core/Transfer.h"
#include "lists/PatchServerFiles.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// The reasons the window shows, in a few words.
QString signatureFailed()
{
    return QStringLiteral("signature check failed");
}

QString indexMalformed()
{
    return QStringLiteral("index malformed");
}

} // namespace

PatchIndexCheck::PatchIndexCheck(const QString& patchServerBaseUrl, std::vector<MinisignPublicKey> configuredKeys,
                                 QObject* parent)
    : QObject(parent)
    , baseUrl(patchServerBaseUrl)
    , keys(std::move(configuredKeys))
    , stallTimeoutMs(Transfer::defaultStallTimeoutMs)
{
    files[0].name = textOf(patchIndexFileName);
    files[0].limit = qint64(maxPatchIndexSize);
    files[1].name = textOf(patchIndexSignatureFileName);
    files[1].limit = qint64(maxMinisignSignatureFileSize);
    for (Fetch& file : files) {
        file.stallTimer = std::make_unique<QTimer>();
        file.stallTimer->setSingleShot(true);
        connect(file.stallTimer.get(), &QTimer::timeout, this, [this, &file] {
            file.abortReason = Transfer::stallReason(stallTimeoutMs);
            if (file.reply)
                file.reply->abort();
        });
    }
    overallTimer.setSingleShot(true);
    connect(&overallTimer, &QTimer::timeout, this, [this] {
        const QString reason =
            QStringLiteral("The signed index did not arrive within %1 seconds").arg(overallLimitMs / 1000.0);
        for (Fetch& file : files) {
            if (!file.reply)
                continue;
            file.abortReason = reason;
            file.reply->abort();
        }
    });
}

PatchIndexCheck::~PatchIndexCheck()
{
    dropTransfers();
}

void PatchIndexCheck::start()
{
    QTimer::singleShot(0, this, [this] {
        overallTimer.start(overallLimitMs);
        // Both at once: the signature is small, and the round trip it would
        // cost after the index is most of its time.
        for (Fetch& file : files)
            fetch(file);
    });
}

void PatchIndexCheck::fetch(Fetch& file)
{
    const QUrl url(baseUrl + file.name);
    file.reply = file.networkManager.get(Transfer::unencodedRequest(url));
    // Qt's own buffer is bounded too: without it Qt keeps reading from the
    // server whatever the event loop has not yet taken, however much.
    file.reply->setReadBufferSize(file.limit + 1);
    connect(file.reply, &QNetworkReply::readyRead, this, [this, &file] {
        if (file.tooLarge)
            return;
        file.stallTimer->start();
        takeBody(file, file.reply);
    });
    connect(file.reply, &QNetworkReply::metaDataChanged, this, [&file] { file.stallTimer->start(); });
    connect(file.reply, &QNetworkReply::finished, this, [this, &file] { transferFinished(file); });
    file.stallTimer->start(stallTimeoutMs);
}

void PatchIndexCheck::takeBody(Fetch& file, QNetworkReply* from)
{
    // One byte more than the largest valid file is enough to refuse it, and
    // no more is taken.
    file.body += from->read(file.limit + 1 - file.body.size());
    if (file.body.size() > file.limit) {
        file.tooLarge = true;
        from->abort();
    }
}

void PatchIndexCheck::transferFinished(Fetch& file)
{
    QNetworkReply* finished = file.reply;
    file.reply = nullptr;
    file.stallTimer->stop();
    finished->deleteLater();
    if (!file.tooLarge && finished->bytesAvailable() > 0)
        takeBody(file, finished);
    const bool isIndex = &file == &files[0];
    const int status = Transfer::httpStatus(finished);
    file.ended = true;

    if (file.tooLarge || file.body.size() > file.limit) {
        file.refusal = isIndex ? indexMalformed() : signatureFailed();
        file.failure = QStringLiteral("%1 is larger than %2 bytes").arg(file.name).arg(file.limit);
    } else if (!file.abortReason.isEmpty()) {
        file.failure = file.abortReason;
    } else if (status == 0) {
        // No HTTP answer at all: the server is not there.
        file.failure = finished->errorString();
    } else if (status != 200) {
        // A server that answers but has no signed index: an unsigned server,
        // or one that had the index taken away.
        file.refusal = QStringLiteral("no signed index");
        file.failure = QStringLiteral("%1: HTTP status %2").arg(file.name).arg(status);
    } else if (finished->error() != QNetworkReply::NoError) {
        file.failure = finished->errorString();
    } else {
        bool lengthKnown = false;
        const qint64 announced = finished->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
        if (lengthKnown && announced != file.body.size())
            file.failure =
                QStringLiteral("%1: received %2 of %3 bytes").arg(file.name).arg(file.body.size()).arg(announced);
    }
    reportInOrder();
}

void PatchIndexCheck::reportInOrder()
{
    while (!done && reported < files.size() && files[reported].ended) {
        const Fetch& file = files[reported++];
        writeLogLine(stdout, Transfer::downloadingLine(QUrl(baseUrl + file.name)));
        if (!file.failure.isEmpty()) {
            // What else is on its way is of no more use, and is not reported.
            dropTransfers();
            if (file.refusal.isEmpty())
                giveUp(file.failure);
            else
                refuse(file.refusal, file.failure);
            return;
        }
        writeLogLine(stdout, QStringLiteral("Succeeded.\n"));
    }
    if (done || reported < files.size())
        return;
    overallTimer.stop();
    checkIndex();
}

void PatchIndexCheck::dropTransfers()
{
    for (Fetch& file : files) {
        file.stallTimer->stop();
        if (!file.reply)
            continue;
        file.reply->disconnect(this);
        file.reply->abort();
        file.reply->deleteLater();
        file.reply = nullptr;
    }
}

void PatchIndexCheck::checkIndex()
{
    // The signature first: nothing of an unsigned text is looked at.
    const QByteArray& indexText = files[0].body;
    const QByteArray& signatureText = files[1].body;
    const MinisignVerdict verdict = verifyMinisignSignature(viewOf(indexText), viewOf(signatureText), keys);
    if (!verdict.valid()) {
        refuse(signatureFailed(), QStringLiteral("The signature of patchindex.txt was refused: ") +
                                      textOf(verdict.detail));
        return;
    }
    PatchIndexReading reading =
        readPatchIndex(viewOf(indexText));
    if (!reading.index) {
        refuse(indexMalformed(), QStringLiteral("patchindex.txt is signed but malformed: ") + textOf(reading.error));
        return;
    }

    const QString stateName = patchIndexStateFileName();
    const PatchIndexState installed = loadPatchIndexState(stateName);
    switch (patchIndexFreshness(*reading.index, installed.version, QDateTime::currentSecsSinceEpoch())) {
    case PatchIndexFreshness::OlderThanInstalled:
        refuse(QStringLiteral("older than the installed patch"),
               QStringLiteral("patchindex.txt has version %1 (key %2), older than the installed version %3 (key %4)")
                   .arg(reading.index->version)
                   .arg(textOf(minisignKeyIdText(*verdict.keyId)))
                   .arg(installed.version)
                   .arg(textOf(minisignKeyIdText(installed.keyId))));
        return;
    case PatchIndexFreshness::Expired: {
        const QString date = textOf(reading.index->expiresText).left(10);
        refuse(QStringLiteral("expired on %1, check the date").arg(date),
               QStringLiteral("patchindex.txt expired at %1 by this computer's clock")
                   .arg(textOf(reading.index->expiresText)));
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
            writeLogLine(stderr, QStringLiteral("Problem saving '%1': %2\n").arg(stateName, error));
    }
    index = std::move(reading.index);
    done = true;
    emit accepted();
}

QHash<QString, QByteArray> PatchIndexCheck::listDigests() const
{
    QHash<QString, QByteArray> digests;
    for (std::size_t i = 0; index && i < patchIndexListNames.size(); ++i) {
        digests.insert(baseUrl + textOf(patchIndexListNames[i]), bytesOf(index->lists[i].sha256));
    }
    return digests;
}

QHash<QString, qint64> PatchIndexCheck::listSizes() const
{
    QHash<QString, qint64> sizes;
    for (std::size_t i = 0; index && i < patchIndexListNames.size(); ++i) {
        sizes.insert(baseUrl + textOf(patchIndexListNames[i]), index->lists[i].size);
    }
    return sizes;
}

void PatchIndexCheck::refuse(const QString& reason, const QString& detail)
{
    done = true;
    overallTimer.stop();
    writeLogLine(stderr, QStringLiteral("Failed: %1\n").arg(detail));
    emit refused(reason);
}

void PatchIndexCheck::giveUp(const QString& detail)
{
    done = true;
    overallTimer.stop();
    writeLogLine(stderr, QStringLiteral("Failed: %1\n").arg(detail));
    emit unreachable();
}
