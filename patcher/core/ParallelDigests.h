// SHA-256 digests of many local files, computed by several threads at once so
// that a check of a large installation uses every core rather than one.
// Qt-free; each file is digested exactly as sha256FileUnlessStopped does.
#pragma once

#include "lists/Sha256File.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The machine's number of hardware threads; 1 when it cannot be told.
unsigned defaultDigestThreadCount();

// Digests count paths, the i-th given by pathAt(i), and hands each result
// (digest and stamp, see FileDigest) to done(i, result) as it comes: nothing
// is held for the caller, who keeps what it needs where it wants it.
// threadCount threads (at least one, never more than there are paths) take
// the next undigested path as they become free; with one, everything runs
// on the calling thread and no thread is started. pathAt and done are
// called from all of them, done once for each path digested to its end and
// never twice for one i. stopRequested is asked between files and before
// every read of every file in flight, from all the digesting threads at
// once, so it must be safe to call concurrently. Once it returns true every
// thread ends promptly and done is not called for any path not digested to
// its end.
void sha256FilesUnlessStopped(std::size_t count, const std::function<std::string(std::size_t)>& pathAt,
                              const std::function<void(std::size_t, const FileDigest&)>& done,
                              unsigned threadCount, const std::function<bool()>& stopRequested);
