// The check record in the installation folder (the working directory), under
// the patcher's own name for it: read and written by the check, whole or not
// at all like every file the patcher replaces.
#pragma once

#include "core/ReplacementFile.h"
#include "lists/CheckRecord.h"

#include <optional>
#include <string>

// Reads the record in the working directory; see readCheckRecord.
std::optional<CheckRecordStart> readCheckRecordFile(
    std::size_t maxEntries, const std::function<void(const std::string& path, const CheckRecordEntry& entry)>& each);

// A record being written: its temporary file is created by begin(), which
// reads the file system's clock from that new file's own times; entries then
// go straight to that file, and commit() puts it in place.
class NewCheckRecord
{
public:
    NewCheckRecord() = default;
    NewCheckRecord(const NewCheckRecord&) = delete;
    NewCheckRecord& operator=(const NewCheckRecord&) = delete;

    // False when the temporary file cannot be made or stamped (a read-only
    // installation folder, a file system without the times): then there is
    // simply no new record.
    bool begin();
    bool isOpen() const { return writer.has_value(); }
    const CheckRecordStart& start() const { return recordStart; }
    // As CheckRecordWriter::add; false once a write failed.
    bool add(const std::string& path, const CheckRecordEntry& entry);
    // Ends the record and puts it in place; the earlier record stays on
    // every failure.
    bool commit();
    void discard();

private:
    ReplacementFile file;
    CheckRecordStart recordStart;
    std::optional<CheckRecordWriter> writer;
};
