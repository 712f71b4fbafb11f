/*
 * Checks SHA-1 against published digests and its block engines against each other. An engine is a
 * block function handed to the Sha1 constructor, and the same message is fed whole, split or in
 * pieces, because the division among update calls must not change the digest. Further tests cover
 * the reset done by finish and the comparison of digests.
 */
#include "core/Sha1.h"
#include "core/Sha1Hex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Engine {
    const char* name;
    Sha1BlockFunction blocks;
};

// Every engine this CPU runs; both must give the published digests.
std::vector<Engine> Engines()
{
    std::vector<Engine> engines{{"portable", Sha1PortableBlocks()}};
    // The function gives null where the CPU lacks the SHA instructions, and a null engine must not
    // get into the list.
    if (Sha1ShaExtensionBlocks())
        engines.push_back({"sha-extensions", Sha1ShaExtensionBlocks()});
    return engines;
}

struct Vector {
    std::string message;
    const wchar_t* digest;
};

// The examples of FIPS 180-4 and its companion test vectors.
const std::vector<Vector>& FipsVectors()
{
    // The lengths are 0, 3, 56 and 112 bytes. Padding needs at least 9 bytes, so 56 no longer fit
    // into one block of 64 and spill into a second.
    static const std::vector<Vector> vectors = {
        {"", L"da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", L"a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         L"84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         L"a49b2446a02c645bf419f995b67091253a04a259"},
    };
    return vectors;
}

std::wstring DigestInPieces(Sha1BlockFunction engine, const std::string& message, std::size_t piece)
{
    Sha1 sha1(engine);
    // The piece must not be 0, or the loop would not advance. An empty message makes no update
    // call at all.
    for (std::size_t at = 0; at < message.size(); at += piece)
        sha1.update(message.data() + at, std::min(piece, message.size() - at));
    return Sha1ToHex(sha1.finish());
}

TEST(Sha1, GivesThePublishedDigestsAtEveryReadSplit)
{
    for (const auto& engine : Engines()) {
        for (const auto& v : FipsVectors()) {
            const auto& m = v.message;
            // Both ends are included, so the first or the second part is empty in turn.
            for (std::size_t split = 0; split <= m.size(); ++split) {
                Sha1 sha1(engine.blocks);
                sha1.update(m.data(), split);
                // A null pointer with size 0 must be accepted in mid-message without disturbing
                // the bytes already taken.
                sha1.update(nullptr, 0);
                sha1.update(m.data() + split, m.size() - split);
                EXPECT_EQ(Sha1ToHex(sha1.finish()), v.digest) << engine.name << " split " << split;
            }
            // The largest piece exceeds the message, and it gives the empty message one round as
            // well.
            for (std::size_t piece = 1; piece <= m.size() + 1; ++piece)
                EXPECT_EQ(DigestInPieces(engine.blocks, m, piece), v.digest) << engine.name << " piece " << piece;
        }
    }
}

TEST(Sha1, GivesThePublishedDigestOfAMillionAs)
{
    const std::string million(1000000, 'a');
    for (const auto& engine : Engines()) {
        // Sizes just below, at and above the 64-byte block: with 63 and 65 the bytes left over
        // change from call to call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                        std::size_t{65536}, million.size()}) {
            EXPECT_EQ(DigestInPieces(engine.blocks, million, piece), L"34aa973cd4c4daa4f61eeb2bdbad27316534016f")
                << engine.name << " piece " << piece;
        }
    }
}

// The engines on random input of every length over several blocks, where
// the padding spills into a second block or not.
TEST(Sha1, EnginesAgreeOnEveryLength)
{
    if (!Sha1ShaExtensionBlocks())
        GTEST_SKIP() << "this CPU has no SHA instructions";
    std::mt19937 random(7);
    std::string data(700, '\0');
    for (auto& c : data)
        c = static_cast<char>(random());
    // One update takes the whole input, so only the length varies; 55 is the last length padded
    // within one block and 56 the first that needs another.
    for (std::size_t length = 0; length <= data.size(); ++length) {
        const auto portable = DigestInPieces(Sha1PortableBlocks(), data.substr(0, length), 700);
        const auto extensions = DigestInPieces(Sha1ShaExtensionBlocks(), data.substr(0, length), 700);
        ASSERT_EQ(portable, extensions) << "length " << length;
    }
}

TEST(Sha1, FinishStartsAFreshDigest)
{
    Sha1 sha1;
    sha1.update("xyz", 3);
    // The result is dropped on purpose: without the reset the next digest would be that of xyzabc.
    sha1.finish();
    sha1.update("abc", 3);
    EXPECT_EQ(Sha1ToHex(sha1.finish()), L"a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1ToHex(sha1.finish()), L"da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1Digest, ComparesAllBytesAndKnowsTheZeroValue)
{
    Sha1Digest zero;
    EXPECT_TRUE(zero.isZero());
    // The first and the last byte, so a comparison that stops short is noticed.
    for (std::size_t i : {std::size_t{0}, std::size_t{19}}) {
        Sha1Digest other;
        other.bytes[i] = 1;
        EXPECT_FALSE(other.isZero());
        // This uses the unequal operator and the next line the equal one, so both are tested.
        EXPECT_NE(other, zero);
        EXPECT_FALSE(other == zero);
    }
    EXPECT_EQ(Sha1Digest{}, zero);
}

}  // namespace
