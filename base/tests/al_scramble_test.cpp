// Tests of the stored-text scrambler: fixed scrambled forms, round trips over generated texts
// and every seed, the length limit, escapes, and malformed scrambled input.
#include "base/al_scramble.h"

#include <ctime>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "base/al_random.h"
#include "base/al_scramble_int.h"

namespace {

std::string Scramble(const std::string &text, int seed) {
  char out[AL_SCRAMBLED_LEN + 1] = {};
  if (al_scramble_seeded(out, text.c_str(), seed) != 0) return "<refused>";
  return out;
}

std::string Descramble(const std::string &form) {
  char out[AL_SCRAMBLED_LEN] = {};
  if (al_descramble(form.c_str(), out) != 0) return "<refused>";
  return out;
}

// Scrambles a plain form of 31 characters as it stands, without escaping, so that tests can
// put any escape text under a scrambled form.
std::string ScrambleRaw(const std::string &plain, int seed) {
  al_random_seed(seed);
  std::string out(1, char(0x21 + seed));
  for (char c : plain) {
    int o = (unsigned char)c + al_random_below(93);
    out += char(o > 0x7E ? o - 94 : o);
  }
  return out;
}

std::string Pad(std::string plain) { return plain + std::string(31 - plain.size(), '\\'); }

// Scrambled forms that other programs and stored files rely on: they never change.
TEST(AlScramble, FixedForms) {
  struct Case {
    std::string text;
    int seed;
    const char *form;
  };
  const Case cases[] = {
      {"secret", 0, R"x(!vga*v;y}sNDVe\^med><(jqI'>ctHU>)x"},
      {"", 45, R"x(N1g0bLZn|BR]9m;}rf,yy=<!~w]w:]`1)x"},
      {"pass word", 90, R"x({85P{),RZJxT::Z,6ROT^H.p>T7ReqGl)x"},
      {"a\\", 12, R"x(-ly\{xl5.%s."V\FbF6sFsCsJXVr'4|#)x"},
      {"0123456789012345678901234567890", 77, R"x(nws9(kq%mo3_Fv$-wVaDg;}tX0A<y,qu)x"},
      {"x><5}y", 3, R"x($`Y0{P7:"]Xny":~m~<|g%=Wd)my~kx))x"},
      {"caf\xe9\x01", 61, R"x(^.\#OB/6P3ZP1H]]Rq"vf>T~{t'N<re))x"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Scramble(c.text, c.seed), c.form) << c.text;
    EXPECT_EQ(Descramble(c.form), c.text) << c.form;
  }
}

// The escaped length of a text, counted independently of the scrambler.
size_t EscapedLength(const std::string &t) {
  size_t n = 0;
  for (size_t i = 0; i < t.size(); i++) {
    unsigned char c = t[i];
    bool esc = c < 0x21 || c > 0x7E || (c == '>' && i + 1 < t.size() && t[i + 1] == '<') ||
               (c == '\\' && i + 1 == t.size());
    n += esc ? std::to_string(int(static_cast<signed char>(c))).size() + 3 : 1;
  }
  return n;
}

TEST(AlScramble, GeneratedTextsRoundTripUnderEverySeed) {
  std::mt19937 gen(20240611);
  const std::string pool = "ab><}\\-0123456789 \t~!";
  int fitted = 0;
  for (int n = 0; n < 6000; n++) {
    std::string t;
    size_t len = gen() % 36;
    for (size_t i = 0; i < len; i++) {
      switch (gen() % 3) {
        case 0: t += char(0x21 + gen() % 94); break;        // any printable character
        case 1: t += pool[gen() % pool.size()]; break;      // characters the escapes use
        default: t += char(1 + gen() % 255); break;         // any byte but NUL
      }
    }
    int seed = n % 91;
    std::string form = Scramble(t, seed);
    if (EscapedLength(t) > 31) {
      EXPECT_EQ(form, "<refused>") << t;
      continue;
    }
    fitted++;
    ASSERT_EQ(form.size(), 32u) << t;
    for (char c : form) ASSERT_TRUE(c >= 0x21 && c <= 0x7E) << form;
    EXPECT_EQ(form[0], char(0x21 + seed));
    EXPECT_EQ(Descramble(form), t) << "seed " << seed;
  }
  EXPECT_GT(fitted, 2000);
}

TEST(AlScramble, EdgeTexts) {
  struct Case {
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {"", true},
      {std::string(31, 'p'), true},               // no room left for padding
      {std::string(32, 'p'), false},
      {std::string(30, 'p') + "\\", false},       // the final backslash's escape makes it 35
      {std::string(26, 'p') + "\\", true},        // 26 + "><92}"
      {"a\\", true},
      {"\\\\\\", true},
      {"\\", true},
      {"a b", true},                              // blank as "><32}"
      {"\xe9\xff\x80\x7f", true},                 // "><-23}><-1}><-128}><127}" fits in 24
      {std::string(7, '\x01'), true},             // 7 x 4 = 28
      {std::string(8, '\x01'), false},            // 32
      {"><5}", true},                             // reads back as typed, not as byte 5
      {"><", true},
      {">>><<<", true},
      {"pw><-23}x", true},
  };
  for (const Case &c : cases) {
    std::string form = Scramble(c.text, 50);
    if (!c.fits) {
      EXPECT_EQ(form, "<refused>") << c.text;
      continue;
    }
    EXPECT_EQ(Descramble(form), c.text) << c.text;
  }
}

TEST(AlScramble, RefusedTextLeavesOutputAlone) {
  char out[AL_SCRAMBLED_LEN + 1] = "unchanged";
  EXPECT_EQ(al_scramble(out, std::string(200, 'x').c_str()), -1);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(al_scramble(out, nullptr), -1);
}

TEST(AlScramble, SeedComesFromProcessIdAndClock) {
  char out[AL_SCRAMBLED_LEN + 1];
  time_t before = time(nullptr);
  ASSERT_EQ(al_scramble(out, "hunter2"), 0);
  time_t after = time(nullptr);
  int seed = out[0] - 0x21;
  EXPECT_GE(seed, 0);
  EXPECT_LE(seed, 90);
  // (process id mod 10) x 9 + (seconds mod 10); the two terms overlap, so compare the sum.
  bool matches = false;
  for (time_t t = before; t <= after; t++) matches |= seed == (getpid() % 10) * 9 + int(t % 10);
  EXPECT_TRUE(matches) << seed;
  EXPECT_EQ(Descramble(out), "hunter2");
}

// Escapes as other programs may have written them under a scrambled form.
TEST(AlDescramble, EscapesInThePlainForm) {
  struct Case {
    const char *plain;
    std::string text;
  };
  const Case cases[] = {
      {"a><32}b", "a b"},
      {"><-23}", "\xe9"},
      {"><233}", "\xe9"},             // the unsigned spelling of the same byte
      {"><0}", "><0}"},               // no NUL byte inside a text
      {"><1234}", "><1234}"},          // more than three digits
      {"><256}", "><256}"},
      {"><}", "><}"},
      {"><12", "><12"},
      {"><-}", "><-}"},
      {">>><9}<", ">>\t<"},
      {"x><92}", "x\\"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Descramble(ScrambleRaw(Pad(c.plain), 20)), c.text) << c.plain;
}

TEST(AlDescramble, MalformedInputIsRefused) {
  std::string good = Scramble("secret", 9);
  std::string with_blank = good;
  with_blank[5] = ' ';
  std::string with_high = good;
  with_high[31] = '\x80';
  for (const std::string &bad : {std::string(), good.substr(0, 31), with_blank, with_high}) {
    char out[AL_SCRAMBLED_LEN] = "junk";
    EXPECT_EQ(al_descramble(bad.c_str(), out), -1) << bad;
    EXPECT_STREQ(out, "");
  }
  char out[AL_SCRAMBLED_LEN] = "junk";
  EXPECT_EQ(al_descramble(nullptr, out), -1);
  EXPECT_STREQ(out, "");
  // A scrambled field inside a longer line: only its 32 characters are read.
  EXPECT_EQ(Descramble(good + ":staff"), "secret");
}

}  // namespace
