// Checkpoint log: switched by CHKPNT, the file from CHKPNT_FILE or the installation's log
// directory, the header and "Start" lines, nesting levels and one line per message.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_chkpnt.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "tests/test_util.h"

namespace {

// Writes two checkpoint messages through RunInChild and checks the log they leave behind. The
// snapshots are taken outer first and written inner first, so the inner message is expected at
// level 2 and the outer one at level 1. The tests choose the destination through environment
// variables before the child starts, then read the file or count the files in the log directory.
int WriteLines(void *) {
  log_set_progname("ckptest", 0, 1, 1);
  ChkpntSnapshot outer, inner;
  chkpnt_snapshot(&outer);
  chkpnt_snapshot(&inner);
  chkpnt_write("inner", &inner, "rows=%d\n\n", 3);
  chkpnt_write("outer", &outer, "done");
  return 0;
}

// The files named chkpnt<pid>.log in a directory.
int LogFiles(const std::string &dir) {
  int n = 0;
  // The iterator throws if the directory is missing, so the tests create "log" before they count.
  for (const auto &e : std::filesystem::directory_iterator(dir))
    n += std::regex_match(e.path().filename().string(), std::regex("chkpnt\\d+\\.log"));
  return n;
}

class ChkpntTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(root_.file("log").c_str(), 0755);
    al_set_vse_dir(root_.path().c_str());
    // The test of the named file leaves this variable set, which would lead the default-file test
    // away from the log directory.
    unsetenv("CHKPNT_FILE");
  }
  ntv_test::TempDir root_;
};

TEST_F(ChkpntTest, LinesInTheNamedFile) {
  setenv("CHKPNT", "1", 1);
  setenv("CHKPNT_FILE", root_.file("ck.log").c_str(), 1);
  ntv_test::RunInChild(WriteLines, nullptr);
  std::vector<std::string> lines = ntv_test::SplitLines(ntv_test::ReadFile(root_.file("ck.log")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message");
  const std::string num = "\\d{4}\\.\\d{3}:";
  std::regex start("^\\d{6}:\\d{6}\\.\\d{3}:001:(" + num + "){5}Start:progname=ckptest, pid=\\d+$");
  EXPECT_TRUE(std::regex_match(lines[1], start)) << lines[1];
  // The 18 characters skipped are the date, the time with milliseconds and their colons: 6+1+10+1.
  // The pattern ends right after "rows=3", so the two newlines of the format must not add blank
  // lines.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("^.{18}002:.*:inner:rows=3$"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("^.{18}001:.*:outer:done$"))) << lines[3];
}

TEST_F(ChkpntTest, DefaultFileAndSwitchedOff) {
  setenv("CHKPNT", "1", 1);
  ntv_test::RunInChild(WriteLines, nullptr);
  EXPECT_EQ(LogFiles(root_.file("log")), 1);

  // A fresh directory, since the log of the first run would otherwise be counted again.
  ntv_test::TempDir other;
  mkdir(other.file("log").c_str(), 0755);
  al_set_vse_dir(other.path().c_str());
  setenv("CHKPNT", "0", 1);
  ntv_test::RunInChild(WriteLines, nullptr);
  EXPECT_EQ(LogFiles(other.file("log")), 0);
  unsetenv("CHKPNT");
}

}  // namespace
