// The shell's start-up in-process with process hooks of the test: the order of the process,
// scheduler and interpreter steps, the choice of the first process and its arguments, the
// interpreter build chosen by -dbgcpu, and SIGTERM while the shell runs (the end runs once,
// outside the signal handler, and the shell exits with 0).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/al_window.h"
#include "base/ipc_input.h"
#include "shell/tests/shell_fixture.h"
#include "shell/vsh_startup.h"
#include "vm/tests/monitor_tool.h"
#include "vm/vm_process.h"
#include "vm/vm_process_seam.h"
#include "vm/vsh_control.h"
#include "vm/vsh_exit.h"

namespace {

using shell_test::Has;

std::string g_calls;  // file of the calls the hooks saw
int g_ready_fd = -1;  // written once the first process has started
bool g_stop_in_pass = false;

void Note(const std::string &text) {
  FILE *f = std::fopen(g_calls.c_str(), "a");
  std::fputs((text + "\n").c_str(), f);
  std::fclose(f);
}

// The process the hooks hand back: an empty record, since the shell's messages and their
// location read the current process's fields.
proc_header *dummy() {
  static proc_header empty{};
  return &empty;
}

void InstallHooks() {
  VmProcessServices &s = vm_process_services;
  s.prepare_object_tables = [] { Note("prepare_object_tables"); };
  s.init_schedule = [] { Note("init_schedule"); };
  s.create_initial_process = [] { Note("create_initial_process"); };
  s.start_pending = [] { Note("start_pending"); };
  s.create_process = [](const char *name, int flags, void *, void *) {
    Note(std::string("create_process ") + name + " " + std::to_string(flags));
    return dummy();
  };
  s.set_process_args = [](proc_header *, int argc, char **argv) {
    std::string t = "args";
    for (int i = 0; i < argc; i++) t += std::string(" ") + argv[i];
    Note(t);
  };
  s.first_process_started = [](proc_header *) {
    Note("first_process_started");
    if (g_ready_fd >= 0) (void)!write(g_ready_fd, "r", 1);
  };
  s.run_pass = [](bool traced) {
    static bool noted = false;
    if (!noted) Note(traced ? "run_pass traced" : "run_pass plain");
    noted = true;
    if (g_stop_in_pass) stop(-1);
    IpcHandleInput(-1);
  };
}

struct Shell {
  pid_t pid;
  int ready;  // read end
};

// Starts vshell_main in a child with the test's hooks.
Shell Start(shell_test::Installation &inst, std::vector<std::string> args, bool stop_in_pass,
            std::map<std::string, std::string> env = {}) {
  g_calls = inst.file("calls");
  unlink(g_calls.c_str());
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    g_ready_fd = p[1];
    g_stop_in_pass = stop_in_pass;
    setenv("VSE", inst.vse().c_str(), 1);
    setenv("VSE_LOG", inst.file("vse/log").c_str(), 1);
    setenv("VSE_TRACE_DIR", inst.file("trace").c_str(), 1);
    setenv("VSE_USER", "tester", 1);
    setenv("USE_LOGFILE", "1", 1);  // the log file read back, not the event log
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    unsetenv("PROCESS_SET_INFO");
    unsetenv("SPECIAL_SERVER");
    for (auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    InstallHooks();
    vsh_copydata_handler = vsh_window_message;  // as the interpreter's installation sets it
    vsh_add_exit_hook([] { Note("exit hook"); });
    std::vector<std::string> all = {"ntvshell", "-server", "-install", "-logfile", inst.file("out.log"), "-keeplog"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    _exit(100 + vshell_main(int(all.size()), argv.data()));
  }
  close(p[1]);
  return {pid, p[0]};
}

int Wait(const Shell &s) {
  int status = 0;
  waitpid(s.pid, &status, 0);
  close(s.ready);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(ShellRun, SigtermWhileRunningEndsOnce) {
  shell_test::Installation inst;
  Shell s = Start(inst, {"oprog", "a", "b"}, false);
  char c = 0;
  ASSERT_EQ(read(s.ready, &c, 1), 1);
  usleep(100000);  // into the wait of the interpreter pass
  kill(s.pid, SIGTERM);
  kill(s.pid, SIGTERM);
  EXPECT_EQ(Wait(s), 0);
  std::string calls = ntv_test::ReadFile(inst.file("calls"));
  EXPECT_EQ(calls,
            "prepare_object_tables\ninit_schedule\ncreate_initial_process\ncreate_process oprog 1\nargs a b\n"
            "first_process_started\nrun_pass plain\nexit hook\n");
  std::string applog = ntv_test::ReadFile(inst.file("vse/log/ntvshell.log"));
  EXPECT_EQ(Count(applog, "vshell received SIGTERM"), 1u) << applog;
}

TEST(ShellRun, FirstProcessAndItsArguments) {
  shell_test::Installation inst;
  inst.User("gui", "usertype: S\nunixuser: " + shell_test::OsUser() +
                       "\ntimezone: UTC0\npacc: sa\nstartprogram_gui: tgwmsclient\n");
  inst.User("guiargs", "usertype: S\nunixuser: " + shell_test::OsUser() +
                           "\ntimezone: UTC0\npacc: sa\nstartprogram_gui: ottstart one\ttwo\n");
  struct Case {
    const char *user;
    std::vector<std::string> args;
    const char *want;
  } cases[] = {
      {"tester", {}, "start_pending\ncreate_process ottmidsleeping 1\n"},
      {"tester", {"-dbgcpu", "oprog"}, "create_process oprog 1\nfirst_process_started\nrun_pass traced\n"},
      {"gui", {"other", "z"}, "create_process tgwmsclient 1\nargs other z\n"},
      // A first argument that merely contains "stpcondaem" is started itself.
      {"gui", {"xstpcondaemx", "z"}, "create_process xstpcondaemx 1\nargs z\n"},
      {"gui", {"ottmidsleeping"}, "create_process ottmidsleeping 1\nfirst_process_started\n"},
      {"guiargs", {"p"}, "create_process p 1\n"},
  };
  for (const Case &c : cases) {
    Shell s = Start(inst, c.args, true, {{"VSE_USER", c.user}});
    EXPECT_EQ(Wait(s), 0) << c.user;
    std::string calls = ntv_test::ReadFile(inst.file("calls"));
    EXPECT_TRUE(Has(calls, c.want)) << c.user << "\n" << calls;
    EXPECT_EQ(Count(calls, "create_process"), 1u) << calls;
  }
}

// An administration tool's monitor command reaches the shell while it waits in its interpreter
// pass: the shell answers with the output lines and the record through the tool's own window.
TEST(ShellRun, MonitorCommandServedWhileTheShellWaits) {
  shell_test::Installation inst;
  Shell s = Start(inst, {"oprog"}, false, {{"NO_IPC_MSG_WINDOW", "0"}});
  char c = 0;
  ASSERT_EQ(read(s.ready, &c, 1), 1);
  monitor_cmd cmd{};
  cmd.version = MONITOR_CMD_VERSION;
  cmd.command = 3;
  std::snprintf(cmd.user, sizeof cmd.user, "%s", "tool");
  std::snprintf(cmd.arg, sizeof cmd.arg, "%s", "4");
  std::string got = vm_test::MonitorTool(s.pid, cmd);
  kill(s.pid, SIGTERM);
  EXPECT_EQ(Wait(s), 0);
  EXPECT_EQ(got, "L:\nCommand 3 (arg '4') issued by user tool\nR:1:" + inst.file("out.log") + "=0,1");
}

}  // namespace
