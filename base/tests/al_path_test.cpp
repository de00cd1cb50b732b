// Installation values: the temporary-directory fall-backs and their warnings, the environment with
// the registry's Environment key first, ${VAR} expansion, the alternatives of al_vse_sopen and the
// Java class path.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_reg.h"
#include "base/strm.h"
#include "base/tests/al_settings_fixture.h"

namespace {

using settings_test::VseTree;

// A file that cannot be opened gives an empty string, so a missing log shows up as a missing
// warning.
std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts logging to <dir>/ptest.log so that file-only warnings can be read back.
std::string log_to(const std::string &dir) {
  setenv("VSE_LOG", dir.c_str(), 1);
  setenv("USE_LOGFILE", "1", 1);  // log files, not this platform's default, the event log
  // Must follow the two setenv calls, which decide where and how the log is written.
  log_set_progname("ptest", LOG_FILE, 1, 1);
  return dir + "/ptest.log";
}

// Clears the variables that would redirect the temporary directory or add a remote host. The tree
// is shared by the tests, so files and registry values written by one are still there for the
// next.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE", tree_.vse().c_str(), 1);
    setenv("NTV_REGISTRY", tree_.scratch("registry").c_str(), 1);
    unsetenv("VSE_TMP");
    unsetenv("VSE_REM");
    unsetenv("TMPDIR");
  }
  VseTree &tree_ = settings_test::SharedTree();
};

TEST_F(PathTest, TmpFallsBackFromVseTmpToInstallation) {
  // The body runs in a child process, so its environment, log and cached directories do not reach
  // other tests. Exit code 1 means a wrong directory, 2 a missing warning. The log has to be
  // closed before it is read back, or buffered text could be missing.
  EXPECT_EXIT(
      {
        std::string log = log_to(tree_.scratch(""));
        setenv("VSE_TMP", "/nonexistent/x", 1);
        const char *t = al_vse_tmp();
        if (!t || tree_.vse() + "/tmp" != t) _exit(1);
        log_set_progname("ptest", 0, 1, 1);  // closes the log
        _exit(read_file(log).find("/nonexistent/x: not accessible/writable; defaulting to $VSE/tmp") ==
                          std::string::npos
                      ? 2
                      : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PathTest, TmpFallsBackToSystemDirectoryKeepingItsCase) {
  // The novse directory is never created, so its tmp fails as well and TMPDIR is next. The mixed
  // case of MyTmp would expose a path that was folded to lower case on the way.
  EXPECT_EXIT(
      {
        std::string log = log_to(tree_.scratch(""));
        setenv("VSE", tree_.scratch("novse").c_str(), 1);
        al_set_vse_dir(tree_.scratch("novse").c_str());  // not the root a case before cached
        std::string sys = tree_.scratch("MyTmp");
        mkdir(sys.c_str(), 0700);
        setenv("TMPDIR", sys.c_str(), 1);
        const char *t = al_vse_tmp();
        if (!t || sys != t) _exit(1);
        log_set_progname("ptest", 0, 1, 1);
        std::string want = tree_.scratch("novse") + "/tmp: not accessible/writable; defaulting to TEMP directory";
        _exit(read_file(log).find(want) == std::string::npos ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PathTest, TmpIsNullWhenNothingIsUsable) {
  // With the installation's tmp and TMPDIR both unusable the result is null, which callers have to
  // expect. The last warning names the directory that failed.
  EXPECT_EXIT(
      {
        std::string log = log_to(tree_.scratch(""));
        setenv("VSE", tree_.scratch("novse").c_str(), 1);
        al_set_vse_dir(tree_.scratch("novse").c_str());  // not the root a case before cached
        setenv("TMPDIR", "/nonexistent/T", 1);
        if (al_vse_tmp() != nullptr) _exit(1);
        log_set_progname("ptest", 0, 1, 1);
        std::string text = read_file(log);
        _exit(text.find("/nonexistent/T: not accessible/writable") == std::string::npos ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PathTest, GetenvReadsRegistryEnvironmentFirst) {
  // VSE_NAME selects the installation key whose Environment values are read.
  setenv("VSE_NAME", "Inst", 1);
  ASSERT_EQ(al_reg_set_string("Inst", "Environment", "PT_FOO", "regval"), 1);
  setenv("PT_FOO", "envval", 1);
  setenv("PT_BAR", "envbar", 1);
  // The second argument decides whether the registry is asked: with 1 it wins over the
  // environment, with 0 it is left out. PT_BAR below exists only in the environment and is found
  // with 1 too.
  EXPECT_STREQ(al_getenv("PT_FOO", 1), "regval");
  EXPECT_STREQ(al_getenv("PT_FOO", 0), "envval");
  EXPECT_STREQ(al_getenv0("PT_FOO"), "envval");
  EXPECT_STREQ(al_getenv("PT_BAR", 1), "envbar");
  unsetenv("PT_NONE");
  EXPECT_EQ(al_getenv("PT_NONE", 1), nullptr);
}

TEST_F(PathTest, GetenvPutsRegistryRootForVse) {
  // With VSE unset, the root stored in the registry replaces %VSE%. The backslash after it is
  // kept, so the result mixes both kinds of slash.
  EXPECT_EXIT(
      {
        unsetenv("VSE");
        setenv("VSE_NAME", "Inst", 1);
        al_reg_set_string("Inst", nullptr, "VSE", "/regroot");
        al_reg_set_string("Inst", "Environment", "PT_LIB", "%VSE%\\lib");
        const char *v = al_getenv("PT_LIB", 1);
        _exit(v && std::strcmp(v, "/regroot\\lib") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// al_putenv hands the environment its own copy: the value stays valid and can be replaced.
TEST_F(PathTest, PutenvLeavesNoDanglingEntry) {
  // The string behind c_str() is gone at the end of each statement, so an entry that pointed to it
  // would dangle.
  for (int i = 0; i < 100; i++) ASSERT_EQ(al_putenv("PT_PUT", std::to_string(i).c_str()), 0);
  EXPECT_STREQ(std::getenv("PT_PUT"), "99");
}

// Results are 1 for a full expansion, 0 for a failure and 2 when ${DYN_PATH_ELEMS} was left in the
// text. A ${VSE} right behind a host's '!' is kept, while the one after the ':' starts a new
// element and is expanded. A '$' without a brace is plain text.
TEST_F(PathTest, ExpandEnv) {
  setenv("PT_X", "xv", 1);
  unsetenv("PT_UNSET");
  std::string vse = tree_.vse();
  struct Case {
    const char *in;
    int result;
    std::string out;
  } cases[] = {
      {"h!${VSE}/lib:${VSE}/x", 1, "h!${VSE}/lib:" + vse + "/x"},
      {"${PT_X}/a$b", 1, "xv/a$b"},
      {"${PT_UNSET}/a", 0, ""},
      {"a${PT_X", 0, "a"},
      {"${}", 0, ""},
      {"${DYN_PATH_ELEMS}/x", 2, "${DYN_PATH_ELEMS}/x"},
  };
  for (const Case &c : cases) {
    char out[256];
    EXPECT_EQ(al_expand_env(c.in, out, 0), c.result) << c.in;
    // The text counts only when the result is not 0.
    if (c.result) {
      EXPECT_EQ(std::string(out), c.out) << c.in;
    }
  }
  char small[8];
  EXPECT_EQ(al_expand_env("${VSE}/long", small, 0, sizeof small), 0);  // never cut silently
}

TEST_F(PathTest, InstallationValues) {
  EXPECT_STREQ(al_release_text(), "6.2");
  EXPECT_STREQ(al_vse_dir(), tree_.vse().c_str());
  EXPECT_STREQ(al_scratch2(), "");
  setenv("VSE_HOSTNAME", "myhost", 1);
  EXPECT_STREQ(al_vse_hostname(), "myhost");
  unsetenv("VSE_HOSTNAME");
  // Without the variable some other name must be found; its value depends on the machine.
  EXPECT_NE(al_vse_hostname(), nullptr);
  char path[256];
  std::string bin = tree_.scratch("bin");
  mkdir(bin.c_str(), 0755);
  std::ofstream(bin + "/tool6.2") << "";
  setenv("VSE_BIN", bin.c_str(), 1);
  // The release is appended to the program name, so tool is looked up as tool6.2, here in VSE_BIN.
  EXPECT_EQ(al_find_bin_program("tool", path), 1);
  EXPECT_EQ(std::string(path), bin + "/tool6.2");
  EXPECT_EQ(al_find_bin_program("none", path), 0);
  // A failed search still fills the buffer, with the path below $VSE/bin, so callers must go by
  // the result.
  EXPECT_EQ(std::string(path), tree_.vse() + "/bin/none6.2");
  // SetUp does not clear this variable, so it would stay set for later tests.
  unsetenv("VSE_BIN");
}

TEST_F(PathTest, SopenAlternatives) {
  char list[512];
  // Each name gives a local and a remote alternative, in that order; the flag 1 below drops the
  // remote ones.
  ASSERT_EQ(al_vse_alternatives("lib/x;lib/y", 0, list, sizeof list), 1);
  EXPECT_STREQ(list, "${VSE}/lib/x;${VSE_REM}!${VSE}/lib/x;${VSE}/lib/y;${VSE_REM}!${VSE}/lib/y");
  ASSERT_EQ(al_vse_alternatives("lib/x;lib/y", 1, list, sizeof list), 1);
  EXPECT_STREQ(list, "${VSE}/lib/x;${VSE}/lib/y");
  // The first alternative alone has 12 characters, so 10 bytes cannot hold it.
  EXPECT_EQ(al_vse_alternatives("lib/x", 0, list, 10), 0);
  // The %s is filled with "defaults". The first name does not open, so the line read below proves
  // that the search went on to lib/defaults/all.
  STRM *s = al_vse_sopen_rt("lib/none;lib/%s/all", "defaults");
  ASSERT_NE(s, nullptr);
  char line[128];
  ASSERT_NE(sgets(s, line, sizeof line, 0), nullptr);
  EXPECT_EQ(std::string(line).rfind("# Defaults of every program", 0), 0u);
  sclose(s);
}

TEST_F(PathTest, JavaClassPath) {
  std::string dir = tree_.scratch("jars");
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/dir.jar").c_str(), 0755);
  std::ofstream(dir + "/a.jar") << "";
  std::ofstream(dir + "/b.txt") << "";
  setenv("VSE_CLASSPATH", (dir + ";/plain.jar").c_str(), 1);
  setenv("CLASSPATH", "/cp", 1);
  char out[8192] = "";
  PrependJavaFilesToClassPath(out);
  // A directory is listed itself, followed by its .jar files. The directory named dir.jar and
  // b.txt are left out, while /plain.jar is taken over although no such file was made. CLASSPATH
  // comes last.
  EXPECT_EQ(std::string(out), dir + ";" + dir + "/a.jar;/plain.jar;/cp");
  unsetenv("VSE_CLASSPATH");
  // The buffer is input as well as output, so the former result has to be cleared first.
  out[0] = 0;
  PrependJavaFilesToClassPath(out);
  EXPECT_STREQ(out, "/cp");
  // The directory the buffer names: its archives between VSE_CLASSPATH and CLASSPATH.
  setenv("VSE_CLASSPATH", "/plain.jar", 1);
  std::snprintf(out, sizeof out, "%s", dir.c_str());
  PrependJavaFilesToClassPath(out);
  EXPECT_EQ(std::string(out), "/plain.jar;" + dir + ";" + dir + "/a.jar;/cp");
  unsetenv("VSE_CLASSPATH");
}

}  // namespace
