// The held download under Wine: while the launcher holds it, another program
// with full rights on the folder can neither write, replace, rename nor
// delete it; it takes its target's place through the handle, or goes.
#include "support/TestServers.h"
#include "win32/FileDigests.h"
#include "win32/HeldDownload.h"
#include "win32/UniqueName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring FileName(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

bool WriteThrough(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size();
}

TEST(HeldDownload, NobodyElseChangesItBeforeItTakesItsTargetsPlace)
{
    const std::wstring folder = FreshTestFolder(L"held-download");
    const std::wstring target = folder + L"\\torvessa_KV.exe";
    const std::wstring other = folder + L"\\other.exe";
    const std::string body = "the checked launcher: " + PatternBytes(5000);
    ASSERT_TRUE(WriteFileBytes(target, "the old launcher"));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\check.bin", body));

    HeldDownload download;
    ASSERT_TRUE(download.Create(folder, L"KVL"));
    const std::wstring held = download.path();
    EXPECT_TRUE(IsUniqueName(FileName(held), L"KVL", L".tmp")) << FileName(held).c_str();
    ASSERT_TRUE(WriteThrough(download.handle(), body));
    EXPECT_EQ(download.Sha1(), Sha1OfFile(folder + L"\\check.bin"));

    // What another program would try once the file holds the body.
    UniqueFileHandle writer(::CreateFileW(held.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer) << "opened for writing";
    ASSERT_TRUE(WriteFileBytes(other, "another program's file"));
    EXPECT_FALSE(::MoveFileExW(other.c_str(), held.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";
    EXPECT_FALSE(::MoveFileExW(held.c_str(), (folder + L"\\aside.tmp").c_str(), 0)) << "renamed";
    EXPECT_FALSE(::DeleteFileW(held.c_str())) << "deleted";
    EXPECT_EQ(download.Sha1(), Sha1OfFile(folder + L"\\check.bin"));

    ASSERT_TRUE(download.PutInPlace(target));
    std::string installed;
    ASSERT_TRUE(ReadFileBytes(target, installed));
    EXPECT_TRUE(installed == body);
    EXPECT_FALSE(FileExists(held));
}

// Whatever ends the download before it is in place (a failed transfer, a
// wrong digest, a target that cannot be replaced) removes it.
TEST(HeldDownload, GoesUnlessPutInPlace)
{
    const std::wstring folder = FreshTestFolder(L"held-download-removed");
    const std::wstring target = folder + L"\\VUVozero.dll";
    ASSERT_TRUE(WriteFileBytes(target, "the library the game holds"));
    UniqueFileHandle game(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(game);

    std::wstring held;
    {
        HeldDownload download;
        ASSERT_TRUE(download.Create(folder, L"VUV"));
        held = download.path();
        ASSERT_TRUE(WriteThrough(download.handle(), "a new library"));
        EXPECT_FALSE(download.PutInPlace(target));
    }
    EXPECT_FALSE(FileExists(held));
    game.reset();
    std::string library;
    ASSERT_TRUE(ReadFileBytes(target, library));
    EXPECT_EQ(library, "the library the game holds");
}

}  // namespace
