// Resources: files in order with class lines, the environment override, every type and flag,
// export, names that no set defines, run-time update commands, and the messages of bad lines.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_log_setup.h"
#include "base/al_mem.h"
#include "base/al_msg.h"
#include "base/al_res.h"
#include "base/tests/al_settings_fixture.h"
#include "tests/test_util.h"

namespace {

using settings_test::CaptureMessages;
using settings_test::Logged;
using settings_test::Messages;

// The tables below point at these variables and the resource code writes through the pointers, so
// a case checks a value either here or as text through al_get_resource.
int32_t timeslice, max_users, vdb_debug, debug_mask;
// These hold copies that the resource code allocates and frees. A case only reads them, and must
// not keep a pointer across a new assignment or the removal of its set.
char *greeting, *over, *text_res, *literal;
// Room for five characters and the NUL, which is why "magenta" is stored as "magen" further down.
char colour[6];
char ch;
int16_t shrt;
float fl;
double dbl;
unsigned char small;
int32_t oct_value;

// The record with the empty name and no flags ends the table. Names and defaults are text,
// converted by the type flag. "over" names an environment variable but lacks AL_RES_RUNTIME, and
// the update case relies on that to see a command refused.
AlResource file_set[] = {
    {"timeslice", &timeslice, AL_RES_LONG, 0, "10", nullptr, nullptr, nullptr},
    {"greeting", &greeting, AL_RES_STRING, 0, "none", nullptr, nullptr, nullptr},
    {"colour", colour, AL_RES_CHARARR, sizeof colour, "red", nullptr, nullptr, nullptr},
    {"max_users", &max_users, AL_RES_LONG, 0, nullptr, nullptr, nullptr, nullptr},
    {"over", &over, AL_RES_STRING | AL_RES_ENV, 0, nullptr, nullptr, "RES_TEST_OVER", nullptr},
    {"debug_mask", &debug_mask, AL_RES_LONG | AL_RES_HEX, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// The defaults exercise the conversions: "\\e" becomes byte 0x1b, "1,5" is read with a decimal
// comma as 1.5, and "17" under AL_RES_OCTAL becomes 15. The AL_RES_RESERVED record before the end
// is the single free place that al_add_resource can fill.
AlResource type_set[] = {
    {"ch", &ch, AL_RES_CHAR, 0, "\\e", nullptr, nullptr, nullptr},
    {"shrt", &shrt, AL_RES_SHORT, 0, "-12", nullptr, nullptr, nullptr},
    {"fl", &fl, AL_RES_FLOAT, 0, "1,5", nullptr, nullptr, nullptr},
    {"dbl", &dbl, AL_RES_DOUBLE, 0, "2.25", nullptr, nullptr, nullptr},
    {"small", &small, AL_RES_BYTE, 0, "200", nullptr, nullptr, nullptr},
    {"oct_value", &oct_value, AL_RES_LONG2 | AL_RES_OCTAL, 0, "17", nullptr, nullptr, nullptr},
    {"text_res", &text_res, AL_RES_STRING | AL_RES_ENV | AL_RES_RUNTIME, 0, "a\\tb", nullptr, "RES_TEST_TEXT", nullptr},
    {"literal", &literal, AL_RES_STRING | AL_RES_LITERAL | AL_RES_EXPORT_CHANGED | AL_RES_ENV, 0, "x\\ty", nullptr,
     "RES_TEST_LIT", nullptr},
    {"vdb_debug", &vdb_debug, AL_RES_LONG | AL_RES_ENV, 0, "1", nullptr, "VDB_DEBUG", nullptr},
    {"", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// The tables as the program starts: cases change their records' state and fill the reserved one.
const std::vector<AlResource> kFileSetAtStart(std::begin(file_set), std::end(file_set));
const std::vector<AlResource> kTypeSetAtStart(std::begin(type_set), std::end(type_set));

// Each case starts as a new program would: no set registered, the tables and their variables as
// the program starts, none of the tables' own environment variables set (VDB_DEBUG as it came).
class ResTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is emptied before the tables are overwritten, so no registered set changes
    // under it.
    al_res_reset_for_test();
    std::copy(kFileSetAtStart.begin(), kFileSetAtStart.end(), file_set);
    std::copy(kTypeSetAtStart.begin(), kTypeSetAtStart.end(), type_set);
    timeslice = max_users = vdb_debug = debug_mask = oct_value = 0;
    std::memset(colour, 0, sizeof colour);
    ch = 0, shrt = 0, fl = 0, dbl = 0, small = 0;
    // A change to "literal" exports RES_TEST_LIT into the process environment, where it would
    // outlive its case. These variables are therefore cleared before the sets are added.
    unsetenv("RES_TEST_TEXT");
    unsetenv("RES_TEST_LIT");
    setenv("VSE", settings_test::SharedTree().vse().c_str(), 1);
    setenv("NTV_REGISTRY", settings_test::SharedTree().scratch("registry").c_str(), 1);
    setenv("VSE_LOG", settings_test::SharedTree().scratch("").c_str(), 1);
    unsetenv("VSE_REM");
    unsetenv("RES_TEST_OVER");
    log_set_progname("ntvtest", 0, 1, 1);
    CaptureMessages();
    // Adding a set applies its defaults at once, so the variables must be zeroed before this
    // point. The order also matters: file_set is registered first and type_set second.
    al_add_resources(file_set);
    al_add_resources(type_set);
  }
  void TearDown() override {
    log_set_message_hook(nullptr);
    vdb_debug_.restore();
    al_res_reset_for_test();
  }
  // The '@' belongs to the name the loader takes, and its messages repeat the name with it, so
  // cases build the expected message from this same string.
  std::string defaults(const char *name) { return "@" + settings_test::SharedTree().vse() + "/lib/defaults/" + name; }
  // Constructed with the fixture, thus before SetUp and before a case can change VDB_DEBUG.
  ntv_test::SavedEnv vdb_debug_{"VDB_DEBUG"};
};

TEST_F(ResTest, FilesInOrderWithClassLines) {
  // Set after the sets were added but before the load: the variable still decides the value of
  // "over" when the file is read.
  setenv("RES_TEST_OVER", "from the environment", 1);
  std::string all = defaults("all");
  int n = al_load_resfile(all.c_str(), nullptr);
  // The result counts assignments made from the file, not distinct resources, so a name given
  // twice counts twice.
  EXPECT_EQ(al_load_resfile(defaults("ntvtest").c_str(), nullptr), 2);
  EXPECT_EQ(n, 7);  // timeslice twice, greeting twice, max_users, colour, over
  EXPECT_EQ(timeslice, 2048);
  EXPECT_STREQ(greeting, "hello from the class line");
  EXPECT_STREQ(colour, "green");  // the program's file comes later and wins
  EXPECT_EQ(max_users, 1);        // "yes" for a number
  EXPECT_STREQ(over, "from the environment");
  EXPECT_EQ(debug_mask, 0x10);
  // A bad line is logged with its number and skipped; the load still returns its count of 7.
  EXPECT_TRUE(Logged("Missing ':' at line 10 of " + all));
  EXPECT_TRUE(Logged("Unexpected end of line at line 11 in file " + all));
  EXPECT_EQ(al_load_resfile("@/no/such/file", nullptr), -1);
  char buf[64];
  // The plain loader drops a name that no set defines. The next case loads the same file with
  // al_load_resfile_all and finds the name.
  EXPECT_EQ(al_get_resource("undefined_thing", buf), -1);
}

TEST_F(ResTest, LoadAllKeepsUndefinedNames) {
  EXPECT_GT(al_load_resfile_all(defaults("all").c_str()), 0);
  char buf[64];
  ASSERT_EQ(al_get_resource("undefined_thing", buf), 1);
  EXPECT_STREQ(buf, "kept");
  EXPECT_EQ(al_set_resource("another_undefined", "x", 1), -1);  // only while loading all
}

// Values come back as text made from the stored variable, not as the text that was set: octal "17"
// reads "15" and "1,5" reads "1.500000". "text_res" turns backslash-t into a tab, while
// AL_RES_LITERAL keeps the two characters.
TEST_F(ResTest, EveryTypeAndItsText) {
  struct Case {
    const char *name;
    const char *text;
  } cases[] = {{"ch", "\x1b"},        {"shrt", "-12"},     {"fl", "1.500000"}, {"dbl", "2.250000"},
               {"small", "200"},      {"oct_value", "15"}, {"text_res", "a\tb"}, {"literal", "x\\ty"},
               {"colour", "green"}};
  al_set_resource("colour", "green", 1);
  char buf[64];
  for (const Case &c : cases) {
    ASSERT_EQ(al_get_resource(c.name, buf), 1) << c.name;
    EXPECT_STREQ(buf, c.text) << c.name;
  }
  EXPECT_EQ(al_set_resource("colour", "magenta", 1), 0);
  EXPECT_STREQ(colour, "magen");  // cut to the array
  EXPECT_EQ(al_set_resource("greeting", "yes", 1), 0);
  EXPECT_STREQ(greeting, "yes");  // strings keep the text
  // "yes" needs four bytes with its NUL, so a size of 3 fails as a whole.
  EXPECT_EQ(al_get_resource("greeting", buf, 3), -1);  // never handed out cut
  EXPECT_EQ(al_get_resource("no_such", buf), -1);
  // Flags of 0 carry no type. The record is passed directly, without belonging to a set.
  AlResource bad = {"bad", &timeslice, 0, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(al_set_resource_value(&bad, "1", 1), -1);
  EXPECT_TRUE(Logged("Bad resource type for 'bad'"));
}

TEST_F(ResTest, ExportOfChangedValues) {
  // With the variable absent, the value found below can only come from the export.
  unsetenv("RES_TEST_LIT");
  ASSERT_EQ(al_set_resource("literal", "changed", 1), 0);
  EXPECT_STREQ(std::getenv("RES_TEST_LIT"), "changed");
}

// A string resource set again frees the copy it held before.
TEST_F(ResTest, ReassigningAStringDoesNotLeak) {
  // The first assignment comes before the measurement, so the baseline already includes one held
  // copy.
  al_set_resource("greeting", "warm up", 1);
  int32_t before = al_group_used_bytes(0);
  // Each text differs from the one before, so none can be skipped as unchanged. If the copies were
  // kept, 200 of 101 bytes would add 20200 bytes, far above the 1024 allowed.
  for (int i = 0; i < 200; i++) al_set_resource("greeting", std::string(100, char('a' + i % 26)).c_str(), 1);
  EXPECT_LE(al_group_used_bytes(0), before + 1024);
}

TEST_F(ResTest, ARemovedSetIsForgottenAndFreesItsStrings) {
  ASSERT_STREQ(greeting, "none");
  al_remove_resources(file_set);
  EXPECT_EQ(greeting, nullptr);  // the copy went with the set
  char buf[64];
  EXPECT_EQ(al_get_resource("timeslice", buf), -1);
  ASSERT_EQ(al_get_resource("shrt", buf), 1);  // the other set stays
  EXPECT_STREQ(buf, "-12");
  al_remove_resources(file_set);  // twice: nothing
  EXPECT_EQ(al_add_resources(file_set), 1);  // added again, after the set that stayed
  EXPECT_STREQ(greeting, "none");
}

TEST_F(ResTest, UpdateCommands) {
  // "vdb_debug" has no AL_RES_RUNTIME flag, unlike "text_res"; the case makes this call before
  // sending commands for it. The null first argument means no callback.
  al_change_resource(nullptr, "vdb_debug", nullptr);
  ASSERT_EQ(al_update_resources("VDB_DEBUG=1", nullptr), 0);
  // One string may hold several commands, separated by one or more blanks and applied in turn: 1,
  // then +4 and +8, gives 13, and the later -1 gives 12.
  EXPECT_EQ(al_update_resources("VDB_DEBUG+4  VDB_DEBUG+8", nullptr), 0);
  EXPECT_EQ(vdb_debug, 13);
  EXPECT_EQ(al_update_resources("VDB_DEBUG-1", nullptr), 0);
  EXPECT_EQ(vdb_debug, 12);
  EXPECT_EQ(al_update_resources("VDB_DEBUG=", nullptr), 0);  // not correct: ignored, no failure
  EXPECT_TRUE(Logged("Command \"VDB_DEBUG=\" not correct. (ignored)"));
  EXPECT_EQ(al_update_resources("RES_TEST_TEXT='two words' VDB_DEBUG=2", nullptr), 0);
  EXPECT_STREQ(text_res, "two words");
  EXPECT_EQ(vdb_debug, 2);
  CaptureMessages();
  // One refused command makes the whole call return -1, yet the remaining commands are still
  // carried out.
  EXPECT_EQ(al_update_resources("RES_TEST_OVER=1 NO_SUCH=1 VDB_DEBUG=3", nullptr), -1);  // the later one still applies
  EXPECT_TRUE(Logged("WARNING: Resource 'RES_TEST_OVER' cannot be changed at run time (ignored)"));
  EXPECT_TRUE(Logged("WARNING: Resource 'NO_SUCH' was not found (ignored)"));
  EXPECT_EQ(vdb_debug, 3);
  // Static, so the lambda below can use it without a capture and still convert to a plain function
  // pointer.
  static int calls;
  calls = 0;  // counted afresh when the case runs again
  // The callback succeeds on its first call and fails on its second. Its -1 becomes the result of
  // the update and is logged as a failed command.
  al_change_resource([] { return ++calls > 1 ? -1 : 0; }, "vdb_debug", nullptr);
  EXPECT_EQ(al_update_resources("VDB_DEBUG=5", nullptr), 0);
  EXPECT_EQ(al_update_resources("VDB_DEBUG=6", nullptr), -1);
  EXPECT_TRUE(Logged("Command \"VDB_DEBUG=6\" failed. (ignored)"));
  EXPECT_EQ(al_change_resource(nullptr, "vdb_debug", nullptr), 0);
}

TEST_F(ResTest, ReservedRecordsAndLimits) {
  // Static, because the record added to type_set keeps this address after the body returns, until
  // teardown.
  static int32_t extra;
  AlResource rec = {"extra", &extra, AL_RES_LONG, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(al_add_resource(&rec, type_set), 0);
  EXPECT_EQ(al_set_resource("extra", "9", 1), 0);
  EXPECT_EQ(extra, 9);
  AlResource more = {"more", &extra, AL_RES_LONG, 0, nullptr, nullptr, nullptr, nullptr};
  // The only reserved record went to "extra", so there is no place left.
  EXPECT_EQ(al_add_resource(&more, type_set), -1);
  EXPECT_TRUE(Logged("Resource 'more' could not be added (no reserved entries available)"));
  AlResource dup = {"ch", &extra, AL_RES_LONG, 0, nullptr, nullptr, nullptr, nullptr};
  // A duplicate returns 0 although nothing is added. The name is checked before the free places,
  // since none is left here and the message is still the one about the duplicate.
  EXPECT_EQ(al_add_resource(&dup, type_set), 0);
  EXPECT_TRUE(Logged("Resource 'ch' already exists (ignored)"));
  // SetUp registered two sets, so three of these four fit and the last exceeds the limit of 5. It
  // runs in a child process, which keeps the extra sets out of this one.
  EXPECT_EXIT(
      {
        static AlResource sets[4][1] = {};
        for (auto &s : sets) s[0].name = "";
        for (auto &s : sets) al_add_resources(s);
        _exit(Logged("Can't add more resources. Limit is 5 arrays") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ResHelpers, Texts) {
  char out[32];
  // The class is the name in lower case with '.' and '*' dropped.
  EXPECT_STREQ(al_res_class("NtvShell.*x", out), "ntvshellx");
  EXPECT_EQ(al_res_atol("ff", AL_RES_HEX), 255);
  EXPECT_EQ(al_res_atol("17", AL_RES_OCTAL), 15);
  EXPECT_EQ(al_res_atol("zz", 0), 0);
  AlResource r = {"name_x", nullptr, AL_RES_ENV, 0, nullptr, nullptr, nullptr, nullptr};
  // Without an environment name of its own, the record gets its resource name in upper case.
  // "NAME_X" has six characters, so the 7 includes the NUL. Without AL_RES_ENV the result is 0.
  EXPECT_EQ(al_res_envname(&r, out), 7);
  EXPECT_STREQ(out, "NAME_X");
  r.flags = 0;
  EXPECT_EQ(al_res_envname(&r, out), 0);
  // A writable array, not a literal, as the helpers cut the text in place. The first removes
  // trailing blanks and stops at the tab; the second takes tabs too.
  char t[] = "ab \t ";
  EXPECT_STREQ(al_strip_blanks(t), "ab \t");
  EXPECT_STREQ(al_strip_space(t), "ab");
}

}  // namespace
