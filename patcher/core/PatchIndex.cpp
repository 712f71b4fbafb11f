// Reading and writing patchindex.txt, and whether an index is still fresh.
#include "core/PatchIndex.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace {

// readPatchIndex compares the whole first line with this text, so an index with another number at
// its end is refused before any other line is looked at.
constexpr std::string_view kHeader = "tarnwick-patchindex 1";

// Takes hex digits of either case but returns lower case, so two spellings of one digest become
// the same text. Anything but exactly 64 digits gives nullopt.
std::optional<std::string> parseSha256(std::string_view text)
{
    if (text.size() != 64)
        return std::nullopt;
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return lower;
}

// Fixed-width digits at a position of the timestamp.
std::optional<int> digitsAt(std::string_view text, std::size_t position, std::size_t count)
{
    // There is no bounds check here: the caller must know that position + count lies within the
    // text.
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day)
{
    // January and February count as the end of the year before, which puts a leap day last in its
    // year, where it shifts no other month. 2024-03-01 gives era 5, yearOfEra 24, dayOfYear 0 and
    // dayOfEra 8766, so 730485 + 8766 - 719468 = 19783.
    year -= month <= 2;
    const std::int64_t era = year / 400;
    const int yearOfEra = int(year - era * 400);
    // Months counted from March run 31, 30, 31, 30, 31 days, 153 for five of them. (153 * m + 2) /
    // 5 is therefore the number of days before month m: 0, 31, 61, 92 and so on.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::vector<std::string_view> splitAtBlanks(std::string_view line)
{
    // Blanks are not merged: two in a row, or one at the end, give an empty token. "version  3"
    // with two blanks becomes three tokens, which readPatchIndex refuses.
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

// Each number has one accepted spelling: "0" passes, while "07", "+7" and an empty text do not.
std::optional<std::int64_t> parsePatchIndexNumber(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. With value at
        // 922337203685477580 a further 7 just fits the maximum, and an 8 is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> parseUtcTimestamp(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 5, 2);
    const auto day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2);
    const auto minute = digitsAt(text, 14, 2);
    const auto second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    static const int daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before it is used as an index into daysInMonth below. A leap
    // second, written as 60, is refused.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const int monthDays = daysInMonth[*month - 1] + (*month == 2 && isLeapYear(*year) ? 1 : 0);
    if (*day > monthDays)
        return std::nullopt;
    return daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string formatUtcTimestamp(std::int64_t secondsSince1970)
{
    std::int64_t days = secondsSince1970 / 86400;
    std::int64_t rest = secondsSince1970 % 86400;
    // Division truncates towards zero, so a time before 1970 needs moving to the day before: -1
    // becomes day -1 with 86399 seconds, 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The inverse of daysFromCivil.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int dayOfEra = int(days - era * 146097);
    // Takes the leap days out before dividing by 365. Day 1460 is the leap day that ends the
    // fourth year: 1459 / 365 gives year 3, where 1460 / 365 would already give 4.
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month,
                  day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

// The header must come first; the other lines may stand in any order. The version and every list
// are required once, the expiry is optional, and an unknown or empty line refuses the whole index.
PatchIndexReading readPatchIndex(std::string_view text)
{
    if (text.size() > maxPatchIndexSize)
        return refusal("the index is larger than 64 KiB");
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline end is npos, and end + 1 would wrap to 0, remove nothing and
        // loop for ever.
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
    std::array<bool, 3> haveList{};
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const std::vector<std::string_view> tokens = splitAtBlanks(line);
        const std::string lineText = "line " + std::to_string(n + 1);
        if (tokens.size() == 2 && tokens[0] == "version") {
            const auto version = parsePatchIndexNumber(tokens[1]);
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
            // Kept as written, for messages; comparisons use the seconds in index.expires.
            index.expiresText = std::string(tokens[1]);
            haveExpires = true;
            continue;
        }
        // The size of the names array stands for "no list of this name".
        std::size_t list = patchIndexListNames.size();
        for (std::size_t i = 0; i < patchIndexListNames.size(); ++i) {
            if (!tokens.empty() && tokens[0] == patchIndexListNames[i])
                list = i;
        }
        if (list == patchIndexListNames.size() || tokens.size() != 3)
            return refusal(lineText + ": not a line of the index");
        const auto size = parsePatchIndexNumber(tokens[1]);
        auto sha256 = parseSha256(tokens[2]);
        if (haveList[list] || !size || !sha256)
            return refusal(lineText + ": a repeated list or a malformed size or digest");
        index.lists[list] = PatchIndexList{*size, std::move(*sha256)};
        haveList[list] = true;
    }
    if (!haveVersion)
        return refusal("the index has no version");
    for (std::size_t i = 0; i < haveList.size(); ++i) {
        if (!haveList[i])
            return refusal("the index does not list " + std::string(patchIndexListNames[i]));
    }
    return PatchIndexReading{std::move(index), {}};
}

std::string formatPatchIndex(const PatchIndex& index)
{
    // Lists are written in the order of patchIndexListNames, and the expiry is made from
    // index.expires, not from expiresText.
    std::string text = std::string(kHeader) + "\nversion " + std::to_string(index.version) + "\n";
    if (index.expires)
        text += "expires " + formatUtcTimestamp(*index.expires) + "\n";
    for (std::size_t i = 0; i < patchIndexListNames.size(); ++i) {
        text += std::string(patchIndexListNames[i]) + " " + std::to_string(index.lists[i].size) + " " +
                index.lists[i].sha256 + "\n";
    }
    return text;
}

// The version is compared first, so an index both older and expired is reported as older. An equal
// version passes, which lets the installed index be read again. The expiry second itself already
// counts as expired, and an index without an expiry does not expire.
PatchIndexFreshness patchIndexFreshness(const PatchIndex& index, std::int64_t installedVersion, std::int64_t now)
{
    if (index.version < installedVersion)
        return PatchIndexFreshness::OlderThanInstalled;
    if (index.expires && *index.expires <= now)
        return PatchIndexFreshness::Expired;
    return PatchIndexFreshness::Fresh;
}
