// The signature check that both programs use: minisign's published test
// vector, signatures made by minisign with the two configured keys, one table
// of damaged signature files, and (natively, where minisign is installed) the
// same verdict as stock `minisign -V -H` on good and damaged signatures. The
// same suite runs as a Windows program under Wine against the OpenSSL that
// both Windows programs link.
#include "common/Minisign.h"
#include "TestSigner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const std::map<std::string_view, std::string_view>& fixtures()
{
    static const std::map<std::string_view, std::string_view> files = {
#include "SignedFixtures.inc"
    };
    return files;
}

std::string fixture(const char* name)
{
    const auto found = fixtures().find(name);
    if (found == fixtures().end())
        throw std::runtime_error(std::string("missing fixture ") + name);
    return std::string(found->second);
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

MinisignPublicKey key(const char* name)
{
    const auto parsed = parseMinisignPublicKey(trimmed(fixture(name)));
    if (!parsed)
        throw std::runtime_error(std::string("fixture is no public key: ") + name);
    return *parsed;
}

std::vector<MinisignPublicKey> configuredKeys()
{
    return {key("key1.pub"), key("key2.pub")};
}

// The lines of a signature file without their LF (one after the last LF
// would be empty and is left out).
std::vector<std::string> linesOf(const std::string& signatureFile)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = signatureFile.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(signatureFile.substr(start, end - start));
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    return text;
}

std::string toBase64(const std::vector<std::uint8_t>& bytes)
{
    return testBase64(bytes.data(), bytes.size());
}

// A signature line's bytes: 74 for the signature, 64 for the global one.
std::vector<std::uint8_t> lineBytes(const std::string& line)
{
    const std::size_t size = line.size() / 4 * 3 - std::count(line.begin(), line.end(), '=');
    const auto bytes = decodeCanonicalBase64(line, size);
    if (!bytes)
        throw std::runtime_error("fixture line is not canonical base64");
    return *bytes;
}

// The signature file with one bit of a decoded line flipped and the line
// encoded again, so that only the bit differs.
std::string withFlippedBit(const std::string& signatureFile, int line, int byte)
{
    std::vector<std::string> lines = linesOf(signatureFile);
    std::vector<std::uint8_t> bytes = lineBytes(lines[line]);
    bytes[byte] ^= 0x10;
    lines[line] = toBase64(bytes);
    return joined(lines);
}

std::string withLine(const std::string& signatureFile, int line, const std::string& text)
{
    std::vector<std::string> lines = linesOf(signatureFile);
    lines[line] = text;
    return joined(lines);
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Every damaged signature file, with the verdict the check gives and whether
// stock minisign reads the file at all the same way. Where it does not, this
// check is the stricter one: minisign reads lines more loosely (it drops a CR
// before LF, ignores lines after the fourth, takes a last line without LF and
// decodes base64 with stray bits); those files are refused here as not being
// what minisign writes.
struct SignatureCase {
    const char* name;
    std::string signatureFile;
    MinisignFailure failure;
    bool minisignReadsItAlike;
};

std::vector<SignatureCase> signatureCases()
{
    const std::string good = fixture("key1.minisig");
    const std::vector<std::string> lines = linesOf(good);
    std::string nonCanonical = lines[3];
    // The last character before "==" carries 4 unused bits; setting one is a
    // second spelling of the same 64 bytes.
    nonCanonical[nonCanonical.size() - 3] = char(nonCanonical[nonCanonical.size() - 3] + 1);
    const std::string longComment = "untrusted comment: " + std::string(maxMinisignSignatureFileSize, 'x');

    using F = MinisignFailure;
    return {
        {"signed by key 1", good, F::None, true},
        {"signed by key 2", fixture("key2.minisig"), F::None, true},
        {"empty", std::string(), F::Malformed, true},
        {"three lines", joined({lines[0], lines[1], lines[2]}), F::Malformed, true},
        {"five lines", good + "trailing line\n", F::Malformed, false},
        {"no final line end", good.substr(0, good.size() - 1), F::Malformed, false},
        {"untrusted comment without its prefix", withLine(good, 0, "signature from minisign secret key"),
         F::Malformed, true},
        {"trusted comment without its prefix", withLine(good, 2, lines[2].substr(17)), F::Malformed, true},
        {"non-canonical base64", withLine(good, 3, nonCanonical), F::Malformed, false},
        {"signature line too short", withLine(good, 1, lines[1].substr(0, lines[1].size() - 4)), F::Malformed, true},
        {"signature line too long", withLine(good, 1, lines[1] + "AAAA"), F::Malformed, true},
        {"global signature too short", withLine(good, 3, lines[3].substr(0, 84)), F::Malformed, true},
        {"blank inside base64", withLine(good, 1, lines[1].substr(0, 20) + ' ' + lines[1].substr(21)), F::Malformed,
         true},
        {"legacy algorithm Ed", fixture("legacy.minisig"), F::LegacyAlgorithm, true},
        {"unknown algorithm", withFlippedBit(good, 1, 1), F::UnknownAlgorithm, true},
        {"unknown key id", fixture("key3.minisig"), F::UnknownKey, true},
        {"flipped bit in the key id", withFlippedBit(good, 1, 5), F::UnknownKey, true},
        {"flipped bit in the signature, first byte", withFlippedBit(good, 1, 10), F::BadSignature, true},
        {"flipped bit in the signature, last byte", withFlippedBit(good, 1, 73), F::BadSignature, true},
        {"flipped bit in the global signature, first byte", withFlippedBit(good, 3, 0), F::BadGlobalSignature, true},
        {"flipped bit in the global signature, last byte", withFlippedBit(good, 3, 63), F::BadGlobalSignature,
         true},
        {"changed trusted comment", withLine(good, 2, lines[2] + " and more"), F::BadGlobalSignature, true},
        {"trusted comment of another signature", withLine(good, 2, linesOf(fixture("key2.minisig"))[2]),
         F::BadGlobalSignature, true},
        {"CR inside the trusted comment", withLine(good, 2, lines[2].substr(0, 22) + '\r' + lines[2].substr(22)),
         F::Malformed, true},
        {"CR LF line ends", replacedAll(good, "\n", "\r\n"), F::Malformed, false},
        {"over 16 KiB", withLine(good, 0, longComment), F::Malformed, true},
    };
}

std::string hex(const std::uint8_t* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

} // namespace

// minisign's own published example: the key that signs its releases and a
// signature of the four bytes "test". It predates the prehashed algorithm,
// so the check refuses it as legacy, while its two Ed25519 signatures (of the
// file and of the trusted comment) verify with the primitive the prehashed
// check is built on.
TEST(Minisign, PublishedTestVector)
{
    const auto key = parseMinisignPublicKey("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
    ASSERT_TRUE(key);
    EXPECT_EQ(minisignKeyIdText(key->keyId), "E7620F1842B4E81F");
    const std::string signatureFile =
        "untrusted comment: signature from minisign secret key\n"
        "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=\n"
        "trusted comment: timestamp:1555779966\tfile:test\n"
        "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==\n";
    const MinisignVerdict verdict = verifyMinisignSignature("test", signatureFile, {*key});
    EXPECT_EQ(verdict.failure, MinisignFailure::LegacyAlgorithm);
    EXPECT_TRUE(verdict.keyId == key->keyId);

    const std::vector<std::string> lines = linesOf(signatureFile);
    const std::vector<std::uint8_t> signatureLine = lineBytes(lines[1]);
    const std::vector<std::uint8_t> global = lineBytes(lines[3]);
    const std::uint8_t* signature = signatureLine.data() + 10;
    EXPECT_TRUE(verifyEd25519(key->key, signature, "test"));
    EXPECT_FALSE(verifyEd25519(key->key, signature, "tesT"));
    const std::string signedComment =
        std::string(reinterpret_cast<const char*>(signature), 64) + lines[2].substr(17);
    EXPECT_TRUE(verifyEd25519(key->key, global.data(), signedComment));
}

// The prehash is BLAKE2b-512 (RFC 7693's test vector for "abc").
TEST(Minisign, PrehashIsBlake2b512)
{
    const auto digest = blake2b512("abc");
    ASSERT_TRUE(digest);
    EXPECT_EQ(hex(digest->data(), digest->size()),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Minisign, PublicKeys)
{
    const std::string k1 = trimmed(fixture("key1.pub"));
    const std::string k2 = trimmed(fixture("key2.pub"));
    std::vector<std::uint8_t> other = lineBytes(k1);
    other[1] = 'D';
    struct Case {
        const char* name;
        std::string text;
        int keys; // -1: refused
    };
    const std::vector<Case> cases = {
        {"none", "", 0},
        {"one", k1, 1},
        {"two", k1 + ',' + k2, 2},
        {"the same key twice", k1 + ',' + k1, -1},
        {"three", k1 + ',' + k2 + ',' + trimmed(fixture("key3.pub")), -1},
        {"blank after the comma", k1 + ", " + k2, -1},
        {"trailing comma", k1 + ',', -1},
        {"line end", k1 + '\n', -1},
        {"one character short", k1.substr(0, k1.size() - 1), -1},
        {"not base64", "RW" + std::string(54, '*'), -1},
        {"algorithm ED is for signatures", toBase64(other), -1},
        {"the public key file's comment", "untrusted comment: minisign public key", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseMinisignPublicKeyList(c.text);
        EXPECT_EQ(parsed ? int(parsed->size()) : -1, c.keys);
    }
}

TEST(Minisign, Signatures)
{
    const std::string index = fixture("patchindex.txt");
    for (const SignatureCase& c : signatureCases()) {
        SCOPED_TRACE(c.name);
        const MinisignVerdict verdict = verifyMinisignSignature(index, c.signatureFile, configuredKeys());
        EXPECT_EQ(verdict.failure, c.failure);
        EXPECT_EQ(verdict.detail.empty(), c.failure == MinisignFailure::None);
        if (c.failure != MinisignFailure::None)
            continue;
        // The same signature does not cover a changed file.
        const std::string changed = replacedAll(index, "version 42", "version 43");
        EXPECT_EQ(verifyMinisignSignature(changed, c.signatureFile, configuredKeys()).failure,
                  MinisignFailure::BadSignature);
        // Only the key that made it verifies it.
        std::vector<MinisignPublicKey> others = configuredKeys();
        others.erase(std::find_if(others.begin(), others.end(),
                                  [&](const MinisignPublicKey& k) { return k.keyId == *verdict.keyId; }));
        EXPECT_EQ(verifyMinisignSignature(index, c.signatureFile, others).failure, MinisignFailure::UnknownKey);
    }
}

// Stock `minisign -V -H` gives the same verdict on every signature file that
// it reads as this check does. Natively only: minisign is a Linux program here.
TEST(Minisign, AgreesWithMinisign)
{
#ifdef _WIN32
    GTEST_SKIP() << "minisign runs in the native build's tests";
#else
    ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0) << "minisign is needed (./dev ensure minisign)";
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("minisign-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto write = [&](const char* name, const std::string& content) {
        std::ofstream out(folder / name, std::ios::binary);
        out << content;
        return bool(out);
    };
    const std::string index = fixture("patchindex.txt");
    ASSERT_TRUE(write("patchindex.txt", index));
    for (const SignatureCase& c : signatureCases()) {
        if (!c.minisignReadsItAlike)
            continue;
        SCOPED_TRACE(c.name);
        // The key that the signature names where the check knows it, so that
        // minisign checks the signature itself, not only the id.
        const char* keyFile = std::string_view(c.name).find("key 2") != std::string_view::npos ? "key2.pub"
                                                                                               : "key1.pub";
        ASSERT_TRUE(write("patchindex.txt.minisig", c.signatureFile));
        ASSERT_TRUE(write("key.pub", "untrusted comment: test key\n" + fixture(keyFile)));
        const std::string command = "cd '" + folder.string() +
                                    "' && minisign -V -H -q -p key.pub -m patchindex.txt >/dev/null 2>&1";
        const bool minisignAccepts = std::system(command.c_str()) == 0;
        const bool accepted = verifyMinisignSignature(index, c.signatureFile, {key(keyFile)}).valid();
        EXPECT_EQ(accepted, minisignAccepts);
    }
    // The tests' own signer writes what minisign accepts.
    const TestSigner signer(7);
    const std::string signature = signer.sign(index);
    ASSERT_TRUE(write("patchindex.txt.minisig", signature));
    ASSERT_TRUE(write("key.pub", signer.publicKeyFile()));
    const std::string command =
        "cd '" + folder.string() + "' && minisign -V -H -q -p key.pub -m patchindex.txt >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << signature;
    EXPECT_TRUE(verifyMinisignSignature(index, signature, {signer.publicKey()}).valid());
    fs::remove_all(folder);
#endif
}

TEST(Minisign, CanonicalBase64)
{
    struct Case {
        const char* name;
        const char* text;
        std::size_t size;
        const char* bytes; // hex; "-" refused
    };
    const std::vector<Case> cases = {
        {"no padding", "AAEC", 3, "000102"},
        {"one pad", "AAE=", 2, "0001"},
        {"two pads", "/w==", 1, "ff"},
        {"missing padding", "/w", 1, "-"},
        {"stray bits", "/x==", 1, "-"},
        {"padding in the middle", "A=EC", 3, "-"},
        {"URL alphabet", "_w==", 1, "-"},
        {"other length than expected", "AAEC", 2, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeCanonicalBase64(c.text, c.size);
        EXPECT_EQ(decoded ? hex(decoded->data(), decoded->size()) : std::string("-"), c.bytes);
    }
}
