// Reading and writing the record file where the patcher keeps it.
#include "core/CheckRecordFile.h"

#include "core/QtStdText.h"
#include "lists/PatcherOwnFiles.h"

#include <QFile>

namespace {

const std::string& recordFileName()
{
    static const std::string name(checkRecordFileName);
    return name;
}

} // namespace

std::optional<CheckRecordStart> readCheckRecordFile(
    std::size_t maxEntries, const std::function<void(const std::string& path, const CheckRecordEntry& entry)>& each)
{
    return readCheckRecord(recordFileName(), maxEntries, each);
}

bool NewCheckRecord::begin()
{
    discard();
    if (!file.open(textOf(checkRecordFileName)))
        return false;
    // The file was just created: its times are the file system's clock now,
    // in that file system's own resolution, which is what every file's times
    // must be compared with.
    const std::optional<FileStamp> stamp = fileStampOf(QFile::encodeName(file.temporaryName()).toStdString());
    if (!stamp) {
        file.discard();
        return false;
    }
    recordStart = CheckRecordStart{stamp->latestTime(), stamp->device};
    writer.emplace(recordStart, [this](const char* data, std::size_t size) {
        return file.write(data, qint64(size));
    });
    return true;
}

bool NewCheckRecord::add(const std::string& path, const CheckRecordEntry& entry)
{
    return writer && writer->add(path, entry);
}

bool NewCheckRecord::commit()
{
    if (!writer)
        return false;
    const bool written = writer->finish();
    writer.reset();
    if (!written) {
        file.discard();
        return false;
    }
    return file.commit();
}

void NewCheckRecord::discard()
{
    writer.reset();
    file.discard();
}
