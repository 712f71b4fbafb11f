// SHA-256 as 64 lower-case hexadecimal digits: of a local game file, read in
// one pass with a single 4096-byte buffer, and of a body as it streams past.
#pragma once

#include "lists/FileStamp.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A SHA-256 digest as its 32 bytes.
using Sha256Digest = std::array<unsigned char, 32>;

// The digest as 64 lower-case hexadecimal digits and back; nothing for any
// other text (upper-case digits included, as the lists never match them).
std::string sha256ToHex(const Sha256Digest& digest);
std::optional<Sha256Digest> sha256FromHex(std::string_view hex);

// A digest that a download is to have, as the list states it (in either
// case: the download compares it by value), in the lower case of
// sha256ToHex. A text that is no digest comes back in lower case too, and
// matches no digest.
std::string sha256HexAsDownloadCompares(std::string_view stated);

// Never fails: a file that cannot be opened gives the digest of empty input,
// and a read error ends the digest at the bytes read so far. The path is
// UTF-8, as the lists give it (LocalPath.h); relative paths are resolved
// against the current working directory.
std::string sha256FileHex(const std::string& path);

// The same reading for callers that must not take an unreadable file for an
// empty one (a list must never announce the digest of content it did not
// see): nothing when the file cannot be opened or a read fails.
std::optional<Sha256Digest> sha256OfReadableFile(const std::string& path);

// What one read of a file gives: its digest and, when the file held still
// through the read, its stamp.
struct FileDigest {
    Sha256Digest sha256{};
    // The stamp of the open file (openFileStampOf) taken before its first
    // read and again after its last, through the handle the bytes came
    // from; present only when both were had and are equal, so it belongs to
    // exactly the bytes digested. On Windows its device is 0 (see
    // openFileStampOf).
    std::optional<FileStamp> stamp;
    // False when the file could not be opened or a read failed: the digest
    // then covers only the bytes read before (none for a file not opened).
    bool readWhole = false;
};

// sha256FileHex's reading, giving the digest as bytes and the open file's
// stamp with it (the stamps cost no open of their own), with stopRequested
// asked before every read of 4096 bytes: once it returns true the reading
// ends and the result is empty, so a thread that is asked to stop does not
// finish a file of many gigabytes first.
std::optional<FileDigest> sha256FileUnlessStopped(const std::string& path, const std::function<bool()>& stopRequested);

// A SHA-256 fed piece by piece, for bytes that are digested while they pass
// by and are never read back (a download's body, a file being compared).
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const void* data, std::size_t size);
    // Drops what was added: a new digest starts.
    void reset();
    // The digest of everything added since construction or the last call;
    // starts a new digest.
    Sha256Digest finish();
    // The same as 64 lower-case hexadecimal digits.
    std::string finishHex() { return sha256ToHex(finish()); }

private:
    struct Context;
    std::unique_ptr<Context> context;
};
