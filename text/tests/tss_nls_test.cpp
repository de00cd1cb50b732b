// NLS case tables: the built-in ISO 8859-1 tables against Python's str.upper/lower (except where
// they fix other values), the NLS file with its fallbacks and directives, bad lines, and the case
// operations on TSS text, including a four-byte character whose counterpart is a single byte.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "base/al_path.h"
#include "tests/test_util.h"
#include "text/tests/text_test_util.h"
#include "text/tss_error.h"
#include "text/tss_locale.h"

namespace {

using text_test::Bytes;
using text_test::Reports;

class TssNlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    text_test::BindCodeweave();
    codeweave.TssSetUtftModeHandler([] { return 0; });
  }
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("VSE", dir_.path().c_str(), 1);
    al_set_vse_dir(dir_.path().c_str());
    mkdir(dir_.file("lib").c_str(), 0755);
    mkdir(dir_.file("lib/nlsinf").c_str(), 0755);
    unsetenv("SH_TABLE");
    TSSset_store_mode(1);
    TSSnls_reset_for_test();  // the built-in tables, whatever an earlier test read
    text_test::CaptureReports();
  }
  void TearDown() override {
    tss_set_error_hook(nullptr);
    TSSnls_reset_for_test();
  }
  void Nls(const std::string &name, const std::string &text) { ntv_test::WriteFile(dir_.file("lib/nlsinf/" + name), text); }
  ntv_test::TempDir dir_;
};

// Python's answer for one Latin-1 character: its upper- or lower-case form when that is one
// Latin-1 character, else the character itself.
std::string PythonCase(const char *method) {
  std::string cmd = std::string("python3 -c \"import sys\nfor c in range(256):\n s=getattr(chr(c),'") + method +
                    "')()\n sys.stdout.write('%d ' % (ord(s) if len(s)==1 and ord(s)<256 else c))\"";
  return ntv_test::CommandOutput(cmd);
}

TEST_F(TssNlsTest, BuiltInTablesAgainstPython) {
  std::string upper = PythonCase("upper"), lower = PythonCase("lower");
  ASSERT_FALSE(upper.empty());
  const char *u = upper.c_str(), *l = lower.c_str();
  for (int c = 0; c < 256; c++) {
    char *end;
    int pu = int(std::strtol(u, &end, 10));
    u = end;
    int pl = int(std::strtol(l, &end, 10));
    l = end;
    // Python's forms outside Latin-1 count as none: the tables fix 0xDF and 0xFF to themselves
    // (Python: "SS" and U+0178) and give the micro sign no counterpart (Python: Greek MU).
    EXPECT_EQ(TSStoupper(c), pu) << c;
    EXPECT_EQ(TSStolower(c), pl) << c;
  }
  EXPECT_EQ(TSSupper_table()[uint8_t('A')], 'A');
  EXPECT_EQ(TSSlower_table()[uint8_t('a')], 'a');
  EXPECT_EQ(TSSupper_table()[0xDF], 0xDF);
  EXPECT_EQ(TSSlower_table()[0xFF], 0xFF);
  EXPECT_EQ(TSSupper_table()[0xD7], 0);
  EXPECT_EQ(TSSupper_table()[uint8_t('1')], 0);
  EXPECT_TRUE(TSSislower_byte('a'));
  EXPECT_FALSE(TSSislower_byte('A'));
  EXPECT_TRUE(TSSisupper_byte(0xC9));
  EXPECT_FALSE(TSSisupper_byte(0xDF));
  EXPECT_FALSE(TSSislower_byte(0xDF));
}

TEST_F(TssNlsTest, NlsFileDirectives) {
  Nls("xx", "# comment\n"
            "(shift)\n"
            "A a\n"
            "x x\n"
            "\\t \\0x7f\n"
            "ab c\n"
            "q\n"
            "(digit)\n"
            "\\t\n"
            "ab\n"
            "(space)\n"
            "\\0x5f\n"
            "(end)\n"
            "z Z\n"
            "(digit) anything after the directive\n"
            "(clear)\n"
            "7\n");
  TSSread_nlsinf("xx");
  EXPECT_EQ(TSSupper_table()[uint8_t('A')], 'A');
  EXPECT_EQ(TSSupper_table()[uint8_t('a')], 'A');
  EXPECT_EQ(TSSlower_table()[uint8_t('A')], 'a');
  EXPECT_EQ(TSSlower_table()[uint8_t('a')], 'a');
  EXPECT_EQ(TSSupper_table()[uint8_t('x')], 0);  // cleared
  EXPECT_EQ(TSSlower_table()[uint8_t('x')], 0);
  EXPECT_EQ(TSStoupper(0x7F), '\t');  // the upper-case form comes first
  EXPECT_EQ(TSStolower('\t'), 0x7F);
  EXPECT_EQ(TSStoupper('z'), 'Z');  // after (end) the data line is ignored: the built-in pair stays
  EXPECT_TRUE(TSSisspace_byte('_'));
  EXPECT_TRUE(TSSisspace_byte(' '));
  // (clear) in digit mode emptied the digit set, then 7 came back.
  EXPECT_FALSE(TSSisdigit_byte('\t'));
  EXPECT_FALSE(TSSisdigit_byte('1'));
  EXPECT_TRUE(TSSisdigit_byte('7'));
  // Bad lines: two in shift mode, one in digit mode, each error 34 with its line number.
  ASSERT_EQ(Reports().size(), 3u);
  EXPECT_NE(Reports()[0].text.find("read_iso_tables"), std::string::npos);
  EXPECT_NE(Reports()[0].text.find("Error at line 6 of lib/nlsinf/xx\n"), std::string::npos);
  EXPECT_NE(Reports()[1].text.find("Error at line 7 of"), std::string::npos);
  EXPECT_NE(Reports()[2].text.find("Error at line 10 of"), std::string::npos);
}

TEST_F(TssNlsTest, LongLinesAreNeverCutIntoTwo) {
  // The tail of a long comment is no pair of its own; a long data line is one bad line, and the
  // line numbers after it stay right.
  Nls("long", "(shift)\n#" + std::string(1022, 'x') + "1 2\n" + "3 " + std::string(1100, ' ') + "4 5\nab\n");
  TSSread_nlsinf("long");
  EXPECT_EQ(TSSupper_table()[uint8_t('2')], 0);
  EXPECT_EQ(TSSupper_table()[uint8_t('5')], 0);
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_NE(Reports()[0].text.find("Error at line 3 of lib/nlsinf/long\n"), std::string::npos);
  EXPECT_NE(Reports()[1].text.find("Error at line 4 of lib/nlsinf/long\n"), std::string::npos);
}

TEST_F(TssNlsTest, ClearInShiftModeAndDebugOutput) {
  EXPECT_EXIT(
      {
        Nls("yy", "(debug on)\n(shift)\n(clear)\nB b\n(debug off)\n");
        TSSread_nlsinf("yy");
        std::exit(TSStoupper('a') == 'a' && TSStoupper('b') == 'B' && TSSupper_table()[uint8_t('A')] == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "Debug set on for lib/nlsinf/yy\nReading shift table...\nClearing...\nL= 98, U= 66\n"
      "Debug set off for lib/nlsinf/yy\n$");
  // Every mode's messages under debugging; (clear) in space mode empties the space set.
  EXPECT_EXIT(
      {
        Nls("ww", "(debug on)\n(debug on)\n(shift)\nx x\n(space)\n(clear)\n\\s\n(digit)\n\\t\n(debug off)\n(debug off)\n");
        TSSread_nlsinf("ww");
        std::exit(TSSisspace_byte(' ') && !TSSisspace_byte('\n') && TSSisdigit_byte('\t') ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^Debug set on for lib/nlsinf/ww\nReading shift table...\nL=120, U=120 \\(clearing entry\\)\n"
      "Reading space table...\nClearing...\nS= 32\nReading digit table...\nD=  9\n"
      "Debug set off for lib/nlsinf/ww\n$");
  EXPECT_EXIT(
      {
        Nls("zz", "(debug on)\n");
        TSSread_nlsinf("zz");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Final result after loading the tables:\n----\\+---------\\+--------\\+---\nCH# \\| LOWER   \\| UPPER  \\+ SD\n"
      ".* 32 \\|   0 \\( \\) \\|   0 \\( \\) \\| s \n.* 65 \\|  97 \\(a\\) \\|  65 \\(A\\) \\|   \n");
}

TEST_F(TssNlsTest, FallbacksWhenTheLocaleHasNoFile) {
  EXPECT_EXIT(
      {
        Nls("shift.tab", "P p\n");  // read in shift mode from its first line
        TSSread_nlsinf("nofile");
        bool shift = TSSupper_table()[uint8_t('p')] == 'P';
        Nls("mine", "(shift)\nQ q\n");
        setenv("SH_TABLE", "mine", 1);
        TSSread_nlsinf("nofile");
        std::exit(shift && TSSupper_table()[uint8_t('q')] == 'Q' ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A locale name that would leave lib/nlsinf is not opened; the fallback is read instead.
  EXPECT_EXIT(
      {
        ntv_test::WriteFile(dir_.file("lib/evil"), "(shift)\n! 1\n");
        TSSread_nlsinf("../evil");
        std::exit(TSSupper_table()[uint8_t('1')] == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TssNlsTest, StringCase) {
  char t[] = "abc";
  EXPECT_EQ(TSSstrncase(t, 2, 1), 0);
  EXPECT_STREQ(t, "ABc");
  char u[] = "Hello \xe9\xc9";
  EXPECT_EQ(*TSSstrlower(u), 0);
  EXPECT_STREQ(u, "hello \xe9\xe9");
  TSSstrnupper(u, 2);
  EXPECT_STREQ(u, "HEllo \xe9\xe9");
  TSSstrupper(u);
  EXPECT_STREQ(u, "HELLO \xc9\xc9");
  TSSstrnlower(u, 1);
  EXPECT_STREQ(u, "hELLO \xc9\xc9");
  EXPECT_EQ(TSSstrncase(u, 0, 1), 0);
  EXPECT_EQ(tss_islower("a"), 1);
  EXPECT_EQ(tss_isupper("a"), 0);
  EXPECT_EQ(tss_isupper("\xc9"), 1);
  EXPECT_EQ(tss_islower("\xc9"), 0);
}

TEST_F(TssNlsTest, FourByteCharactersInASingleByteCodePage) {
  int cp1252 = codeweave.TssFindConverter("CP1252");
  codeweave.TssSetCurrentConverterIndex(uint8_t(cp1252));
  TSScurrent_locale()->flags |= TSS_LOCALE_SINGLE_BYTE;
  // CP1252 0x8A (S caron) and 0x9A (s caron) are a case pair: teach the table.
  TSSset_upper(0x9A, 0x8A);
  TSSset_lower(0x8A, 0x9A);
  TssWchar big = TSSext2wc(0x8A), small = TSSext2wc(0x9A);
  ASSERT_GT(big, 0xFFu);
  ASSERT_GT(small, 0xFFu);
  EXPECT_EQ(TSSwc_toupper(small), big);
  EXPECT_EQ(TSSwc_tolower(big), small);
  char text[16];
  int n = TSSwctomb(small, text);
  std::strcpy(text + n, "ab");
  EXPECT_EQ(TSSstrncase(text, 6, 1), 0);
  char want[16];
  n = TSSwctomb(big, want);
  std::strcpy(want + n, "AB");
  EXPECT_STREQ(text, want);

  // A counterpart of another length (here the table maps S caron to the single byte 's') is
  // written; the characters after it move up and blanks fill the end of the range, whose length
  // stays. Nothing after the range changes, and a character cut by the range's end keeps its place.
  TSSset_lower(0x8A, 's');
  EXPECT_EQ(TSSwc_tolower(big), TssWchar('s'));
  std::string bytes_big(4, 0);
  TSSwctomb(big, bytes_big.data());
  struct Case {
    std::string text;
    int n;
    std::string want;
  } cases[] = {
      {"X" + bytes_big + "YZ", 16, "xsyz   "},
      {"X" + bytes_big + "YZ", 7, "xsyz   "},
      {"X" + bytes_big + "YZ", 5, "xs   YZ"},
      {bytes_big + bytes_big + "Q", 9, "ssq      "},
      {"X" + bytes_big + bytes_big, 7, "xs   " + bytes_big},  // the second one is cut at byte 7
  };
  for (const Case &c : cases) {
    std::string t = c.text;
    EXPECT_EQ(TSSstrncase(t.data(), c.n, 0), 0);
    EXPECT_EQ(t, c.want) << c.n;
  }
  codeweave.TssSetCurrentConverterIndex(0);
  TSScurrent_locale()->flags &= ~uint32_t(TSS_LOCALE_SINGLE_BYTE);
}

TEST_F(TssNlsTest, WideSpaceAndTrim) {
  // The default space and digit characters come with the first reading of the process (a fresh
  // one: other tests here clear the sets).
  EXPECT_EXIT(
      {
        TSSread_nlsinf("none");
        std::exit(TSSisdigit_byte('5') && TSSisspace_byte('\v') ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  TSSnls_defaults();
  TssWchar w[] = {'a', ' ', '\t', 0};
  EXPECT_EQ(TSSwcslen(TSSwcs_rtrim(w)), 1);
  EXPECT_EQ(TSSwc_isspace(' '), 1);
  EXPECT_EQ(TSSwc_isspace('x'), 0);
  EXPECT_EQ(TSSwc_isspace(0x9B414243), 0);  // multibyte or Latin-1 locale: not a space
}

}  // namespace
