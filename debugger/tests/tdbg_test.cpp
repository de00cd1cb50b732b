// The text debugger: the history and its file, the command step driven one typed line per call
// while a second process runs, breakpoints by command, displays and assignments, the pager, the
// split and the paging geometry, the listings and the spool file; the group the prompt reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/al_datalang.h"
#include "builtins/bi_db_table.h"
#include "dbc/tests/dd_fixture.h"
#include "debugger/dbg.h"
#include "debugger/tdbg.h"
#include "debugger/tests/dbg_fixture.h"
#include "debugger/tests/tdbg_fake_io.h"
#include "ui/frm_builtins.h"
#include "tools/objasm.h"
#include "xml/xml.h"

namespace {

using tdbg_test::Enter;
using tdbg_test::Fake;
using tdbg_test::Input;
using tdbg_test::Line;

// ---- the history --------------------------------------------------------------------------------

std::vector<std::string> Entries(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(dbg_history().entries[i] ? *dbg_history().entries[i] : "<null>");
  return out;
}

void Note(const std::string &text) {
  std::string t = text;
  dbg_history_note(&t);
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { dbg_history_clear(); }
  void TearDown() override { dbg_history_clear(); }
};

TEST_F(HistoryTest, OneCharacterCommandsKeepOneEntryLongerOnesMoveToTheFront) {
  Note("s");
  Note("s");
  EXPECT_EQ(Entries(2), (std::vector<std::string>{"s", "<null>"}));
  Note("print x");  // replaces the one-character entry
  Note("s");
  EXPECT_EQ(Entries(3), (std::vector<std::string>{"s", "print x", "<null>"}));
  Note("b 3");  // replaces the "s" again
  Note("print x");  // among the newest 19: moved to the front, not added twice
  EXPECT_EQ(Entries(3), (std::vector<std::string>{"print x", "b 3", "<null>"}));
  Note("q");
  EXPECT_EQ(Entries(3), (std::vector<std::string>{"", "print x", "b 3"}));
}

TEST_F(HistoryTest, AnOlderLineIsAddedAgainAndEntry99FallsOut) {
  for (int i = 0; i < 100; ++i) Note("cmd" + std::to_string(i));
  EXPECT_EQ(*dbg_history().entries[0], "cmd99");
  EXPECT_EQ(*dbg_history().entries[99], "cmd0");
  Note("cmd70");  // entry 29: found only among the newest 19? no: added again
  EXPECT_EQ(*dbg_history().entries[0], "cmd70");
  EXPECT_EQ(*dbg_history().entries[99], "cmd1");
  EXPECT_EQ(*dbg_history().entries[30], "cmd70");
  Note("cmd95");  // entry 5: moves to the front
  EXPECT_EQ(*dbg_history().entries[0], "cmd95");
  EXPECT_EQ(*dbg_history().entries[99], "cmd1");
  // "H" (a closed window) adds nothing: the text becomes the last real command.
  std::string h = "H";
  dbg_history_note(&h);
  EXPECT_EQ(h, "cmd95");
  EXPECT_EQ(*dbg_history().entries[0], "cmd95");
  EXPECT_EQ(*dbg_history().entries[1], "cmd70");
}

TEST_F(HistoryTest, KeysMoveThroughTheEntriesWithinTheirBounds) {
  Note("first");
  Note("second");
  dbg_process_state d;
  dbg_history_enter(&d);
  EXPECT_EQ(dbg_history_key(&d, "\n"), 1);  // Ctrl-J at 0 stays
  EXPECT_EQ(d.text.history_index, 0);
  dbg_history_key(&d, "\x0b");
  dbg_history_key(&d, "\x0b");
  dbg_history_key(&d, "\x0b");  // entry 2 is null: stays at 1
  EXPECT_EQ(d.text.history_index, 1);
  EXPECT_EQ(dbg_history_key(&d, "x"), 0);
  EXPECT_EQ(dbg_history_key(&d, "\x1b"), 1);
  EXPECT_FALSE(d.flags & DBG_HISTORY);
}

class HistoryFileTest : public dbg_test::DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    dbg_history_clear();
    dbg_layout_values() = dbg_layout{};
    mkdir((std::string(al_vse_dir()) + "/lib").c_str(), 0755);
    mkdir((std::string(al_vse_dir()) + "/lib/user").c_str(), 0755);
    path_ = dbg_history_path(al_current_user());
  }
  void TearDown() override {
    unlink(path_.c_str());
    dbg_history_clear();
    dbg_layout_values() = dbg_layout{};
    DebuggerTest::TearDown();
  }
  std::string path_;
};

TEST_F(HistoryFileTest, AHeaderWithTheSplitPastTheRowsIsCorrectedAndLongLinesRefused) {
  ASSERT_FALSE(path_.empty());
  ntv_test::WriteFile(path_, "# l=37 sl=0 c=100 sc=90 sp=40 swin=1\nb 3\n" + std::string(300, 'x') + "\nprint y\n");
  dbg_load_history();
  const dbg_layout &l = dbg_layout_values();
  EXPECT_EQ(l.split, 11);
  EXPECT_EQ(l.rows, 37);
  EXPECT_EQ(l.cols, 100);
  EXPECT_EQ(l.stack_rows, 20);  // 0 takes the default
  EXPECT_EQ(l.stack_mode, 0);   // the file's swin is not used
  EXPECT_EQ(Entries(4), (std::vector<std::string>{"", "b 3", "print y", "<null>"}));
}

TEST_F(HistoryFileTest, WrittenOnLeavingWithMode0600AndReadAtTheNextStart) {
  dbg_load_history();
  Note("print counter");
  Note("s");
  dbg_layout_values().split = 14;
  dbg_save_history();
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One-character entries are not written.
  EXPECT_EQ(ntv_test::ReadFile(path_), "# l=37 sl=20 c=90 sc=90 sp=14 swin=0\nprint counter\n");
  dbg_history_clear();
  dbg_layout_values() = dbg_layout{};
  dbg_load_history();
  EXPECT_EQ(dbg_layout_values().split, 14);
  EXPECT_EQ(Entries(3), (std::vector<std::string>{"", "print counter", "<null>"}));
}

TEST(HistoryPath, AUserNameThatWouldLeaveTheDirectoryIsRefused) {
  for (const char *bad : {"../x", "a/b", "a\\b", ".."}) EXPECT_EQ(dbg_history_path(bad), "") << bad;
  EXPECT_NE(dbg_history_path("anna").find("/lib/user/hanna"), std::string::npos);
}

// ---- texts ------------------------------------------------------------------------------------

TEST(EscapeText, ModesOfTheDisplayFormats) {
  struct Case {
    int mode;
    std::string in;
    int32_t length;
    std::string out;
  } cases[] = {
      {0x10, "a\nb", 0, "a\\nb"},          // the default format: a named escape
      {0x10, "a\nb", 3, "a^Jb"},           // /x: the caret form
      {0x30, "a\nb", 3, "a\\0x0ab"},        // /X: no caret form
      {0x50, "ab", 2, "\\0x61\\0x62"},      // /b: every byte
      {0x48, "a", 1, "\\0141"},             // /o on a symbol: octal, every byte
      {0x10, "x\\y^z", 0, "x\\\\y\\^z"},
      {0x10, "\x7f\x8b", 0, "\\0x7f\\0x8b"},
  };
  for (const Case &c : cases) {
    char out[200];
    int n = dbg_escape_text(c.mode, c.in.c_str(), c.length, out, sizeof out);
    EXPECT_EQ(std::string(out, size_t(n)), c.out) << c.mode << " " << c.in;
  }
  // Never past the room: at least 12 bytes stay free.
  char small[16];
  std::string longer(100, '\x01');
  EXPECT_LE(dbg_escape_text(0x10, longer.c_str(), 100, small, sizeof small), 15);
}

// ---- sessions: the command step against a second process --------------------------------------

class TextDebuggerTest : public dbg_test::DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    server_type = 3;
    saved_disp_ = dbg_disp;
    dbg_disp = 1;
    dbg_history_clear();
    dbg_layout_values() = dbg_layout{};
    Fake() = tdbg_test::FakeIo{};
    tdbg_set_io(&tdbg_test::kFakeIo);
    builtin_install("mtime", Driver);
  }
  void TearDown() override {
    tdbg_set_io(nullptr);
    dbg_disp = saved_disp_;
    dbg_history_clear();
    dbg_set_trap(false);
    DebuggerTest::TearDown();
  }
  // The debugged process ends when the inputs are used up.
  static int Driver(int) {
    static int idle = 0;
    proc_header *t = find_process(target_);
    bool gone = !t || t->state == PS_TERMINATING || t->state == PS_ENDED;
    if (gone || ++idle > 20000) {
      idle = 0;
      if (!gone) end_process(t, 1);
      end_process(cur_proc, 0);
      return BI_DONE;
    }
    dbg_process_state *s = dbg_state_of(t);
    if (s && (s->flags & DBG_STOPPED) && Fake().waiting && Fake().inputs.empty()) {
      idle = 0;
      end_process(t, 1);
    }
    Fake().waiting = false;
    return BI_DONE;
  }
  // Runs the program with the inputs: what the command text window showed.
  std::string Session(std::vector<Input> inputs, const char *program = dbg_test::kStepProgram) {
    for (Input &i : inputs) Fake().inputs.push_back(i);
    proc_header *t = StartText(program, Fresh("otstdb"));
    EXPECT_NE(t, nullptr);
    target_ = t->pid;
    StartText(dbg_test::kDriverProgram, Fresh("otsdrv"));
    vm_test::AllEnded() = false;
    Run(false, 200000);
    EXPECT_TRUE(Fake().inputs.empty()) << Fake().inputs.size() << " inputs left";
    return Fake().printed[Fake().cmd_text];
  }
  static int32_t target_;
  int32_t saved_disp_ = 0;
};
int32_t TextDebuggerTest::target_ = 0;

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(TextDebuggerTest, TheFirstLineOpensTheWindowsAndStepsAreTyped) {
  std::string out = Session({Line("s"), Line("s"), Line("counter"), Line("c")});
  // The main window with its bar, the stack window with its bar, the group, the status field.
  ASSERT_GE(Fake().requests.size(), 4u);
  EXPECT_EQ(Fake().requests[0], "main");
  EXPECT_EQ(Fake().requests[1], "bar 12 Quit");
  // Line 1, then 2, then 10 (inside sub, counter is 1 there).
  EXPECT_NE(out.find("counter = 1"), std::string::npos) << out;
  // The source window: the marker and the line numbers with their text.
  const std::string &src = Fake().printed[Fake().src_text];
  EXPECT_NE(src.find("0001: line 1"), std::string::npos) << src;
  EXPECT_NE(src.find("0010: line 10"), std::string::npos);
  // The status line names the stop.
  EXPECT_NE(Fake().printed[Fake().cmd_input].find(" Executing:step.4gl:00010 - Source:step.4gl"), std::string::npos);
}

// At each prompt the stopped process's group is its debugger's: the group made for the windows
// (the layer's 0x7001) with dbg_disp, else the process's own group, which its main window has.
struct GroupsAtPrompt {
  static inline std::vector<int32_t> seen;
  static void Record() {
    dbg_process_state *d = dbg_state_of(cur_proc);
    seen.push_back(vm_ui.group_of(cur_proc));
    seen.push_back(d ? d->group_id : -1);
    seen.push_back(cur_proc->pgrp);
  }
};

TEST_F(TextDebuggerTest, ThePromptReadsTheDebuggersGroup) {
  auto saved_group_of = vm_ui.group_of;
  vm_ui.group_of = frm_group_of;
  Fake().on_read = GroupsAtPrompt::Record;
  GroupsAtPrompt::seen.clear();
  Session({Line("s")});
  ASSERT_GE(GroupsAtPrompt::seen.size(), 2u);
  EXPECT_EQ(GroupsAtPrompt::seen[0], 0x7001);
  EXPECT_EQ(GroupsAtPrompt::seen[1], 0x7001);
  // The group grabs the main window and the stack's.
  auto made = std::find_if(Fake().requests.begin(), Fake().requests.end(),
                           [](const std::string &r) { return r.rfind("group ", 0) == 0; });
  ASSERT_NE(made, Fake().requests.end());
  int32_t main_window = 0, stack_window = 0;
  ASSERT_EQ(std::sscanf(made->c_str(), "group %d %d", &main_window, &stack_window), 2);
  EXPECT_EQ(main_window, Fake().main_window);
  EXPECT_NE(stack_window, 0);
  EXPECT_NE(stack_window, main_window);

  dbg_disp = 0;
  Fake() = tdbg_test::FakeIo{};
  Fake().on_read = GroupsAtPrompt::Record;
  GroupsAtPrompt::seen.clear();
  Session({Line("s")});
  ASSERT_GE(GroupsAtPrompt::seen.size(), 3u);
  EXPECT_EQ(GroupsAtPrompt::seen[0], GroupsAtPrompt::seen[2]);
  EXPECT_EQ(GroupsAtPrompt::seen[1], GroupsAtPrompt::seen[2]);
  vm_ui.group_of = saved_group_of;
}

TEST_F(TextDebuggerTest, EnterOnThePrefilledPromptRepeatsTheLastLine) {
  std::string out = Session({Line("counter"), Enter(), Enter()});
  EXPECT_EQ(Count(out, "counter = 0"), 3u) << out;
  // The first prompt is not prefilled (the windows were just made), the next ones are.
  ASSERT_EQ(Fake().prompts.size(), 3u);
  EXPECT_EQ(Fake().prompts[0], "");
  EXPECT_EQ(Fake().prompts[1], "counter");
}

TEST_F(TextDebuggerTest, EscapeAndCtrlKTwiceRunTheThirdNewestEntry) {
  std::string out = Session({Line("title"), Line("grid"), Line("counter"), Line("\x1b"), Line("\x0b"), Line("\x0b"),
                             Enter()});
  // The prompt after the second Ctrl-K shows "title", the third newest.
  EXPECT_EQ(Fake().prompts.back(), "title");
  EXPECT_EQ(Count(out, "title = \"\""), 2u) << out;
}

TEST_F(TextDebuggerTest, CommandErrorsGiveTheirMessagesAndChangeNothing) {
  std::string out = Session({Line("slow -1"), Line("slow 101"), Line("slow 100"), Line("c a b"), Line("counter/q"),
                             Line("b 0"), Line("b 9999"), Line("v"), Line("sym 99999")});
  EXPECT_EQ(Count(out, "\aValue must be between 0 and 100"), 2u) << out;
  EXPECT_NE(out.find("Slowdown factor is 100 now"), std::string::npos);
  EXPECT_NE(out.find("\n\r \ac: Illegal command (format)"), std::string::npos);
  EXPECT_NE(out.find("\acounter/q: Illegal command (format)"), std::string::npos);
  EXPECT_NE(out.find("\ab: Illegal command (format)"), std::string::npos);
  EXPECT_NE(out.find("\ab: No statement found at 9999"), std::string::npos);
  EXPECT_NE(out.find("\av: Illegal command (format)"), std::string::npos);
  EXPECT_NE(out.find("Error in creating output file"), std::string::npos);
}

TEST_F(TextDebuggerTest, LineBreakpointsByCommand) {
  std::string out = Session({Line("b 3"), Line("b 3"), Line("b 3"), Line("b 4"), Line("b 5"), Line("b other.4gl 7"),
                             Line("B"), Line("d"), Line("B"), Line("D other.4gl"), Line("D")});
  // (The split made the command area again: the message stands in the first command text window.)
  std::string all;
  for (auto &[w, text] : Fake().printed) all += text;
  EXPECT_NE(all.find("Breakpoint set at 3 in step.4gl"), std::string::npos) << all;
  EXPECT_NE(Fake().printed[Fake().src_text].find("\x8f" "0003\x8b: line 3"), std::string::npos);
  EXPECT_NE(out.find("Breakpoint deleted at 3 in step.4gl"), std::string::npos);
  EXPECT_NE(out.find("\ab: Breakpoint unresolved (pending)"), std::string::npos);
  EXPECT_NE(out.find("\n\r 3 breakpoint(s) in step.4gl"), std::string::npos);
  EXPECT_NE(out.find("Unresolved breakpoint for other.4gl line 7"), std::string::npos);
  EXPECT_NE(out.find("Cancelled all unresolved breakpoints for other.4gl"), std::string::npos);
  EXPECT_NE(out.find("step.4gl: All breakpoints deleted"), std::string::npos);
}

TEST_F(TextDebuggerTest, DeleteAsksForEachBreakpointUntilQ) {
  Fake().answers = {{"y"}, {"n"}, {"q"}};
  std::string out = Session({Line("b 1"), Line("b 2"), Line("b 3"), Line("b 4"), Line("d"), Line("B")});
  EXPECT_EQ(Fake().questions, 3);
  EXPECT_NE(out.find("Breakpoint deleted at 1 in step.4gl"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\r 3 breakpoint(s) in step.4gl"), std::string::npos);
  EXPECT_EQ(Fake().printed[Fake().cmd_input].find("Delete breakpoint step.4gl: 4 ?:"), std::string::npos);
  EXPECT_NE(Fake().printed[Fake().cmd_input].find("Delete breakpoint step.4gl: 3 ?:"), std::string::npos);
}

TEST_F(TextDebuggerTest, ABreakpointHitIsShownAndContinueStopsThere) {
  std::string out = Session({Line("b 4"), Line("c"), Line("counter")});
  EXPECT_NE(out.find("Breakpoint hit at 4 in step.4gl"), std::string::npos) << out;
  EXPECT_NE(out.find("counter = 2"), std::string::npos);
}

TEST_F(TextDebuggerTest, DisplayFormatsAndAssignment) {
  std::string out = Session({Line("counter := 255"), Line("counter"), Line("counter/x"), Line("counter/X"),
                             Line("counter/o"), Line("counter := 0"), Line("counter/u"), Line("counter := 3661"), Line("counter/u"), Line("grid"),
                             Line("grid(2,3) := 7"), Line("grid"), Line("title := \"abc\""), Line("title"), Line("names"), Line("counter := 0"),
                             Line("counter/c tcmcs.yesno"), Line("counter := 2"), Line("counter/c tcmcs.yesno")});
  EXPECT_NE(out.find("\n\r Assignment: counter to 255"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\r counter = 255"), std::string::npos);
  EXPECT_NE(out.find("\n\r counter = 0xff (255)"), std::string::npos);
  EXPECT_NE(out.find("\n\r counter = 0x000000ff (255)"), std::string::npos);
  EXPECT_NE(out.find("\n\r counter = 0377 (255)"), std::string::npos);
  // The format engine leaves the clock time of 0 empty; the date is the epoch's.
  EXPECT_NE(out.find("\n\r counter = 01 January 1970  UTC (0)"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\r counter = 01 January 1970 01.01.01 UTC (3661)"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nArray 'grid' is empty"), std::string::npos);
  EXPECT_NE(out.find(" grid(2,3)         = 7"), std::string::npos);
  EXPECT_NE(out.find("\n\r Assignment: title to \"abc\""), std::string::npos);
  EXPECT_NE(out.find("\n\r title = \"abc\""), std::string::npos);
  // A STRING array without FIXED fails the symbol check: said, and the display goes on.
  EXPECT_NE(out.find("\n\rERROR: symbol is invalid\n\r"), std::string::npos);
  // An enumerated value by its domain: 0, and a value of a domain the dictionary does not have.
  EXPECT_NE(out.find("\n\r counter = 0 (enum not initialized) "), std::string::npos);
  EXPECT_NE(out.find("\n\r counter = 2 (value not in domain 'tcmcs.yesno', or domain doesn't exist) "),
            std::string::npos);
}

TEST_F(TextDebuggerTest, GotoMovesTheStoppedProcessToALineAndStopsThere) {
  // Line 1 (counter = 1) is passed over: at line 3 counter is still 0.
  std::string out = Session({Line("g 7"), Line("g 3"), Line("counter"), Line("g 0")});
  EXPECT_NE(out.find("\ag: No statement found at 7"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\r counter = 0"), std::string::npos);
  EXPECT_NE(Fake().printed[Fake().cmd_input].find("Executing:step.4gl:00003"), std::string::npos);
  EXPECT_NE(out.find("\ag: Illegal command (format)"), std::string::npos);
}

TEST_F(TextDebuggerTest, AStringPastAPageIsShownByElementsAndCut) {
  const char *program = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol big STRING|EXTERN 5000
code
  NOP
  LINE 1 src
  LINE 2 src
  JSR_0P "exit"
end
)";
  Fake().on_read = [] {
    vm_symbol *s = dbg_lookup_symbol("big");
    if (s && s->contents) std::memset(s->contents, 'x', 5000);
  };
  std::string out = Session({Line("big")}, program);
  // A string above 256 bytes goes through the element printer: the value cut after 4093
  // characters and marked.
  size_t at = out.find("\n\r big               = \"");
  ASSERT_NE(at, std::string::npos) << out.substr(0, 300);
  std::string shown = out.substr(at + 24);
  EXPECT_EQ(shown.find(std::string(4093, 'x') + "\" ..."), 0u) << shown.substr(4080, 40);
}

TEST_F(TextDebuggerTest, ViewingSearchingAndPagingMoveTheCursorLine) {
  std::string out = Session({Line("/line 5"), Line("/zzz"), Line("v +2"), Line("v +50"), Line("v 9999"), Line("v 4"),
                             Line("\x0a"), Line("\x0b"), Line("v other.4gl"), Line("p")});
  // At each prompt: line 2 at the stop at line 1 (a cursor move keeps the cursor line at the
  // scroll margin or below it), then 5, 5 (not found), 7, 7 (past the end), 12 (the last
  // line for 9999), 4, 5, 4, 4, and the stop line again.
  EXPECT_EQ(Fake().cursor_lines, (std::vector<int32_t>{2, 5, 5, 7, 7, 12, 4, 5, 4, 4, 1})) << out;
  EXPECT_NE(out.find("\n\r \azzz: Pattern not found"), std::string::npos);
  EXPECT_NE(out.find("\aNo line 57 in step.4gl"), std::string::npos);
  EXPECT_NE(out.find("\aNo line 9999 in step.4gl"), std::string::npos);
  EXPECT_NE(out.find("\aObject for source other.4gl not loaded"), std::string::npos);
}

TEST_F(TextDebuggerTest, SwinSendsDisplaysToTheStackWindow) {
  std::string out = Session({Line("swin"), Line("counter"), Line("swin off"), Line("title")});
  EXPECT_NE(Fake().printed[Fake().stack_text].find("\n\r counter = 0"), std::string::npos);
  EXPECT_EQ(out.find("counter = 0"), std::string::npos);
  EXPECT_NE(out.find("\n\r title = \"\""), std::string::npos) << out;
  dbg_layout_values() = dbg_layout{};
}

TEST_F(TextDebuggerTest, TheStackCommandPrintsTheFramesToItsDepth) {
  const char *program = R"(object relno=72 flags=NAMES
string src "step.4gl"
function outer entry=outer
function inner entry=inner
code
  NOP
  LINE 1 src
  F_JSR_0P outer
  JSR_0P "exit"
outer:
  SUB_TEXT link outer
  LINE 2 src
  F_JSR_0P inner
  RET
inner:
  SUB_TEXT link inner
  LINE 3 src
  RET
link:
  SUB_LINK args= locals=
end
)";
  // Stopped in inner (line 3), called by outer: two frames, or one with depth 1.
  std::string out =
      Session({Line("s"), Line("s"), Line("f"), Line("clear"), Line("f 1"), Line("f a b c d")}, program);
  size_t cleared = out.rfind("{19}");
  ASSERT_NE(cleared, std::string::npos);
  std::string all = out.substr(0, cleared), one = out.substr(cleared);
  EXPECT_EQ(Count(all, "Stack (depth"), 2u) << all;
  EXPECT_EQ(Count(one, "Stack (depth"), 1u) << one;
  EXPECT_NE(one.find("\af: Illegal command (format)"), std::string::npos);
}

TEST_F(TextDebuggerTest, ATableHandleWithoutATableCannotBeDumped) {
  const char *program = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol tmain LONG|EXTERN
code
  NOP
  LINE 1 src
  LINE 2 src
  JSR_0P "exit"
end
)";
  std::string out = Session({Line("tmain := 5"), Line("tmain"), Line("tmain/d")}, program);
  EXPECT_EQ(Count(out, "\n\r Cannot dump table with id 5"), 2u) << out;
  EXPECT_NE(out.find("\n\r tmain     flags: "), std::string::npos);
}

TEST_F(TextDebuggerTest, QuitEndsTheProcess) {
  std::string out = Session({Line("q")});
  EXPECT_EQ(out.find("Can not continue"), std::string::npos);
}

TEST(WordAtCursor, TheIdentifierUnderAColumnOfTheSourceText) {
  dbg_source s;
  char text[] = "  x = my.var$ + 3 \xd7 r\xe9sum\xe9";
  s.line_index = {text};
  s.line_count = 1;
  // The line prefix takes 8 columns.
  struct Case {
    int32_t column;
    const char *word;
  } cases[] = {{8 + 2, "x"}, {8 + 8, "my.var"}, {8 + 6, "my.var"}, {8 + 4, nullptr}, {8 + 16, nullptr},
               {8 + 20, "r\xe9sum\xe9"}, {3, nullptr}};
  for (const Case &c : cases) {
    const char *w = word_at_cursor(&s, 1, c.column);
    if (!c.word) EXPECT_EQ(w, nullptr) << c.column;
    else EXPECT_STREQ(w, c.word) << c.column;
  }
}

// ---- the pager and the layout ------------------------------------------------------------------

class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake() = tdbg_test::FakeIo{};
    tdbg_set_io(&tdbg_test::kFakeIo);
    d_.text.cmd_text = 1, d_.text.cmd_input = 2;
    d_.text.text_rows = 24, d_.text.text_cols = 80;
  }
  void TearDown() override { tdbg_set_io(nullptr); }
  // Items of one line until the pager stops: how many were allowed.
  int Items(int n) {
    int32_t counter = 0;
    int allowed = 0;
    for (int i = 0; i < n; ++i) {
      if (dbg_more(&d_, &counter, 10, 1) == 0) break;
      ++allowed;
    }
    return allowed;
  }
  dbg_process_state d_;
};

TEST_F(PagerTest, TwentyThreeLinesThenMoreEnterGoesOnNStops) {
  Fake().answers = {{""}, {"n"}};
  EXPECT_EQ(Items(100), 23 + 23);  // the item after the prompt starts the next page
  EXPECT_EQ(Fake().questions, 2);
  EXPECT_EQ(Count(Fake().printed[2], "  More ? "), 2u);
  // An item taller than a page at the top of a page: no prompt.
  int32_t counter = 0;
  Fake().questions = 0;
  EXPECT_EQ(dbg_more(&d_, &counter, 80 * 30, 1), -1);
  EXPECT_EQ(Fake().questions, 0);
}

TEST_F(PagerTest, AResizeAtThePromptRunsTheCommandAgain) {
  tdbg_test::Answer resize;
  resize.key = 0xFF99;
  Fake().answers = {resize};
  EXPECT_EQ(Items(30), 23);
  EXPECT_TRUE(d_.text.repeat_command);
  EXPECT_TRUE(d_.text.clear_input);
}

TEST(Layout, SplitClampsAndTheMarginFollowsTheVisibleLines) {
  tdbg_set_io(&tdbg_test::kFakeIo);
  int32_t saved = dbg_disp;
  dbg_disp = 1;
  dbg_layout_values() = dbg_layout{};
  dbg_process_state d;
  set_split(&d, 2);
  EXPECT_EQ(dbg_layout_values().split, 5);
  set_split(&d, dbg_layout_values().rows - 2);
  EXPECT_EQ(dbg_layout_values().split, dbg_layout_values().rows - 4);
  for (auto [visible, margin] : {std::pair{3, 1}, std::pair{20, 2}, std::pair{4, 2}}) {
    d.text.src_rows = visible;
    dbg_paging_geometry(&d);
    EXPECT_EQ(d.text.scroll_margin, margin) << visible;
  }
  dbg_layout_values() = dbg_layout{};
  dbg_disp = saved;
  tdbg_set_io(nullptr);
}

// ---- listings and the spool file ---------------------------------------------------------------

TEST_F(TextDebuggerTest, LpWritesPagesOf66LinesIntoAPrivateSpoolFile) {
  std::string program = "object relno=72 flags=NAMES\nstring src \"step.4gl\"\n";
  for (int i = 0; i < 200; ++i) program += "symbol v" + std::to_string(1000 + i) + " LONG|EXTERN\n";
  program += "code\n  NOP\n  LINE 1 src\n  LINE 2 src\n  JSR_0P \"exit\"\nend\n";
  // The spool file is the "dbg" file of the temporary directory that the session made.
  std::string dir = al_vse_tmp_dir(0);
  auto spool_files = [&] {
    std::set<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("dbg", 0) == 0) names.insert(e.path().string());
    return names;
  };
  std::set<std::string> before = spool_files();
  Session({Line("lp")}, program.c_str());
  std::string newest;
  for (const std::string &n : spool_files())
    if (!before.count(n)) newest = n;
  ASSERT_FALSE(newest.empty());
  struct stat st{};
  ASSERT_EQ(stat(newest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = ntv_test::ReadFile(newest);
  unlink(newest.c_str());
  // 200 lines of variables: the header takes 3 lines, 62 .. 65 stay empty.
  EXPECT_EQ(Count(text, "survey of variables in program "), 4u) << text.substr(0, 400);
  size_t second = text.find("page 2");
  ASSERT_NE(second, std::string::npos);
  std::string first_page = text.substr(0, text.rfind("survey", second));
  EXPECT_EQ(Count(first_page, "\n\r"), 66u);
  EXPECT_NE(first_page.find("\n\rLONG    v1000               \n\r"), std::string::npos) << first_page.substr(0, 300);
}

TEST_F(TextDebuggerTest, SymDumpsTheSymbolAndFunctionTables) {
  std::string dir = al_vse_tmp_dir(0);
  auto spool_files = [&] {
    std::set<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("dbg", 0) == 0) names.insert(e.path().string());
    return names;
  };
  std::set<std::string> before = spool_files();
  std::string out = Session({Line("sym")});
  EXPECT_EQ(out.find("Error in creating output file"), std::string::npos) << out;
  std::string made;
  for (const std::string &n : spool_files())
    if (!before.count(n)) made = n;
  ASSERT_FALSE(made.empty());
  std::string text = ntv_test::ReadFile(made);
  unlink(made.c_str());
  EXPECT_NE(text.find(" ; start of symboltbl *******\n\rSYMBOLS:\n(1)-> flags "), std::string::npos) << text;
  EXPECT_NE(text.find(" name (counter)\n\r"), std::string::npos);
  EXPECT_NE(text.find("FUNCTIONS:\n(1)-> flags "), std::string::npos);
  EXPECT_NE(text.find(" name (sub) refcount ("), std::string::npos);
  EXPECT_NE(text.find(" ; end of symboltbl *******\n\r"), std::string::npos);
}

TEST_F(TextDebuggerTest, LSkipsZeroValuesAndlListsEveryVariable) {
  std::string out = Session({Line("counter := 5"), Line("L"), Line("clear"), Line("l")});
  size_t cleared = out.rfind("{19}");
  ASSERT_NE(cleared, std::string::npos);
  std::string with_values = out.substr(0, cleared), all = out.substr(cleared);
  EXPECT_NE(with_values.find("\n\r counter           = 5"), std::string::npos) << with_values;
  EXPECT_EQ(with_values.find("sub.x"), std::string::npos);
  EXPECT_NE(all.find("\n\r counter"), std::string::npos);
  EXPECT_NE(all.find("\n\r grid(3,4)"), std::string::npos) << all;
  EXPECT_NE(all.find("\n\r title(20)"), std::string::npos);
}

}  // namespace

namespace {

TEST(GeometryDialog, AStartLineOutOfBoundsAlertsAndShowsTheBound) {
  Fake() = tdbg_test::FakeIo{};
  tdbg_set_io(&tdbg_test::kFakeIo);
  int32_t saved = dbg_disp;
  dbg_disp = 0;
  dbg_process_state d;
  d.text.parent_window = 50;
  Fake().answers = {{"30"}, {"3"}, {"81"}, {"10"}, {"52"}, {"y"}};
  source_window_dialog(&d, nullptr, 0);
  int32_t dialog = 100;  // the first window made
  const std::string &shown = Fake().printed[dialog];
  EXPECT_NE(shown.find("Dim source window"), std::string::npos) << shown;
  size_t alert = shown.find("{10}");
  ASSERT_NE(alert, std::string::npos) << shown;
  EXPECT_NE(shown.find(" 22", alert), std::string::npos);
  EXPECT_TRUE(Fake().answers.empty());
  // The new source window: 10 rows of 52 columns at row 2, column 80 (counted from 0).
  EXPECT_EQ(d.text.src_row, 2);
  EXPECT_EQ(d.text.src_col, 80);
  EXPECT_EQ(d.text.src_rows, 8);
  EXPECT_EQ(d.text.visible_lines, 8);
  dbg_disp = saved;
  tdbg_set_io(nullptr);
}

TEST(GeometryDialog, AStartLineMovedBackUpFreesTheLinesItLimited) {
  Fake() = tdbg_test::FakeIo{};
  tdbg_set_io(&tdbg_test::kFakeIo);
  int32_t saved = dbg_disp;
  dbg_disp = 0;
  dbg_process_state d;
  d.text.parent_window = 50;
  d.text.cmd_rows = 11, d.text.cmd_cols = 52;
  // Start line 20 (at most 5 lines), Ctrl-K from the column back to it, start line 2: 20 lines
  // are within the bounds again.
  tdbg_test::Answer back{"1"};
  back.key = 11;
  Fake().answers = {{"20"}, back, {"2"}, {"1"}, {"20"}, {"60"}, {"y"}};
  command_window_dialog(&d);
  EXPECT_TRUE(Fake().answers.empty());
  EXPECT_EQ(Fake().printed[100].find("{10}"), std::string::npos) << Fake().printed[100];
  EXPECT_EQ(d.text.cmd_rows, 20);
  EXPECT_EQ(d.text.cmd_row, 1);
  dbg_disp = saved;
  tdbg_set_io(nullptr);
}

}  // namespace

namespace {

class TextDebuggerEventsTest : public TextDebuggerTest {};

// An input ended by an event of the kind's type: the record's words (-1 the source text
// window, -2 the main window in the first).
Input Event(int kind, std::initializer_list<int32_t> data, int32_t key = 13) {
  Input in;
  in.kind = kind;
  in.key = key;
  in.event.type = kind == 1 ? DsNkeyPress : kind == 4 ? DsNbuttonPress : kind == 5 ? DsNresizeWindow : DsNbuttonSelect;
  int i = 0;
  for (int32_t v : data) in.event.data[i++] = v;
  return in;
}

TEST_F(TextDebuggerEventsTest, TracesStopAtAChangeOrAtTheirValue) {
  std::string out = Session({Line("t counter"), Line("c"), Line("counter"), Line("U"), Line("T counter 2"), Line("c"),
                             Line("counter"), Line("t nosuchname"), Line("u counter"), Line("status 9")});
  EXPECT_NE(out.find("\n\r [1] trace on counter (halt) "), std::string::npos) << out;
  EXPECT_NE(out.find("[1] stopped on counter"), std::string::npos);
  EXPECT_NE(out.find("counter = 1"), std::string::npos);
  EXPECT_NE(out.find("\n\r [1] deleted"), std::string::npos);
  EXPECT_NE(out.find("\n\r [2] trace on counter  2"), std::string::npos);
  EXPECT_NE(out.find("[2] stopped on counter"), std::string::npos);
  EXPECT_NE(out.find("\n\r counter = 2"), std::string::npos);
  EXPECT_NE(out.find("\n\r [2] deleted"), std::string::npos);
  EXPECT_NE(out.find("\a[9] unknown"), std::string::npos);
}

TEST_F(TextDebuggerEventsTest, StopInAndStopIf) {
  std::string out = Session({Line("stop in sub"), Line("stop if counter = 2"),
                             Line("status stop"), Line("c"), Line("c"), Line("delete all")});
  EXPECT_NE(out.find("\n\r [1] stop in \"sub\""), std::string::npos) << out;
  EXPECT_NE(out.find("\n\r [2] stop if \"counter = 2\""), std::string::npos);
  EXPECT_NE(out.find("[1] stopped in sub"), std::string::npos);
  EXPECT_NE(out.find("[2] stopped on \"counter = 2\""), std::string::npos);
  EXPECT_NE(out.find("\n\r [1] deleted\n\r [2] deleted"), std::string::npos) << out;
}

TEST_F(TextDebuggerEventsTest, ClosingAWindowAtThePromptHidesOrQuits) {
  // Another window: "H" (the stack window is hidden; the history keeps the last real command).
  Session({Line("counter"), Event(1, {999}, 1027), Event(1, {-2}, 1027)});
  bool hidden = false;
  for (const std::string &r : Fake().requests) hidden |= r.rfind("unmap", 0) == 0;
  EXPECT_TRUE(hidden);
  EXPECT_EQ(*dbg_history().entries[1], "counter");
  // The main window (the snooped id): "q" ends the process; nothing is left to read.
  EXPECT_TRUE(Fake().inputs.empty());
}

TEST_F(TextDebuggerEventsTest, ButtonsClicksAndResizes) {
  // Step by the button; a click into the number area of row 3 (line 3) sets a breakpoint there;
  // Split+5 lays the area out again; a resize of the main window stores its size.
  std::string out = Session({Event(6, {0, 2}), Event(4, {-1, 3, 3, 1}), Event(6, {0, 15}), Event(5, {-2, 100, 40}),
                             Line("counter")});
  // (The split made the command area again: the message stands in the first command text window.)
  std::string all;
  for (auto &[w, text] : Fake().printed) all += text;
  EXPECT_NE(all.find("Breakpoint set at 3 in step.4gl"), std::string::npos) << all;
  EXPECT_NE(Fake().printed[Fake().src_text].find("\x8f" "0003\x8b: line 3"), std::string::npos);
  EXPECT_EQ(dbg_layout_values().split, 16);
  EXPECT_EQ(dbg_layout_values().rows, 40);
  EXPECT_EQ(dbg_layout_values().cols, 100);
}

TEST_F(TextDebuggerEventsTest, IdentifierFormatAndStrings) {
  const char *program = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol title STRING|EXTERN 24
code
  NOP
  LINE 1 src
  LINE 2 src
  JSR_0P "exit"
end
)";
  std::string out = Session({Line("title := \"AAECAwQFBgcICQoLDA0ODw\""), Line("title/g"), Line("title := \"\""),
                             Line("title/c"), Line("nosuch := 1")},
                            program);
  EXPECT_NE(out.find("\n\r title = \"00010203-0405-0607-0809-0a0b0c0d0e0f\" (\"AAECAwQFBgcICQoLDA0ODw\")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" (no domain specified)"), std::string::npos);
  EXPECT_NE(out.find("\anosuch := 1: Unknown identifier"), std::string::npos);
}

}  // namespace

namespace {

class ProcessDumpTest : public dbg_test::DebuggerTest {};

TEST_F(ProcessDumpTest, TheVariablesAreListedByTheDisplayPrinter) {
  dbg_test::Written().clear();
  Debug({[](proc_header *t) { return dbg_continue(t, 2, 0, 0) == 1; },
         [](proc_header *t) {
           dbg_dump_variables(t, dbg_test::Write);
           return false;
         }});
  // Line 10: counter is 1, the rest empty or zero (not listed).
  EXPECT_EQ(dbg_test::Written(), "LONG    counter             1\n");
}

}  // namespace

namespace {

// ---- the viewers, the table cursors, the dictionary, the command-window dialog ----------------

// Every process started while a session runs, with its flags and arguments.
struct Started {
  std::string name;
  int flags = 0;
  std::vector<std::string> args;
};
std::vector<Started> &StartedProcesses() {
  static std::vector<Started> s;
  return s;
}
VmProcessServices &RealServices() {
  static VmProcessServices r;
  return r;
}
// What each viewer saw when it ran: its program and whether the debugged process slept.
std::vector<std::string> &ViewerRuns() {
  static std::vector<std::string> r;
  return r;
}
std::vector<Started> Viewers() {
  std::vector<Started> out;
  for (const Started &s : StartedProcesses())
    if (s.name.rfind("ottstp", 0) == 0) out.push_back(s);
  return out;
}

const char kViewerProgram[] = "object relno=72 flags=NAMES\ncode\n  NOP\n  JSR_0P \"times.close\"\n  JSR_0P \"exit\"\nend\n";

class ViewerTest : public TextDebuggerEventsTest {
 protected:
  void SetUp() override {
    TextDebuggerEventsTest::SetUp();
    StartedProcesses().clear();
    ViewerRuns().clear();
    for (const char *name : {"ottstpdbgspool", "ottstpdebughelp", "ottstpxmlshow"}) {
      std::string error;
      ASSERT_TRUE(objasm_write_file(kViewerProgram, vm_test::RunInst().ObjectFile(name), &error)) << error;
    }
    builtin_install("times.close", [](int) {
      proc_header *parent = find_process(cur_proc->ppid);
      ViewerRuns().push_back(std::string(cur_proc->program) +
                             (parent && parent->state == PS_SLEEPING ? " while asleep" : " while awake"));
      return BI_DONE;
    });
    RealServices() = vm_process_services;
    vm_process_services.create_process = [](const char *name, int flags, void *parameters, void *templ) {
      StartedProcesses().push_back({name, flags, {}});
      return RealServices().create_process(name, flags, parameters, templ);
    };
    vm_process_services.set_process_args = [](proc_header *p, int argc, char **argv) {
      for (int i = 0; i < argc; ++i) StartedProcesses().back().args.push_back(argv[i]);
      if (RealServices().set_process_args) RealServices().set_process_args(p, argc, argv);
    };
  }
};

XmlContext *node_context = nullptr;

TEST_F(ViewerTest, HelpASpoolFileAndAClickOnAnXmlNodeStartTheirViewers) {
  const char *program = R"(object relno=72 flags=NAMES
string src "view.4gl"
symbol node LONG|EXTERN
code
  NOP
  LINE 1 src
  LINE 2 src
  JSR_0P "exit"
end
)";
  ntv_test::WriteFile(std::string(al_vse_tmp_dir(0)) + "/view.4gl", "node = 1\nexit\n");
  node_context = CreateContext(0);
  static int32_t handle = 0;
  handle = xmlNodeHandle(xmlNewElement(node_context, "a", nullptr));
  ASSERT_GT(handle, 0);
  Fake().on_read = [] {
    if (vm_symbol *s = dbg_lookup_symbol("node")) put_lval(s, handle);
  };
  // "lp" (a spool file); "help"; a click on "node" in the source text (row 1, column 8: the
  // first of the text after the line's prefix); one more line. (The end of any child of the
  // sleeping process would wake it: the spool viewer comes first.)
  std::string out = Session({Line("lp"), Line("help"), Event(4, {-1, 8, 1, 1}), Line("node")}, program);
  DeleteContext(node_context);
  EXPECT_NE(out.find("\n\r Starting help viewer..."), std::string::npos) << out;
  std::vector<Started> viewers = Viewers();
  ASSERT_EQ(viewers.size(), 3u);
  EXPECT_EQ(viewers[0].name, "ottstpdbgspool");
  ASSERT_EQ(viewers[0].args.size(), 1u);
  EXPECT_EQ(ntv_test::ReadFile(viewers[0].args[0]).rfind("survey of variables in program ", 0), 0u);
  unlink(viewers[0].args[0].c_str());
  EXPECT_EQ(viewers[1].name, "ottstpdebughelp");
  EXPECT_EQ(viewers[1].args.size(), 0u);
  EXPECT_EQ(viewers[2].name, "ottstpxmlshow");
  EXPECT_EQ(viewers[2].args, std::vector<std::string>{std::to_string(handle)});
  // Each starts running; the process whose output the spool viewer shows sleeps until it ends.
  for (const Started &v : viewers) EXPECT_EQ(v.flags, 1) << v.name;
  std::set<std::string> runs(ViewerRuns().begin(), ViewerRuns().end());
  EXPECT_EQ(runs, (std::set<std::string>{"ottstpdebughelp while awake", "ottstpdbgspool while asleep",
                                          "ottstpxmlshow while awake"}));
  // The click with button 1 also shows the word.
  EXPECT_EQ(Count(out, "\n\r node = " + std::to_string(handle)), 2u) << out;
}

const char kItemDictionary[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  key 1 parts=name\n";

TEST_F(ViewerTest, TableCursorsAndTheDictionaryByTheirCommands) {
  dd_test::Objects().clear();
  dd_set_object_reader(dd_test::Reader);
  dd_init();
  dd_test::Describe(kItemDictionary);
  // The stopped process gets a record of the table (no cursor opened yet).
  Fake().on_read = [] {
    if (!dump_next_table_cursor(cur_proc, nullptr, nullptr, 0)) find_or_create_pr_table("tcitm001", cur_proc, PR_BOUND);
  };
  std::string out = Session({Line("fdebug"), Line("Fdebug"), Line("dd")});
  dd_set_object_reader(nullptr);
  EXPECT_NE(out.find("\n\r table name 'tcitm001' cursor 0x0"), std::string::npos) << out;
  std::vector<Started> viewers = Viewers();
  ASSERT_EQ(viewers.size(), 2u);
  for (const Started &v : viewers) ASSERT_EQ(v.args.size(), 1u);
  std::string cursors = ntv_test::ReadFile(viewers[0].args[0]), dictionary = ntv_test::ReadFile(viewers[1].args[0]);
  for (const Started &v : viewers) unlink(v.args[0].c_str());
  EXPECT_NE(cursors.find(", page 1\n\r\n\rtable name 'tcitm001' cursor 0x0\n\r"), std::string::npos) << cursors;
  EXPECT_EQ(dictionary.rfind("DD description\nTABLES local description\nfile (tcitm001) real_len ", 0), 0u)
      << dictionary;
  EXPECT_NE(dictionary.find("\tname (tcitm001.num) offset "), std::string::npos) << dictionary;
  EXPECT_NE(dictionary.find("DOMAIN local description\n"), std::string::npos);
}

TEST_F(TextDebuggerTest, CcReshapesTheCommandAreaThroughItsDialog) {
  dbg_disp = 0;
  // Start line 2, column 1, 30 lines (refused: the alert and the bound 23), 12 lines, 60 columns.
  Fake().answers = {{"2"}, {"1"}, {"30"}, {"12"}, {"60"}, {"y"}};
  std::string out = Session({Line("cc"), Line("counter")});
  EXPECT_TRUE(Fake().answers.empty());
  std::string dialog;
  for (auto &[w, text] : Fake().printed)
    if (text.find("Dim command window") != std::string::npos) dialog = text;
  size_t alert = dialog.find("{10}");
  ASSERT_NE(alert, std::string::npos) << dialog;
  EXPECT_NE(dialog.find(" 23", alert), std::string::npos);
  // The new command text window (12 - 4 rows, 60 - 2 columns) answers the next line.
  EXPECT_EQ(Fake().size[Fake().cmd_text], (std::pair<int32_t, int32_t>{8, 58}));
  EXPECT_NE(out.find("\n\r counter = 0"), std::string::npos) << out;
}

TEST_F(TextDebuggerTest, AMultiLanguageStringShowsAValuePerDataLanguage) {
  al_data_langs_reset_for_test();
  al_parse_data_langs("eng:b\nnld:a\ndeu:a\n");
  mlsym_env_reset_for_test();
  vm_text.ml_environment = [] { return mlsym_env_active(); };
  const char *program = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol ml STRING|TSS_STRING|EXTERN 10
code
  NOP
  LINE 1 src
  LINE 2 src
  JSR_0P "exit"
end
)";
  // English "hello", Dutch "hallo" (a translation still to be checked: the status's high bit),
  // German the English text as its fallback.
  Fake().on_read = [] {
    vm_symbol *s = dbg_lookup_symbol("ml");
    if (!s || !s->contents || mlsym_buffer(mlsym_handle(static_cast<char *>(s->contents)))) return;
    mlsym_alloc_languages(static_cast<char *>(s->contents), s->sym_size, s->malloc_id);
    auto put = [&](int slot, const char *text, int status) {
      char *v = static_cast<char *>(mlsym_value_address(s, slot));
      int32_t width = s->sym_size - MLSYM_HEADER;
      std::memset(v, ' ', size_t(width));
      std::memcpy(v, text, std::strlen(text));
      v[width] = char(status);
    };
    put(0, "hello", 0x40 | 0);
    put(1, "hallo", 0x80 | 0x40 | 1);
    put(2, "hello", 0x40 | 0);
  };
  std::string out = Session({Line("ml"), Line("ml/D")}, program);
  al_data_langs_reset_for_test();
  mlsym_env_reset_for_test();
  // Each label: the slot's language (the current one bright and marked C), the language of its
  // text and the high bit of its status.
  EXPECT_NE(out.find("\n\r ml \x1b" "1eng C[eng][0]\x1b" "0 = \"hello     \""), std::string::npos) << out;
  EXPECT_NE(out.find("\n\r ml \x1b" "0nld  [nld][1]\x1b" "0 = \"hallo     \""), std::string::npos);
  EXPECT_NE(out.find("\n\r ml \x1b" "0deu  [eng][0]\x1b" "0 = \"hello     \""), std::string::npos);
  // The declaration: the text's length without the language header.
  EXPECT_NE(out.find("\n\r ml[length 10](10,\b)"), std::string::npos);
}

}  // namespace

namespace {

// A STRING array: its indexes are the dimensions before the string length.
TEST_F(TextDebuggerTest, AStringArrayIsShownByItsElements) {
  const char *program = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol names STRING|ARRAY|FIXED|EXTERN 6 3
code
  NOP
  LINE 1 src
  LINE 2 src
  JSR_0P "exit"
end
)";
  std::string out = Session({Line("names(2) := \"ab\""), Line("names"), Line("names/d"), Line("clear"), Line("L")}, program);
  size_t cleared = out.rfind("{19}");
  ASSERT_NE(cleared, std::string::npos);
  std::string shown = out.substr(0, cleared), listed = out.substr(cleared);
  EXPECT_NE(shown.find("\n\r names(2)          = \"ab    \""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("is empty"), std::string::npos);
  EXPECT_NE(shown.find("\n\r names(3,6,\b)     flags: "), std::string::npos);
  EXPECT_NE(listed.find("\n\r names(2)          = \"ab    \""), std::string::npos) << listed;
}

}  // namespace
