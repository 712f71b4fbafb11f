// SHA-1 as published in FIPS 180-4: a portable engine with the 80 rounds
// unrolled, and an engine on the x86 SHA instructions chosen at run time.
#include "core/Sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Turns a byte stream of any length into a 20-byte SHA-1 digest. Sha1::update hands whole 64-byte
// blocks to an engine function and keeps the remainder in buffer_; finish pads that remainder,
// runs the last one or two blocks and resets the object. Both engines read and write the five
// chaining words in the same order, so an object works with either one. FastestBlocks picks one on
// first use and keeps that choice for the process. The x86 engine exists only under this macro,
// since it needs the target attribute and cpuid.h of GCC and Clang.
#define KORVANE_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// n must be from 1 to 31: n = 0 would shift by 32, which C++ leaves undefined.
inline std::uint32_t RotateLeft(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t LoadBigEndian(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One round t of the 80; the caller rotates the roles of a..e instead of
// moving the values, and keeps the message schedule in a 16-word ring.
template <int T>
inline void Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                  std::uint32_t (&w)[16], const std::uint8_t* block)
{
    std::uint32_t word;
    if constexpr (T < 16) {
        word = LoadBigEndian(block + 4 * T);
        w[T] = word;
    } else {
        // (T + 13) & 15 is the slot of word T - 3, and the others are T - 8, T - 14 and T - 16.
        // Round 16 reads w[13], w[8], w[2] and w[0], then overwrites w[0], whose old value no
        // later round needs.
        word = RotateLeft(w[(T + 13) & 15] ^ w[(T + 8) & 15] ^ w[(T + 2) & 15] ^ w[T & 15], 1);
        w[T & 15] = word;
    }
    std::uint32_t f;
    std::uint32_t k;
    if constexpr (T < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999u;
    } else if constexpr (T < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
    } else if constexpr (T < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDCu;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
    }
    // The new a is built in e, because the next round receives this e as its a; b is rotated in
    // place to serve as the next c.
    e += RotateLeft(a, 5) + f + k + word;
    b = RotateLeft(b, 30);
}

// Five rounds bring the roles back to where they started.
template <int T>
inline void FiveRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                       std::uint32_t (&w)[16], const std::uint8_t* block)
{
    Round<T>(a, b, c, d, e, w, block);
    Round<T + 1>(e, a, b, c, d, w, block);
    Round<T + 2>(d, e, a, b, c, w, block);
    Round<T + 3>(c, d, e, a, b, w, block);
    Round<T + 4>(b, c, d, e, a, w, block);
}

template <std::size_t... I>
inline void EightyRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                         std::uint32_t (&w)[16], const std::uint8_t* block, std::index_sequence<I...>)
{
    (FiveRounds<static_cast<int>(I) * 5>(a, b, c, d, e, w, block), ...);
}

void PortableBlocks(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count)
{
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    std::uint32_t w[16];
    for (; count != 0; --count, blocks += 64) {
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        EightyRounds(a, b, c, d, e, w, blocks, std::make_index_sequence<16>{});
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

#ifdef KORVANE_SHA1_X86

// Lets these functions use the SHA and SSE4.1 instructions without a compiler flag for the whole
// file. ShaExtensionBlocks may therefore run only after CpuHasShaExtensions has returned true.
#define KORVANE_SHA_TARGET __attribute__((target("sha,sse4.1")))

struct ShaNiState {
    __m128i abcd;
    __m128i e[2];
    __m128i m[4];
};

// Four rounds G (of twenty groups) on the message words m[G % 4], with the
// schedule of later groups advanced alongside: each group G finishes the
// words of group G + 1, mixes into G + 2 and starts G + 3.
template <int G>
KORVANE_SHA_TARGET __attribute__((always_inline)) inline void ShaNiGroup(ShaNiState& s)
{
    // The two e registers take turns. Group 0 adds the chaining e as it stands; later groups get e
    // from the a of four rounds earlier, which sha1nexte rotates by 30 and adds to the message
    // words.
    __m128i& current = s.e[G % 2];
    if constexpr (G == 0)
        current = _mm_add_epi32(current, s.m[0]);
    else
        current = _mm_sha1nexte_epu32(current, s.m[G % 4]);
    s.e[(G + 1) % 2] = s.abcd;
    // Words 16 to 79 belong to groups 4 to 19, which sets the range of G in each schedule step.
    // The words of group 4 live in m[0]: msg1 starts them at G = 1, the xor follows at G = 2 and
    // msg2 finishes them at G = 3.
    if constexpr (G >= 3 && G <= 18)
        s.m[(G + 1) % 4] = _mm_sha1msg2_epu32(s.m[(G + 1) % 4], s.m[G % 4]);
    // G / 5 selects the round function and constant: groups 0 to 4 (rounds 0 to 19) give 0, groups
    // 15 to 19 give 3. The instruction takes it as an immediate, so G has to be a template
    // parameter.
    s.abcd = _mm_sha1rnds4_epu32(s.abcd, current, G / 5);
    if constexpr (G >= 1 && G <= 16)
        s.m[(G + 3) % 4] = _mm_sha1msg1_epu32(s.m[(G + 3) % 4], s.m[G % 4]);
    if constexpr (G >= 2 && G <= 17)
        s.m[(G + 2) % 4] = _mm_xor_si128(s.m[(G + 2) % 4], s.m[G % 4]);
}

template <std::size_t... G>
KORVANE_SHA_TARGET __attribute__((always_inline)) inline void ShaNiGroups(ShaNiState& s, std::index_sequence<G...>)
{
    (ShaNiGroup<static_cast<int>(G)>(s), ...);
}

KORVANE_SHA_TARGET void ShaExtensionBlocks(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count)
{
    // The instructions keep a in the highest lane; the message words are big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    ShaNiState s;
    s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // Only the top lane carries e. The lower three must be zero, because group 0 adds all four
    // lanes to message words; the sha1nexte at the end of each block keeps them zero.
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; count != 0; --count, blocks += 64) {
        const __m128i abcdBefore = s.abcd;
        const __m128i eBefore = e;
        for (int i = 0; i < 4; ++i)
            s.m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
        s.e[0] = e;
        ShaNiGroups(s, std::make_index_sequence<20>{});
        // After group 19, e[0] holds a from before the last four rounds.
        e = _mm_sha1nexte_epu32(s.e[0], eBefore);
        s.abcd = _mm_add_epi32(s.abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

bool CpuHasShaExtensions()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!ssse3 || !sse41 || __get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 29)) != 0;
}

#endif

Sha1BlockFunction FastestBlocks()
{
    static const Sha1BlockFunction fastest = [] {
        const auto extensions = Sha1ShaExtensionBlocks();
        return extensions ? extensions : Sha1PortableBlocks();
    }();
    return fastest;
}

}  // namespace

bool Sha1Digest::isZero() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

Sha1BlockFunction Sha1PortableBlocks()
{
    return &PortableBlocks;
}

Sha1BlockFunction Sha1ShaExtensionBlocks()
{
#ifdef KORVANE_SHA1_X86
    static const bool available = CpuHasShaExtensions();
    return available ? &ShaExtensionBlocks : nullptr;
#else
    return nullptr;
#endif
}

Sha1::Sha1() : Sha1(FastestBlocks()) {}

// engine_ is not null after this, so update and finish call it without a check.
Sha1::Sha1(Sha1BlockFunction engine) : engine_(engine ? engine : FastestBlocks())
{
    reset();
}

void Sha1::reset()
{
    std::memset(buffer_, 0, sizeof buffer_);
    buffered_ = 0;
    total_ = 0;
    std::memcpy(state_, kInitialState, sizeof state_);
}

// Between calls buffered_ stays below 64 and total_ counts only bytes already hashed. After 100
// bytes into a fresh object, 64 are hashed and 36 wait; 30 more bytes give 28 to complete that
// block and leave 2 waiting. A size of 0 returns before data is read, so data may be null then.
void Sha1::update(const void* data, std::size_t size)
{
    auto bytes = static_cast<const std::uint8_t*>(data);
    if (size == 0)
        return;
    if (buffered_ != 0) {
        const auto take = std::min<std::size_t>(size, 64 - static_cast<std::size_t>(buffered_));
        std::memcpy(buffer_ + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        size -= take;
        if (buffered_ < 64)
            return;
        engine_(state_, buffer_, 1);
        total_ += 64;
        buffered_ = 0;
    }
    const std::size_t whole = size / 64;
    if (whole != 0) {
        engine_(state_, bytes, whole);
        total_ += static_cast<std::uint64_t>(whole) * 64;
        bytes += whole * 64;
        size -= whole * 64;
    }
    if (size != 0) {
        std::memcpy(buffer_, bytes, size);
        buffered_ = size;
    }
}

Sha1Digest Sha1::finish()
{
    const std::uint64_t bits = (total_ + buffered_) * 8;
    std::size_t used = static_cast<std::size_t>(buffered_);
    buffer_[used++] = 0x80;
    // The length needs 8 bytes after the padding; spill into a second block
    // when fewer are left in the first.
    const std::size_t end = used <= 56 ? 64 : 128;
    // For a 3-byte message used is 4, so bytes 4 to 55 become zero and the length fills 56 to 63.
    // With 56 bytes waiting, used is 57 and end is 128, so two blocks are hashed.
    std::memset(buffer_ + used, 0, end - 8 - used);
    for (int i = 0; i < 8; ++i)
        buffer_[end - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    engine_(state_, buffer_, end / 64);

    Sha1Digest digest;
    for (int i = 0; i < 5; ++i) {
        digest.bytes[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
        digest.bytes[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
        digest.bytes[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
        digest.bytes[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
    }
    reset();
    return digest;
}
