// Lookup keys: hash and unhash round trips over random codes and every context, the key
// alphabet, the length limits, the all-zero code and the -dbglts self-check.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/services.h"
#include "text/label_key.h"

namespace {

// The buffer is prefilled with 'Z', so the returned string ends only where lookupkey_hash wrote
// its zero; a key left without one would come back with extra characters.
std::string Hash(const std::string &code, int context) {
  char key[LOOKUPKEY_SIZE];
  std::memset(key, 'Z', sizeof key);
  EXPECT_EQ(lookupkey_hash(code.c_str(), context, key), 0);
  return key;
}

// The context starts at -1, outside the range 0 to 255, so a call that leaves it unset can't pass
// for one that found context 0.
std::pair<std::string, int> Unhash(const std::string &key) {
  char code[LOOKUPKEY_CODE_SIZE];
  int context = -1;
  EXPECT_EQ(lookupkey_unhash(key.c_str(), code, &context), 0);
  return {code, context};
}

TEST(LookupKey, AlphabetTablesArePermutations) {
  bool seen[256] = {};
  for (int c = 0; c < 256; c++) {
    unsigned code = lookupkey_code(static_cast<unsigned char>(c));
    // Must stop the test on failure, since code indexes seen[] on the next line.
    ASSERT_LT(code, 256u);
    EXPECT_FALSE(seen[code]) << c;
    seen[code] = true;
    EXPECT_EQ(lookupkey_char(code), c);
  }
  // The 64 alphabet characters take codes 0 to 63 and bytes from 0x80 keep their own value, so the
  // other 64 bytes must fill 64 to 127; the checks of 0 and 0x7F pin the two ends.
  for (int i = 0; i < 64; i++) EXPECT_EQ(lookupkey_code(LOOKUPKEY_ALPHABET[i]), unsigned(i));
  for (int c = 0x80; c < 256; c++) EXPECT_EQ(lookupkey_code(static_cast<unsigned char>(c)), unsigned(c));
  EXPECT_EQ(lookupkey_code(0), 64u);
  EXPECT_EQ(lookupkey_code(0x7F), 127u);
}

TEST(LookupKey, RandomCodesInEveryContextRoundTrip) {
  // A fixed seed repeats the same codes on each run, so a failure can be reproduced.
  std::mt19937 rng(27);
  for (int context = 0; context < 256; context++) {
    for (int round = 0; round < 20; round++) {
      int n = 1 + int(rng() % LOOKUPKEY_CODE_MAX);
      std::string code;
      for (int i = 0; i < n; i++) code += LOOKUPKEY_ALPHABET[rng() % 64];
      std::string key = Hash(code, context);
      ASSERT_FALSE(key.empty());
      ASSERT_LE(key.size(), size_t(LOOKUPKEY_MAX));
      // Key symbols come from 32 consecutive characters, which is five bits per symbol.
      for (char c : key) ASSERT_TRUE(c >= 0x40 && c <= 0x5F) << key;
      auto [back, ctx] = Unhash(key);
      ASSERT_EQ(back, code) << key;
      ASSERT_EQ(ctx, context) << code;
    }
  }
}

TEST(LookupKey, ArbitraryBytesRoundTrip) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; round++) {
    int n = 1 + int(rng() % LOOKUPKEY_CODE_MAX);
    std::string code;
    // Zero is left out because it would end the C string early. Trailing blanks are then stripped,
    // as the hash drops them and the round trip would return a shorter code; a code of blanks
    // alone becomes the empty code.
    for (int i = 0; i < n; i++) code += char(1 + rng() % 255);
    while (!code.empty() && code.back() == ' ') code.pop_back();
    int context = int(rng() % 256);
    auto [back, ctx] = Unhash(Hash(code, context));
    ASSERT_EQ(back, code);
    ASSERT_EQ(ctx, context);
  }
}

TEST(LookupKey, SimilarCodesGiveUnrelatedKeys) {
  EXPECT_NE(Hash("tdsls4100", 1), Hash("tdsls4101", 1));
  EXPECT_NE(Hash("tdsls4100", 1), Hash("tdsls4100", 2));
  // Mixing runs downward: a change of the first character reaches the low symbols of the key.
  EXPECT_NE(Hash("tdsls4100", 1).substr(2, 3), Hash("udsls4100", 1).substr(2, 3));
}

TEST(LookupKey, LimitsAndTrailingBlanks) {
  // Only the first 17 characters count: "rst" is dropped without an error, as Hash also expects a
  // return of 0.
  EXPECT_EQ(Hash("abcdefghijklmnopqrst", 7), Hash("abcdefghijklmnopq", 7));
  EXPECT_EQ(Unhash(Hash("abcdefghijklmnopqrst", 7)).first, "abcdefghijklmnopq");
  EXPECT_EQ(Hash("label   ", 3), Hash("label", 3));
  EXPECT_EQ(Unhash(Hash("label   ", 3)).first, "label");
  // The code of the alphabet character with code 0, in context 0: still a key.
  std::string zero(1, LOOKUPKEY_ALPHABET[0]);
  std::string key = Hash(zero, 0);
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(Unhash(key), std::make_pair(zero, 0));
  EXPECT_EQ(Unhash(Hash("", 0)), std::make_pair(std::string(), 0));
  EXPECT_EQ(Unhash(Hash("", 9)), std::make_pair(std::string(), 9));
}

TEST(LookupKey, UnhashOfShortEmptyAndLongKeys) {
  // A blank ends a key, so one that begins with a blank reads like the empty key: empty code,
  // context 0.
  EXPECT_EQ(Unhash(""), std::make_pair(std::string(), 0));
  EXPECT_EQ(Unhash(" ABC"), std::make_pair(std::string(), 0));
  std::string key = Hash("abcdefghijklmnopq", 200);
  // Seventeen code bytes and one context byte are 144 bits, and 29 symbols of five bits hold 145.
  ASSERT_EQ(key.size(), 29u);
  // A key of 35 characters is read as its first 29; a blank ends a key.
  EXPECT_EQ(Unhash(key + "ABCDEF"), Unhash(key));
  EXPECT_EQ(Unhash(Hash("abc", 4) + " tail"), std::make_pair(std::string("abc"), 4));
  // Keys that no hash made unhash to something, never outside their buffers.
  std::mt19937 rng(9);
  for (int round = 0; round < 5000; round++) {
    std::string k;
    // Lengths run from 0 to 34, past the 29 symbols that are read.
    for (int i = 0, n = int(rng() % 35); i < n; i++) k += char(0x40 + rng() % 32);
    char code[LOOKUPKEY_CODE_SIZE];
    int context = 0;
    lookupkey_unhash(k.c_str(), code, &context);
    // The code buffer starts uninitialised, so this also shows that a terminator was written
    // inside it.
    ASSERT_LT(std::strlen(code), size_t(LOOKUPKEY_CODE_SIZE));
    ASSERT_TRUE(context >= 0 && context < 256);
  }
}

TEST(LookupKey, DebugSelfCheckIsQuietWhenTheKeyIsRight) {
  // The flags are global to the process and must be put back for the tests that follow.
  uint32_t saved = vsh_debug_flags;
  vsh_debug_flags |= 0x10000000;
  testing::internal::CaptureStderr();
  std::string key = Hash("tccom100", 1);
  Hash("a.b_c", 255);
  std::string err = testing::internal::GetCapturedStderr();
  vsh_debug_flags = saved;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Unhash(key), std::make_pair(std::string("tccom100"), 1));
}

}  // namespace
