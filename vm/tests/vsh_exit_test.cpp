// The shell's end: stop with its log lines, exit hooks and log file; SIGTERM and SIGINT deferred
// to the input multiplexer (nothing runs inside the handler; a second signal runs no second end);
// the emergency handler's dump and its single run; the floating-point trap; the time-out,
// database-end and log handlers; vsh_error. Every case runs in a child process, which ends.
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/al_fpmask.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_msg.h"
#include "base/al_opt.h"
#include "base/ipc_input.h"
#include "tests/test_util.h"
#include "text/tss_error.h"
#include "vm/vm_messages.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_resources.h"
#include "vm/vm_seams.h"
#include "vm/vsh_exit.h"
#include "vm/vsh_state.h"
#include "vm/vsh_trace.h"

namespace {

// Runs each way the shell can end in a child process and judges it from outside, by exit status
// and by the files left behind. The child calls Begin(), which directs log, output and seams into
// the scratch directory, and then triggers the ending under test. Changes the child makes in
// memory are lost to the parent, so seams and hooks leave their marks through Append(). A status
// of 0 normally stands for the shell's own end, while the other return values at the end of a
// child's body show that control came back. Children of one case share the directory, so some
// files are removed between runs.
std::string g_dir;  // the parent's scratch directory, seen by the child

// Opening and closing the file on each call puts the text on disk at once, so it survives however
// the process ends. Since calls add to the file, the order of its lines is the order of the calls,
// and repeated calls can be counted.
void Append(const std::string &name, const std::string &text) {
  FILE *f = std::fopen((g_dir + "/" + name).c_str(), "a");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// The child's start: its log, standard error on a file of its own, the catalogue, install mode.
void Begin() {
  setenv("VSE", g_dir.c_str(), 1);
  setenv("VSE_LOG", g_dir.c_str(), 1);
  setenv("VSE_USER", "tester", 1);
  setenv("USE_LOGFILE", "1", 1);  // the log file that the cases read, not the event log
  log_set_progname("exittest", LOG_FILE, 1, 1);
  al_text_defaults(vm_message_table);
  install_mode = 1;
  std::snprintf(log_file_name, sizeof log_file_name, "%s/vshell.test", g_dir.c_str());
  // The file is created empty and takes over both standard output and standard error. Anything
  // printed there makes it non-empty, which decides whether the shell's end removes it.
  int fd = open(log_file_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
  // Set by hand because the redirection was done just above with dup2.
  vsh_output_redirected = true;
  // Records the wait instead of sleeping, so the cases can check the 5 seconds without spending
  // them.
  vsh_sleep = [](int seconds) { Append("slept", std::to_string(seconds) + "\n"); };
  vm_ui.send_message = [](int32_t pid, int severity, const char *text) {
    Append("ds", std::to_string(pid) + " " + std::to_string(severity) + " " + text + "\n");
  };
  vm_dbc.logoff = [] { Append("hooks", "logoff\n"); };
  vm_ui.close = [] { Append("hooks", "ds_close\n"); };
  // Two hooks with different texts make both the order and the number of runs visible.
  vsh_add_exit_hook([] { Append("hooks", "exit1\n"); });
  vsh_add_exit_hook([] { Append("hooks", "exit2\n"); });
}

class ExitTest : public ::testing::Test {
 protected:
  // The child bodies are plain functions without captures and cannot reach dir_, so the path is
  // passed through the global before the child starts.
  void SetUp() override { g_dir = dir_.path(); }
  int Run(int (*fn)(void *)) { return ntv_test::RunInChild(fn, nullptr); }
  std::string File(const std::string &name) { return ntv_test::ReadFile(dir_.file(name)); }
  bool Exists(const std::string &name) { return access(dir_.file(name).c_str(), F_OK) == 0; }
  // Counting, rather than a plain search, is what lets the cases tell one run of the end from two.
  static size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }
  ntv_test::TempDir dir_;
};

// With -1 there is no signal behind the stop, so the log must have no "vshell received" line. A
// status of 3 would mean that stop() had returned.
TEST_F(ExitTest, StopRunsTheEndInOrderAndExitsWithZero) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              stop(-1);
              return 3;
            }),
            0);
  EXPECT_EQ(File("hooks"), "logoff\nds_close\nexit1\nexit2\n");
  EXPECT_FALSE(Exists("vshell.test"));  // empty log file removed
  EXPECT_EQ(File("exittest.log").find("vshell received"), std::string::npos);
}

TEST_F(ExitTest, LogFileKeptWhenWrittenOrWithKeeplog) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              option_flags |= VSH_OPT_KEEPLOG;
              stop(-1);
              return 3;
            }),
            0);
  EXPECT_TRUE(Exists("vshell.test"));
  // Removes the first child's file, so that the one found later is known to come from the second.
  unlink(dir_.file("vshell.test").c_str());
  EXPECT_EQ(Run([](void *) {
              Begin();
              // The second child does not set the keep option: that was set in the first child's
              // memory only. Here the written text alone must keep the file.
              vsh_logf("something\n");
              stop(-1);
              return 3;
            }),
            0);
  EXPECT_NE(File("vshell.test").find("something"), std::string::npos);
}

TEST_F(ExitTest, SignalTextsInTheLog) {
  struct Case {
    int signal;
    const char *text;
  } cases[] = {{SIGINT, "vshell received SIGINT "}, {SIGTERM, "vshell received SIGTERM "},
               {SIGHUP, "vshell received (signal: 1)"}};
  for (const Case &c : cases) {
    // Static so that the lambda can read it without a capture. The assignment stands apart from
    // the declaration because a static's initialiser would run for the first signal only.
    static int sig;
    sig = c.signal;
    EXPECT_EQ(Run([](void *) {
                Begin();
                stop(sig);
                return 3;
              }),
              0);
    // The children add to the same log, which does no harm here since the three texts differ.
    // SIGHUP is reported by its number, 1, and not by name.
    EXPECT_NE(File("exittest.log").find(c.text), std::string::npos) << c.text;
  }
}

TEST_F(ExitTest, SigtermIsDeferredAndEndsOnce) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              install_signal_handlers();
              raise(SIGTERM);
              raise(SIGTERM);  // the second: its byte waits in the pipe, the end runs once
              // Nothing of the end ran inside the handler.
              if (access((g_dir + "/hooks").c_str(), F_OK) == 0) return 4;
              // The deferred end runs from inside one of these calls and does not return. Ten
              // rounds bound the wait: if no end comes, the child returns 5 and the status check
              // fails.
              for (int i = 0; i < 10; i++) IpcHandleInput(1000000);
              return 5;
            }),
            0);
  EXPECT_EQ(Count(File("hooks"), "exit1"), 1u);
  // Two signals were raised, but one log line and one "exit1" must remain.
  EXPECT_EQ(Count(File("exittest.log"), "vshell received SIGTERM"), 1u);
}

TEST_F(ExitTest, SigintDuringTheEndIsIgnored) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              install_signal_handlers();
              // Raises both signals while the end is already under way. A second end would add
              // another "exit2" and another "vshell received" line.
              vsh_add_exit_hook([] { raise(SIGINT); raise(SIGTERM); });
              raise(SIGINT);
              for (int i = 0; i < 10; i++) IpcHandleInput(1000000);
              return 5;
            }),
            0);
  EXPECT_EQ(Count(File("hooks"), "exit2"), 1u);
  EXPECT_EQ(Count(File("exittest.log"), "vshell received"), 1u);
}

// Filled either in the child or by the parent before the child starts; in the latter case the
// child sees it in its copy of the parent's memory.
VmProcessInfo fake;
// Returning true tells the caller that there is a current process, described by `fake`.
bool fake_current(VmProcessInfo *out) {
  *out = fake;
  return true;
}

TEST_F(ExitTest, EmergencyDumpRunsOnce) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              fake = {};
              fake.pid = 3;
              fake.session = "tcmcs0100m000";
              fake.company = 812;
              fake.builtin = "string.set";
              fake.object = "otcmcs0100";
              fake.s_depth = 10;
              fake.a_depth = 2;
              fake.str_used = 100;
              vm_process_services.current = fake_current;
              // Writes into the same file as the ending hooks, so the check can show that the
              // process dump comes before logoff and the exit hooks.
              vm_process_services.dump_current = [] { Append("hooks", "dump\n"); };
                            exit_vshell();
              exit_vshell();
              return 0;
            }),
            0);
  std::string log = File("exittest.log");
  for (const char *part : {"4GL/3GL Process information:", "Active session: tcmcs0100m000", "Company number: 812",
                           "Executing 3GL function: string.set", "Stack information:", "Object Name: otcmcs0100",
                           "4GL/3GL Stack Trace", "Stack trace:", "End Stack trace"})
    EXPECT_NE(log.find(part), std::string::npos) << part;
  // exit_vshell is called twice in the child, yet the dump's text and the hook lines must appear
  // once.
  EXPECT_EQ(Count(log, "Active session"), 1u);
  EXPECT_EQ(File("hooks"), "dump\nlogoff\nds_close\nexit1\nexit2\n");
}

TEST_F(ExitTest, EmergencyDumpOfCorruptStacks) {
  // The first three rows each put one depth out of range: the symbol stack at -1, the address
  // stack at 500, the string stack at 131072. Just that stack may be reported, and no trace may
  // follow. The row with a null object expects neither a name nor a stack, but also no word of
  // corruption.
  struct Case {
    int64_t s, a, str;
    const char *object;
    std::vector<const char *> want, not_want;
  } cases[] = {
      {-1, 0, 0, "o", {"Symbol stack underflow/overflow", "Object Name: (unknown)", "4GL/3GL Stack Corrupt"},
       {"Address stack", "String stack", "Stack Trace"}},
      {0, 500, 0, "o", {"Address stack underflow/overflow", "4GL/3GL Stack Corrupt"}, {"Symbol stack"}},
      {0, 0, 131072, "o", {"String stack underflow/overflow", "4GL/3GL Stack Corrupt"}, {"Symbol stack"}},
      {0, 0, 0, nullptr, {"(No Object Name)", "(No 4GL/3GL Stack)"}, {"Corrupt"}},
      {0, 0, 0, "", {"Object Name: (None)", "4GL/3GL Stack Trace"}, {"Corrupt"}},
  };
  for (const Case &c : cases) {
    // The log is added to by each child, so a text left from the previous row would break the
    // not_want checks.
    unlink(dir_.file("exittest.log").c_str());
    fake = {};
    fake.s_depth = c.s;
    fake.a_depth = c.a;
    fake.str_used = c.str;
    fake.object = c.object;
    EXPECT_EQ(Run([](void *) {
                Begin();
                vm_process_services.current = fake_current;
                exit_vshell();
                return 0;
              }),
              0);
    std::string log = File("exittest.log");
    for (const char *p : c.want) EXPECT_NE(log.find(p), std::string::npos) << p;
    for (const char *p : c.not_want) EXPECT_EQ(log.find(p), std::string::npos) << p;
  }
}

TEST_F(ExitTest, FloatingPointTrapWithoutProcessStops) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              install_signal_handlers();
              // Needed for the trap: without it, dividing by zero would by default give infinity
              // and the child would go on to return 5.
              al_fp_init();
              // Volatile keeps the compiler from working out the division in advance, so that it
              // really happens at run time.
              volatile double zero = 0.0;
              volatile double r = 1.0 / zero;
              (void)r;
              return 5;
            }),
            0);
  // No process is current, hence pid 0 in the message; 3 is the severity of an error. The signal 8
  // in the log is SIGFPE.
  EXPECT_EQ(File("ds"), "0 3 float exception\n");
  EXPECT_NE(File("exittest.log").find("vshell received (signal: 8)"), std::string::npos);
}

TEST_F(ExitTest, TimeoutTexts) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              // Kept in seconds but reported in minutes: 120 * 60 = 7200 is logged as 120, and the
              // session limit of 1800 below as 30.
              ds_timeout_detect = 120 * 60;
              vsh_ds_timeout();
              return 5;
            }),
            0);
  EXPECT_NE(File("exittest.log").find("Connection to Display Server timed out after 120 minutes"), std::string::npos);
  EXPECT_EQ(Run([](void *) {
              Begin();
              session_timeout = 30 * 60;
              vsh_session_timeout();
              return 5;
            }),
            0);
  EXPECT_NE(File("exittest.log").find("Vshell stopped by Session Timeout Timer (after 30 minutes of complete inactivity)."),
            std::string::npos);
}

TEST_F(ExitTest, DatabaseServerTermination) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              // The pid given here must head the display message, "12 4 ...", where 4 is the
              // severity of a fatal error.
              vm_process_services.current_pid = [] { return int32_t(12); };
              vsh_db_server_terminated();
              return 5;
            }),
            0);
  EXPECT_NE(File("exittest.log").find("Detected database server termination"), std::string::npos);
  EXPECT_EQ(File("ds"), "12 4 Detected database server termination\n");
  EXPECT_EQ(File("slept"), "5\n");
  EXPECT_EQ(File("hooks"), "ds_close\nexit1\nexit2\n");  // no logoff from a dead server
}

TEST_F(ExitTest, LogHooks) {
  // An error message goes to the display server as an error; the shell goes on.
  EXPECT_EQ(Run([](void *) {
              Begin();
              vm_builtins.xml_log_add_message = [](proc_header *, const char *text) { Append("xml", std::string(text) + "\n"); };
              vsh_log_message("an error");
              // The body's own 7 is the expected status, which proves that an error message lets
              // the shell go on.
              return 7;
            }),
            7);
  EXPECT_EQ(File("ds"), "0 3 an error\n");
  EXPECT_EQ(File("xml"), "an error\n");  // also in the current process's XML log
  // Both files are compared as a whole further down, so the first child's lines must go before the
  // second one adds its own.
  unlink(dir_.file("xml").c_str());
  unlink(dir_.file("ds").c_str());
  // A fatal message goes as fatal, and the shell stops after 5 seconds.
  EXPECT_EQ(Run([](void *) {
              Begin();
              vm_builtins.xml_log_add_message = [](proc_header *, const char *text) { Append("xml", std::string(text) + "\n"); };
              // Status 0 instead of the body's 7 shows that the shell ended inside this call,
              // after the recorded wait of 5 seconds.
              vsh_log_fatal("src", 1, "a fatal one");
              return 7;
            }),
            0);
  EXPECT_EQ(File("ds"), "0 4 a fatal one\n");
  EXPECT_EQ(File("xml"), "a fatal one\n");
  EXPECT_EQ(File("slept"), "5\n");
}

// The text layer's errors through the shell's message hook: an error goes on as an error, a fatal
// one stops the shell, other severities are left alone.
TEST_F(ExitTest, TextErrorsBySeverity) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              vm_builtins.xml_log_add_message = [](proc_header *, const char *) {};
              tss_set_error_hook(vsh_message_by_severity);  // as the text layer's set-up takes it up
              tss_error(nullptr, TSS_ERROR, 26, "xx_YY");
              // This 4 is a severity of the text layer, not the display server's 4 for fatal. It
              // is neither an error nor fatal there, so nothing may be sent for it.
              tss_error(nullptr, 4, 26, "ignored");
              tss_error(nullptr, TSS_FATAL, 26, "zz_ZZ");
              return 7;
            }),
            0);
  std::string ds = File("ds");
  auto Has = [&](const std::string &part) { return ds.find(part) != std::string::npos; };
  // The severity stands between spaces after the pid, as in "0 3 ...", so this counts the messages
  // sent as errors.
  EXPECT_EQ(Count(ds, " 3 "), 1u) << ds;
  EXPECT_TRUE(Has("Can't set NLS locale 'xx_YY'")) << ds;
  EXPECT_FALSE(Has("ignored")) << ds;
  EXPECT_TRUE(Has("0 4 ")) << ds;
  EXPECT_TRUE(Has("'zz_ZZ'")) << ds;
  EXPECT_EQ(File("slept"), "5\n");
}

TEST_F(ExitTest, VshErrorTexts) {
  EXPECT_EQ(Run([](void *) {
              Begin();
              vsh_error("bad %d", 5);
              return 7;
            }),
            0);
  // Without a current process the text gets " pc 00000" added, both in the log and in the message,
  // and goes out under pid 0.
  EXPECT_NE(File("exittest.log").find("vsh_error bad 5 pc 00000"), std::string::npos);
  EXPECT_EQ(File("ds"), "0 3 bad 5 pc 00000\n");
  unlink(dir_.file("ds").c_str());
  EXPECT_EQ(Run([](void *) {
              Begin();
              fake = {};
              fake.pid = 4;
              fake.session = "sess";
              // With the stack base set for process 4, the message is expected without the pc that
              // the first run showed.
              fake.a_stack_base_set = true;
              vm_process_services.current = fake_current;
              vm_process_services.current_pid = [] { return int32_t(4); };
              vsh_error("%s", "worse");
              return 7;
            }),
            0);
  EXPECT_NE(File("exittest.log").find("vsh_error worse"), std::string::npos);
  EXPECT_EQ(File("ds"), "4 3 worse\n");
}

}  // namespace
