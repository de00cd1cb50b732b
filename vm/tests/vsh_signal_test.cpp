// SIGTERM and SIGINT while a 4GL process keeps the interpreter busy: the shell never waits in
// the input multiplexer then, so the scheduler's slice end must serve the signal. The end runs
// once, outside the handler, and the shell exits with 0.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "vm/tests/vm_run_env.h"
#include "vm/vsh_exit.h"
#include "vm/vsh_state.h"

namespace {

int no_op(int) { return 0; }

class SignalRun : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtin_install("abs", no_op);
  }
};

// The shell's loop over a process that runs for ever; a helper process sends `signal` twice
// after a moment, and SIGKILL when the shell is still alive after 10 seconds.
[[noreturn]] void RunBusy(int signal) {
  static int ends = 0;
  pid_t shell = getpid();
  // The handlers stand before the helper starts: on a loaded machine its moment can pass
  // before the shell would have come to install them.
  install_mode = 1;
  vsh_sleep = [](int) {};
  vsh_add_exit_hook([] { std::fprintf(stderr, "end %d\n", ++ends); });
  install_signal_handlers();
  if (fork() == 0) {
    usleep(300000);
    kill(shell, signal);
    kill(shell, signal);
    for (int i = 0; i < 200 && getppid() == shell; i++) usleep(50000);  // until the shell has ended
    if (getppid() == shell) kill(shell, SIGKILL);
    _exit(0);
  }
  proc_header *p = create_process("otsrun0901", 1, nullptr, nullptr);
  if (!p) _exit(3);
  for (;;) vm_process_services.run_pass(false);
}

TEST_F(SignalRun, SignalEndsTheShellWhileAProcessRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The object is assembled here, before the death tests run their children.
  std::ifstream in(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/proc_loop.s");
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  ASSERT_TRUE(objasm_write_file(text.str(), vm_test::RunInst().ObjectFile("otsrun0901"), &error)) << error;
  // The end ran once: "end 1" and no "end 2".
  EXPECT_EXIT(RunBusy(SIGTERM), ::testing::ExitedWithCode(0), "^end 1\n$");
  EXPECT_EXIT(RunBusy(SIGINT), ::testing::ExitedWithCode(0), "^end 1\n$");
}

}  // namespace
