// Any bytes as patchindex.txt: refused with a reason, or an index that the
// writer turns into a text the reader reads back to the same index.
#include "lists/PatchIndex.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PatchIndexReading reading = readPatchIndex(text);
    if (reading.index.has_value() == !reading.error.empty())
        __builtin_trap();
    if (!reading.index)
        return 0;
    const PatchIndex& index = *reading.index;
    if (index.version < 1 || size > maxPatchIndexSize)
        __builtin_trap();
    const PatchIndexReading again = readPatchIndex(formatPatchIndex(index));
    if (!again.index || again.index->version != index.version || again.index->expires != index.expires)
        __builtin_trap();
    for (std::size_t i = 0; i < index.lists.size(); ++i) {
        if (again.index->lists[i].size != index.lists[i].size ||
            again.index->lists[i].sha256 != index.lists[i].sha256 || index.lists[i].sha256.size() != 64)
            __builtin_trap();
    }
    // Freshness is total: every index has one answer.
    (void)patchIndexFreshness(index, 42, 1797465600);
    return 0;
}
