// Fetching and checking the signed patch index.
#include "core/PatchIndexCheck.h"

#include "core/LogLine.h"
#include "core/MemoryBody.h"
#include "core/PatchIndexState.h"
#include "core/QtStdText.h"
#include "core/Transfer.h"
#include "lists/PatchServerFiles.h"

#include <QDateTime>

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
    overallTimer.setSingleShot(true);
    connect(&overallTimer, &QTimer::timeout, this, [this] {
        const QString reason =
            QStringLiteral("The signed index did not arrive within %1 seconds").arg(overallLimitMs / 1000.0);
        // The first file cut off may end the check and drop the other.
        for (Fetch& file : files) {
            if (file.transfer && !file.transfer->hasEnded())
                file.transfer->cutOff(reason);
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
    TransferTarget target;
    target.url = QUrl(baseUrl + file.name);
    target.urlText = baseUrl + file.name;
    target.fileName = file.name;
    target.maxSize = file.limit;
    // The signature check reads both whole: a body without a length that was
    // cut short fails it like any other wrong body.
    target.checkedAfterwards = true;
    auto body = std::make_unique<MemoryBody>();
    file.body = body.get();
    file.transfer = std::make_unique<Transfer>(file.networkManager, file.digest, target, std::move(body), false,
                                               nullptr, stallTimeoutMs);
    connect(file.transfer.get(), &Transfer::ended, this, &PatchIndexCheck::reportInOrder);
    file.transfer->start(0, QByteArray(), QString());
}

void PatchIndexCheck::reportInOrder()
{
    while (!done && reported < files.size() && files[reported].transfer && files[reported].transfer->hasEnded()) {
        const Fetch& file = files[reported++];
        const Transfer& transfer = *file.transfer;
        writeLogLine(stdout, Transfer::downloadingLine(QUrl(baseUrl + file.name)));
        if (transfer.succeeded()) {
            writeLogLine(stdout, Transfer::succeededLine());
            continue;
        }
        // What else is on its way is of no more use, and is not reported.
        dropTransfers();
        const bool isIndex = &file == &files[0];
        if (transfer.bodyRefused()) {
            // More than the file may hold.
            refuse(isIndex ? indexMalformed() : signatureFailed(), transfer.failureReason());
        } else if (transfer.phase() == Transfer::Phase::AnsweredWithoutFile) {
            // A server that answers but has no signed index: an unsigned
            // server, or one that had the index taken away.
            refuse(QStringLiteral("no signed index"),
                   QStringLiteral("%1: HTTP status %2").arg(file.name).arg(transfer.answerStatus()));
        } else {
            giveUp(transfer.failureReason());
        }
        return;
    }
    if (done || reported < files.size())
        return;
    overallTimer.stop();
    checkIndex();
}

void PatchIndexCheck::dropTransfers()
{
    for (Fetch& file : files) {
        if (file.transfer)
            file.transfer->abandon();
    }
}

void PatchIndexCheck::checkIndex()
{
    // The signature first: nothing of an unsigned text is looked at.
    const QByteArray& indexText = files[0].body->body();
    const QByteArray& signatureText = files[1].body->body();
    const MinisignVerdict verdict = verifyMinisignSignature(viewOf(indexText), viewOf(signatureText), keys);
    if (!verdict.valid()) {
        refuse(signatureFailed(), QStringLiteral("The signature of patchindex.txt was refused: ") +
                                      textOf(verdict.detail));
        return;
    }
    PatchIndexReading reading = readPatchIndex(viewOf(indexText));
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
    endFailed(detail);
    emit refused(reason);
}

void PatchIndexCheck::giveUp(const QString& detail)
{
    endFailed(detail);
    emit unreachable();
}

void PatchIndexCheck::endFailed(const QString& detail)
{
    done = true;
    overallTimer.stop();
    writeLogLine(stderr, Transfer::failedLine(detail));
}
