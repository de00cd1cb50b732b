// Accounts and system queries against getent, id and Python's socket, the refused shell built-in,
// the version levels of objects, and change.password through PAM (a service of pam_matrix, the
// new password then accepted by pamtester under pam_wrapper).
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "builtins/bi_system.h"
#include "builtins/tests/core_fixture.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

// Checks built-ins against what other programs on the same machine report, so most account, system
// and address expectations are worked out at run time and differ from host to host. Command output
// goes through Trimmed first, because a shell answer ends in a newline that a built-in's result
// lacks. Table rows run through the fixture's RunRows, while the C functions behind system texts
// and version levels are called directly. The password case also redirects the PAM service
// directory for its rows and has to put it back.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class SystemBuiltins : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    builtins_outside_install();
  }
};

TEST_F(SystemBuiltins, AccountsAgreeWithGetent) {
  std::string user = Trimmed(ntv_test::CommandOutput("id -un"));
  std::string group = Trimmed(ntv_test::CommandOutput("id -gn"));
  ASSERT_FALSE(user.empty());
  struct Case {
    const char *fn;
    std::string name;
    const char *database;
  } cases[] = {
      {"user.exists", user, "passwd"},        {"user.exists", "nosuchuser4711", "passwd"},
      {"user.exists", "nobody", "passwd"},    {"group.exists", group, "group"},
      {"group.exists", "nosuchgroup4711", "group"}, {"group.exists", "root", "group"},
  };
  for (const Case &c : cases) {
    // getent prints nothing for an unknown name, so empty output stands for an expected 0. Even
    // nobody and root are looked up instead of being assumed to exist.
    bool known = !ntv_test::CommandOutput("getent " + std::string(c.database) + " " + c.name).empty();
    RunRows({{c.fn, {"\"" + c.name + "\""}, known ? "1" : "0"}});
  }
  RunRows({
      {"user.exists", {"\"\""}, "0"},
      {"group.exists", {"\"\""}, "0"},
      {"user.exists", {"\"" + std::string(257, 'u') + "\""}, "0"},
      {"group.exists", {"\"" + std::string(32, 'g') + "\""}, "0"},
  });
  // Euid 0 is an administrator; otherwise a member of the group the resource names.
  bool root = Trimmed(ntv_test::CommandOutput("id -u")) == "0";
  // With euid 0 the answer stays 1 in all three rows; for another user it goes 0, 1, 0 as the
  // resource changes.
  RunRows({{"is.administrator", {}, root ? "1" : "0"}});
  ntv_test::TempDir dir;
  core_test::SetResource(dir, ADMINISTRATORS_GROUP_RESOURCE, group);
  RunRows({{"is.administrator", {}, "1"}});
  // An unknown group has no members, so the answer falls back to the euid alone and the group set
  // before must no longer count.
  core_test::SetResource(dir, ADMINISTRATORS_GROUP_RESOURCE, "nosuchgroup4711");
  RunRows({{"is.administrator", {}, root ? "1" : "0"}});
}

TEST_F(SystemBuiltins, ShellIsRefused) {
  EXPECT_TRUE(EndsWith({{"shell", {"\"ls -l\"", "3"}}, {"!times.on", {"\"never\""}}},
                       "Illegal shell( \"ls -l\", 3 ) function call"))
      << AllMessages();
  // Nothing was recorded, so the row after the refused call left no trace.
  EXPECT_TRUE(text_test::Lines().empty());
}

TEST_F(SystemBuiltins, SystemTexts) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  char text[64] = "unchanged";
  sysinfo_os_release(text, sizeof text);
  EXPECT_STREQ(text, u.sysname);
  // Three bytes hold two characters and the terminator, while a name such as Linux needs six; the
  // old text must survive instead of a cut one.
  char small[3] = "no";
  sysinfo_os_release(small, sizeof small);  // does not fit: unchanged
  EXPECT_STREQ(small, "no");
  char address[64] = "";
  sysinfo_host_address(address, sizeof address);
  // When the host name does not resolve, Python prints an empty line, which Trimmed turns into the
  // empty text that the address must then equal.
  std::string python = Trimmed(ntv_test::CommandOutput(
      "python3 -c 'import socket\ntry: print(socket.gethostbyname(socket.gethostname()))\nexcept OSError: print()'"));
  EXPECT_EQ(address, python);
}

// The levels by the rules of the extension header, of loaded objects and by name.
TEST_F(SystemBuiltins, ObjectVersionLevels) {
  // The rows show a lowest level for each kind of header: 400 for relno 61, 900 for relno 72, and
  // 1000 with ext=2. A higher revision wins, but with ext=2 it is extrev that counts: 800 gives
  // 1000 although revision is 1500.
  struct Case {
    const char *header;
    int32_t level;
  } cases[] = {
      {"relno=61 revision=300", 400},   {"relno=61 revision=500", 500},
      {"relno=72 revision=300", 900},   {"relno=72 revision=950", 950},
      {"relno=72 ext=1 revision=5", 900}, {"relno=72 ext=2 extrev=1202", 1202},
      {"relno=72 ext=2 extrev=800 revision=1500", 1000},
  };
  int k = 0;
  for (const Case &c : cases) {
    // The counter gives each case an object name of its own, from otslvl1000 on, so no lookup can
    // meet the object of an earlier case.
    std::string name = "otslvl" + std::to_string(1000 + k++);
    std::string error;
    ASSERT_TRUE(objasm_write_file("object " + std::string(c.header) + "\ncode\n  NOP\n  JSR_0P \"exit\"\nend\n",
                                  vm_test::RunInst().ObjectFile(name), &error))
        << error;
    EXPECT_EQ(object_version_level_by_name(name.c_str()), c.level) << c.header;
    bi_object_levels l{};
    ASSERT_TRUE(bi_object_header_levels_by_name(name.c_str(), &l));
    EXPECT_EQ(object_version_level_of(l), c.level) << c.header;
  }
  EXPECT_EQ(object_version_level_by_name("otslvlnone"), -1);
}

// change.password through PAM with a service of pam_matrix (pam_wrapper's test module) over a
// password file of this case; pamtester, under pam_wrapper with the same service, then accepts
// the new password and refuses the old one.
TEST_F(SystemBuiltins, ChangePasswordThroughPam) {
  const char *wrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
  const char *matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
  if (access(wrapper, R_OK) != 0 || access(matrix, R_OK) != 0) GTEST_SKIP() << "libpam-wrapper is not installed";
  std::string user = Trimmed(ntv_test::CommandOutput("id -un"));
  ntv_test::TempDir tmp;
  std::string passdb = tmp.file("passdb");
  // The last field is the service the password belongs to; it must match the service file's name,
  // passwd, written below.
  ntv_test::WriteFile(passdb, user + ":oldpw1:passwd\n");
  std::string service;
  for (const char *kind : {"auth", "account", "password", "session"})
    service += std::string(kind) + " required " + matrix + " passdb=" + passdb + "\n";
  ntv_test::WriteFile(tmp.file("passwd"), service);
  change_password_confdir_for_test(tmp.path().c_str());
  ntv_test::CaptureLog();
  RunRows({
      {"change.password", {"\"wrong\"", "\"newpw1\""}, "-3"},
      {"change.password", {"\"oldpw1\"", "\"n\\xe9w\""}, "-4"},
      {"change.password", {"\"oldpw1\"", "\"newpw1\"", "@detail"}, "0|-1"},
  });
  ntv_test::StopCapturingLog();
  change_password_confdir_for_test(nullptr);
  // Three rows but one message: the wrong old password is logged, while the -4 refusal and the
  // successful change are not.
  EXPECT_EQ(ntv_test::CapturedMessages().size(), 1u) << ntv_test::CapturedText();
  EXPECT_TRUE(ntv_test::LogHolds("error -3 changing password")) << ntv_test::CapturedText();
  // The colons on both sides make the match cover the whole password field.
  EXPECT_NE(ntv_test::ReadFile(passdb).find(":newpw1:"), std::string::npos) << ntv_test::ReadFile(passdb);
  if (access("/usr/bin/pamtester", X_OK) != 0) GTEST_SKIP() << "pamtester is not installed";
  auto pamtester = [&](const std::string &password) {
    // The preload is set for pamtester alone, and a pipeline's status is that of its last command,
    // so the code returned is pamtester's.
    std::string command = "echo " + password + " | LD_PRELOAD=" + wrapper +
                          " PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=" + tmp.path() + " pamtester passwd " + user +
                          " authenticate > /dev/null 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
  };
  EXPECT_EQ(pamtester("newpw1"), 0);
  EXPECT_NE(pamtester("oldpw1"), 0);
}

}  // namespace
