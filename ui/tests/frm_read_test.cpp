// Reading forms: form tables from a session's list, the walks of read.form and read.fast.form
// over files written by the form writer (their order, numbering and failures), one form's
// fields, marks, links and header items, and the options and keys over an option file.
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "builtins/bi_predefined.h"
#include "tools/ddasm.h"
#include "tools/formasm.h"
#include "base/al_date.h"
#include "ui/frm_builtins.h"
#include "ui/frm_draw.h"
#include "ui/frm_options.h"
#include "ui/frm_read.h"
#include "vm/vm_process.h"
#include "vm/vm_quick.h"

namespace {

// A session's list entry: the 14-character code, the type digit, the mapping digit, two more.
std::string entry(const std::string &code, char type = '0', char map = '0') {
  std::string e = code;
  e.resize(14, ' ');
  return e + type + map + "  ";
}

struct Files {
  std::map<std::string, std::string> files;
  std::vector<std::string> reports;
  void add(const std::string &form, const std::string &description) {
    std::string bytes, error;
    ASSERT_TRUE(formasm_translate(description, &bytes, &error)) << error;
    files["F_FORM:" + form] = bytes;
  }
  FrmServices services() {
    return {[this](const std::string &name, std::string *bytes) {
              auto it = files.find(name);
              if (it == files.end()) return false;
              *bytes = it->second;
              return true;
            },
            // A column is a name with a table part.
            [](frm_field *f, frm_form *, bool) { return std::string(f->name).find('.') != std::string::npos; },
            [this](const std::string &text) { reports.push_back(text); }, nullptr, nullptr};
  }
};

const char kPlain[] = R"(format plain
size 10 40
geometry 0 3 4
geometry 2 5 6
form fattr.descr$="Orders" fattr.ftype=2
code 0a0b0c
option code=20 number=1 text="Zoom" key="z"
header 0 1 Y
header 0 2 Q
header 0 3 D width=5 word3=0x0701
field 1 1 fattr.currfld$="tdsls040.orno" attr.inpfld=3
field 2 1 fattr.currfld$="free" attr.inpfld=1 attr.element=4 type.letter="s"
choice 9 2 attr.deflt$="1" attr.message$="pick" attr.zoomcode=3 attr.maxlen=7 attr.cf=1 attr.color=2
field 3 1 fattr.currfld$="amount" type.letter="f"
)";

const char kFast[] = R"(format fast4
form fattr.ftype=1
field fattr.currfld$="a" type.letter="l"
field fattr.currfld$="tccom010.cuno" attr.domain$="tccuno"
)";

TEST(FormTable, FromTheSessionsList) {
  FrmTable t;
  frm_table_from_list(&t, entry("tdsls4101m000", '3', '1') + entry("tdsls4101m001") + entry("x", '7'), -1);
  ASSERT_EQ(t.forms.size(), 3u);
  EXPECT_STREQ(t.forms[0]->name, "ftdsls4101m000");
  EXPECT_EQ(t.forms[0]->ftype, 3);
  EXPECT_EQ(t.forms[0]->map_flag, 1);
  EXPECT_EQ(t.forms[0]->flags, FRM_FORM_FIRST);
  EXPECT_EQ(t.forms[1]->flags, 0);
  EXPECT_EQ(t.forms[2]->flags, FRM_FORM_LAST);
  EXPECT_EQ(t.forms[2]->sequence, 3);
  frm_table_from_list(&t, entry("a", '3') + entry("b", '4'), 9);
  EXPECT_EQ(t.forms[0]->ftype, 9);
  EXPECT_EQ(t.forms[1]->ftype, 9);
}

// The description of a process's form as rdi.session.form asks it: by the form's place and
// name, "" before the form is read, none for another name, place or process.
TEST(FormTable, TheDescriptionOfAProcesssForm) {
  Files files;
  files.add("fa", kPlain);
  std::string lines = kPlain;
  lines.replace(lines.find("\"Orders\""), 8, "\"Lines\"");
  files.add("fb", lines);
  proc_header p{};
  p.pid = 4242;
  FrmTable *t = frm_process_table(&p);
  ASSERT_NE(t, nullptr);
  frm_table_from_list(t, entry("a") + entry("b"), -1);
  EXPECT_STREQ(frm_form_description(&p, 1, "fa"), "");
  ASSERT_EQ(frm_read_forms(t, false, false, files.services()), 2);
  EXPECT_STREQ(frm_form_description(&p, 1, "fa"), "Orders");
  EXPECT_STREQ(frm_form_description(&p, 2, "fb"), "Lines");
  EXPECT_EQ(frm_form_description(&p, 1, "fb"), nullptr);
  EXPECT_EQ(frm_form_description(&p, 3, "fc"), nullptr);
  EXPECT_EQ(frm_form_description(&p, 0, "fa"), nullptr);
  proc_header other{};
  other.pid = 4243;
  EXPECT_EQ(frm_form_description(&other, 1, "fa"), nullptr);
  frm_forget_process(p.pid);
  EXPECT_EQ(frm_form_description(&p, 1, "fa"), nullptr);
}

TEST(ReadForms, OrderNumberingAndFailures) {
  Files files;
  for (const char *n : {"fa", "fb", "fc"}) files.add(n, kPlain);
  FrmTable t;
  frm_table_from_list(&t, entry("a") + entry("b") + entry("c"), -1);
  EXPECT_EQ(frm_read_forms(&t, false, false, files.services()), 3);
  EXPECT_EQ(t.forms[2]->seqno, 1);  // read.form: from the last back to the first
  EXPECT_EQ(t.forms[0]->seqno, 3);
  for (const char *n : {"fa", "fb", "fc"}) files.add(n, kFast);
  EXPECT_EQ(frm_read_forms(&t, true, false, files.services()), 3);
  EXPECT_EQ(t.forms[0]->seqno, 1);
  EXPECT_EQ(t.forms[2]->seqno, 3);
  // attr.uniq counts across the forms of the process, attr.id within each.
  EXPECT_EQ(t.forms[2]->fields[1].uniq, 6);
  EXPECT_EQ(t.forms[2]->fields[1].id, 2);
  EXPECT_TRUE(files.reports.empty());

  FrmTable none;
  frm_table_from_list(&none, "", -1);
  EXPECT_EQ(frm_read_forms(&none, false, false, files.services()), 0);

  // A missing file and a wrong magic end the walk; the forms read before stay.
  files.files.erase("F_FORM:fa");
  files.add("fb", kPlain);
  files.add("fc", kPlain);
  EXPECT_EQ(frm_read_forms(&t, false, false, files.services()), 0);
  EXPECT_EQ(files.reports, std::vector<std::string>{"Can't read form (fa)"});
  EXPECT_EQ(t.forms[2]->format, 2);
  files.files["F_FORM:fc"][1] = 0x04;
  files.reports.clear();
  EXPECT_EQ(frm_read_forms(&t, false, false, files.services()), 0);
  EXPECT_EQ(files.reports,
            (std::vector<std::string>{"special 14004 of (F_FORM:fc) incorrect", "Can't read form (fc)"}));
  // With its flag read.fast.form seeks the fast-form name first.
  files.add("fa             0", "format fast0\nfield 1 1 fattr.currfld$=\"x\"\n");
  files.add("fb", kFast);
  files.add("fc", kFast);
  files.reports.clear();
  EXPECT_EQ(frm_read_forms(&t, true, true, files.services()), 3);
  EXPECT_EQ(t.forms[0]->format, 0) << "fa came from its fast-form name";
}

TEST(ReadForms, OneFormsFieldsMarksAndItems) {
  Files files;
  files.add("fa", kPlain);
  FrmTable t;
  frm_table_from_list(&t, entry("a", '2'), -1);
  ASSERT_EQ(frm_read_forms(&t, false, false, files.services()), 1);
  frm_form &f = *t.forms[0];
  EXPECT_EQ(f.row, 5);  // the geometry entry of type 2
  EXPECT_EQ(f.col, 6);
  EXPECT_EQ(f.rows, 10);
  EXPECT_STREQ(f.descr, "Orders");
  ASSERT_EQ(f.fields.size(), 3u);
  const frm_field &orno = f.fields[0], &free = f.fields[1], &amount = f.fields[2];
  EXPECT_EQ(orno.inpfld, 1);  // 3: the stop mark, 1 and inpfld2 3
  EXPECT_EQ(orno.inpfld2, 3);
  EXPECT_TRUE(orno.field_flags & FRM_FIELD_STOP);
  EXPECT_EQ(free.inpfld, 1);
  EXPECT_FALSE(free.field_flags & FRM_FIELD_STOP);
  EXPECT_EQ(orno.element, 1);
  EXPECT_EQ(free.element, 4);
  EXPECT_EQ(orno.permission, 0);
  EXPECT_EQ(orno.dbase, 1);
  EXPECT_EQ(free.permission, 30);
  EXPECT_EQ(free.dbase, 0);
  EXPECT_EQ(free.type, 6);
  EXPECT_EQ(amount.type, 4);
  EXPECT_EQ(amount.id, 3);
  EXPECT_EQ(orno.row, 1);
  EXPECT_EQ(amount.row, 3);
  // The list, its ends and the hash.
  EXPECT_EQ(orno.field_flags & (FRM_FIELD_FIRST | FRM_FIELD_LAST), FRM_FIELD_FIRST);
  EXPECT_EQ(amount.field_flags & (FRM_FIELD_FIRST | FRM_FIELD_LAST), FRM_FIELD_LAST);
  EXPECT_EQ(orno.next_field, &free);
  EXPECT_EQ(amount.prev_field, &free);
  EXPECT_EQ(free.ring, &free);
  EXPECT_EQ(f.field_hash.at("amount"), &amount);
  // The choice item.
  EXPECT_TRUE(f.has_choice);
  EXPECT_EQ(f.choice_row, 9);
  EXPECT_STREQ(f.choice_value, "pick");
  EXPECT_EQ(f.choice_zoomcode, 3);
  EXPECT_EQ(f.choice_maxlen, 0);  // no value in a plain dump
  // Header items: "Y" with its default width, "D" with its own and its colour, "Q" ignored.
  EXPECT_EQ(f.items[5].present, 1);
  EXPECT_EQ(f.items[5].width, 12);
  EXPECT_EQ(f.items[2].width, 5);
  EXPECT_EQ(f.items[2].colour_high, 7);
  EXPECT_EQ(f.items[2].colour_low, 1);
  int present = 0;
  for (const frm_header_item &h : f.items) present += h.present;
  EXPECT_EQ(present, 2);
  // The option set: the code block but its last byte, and the form's own options.
  EXPECT_TRUE(opt_in_set(10, f.option_set));
  EXPECT_TRUE(opt_in_set(11, f.option_set));
  EXPECT_FALSE(opt_in_set(12, f.option_set));
  EXPECT_TRUE(opt_in_set(20, f.option_set));
  EXPECT_EQ(f.option_codes, "\x14");
}

TEST(ReadForms, ATypeAboveNineUsesTheFirstGeometryEntry) {
  Files files;
  files.add("fa", kPlain);
  FrmTable t;
  frm_table_from_list(&t, entry("a"), -1);
  t.forms[0]->ftype = 12;
  ASSERT_EQ(frm_read_forms(&t, false, false, files.services()), 1);
  EXPECT_EQ(t.forms[0]->row, 3);
  EXPECT_EQ(t.forms[0]->col, 4);
}

// Options over an option file: table 3 is "f", table 0 "c".
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text =
        "c005 01 02 Next:A:second:third\n"
        "c006 00 00 Back:\\n::\n"
        "c007 00 00 Again:A::\n"
        "f002 00 00 Zoom:Z::\n"
        "f004 00 00 Print:P::\n"
        "l007 00 00 seventh text\n";
    dtopt_parse(text.data(), text.size());
  }
  void TearDown() override { dtopt_parse("", 0); }
};

TEST_F(Options, KeysCodesAndTables) {
  EXPECT_EQ(opt_map_key('a'), 'A');
  EXPECT_EQ(opt_code_of_key(0, opt_map_key('a')), 5);  // the first entry with the key
  EXPECT_EQ(opt_map_key(512), 10);
  EXPECT_EQ(opt_code_of_key(0, opt_map_key(512)), 6);
  EXPECT_EQ(opt_map_key(600), -1);
  EXPECT_EQ(opt_map_key(-1), -1);
  EXPECT_EQ(opt_map_key(1108), 1108);
  EXPECT_EQ(opt_key_of_code(0, 7), 'A');
  EXPECT_EQ(opt_key_of_code(0, 99), 0);
  EXPECT_EQ(opt_table_letter(5), 0);
  EXPECT_EQ(opt_table_letter(27), 'O');
  EXPECT_EQ(opt_table_letter(28), 0);
  EXPECT_EQ(opt_count(0, nullptr), 3);
  OptEntry e;
  ASSERT_TRUE(opt_entry(0, nullptr, 0, &e));
  EXPECT_STREQ(e.text, "Next");
  EXPECT_STREQ(e.text2, "second");
  EXPECT_EQ(e.n1, 1);
  EXPECT_EQ(e.n2, 2);
  EXPECT_EQ(dtopt_text(0), nullptr);
  EXPECT_EQ(dtopt_text(51), nullptr);
}

TEST_F(Options, IsOptionOn) {
  frm_form form;
  form.occurnr = 2;
  form.options.push_back({"Own", "", "", "", 30, 0, 0, 0});
  frm_field text, number;
  text.type = 6;
  number.type = 2;
  number.multioccur = 1;
  EXPECT_EQ(opt_is_on(3, 2, &form, &text, '0'), 0);  // a text field
  EXPECT_EQ(opt_is_on(3, 2, &form, &number, '0'), 1);
  EXPECT_EQ(opt_is_on(3, 2, &form, nullptr, '0'), 0);
  EXPECT_EQ(opt_is_on(3, 4, &form, &number, '0'), 0);
  EXPECT_EQ(opt_is_on(3, 4, &form, &number, '1'), 1);
  EXPECT_EQ(opt_is_on(0, 70, &form, nullptr, '0'), 1);
  EXPECT_EQ(opt_is_on(0, 66, &form, nullptr, '0'), 0);
  EXPECT_EQ(opt_is_on(0, 66, &form, nullptr, '2'), 1);
  EXPECT_EQ(opt_is_on(0, 5, nullptr, nullptr, '0'), 0);
  EXPECT_EQ(opt_is_on(0, 5, &form, nullptr, '0'), 1);
  EXPECT_EQ(opt_is_on(0, 30, &form, nullptr, '0'), 1);  // the form's own
  EXPECT_EQ(opt_is_on(100, 30, &form, nullptr, '0'), 1);
  EXPECT_EQ(opt_is_on(100, 5, &form, nullptr, '0'), 0);
  EXPECT_EQ(opt_is_on(12, 5, &form, nullptr, '0'), 0);
}

}  // namespace

namespace {

// A field's column and domain from a dictionary described for the test.
TEST(FieldDomains, FromTheDictionary) {
  std::string error;
  ASSERT_TRUE(ddasm_use("domain tcnama s clen=30 conv=u lech=abc ilch=xyz oformat=O iformat=I err=bad\n"
                        "domain tcamnt f digv=9 diga=2 value=100\n"
                        "table tccom010\n"
                        "  column nama domain=tcnama\n",
                        &error))
      << error;
  frm_form form;
  frm_field col;
  col.name = "tccom010.nama";
  col.difl = 1;
  col.oformat = "0x";
  EXPECT_TRUE(frm_resolve_field(&col, &form, true));
  EXPECT_STREQ(col.domain, "tcnama");
  EXPECT_EQ(col.type, 6);
  EXPECT_EQ(col.maxlen, 30);
  EXPECT_STREQ(col.lega, "abc");
  EXPECT_STREQ(col.ille, "xyz");
  EXPECT_STREQ(col.oformat, "O");  // the field's own began with "0"
  EXPECT_STREQ(col.itfo, "I");
  EXPECT_STREQ(col.domm, "bad");
  EXPECT_EQ(col.conv, 'u');

  frm_field amount;
  amount.name = "amount";
  std::strcpy(amount.domain, "tcamnt");
  amount.digv = 4;
  amount.oformat = "keep";
  EXPECT_FALSE(frm_resolve_field(&amount, &form, true));
  EXPECT_EQ(amount.type, 4);
  EXPECT_EQ(amount.maxlen, 4);  // keep-length without attr.difl: attr.digv, before the domain's
  EXPECT_EQ(amount.digv, 9);
  EXPECT_EQ(amount.diga, 2);
  EXPECT_EQ(amount.divf, 100);
  EXPECT_STREQ(amount.oformat, "keep");

  frm_field unknown;
  unknown.name = "other";
  std::strcpy(unknown.domain, "tcnone");
  unknown.type_letter = 'l';
  EXPECT_FALSE(frm_resolve_field(&unknown, &form, false));
  EXPECT_EQ(unknown.type, 0);  // the load gives it the kind of its letter
}

}  // namespace

namespace {

// Every member that names a predefined variable is bound to that variable's slot, in every
// layout; the members without a variable have none.
TEST(Descriptors, MembersAreBoundToTheirPredefinedVariables) {
  int bound = 0;
  for (int l = FRM_PLAIN; l < FRM_LAYOUTS; l++) {
    for (const frm_attr_desc &d : frm_field_layout(FrmLayout(l))) {
      std::string name = frm_field_member_name(d.member);
      if (!(d.flags & FRM_D_HAS_VAR)) {
        EXPECT_EQ(d.var, 0) << name;
        continue;
      }
      ASSERT_GT(d.var, 0) << name;
      ASSERT_LT(d.var, VM_QUICK_SLOTS) << name;
      EXPECT_STREQ(vm_quick_rows[d.var].name, name.c_str()) << "layout " << l;
      bound++;
    }
  }
  for (int l = FRM_PLAIN; l <= FRM_FAST3; l++)
    for (const frm_attr_desc &d : frm_form_layout(FrmLayout(l))) {
      if (!(d.flags & FRM_D_HAS_VAR)) continue;  // the four format bytes
      ASSERT_GT(d.var, 0) << frm_form_member_name(d.member);
      EXPECT_STREQ(vm_quick_rows[d.var].name, frm_form_member_name(d.member));
    }
  EXPECT_GT(bound, 200);
}

}  // namespace

namespace {

// The texts of the header slots, fitted to their widths; the choice text takes its own width and
// ends where its slot ended.
TEST(HeaderItems, TextsFittedToTheirSlots) {
  char today[16];
  al_format_date_num("YY:MM:DD", al_today(), today);
  struct Case {
    int slot, col, width;
    const char *description, *want;
    int want_col, want_width;
  } cases[] = {
      {1, 2, 3, "", "000", 2, 3},                  // the company number outside a process
      {1, 2, 5, "", "000  ", 2, 5},
      {2, 0, 8, "", today, 0, 8},
      {4, 1, 6, "Orders entry", "Orders", 1, 6},   // cut to the width
      {4, 1, 8, "Lines", "Lines   ", 1, 8},        // padded
      {0, 0, 4, "", "    ", 0, 4},                 // attr.company$ outside a process: empty
      {5, 10, 12, "", "Choice:", 15, 7},
  };
  for (const Case &c : cases) {
    frm_header_item item{1, 0, uint8_t(c.col), 0, 0, uint8_t(c.width)};
    char out[64];
    ASSERT_TRUE(frm_header_text(c.slot, &item, c.description, out, sizeof out)) << c.slot;
    EXPECT_STREQ(out, c.want) << c.slot;
    EXPECT_EQ(item.col, c.want_col) << c.slot;
    EXPECT_EQ(item.width, c.want_width) << c.slot;
  }
  frm_header_item item{};
  char out[8];
  EXPECT_FALSE(frm_header_text(6, &item, "", out, sizeof out));
}

}  // namespace
