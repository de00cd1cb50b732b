// Mailboxes: one shell's own boxes (a second create, time-outs, kept messages of other types,
// refused texts and times), a second shell (a child process) sending to this one and ending, and
// the directory that is not the user's own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "builtins/bi_mailbox.h"
#include "builtins/tests/files_fixture.h"

namespace {

using files_test::FilesTest;

class MailboxTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    mslot_set_directory_root(dir_.c_str());
  }
  void TearDown() override {
    mslot_set_directory_root(nullptr);
    FilesTest::TearDown();
  }
  std::string BoxDir() const { return Path("PostB." + std::to_string(geteuid())); }
};

TEST_F(MailboxTest, OwnBoxesKeepOtherTypesAndRefuseBadCalls) {
  std::string long_text(4097, 'x');
  Table({
      {"open.message", {"1", "\"box/a:b\"", "0"}, "49152"},
      {"open.message", {"1", "\"box/a:b\"", "0"}, "-1"},
      {"?", {"@e"}, "17"},
      {"open.message", {"2", "\"box/a:b\"", "0"}, "49153"},
      {"open.message", {"2", "\"box\\\\ab\"", "2"}, "49153"},  // the same converted name
      {"open.message", {"3", "\"none\"", "2"}, "-1"},
      {"recv.message", {"49152", "0", "0", "@t:S10"}, "-1|"},
      {"?", {"@e"}, "4"},
      {"recv.message", {"49152", "0", "-1", "@t"}, "-1|"},
      {"recv.message", {"49999", "0", "0", "@t"}, "-1|"},
      {"send.message", {"49152", "5", "\"five\""}, "0"},
      {"send.message", {"49152", "3", "\"three\""}, "0"},
      {"send.message", {"49152", "4", "\"" + long_text + "\""}, "-1"},
      {"recv.message", {"49152", "3", "2", "@t"}, "3|three"},
      {"recv.message", {"49152", "4", "0", "@t"}, "-1|three"},
      {"recv.message", {"49152", "0", "0", "@t"}, "5|five"},
      {"!close.message", {"49152"}},
      {"send.message", {"49152", "1", "\"x\""}, "2"},
      {"?", {"@e"}, "2"},
      {"open.message", {"1", "\"box/a:b\"", "0"}, "49152"},  // the name is free again
      {"open.message", {"0", "\"\"", "1"}, "49154"},
  });
  // Sends and receives are booked in the profiler's section 7.
  static std::vector<std::string> booked;
  booked.clear();
  vm_debugger.sys_s_auto_off = [](const char *labels, const char *, int section, const char *text) {
    booked.push_back(std::string(labels) + "|" + std::to_string(section) + "|" + text);
  };
  Table({{"send.message", {"49152", "1", "\"x\""}, "0"}, {"recv.message", {"49152", "0", "0", "@t:S4"}, "1|x"}});
  EXPECT_EQ(booked, (std::vector<std::string>{"pbx_m_se|7|message.send", "pbx_m_re|7|message.receive"}));
  struct stat st;
  ASSERT_EQ(lstat(BoxDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MailboxTest, ASecondShellSendsAndEnds) {
  int32_t mine = mslot_open("main", 1, true);
  ASSERT_EQ(mine, 49152);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other shell: its own box, three messages to this one, then its end without a close.
    int32_t key = mslot_open("peer", 1, true);
    int32_t to = mslot_open("main", 1, false);
    bool ok = key > 0 && to == mine && mslot_send(to, 5, "five", 4) == 0 && mslot_send(to, 3, "three", 5) == 0;
    // A text longer than any sender of ours sends, straight on the socket.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/mb%d", BoxDir().c_str(), int(mine));
    std::string raw(4 + 5000 + 1, 'y');
    uint32_t word = 8;
    std::memcpy(raw.data(), &word, 4);
    raw.back() = 0;
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ok = ok && sendto(fd, raw.data(), raw.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) == ssize_t(raw.size());
    char answer = ok ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(answer, 'y');
  std::vector<std::string> lines = RunLines({
      {"recv.message", {"49152", "3", "30", "@t:S5000"}},  // five arrives first and is kept
      {"recv.message", {"49152", "7", "30", "@u:S5000"}},  // the long text: cut to 4096
      {"recv.message", {"49152", "0", "0", "@v:S10"}},
      {"send.message", {"49153", "1", "\"x\""}},  // its shell has ended
  });
  ASSERT_EQ(lines.size(), 4u) << AllMessages();
  EXPECT_EQ(lines[0], "3|three");
  EXPECT_EQ(lines[1], "7|" + std::string(4096, 'y'));
  EXPECT_EQ(lines[2], "5|five");
  EXPECT_EQ(lines[3], "2");
  close(ready[0]);
  close(ready[1]);
}

// A receive waiting for type 3 when a message of type 5 comes first: it keeps the 5 and goes on
// waiting. The sender starts after the receive has begun to wait (it is told when the receive is
// about to start, and lets it reach its wait first).
TEST_F(MailboxTest, AWaitKeepsAMessageOfAnotherTypeThatArrivesMeanwhile) {
  int32_t mine = mslot_open("main", 1, true);
  ASSERT_EQ(mine, 49152);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    if (read(go[0], &c, 1) != 1) _exit(1);
    usleep(300 * 1000);
    int32_t to = mslot_open("main", 1, false);
    bool ok = to == mine && mslot_send(to, 5, "five", 4) == 0;
    usleep(100 * 1000);
    ok = ok && mslot_send(to, 3, "three", 5) == 0;
    _exit(ok ? 0 : 1);
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);
  std::vector<std::string> lines = RunLines({
      {"recv.message", {"49152", "3", "30", "@t:S10"}},
      {"recv.message", {"49152", "0", "0", "@u:S10"}},
      {"recv.message", {"49152", "0", "0", "@v:S10"}},
  });
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(lines.size(), 3u) << AllMessages();
  EXPECT_EQ(lines[0], "3|three");
  EXPECT_EQ(lines[1], "5|five");
  EXPECT_EQ(lines[2], "-1|");
  close(go[0]);
  close(go[1]);
}

TEST_F(MailboxTest, ADirectoryOpenToOthersIsRefused) {
  ASSERT_EQ(mkdir(BoxDir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(BoxDir().c_str(), 0755), 0);
  ntv_test::CaptureLog();
  Table({{"open.message", {"1", "\"box\"", "0"}, "-1"}, {"?", {"@e"}, "1"}});
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("is not the user's own")) << ntv_test::CapturedText();
  ASSERT_EQ(rmdir(BoxDir().c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), BoxDir().c_str()), 0);
  Table({{"open.message", {"1", "\"box\"", "0"}, "-1"}});
}

TEST_F(MailboxTest, AMessageOfAnotherUserIsDropped) {
  Table({{"open.message", {"1", "\"box\"", "0"}, "49152"}});
  // Opened for the moment so that another user can reach the socket at all.
  std::string box = BoxDir() + "/mb49152";
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(BoxDir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(box.c_str(), 0777), 0);
  std::string why;
  int sent = ntv_test::AsOtherUser(
      "python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); "
      "s.sendto(bytes([9,0,0,0])+b\"forged\\0\", sys.argv[1])' " + box,
      &why);
  ASSERT_EQ(chmod(BoxDir().c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  if (sent < 0) GTEST_SKIP() << why;
  ASSERT_EQ(sent, 0);  // the datagram was queued
  // The forged message is dropped; the own one behind it still comes at once.
  Table({
      {"send.message", {"49152", "2", "\"own\""}, "0"},
      {"recv.message", {"49152", "0", "0", "@t:S10"}, "2|own"},
      {"recv.message", {"49152", "0", "0", "@t:S10"}, "-1|own"},
  });
}

}  // namespace
