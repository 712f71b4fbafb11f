// The SHA-256 that the patch lists carry (OpenSSL's, as the patcher's own
// check uses), fed incrementally so a file can be digested in the same pass
// that compares it with its served copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace publish {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // 64 lower-case hexadecimal digits.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The digest of a whole file, as the patcher computes it. Throws
// PublishError when the file cannot be read: a list must never announce the
// digest of content it did not see.
std::string sha256HexOf(const std::filesystem::path& file);

} // namespace publish
