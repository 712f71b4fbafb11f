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

void sha256FilesUnlessStopped(std::size_t count, const std::function<std::string(std::size_t)>& pathAt,
                              const std::function<void(std::size_t, const FileDigest&)>& done,
                              unsigned threadCount, const std::function<bool()>& stopRequested)
{
    std::atomic<std::size_t> next{0};
    // Each index is taken, and so handed to done, by one thread only.
    const auto digestUntilDone = [&] {
        for (std::size_t index = next++; index < count; index = next++) {
            if (stopRequested && stopRequested())
                return;
            if (const std::optional<FileDigest> digest = sha256FileUnlessStopped(pathAt(index), stopRequested))
                done(index, *digest);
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
}
