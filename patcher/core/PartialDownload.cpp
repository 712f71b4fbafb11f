// The partial downloads folder: kept bytes, their record, and the stale ones'
// removal.
#include "core/PartialDownload.h"

#include "core/HeldFolder.h"
#include "core/QtStdText.h"
#include "core/ReplacementFile.h"
#include "lists/PatcherOwnFiles.h"
#include "lists/RelativePath.h"
#include "lists/Sha256File.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <optional>

namespace {

constexpr qint64 copyChunkSize = 1024 * 1024;
// A record is three short lines; anything larger is not one.
constexpr qint64 maxStateSize = 64 * 1024;

const QString& folderName()
{
    static const QString name =
        textOf(partialDownloadFolderName);
    return name;
}

bool passesThroughLink(const QString& relativePath)
{
    const QByteArray utf8 = relativePath.toUtf8();
    return pathPassesThroughLink(viewOf(utf8));
}

bool isDigestHex(const QByteArray& text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A value that can go into a record line and back into a request header.
bool isPrintableLine(const QByteArray& value)
{
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

struct PartialRecord {
    QString url;
    QByteArray validator;
    qint64 length = 0;
};

std::optional<PartialRecord> readRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxStateSize)
        return std::nullopt;
    PartialRecord record;
    record.length = -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int blank = line.indexOf(' ');
        if (blank < 0)
            continue;
        const QByteArray key = line.left(blank);
        const QByteArray value = line.mid(blank + 1);
        if (key == "url")
            record.url = QString::fromUtf8(value);
        else if (key == "validator")
            record.validator = value;
        else if (key == "length")
            record.length = value.toLongLong();
    }
    if (record.url.isEmpty() || record.validator.isEmpty() || record.length <= 0)
        return std::nullopt;
    return record;
}

// The names of a digest's kept bytes and of their record in the folder.
QString partLeafOf(const QByteArray& digestHex)
{
    return QString::fromLatin1(digestHex) + QStringLiteral(".part");
}

QString stateLeafOf(const QByteArray& digestHex)
{
    return QString::fromLatin1(digestHex) + QStringLiteral(".state");
}

// Whether the bytes at partPath can be resumed for urlText by their record:
// the record names that URL and the file holds at least the recorded bytes.
bool resumableByRecord(const std::optional<PartialRecord>& record, const QString& urlText, const QString& partPath)
{
    const QFileInfo partInfo(partPath);
    return record && record->url == urlText && partInfo.isFile() && partInfo.size() >= record->length;
}

} // namespace

QString PartialDownload::folderUnusableReason(bool create)
{
    if (passesThroughLink(folderName()))
        return folderName() + QStringLiteral(" is a link or reparse point");
    const QFileInfo info(folderName());
    if (info.exists())
        return info.isDir() ? QString() : folderName() + QStringLiteral(" is not a folder");
    if (!create)
        return folderName() + QStringLiteral(" does not exist");
    if (!QDir().mkdir(folderName()))
        return folderName() + QStringLiteral(" cannot be created");
    // Defence in depth (the installation folder is for administrators only):
    // a link put there between the look and the creation is not used.
    if (passesThroughLink(folderName()))
        return folderName() + QStringLiteral(" is a link or reparse point");
    return QString();
}

void PartialDownload::removeStale(const QHash<QString, QByteArray>& digestByUrl)
{
    const QFileInfo folderInfo(folderName());
    if (!folderInfo.exists() || !folderUnusableReason(false).isEmpty())
        return;
    QSet<QByteArray> wanted;
    for (const QByteArray& digestHex : digestByUrl)
        wanted.insert(bytesOf(sha256HexAsDownloadCompares(viewOf(digestHex))));

    // Removed relative to the folder as held: a link swapped in for it after
    // the look above carries no removal elsewhere.
    HeldFolder held;
    if (!held.open(folderName()))
        return;
    const QStringList entries =
        QDir(folderName()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString path = folderName() + QLatin1Char('/') + entry;
        const QFileInfo info(path);
        // A folder in there is nobody's download; removing it would mean
        // walking into it.
        if (info.isDir() && !info.isSymLink())
            continue;
        const int dot = entry.lastIndexOf(QLatin1Char('.'));
        const QByteArray stem = entry.left(dot).toLatin1();
        const QString suffix = dot < 0 ? QString() : entry.mid(dot);
        bool keep = isDigestHex(stem) && wanted.contains(stem) && !info.isSymLink()
                    && (suffix == QLatin1String(".part") || suffix == QLatin1String(".state"));
        if (keep && suffix == QLatin1String(".state")) {
            // The file the record was made for must still be listed with the
            // digest the bytes were fetched for.
            const std::optional<PartialRecord> record = readRecord(path);
            keep = record && bytesOf(sha256HexAsDownloadCompares(viewOf(digestByUrl.value(record->url)))) == stem;
        }
        if (!keep)
            held.remove(entry);
    }
    held.close();
    removeFolderIfEmpty();
}

PartialDownload::~PartialDownload()
{
    file.close();
}

QString PartialDownload::partFileLeaf() const
{
    return partLeafOf(digest);
}

QString PartialDownload::stateFileLeaf() const
{
    return stateLeafOf(digest);
}

QString PartialDownload::stateFilePath() const
{
    return folderName() + QLatin1Char('/') + stateFileLeaf();
}

bool PartialDownload::open(const QByteArray& digestHex, const QString& urlText, bool nothingKept)
{
    file.close();
    file.setFileName(QString());
    folder.close();
    digest = digestHex;
    url = urlText;
    validator.clear();
    kept = 0;
    written = 0;
    error.clear();
    if (!isDigestHex(digest)) {
        error = QStringLiteral("No digest to name the partial download by");
        return false;
    }
    const QString partLeaf = partFileLeaf();
    const QString partPath = folderName() + QLatin1Char('/') + partLeaf;
    const QString linkOnTheWay = QStringLiteral("A link or reparse point lies on the way to the partial download");
    if (passesThroughLink(partPath)) {
        error = linkOnTheWay;
        return false;
    }
    // Held from here until the file is kept, put in place or dropped; every
    // file opened in it is judged through its own handle before a byte is
    // written.
    if (!folder.open(folderName())) {
        error = folder.errorString() == HeldFolder::linkOnTheWayReason() ? linkOnTheWay : folder.errorString();
        return false;
    }
    // created: the file is new, made by this open; it goes again when it is
    // not where it should be.
    const auto openedInFolder = [&](bool created) {
        if (folder.holds(file, partLeaf))
            return true;
        file.close();
        if (created)
            file.remove();
        file.setFileName(QString());
        folder.close();
        error = linkOnTheWay;
        return false;
    };
    file.setFileName(folder.pathOf(partLeaf));
    // A new name opens only when nothing, not even a link, is there: then no
    // record can be there either (the queue saw none, and a record is only
    // written beside its bytes, by a rename that replaces whatever is at its
    // name).
    if (nothingKept && file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return openedInFolder(true);
    if (passesThroughLink(stateFilePath())) {
        error = linkOnTheWay;
        folder.close();
        return false;
    }

    // The record is spent by this attempt: until a new one is written whole
    // the bytes count for nothing (a run killed now leaves no record).
    const std::optional<PartialRecord> record = readRecord(stateFilePath());
    folder.remove(stateFileLeaf());
    file.setFileName(folder.pathOf(partLeaf));
    if (resumableByRecord(record, url, partPath)) {
        if (file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            if (!openedInFolder(false))
                return false;
            if (file.resize(record->length) && file.seek(record->length)) {
                kept = written = record->length;
                validator = record->validator;
                return true;
            }
        }
        file.close();
    }
    // Anything else there is of no use: the body starts from nothing.
    folder.remove(partLeaf);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return openedInFolder(true);
    error = file.errorString();
    file.setFileName(QString());
    folder.close();
    return false;
}

bool PartialDownload::write(const char* data, qint64 size)
{
    const qint64 done = writeWhole(file, data, size, &error);
    written += done;
    return done == size;
}

bool PartialDownload::restart()
{
    if (file.resize(0) && file.seek(0)) {
        written = kept = 0;
        return true;
    }
    error = file.errorString();
    return false;
}

void PartialDownload::keep(const QByteArray& replyValidator)
{
    if (file.fileName().isEmpty())
        return;
    file.close();
    const QByteArray urlUtf8 = url.toUtf8();
    if (replyValidator.isEmpty() || written <= 0 || !isPrintableLine(replyValidator) || !isPrintableLine(urlUtf8)) {
        discard();
        return;
    }
    const QByteArray record = "url " + urlUtf8 + "\nvalidator " + replyValidator + "\nlength "
                              + QByteArray::number(written) + "\n";
    ReplacementFile recordFile;
    if (!recordFile.open(stateFilePath()) || !recordFile.write(record.constData(), record.size())
        || !recordFile.commit()) {
        discard();
        return;
    }
    file.setFileName(QString());
    folder.close();
}

void PartialDownload::discard()
{
    if (file.fileName().isEmpty())
        return;
    file.close();
    folder.remove(partFileLeaf());
    folder.remove(stateFileLeaf());
    file.setFileName(QString());
    folder.close();
}

bool PartialDownload::putInPlace(const QString& target)
{
    file.close();
    // In one step from the held partial folder into the target's folder,
    // held too: neither end can be carried elsewhere by a link swapped in.
    const QFileInfo targetInfo(target);
    HeldFolder targetFolder;
    if (!targetFolder.open(targetInfo.path())) {
        error = targetFolder.errorString();
        discard();
        return false;
    }
    QString moveError;
    if (folder.renameOver(partFileLeaf(), targetFolder, targetInfo.fileName(), &moveError)) {
        file.setFileName(QString());
        folder.close();
        return true;
    }
    targetFolder.close();
    // Not in one step from here: written beside the target, then put in
    // place from there.
    ReplacementFile copy;
    QFile source(file.fileName());
    bool copied = copy.open(target) && source.open(QIODevice::ReadOnly) && folder.holds(source, partFileLeaf());
    QByteArray chunk;
    while (copied && !source.atEnd()) {
        chunk = source.read(copyChunkSize);
        copied = !chunk.isEmpty() && copy.write(chunk.constData(), chunk.size());
    }
    copied = copied && source.size() == written && copy.commit();
    if (!copied)
        error = copy.errorString().isEmpty() ? source.errorString() : copy.errorString();
    copy.discard();
    source.close();
    discard();
    return copied;
}

QHash<QByteArray, qint64> PartialDownload::bytesByDigest()
{
    QHash<QByteArray, qint64> bytes;
    const QFileInfoList entries =
        QDir(folderName()).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link holds nothing of the folder's own, nor does a folder in it
        // (removeStale leaves those alone).
        const qint64 size = entry.isFile() && !entry.isSymLink() ? entry.size() : 0;
        bytes[entry.fileName().left(64).toLatin1().toLower()] += size;
    }
    return bytes;
}

qint64 PartialDownload::bytesHeldFor(const QByteArray& digestHex)
{
    qint64 total = 0;
    for (const QString& leaf : {partLeafOf(digestHex), stateLeafOf(digestHex)}) {
        const QFileInfo file(folderName() + QLatin1Char('/') + leaf);
        if (file.isFile() && !file.isSymLink())
            total += file.size();
    }
    return total;
}

qint64 PartialDownload::resumableLength(const QByteArray& digestHex, const QString& urlText)
{
    if (!isDigestHex(digestHex) || !folderUnusableReason(false).isEmpty())
        return 0;
    const QString partPath = folderName() + QLatin1Char('/') + partLeafOf(digestHex);
    const QString statePath = folderName() + QLatin1Char('/') + stateLeafOf(digestHex);
    if (passesThroughLink(partPath) || passesThroughLink(statePath))
        return 0;
    const std::optional<PartialRecord> record = readRecord(statePath);
    return resumableByRecord(record, urlText, partPath) ? record->length : 0;
}

void PartialDownload::removeFolderIfEmpty()
{
    QDir().rmdir(folderName());
}
