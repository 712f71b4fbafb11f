// The range decision of a game file transfer.
#include "core/RangeDecision.h"

#include "common/CanonicalDecimal.h"

#include <optional>

namespace {

std::string unexpectedStatus(const RangeReply& reply)
{
    return "Unexpected HTTP status " + std::to_string(reply.status) + " " + std::string(reply.reasonPhrase);
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> number(std::string_view text)
{
    return parseCanonicalDecimal(trimmed(text));
}

} // namespace

bool parseContentRange(std::string_view text, ContentRange& range)
{
    text = trimmed(text);
    constexpr std::string_view unit = "bytes ";
    if (text.substr(0, unit.size()) != unit)
        return false;
    text.remove_prefix(unit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    const auto first = number(text.substr(0, dash));
    const auto last = number(text.substr(dash + 1, slash - dash - 1));
    const std::string_view completeText = trimmed(text.substr(slash + 1));
    const auto complete = completeText == "*" ? std::optional<std::int64_t>(-1) : number(completeText);
    if (!first || !last || !complete || *last < *first || (*complete >= 0 && *last >= *complete))
        return false;
    range = ContentRange{*first, *last, *complete};
    return true;
}

RangeDecision decideRange(const RangeRequest& request, const RangeReply& reply)
{
    if (reply.status == 200) {
        // A plain answer is the whole file, whatever was asked: the file
        // changed (If-Range did not match), or the server ignores ranges.
        return {BodyUse::Whole, reply.hasValidator, {}};
    }
    if (request.offset == 0) {
        // A plain GET answered otherwise brings no file, or part of one
        // nobody asked for.
        return {BodyUse::NotTheFile, false, unexpectedStatus(reply)};
    }

    ContentRange range;
    const bool rangeRead = reply.status == 206 && parseContentRange(reply.contentRange, range);
    if (rangeRead && range.first == request.offset) {
        if (request.listedSize >= 0 && (range.last >= request.listedSize
                                        || (range.complete >= 0 && range.complete != request.listedSize))) {
            return {BodyUse::Refuse, false,
                    "The server's range ends at byte " + std::to_string(range.last) + " of "
                        + (range.complete >= 0 ? std::to_string(range.complete) : std::string("*"))
                        + ", the listed size is " + std::to_string(request.listedSize)};
        }
        // The If-Range that was sent named the validator of the kept bytes.
        return {BodyUse::Rest, true, {}};
    }

    std::string answered;
    if (reply.status != 206)
        answered = "the server answered " + std::to_string(reply.status) + " " + std::string(reply.reasonPhrase);
    else if (rangeRead)
        answered = "the server answered from byte " + std::to_string(range.first);
    else
        answered = "the server answered 206 with no range that can be read";
    if (!request.askedWholeAgain)
        return {BodyUse::AskWhole, false, answered};
    // Asked from byte N after the whole file was asked for once already:
    // anything but the rest from N (or the whole file) is the end of it.
    return {BodyUse::NotTheFile, false,
            "Asked from byte " + std::to_string(request.offset) + ", " + answered};
}
