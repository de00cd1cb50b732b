// Row and table actions and transactions against the real SQLite driver (a child over a socket
// and in-process): rows written, read by key, updated and deleted, with sqlite3's own view of
// the database file agreeing at each step; the refusals of the row and table actions, the
// cursor state word, and the buffered records as the driver receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"

namespace {

using layer_test::LayerTest;

const char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n"
    "  key 2 parts=num,name dup\n";

struct Counts {
  int updates = 0, db_cntr = 0, row_cntr = 0;
};

class RowActions : public LayerTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(kDict);
    vdb_always_flush_reset();
    Tabledef(std::string("*::") + GetParam() + "\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(requests_, &h_, "tcitm001", 100, 2, 1), 0);
    int32_t a = 0;
    ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  }
  void TearDown() override {
    vdb_always_flush_reset();
    LayerTest::TearDown();
  }
  void Set(const char *name, int32_t num) {
    std::memset(name_, ' ', sizeof name_);
    std::memcpy(name_, name, std::strlen(name));
    std::memcpy(num_, &num, 4);
  }
  int32_t Num() const {
    int32_t v;
    std::memcpy(&v, num_, 4);
    return v;
  }
  int Act(int command, int options = 0) { return vdb_row_action(h_, options, 100, command); }
  std::string Sql(const std::string &query) {
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + query + "\" 2>&1");
  }
  Counts Count() {
    Counts c;
    for (const std::string &line : layer_test::Transcript()) {
      c.updates += line.rfind("EXE_UPDATE", 0) == 0;
      c.db_cntr += line.rfind("EXE_DB_CNTR", 0) == 0;
      c.row_cntr += line.rfind("EXE_ROW_CNTR", 0) == 0;
    }
    return c;
  }
  vdb_table *h_ = nullptr;
  char name_[8] = {}, num_[4] = {};
  vdb_column_request requests_[2] = {{name_, sizeof name_, 1, "tcitm001.name", DD_STRING},
                                     {num_, sizeof num_, 1, "tcitm001.num", DD_LONG}};
};

TEST_P(RowActions, WrittenReadUpdatedDeletedAsTheEngineSeesThem) {
  EXPECT_EQ(Sql("select count(*) from tcitm001_100;"), "0\n");
  layer_test::Transcript().clear();
  for (int i = 0; i < 3; i++) {
    Set(std::string(1, char('a' + i)).c_str(), 10 * (i + 1));
    ASSERT_EQ(Act(62), 0) << vdb_errno;  // db_insert(51); a plain insert is sent at once
  }
  // Buffered: nothing reached the driver before the commit.
  EXPECT_EQ(Count().updates, 0);
  EXPECT_EQ(Sql("select count(*) from tcitm001_100;"), "0\n");
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  EXPECT_EQ(Count().updates, 1);
  EXPECT_EQ(Sql("select trim(name), num from tcitm001_100 order by name;"), "a|10\nb|20\nc|30\n");

  // By key.
  Set("b", 0);
  ASSERT_EQ(Act(DB_EQ), 0) << vdb_errno;
  EXPECT_EQ(Num(), 20);
  EXPECT_EQ(vdb_cursor_state(h_, 100), CUR_RECORD | CUR_POSITION);
  // Not locked: no update.
  Set("b", 21);
  EXPECT_EQ(Act(DB_UPDATE), -1);
  EXPECT_EQ(vdb_errno, 206);
  // Locked: updated, seen by others at the commit.
  Set("b", 0);
  ASSERT_EQ(Act(DB_EQ_LOCKED), 0) << vdb_errno;
  EXPECT_EQ(vdb_cursor_state(h_, 100), CUR_RECORD | CUR_POSITION | CUR_LOCKED);
  Set("b", 21);
  ASSERT_EQ(Act(DB_UPDATE), 0) << vdb_errno;
  EXPECT_EQ(Sql("select num from tcitm001_100 where trim(name)='b';"), "20\n");
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  EXPECT_EQ(Sql("select num from tcitm001_100 where trim(name)='b';"), "21\n");

  // A delete, and the count the driver gives.
  Set("a", 0);
  ASSERT_EQ(Act(DB_EQ_LOCKED), 0);
  ASSERT_EQ(Act(DB_DELETE), 0) << vdb_errno;
  EXPECT_EQ(vdb_cursor_state(h_, 100) & CUR_RECORD, 0u);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  EXPECT_EQ(Sql("select trim(name) from tcitm001_100 order by name;"), "b\nc\n");
  int32_t rows = 0;
  ASSERT_EQ(vdb_table_action(&rows, 100, h_, TBL_NR_ROWS), 0) << vdb_errno;
  EXPECT_EQ(rows, 2);

  // Abort drops what is not committed.
  Set("z", 1);
  ASSERT_EQ(Act(DB_INSERT), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, 1), 0);
  EXPECT_EQ(vdb_get_transaction(1)->sequence, 1);
  EXPECT_FALSE(vdb_trans_has_updates(vdb_get_transaction(1)));
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  EXPECT_EQ(Sql("select count(*) from tcitm001_100;"), "2\n");
}

TEST_P(RowActions, ReadsAndTheirTolerances) {
  Set("a", 1);
  ASSERT_EQ(Act(DB_INSERT), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  struct Case {
    const char *name;
    int command, options, rc, error;
    uint32_t state;
  } cases[] = {
      {"a", DB_EQ, 0, 0, 0, CUR_RECORD | CUR_POSITION},
      {"q", DB_EQ, 0, -1, 111, 0},
      {"a", DB_EQ, 0, 0, 0, CUR_RECORD | CUR_POSITION},
      {"q", DB_EQ, ROW_OPT_NO_RECORD_OK, 0, 0, 0},  // tolerated: no current record either
      {"a", DB_NEXT, 0, -1, 112, 0},                // no position
      {"a", DB_CURR, 0, -1, 112, 0},                // no current record
      {"a", DB_FIRST, 0, -1, 215, 0},               // no classic SQL interface in this shell
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(command_name(c.command)) + " " + c.name);
    Set(c.name, 0);
    EXPECT_EQ(Act(c.command, c.options), c.rc);
    if (c.rc) {
      EXPECT_EQ(vdb_errno, c.error);
    }
    EXPECT_EQ(vdb_cursor_state(h_, 100), c.state);
  }
  EXPECT_TRUE(ntv_test::LogHolds("The single-table statements need the classic SQL interface, which this shell lacks"));
  // A read after a buffered change (db_insert(51)) sends the change first.
  Set("b", 2);
  ASSERT_EQ(Act(62), 0);
  layer_test::Transcript().clear();
  Set("b", 0);
  ASSERT_EQ(Act(DB_EQ), 0) << vdb_errno;
  EXPECT_EQ(Num(), 2);
  EXPECT_EQ(layer_test::Transcript().front(), "EXE_UPDATE -> 0");
}

TEST_P(RowActions, CompanyAndOrderRefusals) {
  EXPECT_EQ(vdb_row_action(h_, 0, 1000, DB_EQ), -1);
  EXPECT_EQ(vdb_errno, 519);
  EXPECT_TRUE(ntv_test::LogHolds("Unknown compnr 1000 for db_eq on 'tcitm001'."));
  int32_t key = 3;
  EXPECT_EQ(vdb_table_action(&key, 100, h_, TBL_CHANGE_ORDER), -1);
  EXPECT_EQ(vdb_errno, 103);
  EXPECT_TRUE(ntv_test::LogHolds("Illegal key 3 specified for table 'tcitm001'."));
  key = 2;
  EXPECT_EQ(vdb_table_action(&key, 100, h_, TBL_CHANGE_ORDER), 0);
  Set("a", 1);
  EXPECT_EQ(Act(DB_EQ), -1);  // db_eq on key 2 goes through the read path
  EXPECT_EQ(vdb_errno, 215);
}

TEST_P(RowActions, DuplicateInsertFailsTheCommitWithTheDriversError) {
  Set("a", 1);
  ASSERT_EQ(Act(DB_INSERT), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  // Buffered (db_insert(51)): a plain insert meets the duplicate at once.
  Set("a", 2);
  ASSERT_EQ(Act(62), 0);
  Set("b", 3);
  ASSERT_EQ(Act(62), 0);
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), -1);
  EXPECT_EQ(vdb_errno, 520);
  char table[9];
  int company = 0;
  int32_t extra = 0;
  EXPECT_EQ(vdb_get_detail_error(1, table, &company, &extra), 100);
  EXPECT_STREQ(table, "tcitm001");
  EXPECT_EQ(company, 100);
  // The commit became an abort: neither row of it is there.
  EXPECT_EQ(Sql("select trim(name), num from tcitm001_100;"), "a|1\n");
  EXPECT_FALSE(vdb_trans_has_updates(vdb_get_transaction(1)));
  // Tolerated by the driver with option 16.
  Set("a", 2);
  ASSERT_EQ(Act(DB_INSERT, ROW_OPT_DUPLICATE_OK), 0);
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
}

TEST_P(RowActions, AlwaysFlushSendsEachInsert) {
  for (const char *value : {"0", "1"}) {
    SCOPED_TRACE(value);
    ntv_test::SavedEnv env("VDB_ALWAYS_FLUSH", value);
    vdb_always_flush_reset();
    layer_test::Transcript().clear();
    Set(value, 1);
    ASSERT_EQ(Act(62), 0);  // db_insert(51), buffered unless always flushed
    EXPECT_EQ(Count().updates, value[0] == '1' ? 1 : 0);
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  }
  EXPECT_EQ(Sql("select count(*) from tcitm001_100;"), "2\n");
}

TEST_P(RowActions, TransactionCommandRefusals) {
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 300), -1);
  EXPECT_EQ(vdb_errno, 518);
  EXPECT_TRUE(ntv_test::LogHolds("Invalid transaction id 300 specified."));
  Set("a", 1);
  ASSERT_EQ(Act(62), 0);  // db_insert(51): a buffered row pending
  EXPECT_EQ(vdb_transaction_action(TRANS_NOT_ACTIVE, 1), -1);
  EXPECT_EQ(vdb_errno, 203);
  // clear_table that would commit is refused before anything is sent.
  layer_test::Transcript().clear();
  int32_t a = 1;
  EXPECT_EQ(vdb_table_action(&a, 100, h_, TBL_CLEAR_TABLE), -1);
  EXPECT_EQ(vdb_errno, 203);
  EXPECT_TRUE(layer_test::Transcript().empty());
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  EXPECT_EQ(vdb_transaction_action(TRANS_NOT_ACTIVE, 1), 0) << vdb_errno;  // 213 of the driver ignored
  a = 1;
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CLEAR_TABLE), 0) << vdb_errno;
  EXPECT_EQ(Sql("select count(*) from tcitm001_100;"), "0\n");
}

TEST_P(RowActions, LockedTableReadsAreDelayedAndChangedRowsRefused) {
  for (const char *n : {"a", "b"}) {
    Set(n, 1);
    ASSERT_EQ(Act(DB_INSERT), 0);
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_LOCK_TABLE), 0) << vdb_errno;
  EXPECT_EQ(vdb_cursor_state(h_, 100), CUR_TABLE_LOCKED);
  // db_eq runs as db_eq(delayed): the row gets a delayed-lock id in its trailer.
  Set("a", 0);
  ASSERT_EQ(Act(DB_EQ), 0) << vdb_errno;
  const unsigned char *trailer = vdb_row_buffer(h_, 100) + h_->table->real_len;
  EXPECT_EQ(trailer[0] << 24 | trailer[1] << 16 | trailer[2] << 8 | trailer[3], 1);
  EXPECT_EQ(trailer[4] << 8 | trailer[5], 100);  // the company used
  Set("a", 2);
  ASSERT_EQ(Act(DB_UPDATE), 0) << vdb_errno;  // the table lock stands in for the record lock
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  EXPECT_EQ(Sql("select num from tcitm001_100 where trim(name)='a';"), "2\n");
  EXPECT_EQ(vdb_cursor_state(h_, 100) & CUR_TABLE_LOCKED, 0u);
  // Another program changes the row between the delayed read and the buffered update,
  // db_update(51) (the read's transaction ended; the row the cursor holds keeps its delayed
  // lock): the commit meets the change.
  Set("b", 0);
  ASSERT_EQ(Act(DB_EQ_DELAYED), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  ASSERT_EQ(Sql("update tcitm001_100 set num=99 where trim(name)='b';"), "");
  Set("b", 3);
  ASSERT_EQ(Act(63), 0);
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), -1);
  EXPECT_EQ(vdb_get_detail_error(1, nullptr, nullptr, nullptr), 201);
  EXPECT_EQ(Sql("select num from tcitm001_100 where trim(name)='b';"), "99\n");
  // Read again, the update goes through.
  Set("b", 0);
  ASSERT_EQ(Act(DB_EQ_DELAYED), 0);
  Set("b", 4);
  ASSERT_EQ(Act(DB_UPDATE_DELAYED), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  EXPECT_EQ(Sql("select num from tcitm001_100 where trim(name)='b';"), "4\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, RowActions, ::testing::Values("sqlite", "sqlitelib"));

}  // namespace
