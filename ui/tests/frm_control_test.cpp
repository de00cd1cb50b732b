// Form control from assembled programs on the shell's loop over forms of the form writer: moves
// between forms and fields with their predefined variables, the state stack, stop marks, the
// field output built-ins as the display server receives them, attributes, domain checks and
// limits, occurrence marks, key comparison and the zoom's reset; input the editor refuses and the
// faults of attribute and element access.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/al_date.h"
#include "tools/formasm.h"
#include "ui/ds_field_input.h"
#include "ui/frm_builtins.h"
#include "ui/frm_menu.h"
#include "ui/frm_control.h"
#include "ui/frm_read.h"
#include "ui/tests/ds_pair_fixture.h"
#include "tools/ddasm.h"
#include "vm/vm.h"
#include "base/al_expr.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"
#include "vm/vsh_state.h"
#include "vm/vm_builtins.h"
#include "vm/vm_symbol.h"

namespace {

// Runs small assembled programs that call the form built-ins, and checks their answers, the form
// variables and the requests that reach the display peer. Add turns a form description into file
// bytes kept in Files, ReadTestFile serves them in place of real form files, and FeedForms builds
// the process's form table from the list that Feed writes. Add and Keys therefore come before the
// program runs, Requests after it. The steps of one table share a program, so each builds on those
// before. The hooks and the collected messages are process-wide, so the fixture sets them anew for
// each test.
std::map<std::string, std::string> &Files() {
  static std::map<std::string, std::string> f;
  return f;
}

bool ReadTestFile(const std::string &names, std::string *bytes) {
  // A logical name may list alternatives separated by ';', and only the first is looked up here.
  // Without a ';' find gives npos and substr keeps the whole name. An unknown name returns false
  // and leaves *bytes alone.
  auto it = Files().find(names.substr(0, names.find(';')));
  if (it == Files().end()) return false;
  *bytes = it->second;
  return true;
}

// Stores under the logical name the form table will ask for: the entry "a" of Feed is read as
// "F_FORM:fa". Adding a name again replaces its bytes, which SetFieldBlankWalksTheOccurrences
// relies on. The ASSERT leaves only this function, so after a bad description the test goes on
// without the form.
void Add(const std::string &name, const std::string &description) {
  std::string bytes, error;
  ASSERT_TRUE(formasm_translate(description, &bytes, &error)) << error;
  Files()[name] = bytes;
}

int FeedForms(int) {
  // Holds 28 entries of 18 characters (504) and the final NUL; a longer list would not fit.
  char list[512] = "";
  _get_sval(vm_regs.s_stack_top[0].sym, list, sizeof list, 0);
  frm_table_from_list(frm_process_table(cur_proc), list, -1);
  return BI_DONE;
}

// Records the name the debugger gets for the running form.control call.
int ShowControlName(int) {
  text_test::Lines().push_back(form_control_name(0));
  return BI_DONE;
}
// The assembled programs can reach C++ only through a built-in's name, so SetUp installs
// ShowControlName under this one.
constexpr const char *kShowName = "times.lines";

// Fills a LONG array from its further arguments.
int FillArray(int argc) {
  vm_symbol *a = vm_regs.s_stack_top[0].sym;
  // Argument i goes to element i, since subscripts count from 1 and argument 0 is the array
  // itself. Elements past the arguments keep their earlier values, and an index that array_element
  // refuses is skipped.
  for (int i = 1; i < argc; i++) {
    vm_symbol e;
    int32_t sub[1] = {i};
    if (array_element(sub, a, &e) == 0) put_lval(&e, get_lval(vm_regs.s_stack_top[i].sym));
  }
  return BI_DONE;
}
// Installed by SetUp as the name of FillArray; the key comparison loads its part descriptions
// through it.
constexpr const char *kFill = "times.total";

// Holds the result of the last ShowFieldBounds call. SetUp does not clear it, so a test must run
// that built-in before reading it.
std::string &Bounds() {
  static std::string b;
  return b;
}
// Records the bounds fmin and fmax give without a variable (the current field's domain).
int ShowFieldBounds(int) {
  YyValue lo{}, hi{};
  // Both bounds are asked for before either answer is looked at; if one of them is missing the
  // result is "none". The flag true asks for the lower bound, false for the upper.
  bool a = vm_ui.field_bound(true, &lo), b = vm_ui.field_bound(false, &hi);
  Bounds() = a && b ? std::to_string(lo.lval) + ".." + std::to_string(hi.lval) : "none";
  return BI_DONE;
}
// Installed by SetUp as the name of ShowFieldBounds, called while the field in question is
// current.
constexpr const char *kShowBounds = "times.close";

// Messages of the field editor in the order they were shown, filled by the hook that SetUp
// installs and emptied there for each test.
std::vector<std::string> &Shown() {
  static std::vector<std::string> m;
  return m;
}

// One entry of the form list is 18 characters wide: the code padded with blanks to 14, then "00
// ". For "a" that is the letter, 13 blanks and the last four. The width is fixed because the
// entries are joined without a separator; a code longer than 14 would be cut.
std::string Entry(const std::string &code) {
  std::string e = code;
  e.resize(14, ' ');
  return e + "00  ";
}

const uint32_t kEnter = 13;
std::vector<uint32_t> WithEnter(const std::string &s) {
  std::vector<uint32_t> out(s.begin(), s.end());
  out.push_back(kEnter);
  return out;
}
// Takes the first list by value and appends to that copy, so calls can be nested to write a key
// sequence in typing order.
std::vector<uint32_t> Then(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The quotes are part of the result, because it is put into the program text as a string operand.
// Feed({"a", "b"}) gives 36 characters between them.
std::string Feed(std::initializer_list<const char *> codes) {
  std::string list;
  for (const char *c : codes) list += Entry(c);
  return "\"" + list + "\"";
}

// A plain form of 10 rows and 40 columns: its description and its field lines.
std::string PlainForm(const std::string &description, const std::string &fields) {
  return "format plain\nsize 10 40\ngeometry 0 0 0\nform fattr.descr$=\"" + description + "\"\n" + fields;
}

// Fixture for programs that run against the scripted display peer. It puts in-memory form files, a
// constant language direction and recording built-ins in place of the real ones.
class FormControl : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    frm_install();
    Files().clear();
    frm_file_reader = ReadTestFile;
    // A constant answer keeps the forms independent of a languages table, which these tests do not
    // create.
    lang_set_direction_reader([](const char *) { return 0; });
    builtin_install(text_test::kFeed, FeedForms);
    builtin_install(kShowName, ShowControlName);
    builtin_install(kFill, FillArray);
    builtin_install(kShowBounds, ShowFieldBounds);
    vm_ui.field_bound = frm_field_bound;  // as ui_install_services sets it
    // Only the message text is kept; the hook's second argument is dropped.
    ds_set_field_message_hook([](const char *message, const char *) { Shown().push_back(message); });
    Shown().clear();
  }
  // Key presses for the group of the programs the fixture runs, written before the program runs.
  void Keys(const std::vector<uint32_t> &keys) {
    std::string bytes;
    ASSERT_NE(initial_process, nullptr);
    // Makes the initial process current together with its registers and gives it the group 77, the
    // number each key frame below carries as its fourth value. The two must stay equal for the
    // keys to belong to the program's group.
    cur_proc = initial_process;
    vm_regs = initial_process->regs;
    initial_process->pgrp = 77;
    for (uint32_t k : keys)
      bytes += ds_pair::Be({{2, 0x9AEA}, {2, 4}, {2, 4}, {4, 77}, {4, 0}, {4, k}, {2, 0}});
    // All frames are written at once and wait in the connection until input.field asks for keys. A
    // short write fails here instead of leaving the program waiting for input.
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void TearDown() override {
    // The hooks are global pointers, so the real file reader comes back and the two lambdas are
    // dropped before the base class takes down the rest.
    frm_file_reader = frm_read_logical;
    lang_set_direction_reader(nullptr);
    ds_set_field_message_hook(nullptr);
    DsPairTest::TearDown();
  }
  // The requests after the form was read (those of read.form dropped).
  std::vector<std::string> After(const std::string &marker) {
    std::vector<std::string> all = Requests(), out;
    bool on = false;
    for (const std::string &r : all) {
      if (on) out.push_back(r);
      if (r.find(marker) != std::string::npos) on = true;
    }
    return out;
  }
};

// Three fields, the third stop-marked (attr.inpfld 3), and a second form.
const char kFormA[] = R"(format plain
size 10 40
geometry 0 3 4
form fattr.descr$="Orders"
field 1 1 fattr.currfld$="fa" type.letter="l" attr.digv=5 attr.echo=1 attr.cf=2 attr.color=3 attr.inpfld=1 attr.seqnr=1
field 2 1 fattr.currfld$="fb" type.letter="l" attr.digv=5 attr.echo=1 attr.inpfld=1 attr.seqnr=2 attr.adju="r" attr.mandatory=1
field 3 1 fattr.currfld$="fc" type.letter="s" attr.digv=5 attr.echo=1 attr.inpfld=3 attr.seqnr=3 attr.conv="u"
)";

// Its 5 rows show up as fattr.height 6 in the navigation test, as the 10 rows of kFormA show up as
// 11. Its only field has no attr.inpfld.
const char kFormB[] = R"(format plain
size 5 20
geometry 0 1 2
form fattr.descr$="Lines"
field 0 0 fattr.currfld$="ga" type.letter="l" attr.digv=4 attr.echo=1
)";

// Covers moves between two forms and the three fields of the first. A refused move answers -1 and
// leaves the current form and field as they were, which the "?" steps read back from the
// predefined variables.
TEST_F(FormControl, MovesBetweenFormsAndFields) {
  Add("F_FORM:fa", kFormA);
  Add("F_FORM:fb", kFormB);
  // The "?" rows compare the variables joined by '|': "2|-1|1|ga|6" is form 2, no next form,
  // previous form 1, field ga and height 6. On form 1 next.field goes from fa to fb and then fails
  // at fc, while command 7 with the argument 1 enters it. Command 16 saves the state and 17
  // restores it, from fb back to fa. With last.input 8 next.field goes back from fb to fa; with
  // 999 it stays and last.input becomes 1.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a", "b"})}},
      {"read.form", {}, "0"},
      {"form.control", {"3"}, "0"},
      {"?", {"@form.curr", "@form.next", "@form.prev", "@fattr.currfld$:S32", "@fattr.height"}, "2|-1|1|ga|6"},
      {"form.control", {"3"}, "-1"},  // after the last form: the current form stays
      {"?", {"@form.curr"}, "2"},
      {"form.control", {"5", "9"}, "-1"},
      {"form.control", {"1"}, "0"},
      {"?", {"@form.curr", "@form.next", "@form.prev", "@fattr.currfld$:S32", "@fattr.height"}, "1|2|-1|fa|11"},
      {"form.control", {"5", "2"}, "0"},
      {"form.control", {"5", "1"}, "0"},
      {"?", {"@form.curr", "@fattr.currfld$:S32"}, "1|fa"},
      {"form.control", {"12"}, "0"},
      {"form.control", {"18"}, "0"},
      {"form.control", {"25"}, "0"},
      {"form.control", {"33"}, "0"},
      {"form.control", {"17"}, "0"},  // an empty stack: nothing to restore
      {"form.control", {"0"}, "-1"},
      {"form.control", {"42"}, "-1"},
      {"next.field", {}, "0"},
      {"?", {"@fattr.currfld$:S32", "@fattr.prevfld$:S32", "@attr.row", "@attr.id"}, "fb|fa|2|2"},
      {"next.field", {}, "-1"},  // fc is stop-marked
      {"next.field", {"7"}, "-1"},
      {"next.field", {"1", "0"}, "-1"},
      {"form.control", {"7"}, "-1"},
      {"form.control", {"7", "1"}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fc"},
      {"init.first", {}, "0"},
      {"form.control", {"16"}, "0"},
      {"form.control", {"10", "\"fb\""}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fb"},
      {"form.control", {"17"}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fa"},
      {"form.control", {"9"}, "0"},  // the last field before the stop mark
      {"?", {"@fattr.currfld$:S32"}, "fb"},
      {"=", {"[last.input]", "8"}},
      {"next.field", {}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fa"},
      {"=", {"[last.input]", "999"}},
      {"next.field", {}, "0"},
      {"?", {"@fattr.currfld$:S32", "@last.input"}, "fa|1"},
      {"form.control", {"10", "3"}, "-1"},  // seqnr 3 is stop-marked
      {"form.control", {"19", "3"}, "0"},   // save.select may enter it
      {"?", {"@fattr.currfld$:S32"}, "fc"},
      {"form.control", {"41"}, "0"},
      {"form.control", {"17"}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fc"},
      {"init.prev", {}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fb"},
      {"init.last", {}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fc"},
      {"init.next", {}, "-1"},
      {"form.control", {"21", "1"}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fa"},
  });
}

// No form is fed here. Most calls answer -1, but blanking fields and resetting the zoom have
// nothing to do and answer 0, the reset also when repeated. check.domain answers 1 and leaves both
// texts empty.
TEST_F(FormControl, WithoutAFormOnlyTheFirstFormCommands) {
  RunTable({
      {"form.control", {"3"}, "-1"},
      {"form.control", {"7"}, "-1"},
      {"next.field", {}, "-1"},
      {"output.field", {}, "-1"},
      {"print.const", {}, "-1"},
      {"set.field.blank", {}, "0"},
      {"act.zoom", {}, "-1"},
      {"reset.zoom.info", {}, "0"},
      {"reset.zoom.info", {}, "0"},
      {"check.domain", {"@n:S20", "@m:S20"}, "1||"},
      {"iget.fld.attr", {"1"}, "-1"},
      {"set.fields.default", {}, "-1"},
      {"mark.occurrence", {"1", "16"}, "-1"},
  });
  // The refusals must come before any output: not one request may have gone to the display.
  EXPECT_TRUE(Requests().empty());
}

// Three commands give the three shapes of the name: a known command, a number without a name, and
// one that leaves only the built-in's own name.
TEST_F(FormControl, TheDebuggerNameCarriesTheCommandAndItsPadding) {
  RunTable({
      {"!" + std::string(kShowName), {"3"}},
      {"!" + std::string(kShowName), {"13"}},
      {"!" + std::string(kShowName), {"50"}},
  });
  ASSERT_EQ(text_test::Lines().size(), 3u);
  // The command part is padded to 18 characters: "next.form" has 9, so 9 blanks follow. The two
  // other shapes below carry no padding.
  EXPECT_EQ(text_test::Lines()[0], "form.control.next.form" + std::string(9, ' '));
  EXPECT_EQ(text_test::Lines()[1], "form.control.?(13)");
  EXPECT_EQ(text_test::Lines()[2], "form.control");
}

// The current field fa is 5 columns wide. Without an argument it is filled with '*' and a single
// character is repeated, while a longer text is padded with blanks or cut: "abcdefgh" becomes
// "abcde".
TEST_F(FormControl, PrintConstFillsOrPadsTheField) {
  Add("F_FORM:fa", kFormA);
  RunText(text_test::Program({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"print.const", {}, "0"},
      {"print.const", {"\"x\""}, "0"},
      {"print.const", {"\"abc\""}, "0"},
      {"print.const", {"\"abcdefgh\""}, "0"},
  }));
  std::vector<std::string> got = Requests();
  std::string all;
  for (const std::string &r : got) all += r + "\n";
  std::vector<std::string> texts;
  for (const std::string &r : got)
    if (r.rfind("PrintPrimitive", 0) == 0) texts.push_back(r.substr(r.find("DsNdata=")));
  // The requests are joined in all so that a failure prints the whole conversation. The count must
  // hold before the four texts are indexed.
  ASSERT_EQ(texts.size(), 4u) << all;
  EXPECT_EQ(texts[0], "DsNdata=\"*****\"");
  EXPECT_EQ(texts[1], "DsNdata=\"xxxxx\"");
  EXPECT_EQ(texts[2], "DsNdata=\"abc  \"");
  EXPECT_EQ(texts[3], "DsNdata=\"abcde\"");
  // The three requests that precede the text follow the field's line in kFormA: position 1 1,
  // attr.cf=2 and attr.color=3. The geometry 3 4 of the form is not added, since the position
  // counts within the window.
  EXPECT_NE(all.find("DsNtype=9 DsNrow=1 DsNcolumn=1"), std::string::npos) << all;
  EXPECT_NE(all.find("DsNtype=17 DsNattribute=2"), std::string::npos) << all;
  EXPECT_NE(all.find("DsNtype=5 DsNforeground=3"), std::string::npos) << all;
}

// Texts of the PrintPrimitive requests.
std::vector<std::string> Printed(const std::vector<std::string> &requests) {
  std::vector<std::string> out;
  // The 8 skipped characters are "DsNdata=", so the text keeps its quotes and trailing blanks stay
  // visible in a comparison.
  for (const std::string &r : requests)
    if (r.rfind("PrintPrimitive", 0) == 0) out.push_back(r.substr(r.find("DsNdata=") + 8));
  return out;
}
// Keeps the position part of the requests that place the cursor. The blank after the 9 stops a
// longer number that begins with 9 from matching.
std::vector<std::string> Cursors(const std::vector<std::string> &requests) {
  std::vector<std::string> out;
  for (const std::string &r : requests)
    if (r.find("DsNtype=9 ") != std::string::npos) out.push_back(r.substr(r.find("DsNrow=")));
  return out;
}

// A horizontal form of three occurrences a row apart: one field in every occurrence, one once.
const char kOccurrences[] = R"(format plain
size 10 40
geometry 0 0 0
form fattr.occurnr=3 fattr.step=1 fattr.horizontal=%d
field 0 0 fattr.currfld$="head" type.letter="l" attr.digv=2 attr.echo=1
field 2 4 fattr.currfld$="line" type.letter="l" attr.digv=3 attr.echo=1 attr.multioccur=1
)";

// Fills the one %d of kOccurrences with the direction, so the same two fields can be tested with
// occurrences below or beside each other.
std::string Occurrences(int horizontal) {
  char text[1024];
  std::snprintf(text, sizeof text, kOccurrences, horizontal);
  return text;
}

// The arguments name the first and last occurrence to blank; without them all are taken, and with
// one the range runs to the end. A start of 0 or a range that runs backwards answers -1.
TEST_F(FormControl, SetFieldBlankWalksTheOccurrences) {
  struct Case {
    int horizontal;
    std::vector<std::string> args;
    std::string result;
    std::vector<std::string> cursors;
  };
  // The field "line" stands at row 2, column 4, and occurrence n adds n - 1: occurrence 3 is at
  // row 4 with horizontal=1, but at column 6 with horizontal=0. "head" lacks attr.multioccur and
  // appears only in the first occurrence, so the ranges from 2 or 3 leave it out.
  const std::vector<Case> cases = {
      {1, {"2", "3"}, "0", {"DsNrow=3 DsNcolumn=4", "DsNrow=4 DsNcolumn=4"}},
      {0, {"2", "3"}, "0", {"DsNrow=2 DsNcolumn=5", "DsNrow=2 DsNcolumn=6"}},
      {1, {}, "0", {"DsNrow=0 DsNcolumn=0", "DsNrow=2 DsNcolumn=4", "DsNrow=3 DsNcolumn=4", "DsNrow=4 DsNcolumn=4"}},
      {1, {"3"}, "0", {"DsNrow=4 DsNcolumn=4"}},
      {1, {"3", "2"}, "-1", {}},
      {1, {"0"}, "-1", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.horizontal);
    // The same name gets new bytes for each case, and the program below reads the form afresh.
    Add("F_FORM:fo", Occurrences(c.horizontal));
    RunTable({
        {"!" + std::string(text_test::kFeed), {Feed({"o"})}},
        {"read.form", {}, "0"},
        {"set.field.blank", c.args, c.result},
    });
    std::vector<std::string> got = Requests(), after;
    bool on = false;
    for (const std::string &r : got) {
      // Skips the output of read.form. The flag is tested before it is set, so the type 6 request
      // that ends that output is dropped as well.
      if (on) after.push_back(r);
      if (r.rfind("ChangeCWindow", 0) == 0 && r.find("DsNtype=6 ") != std::string::npos) on = true;
    }
    // Holds for the refused calls too: they still send the attribute reset checked next, though
    // they place no cursor.
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after[0].find("DsNtype=17 DsNattribute=0"), std::string::npos) << after[0];
    EXPECT_EQ(Cursors(after), c.cursors);
    // Every printed text may contain only blanks inside its quotes.
    for (const std::string &t : Printed(after)) EXPECT_EQ(t.find_first_not_of(" \""), std::string::npos) << t;
  }
}

// Field output: numbers right-adjusted to the field, doubles with the field's decimals, a hidden
// field only blanks; the value read becomes the field's previous value.
TEST_F(FormControl, OutputFieldWritesTheVariable) {
  Add("F_FORM:fa", R"(format plain
size 10 40
geometry 0 0 0
form fattr.descr$="Out"
field 1 1 fattr.currfld$="num" type.letter="l" attr.digv=5 attr.echo=1 attr.adju="r" attr.cf=4 attr.color=6
field 2 1 fattr.currfld$="amount" type.letter="f" attr.digv=8 attr.diga=2 attr.echo=1 attr.adju="l"
field 3 1 fattr.currfld$="secret" type.letter="s" attr.digv=4 attr.echo=0
)");
  // num is 42 when it is written and is then set to 7, so the 42 that get.var.from.field brings
  // back can only come from the value kept by the output. put.var.to.field changes the variable to
  // 9 but prints nothing: just three texts are expected for the three output.field calls.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"=", {"[num]", "42"}},
      {"=", {"[amount]", "12.5"}},
      {"=", {"[secret]", "\"abc\""}},
      {"output.field", {}, "0"},
      {"form.control", {"10", "\"amount\""}, "0"},
      {"output.field", {"7"}, "0"},
      {"form.control", {"10", "\"secret\""}, "0"},
      {"output.field", {}, "0"},
      {"form.control", {"10", "\"num\""}, "0"},
      {"=", {"[num]", "7"}},
      {"get.var.from.field", {}, "0"},
      {"?", {"@num"}, "42"},
      {"put.var.to.field", {"9"}, "0"},
      {"?", {"@num"}, "9"},
  }, "", "symbol amount DOUBLE|EXTERN\nsymbol secret STRING|EXTERN 4\n");
  std::vector<std::string> got = Requests();
  std::string all;
  for (const std::string &r : got) all += r + "\n";
  std::vector<std::string> texts = Printed(got);
  ASSERT_EQ(texts.size(), 3u) << all;
  // Right adjustment puts 3 blanks before "42" in 5 columns. The double gets its second decimal
  // and 3 blanks after it to fill 8 columns, and the field with attr.echo=0 gets 4 blanks instead
  // of "abc".
  EXPECT_EQ(texts[0], "\"   42\"");
  EXPECT_EQ(texts[1], "\"12.50   \"");
  EXPECT_EQ(texts[2], "\"    \"");
  EXPECT_NE(all.find("DsNtype=17 DsNattribute=4"), std::string::npos) << all;
  EXPECT_NE(all.find("DsNtype=5 DsNforeground=6"), std::string::npos) << all;
  // The 7 is the argument given to output.field for the amount, where the first field used its own
  // attr.cf of 4.
  EXPECT_NE(all.find("DsNtype=17 DsNattribute=7"), std::string::npos) << all;
}

// A value wider than the field is cut to its columns with the mark `ghostend` in the last one;
// a value that fits whole gets none.
TEST_F(FormControl, OutputFieldCutsWithTheGhostMark) {
  // The mark lives in the process-wide user environment. It is put back right after the run,
  // before the checks, so that later tests do not cut with '>'.
  char saved = al_user_env().ghostend;
  al_user_env().ghostend = '>';
  Add("F_FORM:fa", R"(format plain
size 10 40
geometry 0 0 0
form fattr.descr$="Cut"
field 1 1 fattr.currfld$="num" type.letter="l" attr.digv=5 attr.echo=1
field 2 1 fattr.currfld$="name" type.letter="s" attr.digv=5 attr.echo=1
)");
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"=", {"[num]", "1234567"}},
      {"output.field", {}, "0"},
      {"form.control", {"10", "\"name\""}, "0"},
      {"=", {"[name]", "\"abcdefgh\""}},
      {"output.field", {}, "0"},
      {"=", {"[name]", "\"abcde\""}},
      {"output.field", {}, "0"},
  }, "", "symbol num LONG|EXTERN\nsymbol name STRING|EXTERN 20\n");
  al_user_env().ghostend = saved;
  std::vector<std::string> texts = Printed(Requests());
  // In 5 columns 1234567 keeps four digits and the mark. "abcde" fills the field exactly and stays
  // whole.
  EXPECT_EQ(texts, (std::vector<std::string>{"\"1234>\"", "\"abcd>\"", "\"abcde\""}));
}

// Reads and writes field and form attributes by number and changes them by variable. Not every
// readable attribute can be written: 11 answers 2 but refuses the value 5, and of the form
// attributes 2 takes a value while 4 does not.
TEST_F(FormControl, AttributesByNumberAndByVariable) {
  Add("F_FORM:fa", kFormA);
  Add("F_FORM:fb", kFormB);
  // fb is current first, then fc, which command 10 refuses for its stop mark and command 19
  // enters. The text reader gives "" where there is no text to give, and the number reader gives 0
  // for form attribute 100, whose text is "Orders". change.form.field takes its arguments in
  // pairs: three of them answer -2, and a proper pair still answers -5 on this plain form.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a", "b"})}},
      {"read.form", {}, "0"},
      {"form.control", {"10", "\"fb\""}, "0"},
      {"iget.fld.attr", {"8"}, "2"},
      {"iget.fld.attr", {"3"}, "1"},
      {"iget.fld.attr", {"4"}, "2"},
      {"iget.fld.attr", {"11"}, "2"},
      {"iget.fld.attr", {"99"}, "-1"},
      {"iput.fld.attr", {"10", "5"}, "0"},
      {"iget.fld.attr", {"10"}, "5"},
      {"iput.fld.attr", {"11", "5"}, "-1"},
      {"form.control", {"10", "\"fc\""}, "-1"},
      {"form.control", {"19", "\"fc\""}, "0"},
      {"iget.fld.attr", {"9"}, "1"},
      {"sget.fld.attr", {"100"}, ""},
      {"iget.frm.attr", {"100"}, "0"},
      {"sget.frm.attr", {"100"}, "Orders"},
      {"sget.frm.attr", {"1"}, ""},
      {"iput.frm.attr", {"2", "3"}, "0"},
      {"iget.frm.attr", {"2"}, "3"},
      {"iput.frm.attr", {"4", "3"}, "-1"},
      {"change.form.field", {"1", "2", "3"}, "-2"},
      {"change.form.field", {"[attr.tab]", "1"}, "-5"},  // a plain form
      {"get.attrs", {}, "0"},
      {"?", {"@attr.row", "@fattr.currfld$:S32"}, "3|fc"},
  }, "", "symbol attr.tab LONG|EXTERN\n");
}

// Field input from the peer's keys into a double field of two decimals and six digits before
// the point: three decimals are refused with the message and the input goes on; a negative value
// with all six digits passes; a hidden field takes its text without drawing it.
TEST_F(FormControl, InputFieldChecksTheTypedValue) {
  Add("F_FORM:fa", R"(format plain
size 10 40
geometry 0 0 0
form fattr.descr$="In"
field 1 1 fattr.currfld$="amount" type.letter="f" attr.digv=10 attr.diga=2 attr.echo=1 attr.inpfld=1 attr.oformat$="ZZZZZ9V99"
field 2 1 fattr.currfld$="word" type.letter="s" attr.digv=8 attr.echo=0 attr.inpfld=1
)");
  // The keys of all three inputs are queued in advance, and each input.field takes them up to the
  // first value it accepts. The first call refuses 1.234 and takes 1.23, the second refuses
  // 1234567 and takes -123456, the third takes the word. Key 24 comes before each retyped value so
  // that it replaces the refused text.
  Keys(Then(Then(WithEnter("1.234"), {24}),
            Then(WithEnter("1.23"), Then(WithEnter("1234567"), Then({24}, Then(WithEnter("-123456"), WithEnter("secret")))))));
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"input.field", {}, "0"},
      {"?", {"@amount:D", "@last.input"}, "1.23|13"},
      {"input.field", {}, "0"},
      {"?", {"@amount:D"}, "-123456"},  // 1234567 refused before
      {"next.field", {}, "0"},
      {"input.field", {}, "0"},
      {"?", {"@word:S8"}, "secret"},
  });
  std::vector<std::string> got = Requests();
  std::string all;
  for (const std::string &r : got) all += r + "\n";
  // No request of the whole run may carry the typed word, although the variable received it.
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  // One message for each refusal, in typing order; the accepted values add none.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"More then 2 digits after decimal point",
                                               "More than 6 digits before decimal point"}));
}

// Shared by the tests that need domains. tdprice allows 3 digits before the point and 2 after it,
// tdkind knows only the values 1 and 2, and tdsmall has the limits of a 16-bit integer.
const char kDictionary[] =
    "domain tdsmall i\n"
    "domain tddate t\n"
    "domain tdkind e\n"
    "enum 1 one One\n"
    "enum 2 two Two\n"
    "domain tdqty l digv=6\n"
    "domain tdprice f digv=3 diga=2\n"
    "table tdtst100\n"
    "  column code domain=tdkind\n"
    "  column price domain=tdprice\n"
    "  key 1 parts=code\n";

// check.domain answers 2 for a refused value and names the field and its message; 0 means the
// value passed.
TEST_F(FormControl, DomainChecksAndLimits) {
  std::string error;
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  Add("F_FORM:fa", R"(format plain
size 10 40
geometry 0 0 0
form fattr.descr$="Dom"
field 1 1 fattr.currfld$="must" type.letter="l" attr.digv=5 attr.echo=1 attr.mandatory=1 attr.domm$="needed"
field 2 1 fattr.currfld$="may" type.letter="l" attr.digv=5 attr.echo=1
field 3 1 fattr.currfld$="price" type.letter="f" attr.digv=3 attr.diga=2 attr.echo=1
field 4 1 fattr.currfld$="name" type.letter="s" attr.digv=5 attr.echo=1 attr.mandatory=1
)");
  // "must" is mandatory and still 0, so it fails with its own text "needed". The passing check of
  // "may" leaves both output variables as they were, hence "0|must|needed". With three digits
  // before the point 1000.0 fails and 999.99 passes, and so does -5000.0. A mandatory text of
  // blanks only counts as empty. set.max and set.min take their limits from the domain's type, or
  // for tdkind from its lowest and highest value.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "2|must|needed"},
      {"form.control", {"10", "\"may\""}, "0"},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "0|must|needed"},
      {"form.control", {"10", "\"price\""}, "0"},
      {"=", {"[price]", "1000.0"}},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "2|price|"},
      {"=", {"[price]", "999.99"}},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "0|price|"},
      {"=", {"[price]", "-5000.0"}},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "0|price|"},
      {"form.control", {"10", "\"name\""}, "0"},
      {"=", {"[name]", "\"   \""}},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "2|name|"},
      {"!set.max", {"@small", "\"tdsmall\""}, "32767"},
      {"!set.min", {"@small2", "\"tdsmall\""}, "-32768"},
      {"!set.max", {"@day", "\"tddate\""}, std::to_string(al_date_to_num(9999, 12, 31))},
      {"!set.max", {"@kind", "\"tdkind\""}, "2"},
      {"!set.min", {"@kind2", "\"tdkind\""}, "1"},
      {"?", {"@small", "@small2", "@day", "@kind", "@kind2"},
       "32767|-32768|" + std::to_string(al_date_to_num(9999, 12, 31)) + "|2|1"},
  }, "", "symbol price DOUBLE|EXTERN\nsymbol name STRING|EXTERN 5\n");
}

// Field output by attr.oformat$: a mask of its own ("%@mask@"), for floating point with the
// field's decimals ("%.2@mask@"), a date by the field's letter pattern or by the engine's date
// conversion, an enumeration by its text; a format the engine does not know (it answers "%")
// shows the message of the field's kind with the format, and the field gets what the engine gave.
TEST_F(FormControl, OutputFieldByItsNamedFormat) {
  std::string error;
  // The field "kind" has no type.letter, only a domain, so the dictionary must be in place before
  // the form is read.
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  Add("F_FORM:fa", PlainForm("Named", R"F(
field 1 1 fattr.currfld$="count" type.letter="l" attr.digv=6 attr.echo=1 attr.adju="r" attr.oformat$="ZZ,ZZ9"
field 2 1 fattr.currfld$="amount" type.letter="f" attr.digv=8 attr.diga=2 attr.echo=1 attr.adju="r" attr.oformat$="ZZZZ9.V99"
field 3 1 fattr.currfld$="day" type.letter="t" attr.digv=10 attr.echo=1 attr.oformat$="DD.MM.YYYY"
field 4 1 fattr.currfld$="when" type.letter="t" attr.digv=10 attr.echo=1 attr.oformat$="%D(%04Y/%02m/%02d)"
field 5 1 fattr.currfld$="kind" attr.domain$="tdkind" attr.digv=6 attr.echo=1
field 6 1 fattr.currfld$="badn" type.letter="l" attr.digv=6 attr.echo=1 attr.oformat$="%@ZZ9"
field 7 1 fattr.currfld$="badc" type.letter="f" attr.digv=8 attr.diga=2 attr.echo=1 attr.oformat$="%Aqq"
field 8 1 fattr.currfld$="badd" type.letter="t" attr.digv=10 attr.echo=1 attr.oformat$="%Dqq"
)F"));
  // One row for each field of the form: the operand assigned to its variable, the text expected in
  // the field and the message, null where none is due.
  struct Out {
    const char *field, *value, *shown, *message;
  };
  // The rows below keep pointers into this string, so it must stay unchanged and outlive them.
  const std::string leap = std::to_string(al_date_to_num(2024, 2, 29));
  const Out outs[] = {
      {"count", "12345", "12,345", nullptr},
      {"amount", "1234.5", " 1234.50", nullptr},
      {"day", leap.c_str(), "29.02.2024", nullptr},
      {"when", leap.c_str(), "2024/02/29", nullptr},
      {"kind", "2", "Two   ", nullptr},
      // The messages with their '%' doubled, as every message has it.
      {"badn", "7", "%     ", "Unknown format '%%@ZZ9'"},
      {"badc", "7.5", "%       ", "Unknown currency format '%%Aqq'"},
      {"badd", leap.c_str(), "%         ", "Unknown date format '%%Dqq'"},
  };
  std::vector<text_test::Call> calls = {{"!" + std::string(text_test::kFeed), {Feed({"a"})}}, {"read.form", {}, "0"}};
  // Three calls for each row: go to the field, assign its variable, write it. One output for each
  // row keeps the printed texts in step with outs.
  for (const Out &o : outs) {
    calls.push_back({"form.control", {"10", "\"" + std::string(o.field) + "\""}, "0"});
    calls.push_back({"=", {"[" + std::string(o.field) + "]", o.value}});
    calls.push_back({"output.field", {}, "0"});
  }
  testing::internal::CaptureStderr();
  RunTable(calls, "",
           "symbol count LONG|EXTERN\nsymbol amount DOUBLE|EXTERN\nsymbol day LONG|EXTERN\nsymbol when LONG|EXTERN\n"
           "symbol kind LONG|EXTERN\nsymbol badn LONG|EXTERN\nsymbol badc DOUBLE|EXTERN\nsymbol badd LONG|EXTERN\n");
  std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> got = Requests();
  // Standard error and the requests are searched together, so a message is found whichever way it
  // went out.
  std::string all = err;
  for (const std::string &r : got) all += r + "\n";
  std::vector<std::string> texts = Printed(got);
  ASSERT_EQ(texts.size(), std::size(outs)) << all;
  for (size_t i = 0; i < std::size(outs); ++i) {
    SCOPED_TRACE(outs[i].field);
    EXPECT_EQ(texts[i], "\"" + std::string(outs[i].shown) + "\"");
    if (outs[i].message) EXPECT_NE(all.find(outs[i].message), std::string::npos) << all;
  }
  // The date field is written last, so any "Unknown" after its message would be a repetition.
  EXPECT_EQ(all.find("Unknown", all.find("Unknown date format") + 1), std::string::npos) << "one message each";
}

// The array kd describes the key parts in threes: position from 1, length and type. The last
// argument says how many parts to compare, and the first part that differs decides the sign.
TEST_F(FormControl, KeyCompareBySignedBigEndianAndBytes) {
  // The bytes FF FF are -1 as a signed number (type 2) and so less than 01 01, which is 257; as
  // plain bytes (type 1) they are greater. With the parts 3,2,6 and 1,1,1 the equal "ab" is passed
  // over and 'z' against 'a' gives 1, while a count of 1 stops after the equal part. For the
  // position 2147483647, adding the length 10 would already exceed a 32-bit integer, and the
  // answer must still be 0.
  RunTable({
      {"!" + std::string(kFill), {"[kd]", "1", "2", "2"}},
      {"key.compare", {"\"\\xff\\xffab\"", "\"\\x01\\x01ab\"", "[kd]", "1"}, "-1"},
      {"!" + std::string(kFill), {"[kd]", "1", "2", "1"}},
      {"key.compare", {"\"\\xff\\xffab\"", "\"\\x01\\x01ab\"", "[kd]", "1"}, "1"},
      {"key.compare", {"\"abcd\"", "\"abcd\"", "[kd]", "1"}, "0"},
      {"!" + std::string(kFill), {"[kd]", "3", "2", "6", "1", "1", "1"}},
      {"key.compare", {"\"zzab\"", "\"aaab\"", "[kd]", "2"}, "1"},  // the equal text part first, then the bytes
      {"key.compare", {"\"zzab\"", "\"aaab\"", "[kd]", "1"}, "0"},
      {"!" + std::string(kFill), {"[kd]", "1", "4", "99"}},
      {"key.compare", {"\"zzab\"", "\"aaab\"", "[kd]", "1"}, "0"},  // an unknown type ends with 0
      {"!" + std::string(kFill), {"[kd]", "2147483647", "10", "1"}},
      {"key.compare", {"\"zzab\"", "\"aaab\"", "[kd]", "1"}, "0"},  // a part past the keys ends with 0
  }, "", "symbol kd LONG|ARRAY|EXTERN 6\n");
}

// A fast form over the dictionary: fields by their process-wide number, deleting the first,
// copying after the last, attributes of the current field changed by variable.
const char kFast[] = R"F(format fast4
form fattr.ftype=1
field attr.row=1 attr.col=2 fattr.currfld$="fa" attr.inpfld=1 attr.domain$="tdqty"
field attr.row=2 attr.col=2 fattr.currfld$="fb" attr.inpfld=1 attr.domain$="tdqty"
field attr.row=3 attr.col=2 fattr.currfld$="fc" attr.inpfld=1 attr.domain$="tdqty"
)F";

// Fields keep their process-wide number when others are deleted, while their position in the form
// moves up.
TEST_F(FormControl, FastFormFieldsByNumberDeletedAndCopied) {
  std::string error;
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  Add("F_FORM:fa", kFast);
  testing::internal::CaptureStderr();
  // The fields start as numbers 1 to 3. Once fa is gone, fb is at position 1 but still number 2
  // (attr.id 1, attr.uniq 2). Copying 2 behind 3 gives the new number 4, at position 3 with fb's
  // row 2. An unknown source answers -8 and an unknown target -9. Reading the deleted field ends
  // the process, so that call has to stay last: no later step would run.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.fast.form", {}, "0"},
      {"iget.field.attr", {"2", "[attr.row]"}, "2"},
      {"sget.field.attr", {"2", "[fattr.currfld$]"}, "fb"},
      {"iget.field.attr", {"2", "[fattr.currfld$]"}, "-1"},
      {"sget.field.attr", {"2", "[attr.row]"}, ""},
      {"delete.form.field", {"1"}, "0"},
      {"delete.form.field", {"1"}, "-8"},
      {"init.first", {}, "0"},
      {"?", {"@fattr.currfld$:S32", "@attr.id", "@attr.uniq"}, "fb|1|2"},
      {"copy.form.field", {"2", "3", "\"fd\""}, "4"},
      {"copy.form.field", {"9", "3", "\"fe\""}, "-8"},
      {"copy.form.field", {"2", "9", "\"fe\""}, "-9"},
      {"init.last", {}, "0"},
      {"?", {"@fattr.currfld$:S32", "@attr.id", "@attr.row"}, "fd|3|2"},
      {"change.form.field", {"[attr.tab]", "3", "[attr.row]", "7"}, "0"},
      {"iget.fld.attr", {"10"}, "3"},
      {"iget.fld.attr", {"4"}, "7"},
      {"?", {"@attr.row"}, "7"},
      {"change.form.field", {"[attr.tab]", "3", "1"}, "-2"},
      {"change.form.field", {"[other]", "3"}, "-4"},
      {"iget.field.attr", {"1", "[attr.row]"}, "(nothing recorded)"},  // deleted: the process stops
  }, "", "symbol attr.tab LONG|EXTERN\nsymbol other LONG|EXTERN\n");
  std::string err = testing::internal::GetCapturedStderr();
  // Asking for a text attribute as a number, or the reverse, goes on after a line on standard
  // error, while the deleted field is a fatal error found among the process's messages.
  EXPECT_NE(err.find("attribute type mismatch"), std::string::npos) << err;
  EXPECT_NE(AllMessages().find("Field 1 (fa) does not exist (deleted)"), std::string::npos) << AllMessages();
}

// A date that does not exist (31 February) is refused in the editor with "Bad date" and the
// input goes on; ended by a function key the variable keeps its value; 29 February of a leap
// year is taken.
TEST_F(FormControl, InputRefusesADateThatDoesNotExist) {
  Add("F_FORM:fa", PlainForm("Dates", R"(field 1 1 fattr.currfld$="day" type.letter="t" attr.digv=6 )"
                                       R"(attr.echo=1 attr.inpfld=1 attr.oformat$="DDMMYY")"));
  // A value unlike both typed dates, so the check after the function key shows that the variable
  // was not touched.
  const std::string kept = std::to_string(al_date_to_num(2001, 1, 1));
  // A full field ends by itself (auto-return): no Enter after the sixth digit.
  const std::string bad = "310299", good = "290224";
  // The first input gets 310299, which is refused, then 24 and the key 600 that ends it. The six
  // digits 290224 are left for the second input.
  Keys(Then(Then(std::vector<uint32_t>(bad.begin(), bad.end()), {24, 600}),
            std::vector<uint32_t>(good.begin(), good.end())));
  // The first input returns with last.input 600 and the old date. The second reports 13 although
  // no Enter was sent, because filling the sixth position ends the input. The digits 24 become
  // 1924, also a leap year, so 29 February exists.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"=", {"[day]", kept}},
      {"input.field", {}, "0"},
      {"?", {"@day", "@last.input"}, kept + "|600"},
      {"input.field", {}, "0"},
      // Six digits read the year as 19yy.
      {"?", {"@day", "@last.input"}, std::to_string(al_date_to_num(1924, 2, 29)) + "|13"},
  });
  EXPECT_EQ(Shown(), std::vector<std::string>{"Bad date"});
}

// Faults of attribute and field access: an attribute number outside the table is reported in the
// text of the field-attribute reader (-1, ""); an attribute variable that is none, and a field's
// element beyond its array, end the process with the fatal error naming them.
TEST_F(FormControl, AttributeAndElementFaultsAreNamed) {
  // Each fault gets a program of its own, because a fatal one ends the process and no later call
  // would run.
  std::string error;
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  Add("F_FORM:fa", kFast);
  // Asks for element 5, while the program declares names with only 3 elements of 8 characters.
  Add("F_FORM:fe", PlainForm("Elements", R"(field 1 1 fattr.currfld$="names" type.letter="s" attr.digv=8 )"
                                          R"(attr.echo=1 attr.element=5)"));
  struct Fault {
    const char *form;
    bool fast;
    std::vector<text_test::Call> calls;
    const char *message;  // on standard error, or with `fatal` among the process's messages
    bool fatal;
  };
  // The first two rows go on after the report and answer -1 or the empty text. In the last two
  // nothing is recorded, since the program stops inside the call.
  const Fault faults[] = {
      {"a", true, {{"iget.fld.attr", {"99"}, "-1"}}, "get_field_attr: bad attribute type (99)\r\n", false},
      {"a", true, {{"sget.fld.attr", {"7"}, ""}}, "get_field_attr: bad attribute type (7)\r\n", false},
      {"a",
       true,
       {{"iget.field.attr", {"1", "[other]"}, "(nothing recorded)"}},
       "Invalid attribute name (other)",
       true},
      {"e", false, {{"output.field", {}, "(nothing recorded)"}}, "element 5 of (names) out of dims", true},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.message);
    // The reader has to match the kind of form: kFast is read with read.fast.form, the plain form
    // with read.form.
    std::vector<text_test::Call> calls = {{"!" + std::string(text_test::kFeed), {Feed({f.form})}},
                                          {f.fast ? "read.fast.form" : "read.form", {}, "0"}};
    // Puts the program on a field first, so that the call under test meets its own fault and not a
    // missing current field.
    calls.push_back({"init.first", {}, "0"});
    calls.insert(calls.end(), f.calls.begin(), f.calls.end());
    testing::internal::CaptureStderr();
    RunTable(calls, "", "symbol other LONG|EXTERN\nsymbol names STRING|ARRAY|EXTERN 8 3\n");
    std::string err = testing::internal::GetCapturedStderr();
    // A fatal error is looked for in the process's messages, the others in the captured standard
    // error.
    if (f.fatal) EXPECT_NE(AllMessages().find(f.message), std::string::npos) << AllMessages();
    else EXPECT_NE(err.find(f.message), std::string::npos) << err;
  }
}

// set.fields.default: a text field without a default expression gets the empty text, a number
// field 0.
TEST_F(FormControl, DefaultsWithoutAnExpressionAreEmpty) {
  Add("F_FORM:fa", PlainForm("Defaults", R"(
field 1 1 fattr.currfld$="word" type.letter="s" attr.digv=8 attr.echo=1
field 2 1 fattr.currfld$="count" type.letter="l" attr.digv=4 attr.echo=1
)"));
  // Both variables first get other values, so the empty text and the 0 can only come from
  // set.fields.default.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"=", {"[word]", "\"abc\""}},
      {"=", {"[count]", "7"}},
      {"set.fields.default", {}, "0"},
      {"?", {"@word:S8", "@count"}, "|0"},
  });
}

// A form with tabs (a fast form 4 of form type 5): the program puts the fields on their tabs
// (attrdf.frmn, which no file record carries) and sets the number of tabs; goto.form and
// goto.next.form choose the tab, and field navigation stays on it.
TEST_F(FormControl, TabFormNavigationStaysOnTheCurrentTab) {
  std::string error;
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  std::string tabs = kFast;
  // Turns the shared fast form into one with tabs: the 13 characters of "fattr.ftype=1" are
  // replaced by a text of the same length with type 5. If kFast lost that text, replace would
  // throw.
  tabs.replace(tabs.find("fattr.ftype=1"), 13, "fattr.ftype=5");
  Add("F_FORM:fa", tabs);
  // Puts fa and fc on tab 1 and fb on tab 2, then sets two tabs; tabs 0 and 3 are refused. On tab
  // 1 next.field jumps from fa over fb to fc and then fails, and first, last and previous move
  // only between fa and fc. Command 32 goes to tab 2, where fb is both first and last, and a
  // second 32 answers -1 because there is no third tab.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.fast.form", {}, "0"},
      {"form.control", {"1"}, "0"},
      {"form.control", {"6"}, "0"},  // as read, every field stands on tab 0, and so does form.curr
      {"form.control", {"36", "1"}, "0"},
      {"change.form.field", {"[attrdf.frmn]", "1"}, "0"},
      {"form.control", {"36", "2"}, "0"},
      {"change.form.field", {"[attrdf.frmn]", "2"}, "0"},
      {"form.control", {"36", "3"}, "0"},
      {"change.form.field", {"[attrdf.frmn]", "1"}, "0"},
      {"=", {"[fattr.nrtabs]", "2"}},
      {"form.control", {"30", "3"}, "-1"},
      {"form.control", {"30", "0"}, "-1"},
      {"form.control", {"30", "1"}, "0"},
      {"form.control", {"6"}, "0"},
      {"next.field", {}, "0"},
      {"?", {"@fattr.currfld$:S32", "@form.curr"}, "fc|1"},
      {"next.field", {}, "-1"},
      {"form.control", {"8"}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fa"},
      {"form.control", {"9"}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fc"},
      {"init.prev", {}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fa"},
      {"form.control", {"32"}, "0"},
      {"init.first", {}, "0"},
      {"?", {"@fattr.currfld$:S32", "@form.curr"}, "fb|2"},
      {"next.field", {}, "-1"},
      {"init.last", {}, "0"},
      {"?", {"@fattr.currfld$:S32"}, "fb"},
      {"form.control", {"32"}, "-1"},
  }, "", "symbol attrdf.frmn LONG|EXTERN\nsymbol fattr.nrtabs LONG|EXTERN\n");
}

// fmin and fmax without a variable ask the current field's domain; the enumerate field takes its
// texts, an empty text as 0, and refuses a text the domain does not have.
TEST_F(FormControl, BoundsOfTheCurrentFieldAndEnumerateInput) {
  std::string error;
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  Add("F_FORM:fa", R"F(format plain
size 10 40
geometry 0 0 0
form fattr.descr$="Dom"
field 1 1 fattr.currfld$="small" attr.domain$="tdsmall" attr.digv=6 attr.echo=1 attr.deflt$="12"
field 2 1 fattr.currfld$="kind" attr.domain$="tdkind" attr.digv=6 attr.echo=1 attr.inpfld=1
)F");
  // Key 24 followed by Enter hands in an empty text for the first input. "Two" serves the second,
  // and the third refuses "bad" before it takes "One".
  Keys(Then({24, kEnter}, Then(WithEnter("Two"), Then({24}, Then(WithEnter("bad"), Then({24}, WithEnter("One")))))));
  // The bounds are recorded while "small" is still the current field. kind is set to 1 before the
  // first input, so the 0 after it comes from the empty text. A 5 assigned by the program passes
  // no editor, and only check.domain finds it.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a"})}},
      {"read.form", {}, "0"},
      {"!" + std::string(kShowBounds), {}},
      {"set.fields.default", {}, "0"},
      {"?", {"@small", "@kind"}, "12|0"},
      {"next.field", {}, "0"},
      {"=", {"[kind]", "1"}},
      {"input.field", {}, "0"},
      {"?", {"@kind"}, "0"},
      {"input.field", {}, "0"},
      {"?", {"@kind"}, "2"},
      {"input.field", {}, "0"},
      {"?", {"@kind"}, "1"},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "0||"},
      {"=", {"[kind]", "5"}},
      {"check.domain", {"@fld:S20", "@msg:S20"}, "2|kind|"},
  });
  EXPECT_EQ(Shown(), std::vector<std::string>{"Unknown enum"});
  // The range of tdsmall. "none" here would mean that a bound was missing for the current field.
  EXPECT_EQ(Bounds(), "-32768..32767");
}

// check.all.domain tests all columns of a table and names the one that fails; an unknown table
// answers 1 and leaves both texts empty.
TEST_F(FormControl, TableColumnsCheckedAndRounded) {
  std::string error;
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  // 1000.0 has too many digits before the point. 12.3456 passes although it has more decimals than
  // tdprice keeps, and the column text stays "price" from the failure before. table.round then
  // brings it to two decimals, 12.35, even though the code 7 is still outside its enumeration.
  RunTable({
      {"check.all.domain", {"\"tdnone\"", "@col:S20", "@msg:S20"}, "1||"},
      {"=", {"[tdtst100.code]", "1"}},
      {"=", {"[tdtst100.price]", "1000.0"}},
      {"check.all.domain", {"\"tdtst100\"", "@col:S20", "@msg:S20"}, "2|price|"},
      {"=", {"[tdtst100.price]", "12.3456"}},
      {"check.all.domain", {"\"tdtst100\"", "@col:S20", "@msg:S20"}, "0|price|"},
      {"=", {"[tdtst100.code]", "7"}},
      {"check.all.domain", {"\"tdtst100\"", "@col:S20", "@msg:S20"}, "2|code|"},
      {"table.round", {"\"tdtst100\""}, "0"},
      {"?", {"@tdtst100.price:D"}, "12.35"},
  }, "", "symbol tdtst100.code LONG|EXTERN\n");
}

TEST_F(FormControl, ArcsAndPiesCreatedChangedAndRead) {
  // The peer's answer to the later get.pie, prepared before the program runs; the call expects its
  // six values after the object type in the output variables.
  Serve(DsMessageType::GetSubObject, {{DsAttr::DsNobjectType, 7}, {DsAttr::DsNx, 1}, {DsAttr::DsNy, 2},
                                      {DsAttr::DsNwidth, 30}, {DsAttr::DsNheight, 40}, {DsAttr::DsNangle, 90},
                                      {DsAttr::DsNrotation, 180}});
  // The results 1 and 2 of the create calls are the numbers by which change.arc and get.pie name
  // the shapes afterwards.
  RunTable({
      {"create.arc", {"30", "4", "-1", "10", "20", "100", "50", "0", "360"}, "1"},
      {"create.pie", {"30", "4", "0", "1", "2", "3", "4", "5", "6"}, "2"},
      {"!change.arc", {"1", "30", "11", "21", "101", "51", "45", "90"}},
      {"get.pie", {"30", "2", "@x", "@y", "@w", "@h", "@a", "@r"}, "1|1|2|30|40|90|180"},
  });
  std::vector<std::string> got = Requests();
  // The four calls must have sent their requests before these are indexed in call order.
  ASSERT_GE(got.size(), 4u);
  EXPECT_NE(got[0].find("DsNobjectType=DsCbarMenu"), std::string::npos) << got[0];  // 6, as the peer names it
  EXPECT_NE(got[0].find("DsNx=10 DsNy=20 DsNwidth=100 DsNheight=50 DsNangle=0 DsNrotation=360"), std::string::npos)
      << got[0];
  EXPECT_NE(got[1].find("DsNobjectType=DsCpopupMenu"), std::string::npos) << got[1];  // 7
  // Compared whole, so a missing or extra attribute fails too. The parent is 1, the number
  // create.arc returned.
  EXPECT_EQ(got[2], "ChangeSubObject process=P object=30 DsNparent=1 DsNx=11 DsNy=21 DsNwidth=101 DsNheight=51 "
                    "DsNangle=45 DsNrotation=90");
  EXPECT_NE(got[3].find("GetSubObject process=P object=30 DsNparent=2"), std::string::npos) << got[3];
}

// Positions, sizes, forms without their window steps, current keys and the field at a position.
TEST_F(FormControl, PositionsSizesKeysAndSelectedFields) {
  std::string error;
  // The fields of the form "fk" are columns of tdtst100, whose key 1 consists of code; the current
  // key set and reset below depends on it.
  ASSERT_TRUE(ddasm_use(kDictionary, &error)) << error;
  Add("F_FORM:fa", kFormA);
  Add("F_FORM:fo", Occurrences(1));
  Add("F_FORM:fk", R"(format plain
size 4 30
geometry 0 0 0
form fattr.descr$="Keys"
field 1 1 fattr.currfld$="tdtst100.code" attr.digv=6 attr.echo=1
field 2 1 fattr.currfld$="tdtst100.price" attr.digv=6 attr.echo=1
)");
  // Command 24 takes column and row counted from 1, while form descriptions count from 0. fb at
  // row 2, column 1 with 5 digits covers columns 2 to 6 of row 3, so 6,3 finds field 2. The third
  // occurrence of "line" lies at row 2 + 2, hence row 5, and columns 5 to 7. Impossible sizes and
  // unknown forms answer -1, an unknown key -2. Setting key 1 gives attr.currkey 1, and command 23
  // brings it back to 0.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"a", "o", "k"})}},
      {"read.form", {}, "0"},
      // fattr.step 0: a field matches in its own occurrence only.
      {"form.control", {"24", "2", "2", "@fid", "@occ"}, "1|1|1"},
      {"form.control", {"24", "6", "3", "@fid", "@occ"}, "1|2|1"},
      {"form.control", {"24", "2", "9", "@fid", "@occ"}, "0|0|0"},
      {"form.control", {"26", "3", "5"}, "0"},
      {"?", {"@fattr.row", "@fattr.col"}, "3|5"},
      {"form.control", {"27", "-5", "30"}, "-1"},
      {"form.control", {"27", "8", "100000"}, "-1"},
      {"form.control", {"27", "8", "30"}, "0"},
      {"?", {"@fattr.height", "@fattr.width"}, "8|30"},
      {"form.control", {"30", "9"}, "-1"},
      {"form.control", {"30", "2"}, "0"},
      {"?", {"@form.curr", "@form.prev"}, "2|1"},
      // The horizontal form of three occurrences a row apart: the third occurrence of "line".
      {"form.control", {"24", "6", "5", "@fid", "@occ"}, "1|2|3"},
      {"form.control", {"24", "6", "6", "@fid", "@occ"}, "0|0|0"},
      {"form.control", {"32"}, "0"},
      {"?", {"@form.curr"}, "3"},
      {"form.control", {"22", "1", "\"tdtst100\""}, "0"},
      {"form.control", {"22", "5", "\"tdtst100\""}, "-2"},
      {"get.attrs", {}, "0"},
      {"?", {"@attr.currkey", "@fattr.currfld$:S32"}, "1|tdtst100.code"},
      {"form.control", {"23", "1", "\"tdtst100\""}, "0"},
      {"get.attrs", {}, "0"},
      {"?", {"@attr.currkey"}, "0"},
      {"form.control", {"36", "99"}, "-1"},
      {"form.control", {"31"}, "0"},
      {"?", {"@form.curr"}, "1"},
  }, "", "symbol tdtst100.code LONG|EXTERN\nsymbol tdtst100.price DOUBLE|EXTERN\n");
  std::vector<std::string> got = Requests();
  std::string all;
  for (const std::string &r : got) all += r + "\n";
  // The program's position 3,5 goes out as 2,4, since the display counts from 0. The size 8 by 30
  // is sent unchanged.
  EXPECT_NE(all.find("DsNtype=24 DsNrow=2 DsNcolumn=4"), std::string::npos) << all;
  EXPECT_NE(all.find("DsNtype=25 DsNrows=8 DsNcolumns=30"), std::string::npos) << all;
}

// Marks occurrences of the repeated field "line"; "head", which appears once, gets no mark.
TEST_F(FormControl, MarkOccurrenceAndDefaults) {
  Add("F_FORM:fo", Occurrences(1));
  // Occurrences 0 and 4 lie outside the three of the form and are refused with the mode 16, but 0
  // passes with 144. line is set to 5 first, so the 0 at the end shows that set.fields.default
  // reached it.
  RunTable({
      {"!" + std::string(text_test::kFeed), {Feed({"o"})}},
      {"read.form", {}, "0"},
      {"mark.occurrence", {"0", "16"}, "-1"},
      {"mark.occurrence", {"4", "16"}, "-1"},
      {"mark.occurrence", {"2", "16"}, "0"},
      {"mark.occurrence", {"0", "144"}, "0"},
      {"mark.occurrence", {"3", "33"}, "0"},
      {"=", {"[line]", "5"}},
      {"set.fields.default", {}, "0"},
      {"?", {"@line", "@head"}, "0|0"},
  });
  std::vector<std::string> got = Requests();
  std::vector<std::string> marks;
  for (const std::string &r : got)
    if (r.find("DsNtype=20 ") != std::string::npos) marks.push_back(r.substr(r.find("DsNrow=")));
  // Only the three accepted calls send a mark. The row is 2 + occurrence - 1, so occurrence 2
  // gives row 3, 0 gives row 1 and 3 gives row 4. The 3 columns are the field's attr.digv. The
  // modes 16 and 144 both go out as 1, and 33 as 2.
  std::vector<std::string> want = {
      "DsNrow=3 DsNcolumn=4 DsNcolumns=3 DsNmode=1 DsNattribute=1024",
      "DsNrow=1 DsNcolumn=4 DsNcolumns=3 DsNmode=1 DsNattribute=1024",
      "DsNrow=4 DsNcolumn=4 DsNcolumns=3 DsNmode=2 DsNattribute=1024",
  };
  EXPECT_EQ(marks, want);
}

}  // namespace
