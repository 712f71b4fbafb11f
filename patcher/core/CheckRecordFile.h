// The check record in the installation folder (the working directory), under
// the patcher's own name for it: read by the check, written by the check and
// by the game file queue, whole or not at all like every file the patcher
// replaces.
#pragma once

#include "core/CheckRecord.h"
#include "core/ReplacementFile.h"

#include <map>
#include <optional>
#include <string>

// How many entries a record read from the installation folder may hold when
// nothing else bounds it (the game file queue's merge, which streams it):
// ample for any game, and a bound on the time a hostile file can cost.
inline constexpr std::size_t checkRecordMaxEntries = 4u << 20;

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

// Records files the game file queue put in place with their listed digests,
// keeping every other entry of the record that is there.
void recordPlacedFiles(const std::map<std::string, CheckRecordEntry>& placed);
