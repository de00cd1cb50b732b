// The shell's network fetch against the real drivers: a table leaf with a pushed condition and
// a sort, a projection or both goes through the shell's client to the SQLite driver (as a child and
// in-process) and the PostgreSQL driver, which rebuild and run it; the rows are those sqlite3
// and psql give for the same query, also when the driver first had to ask for the table's
// definition, and a statement runs again after a Break. Each runs on the QDB road and on the
// native road (driver resource native_fetch 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "tests/pg_cluster.h"
#include "dbc/vdb_actions.h"
#include "sql/net/sql_et_net_dml.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/core/sql_exception.h"
#include "sql/net/sql_schema.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"

namespace {

class NetEngines : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    std::string p = GetParam();
    // The driver reads the road from its resources when it attaches.
    native_road_ = p.substr(p.find('/') + 1) == "native";
    if (native_road_) native_.emplace("NATIVE_FETCH", "1");
    log_mode_.emplace("DBSLOG", "0400");
    log_file_.emplace("DBSLOG_NAME", log_dir_.file("dbs.log").c_str());
    LayerTest::SetUp();
    std::string engine = Driver();
    UseEngine("n");
    if (HasFatalFailure()) return;
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
    saved_ = vdb_sql_services;
    vdb_sql_services.client_end_session = [](vdb_session *s) { SQLNetAgentClientEndSession(s); };
    vdb_sql_services.forget_server = [](vdb_server *s) { SQLNetAgentClientEndServer(s); };
    dd_test::Describe(layer_test::kItemDict);
    Tabledef("*::" + engine + "\n");
  }
  void TearDown() override {
    SQLNetAgentClient::DestroyInstance();
    EngineLayerTest::TearDown();
    vdb_sql_services = saved_;
  }
  // tcitm001 WHERE num > 1: sorted by num descending (the driver sorts), projected to num, or both
  // (ORDER BY with a select list).
  enum Form { SORTED, PROJECTED, BOTH };
  SQLRowSourcePtr Tree(Form form) {
    auto leaf = std::make_unique<SQLRSNetFetch>("tcitm001", 100, nullptr);
    ColumnDescriptor num(SQL_INTEGER, "num", 4, 0, ColumnDescriptor::FIXED, 1, 1);
    SQLRSSCValueExprList l, r;
    l.push_back(std::make_unique<SQLRSSCColumnRef>(0, 1, num));
    r.push_back(std::make_unique<SQLRSSCIntegerConst>(1));
    SQLRSSCSearchCondPtr rest;
    SQLRowSourcePtr root = std::move(leaf);
    root = root->PushFilter(std::move(root),
                            std::make_unique<SQLRSSCComparison>(std::move(l), SQL_GREATER_THAN, std::move(r)), rest);
    EXPECT_EQ(rest, nullptr);
    if (form != PROJECTED) {
      auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 1}});
      int32_t nulls = 0;
      EXPECT_TRUE(root->PushSort(keys, nulls));
    }
    if (form == SORTED) return root;
    SQLRSSCValueExprRefPtrList list{std::make_shared<SQLRSSCColumnRef>(0, 1, num)};
    int32_t distinct = 0;
    return root->PushProject(std::move(root), list, distinct);
  }
  // The numbers in the order read (column 1 of the table, or the projection's only one); the
  // projection alone reads in no order.
  static std::string Rows(SQLRowSource &root, Form form) {
    std::vector<int32_t> rows;
    while (root.Fetch()) rows.push_back(root.GetValueStoreAddr(form == SORTED ? 1 : 0)->GetInteger());
    if (form == PROJECTED) std::sort(rows.begin(), rows.end(), std::greater<>());
    std::string out;
    for (int32_t v : rows) out += std::to_string(v) + "\n";
    return out;
  }

  // The count of rows the engine's own client reports for a DELETE of every row of `table`, as a
  // line: sqlite3's changes(), the number of psql's command tag ("DELETE n").
  std::string ClientDeleteCount(const std::string &table) {
    if (!postgres_) return Engine("DELETE FROM " + table + "; SELECT changes();");
    std::string why, host = ntv_test::PgClusterHost(&why);
    std::string tag = ntv_test::CommandOutput("psql -X -A -t -v ON_ERROR_STOP=1 -h '" + host +
                                              "' -c 'SET search_path TO " + schema_ + "' -c 'DELETE FROM " + table +
                                              "' 2>&1");
    size_t at = tag.find("DELETE ");
    return at == std::string::npos ? tag : tag.substr(at + 7);
  }

  VdbSqlServices saved_{};
  // The road the driver's SQL log shows: the native statements name the table t0.
  void ExpectTheRoad() {
    std::string log = ntv_test::ReadFile(log_dir_.file("dbs.log"));
    EXPECT_NE(log.find("SQL> "), std::string::npos) << log;
    EXPECT_EQ(log.find("\"tcitm001_100\" t0") != std::string::npos, native_road_) << log;
  }

  bool native_road_ = false;
  ntv_test::TempDir log_dir_;
  std::optional<ntv_test::SavedEnv> native_, log_mode_, log_file_;
};

TEST_P(NetEngines, TheDriverRunsTheShellsFetch) {
  ASSERT_EQ(vdb_logon("tester"), 0);
  int32_t trans = vdb_start_session("main");
  ASSERT_EQ(trans, 1);
  layer_test::ItemRow row;
  vdb_table *h = nullptr;
  ASSERT_EQ(vdb_open(row.requests, &h, "tcitm001", 100, 2, trans), 0) << vdb_errno;
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  ASSERT_EQ(Engine("INSERT INTO tcitm001_100 (name, num) VALUES ('a', 1), ('b', 5), ('c', 3), ('d', 2), ('e', 9);"),
            "");
  const std::string expected = Engine("SELECT num FROM tcitm001_100 WHERE num > 1 ORDER BY num DESC;");
  ASSERT_EQ(expected, "9\n5\n3\n2\n");

  for (Form form : {SORTED, PROJECTED, BOTH}) try {
    SQLRowSourcePtr root = Tree(form);
    SQLPrepareContext ctx(0);
    root->Prepare(ctx);
    root->Attach(trans);
    root->Exec();
    EXPECT_EQ(Rows(*root, form), expected) << form;
    // Again after a Break, without a new Prepare.
    root->Break();
    root->Exec();
    EXPECT_EQ(Rows(*root, form), expected) << form;
    root->Close();
  } catch (const SQLException &e) {
    ADD_FAILURE() << form << ": " << e.SqlState() << " " << e.Native() << " " << e.Message() << "\n"
                  << ntv_test::CapturedText();
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans), 0) << vdb_errno;
  ExpectTheRoad();
}

// The shell's network UPDATE and DELETE: the driver changes the rows the engine's own client
// changes with the same statements on a copy.
TEST_P(NetEngines, TheDriverRunsTheShellsUpdateAndDelete) {
  ASSERT_EQ(vdb_logon("tester"), 0);
  int32_t trans = vdb_start_session("main");
  layer_test::ItemRow row;
  vdb_table *h = nullptr;
  ASSERT_EQ(vdb_open(row.requests, &h, "tcitm001", 100, 2, trans), 0) << vdb_errno;
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  ASSERT_EQ(Engine("INSERT INTO tcitm001_100 (name, num) VALUES ('a', 1), ('b', 5), ('c', 3), ('d', 2), ('e', 9);"),
            "");
  ASSERT_EQ(Engine("CREATE TABLE copy_100 AS SELECT * FROM tcitm001_100;"), "");
  ColumnDescriptor num(SQL_INTEGER, "num", 4, 0, ColumnDescriptor::FIXED, 1, 1);
  auto greater = [&](int32_t v) {
    SQLRSSCValueExprList l, r;
    l.push_back(std::make_unique<SQLRSSCColumnRef>(0, 1, num));
    r.push_back(std::make_unique<SQLRSSCIntegerConst>(v));
    return std::make_unique<SQLRSSCComparison>(std::move(l), SQL_GREATER_THAN, std::move(r));
  };
  auto run = [&](SQLExecTree &tree) {
    SQLPrepareContext ctx(0);
    tree.Prepare(ctx);
    tree.Attach(trans);
    return tree.Exec();
  };
  try {
    SQLRSSCValueExprList values;
    values.push_back(std::make_unique<SQLRSSCIntegerConst>(7));
    SQLETNetUpdate update("tcitm001", 100, intList{1}, std::move(values), greater(2));
    EXPECT_EQ(run(update), 3);
    update.Close();
    SQLETNetDelete remove("tcitm001", 100, greater(6));
    EXPECT_EQ(run(remove), 3);
    remove.Close();
    SQLETNetDelete none("tcitm001", 100, greater(100));
    EXPECT_EQ(run(none), 0);
    none.Close();
  } catch (const SQLException &e) {
    ADD_FAILURE() << e.SqlState() << " " << e.Native() << " " << e.Message() << "\n" << ntv_test::CapturedText();
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans), 0) << vdb_errno;
  ASSERT_EQ(Engine("UPDATE copy_100 SET num = 7 WHERE num > 2; DELETE FROM copy_100 WHERE num > 6;"), "");
  const std::string rows = "SELECT rtrim(name), num FROM %s ORDER BY name;";
  auto select = [&](const char *table) {
    std::string q = rows;
    q.replace(q.find("%s"), 2, table);
    return Engine(q);
  };
  EXPECT_EQ(select("tcitm001_100"), select("copy_100"));
  EXPECT_EQ(select("tcitm001_100"), "a|1\nd|2\n");

  // A DELETE without WHERE removes every row and answers the count the engine's own client reports
  // for the same on the copy (sqlite3's changes(), psql's command tag), taken first: the driver's
  // transaction holds SQLite's lock until its commit.
  const std::string client_count = ClientDeleteCount("copy_100");
  EXPECT_EQ(client_count, "2\n");
  try {
    SQLETNetDelete all("tcitm001", 100, nullptr);
    EXPECT_EQ(std::to_string(run(all)) + "\n", client_count);
    all.Close();
  } catch (const SQLException &e) {
    ADD_FAILURE() << e.SqlState() << " " << e.Native() << " " << e.Message() << "\n" << ntv_test::CapturedText();
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans), 0) << vdb_errno;
  EXPECT_EQ(select("tcitm001_100"), "");
  EXPECT_EQ(select("copy_100"), "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, NetEngines,
                         ::testing::Values("sqlite/qdb", "sqlitelib/qdb", "postgres/qdb", "sqlite/native",
                                           "sqlitelib/native", "postgres/native"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           name[name.find('/')] = '_';
                           return name;
                         });

}  // namespace
