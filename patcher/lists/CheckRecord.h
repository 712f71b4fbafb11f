// The record of the last patch check: for each listed file that was digested,
// its stamp (FileStamp.h) and its SHA-256, so that the next check can take
// the digest of a file that nobody touched since without reading it. Qt-free:
// the format, its reader and writer, and the rule for trusting an entry.
//
// Format (integers little-endian):
//   "TWCHKREC" (8 bytes), u32 version (1), i64 start time, u64 device,
//   per entry, in strictly ascending byte order of the path:
//     u16 path length (1..checkRecordMaxPathBytes), the path (relative,
//     "/"-separated), u64 size, i64 modified, i64 changed, u64 device,
//     u64 file id, 32 bytes of SHA-256;
//   u16 0, u32 the number of entries, then the SHA-256 of every byte before
//   it. Anything else is no record.
#pragma once

#include "lists/FileStamp.h"
#include "lists/Sha256File.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct CheckRecordEntry {
    FileStamp stamp;
    Sha256Digest sha256{};
};

// When and where the check that made a record began: the file system's
// clock at that moment, read from a file made on it then, and the file
// system that clock belongs to.
struct CheckRecordStart {
    std::int64_t time = 0;
    std::uint64_t device = 0;

    // The racy rule. A file may take a recorded digest unread only when its
    // stamp is the recorded one and its last write and last change both lie
    // strictly before the record's check began, by the clock of the file
    // system it is on. A file written in the same tick as the check began
    // (or later) could have changed again after it was read without any
    // time showing it: it is read again.
    bool trusts(const CheckRecordEntry& entry, const FileStamp& current) const
    {
        return entry.stamp == current && canVouchFor(current);
    }
    // The second half of the rule: only such stamps are written at all.
    bool canVouchFor(const FileStamp& stamp) const { return stamp.device == device && stamp.latestTime() < time; }
};

inline constexpr std::size_t checkRecordMaxPathBytes = 4096;

// Reads a record in pieces through a fixed buffer and hands each entry to
// `each` as it comes, so memory follows what the caller keeps, not what the
// file claims. Stops beyond maxEntries entries. Nothing when the file is
// missing, unreadable, truncated, corrupt or foreign, or when an entry's path
// is one that no check records (not a safe relative path, or the patcher's
// own): `each` may have been called by then, and what it kept must be
// dropped.
std::optional<CheckRecordStart> readCheckRecord(
    const std::string& fileName, std::size_t maxEntries,
    const std::function<void(const std::string& path, const CheckRecordEntry& entry)>& each);

// Writes a record in pieces of some tens of kilobytes to a sink, which
// returns false to refuse one.
class CheckRecordWriter
{
public:
    CheckRecordWriter(const CheckRecordStart& start, std::function<bool(const char*, std::size_t)> sink);
    ~CheckRecordWriter();
    CheckRecordWriter(const CheckRecordWriter&) = delete;
    CheckRecordWriter& operator=(const CheckRecordWriter&) = delete;

    // Adds an entry; one whose path is empty, too long or not after the last
    // one added, or whose stamp the start cannot vouch for, is left out.
    // False once the sink has refused a piece.
    bool add(const std::string& path, const CheckRecordEntry& entry);
    // The end and the digest; false when the sink refused any piece.
    bool finish();

private:
    struct State;
    std::unique_ptr<State> state;
};
