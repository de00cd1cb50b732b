// Server lookup: ipc_info lines of every form, the remote forms of a name, IpcSkipArgs, the pipe
// name and the masked password of a name in logs.
#include "base/ipc_info.h"
#include "base/strm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_path.h"
#include "base/al_scramble.h"
#include "base/ipc_chan.h"
#include "tests/test_util.h"

namespace {

// Turns server names into IpcServerInfo records under a temporary root, whose lib/ipc_info a test
// may write. The fixture sets the VSE directory and VSE_BIN to known values, so that expanded
// paths can be compared literally, and drops what was kept of the file before and after a test.
// Plain names are looked up in that file, while names with a host part are answered without one.
// The tests at the end need no fixture and call IpcSkipArgs and ipc_pipe_name directly.
class IpcInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir_.path();
    mkdir((root + "/lib").c_str(), 0755);
    al_set_vse_dir(root.c_str());
    setenv("VSE_BIN", "/opt/bin", 1);
    ipc_info_forget();
    // The flag is process-wide and LinesOfTheFile changes it, so each test starts from 0.
    ipc_set_shlib_loaded(0);
  }
  void TearDown() override {
    ipc_info_forget();
  }
  // Forgets the kept data after writing, so that the next lookup sees this text and not an earlier
  // one.
  void write_file(const char *text) {
    FILE *f = fopen((root + "/lib/ipc_info").c_str(), "w");
    fputs(text, f);
    fclose(f);
    ipc_info_forget();
  }
  ntv_test::TempDir dir_;
  std::string root;
};

// The odd lines have a purpose: leading blanks and a CRLF end, tabs as separators, type letters in
// both cases, a six-field line whose type comes fifth, a four-field line that is passed over so
// that the next "four" line answers, and an unknown type "q".
const char *kFile =
    "# comment\n"
    "\n"
    "   plain s ${VSE}/bin/srv\r\n"
    "six a b c P ${VSE_BIN}/six\n"
    "mixed d /lib/mixed.so\n"
    "mixed S /bin/mixed\n"
    "four x y /bin/four\n"
    "four m /bin/four3\n"
    "bad q /bin/bad\n"
    "lower\tm\t/bin/lower\n";

TEST_F(IpcInfo, LinesOfTheFile) {
  write_file(kFile);
  // For "mixed", allow and loaded choose the line: 1 and 0 give the d line, /lib/mixed.so, while 0
  // and 0, or 1 and 1, fall through to the S line, /bin/mixed. "plai" shows that the beginning of
  // a tag is no match.
  struct Case {
    const char *name;
    int allow;
    int loaded;
    int rc;
    uint32_t flags;
    std::string path;
  } cases[] = {
      {"plain", 1, 0, 0, IPC_LOCAL | IPC_SOCKET, root + "/bin/srv"},
      {"six", 1, 0, 0, IPC_LOCAL | IPC_PIPE, "/opt/bin/six"},
      {"mixed", 1, 0, 0, IPC_SHLIB, "/lib/mixed.so"},
      {"mixed", 0, 0, 0, IPC_LOCAL | IPC_SOCKET, "/bin/mixed"},
      {"mixed", 1, 1, 0, IPC_LOCAL | IPC_SOCKET, "/bin/mixed"},
      {"four", 1, 0, 0, IPC_LOCAL | IPC_PIPE, "/bin/four3"},
      {"lower", 1, 0, 0, IPC_LOCAL | IPC_PIPE, "/bin/lower"},
      {"bad", 1, 0, -1, 0, ""},
      {"nothere", 1, 0, -1, 0, ""},
      {"plai", 1, 0, -1, 0, ""},
  };
  for (const Case &c : cases) {
    ipc_set_shlib_loaded(c.loaded);
    IpcServerInfo info;
    EXPECT_EQ(ipc_info_lookup(c.name, &info, c.allow), c.rc) << c.name;
    if (c.rc != 0) continue;
    EXPECT_EQ(info.flags, c.flags) << c.name;
    EXPECT_EQ(std::string(info.path), c.path) << c.name;
    EXPECT_STREQ(info.name, c.name);
  }
}

// SetUp makes the lib directory but no ipc_info in it.
TEST_F(IpcInfo, MissingFileFails) {
  IpcServerInfo info;
  EXPECT_EQ(ipc_info_lookup("plain", &info, 1), -1);
}

TEST_F(IpcInfo, RemoteForms) {
  char scrambled[40];
  ASSERT_EQ(al_scramble(scrambled, "secret"), 0);
  std::string with_user = std::string(":bob:") + scrambled + ":/opt/vse@far!drv";
  IpcServerInfo info;
  ASSERT_EQ(ipc_info_lookup(with_user.c_str(), &info, 1), 0);
  EXPECT_EQ(info.flags, 0x220u);
  EXPECT_STREQ(info.user, "bob");
  EXPECT_STREQ(info.password, "secret");
  EXPECT_STREQ(info.remote_root, "/opt/vse");
  EXPECT_STREQ(info.host, "far");
  EXPECT_STREQ(info.name, "drv");
  EXPECT_STREQ(info.path, "");

  // The struct still holds the first result, so host and name must be overwritten here.
  ASSERT_EQ(ipc_info_lookup("near!drv2", &info, 1), 0);
  EXPECT_EQ(info.flags, 0x220u);
  EXPECT_STREQ(info.host, "near");
  EXPECT_STREQ(info.name, "drv2");

  char buf[256];
  std::string masked = ipc_log_name(with_user.c_str(), buf, sizeof buf);
  EXPECT_EQ(masked.find(scrambled), std::string::npos);
  EXPECT_EQ(masked, ":bob:********:/opt/vse@far!drv");
  // A host part that lost its leading ':' is masked the same; names without a user stay.
  struct Case {
    // ipc_log_name masks only after a leading ':', while ipc_log_host also takes "bob:short" as
    // user and password. The mask has eight stars whatever the length, and ":plain" has no second
    // ':' and so nothing to mask.
    std::string name, shown_by_log_name, shown_by_log_host;
  } cases[] = {
      {with_user, ":bob:********:/opt/vse@far!drv", ":bob:********:/opt/vse@far!drv"},
      {with_user.substr(1), with_user.substr(1), "bob:********:/opt/vse@far!drv"},
      {"bob:" + std::string(scrambled) + ":/opt/vse@far", "bob:" + std::string(scrambled) + ":/opt/vse@far",
       "bob:********:/opt/vse@far"},
      {"bob:short", "bob:short", "bob:********"},
      {"near!drv2", "near!drv2", "near!drv2"},
      {":plain", ":plain", ":plain"},
  };
  for (const Case &c : cases) {
    // Both calls use the same buffer, so each result is copied into a string before the next call.
    EXPECT_EQ(std::string(ipc_log_name(c.name.c_str(), buf, sizeof buf)), c.shown_by_log_name) << c.name;
    EXPECT_EQ(std::string(ipc_log_host(c.name.c_str(), buf, sizeof buf)), c.shown_by_log_host) << c.name;
  }
}

// With "289" the result starts four entries on, leaving "b" and "c", and argc drops from 6 to 2. A
// skip of 1 on entry is not added to the four, but with "4098" it is kept as it is: argc 5,
// starting at "12".
TEST(IpcSkipArgsTest, Table) {
  struct Case {
    const char *flags;
    int skip_in, argc_out, skip_out;
  } cases[] = {
      {"289", 0, 2, 4}, {"321", 0, 2, 4}, {"35", 0, 2, 4}, {"96", 0, 6, 0}, {"4098", 0, 6, 0}, {"289", 1, 2, 4},
      {"4098", 1, 5, 1},
  };
  for (const Case &c : cases) {
    char *argv[] = {(char *)"desc", (char *)"12", (char *)c.flags, (char *)"a", (char *)"b", (char *)"c", nullptr};
    int argc = 6, skip = c.skip_in;
    char **rest = IpcSkipArgs(argv, &argc, &skip);
    EXPECT_EQ(argc, c.argc_out) << c.flags;
    EXPECT_EQ(skip, c.skip_out) << c.flags;
    EXPECT_EQ(rest, argv + c.skip_out) << c.flags;
  }
}

// The pid appears in lower-case hex, 0x1A2B as 1a2b, and the counter is padded to three digits, 2
// as 002.
TEST(IpcPipeName, HexPidAndCounter) {
  char name[64];
  ipc_pipe_name(name, sizeof name, 0x1A2B, 2);
  EXPECT_STREQ(name, "\\\\.\\pipe\\VeskX1a2b.002");
}

}  // namespace
