// Work is handed out one path at a time through an atomic index: taking a
// path costs one atomic increment and no lock, so 20,000 small files gain from
// a second thread, and a few huge files still spread evenly to the end.
#include "core/ParallelDigests.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

unsigned defaultDigestThreadCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::optional<FileDigest>> sha256FilesUnlessStopped(
    std::size_t count, const std::function<const std::string&(std::size_t)>& pathAt, unsigned threadCount,
    const std::function<bool()>& stopRequested)
{
    std::vector<std::optional<FileDigest>> digests(count);
    std::atomic<std::size_t> next{0};
    // Each slot of digests is written by the one thread that took its index.
    const auto digestUntilDone = [&] {
        for (std::size_t index = next++; index < count; index = next++) {
            if (stopRequested && stopRequested())
                return;
            digests[index] = sha256FileUnlessStopped(pathAt(index), stopRequested);
        }
    };

    const std::size_t helpers =
        std::min<std::size_t>(std::max(1u, threadCount), std::max<std::size_t>(1, count)) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(digestUntilDone);
        } catch (const std::system_error&) {
            // No thread to be had (a process limit): the ones running and the
            // calling thread still digest every path, only fewer at a time.
            break;
        }
    }
    digestUntilDone();
    for (std::thread& thread : threads)
        thread.join();
    return digests;
}
