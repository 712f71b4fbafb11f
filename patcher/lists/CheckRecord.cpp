// The record's reader streams the file through a fixed buffer and its digest
// at once: nothing the file claims decides how much is held in memory.
#include "lists/CheckRecord.h"

#include "lists/LocalPath.h"
#include "lists/PatcherOwnFiles.h"
#include "lists/RelativePath.h"
#include "lists/Sha256File.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <type_traits>
#include <vector>

namespace {

constexpr char kMagic[8] = {'T', 'W', 'C', 'H', 'K', 'R', 'E', 'C'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kChunkBytes = 64 * 1024;

// A length of zero is the end mark in the file, so an empty path would cut the record short. A
// path over the limit would make the reader reject the whole record.
bool isRecordable(const std::string& path)
{
    return !path.empty() && path.size() <= checkRecordMaxPathBytes;
}

} // namespace

// Bytes gather in piece and go to sink in large pieces. The digest takes them as they enter piece,
// so where the flushes fall has no effect on the sum.
struct CheckRecordWriter::State {
    CheckRecordStart start;
    std::function<bool(const char*, std::size_t)> sink;
    std::vector<char> piece;
    Sha256Stream digest;
    std::string lastPath;
    std::uint32_t count = 0;
    // Stays set once sink returns false: later flushes drop their bytes without calling sink
    // again, and add and finish keep returning false.
    bool refused = false;

    void bytes(const void* data, std::size_t size)
    {
        const char* begin = static_cast<const char*>(data);
        piece.insert(piece.end(), begin, begin + size);
        digest.update(data, size);
    }
    template <typename T>
    void integer(T value)
    {
        unsigned char out[sizeof(T)];
        // Low byte first whatever the machine's own order: 0x0102 in two bytes is written as 02
        // 01. Shifting the unsigned form keeps negative values well defined.
        auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i, bits >>= 8)
            out[i] = static_cast<unsigned char>(bits & 0xff);
        bytes(out, sizeof out);
    }
    void flush()
    {
        if (!refused && !piece.empty())
            refused = !sink(piece.data(), piece.size());
        piece.clear();
    }
};

namespace {

// Reads exact amounts through one buffer, digesting what it hands out.
class Reader
{
public:
    explicit Reader(std::ifstream& in)
        : in(in)
        , buffer(kChunkBytes)
    {
    }

    // The size may exceed the buffer, since the loop refills as often as needed. On false, out may
    // already be partly overwritten.
    bool bytes(void* out, std::size_t size, bool digested = true)
    {
        auto* target = static_cast<char*>(out);
        while (size > 0) {
            if (position == filled && !refill())
                return false;
            const std::size_t n = std::min(size, filled - position);
            std::memcpy(target, buffer.data() + position, n);
            if (digested)
                digest.update(buffer.data() + position, n);
            position += n;
            target += n;
            size -= n;
        }
        return true;
    }
    template <typename T>
    bool integer(T& value)
    {
        unsigned char in[sizeof(T)];
        if (!bytes(in, sizeof in))
            return false;
        std::make_unsigned_t<T> bits = 0;
        // Starts from the last byte, the highest one: 02 01 gives 0x01, then 0x0102.
        for (std::size_t i = sizeof(T); i-- > 0;)
            bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | in[i]);
        value = static_cast<T>(bits);
        return true;
    }
    // The digest of everything handed out so far, then whether the file ends
    // with exactly that digest.
    bool endsWithItsDigest()
    {
        const Sha256Digest expected = digest.finish();
        Sha256Digest stored{};
        if (!bytes(stored.data(), stored.size(), false) || stored != expected)
            return false;
        // A single byte after the stored digest makes refill succeed, and the record is rejected.
        return position == filled && !refill();
    }

private:
    bool refill()
    {
        // A short last read sets the stream's end state but still delivers its bytes through
        // gcount. Only the next call stops here.
        if (!in.good())
            return false;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        filled = static_cast<std::size_t>(in.gcount());
        position = 0;
        return filled > 0;
    }

    std::ifstream& in;
    std::vector<char> buffer;
    // Equal to filled means nothing is left to hand out, so the two zeros make the first read
    // refill.
    std::size_t position = 0;
    std::size_t filled = 0;
    Sha256Stream digest;
};

} // namespace

// Entries reach each while the file is still being parsed, before the closing count and digest are
// checked. They count only if a start is returned; on nullopt the caller has to discard what it
// collected.
std::optional<CheckRecordStart> readCheckRecord(
    const std::string& fileName, std::size_t maxEntries,
    const std::function<void(const std::string& path, const CheckRecordEntry& entry)>& each)
{
    const std::optional<std::filesystem::path> local = localPath(fileName);
    if (!local)
        return std::nullopt;
    std::ifstream in(*local, std::ios::in | std::ios::binary);
    if (!in)
        return std::nullopt;
    Reader reader(in);

    char magic[sizeof kMagic];
    std::uint32_t version = 0;
    CheckRecordStart start;
    if (!reader.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0
        || !reader.integer(version) || version != kVersion || !reader.integer(start.time)
        || !reader.integer(start.device))
        return std::nullopt;

    std::string path, previous;
    std::uint32_t count = 0;
    for (;;) {
        std::uint16_t length = 0;
        if (!reader.integer(length) || length > checkRecordMaxPathBytes)
            return std::nullopt;
        if (length == 0)
            break;
        // Tested after the end mark, so a record with exactly maxEntries entries still passes.
        if (count == maxEntries)
            return std::nullopt;
        path.resize(length);
        CheckRecordEntry entry;
        if (!reader.bytes(path.data(), length) || !reader.integer(entry.stamp.size)
            || !reader.integer(entry.stamp.modified) || !reader.integer(entry.stamp.changed)
            || !reader.integer(entry.stamp.device) || !reader.integer(entry.stamp.fileId)
            || !reader.bytes(entry.sha256.data(), entry.sha256.size()))
            return std::nullopt;
        // Strictly ascending: one entry per path. A path that no check could
        // have recorded (outside the folder, the patcher's own) marks a file
        // this writer did not make.
        if ((count > 0 && !(previous < path)) || !isSafeRelativePath(path) || isPatcherOwnPath(path))
            return std::nullopt;
        // The accepted path becomes previous for the next comparison, and path takes over the old
        // storage for reuse.
        previous.swap(path);
        ++count;
        each(previous, entry);
    }
    std::uint32_t claimed = 0;
    if (!reader.integer(claimed) || claimed != count || !reader.endsWithItsDigest())
        return std::nullopt;
    return start;
}

CheckRecordWriter::CheckRecordWriter(const CheckRecordStart& start, std::function<bool(const char*, std::size_t)> sink)
    : state(std::make_unique<State>())
{
    state->start = start;
    state->sink = std::move(sink);
    // Fullness is tested only after a whole entry is in, so piece can grow past kChunkBytes by
    // nearly one entry.
    state->piece.reserve(kChunkBytes + checkRecordMaxPathBytes + 128);
    state->bytes(kMagic, sizeof kMagic);
    state->integer(kVersion);
    state->integer(start.time);
    state->integer(start.device);
}

CheckRecordWriter::~CheckRecordWriter() = default;

// An entry that can't be recorded is skipped, not reported: true means only that sink has refused
// nothing so far. Paths must arrive in ascending order; after "b", both "a" and a second "b" are
// skipped and "c" is taken.
bool CheckRecordWriter::add(const std::string& path, const CheckRecordEntry& entry)
{
    if (!isRecordable(path) || !state->start.canVouchFor(entry.stamp)
        || (state->count > 0 && !(state->lastPath < path)))
        return !state->refused;
    state->lastPath = path;
    ++state->count;
    state->integer(static_cast<std::uint16_t>(path.size()));
    state->bytes(path.data(), path.size());
    state->integer(entry.stamp.size);
    state->integer(entry.stamp.modified);
    state->integer(entry.stamp.changed);
    state->integer(entry.stamp.device);
    state->integer(entry.stamp.fileId);
    state->bytes(entry.sha256.data(), entry.sha256.size());
    if (state->piece.size() >= kChunkBytes)
        state->flush();
    return !state->refused;
}

bool CheckRecordWriter::finish()
{
    // The zero length ends the entries. With none added, the record is the header, this mark, a
    // count of 0 and the digest.
    state->integer(std::uint16_t(0));
    state->integer(state->count);
    const Sha256Digest sum = state->digest.finish();
    // Goes straight into piece, because the sum can't cover itself and the digest is already
    // closed. Hence finish is called once, after the last add.
    state->piece.insert(state->piece.end(), sum.begin(), sum.end());
    state->flush();
    return !state->refused;
}
