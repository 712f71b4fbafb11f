// The image checks of the downloads, on the core's PE reader.
#include "win32/LoadableDownload.h"

#include "core/PeImage.h"
#include "win32/FileByteSource.h"

#include <optional>

namespace {

// The machine this launcher's own code is for.
constexpr WORD kOwnMachine =
#if defined(__aarch64__) || defined(_M_ARM64)
    IMAGE_FILE_MACHINE_ARM64;
#elif defined(__x86_64__) || defined(_M_X64)
    IMAGE_FILE_MACHINE_AMD64;
#else
    IMAGE_FILE_MACHINE_I386;
#endif

// The processor of the computer itself; 0 when Windows names another.
WORD NativeMachine()
{
    // The native query matters for a 32-bit build on 64-bit Windows, where GetSystemInfo would
    // describe the emulated 32-bit processor instead of the real one.
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return IMAGE_FILE_MACHINE_AMD64;
    case PROCESSOR_ARCHITECTURE_ARM64:
        return IMAGE_FILE_MACHINE_ARM64;
    case PROCESSOR_ARCHITECTURE_INTEL:
        return IMAGE_FILE_MACHINE_I386;
    default:
        return 0;
    }
}

// Empty both when the held handle gives no open source and when the reader finds no usable
// headers; the two checks below turn either into a refusal.
std::optional<PeImageKind> KindOf(const HeldDownload& download)
{
    FileByteSource source(download.handle());
    if (!source.isOpen())
        return std::nullopt;
    return ReadPeImageKind(source);
}

}  // namespace

bool IsProgramForThisComputer(const HeldDownload& download)
{
    const auto kind = KindOf(download);
    // Two machines pass because a 32-bit x86 launcher on an x64 computer may be followed by an
    // I386 or an AMD64 program; an ARM64 one is refused there.
    return kind && !kind->library && (kind->machine == kOwnMachine || kind->machine == NativeMachine());
}

bool IsLibraryForProgram(const HeldDownload& download, const std::wstring& programPath)
{
    FileByteSource program(programPath, FILE_ATTRIBUTE_NORMAL);
    const auto programKind = program.isOpen() ? ReadPeImageKind(program) : std::nullopt;
    const auto kind = KindOf(download);
    // Both results must be present before their machines are compared.
    return programKind && kind && kind->library && kind->machine == programKind->machine;
}
