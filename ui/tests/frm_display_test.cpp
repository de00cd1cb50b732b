// Forms and menus as the display server receives them, from assembled programs on the shell's
// loop over files of the form writer: read.form's windows, texts and looks (the last form read
// first, the first form active), the fields' variables; menu.control's windows, items, highlight,
// positions, pages by window, header items and the end of a menu.
#include <gtest/gtest.h>
#include <map>
#include <sys/utsname.h>
#include <unistd.h>
#include <string>

#include "base/al_expr.h"
#include "base/al_timing.h"
#include "base/services.h"
#include "text/tss_locale.h"
#include "tools/ddasm.h"
#include "tools/formasm.h"
#include "ui/frm_builtins.h"
#include "ui/frm_menu.h"
#include "ui/frm_read.h"
#include "ui/tests/ds_pair_fixture.h"
#include "vm/bi_process.h"
#include "vm/vm.h"
#include "vm/vm_builtins.h"
#include "vm/vm_symbol.h"
#include "vm/vsh_state.h"

namespace {

std::map<std::string, std::string> &Files() {
  static std::map<std::string, std::string> f;
  return f;
}

bool ReadTestFile(const std::string &names, std::string *bytes) {
  size_t from = 0;
  for (;;) {
    size_t semi = names.find(';', from);
    auto it = Files().find(names.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
    if (it != Files().end()) {
      *bytes = it->second;
      return true;
    }
    if (semi == std::string::npos) return false;
    from = semi + 1;
  }
}

void Add(const std::string &name, const std::string &description) {
  std::string bytes, error;
  ASSERT_TRUE(formasm_translate(description, &bytes, &error)) << error;
  Files()[name] = bytes;
}

// The feeding built-in gives the process its list of forms (the session's field of forms).
int FeedForms(int) {
  char list[512] = "";
  _get_sval(vm_regs.s_stack_top[0].sym, list, sizeof list, 0);
  frm_table_from_list(frm_process_table(cur_proc), list, -1);
  return BI_DONE;
}

// The showing built-in records the kind and size of a variable named by its argument.
int ShowVariable(int) {
  char name[64] = "";
  _get_sval(vm_regs.s_stack_top[0].sym, name, sizeof name, 0);
  vm_symbol *s = sym_lookup(vm_regs.proc_externs, name);
  std::string line = !s ? "none" : (s->flags & SYM_STRING) ? "text " + std::to_string(s->sym_size)
                                   : (s->flags & SYM_DOUBLE) ? "double"
                                                             : "long";
  text_test::Lines().push_back(line);
  return BI_DONE;
}

// The field built-in records what the reading made of a field of the current form: its
// variable's kind, attr.search, attr.mandatory, attr.divf, attr.imax and the default's value.
int ShowField(int) {
  char name[64] = "";
  _get_sval(vm_regs.s_stack_top[0].sym, name, sizeof name, 0);
  FrmTable *t = frm_process_table(cur_proc);
  frm_form *form = t && !t->forms.empty() ? t->forms.back().get() : nullptr;
  auto it = form ? form->field_hash.find(name) : decltype(form->field_hash)::iterator();
  if (!form || it == form->field_hash.end()) {
    text_test::Lines().push_back("no field");
    return BI_DONE;
  }
  const frm_field &f = *it->second;
  std::string kind = !f.symbol                           ? "none"
                     : (f.symbol->flags & SYM_TSS_STRING) ? "mbtext"
                     : (f.symbol->flags & SYM_STRING)     ? "text"
                     : (f.symbol->flags & SYM_DOUBLE)     ? "double"
                                                          : "long";
  int32_t deflt = f.deflt_code ? yy_expr_eval_long(f.deflt_code, 0) : -1;
  text_test::Lines().push_back(kind + " search=" + std::to_string(f.search) + " mandatory=" + std::to_string(f.mandatory) +
                               " divf=" + std::to_string(f.divf) + " imax=" + std::to_string(f.imax) +
                               " deflt=" + std::to_string(deflt) + " inpc=" + (f.inpc_code ? "1" : "0"));
  return BI_DONE;
}

constexpr const char *kShowField = "times.lines";

std::string Entry(const std::string &code) {
  std::string e = code;
  e.resize(14, ' ');
  return e + "00  ";
}

class FormDisplay : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    frm_install();
    Files().clear();
    frm_file_reader = ReadTestFile;
    lang_set_direction_reader([](const char *) { return 0; });
    builtin_install(text_test::kFeed, FeedForms);
    builtin_install(text_test::kShowLanguages, ShowVariable);
    builtin_install(kShowField, ShowField);
  }
  void TearDown() override {
    frm_file_reader = frm_read_logical;
    lang_set_direction_reader(nullptr);
    DsPairTest::TearDown();
  }
};

const char kFormA[] = R"(format plain
size 10 40
geometry 0 3 4
form fattr.descr$="Orders" fattr.rbox=1 fattr.tbox=2 fattr.cfba=7 fattr.coba=1 fattr.cfbn=6 fattr.cobn=1 fattr.cosa=4 fattr.cosn=5
text 2 1 5 "Order"
field 1 1 fattr.currfld$="known" type.letter="l"
field 2 1 fattr.currfld$="newtext" type.letter="s" attr.difl=0 attr.digv=12
field 3 1 fattr.currfld$="newamount" type.letter="f"
)";

const char kFormB[] = R"(format plain
size 5 20
geometry 0 1 2
form fattr.descr$="Lines" fattr.cosa=3 fattr.cosn=3
text 0 0 0 "Line"
)";

TEST_F(FormDisplay, ReadFormCreatesWindowsDrawsTextsAndSetsLooks) {
  Add("F_FORM:fa", kFormA);
  Add("F_FORM:fb", kFormB);
  RunText(text_test::Program({
      {"!" + std::string(text_test::kFeed), {"\"" + Entry("a") + Entry("b") + "\""}},
      {"read.form", {}, "0"},
      {"?", {"@number.forms"}, "2"},
      {"!" + std::string(text_test::kShowLanguages), {"\"newtext\""}},
      {"!" + std::string(text_test::kShowLanguages), {"\"newamount\""}},
      {"!" + std::string(text_test::kShowLanguages), {"\"known\""}},
  }, "symbol known LONG|EXTERN\n"));
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 5u) << AllMessages();
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[1], "2");
  EXPECT_EQ(lines[2], "text 12");  // made for the field: a text of its length
  EXPECT_EQ(lines[3], "double");
  EXPECT_EQ(lines[4], "long");
  std::vector<std::string> got = Requests();
  std::string all;
  for (const std::string &r : got) all += r + "\n";
  // fb first (the walk goes from the last form back), inactive; then fa, the first, active.
  std::vector<std::string> want = {
      "CreateCWindow process=P object=B DsNparent=0 DsNtype=1 DsNcolumn=2 DsNrow=1 DsNcolumns=21 DsNrows=6 "
      "DsNforeground=7 DsNbackground=3",
      "PrintString process=P object=B DsNx=0 DsNy=0 DsNattribute=0 DsNstring=\"Line\"",
      "ChangeCWindow process=P object=B DsNtype=6 DsNbackground=3",
      "CreateCWindow process=P object=A DsNparent=0 DsNtype=1 DsNcolumn=4 DsNrow=3 DsNcolumns=41 DsNrows=11 "
      "DsNforeground=7 DsNbackground=4",
      "PrintString process=P object=A DsNx=2 DsNy=1 DsNattribute=1280 DsNstring=\"Order\"",
      "DrawCPrim process=P object=A DsNtype=20 DsNcodeFeature=2 DsNattribute=" + std::to_string((1 << 4 | 7) << 8),
      "ChangeCWindow process=P object=A DsNtype=6 DsNbackground=4",
  };
  const std::vector<std::string> &requests = got;
  ASSERT_EQ(requests.size(), want.size()) << all;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(requests[0], m, std::regex("object=([0-9]+)")));
  std::string b = m[1];
  ASSERT_TRUE(std::regex_search(requests[3], m, std::regex("object=([0-9]+)")));
  std::string a = m[1];
  EXPECT_NE(a, b);
  for (size_t i = 0; i < want.size(); i++) {
    std::string w = std::regex_replace(want[i], std::regex("object=B"), "object=" + b);
    w = std::regex_replace(w, std::regex("object=A"), "object=" + a);
    EXPECT_EQ(requests[i], w);
  }
}

// A fast form over a dictionary table whose key 1 is (orno, line): line is the search field (the
// last key column entered before the stop mark), orno mandatory; the fields without a variable
// get one of their kind; a default that starts with "fmax(" gives attr.divf 1 in UTF-T only.
const char kFastForm[] = R"F(format fast4
form fattr.ftype=1
field fattr.currfld$="tdsls040.orno" attr.inpfld=1 attr.deflt$="1+2"
field fattr.currfld$="tdsls040.line" attr.inpfld=1
field fattr.currfld$="free" attr.inpfld=1 attr.domain$="tdnama" attr.maxlen=20 attr.diga=20 attr.deflt$="fmax(free)"
field fattr.currfld$="stop" attr.inpfld=3 attr.domain$="tdqty"
field fattr.currfld$="tdsls040.amnt" attr.inpfld=1
)F";

TEST_F(FormDisplay, FieldsOfAFastFormOverTheDictionary) {
  std::string error;
  ASSERT_TRUE(ddasm_use("domain tdnama s clen=30\n"
                        "domain tdqty l digv=6\n"
                        "table tdsls040\n"
                        "  column orno domain=tdqty fill\n"
                        "  column line domain=tdqty\n"
                        "  column amnt domain=tdqty\n"
                        "  key 1 parts=orno,line\n",
                        &error))
      << error;
  Add("F_FORM:fa", kFastForm);
  for (int mode : {2, 1}) {
    SCOPED_TRACE(mode);
    TSSset_store_mode(mode);
    text_test::Lines().clear();
    vm_test::AllEnded() = false;
    RunText(text_test::Program({
        {"=", {"[main.table$]", "\"tdsls040\""}},
        {"!" + std::string(text_test::kFeed), {"\"" + Entry("a") + "\""}},
        {"read.fast.form", {}, "0"},
        {"!" + std::string(kShowField), {"\"tdsls040.orno\""}},
        {"!" + std::string(kShowField), {"\"tdsls040.line\""}},
        {"!" + std::string(kShowField), {"\"free\""}},
        {"!" + std::string(kShowField), {"\"tdsls040.amnt\""}},
    }, "symbol main.table$ STRING|EXTERN 20\n"));
    TSSset_store_mode(1);
    const std::vector<std::string> &lines = text_test::Lines();
    ASSERT_EQ(lines.size(), 5u) << AllMessages();
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "long search=0 mandatory=1 divf=0 imax=0 deflt=3 inpc=1");
    EXPECT_EQ(lines[2], "long search=1 mandatory=0 divf=0 imax=0 deflt=-1 inpc=1");
    EXPECT_EQ(lines[3], std::string("text search=0 mandatory=0 divf=") + (mode == 2 ? "1" : "0") + " imax=20 deflt=0 inpc=1");
    EXPECT_EQ(lines[4], "long search=0 mandatory=0 divf=0 imax=0 deflt=-1 inpc=1");  // after the stop mark
  }
  // No request: read.fast.form draws nothing.
  EXPECT_TRUE(Requests().empty());
}

// A multibyte field: a multibyte text variable, or a plain one in the single-byte text store.
TEST_F(FormDisplay, MultibyteFieldsInTheSingleByteStore) {
  Add("F_FORM:fa", "format fast4\nform fattr.ftype=1\nfield fattr.currfld$=\"mb\" type.letter=\"m\" attr.maxlen=5\n");
  for (bool multibyte : {true, false}) {
    SCOPED_TRACE(multibyte);
    vm_text.multibyte_store = multibyte ? +[] { return true; } : +[] { return false; };
    text_test::Lines().clear();
    vm_test::AllEnded() = false;
    RunText(text_test::Program({
        {"!" + std::string(text_test::kFeed), {"\"" + Entry("a") + "\""}},
        {"read.fast.form", {}, "0"},
        {"!" + std::string(kShowField), {"\"mb\""}},
    }));
    ASSERT_EQ(text_test::Lines().size(), 2u) << AllMessages();
    EXPECT_EQ(text_test::Lines()[1].substr(0, text_test::Lines()[1].find(' ')), multibyte ? "mbtext" : "text");
  }
}

// Two pages of two items each in row 2 (columns 2 and 20), the second page with an arrow back.
std::string MenuPage(int first, int tbox, const std::string &extra = "") {
  std::string d = "format menu\nsize 10 60\ngeometry 0 1 1\nform fattr.tbox=" + std::to_string(tbox) +
                  " fattr.descr$=\"Main\"\nheader 0 40 P width=6\n";
  for (int i = 0; i < 2; i++)
    d += "item 2 " + std::to_string(2 + 18 * i) + " number=" + std::to_string(first + i) + " text=\"item" +
         std::to_string(first + i) + "\" kind=\"p\" code=\"prog\" colour1=" + std::to_string(i ? 3 : 2) +
         " colour2=1\n";
  return d + extra;
}

TEST_F(FormDisplay, MenuWindowsItemsHighlightAndEnd) {
  Add("F_MENU:tdmn1", MenuPage(1, 0));
  Add("{nofdlog}F_MENU:tdmn2", MenuPage(3, 0, "text 50 8 0 \"<-\"\n"));
  RunText(text_test::Program({
      {"menu.control", {"19", "\"tdmn1\""}, "1"},
      {"menu.control", {"5"}, "1"},
      {"menu.control", {"11"}, "1"},
      {"menu.control", {"15", "-1", "1", "1", "@item", "@window", "@level", "@link"}, "1|0|-1|0|-1"},
      {"menu.control", {"24", "@at", "@pages"}, "1|2|2"},
      {"menu.control", {"20"}, "1"},
      {"menu.control", {"21"}, "-1"},
  }));
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 7u) << AllMessages();
  EXPECT_EQ(lines[3], "1|0|-1|0|-1");
  EXPECT_EQ(lines[4], "1|2|2");
  std::vector<std::string> got = Requests();
  std::string all;
  for (const std::string &r : got) all += r + "\n";
  std::smatch m;
  ASSERT_GE(got.size(), 2u) << all;
  ASSERT_TRUE(std::regex_search(got[0], m, std::regex("CreateCWindow process=P object=([0-9]+)"))) << all;
  std::string w1 = m[1];
  ASSERT_TRUE(std::regex_search(got[1], m, std::regex("CreateCWindow process=P object=([0-9]+)"))) << all;
  std::string w2 = m[1];
  auto at = [&](const std::string &w) { return "PrintString process=P object=" + w + " "; };
  // Page 1 drawn: each item with its number (attribute from the first colour with bit 4 clear),
  // its text, the current item again highlighted (bit 4 of its first colour inverted), the
  // description in its header slot.
  std::vector<std::string> want = {
      at(w1) + "DsNx=2 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 2) * 256) + " DsNstring=\" 1\"",
      at(w1) + "DsNx=6 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 2) * 256) + " DsNstring=\"item1\"",
      at(w1) + "DsNx=20 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 3) * 256) + " DsNstring=\" 2\"",
      at(w1) + "DsNx=24 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 3) * 256) + " DsNstring=\"item2\"",
      at(w1) + "DsNx=6 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 6) * 256) + " DsNstring=\"item1\"",
      at(w1) + "DsNx=40 DsNy=0 DsNattribute=0 DsNstring=\"Main  \"",
  };
  size_t from = 2;
  for (const std::string &w : want) {
    size_t k = from;
    while (k < got.size() && got[k].rfind("PrintString", 0) != 0) k++;
    ASSERT_LT(k, got.size()) << all;
    EXPECT_EQ(got[k], w) << all;
    from = k + 1;
  }
  // Command 5: item 1 drawn normal, item 2 highlighted.
  EXPECT_NE(all.find(at(w1) + "DsNx=24 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 7) * 256) +
                     " DsNstring=\"item2\""),
            std::string::npos)
      << all;
  // Command 11: the second page comes to the front; command 21 destroys both windows.
  EXPECT_NE(all.find("ChangeObject process=P object=" + w2 + " DsNsetState=4"), std::string::npos) << all;
  EXPECT_NE(all.find("DestroyObject process=P object=" + w1), std::string::npos) << all;
  EXPECT_NE(all.find("DestroyObject process=P object=" + w2), std::string::npos) << all;
}

}  // namespace

namespace {

std::string Uname() {
  struct utsname u;
  return uname(&u) == 0 ? u.sysname : "";
}

std::string Host() {
  char h[256] = "";
  gethostname(h, sizeof h);
  return h;
}

TEST_F(FormDisplay, SystemTextsAndDatabaseServers) {
  // Without a server on the list: none counted, the first asked for is missing (505 in e).
  RunTable({
      {"get.system.info", {"1", "@t:S40"}, "1|Windows"},
      {"get.system.info", {"2", "@t:S40"}, "1|" + Uname()},
      {"get.system.info", {"3", "@t:S40"}, "1|" + Host()},
      {"get.system.info", {"5", "@t:S40"}, "1|"},
      {"get.system.info", {"11", "@t:S40"}, "0|"},
      {"get.system.info", {"0", "@t:S40"}, "0|"},
      {"get.db.count", {}, "0"},
      {"get.db.system.info", {"1", "103", "@t:S40"}, "-1|"},
      {"?", {"@e"}, "505"},
  });
}

// The kinds that come from the system queries: the host's address (Python's resolver agrees),
// the version table's items 4, 8 and 0, and the first word of the command line.
TEST_F(FormDisplay, SystemTextsFromTheQueriesAndTheVersionTable) {
  std::string address = ntv_test::CommandOutput(
      "python3 -c 'import socket\ntry: print(socket.gethostbyname(socket.gethostname()))\nexcept OSError: print()'");
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  auto saved_items = port_version_item;
  const char *saved_name = program_name;
  port_version_item = [](int item, const char *dflt) -> const char * {
    switch (item) {
      case 0: return "QX.9999";
      case 4: return "Linux-x86_64";
      case 8: return "7.1a.02";
      default: return dflt;
    }
  };
  program_name = "/opt/ntv/bin/ntvshell+dbgdata -x";
  RunTable({
      {"get.system.info", {"4", "@t:S40"}, "1|" + address},
      {"get.system.info", {"7", "@t:S40"}, "1|Linux-x86_64"},
      {"get.system.info", {"8", "@t:S40"}, "1|7.1a.02"},
      {"get.system.info", {"9", "@t:S40"}, "1|QX.9999"},
      {"get.system.info", {"10", "@t:S40"}, "1|/opt/ntv/bin/ntvshell"},
  });
  program_name = "+a b";  // the cut looks from the second character on
  port_version_item = [](int, const char *dflt) { return dflt; };
  RunTable({
      {"get.system.info", {"10", "@t:S40"}, "1|+a"},
      {"get.system.info", {"8", "@t:S40"}, "1|unknown"},  // an item the table does not have
  });
  port_version_item = saved_items;
  program_name = saved_name;
}

TEST(FormControlName, NamesTheRunningCommand) {
  EXPECT_STREQ(form_control_name(-1), "form.control");
  EXPECT_STREQ(frm_control_command_name(1), "first.form        ");
  EXPECT_STREQ(frm_control_command_name(13), "?(13)");
  EXPECT_STREQ(frm_control_command_name(41), "pop.frm.stat      ");
  EXPECT_EQ(frm_control_command_name(0), nullptr);
  EXPECT_EQ(frm_control_command_name(42), nullptr);
  // The registry's record of form.control carries the name function.
  frm_install();
  builtin_entry *e = builtin_lookup("form.control");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(builtin_name_of(e->function, -1), "form.control");
}

TEST(ProcessGroups, TheDebuggerContextsUnderItsFlag) {
  proc_header p{};
  p.pgrp = 5;
  int context = 0;
  auto saved = vm_debugger.debugged_pgrp;
  vm_debugger.debugged_pgrp = [](proc_header *) { return int32_t(9); };
  EXPECT_EQ(frm_group_of(&p), 5);
  p.dbg_state = &context;
  EXPECT_EQ(frm_group_of(&p), 5);  // the flag is not set
  p.regs.vm_flags |= 0x200;
  EXPECT_EQ(frm_group_of(&p), 9);
  p.dbg_state = nullptr;
  EXPECT_EQ(frm_group_of(&p), 5);  // no context
  vm_debugger.debugged_pgrp = saved;
}

int &Reads() {
  static int n;
  return n;
}

TEST(Languages, DirectionAskedOncePerCode) {
  lang_set_direction_reader([](const char *language) {
    Reads()++;
    return language[0] == 'h' ? 1 : language[0] == 'x' ? -1 : 0;
  });
  Reads() = 0;
  EXPECT_EQ(lang_is_bidi("h"), 1);
  EXPECT_EQ(lang_is_bidi("h"), 1);
  EXPECT_EQ(Reads(), 1);  // the last code's answer is kept
  EXPECT_EQ(lang_is_bidi("2"), 0);
  EXPECT_EQ(lang_is_bidi("h"), 1);
  EXPECT_EQ(Reads(), 3);
  EXPECT_EQ(lang_is_bidi("x"), -1);  // the table cannot be read: asked again next time
  EXPECT_EQ(lang_is_bidi("x"), -1);
  EXPECT_EQ(Reads(), 5);
  lang_set_direction_reader(nullptr);
}

}  // namespace

namespace {

// mb.isbidi.language asks the languages table by the code it is given: 1 only for a language
// written right to left; a table that cannot be read answers 0 (and is asked again).
TEST_F(FormDisplay, BidiLanguageBuiltinAsksTheTableByCode) {
  lang_set_direction_reader([](const char *language) {
    Reads()++;
    return std::string(language) == "h" ? 1 : language[0] == 'x' ? -1 : 0;
  });
  Reads() = 0;
  RunTable({
      {"mb.isbidi.language", {"\"h\""}, "1"},
      {"mb.isbidi.language", {"\"h\""}, "1"},
      {"mb.isbidi.language", {"\"en\""}, "0"},
      {"mb.isbidi.language", {"\"x\""}, "0"},
      {"mb.isbidi.language", {"\"x\""}, "0"},
      {"mb.isbidi.language", {"\"\""}, "0"},
  });
  EXPECT_EQ(Reads(), 5);  // the repeated "h" is the kept answer; an unreadable table is not kept
}

}  // namespace

namespace {

// The window of the current menu page, into the output argument.
int CurrentWindow(int) {
  put_lval(vm_regs.s_stack_top[0].sym, cur_proc ? cur_proc->window : 0);
  return BI_DONE;
}

TEST_F(FormDisplay, MenuPositionsPagesByWindowAndMenusBefore) {
  builtin_install("times.on", CurrentWindow);
  Add("F_MENU:tdmx1", MenuPage(1, 0));
  Add("{nofdlog}F_MENU:tdmx2", MenuPage(3, 0, "text 50 8 0 \"<-\"\n"));
  Add("F_MENU:tdmy1", MenuPage(7, 0));
  RunText(text_test::Program({
      {"menu.control", {"19", "\"tdmx1\""}},
      {"!times.on", {"@w1"}},
      {"menu.control", {"15", "[w1]", "25", "3", "@item", "@window", "@level", "@link"}},  // on item 2's text
      {"menu.control", {"15", "[w1]", "40", "3", "@item", "@window", "@level", "@link"}},  // on nothing
      {"menu.control", {"11"}},
      {"!times.on", {"@w2"}},
      {"menu.control", {"15", "[w2]", "51", "9", "@item", "@window", "@level", "@link"}},  // on "<-"
      {"menu.control", {"17", "1", "[w1]"}},
      {"menu.control", {"24", "@at", "@pages"}},
      {"menu.control", {"19", "\"tdmy1\""}},
      {"menu.control", {"15", "[w1]", "3", "3", "@item", "@window", "@level", "@link"}},  // the menu before
      {"menu.control", {"21"}},
      {"menu.control", {"22"}},
  }));
  const std::vector<std::string> &l = text_test::Lines();
  ASSERT_EQ(l.size(), 13u) << AllMessages();
  const std::string w1 = l[1], w2 = l[5];
  EXPECT_NE(w1, w2);
  EXPECT_EQ(l[2], "1|2|" + w1 + "|0|-1");
  EXPECT_EQ(l[3], "1|0|" + w1 + "|0|-1");
  EXPECT_EQ(l[6], "1|0|" + w2 + "|0|1");
  EXPECT_EQ(l[8], "1|1|2");  // page 1 again by its window
  EXPECT_EQ(l[10], "1|1|" + w1 + "|1|-1");
  EXPECT_EQ(l[11], "1");  // the menu before is current again
  EXPECT_EQ(l[12], "tdmx1");
  std::string all;
  for (const std::string &r : Requests()) all += r + "\n";
  EXPECT_NE(all.find("ChangeObject process=P object=" + w1 + " DsNsetState=4"), std::string::npos) << all;
}

TEST_F(FormDisplay, PagesThatShareAWindow) {
  Add("F_MENU:tdms1", MenuPage(1, 1));
  Add("{nofdlog}F_MENU:tdms2", MenuPage(3, 1));
  RunText(text_test::Program({
      {"menu.control", {"19", "\"tdms1\""}, "1"},
      {"menu.control", {"11"}, "1"},
  }));
  std::vector<std::string> got = Requests();
  int creates = 0, clears = 0;
  std::string all;
  for (const std::string &r : got) {
    all += r + "\n";
    creates += r.rfind("CreateCWindow", 0) == 0;
    clears += r.find("ChangeCWindow") == 0 && r.find("DsNtype=2 ") != std::string::npos;
  }
  EXPECT_EQ(creates, 1) << all;
  // Cleared before page 2 is drawn over page 1, before page 1 (the starting page) is drawn again,
  // and before page 2 is drawn for command 11.
  EXPECT_EQ(clears, 3) << all;
  EXPECT_NE(all.find("DsNstring=\"item3\""), std::string::npos) << all;
}

}  // namespace

namespace {

// The selected item's data (command 13) starts its program; the item's form type becomes the
// process's forced form type.
TEST_F(FormDisplay, TheSelectedItemStartsItsProgram) {
  vm_process_builtins_install();
  std::string error;
  ASSERT_TRUE(objasm_write_file(text_test::Program({{"=", {"@n", "42"}}, {"?", {"@n"}, "42"}}),
                                vm_test::RunInst().ObjectFile("otdchild"), &error))
      << error;
  Add("F_MENU:tdmp1", "format menu\nsize 10 60\nitem 2 2 number=1 text=\"Orders\" kind=\"p\" code=\"otdchild\" "
                      "ftype=3 descr=\"Order entry\"\n");
  RunText(text_test::Program({
      {"menu.control", {"19", "\"tdmp1\""}},
      {"menu.control", {"13", "@kind", "@code:S20", "@text:S40", "@descr:S40"}},
      {"activate", {"[code]"}},
  }));
  const std::vector<std::string> &l = text_test::Lines();
  ASSERT_GE(l.size(), 4u) << AllMessages();
  EXPECT_EQ(l[1], "1|1|otdchild|Orders|Order entry");
  EXPECT_NE(l[2], "0");  // the child's pid
  EXPECT_EQ(l.back(), "42");  // the child ran
}

}  // namespace

namespace {

// Under the start-up timing trace read.fast.form times itself in its own sample.
TEST_F(FormDisplay, ReadFastFormTimesItself) {
  Add("F_FORM:fa", "format fast4\nform fattr.ftype=1\nfield fattr.currfld$=\"known\" type.letter=\"l\"\n");
  lts_timing = 1;
  testing::internal::CaptureStderr();
  RunText(text_test::Program({
      {"!" + std::string(text_test::kFeed), {"\"" + Entry("a") + "\""}},
      {"read.fast.form", {}, "0"},
      {"read.fast.form", {}, "0"},
  }, "symbol known LONG|EXTERN\n"));
  lts_timing = 0;
  // The end of the timed process reports the samples to the trace (here standard error).
  std::string report = testing::internal::GetCapturedStderr() + vm_test::Trace();
  timing_sample_reset_for_test();
  vm_start_timing_reset_for_test();
  EXPECT_NE(report.find("read.fast.form: sample"), std::string::npos) << report;
  EXPECT_NE(report.find("(  2 intervals"), std::string::npos) << report;
}

}  // namespace

namespace {

// A field whose kind cannot be shown stops the process with the reason.
TEST_F(FormDisplay, FieldsThatCannotBeShownStopTheProcess) {
  struct Case {
    const char *field, *want;
  } cases[] = {
      {"fattr.currfld$=\"enumf\" type.letter=\"e\"", "Bitset or Enum enumf without domain."},
      {"fattr.currfld$=\"setf\" type.letter=\"p\"", "Bitset or Enum setf without domain."},
      {"fattr.currfld$=\"oddf\" type.letter=\"z\"", "Unknown 'oddf' flag 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    Add("F_FORM:fa", std::string("format fast4\nform fattr.ftype=1\nfield ") + c.field + "\n");
    text_test::Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    testing::internal::CaptureStderr();
    RunText(text_test::Program({
        {"!" + std::string(text_test::kFeed), {"\"" + Entry("a") + "\""}},
        {"read.fast.form", {}, "0"},
    }));
    std::string said = testing::internal::GetCapturedStderr() + AllMessages();
    for (const std::string &r : Requests()) said += r + "\n";
    EXPECT_NE(said.find(c.want), std::string::npos) << said;
    EXPECT_TRUE(text_test::Lines().empty());  // read.fast.form did not come back
  }
}

}  // namespace

namespace {

// In a right-to-left language the item texts stand left of their numbers: the text ends three
// columns before the number's column, the number one column to its left; positions count so.
TEST_F(FormDisplay, RightToLeftMenus) {
  lang_set_direction_reader([](const char *) { return 1; });
  builtin_install("times.on", CurrentWindow);
  Add("F_MENU:tdmr1", MenuPage(1, 0));
  RunText(text_test::Program({
      {"menu.control", {"19", "\"tdmr1\""}},
      {"!times.on", {"@w"}},
      {"menu.control", {"15", "[w]", "13", "3", "@item", "@window", "@level", "@link"}},  // on item 2's text
      {"menu.control", {"15", "[w]", "23", "3", "@item", "@window", "@level", "@link"}},  // right of its number
  }));
  const std::vector<std::string> &l = text_test::Lines();
  ASSERT_EQ(l.size(), 4u) << AllMessages();
  EXPECT_EQ(l[2], "1|2|" + l[1] + "|0|-1");
  EXPECT_EQ(l[3], "1|0|" + l[1] + "|0|-1");
  std::string all;
  for (const std::string &r : Requests()) all += r + "\n";
  EXPECT_NE(all.find("DsNx=19 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 3) * 256) + " DsNstring=\" 2\""),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("DsNx=12 DsNy=2 DsNattribute=" + std::to_string((1 * 16 + 3) * 256) + " DsNstring=\"item2\""),
            std::string::npos)
      << all;
}

}  // namespace
