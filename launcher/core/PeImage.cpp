// Portable Executable reading for the launcher. Both readers share the walk
// from the MS-DOS header to the COFF file header; everything is read with
// explicit little-endian loads, so a damaged file can only make a reader
// give up, never read outside its buffers.
#include "core/PeImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kReadBufferSize = 65536;
constexpr std::uint32_t kSectionHeaderSize = 40;

std::uint16_t Load16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Load32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Reads exactly size bytes unless the stream ends or fails first.
bool ReadExactly(ByteSource& source, void* buffer, std::uint32_t size)
{
    auto out = static_cast<std::uint8_t*>(buffer);
    while (size != 0) {
        std::uint32_t got = 0;
        if (!source.read(out, size, got) || got == 0 || got > size)
            return false;
        out += got;
        size -= got;
    }
    return true;
}

struct CoffHeader {
    std::uint16_t machine;
    std::uint16_t numberOfSections;
    std::uint16_t sizeOfOptionalHeader;
    std::uint16_t characteristics;
};

constexpr std::uint16_t kExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr std::uint16_t kDll = 0x2000;              // IMAGE_FILE_DLL

// The optional header's magic that each machine's images carry.
struct MachineForm {
    std::uint16_t machine;
    std::uint16_t magic;
};
constexpr MachineForm kMachineForms[] = {
    {0x014C, 0x010B},  // x86, PE32
    {0x01C4, 0x010B},  // ARM Thumb-2, PE32
    {0x8664, 0x020B},  // x64, PE32+
    {0xAA64, 0x020B},  // ARM64, PE32+
};

// MS-DOS header, e_lfanew, "PE\0\0" and the COFF file header; on success the
// stream stands right after the COFF header.
bool ReadCoffHeader(ByteSource& source, CoffHeader& coff)
{
    std::uint8_t dos[64];
    if (!source.seek(0) || !ReadExactly(source, dos, sizeof dos) || Load16(dos) != 0x5A4D)
        return false;
    const auto lfanew = static_cast<std::int32_t>(Load32(dos + 60));
    std::uint8_t signature[4];
    if (!source.seek(lfanew) || !ReadExactly(source, signature, sizeof signature) ||
        Load32(signature) != 0x00004550u)
        return false;
    std::uint8_t header[20];
    if (!ReadExactly(source, header, sizeof header))
        return false;
    coff.machine = Load16(header);
    coff.numberOfSections = Load16(header + 2);
    coff.sizeOfOptionalHeader = Load16(header + 16);
    coff.characteristics = Load16(header + 18);
    return true;
}

bool ReadSectionTable(ByteSource& source, std::uint16_t count, std::vector<std::uint8_t>& table)
{
    table.assign(std::size_t{count} * kSectionHeaderSize, 0);
    return ReadExactly(source, table.data(), static_cast<std::uint32_t>(table.size()));
}

// Digests up to limit bytes from the current position; the end of the
// stream ends the digest early, a read error voids it.
std::optional<Sha1Digest> Sha1OfRemaining(ByteSource& source, std::uint64_t limit)
{
    std::vector<std::uint8_t> buffer(kReadBufferSize, 0);
    Sha1 sha1;
    while (limit != 0) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, kReadBufferSize));
        std::uint32_t got = 0;
        if (!source.read(buffer.data(), want, got) || got > want)
            return std::nullopt;
        if (got == 0)
            break;
        sha1.update(buffer.data(), got);
        limit -= got;
    }
    return sha1.finish();
}

const std::uint8_t* ChooseCodeSection(const std::vector<std::uint8_t>& table)
{
    static const std::uint8_t kTextName[8] = {'.', 't', 'e', 'x', 't', 0, 0, 0};
    for (std::size_t at = 0; at < table.size(); at += kSectionHeaderSize) {
        // ".text" followed by a zero byte; what stands after that zero is not looked at.
        if (std::memcmp(table.data() + at, kTextName, 6) == 0)
            return table.data() + at;
    }
    for (std::size_t at = 0; at < table.size(); at += kSectionHeaderSize) {
        if (Load32(table.data() + at + 36) & 0x20u)
            return table.data() + at;
    }
    return nullptr;
}

// Relative virtual address to file offset through the first section that
// covers it (unsigned 32-bit arithmetic, as the loader's tables use); 0 when
// no section covers it, which callers treat as a failure anyway.
std::uint32_t FileOffsetOf(const std::vector<std::uint8_t>& table, std::uint32_t rva)
{
    for (std::size_t at = 0; at < table.size(); at += kSectionHeaderSize) {
        const std::uint8_t* section = table.data() + at;
        const std::uint32_t virtualSize = Load32(section + 8);
        const std::uint32_t virtualAddress = Load32(section + 12);
        const std::uint32_t pointerToRawData = Load32(section + 20);
        if (virtualAddress <= rva && rva < static_cast<std::uint32_t>(virtualAddress + virtualSize))
            return rva - virtualAddress + pointerToRawData;
    }
    return 0;
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(*a) != lower(*b))
            return false;
        if (*a == '\0')
            return true;
    }
}

}  // namespace

std::optional<Sha1Digest> Sha1OfReadableStream(ByteSource& source)
{
    if (!source.seek(0))
        return std::nullopt;
    return Sha1OfRemaining(source, UINT64_MAX);
}

Sha1Digest Sha1OfStream(ByteSource& source)
{
    return Sha1OfReadableStream(source).value_or(Sha1Digest{});
}

std::optional<Sha1Digest> Sha1OfUsableCodeSectionIn(ByteSource& source)
{
    CoffHeader coff;
    if (!ReadCoffHeader(source, coff) || !source.skip(coff.sizeOfOptionalHeader) || coff.numberOfSections == 0)
        return std::nullopt;
    std::vector<std::uint8_t> table;
    if (!ReadSectionTable(source, coff.numberOfSections, table))
        return std::nullopt;
    const std::uint8_t* section = ChooseCodeSection(table);
    if (!section || !source.seek(Load32(section + 20)))
        return std::nullopt;
    return Sha1OfRemaining(source, Load32(section + 16));
}

Sha1Digest Sha1OfCodeSectionIn(ByteSource& source)
{
    return Sha1OfUsableCodeSectionIn(source).value_or(Sha1Digest{});
}

bool HasSoleClientImportIn(ByteSource& source)
{
    CoffHeader coff;
    if (!ReadCoffHeader(source, coff))
        return false;

    // The section table is taken to follow an optional header of standard
    // size, whatever SizeOfOptionalHeader says.
    struct OptionalLayout {
        std::uint32_t size;
        std::uint16_t magic;
        std::size_t rvaCountAt;
        std::size_t importAt;
    };
    static const OptionalLayout kPe32{224, 0x010B, 92, 104};
    static const OptionalLayout kPe32Plus{240, 0x020B, 108, 120};
    const OptionalLayout* layout = coff.machine == 0x014C ? &kPe32 : coff.machine == 0x8664 ? &kPe32Plus : nullptr;
    std::uint8_t optional[240];
    if (!layout || !ReadExactly(source, optional, layout->size) || Load16(optional) != layout->magic ||
        Load32(optional + layout->rvaCountAt) < 2)
        return false;
    const std::uint32_t importRva = Load32(optional + layout->importAt);
    if (importRva == 0)
        return false;

    std::vector<std::uint8_t> table;
    if (!ReadSectionTable(source, coff.numberOfSections, table))
        return false;

    const std::uint32_t descriptorOffset = FileOffsetOf(table, importRva);
    std::uint8_t descriptor[20];
    if (descriptorOffset == 0 || !source.seek(descriptorOffset) || !ReadExactly(source, descriptor, sizeof descriptor))
        return false;
    const std::uint32_t nameRva = Load32(descriptor + 12);
    const std::uint32_t nameOffset = nameRva == 0 ? 0 : FileOffsetOf(table, nameRva);
    if (nameOffset == 0 || !source.seek(nameOffset))
        return false;

    char name[256] = {};
    std::uint32_t got = 0;
    if (!source.read(name, 255, got) || got == 0 || got > 255 || name[0] == '\0')
        return false;
    name[got] = '\0';
    if (!EqualsIgnoringAsciiCase(name, "VUVozero.dll"))
        return false;

    // The table must end right after this library.
    std::uint8_t next[20];
    return source.seek(std::int64_t{descriptorOffset} + sizeof descriptor) &&
           ReadExactly(source, next, sizeof next) && Load32(next + 12) == 0;
}

std::optional<PeImageKind> ReadPeImageKind(ByteSource& source)
{
    CoffHeader coff;
    if (!ReadCoffHeader(source, coff) || !(coff.characteristics & kExecutableImage) || coff.sizeOfOptionalHeader < 2)
        return std::nullopt;
    std::uint8_t magic[2];
    if (!ReadExactly(source, magic, sizeof magic))
        return std::nullopt;
    for (const MachineForm& form : kMachineForms) {
        if (form.machine == coff.machine && form.magic == Load16(magic))
            return PeImageKind{coff.machine, (coff.characteristics & kDll) != 0};
    }
    return std::nullopt;
}
