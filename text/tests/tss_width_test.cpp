// Display width, fitting and right-to-left text: the plain widths with escapes, code features and
// LDC characters; the UTF-T widths beside ICU's own properties; columns and fits of wide strings
// and fields; TSSfit_width with each flag and the mark; reversal (long texts whole, escapes and
// code features kept) and mirroring (extended characters untouched); the font character set.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "tests/test_util.h"
#include "text/tests/text_test_util.h"
#include "text/tss_icu.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"

namespace {

using text_test::Bytes;

std::string Tss(const std::string &utf8) {
  char out[512];
  TssConversionControl c = {uint32_t(utf8.size()), 0xFFFFFFFFu, sizeof out - 1, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf8ToTss(utf8.data(), out, &c);
  return n < 0 ? std::string("?") : std::string(out, size_t(n));
}

class TssWidthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { text_test::BindCodeweave(); }
  void SetUp() override {
    codeweave.TssSetUtftModeHandler([] { return 0; });
    TSSset_store_mode(1);
    codeweave.TssSetCurrentConverterIndex(0);
    text_test::CaptureReports();
  }
};

struct Fitted {
  std::string text;
  int result;
  int end;
};
Fitted Fit(const std::string &src, int columns, int mark, int flags, int target_bytes = 64) {
  char target[64];
  std::memset(target, 'Z', sizeof target);
  char *end = nullptr;
  int r = TSSfit_width(src.c_str(), target, int(src.size()), target_bytes, columns, &end, mark, flags);
  int e = int(end - target);
  return {std::string(target, size_t(e)), r, e};
}

TEST_F(TssWidthTest, PlainWidths) {
  EXPECT_EQ(TSSwc_width_plain('a'), 1);
  EXPECT_EQ(TSSwc_width_plain(0x1F), 0);
  EXPECT_EQ(TSSwc_width_plain(0x7F), 0);
  EXPECT_EQ(TSSwc_width_plain(0x85), 1);  // LDC
  EXPECT_EQ(TSSwc_width_plain(0x90), 0);  // code feature
  EXPECT_EQ(TSSwc_width_plain(0xE9), codeweave.TssWcLegacyWidth(0xE9));
  std::string esc = Bytes({0x1B, 0x14, 'p', 'q'});  // ESC 0x14 and two bytes: no column
  std::string t = "ab" + esc + Bytes({0x8B, 0x80}) + "c" + Bytes({0x9B, 0x41, 0x42, 0x43});
  int ext = TSSwc_width_plain(0x9B414243u);
  EXPECT_EQ(TSSmbswidth(t.c_str(), -1), 4 + ext);
  EXPECT_EQ(TSSmbswidth(t.c_str(), 0), 0);
  EXPECT_EQ(TSSmbswidth(t.c_str(), 3), 2);
  EXPECT_EQ(TSSmbswidth(t.c_str(), int(t.size()) - 1), 4);  // the cut character is not measured

  const TssWchar wide[] = {'a', 0x1B, '3', 'b', 0x9B414243u, 'c', 0};
  EXPECT_EQ(TSSwcswidth(wide, 0), 3 + ext);
  EXPECT_EQ(TSSwcswidth(wide, 4), 2);
  EXPECT_EQ(TSSwcs_column(wide, 6), -1);
  EXPECT_EQ(TSSwcs_column(wide, 5), 2 + ext);
  EXPECT_EQ(TSSwcs_column(wide, 0), 0);
  const TssWchar abc[] = {'a', 'b', 'c', 0};
  EXPECT_EQ(TSSwcs_column(abc, 3), -1);
  EXPECT_EQ(TSSwcs_column(abc, 2), 2);
  EXPECT_EQ(TSSmbs_column("abc", 3, 2), 2);
  EXPECT_EQ(TSSmbs_column("abc", 2, 2), -1);

  int w = -1;
  EXPECT_EQ(TSSwcswidth_fit(abc, 2, &w), 2);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(TSSwcswidth_fit(abc, 3, &w), -1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(TSSwcswidth_fit(wide, 2, nullptr), 4 + (ext ? 0 : 1));
  // A field of 6 bytes holding "abc": its padding blanks count too.
  EXPECT_EQ(TSSmbswidth_fit("abc", 6, 6), -1);
  EXPECT_EQ(TSSmbswidth_fit("abc", 6, 4), 4);
  EXPECT_EQ(TSSmbswidth_fit("abcdef", 6, 4), 4);
}

TEST_F(TssWidthTest, UtftWidthsFollowIcu) {
  codeweave.TssSetUtftModeHandler([] { return 1; });
  TSSset_store_mode(2);
  EXPECT_EQ(TSSmbswidth(Tss("e\xcc\x81").c_str(), -1), 1);      // a combining accent takes none
  EXPECT_EQ(TSSmbswidth(Tss("\xe4\xb8\x80").c_str(), -1), 2);   // a wide ideograph two
  EXPECT_EQ(TSSmbswidth(Tss("\xef\xbc\xa1").c_str(), -1), 2);   // fullwidth A
  EXPECT_EQ(TSSmbswidth(Tss("a\xe2\x83\x9d").c_str(), -1), 1);  // enclosing mark
  std::string mixed = "x" + Bytes({0x1B, 0x14, 'p', 'q', 0x8B, 0x80}) + Tss("\xe4\xb8\x80y");
  EXPECT_EQ(TSSmbswidth(mixed.c_str(), -1), 5);
  EXPECT_EQ(TSSmbswidth(mixed.c_str(), 2), 1);
  // Ambiguous width from the converter: 1 for Latin-1, the converter's own for CP932.
  std::string ambiguous = Tss("\xc2\xb1");  // U+00B1 PLUS-MINUS SIGN
  EXPECT_EQ(TSSmbswidth(ambiguous.c_str(), -1), 1);
  codeweave.TssSetCurrentConverterIndex(codeweave.TssFindConverter("CP932"));
  ASSERT_EQ(codeweave.TssGetWidthOfAmbiguousEastAsianWidth(), 2);
  EXPECT_EQ(TSSmbswidth(ambiguous.c_str(), -1), 2);
  EXPECT_EQ(TSSmbswidth(Tss("a\xc2\xb1\xe4\xb8\x80").c_str(), -1), 5);
  codeweave.TssSetCurrentConverterIndex(0);
  // A sample of code points beside ICU's own character type and East Asian width.
  for (uint32_t cp : {0x41u, 0xE9u, 0x300u, 0x488u, 0x5D0u, 0x1100u, 0x3000u, 0x3042u, 0x4E00u, 0xAC00u, 0xFF21u,
                      0xFF61u, 0x1F600u, 0x200Bu, 0x2028u}) {
    int type = u_charType_3_2(UChar32(cp));
    int eaw = u_getIntPropertyValue_3_2(UChar32(cp), UCHAR_EAST_ASIAN_WIDTH);
    int want = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_CONTROL_CHAR ? 0
               : eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH                                    ? 2
               : eaw == U_EA_AMBIGUOUS                                                        ? 1
                                                                                              : 1;
    EXPECT_EQ(TSSucs_width(cp), want) << std::hex << cp;
    char utf8[8] = {};
    UErrorCode e = U_ZERO_ERROR;
    UChar u16[2];
    int32_t n16 = 0;
    U16_APPEND_UNSAFE(u16, n16, UChar32(cp));
    u_strToUTF8_3_2(utf8, sizeof utf8, nullptr, u16, n16, &e);
    EXPECT_EQ(TSSmbswidth(Tss(utf8).c_str(), -1), want) << std::hex << cp;
  }
}

// Every assigned code point of a few blocks (Latin, combining marks, Hangul jamo, symbols, CJK,
// half- and fullwidth forms, emoji) measured here and by Python's character category and East
// Asian width, under the Latin-1 converter (ambiguous: 1) and CP932 (ambiguous: 2). Code points
// that Python's older Unicode leaves unassigned are left out; LDC characters take 1.
TEST_F(TssWidthTest, UtftWidthsAgreeWithPython) {
  codeweave.TssSetUtftModeHandler([] { return 1; });
  TSSset_store_mode(2);
  std::string table = ntv_test::CommandOutput(
      "python3 -c 'import unicodedata as u\n"
      "ranges = [(0xA0, 0x600), (0x1100, 0x1200), (0x2000, 0x2C00), (0x3000, 0x3100), (0x4E00, 0x4E40),\n"
      "          (0xAC00, 0xAC20), (0xFE00, 0xFE70), (0xFF00, 0xFFF0), (0x1F300, 0x1F650), (0x20000, 0x20010)]\n"
      "for lo, hi in ranges:\n"
      "  for c in range(lo, hi):\n"
      "    k = u.category(chr(c))\n"
      "    if k in (\"Cn\", \"Cs\"): continue\n"
      "    e = u.east_asian_width(chr(c))\n"
      "    print(c, 0 if k in (\"Mn\", \"Me\", \"Cc\") else 2 if e in (\"W\", \"F\") else 9 if e == \"A\" else 1)'");
  ASSERT_FALSE(table.empty());
  int checked = 0;
  for (int ambiguous : {1, 2}) {
    codeweave.TssSetCurrentConverterIndex(ambiguous == 1 ? 0 : codeweave.TssFindConverter("CP932"));
    ASSERT_EQ(codeweave.TssGetWidthOfAmbiguousEastAsianWidth(), ambiguous);
    for (const std::string &line : ntv_test::SplitLines(table)) {
      unsigned cp = 0;
      int want = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%u %d", &cp, &want), 2) << line;
      if (want == 9) want = ambiguous;
      std::string utf8;
      if (cp < 0x800) {
        utf8 = {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
      } else if (cp < 0x10000) {
        utf8 = {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
      } else {
        utf8 = {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)),
                char(0x80 | (cp & 0x3F))};
      }
      std::string tss = Tss(utf8);
      // The box-drawing characters that TSS holds as LDC characters take one column.
      if (tss.size() == 1 && static_cast<unsigned char>(tss[0]) >= 0x80 && static_cast<unsigned char>(tss[0]) <= 0x8A)
        want = 1;
      EXPECT_EQ(TSSmbswidth(tss.c_str(), -1), want) << std::hex << cp;
      checked++;
    }
  }
  codeweave.TssSetCurrentConverterIndex(0);
  EXPECT_GT(checked, 4000);
}

TEST_F(TssWidthTest, FitWidth) {
  struct Row {
    std::string src;
    int columns, mark, flags;
    std::string want;
    int result;
  } rows[] = {
      {"abcdef", 4, '>', 0, "abc>", 3},
      {"abcd", 4, '>', 0, "abcd", 4},  // fits: no mark
      {"abcdef", 4, 0, 0, "abcd", 4},
      {"abcdef", 8, 0, TSS_FIT_PAD, "abcdef  ", 6},
      {"abcdef", 8, '>', TSS_FIT_PAD, "abcdef  ", 6},
      {"ab\ncd", 8, 0, 0, "ab", 2},
      {"ab" + Bytes({0x8B}) + "c", 3, 0, 0, "ab" + Bytes({0x8B}) + "c", 4},
      {"ab" + Bytes({0x8B}) + "c", 3, 0, TSS_FIT_NO_FEATURES, "abc", 3},
      {"a" + Bytes({0x81}) + "b", 3, 0, 0, "a" + Bytes({0x81}) + "b", 3},
      {"a" + Bytes({0x81}) + "b", 3, 0, TSS_FIT_NO_LDC, "ab", 2},
      {"a" + Bytes({0x1B, 0x14, 'p', 'q'}) + "b", 2, 0, 0, "a" + Bytes({0x1B, 0x14, 'p', 'q'}) + "b", 2},
      {"a" + Bytes({0x1B, 0x14, 'p', 'q'}) + "b", 2, 0, TSS_FIT_NO_ESCAPES, "ab", 2},
      {"ab" + Bytes({0x1B, '3'}), 2, 0, 0, "ab" + Bytes({0x1B, '3'}), 2},  // an escape after the last column
      {"ab" + Bytes({0x8B}), 2, 0, 0, "ab" + Bytes({0x8B}), 3},           // so is a code feature
      {"x" + Bytes({0x9B, 0x41, 0x42, 0x43}) + "y", 9, 0, 0, "x" + Bytes({0x9B, 0x41, 0x42, 0x43}) + "y", 3},
  };
  for (const Row &r : rows) {
    Fitted f = Fit(r.src, r.columns, r.mark, r.flags);
    EXPECT_EQ(f.text, r.want) << r.src;
    EXPECT_EQ(f.result, r.result) << r.src;
  }
  // The source bytes bound the copy; so do the target's, leaving no room for the mark.
  EXPECT_EQ(Fit("abcdef", 9, 0, 0).text, "abcdef");
  char target[8];
  EXPECT_EQ(TSSfit_width("abcdef", target, 3, 8, 9, nullptr, 0, 0), 3);
  EXPECT_STREQ(target, "abc");
  Fitted small = Fit("abcdef", 9, '>', 0, 2);
  EXPECT_EQ(small.text, "ab");
  EXPECT_EQ(small.result, 2);
  EXPECT_EQ(Fit("abcdef", 3, '>', 0, 4).text, "ab");  // the mark needs more than two bytes left
  EXPECT_EQ(Fit("abcdef", 3, '>', 0, 5).text, "ab>");
  // An extended character that does not fit in the target is not cut.
  Fitted ext = Fit("a" + Bytes({0x9B, 0x41, 0x42, 0x43}), 9, 0, 0, 4);
  EXPECT_EQ(ext.text, "a");
}

TEST_F(TssWidthTest, Reverse) {
  char out[2048];
  std::string e = Bytes({0x9B, 0x41, 0x42, 0x43});
  TSSreverse_tssmbs(("xy" + e).c_str(), out);
  EXPECT_EQ(std::string(out), e + "yx");
  // An escape sequence stays whole; code features keep their order.
  std::string esc = Bytes({0x1B, 0x14, 'p', 'q'});
  TSSreverse_tssmbs(("a" + esc + "b" + Bytes({0x8B}) + "c" + Bytes({0x8C}) + "d").c_str(), out);
  EXPECT_EQ(std::string(out), "d" + Bytes({0x8B}) + "c" + Bytes({0x8C}) + "b" + esc + "a");
  // A text longer than 512 bytes is reversed whole.
  std::string longer;
  for (int i = 0; i < 700; i++) longer.push_back(char('a' + i % 26));
  longer += e;
  TSSreverse_tssmbs(longer.c_str(), out);
  std::string want = e + std::string(longer.rbegin() + 4, longer.rend());
  EXPECT_EQ(std::string(out), want);
  EXPECT_TRUE(text_test::Reports().empty());
  // More than 256 code features: error 45, the surplus left out.
  std::string many(300, char(0x8B));
  TSSreverse_tssmbs(("a" + many).c_str(), out);
  EXPECT_EQ(std::string(out), std::string(256, char(0x8B)) + "a");
  ASSERT_EQ(text_test::Reports().size(), 1u);
  EXPECT_NE(text_test::Reports()[0].text.find("Too many code features (>256)\n"), std::string::npos);
}

TEST_F(TssWidthTest, MirrorAndFontCharset) {
  char t[] = "(a)<b>:[c]{d}";
  EXPECT_EQ(TSSmirror_brackets(t, 99), 13);
  EXPECT_STREQ(t, ")a(>b<:]c[}d{");
  // The bytes of an extended character are no brackets.
  std::string ext = "(" + Bytes({0x9B, '(', ')', '<'}) + ")";
  EXPECT_EQ(TSSmirror_brackets(ext.data(), int(ext.size())), 6);
  EXPECT_EQ(ext, ")" + Bytes({0x9B, '(', ')', '<'}) + "(");
  char part[] = "(((";
  EXPECT_EQ(TSSmirror_brackets(part, 2), 2);
  EXPECT_STREQ(part, "))(");
  TSSset_mirror_pairs("empty");
  char off[] = "(x)";
  EXPECT_EQ(TSSmirror_brackets(off, 3), 0);
  EXPECT_STREQ(off, "(x)");
  TSSset_mirror_pairs("/\\");
  char own[] = "/(\\";
  TSSmirror_brackets(own, 3);
  EXPECT_STREQ(own, "\\(/");
  TSSset_mirror_pairs(nullptr);
  char back[] = "(";
  TSSmirror_brackets(back, 1);
  EXPECT_STREQ(back, ")");

  struct Row {
    const char *converter;
    int charset;
  } rows[] = {{"CP1252", 0}, {"CP932", 0x80}, {"CP1251", 0xCC}, {"ISO88591", 1}, {"CP1252", 0}};
  for (const Row &r : rows) {
    int index = codeweave.TssFindConverter(r.converter);
    ASSERT_LT(index, codeweave.TssGetConverterCount()) << r.converter;
    codeweave.TssSetCurrentConverterIndex(uint8_t(index));
    EXPECT_EQ(TSSfont_charset(), r.charset) << r.converter;
  }
  codeweave.TssSetCurrentConverterIndex(0);
}

}  // namespace
