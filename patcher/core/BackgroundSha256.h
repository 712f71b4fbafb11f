// A SHA-256 computed on a thread of its own while the bytes it is fed go on
// arriving: a download's body is digested beside its transfer instead of
// between two reads of the network, and the kept part of a resumed file is
// read back and digested without holding up the window.
#pragma once

#include "lists/Sha256File.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BackgroundSha256
{
public:
    // Bytes handed over and not yet digested, by default: past the bound the
    // feeder is asked to wait (wakeWhenRoom), so memory stays flat however fast
    // bytes arrive. Several digests side by side share this much between
    // them; the spare buffers kept for reuse follow the bound.
    static constexpr qint64 defaultQueueBound = 16 * 1024 * 1024;

    // wakeUp is called on the digest's own thread when a wait that was asked
    // for (wakeWhenRoom, wakeWhenDone) is over; it must only post a message.
    explicit BackgroundSha256(std::function<void()> wakeUp, qint64 queueBound = defaultQueueBound);
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Starts a new digest: whatever is queued or being read is dropped, and
    // a wait asked for is forgotten. Returns once the thread has let go.
    void reset();
    // The first length bytes of a file, read on the digest's thread. A file
    // that is shorter or cannot be read spoils the digest (finishHex).
    void addFilePrefix(const QString& path, qint64 length);
    // Bytes that follow; shared, not copied.
    void add(const QByteArray& bytes);
    // An empty buffer for the next bytes with room for at least capacity:
    // one that the thread is done with when there is one, so that a body
    // passes through the same few blocks of memory instead of one fresh
    // allocation per piece. Hand it to add, or back with recycle.
    QByteArray spareBuffer(int capacity);
    void recycle(QByteArray buffer);

    // True when there is room now; otherwise wakeUp comes once there is.
    bool wakeWhenRoom();
    // True when everything given has been digested; otherwise wakeUp comes
    // once it has.
    bool wakeWhenDone();
    // Once everything is digested: the digest of all that was given since
    // the last reset, 64 lower-case hex digits, or empty when a file prefix
    // could not be read whole. Starts a new digest.
    std::string finishHex();

private:
    struct Job {
        QByteArray bytes;
        QString path; // a file prefix when not empty
        qint64 length = 0;
    };
    enum class Wait { None, Room, Done };

    void run();
    // Digests a file prefix; false when it could not be read whole or a
    // reset came in between.
    bool digestFilePrefix(const QString& path, qint64 length, unsigned generationAtStart);
    bool hasRoomLocked() const { return queuedBytes < queueBound; }
    bool doneLocked() const { return jobs.empty() && !busy; }
    bool isMetLocked(Wait condition) const { return condition == Wait::Room ? hasRoomLocked() : doneLocked(); }
    // True when the condition holds now; otherwise wakeUp comes once it does.
    bool wakeWhen(Wait condition);

    const std::function<void()> wakeUp;
    const qint64 queueBound;
    const size_t maxSpares;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::vector<QByteArray> spares;
    qint64 queuedBytes = 0;
    bool busy = false;
    bool stopping = false;
    bool spoiled = false;
    unsigned generation = 0;
    Wait wait = Wait::None;
    Sha256Stream digest; // used by the thread while busy, else under the lock
    std::thread worker;
};
