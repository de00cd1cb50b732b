// The ICU binding: a forwarder called before anything else binds ICU (Debian's libraries, the
// suffix probed) and answers as ICU does; stand-in libraries show the missing names, the absent
// libraries and a failing u_init, each ending the program with its log line and exit code 1,
// and the root collator: opened once, its strength set only when a comparison asks for the other.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "base/al_log.h"
#include "tests/test_util.h"
#include "text/tests/text_test_util.h"
#include "text/tss_icu.h"
#include "text/tss_icu_text.h"

namespace {

void ToStderr(const char *message) { std::fprintf(stderr, "%s\n", message); }

class TssIcuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("VSE_SHLIB", empty_.path().c_str(), 1);
    unsetenv("VSE_LIB_PATH");
    unsetenv("ICU_STANDIN_FAIL");
    log_set_message_hook(ToStderr);
    tss_icu_reset_for_test();  // nothing bound yet, as in a new program
  }
  void TearDown() override {
    log_set_message_hook(nullptr);
    tss_icu_reset_for_test();
  }
  ntv_test::TempDir empty_;
};

TEST_F(TssIcuTest, FirstForwarderBindsTheSystemsIcu) {
  ASSERT_FALSE(tss_icu_bound());
  EXPECT_EQ(u_charType_3_2('A'), U_UPPERCASE_LETTER);
  EXPECT_TRUE(tss_icu_bound());
  EXPECT_STREQ(tss_icu_suffix(), "_72");
  EXPECT_STREQ(u_errorName_3_2(U_BUFFER_OVERFLOW_ERROR), "U_BUFFER_OVERFLOW_ERROR");
  EXPECT_TRUE(u_isdigit_3_2('7'));
  EXPECT_TRUE(u_isWhitespace_3_2(0x2003));
  EXPECT_TRUE(u_hasBinaryProperty_3_2(0xE9, UCHAR_LOWERCASE));
  EXPECT_EQ(u_getIntPropertyValue_3_2(0x4E00, UCHAR_EAST_ASIAN_WIDTH), U_EA_WIDE);
  EXPECT_EQ(u_getCombiningClass_3_2(0x0301), 230);
  char name[64];
  UErrorCode e = U_ZERO_ERROR;
  u_charName_3_2(0xE9, U_UNICODE_CHAR_NAME, name, sizeof name, &e);
  EXPECT_STREQ(name, "LATIN SMALL LETTER E WITH ACUTE");

  const UChar lower[] = {'a', 0xDF, 0};
  UChar upper[8];
  e = U_ZERO_ERROR;
  EXPECT_EQ(u_strToUpper_3_2(upper, 8, lower, -1, "", &e), 3);  // sharp s becomes SS
  EXPECT_EQ(upper[1], 'S');
  EXPECT_EQ(u_strToLower_3_2(upper, 8, upper, 3, "", &e), 3);
  char utf8[16];
  int32_t length = 0;
  u_strToUTF8_3_2(utf8, sizeof utf8, &length, lower, -1, &e);
  EXPECT_EQ(length, 3);

  // Collation at tertiary and primary strength, by strings and by iterators.
  e = U_ZERO_ERROR;
  static UCollator *coll;  // kept for the process, as the layer keeps its collator (no close is bound)
  coll = ucol_open_3_2("root", &e);
  ASSERT_TRUE(U_SUCCESS(e));
  const UChar a[] = {'a'}, big_a[] = {'A'};
  ucol_setStrength_3_2(coll, UCOL_TERTIARY);
  EXPECT_EQ(ucol_strcoll_3_2(coll, a, 1, big_a, 1), UCOL_LESS);
  UCharIterator i1, i2;
  uiter_setString_3_2(&i1, a, 1);
  uiter_setString_3_2(&i2, big_a, 1);
  EXPECT_EQ(uiter_current32_3_2(&i1), 'a');
  EXPECT_EQ(uiter_next32_3_2(&i1), 'a');
  EXPECT_EQ(uiter_previous32_3_2(&i1), 'a');
  ucol_setAttribute_3_2(coll, UCOL_STRENGTH, UCOL_PRIMARY, &e);
  EXPECT_EQ(ucol_strcollIter_3_2(coll, &i1, &i2, &e), UCOL_EQUAL);

  // Normalisation to composed form.
  const UChar decomposed[] = {'e', 0x0301};
  e = U_ZERO_ERROR;
  EXPECT_EQ(unorm_quickCheckWithOptions_3_2(decomposed, 2, UNORM_NFC, 0, &e), UNORM_MAYBE);
  UChar composed[4];
  EXPECT_EQ(unorm_normalize_3_2(decomposed, 2, UNORM_NFC, 0, composed, 4, &e), 1);
  EXPECT_EQ(composed[0], 0xE9);
  // A second binding does nothing.
  initialize_icuwrappers();
  EXPECT_TRUE(tss_icu_bound());
}

TEST_F(TssIcuTest, MissingNamesOneMessageEach) {
  EXPECT_EXIT(
      {
        setenv("VSE_SHLIB", ICU_STANDIN_SHORT_DIR, 1);
        u_isdigit_3_2('1');
      },
      ::testing::ExitedWithCode(1),
      "^Load of symbol failed 'u_charName_72' \\(\\)\nLoad of symbol failed 'u_isdigit_72' \\(\\)\n"
      "Failed resolve all needed ICU symbols\n$");
}

TEST_F(TssIcuTest, AbsentLibraries) {
  EXPECT_EXIT(
      {
        tss_icu_set_libraries("libicuuc_absent.so.72", "libicui18n.so.72");
        initialize_icuwrappers();
      },
      ::testing::ExitedWithCode(1), "^Failed to open shared library libicuuc_absent.so.72\n$");
  EXPECT_EXIT(
      {
        tss_icu_set_libraries("libicuuc.so.72", "libicui18n_absent.so.72");
        u_charType_3_2('x');
      },
      ::testing::ExitedWithCode(1), "^Failed to open shared library libicui18n_absent.so.72\n$");
}

TEST_F(TssIcuTest, FailingInitialisation) {
  EXPECT_EXIT(
      {
        setenv("VSE_SHLIB", ICU_STANDIN_DIR, 1);
        setenv("ICU_STANDIN_FAIL", "1", 1);
        initialize_icuwrappers();
      },
      ::testing::ExitedWithCode(1), "^Failed to initialize ICU\n$");
  EXPECT_EXIT(
      {
        setenv("VSE_SHLIB", ICU_STANDIN_DIR, 1);
        initialize_icuwrappers();
        std::exit(tss_icu_bound() && std::strcmp(tss_icu_suffix(), "_72") == 0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(TssIcuTest, RootCollatorKeepsItsStrength) {
  EXPECT_EXIT(
      {
        text_test::BindCodeweave();
        setenv("VSE_SHLIB", ICU_STANDIN_DIR, 1);
        log_set_message_hook(ToStderr);
        for (int primary : {0, 0, 1, 1, 0, 0}) ICUStringNNCmp(primary, -1, -1, "ab", "ab ", primary);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^open root\nstrength 2\nstrength 0\nstrength 2\n$");
}

// With no collator to compare with, the comparison logs and falls back on the byte order.
TEST_F(TssIcuTest, CollatorThatCannotBeOpened) {
  EXPECT_EXIT(
      {
        text_test::BindCodeweave();
        setenv("VSE_SHLIB", ICU_STANDIN_DIR, 1);
        setenv("ICU_STANDIN_NO_COLLATOR", "1", 1);
        log_set_message_hook(ToStderr);
        int r = TssInitCollator();
        std::exit(r == -1 && ICUStringNNCmp(0, -1, -1, "a", "b", 0) == -1 && ICUStringNNCmp(0, 2, 2, "abc", "abd", 0) == 0 &&
                          ICUStringNNCmp(1, -1, -1, "ab", "ab  ", 0) == 0 && ICUStringNNCmp(0, -1, 2, "ab", "ab ", 0) == 0
                      ? 0
                      : 2);
      },
      ::testing::ExitedWithCode(0), "^open root\nCannot open collator\n(open root\nCannot open collator\n){4}$");
}

}  // namespace
