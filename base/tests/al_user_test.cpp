// User environment and process set-up on the sample installation tests/data/vse_user: the
// results of the user-file checks, the product user and its sources, the unixuser check, the
// conversions of the user settings, and the program and process-set texts. Every case runs in a
// child process, because the set-up runs once per process.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/al_clock.h"
#include "base/al_datalang.h"
#include "base/al_fmt.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_user.h"
#include "base/al_user_int.h"
#include "base/services.h"
#include "base/tests/al_settings_fixture.h"
#include "tests/test_util.h"

// The clock of the user-file step: the test sets the time of day (the zone is UTC0) as an
// active time override.
static AlTimeOverride test_clock = {20000 * 86400, 1};

namespace {

using settings_test::Logged;

// The sample installation, made by the test program itself before any child starts (so that
// the program removes it at its exit; children end without cleaning up).
ntv_test::ScratchVse &SampleTree() {
  static ntv_test::ScratchVse tree("vse_user");
  return tree;
}
// Binding this reference during static initialisation forces the tree to be built in the parent.
// Without it the first call could come from Begin inside a child, and each such child would build
// a tree of its own.
const auto &kSampleTree = SampleTree();

struct UserSetup {
  const char *vse_user;  // null: unset (USER is always unset)
  const char *os_user;
  // Time of day written as hours * 100 + minutes, so 1801 is 18:01 and 759 is 07:59.
  int hhmm;
  // Handed unchanged to al_user_env_init. It decides how far the checks go: in mode 2 the hours
  // are checked but the unixuser list is not.
  int mode;
};

// The start of every child: the sample installation, the users, the clock and the log capture.
void Begin(const UserSetup &s) {
  // The directory is given both in the environment and through al_set_vse_dir, and both must name
  // the same tree.
  setenv("VSE", SampleTree().path().c_str(), 1);
  setenv("NTV_REGISTRY", SampleTree().scratch("registry").c_str(), 1);
  al_set_vse_dir(SampleTree().path().c_str());
  // With USER gone, a case whose vse_user is null has to get its product user from os_user. A USER
  // inherited from the shell running the tests would otherwise influence the result.
  unsetenv("USER");
  unsetenv("IPC_BOOT_USER");
  if (s.vse_user)
    setenv("VSE_USER", s.vse_user, 1);
  else
    unsetenv("VSE_USER");
  // Writing the internal buffer directly makes the cases independent of the account that runs the
  // tests. It must happen before the set-up reads the name.
  std::snprintf(al_user_int::os_user, sizeof al_user_int::os_user, "%s", s.os_user);
  // Day 20000 starts at midnight UTC, so the time of day is simply added: 1801 gives 18 * 3600 + 1
  // * 60 = 64860 seconds after midnight.
  test_clock.time = 20000 * 86400 + (s.hhmm / 100) * 3600 + (s.hhmm % 100) * 60;
  // The lookup returns the address of a static object, which stays valid for as long as the child
  // may ask for the time.
  al_time_set_override_lookup([] { return &test_clock; });
  log_set_progname("usertest", 0, 1, 1);
  settings_test::CaptureMessages();
}

// Body of a child: the set-up result is returned as it is, so the parent can compare it with an
// AL_USER_ constant.
int RunSetup(void *arg) {
  const UserSetup &s = *static_cast<UserSetup *>(arg);
  Begin(s);
  return al_user_env_init(s.mode);
}

// The setup is taken by value, so callers can pass a temporary or a table entry. The copy lives
// until RunInChild has delivered the child's result.
int Result(UserSetup s) { return ntv_test::RunInChild(RunSetup, &s); }

// The hours are probed on both sides of their limits: user "ok" passes at 18:00 and fails at 18:01
// and 07:59. User "night" has hours that run across midnight, so 23:00 and 05:59 pass while noon
// fails.
TEST(UserEnv, ResultsOnTheSampleInstallation) {
  struct Case {
    UserSetup setup;
    int want;
  } cases[] = {
      {{"ok", "admin", 1200, 5}, AL_USER_OK},
      {{"ok", "ADMIN", 800, 5}, AL_USER_OK},      // unixuser compared without regard to case
      {{"ok", "admin", 1800, 5}, AL_USER_OK},     // the end of the hours is inclusive
      {{"ok", "admin", 1801, 5}, AL_USER_HOURS},
      {{"ok", "admin", 759, 2}, AL_USER_HOURS},
      {{"ok", "bob", 1200, 5}, AL_USER_NOT_VALID},  // not among the unixuser names
      {{"ok", "bob", 1200, 2}, AL_USER_OK},         // mode 2 returns before the unixuser check
      {{"noterm", "admin", 1200, 5}, AL_USER_TERMINAL},
      {{"night", "admin", 2300, 5}, AL_USER_OK},
      {{"night", "admin", 559, 5}, AL_USER_OK},
      {{"night", "admin", 1200, 5}, AL_USER_HOURS},
      {{"legacy", "root", 1200, 5}, AL_USER_OK},  // lib/user/u<user>; a super user skips terminal and hours
      {{"nolist", "admin", 1200, 5}, AL_USER_NOT_VALID},
      {{"nobody", "admin", 1200, 5}, AL_USER_NOT_VALID},  // no user file
      {{"e/../ok", "admin", 1200, 5}, AL_USER_NOT_VALID},  // would leave the user directory
  };
  for (const Case &c : cases)
    EXPECT_EQ(Result(c.setup), c.want) << c.setup.vse_user << " " << c.setup.os_user << " " << c.setup.hhmm;
}

TEST(UserEnv, Messages) {
  struct Case {
    UserSetup setup;
    // An extra variable for the child, or null for none.
    const char *env, *value;
    int want;
    // A fragment of the expected text. The first one stops at the opening slash because the rest
    // of the path depends on where the tree was created.
    const char *message;
  } cases[] = {
      {{"nobody", "admin", 1200, 2}, nullptr, nullptr, AL_USER_NOT_VALID,
       "User file for user 'nobody' does not exist. Last searched location '/"},
      {{"nobody", "admin", 1200, 2}, nullptr, nullptr, AL_USER_NOT_VALID, "Current user is not a valid Vesk user."},
      {{"ok", "admin", 1200, 5}, "VSE_COMPNR", "1000", AL_USER_ERROR, "Invalid VSE_COMPNR = 1000"},
      {{"ok", "admin", 1200, 5}, nullptr, nullptr, AL_USER_OK,
       "Too many or changed vrc_path entries, maximum 2 according to n_vrc_path"},
      {{"e/../ok", "admin", 1200, 5}, nullptr, nullptr, AL_USER_NOT_VALID, "is not allowed in a file name"},
  };
  for (const Case &c : cases) {
    struct Arg {
      const Case *c;
    } arg{&c};
    int rc = ntv_test::RunInChild(
        [](void *p) {
          const Case &c = *static_cast<Arg *>(p)->c;
          Begin(c.setup);
          // Set in the child before the set-up reads it, so the value cannot leak into the next
          // case.
          if (c.env) setenv(c.env, c.value, 1);
          int r = al_user_env_init(c.setup.mode);
          // Packs two checks into one number: the set-up result, plus 100 when the message was not
          // logged. A wrong result and a missing message can thus be told apart in the failure
          // output.
          return r + (Logged(c.message) ? 0 : 100);
        },
        &arg);
    EXPECT_EQ(rc, c.want) << c.message;
  }
  // The "e/../ok" case needs this file to exist. If it were absent, that name could be refused
  // merely because nothing was found, and the case would say nothing about names that leave the
  // directory.
  EXPECT_TRUE(std::filesystem::exists(SampleTree().path() + "/lib/user/u/ok"));
}

// Runs fn after the set-up of `s` in a child; fn returns 0 when all its checks hold, else the
// number of the first failed check.
int Check(UserSetup s, int (*fn)()) {
  // Carries both values through the single void pointer of RunInChild. The checks must be lambdas
  // without captures, since only those convert to a plain function pointer.
  struct Arg {
    UserSetup s;
    int (*fn)();
  } arg{s, fn};
  return ntv_test::RunInChild(
      [](void *p) {
        Arg &a = *static_cast<Arg *>(p);
        Begin(a.s);
        int r = al_user_env_init(a.s.mode);
        // A failed set-up is reported as 90 plus its result, above the check numbers used here,
        // and fn is then not run. A result of 1 arrives as 91, which the DataLanguages test
        // expects.
        return r != AL_USER_OK ? 90 + r : a.fn();
      },
      &arg);
}

TEST(UserEnv, SettingsOfTheUser) {
  EXPECT_EQ(Check({"ok", "ADMIN", 1200, 5},
                  [] {
                    AlUserEnv &u = al_user_env();
                    if (std::strcmp(al_os_user(), "admin") != 0) return 1;  // matched only without case
                    if (std::strcmp(al_current_user(), "ok") != 0) return 2;
                    if (std::strcmp(std::getenv("USER"), "ok") != 0) return 3;
                    // LOGNAME keeps the spelling of the operating-system user, while al_os_user
                    // gives the lower-case one checked above.
                    if (std::strcmp(std::getenv("LOGNAME"), "ADMIN") != 0) return 4;
                    if (std::strcmp(std::getenv("VESK_SCM_GRP"), "ok") != 0) return 5;
                    if (!al_company_allowed(0) || !al_company_allowed(1) || !al_company_allowed(100) ||
                        al_company_allowed(2) || al_company_allowed(1000))
                      return 6;
                    if (u.exec_perms != 14 || u.termauth != 1) return 7;
                    if (std::strcmp(u.company, "Sampleco") != 0 || u.log_size != 1024 || u.timesep != '.') return 8;
                    if (std::strcmp(u.dateformat_long_sep, "DD-MM-YYYY") != 0) return 9;
                    // Two entries are compared because n_vrc_path limits this user to two; the
                    // Messages test checks the complaint about the surplus.
                    if (!u.vrc_path || std::strcmp(u.vrc_path[0], "/vrc/a") != 0 ||
                        std::strcmp(u.vrc_path[1], "/vrc/b") != 0)
                      return 10;
                    if (std::strcmp(al_terminal_name(), "CON:") != 0 || std::strcmp(u.terminal, "CON:") != 0)
                      return 11;
                    if (std::strcmp(al_user_setting("timezone"), "UTC0") != 0 ||
                        std::strcmp(al_user_setting("radixchar"), ",") != 0)
                      return 12;
                    char out[AL_FMT_FIELD_MAX];  // lib/datecurr was read
                    if (al_currency_entry(nullptr, 0, out, nullptr) != 0 || std::strcmp(out, "Euro") != 0) return 13;
                    if (al_user_type() != 'U' || al_user_language() != '2') return 14;
                    return 0;
                  }),
            0);
  EXPECT_EQ(Check({"ok", "admin", 1200, 5},
                  [] {
                    // Setting a resource after the set-up must show in al_user_env at once,
                    // without a second al_user_env_init. The text is converted rather than read as
                    // a decimal number: "201" is stored as 10.
                    al_set_resource("exec_perms", "1", 1);
                    if (al_user_env().exec_perms != 1) return 1;
                    al_set_resource("exec_perms", "201", 1);
                    if (al_user_env().exec_perms != 10) return 2;
                    // The list is matched against the terminal name, CON: here. Trailing blanks
                    // must not count as a match, and below leading blanks and a tab must work as
                    // separators.
                    al_set_resource("termauth", "TTY1 TTY2  ", 1);
                    if (al_user_env().termauth != 0) return 3;
                    al_set_resource("termauth", "  TTY1\tCON:", 1);
                    if (al_user_env().termauth != 1) return 4;
                    return 0;
                  }),
            0);
}

TEST(UserEnv, EnvironmentOverrides) {
  // Set in the parent and inherited by the child; the destructors put the old values back at the
  // end of the test.
  ntv_test::SavedEnv pacc("PACKAGE_COMB", "pkg123456789");
  ntv_test::SavedEnv compnr("VSE_COMPNR", "042");
  int rc = Check({"legacy", "admin", 1200, 5}, [] {
    // The package combination is cut to 8 characters, so "pkg123456789" becomes "pkg12345". The
    // company number is read as decimal despite its leading zero: "042" is 42, not octal 34.
    if (std::strcmp(al_package_comb(), "pkg12345") != 0 || !al_package_comb_given()) return 1;
    if (al_user_compnr() != 42) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(UserEnv, DataLanguages) {
  std::string langs = SampleTree().path() + "/lib/data_langs";
  // Written by the parent, so the children of this test see the same list.
  ntv_test::WriteFile(langs, "eng:b\ndeu:a\n");
  EXPECT_EQ(Check({"lang", "admin", 1200, 6},
                  [] { return 0; }),
            91);  // plain store mode
  struct Arg {
    const char *user;
  };
  for (const char *user : {"lang", "badlang"}) {
    Arg arg{user};
    int rc = ntv_test::RunInChild(
        [](void *p) {
          Begin({static_cast<Arg *>(p)->user, "admin", 1200, 6});
          // Has to come before the set-up, because mode 6 fails in the plain store mode, as the
          // check above shows. The change stays within the child.
          al_text.set_mbstore(2);
          int r = al_user_env_init(6);
          // 50 marks a set-up that succeeded but chose the wrong language, which keeps it apart
          // from the set-up's own results.
          if (r == AL_USER_OK) return al_data_lang_index() == 1 && std::strcmp(al_user_env().datalang, "deu") == 0 ? 0 : 50;
          return r + (Logged("data language [xx] not found or not fully available") ? 0 : 100);
        },
        &arg);
    // User "badlang" must give exactly 1: the set-up fails with 1 and the message is there.
    // Without the message it would be 101.
    EXPECT_EQ(rc, std::strcmp(user, "lang") == 0 ? 0 : 1) << user;
  }
  // The tree is shared by the whole program, so the list is removed before other tests run their
  // set-up on it.
  std::filesystem::remove(langs);
}

// Calls al_init_user alone, without the user-file checks. "JDoe" and "jdoe" differ on purpose: the
// first does not pick up the veskuser of cjdoe and is merely lower-cased, so the file is looked up
// with the original spelling.
TEST(UserName, Sources) {
  struct Case {
    const char *vse_user, *os_user;
    bool known;
    const char *product, *message;
  } cases[] = {
      {"ninechars", "admin", false, "", "Current user 'ninechars' is not a valid Vesk user: name is too long (exceeds 8 characters)"},
      {nullptr, "JDoe", true, "jdoe", nullptr},  // the operating-system user, lower-cased
      {nullptr, "jdoe", true, "fromc", nullptr},  // veskuser of lib/user/c/cjdoe
      {"Mixed", "admin", true, "Mixed", nullptr},  // a named user keeps its case
  };
  for (const Case &c : cases) {
    struct Arg {
      const Case *c;
    } arg{&c};
    int rc = ntv_test::RunInChild(
        [](void *p) {
          const Case &c = *static_cast<Arg *>(p)->c;
          Begin({c.vse_user, c.os_user, 1200, 5});
          if (al_init_user(1) != c.known) return 1;
          if (c.known && std::strcmp(al_current_user(), c.product) != 0) return 2;
          // A refused name leaves "vesk" as the current user, so the empty product in that table
          // row is not compared.
          if (!c.known && std::strcmp(al_current_user(), "vesk") != 0) return 3;
          if (c.message && !Logged(c.message)) return 4;
          return 0;
        },
        &arg);
    EXPECT_EQ(rc, 0) << (c.vse_user ? c.vse_user : c.os_user);
  }
}

TEST(ProcessIdentity, ProgramAndProcessSet) {
  struct Case {
    // A null pset means the argument names no process set, and the process must form its own. In
    // the first row the path ends before "+(", the name drops directory and extension, and the set
    // is the text between the angle brackets.
    const char *arg, *path, *name, *pset;
  } cases[] = {
      {"host!/opt/bin/vsh.exe+(joe:12/PIPE<joe@far:77>)", "host!/opt/bin/vsh.exe", "vsh", "joe@far:77"},
      {"C:\\prog\\tool.x", "C:\\prog\\tool.x", "tool", nullptr},
      {"u@h:/bin/srv", "", "srv", nullptr},
      {"ab", "", "ab", nullptr},
      {"srv+(x:1/LSOCKET<far:9>)", "srv", "srv", "far:9"},
  };
  for (const Case &c : cases) {
    struct Arg {
      const Case *c;
    } arg{&c};
    int rc = ntv_test::RunInChild(
        [](void *p) {
          const Case &c = *static_cast<Arg *>(p)->c;
          // Must precede al_init, because a process set formed by the process itself starts with
          // this name.
          std::snprintf(al_user_int::os_user, sizeof al_user_int::os_user, "joe");
          al_no_affinity_setup();
          al_init(c.arg);
          if (std::strcmp(al_program_path(), c.path) != 0) return 1;
          if (std::strcmp(al_program_name(), c.name) != 0) return 2;
          std::string own = "joe@";
          // A set of its own must begin with "joe@" (rfind at position 0 is a prefix test) and
          // contain a colon followed by the process id. getpid runs in the child, so it is the
          // child's id.
          if (c.pset ? std::strcmp(al_process_set(), c.pset) != 0
                     : std::string(al_process_set()).rfind(own, 0) != 0 ||
                           std::string(al_process_set()).find(":" + std::to_string(getpid())) == std::string::npos)
            return 3;
          return 0;
        },
        &arg);
    EXPECT_EQ(rc, 0) << c.arg;
  }
}

TEST(FindObject, FirstCandidateThatOpens) {
  char out[512];
  // The buffer is not initialised before this call, so the empty string checked next must have
  // been written by the failing search.
  EXPECT_EQ(_find_object("/nonexistent/dir/x", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  std::string file = SampleTree().path() + "/lib/datecurr";
  // A path that opens is returned in full and unchanged, with 1 as the result.
  EXPECT_EQ(_find_object(file.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), file);
}

}  // namespace
