// SHA-256 digests of many local files, computed by several threads at once so
// that a check of a large installation uses every core rather than one.
// Qt-free; each file is digested exactly as sha256FileUnlessStopped does.
#pragma once

#include "core/Sha256File.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The machine's number of hardware threads; 1 when it cannot be told.
unsigned defaultDigestThreadCount();

// The digest (and stamp, see FileDigest) of count paths, the i-th given by
// pathAt(i), in that order: the caller's paths are read where they are, not
// copied. threadCount threads (at least one, never more than there are
// paths) take the next undigested path as they become free; with one,
// everything runs on the calling thread and no thread is started. pathAt is
// called from all of them. stopRequested is asked between files and before
// every read of every file in flight, from all the digesting threads at
// once, so it must be safe to call concurrently. Once it returns true every
// thread ends promptly and each path not digested to its end holds no value.
std::vector<std::optional<FileDigest>> sha256FilesUnlessStopped(
    std::size_t count, const std::function<const std::string&(std::size_t)>& pathAt, unsigned threadCount,
    const std::function<bool()>& stopRequested);
