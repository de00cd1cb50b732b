// Text splitting and text blocks: tokens with separators, blanks, empty tokens and quotes, the
// allocating and caller-vector entries with their refusals, and the size and lines of blocks.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_split.h"

namespace {

using Tokens = std::vector<std::string>;

Tokens Split(const char *text, const char *seps, const char *blanks, int flags) {
  Tokens out;
  char **v = al_split(seps, blanks, flags, text);
  for (char **p = v; p && *p; p++) out.push_back(*p);
  al_split_free(v);
  return out;
}

TEST(Split, Tokens) {
  struct Case {
    const char *text, *seps, *blanks;
    int flags;
    Tokens want;
  } cases[] = {
      {"a,,b", ",", "", 0, {"a", "", "b"}},
      {"a,,b", ",", "", AL_SPLIT_NO_EMPTY, {"a", "b"}},
      {"  x  : y ", ":", " ", 0, {"x", "y"}},
      {"'a:b':c", ":", "", AL_SPLIT_QUOTES, {"'a:b'", "c"}},
      {"\"a:b\":c", ":", "", AL_SPLIT_QUOTES, {"\"a:b\"", "c"}},
      {"'a:b':c", ":", "", 0, {"'a", "b'", "c"}},
      {"a,b,", ",", "", 0, {"a", "b"}},      // no empty last token
      {",a", ",", "", 0, {"", "a"}},         // an empty first token
      {",a", ",", "", AL_SPLIT_NO_EMPTY, {"a"}},
      {" a b\t c ", " \t", " \t", AL_SPLIT_NO_EMPTY, {"a", "b", "c"}},
      {"x y : z", ":", " ", 0, {"x y", "z"}},  // inner blanks stay
      {"Admin; other ,third", ":;,", " \t", AL_SPLIT_NO_EMPTY, {"Admin", "other", "third"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Split(c.text, c.seps, c.blanks, c.flags), c.want) << c.text;
  EXPECT_EQ(al_split(",", "", 0, nullptr), nullptr);
  EXPECT_EQ(al_split(",", " ", AL_SPLIT_NO_EMPTY, " , "), nullptr);  // no tokens
  EXPECT_EQ(Split("a 'b c' d", " ", " ", 0), (Tokens{"a", "'b", "c'", "d"}));
  char **v = al_split_blanks("one 'two three'  four");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Tokens(v, v + 3), (Tokens{"one", "'two three'", "four"}));
  EXPECT_EQ(v[3], nullptr);
  al_split_free(v);
}

TEST(Split, CountOnlyLeavesTextAlone) {
  char text[] = "a:b:c";
  int length = 0, count = 0;
  EXPECT_EQ(al_split_text(nullptr, text, ":", "", &length, 0, 0, &count), 3);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(length, 5);
  EXPECT_STREQ(text, "a:b:c");
}

TEST(Split, CallerVectorAndBuffer) {
  char text[] = "a|b|c";
  char *vec[4];
  char buf[6];
  int count = 0;
  EXPECT_EQ(al_split_into(text, vec, 3, nullptr, 0, "|", "", 0, &count), nullptr);  // 3 tokens, capacity 3
  EXPECT_EQ(al_split_into(text, vec, 4, buf, 5, "|", "", 0, &count), nullptr);      // buffer not above length
  ASSERT_EQ(al_split_into(text, vec, 4, buf, sizeof buf, "|", "", 0, &count), vec);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(text, "a|b|c");  // the copy was cut, not the text
  EXPECT_STREQ(vec[2], "c");
  EXPECT_EQ(vec[3], nullptr);
  ASSERT_EQ(al_split_inplace(text, vec, 4, "|", &count, "", 0), vec);
  EXPECT_STREQ(text, "a");
  EXPECT_EQ(al_split_into(nullptr, vec, 4, nullptr, 0, "|", "", 0, nullptr), nullptr);
}

TEST(Split, BarsBelowThirtyTwoFields) {
  std::string fields;
  for (int i = 0; i < 31; i++) fields += (i ? "|" : "") + std::to_string(i);
  char *vec[32];
  std::string ok = fields;
  ASSERT_EQ(al_split_bars(ok.data(), vec), vec);
  EXPECT_STREQ(vec[30], "30");
  EXPECT_EQ(vec[31], nullptr);
  std::string too_many = fields + "|31";
  EXPECT_EQ(al_split_bars(too_many.data(), vec), nullptr);
  EXPECT_EQ(al_split_bars(nullptr, vec), nullptr);
}

TEST(TextBlock, SizeAndLines) {
  struct Case {
    std::string text;
    int lines, width;
  } cases[] = {
      {"ab\ncd  ", 2, 2},          // trailing blanks of the last line do not count
      {"ab  \ncd", 2, 4},          // those of earlier lines do
      {"\x1b" "Rab", 1, 2},        // an escape sequence has no width
      {"a\x9b\x80\x81\x82z", 1, 3},  // one extended character
      {"ab\x9b\x80", 1, 2},        // an incomplete one ends the scan
      {"", 1, 0},
  };
  for (const Case &c : cases) {
    int lines = -1, width = -1;
    al_text_block_size(c.text.data(), int(c.text.size()), &lines, &width);
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(width, c.width) << c.text;
  }
  const char block[] = "first\nab  \nlast";
  char out[8];
  int width = -1;
  al_text_block_line(block, sizeof block - 1, 2, out, sizeof out, 3, &width);
  EXPECT_EQ(std::string(out, sizeof out), "ab      ");
  EXPECT_EQ(width, 2);
  al_text_block_line(block, sizeof block - 1, 4, out, sizeof out, 3, &width);
  EXPECT_EQ(std::string(out, sizeof out), "        ");
  EXPECT_EQ(width, 0);
  al_text_block_line(block, 0, 1, out, sizeof out, 3, &width);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(al_text_width_n(3, 0, "abc", 1), 3);
  EXPECT_EQ(al_text_width_n(3, 0, "a\x1b", 0), 1);
}

}  // namespace
