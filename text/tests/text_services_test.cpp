// The text library in the base library's text hooks: after text_install_services every member
// of al_text runs the text library's function (the width too), and the log's conversion of TSS
// text goes through the bound conversion library.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "base/al_log.h"
#include "base/services.h"
#include "text/tests/text_test_util.h"
#include "text/text_services.h"
#include "text/tss.h"
#include "text/tss_error.h"
#include "text/tss_locale.h"

namespace {

using text_test::Bytes;

class TextServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    text_install_services();
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    al_text.initialize();
    codeweave.TssSetUtftModeHandler([] { return 0; });
  }
};

TEST_F(TextServicesTest, MembersAreTheTextLibrarysOwn) {
  EXPECT_EQ(al_text.mask_percent, &TSSmask_percent);
  EXPECT_EQ(al_text.read_mbstore, &TSSstore_mode);
  EXPECT_EQ(al_text.initialize, &CodeweaveInitialize);
  EXPECT_EQ(al_text.lower_table, &TSSlower_table);
  EXPECT_TRUE(al_text.bound());
  al_text.set_mbstore(2);
  EXPECT_EQ(TSSstore_mode(), 2);
  al_text.set_mbstore(1);
  EXPECT_EQ(al_text.read_mbstore(), 1);
}

TEST_F(TextServicesTest, WideConversionFillsAtMostCountSlots) {
  std::string t = "ab" + Bytes({0x9B, 0x41, 0x42, 0x43}) + "c";
  TssWchar w[5];
  for (TssWchar &x : w) x = 0xEEEEEEEEu;
  // Three slots: three characters and nothing written after them.
  EXPECT_EQ(al_text.mbstowcs_nb(3, w, t.c_str(), 32767), 3);
  EXPECT_EQ(w[2], 0x9B414243u);
  EXPECT_EQ(w[3], 0xEEEEEEEEu);
  // The byte limit cuts the extended character.
  EXPECT_EQ(al_text.mbstowcs_nb(4, w, t.c_str(), 5), 2);
  EXPECT_EQ(al_text.mbstowcs_nb(4, w, t.c_str(), 32767), 4);
  EXPECT_EQ(al_text.mbstowcs_nb(1, w, t.c_str(), 32767), 1);
  EXPECT_EQ(al_text.mbstowcs_nb(0, w, t.c_str(), 32767), 0);
  char out[8];
  EXPECT_EQ(al_text.wcstombs_n(4, out, w, 4), 2);  // the extended character does not fit
  EXPECT_STREQ(out, "ab");
}

TEST_F(TextServicesTest, CaseEscapeAndExternalForm) {
  char t[] = "ABC\xc9";
  al_text.strncase(t, 2, 0);
  EXPECT_STREQ(t, "abC\xc9");
  al_text.strlower(t);
  EXPECT_STREQ(t, "abc\xe9");
  // The recogniser's second word is the caller's count: ESC 0x14 takes two more bytes.
  int state = 0, count = 0;
  std::string seq = Bytes({'x', 0x1B, 0x14, 'p', 'q', 'y'});
  std::string marks;
  for (unsigned char c : seq) marks += al_text.esc_step(&state, c, &count) ? '1' : '0';
  EXPECT_EQ(marks, "011110");

  char out[16];
  EXPECT_EQ(al_text.tss_to_external("a\xe9", -1, out, sizeof out, 1), 3);
  EXPECT_STREQ(out, "a\xc3\xa9");
  EXPECT_EQ(al_text.tss_to_external("a\xe9z", 2, out, sizeof out, 0), 2);
  EXPECT_STREQ(out, "a\xe9");
  EXPECT_EQ(al_text.tss_to_external("abcdef", -1, out, 4, 0), -2);
  EXPECT_EQ(std::strlen(out), 3u);
}

TEST_F(TextServicesTest, LogConversionThroughTheLibrary) {
  char out[LOG_TEXT_MAX];
  // CP1252's ellipsis as a TSS extended character shows as its native byte.
  codeweave.TssSetCurrentConverterIndex(uint8_t(codeweave.TssFindConverter("CP1252")));
  ConvertTssLogString(out, ("x" + Bytes({0x9B, 0x9C, 0x9D, 0x45})).c_str());
  EXPECT_STREQ(out, "x\x85");
  codeweave.TssSetCurrentConverterIndex(0);
}

TEST_F(TextServicesTest, WidthIsTheTextLibrarys) {
  // Escape sequences and code features take no column, an LDC character one.
  std::string t = "ab" + Bytes({0x1B, 0x14, 'p', 'q', 0x8B, 0x80}) + "c";
  EXPECT_EQ(al_text.mbswidth(t.size(), 0, t.c_str()), 4);
  EXPECT_EQ(al_text.mbswidth(2, 0, t.c_str()), 2);
  EXPECT_EQ(al_text.mbswidth(size_t(-1), 0, t.c_str()), 4);
}

}  // namespace
