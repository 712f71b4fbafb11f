/*
 * Writes files so that a target is either left untouched or replaced whole, and checks download
 * URLs. Both writers compare the target first; only on a difference do they create its folder,
 * fill a temporary sibling and rename that over the target. A failure on the way throws
 * PublishError, and unwinding deletes the temporary file. Its name depends only on the target, so
 * one left by a killed run is overwritten by the next attempt.
 */
#include "PublishIo.h"

#include "FileDigest.h"

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// The temporary name sits in the target's own folder so that the final
// rename never crosses file systems; the leading dot keeps it out of sight.
fs::path temporarySibling(const fs::path& target)
{
    // For example, maps/a.dat is prepared as maps/.a.dat.publishing.
    return target.parent_path() / ("." + target.filename().string() + ".publishing");
}

// Removes the temporary file unless the rename took it.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        // An empty path_ means the rename succeeded and there is nothing left to delete. The
        // error_code overload keeps a failed removal from throwing while another exception is
        // unwinding.
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    // A copy would own the same path, and its destructor would delete the file under the other
    // object.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    void moveTo(const fs::path& target)
    {
        std::error_code error;
        fs::rename(path_, target, error);
        if (error)
            throw PublishError("cannot replace " + displayPath(target) + ": " + error.message());
        // Cleared only after a successful rename; when the throw above is taken, path_ is still
        // set and the destructor removes the file.
        path_.clear();
    }

private:
    fs::path path_;
};

bool fileHolds(const fs::path& target, std::string_view bytes)
{
    std::error_code error;
    // A missing or unreadable target counts as different, not as an error, so the caller goes on
    // to write it. The size test spares reading files that cannot match.
    if (!fs::is_regular_file(target, error) || fs::file_size(target, error) != bytes.size() || error)
        return false;
    std::ifstream in(target, std::ios::binary);
    std::string present(bytes.size(), '\0');
    in.read(present.data(), static_cast<std::streamsize>(present.size()));
    // The count is checked too, because the target may have shrunk since its size was taken.
    return in.gcount() == static_cast<std::streamsize>(bytes.size()) && present == bytes;
}

// Compares source with target and digests source in the same pass. False
// (and no digest) as soon as they differ.
bool filesEqual(const fs::path& source, const fs::path& target, std::string& sha256Hex)
{
    std::error_code error;
    const auto sourceSize = fs::file_size(source, error);
    // Trouble with the source throws, while trouble with the target below returns false: without a
    // source there is nothing to publish, but a bad target can be replaced.
    if (error)
        throw PublishError("cannot read " + displayPath(source) + ": " + error.message());
    if (!fs::is_regular_file(target, error) || fs::file_size(target, error) != sourceSize || error)
        return false;
    std::ifstream a(source, std::ios::binary);
    std::ifstream b(target, std::ios::binary);
    if (!a)
        throw PublishError("cannot read " + displayPath(source));
    if (!b)
        return false;
    Sha256Stream digest;
    std::vector<char> left(kChunk), right(kChunk);
    std::uintmax_t remaining = sourceSize;
    while (remaining != 0) {
        // The last chunk is cut to what remains: a 2.5 MiB file is read as 1, 1 and 0.5 MiB. An
        // empty file skips the loop and gets the digest of no bytes.
        const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(remaining, kChunk));
        a.read(left.data(), want);
        b.read(right.data(), want);
        if (a.gcount() != want)
            throw PublishError("cannot read " + displayPath(source) + ": it changed while being published");
        if (b.gcount() != want || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(want)) != 0)
            return false;
        // Only bytes already found equal are digested, so the result describes both files.
        digest.update(left.data(), static_cast<std::size_t>(want));
        remaining -= static_cast<std::uintmax_t>(want);
    }
    sha256Hex = digest.finishHex();
    return true;
}

void ensureParent(const fs::path& target)
{
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        throw PublishError("cannot create folder " + displayPath(target.parent_path()) + ": " + error.message());
}

} // namespace

std::string displayPath(const fs::path& path)
{
    return path.generic_string();
}

WriteOutcome writeFileIfChanged(const fs::path& target, std::string_view bytes)
{
    if (fileHolds(target, bytes))
        return WriteOutcome::Unchanged;
    ensureParent(target);
    TemporaryFile temporary(temporarySibling(target));
    {
        std::ofstream out(temporary.path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing before the test flushes the buffered bytes, so a full disk is noticed here and
        // not after the rename.
        out.close();
        if (!out)
            throw PublishError("cannot write " + displayPath(temporary.path()));
    }
    temporary.moveTo(target);
    return WriteOutcome::Written;
}

WriteOutcome syncCopy(const fs::path& source, const fs::path& target, std::string& sha256Hex)
{
    // On a match sha256Hex has already been filled by the comparison.
    if (filesEqual(source, target, sha256Hex))
        return WriteOutcome::Unchanged;
    ensureParent(target);
    TemporaryFile temporary(temporarySibling(target));
    std::error_code error;
    // copy_file lets the system copy in the kernel where it can.
    fs::copy_file(source, temporary.path(), fs::copy_options::overwrite_existing, error);
    if (error)
        throw PublishError("cannot copy " + displayPath(source) + " to " + displayPath(temporary.path()) + ": " +
                           error.message());
    // The copy is digested, not the source: the list describes the bytes
    // that are served.
    sha256Hex = sha256HexOf(temporary.path());
    // The rename comes last, so an exception while copying or digesting leaves the old target in
    // place.
    temporary.moveTo(target);
    return WriteOutcome::Written;
}

std::string downloadUrlProblem(std::string_view url)
{
    for (unsigned char c : url) {
        // The range shuts out the blank 0x20, control characters, 0x7F and the bytes of non-ASCII
        // UTF-8. An empty url passes this loop and fails the scheme test.
        if (c > 0x7E || c < 0x21)
            return "it must be printable ASCII without blanks";
    }
    std::string_view rest;
    if (url.substr(0, 7) == "http://")
        rest = url.substr(7);
    else if (url.substr(0, 8) == "https://")
        rest = url.substr(8);
    else
        return "it must start with http:// or https://";
    const auto hostEnd = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, hostEnd);
    // A user name or password would be published in the clear.
    if (authority.find('@') != std::string_view::npos)
        return "it must not carry a user name or password";
    if (authority.empty() || authority.front() == ':')
        return "it has no host";
    return {};
}

} // namespace publish
