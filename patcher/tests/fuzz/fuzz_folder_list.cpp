// Any bytes as folders.txt: the list or nothing, never a crash; a list
// read twice from the same bytes is the same list, and no name in it
// holds white space.
#include "lists/PatchList.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream first(text), second(text);
    const auto a = readFolderList(first);
    const auto b = readFolderList(second);
    if (a.has_value() != b.has_value() || (a && *a != *b))
        __builtin_trap();
    for (const std::string& folder : a ? *a : std::vector<std::string>()) {
        if (folder.empty() || folder.find_first_of(" \t\r\n\v\f") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
