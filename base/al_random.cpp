// The pseudo-random generator: state, seeding and drawing. The seed table, the mask table and
// the congruential constants are fixed for the system: texts scrambled by one program are read
// back by every other, so they never change.
#include "base/al_random.h"

namespace {

constexpr int kLagSize = 55;
constexpr int kLagShort = 24;
constexpr int kLagWrap = 21;  // partner of the entries below kLagShort: entry i + 21
constexpr int kShuffleSize = 256;
constexpr int32_t kOutputMask = (1 << 23) - 1;
constexpr int32_t kBelowBound = (1 << 27) - 1;

// Fractional parts of the square roots of the first 32 primes.
constexpr uint32_t kSeedTable[32] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
    0xCBBB9D5D, 0x629A292A, 0x9159015A, 0x152FECD8, 0x67332667, 0x8EB44A87, 0xDB0C2E0D, 0x47B5481D,
    0xAE5F9156, 0xCF6C85D3, 0x2F73477D, 0x6D1826CA, 0x8B43D457, 0xE360B596, 0x1C456002, 0x6F196331,
    0xD94EBEB1, 0x0CC4A611, 0x261DC1F2, 0x5815A7BE, 0x70B7ED67, 0xA1513C69, 0x44F93635, 0x720DCDFD,
};

// Masks m0..m3 of the word as it is, rotated right by 8, left by 16 and left by 8. Each group
// is one permutation of the four bytes: the 24 permutations in lexicographic order of the source
// byte of result bytes 0..3, every third one (2, 5, 8, ...) left out. The comment gives the
// source bytes of result bytes 3..0.
constexpr uint32_t kMaskTable[16][4] = {
    {0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000},  // 3210
    {0x0000FFFF, 0x00FF0000, 0x00000000, 0xFF000000},  // 2310
    {0x000000FF, 0x00FFFF00, 0xFF000000, 0x00000000},  // 1320
    {0x000000FF, 0x00000000, 0x0000FF00, 0xFFFF0000},  // 2130
    {0xFFFF0000, 0x000000FF, 0x00000000, 0x0000FF00},  // 3201
    {0x00000000, 0x00FF00FF, 0x00000000, 0xFF00FF00},  // 2301
    {0x00000000, 0xFFFFFFFF, 0x00000000, 0x00000000},  // 0321
    {0x00000000, 0x000000FF, 0x00FFFF00, 0xFF000000},  // 2031
    {0xFF000000, 0x00000000, 0x000000FF, 0x00FFFF00},  // 3102
    {0x00000000, 0x00FF0000, 0xFF0000FF, 0x0000FF00},  // 1302
    {0x0000FF00, 0xFFFF0000, 0x000000FF, 0x00000000},  // 0312
    {0x00000000, 0x00000000, 0xFFFFFFFF, 0x00000000},  // 1032
    {0x00000000, 0x00000000, 0x00000000, 0xFFFFFFFF},  // 2103
    {0x00FF0000, 0x00000000, 0xFF000000, 0x0000FFFF},  // 1203
    {0x00FFFF00, 0xFF000000, 0x00000000, 0x000000FF},  // 0213
    {0x00000000, 0x0000FF00, 0xFFFF0000, 0x000000FF},  // 1023
};

constexpr bool MasksArePermutations() {
  for (const auto &g : kMaskTable) {
    if ((g[0] | g[1] | g[2] | g[3]) != 0xFFFFFFFF) return false;
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++)
        if (g[i] & g[j]) return false;
  }
  return true;
}
static_assert(MasksArePermutations());

struct RandomState {
  uint32_t lag[kLagSize];
  int index;
  uint32_t shuffle[kShuffleSize];
  uint32_t lcg;
};

constexpr uint32_t Step(uint32_t x) { return x * AL_RANDOM_MULTIPLIER + AL_RANDOM_ADDEND; }
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr RandomState Seeded(uint32_t s) {
  RandomState st{};
  uint32_t x = s < 32 ? kSeedTable[s] : kSeedTable[s % 32] ^ s;
  for (int i = kLagSize - 1; i >= 0; i--) st.lag[i] = x = Step(x);
  for (int i = kShuffleSize - 1; i >= 0; i--) st.shuffle[i] = x = Step(x);
  st.index = int(x % kLagSize);
  st.lcg = x;
  return st;
}

// Before any seeding the generator runs as after al_random_seed(0).
constinit RandomState state = Seeded(0);

}  // namespace

void al_random_seed(int32_t seed) { state = Seeded(static_cast<uint32_t>(seed)); }

int32_t al_random() {
  int i = state.index;
  uint32_t partner = state.lag[i >= kLagShort ? i - kLagShort : i + kLagWrap];
  uint32_t r = state.lag[i] -= partner;
  state.index = i == kLagSize - 1 ? 0 : i + 1;
  state.lcg = Step(state.lcg);
  uint32_t &slot = state.shuffle[r >> 24];
  uint32_t o = slot;
  slot = state.lcg;
  const uint32_t *m = kMaskTable[(r & 0x3C) >> 2];
  uint32_t v = (o & m[0]) | (Rotr(o, 8) & m[1]) | (Rotl(o, 16) & m[2]) | (Rotl(o, 8) & m[3]);
  return int32_t(v & kOutputMask);
}

int32_t al_random_below(int32_t n) {
  if (n <= 0) return -1;
  int32_t r;
  if (n >= kBelowBound) {
    // No multiple of n lies below the bound, so the rejection loop would never end.
    r = al_random();
  } else {
    int64_t q;
    do {
      r = al_random();
      q = (int64_t(r) / n + 1) * n;
    } while (q >= kBelowBound);
  }
  return n - 1 - r % n;
}
