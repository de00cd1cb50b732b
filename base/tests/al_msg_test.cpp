// Message texts: defaults, catalogues that replace texts by language (and their bad lines), files
// of the catalogue format, the error-number texts with their range markers, and small helpers.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "base/al_msg.h"
#include "base/al_res.h"
#include "base/services.h"
#include "base/tests/al_settings_fixture.h"

namespace {

using settings_test::CaptureMessages;
using settings_test::Logged;
using settings_test::Messages;

// Checks the message table, the catalogues that overwrite it, and the lookups for error numbers
// and names. The tests of this fixture work on one shared text table, so each starts by restoring
// the default texts and ends by removing the log hook. A catalogue load changes that table in
// place, and later lookups, including those made by the resource code, then see the new texts. The
// tests without the fixture do not use the table, but they do set the global error numbers.
class MsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE", settings_test::SharedTree().vse().c_str(), 1);
    setenv("NTV_REGISTRY", settings_test::SharedTree().scratch("registry").c_str(), 1);
    unsetenv("AL_TEXT_LANG");
    unsetenv("VSE_REM");
    // Undoes a catalogue loaded by an earlier test. The capture starts only afterwards, so it
    // holds what the test itself causes.
    al_text_defaults(al_text_table);
    CaptureMessages();
  }
  void TearDown() override { log_set_message_hook(nullptr); }
  // Must give the same path the library builds, because the expected messages quote it: language 2
  // gives lib/textinf/altext02.
  std::string catalogue(char lang) { return settings_test::SharedTree().vse() + "/lib/textinf/altext0" + lang; }
};

TEST_F(MsgTest, DefaultsExpandTheirEscapes) {
  // Only the escapes are expanded; the printf conversions stay in the text for the caller to fill
  // in.
  EXPECT_STREQ(al_msg(AL_UNEXEOL), "Unexpected end of line at line %d in file %s\n");
  EXPECT_STREQ(al_msg(AL_IDENTICAL), "Identical key: '%s'");
  EXPECT_EQ(al_text_find(al_text_table, "AL_MAXRES")->text_ptr, al_text_find(al_text_table, "AL_MAXRES")->text_ptr);
  EXPECT_EQ(al_text_find(al_text_table, "AL_NONE"), nullptr);
}

TEST_F(MsgTest, CatalogueReplacesTextsAndReportsBadLines) {
  // Bad lines do not make the load fail: it returns 0, reports them in the log and leaves their
  // default texts standing. A load that cannot be done, as for language 9 below, returns -1.
  ASSERT_EQ(hashtext('2', "al", al_text_table), 0);
  EXPECT_STREQ(al_msg(AL_RESNOTFND), "[AL_RESNOTFND] Resource '%s' is unknown\n");
  EXPECT_STREQ(al_msg(AL_BADRESTYPE), "[AL_BADRESTYPE] Bad type for \"%s\"\n");
  EXPECT_STREQ(al_msg(AL_UNEXEOL), "Unexpected end of line at line %d in file %s\n");  // bad line: kept
  EXPECT_STREQ(al_msg(AL_CANTOPEN), "Can't open %s: error %d\n");
  std::string file = catalogue('2');
  EXPECT_TRUE(Logged("Unexpected eof at 4 of " + file));
  EXPECT_TRUE(Logged("Unexpected char at 5 of " + file));
  EXPECT_TRUE(Logged("Unexpected eof at 8 of " + file));
  // The resource messages now speak the catalogue's text.
  CaptureMessages();
  EXPECT_EQ(al_change_resource(nullptr, "no_such_resource", nullptr), -1);
  EXPECT_TRUE(Logged("[AL_RESNOTFND] Resource 'no_such_resource' is unknown"));
  EXPECT_EQ(hashtext('9', "al", al_text_table), -1);
}

TEST_F(MsgTest, TextLanguageFromEnvironmentWins) {
  // The argument asks for language 2 while the environment says 1, so a French text proves which
  // one was used.
  setenv("AL_TEXT_LANG", "1", 1);
  ASSERT_EQ(hashtext('2', "al", al_text_table), 0);
  EXPECT_STREQ(al_msg(AL_RESNOTFND), "[AL_RESNOTFND] Ressource %s introuvable");
  unsetenv("AL_TEXT_LANG");
}

// The walk hands over each key with the text from the file and leaves the table alone. That is why
// a key unknown to the table arrives too, and why the texts lack the bracketed key that hashtext
// puts in front.
TEST_F(MsgTest, WalkTextFile) {
  std::map<std::string, std::string> seen;
  auto collect = [](const char *k, const char *t, void *arg) {
    (*static_cast<std::map<std::string, std::string> *>(arg))[k] = t;
    return 0;
  };
  EXPECT_EQ(al_textfile_walk(collect, &seen, "altext", '2'), 0);
  EXPECT_EQ(seen["AL_RESNOTFND"], "Resource '%s' is unknown\n");
  EXPECT_EQ(seen["UNKNOWN_KEY"], "ignored");
  // Asked with count, since the index operator would insert the missing key.
  EXPECT_EQ(seen.count("AL_MAXRES"), 0u);
  // A non-zero result of the callback becomes the result of the walk.
  EXPECT_EQ(al_textfile_walk([](const char *, const char *, void *) { return 7; }, nullptr, "altext", '2'), 7);
  EXPECT_EQ(al_textfile_walk(nullptr, nullptr, "altext", '2'), -1);
  EXPECT_EQ(al_textfile_walk(collect, &seen, "missing", '2'), -1);
}

// A code with a text of its own gets that text, and 1005 is shown as 1005 - 1000 = 5. Codes
// without one, such as 649 or 899, are named by their number even when a neighbour in the same
// hundred has a text.
TEST(DbErrtext, TableAndRanges) {
  struct Case {
    int code;
    const char *text;
  } cases[] = {{0, ""},
               {111, "No record found"},
               {1005, "database error 5"},
               {600, "General reference error"},
               {601, "Reference table is locked"},
               {649, "vdb_errno 649"},
               {850, "Current transaction is aborted"},
               {899, "vdb_errno 899"},
               {314, "vdb_errno 314"},
               {217, "Role file corrupt"}};
  for (const Case &c : cases) EXPECT_STREQ(al_db_errtext_default(c.code), c.text) << c.code;
  // Differs from the code asked for, so a fallback that printed the current error would show 42
  // and not 999.
  vdb_errno = 42;  // an unknown number is named, not the current error
  EXPECT_STREQ(al_db_errtext_default(999), "vdb_errno 999");
  EXPECT_STREQ(al_db_errtext(1005), "database error 5");  // the hook of the log
  vdb_errno = 0;
}

TEST(MsgHelpers, ErrnoAndNames) {
  errno = ENOENT;
  EXPECT_STREQ(al_errno_text(), "No such file or directory");
  // The text function must leave errno as it found it, because callers may still need the number
  // after building a message.
  EXPECT_EQ(errno, ENOENT);
  errno = 9999;
  EXPECT_STREQ(al_errno_text(), "Error 9999");
  EXPECT_EQ(errno, 9999);
  EXPECT_STREQ(al_win_error_text(ENOENT), "No such file or directory");
  EXPECT_STREQ(al_machine_name(332), "IMAGE_FILE_MACHINE_I386");
  EXPECT_STREQ(al_machine_name(34404), "IMAGE_FILE_MACHINE_AMD64");
  EXPECT_STREQ(al_machine_name(1), "BAD_IMAGE_FILE_MACHINE");
}

// The checksum against a plain computation of its definition.
TEST(MsgHelpers, NameKey) {
  for (const char *name : {"a", "ABC", "shm_segment_name", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
    // For ABC the lower-case codes 97, 98 and 99 make s1 run 97, 195, 39 (294 less 255), and s2
    // reaches 331. The key is 331 % 255 * 256 + 39 = 76 * 256 + 39 = 19495. Reducing s2 only at
    // the end gives the same remainder as reducing it at each step.
    unsigned s1 = 0, s2 = 0;
    for (const char *p = name; *p; p++) {
      s1 = (s1 + unsigned(std::tolower(*p))) % 255;
      s2 += s1;
    }
    EXPECT_EQ(al_name_key(name), int((s2 % 255) * 256 + s1)) << name;
  }
  EXPECT_EQ(al_name_key("Abc"), al_name_key("aBC"));
}

TEST(MsgHelpers, ProcessTimes) {
  // Preset to -1 so that an entry the call did not write fails the checks on it.
  int32_t t[4] = {-1, -1, -1, -1};
  EXPECT_NE(al_process_times(t), -1);
  EXPECT_GE(t[0], 0);
  EXPECT_EQ(t[2], 0);
}

}  // namespace
