// DELETE and UPDATE statements parsed, resolved, checked and run as the shell runs them: the
// execution tree goes through the network client to the SQLite driver (as a child and in-process)
// and the PostgreSQL driver; the rows they change, with the roles' restriction condition of the
// table (a role text parsed by the role-condition parser), equal what sqlite3 and psql change on a
// copy with the same statement written out; a refused role changes nothing; an UPDATE of a table
// storing rcd_utc sets it to the statement's update time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/parse/sql_parse.h"
#include "sql/parse/sql_role_condition.h"
#include "sql/parse/tests/sql_parse_read.h"
#include "sql/parse/tests/sql_parse_statement_rows.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_dml.h"
#include "sql/vt/sql_vt_scope.h"

namespace {

constexpr char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "domain tcutc k\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n"
    "table tcstm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column rcd_utc domain=tcutc\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n";

// The roles' answers: the restriction text of each table (none when empty), the refused table.
std::string restriction_text;
std::string refused_table;
SQLRoleLanguage role_language;

SQLRSSCSearchCond *Restriction(SQLParameter *, const SQLString &table, int32_t, int32_t &) {
  if (restriction_text.empty()) return nullptr;
  SQLVTTable node;
  node.SetTableName(table);
  SQLVTSCSearchCondPtr cond = parse_role_condition(role_language, restriction_text.c_str(), node);
  cond->CheckArrays();
  cond->CheckTypes();
  return cond->CreateRSSearchCond().release();
}
int32_t RoleLevel(int32_t, const SQLString &table, int32_t, int32_t) {
  return table == refused_table ? 0 : 1;
}

// A row of the two columns both tables share.
struct Row {
  char name[8] = {}, num[4] = {};
};

class DmlEngines : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    std::string engine = GetParam();
    UseEngine("d");
    if (HasFatalFailure()) return;
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
    saved_ = vdb_sql_services;
    vdb_sql_services.client_end_session = [](vdb_session *s) { SQLNetAgentClientEndSession(s); };
    vdb_sql_services.forget_server = [](vdb_server *s) { SQLNetAgentClientEndServer(s); };
    saved_services_ = sql_services;
    sql_services.role_restriction = Restriction;
    sql_services.role_level = RoleLevel;
    restriction_text.clear();
    refused_table.clear();
    dd_test::Describe(kDict);
    Tabledef("*::" + engine + "\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    trans_ = vdb_start_session("main");
    ASSERT_GT(trans_, 0);
    for (const char *table : {"tcitm001", "tcstm001"}) {
      Row row;
      std::string name = std::string(table) + ".name", num = std::string(table) + ".num";
      vdb_column_request requests[2] = {{row.name, sizeof row.name, 1, name.c_str(), DD_STRING},
                                        {row.num, sizeof row.num, 1, num.c_str(), DD_LONG}};
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(requests, &h, table, 100, 2, trans_), 0) << vdb_errno;
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 100, h, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
    }
  }
  void TearDown() override {
    SQLNetAgentClient::DestroyInstance();
    sql_services = saved_services_;
    EngineLayerTest::TearDown();
    vdb_sql_services = saved_;
    SQLSchema::ForgetAllForTest();
  }

  // The statement run for company 100: the rows it changed.
  int32_t Run(const std::string &statement, int64_t update_time = 0) {
    SQLStatementContext ctx;
    std::unique_ptr<SQLVTObject> root = sql_parse_text(statement.c_str(), 0, ctx);
    SQLVTNodePtr node(dynamic_cast<SQLVTNode *>(root.release()));
    SQLVTScope scope;
    node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 0, nullptr, nullptr);
    for (SQLVTTable *t : ctx.tables) t->CheckCompnrRestrictions();
    node->CheckSemantics();
    ctx.UseCompnrParameter()->SetInteger(100);
    if (auto *u = dynamic_cast<SQLVTUpdate *>(node.get()); u && u->RcdUtcParameter())
      u->RcdUtcParameter()->SetInteger(int32_t(update_time));
    std::unique_ptr<SQLExecTree> tree = node->CreateExecTree();
    SQLPrepareContext prepare(0);
    tree->Prepare(prepare);
    tree->Attach(trans_);
    int32_t rows = tree->Exec();
    tree->Close();
    EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
    return rows;
  }
  // The rows a statement on the copy changed, as the engine counts them.
  std::string Changed(const std::string &statement) {
    std::string out = postgres_ ? Engine("WITH x AS (" + statement + " RETURNING 1) SELECT count(*) FROM x;")
                                : Engine(statement + "; SELECT changes();");
    return out.substr(0, out.find_last_not_of("\n") + 1);
  }
  // The query node resolved, checked and read for company 100: its rows in the order read.
  std::vector<std::string> Select(SQLVTNodePtr node, SQLStatementContext &ctx) {
    return ntv_test::ResolveAndRead(std::move(node), ctx, trans_, 0, true);
  }
  std::string Rows(const char *table) {
    return Engine(std::string("SELECT rtrim(name), num FROM ") + table + " ORDER BY name;");
  }

  VdbSqlServices saved_{};
  SQLServices saved_services_{};
  int32_t trans_ = 0;
};

// Each statement on the table and, written out with the role's restriction first, on its copy.
TEST_P(DmlEngines, RowsChangedEqualTheEnginesOnACopy) {
  // The names stored as the driver stores them, padded to the column's length.
  ASSERT_EQ(
      Engine("INSERT INTO tcitm001_100 (name, num) VALUES ('a       ', 1), ('b       ', 5), ('c       ', 3), "
             "('d       ', 2), ('e       ', 9), ('f       ', -4), ('g       ', 12);"),
      "");
  ASSERT_EQ(Engine("CREATE TABLE copy_100 AS SELECT * FROM tcitm001_100;"), "");
  const struct {
    const char *role, *statement, *copy;
  } cases[] = {
      {"", "UPDATE tcitm001 SET num = 7 WHERE num > 2", "UPDATE copy_100 SET num = 7 WHERE num > 2"},
      {"num < 9 OR name = 'g'", "UPDATE tcitm001 SET num = 7 WHERE num >= 7",
       "UPDATE copy_100 SET num = 7 WHERE (num < 9 OR name = 'g       ') AND num >= 7"},
      {"num < 10", "UPDATE tcitm001 SET num = 8 WHERE num = 7 OR num < 0",
       "UPDATE copy_100 SET num = 8 WHERE num < 10 AND (num = 7 OR num < 0)"},
      {"name <> 'a'", "DELETE FROM tcitm001 WHERE num < 5",
       "DELETE FROM copy_100 WHERE name <> 'a       ' AND num < 5"},
      // Without WHERE the restriction alone.
      {"num = 8 AND name > 'b'", "DELETE FROM tcitm001",
       "DELETE FROM copy_100 WHERE num = 8 AND name > 'b       '"},
      {"", "DELETE FROM tcitm001 WHERE _compnr = 100 AND name = 'b'",
       "DELETE FROM copy_100 WHERE name = 'b       '"},
  };
  for (const auto &c : cases) try {
      restriction_text = c.role;
      EXPECT_EQ(std::to_string(Run(c.statement)), Changed(c.copy)) << c.statement;
      EXPECT_EQ(Rows("tcitm001_100"), Rows("copy_100")) << c.statement;
    } catch (const SQLException &e) {
      ADD_FAILURE() << c.statement << ": " << e.SqlState() << " " << e.Native() << " " << e.Message() << "\n"
                    << ntv_test::CapturedText();
    }
  EXPECT_EQ(Rows("tcitm001_100"), "a|1\n");
}

// A refused role: QP060 and not a row touched; an UPDATE of a table storing rcd_utc sets it.
TEST_P(DmlEngines, RefusedRoleTouchesNothingAndRcdUtcIsSet) {
  ASSERT_EQ(Engine("INSERT INTO tcitm001_100 (name, num) VALUES ('a       ', 1), ('b       ', 5);"), "");
  ASSERT_EQ(
      Engine("INSERT INTO tcstm001_100 (name, num, rcd_utc) VALUES ('a       ', 1, 0), ('b       ', 5, 0);"),
      "");
  refused_table = "tcitm001";
  for (const char *statement : {"DELETE FROM tcitm001", "UPDATE tcitm001 SET num = 0 WHERE num = 1"}) {
    try {
      Run(statement);
      ADD_FAILURE() << statement;
    } catch (const SQLException &e) {
      EXPECT_EQ(std::string(e.SqlState()) + " " + std::to_string(e.Native()) + " " + e.Message(),
                "QP060 0 Insufficient privileges or data permissions defined on table 'tcitm001'");
    }
  }
  EXPECT_EQ(Run("UPDATE tcstm001 SET num = 6 WHERE name = 'b'", 1700000000), 1);
  EXPECT_EQ(Rows("tcitm001_100"), "a|1\nb|5\n");
  EXPECT_EQ(Engine("SELECT rtrim(name), num, rcd_utc FROM tcstm001_100 ORDER BY name;"),
            "a|1|0\nb|6|1700000000\n");
}

// The query nodes of the statement level over the drivers' reads: sorts, UNION against UNION
// ALL, a sort over a union, the company-number union's branches in the list's order, each equal
// to the engine's answer for the same query over the physical tables.
TEST_P(DmlEngines, SortsAndUnionsOverTheDrivers) {
  Row row;
  vdb_column_request requests[2] = {{row.name, sizeof row.name, 1, "tcitm001.name", DD_STRING},
                                    {row.num, sizeof row.num, 1, "tcitm001.num", DD_LONG}};
  vdb_table *h = nullptr;
  ASSERT_EQ(vdb_open(requests, &h, "tcitm001", 101, 2, trans_), 0) << vdb_errno;
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 101, h, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  ASSERT_EQ(
      Engine("INSERT INTO tcitm001_100 (name, num) VALUES ('a       ', 3), ('b       ', 1), ('c       ', 3), "
             "('d       ', -2);"),
      "");
  ASSERT_EQ(Engine("INSERT INTO tcitm001_101 (name, num) VALUES ('b       ', 1), ('x       ', 7);"), "");
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
  using Build = SQLVTNodePtr (*)(std::vector<std::unique_ptr<SQLVTObject>> &, SQLStatementContext &);
  const struct {
    Build build;
    const char *query;
    bool ordered;
  } cases[] = {
      {[](auto &roots, SQLStatementContext &ctx) {
         return ntv_test::StatementSort(ntv_test::StatementFrom(roots, ctx, 0, "tcitm001"),
                                        {{"num", 0, 1}, {"name", 0, 0}});
       },
       "SELECT rtrim(name), num FROM tcitm001_100 ORDER BY num DESC, name", true},
      {[](auto &roots, SQLStatementContext &ctx) {
         return ntv_test::StatementSort(ntv_test::StatementFrom(roots, ctx, 0, "tcitm001"),
                                        {{nullptr, 1, 1}});
       },
       "SELECT rtrim(name), num FROM tcitm001_100 ORDER BY 1 DESC", true},
      {[](auto &roots, SQLStatementContext &ctx) -> SQLVTNodePtr {
         SQLVTNodePtr l = ntv_test::StatementFrom(roots, ctx, 0, "tcitm001");
         return std::make_unique<SQLVTUnion>(std::move(l),
                                             ntv_test::StatementFrom(roots, ctx, 101, "tcitm001"), 0);
       },
       "SELECT rtrim(name), num FROM tcitm001_100 UNION SELECT rtrim(name), num FROM tcitm001_101", false},
      {[](auto &roots, SQLStatementContext &ctx) -> SQLVTNodePtr {
         SQLVTNodePtr l = ntv_test::StatementFrom(roots, ctx, 0, "tcitm001");
         SQLVTNodePtr u = std::make_unique<SQLVTUnion>(
             std::move(l), ntv_test::StatementFrom(roots, ctx, 101, "tcitm001"), 1);
         return ntv_test::StatementSort(std::move(u), {{nullptr, 2, 0}, {nullptr, 1, 1}});
       },
       "SELECT rtrim(name), num FROM tcitm001_100 UNION ALL SELECT rtrim(name), num FROM tcitm001_101 ORDER "
       "BY 2, 1 DESC",
       true},
      {[](auto &roots, SQLStatementContext &ctx) {
         return ntv_test::StatementCompnrUnion(ntv_test::StatementFrom(roots, ctx, 0, "tcitm001"), ctx,
                                               SQLVTCompnrList{101, 100, 101});
       },
       "SELECT rtrim(name), num FROM tcitm001_101 UNION ALL SELECT rtrim(name), num FROM tcitm001_100", true},
  };
  for (const auto &c : cases) try {
      std::vector<std::unique_ptr<SQLVTObject>> roots;
      SQLStatementContext ctx;
      std::vector<std::string> rows = Select(c.build(roots, ctx), ctx);
      std::vector<std::string> expected = ntv_test::SplitLines(Engine(c.query));
      for (std::string &r : rows) r = r.substr(0, r.rfind('|'));  // the pseudo column rcd_utc
      if (!c.ordered) {
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(rows, expected) << c.query;
    } catch (const SQLException &e) {
      ADD_FAILURE() << c.query << ": " << e.SqlState() << " " << e.Native() << " " << e.Message() << "\n"
                    << ntv_test::CapturedText();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DmlEngines, ::testing::Values("sqlite", "sqlitelib", "postgres"));

}  // namespace
