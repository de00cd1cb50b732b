// Building table definitions from the DD_INFO_TABLE the shell writes: split parts, array
// elements and compressed arrays, array compression, the columns of multi-language tables and
// their shadow table, indexes, combined columns, references, and the definitions refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "base/al_path.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"
#include "text/tss_locale.h"

namespace {

using dd_test::Info;
using dd_test::TestServer;

struct Col {
  std::string name;
  int size, offset, flags, elem;
  std::string db;
  bool operator==(const Col &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Col &c) {
  return o << "{" << c.name << " " << c.size << " @" << c.offset << " 0x" << std::hex << c.flags << std::dec << " e"
           << c.elem << " " << c.db << "}";
}

// The columns of a definition from one name on, for `n` columns.
std::vector<Col> Columns(const dbs_dd *dd, const char *first, int n) {
  std::vector<Col> out;
  int i = 0;
  while (i < dd->n_columns && std::strcmp(dd->columns[i].name, first) != 0) i++;
  for (; i < dd->n_columns && n-- > 0; i++) {
    const dbs_column &c = dd->columns[i];
    out.push_back({c.name, c.size, c.offset, c.flags & ~DBS_COL_KEY, c.elem, c.DbName});
  }
  return out;
}

std::vector<std::string> Parts(const dbs_index *x) {
  std::vector<std::string> out;
  for (int i = 0; i < x->n_parts; i++) out.push_back(x->parts[i]->DbName);
  return out;
}

constexpr int B = DBS_COL_BASE, S = DBS_COL_SPLIT, C = DBS_COL_CONT, A = DBS_COL_ARRAY;

TEST(DbsDdBuild, SplitPartsAndArrayElements) {
  TestServer server(2, 40);
  ntv_test::CapturedLogBlocks log;
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr) << dbs_errno;
  EXPECT_STREQ(dd->key_name, "ttadv304100");
  EXPECT_STREQ(dd->physical_name, "ttadv304_100");
  // A text of 100 bytes under a maximum of 40.
  EXPECT_EQ(Columns(dd, "desc", 3), (std::vector<Col>{{"desc", 40, 6, B | S | C, 0, "desc#1"},
                                                       {"desc", 40, 46, S | C, 0, "desc#2"},
                                                       {"desc", 20, 86, S, 0, "desc#3"}}));
  // An array of depth 5: one column per element, all bearing the column's name.
  std::vector<Col> hist = Columns(dd, "hist", 5);
  ASSERT_EQ(hist.size(), 5u);
  for (int e = 1; e <= 5; e++) {
    EXPECT_EQ(hist[e - 1], (Col{"hist", 2, 116 + 2 * (e - 1), A | (e < 5 ? C : 0) | (e == 1 ? B : 0), e,
                                "hist_" + std::to_string(e)}));
  }
  EXPECT_EQ(dd->n_columns, 14);
  EXPECT_EQ(dd->n_base, 8);
  EXPECT_EQ(dd->row_len, dd->columns[13].offset + 4);
  EXPECT_EQ(dd->row_len_mula, dd->row_len);
  // Index 1 marks its parts; a split column is a key part with all its parts; a combined column
  // of the dictionary arrives as its parts.
  ASSERT_EQ(dd->n_indexes, 3);
  EXPECT_EQ(Parts(&dd->indexes[0]), (std::vector<std::string>{"code"}));
  EXPECT_TRUE(dd->indexes[0].parts[0]->flags & DBS_COL_KEY);
  EXPECT_EQ(Parts(&dd->indexes[1]), (std::vector<std::string>{"desc#1", "desc#2", "desc#3", "qty"}));
  EXPECT_EQ(dd->indexes[1].Dupl, 1);
  EXPECT_EQ(Parts(&dd->indexes[2]), (std::vector<std::string>{"code", "qty", "amount"}));
  EXPECT_FALSE(dbs_dict_find_column(dd, "qty")->flags & DBS_COL_KEY);
  // Combined columns, the float conversions in name order, the counters, the reference in.
  ASSERT_NE(dbs_find_combined_column(dd, "codeqty"), nullptr);
  EXPECT_EQ(dbs_find_combined_column(dd, "codeqty")->n_parts, 2);
  ASSERT_EQ(dd->n_conversions, 2);
  EXPECT_STREQ(dd->conversions[0]->name, "amount");
  EXPECT_STREQ(dd->conversions[1]->name, "rate");
  EXPECT_STREQ(dd->refcntd->name, "Refcntd");
  EXPECT_STREQ(dd->refcntu->name, "Refcntu");
  ASSERT_EQ(dd->n_incoming, 1);
  EXPECT_EQ(std::string(dd->incoming[0].names, 8), "ttadv310");
  EXPECT_STREQ(dd->incoming[0].names + 9, "item");
  EXPECT_EQ(dd->incoming[0].target, dd->indexes[0].parts[0]);
  EXPECT_EQ(dd->incoming[0].state, DBS_REF_SINGLE);
  EXPECT_EQ(dd->n_relations, 0);
  EXPECT_EQ(dbs_find_dd("ttadv304", 100), dd);
}

// Under store mode 2 a text's maximum counts characters: each part holds the maximum of
// characters at the DBMS's bytes per character (3 here), the last the rest.
int ThreeBytesPerCharacter(const DbpDdColumn *shell, dbs_column *c, int request) {
  if (request == DBS_MAP_CHAR_BYTES) return 3;
  if (request == DBS_MAP_LENGTH) return shell->size / 3;
  return dd_test::MapColumn(shell, c, request);
}

TEST(DbsDdBuild, SplitPartsInCharactersUnderStoreModeTwo) {
  TestServer server(2, 10);
  server.ops.slots.column_mapping = ThreeBytesPerCharacter;
  int mode = TSSset_store_mode(2);
  dbs_dd *dd = server.Build(Info("ttadv304"));
  TSSset_store_mode(mode);
  ASSERT_NE(dd, nullptr) << dbs_errno;
  EXPECT_EQ(Columns(dd, "desc", 4), (std::vector<Col>{{"desc", 30, 6, B | S | C, 0, "desc#1"},
                                                       {"desc", 30, 36, S | C, 0, "desc#2"},
                                                       {"desc", 30, 66, S | C, 0, "desc#3"},
                                                       {"desc", 10, 96, S, 0, "desc#4"}}));
  EXPECT_EQ(dbs_dict_find_column(dd, "qty")->offset, 106);
}

// The float and double columns by their place in the sorted list (Refcntd, Refcntu, amount,
// code, desc, hist, qty, rate): those of index 1 and the others; none for DBMS kind 2.
TEST(DbsDdBuild, FloatColumnsOfTheKeyAndTheOthers) {
  auto list = [](const int16_t *l) {
    std::vector<int> out;
    while (l && *l != -1) out.push_back(*l++);
    return out;
  };
  struct Case {
    int dbms_kind;
    std::vector<uint16_t> key1;
    std::vector<int> keys, others;
    bool filled;
  } cases[] = {
      {1, {0}, {}, {2, 7}, true},
      {3, {0, 3}, {2}, {7}, true},
      {1, {5, 3}, {2, 7}, {}, true},
      {2, {0, 3}, {}, {}, false},
  };
  for (const Case &c : cases) {
    TestServer server(2, 40);
    server.ops.caps.dbms_kind = c.dbms_kind;
    DbpDdInfoTable info = Info("ttadv304");
    info.keys[0].parts = c.key1;
    if (c.key1.size() > 1) info.referrers.clear();  // a reference in needs a single key part here
    dbs_dd *dd = server.Build(info);
    ASSERT_NE(dd, nullptr) << dbs_errno;
    EXPECT_EQ(dd->float_keys != nullptr, c.filled) << c.dbms_kind;
    EXPECT_EQ(list(dd->float_keys), c.keys) << c.key1.size();
    EXPECT_EQ(list(dd->float_nonkeys), c.others) << c.key1.size();
  }
}

TEST(DbsDdBuild, ArraysUnderModeOneAreOneCompressedColumn) {
  TestServer server(1, 40);
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr) << dbs_errno;
  EXPECT_EQ(Columns(dd, "hist", 1), (std::vector<Col>{{"hist", 10, 116, B | A | DBS_COL_COMPR, 2, "hist"}}));
  const dbs_column *hist = dbs_dict_find_column(dd, "hist");
  EXPECT_EQ(hist->type, DBS_T_BINARY);
  EXPECT_EQ(hist->el_type, DBS_T_SHORT);
  EXPECT_EQ(hist->dept, 5);
  EXPECT_EQ(dd->n_columns, 10);
}

// Too many columns: arrays are compressed by their effect until the count fits.
TEST(DbsDdBuild, ArrayCompressionByEffect) {
  struct Case {
    int max_columns;
    int32_t errno_;
    const char *message;
  } cases[] = {
      {14, 0, nullptr},
      {10, 0, nullptr},  // compressing hist (5 columns into 1) is enough
      {9, 512, "Too many columns (10) after compressing table 'ttadv304'"},
  };
  for (const Case &c : cases) {
    TestServer server(2, 40, c.max_columns);
    ntv_test::CapturedLogBlocks log;
    dbs_dd *dd = server.Build(Info("ttadv304"));
    EXPECT_EQ(dbs_errno, c.errno_) << c.max_columns;
    if (c.message) {
      EXPECT_EQ(dd, nullptr);
      EXPECT_FALSE(log.with(c.message).empty()) << c.max_columns;
      EXPECT_EQ(dbs_find_dd("ttadv304", 100), nullptr);
      continue;
    }
    ASSERT_NE(dd, nullptr);
    EXPECT_EQ(dd->n_columns, c.max_columns);
    EXPECT_EQ(bool(dbs_dict_find_column(dd, "hist")->flags & DBS_COL_COMPR), c.max_columns == 10);
  }
  // Without an array nothing can be compressed.
  TestServer server(2, 40, 3);
  ntv_test::CapturedLogBlocks log;
  EXPECT_EQ(server.Build(Info("ttadv310")), nullptr);
  EXPECT_EQ(dbs_errno, 512);
  EXPECT_FALSE(log.with("Too many columns (5) and no array compression possible.").empty());
}

TEST(DbsDdBuild, MultiLanguageColumnsAndTheShadowTable) {
  TestServer server(2, 40);
  dbs_dd *dd = server.Build(Info("ttmlf100"));
  ASSERT_NE(dd, nullptr) << dbs_errno;
  constexpr int M = DBS_COL_MULTILANG, T = DBS_COL_TRIN;
  // descr holds 30 bytes in each of 3 languages, note 100 bytes in 3 parts; uuid and the two
  // translation indicators follow the columns of the dictionary.
  EXPECT_EQ(dd->n_mlf, 2);
  EXPECT_EQ(Columns(dd, "descr", 4), (std::vector<Col>{{"descr", 30, 6, B | M, 30, "descr"},
                                                        {"note", 40, 99, B | S | C | M, 100, "note#1"},
                                                        {"note", 40, 139, S | C | M, 100, "note#2"},
                                                        {"note", 20, 179, S | M, 100, "note#3"}}));
  EXPECT_EQ(Columns(dd, "_uuid", 3), (std::vector<Col>{{"_uuid", 22, 416, B, 0, "_uuid"},
                                                        {"_descr", 3, 438, B | T, 0, "_descr"},
                                                        {"_note", 3, 441, B | T, 0, "_note"}}));
  EXPECT_EQ(dd->uuid, dbs_dict_find_column(dd, "_uuid"));
  EXPECT_EQ(dd->row_len, 416);
  EXPECT_EQ(dd->row_len_mula, 444);
  dbs_column *descr = dbs_dict_find_column(dd, "descr"), *note = dbs_dict_find_column(dd, "note");
  EXPECT_EQ(descr->dept, 3);
  EXPECT_EQ(descr->c_type, DBS_CT_MLF);
  EXPECT_EQ(descr->mlf_trin, dbs_dict_find_column(dd, "_descr"));
  EXPECT_EQ(descr->mlf_trin->mlf_trin, descr);
  EXPECT_EQ(note[2].mlf_trin, dbs_dict_find_column(dd, "_note"));
  // The shadow table: uuid, lang, then each MLF column's parts and its indicator.
  dbs_dd *sh = dd->shadow;
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(sh->shadow, dd);
  EXPECT_STREQ(sh->key_name, "ttmlf100100");
  EXPECT_EQ(Columns(sh, "_uuid", 9), (std::vector<Col>{{"_uuid", 22, 0, B, 0, "_uuid"},
                                                        {"_lang", 3, 22, B, 0, "_lang"},
                                                        {"descr", 30, 25, B, 0, "descr"},
                                                        {"_descr", 3, 55, B | T, 0, "_descr"},
                                                        {"note", 40, 58, B | S | C, 0, "note#1"},
                                                        {"note", 40, 98, S | C, 0, "note#2"},
                                                        {"note", 20, 138, S, 0, "note#3"},
                                                        {"_note", 3, 158, B | T, 0, "_note"}}));
  EXPECT_EQ(descr->mlf_shadow, dbs_dict_find_column(sh, "descr"));
  EXPECT_EQ(descr->mlf_shadow->mlf_shadow, descr);
  EXPECT_EQ(descr->mlf_trin->mlf_shadow, dbs_dict_find_column(sh, "_descr"));
  EXPECT_EQ(sh->row_len, 161);
  // Indexes: rcd_utc's above the highest of the dictionary, uuid's above it.
  ASSERT_EQ(dd->n_indexes, 6);
  const dbs_index *utc = &dd->indexes[4], *uuid = &dd->indexes[5];
  EXPECT_EQ(utc->number, 5);
  EXPECT_EQ(utc->Dupl, 1);
  EXPECT_EQ(utc->Status, 5);
  EXPECT_STREQ(utc->custdef_name, "rcd_utc");
  EXPECT_EQ(Parts(utc), (std::vector<std::string>{"rcd_utc"}));
  EXPECT_EQ(uuid->number, 6);
  EXPECT_EQ(uuid->Dupl, 0);
  EXPECT_EQ(uuid->Status, 5);
  EXPECT_STREQ(uuid->custdef_name, "uuid");
  EXPECT_EQ(dd->indexes[1].Status, DBS_IDX_DEFINED | DBS_IDX_MLF);
  // The shadow's indexes: (uuid, lang) unique as index 1; index 3 (descr) gives way to index 2.
  ASSERT_EQ(sh->n_indexes, 3);
  EXPECT_EQ(sh->indexes[0].number, 1);
  EXPECT_EQ(sh->indexes[0].Dupl, 0);
  EXPECT_EQ(Parts(&sh->indexes[0]), (std::vector<std::string>{"_uuid", "_lang"}));
  EXPECT_EQ(sh->indexes[1].number, 2);
  EXPECT_EQ(sh->indexes[1].Dupl, 1);
  EXPECT_EQ(Parts(&sh->indexes[1]), (std::vector<std::string>{"descr"}));
  EXPECT_EQ(sh->indexes[2].number, 4);
  EXPECT_EQ(Parts(&sh->indexes[2]), (std::vector<std::string>{"note#1", "note#2", "note#3", "descr"}));
}

// Definitions the build refuses; none of them can be found afterwards.
TEST(DbsDdBuild, RefusedDefinitionsAreNotFindable) {
  struct Case {
    const char *table;
    void (*change)(DbpDdInfoTable &);
    int32_t errno_;
    const char *message;
  } cases[] = {
      {"ttbad001", nullptr, 512, "\nReference column Refcntd not found table 'ttbad001', mode 0."},
      {"ttbad002", nullptr, 512, "an MLF (ttbad002.descr) is keypart of the primary index, which is not allowed"},
      {"ttbad003", nullptr, 512,
       "the uniqueness of records in index 2 of table ttbad003 depends on MLF(s), which is not allowed"},
      {"ttbad004", [](DbpDdInfoTable &i) { i.columns[1].flags |= DD_INFO_ARRAY; }, 215, nullptr},
      {"ttadv304", [](DbpDdInfoTable &i) { i.keys[0].parts.assign(200, 1); }, 512,
       "Index 1 of table ttadv304 has 600 key parts; at most 500 are allowed"},
      {"ttadv304", [](DbpDdInfoTable &i) { i.combined.back().children.back() = 99; }, 512,
       "\nColumn '' [99] in table 'ttadv304' not found."},
  };
  for (const Case &c : cases) {
    TestServer server(2, 40);
    ntv_test::CapturedLogBlocks log;
    DbpDdInfoTable info = Info(c.table);
    if (c.change) c.change(info);
    EXPECT_EQ(server.Build(info), nullptr) << c.table;
    EXPECT_EQ(dbs_errno, c.errno_) << c.table;
    if (c.message) {
      EXPECT_FALSE(log.with(c.message).empty()) << c.table << ": " << c.message;
    }
    EXPECT_EQ(dbs_find_dd(c.table, 100), nullptr) << c.table;
  }
}

}  // namespace

namespace {

// Binary columns: lib/binarycolumns (its last name kept without a final newline), the fixed list
// and the layer's extra list; a name only counts whole.
TEST(DbsDdBuild, BinaryColumnsFromTheListsOnly) {
  ntv_test::ScratchVse vse;
  al_set_vse_dir(vse.path().c_str());
  ntv_test::WriteFile(vse.file("lib/binarycolumns"), "xttadv304.code ttadv304.qtyx\tttadv304.amount");
  TestServer server;
  server.ops.caps.binary_columns = 1;
  server.ops.caps.binary_columns_extra = "ttadv304.rate\n";
  dbs_binary_columns_reset();
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr);
  struct Case {
    const char *column;
    bool bin;
  } cases[] = {{"amount", true}, {"rate", true}, {"code", false}, {"qty", false}, {"desc", false}};
  for (const Case &c : cases) EXPECT_EQ(bool(dbs_dict_find_column(dd, c.column)->flags & DBS_COL_BIN), c.bin) << c.column;
  EXPECT_TRUE(dbs_is_binary_column("layo", "Ttadv335"));
  server.ops.caps.binary_columns = 0;
  EXPECT_FALSE(dbs_is_binary_column("layo", "ttadv335"));
  dbs_binary_columns_reset();
}

}  // namespace
