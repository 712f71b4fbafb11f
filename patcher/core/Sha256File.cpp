// File digest on OpenSSL's SHA256_Init/Update/Final.
#include "core/Sha256File.h"

#include "common/Hex.h"
#include "core/LocalPath.h"

#include <cerrno>

#ifdef _WIN32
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

namespace {

// The file opened for reading, or none; closed on every path.
class FileBeingRead
{
public:
    explicit FileBeingRead(const std::string& path)
    {
        // A name that this system cannot hold is a file that cannot be opened.
        const std::optional<std::filesystem::path> local = localPath(path);
        if (!local)
            return;
#ifdef _WIN32
        // Every sharing mode, as the game's own readers: the check never
        // stands in anyone's way. A folder does not open without backup
        // semantics, so it reads as a file that cannot be opened.
        const HANDLE opened = CreateFileW(local->c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (opened != INVALID_HANDLE_VALUE)
            handle = opened;
#else
        // Non-blocking: a FIFO put under the name opens at once instead of
        // waiting for a writer, and its first read fails. A folder opens but
        // its first read fails: no bytes, the digest of empty input.
        handle = open(local->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
#endif
    }
    ~FileBeingRead()
    {
        if (!isOpen())
            return;
#ifdef _WIN32
        CloseHandle(handle);
#else
        close(handle);
#endif
    }
    FileBeingRead(const FileBeingRead&) = delete;
    FileBeingRead& operator=(const FileBeingRead&) = delete;

    bool isOpen() const { return handle != kNone; }
    OpenFileHandle get() const { return handle; }
    // The number of bytes read, 0 at the end, negative on an error.
    long long read(char* buffer, std::size_t size)
    {
#ifdef _WIN32
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, static_cast<DWORD>(size), &got, nullptr))
            return -1;
        return got;
#else
        for (;;) {
            const ssize_t got = ::read(handle, buffer, size);
            if (got >= 0 || errno != EINTR)
                return got;
        }
#endif
    }

private:
#ifdef _WIN32
    static inline const OpenFileHandle kNone = INVALID_HANDLE_VALUE;
#else
    static constexpr OpenFileHandle kNone = -1;
#endif
    OpenFileHandle handle = kNone;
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
    char buffer[4096];
    // A failed open reads nothing: the digest of empty input. A read error
    // ends the digest at the bytes read so far.
    while (file.isOpen()) {
        if (stopRequested && stopRequested())
            return std::nullopt;
        const long long got = file.read(buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0)
                before.reset();
            break;
        }
        SHA256_Update(&context, buffer, static_cast<std::size_t>(got));
    }
    FileDigest result;
    SHA256_Final(result.sha256.data(), &context);
    if (before && openFileStampOf(file.get()) == before)
        result.stamp = before;
    return result;
}

std::string sha256FileHex(const std::string& path)
{
    // Without a stop request the reading always ends with a digest.
    return sha256ToHex(sha256FileUnlessStopped(path, {})->sha256);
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
