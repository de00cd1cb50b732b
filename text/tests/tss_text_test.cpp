// TSS text: characters and lengths with errors 39 and 40, counts that end inside a character,
// wide conversions and output sizes that would split a character, searching, single characters
// through the current converter, blanking of unconvertible characters, '%' masking, fields of
// the highest or lowest character and the display-escape recogniser.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/captured_log.h"
#include "text/tests/text_test_util.h"
#include "text/tss.h"
#include "text/tss_locale.h"

namespace {

using text_test::Bytes;
using text_test::Reports;

class TssTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    text_test::BindCodeweave();
    codeweave.TssSetUtftModeHandler([] { return 0; });  // plain TSS
  }
  void SetUp() override {
    text_test::CaptureReports();
    codeweave.TssSetCurrentConverterIndex(0);
  }
  void TearDown() override { tss_set_error_hook(nullptr); }
  static bool Reported(int number, const char *function) {
    for (const auto &r : Reports())
      if (r.text.find(tss_error_text(number)) != std::string::npos && r.text.find(function) != std::string::npos &&
          r.severity == 2)
        return true;
    return false;
  }
};

const std::string kAbc = Bytes({0x9B, 0x41, 0x42, 0x43});

TEST_F(TssTextTest, CharactersAndIncompleteOnes) {
  EXPECT_EQ(TSSmbs2wc("A"), 0x41u);
  EXPECT_EQ(TSSmbs2wc(kAbc.c_str()), 0x9B414243u);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(TSSmbs2wc(Bytes({0x9B, 0x41, 0}).c_str()), 0u);
  EXPECT_TRUE(Reported(40, "TSSmbs2wc"));

  std::string t = "a" + kAbc + "b";
  const char *p = TSSmbs_next(t.c_str());
  EXPECT_EQ(p, t.c_str() + 1);
  p = TSSmbs_next(p);
  EXPECT_EQ(p, t.c_str() + 5);
  EXPECT_EQ(TSSmbs_next(t.c_str() + 6), nullptr);  // the terminating zero
  Reports().clear();
  EXPECT_EQ(TSSmbs_next(Bytes({0x9B, 0x41}).c_str()), nullptr);
  EXPECT_TRUE(Reported(40, "TSSmbs2wc"));
}

TEST_F(TssTextTest, LengthsAndCountsThatEndInsideACharacter) {
  std::string t = "ab" + kAbc;
  EXPECT_EQ(TSSmblen_n(6, t.c_str()), 3);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(TSSmblen(t.c_str()), 3);
  for (int n : {3, 4, 5}) {  // the count ends inside the extended character
    Reports().clear();
    EXPECT_EQ(TSSmblen_n(n, t.c_str()), 2) << n;
    EXPECT_TRUE(Reported(39, "TSSmblen_n")) << n;
  }
  Reports().clear();
  EXPECT_EQ(TSSmblen(Bytes({'x', 0x9B, 0x41}).c_str()), 1);  // the text ends inside one
  EXPECT_TRUE(Reported(39, "TSSmblen_n"));
  EXPECT_EQ(TSSmblen_n(0, "abc"), 0);
  EXPECT_EQ(TSSmblen_n(-5, "abc"), 0);
}

TEST_F(TssTextTest, BytesOfCharacters) {
  struct Case {
    int n, limit;
    std::string text;
    int bytes;
  } cases[] = {
      {3, 10, "a", 3},           // two missing characters count as blanks
      {2, 10, kAbc + "x", 5},    //
      {3, 2, "abc", -1},         // the limit is used up first
      {0, 10, "abc", 0},         //
      {1, 3, kAbc, -1},          // the character does not fit the limit
      {4, 3, "a", -1},           // three missing, two bytes left
      {3, 3, "a", 3},            //
      {2, 10, "ab", 2},
  };
  for (const Case &c : cases) EXPECT_EQ(tss_bytes_of_chars(c.n, c.limit, c.text.c_str()), c.bytes) << c.n << " " << c.limit;
}

TEST_F(TssTextTest, Validity) {
  EXPECT_TRUE(TSSis_valid_wc(1));
  EXPECT_TRUE(TSSis_valid_wc(0xFF));
  EXPECT_FALSE(TSSis_valid_wc(0));
  EXPECT_FALSE(TSSis_valid_wc(0x9B));
  EXPECT_TRUE(TSSis_valid_wc(0x9B414243));
  EXPECT_FALSE(TSSis_valid_wc(0x9B004243));
  EXPECT_FALSE(TSSis_valid_wc(0x9B410043));
  EXPECT_FALSE(TSSis_valid_wc(0x9B414200));
  EXPECT_FALSE(TSSis_valid_wc(0x100));
  EXPECT_FALSE(TSSis_valid_wc(0x9A414243));
  EXPECT_EQ(TSSis_ascii_n("abc\x80", 3), 1);
  EXPECT_EQ(TSSis_ascii_n("abc\x80", 4), 0);
  EXPECT_EQ(TSSis_ascii_n("ab", 10), 1);
}

TEST_F(TssTextTest, WideConversions) {
  std::string t = "a" + kAbc + "b";
  TssWchar w[8];
  TSSmbstowcs(w, t.c_str());
  EXPECT_EQ(w[0], 'a');
  EXPECT_EQ(w[1], 0x9B414243u);
  EXPECT_EQ(w[2], 'b');
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(TSSwcslen(w), 3);
  EXPECT_EQ(TSSwcsmblen(w), 6);
  EXPECT_EQ(TSSwcschr(w, 'b'), w + 2);
  EXPECT_EQ(TSSwcschr(w, 0), nullptr);
  TssWchar copy[8];
  TSSwcscpy(copy, w);
  EXPECT_EQ(std::memcmp(copy, w, 4 * sizeof(TssWchar)), 0);

  TSSmbstowcs_n(2, w, t.c_str());
  EXPECT_EQ(TSSwcslen(w), 2);
  w[0] = 7;
  TSSmbstowcs_n(0, w, t.c_str());
  EXPECT_EQ(w[0], 0u);

  // Byte limit and output size.
  EXPECT_EQ(TSSmbstowcs_nb(4, w, t.c_str(), 8), 1);  // the character is cut by the limit
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(TSSmbstowcs_nb(5, w, t.c_str(), 8), 2);
  EXPECT_EQ(TSSmbstowcs_nb(32767, w, t.c_str(), 3), 2);  // out size 3: two characters and the 0
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(TSSmbstowcs_nb(32767, w, nullptr, 3), 0);

  char out[16];
  EXPECT_EQ(TSSwctomb(0x41, out), 1);
  EXPECT_EQ(TSSwctomb(0x9B414243, out), 4);
  EXPECT_EQ(std::string(out, 4), kAbc);
  TssWchar two[] = {0x41, 0x9B414243, 0};
  EXPECT_EQ(TSSwcstombs(out, two), 5);
  EXPECT_EQ(std::string(out), "A" + kAbc);

  // An output size that would split the extended character.
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(TSSwcstombs_n(32767, two, out, 4), 1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 0);
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(TSSwcstombs_n(32767, two, out, 5), 5);  // exactly full: no terminator
  EXPECT_EQ(out[5], 'z');
  EXPECT_EQ(TSSwcstombs_n(1, two, out, 16), 1);
  EXPECT_EQ(TSSwcsntombs(2, two, out), 5);
  EXPECT_EQ(TSSwcstombs_size(two, out, 2), 1);
}

TEST_F(TssTextTest, Searching) {
  std::string t = "xy" + kAbc + "z";
  std::string other = kAbc;
  EXPECT_EQ(TSSmbschr(t.c_str(), other.c_str()), t.c_str() + 2);
  EXPECT_EQ(TSSmbschr(t.c_str(), "z"), t.c_str() + 6);
  EXPECT_EQ(TSSmbschr(t.c_str(), "q"), nullptr);
  EXPECT_EQ(TSSmbschr_wc(t.c_str(), 0x9B414243), t.c_str() + 2);
  EXPECT_EQ(TSSmbschr_wc("", 'a'), nullptr);
  // The bytes 0x41 inside the extended character are no character of their own.
  EXPECT_EQ(TSSmbschr_wc(t.c_str(), 0x41), nullptr);
}

TEST_F(TssTextTest, SingleCharactersThroughTheCurrentConverter) {
  EXPECT_EQ(TSSwc2ext('A'), 0x41u);
  EXPECT_EQ(TSSext2wc(0x41), 0x41u);
  int cp1252 = TSSfind_converter("CP1252");
  ASSERT_GE(cp1252, 0);
  codeweave.TssSetCurrentConverterIndex(uint8_t(cp1252));
  EXPECT_EQ(TSSwc2ext(0x9B9C9D45), 0x85u);
  EXPECT_EQ(TSSext2wc(0x85), 0x9B9C9D45u);
  int cp936 = TSSfind_converter("CP936");
  ASSERT_GE(cp936, 0);
  codeweave.TssSetCurrentConverterIndex(uint8_t(cp936));
  EXPECT_EQ(TSSwc2ext(0x9B25B0A1), 0xB0A1u);
  EXPECT_EQ(TSSext2wc(0xB0A1), 0x9B25B0A1u);
  codeweave.TssSetCurrentConverterIndex(0);
  EXPECT_EQ(TSSwc2ext(0x9B25B0A1), 0u);  // not in Latin-1

  EXPECT_EQ(TSSfind_converter("ISO88591"), 0);
  EXPECT_EQ(TSSfind_converter("no such set"), -1);
  EXPECT_EQ(TSSnum_converters(), 29);
  const TssConverterInfo *info = TSSdescribe_converter(0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "ISO88591");
  EXPECT_EQ(TSSdescribe_converter(29), nullptr);
  EXPECT_EQ(TSSdescribe_converter(-1), nullptr);
}

TEST_F(TssTextTest, BlankUnconvertibleCharacters) {
  std::string cjk = Bytes({0x9B, 0x25, 0xB0, 0xA1});
  std::string t = "a" + cjk + "\xe9" + cjk + "b";
  EXPECT_EQ(TSSblank_unconvertible(t.data(), int(t.size())), 2);
  EXPECT_EQ(t, "a    \xe9    b");
  std::string plain = "abc\xe9";
  EXPECT_EQ(TSSblank_unconvertible(plain.data(), int(plain.size())), 0);
  EXPECT_EQ(plain, "abc\xe9");
  // A length that ends inside the character: the walk still ends, the bytes after it stay.
  std::string cut = "a" + cjk + "z";
  int first = TSSblank_unconvertible(cut.data(), 3);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(cut.substr(3), cjk.substr(2) + "z");
  // A lone 0x9B: nothing to convert, the walk moves on past it.
  std::string lone = Bytes({'a', 0x9B, 0x41});
  EXPECT_EQ(TSSblank_unconvertible(lone.data(), 3), 2);
}

// A converter that refuses every character and reports the bytes it consumed as it is told.
uint32_t fake_consumed = 0;
int32_t Refuse(const void *, void *, TssConversionControl *c) {
  c->inputConsumed = fake_consumed;
  c->charactersConverted = 0;
  c->outputWritten = 0;
  return -1;
}

TEST_F(TssTextTest, BlankingMovesOnWhenTheConverterConsumedNothing) {
  auto real = codeweave.CodeweaveTssToNative;
  codeweave.CodeweaveTssToNative = Refuse;
  struct Case {
    uint32_t consumed;
    std::string text;
    int length, first;
    std::string want;
  } cases[] = {
      {0, "a" + kAbc + "\xe9" "b", 7, 2, "a     b"},  // nothing consumed: the character, else one byte
      {0, "\xe9" + kAbc, 3, 1, "   " + kAbc.substr(2)},     // a character cut by the length: byte by byte
      {9, "a\xe9" + kAbc + "z", 4, 2, "a   " + kAbc.substr(2) + "z"},  // more than is left: the length
  };
  for (const Case &c : cases) {
    fake_consumed = c.consumed;
    std::string t = c.text;
    EXPECT_EQ(TSSblank_unconvertible(t.data(), c.length), c.first) << c.consumed;
    EXPECT_EQ(t, c.want) << c.consumed;
  }
  codeweave.CodeweaveTssToNative = real;
}

TEST_F(TssTextTest, MaskPercent) {
  std::string t = Bytes({'%', 0x9B, '%', 0x41, 0x42, '%'});
  char out[16];
  EXPECT_EQ(TSSmask_percent(sizeof out, t.c_str(), out, 1), 1);
  EXPECT_EQ(std::string(out), Bytes({'%', 0x9B, 0x01, 0x41, 0x42, '%'}));
  char back[16];
  EXPECT_EQ(TSSmask_percent(sizeof back, out, back, 0), 1);
  EXPECT_EQ(std::string(back), t);
  EXPECT_EQ(TSSmask_percent(4, t.c_str(), out, 1), 1);  // at most size-1 bytes
  EXPECT_EQ(std::strlen(out), 3u);
  EXPECT_EQ(TSSmask_percent(sizeof out, nullptr, out, 1), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(TssTextTest, DebugPrint) {
  testing::internal::CaptureStderr();
  TSSdebug_print(0, "%s=%d\n", "x", 5);
  TSSdebug_print(2, "%s", ("a\x1b" "5b\n" + Bytes({0x80, 0x8C, 0xE9, 0x01}) + kAbc).c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "x=5\na[ESC:5]b\nLDC(0)CF(1)<e9>^A[9b414243]");

  // Mode 1 writes the native code page (only the low two bits count); odd values of the readable
  // form; a '%' inside an extended character is no conversion.
  codeweave.TssSetCurrentConverterIndex(uint8_t(TSSfind_converter("CP1252")));
  std::string ellipsis = Bytes({0x9B, 0x9C, 0x9D, 0x45});
  std::string with_percent = Bytes({0x9B, 0x25, 0xB0, 0xA1});
  testing::internal::CaptureStderr();
  TSSdebug_print(1, ("<" + ellipsis + "%d>").c_str(), 7);
  TSSdebug_print(5, "%s", ellipsis.c_str());
  TSSdebug_print(4, "%s|", ellipsis.c_str());
  TSSdebug_print(2, "%s", Bytes({0x1F, 0x7F, ' '}).c_str());
  TSSdebug_print(0, ("%d" + with_percent + "\n").c_str(), 3);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "<\x85" "7>\x85" + ellipsis + "|<1f?><7f?> 3" + with_percent + "\n");
  codeweave.TssSetCurrentConverterIndex(0);
}

TEST_F(TssTextTest, FindTssAsksTheCurrentLocalesConverter) {
  for (TssWchar v : {TssWchar('A'), TssWchar(0xE9), TssWchar(0x9B25B0A1), TssWchar(0x9B9C9D45)})
    EXPECT_EQ(TSSfind_tss(v), codeweave.TssFindTss(v, TSScurrent_locale()->set)) << std::hex << v;
}

TEST_F(TssTextTest, FieldsOfTheHighestOrLowestCharacter) {
  TssLocale &l = *TSScurrent_locale();
  TssLocale saved = l;
  const TssWchar values[8] = {0x9B414241, 0x9BBFFFF8, 0x9B414243, 0x9B414244, 0x21, 0x7E, 0x22, 0x7D};
  std::memcpy(l.tss, values, sizeof values);
  struct Case {
    int kind, size;
    std::string field;
  } cases[] = {
      {0, 6, Bytes({0x9B, 0xBF, 0xFF, 0xF8, ' ', ' '})},
      {1, 8, Bytes({0x9B, 0x41, 0x42, 0x44, 0x9B, 0x41, 0x42, 0x44})},
      {2, 3, "~~~"},
      {3, 2, "}}"},
      {4, 5, Bytes({0x9B, 0x41, 0x42, 0x41, ' '})},
      {5, 3, "   "},  // smaller than one character: blanks
      {6, 2, "!!"},
      {7, 1, "\""},
  };
  for (const Case &c : cases) {
    char field[16];
    std::memset(field, 'z', sizeof field);
    TssStringSetUltim(c.kind, field, c.size);
    EXPECT_EQ(std::string(field, size_t(c.size)), c.field) << c.kind;
    EXPECT_EQ(field[c.size], 'z') << c.kind;
  }
  // A single-byte value for a multibyte kind fills every byte.
  l.tss[TSS_MB_DB_MAX] = 0xFF;
  char field[4];
  TssStringSetUltim(0, field, 4);
  EXPECT_EQ(std::string(field, 4), "\xff\xff\xff\xff");
  // Kind 8 is refused: the field is zero-filled.
  {
    ntv_test::CapturedLog log;
    std::memset(field, 'z', 4);
    TssStringSetUltim(8, field, 4);
    EXPECT_EQ(std::string(field, 4), std::string(4, '\0'));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Unknown flag");
  }
  l = saved;
}

TEST_F(TssTextTest, ReplaceMaxChar) {
  std::string t = "a" + Bytes({0x9B, 0xBF, 0xFF, 0xF8}) + "b" + Bytes({0x9B, 0xBF, 0xFF, 0xF8});
  TSSreplace_max_char(t.data(), 0x9B414243);
  EXPECT_EQ(t, "a" + kAbc + "b" + kAbc);
}

// The recogniser over a byte sequence: its results.
std::vector<int> Steps(const std::string &bytes) {
  int state = 0, count = 0;
  std::vector<int> r;
  for (unsigned char c : bytes) r.push_back(TSSesc_step(&state, &count, c));
  return r;
}

TEST_F(TssTextTest, EscapeStep) {
  EXPECT_EQ(Steps("a\x1b" "5b"), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(Steps(Bytes({0x1B, 0x03, 'x'})), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(Steps(Bytes({0x1B, 0x12, 'x'})), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(Steps(Bytes({0x1B, 0x13, 'p', 'x'})), (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ(Steps(Bytes({0x1B, 'd', 'p', 'x'})), (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ(Steps(Bytes({0x1B, 0x14, 'p', 'q', 'x'})), (std::vector<int>{1, 2, 2, 2, 0}));
  // 0x16-0x19: two bytes, a length byte, then that many bytes.
  EXPECT_EQ(Steps(Bytes({0x1B, 0x16, 'a', 'b', 0x22, 'c', 'd', 'x'})), (std::vector<int>{1, 2, 2, 2, 2, 2, 2, 0}));
  // A length of 0: the sequence ends at the next byte, which is ordinary.
  EXPECT_EQ(Steps(Bytes({0x1B, 0x19, 'a', 'b', 0x20, 'x'})), (std::vector<int>{1, 2, 2, 2, 2, 0}));
  EXPECT_EQ(Steps(Bytes({0x1B, 'z', 'x'})), (std::vector<int>{1, 0, 0}));
  int state = 9, count = 0;
  EXPECT_EQ(TSSesc_step(&state, &count, 'a'), 0);
  EXPECT_EQ(state, 0);
}

}  // namespace
