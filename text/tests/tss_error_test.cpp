// TSS errors: the 54 messages, the hook with its save, restore, keep and quiet modes, the
// "(%s) " and "(Unknown locale) " prefixes, the cut at 516 bytes, reports without a hook and
// the TSSABORT countdown.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "text/tests/text_test_util.h"
#include "text/tss_error.h"

namespace {

using text_test::Reports;

class TssErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsetenv("TSSABORT");
    tss_set_error_prefix(nullptr);
    tss_set_locale_prefix(nullptr);
    text_test::CaptureReports();
  }
  void TearDown() override {
    tss_restore_error_hook();
    tss_keep_error_hook(0);
    tss_set_error_hook(nullptr);
  }
};

void Mark(int severity, const char *) { Reports().push_back({severity, "mark"}); }

TEST_F(TssErrorTest, MessageTable) {
  struct Row {
    int number;
    const char *text;
  } rows[] = {
      {0, "Error 0"},
      {21, "*** Error in %s:\n"},
      {23, "Can't open %s\n"},
      {27, "Bad line in %s (%s)\n"},
      {39, "Partial multibyte character at end of string\n"},
      {40, "Incomplete multibyte character\n"},
      {48, "Invalid internal factor: %d\n"},
      {53, "Database error %d while opening ttaad110 in company 000\n"},
      {54, "Unknown error code\n"},
      {-1, "Unknown error code\n"},
  };
  for (const Row &r : rows) EXPECT_STREQ(tss_error_text(r.number), r.text) << r.number;
}

TEST_F(TssErrorTest, HookGetsOneTextWithItsPrefix) {
  tss_error("TSSread_locales", TSS_ERROR, 23, "lib/tss_locale6.2");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].severity, 2);
  EXPECT_EQ(Reports()[0].text, "(Unknown locale) *** Error in TSSread_locales:\nCan't open lib/tss_locale6.2\n");
  EXPECT_EQ(tss_last_error(), 23);

  tss_set_error_prefix("nl");
  tss_error("", TSS_FATAL, 27, "f", "x");
  EXPECT_EQ(Reports()[1].text, "(nl) Bad line in f (x)\n");
  EXPECT_EQ(Reports()[1].severity, 1);
  tss_set_locale_prefix("de");  // a current locale wins over the prefix name
  tss_error(nullptr, TSS_ERROR, 40);
  EXPECT_EQ(Reports()[2].text, "(de) Incomplete multibyte character\n");
}

TEST_F(TssErrorTest, TextIsCutAt516Bytes) {
  std::string name(1000, 'n');
  tss_error("f", TSS_ERROR, 23, name.c_str());
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text.size(), size_t(TSS_ERROR_TEXT_MAX - 1));
  EXPECT_EQ(Reports()[0].text.substr(0, 40), "(Unknown locale) *** Error in f:\nCan't o");
  std::string long_prefix(600, 'p');
  tss_set_error_prefix(long_prefix.c_str());
  tss_error("f", TSS_ERROR, 40);
  EXPECT_EQ(Reports()[1].text.size(), size_t(TSS_ERROR_TEXT_MAX - 1));
}

TEST_F(TssErrorTest, SaveRestoreKeepAndQuiet) {
  TssErrorHook capture = tss_get_error_hook();
  tss_save_error_hook();
  tss_set_error_hook(Mark);
  tss_save_error_hook();  // one is aside already: kept
  tss_error(nullptr, 2, 0);
  EXPECT_EQ(Reports().back().text, "mark");
  tss_restore_error_hook();
  EXPECT_EQ(tss_get_error_hook(), capture);

  // Quiet: ordinary errors vanish; restored afterwards.
  Reports().clear();
  tss_quiet_errors(1);
  tss_error("f", TSS_ERROR, 40);
  EXPECT_TRUE(Reports().empty());
  tss_quiet_errors(0);
  EXPECT_EQ(tss_get_error_hook(), capture);

  // Keep: quiet mode is refused.
  tss_keep_error_hook(1);
  tss_quiet_errors(1);
  EXPECT_EQ(tss_get_error_hook(), capture);
  tss_keep_error_hook(0);
}

TEST_F(TssErrorTest, QuietModeEndsOnAFatalError) {
  EXPECT_EXIT(
      {
        tss_quiet_errors(1);
        tss_error("f", TSS_FATAL, 23, "x");
      },
      ::testing::ExitedWithCode(1), "\\(Unknown locale\\) \\*\\*\\* Error in f:\nCan't open x\n");
}

TEST_F(TssErrorTest, WithoutHook) {
  tss_set_error_hook(nullptr);
  testing::internal::CaptureStderr();
  tss_error("g", TSS_ERROR, 23, "y");
  tss_error("", TSS_ERROR, 40);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Error in g:\nCan't open y\nIncomplete multibyte character\n");
  EXPECT_EXIT(
      {
        tss_set_error_hook(nullptr);
        tss_error("g", TSS_FATAL, 40);
      },
      ::testing::ExitedWithCode(1), "Incomplete multibyte character");
}

TEST_F(TssErrorTest, AbortCountdown) {
  // The second report aborts, after the hook has seen it.
  EXPECT_EXIT(
      {
        setenv("TSSABORT", "2", 1);
        tss_set_error_hook([](int, const char *text) { std::fprintf(stderr, "hook: %s", text); });
        tss_error("f", TSS_ERROR, 40);
        tss_error("f", TSS_ERROR, 39);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT),
      "hook: .*Incomplete.*hook: .*Partial multibyte.*tss_error: aborting process...");
  // Without a hook too: the message is written first, then the process aborts.
  EXPECT_EXIT(
      {
        setenv("TSSABORT", "1", 1);
        tss_set_error_hook(nullptr);
        tss_error("f", TSS_ERROR, 40);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "\\*\\*\\* Error in f:\nIncomplete multibyte character\n.*tss_error: aborting process...");
  // 0, a negative value and an empty one never abort; the value is read once and taken as a signed 8-bit number (256 is 0).
  for (const char *value : {"0", "-3", "", "256"}) {
    EXPECT_EXIT(
        {
          setenv("TSSABORT", value, 1);
          for (int i = 0; i < 5; i++) tss_error("f", TSS_ERROR, 40);
          setenv("TSSABORT", "1", 1);
          tss_error("f", TSS_ERROR, 40);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << value;
  }
}

}  // namespace
