// Window station state, the message window between processes (data and answer, a call-back to
// the sender before the answer, refusal of another user's sender, no window, disabled), and the
// processor affinity from the registry.
#include "base/al_window.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_reg.h"
#include "base/ipc_input.h"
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
