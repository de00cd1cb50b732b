// Form control from assembled programs on the shell's loop over forms of the form writer: moves
// between forms and fields with their predefined variables, the state stack, stop marks, the
// field output built-ins as the display server receives them, attributes, domain checks and
// limits, occurrence marks, key comparison and the zoom's reset.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/al_date.h"
#include "tools/formasm.h"
#include "ui/frm_builtins.h"
#include "ui/frm_menu.h"
#include "ui/frm_control.h"
#include "ui/frm_read.h"
#include "ui/tests/ds_pair_fixture.h"
#include "vm/vm.h"
#include "vm/vm_builtins.h"
#include "vm/vm_symbol.h"

namespace {

std::map<std::string, std::string> &Files() {
  static std::map<std::string, std::string> f;
  return f;
}

bool ReadTestFile(const std::string &names, std::string *bytes) {
  auto it = Files().find(names.substr(0, names.find(';')));
  if (it == Files().end()) return false;
  *bytes = it->second;
  return true;
}

void Add(const std::string &name, const std::string &description) {
  std::string bytes, error;
  ASSERT_TRUE(formasm_translate(description, &bytes, &error)) << error;
  Files()[name] = bytes;
}

int FeedForms(int) {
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
constexpr const char *kShowName = "times.lines";

std::string Entry(const std::string &code) {
  std::string e = code;
  e.resize(14, ' ');
  return e + "00  ";
}

std::string Feed(std::initializer_list<const char *> codes) {
  std::string list;
  for (const char *c : codes) list += Entry(c);
  return "\"" + list + "\"";
}

class FormControl : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    frm_install();
    Files().clear();
    frm_file_reader = ReadTestFile;
    lang_set_direction_reader([](const char *) { return 0; });
    builtin_install(text_test::kFeed, FeedForms);
    builtin_install(kShowName, ShowControlName);
  }
  void TearDown() override {
    frm_file_reader = frm_read_logical;
    lang_set_direction_reader(nullptr);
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

const char kFormB[] = R"(format plain
size 5 20
geometry 0 1 2
form fattr.descr$="Lines"
field 0 0 fattr.currfld$="ga" type.letter="l" attr.digv=4 attr.echo=1
)";

TEST_F(FormControl, MovesBetweenFormsAndFields) {
  Add("F_FORM:fa", kFormA);
  Add("F_FORM:fb", kFormB);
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
      {"next.field", {"1"}, "0"},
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
  EXPECT_TRUE(Requests().empty());
}

TEST_F(FormControl, TheDebuggerNameCarriesTheCommandAndItsPadding) {
  RunTable({
      {"!" + std::string(kShowName), {"3"}},
      {"!" + std::string(kShowName), {"13"}},
      {"!" + std::string(kShowName), {"50"}},
  });
  ASSERT_EQ(text_test::Lines().size(), 3u);
  EXPECT_EQ(text_test::Lines()[0], "form.control.next.form" + std::string(9, ' '));
  EXPECT_EQ(text_test::Lines()[1], "form.control.?(13)");
  EXPECT_EQ(text_test::Lines()[2], "form.control");
}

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
  ASSERT_EQ(texts.size(), 4u) << all;
  EXPECT_EQ(texts[0], "DsNdata=\"*****\"");
  EXPECT_EQ(texts[1], "DsNdata=\"xxxxx\"");
  EXPECT_EQ(texts[2], "DsNdata=\"abc  \"");
  EXPECT_EQ(texts[3], "DsNdata=\"abcde\"");
  EXPECT_NE(all.find("DsNtype=9 DsNrow=1 DsNcolumn=1"), std::string::npos) << all;
  EXPECT_NE(all.find("DsNtype=17 DsNattribute=2"), std::string::npos) << all;
  EXPECT_NE(all.find("DsNtype=5 DsNforeground=3"), std::string::npos) << all;
}

}  // namespace
