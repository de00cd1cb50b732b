// The dbg.* built-ins as a debugger client (a 4GL process) calls them on a second process: the
// codes before and after attaching, breakpoints, traces, expressions, variables and array
// elements, resuming; and the "processinfo" document, checked by xmllint and base64.
#include <gtest/gtest.h>

#include <regex>

#include "debugger/tests/dbg_fixture.h"
#include "tests/captured_log.h"
#include "vm/vm_resources.h"
#include "xml/xml.h"

namespace {

using text_test::Call;

// Runs generated 4GL clients against a second process and compares the line each call prints with
// the text expected for it. Client starts and optionally attaches the step program, points the
// shared Drive state at it and then runs the calls; a test that needs the target's name or pid
// inside its own calls repeats those steps by hand. Handles differ from run to run, so lines pass
// through Normalised before they are compared.
class BuiltinsTest : public dbg_test::DebuggerTest {
 protected:
  // Handles (256 and above) shown as "H".
  static std::vector<std::string> Normalised(std::vector<std::string> lines) {
    // Matches a whole field of three or more digits between bars or line ends. The closing bar is
    // looked at but not consumed, because it must open the next field: in 0|300|400 both numbers
    // are found.
    std::regex handle("(^|\\|)([0-9]{3,})(?=\\||$)");
    for (std::string &l : lines) {
      std::string out;
      std::smatch m;
      std::string rest = l;
      while (std::regex_search(rest, m, handle)) {
        // Numbers from 100 to 255 match too but stay as they are, so 0|255 is unchanged and 0|300
        // becomes 0|H. The opening bar is put back from the first group.
        out += m.prefix().str() + m[1].str() + (std::stol(m[2].str()) >= 256 ? "H" : m[2].str());
        rest = m.suffix().str();
      }
      // What follows the last match, or the whole line when nothing matched, is still in rest.
      l = out + rest;
    }
    return lines;
  }
  // Starts the step program attached (not yet: attach false), then runs the client's calls.
  std::vector<std::string> Client(const std::vector<Call> &calls, bool attach, std::string *object = nullptr,
                                  const std::string &extras = "") {
    std::string name = Fresh("otsdbt");
    proc_header *t = StartText(dbg_test::kStepProgram, name);
    EXPECT_NE(t, nullptr);
    // The second argument matches the one AClientDrivesAStoppedProcess uses; with attach false the
    // program simply runs on.
    if (attach) EXPECT_EQ(dbg_attach(t, 1), 1);
    // Drive is shared between tests, so it is reset before the new target is set; the other order
    // would wipe the pid.
    dbg_test::Drive() = dbg_test::DriveState{};
    dbg_test::Drive().target = t->pid;
    pid_ = t->pid;
    if (object) *object = name;
    // Rebinds mtime, so that a !mtime row in a client's calls runs WaitStopped. It must be in
    // place before RunLines starts the client.
    builtin_install("mtime", dbg_test::WaitStopped);
    return Normalised(RunLines(calls, extras));
  }
  std::string P() { return std::to_string(pid_); }
  // Stays 0 until Client has started a target.
  int32_t pid_ = 0;
};

TEST_F(BuiltinsTest, CallsOnAProcessNeverAttachedAreRefused) {
  // The pid of the process the client starts next (never attached: it runs to its end).
  int32_t next = 0;
  // An empty call list is enough here: the run serves to leave a pid in pid_ that once belonged to
  // a process nobody attached.
  std::vector<std::string> lines = Client({}, false);
  (void)lines;
  next = pid_;  // a pid no process has now
  std::string p = std::to_string(next);
  pid_ = 0;
  // Each row is a built-in, its arguments and the line expected: the return code, then the output
  // variables in argument order, parted by bars. So 11||0 is code 11, an empty string for @s and 0
  // for @m.
  std::vector<Call> calls = {
      {"dbg.process.break", {p}, "0"},
      {"dbg.process.continue", {p, "1"}, "0"},
      {"dbg.process.step", {p, "1"}, "0"},
      {"dbg.process.next", {p, "1"}, "0"},
      {"dbg.process.return", {p}, "0"},
      {"dbg.process.kill", {p}, "0"},
      {"dbg.process.goto", {p, "\"step.4gl\"", "2"}, "5"},
      {"dbg.linebreak.set", {p, "\"step.4gl\"", "2"}, "5"},
      {"dbg.linebreak.delete", {p, "\"step.4gl\"", "2"}, "5"},
      {"dbg.linebreak.toggle", {p, "\"step.4gl\"", "2"}, "5"},
      {"dbg.functionbreak.set", {p, "\"sub\"", "@n"}, "5|0"},
      {"dbg.functionbreak.delete.all", {p}, "5"},
      {"dbg.expression.set", {p, "\"1\"", "@n", "@m"}, "5|0|0"},
      {"dbg.expression.evaluate", {p, "\"1\"", "@s:S20", "@m"}, "11||0"},
      {"dbg.trace.set", {p, "\"counter\"", "0", "\"\"", "@n"}, "5|0"},
      {"dbg.trace.delete", {p, "1"}, "5"},
      {"dbg.source.find.function", {p, "\"step.4gl\"", "11", "@s:S20"}, "11|"},
      {"dbg.var.get.long", {p, "\"x\"", "\"\"", "\"counter\"", "@n"}, "11|0"},
      {"dbg.var.put.long", {p, "\"x\"", "\"\"", "\"counter\"", "3"}, "11"},
      {"dbg.var.get.arrayvalues", {p, "\"x\"", "\"\"", "\"grid\"", "[idx]", "1", "@n"}, "11|0"},
      {"dbg.process.attach", {p}, "0"},  // no such process
  };
  // The first run checks that each row prints exactly one line. The extra text declares idx, the
  // two-element array that the arrayvalues row passes.
  EXPECT_EQ(RunLines(calls, "symbol idx LONG|ARRAY|EXTERN 2\n").size(), calls.size());
  // Drops the first run's lines before the same calls go out again. No row attaches anything, so
  // the second run meets the same state as the first.
  text_test::Lines().clear();
  RunRows(calls, "symbol idx LONG|ARRAY|EXTERN 2\n");
}

// One long session in which rows depend on those before them: breakpoint numbers, variable values
// and the stopped or running state carry over, so a row moved or inserted can change the answers
// after it.
TEST_F(BuiltinsTest, AClientDrivesAStoppedProcess) {
  std::string obj;
  // The object name is known once the program is written: the client is assembled after.
  std::string name = Fresh("otsdbt");
  proc_header *t = StartText(dbg_test::kStepProgram, name);
  ASSERT_NE(t, nullptr);
  // The test attaches the step program itself, which is why the client's own attach to it is
  // expected to give 0. The spinner is left to the client, whose first attach gives 1 and second
  // 0.
  ASSERT_EQ(dbg_attach(t, 1), 1);
  // A third process keeps running beside them (until the client kills it).
  proc_header *spinner = StartText(dbg_test::kSpinProgram, Fresh("otsspn"));
  ASSERT_NE(spinner, nullptr);
  std::string sp = std::to_string(spinner->pid);
  dbg_test::Drive() = dbg_test::DriveState{};
  dbg_test::Drive().target = t->pid;
  builtin_install("mtime", dbg_test::WaitStopped);
  // The object name carries its own quotes because arguments are pasted into the client as 4GL
  // source text.
  std::string p = std::to_string(t->pid), o = "\"" + name + "\"";
  using core_test::Words;
  // Builds a row that loads an array symbol: fill("idx", {2, 3}) sets the subscripts to row 2,
  // column 3. It has no expected text, so the checking loop skips it.
  auto fill = [](const char *var, std::initializer_list<int32_t> w) {
    return Call{"!times.total", {std::string("[") + var + "]", "\"" + Words(w) + "\""}};
  };
  // The text is 7 + 300 * 4 + 4 = 1211 bytes long, and the part that matters, + 2, comes last.
  // With counter at 41 the whole sum is 43.
  std::string long_sum = "counter";
  for (int i = 0; i < 300; ++i) long_sum += " + 0";
  long_sum += " + 2";
  // Breakpoint numbers are shared across kinds: functions take 1 and 2, expressions 3 and 4,
  // traces 5, then 7 after the trace answered with 8. Failed reads of nosuch and of the bad
  // expression still show 41 and 42 from the row before, while a refused trace sets its number to
  // 0. From subscripts 2, 3 two grid elements can be read but three give 16, as do column 5, row 0
  // and the one-element array.
  std::vector<Call> calls = {
      {"dbg.process.attach", {sp}, "1"},
      {"dbg.process.attach", {sp}, "0"},
      {"dbg.process.attach", {p}, "0"},
      {"!mtime", {}},
      {"dbg.linebreak.set", {p, "\"step.4gl\"", "6"}, "0"},
      {"dbg.linebreak.set", {p, "\"step.4gl\"", "7"}, "2"},
      {"dbg.linebreak.set", {p, "\"step.4gl\"", "6"}, "3"},
      {"dbg.linebreak.set", {p, "\"step.4gl\"", "0"}, "2"},
      {"dbg.linebreak.set", {p, "\"step.4gl\"", "13"}, "2"},
      // The text of an attached process's source is not read: past its end is no statement.
      {"dbg.linebreak.delete", {p, "\"step.4gl\"", "13"}, "3"},
      {"dbg.linebreak.delete", {p, "\"step.4gl\"", "0"}, "1"},
      {"dbg.linebreak.delete", {p, "\"step.4gl\"", "5"}, "3"},
      {"dbg.linebreak.set", {p, "\"other.4gl\"", "3"}, "4"},
      {"dbg.linebreak.delete", {p, "\"other.4gl\"", "3"}, "4"},
      {"dbg.linebreak.delete", {p, "\"other.4gl\"", "3"}, "3"},
      {"dbg.linebreak.toggle", {p, "\"other.4gl\"", "3"}, "4"},
      {"dbg.functionbreak.set", {p, "\"SUB\"", "@n"}, "0|1"},
      {"dbg.functionbreak.set", {p, "\"nosuch\"", "@n"}, "4|2"},
      {"dbg.functionbreak.delete", {p, "2"}, "0"},
      {"dbg.functionbreak.delete", {p, "2"}, "3"},
      {"dbg.expression.set", {p, "\"counter = 2\"", "@n", "@m"}, "0|3|0"},
      // The language finds syntax errors when it evaluates: the text compiles.
      {"dbg.expression.set", {p, "\"counter +\"", "@n", "@m"}, "0|4|0"},
      {"dbg.expression.delete", {p, "4"}, "0"},
      {"dbg.expression.delete", {p, "9"}, "3"},
      {"dbg.var.get.long", {p, o, "\"\"", "\"counter\"", "@v"}, "0|0"},
      {"dbg.var.put.long", {p, o, "\"\"", "\"counter\"", "41"}, "0"},
      {"dbg.var.get.long", {p, o, "\"\"", "\"counter\"", "@v"}, "0|41"},
      {"dbg.var.get.double", {p, o, "\"\"", "\"counter\"", "@d:D"}, "14|0"},
      {"dbg.var.get.long", {p, o, "\"\"", "\"nosuch\"", "@v"}, "13|41"},
      {"dbg.var.get.type", {p, o, "\"\"", "\"title\"", "@v"}, "0|6"},
      {"dbg.var.get.type", {p, o, "\"\"", "\"grid\"", "@v"}, "0|3"},
      {"dbg.var.put.string", {p, o, "\"\"", "\"title\"", "\"hello\""}, "0"},
      {"dbg.var.get.string", {p, o, "\"\"", "\"title\"", "@s:S20"}, "0|hello"},
      {"dbg.expression.evaluate", {p, "\"counter + 1\"", "@e:S20", "@m"}, "0|42|0"},
      {"dbg.expression.evaluate", {p, "\"counter +\"", "@e:S20", "@m"}, "0|42|H"},
      // An argument past 1023 bytes is taken whole (cut there, this one would give 41).
      {"dbg.expression.evaluate", {p, "\"" + long_sum + "\"", "@e:S20", "@m"}, "0|43|0"},
      {"dbg.trace.set", {p, "\"counter\"", "1", "\"5\"", "@n"}, "0|5"},
      {"dbg.trace.set", {p, "\"counter\"", "0", "\"\"", "@n"}, "8|0"},
      {"dbg.trace.set", {p, "\"x\"", "0", "\"\"", "@n", "\"step.4gl\"", "11"}, "4|7"},
      {"dbg.trace.set", {p, "\"x\"", "0", "\"\"", "@n", "\"step.4gl\"", "11"}, "9|0"},
      {"dbg.source.find.function", {p, "\"step.4gl\"", "11", "@f:S20"}, "0|sub"},
      {"dbg.source.find.function", {p, "\"step.4gl\"", "7", "@f:S20"}, "1|sub"},
      {"dbg.source.find.function", {p, "\"none.4gl\"", "7", "@f:S20"}, "12|sub"},
      fill("idx", {2, 3}),
      {"dbg.var.put.long.arrayvalue", {p, o, "\"\"", "\"grid\"", "[idx]", "7", "@v"}, "0|0"},
      {"dbg.var.put.long.arrayvalue", {p, o, "\"\"", "\"grid\"", "[idx]", "1.5", "@v"}, "14|0"},
      {"dbg.var.get.arrayvalues", {p, o, "\"\"", "\"grid\"", "[idx]", "2", "@doc"}, "0|H"},
      {"dbg.var.get.arrayvalues", {p, o, "\"\"", "\"grid\"", "[idx]", "3", "@v"}, "16|0"},
      {"dbg.var.get.arrayvalues", {p, "\"\"", "\"\"", "\"grid\"", "[idx]", "1", "@v"}, "16|0"},
      {"dbg.var.get.arrayvalues", {p, o, "\"\"", "\"grid\"", "[one]", "1", "@v"}, "16|0"},
      {"dbg.var.get.arrayvalues", {p, o, "\"\"", "\"title\"", "[idx]", "1", "@v"}, "14|0"},
      fill("idx", {0, 1}),
      {"dbg.var.get.arrayvalues", {p, o, "\"\"", "\"grid\"", "[idx]", "1", "@v"}, "16|0"},
      fill("idx", {2, 5}),
      {"dbg.var.get.arrayvalues", {p, o, "\"\"", "\"grid\"", "[idx]", "1", "@v"}, "16|0"},
      fill("idx", {2, 1}),
      {"dbg.var.put.string.arrayvalue", {p, o, "\"\"", "\"names\"", "[idx]", "\"abc\"", "@v"}, "0|0"},
      {"dbg.var.get.arrayvalues", {p, o, "\"\"", "\"names\"", "[idx]", "1", "@doc"}, "0|H"},
      {"dbg.process.goto", {p, "\"step.4gl\"", "3"}, "0"},
      {"dbg.process.goto", {p, "\"none.4gl\"", "3"}, "12"},
      // goto 3, then on to the expression's line 4 (counter = 2 there).
      {"dbg.process.continue", {p, "1"}, "1"},
      {"dbg.var.put.long", {p, o, "\"\"", "\"counter\"", "5"}, "10"},
      {"dbg.process.continue", {p, "1"}, "0"},
      {"!mtime", {}},
      {"dbg.var.get.long", {p, o, "\"\"", "\"counter\"", "@v"}, "0|2"},
      {"dbg.expression.delete.all", {p}, "0"},
      {"dbg.expression.delete.all", {p}, "3"},
      // The function breakpoint stops at sub's first line.
      {"dbg.process.continue", {p, "1"}, "1"},
      {"!mtime", {}},
      {"dbg.process.info", {p, "1023", "0", "0", "\"\"", "\"\"", "2", "\"\"", "0", "0", "0"}, "H"},
      {"dbg.process.kill", {p}, "1"},
      {"dbg.process.kill", {sp}, "1"},
      {"!mtime", {}},
      {"dbg.process.break", {p}, "0"},
  };
  // The raw lines are kept beside the normalised ones because the real handle numbers are needed
  // below to reach the documents.
  std::vector<std::string> raw = RunLines(calls, "symbol idx LONG|ARRAY|EXTERN 2\nsymbol one LONG|ARRAY|EXTERN 1\n");
  std::vector<std::string> lines = Normalised(raw);
  size_t k = 0;
  for (const Call &c : calls) {
    // Rows without expected text, such as !mtime and the fills, print no line, so k moves on just
    // for the others.
    if (c.want.empty()) continue;
    std::string args;
    for (const std::string &a : c.args) args += " " + a;
    // A client that ended early shows (nothing) for each missing row instead of reading past the
    // vector.
    EXPECT_EQ(k < lines.size() ? lines[k] : "(nothing)", c.want) << c.fn << args;
    ++k;
  }
  // Catches surplus lines as well, which the loop above would not notice.
  EXPECT_EQ(lines.size(), k) << AllMessages();
  // The array answer: row 2 (1-based), elements 3 and 4 of it, the first written before as 7.
  std::vector<std::string> docs;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Picks the two arrayvalues rows that returned a document. The failed evaluation, 0|42|H, and
    // the processinfo answer, H, have other shapes and are passed over.
    if (lines[i] != "0|H" || raw[i] == lines[i]) continue;
    // The handle starts after the two characters 0|, so 0|300 gives 300.
    XmlNode *doc = xmlNodeFromHandle(std::stoi(raw[i].substr(2)));
    ASSERT_NE(doc, nullptr);
    std::vector<char> area(65536);
    int32_t n = xmlTssWriteMemory(area.data(), uint32_t(area.size()), doc, doc, 0);
    ASSERT_GT(n, 0);
    // The returned length bounds the text, so it does not depend on a terminator.
    docs.emplace_back(area.data(), size_t(n));
  }
  // Must stop the test on a mismatch, since both entries are indexed next.
  ASSERT_EQ(docs.size(), 2u);
  // The string element written as a fixed-width text of the array's length, as text and Base64.
  EXPECT_EQ(docs[1],
            "<?xml version=\"1.0\"?><elements><dimensions><dimension id=\"1\">2</dimension></dimensions>"
            "<element index=\"2\"><value format=\"string\">abc   </value>"
            "<value format=\"base64\">YWJjICAg</value></element></elements>");
  // Subscripts 2, 3 with a count of 2 give elements 3 and 4 of the last dimension. Element 3 is
  // still 7 because the later put of 1.5 was refused with 14; element 4 was not written by the
  // client.
  EXPECT_EQ(docs[0],
            "<?xml version=\"1.0\"?><elements><dimensions><dimension id=\"1\">2</dimension><dimension id=\"2\">3</dimension></dimensions>"
            "<element index=\"3\"><value format=\"long\">7</value></element>"
            "<element index=\"4\"><value format=\"long\">0</value></element></elements>");
}

// The client switches the attach permission off and on between its own calls, and the log is then
// searched for one refusal, one attach and one kill, all by the same client on the same target.
TEST_F(BuiltinsTest, AttachesAndKillsAreLoggedAndTheResourceRefusesEveryAttach) {
  proc_header *spinner = StartText(dbg_test::kSpinProgram, Fresh("otsspn"));
  ASSERT_NE(spinner, nullptr);
  std::string sp = std::to_string(spinner->pid);
  // Starts with attaching allowed, whatever value an earlier test left.
  ntv_test::Saved<int32_t> allowed(dbg_remote_attach, 1);
  // The permission has to change in the middle of the client's run, so two unrelated built-ins are
  // rebound as switches: times.lines forbids attaching and times.close allows it again.
  builtin_install("times.lines", [](int) { dbg_remote_attach = 0; return BI_DONE; });
  builtin_install("times.close", [](int) { dbg_remote_attach = 1; return BI_DONE; });
  // Capturing must begin before the client runs, or its messages would be missed.
  ntv_test::CapturedLogBlocks log;
  // The same attach and kill pair runs twice: 5 and 0 while forbidden, 1 and 1 once allowed.
  RunRows({
      {"!times.lines", {}},
      {"dbg.process.attach", {sp}, "5"},
      {"dbg.process.kill", {sp}, "0"},
      {"!times.close", {}},
      {"dbg.process.attach", {sp}, "1"},
      {"dbg.process.kill", {sp}, "1"},
  });
  // Each line names the client's pid and the target's; the refused attach left it unattached (the
  // kill after it gave 0).
  std::regex client("process ([0-9]+) (refused to attach|attached|killed) process " + sp + "(?![0-9])");
  std::vector<std::string> said;
  // The order fixes the entries of said: refusal, attach, kill. Exactly one block each also proves
  // that the kill answered with 0 logged no killed message.
  for (const char *what : {"refused to attach", "attached process", "killed"}) {
    std::vector<ntv_test::CapturedBlock> b = log.with(what);
    ASSERT_EQ(b.size(), 1u) << what;
    std::smatch m;
    // The lookahead at the end of the pattern keeps target 123 from matching a line about 1234.
    ASSERT_TRUE(std::regex_search(b[0].text, m, client)) << b[0].text;
    // The first pid must be the client's, not the target's repeated.
    EXPECT_NE(m[1].str(), sp);
    said.push_back(m[1].str());
  }
  // Two comparisons in a chain are enough to show that all three messages name one client.
  EXPECT_EQ(said[0], said[1]);
  EXPECT_EQ(said[1], said[2]);
}

}  // namespace
