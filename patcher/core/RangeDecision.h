// What a game file transfer does with the reply it got: the one decision for
// a plain GET, a resume from kept bytes, and a resume after the file was
// already asked for again from its first byte. No Qt, no state: the queue
// hands in what it asked and what came, and does what this says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct RangeRequest {
    // The first byte asked for ("Range: bytes=N-" with "If-Range"); 0 for a
    // plain GET of the whole file.
    std::int64_t offset = 0;
    // This file was already asked for again from byte 0 in this run because
    // a resume was answered with something else: that happens once.
    bool askedWholeAgain = false;
    // The file's listed size; -1 when its list gives none.
    std::int64_t listedSize = -1;
};

struct RangeReply {
    int status = 0;
    std::string_view reasonPhrase;
    // The Content-Range header's value; empty when there is none.
    std::string_view contentRange;
    // Whether the reply names its entity by a validator (a strong ETag or a
    // Last-Modified date) that a later "If-Range" can repeat.
    bool hasValidator = false;
};

enum class BodyUse {
    // The body is the whole file from its first byte: kept bytes go.
    Whole,
    // The body is the rest of the file from the byte asked for: it follows
    // the kept bytes.
    Rest,
    // Not what was asked for (another byte, 416, an error status): the file
    // is asked for once more, whole, with a plain GET.
    AskWhole,
    // A range that reaches past the listed size: this cannot be the listed
    // file, and it is refused like a wrong digest.
    Refuse,
    // No body of this file at all (an error status or a redirect to a plain
    // GET, a 206 nobody asked for, or a resume answered wrongly after the
    // file was asked for whole once already): the transfer fails and none of
    // its bytes are written.
    NotTheFile,
};

struct RangeDecision {
    BodyUse use = BodyUse::NotTheFile;
    // Whether the bytes of this body may be kept for a later resume: only
    // when a validator ties them to one version of the file.
    bool resumable = false;
    // Why, for AskWhole, Refuse and NotTheFile.
    std::string reason;
};

RangeDecision decideRange(const RangeRequest& request, const RangeReply& reply);

// "bytes FIRST-LAST/COMPLETE" of a Content-Range header; COMPLETE may be "*"
// (complete is then -1). False for anything else, a last byte before the
// first included.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t complete = -1;
};
bool parseContentRange(std::string_view text, ContentRange& range);
