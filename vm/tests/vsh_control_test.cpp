// Control of a running shell: the 536-byte monitor record, commands 1 to 7 with their answers,
// the sender's kernel user id as the only permission, the round trip over the message window
// with an administration tool in another process, and toggle.cpu and vsh.mesg$ from 4GL code.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/al_window.h"
#include "base/os/os_msgwin.h"
#include "tests/captured_log.h"
#include "vm/tests/monitor_tool.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_interp.h"
#include "vm/vm_resources.h"
#include "vm/vm_seams.h"
#include "vm/vsh_control.h"
#include "vm/vsh_state.h"
#include "tests/test_util.h"

namespace {

// Exercises the shell's control paths in three ways: monitor records handed straight to
// monitor_command, a record sent over the message window, and assembled programs that call
// toggle.cpu and vsh.mesg$. Output of the direct commands gathers in Lines(), strings that
// programs pass to the replaced "abs" built-in gather in Records(), and output caused by programs
// lands in vm_test::Trace(). Programs made by StartText advance only while passes run, so a case
// can inspect or command their processes first and call Run() afterwards. The fixture puts the
// shell's global levels, options and seams back after each case.
int32_t ctl_value = 0;
// The entry points at ctl_value, so an assignment made by a command can be checked directly in the
// variable. The name is in lower case while the commands write CTLTEST_VALUE: the cases depend on
// both spellings meeting.
AlResource ctl_resources[] = {
    {"ctltest_value", &ctl_value, AL_RES_LONG | AL_RES_RUNTIME | AL_RES_ENV, 0, "0", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

std::string &Lines() {
  static std::string l;
  return l;
}
// Appends instead of replacing, because one command may write its answer in several calls. A
// single call contributes at most 4095 characters; the rest of a longer one would be cut.
void collect(void *, const char *format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Lines() += buf;
}

// The record starts zeroed, so the bytes behind both texts are defined and whole records can be
// compared. `reserved` gets a value other than 0 to make visible that the answer resets it.
monitor_cmd make(int command, const char *arg, const char *user = "admin", int version = MONITOR_CMD_VERSION) {
  monitor_cmd c{};
  c.version = version;
  c.reserved = 77;
  c.command = command;
  std::snprintf(c.user, sizeof c.user, "%s", user);
  std::snprintf(c.arg, sizeof c.arg, "%s", arg);
  return c;
}

std::vector<std::string> &Records() {
  static std::vector<std::string> r;
  return r;
}
// Reads the argument on top of the symbol stack as text without popping it. Numbers arrive as
// their decimal text too, so a LONG of 5 is recorded as "5".
int record(int) {
  char buf[512];
  _get_sval(vm_regs.s_stack_top->sym, buf, sizeof buf, 0x1);
  Records().push_back(buf);
  return 0;
}

// Lives at namespace scope because the signal handler is a lambda without captures.
int usr1_count = 0;

class Control : public vm_test::RunTest {
 protected:
  // The base set-up has to come first: it installs the interpreter, the scheduler and the message
  // seams that this one saves and adds to.
  void SetUp() override {
    RunTest::SetUp();
    static bool added = false;
    // The flag outlives the fixture object, so the table is registered once per test program and
    // not again for each case.
    if (!added) al_add_resources(ctl_resources);
    added = true;
    Lines().clear();
    Records().clear();
    saved_debug_ = debug_level;
    saved_options_ = option_flags;
    saved_trace_ = trace_level;
    // This is a second copy beside the base fixture's private one. It holds the seams as
    // RunTest::SetUp left them, and TearDown therefore restores this copy before the base restores
    // its own.
    saved_seams_.save();
    // A fixed name lets the cases compare the log file name that comes back in the answer's
    // argument field.
    std::snprintf(log_file_name, sizeof log_file_name, "%s", "/tmp/vshell.test");
    builtin_install("abs", record);
  }
  void TearDown() override {
    debug_level = saved_debug_;
    option_flags = saved_options_;
    trace_level = saved_trace_;
    saved_seams_.restore();
    vsh_control_set_shm_listing_for_test(nullptr);
    RunTest::TearDown();
  }
  // monitor_command writes its answer into the record it is given; the parameter is a copy, which
  // is returned as that answer. The default uid is the test's own effective user, which passes the
  // permission check. Lines() is emptied first, so it holds the output of the latest command
  // alone.
  monitor_cmd Command(monitor_cmd c, int64_t uid = int64_t(geteuid())) {
    Lines().clear();
    monitor_command(&c, collect, nullptr, uid);
    return c;
  }
  // Wraps the body into a complete object and appends the call of "exit", without which the
  // process would not end and Run() would use up its passes.
  proc_header *StartText(const std::string &symbols, const std::string &body) {
    // The counter gives each program a new name, so no object file is reused: the first is
    // otsct00001, which ObjectFile places in obj/otsct0/oct00001.
    static int n = 0;
    char name[16];
    std::snprintf(name, sizeof name, "otsct%05d", ++n);
    std::string text = "object relno=72 flags=NAMES\n" + symbols + "code\n  NOP\n" + body + "  JSR_0P \"exit\"\nend\n";
    std::string error;
    EXPECT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << error;
    return create_process(name, 1, nullptr, nullptr);
  }
  uint32_t saved_debug_ = 0;
  int32_t saved_options_ = 0, saved_trace_ = 0;
  vm_test::SavedSeams saved_seams_;
};

TEST(MonitorRecord, FieldsSitAtTheirOffsetsLittleEndian) {
  monitor_cmd c = make(4, "123", "root");
  // Four different bytes make the byte order visible: little-endian gives 4, 3, 2, 1. The -1 in
  // `ok` must come out as four bytes of 0xff.
  c.check = 0x01020304;
  c.ok = -1;
  unsigned char b[MONITOR_CMD_SIZE];
  monitor_cmd_encode(c, b);
  struct Case {
    size_t offset;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {0, {10, 0, 0, 0}},    {4, {77, 0, 0, 0}},          {8, {'r', 'o', 'o', 't', 0}}, {268, {4, 3, 2, 1}},
      {272, {4, 0, 0, 0}},   {276, {'1', '2', '3', 0}},   {532, {0xff, 0xff, 0xff, 0xff}},
  };
  // The offsets also fix the field widths: the user name runs from 8 to 268, which is 260 bytes,
  // and the argument from 276 to 532, which is 256. The four bytes of `ok` complete the 536.
  for (const Case &k : cases)
    EXPECT_EQ(std::vector<unsigned char>(b + k.offset, b + k.offset + k.bytes.size()), k.bytes) << k.offset;
  // Left uninitialised on purpose of the comparison below: memcmp covers the whole record, so
  // decoding has to set the bytes behind the texts as well.
  monitor_cmd d;
  ASSERT_TRUE(monitor_cmd_decode(b, sizeof b, &d));
  EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
  EXPECT_FALSE(monitor_cmd_decode(b, sizeof b - 1, &d));
  // Texts without their zero are ended inside their fields.
  std::memset(b + 8, 'u', MONITOR_USER_SIZE);
  // With both fields full of letters, decoding must give up the last byte of each for the zero,
  // hence the lengths of size minus one.
  std::memset(b + 276, 'a', MONITOR_ARG_SIZE);
  ASSERT_TRUE(monitor_cmd_decode(b, sizeof b, &d));
  EXPECT_EQ(std::strlen(d.user), MONITOR_USER_SIZE - 1);
  EXPECT_EQ(std::strlen(d.arg), MONITOR_ARG_SIZE - 1);
}

TEST_F(Control, CommandThreeSetsTheDebugWordFromOctal) {
  monitor_cmd c = Command(make(3, "400000"));
  // The argument is octal: 4 * 8^5 = 131072 = 0x20000.
  EXPECT_EQ(debug_level, 0x20000u);
  EXPECT_EQ(Lines(), "\nCommand 3 (arg '400000') issued by user admin\n");
  EXPECT_EQ(c.ok, 1);
  EXPECT_EQ(c.reserved, 0);
  EXPECT_STREQ(c.arg, "/tmp/vshell.test");
}

TEST_F(Control, VersionNineIsReportedAndStillRuns) {
  monitor_cmd c = Command(make(3, "4", "", 9));
  EXPECT_EQ(Lines(), "\nCommand 3 (arg '4') issued internally\nIncompatible command version: 9\n");
  EXPECT_EQ(debug_level, 4u);
  // The differing version does not stop the command, as the debug word shows, but the answer still
  // reports failure.
  EXPECT_EQ(c.ok, 0);
  EXPECT_EQ(c.reserved, 0);
  EXPECT_STREQ(c.arg, "/tmp/vshell.test");
}

// A log file name longer than the answer's field is not sent cut short, naming another file.
TEST_F(Control, LogFileNameTooLongForTheAnswerIsNotCut) {
  // Five characters of "/tmp/" plus size - 6 letters make size - 1, the longest name that fits
  // log_file_name with its zero. The length check after the copy proves that the name was not
  // already cut there.
  std::string name = "/tmp/" + std::string(sizeof log_file_name - 6, 'l');
  std::snprintf(log_file_name, sizeof log_file_name, "%s", name.c_str());
  ASSERT_EQ(std::strlen(log_file_name), name.size());
  ntv_test::CapturedLog log;
  monitor_cmd c = Command(make(3, "4"));
  EXPECT_EQ(c.ok, 1);
  EXPECT_STREQ(c.arg, "");
  EXPECT_TRUE(log.holds("is too long for the monitor answer"));
}

// The kernel's user id decides, for every command; the record's user name and check word do not.
TEST_F(Control, SenderOfAnotherUserIsRefusedEveryCommand) {
  debug_level = 0;
  // Starts at a value other than the 9 that command 7 asks for, so an assignment made in spite of
  // the refusal would show.
  ctl_value = 5;
  proc_header *p = StartText("", "");
  int32_t pid = p->pid;
  struct Case {
    int command;
    std::string arg;
  } cases[] = {{1, ""}, {3, "777"}, {4, std::to_string(pid)}, {5, ""}, {7, "CTLTEST_VALUE=9"}};
  for (const Case &k : cases) {
    monitor_cmd rec = make(k.command, k.arg.c_str(), "root");
    rec.check = 0;  // the sender does not ask for the check: it is made all the same
    monitor_cmd c = Command(rec, int64_t(geteuid()) + 1);
    EXPECT_EQ(c.ok, 0) << k.command;
    EXPECT_NE(Lines().find("No permission\n"), std::string::npos) << k.command;
    // "PID" heads the process list of command 1; a refused sender must not see it.
    EXPECT_EQ(Lines().find("PID"), std::string::npos);
  }
  EXPECT_EQ(debug_level, 0u);
  EXPECT_EQ(ctl_value, 5);
  EXPECT_EQ(p->state, PS_RUNNING);
  Run();  // the process still runs to its end
}

TEST_F(Control, CommandsFourAndFiveEndProcesses) {
  proc_header *a = StartText("", "");
  proc_header *b = StartText("", "");
  proc_header *c = StartText("", "");
  monitor_cmd r = Command(make(4, "99999"));
  EXPECT_EQ(r.ok, 0);
  EXPECT_NE(Lines().find("99999: No such process\n"), std::string::npos);
  // The state changes as soon as the command returns, while the process is carried to its end by
  // later passes. That is why the records can still be read here, before Run().
  r = Command(make(4, std::to_string(a->pid).c_str()));
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(a->state, PS_TERMINATING);
  EXPECT_EQ(b->state, PS_RUNNING);
  // Command 5 takes no pid and reaches the two processes that command 4 left running.
  r = Command(make(5, ""));
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(b->state, PS_TERMINATING);
  EXPECT_EQ(c->state, PS_TERMINATING);
  Run();
}

TEST_F(Control, CommandOneListsTheProcessesAndTheirObjects) {
  proc_header *p = StartText("", "");
  p->ticks = 42;
  p->company = 7;
  Command(make(1, ""));
  EXPECT_EQ(Lines().find("\nCommand 1 (arg '') issued by user admin\n"
                         "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n"),
            0u);
  char pidcol[16];
  std::snprintf(pidcol, sizeof pidcol, "%6d", int(p->pid));
  // Matches the columns in the heading's order: the pid padded to 6, the session 15 wide, 42
  // ticks, flags as eight octal digits, state R and company 7 as 007. The object name must then
  // appear twice, under "object:" and under "oic:".
  std::regex line(std::string(pidcol) + " +[0-9]+ +[0-9]+ .{15} +42 [0-7]{8} R 007 +[0-9]+\nobject: " + p->program +
                  "\noic:\n\t" + p->program + "\n");
  EXPECT_TRUE(std::regex_search(Lines(), line)) << Lines();
  Run();
}

TEST_F(Control, CommandsTwoSixAndSeven) {
  monitor_cmd r = Command(make(2, ""));
  EXPECT_EQ(std::string(r.arg), std::string(al_vse_dir()) + "/log/m_help.log");
  EXPECT_EQ(r.ok, 1);

  // Cleared before each command 7, so that finding the bit set afterwards proves that this command
  // set it, whether the assignment succeeded or failed.
  option_flags &= ~int32_t(VSH_OPT_KEEPLOG);
  r = Command(make(7, "CTLTEST_VALUE=42"));
  EXPECT_EQ(ctl_value, 42);
  EXPECT_EQ(r.ok, 1);
  EXPECT_TRUE(option_flags & VSH_OPT_KEEPLOG);
  option_flags &= ~int32_t(VSH_OPT_KEEPLOG);
  r = Command(make(7, "no_such_resource_x=1"));
  EXPECT_EQ(r.ok, 0);
  EXPECT_TRUE(option_flags & VSH_OPT_KEEPLOG);  // in any case

  // No message program: the message goes to the log.
  ntv_test::Saved<const char *> message_prog(three_gl_message_prog, "");
  ntv_test::CapturedLog log;
  r = Command(make(6, "hello there"));
  EXPECT_TRUE(log.holds("Message from admin: 'hello there'"));
}

// An administration tool in another process sends the record to the shell's window and reads
// the lines (code 2) and the answered record (code 1) back through its own window.
TEST_F(Control, MessageWindowRoundTrip) {
  unsetenv("NO_IPC_MSG_WINDOW");
  vm_control_builtins_install();
  intptr_t window = al_create_msg_window();
  ASSERT_GE(window, 0);
  debug_level = 0;
  // The tool waits in its own process while this function dispatches the window here, so the
  // command runs in the test process and changes this debug_level.
  auto serve = [window] { os_msgwin_dispatch(int(window)); };
  std::string got = vm_test::MonitorTool(getpid(), make(3, "400000", "tool"), serve);
  os_msgwin_close(int(window));
  EXPECT_EQ(debug_level, 0x20000u);
  EXPECT_EQ(got, "L:\nCommand 3 (arg '400000') issued by user tool\nR:1:/tmp/vshell.test=0,1");
}

// The 0x4000 bit of debug_level selects the interpreter build. The second "toggle.cpu 1" asks for
// the build already in use and must not add a pass, so three passes are expected for four calls.
TEST_F(Control, ToggleCpuSwitchesTheBuildOncePerChange) {
  debug_level &= ~0x4000u;
  StartText("", "  PUSHBYTE 1\n  JSR_P \"toggle.cpu\" 1\n  PUSHBYTE 1\n  JSR_P \"toggle.cpu\" 1\n"
                "  PUSHS \"traced\"\n  JSR_P \"abs\" 1\n  PUSHBYTE 0\n  JSR_P \"toggle.cpu\" 1\n"
                "  PUSHS \"plain\"\n  JSR_P \"abs\" 1\n");
  int passes = 0;
  std::vector<bool> builds;
  // Run() keeps one build for its whole loop, so this case loops itself and picks the build anew
  // from the debug word before each pass.
  for (; passes < 20 && !vm_test::AllEnded(); ++passes) {
    builds.push_back((debug_level & 0x4000) != 0);
    vm_process_services.run_pass(builds.back());
  }
  EXPECT_TRUE(vm_test::AllEnded());
  // Plain until the first toggle, traced until the toggle back, plain to the end.
  EXPECT_EQ(builds, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(Records(), (std::vector<std::string>{"traced", "plain"}));
}

TEST_F(Control, ToggleCpuActions) {
  int ds_level = -1, msg_hook = 0, ds_switch = 1;
  // The seams take lambdas without captures, so the lambdas reach this case's locals through
  // static pointers. The pointers are set on each run, before the seams are installed.
  static int *level_p, *hook_p, *switch_p;
  level_p = &ds_level;
  hook_p = &msg_hook;
  switch_p = &ds_switch;
  vm_ui.trace_level = [](int l) { *level_p = l; };
  // A negative argument asks for the state without changing it; other values set it. The hook
  // starts at 0 and the switch at 1, the opposite of what the program sets.
  vm_ui.message_hook = [](int on) { return on < 0 ? *hook_p : (*hook_p = on); };
  vm_ui.trace_switch = [](int on) { return on < 0 ? *switch_p : (*switch_p = on); };
  vsh_control_set_shm_listing_for_test([](void (*write)(const char *)) { write("store listing\n"); });
  option_flags &= ~int32_t(VSH_OPT_KEEPLOG | VSH_OPT_LOGTIME);
  trace_level = 0;
  ctl_value = 0;
  StartText("symbol out LONG|EXTERN\nsymbol outs STRING|EXTERN 260\n",
            "  PUSHBYTE 2\n  PUSHS \"CTLTEST_VALUE\"\n  PUSHS \"10\"\n  JSR_P \"toggle.cpu\" 3\n"   // = 10
            "  PUSHBYTE 3\n  PUSHS \"CTLTEST_VALUE\"\n  PUSHS \"5\"\n  JSR_P \"toggle.cpu\" 3\n"    // + 5
            "  PUSHBYTE 5\n  JSR_P \"toggle.cpu\" 1\n"
            "  PUSHBYTE 6\n  PUSHBYTE 1\n  PUSH outs\n  JSR_P \"toggle.cpu\" 3\n  PUSH outs\n  JSR_P \"abs\" 1\n"
            "  PUSHBYTE 7\n  PUSHBYTE 1\n  JSR_P \"toggle.cpu\" 2\n"
            "  PUSHBYTE 9\n  PUSHBYTE 1\n  JSR_P \"toggle.cpu\" 2\n"
            "  PUSHBYTE 10\n  PUSHBYTE 1\n  JSR_P \"toggle.cpu\" 2\n"
            "  PUSHBYTE 10\n  PUSHBYTE 0\n  PUSH out\n  JSR_P \"toggle.cpu\" 3\n  PUSH out\n  JSR_P \"abs\" 1\n"
            "  PUSHBYTE 12\n  PUSHBYTE 0\n  JSR_P \"toggle.cpu\" 2\n"
            "  PUSHBYTE 12\n  PUSHBYTE 0\n  PUSH out\n  JSR_P \"toggle.cpu\" 3\n  PUSH out\n  JSR_P \"abs\" 1\n"
            "  PUSHBYTE 11\n  JSR_P \"toggle.cpu\" 1\n"
            "  PUSHBYTE 13\n  PUSHBYTE 5\n  JSR_P \"toggle.cpu\" 2\n"
            "  PUSHBYTE 13\n  PUSHBYTE 0\n  PUSH out\n  JSR_P \"toggle.cpu\" 3\n  PUSH out\n  JSR_P \"abs\" 1\n"
            "  PUSHBYTE 8\n  PUSHBYTE 1\n  JSR_P \"toggle.cpu\" 2\n");
  Run();
  // Action 2 assigns 10 and action 3 adds 5 to it. Both run as command 7, with "=" and "+" in the
  // argument.
  EXPECT_EQ(ctl_value, 15);
  const std::string &t = vm_test::Trace();
  EXPECT_NE(t.find("\nCommand 7 (arg 'CTLTEST_VALUE=10') issued internally\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\nCommand 7 (arg 'CTLTEST_VALUE+5') issued internally\n"), std::string::npos);
  EXPECT_NE(t.find("   PID   PPID   PGRP SESSION"), std::string::npos);
  EXPECT_NE(t.find("store listing\n"), std::string::npos);
  EXPECT_NE(t.find("setting tracelevel to 4\n"), std::string::npos);
  EXPECT_NE(t.find("*** m_help called from"), std::string::npos);
  // Action 13 takes the level plus one: 5 sets level 4, and the later query with 0 returns 5
  // again.
  EXPECT_EQ(trace_level, 4);
  EXPECT_TRUE(option_flags & VSH_OPT_KEEPLOG);
  EXPECT_TRUE(option_flags & VSH_OPT_LOGTIME);
  EXPECT_EQ(ds_level, 67);
  EXPECT_EQ(msg_hook, 1);
  EXPECT_EQ(ds_switch, 0);
  // outs := the log file; out := 2 - hook state (1), 2 - switch state (0), trace level + 1.
  EXPECT_EQ(Records(), (std::vector<std::string>{"/tmp/vshell.test", "1", "2", "5"}));
}

TEST_F(Control, VshMesgReadsItsSwitchesAndTracesTheText) {
  usr1_count = 0;
  struct sigaction sa {}, old{};
  sa.sa_handler = [](int) { ++usr1_count; };
  // Must be in place before the program runs, because the default action of SIGUSR1 would end the
  // whole test program.
  sigaction(SIGUSR1, &sa, &old);
  debug_level &= ~0x200000u;
  StartText("", "  PUSHS \"note: tracelevel 3 symdebug 1 kill " + std::to_string(SIGUSR1) +
                    "\"\n  JSR_P \"vsh.mesg$\" 1\n  PUSHS \"symdebug 0 kill 0\"\n  JSR_P \"vsh.mesg$\" 1\n");
  Run();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(trace_level, 3);
  // The count stays at 1 because "kill 0" in the second text sends no SIGUSR1. That text names no
  // trace level either, so the 3 from the first remains.
  EXPECT_EQ(usr1_count, 1);
  EXPECT_EQ(debug_level & 0x200000u, 0u);  // set by the first text, cleared by the second
  EXPECT_NE(vm_test::Trace().find("note: tracelevel 3 symdebug 1 kill " + std::to_string(SIGUSR1) + "\n"),
            std::string::npos);
  EXPECT_NE(vm_test::Trace().find("symdebug 0 kill 0\n"), std::string::npos);
}

}  // namespace
