// File digests and the file byte source over real files under Wine.
#include "core/Sha1.h"
#include "core/Sha1Hex.h"
#include "support/TestServers.h"
#include "win32/FileByteSource.h"
#include "win32/FileDigests.h"
#include "win32/ProcessUtils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Forty hex digits for a 20-byte digest of zeros, which the tests below expect whenever no digest
// can be made.
const wchar_t kZero[] = L"0000000000000000000000000000000000000000";

// Digests bytes already in memory, so an expected value does not depend on the file reading under
// test.
std::wstring Sha1Hex(const std::string& bytes)
{
    Sha1 sha1;
    sha1.update(bytes.data(), bytes.size());
    return Sha1ToHex(sha1.finish());
}

TEST(Sha1OfFile, DigestsWholeFilesAndZeroForMissingOnes)
{
    const std::wstring folder = FreshTestFolder(L"sha1-of-file");
    const std::string large = PatternBytes(3 * 65536 + 17);  // several reads, a short last one
    ASSERT_TRUE(WriteFileBytes(folder + L"\\empty", ""));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\abc", "abc"));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\large", large));
    // The empty and "abc" digests are fixed literals, checking the core's SHA-1 as well as the
    // reading; the large one is computed. An empty file has a real digest, so it stays distinct
    // from a missing one.
    const struct {
        const wchar_t* name;
        std::wstring digest;
    } cases[] = {
        {L"empty", L"da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {L"abc", L"a9993e364706816aba3e25717850c26c9cd0d89d"},
        {L"large", Sha1Hex(large)},
        {L"missing", kZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sha1ToHex(Sha1OfFile(folder + L"\\" + c.name)), c.digest);
    }
    EXPECT_EQ(Sha1ToHex(Sha1OfFile(folder)), kZero);  // a folder is not a file
}

TEST(Sha1OfFile, FileOpenForWritingElsewhereGivesZero)
{
    const std::wstring path = FreshTestFolder(L"sha1-share") + L"\\held";
    ASSERT_TRUE(WriteFileBytes(path, "abc"));
    {
        // Another reader who lets others read does not get in the way...
        UniqueFileHandle reader(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_EQ(Sha1ToHex(Sha1OfFile(path)), L"a9993e364706816aba3e25717850c26c9cd0d89d");
    }
    {
        // ...a writer does, even one that shares everything.
        UniqueFileHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The reader above must be closed by now: it shares reading only, so this open for writing
        // would fail beside it.
        ASSERT_TRUE(writer);
        // Sharing is checked both ways on Windows: the writer admits readers, but an open that
        // does not itself share writing still fails while the writer's handle exists.
        EXPECT_EQ(Sha1ToHex(Sha1OfFile(path)), kZero);
        EXPECT_EQ(Sha1ToHex(Sha1OfCodeSection(path)), kZero);
    }
}

// The raw bytes of the first ".text" section, found with the system's own
// header structures, for comparison with the core's reader.
std::string TextSectionOf(const std::string& image)
{
    // Headers are copied out because the string's bytes need not be aligned for these structures.
    // Offsets are not bounds-checked, so the image must be a well-formed executable.
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, image.data(), sizeof(dos));
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof(nt));
    // The section table follows the optional header, whose size the file header gives. With
    // e_lfanew 128 and an optional header of 240 bytes it starts at 128 + 24 + 240 = 392.
    const std::size_t table = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader)
                            + nt.FileHeader.SizeOfOptionalHeader;
    for (unsigned i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, image.data() + table + i * sizeof(section), sizeof(section));
        // Six bytes take in the terminating zero, so a longer name such as ".textbss" does not
        // match.
        if (std::memcmp(section.Name, ".text\0", 6) == 0)
            return image.substr(section.PointerToRawData, section.SizeOfRawData);
    }
    return std::string();
}

TEST(Sha1OfCodeSection, DigestsTheCodeOfARealExecutableOnly)
{
    const std::wstring folder = FreshTestFolder(L"code-section");
    const std::wstring exe = GetModulePath();
    std::string image;
    ASSERT_TRUE(ReadFileBytes(exe, image));
    const std::string code = TextSectionOf(image);
    ASSERT_FALSE(code.empty());
    const std::wstring expected = Sha1Hex(code);
    EXPECT_EQ(Sha1ToHex(Sha1OfCodeSection(exe)), expected);

    // A new time stamp and data appended after the sections change the file
    // but not its code.
    std::string restamped = image;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, image.data(), sizeof(dos));
    // The time stamp lies 8 bytes into the NT headers, after the signature (4), machine (2) and
    // section count (2). XOR with a nonzero value is sure to change the byte.
    restamped[dos.e_lfanew + 8] ^= 0x5a;
    restamped += "appended";
    ASSERT_TRUE(WriteFileBytes(folder + L"\\restamped.exe", restamped));
    EXPECT_EQ(Sha1ToHex(Sha1OfCodeSection(folder + L"\\restamped.exe")), expected);
    // Shows that the edits did change the whole-file digest, so the equality above is not trivial.
    EXPECT_NE(Sha1OfFile(folder + L"\\restamped.exe"), Sha1OfFile(exe));

    // These 19 bytes are shorter than the 64-byte DOS header.
    ASSERT_TRUE(WriteFileBytes(folder + L"\\text.exe", "MZ but nothing else"));
    EXPECT_EQ(Sha1ToHex(Sha1OfCodeSection(folder + L"\\text.exe")), kZero);
    EXPECT_EQ(Sha1ToHex(Sha1OfCodeSection(folder + L"\\missing.exe")), kZero);
}

TEST(FileByteSource, FollowsTheByteSourceRules)
{
    const std::wstring path = FreshTestFolder(L"byte-source") + L"\\file";
    ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
    FileByteSource source(path, FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(source.isOpen());
    char buffer[16] = {};
    // Starts nonzero so that a count left unset would be noticed.
    std::uint32_t got = 99;

    ASSERT_TRUE(source.seek(3));
    ASSERT_TRUE(source.read(buffer, 4, got));
    EXPECT_EQ(std::string(buffer, got), "3456");
    // The read ended at 7, so this moves to 1; the next read asks for 16 bytes and succeeds with
    // the 9 that remain.
    ASSERT_TRUE(source.skip(-6));
    ASSERT_TRUE(source.read(buffer, 16, got));
    EXPECT_EQ(std::string(buffer, got), "123456789");

    // Positions before the start are refused: from 10, the skip would land at -90.
    EXPECT_FALSE(source.seek(-1));
    EXPECT_FALSE(source.skip(-100));
    ASSERT_TRUE(source.seek(1000));  // past the end: allowed, reads nothing
    ASSERT_TRUE(source.read(buffer, 16, got));
    EXPECT_EQ(got, 0u);

    // A source that failed to open can still be called; seek and read just return false.
    FileByteSource missing(path + L".missing", FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.seek(0));
    EXPECT_FALSE(missing.read(buffer, 16, got));
}

} // namespace
