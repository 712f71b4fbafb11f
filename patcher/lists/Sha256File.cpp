// File digest on OpenSSL's SHA256_Init/Update/Final.
#include "lists/Sha256File.h"

#include "common/Hex.h"
#include "lists/LocalPath.h"

#include <cerrno>

#ifdef _WIN32
#include "common/win32/UniqueHandle.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// The SHA256_* functions are deprecated in OpenSSL 3 in favour of EVP; they
// are still part of libcrypto and are the ones this digest is defined by.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

std::string sha256ToHex(const Sha256Digest& digest)
{
    return hexText(digest.data(), digest.size(), HexCase::Lower);
}

std::optional<Sha256Digest> sha256FromHex(std::string_view hex)
{
    Sha256Digest digest{};
    if (!parseHex(hex, HexCase::Lower, digest.data(), digest.size()))
        return std::nullopt;
    return digest;
}

std::string sha256HexAsDownloadCompares(std::string_view stated)
{
    Sha256Digest digest{};
    if (parseHex(stated, HexCase::Either, digest.data(), digest.size()))
        return sha256ToHex(digest);
    std::string lower(stated);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

namespace {

#ifndef _WIN32
// The POSIX side of the handle owner: a descriptor closed on every path.
class UniqueDescriptor
{
public:
    explicit UniqueDescriptor(int descriptor) noexcept : descriptor(descriptor) {}
    ~UniqueDescriptor()
    {
        if (*this)
            ::close(descriptor);
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const noexcept { return descriptor; }
    explicit operator bool() const noexcept { return descriptor >= 0; }

private:
    int descriptor;
};
#endif

// The file opened for reading, or none; closed on every path.
class FileBeingRead
{
public:
    explicit FileBeingRead(const std::string& path) : handle(openForReading(path)) {}

    bool isOpen() const { return static_cast<bool>(handle); }
    OpenFileHandle get() const { return handle.get(); }
    // The number of bytes read, 0 at the end, negative on an error.
    long long read(char* buffer, std::size_t size)
    {
#ifdef _WIN32
        DWORD got = 0;
        if (!::ReadFile(handle.get(), buffer, static_cast<DWORD>(size), &got, nullptr))
            return -1;
        return got;
#else
        for (;;) {
            const ssize_t got = ::read(handle.get(), buffer, size);
            if (got >= 0 || errno != EINTR)
                return got;
        }
#endif
    }

private:
#ifdef _WIN32
    using Handle = UniqueFileHandle;
#else
    using Handle = UniqueDescriptor;
#endif

    static Handle openForReading(const std::string& path)
    {
        // A name that this system cannot hold is a file that cannot be opened.
        const std::optional<std::filesystem::path> local = localPath(path);
#ifdef _WIN32
        if (!local)
            return Handle();
        // Every sharing mode, as the game's own readers: the check never
        // stands in anyone's way. A folder does not open without backup
        // semantics, so it reads as a file that cannot be opened.
        return Handle(CreateFileW(local->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
#else
        if (!local)
            return Handle(-1);
        // Non-blocking: a FIFO put under the name opens at once instead of
        // waiting for a writer, and its first read fails. A folder opens but
        // its first read fails.
        return Handle(open(local->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
#endif
    }

    Handle handle;
};

} // namespace

std::optional<FileDigest> sha256FileUnlessStopped(const std::string& path, const std::function<bool()>& stopRequested)
{
    FileBeingRead file(path);
    std::optional<FileStamp> before;
    if (file.isOpen())
        before = openFileStampOf(file.get());
    SHA256_CTX context;
    SHA256_Init(&context);
    FileDigest result;
    result.readWhole = file.isOpen();
    char buffer[4096];
    // A failed open reads nothing: the digest of empty input. A read error
    // ends the digest at the bytes read so far.
    while (file.isOpen()) {
        if (stopRequested && stopRequested())
            return std::nullopt;
        const long long got = file.read(buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0) {
                before.reset();
                result.readWhole = false;
            }
            break;
        }
        SHA256_Update(&context, buffer, static_cast<std::size_t>(got));
    }
    SHA256_Final(result.sha256.data(), &context);
    if (before && openFileStampOf(file.get()) == before)
        result.stamp = before;
    return result;
}

std::string sha256FileHex(const std::string& path)
{
    // Without a stop request the reading always ends with a digest; what
    // could not be read counts as read up to where it stopped.
    return sha256ToHex(sha256FileUnlessStopped(path, {})->sha256);
}

std::optional<Sha256Digest> sha256OfReadableFile(const std::string& path)
{
    const std::optional<FileDigest> digest = sha256FileUnlessStopped(path, {});
    if (!digest->readWhole)
        return std::nullopt;
    return digest->sha256;
}

struct Sha256Stream::Context {
    SHA256_CTX state;
};

Sha256Stream::Sha256Stream()
    : context(std::make_unique<Context>())
{
    SHA256_Init(&context->state);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const void* data, std::size_t size)
{
    SHA256_Update(&context->state, data, size);
}

void Sha256Stream::reset()
{
    SHA256_Init(&context->state);
}

Sha256Digest Sha256Stream::finish()
{
    Sha256Digest digest;
    SHA256_Final(digest.data(), &context->state);
    reset();
    return digest;
}
