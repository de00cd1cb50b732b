// The data-dictionary built-ins run by the shell's loop over the dictionary that the writer
// (tools/ddasm) makes of dbc/tests/dict/fixture.ddl; the answers are those of the description.
// Also a chain of 22 tables for the route's limit, the data languages as XML.
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "builtins/bi_multilang.h"
#include "builtins/bi_rdi.h"
#include "builtins/bi_roles.h"
#include "builtins/builtins_install.h"
#include "builtins/tests/text_fixture.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/vdb_tabledef.h"
#include "base/al_user.h"
#include "base/al_path.h"
#include "builtins/bi_label_db.h"
#include "tests/test_util.h"
#include "vm/vm_mlsym.h"
#include "xml/xml.h"

namespace {

using text_test::Call;

// The dictionary built-ins are run as rows of a 4GL program, and each row's result and output
// arguments are compared with a text. Expected offsets and lengths are mostly taken from the
// dictionary's own lookups, so they follow its layout. Arrays do not fit into such a text: a row
// passes them to a handler set up by the fixture, which appends their contents to the list
// returned here, and the test reads that list after the run. A last test, without the fixture,
// installs the services and looks up their names.
std::vector<std::string> &Looked() {
  static std::vector<std::string> l;
  return l;
}

class RdiTest : public text_test::TextTest {
 protected:
  // The object reader is replaced before the dictionary is started and the fixture described, so
  // that lookups are answered from the test's own objects. Objects() and Looked() outlive a test
  // and are emptied here.
  void SetUp() override {
    TextTest::SetUp();
    bi_rdi_install();
    dd_test::Objects().clear();
    dd_set_object_reader(dd_test::Reader);
    dd_init();
    dd_test::Describe(dd_test::ReadFixture("fixture.ddl"));
    Looked().clear();
    // The look: the elements of the array passed (LONG or STRING), joined by ','.
    builtin_install(text_test::kFeed, [](int) {
      vm_symbol *s = bi_arg(1);
      std::string out;
      int32_t sizes[1] = {0};
      void *contents = nullptr;
      if (s->flags & SYM_LONG) {
        // check_array_dims returns 0 when the symbol is a one-dimensional array of the wanted
        // type, and then gives its contents and size. Otherwise out stays empty but is still
        // added, so the list has one entry for each call.
        if (check_array_dims(s, 1, &contents, SYM_LONG, sizes) == 0)
          for (int i = 0; i < sizes[0]; i++) out += (i ? "," : "") + std::to_string(static_cast<int32_t *>(contents)[i]);
      } else if (check_array_dims(s, 1, &contents, SYM_STRING, sizes) == 0) {
        // The elements lie end to end, w bytes each, without a terminator, so exactly w bytes are
        // taken. Zero bytes are shown as blanks: "code" in an element of 6 becomes "code" and two
        // blanks.
        int w = sym_string_size(s);
        for (int i = 0; i < sizes[0]; i++) {
          std::string e(static_cast<char *>(contents) + i * w, size_t(w));
          for (char &c : e)
            if (!c) c = ' ';
          out += (i ? "," : "") + e;
        }
      }
      Looked().push_back(out);
      return BI_DONE;
    });
  }
  // The reader goes back to null first, so that nothing after this test reads through the
  // fixture's objects.
  void TearDown() override {
    dd_set_object_reader(nullptr);
    TextTest::TearDown();
  }
  // Runs rows that need arrays: the symbol lines in arrays are put into the program with the
  // calls. Lines, messages and the ended flag are reset first, so a test may run several tables.
  void Table(const std::vector<Call> &calls, const std::string &arrays) {
    Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    RunText(text_test::Program(calls, arrays));
    size_t k = 0;
    for (const Call &c : calls) {
      // Rows starting with '!' and assignments record nothing unless they have an '@' argument, so
      // k advances on recorded rows alone. Counting a row such as "!set.debug.cpu.opts" with
      // "[parts]" would compare each later row with the wrong line.
      bool recorded = c.fn[0] != '!' && c.fn != "=";
      for (const std::string &a : c.args) recorded |= !a.empty() && a[0] == '@';
      if (!recorded) continue;
      // A program that ended early leaves fewer lines than rows; the check names the first row
      // without one and stops before reading past the end.
      ASSERT_LT(k, Lines().size()) << c.fn;
      EXPECT_EQ(Lines()[k], c.want) << c.fn << " " << (c.args.empty() ? "" : c.args[0]);
      ++k;
    }
  }
  static std::vector<std::string> &Lines() { return text_test::Lines(); }
};

TEST_F(RdiTest, TablesColumnsAndTheirDescriptions) {
  const dd_table *t = get_dd_table("ttdct100");
  ASSERT_NE(t, nullptr);
  std::string lengths = std::to_string(t->int_len) + "|" + std::to_string(t->real_len);
  const dd_column *qty = get_dd_column("ttdct100.qty");
  ASSERT_NE(qty, nullptr);
  // The dictionary's offsets start at 0 and the built-ins' positions at 1, hence the + 1 here and
  // in the rows below.
  std::string qty_at = std::to_string(qty->offset + 1);
  // The columns as the dictionary counts them (those it adds of its own among them).
  std::string columns = std::to_string(t->ncolumns), past = std::to_string(t->ncolumns + 1);
  // The column's number is its distance from the start of the table's column array, again counted
  // from 1.
  int qty_number = int(qty - t->columns) + 1;
  // The '@' variables live through all rows, so a row that fails with -1 shows the values left by
  // the row before it: this proves that the outputs are untouched. "kept" is assigned for the same
  // reason, ahead of the column numbers 0 and one past the last. For hist, @sz is 6 and @dp 3
  // where qty, of the same domain, has 2 and 1.
  RunTable({
      {"rdi.table", {"\"ttdct100\"", "@k", "@c", "@il", "@dl"}, "0|2|" + columns + "|" + lengths},
      {"rdi.table", {"\"ttnone01\"", "@k", "@c", "@il", "@dl"}, "-1|2|" + columns + "|" + lengths},  // untouched
      {"=", {"@name:S20", "\"kept\""}},
      {"rdi.table.column", {"\"ttdct100\"", "0", "@name:S20", "@dom:S20", "@pos", "@sz", "@dp", "@ty", "@fl",
                            "@def:S20"},
       "-1|kept||0|0|0|0|0|"},
      {"rdi.table.column", {"\"ttdct100\"", past, "@name:S20", "@dom:S20", "@pos", "@sz", "@dp", "@ty", "@fl",
                            "@def:S20"},
       "-1|kept||0|0|0|0|0|"},
      {"rdi.table.column", {"\"ttdct100\"", std::to_string(qty_number), "@name:S20", "@dom:S20", "@pos", "@sz", "@dp", "@ty", "@fl",
                            "@def:S20"},
       "0|qty|ttqty|" + qty_at + "|2|1|2|0|7"},
      {"rdi.column", {"\"ttdct100.hist\"", "@dom:S20", "@pos", "@sz", "@dp", "@ty", "@fl", "@def:S20"},
       "0|ttqty|" + std::to_string(get_dd_column("ttdct100.hist")->offset + 1) + "|6|3|2|0|4"},
      {"rdi.column", {"\"ttdct100.ref\"", "@dom:S20", "@pos", "@sz", "@dp", "@ty", "@fl", "@def:S20"},
       "0|ttcode|" + std::to_string(get_dd_column("ttdct100.ref")->offset + 1) + "|6|1|6|8|      "},  // a string's default: its blanks
      {"rdi.column", {"\"ttdct100.nothing\"", "@dom:S20", "@pos", "@sz", "@dp", "@ty", "@fl", "@def:S20"},
       "-1|ttcode|" + std::to_string(get_dd_column("ttdct100.ref")->offset + 1) + "|6|1|6|8|      "},  // a string's default: its blanks
      {"rdi.permission", {"\"anything\""}, "30"},
      {"rdi.permission", {"\"\""}, "30"},
  });
}

TEST_F(RdiTest, IndexesCombinedColumnsSequencesAndReferences) {
  const dd_column *code = get_dd_column("ttdct100.code"), *name = get_dd_column("ttdct100.name"),
                  *qty = get_dd_column("ttdct100.qty");
  // Each array is looked at right after the call that filled it, because names is used again by
  // the sequence call. parts has 12 longs, room for four keys of three numbers. A reference that
  // is not found leaves the outputs of the previous row, as the two last rows show.
  Table({{"rdi.index", {"\"ttdct100\"", "2", "[parts]", "@dup", "@act"}, "3|1|1"},
         {"!set.debug.cpu.opts", {"[parts]"}},
         {"rdi.index", {"\"ttdct100\"", "9", "[parts]", "@dup", "@act"}, "-1|1|1"},
         {"rdi.column.combined", {"\"ttdct100.codename\"", "[names]"}, "2"},
         {"!set.debug.cpu.opts", {"[names]"}},
         {"rdi.column.combined", {"\"ttdct100.code\"", "[names]"}, "-1"},
         {"rdi.table.sequence", {"\"ttdct100\"", "[names]"}, "2"},
         {"!set.debug.cpu.opts", {"[names]"}},
         {"rdi.table.sequence", {"\"ttdct110\"", "[names]"}, "0"},
         {"rdi.table.sequence", {"\"ttnone01\"", "[names]"}, "-1"},
         {"rdi.reference", {"\"ttdct100.ref\"", "@rt:S17", "@rm", "@rx:S20", "@f", "@u", "@d"},
          // The mode's two bits as the dictionary holds them ('0' is 1), then its flag bit.
          "0|ttdct110|1|ttdct110.code|1|" + std::to_string(dd_ref_update_mode(dd_ref_mode("0tt01"))) + "|" +
              std::to_string(dd_ref_delete_mode(dd_ref_mode("0tt01")))},
         {"rdi.reference", {"\"ttdct110.parent\"", "@rt:S17", "@rm", "@rx:S20"}, "0|ttdct100|2|ttdct100.code"},
         {"rdi.reference", {"\"ttdct100.name\"", "@rt:S17", "@rm", "@rx:S20"}, "-1|ttdct100|2|ttdct100.code"},
         {"rdi.reference", {"\"ttzzz999.name\"", "@rt:S17", "@rm", "@rx:S20"}, "-1|ttdct100|2|ttdct100.code"}},
        "symbol parts LONG|ARRAY|EXTERN 12\nsymbol names STRING|ARRAY|EXTERN 6 3\n");
  ASSERT_EQ(Looked().size(), 3u);
  // One part of an index as rdi.index stores it in the array: position from 1, size, type.
  auto triple = [](const dd_column *c) {
    return std::to_string(c->offset + 1) + "," + std::to_string(c->size) + "," + std::to_string(c->type);
  };
  // The index has three parts, which fill nine of the twelve longs; the last three are 0.
  EXPECT_EQ(Looked()[0], triple(code) + "," + triple(name) + "," + triple(qty) + ",0,0,0");
  EXPECT_EQ(Looked()[1], "code  ,name  ,      ");
  EXPECT_EQ(Looked()[2], "name  ,code  ,      ");
  // Both failing references return -1, and the trace tells them apart: the table is known but the
  // column refers to nothing, or the table itself is not found.
  EXPECT_NE(vm_test::Trace().find("No ref_node found for 'ttdct100.name'\n"), std::string::npos) << vm_test::Trace();
  EXPECT_NE(vm_test::Trace().find("No table found for 'ttzzz999.name'\n"), std::string::npos);
}

TEST_F(RdiTest, DomainsAndEnumerations) {
  const dd_domain *name = find_domain_load("ttname"), *raw = find_domain_load("ttraw");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(raw, nullptr);
  std::string lengths = std::to_string(name->plen) + "|" + std::to_string(name->clen);
  // rdi.domain.enum.value counts the values by their place, while rdi.etoc$ takes the value
  // itself. The third constant has the value 5, so place 3 gives "held" with 5, place 4 is past
  // the end, and rdi.etoc$ of 4 is empty. rdi.ctoe separates an unknown constant (-3) from an
  // unknown domain (-1).
  RunTable({
      {"rdi.domain", {"\"ttkind\"", "@o:S20", "@l:S20", "@i:S20", "@a", "@e:S20", "@r"}, "11||||0||0"},
      {"rdi.domain", {"\"ttnone\""}, "-1"},
      {"rdi.domain.string", {"\"ttname\"", "@p", "@c"}, "0|" + lengths},
      {"rdi.domain.string", {"\"ttqty\"", "@p", "@c"}, "-1|" + lengths},
      {"rdi.domain.raw", {"\"ttraw\"", "@c"}, "0|" + std::to_string(raw->clen)},
      {"rdi.domain.enum", {"\"ttkind\"", "@n"}, "0|3"},
      {"rdi.domain.enum.value", {"\"ttkind\"", "2", "\"2\"", "@t:S20", "@s:S20", "@v"}, "0|Zu|closed|2"},
      {"rdi.domain.enum.value", {"\"ttkind\"", "3", "\"1\"", "@t:S20", "@s:S20", "@v"}, "0|On hold|held|5"},
      {"rdi.domain.enum.value", {"\"ttkind\"", "4", "\"1\"", "@t:S20", "@s:S20", "@v"}, "-1|On hold|held|5"},
      {"rdi.etoc$", {"\"ttkind\"", "5"}, "held"},
      {"rdi.etoc$", {"\"ttkind\"", "4"}, ""},
      {"rdi.ctoe", {"\"ttkind\"", "\"closed\""}, "2"},
      {"rdi.ctoe", {"\"ttkind\"", "\"nothing\""}, "-3"},
      {"rdi.ctoe", {"\"ttnone\"", "\"closed\""}, "-1"},
      {"rdi.domain.combined", {"\"ttkind\""}, "-1"},
  });
  EXPECT_NE(AllMessages().find("3:rdi_domain_combined() Not Yet Implemented."), std::string::npos) << AllMessages();
  // Here too 5 is the value, not the place; '1' picks the same language as "1" in the rows above.
  EXPECT_EQ(domain_value_text(find_domain_load("ttkind"), 5, '1'), "On hold");
  EXPECT_EQ(domain_value_text(find_domain_load("ttkind"), 4, '1'), "");
}

TEST_F(RdiTest, ARouteOfAtMostTwentySteps) {
  // ttrt0000 <- ttrt0001 <- ... <- ttrt0021, each referring to the one before by its column "up".
  std::string d = "domain ttrtky l\n";
  auto name = [](int i) {
    // Eight characters and the final zero, as in "ttrt0021".
    char n[9];
    std::snprintf(n, sizeof n, "ttrt%04d", i);
    return std::string(n);
  };
  // Each link is described on both sides: the table that refers has a column with ref=, the one
  // referred to a referrer line. The first table has no "up" and the last no referrer, as nothing
  // lies beyond them.
  for (int i = 0; i <= 21; i++) {
    d += "table " + name(i) + "\n  column code domain=ttrtky\n";
    if (i > 0) d += "  column up domain=ttrtky ref=" + name(i - 1) + ".code mode=0tt01\n";
    d += "  key 1 parts=code\n";
    if (i < 21) d += "  referrer " + name(i + 1) + ".up 0tt01\n";
  }
  dd_test::Describe(d);
  for (int i = 0; i <= 21; i++) ASSERT_NE(get_dd_table(name(i).c_str()), nullptr) << i;
  // The route is listed from the starting table towards the target. Twenty names of 11 characters
  // with 19 commas make 239, which fits in the 400 of @r:S400.
  std::string twenty;
  for (int i = 20; i >= 1; i--) twenty += (twenty.empty() ? "" : ",") + name(i) + ".up";
  // The last argument raises the number of steps, but not above twenty: from ttrt0021 the 21 steps
  // give 0 even with 50 allowed. An unknown table or an unknown column as third argument gives -2.
  // Unlike the outputs of other built-ins, the route is emptied when none is found.
  RunTable({
      {"rdi.ref.route", {"\"ttrt0001\"", "\"ttrt0000\"", "\"\"", "@r:S400"}, "1|ttrt0001.up"},
      {"rdi.ref.route", {"\"ttrt0003\"", "\"ttrt0000\"", "\"\"", "@r:S400"}, "3|ttrt0003.up,ttrt0002.up,ttrt0001.up"},
      {"rdi.ref.route", {"\"ttrt0004\"", "\"ttrt0000\"", "\"\"", "@r:S400"}, "0|"},  // the default: 3 steps
      {"rdi.ref.route", {"\"ttrt0020\"", "\"ttrt0000\"", "\"\"", "@r:S400", "50"}, "20|" + twenty},
      {"rdi.ref.route", {"\"ttrt0021\"", "\"ttrt0000\"", "\"\"", "@r:S400", "50"}, "0|"},
      {"rdi.ref.route", {"\"ttrt0001\"", "\"ttnone01\"", "\"\"", "@r:S400"}, "-2|"},
      {"rdi.ref.route", {"\"ttrt0001\"", "\"ttrt0000\"", "\"ttrt0001.nothing\"", "@r:S400"}, "-2|"},
  });
}

// A package's version-release path from the user's settings, one directory an element; the digits
// of number formats; the hosts of a table's audit servers from lib/tabledef.
TEST_F(RdiTest, VrcPathsFormatDigitsAndAuditHosts) {
  AlUserEnv &env = al_user_env();
  // The entries are a package followed by its directories, separated by ':'. They are arrays and
  // not literals because the environment holds them as char pointers that may be written through.
  char entry1[] = "tp:B61_a:B61", entry2[] = "tl:B61";
  char *paths[] = {entry1, entry2};
  // Saved puts the old count and list back when the test ends; without that the environment would
  // keep pointers to these local arrays.
  ntv_test::Saved<int16_t> count(env.n_vrc_path, int16_t(2));
  ntv_test::Saved<char **> list(env.vrc_path, paths);
  // Both resets make the path and the table definitions be read again, from the values set here
  // instead of those an earlier test left.
  vrc_reset();
  td_reset_for_test();
  ntv_test::WriteFile(vm_test::RunInst().root.file(std::string("lib/tabledef") + al_release_text()),
                      "tccom::postgres:auhost\nttadv::postgres:Y\n");
  // The mask comes back without its "%@" and closing "@"; when the closing one is absent the call
  // fails and the digits keep their last values, 5 and 0. In lib/tabledef the last field names the
  // audit host, and a plain Y stands for localhost.
  Table({{"rdi.vrc.path", {"\"tp\"", "[names]"}, "2"},
         {"!set.debug.cpu.opts", {"[names]"}},
         {"rdi.vrc.path", {"\"tl\"", "[names]"}, "1"},
         {"!set.debug.cpu.opts", {"[names]"}},
         {"rdi.vrc.path", {"\"tx\"", "[names]"}, "-1"},
         {"rdi.format.digits", {"\"ZZ9.V99\"", "@i", "@d", "@m:S20"}, "0|3|2|ZZ9.V99"},
         {"rdi.format.digits", {"\"%@ZZZZ9@\"", "@i", "@d", "@m:S20"}, "0|5|0|ZZZZ9"},
         {"rdi.format.digits", {"\"%@ZZ9\"", "@i", "@d"}, "-1|5|0"},  // cannot be analysed: untouched
         {"rdi.audit.hosts", {"\"tccom001\"", "1", "@h:S40"}, "0|auhost"},
         {"rdi.audit.hosts", {"\"ttadv001\"", "1", "@h:S40"}, "0|localhost"}},
        "symbol names STRING|ARRAY|EXTERN 6 3\n");
  // The resets come before the ASSERT, which would leave the test at once, so that later tests do
  // not see this path or these definitions.
  td_reset_for_test();
  vrc_reset();
  ASSERT_EQ(Looked().size(), 2u);
  EXPECT_EQ(Looked()[0], "B61_a ,B61   ,      ");
  // The first call had put B61 into the second element; it is blank now, so the built-in clears
  // the elements it does not fill.
  EXPECT_EQ(Looked()[1], "B61   ,      ,      ");
}

TEST_F(RdiTest, DataLanguagesAsXmlAndTheProcessLanguage) {
  al_data_langs_reset_for_test();
  // Four languages with the statuses b, a, a and '+'; the '+' one is what tells the two forms of
  // the XML apart.
  al_parse_data_langs("eng:b\nnld:a\ndeu:a\nfra:+\n");
  mlsym_env_reset_for_test();
  if (al_data_lang_count() < 0) GTEST_SKIP() << "data languages not parsed";
  int32_t plain = 0, signs = 0;
  // Takes the place of the handler from SetUp, which expects arrays: here n is a single long, the
  // handle of an XML node.
  builtin_install(text_test::kFeed, [](int) {
    Looked().push_back(std::to_string(get_lval(bi_arg(1))));
    return BI_DONE;
  });
  al_data_lang_set_index(0);  // the process starts in the first language
  // n is recorded after each call because the second overwrites the first handle. The code "NLD"
  // is accepted in capitals and read back as "nld"; an unknown code returns 1.
  Table({{"!rdi.data.languages", {"[n]", "0"}},
         {"!set.debug.cpu.opts", {"[n]"}},
         {"!rdi.data.languages", {"[n]", "1"}},
         {"!set.debug.cpu.opts", {"[n]"}},
         {"_ml_get_data_language", {}, "eng"},
         {"_ml_set_data_language", {"\"NLD\""}, "0"},
         {"_ml_get_data_language", {}, "nld"},
         {"_ml_set_data_language", {"\"xxx\""}, "1"}},
        "symbol n LONG|EXTERN\n");
  ASSERT_EQ(Looked().size(), 2u);
  plain = std::stoi(Looked()[0]);
  signs = std::stoi(Looked()[1]);
  char buf[1024];
  // Passing the same node as document and as start writes just that tree. The result is the number
  // of bytes, which gives the string its length.
  int n = xmlWriteToMemory(buf, sizeof buf, xmlNodeFromHandle(plain), xmlNodeFromHandle(plain), 0);
  ASSERT_GT(n, 0);
  std::string doc(buf, size_t(n));
  EXPECT_NE(doc.find("<datalang status=\"b\">eng</datalang>"), std::string::npos) << doc;
  EXPECT_NE(doc.find(">deu</datalang>"), std::string::npos) << doc;
  // With 0 as second argument the '+' language is left out; the tree made with 1 lists it with its
  // sign as status.
  EXPECT_EQ(doc.find("fra"), std::string::npos) << doc;
  n = xmlWriteToMemory(buf, sizeof buf, xmlNodeFromHandle(signs), xmlNodeFromHandle(signs), 0);
  EXPECT_NE(std::string(buf, size_t(n)).find("<datalang status=\"+\">fra</datalang>"), std::string::npos);
  // The data languages and the current index belong to the whole process, so they are put back for
  // the tests that follow.
  al_data_lang_set_index(0);
  al_data_langs_reset_for_test();
  mlsym_env_reset_for_test();
}

}  // namespace

namespace {

// Every name of the roles, dictionary, sensitivity, multibyte and multi-language families has its
// handler once they are installed (mb.kb.lang and mb.isbidi.language are the display-server
// client's); the three whose sources are not built here wait.
TEST(RolesDictionaryTextRegistry, EveryNameOfTheFamiliesIsInstalled) {
  // The table of names is set up before the installation, which gives the names their handlers.
  builtin_hash_init();
  builtins_install_services();
  const char *names[] = {
      "get.session.permission", "rdi.table", "rdi.index", "rdi.column", "rdi.table.column", "rdi.reference",
      "rdi.column.combined", "rdi.domain", "rdi.domain.long", "rdi.domain.double", "rdi.domain.string",
      "rdi.domain.raw", "rdi.domain.enum", "rdi.domain.enum.value", "rdi.domain.combined", "rdi.session.info",
      "rdi.session.dlls", "rdi.ref.route", "rdi.session.subject.info", "rdi.session.subject", "rdi.session.key",
      "rdi.session.form", "rdi.session.textfield", "rdi.first.day.of.week", "rdi.date.input.format$",
      "rdi.permission", "rdi.table.sequence", "rdi.data.languages", "rdi.report.sensitivity",
      "rdi.session.sensitivity", "rdi.tablefield.sensitivity", "rdi.etoc$", "rdi.ctoe", "_ml_get_data_language",
      "_ml_set_data_language", "ml_one_lang", "ml_check_in_lang", "ml_lang_of", "ml_all_langs", "ml_set_one_lang",
      "mb.long.to.str$", "mb.width", "mb.localename$", "mb.tss.clean$", "mb.ext.clean$", "mb.import$",
      "mb.export$", "mb.import.raw", "mb.export.raw", "mb.strpos", "mb.scrpos", "mb.char", "mb.type", "mb.cast$",
      "mb.cast.to.str$", "mb.display", "mb.isbidi", "mb.rev$", "mb.hasbidi", "mb.locale.info",
      "mb.locale.enumerate", "mb.nsets", "mb.set.info", "mb.char.info", "uni.import", "uni.export", "utf8.import",
      "utf8.export"};
  for (const char *n : names) {
    const builtin_entry *e = builtin_lookup(n);
    // Stops at the first unknown name, since the next check reads through the pointer.
    ASSERT_NE(e, nullptr) << n;
    EXPECT_NE(e->function, nullptr) << n;
  }
  // The installation also sets function pointers through which the shell calls these services;
  // comparing addresses shows that each leads to its own function.
  EXPECT_EQ(vm_builtins.lib_permission, &lib_permission);
  EXPECT_EQ(vm_builtins.lib_permission_refused, &lib_permission_refused);
  EXPECT_EQ(vm_builtins.allowed_to_start_session_in_company, &allowed_to_start_session_in_company);
  EXPECT_EQ(vm_builtins.store_current_language, &ml_store_current_language);
  // Both tables of hooks are global and would otherwise stay installed for later tests in this
  // process.
  vm_builtins = vm_builtins_defaults();
  vm_dbc = vm_dbc_defaults();
}

}  // namespace
