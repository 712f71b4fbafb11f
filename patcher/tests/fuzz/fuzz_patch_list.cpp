// Any bytes as patchlist.txt: the list or nothing, never a crash. A list
// holds at least one entry, each with a 64-digit hexadecimal digest and the
// stem and extension that its path splits into.
#include "lists/PatchList.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const auto entries = readPatchList(in);
    if (!entries)
        return 0;
    if (entries->empty())
        __builtin_trap();
    for (const auto& [path, entry] : *entries) {
        if (path.empty() || entry.digest.text().size() != 64 ||
            entry.digest.text().find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            __builtin_trap();
        const PathParts parts = splitPatchPath(path);
        if (parts.stem != entry.stem || parts.extension != entry.extension)
            __builtin_trap();
    }
    return 0;
}
