// Assembled programs run on the built ntvshell, as a user runs them: each program of
// shell/tests/programs/ is assembled into a scratch installation and started headless with the
// traced interpreter; the source lines it passes (its LINE numbers in the instruction trace) and
// the shell's log show what it computed.
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "builtins/bi_mailbox.h"
#include "shell/tests/shell_fixture.h"
#include "tools/objasm.h"

namespace {

using shell_test::Has;

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// A scratch installation of release 6.2 whose objects ("o*") live under obj/.
class Programs {
 public:
  Programs() {
    ntv_test::WriteFile(inst_.file("vse/lib/fd6.2.sa"),
                        "o:" + inst_.file("vse/obj") + "\n" + ntv_test::InstallTools(inst_.vse()));
    ntv_test::WriteFile(inst_.file("vse/lib/tss_locale6.2"), "ISO-8859-1:ISO88591,NULL\n");
    ntv_test::WriteFile(inst_.file("vse/lib/vms_mask"), "# no masks\n");
    mkdir(inst_.file("vse/obj").c_str(), 0755);
  }
  shell_test::Installation &inst() { return inst_; }

  // Assembles shell/tests/programs/<program>.s as the object `name` (F_OBJ:<name> is
  // obj/<first six characters>/o<from the fourth>).
  void Assemble(const std::string &program, const std::string &name) {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/shell/tests/programs/" + program + ".s");
    ASSERT_TRUE(in) << program;
    std::stringstream text;
    text << in.rdbuf();
    std::string dir = inst_.file("vse/obj/" + name.substr(0, 6));
    mkdir(dir.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(objasm_write_file(text.str(), dir + "/o" + name.substr(3), &error)) << error;
  }

  // Runs the object headless with the traced interpreter and the instruction trace, and more
  // options before it.
  shell_test::RunResult Run(const std::string &name, std::vector<std::string> more = {},
                            std::map<std::string, std::string> env = {}, const std::function<void()> &in_child = {}) {
    std::vector<std::string> args = {"-install", "-dbgcpu", "-dbginstr"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(name);
    return inst_.Run(inst_.Headless(args), env, in_child);
  }

 private:
  shell_test::Installation inst_;
};

// The source lines the program passed, in the order of the instruction trace ("line N pc").
std::vector<int> LinesPassed(const std::string &log) {
  std::vector<int> lines;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    size_t at = l.find(" line ");
    if (at == std::string::npos || l.find(" pc ") == std::string::npos) continue;
    int n = std::atoi(l.c_str() + at + 6);
    if (n && (lines.empty() || lines.back() != n)) lines.push_back(n);
  }
  return lines;
}

// A FIXED string that was never assigned is empty, not blank: TBEQ on it branches and XXY_CAT
// into it appends at its start (and fills the rest with blanks).
TEST(Programs, FreshFixedStringIsEmpty) {
  Programs p;
  p.Assemble("fresh_fixed", "ofixed");
  auto r = p.Run("ofixed");
  EXPECT_EQ(r.rc, 0) << r.log;
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 11, 12})) << r.log;
}

// A DOUBLE overflow and a DOUBLE division by zero are each one float-exception error of the
// process: reported once, and the process ends at the faulting line.
TEST(Programs, FloatExceptionReportedOnce) {
  for (const char *program : {"double_overflow", "double_divzero"}) {
    SCOPED_TRACE(program);
    Programs p;
    p.Assemble(program, "ofloat");
    auto r = p.Run("ofloat");
    EXPECT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10})) << r.log;
    // Without a display server the text goes to standard error once and into the log once (its
    // block writes it twice: the message and the program's line, which names where it ran: the
    // main part, outside every function).
    EXPECT_EQ(Count(r.log, "ntvshell: float exception in 'ofloat'\n"), 1u) << r.log;
    EXPECT_EQ(Count(r.log, "float exception in 'ofloat'\n"), 2u) << r.log;
    EXPECT_EQ(Count(r.log, "float exception in 'ofloat' ( No Function () in object ofloat)\n"), 1u) << r.log;
    EXPECT_EQ(Count(r.applog, "FATAL ERROR: float exception in 'ofloat'\n"), 1u) << r.applog;
  }
}

// The text store's settings reach the loader and the value instructions: the same program in
// the plain store mode, in the UTF-T mode of lib/tss_mbstore6.2 ("UTF-T:1": 8 bytes a character)
// and, with data languages, where the TSS string is a multi-language symbol (8-byte header).
TEST(Programs, TextStoreModeReachesTheMachine) {
  struct Case {
    const char *mbstore;     // first line of lib/tss_mbstore6.2, null: no file
    const char *data_langs;  // lib/data_langs, null: none
    int compare_line;        // 20: not equal, 21: equal
    const char *t_symbol;    // the allocation trace of t
  } cases[] = {
      {nullptr, nullptr, 20, " t flags '|STRING|EXTERN' size 2 "},
      {"UTF-T:1\n", nullptr, 21, " t flags '|STRING|EXTERN|TSS_STRING' size 16 "},
      {"UTF-T:1\n", "eng:b\nnld:a\n", 21, " t flags '|STRING|EXTERN|TSS_STRING' size 24 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mbstore ? c.mbstore : "plain") + (c.data_langs ? " with data languages" : ""));
    Programs p;
    if (c.mbstore) ntv_test::WriteFile(p.inst().file("vse/lib/tss_mbstore6.2"), c.mbstore);
    if (c.data_langs) ntv_test::WriteFile(p.inst().file("vse/lib/data_langs"), c.data_langs);
    p.Assemble("tss_compare", "otssco");
    auto r = p.Run("otssco", {"-dbgobj", "-dbgsym"}, {{"VSE_DATA_LANG", c.data_langs ? "nld" : ""}});
    EXPECT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, c.compare_line, 30})) << r.log;
    EXPECT_TRUE(Has(r.log, c.t_symbol)) << r.log;
  }
}

// The log without the line prefixes of the trace writer and with every address as "0x@".
std::string Normalised(const std::string &log) {
  std::string t = std::regex_replace(log, std::regex("vsh:[0-9]+:::\\([0-9]+\\):"), "");
  return std::regex_replace(t, std::regex("(0x)+[0-9a-f]+"), "0x@");
}

// The traces of single instructions at trace level 3 with -dbginstr: after each PUSH form the
// new top; before and after each arithmetic family its operands and result; none for a
// concatenation or a move, and none at all below trace level 3.
TEST(Programs, SingleInstructionTraces) {
  Programs p;
  p.Assemble("instr_trace", "otrace");
  auto r = p.Run("otrace", {"-tracelevel", "3"});
  EXPECT_EQ(r.rc, 0) << r.log;
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 20})) << r.log;
  std::string log = Normalised(r.log);
  const char *const blocks[] = {
      "AFTER  PUSH      \n\t\t\tstack value 0x@ name 'a' flags |LONG|EXTERN value: 0\n",
      "AFTER  PUSHBYTE  \n\t\t\tstack value 0x@ name '<no name>' flags |LONG value: 6\n",
      "AFTER  PUSHNEGB  \n\t\t\tstack value 0x@ name '<no name>' flags |LONG value: -2\n",
      "AFTER  PUSHS     \n\t\t\tstack value 0x@ name '<no name>' flags |STRING value: 'x'\n",
      "BEFORE \"CALC_TTT\" (ADD)\n\t\t\tstack 0x@\n\t\t\tsym1  0x@ name '<no name>' flags |LONG value: 7\n"
      "\t\t\tsym2  0x@ name '<no name>' flags |LONG value: -2\n",
      "AFTER  \"CALC_TTT\"\n\t\t\tstack 0x@ name '<no name>' flags |LONG value: 5\n",
      "BEFORE \"CALC_TT\" (NEG)\n\t\t\tstack 0x@\n\t\t\tsym1  0x@ name 'a' flags |LONG|EXTERN value: 6\n",
      "AFTER  \"CALC_TT\"\n\t\t\tstack 0x@ name '<no name>' flags |LONG value: -6\n",
      "BEFORE \"CALC_TTX\" (SUB)\n\t\t\tstack 0x@\n\t\t\tsym1  0x@ name 'a' flags |LONG|EXTERN value: 6\n"
      "\t\t\tsym2  0x@ name 'b' flags |LONG|EXTERN value: 5\n",
      "AFTER  \"CALC_TTX\"\n\t\t\tstack 0x@ name '<no name>' flags |LONG value: 1\n",
      "BEFORE \"CALC_TXY\" (MUL)\n\t\t\tstack 0x@\n\t\t\tsym1  0x@ name 'a' flags |LONG|EXTERN value: 6\n"
      "\t\t\tsym2  0x@ name 'b' flags |LONG|EXTERN value: 5\n",
      "AFTER  \"CALC_TXY\"\n\t\t\tstack 0x@ name '<no name>' flags |LONG value: 30\n",
      "BEFORE \"CALC_TX\" (INC)\n\t\t\tstack 0x@\n\t\t\tsym1  0x@ name 'a' flags |LONG|EXTERN value: 6\n",
      "AFTER  \"CALC_TX\"\n\t\t\tstack 0x@ name '<no name>' flags |LONG value: 7\n",
      "BEFORE \"CALC_XXY\" (ADD)\n\t\t\tsymX 0x@ name 'a' flags |LONG|EXTERN value: 6\n"
      "\t\t\tsymY 0x@ name 'b' flags |LONG|EXTERN value: 5\n",
      "AFTER  \"CALC_XXY\"\n\t\t\tsymX 0x@ name 'a' flags |LONG|EXTERN value: 11\n",
      "BEFORE \"CALC_XX\" (DEC)\n\t\t\tsymX 0x@ name 'b' flags |LONG|EXTERN value: 5\n",
      "AFTER  \"CALC_XX\"\n\t\t\tsymX 0x@ name 'b' flags |LONG|EXTERN value: 4\n",
  };
  for (const char *b : blocks) EXPECT_TRUE(Has(log, b)) << b << "\n" << log;
  EXPECT_EQ(Count(log, "BEFORE "), 7u) << log;  // the CAT form and the moves have none
  EXPECT_EQ(Count(log, "AFTER  \"CALC_"), 7u) << log;
  EXPECT_EQ(Count(log, "AFTER  PUSH"), 13u) << log;

  r = p.Run("otrace", {"-tracelevel", "2"});
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 20})) << r.log;
  EXPECT_FALSE(Has(r.log, "BEFORE ") || Has(r.log, "AFTER ")) << r.log;
}

// With -dbgsym at trace level 2 every pushed symbol is checked: a LONG with FIXED is reported
// as the fatal error of the process at its PUSH; below trace level 2 it passes unchecked.
TEST(Programs, PushedSymbolsChecked) {
  Programs p;
  p.Assemble("bad_symbol", "obadsy");
  auto r = p.Run("obadsy", {"-dbgsym", "-tracelevel", "2"});
  EXPECT_EQ(r.rc, 0) << r.log;
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10})) << r.log;
  EXPECT_TRUE(Has(Normalised(r.log), "is_valid_symbol(0x@ 0441 'bad'): FIXED flag but no STRING flag\n"))
      << r.log;
  r = p.Run("obadsy", {"-dbgsym", "-tracelevel", "1"});
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 20})) << r.log;
  EXPECT_FALSE(Has(r.log, "is_valid_symbol")) << r.log;
}

}  // namespace

// The shell with the JVM: the first Java call starts it with our bridge library and archives,
// the result comes back to the sleeping process, and the shell's end stops the JVM.
TEST(Programs, AJavaMethodCallStartsAndTheEndStopsTheJvm) {
#ifndef JVM2VVM
  GTEST_SKIP() << "no JDK (javac and jni.h) when the tests were built";
#else
  Programs p;
  p.Assemble("java_call", "ojavac");
  std::string dir = JVM2VVM;
  dir = dir.substr(0, dir.rfind('/'));
  const char *path = std::getenv("PATH");
  auto r = p.Run("ojavac", {"-dbgjvmi"},
                 {{"PATH", dir + ":" + (path ? path : "/usr/bin:/bin")}, {"LD_LIBRARY_PATH", dir},
                  {"CLASSPATH", VJVMI_JARS}, {"JAVA_HOME", NTV_JDK_HOME}});
  EXPECT_EQ(r.rc, 0) << r.log;
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 11})) << r.log;
  EXPECT_TRUE(Has(r.log, "JavaVM succesfully started")) << r.log;
  EXPECT_TRUE(Has(r.log, "java.execute.static.method: got result (5) from java")) << r.log;
  EXPECT_TRUE(Has(r.log, "Stop of JavaVM succeeded")) << r.log;
#endif
}

// Two shells exchange mailbox messages: this one keeps the box "main", a second ntvshell runs a
// program that sends type 5 and then type 3 to it and ends. A receive of type 3 returns "three"
// and keeps "five" for a later receive of any type; a send to the ended shell's box gives 2.
TEST(Programs, MailboxMessagesFromASecondShell) {
  Programs p;
  mslot_set_directory_root(p.inst().file("vse/tmp").c_str());
  int32_t mine = mslot_open("main", 1, true);
  ASSERT_EQ(mine, 49152);
  p.Assemble("mailbox_send", "otsmbx");
  auto r = p.Run("otsmbx");
  EXPECT_EQ(r.rc, 0) << r.log;
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 20, 30, 40, 50})) << r.log;
  char text[MSLOT_TEXT_MAX + 1] = "";
  int32_t length = 0;
  EXPECT_EQ(mslot_recv(mine, 3, 30000, text, &length), 3);
  EXPECT_EQ(std::string(text, size_t(length)), "three");
  EXPECT_EQ(mslot_recv(mine, 0, 0, text, &length), 5);
  EXPECT_EQ(std::string(text, size_t(length)), "five");
  EXPECT_EQ(mslot_recv(mine, 0, 0, text, &length), -1);
  EXPECT_EQ(mslot_send(49153, 1, "x", 1), 2);
  mslot_close(mine);
  mslot_set_directory_root(nullptr);
}

// The XML-SQL caches of a real shell: set up by the program (the trace of the settings under
// -dbgres), their XML context deleted by the shell's exit routine after the program's end (the
// XML layer's trace under -dbgxml with a trace level).
TEST(Programs, TheShellsEndReleasesTheXmlSqlCaches) {
  Programs p;
  p.Assemble("xmlsql_caches", "otxsql");
  auto r = p.Run("otxsql", {"-dbgres", "-dbgxml", "-tracelevel", "1"});
  EXPECT_EQ(r.rc, 0) << r.log << r.err;
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 20, 30})) << r.log;
  std::string all = r.err + r.log;
  EXPECT_TRUE(Has(all, "Setting resource xml_numCursors to 2\n")) << all;
  EXPECT_TRUE(Has(all, "Setting resource xml_numQueries to 2\n")) << all;
  EXPECT_EQ(Count(all, "action CreateContext"), 1u) << all;
  EXPECT_EQ(Count(all, "action DeleteContext"), 1u) << all;
  EXPECT_LT(all.find("action CreateContext"), all.find("action DeleteContext")) << all;
}

// The stop routine releases them too: the shell is stopped (SIGTERM) while its program counts
// down, once the program's line 20 is in the log.
TEST(Programs, TheShellsStopReleasesTheXmlSqlCaches) {
  Programs p;
  p.Assemble("xmlsql_stop", "otxstp");
  std::string log = p.inst().file("out.log");
  auto r = p.Run("otxstp", {"-dbgres", "-dbgxml", "-tracelevel", "1"}, {}, [log] {
    pid_t shell = getpid();
    if (fork() != 0) return;
    // The watcher: at most 30 s for the line, then the stop either way.
    for (int i = 0; i < 3000 && ntv_test::ReadFile(log).find(" line 20 ") == std::string::npos; ++i) usleep(10000);
    kill(shell, SIGTERM);
    _exit(0);
  });
  EXPECT_EQ(r.rc, 0) << r.log << r.err;
  EXPECT_EQ(LinesPassed(r.log), (std::vector<int>{10, 20})) << r.log;
  std::string all = r.err + r.log;
  EXPECT_TRUE(Has(all, "vshell received SIGTERM")) << all;
  EXPECT_EQ(Count(all, "action CreateContext"), 1u) << all;
  EXPECT_EQ(Count(all, "action DeleteContext"), 1u) << all;
}
