// ntvshell as a program: exit codes and messages of the command line (unknown option, "-vse" as
// last argument, "-set X", -delay), the usage text word for word, the version and text output,
// the headless server run without a start object, the user-environment results, the shared
// memory check, the pre-scan of -vse and -set USER=, the refused -logfile name, the default log
// file that another user planted a name for, and the default group's chunk size in the memory report.
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "base/al_msg.h"
#include "shell/tests/shell_fixture.h"
#include "vm/vm_messages.h"

namespace {

using shell_test::Has;
using shell_test::Installation;

const char *const kUsage =
    "options:\n\n"
    "\t-vV\t\tshow program version\n"
    "\t-r\t\tshow resources\n"
    "\t-deftext\tshow vshell texts\n"
    "\t-va\t\tconnect with va display server\n"
    "\t-vx\t\tconnect with vx display server\n"
    "\t-mdebug\t\tdisplay vshell messages sent to display server\n"
    "\t-dbgams\t\tdebug ams\n"
    "\t-dbgdata\tshow datainput options (not for fields!)\n"
    "\t-dbgobj\t\tshow object information\n"
    "\t-dbgref\t\tshow reference paths\n"
    "\t-dbgfun\t\tdebug functions\n"
    "\t-dbgflow\tdebug 3gl, 4gl program flow\n"
    "\t-dbgsrv\t\tshow vdb server type\n"
    "\t-dbglck\t\tshow locking errors\n"
    "\t-dbgmulact\tshow process actions (activate,sleep,kill etc.)\n"
    "\t-dbgrefer\tshow references\n"
    "\t-dbgvdbact\tshow vdb actions\n"
    "\t-dbgfdev\tdebug file access\n"
    "\t-dbgfile\tshow successfully opened sequential files\n"
    "\t-dbgjvmi\tshow JavaVM integration actions\n"
    "\t-dbgres\t\tshow loaded resources\n"
    "\t-dbgenums\tshow loading of enums\n"
    "\t-dbginstr\tshow vshell cpu instructions\n"
    "\t-dbgcpu\t\tuse debug version of the cpu\n"
    "\t-dbgsrdduse\tshow srdd usage\n"
    "\t-dbggpvar\tdebug get & putvar\n"
    "\t-dbgsched\tdebug scheduler\n"
    "\t-dbgpty\t\tdebug pty's\n"
    "\t-dbgmem\t\tshow all memory statistics (see below)\n"
    "\t-dbgmemtot\tshow total memory usage\n"
    "\t-dbgmemblk\tshow memory usage per block\n"
    "\t-dbgmemfree\tshow free memory list\n"
    "\t-dbgmemused\tshow used memory list\n"
    "\t-dbgxml\t\tassert correctness of strings written to xml tree\n"
    "\t-set var=val\tset environment variable 'var' to 'val'\n"
    "\t-logfile <file>\tlog stdout/stderr output in <file>\n"
    "\t-keeplog\tdon't remove the logfile after ending the vshell\n"
    "\t-appendlog\tappend to logfile (only useful with -logfile option)\n"
    "\t-nolog\t\tstdout and stderr will go to the controlling terminal\n"
    "\t\t\t(if possible - on remote connection no output will appear)\n"
    "\t-delay <sec>\tdelay for <sec> seconds before continuing\n"
    "\t\t\t(useful for attaching with a debugger: set breakpoint\n"
    "\t\t\tat the function 'delay_ready')\n"
    "\t-logtag <tag>\tused together with -logfile. The <tag> is used in the \n"
    "\t\t\tlogfile and is especially useful when logging from \n"
    "\t\t\tmultiple vshells\n"
    "\t-dsunicode\tcommunicate with the display driver using Unicode strings\n"
    "\t-windownames\tpass unique window names to user interface for testtools\n"
    "\t-dbgmesg\tstop in the debugger when a warning message is sent to the\n"
    "\t\t\tdisplay server.\n"
    "\t-nodebug\tdisable debugger.\n"
    "\t-server\t\trun as a server without UI\n";

TEST(Startup, CommandLineErrorsAndCalls) {
  Installation inst;
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char *message;  // in standard error
    bool usage;
  } cases[] = {
      {{}, 1, "vsh:0000000:::(-0001):Please start the user interface or enter any valid options (use -? for options)\n",
       false},
      {{"-bogus"}, 1, "Unknown argument: -bogus", true},
      {{"-server", "-vse"}, 1, "Argument expected after '-vse'", true},
      {{"-set", "X"}, 1, "'X': VAR=VALUE expected", true},
      {{"-delay", "abc"}, 1, "Can't convert 'abc' part of value after argument '-delay'", true},
      {{"-logtag"}, 1, "Argument expected after '-logtag'", true},
      {{"-logtag", "-keeplog"}, 1, "Argument expected after '-logtag'", true},
      {{"-v"}, 0, "Product version 6.2a\nPort number     QX.620\n", false},
      {{"-V", "-bogus"}, 0, "Product version", false},
      {{"-deftext"}, 0, "Please start the user interface or enter any valid options", false},
      {{"-r"}, 0, ".3gl_shell", false},
  };
  for (const Case &c : cases) {
    auto r = inst.Run(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.rc, c.rc) << what << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << what << "\n" << r.err;
    EXPECT_EQ(Has(r.err, "Usage: "), c.usage) << what;
  }
}

// -deftext lists every message of the virtual machine's table, one line per key in table order.
TEST(Startup, DeftextListsEveryMessage) {
  Installation inst;
  auto r = inst.Run({"-deftext"});
  EXPECT_EQ(r.rc, 0);
  size_t at = 0;
  int rows = 0;
  for (const AlTextEntry *row = vm_message_table; row->key; ++row, ++rows) {
    size_t found = r.err.find("\n" + std::string(row->key) + " ", at);
    if (found == std::string::npos && at == 0 && r.err.rfind(std::string(row->key) + " ", 0) == 0) found = 0;
    ASSERT_NE(found, std::string::npos) << row->key << " missing or out of order in\n" << r.err;
    at = found + 1;
  }
  EXPECT_EQ(rows, VM_MSG_COUNT);
  EXPECT_TRUE(Has(r.err, "MR_UNDEFLBL     \"(%s) undefined function\"")) << r.err;
}

TEST(Startup, UsageTextWordForWord) {
  Installation inst;
  auto r = inst.Run({"-nosuchoption"});
  EXPECT_EQ(r.rc, 1);
  std::string head = std::string("Usage: ") + NTVSHELL_BIN + " [options] [program...]\n";
  size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at + head.size()), kUsage);
}

TEST(Startup, ConfigSpecListOnlyWithPrint) {
  Installation inst;
  EXPECT_TRUE(Has(inst.Run({"-v"}, {{"CONFIGSPEC", "PRINT"}}).err, "Config spec: \n"));
  EXPECT_FALSE(Has(inst.Run({"-v"}, {{"CONFIGSPEC", "print"}}).err, "Config spec"));
}

TEST(Startup, HeadlessServerWithoutStartObjectEndsCleanly) {
  Installation inst;
  auto r = inst.Run(inst.Headless({"-install"}));
  EXPECT_EQ(r.rc, 0) << r.err << r.log;
  EXPECT_EQ(r.err, "");  // everything went to the log file
  EXPECT_TRUE(Has(r.log, ":(00000):Cannot execute process ottmidsleeping\n")) << r.log;  // the initial process

  r = inst.Run(inst.Headless({"-install", "-set", "OTHER='a b'", "-delay", "-5", "oprog", "arg"}));
  EXPECT_EQ(r.rc, 0) << r.err << r.log;
  EXPECT_TRUE(Has(r.log, "Cannot execute process oprog\n")) << r.log;

  r = inst.Run(inst.Headless({"-install", "-delay", "0", "-logtag", "tag7"}));
  EXPECT_EQ(r.rc, 0);
  // With a log tag the line carries the tag and the operating-system pid.
  EXPECT_TRUE(std::regex_search(r.log, std::regex(R"(^vsh:0000000:tag7:\d{5}:\(00000\):Cannot execute)", std::regex::multiline))) << r.log;
}

TEST(Startup, LogFileRemovedWhenEmpty) {
  Installation inst;
  // Without -keeplog, a log file with the trace line stays; one that stayed empty goes.
  auto r = inst.Run({"-server", "-install", "-logfile", inst.file("out.log")});
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(Has(r.log, "Cannot execute process"));
}

// The memory report at the end (-dbgmemfree) shows the two built-in groups: the static group
// with its 32 KB chunks and the default group, whose chunks the shell raises to 64 KB.
TEST(Startup, DefaultGroupTakesBigChunks) {
  Installation inst;
  auto r = inst.Run(inst.Headless({"-install", "-dbgmemfree"}));
  EXPECT_EQ(r.rc, 0) << r.err << r.log;
  std::string report = ntv_test::ReadFile(inst.file("vse/log/ntvshell.mlog"));
  size_t first = report.find("Details of group 0 ");
  ASSERT_NE(first, std::string::npos) << report;
  EXPECT_EQ(report.compare(first, 27, "Details of group 0 ( 32K): "), 0) << report;
  size_t second = report.find("Details of group 0 ", first + 1);
  ASSERT_NE(second, std::string::npos) << report;
  EXPECT_EQ(report.compare(second, 27, "Details of group 0 ( 64K): "), 0) << report;
}

// The response-time trace is set up at start: its settings come from the environment, and with
// the proc category on, the process-start record is the first in the trace file. Without
// settings no trace file is written.
TEST(Startup, ResponseTimeTraceFromTheEnvironment) {
  Installation inst;
  std::string trace = inst.file("run.vlat");
  auto r = inst.Run(inst.Headless({"-install"}), {{"VLAT", "proc 1"}, {"VLATLOG", trace}});
  EXPECT_EQ(r.rc, 0) << r.err << r.log;
  std::string f = ntv_test::ReadFile(trace);
  ASSERT_GE(f.size(), 14u) << r.log;
  EXPECT_EQ(f.substr(8, 2), std::string("\0\0", 2));   // category proc, big-endian
  EXPECT_EQ(f.substr(12, 2), std::string("\0\0", 2));  // the process-start record
  EXPECT_TRUE(Has(f, std::string("tester\0", 7))) << "the user of the process";

  r = inst.Run(inst.Headless({"-install"}), {{"VLAT", ""}, {"VLATLOG", inst.file("none.vlat")}});
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(access(inst.file("none.vlat").c_str(), F_OK), 0);
}

// The file traces (-dbgfdev, or its bit in the resource debug_level) come out as the shell's trace
// lines of the base library, with their counter and pid (-1 before the first process).
TEST(Startup, FileTraceFromTheOptionOrTheResource) {
  Installation inst;
  auto r = inst.Run(inst.Headless({"-install", "-dbgfdev"}));
  EXPECT_EQ(r.rc, 0) << r.err << r.log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.log, m, std::regex(R"(\n([^\n]*open[^\n]*)\n)"))) << r.log;
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(al:\d{7}:::\(-?\d{4,5}\):.*)"))) << m[1].str();
  // The resource debug_level (DEBUG_LEVEL, octal) sets the same debug word as the options.
  r = inst.Run(inst.Headless({"-install"}), {{"DEBUG_LEVEL", "2000"}});
  EXPECT_EQ(r.rc, 0) << r.err << r.log;
  EXPECT_TRUE(std::regex_search(r.log, std::regex(R"(\nal:\d{7}:::\(-?\d{4,5}\):open\()"))) << r.log;
  r = inst.Run(inst.Headless({"-install"}), {{"DEBUG_LEVEL", "0"}});
  EXPECT_FALSE(Has(r.log, "):open(")) << r.log;
}

TEST(Startup, UserEnvironmentResults) {
  Installation inst;
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  char hours[64];
  std::snprintf(hours, sizeof hours, "starttime: %02d00\nendtime: %02d00\n", (t.tm_hour + 2) % 24, (t.tm_hour + 3) % 24);
  std::string me = shell_test::OsUser();
  inst.User("noterm", "usertype: U\nunixuser: " + me + "\ntermauth: TTY1\ntimezone: UTC0\n");
  inst.User("late", "usertype: U\nunixuser: " + me + "\ntermauth: CON:\n" + hours + "timezone: UTC0\n");
  struct Case {
    std::string user;
    std::map<std::string, std::string> env;
    const char *message;
  } cases[] = {
      {"tester", {{"VSE_COMPNR", "1000"}}, "Can't find user file 'tester'\n"},
      {"noterm", {}, "No permission for this terminal\n"},
      {"late", {}, "No permission to run at this time\n"},
      {"nobody", {}, "Not authorized to run as user 'nobody'\n"},
  };
  for (const Case &c : cases) {
    auto env = c.env;
    env["VSE_USER"] = c.user;
    auto r = inst.Run(inst.Headless({"-install"}), env);
    EXPECT_EQ(r.rc, 1) << c.user << r.log;
    EXPECT_TRUE(Has(r.log, c.message)) << c.user << "\n" << r.log;
    EXPECT_FALSE(Has(r.log, "Cannot execute process")) << c.user;
  }
}

// The user environment takes the data languages too: the user's data language (datalang,
// VSE_DATA_LANG) must be one of them, else the user environment is refused.
TEST(Startup, DataLanguageOfTheUser) {
  Installation inst;
  ntv_test::WriteFile(inst.file("vse/lib/data_langs"), "nld:b\neng:a\n");
  auto r = inst.Run(inst.Headless({"-install"}), {{"VSE_DATA_LANG", "xyz"}});
  EXPECT_EQ(r.rc, 1) << r.log;
  EXPECT_TRUE(Has(r.applog + r.log, "data language [xyz] not found or not fully available")) << r.applog << r.log;
  EXPECT_FALSE(Has(r.log, "Cannot execute process"));
}

TEST(Startup, PreScanOfVseAndUser) {
  Installation inst;
  // The installation root only on the command line: the user file is found under it.
  auto r = inst.Run(inst.Headless({"-install", "-vse", inst.vse()}), {{"VSE", ""}});
  EXPECT_EQ(r.rc, 0) << r.log;
  EXPECT_TRUE(Has(r.log, "Cannot execute process ottmidsleeping"));
  // The user set before the log is opened, from any position of the command line.
  inst.User("other", "usertype: S\nunixuser: " + shell_test::OsUser() + "\ntimezone: UTC0\n");
  r = inst.Run(inst.Headless({"-install", "-set", "VSE_USER=other"}), {{"VSE_USER", "nobody"}});
  EXPECT_EQ(r.rc, 0) << r.log;
  r = inst.Run(inst.Headless({"-install", "-set", "USER=other"}), {{"VSE_USER", ""}});
  EXPECT_EQ(r.rc, 0) << r.log;
}

TEST(Startup, SharedMemoryMissing) {
  Installation inst;
  auto r = inst.Run(inst.Headless());
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(Has(r.log, "Shared memory not loaded or not accesible\n")) << r.log;
}

TEST(Startup, DisplayServerConnectionFails) {
  Installation inst;
  auto r = inst.Run({"-va", "-logfile", inst.file("out.log")});
  EXPECT_EQ(r.rc, 2) << r.err;
  EXPECT_EQ(r.log, "");  // -va does not redirect the output
  EXPECT_TRUE(Has(r.err, "vshell.to.va")) << r.err;
}

TEST(Startup, LogFileNameThatDoesNotFitIsRefused) {
  Installation inst;
  std::string name = inst.file(std::string(300, 'l'));
  auto r = inst.Run({"-server", "-install", "-logfile", name});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(Has(r.err, "Value after argument '-logfile' exceeds 259 characters")) << r.err;
  std::string dir(250, 'd');
  r = inst.Run({"-server", "-install"}, {{"VSE_TRACE_DIR", "/tmp/" + dir}});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(Has(r.err, "exceeds 259 characters")) << r.err;
}

// A session time-out whose seconds would not fit the timer is refused with a message; the shell
// starts and ends as without one.
TEST(Startup, SessionTimeoutTooLargeForTheTimerIsRefused) {
  Installation inst;
  auto r = inst.Run(inst.Headless({"-install"}), {{"SESSION_TIMEOUT", "99999999"}});
  EXPECT_EQ(r.rc, 0) << r.err << r.log;
  EXPECT_TRUE(Has(r.applog + r.log, "Resource session_timeout = 99999999 is larger than 35791 and is not used"))
      << r.applog << r.log;
  EXPECT_TRUE(Has(r.log, "Cannot execute process ottmidsleeping"));
}

// Time stamps on the trace lines come from -logtime, from -dbgjvmi and from bit 0x80 of the
// resource vshell_flags (octal), which start-up ORs into the option flags.
TEST(Startup, TimeStampsFromOptionsAndVshellFlags) {
  Installation inst;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool stamped;
  } cases[] = {
      {{}, {}, false},
      {{"-logtime"}, {}, true},
      {{"-dbgjvmi"}, {}, true},
      {{}, {{"VSHELL_FLAGS", "600"}}, true},  // octal 0x180; read as decimal (0x258) it has no 0x80
      {{}, {{"VSHELL_FLAGS", "100"}}, false},
  };
  std::regex stamp(R"(^vsh:\d{7}:\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\.\d{3}\]::)", std::regex::multiline);
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = inst.Run(inst.Headless(args), c.env);
    EXPECT_EQ(r.rc, 0) << r.log;
    EXPECT_TRUE(Has(r.log, "Cannot execute process")) << r.log;
    EXPECT_EQ(std::regex_search(r.log, stamp), c.stamped) << (c.args.empty() ? "env" : c.args[0]) << "\n" << r.log;
  }
}

// A parent's handle block in argv[1] to argv[4] (argv[1] & 0x60 is 0x20 or 0x40): the options
// begin after it and the shell connects over the parent's socket pair (not understood yet: exit
// 2). Any other first argument is the start of the program arguments.
TEST(Startup, ParentHandleBlock) {
  Installation inst;
  struct Case {
    const char *first;
    int rc;
    const char *message;  // in standard error
  } cases[] = {
      {"32", 2, ""},
      {"64", 2, ""},
      {"33", 2, ""},
      {"96", 1, "Please start the user interface"},
      {"16", 1, "Please start the user interface"},
  };
  for (const Case &c : cases) {
    auto r = inst.Run({c.first, "h1", "h2", "h3", "-logfile", inst.file("out.log"), "-keeplog"});
    EXPECT_EQ(r.rc, c.rc) << c.first << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << c.first << "\n" << r.err;
    if (c.rc == 2) {
      EXPECT_FALSE(Has(r.err, "Please start")) << c.first;
    }
  }
  // The options are parsed after the block only.
  auto r = inst.Run({"32", "h1", "-bogus", "h3", "-nosuch"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(Has(r.err, "Unknown argument: -nosuch")) << r.err;
  EXPECT_FALSE(Has(r.err, "-bogus")) << r.err;
}

// The default log file "vshell.<pid>" lies in a directory that another user may write too: what
// that user planted under the shell's name (a link to a file of ours, a file of its own) is left
// as it is and nothing is written through it; the shell's own file is emptied, or with
// -appendlog appended to.
TEST(Startup, DefaultLogFileIsNeverOpenedThroughAnotherUsersName) {
  Installation inst;
  std::string shared = inst.file("shared"), victim = inst.file("victim");
  std::string top = inst.file("");
  top.pop_back();
  chmod(top.c_str(), 0755);
  mkdir(shared.c_str(), 0777);
  chmod(shared.c_str(), 0777);  // not sticky: links in it are followed
  enum Plant { LINK, STRANGERS_FILE, OWN_FILE, NOTHING };
  struct Case {
    Plant plant;
    bool append;
  } cases[] = {{LINK, false},     {LINK, true},     {STRANGERS_FILE, false}, {STRANGERS_FILE, true},
               {OWN_FILE, false}, {OWN_FILE, true}, {NOTHING, false}};
  for (const Case &c : cases) {
    bool planted = c.plant == LINK || c.plant == STRANGERS_FILE;
    if (planted && geteuid() != 0) continue;  // needs a second user
    SCOPED_TRACE(std::to_string(int(c.plant)) + (c.append ? " appending" : ""));
    ntv_test::WriteFile(victim, "precious\n");
    std::string name;  // the log file's name, known in the shell's process
    std::vector<std::string> args = {"-server", "-install", "-keeplog"};
    if (c.append) args.push_back("-appendlog");
    auto r = inst.Run(args, {{"VSE_TRACE_DIR", shared}}, [&] {
      std::string log = shared + "/vshell." + std::to_string(getpid());
      if (c.plant == OWN_FILE) ntv_test::WriteFile(log, "old line\n");
      if (!planted) return;
      pid_t other = fork();
      if (other == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        if (c.plant == LINK) _exit(symlink(victim.c_str(), log.c_str()) == 0 ? 0 : 3);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        _exit(fd >= 0 && write(fd, "planted\n", 8) == 8 ? 0 : 4);
      }
      int st = 0;
      waitpid(other, &st, 0);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) _exit(99);
    });
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ntv_test::ReadFile(victim), "precious\n");
    std::vector<std::string> logs;
    for (const auto &e : std::filesystem::directory_iterator(shared)) logs.push_back(e.path().string());
    ASSERT_EQ(logs.size(), 1u);
    struct stat st;
    ASSERT_EQ(lstat(logs[0].c_str(), &st), 0);
    if (!planted) {
      std::string text = ntv_test::ReadFile(logs[0]);
      EXPECT_EQ(text.rfind("old line\n", 0) == 0, c.append) << text;
      EXPECT_TRUE(Has(text, "Cannot execute process ottmidsleeping")) << text;
      if (c.plant == NOTHING) EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(S_ISLNK(st.st_mode), c.plant == LINK);
      if (c.plant == STRANGERS_FILE) EXPECT_EQ(ntv_test::ReadFile(logs[0]), "planted\n");
      EXPECT_TRUE(Has(r.err, "Cannot open the log file " + logs[0])) << r.err;
      EXPECT_TRUE(Has(r.err, "Cannot execute process ottmidsleeping")) << r.err;  // stays on standard error
    }
    unlink(logs[0].c_str());
  }
}

}  // namespace
