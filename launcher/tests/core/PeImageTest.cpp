/*
 * Lays out small Portable Executable images in memory, varies or damages them, and checks what the
 * readers make of them. A test fills an Image with its Sections, Build turns it into bytes, and a
 * byte source hands these to the function under test, so no files are needed. Some tests then
 * patch or cut the bytes at fixed offsets. Those offsets hold only for the default header position
 * and for raw data that starts at 0x400, so a change to Build's layout has to be carried over to
 * them.
 */
#include "core/PeImage.h"
#include "core/Sha1Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small Portable Executable images in memory: MS-DOS header, "PE",
// COFF header, an optional header of standard size, the section table and
// each section's raw bytes at its PointerToRawData.
struct Section {
    // The header field has eight bytes: a longer name is cut, a shorter one filled with zeros.
    std::string name;
    std::uint32_t characteristics = 0;
    Bytes raw;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;  // raw.size() when 0
    std::uint32_t pointerToRawData = 0;  // placed after the previous when 0
    // Zero must remain a usable value here, for a section that declares no raw data, so the
    // largest number marks the field as unset.
    std::uint32_t sizeOfRawData = UINT32_MAX;  // raw.size() when left so
};

struct Image {
    std::uint16_t machine = 0x8664;
    std::uint32_t lfanew = 0x80;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t numberOfRvaAndSizes = 16;
    // Written to the second data directory entry, the one for imports; 0 means the image has none.
    std::uint32_t importRva = 0;
    std::uint16_t optionalPadding = 0;  // declared beyond the standard size
    std::uint16_t characteristics = 0;  // of the COFF header
    std::vector<Section> sections;
};

// Writes the low byte first, as the format requires. The buffer grows with zeros when the place
// lies past its end, so a patch at a wrong offset lengthens the image instead of failing.
void Put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, static_cast<std::uint16_t>(v));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

void PutBytes(Bytes& b, std::size_t at, const Bytes& data)
{
    if (b.size() < at + data.size())
        b.resize(at + data.size());
    std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// No terminating zero is added, but zeros inside the string are kept, as its length counts them.
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

constexpr std::size_t kCoffAt = 0x84;  // with the default e_lfanew

std::size_t OptionalSize(std::uint16_t machine)
{
    // Both sizes include sixteen data directories of 8 bytes: 96 + 128 for PE32 and 112 + 128 for
    // PE32+. A machine other than x86 gets the larger one.
    return machine == 0x014C ? 224 : 240;
}

std::size_t SectionTableAt(const Image& image)
{
    // The 24 bytes are the signature (4) and the COFF header (20). With the defaults the table
    // starts at 0x80 + 24 + 240 = 0x188.
    return image.lfanew + 24 + OptionalSize(image.machine) + image.optionalPadding;
}

Bytes Build(const Image& image)
{
    Bytes b(64, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 60, image.lfanew);
    // The length is given because the literal would otherwise end at its first zero and lose both
    // zero bytes of the signature.
    PutBytes(b, image.lfanew, Text(std::string("PE\0\0", 4)));
    const std::size_t coff = image.lfanew + 4;
    const bool pe32 = image.machine == 0x014C;
    Put16(b, coff, image.machine);
    Put16(b, coff + 2, static_cast<std::uint16_t>(image.sections.size()));
    Put32(b, coff + 4, image.timeDateStamp);
    Put16(b, coff + 16, static_cast<std::uint16_t>(OptionalSize(image.machine) + image.optionalPadding));
    Put16(b, coff + 18, image.characteristics);
    const std::size_t optional = coff + 20;
    Put16(b, optional, pe32 ? 0x010B : 0x020B);
    // The directories begin at 96 in PE32 and at 112 in PE32+. Their count stands 4 bytes before
    // them, and the import entry, the second, 8 bytes after their start.
    Put32(b, optional + (pe32 ? 92 : 108), image.numberOfRvaAndSizes);
    Put32(b, optional + (pe32 ? 104 : 120), image.importRva);
    // Fills the rest of the optional header, padding included, with bytes that are not zero. A
    // reader that assumed the standard size would find 0xCC there instead of a section name.
    b.resize(SectionTableAt(image), 0xCC);

    // The headers must end before this offset, or raw data would overwrite them. From 0x188 there
    // is room for fifteen entries of 40 bytes.
    std::uint32_t rawAt = 0x400;
    std::size_t header = SectionTableAt(image);
    for (const auto& s : image.sections) {
        Bytes name(8, 0);
        std::copy(s.name.begin(), s.name.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, s.name.size())),
                  name.begin());
        PutBytes(b, header, name);
        Put32(b, header + 8, s.virtualSize ? s.virtualSize : static_cast<std::uint32_t>(s.raw.size()));
        Put32(b, header + 12, s.virtualAddress);
        Put32(b, header + 16, s.sizeOfRawData != UINT32_MAX ? s.sizeOfRawData : static_cast<std::uint32_t>(s.raw.size()));
        // A pointer that was set is written unaligned and unchecked, which lets a test point past
        // the end of the file.
        const std::uint32_t pointer = s.pointerToRawData ? s.pointerToRawData : rawAt;
        Put32(b, header + 20, pointer);
        Put32(b, header + 36, s.characteristics);
        header += 40;
        // Even with no bytes to copy, PutBytes would grow the buffer up to the pointer, which is
        // close to 2 GB for the section placed at 0x7FFFFFF0.
        if (!s.raw.empty())
            PutBytes(b, pointer, s.raw);
        // The next section starts at a multiple of 0x200: 700 bytes take 0x400, so it goes from
        // 0x400 to 0x800. Nothing is added after the last section, so the image ends with that
        // section's last raw byte; the tests that cut the end off count on this.
        rawAt = pointer + static_cast<std::uint32_t>((s.raw.size() + 0x1FF) / 0x200 * 0x200);
    }
    return b;
}

// Section flags of the format: contains code, and below it contains initialized data.
constexpr std::uint32_t kCode = 0x20;
constexpr std::uint32_t kData = 0x40;

// Expected digests come from the same Sha1 class, so these tests show which bytes were hashed; the
// algorithm has tests of its own.
Sha1Digest Sha1Of(const Bytes& bytes)
{
    Sha1 sha1;
    sha1.update(bytes.data(), bytes.size());
    return sha1.finish();
}

Sha1Digest CodeDigest(const Bytes& image)
{
    MemoryByteSource source(image);
    return Sha1OfCodeSectionIn(source);
}

// A stream that fails every read once its position reaches failAt.
class FailingByteSource final : public ByteSource {
public:
    FailingByteSource(const Bytes& bytes, std::int64_t failAt) : inner_(bytes), failAt_(failAt) {}
    // The position is kept here as well as in the inner source, since read needs it to judge the
    // limit. Skipping goes through seek too, which keeps the two in step.
    bool seek(std::int64_t offset) override { return (position_ = offset, inner_.seek(offset)); }
    bool skip(std::int64_t delta) override { return seek(position_ + delta); }
    bool read(void* buffer, std::uint32_t size, std::uint32_t& got) override
    {
        got = 0;
        // The size asked for counts, not the bytes that are left. With a limit of 2 * 65536 + 10,
        // two reads of 65536 bytes succeed and a third fails, although ten bytes before the limit
        // remain.
        if (position_ + size > failAt_)
            return false;
        const bool ok = inner_.read(buffer, size, got);
        position_ += got;
        return ok;
    }

private:
    MemoryByteSource inner_;
    std::int64_t failAt_;
    std::int64_t position_ = 0;
};

Bytes Pattern(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    // Neighbouring bytes differ by 31, and another seed changes every byte, so hashing the wrong
    // section or starting at the wrong offset shows in the digest.
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return b;
}

TEST(Sha1OfStream, DigestsTheWholeStreamOrGivesZeroOnAReadError)
{
    const Bytes empty;
    MemoryByteSource emptySource(empty);
    // An empty stream is no error: it gives the SHA-1 of no bytes, which differs from the all-zero
    // digest that marks a failed read.
    EXPECT_EQ(Sha1ToHex(Sha1OfStream(emptySource)), L"da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // Several 65536-byte reads and a short last one; the position the
    // caller left does not matter.
    const Bytes big = Pattern(3 * 65536 + 100, 5);
    MemoryByteSource bigSource(big);
    bigSource.seek(1234);
    EXPECT_EQ(Sha1OfStream(bigSource), Sha1Of(big));

    FailingByteSource failing(big, 2 * 65536 + 10);
    EXPECT_TRUE(Sha1OfStream(failing).isZero());

    // The reading that says so: nothing on the read error, a digest for the
    // empty stream.
    FailingByteSource failingAgain(big, 2 * 65536 + 10);
    EXPECT_FALSE(Sha1OfReadableStream(failingAgain));
    MemoryByteSource emptyAgain(empty);
    EXPECT_EQ(Sha1OfReadableStream(emptyAgain), Sha1OfStream(emptySource));
}

// A code section of its own, surrounded by data and resources.
Image TypicalImage()
{
    Image image;
    // Tests reach these by index, 0 for the code and 2 for the resources, and the truncation cases
    // count on exactly three table entries.
    image.sections = {
        {".text", kCode | 0x60000000u, Pattern(700, 1), 0x1000},
        {".rdata", kData, Pattern(300, 2), 0x2000},
        {".rsrc", kData, Text("icon and version"), 0x3000},
    };
    return image;
}

TEST(Sha1OfCodeSection, DigestsOnlyTheCodeSectionsRawBytes)
{
    const Image image = TypicalImage();
    const auto digest = CodeDigest(Build(image));
    EXPECT_EQ(digest, Sha1Of(image.sections[0].raw));

    // The time stamp and the resources may change without the code changing, so neither may affect
    // the digest.
    Image restamped = image;
    restamped.timeDateStamp = 0x5F000000;
    restamped.sections[2].raw = Text("another icon, longer resources");
    EXPECT_EQ(CodeDigest(Build(restamped)), digest);

    // The section table stands where SizeOfOptionalHeader says.
    Image padded = image;
    // The table moves by 16 bytes while the raw data stays at 0x400.
    padded.optionalPadding = 16;
    EXPECT_EQ(CodeDigest(Build(padded)), digest);

    Image recompiled = image;
    // One bit of the last of 700 bytes is flipped, which shows that the section is hashed to its
    // end.
    recompiled.sections[0].raw[699] ^= 1;
    EXPECT_NE(CodeDigest(Build(recompiled)), digest);
}

TEST(Sha1OfCodeSection, ChoosesTheSectionByNameThenByCodeFlag)
{
    const Bytes first = Pattern(100, 1), second = Pattern(100, 2), third = Pattern(100, 3);
    struct Case {
        const char* what;
        std::vector<Section> sections;
        const Bytes* expected;  // null: the all-zero digest
    };
    // A section named exactly .text wins whatever its flags are, and the first one if there are
    // two. Only when there is none does the first section with the code flag count. The name
    // .textbss fills all eight bytes with no zero after it, and .tex is merely a prefix, so
    // neither matches.
    const Case cases[] = {
        {"no .text: the first code section, not a later one",
         {{".data", kData, first}, {"CODE", kCode, second}, {"CODE2", kCode, third}}, &second},
        {"two .text: the first", {{".text", kCode, first}, {".text", kCode, second}}, &first},
        {".text without the code flag wins over a flagged section", {{"INIT", kCode, first}, {".text", 0, second}},
         &second},
        {"only .text\\0 counts as the name", {{".textbss", 0, first}, {".tex", 0, second}, {"PAGE", kCode, third}},
         &third},
        {"bytes after the name's zero are not looked at", {{std::string(".text\0xy", 8), 0, first}}, &first},
        {"no code anywhere", {{".data", kData, first}, {".rsrc", kData, second}}, nullptr},
        {"no sections", {}, nullptr},
    };
    for (const auto& c : cases) {
        Image image;
        image.sections = c.sections;
        const auto digest = CodeDigest(Build(image));
        if (c.expected)
            EXPECT_EQ(digest, Sha1Of(*c.expected)) << c.what;
        else
            EXPECT_TRUE(digest.isZero()) << c.what;
    }
}

TEST(Sha1OfCodeSection, HashesWhatThereIsOfAShortOrEmptySection)
{
    Image empty = TypicalImage();
    // The 700 bytes are still in the file, but the header declares none, and the declared size
    // decides.
    empty.sections[0].sizeOfRawData = 0;
    EXPECT_EQ(Sha1ToHex(CodeDigest(Build(empty))), L"da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // A section larger than one read buffer, cut short by the end of the file.
    Image large;
    large.sections = {{".text", kCode, Pattern(150000, 9)}};
    Bytes bytes = Build(large);
    EXPECT_EQ(CodeDigest(bytes), Sha1Of(large.sections[0].raw));
    bytes.resize(bytes.size() - 1000);
    // The header still declares 150000 bytes, of which 149000 are left; the digest covers those
    // and is not an error.
    EXPECT_EQ(CodeDigest(bytes), Sha1Of(Bytes(large.sections[0].raw.begin(), large.sections[0].raw.end() - 1000)));

    // The section starts past the end of the file: the digest of nothing.
    Image beyond;
    // The header declares 50 bytes at an offset the file does not reach, and the image itself
    // holds no raw data.
    beyond.sections = {{".text", kCode, {}, 0x1000, 0, 0x7FFFFFF0, 50}};
    EXPECT_EQ(Sha1ToHex(CodeDigest(Build(beyond))), L"da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1OfCodeSection, GivesZeroForDamagedHeadersAndReadErrors)
{
    const Bytes good = Build(TypicalImage());
    const std::size_t tableAt = SectionTableAt(TypicalImage());
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // The cuts leave nothing, only the letters MZ, an MS-DOS header one byte short, half a
    // signature, a COFF header one byte short, and a section table that lacks the last byte of its
    // third entry.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{63}, std::size_t{0x82},
                                  kCoffAt + 19, tableAt + 3 * 40 - 1})
        cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});
    Bytes noMz = good;
    noMz[1] = 'X';
    cases.push_back({"no MZ", noMz});
    // The last value, 0x40, lies inside the file, where Build left zeros instead of a signature.
    for (const std::uint32_t lfanew : {0x7FFFFFF0u, 0xFFFFFFF0u, 0x40u}) {
        Bytes b = good;
        Put32(b, 60, lfanew);
        cases.push_back({"e_lfanew past the end, negative or not at the signature", b});
    }
    Bytes badSignature = good;
    badSignature[0x82] = 'X';
    cases.push_back({"signature PE\\0X", badSignature});
    Bytes manySections = good;
    Put16(manySections, kCoffAt + 2, 0xFFFF);
    cases.push_back({"section table past the end", manySections});
    Bytes noSections = good;
    Put16(noSections, kCoffAt + 2, 0);
    cases.push_back({"no sections", noSections});

    for (const auto& c : cases) {
        // Both functions must agree on failure: one gives the all-zero digest, the other no value
        // at all.
        EXPECT_TRUE(CodeDigest(c.bytes).isZero()) << c.what << " (" << c.bytes.size() << " bytes)";
        MemoryByteSource source(c.bytes);
        EXPECT_FALSE(Sha1OfUsableCodeSectionIn(source)) << c.what;
    }

    // The limit lies 100 bytes into the code section, past the headers, which end at 0x200. A read
    // error there must not pass for a section that is merely cut short, which does get a digest.
    FailingByteSource failing(good, 0x400 + 100);
    EXPECT_TRUE(Sha1OfCodeSectionIn(failing).isZero());
    FailingByteSource failingAgain(good, 0x400 + 100);
    EXPECT_FALSE(Sha1OfUsableCodeSectionIn(failingAgain));
}

// An import table in its own section: one descriptor per library, then the
// all-zero descriptor, then the names.
constexpr std::uint32_t kImportVa = 0x3000;

Image ImportingImage(std::uint16_t machine, const std::vector<std::string>& libraries)
{
    // One descriptor of 20 bytes more than there are libraries; it stays zero and ends the list.
    Bytes raw((libraries.size() + 1) * 20, 0);
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        // Offset 12 of a descriptor holds the address of the library's name. It is taken before
        // the name is appended, so it points at the current end: with one library 0x3000 + 40 =
        // 0x3028.
        Put32(raw, i * 20 + 12, kImportVa + static_cast<std::uint32_t>(raw.size()));
        const Bytes name = Text(libraries[i] + std::string(1, '\0'));
        raw.insert(raw.end(), name.begin(), name.end());
    }
    Image image;
    image.machine = machine;
    image.importRva = kImportVa;
    image.sections = {
        {".text", kCode, Pattern(64, 1), 0x1000},
        {".idata", kData, raw, kImportVa, 0x1000},
    };
    return image;
}

bool SoleImport(const Bytes& bytes)
{
    MemoryByteSource source(bytes);
    return HasSoleClientImportIn(source);
}

TEST(HasSoleClientImport, AcceptsOnlyTheClientLibraryAloneInBothFormats)
{
    struct Case {
        const char* what;
        std::vector<std::string> libraries;
        bool expected;
    };
    const Case cases[] = {
        {"sole import", {"VUVozero.dll"}, true},
        {"other letter case", {"vuvozero.DLL"}, true},
        {"another library first", {"KERNEL32.dll", "VUVozero.dll"}, false},
        {"another library second", {"VUVozero.dll", "KERNEL32.dll"}, false},
        {"another library alone", {"KERNEL32.dll"}, false},
        {"a longer name", {"VUVozero.dll.bak"}, false},
        {"empty name", {""}, false},
        {"no imports", {}, false},
    };
    // The import entry stands at 104 in one format and at 120 in the other, so both are tried with
    // each list.
    for (const std::uint16_t machine : {std::uint16_t{0x014C}, std::uint16_t{0x8664}}) {
        for (const auto& c : cases)
            EXPECT_EQ(SoleImport(Build(ImportingImage(machine, c.libraries))), c.expected)
                << c.what << ", machine " << machine;
    }
}

TEST(HasSoleClientImport, RefusesDamagedOrForeignHeaders)
{
    const Image base = ImportingImage(0x014C, {"VUVozero.dll"});
    const Bytes good = Build(base);
    // If the undamaged image were refused, the refusals below would prove nothing.
    ASSERT_TRUE(SoleImport(good));
    const std::size_t optional = kCoffAt + 20;
    // The 64 bytes of .text at 0x400 are rounded up to 0x200.
    const std::size_t importDescriptorAt = 0x600;  // the second section's raw data
    ASSERT_EQ(good[importDescriptorAt + 12], 0x28);  // the name follows the two descriptors

    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the good image, so it carries exactly one kind of
    // damage.
    auto patched = [&](const char* what, auto change) {
        Bytes b = good;
        change(b);
        cases.push_back({what, b});
    };
    patched("machine neither x86 nor x64", [&](Bytes& b) { Put16(b, kCoffAt, 0xAA64); });
    patched("PE32+ magic with the x86 machine", [&](Bytes& b) { Put16(b, optional, 0x020B); });
    // The import entry is the second, so a count of 1 declares it absent although its bytes are
    // still there.
    patched("one data directory", [&](Bytes& b) { Put32(b, optional + 92, 1); });
    patched("no import directory", [&](Bytes& b) { Put32(b, optional + 104, 0); });
    // The sections cover addresses from 0x1000 and from 0x3000 to 0x3FFF, so 0x9000 belongs to
    // neither.
    patched("import directory in no section", [&](Bytes& b) { Put32(b, optional + 104, 0x9000); });
    patched("first descriptor without a name", [&](Bytes& b) { Put32(b, importDescriptorAt + 12, 0); });
    patched("name in no section", [&](Bytes& b) { Put32(b, importDescriptorAt + 12, 0x9000); });
    patched("no MZ", [&](Bytes& b) { b[0] = 'Z'; });
    patched("e_lfanew past the end", [&](Bytes& b) { Put32(b, 60, 0x10000); });
    patched("section table past the end", [&](Bytes& b) { Put16(b, kCoffAt + 2, 0x4000); });
    // The cuts fall in the MS-DOS header, before the import entry, in the second section header,
    // before the first descriptor's name field, in the closing descriptor, and where the name
    // would begin.
    for (const std::size_t cut : {std::size_t{40}, optional + 100, SectionTableAt(base) + 50,
                                  importDescriptorAt + 10, importDescriptorAt + 30, importDescriptorAt + 0x28})
        cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});

    for (const auto& c : cases)
        EXPECT_FALSE(SoleImport(c.bytes)) << c.what << " (" << c.bytes.size() << " bytes)";

    // A name that runs to the end of the file without its zero byte is still
    // the text that was read.
    Bytes unterminated = good;
    // The name has 12 characters, so only its final zero is dropped.
    unterminated.resize(importDescriptorAt + 0x28 + 12);
    EXPECT_TRUE(SoleImport(unterminated));
}

// The COFF header's executable-image (0x0002) and DLL (0x2000) flags and
// the optional header's magic that goes with the machine.
TEST(ReadPeImageKind, TellsProgramsFromLibrariesAndNamesTheirMachine)
{
    // The flag 0x0020 is set in both values and in the object file case, so the result depends on
    // the other two flags alone.
    constexpr std::uint16_t kProgram = 0x0022;
    constexpr std::uint16_t kLibrary = 0x2022;
    const std::size_t optional = kCoffAt + 20;
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<PeImageKind> kind;
    };
    auto image = [](std::uint16_t machine, std::uint16_t characteristics) {
        Image built = TypicalImage();
        built.machine = machine;
        built.characteristics = characteristics;
        return Build(built);
    };
    // The image is taken by value, so the caller's copy stays as it was for the next case.
    auto patched = [](Bytes bytes, std::size_t at, std::uint16_t value) {
        Put16(bytes, at, value);
        return bytes;
    };
    const Bytes program64 = image(0x8664, kProgram);
    // The object file has the library flag but lacks 0x0002, and that alone refuses it. The image
    // for machine 0x0200 has a PE32+ magic, so only its machine number is at fault. The cut leaves
    // one byte of the two-byte magic.
    const std::vector<Case> cases = {
        {"x64 program", program64, PeImageKind{0x8664, false}},
        {"x64 library", image(0x8664, kLibrary), PeImageKind{0x8664, true}},
        {"x86 program", image(0x014C, kProgram), PeImageKind{0x014C, false}},
        {"x86 library", image(0x014C, kLibrary), PeImageKind{0x014C, true}},
        {"ARM64 library", image(0xAA64, kLibrary), PeImageKind{0xAA64, true}},
        {"an object file, not an image", image(0x8664, 0x2020), std::nullopt},
        {"a machine Windows no longer runs", image(0x0200, kProgram), std::nullopt},
        {"PE32 magic on x64", patched(program64, optional, 0x010B), std::nullopt},
        {"PE32+ magic on x86", patched(image(0x014C, kProgram), optional, 0x020B), std::nullopt},
        {"no optional header", patched(program64, kCoffAt + 16, 0), std::nullopt},
        {"no MZ", patched(program64, 0, 0x5A5A), std::nullopt},
        {"cut before the magic", Bytes(program64.begin(), program64.begin() + optional + 1), std::nullopt},
        {"text", Text("VUVozero.dll, build 2"), std::nullopt},
        {"empty", Bytes(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryByteSource source(c.bytes);
        const auto kind = ReadPeImageKind(source);
        // Leaves the test on a mismatch, so the comparisons below read the expected kind only when
        // it is there.
        ASSERT_EQ(kind.has_value(), c.kind.has_value());
        if (kind) {
            EXPECT_EQ(kind->machine, c.kind->machine);
            EXPECT_EQ(kind->library, c.kind->library);
        }
    }
}

}  // namespace
