// Window station state, the message window between processes (data and answer, a call-back to
// the sender before the answer, refusal of another user's sender, names and the windows directory
// taken by another user first, the send time-out, no window, disabled), and the processor affinity
// from the registry.
#include "base/al_window.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_reg.h"
#include "base/ipc_input.h"
#include "base/os/os_msgwin.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

TEST(WinStationTest, StatesAndNamesAreKept) {
  char station[64], desktop[64];
  ASSERT_EQ(al_get_winstation_desktop(station, desktop), 1);
  EXPECT_STREQ(station, "WinSta0");
  EXPECT_STREQ(desktop, "Default");
  EXPECT_EQ(CreateVeskWinStation(), 1);
  EXPECT_EQ(al_set_winstation(1, 0), 2);
  al_get_winstation_desktop(station, desktop);
  EXPECT_STREQ(station, "VeskWinstation");
  EXPECT_STREQ(desktop, "VeskDesktop");
  EXPECT_EQ(al_set_winstation(1, 0), 1);
  EXPECT_EQ(al_set_winstation(9, 1), 0);
  EXPECT_EQ(al_set_winstation(2, 0), 1);
  al_get_winstation_desktop(station, desktop);
  EXPECT_STREQ(station, "WinSta0");
}

std::string received;
int32_t received_pid = 0;

int32_t Handler(int32_t pid, uint32_t word, void *data, uint32_t size) {
  received_pid = pid;
  received += std::to_string(word) + ":" + std::string(static_cast<char *>(data), size) + ";";
  if (word == 1) {  // a request: the texts go back to the sender before the answer
    const char text[] = "reply text";
    SendMessageToPid(pid, 2, sizeof text, text);
    return 0;
  }
  return 42;
}

// Serves the parent's message window until `pid` ends.
void ServeUntilExit(pid_t pid, int *status) {
  for (int i = 0; i < 200; ++i) {
    IpcHandleInput(50000);
    if (waitpid(pid, status, WNOHANG) == pid) return;
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
}

class MsgWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NO_IPC_MSG_WINDOW");
    received.clear();
    vsh_copydata_handler = Handler;
    if (window_ < 0) window_ = al_create_msg_window();
    ASSERT_GE(window_, 0);
    IpcSetMsgWindow(window_);
  }
  static intptr_t window_;
};
intptr_t MsgWindowTest::window_ = -1;

TEST_F(MsgWindowTest, DataReachesTheOtherProcessAndItsAnswerComesBack) {
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    _exit(SendMessageToPid(parent, 7, 5, "hello") == 42 ? 0 : 1);
  }
  int status = 0;
  ServeUntilExit(child, &status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received, "7:hello;");
  EXPECT_EQ(received_pid, child);  // from the kernel's credentials
}

TEST_F(MsgWindowTest, ReceiverMayCallTheSenderBackBeforeItAnswers) {
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    received.clear();
    intptr_t own = al_create_msg_window();  // a window of the child's own
    if (own < 0) _exit(2);
    int32_t result = SendMessageToPid(parent, 1, 7, "request");
    _exit(result == 0 && received == "2:" + std::string("reply text", 11) + ";" ? 0 : 1);
  }
  int status = 0;
  ServeUntilExit(child, &status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received, "1:request;");
}

TEST_F(MsgWindowTest, SenderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(SendMessageToPid(parent, 7, 3, "bad") == -1 ? 0 : 1);
  }
  int status = 0;
  ServeUntilExit(child, &status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received, "");
}

// Another local user binds the names "VeskWnd<pid>" of a shell and of the tool that talks to it
// before they exist (in the namespace that every user shares). The shell's window is still
// created, the tool's request is answered through the tool's own window, and nothing that either
// sends ever reaches the other user's sockets.
int32_t AnsweringShell(int32_t pid, uint32_t word, void *, uint32_t) {
  const char text[] = "monitor answer";
  return word == 1 && SendMessageToPid(pid, 2, sizeof text, text) == 0 ? 5 : 6;
}

int32_t ToolWindow(int32_t, uint32_t word, void *data, uint32_t size) {
  received += std::to_string(word) + ":" + std::string(static_cast<char *>(data), size) + ";";
  return 0;
}

// A child that waits for a byte on `go` before it runs `body` and exits with its result.
pid_t Held(int go[2], int (*body)()) {
  if (pipe(go) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    close(go[1]);
    _exit(read(go[0], &c, 1) == 1 ? body() : 90);
  }
  close(go[0]);
  return pid;
}

int g_created[2] = {-1, -1};  // the shell tells whether its window exists: 'c' or 'f'
pid_t g_shell = 0;

int ShellBody() {
  vsh_copydata_handler = AnsweringShell;
  intptr_t window = al_create_msg_window();
  if (write(g_created[1], window >= 0 ? "c" : "f", 1) != 1) return 91;
  if (window < 0) return 92;
  IpcSetMsgWindow(window);
  for (;;) IpcHandleInput(100000);
}

int ToolBody() {
  alarm(20);  // a tool whose answer went astray would wait for as long as the shell lives
  received.clear();
  vsh_copydata_handler = ToolWindow;
  bool own_window = al_create_msg_window() >= 0;  // a tool sends even without one
  int32_t result = SendMessageToPid(g_shell, 1, 8, "monitor");
  if (!own_window) return 93;
  return result == 5 && received == "2:" + std::string("monitor answer", 15) + ";" ? 0 : 94;
}

TEST(MsgWindowOtherUserTest, NamesTakenByAnotherUserNeitherStopNorDivertTheWindows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
  unsetenv("NO_IPC_MSG_WINDOW");
  for (bool shell_name_taken : {true, false}) {
    SCOPED_TRACE(shell_name_taken ? "both names taken" : "the tool's name taken");
    ASSERT_EQ(pipe(g_created), 0);
    int shell_go[2], tool_go[2], other_done[2], seen[2];
    g_shell = Held(shell_go, ShellBody);
    pid_t tool = Held(tool_go, ToolBody);
    ASSERT_EQ(pipe(other_done), 0);
    ASSERT_EQ(pipe(seen), 0);
    pid_t other = fork();
    if (other == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      std::vector<int> socks;
      for (pid_t pid : {shell_name_taken ? g_shell : 0, tool}) {
        if (!pid) continue;
        std::string name = "VeskWnd" + std::to_string(pid);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a),
                 socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
          _exit(3);
        socks.push_back(fd);
      }
      if (write(seen[1], "b", 1) != 1) _exit(4);
      char c;
      (void)!read(other_done[0], &c, 1);
      size_t got = 0;
      char buf[65536];
      for (int fd : socks)
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got += size_t(n);
      _exit(write(seen[1], &got, sizeof got) == sizeof got ? 0 : 5);
    }
    char c = 0;
    ASSERT_EQ(read(seen[0], &c, 1), 1);  // the names are bound
    ASSERT_EQ(write(shell_go[1], "g", 1), 1);
    EXPECT_EQ(read(g_created[0], &c, 1), 1);
    EXPECT_EQ(c, 'c') << "the shell's window";
    ASSERT_EQ(write(tool_go[1], "g", 1), 1);
    int st = 0;
    waitpid(tool, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "tool " << st;
    kill(g_shell, SIGKILL);
    waitpid(g_shell, nullptr, 0);
    ASSERT_EQ(write(other_done[1], "d", 1), 1);
    size_t got = 99;
    EXPECT_EQ(read(seen[0], &got, sizeof got), ssize_t(sizeof got));
    waitpid(other, nullptr, 0);
    EXPECT_EQ(got, 0u) << "bytes the other user received";
    for (int fd : {g_created[0], g_created[1], shell_go[1], tool_go[1], other_done[0], other_done[1], seen[0],
                   seen[1]})
      close(fd);
  }
}

// The directory of a user's windows made by another user first (or a link in its place) is
// never used: no window is created in it and nothing is sent through it.
TEST(MsgWindowOtherUserTest, DirectoryMadeByAnotherUserIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
  unsetenv("NO_IPC_MSG_WINDOW");
  ntv_test::TempDir root;
  chmod(root.path().c_str(), 0777);
  std::string own = root.file("VeskWnd.0");
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "a directory");
    std::string made = root.file("elsewhere");
    std::pair<std::string, std::string> paths(own, as_link ? made : "");
    std::string root_path = root.path();
    int made_rc = ntv_test::RunInChild(
        [](void *arg) {
          auto *paths = static_cast<std::pair<std::string, std::string> *>(arg);
          if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
          const std::string &dir = paths->first, &target = paths->second;
          if (target.empty()) return mkdir(dir.c_str(), 0777) == 0 && chmod(dir.c_str(), 0777) == 0 ? 0 : 3;
          return mkdir(target.c_str(), 0777) == 0 && symlink(target.c_str(), dir.c_str()) == 0 ? 0 : 4;
        },
        &paths);
    ASSERT_EQ(made_rc, 0);
    int rc = ntv_test::RunInChild(
        [](void *arg) {
          os_msgwin_set_directory_root(static_cast<const char *>(arg));
          ntv_test::CaptureLog();
          if (al_create_msg_window() >= 0) return 1;
          if (SendMessageToPid(getppid(), 1, 1, "x") != -1) return 2;
          return ntv_test::LogHolds("of the message windows is not the user's own") ? 0 : 3;
        },
        root_path.data());
    EXPECT_EQ(rc, 0);
    std::string inside = as_link ? made : own;
    EXPECT_TRUE(std::filesystem::is_empty(inside)) << inside;
    std::filesystem::remove_all(own);
    std::filesystem::remove_all(made);
  }
}

// A receiver of the same user that never answers holds the sender up for the send time-out only.
TEST(MsgWindowTimeoutTest, ReceiverThatNeverAnswersEndsTheSendAtTheTimeOut) {
  unsetenv("NO_IPC_MSG_WINDOW");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t receiver = fork();
  if (receiver == 0) {
    if (al_create_msg_window() < 0) _exit(1);
    (void)!write(ready[1], "r", 1);
    pause();  // never dispatches
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  os_msgwin_set_timeout_ms(200);
  ntv_test::CaptureLog();
  EXPECT_EQ(SendMessageToPid(receiver, 1, 4, "wait"), -1);
  ntv_test::StopCapturingLog();
  os_msgwin_set_timeout_ms(10000);
  EXPECT_TRUE(ntv_test::LogHolds("SendMessage() to process " + std::to_string(receiver) + " failed (error " +
                                 std::to_string(ETIMEDOUT) + ")"))
      << ntv_test::CapturedText();
  kill(receiver, SIGKILL);
  waitpid(receiver, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(MsgWindowNoneTest, NoWindowFailsEachTimeAndRestoresTheStation) {
  unsetenv("NO_IPC_MSG_WINDOW");
  uint32_t old = log_set_mask(LOG_STDERR);
  pid_t nobody = fork();
  if (nobody == 0) _exit(0);
  waitpid(nobody, nullptr, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SendMessageToPid(nobody, 1, 1, "x"), -1);
  EXPECT_EQ(SendMessageToPid(nobody, 1, 1, "x"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  std::string line = "FindWindow() for process " + std::to_string(nobody) + " failed\n";
  size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(line, first + 1), std::string::npos);
  char station[64], desktop[64];
  al_get_winstation_desktop(station, desktop);
  EXPECT_STREQ(station, "WinSta0");

  setenv("NO_IPC_MSG_WINDOW", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_create_msg_window(), -1);
  EXPECT_EQ(SendMessageToPid(getpid(), 1, 1, "x"), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SendMessageToPid disabled by resource 'no_ipc_msg_window:1'\n"), std::string::npos) << err;
  unsetenv("NO_IPC_MSG_WINDOW");
  log_set_mask(old);
}

int AffinityChild(void *path) {
  setenv("NTV_REGISTRY", static_cast<const char *>(path), 1);
  log_set_progname("affprog", 0, 1, 1);
  if (al_set_process_affinity() != 1) return 1;  // nothing configured
  uint32_t value = 99;
  if (!al_reg_get_dword_inst("affprog", "ProcessAffinity", &value) || value != 0) return 2;  // created with 0
  al_reg_set_dword_inst("default", "ProcessAffinity", 2);
  if (al_set_process_affinity() != 1) return 3;
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  if (CPU_COUNT(&set) != 1 || !CPU_ISSET(1, &set)) return 4;
  al_reg_set_dword_inst("affprog", "ProcessAffinity", 0x80000000u);  // no such processor here
  return al_set_process_affinity() == 0 ? 0 : 5;
}

TEST(AffinityTest, ProgramValueElseDefaultBindsTheProcess) {
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  if (!CPU_ISSET(1, &set) || CPU_ISSET(31, &set)) GTEST_SKIP() << "needs processor 1 and fewer than 32";
  ntv_test::TempDir dir;
  std::string path = dir.file("registry");
  EXPECT_EQ(ntv_test::RunInChild(AffinityChild, path.data()), 0);
}

}  // namespace
