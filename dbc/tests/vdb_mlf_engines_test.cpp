// Multi-language rows through the layer on both engines (the SQLite and the PostgreSQL driver,
// each a child over a socket), with the data languages of lib/data_langs: eng the base, ger a
// data language, fre being added and dut being deleted. The row buffer's multi-language values
// are written, read back as they were sent and changed one language at a time, as the engine's
// own client shows the table and its shadow table; then the table is altered to its definition of
// the new dictionary, which the layer sends under the name with a capital first letter before the
// driver runs ALTER_TABLE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "tests/pg_cluster.h"

namespace {


const char kDict[] =
    "domain tcname s clen=6\n"
    "domain tcdesc s clen=10\n"
    "domain tcnum l\n"
    "table tcmlf001\n"
    "  column name domain=tcname\n"
    "  column descr domain=tcdesc mula\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n";
// The new dictionary: descr grows, qty is new.
const char kNewDict[] =
    "domain tcname s clen=6\n"
    "domain tcdesc s clen=16\n"
    "domain tcnum l\n"
    "table tcmlf001\n"
    "  column name domain=tcname\n"
    "  column descr domain=tcdesc mula\n"
    "  column num domain=tcnum\n"
    "  column qty domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n";

class MlfEngines : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    UseEngine("m");
    if (HasFatalFailure()) return;
    ntv_test::WriteFile(root_ + "/lib/data_langs", "eng:b\nger:a\nfre:+\ndut:-\n");
    al_data_langs_reset_for_test();
    ASSERT_EQ(al_data_lang_count(), 2);
    dd_test::Describe(kDict);
    dd_test::Describe(kNewDict, true);
    Tabledef(std::string("*::") + GetParam() + "\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(nullptr, &h_, "tcmlf001", 100, 0, 1), 0);
    int32_t a = 0;
    ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
    descr_ = Column("descr");
    name_ = Column("name");
  }
  void TearDown() override {
    EngineLayerTest::TearDown();
    al_data_langs_reset_for_test();
  }
  const dd_column *Column(const char *name) {
    for (int i = 0; i < h_->table->ncolumns; i++)
      if (std::strcmp(h_->table->columns[i].name + 9, name) == 0) return &h_->table->columns[i];
    ADD_FAILURE() << name;
    return nullptr;
  }
  // The row buffer: the name, and descr's slot per data language (text and status byte).
  void Set(const std::string &name, const std::vector<std::pair<std::string, uint8_t>> &slots) {
    unsigned char *row = vdb_row_buffer(h_, 100);
    std::memset(row + name_->offset, ' ', name_->size);
    std::memcpy(row + name_->offset, name.data(), name.size());
    int w = descr_->size / 2 - 1;
    for (size_t i = 0; i < slots.size(); i++) {
      unsigned char *slot = row + descr_->offset + i * size_t(w + 1);
      std::memset(slot, ' ', size_t(w));
      std::memcpy(slot, slots[i].first.data(), slots[i].first.size());
      slot[w] = slots[i].second;
    }
  }
  std::vector<unsigned char> Descr() {
    unsigned char *row = vdb_row_buffer(h_, 100);
    return {row + descr_->offset, row + descr_->offset + descr_->size};
  }
  int Act(int command) { return vdb_row_action(h_, 0, 100, command); }
  std::string Rows() {
    return Engine("SELECT rtrim(b.name), rtrim(b.descr), b._descr, s._lang, rtrim(s.descr), s._descr FROM tcmlf001_100 b "
                  "JOIN tcmlf001_100_s s ON s._uuid = b._uuid ORDER BY b.name, s._lang");
  }

  vdb_table *h_ = nullptr;
  const dd_column *descr_ = nullptr, *name_ = nullptr;
};

TEST_P(MlfEngines, RowsKeepTheirLanguagesThroughTheDrivers) {
  EXPECT_EQ(descr_->size, 2 * 11) << "two data languages of 10 characters and a status byte";
  Set("a", {{"apple", 0x40}, {"Apfel", 0x41}});
  std::vector<unsigned char> sent = Descr();
  ASSERT_EQ(Act(DB_INSERT), 0) << vdb_errno;
  Set("b", {{"pear", 0x40}, {"pear", 0x40}});  // no translation yet: the base text as fallback
  ASSERT_EQ(Act(DB_INSERT), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
  // Two shadow rows a row: ger's translation, and fre's (being added) with the base text.
  EXPECT_EQ(Rows(), "a|apple|eng|fre|apple|eng\na|apple|eng|ger|Apfel|ger\n"
                    "b|pear|eng|fre|pear|eng\nb|pear|eng|ger|pear|eng\n");

  Set("a", {{"", 0}, {"", 0}});
  ASSERT_EQ(Act(DB_EQ), 0) << vdb_errno;
  EXPECT_EQ(Descr(), sent);

  // Only ger changes: its shadow row, nothing else.
  Set("a", {});
  ASSERT_EQ(Act(DB_EQ_LOCKED), 0) << vdb_errno;
  Set("a", {{"apple", 0x40}, {"Apfelbaum", 0x41}});
  ASSERT_EQ(Act(DB_UPDATE), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
  EXPECT_EQ(Rows(), "a|apple|eng|fre|apple|eng\na|apple|eng|ger|Apfelbaum|ger\n"
                    "b|pear|eng|fre|pear|eng\nb|pear|eng|ger|pear|eng\n");

  // A delete takes its shadow rows.
  Set("b", {});
  ASSERT_EQ(Act(DB_EQ_LOCKED), 0) << vdb_errno;
  ASSERT_EQ(Act(DB_DELETE), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  EXPECT_EQ(Engine("SELECT count(*) FROM tcmlf001_100_s"), "2\n");
}

TEST_P(MlfEngines, TheNewDefinitionGoesUnderACapitalFirstLetterThenAlterTable) {
  Set("a", {{"apple", 0x40}, {"Apfel", 0x41}});
  ASSERT_EQ(Act(DB_INSERT), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  layer_test::Transcript().clear();
  EXPECT_EQ(vdb_alter_table("tcmlf001", 100, 2), 0) << vdb_errno << ntv_test::CapturedText();
  EXPECT_EQ(Text(), "ALTER_TABLE -> 513\nDD_INFO_TABLE Tcmlf001 100 -> 0\nALTER_TABLE -> 0\n");
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  std::string schema;
  for (const char *table : {"tcmlf001_100", "tcmlf001_100_s"}) {
    if (postgres_)
      schema += Engine("SELECT column_name, data_type, character_maximum_length FROM information_schema.columns WHERE "
                       "table_schema = '" + schema_ + "' AND table_name = '" + table + "' ORDER BY ordinal_position");
    else
      schema += Engine(std::string("SELECT name, type FROM pragma_table_info('") + table + "')");
  }
  if (postgres_) {
    EXPECT_NE(schema.find("qty|integer|"), std::string::npos) << schema;
    EXPECT_NE(schema.find("descr|character|16"), std::string::npos) << schema;
    EXPECT_EQ(schema.find("descr|character|10"), std::string::npos) << schema << "both tables grow";
  } else {
    // Text has no length in SQLite: the new column, in the table only.
    EXPECT_EQ(schema, "name|TEXT\ndescr|TEXT\nnum|INTEGER\nqty|INTEGER\nRefcntd|INTEGER\nRefcntu|INTEGER\n_uuid|BLOB\n"
                      "_descr|TEXT\n_uuid|BLOB\n_lang|TEXT\ndescr|TEXT\n_descr|TEXT\n");
  }
  EXPECT_EQ(Engine("SELECT qty FROM tcmlf001_100"), "0\n");
  EXPECT_EQ(Rows(), "a|apple|eng|fre|apple|eng\na|apple|eng|ger|Apfel|ger\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, MlfEngines, ::testing::Values("sqlite", "postgres"));

}  // namespace
