#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Digest.h"
#include "platform/Guid.h"
#include "platform/Random.h"

using namespace vell;

TEST(Guid, FormatHasUpperGroupsAndLowerThirdGroup) {
    static const std::regex form(
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9a-f]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    for (int i = 0; i < 200; ++i) {
        std::string g = MakeBracedGuid();
        ASSERT_EQ(g.size(), 38u);
        EXPECT_TRUE(std::regex_match(g, form)) << g;
    }
}

TEST(Guid, TenThousandAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) seen.insert(MakeBracedGuid());
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(ThreadRandom, SameSeedSameSequenceInRange) {
    SeedThreadRandom(1);
    // The first values of the classic C library generator seeded with 1.
    EXPECT_EQ(ThreadRand(), 41);
    EXPECT_EQ(ThreadRand(), 18467);
    EXPECT_EQ(ThreadRand(), 6334);
    SeedThreadRandom(12345);
    for (int i = 0; i < 1000; ++i) {
        int v = ThreadRand();
        EXPECT_GE(v, 0);
        EXPECT_LE(v, kThreadRandMax);
    }
}

// The first three draws of a thread, taken on a thread of its own.
std::vector<int> FirstDrawsOnANewThread(bool seedFromClock) {
    std::vector<int> draws;
    std::thread t([&] {
        if (seedFromClock) SeedThreadRandomFromClock();
        for (int i = 0; i < 3; ++i) draws.push_back(ThreadRand());
    });
    t.join();
    return draws;
}

TEST(ThreadRandom, ThreadsDoNotShareASequence) {
    // Threads one after the other, within one second, usually get the same identifier; an
    // unseeded thread would start from the fixed sequence of seed 1.
    const std::vector<int> seedOne = {41, 18467, 6334};
    for (bool fromClock : {true, false}) {
        std::set<std::vector<int>> seen;
        for (int i = 0; i < 4; ++i) {
            auto draws = FirstDrawsOnANewThread(fromClock);
            EXPECT_NE(draws, seedOne) << fromClock;
            seen.insert(draws);
        }
        // Three draws alike by chance: about one in 2^45.
        EXPECT_EQ(seen.size(), 4u) << fromClock;
    }
}

TEST(OsRandom, BytesDiffer) {
    EXPECT_NE(OsRandomBytes(32), OsRandomBytes(32));
    EXPECT_EQ(RandomHex(5).size(), 10u);
}

TEST(Digest, KnownValues) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto raw = Md5("abc");
    EXPECT_EQ(ToHex(raw.data(), 2, true), "9001");
}
