// The digest's thread: takes the queued pieces in order, one at a time.
#include "core/BackgroundSha256.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace {

constexpr qint64 fileReadSize = 1024 * 1024;
// The pieces a body is read in, at most: the spare buffers kept for reuse
// are enough for a full queue of them.
constexpr qint64 typicalPieceSize = 1024 * 1024;
// What the caller of wakeWhenDone digests itself rather than wait for.
constexpr qint64 finishHereBound = 1024 * 1024;

} // namespace

BackgroundSha256::BackgroundSha256(std::function<void()> wakeUpCall, qint64 bound)
    : wakeUp(std::move(wakeUpCall))
    , queueBound(bound)
    , maxSpares(size_t(bound / typicalPieceSize) + 2)
    , worker([this] { run(); })
{
}

BackgroundSha256::~BackgroundSha256()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        ++generation;
        wait = Wait::None;
    }
    changed.notify_all();
    worker.join();
}

void BackgroundSha256::reset()
{
    std::unique_lock<std::mutex> lock(mutex);
    ++generation;
    jobs.clear();
    queuedBytes = 0;
    wait = Wait::None;
    // A file prefix being read stops at its next read; a piece of bytes ends
    // within a few milliseconds.
    changed.wait(lock, [this] { return !busy; });
    digest.reset();
    spoiled = false;
}

void BackgroundSha256::addFilePrefix(const QString& path, qint64 length)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back({QByteArray(), path, length});
    }
    changed.notify_all();
}

void BackgroundSha256::add(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back({bytes, QString(), 0});
        queuedBytes += bytes.size();
    }
    changed.notify_all();
}

QByteArray BackgroundSha256::spareBuffer(int capacity)
{
    QByteArray buffer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!spares.empty()) {
            buffer = std::move(spares.back());
            spares.pop_back();
        }
    }
    buffer.reserve(capacity);
    buffer.resize(0);
    return buffer;
}

void BackgroundSha256::recycle(QByteArray buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (spares.size() < maxSpares)
        spares.push_back(std::move(buffer));
}

bool BackgroundSha256::wakeWhenRoom()
{
    return wakeWhen(Wait::Room);
}

bool BackgroundSha256::wakeWhenDone()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool onlyBytesLeft =
            std::all_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.path.isEmpty(); });
        if (!busy && !jobs.empty() && onlyBytesLeft && queuedBytes <= finishHereBound) {
            // A small rest the thread has not started on (the whole of a
            // small file, often) is digested here: sooner than a round trip
            // through the other thread, which a busy machine may not run for
            // a while.
            std::deque<Job> rest;
            rest.swap(jobs);
            busy = true;
            lock.unlock();
            for (const Job& job : rest)
                digest.update(job.bytes.constData(), size_t(job.bytes.size()));
            lock.lock();
            busy = false;
            queuedBytes = 0;
            for (Job& job : rest) {
                if (spares.size() < maxSpares)
                    spares.push_back(std::move(job.bytes));
            }
            changed.notify_all();
            return true;
        }
    }
    return wakeWhen(Wait::Done);
}

bool BackgroundSha256::wakeWhen(Wait condition)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (isMetLocked(condition))
        return true;
    wait = condition;
    return false;
}

std::string BackgroundSha256::finishHex()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return doneLocked(); });
    std::string hex = digest.finishHex();
    const bool wasSpoiled = spoiled;
    spoiled = false;
    return wasSpoiled ? std::string() : hex;
}

void BackgroundSha256::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        const unsigned generationAtStart = generation;
        lock.unlock();

        bool ok = true;
        if (job.path.isEmpty())
            digest.update(job.bytes.constData(), size_t(job.bytes.size()));
        else
            ok = digestFilePrefix(job.path, job.length, generationAtStart);

        lock.lock();
        busy = false;
        const qint64 jobSize = job.bytes.size();
        if (jobSize > 0 && spares.size() < maxSpares)
            spares.push_back(std::move(job.bytes));
        if (generation == generationAtStart) {
            queuedBytes -= jobSize;
            spoiled = spoiled || !ok;
        }
        const bool wakeNow = wait != Wait::None && isMetLocked(wait);
        if (wakeNow)
            wait = Wait::None;
        changed.notify_all();
        if (wakeNow && wakeUp)
            wakeUp();
    }
}

bool BackgroundSha256::digestFilePrefix(const QString& path, qint64 length, unsigned generationAtStart)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::vector<char> buffer(size_t(qMin(length, fileReadSize)));
    qint64 left = length;
    while (left > 0) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (generation != generationAtStart)
                return false;
        }
        const qint64 n = file.read(buffer.data(), qMin(left, fileReadSize));
        if (n <= 0)
            return false;
        digest.update(buffer.data(), size_t(n));
        left -= n;
    }
    return true;
}
