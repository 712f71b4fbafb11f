// SHA-256 digests of many local files, computed by several threads at once so
// that a check of a large installation uses every core rather than one.
// Qt-free; each file is digested exactly as sha256FileHexUnlessStopped does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The machine's number of hardware threads; 1 when it cannot be told.
unsigned defaultDigestThreadCount();

// The digest of every path, in the order given. threadCount threads (at least
// one, never more than there are paths) take the next undigested path as they
// become free; with one, everything runs on the calling thread and no thread
// is started. stopRequested is asked between files and before every read of
// every file in flight, from all the digesting threads at once, so it must be
// safe to call concurrently. Once it returns true every thread ends promptly
// and each path not digested to its end holds no value.
std::vector<std::optional<std::string>> sha256FilesHexUnlessStopped(
    const std::vector<std::string>& paths, unsigned threadCount, const std::function<bool()>& stopRequested);
