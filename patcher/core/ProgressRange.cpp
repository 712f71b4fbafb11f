/*
 * Shifts both byte counts by the same number of bits to fit an int; a negative total comes out of
 * either function as -1.
 */
#include "core/ProgressRange.h"

#include "core/ByteCount.h"

#include <algorithm>
#include <limits>

ProgressRange progressRange(qint64 bytesReceived, qint64 bytesTotal)
{
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    const qint64 received = std::max<qint64>(bytesReceived, 0);
    if (bytesTotal < 0)
        return {-1, int(std::min(received, intMax))};
    // For 5 GiB (5368709120) the shift ends at 2, giving a maximum of 1342177280.
    int shift = 0;
    while ((bytesTotal >> shift) > intMax)
        ++shift;
    // More than announced cannot show as more than full.
    return {int(bytesTotal >> shift), int(std::min(received, bytesTotal) >> shift)};
}

qint64 progressTotal(qint64 bodyStart, qint64 bodyTotal)
{
    if (bodyTotal < 0)
        return -1;
    return addBytes(bodyStart, bodyTotal);
}
