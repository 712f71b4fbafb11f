// Reading and writing patchindex.txt, and whether an index is still fresh.
#include "lists/PatchIndex.h"

#include "common/CanonicalDecimal.h"
#include "common/Hex.h"

#include <vector>

namespace {

// Compared as a whole line, so a header with another number, or with a trailing blank, refuses the
// index.
constexpr std::string_view kHeader = "tarnwick-patchindex 1";

// Either letter case, kept in lower case: a list's body is compared with it
// by value.
std::optional<std::string> parseSha256(std::string_view text)
{
    std::array<std::uint8_t, 32> bytes;
    if (!parseHex(text, HexCase::Either, bytes.data(), bytes.size()))
        return std::nullopt;
    return hexText(bytes.data(), bytes.size(), HexCase::Lower);
}

// Every blank splits, so the result has at least one token, and two blanks in a row leave an empty
// one between them. "version  42" with two blanks becomes three tokens and is refused by the token
// counts in readPatchIndex.
std::vector<std::string_view> splitAtBlanks(std::string_view line)
{
    std::vector<std::string_view> tokens;
    for (;;) {
        const std::size_t blank = line.find(' ');
        tokens.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos)
            return tokens;
        line.remove_prefix(blank + 1);
    }
}

PatchIndexReading refusal(std::string error)
{
    return PatchIndexReading{std::nullopt, std::move(error)};
}

} // namespace

// Cuts the text into lines, then takes each line after the header by its first token and token
// count. The first bad line ends the reading, and whether everything required was there is checked
// only after the last one, because the order is free.
PatchIndexReading readPatchIndex(std::string_view text)
{
    if (text.size() > maxPatchIndexSize)
        return refusal("the index is larger than 64 KiB");
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The case without a line feed needs its own branch: npos + 1 wraps to 0, nothing would be
        // removed and the loop would not end. A line feed at the very end leaves no text and so
        // adds no empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
    }
    if (lines.empty() || lines[0] != kHeader)
        return refusal("the first line is not \"tarnwick-patchindex 1\"");

    PatchIndex index;
    bool haveVersion = false;
    bool haveExpires = false;
    // Separate flags tell a list that was read from one that was not; the default values in index
    // could not show a duplicate or a gap.
    std::array<bool, 3> haveList{};
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const std::vector<std::string_view> tokens = splitAtBlanks(line);
        const std::string lineText = "line " + std::to_string(n + 1);
        // A version line with the wrong number of tokens does not match here. It falls through to
        // the list names and is refused there as not a line of the index.
        if (tokens.size() == 2 && tokens[0] == "version") {
            const auto version = parseCanonicalDecimal(tokens[1]);
            if (haveVersion || !version || *version < 1)
                return refusal(lineText + ": a repeated or malformed version");
            index.version = *version;
            haveVersion = true;
            continue;
        }
        if (tokens.size() == 2 && tokens[0] == "expires") {
            const auto expires = parseUtcTimestamp(tokens[1]);
            if (haveExpires || !expires)
                return refusal(lineText + ": a repeated or malformed expiry");
            index.expires = *expires;
            index.expiresText = std::string(tokens[1]);
            haveExpires = true;
            continue;
        }
        // The number of names stands for "not found", and the test below must come before this
        // value is used as an index.
        std::size_t list = patchIndexListNames.size();
        for (std::size_t i = 0; i < patchIndexListNames.size(); ++i) {
            if (!tokens.empty() && tokens[0] == patchIndexListNames[i])
                list = i;
        }
        if (list == patchIndexListNames.size() || tokens.size() != 3)
            return refusal(lineText + ": not a line of the index");
        const auto size = parseCanonicalDecimal(tokens[1]);
        auto sha256 = parseSha256(tokens[2]);
        if (haveList[list] || !size || !sha256)
            return refusal(lineText + ": a repeated list or a malformed size or digest");
        index.lists[list] = PatchIndexList{*size, std::move(*sha256)};
        haveList[list] = true;
    }
    if (!haveVersion)
        return refusal("the index has no version");
    // The expiry is optional, so only the version and the three lists are required.
    for (std::size_t i = 0; i < haveList.size(); ++i) {
        if (!haveList[i])
            return refusal("the index does not list " + std::string(patchIndexListNames[i]));
    }
    return PatchIndexReading{std::move(index), {}};
}

// The expiry is written from its number, and expiresText plays no part. Nothing is checked here:
// an index with version 0 or an empty digest would be written, but readPatchIndex would refuse the
// text.
std::string formatPatchIndex(const PatchIndex& index)
{
    std::string text = std::string(kHeader) + "\nversion " + std::to_string(index.version) + "\n";
    if (index.expires)
        text += "expires " + formatUtcTimestamp(*index.expires) + "\n";
    for (std::size_t i = 0; i < patchIndexListNames.size(); ++i) {
        text += std::string(patchIndexListNames[i]) + " " + std::to_string(index.lists[i].size) + " " +
                index.lists[i].sha256 + "\n";
    }
    return text;
}

PatchIndexFreshness patchIndexFreshness(const PatchIndex& index, std::int64_t installedVersion, std::int64_t now)
{
    // The version is tested first, so an index both older and expired is reported as older. With
    // 42 installed, 41 is refused and 42 goes on to the expiry.
    if (index.version < installedVersion)
        return PatchIndexFreshness::OlderThanInstalled;
    // The expiry second itself is already too late: an expiry of 1000 is fresh at 999 and expired
    // at 1000.
    if (index.expires && *index.expires <= now)
        return PatchIndexFreshness::Expired;
    return PatchIndexFreshness::Fresh;
}
