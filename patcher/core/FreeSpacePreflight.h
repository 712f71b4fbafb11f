// Whether the game files a run is to fetch fit on the installation's volume,
// asked once the check knows them and before anything is written, so that a
// run that cannot end well does not start. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One file to fetch, as the check lists it.
struct FileToFetch {
    // Its listed digest, as the download queue compares it: entries with one
    // digest are fetched once and copied to the others' names.
    std::string digest;
    // Its listed size, or -1 (it then counts 0 here: the running bounds
    // hold it).
    std::int64_t listedSize = -1;
    // The bytes an earlier run kept of it, which its transfer resumes from.
    std::int64_t keptBytes = 0;
};

// The bytes the files add to the volume at most: for the first file of each
// digest its listed size less what was kept of it, for every later one (a
// copy) its listed size again. The sum stops at the largest count.
std::int64_t bytesToWrite(const std::vector<FileToFetch>& files);

// A run that does not fit: what it needs (0: nothing known yet), what the
// volume has free, and the margin it must leave free.
struct SpaceShortfall {
    std::int64_t bytesNeeded;
    std::int64_t freeBytes;
    std::int64_t margin;

    // For the standard error stream: "Not enough free space: this update
    // needs 1.2 GiB and the installation's volume has 700 MiB free (512 MiB
    // are kept free)", or with nothing known to be needed "Not enough free
    // space: the installation's volume has 300 MiB free (512 MiB are kept
    // free)". What is needed is rounded up, what is free down.
    std::string line() const;
    // The same figures short enough for the window's wide label: "Needs
    // 1.2 GiB, 700 MiB free (512 MiB are kept free)", or "300 MiB free
    // (512 MiB are kept free)".
    std::string reason() const;
};

// The shortfall when bytesNeeded do not fit in freeBytes with margin left
// free; with nothing needed, when less than the margin is free already (no
// write could be made). Nothing falls short when the free space is unknown
// (-1).
std::optional<SpaceShortfall> spaceShortfall(std::int64_t bytesNeeded, std::int64_t freeBytes, std::int64_t margin);
