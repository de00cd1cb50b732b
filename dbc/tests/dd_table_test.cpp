// Tables of the local dictionary: the dump of the fixture, name rules, special and index
// columns, key lengths, rcd_utc, multi-language columns, referrer links, dd modes and the
// refusals of damaged objects.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "base/al_datalang.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/dd_value.h"

namespace {

using dd_test::Describe;
using dd_test::DictTest;
using ntv_test::CapturedText;
using ntv_test::LogHolds;

// Each test hands a small table description to Describe, looks the table up by name and compares
// the records that the loader built from it, through pointers, offsets and flags. Tables are read
// on lookup, not by Describe, so modes and data languages can be set in between and still take
// effect. A refused table shows as a null pointer, with the cause in vdb_errno and in the captured
// log. The dictionary, its mode and the language list are shared by the process; the fixture puts
// the list back before each test, and dd_init starts a fresh dictionary where one test needs
// several.
class TableTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    // The language list outlives a test, and MultiLanguageColumns installs one of three languages,
    // which would change the depth and size of multi-language columns loaded later.
    al_parse_data_langs("");
  }
};

TEST_F(TableTest, DumpOfTheFixtureEqualsItsGoldenFile) {
  Describe(dd_test::ReadFixture("fixture.ddl"));
  // Both tables are looked up before the dump, since describing them does not load them; the log
  // is printed on failure because it holds the loader's reason.
  ASSERT_NE(get_dd_table("ttdct100"), nullptr) << CapturedText();
  ASSERT_NE(get_dd_table("ttdct110"), nullptr);
  EXPECT_EQ(dd_dump(), dd_test::ReadFixture("fixture.dump"));
}

TEST_F(TableTest, FixtureRecords) {
  Describe(dd_test::ReadFixture("fixture.ddl"));
  dd_table *t = get_dd_table("ttdct100");
  ASSERT_NE(t, nullptr);
  // Columns added by the loader, such as _dlock, _compnr and _index1, are looked up like declared
  // ones and count here as well.
  EXPECT_EQ(t->ncolumns, 11 + 2 + 2);
  EXPECT_STREQ(t->del_restrict, "tdct0001");
  EXPECT_STREQ(t->upd_restrict, "tdct0002");
  // Comparing pointers shows that the table refers to its own column record and not to a copy.
  EXPECT_EQ(t->primary, get_dd_column("ttdct100.code"));
  EXPECT_EQ(t->refcnt_d, get_dd_column("ttdct100.Refcntd"));
  EXPECT_EQ(t->refcnt_u, nullptr);
  // The relation (code, name), then every other stored column on its own, in column order.
  dd_column *code = get_dd_column("ttdct100.code"), *name = get_dd_column("ttdct100.name");
  // The array is flat: the number of relations first, then for each relation its column count
  // followed by that many indexes into columns. Here it starts with the count, 2, the index of
  // code and the index of name.
  ASSERT_NE(t->relations, nullptr);
  EXPECT_EQ(t->relations[1], 2);
  EXPECT_EQ(t->relations[2], code - t->columns);
  EXPECT_EQ(t->relations[3], name - t->columns);
  int stored = 0;
  // The comparison adds 1 for each column other than code and name. Each of these forms a relation
  // of one column, so the count at index 0 is one more than this sum.
  for (dd_column *c : sorted_dd_columns(t)) stored += c != code && c != name;
  EXPECT_EQ(t->relations[0], 1 + stored);
  // Row ranges of the A section: code, name and qty follow each other.
  EXPECT_EQ(t->row_ranges[0], 0);
  // Ranges are pairs of offset and length. The three adjoining columns merge into one range of 16
  // bytes from offset 0, and the zero length at index 3 ends the list.
  EXPECT_EQ(t->row_ranges[1], 16);
  EXPECT_EQ(t->row_ranges[3], 0);
  EXPECT_TRUE(code->flags & DDC_ROWRANGE);
  ASSERT_NE(t->sequence, nullptr);
  // The sequence is a list of column pointers closed by a null, with an order of its own: name
  // comes before code, while the relation above names code first.
  EXPECT_EQ(t->sequence[0], name);
  EXPECT_EQ(t->sequence[1], code);
  EXPECT_EQ(t->sequence[2], nullptr);
  // The reference mode words: 0tt01 and 1rr00.
  EXPECT_EQ(t->refs_from[0].mode, 1 | 4 << 2 | 4 << 5 | 0x100 | 0x1000);
  // The first character fills bits 0 and 1 (0 gives 1, 1 gives 2), and the two letters take three
  // bits each, r as 1 and t as 4. So 1rr00 gives 2 + 4 + 32 + 0x100. The closing 1 of 0tt01
  // accounts for the 0x1000 that is absent here.
  EXPECT_EQ(t->refs_to[0].mode, 2 | 1 << 2 | 1 << 5 | 0x100);
  // A word that stops early leaves the bits of its absent characters clear.
  EXPECT_EQ(dd_ref_mode("1"), 2);
  EXPECT_EQ(dd_ref_mode("xcn"), 3 | 2 << 2 | 3 << 5);
  // Letters without a meaning of their own, here a and b, both become 5 instead of failing the
  // conversion.
  EXPECT_EQ(dd_ref_mode("0ab"), 1 | 5 << 2 | 5 << 5);
}

TEST_F(TableTest, NameRules) {
  Describe(R"(domain ttnm s clen=4
table ttnam100
  column ab domain=ttnm
  column abcdefgh domain=ttnm)");
  // A table name has exactly eight characters without a blank or a dot; these have too few, too
  // many, or a wrong character at the right length.
  for (const char *bad : {"", "ttnam10", " tnam100", "ttn.m100", "ttnam1000"}) {
    EXPECT_EQ(get_dd_table(bad), nullptr) << bad;
  }
  // The names are refused by their form alone: no object was requested and nothing was logged.
  EXPECT_TRUE(dd_test::Asked().empty());
  EXPECT_EQ(CapturedText(), "");
  // No table was looked up before this, so get_dd_column loads it itself. Names must match in
  // full: a does not find ab, and the nine letters further down do not fall back to abcdefgh.
  EXPECT_EQ(get_dd_column("ttnam100.a"), nullptr);
  EXPECT_NE(get_dd_column("ttnam100.ab"), nullptr);
  EXPECT_NE(get_dd_column("ttnam100.abcdefgh"), nullptr);
  EXPECT_EQ(get_dd_column("ttnam100.1b"), nullptr);
  EXPECT_EQ(get_dd_column("ttnam100.a-"), nullptr);
  EXPECT_EQ(get_dd_column("ttnam100.abcdefghi"), nullptr);
  EXPECT_EQ(get_dd_column("ttnam100.zz"), nullptr);
  // find_dd_column takes the column part or the table's own full name.
  dd_table *t = get_dd_table("ttnam100");
  // A full name is accepted only with the table's own prefix; ttnam101.ab fails although ttnam100
  // has a column ab.
  EXPECT_EQ(find_dd_column(t, "ttnam100.ab"), get_dd_column("ttnam100.ab"));
  EXPECT_EQ(find_dd_column(t, "abcdefgh"), get_dd_column("ttnam100.abcdefgh"));
  EXPECT_EQ(find_dd_column(t, "ttnam101.ab"), nullptr);
  EXPECT_EQ(find_dd_column(t, "ttnam100.zz"), nullptr);
  // Eight characters of the table name and the terminating zero.
  char buf[9];
  EXPECT_STREQ(dd_table_name(buf, "ttnam100.ab"), "ttnam100");
  // Without a buffer from the caller the function still returns a text, and a name without a dot
  // comes back whole.
  EXPECT_STREQ(dd_table_name(nullptr, "ttx"), "ttx");
  EXPECT_EQ(dd_table_of_name("ttnam100.ab"), get_dd_table("ttnam100"));
}

TEST_F(TableTest, SpecialAndIndexColumns) {
  Describe(R"(domain ttnm s clen=4
domain ttnr l
table ttspc100
  column aa domain=ttnm
  column bb domain=ttnr
  column late domain=ttnm hidden
  key 1 parts=aa,bb
  key 2 parts=bb dup)");
  dd_table *t = get_dd_table("ttspc100");
  ASSERT_NE(t, nullptr) << CapturedText();
  // Four bytes of aa and four of bb. The two special columns follow, _dlock with 4 bytes at 8 and
  // _compnr with 2 at 12, which gives the 14 of int_len.
  EXPECT_EQ(t->real_len, 8);
  EXPECT_EQ(t->int_len, 14);  // the hidden column behind real_len does not count
  dd_column *dl = get_dd_column("ttspc100._dlock"), *cn = get_dd_column("ttspc100._compnr");
  ASSERT_TRUE(dl && cn);
  EXPECT_EQ(dl->offset, 8);
  EXPECT_EQ(dl->type, DD_LONG);
  EXPECT_EQ(dl->flags, DDC_NOT_IN_DB);
  EXPECT_EQ(cn->offset, 12);
  EXPECT_EQ(cn->size, 2);
  // The default of _compnr is 0xFFFF, so a row made from the defaults differs from one that holds
  // the number 0.
  EXPECT_EQ(t->default_row[12], 0xFF);
  EXPECT_EQ(t->default_row[13], 0xFF);
  // A text column without a default holds blanks, a number zeros: a row made from the defaults
  // has no zero bytes in its texts, which a text column of the database could not store.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(t->default_row), 4), "    ");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(t->default_row) + 4, 4), std::string(4, '\0'));
  dd_column *i1 = get_dd_column("ttspc100._index1"), *i2 = get_dd_column("ttspc100._index2");
  ASSERT_TRUE(i1 && i2);
  EXPECT_EQ(i1->type, DD_COMBINED);
  EXPECT_EQ(i1->flags, DDC_INDEX);
  // An index column is as long as its parts together: aa and bb give 8, bb alone gives 4. Its
  // children are the table's own column records.
  EXPECT_EQ(i1->size, 8);
  EXPECT_EQ(i2->size, 4);
  EXPECT_EQ(i2->u.children[0], get_dd_column("ttspc100.bb"));
  EXPECT_EQ(get_dd_key(t, 2)->duplicates, 1);
  EXPECT_EQ(get_dd_key(t, 3), nullptr);
  // The result is 8 and not 12, so the lengths of the two keys are not added up.
  EXPECT_EQ(dd_table_key_length(t), 8);
}

TEST_F(TableTest, KeyLengthLimit) {
  Describe(R"(domain tt500 s clen=500
domain tt501 s clen=501
table ttkey100
  column a domain=tt500
  key 1 parts=a
table ttkey101
  column a domain=tt501
  key 1 parts=a)");
  // The limit is inclusive: a key of 500 bytes loads, one of 501 is refused.
  EXPECT_NE(get_dd_table("ttkey100"), nullptr) << CapturedText();
  // Clearing the error first proves that the 512 comes from the lookup below.
  vdb_errno = 0;
  EXPECT_EQ(get_dd_table("ttkey101"), nullptr);
  EXPECT_EQ(vdb_errno, 512);
  EXPECT_TRUE(LogHolds("table ttkey101 exceeds max indexlength (=500) for index 1 (length 501)")) << CapturedText();
  // A failed load is not kept: the next lookup reads the object again.
  size_t asked = dd_test::Asked().size();
  EXPECT_EQ(get_dd_table("ttkey101"), nullptr);
  EXPECT_EQ(dd_test::Asked().size(), asked + 1);
}

TEST_F(TableTest, ARelationNamingNoColumnIsRefused) {
  // Relations are kept as column indexes, so a name without a column has no value to store and the
  // whole table is refused.
  Describe("domain ttlong l\ntable ttrel100\n  column nr domain=ttlong\n  relation nr nosuch\n");
  ntv_test::CaptureLog();
  EXPECT_EQ(get_dd_table("ttrel100"), nullptr);
  EXPECT_TRUE(LogHolds("Column offset too large or too small.")) << CapturedText();
}

TEST_F(TableTest, RcdUtcRules) {
  // A null message marks the case that must load; the others name the text expected in the log.
  struct Case {
    const char *column, *message;
  } cases[] = {
      {"column rcd_utc domain=ttlong", "rcd_utc column must be of type VDB_TIME"},
      {"column rcd_utc domain=ttutc depth=2", "rcd_utc column cannot be an array column"},
      {"column rcd_utc domain=ttutc hidden", "rcd_utc column must be active in the database"},
      {"column rcd_utc domain=ttutc", nullptr},
  };
  int n = 0;
  for (const Case &c : cases) {
    char name[16];
    // Each case gets a table name of its own, ttutc000 to ttutc003, so no lookup can meet the
    // table of an earlier case. The remainder keeps the number at three digits and the name at the
    // required eight characters.
    std::snprintf(name, sizeof name, "ttutc%03d", n++ % 1000);
    Describe(std::string("domain ttlong l\ndomain ttutc k\ntable ") + name + "\n  " + c.column);
    ntv_test::CaptureLog();
    dd_table *t = get_dd_table(name);
    if (c.message) {
      EXPECT_EQ(t, nullptr) << c.column;
      EXPECT_TRUE(LogHolds(c.message)) << CapturedText();
    } else {
      ASSERT_NE(t, nullptr);
      // The table keeps a direct pointer to its rcd_utc column.
      EXPECT_EQ(t->rcd_utc, get_dd_column((std::string(name) + ".rcd_utc").c_str()));
    }
  }
}

TEST_F(TableTest, MultiLanguageColumns) {
  Describe(R"(domain ttds s clen=8
domain ttnr l
table ttmla100
  column descr domain=ttds mula default="Text"
  column nr domain=ttnr mula
  key 1 parts=descr)");
  // The languages must be known before the first lookup, because the loader sizes a multi-language
  // column by their number.
  al_parse_data_langs("eng:b\nger:a\nfre:a\n");
  dd_table *t = get_dd_table("ttmla100");
  ASSERT_NE(t, nullptr) << CapturedText();
  dd_column *c = get_dd_column("ttmla100.descr");
  EXPECT_EQ(c->depth, 3);
  // Each slot takes 8 bytes of text and one status byte, so three languages need 3 * 9 = 27 bytes.
  EXPECT_EQ(c->size, 27);
  EXPECT_EQ(c->flags, DDC_MULTILANG);
  EXPECT_TRUE(t->mode & DDM_MULTILANG);
  EXPECT_EQ(get_dd_key(t, 1) ? dd_key_length(get_dd_key(t, 1)->parts) : -1, 8);  // one slot, no marker
  for (int slot = 0; slot < 3; slot++) {
    // The default is repeated in each slot and padded with blanks to the full 8 characters.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->default_row) + 9 * slot, 8), "Text    ");
    // The status bytes stand at offsets 8, 17 and 26 and start as 0x7F.
    EXPECT_EQ(t->default_row[9 * slot + 8], 0x7F);
  }
  // A non-text column with MULA stays a plain column, with a message.
  EXPECT_EQ(get_dd_column("ttmla100.nr")->flags & DDC_MULTILANG, 0);
  EXPECT_TRUE(LogHolds("column ttmla100.nr has MULA set but is not a STRING type.")) << CapturedText();
  al_parse_data_langs("");
}

// The two tables name each other: the parent lists ttchd100.parent as a referrer, and that column
// refers back to ttpar100.code with the same mode. A link joins these two entries.
const char *kLinked = R"(domain ttcd s clen=4
table ttpar100
  column code domain=ttcd
  key 1 parts=code
  referrer ttchd100.parent 1tt00
table ttchd100
  column code domain=ttcd
  column parent domain=ttcd ref=ttpar100.code mode=1tt00
  key 1 parts=code)";

TEST_F(TableTest, ReferrerLinksWhicheverTableLoadsFirst) {
  for (bool parent_first : {true, false}) {
    // Tables of the previous round must be gone, otherwise the load order under test would not
    // apply.
    dd_init();
    Describe(kLinked);
    dd_table *p = parent_first ? get_dd_table("ttpar100") : nullptr;
    if (p) {
      // While the referencing table is not loaded the link is null, which is a normal state
      // callers have to expect.
      EXPECT_EQ(dd_referrer_link(p, 0), nullptr);
    }
    dd_table *c = get_dd_table("ttchd100");
    if (!p) p = get_dd_table("ttpar100");
    ASSERT_TRUE(p && c);
    // The link points at the child's own refs_from entry, so both load orders must end at the same
    // address.
    EXPECT_EQ(dd_referrer_link(p, 0), &c->refs_from[0]) << parent_first;
    EXPECT_EQ(c->refs_from[0].column, get_dd_column("ttchd100.parent"));
    EXPECT_EQ(c->refs_from[0].table, c);
  }
  // With bit 16 the parent loads its referencing tables itself.
  dd_init();
  Describe(kLinked);
  // The bit has to be set before the lookup, since it is the load of the parent that brings in
  // ttchd100; this part never looks that table up.
  dd_mode_add(DDM_REFERRERS);
  dd_table *p = get_dd_table("ttpar100");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(dd_referrer_link(p, 0), nullptr);
  EXPECT_STREQ(dd_referrer_link(p, 0)->from, "ttchd100.parent");
}

TEST_F(TableTest, DdModes) {
  EXPECT_EQ(get_dd_mode(), 1);
  // A refused mode returns -1 and leaves the current one in force.
  EXPECT_EQ(set_dd_mode(2), -1);
  EXPECT_TRUE(LogHolds("\nIllegal dd_mode 2 set.")) << CapturedText();
  EXPECT_EQ(get_dd_mode(), 1);
  // The domain exists only in the normal dump; the table only as a plain object.
  Describe("domain ttcd s clen=4\ntable ttnew100\n  column aa domain=ttcd");
  Describe("table ttnew200\n  column aa domain=ttcd", true);
  ASSERT_EQ(set_dd_mode(3), 0);
  EXPECT_EQ(get_dd_mode(), 3);
  // Mode 3 does not fall back to a table that exists only in the normal dictionary.
  EXPECT_EQ(get_dd_table("ttnew100"), nullptr);
  dd_table *t = get_dd_table("ttnew200");
  ASSERT_NE(t, nullptr) << CapturedText();
  // The domain does resolve in mode 3, although it was described only for the normal dictionary.
  EXPECT_NE(get_dd_column("ttnew200.aa")->u.domain, nullptr);
  // One request names two objects, separated by a semicolon, with the .new object in front.
  EXPECT_NE(std::find(dd_test::Asked().begin(), dd_test::Asked().end(), "F_VRDD:dttnew200.new;F_VRDD:dttnew200"),
            dd_test::Asked().end());
  EXPECT_EQ(t->mode & (DDM_NEW | DDM_NORMAL), DDM_NEW);
  // Entries of both dictionaries stand side by side.
  ASSERT_EQ(set_dd_mode(1), 0);
  EXPECT_EQ(get_dd_table("ttnew200"), nullptr);
  EXPECT_NE(get_dd_table("ttnew100"), nullptr);
  ASSERT_EQ(set_dd_mode(3), 0);
  // The same address as before shows that the entry survived the switch to mode 1 and back.
  EXPECT_EQ(get_dd_table("ttnew200"), t);
  EXPECT_EQ(set_dd_mode(4), 0);
  EXPECT_TRUE(dd_mode_bits() & DDM_REFERRERS);
}

TEST_F(TableTest, DamagedObjectsAreRefused) {
  // Some texts stand just past a limit: a message code of 14 characters against 13, and
  // ttbad003.abcdefghi with 18 against the 17 of eight, a dot and eight.
  struct Case {
    const char *name, *text, *message;
  } cases[] = {
      {"ttbad001", ":RESD x\nD\n:NAME ttcd\nI\n:INDX 1\n", "has no F section"},
      {"ttbad002", ":RESD abcdefghijklmn\nF\n:NAME ttbad002.a\n", "message code 'abcdefghijklmn' of table ttbad002 is longer than 13"},
      {"ttbad003", "F\n:NAME ttbad003.abcdefghi\n", "column name 'ttbad003.abcdefghi' of table ttbad003 is longer than 17"},
      {"ttbad004", "F\n:NAME ttbad004.a\n:REFR ttother01.code\n:RFER abcdefghijklmn\n", "longer than 13"},
      {"ttbad005", "F\n:NAME ttbad005.a\n:DOMA ttnone\n", "search domain 'ttnone' failed"},
      {"ttbad006", "F\n:NAME ttbad006.c\n:COMB ttbad006.x\n", "Can't find child column - dictionary may contain"},
      {"ttbad007", "F\n:NAME ttbad007.a\nI\n:INDX 1\n:KEYF ttbad007.x\n", "column ttbad007.x not found in DD"},
      {"ttbad008", "F\n:NAME ttbad008.c\n:COMB ttbad008.c\n", "contains itself"},
      {"ttbad009", "F\n:NAME other100.a\n", "does not name a column of ttbad009"},
      {"ttbad010", "F\n:NAME ttbad010.a\nI\n:INDX 1\n:KEYF ttbad010.a\nI\n:INDX 1\n:KEYF ttbad010.a\n", "has the number 1"},
      {"ttbad011", "F\n:NAME ttbad011.a\n:DOMA ttcd\n:DEPT 300\n", "is too large"},
      {"ttbad012", "F\n:NAME ttbad012.a\n:DOMA ttshort\n", "column ttbad012.a of ttbad012: length 1 does not fit type 03"},
      {"ttbad013", "F\n:NAME ttbad013.a\n:DOMA ttneg\n:MULA 1\n", "length -1 does not fit"},
  };
  // Only domains are described here. ttshort and ttneg carry lengths that do not fit their types,
  // which shows once a column uses them.
  Describe("domain ttcd s clen=4\ndomain ttshort l clen=1\ndomain ttneg s clen=-1");
  for (const Case &c : cases) {
    // The raw object text is stored directly under its object name, the table name with a d in
    // front, so the loader meets the damage exactly as written.
    dd_test::Objects()[std::string("d") + c.name] = c.text;
    ntv_test::CaptureLog();
    // The error and the log are started anew for each case, so neither can pass on the result of
    // the one before.
    vdb_errno = 0;
    EXPECT_EQ(get_dd_table(c.name), nullptr) << c.name;
    EXPECT_EQ(vdb_errno, 512) << c.name;
    EXPECT_TRUE(LogHolds(c.message)) << c.name << ": " << CapturedText();
  }
  vdb_errno = 0;
  EXPECT_EQ(get_dd_table("ttnone00"), nullptr);
  // A table whose object does not exist gives 513, which tells it apart from the 512 of an object
  // that was found and refused.
  EXPECT_EQ(vdb_errno, 513);
}

TEST_F(TableTest, ColumnListsAndKeys) {
  Describe(dd_test::ReadFixture("fixture.ddl"));
  dd_table *t = get_dd_table("ttdct100");
  ASSERT_NE(t, nullptr);
  dd_key *k2 = get_dd_key(t, 2);
  std::vector<dd_column *> parts = dd_column_parts(k2->parts);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_STREQ(parts[2]->name, "ttdct100.qty");
  // The two text parts take 14 bytes and qty the last 2.
  EXPECT_EQ(dd_key_length(k2->parts), 16);
  unsigned char key[32] = {}, row[64] = {};
  // The whole row of int_len bytes is copied, so it has to fit into the 64 bytes of the buffer.
  std::memcpy(row, t->default_row, size_t(t->int_len));
  // The return value points just behind the last byte written, so the difference to key is the
  // key's length.
  unsigned char *end = dd_key_build(key, row, k2->parts);
  EXPECT_EQ(end - key, 16);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 14), "AB    hello   ");
  unsigned char copy[64] = {};
  // The reverse of dd_key_build: each part goes back to its column's offset in the row. The result
  // is the position reached in the key, not in the row.
  EXPECT_EQ(dd_key_scatter(key, copy, k2->parts) - key, 16);
  // The parts of key 2 cover the first 16 bytes of the row without a gap, so these can be compared
  // as one block.
  EXPECT_EQ(std::memcmp(copy, row, 16), 0);
  // With a fourth argument of 1 the key ends after 14 bytes, before qty.
  EXPECT_EQ(dd_key_build(key, row, k2->parts, 1) - key, 14);
  EXPECT_TRUE(dd_column_in_list(get_dd_column("ttdct100.name"), k2->parts));
  EXPECT_FALSE(dd_column_in_list(get_dd_column("ttdct100.kind"), k2->parts));
  EXPECT_EQ(dd_key1_parts(t).size(), 1u);
  // Combined columns and those marked as not in the database are left out, which is what the count
  // of stored columns in FixtureRecords builds on.
  for (dd_column *c : sorted_dd_columns(t)) EXPECT_FALSE(c->type == DD_COMBINED || (c->flags & DDC_NOT_IN_DB));
}

}  // namespace
