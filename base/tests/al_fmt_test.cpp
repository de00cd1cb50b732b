// Format tables: blocks of lib/datecurr by tag letter, the field lookup with its cache and its
// messages, the company-keyed entries, and the date-format texts.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "base/al_fmt.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "base/tests/al_settings_fixture.h"
#include "tests/test_util.h"

namespace {

using settings_test::Logged;
using settings_test::Messages;

class FmtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new ntv_test::TempDir();
    mkdir(root_->file("lib").c_str(), 0755);
    ntv_test::WriteFile(root_->file("lib/datecurr"),
                        "A|007|EUR|DMY|T24|U1|\n"
                        "  A|012|USD|MDY|T12|\n"
                        "X|bad tag line\n"
                        "C|EUR|Euro|2|\n"
                        "D|DMY|DD-MM-YYYY|dmy|\n"
                        "C|USD|Dollar|2|\n"
                        "T|T24|HH:MM|24|x|\n"
                        "T|T12|hh:mm|12|\n"
                        "U|U1||set|\n");
    al_set_vse_dir(root_->path().c_str());
    log_set_progname("fmttest", 0, 1, 1);
    settings_test::CaptureMessages();
    al_read_datecurr();
    bad_tag_reported_ = Logged("Invalid tag in datecurr (X)");
  }
  static void TearDownTestSuite() { delete root_; }
  void SetUp() override {
    Messages().clear();
    al_user_env().hide_format_errors = 0;
  }
  static ntv_test::TempDir *root_;
  static bool bad_tag_reported_;
};
ntv_test::TempDir *FmtTest::root_;
bool FmtTest::bad_tag_reported_;

TEST_F(FmtTest, BlocksAndFields) {
  char out[AL_FMT_FIELD_MAX];
  EXPECT_EQ(get_format_entry(AL_FMT_C, 0, "EUR", out), 0);
  EXPECT_STREQ(out, "Euro");
  EXPECT_EQ(get_format_entry(AL_FMT_C, 0, "EUR", out), 0);  // now from the cached line
  EXPECT_EQ(get_format_entry(AL_FMT_T, 2, "T24", out), 0);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(get_format_entry(AL_FMT_T, 3, "T24", out), 1);  // past the last field
  EXPECT_STREQ(out, "");
  EXPECT_EQ(get_format_entry(AL_FMT_U, 0, "U1", out), 1);  // an empty field
  EXPECT_EQ(get_format_entry(AL_FMT_A, 1, "012", out), 0);  // a line with leading blanks
  EXPECT_STREQ(out, "MDY");
  // The D line ends the C block after its first line: USD is no longer found there.
  EXPECT_EQ(get_format_entry(AL_FMT_C, 0, "USD", out), 1);
  EXPECT_TRUE(Logged("get_format_entry pattern 'USD' index 3 entry 0 not found"));
  EXPECT_TRUE(bad_tag_reported_);
}

TEST_F(FmtTest, HiddenErrors) {
  char out[AL_FMT_FIELD_MAX];
  al_user_env().hide_format_errors = 1;
  EXPECT_EQ(get_format_entry(AL_FMT_C, 0, "EURX", out), 1);
  EXPECT_TRUE(Messages().empty());  // a C line with "EUR" was seen
  EXPECT_EQ(get_format_entry(AL_FMT_D, 0, "XYZ", out), 1);
  EXPECT_TRUE(Logged("get_format_entry pattern 'XYZ' index 5 entry 0, format code XYZ not found"));
  EXPECT_EQ(get_format_entry(2, 0, "EUR", out), 1);  // not the first slot of a block
  EXPECT_TRUE(Logged("default currency code not filled"));
}

TEST_F(FmtTest, CompanyEntries) {
  char a[AL_FMT_FIELD_MAX], b[AL_FMT_FIELD_MAX];
  EXPECT_EQ(al_company_format(7, 0, a), 0);
  EXPECT_STREQ(a, "EUR");
  EXPECT_EQ(al_currency_entry(nullptr, 7, a, b), 0);
  EXPECT_STREQ(a, "Euro");
  EXPECT_STREQ(b, "2");
  EXPECT_EQ(al_date_entry(nullptr, 7, a, b), 0);
  EXPECT_STREQ(a, "DD-MM-YYYY");
  EXPECT_STREQ(b, "dmy");
  EXPECT_EQ(al_time_entry(nullptr, 2, 7, a, b), 0);
  EXPECT_STREQ(a, "HH:MM");
  EXPECT_STREQ(b, "x");
  EXPECT_EQ(al_time_entry("T12", 1, 7, nullptr, b), 0);
  EXPECT_STREQ(b, "12");
  EXPECT_EQ(al_u_entry(1, nullptr, 7), 0);
  EXPECT_EQ(al_u_entry(0, nullptr, 7), 1);
  EXPECT_EQ(al_u_entry(1, nullptr, 12), 1);  // company 12 has no U field
  EXPECT_EQ(al_currency_entry(nullptr, 99, a, b), 1);
  al_clear_format_index();
  EXPECT_EQ(get_format_entry(AL_FMT_C, 0, "EUR", a), 1);
  al_read_datecurr();
}

TEST(DateFormats, Derived) {
  struct Case {
    const char *format;
    char sep;
    const char *lng, *ssep, *lsep;
  } cases[] = {
      {"YYMMDD", '/', "YYYYMMDD", "YY/MM/DD", "YYYY/MM/DD"},
      {"DDMMYY", '-', "DDMMYYYY", "DD-MM-YY", "DD-MM-YYYY"},
      {"MxDyYz", '.', "MMDDYYYY", "MM.DD.YY", "MM.DD.YYYY"},  // only the first letter counts
      {"YYYYYY", '/', "YYYYYYYYYYYY", "YY/YY/YY", "YYYY/YYYY/YYYY"},
  };
  AlUserEnv &u = al_user_env();
  for (const Case &c : cases) {
    std::strcpy(u.dateformat, c.format);
    u.datesep = c.sep;
    al_build_date_formats();
    EXPECT_STREQ(u.dateformat_long, c.lng);
    EXPECT_STREQ(u.dateformat_sep, c.ssep);
    EXPECT_STREQ(u.dateformat_long_sep, c.lsep);
  }
}

}  // namespace
