// Escape notation in both directions, key descriptions, integer text and substring position.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_esc.h"

namespace {

// The string is built from the returned count, since an unescaped result may hold zero bytes:
// "ab\0cd" without keep gives five bytes.
std::string unescape(const std::string &in, int keep) {
  char out[256];
  int n = al_unescape(in.c_str(), out, keep);
  return std::string(out, size_t(n));
}

// A limit of -1 sets no bound on the output, and the last argument of -1 lets the source run to
// its NUL.
std::string escape(const std::string &in, int mode, int limit = -1) {
  char out[256] = {};
  int n = al_escape(limit, in.c_str(), out, mode, -1);
  return std::string(out, size_t(n));
}

// The digits after a backslash are decimal unless they start with 0 (octal) or 0x (hex): \101 is
// 'e', \0101 is 'A'. At most three decimal or two hex digits are taken, so \2555 is byte 255 and a
// '5'. Byte 0x9B leads a four-byte character, which is dropped when cut short.
TEST(Unescape, Table) {
  struct Case {
    const char *in;
    int keep;
    std::string out;
  } cases[] = {
      {"a\\tb", 0, "a\tb"},       {"\\0x41", 0, "A"},   {"\\101", 0, "e"},        {"\\0101", 0, "A"},
      {"^A", 0, "\x01"},          {"\\q", 0, "q"},      {"\\E\\S\\N", 0, "\x1b \n"}, {"\\\\x", 0, "\\x"},
      {"\\\\x", 1, "\\\\x"},      {"\\^", 0, "^"},      {"\\0X4142", 0, "A42"},    {"\\2555", 0, std::string("\xff") + "5"},
      {"ab\\0cd", 1, "ab\\0cd"},  {"ab\\0cd", 0, std::string("ab\0cd", 5)},
      {"x\x9b\x80\x81\x82y", 0, "x\x9b\x80\x81\x82y"}, {"x\x9b\x80", 0, "x"},  // a cut extended character
  };
  for (const Case &c : cases) EXPECT_EQ(unescape(c.in, c.keep), c.out) << c.in;
}

// A limit never splits an escape or an extended character: two tabs with limit 3 give one \t, and
// a four-byte character with limit 3 gives nothing.
TEST(Escape, Table) {
  struct Case {
    std::string in;
    int mode, limit;
    std::string out;
  } cases[] = {
      {"\t\xc8", 8, -1, "\\t\\0310"},  {"\t\xc8", 16, -1, "\\t\\0xc8"}, {"\t\xc8", 316, -1, "\\t\xc8"},
      {"\t\xc8", 10, -1, "\\t\\200"},  {" ", 8, -1, "\\s"},            {" ", 108, -1, " "},
      {"\t\t", 8, 3, "\\t"},           {"a\\", 8, 2, "a\\"},            {"\x01^\\", 8, -1, "^A\\^\\\\"},
      {"\x9b\x81\x82\x83z", 208, -1, "\x9b\x81\x82\x83z"}, {"\x9b\x81\x82\x83", 208, 3, ""},
      {"\x85", 316, -1, "\\0x85"},     {"\x7f", 8, -1, "\\0177"},
  };
  for (const Case &c : cases) EXPECT_EQ(escape(c.in, c.mode, c.limit), c.out) << c.in << " mode " << c.mode;
}

TEST(Escape, SourceOfExactLengthEndingInExtendedLeadIsNotReadPast) {
  // Only `length` bytes are there (no terminator): the lead byte 0x9B at the end must not make
  // the escape look at the three bytes that would follow it.
  for (int mode : {208, 216, 310}) {
    // With n = 1 the lead byte is the whole source, and the result is empty.
    for (size_t n : {1, 2, 3}) {
      std::vector<char> src(n, 'a');
      src[n - 1] = char(0x9B);
      std::vector<char> exact(src);  // heap block of exactly n bytes
      char dst[64];
      int w = al_escape(sizeof dst, exact.data(), dst, mode, int(n));
      EXPECT_EQ(std::string(dst, size_t(w)), std::string(n - 1, 'a')) << mode << " " << n;
    }
  }
}

TEST(Escape, RoundTripOfEveryByte) {
  for (int base : {8, 10, 16})
    for (int b = 1; b < 256; b++) {
      // Zero is left out because it would end the source. The 'x' behind the byte shows that the
      // escape ends where it should and takes in nothing after it.
      std::string src(1, char(b));
      src += "x";
      EXPECT_EQ(unescape(escape(src, base), 0), src) << "byte " << b << " base " << base;
    }
}

TEST(Escape, TextBufferUsesOctalAndKeepsSpaces) {
  EXPECT_STREQ(al_escape_text("a b\x01\xff"), "a b^A\\0377");
}

// A tilde adds 2048 to the character (2048 + 97 = 2145). F21 is no known key name and falls back
// to its first character, while a prefix alone or an unknown escape gives 0.
TEST(KeyCode, Table) {
  struct Case {
    const char *in;
    int code;
  } cases[] = {{"F1", 1044}, {"f12", 1035}, {"F21", 'F'}, {"~a", 2145}, {"^C", 3}, {"a", 'a'}, {"", 0},
               {"~", 0},     {"^", 0},      {"\\t", 9},   {"\\0x1F", 31}, {"\\017", 15}, {"\\65", 65}, {"\\q", 0}};
  for (const Case &c : cases) EXPECT_EQ(al_key_code(c.in), c.code) << c.in;
}

TEST(SmallText, ItoaAndStrpos) {
  char buf[16];
  // Written as a subtraction because 2147483648 does not fit an int. Its text is the longest, 11
  // characters and a NUL.
  EXPECT_STREQ(al_itoa(-2147483647 - 1, buf), "-2147483648");
  EXPECT_EQ(al_itoa_n(-2147483647 - 1, buf, AL_ITOA_SIZE), 11);
  char small[4] = "xyz";
  EXPECT_EQ(al_itoa_n(12345, small, sizeof small), -1);  // cut, and still ended
  EXPECT_STREQ(small, "123");
  EXPECT_EQ(al_itoa_n(123, small, sizeof small), 3);
  // Positions count from 1, which leaves 0 for "not found" and for an empty search text.
  EXPECT_EQ(al_strpos("abcabc", "ca"), 3);
  EXPECT_EQ(al_strpos("abc", "d"), 0);
  EXPECT_EQ(al_strpos("", "a"), 0);
  EXPECT_EQ(al_strpos("abc", ""), 0);
}

}  // namespace
