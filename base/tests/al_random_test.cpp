// Tests of the pseudo-random generator: fixed sequences that pin its constants, the ranges of
// al_random and al_random_below, and seeds outside the seed table.
#include "base/al_random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::vector<int32_t> Draw(int32_t seed, int count) {
  al_random_seed(seed);
  std::vector<int32_t> v;
  for (int i = 0; i < count; i++) v.push_back(al_random());
  return v;
}

// The first draws after each seed. Stored scrambled texts depend on these: they never change.
TEST(AlRandom, FixedSequencesPinTheConstants) {
  struct Case {
    int32_t seed;
    std::vector<int32_t> first;
  };
  const Case cases[] = {
      {0, {8280995, 497268, 794871, 2460664, 1897182, 264826}},
      {1, {1968824, 4506540, 4756289, 167285, 6836923, 5894640}},
      {31, {459879, 185723, 3281250, 8163151, 7352651, 1438754}},
      {32, {2327300, 259947, 797692, 2500498, 7413739, 7958960}},
      {33, {3967275, 3879640, 8208724, 1849530, 4817110, 1918724}},
      {90, {8194005, 4197318, 4034652, 6224760, 1365352, 708023}},
      {1000, {8363273, 1496813, 7051339, 247600, 3803405, 667876}},
      {-1, {1184048, 165659, 6126191, 4543851, 3811503, 5636223}},
      {INT32_MIN, {2961667, 6673780, 683204, 7495958, 8024125, 645345}},
  };
  for (const Case &c : cases) EXPECT_EQ(Draw(c.seed, 6), c.first) << "seed " << c.seed;
  EXPECT_EQ(AL_RANDOM_MULTIPLIER, 1664525u);
  EXPECT_EQ(AL_RANDOM_ADDEND, 1013904223u);
}

TEST(AlRandom, BelowDrawsPinned) {
  al_random_seed(7);
  std::vector<int32_t> got;
  for (int i = 0; i < 8; i++) got.push_back(al_random_below(93));
  EXPECT_EQ(got, (std::vector<int32_t>{85, 27, 92, 26, 3, 38, 84, 40}));
  got.clear();
  for (int i = 0; i < 3; i++) got.push_back(al_random_below(1000003));
  EXPECT_EQ(got, (std::vector<int32_t>{787337, 140819, 222032}));
}

TEST(AlRandom, SameSeedSameSequenceAcrossTheLagTable) {
  // Long enough to wrap the 55-entry lag table and reuse shuffle slots several times.
  EXPECT_EQ(Draw(42, 2000), Draw(42, 2000));
  EXPECT_NE(Draw(42, 20), Draw(43, 20));
  EXPECT_NE(Draw(10, 20), Draw(42, 20));  // 42 uses table entry 10 mixed with the seed
}

TEST(AlRandom, ValuesStayBelowTwoToThe23AndUseTheTopBit) {
  al_random_seed(3);
  int32_t max = 0;
  for (int i = 0; i < 20000; i++) {
    int32_t r = al_random();
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 1 << 23);
    max = std::max(max, r);
  }
  EXPECT_GE(max, 1 << 22);
}

TEST(AlRandom, BelowStaysInRangeAndReachesEveryValue) {
  al_random_seed(11);
  std::set<int32_t> seen;
  for (int i = 0; i < 20000; i++) {
    int32_t d = al_random_below(93);
    ASSERT_GE(d, 0);
    ASSERT_LE(d, 92);
    seen.insert(d);
  }
  EXPECT_EQ(seen.size(), 93u);
  EXPECT_EQ(al_random_below(1), 0);
}

// n at or above 2^27 - 1 would make the rejection loop endless; n <= 0 has no answer.
TEST(AlRandom, BelowWithHugeOrNonPositiveBound) {
  for (int32_t n : {(1 << 27) - 1, 1 << 27, INT32_MAX}) {
    int32_t d = al_random_below(n);
    EXPECT_GE(d, 0) << n;
    EXPECT_LT(d, n) << n;
  }
  EXPECT_EQ(al_random_below(0), -1);
  EXPECT_EQ(al_random_below(-5), -1);
}

}  // namespace
