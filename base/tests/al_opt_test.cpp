// Command-line options and process set-up: every option type, the messages for bad arguments,
// -set with quoted values over several arguments, the bounded copies, setSystemVars, the time
// override and the floating-point masks.
#include "base/al_opt.h"

#include <cfenv>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_clock.h"
#include "base/al_env.h"
#include "base/al_fpmask.h"
#include "base/al_log.h"
#include "tests/test_util.h"

namespace {

// Drives the option parser with a table that covers its option types and checks both the stored
// values and the returned position. The parser writes straight into the variables named by the
// table, so values last from one test to the next unless a test resets them. The remaining tests
// change process-wide state, namely environment variables, the clock's override and the
// floating-point traps, and put back what later tests could trip over. Where the first call in a
// process matters, the check runs in a child.
AlTimeOverride override_record = {0, 0};
bool provide_override = false;

// The lookup that the object store would install, for this test program.
AlTimeOverride *test_override() { return provide_override ? &override_record : nullptr; }

char c_val;
int16_t s_val;
uint16_t us_val;
int32_t l_val;
uint32_t ul_val, flags_val;
// Its size goes into the table with it, so -t accepts at most 7 characters plus the closing NUL.
char text_val[8];
const char *ptr_val;
int calls;
std::string called_with;
void Call() { ++calls; }
void CallArg(const char *a) { called_with = a; }

// The last column is the buffer size for text and the bits to set for flags. Since x and i share
// l_val, and u and ui share ul_val, a test sees whichever was parsed last. The entry with a null
// name ends the table.
const AlOption table[] = {
    {"c", AL_OPT_CHAR, &c_val, 0},       {"s", AL_OPT_SHORT, &s_val, 0},     {"us", AL_OPT_USHORT, &us_val, 0},
    {"x", AL_OPT_LONG, &l_val, 0},       {"u", AL_OPT_ULONG, &ul_val, 0},    {"i", AL_OPT_INT, &l_val, 0},
    {"ui", AL_OPT_UINT, &ul_val, 0},     {"t", AL_OPT_TEXT, text_val, sizeof text_val},
    {"p", AL_OPT_TEXTPTR, &ptr_val, 0},  {"f", AL_OPT_FLAGS, &flags_val, 0x12},
    {"call", AL_OPT_CALL, reinterpret_cast<void *>(Call), 0},
    {"arg", AL_OPT_CALLARG, reinterpret_cast<void *>(CallArg), 0},
    {nullptr, 0, nullptr, 0},
};

// Parses the arguments (program name first) with the log on standard error; the message is kept.
int Parse(std::vector<std::string> args, std::string *message = nullptr) {
  std::vector<char *> argv;
  static std::vector<std::string> keep;  // -p keeps pointers into the arguments
  keep = std::move(args);
  // The pointers are taken after the move into keep, and keep is not changed until the next call,
  // so ptr_val stays valid while a test looks at it.
  for (auto &a : keep) argv.push_back(a.data());
  // The old mask is restored after parsing, so the log goes to standard error only during the
  // call.
  uint32_t old = log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  int rc = al_parse_args(int(argv.size()), argv.data(), table);
  std::string err = testing::internal::GetCapturedStderr();
  log_set_mask(old);
  if (message) *message = err;
  return rc;
}

TEST(OptTest, EveryType) {
  calls = 0;
  // Starts with a bit already set to show that -f adds its bits: 1 combined with 0x12 gives 0x13.
  flags_val = 1;
  EXPECT_EQ(Parse({"prog", "-c", "zeta", "-s", "-0x10", "-us", "0x10", "-x", "-5", "-u", "017", "-t", "abc", "-p", "ptr",
                   "-f", "-call", "-arg", "hello", "file", "-c"}),
            19);
  // Parsing stops at file, which is argument 19, so the final -c is neither read nor reported as
  // lacking its value. Numbers follow C notation, with 0x10 as 16 and 017 as 15.
  EXPECT_EQ(c_val, 'z');
  EXPECT_EQ(s_val, -16);
  EXPECT_EQ(us_val, 16);
  EXPECT_EQ(l_val, -5);
  EXPECT_EQ(ul_val, 15u);
  EXPECT_STREQ(text_val, "abc");
  EXPECT_STREQ(ptr_val, "ptr");
  EXPECT_EQ(flags_val, 0x13u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(called_with, "hello");
  EXPECT_EQ(Parse({"prog", "-i", "7", "-ui", "8"}), 5);  // arguments used up: their count
  EXPECT_EQ(l_val, 7);
  EXPECT_EQ(ul_val, 8u);
  EXPECT_EQ(Parse({"prog"}), 1);
  // A double dash stops the parser at its own position, so the result is 1 and -x is left alone.
  EXPECT_EQ(Parse({"prog", "--", "-x"}), 1);
  EXPECT_EQ(Parse({"prog", "-x", "5", "file"}), 3);
}

TEST(OptTest, MessagesForBadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"prog", "-nope"}, "Unknown argument: -nope"},
      {{"prog", "-x"}, "Argument expected after '-x'"},
      {{"prog", "-u", "-5"}, "Argument expected after '-u'"},
      {{"prog", "-x", "12ab"}, "Can't convert 'ab' part of value after argument '-x'"},
      {{"prog", "-set", "NOEQUALS"}, "'NOEQUALS': VAR=VALUE expected"},
      {{"prog", "-set", "Q='open", "more"}, "Quoted argument not terminated properly: Q=open more"},
      {{"prog", "-t", "too long for it"}, "Value after argument '-t' exceeds 7 characters"},
  };
  for (const Case &c : cases) {
    std::string err;
    // A bad argument gives -1 and not a position. An unsigned option takes no negative number, so
    // -5 after -u counts as a missing value.
    EXPECT_EQ(Parse(c.args, &err), -1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_EQ(l_val, 12);  // stored before the message
}

TEST(OptTest, SetPutsQuotedValuesTogether) {
  // The opening quote makes the parser go on into the next argument and join the two with a blank.
  // The quotes are dropped, and the result 4 is the position of rest.
  EXPECT_EQ(Parse({"prog", "-set", "NTV_OPT_A='one", "two'", "rest"}), 4);
  EXPECT_STREQ(getenv("NTV_OPT_A"), "one two");
  EXPECT_EQ(Parse({"prog", "-set", "NTV_OPT_B=\"x y\"z", "-set", "NTV_OPT_C=plain"}), 5);
  EXPECT_STREQ(getenv("NTV_OPT_B"), "x yz");
  EXPECT_STREQ(getenv("NTV_OPT_C"), "plain");
  std::vector<std::string> many = {"prog", "-set", "NTV_OPT_D='start"};
  // A thousand words of four letters, each with a joining blank, come to 5000 bytes and pass the
  // limit of 4095. The variable must then stay unset and not receive a cut value.
  for (int i = 0; i < 1000; ++i) many.push_back("word");
  many.push_back("end'");
  std::string err;
  EXPECT_EQ(Parse(many, &err), -1);
  EXPECT_NE(err.find("Quoted argument exceeds 4095 bytes"), std::string::npos) << err;
  EXPECT_EQ(getenv("NTV_OPT_D"), nullptr);
}

TEST(SystemVarsTest, PathGetsTheDirectoryOnce) {
  setenv("PATH", "/usr/bin:/bin", 1);
  // The second argument chooses the end of PATH: 0 appends and 1 puts the directory in front. A
  // directory already in the list is not moved, whatever the argument.
  setSystemVars("/opt/vesk/shlib", 0);
  EXPECT_STREQ(getenv("PATH"), "/usr/bin:/bin:/opt/vesk/shlib");
  setSystemVars("/opt/vesk/shlib", 1);
  EXPECT_STREQ(getenv("PATH"), "/usr/bin:/bin:/opt/vesk/shlib");  // already there
  setSystemVars("/front", 1);
  EXPECT_STREQ(getenv("PATH"), "/front:/usr/bin:/bin:/opt/vesk/shlib");
  setenv("VESKHOME", "/home/vesk", 1);
  setSystemVars();
  EXPECT_STREQ(getenv("VESKHOME"), "/home/vesk");
  // Longer than the limit on its own, so the result is cut to 2047 characters, which with the NUL
  // makes the 2048 named in the message.
  setenv("PATH", std::string(3000, 'p').c_str(), 1);
  uint32_t old = log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  setSystemVars("/d", 0);
  std::string err = testing::internal::GetCapturedStderr();
  log_set_mask(old);
  EXPECT_EQ(std::string(getenv("PATH")).size(), 2047u);
  EXPECT_NE(err.find("Value of environment variable PATH exceeds maximum of 2048 characters"), std::string::npos);
  setenv("PATH", "/usr/bin:/bin", 1);
}

TEST(TimeNowTest, ActiveOverrideWins) {
  // In a child, so that the first call of al_time_now there finds the record.
  provide_override = true;
  // The second field switches the override on and the first is the time to report. A time of 0
  // cannot be mistaken for the real clock.
  override_record = {0, 1};
  al_time_set_override_lookup(test_override);
  EXPECT_EQ(ntv_test::RunInChild([](void *) { return al_time_now() == 0 ? 0 : 1; }, nullptr), 0);
  override_record = {0, 0};
  EXPECT_EQ(ntv_test::RunInChild([](void *) { return al_time_now() > 1000000000 ? 0 : 1; }, nullptr), 0);
  // Takes the record and the lookup away again, so the calls below use the real time.
  provide_override = false;
  al_time_set_override_lookup(nullptr);
  time_t t = 0;
  EXPECT_EQ(al_time(&t), t);
  EXPECT_GE(al_time_null(), t);
  al_sleep_ms(1);
  al_sleep_us(1500);
}

TEST(FpInitTest, DivisionByZeroAndOverflowTrapOthersStayMasked) {
  al_fp_init();
  // fegetexcept returns the exceptions that raise a signal, so the comparison also proves that
  // invalid operations, underflow and inexact results do not.
  int enabled = fegetexcept();
  EXPECT_EQ(enabled, FE_DIVBYZERO | FE_OVERFLOW);
  // The traps hold for the whole thread, so leaving them on would turn a later division by zero in
  // this program into a signal.
  fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace
