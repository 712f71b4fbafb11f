// patchindex.txt: the signed statement of which patch lists the operator
// published (each with its size and SHA-256), under a version that only ever
// goes up and an optional expiry. Byte strings throughout, no Qt.
//
//   tarnwick-patchindex 1
//   version 42
//   expires 2027-03-31T00:00:00Z
//   patchlist.txt 183044 <64 hexadecimal digits>
//   folders.txt 912 <64 hexadecimal digits>
//   exceptions.txt 40 <64 hexadecimal digits>
#pragma once

#include "common/UtcTimestamp.h"
#include "lists/PatchServerFiles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t maxPatchIndexSize = 64 * 1024;

// The lists the index describes, in its order.
inline constexpr std::array<std::string_view, 3> patchIndexListNames = listFileNames;

struct PatchIndexList {
    std::int64_t size = 0;
    std::string sha256; // 64 lower-case hexadecimal digits

    bool operator==(const PatchIndexList& other) const { return size == other.size && sha256 == other.sha256; }
};

struct PatchIndex {
    std::int64_t version = 0;
    // Seconds since 1970-01-01T00:00:00Z, and the text as the index gave it.
    std::optional<std::int64_t> expires;
    std::string expiresText;
    // In the order of patchIndexListNames.
    std::array<PatchIndexList, 3> lists;
};

struct PatchIndexReading {
    std::optional<PatchIndex> index;
    std::string error; // why there is none
};

// Reads the text of an index. Lines end in LF or CR LF (the last one may lack
// it); tokens are separated by one blank. The first line is exactly the
// header; then "version N" (1 to 2^63-1, plain decimal), an optional
// "expires YYYY-MM-DDTHH:MM:SSZ" (UTC) and one line "name size sha256" for
// each of the three lists, in any order. Each line once; any other line
// (blank ones included), a duplicate, a missing line, a malformed number,
// date or digest, or a text over maxPatchIndexSize refuses the index.
PatchIndexReading readPatchIndex(std::string_view text);

// The text of an index as readPatchIndex reads it, LF line ends; the
// expires line only when the index has one.
std::string formatPatchIndex(const PatchIndex& index);

// Whether an index that was read may be used now.
enum class PatchIndexFreshness { Fresh, OlderThanInstalled, Expired };

// installedVersion: the highest version accepted before (0 on first use);
// an equal version is fresh. now: seconds since 1970 by the computer's clock.
PatchIndexFreshness patchIndexFreshness(const PatchIndex& index, std::int64_t installedVersion, std::int64_t now);
