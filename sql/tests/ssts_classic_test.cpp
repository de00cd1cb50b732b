// Single-table statements through the classic interface in older-processor mode: every slot's
// text parses with flags 0x41, and the layer's reads on a key with duplicates reach the
// scripted peer as views, with the ends of the table mapped (db_last on an empty table 110).
#include <cstring>
#include <string>

#include "dbc/vdb_actions.h"
#include "dbc/vdb_ssts.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "sql/sql_classic.h"
#include "sql/sql_install.h"
#include "tests/captured_log.h"

namespace {

using qp_plan_test::PlanTest;

class Ssts : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    sql_install_services();
  }
  void TearDown() override {
    if (h_) vdb_close(h_);
    vdb_classic_sql_reset();
    PlanTest::TearDown();
  }
  void Open() {
    ASSERT_EQ(vdb_open(nullptr, &h_, "qpttt100", 1, 0, trans_), 0) << vdb_errno << ntv_test::CapturedText();
  }
  vdb_table *h_ = nullptr;
};

TEST_F(Ssts, EverySlotsTextParsesInOlderProcessorMode) {
  const dd_table *t = get_dd_table("qpttt100");
  ASSERT_TRUE(t);
  for (int key : {1, 2})
    for (int slot = 0; slot < SSTS_SLOTS; slot++) {
      SstsText s = ssts_statement_text(t, key, slot, 3);
      std::vector<char> buffer(s.text.begin(), s.text.end());
      buffer.push_back(0);
      SqlClassicId h = sql_parse(buffer.data(), trans_, SSTS_PARSE_FLAGS);
      EXPECT_GT(h, 0) << s.text << "\n" << AllErrors();
      if (h) EXPECT_EQ(sql_close(h), 0);
    }
}

TEST_F(Ssts, ReadsOnAKeyWithDuplicatesGoToTheDriverAsViews) {
  Open();
  int32_t key = 2;
  ASSERT_EQ(vdb_table_action(&key, 1, h_, TBL_CHANGE_ORDER), 0);
  // The peer's store is empty: the table has no rows.
  size_t before = peer_.exchanges.size();
  EXPECT_EQ(vdb_row_action(h_, 0, 1, DB_LAST), -1);
  EXPECT_EQ(vdb_errno, 110) << AllErrors() << ntv_test::CapturedText();
  EXPECT_GT(peer_.exchanges.size(), before);
  EXPECT_EQ(vdb_row_action(h_, 0, 1, DB_GE), -1);
  EXPECT_EQ(vdb_errno, 111);
  // The interface's call-backs are the previous ones again after each fetch.
  EXPECT_NE(reinterpret_cast<void *>(sql_init_func(SQL_PUT_EXTVAR, nullptr)), reinterpret_cast<void *>(ssts_store_value));
  EXPECT_NE(reinterpret_cast<void *>(sql_init_func(SQL_CRT_EXTVAR, nullptr)), reinterpret_cast<void *>(ssts_column_by_name));
}

}  // namespace
