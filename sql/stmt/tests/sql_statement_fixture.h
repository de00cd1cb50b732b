// The statements' tests over a real driver: the dictionary's tables created for company 100 (and
// 101) through the database layer and filled through the engine's own client, the roles giving
// no restriction, the statement layer back at its first use for every test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/stmt/sql_statement.h"
#include "sql/stmt/sql_stmt_cache.h"
#include "tests/test_util.h"

namespace stmt_test {

// The layer's item table and an order table beside it.
inline const std::string kDict = std::string(layer_test::kItemDict) +
                                 "table tcord001\n"
                                 "  column ono domain=tcnum\n"
                                 "  column name domain=tcname\n"
                                 "  column qty domain=tcnum\n"
                                 "  column Refcntd domain=tcnum\n"
                                 "  column Refcntu domain=tcnum\n"
                                 "  key 1 parts=ono\n";

inline SQLRSSCSearchCond *NoRestriction(SQLParameter *, const SQLString &, int32_t, int32_t &) {
  return nullptr;
}
inline int32_t AnyRole(int32_t, const SQLString &, int32_t, int32_t) { return 1; }

// The clock of soft close and the sweep.
inline time_t test_now = 1000000;
inline time_t TestClock() { return test_now; }

class StatementTest : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    UseEngine("s");
    if (HasFatalFailure()) return;
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
    SQLStmtCacheResetForTest();
    SQLStmtSetClock(TestClock);
    saved_ = vdb_sql_services;
    vdb_sql_services.client_end_session = [](vdb_session *s) { SQLNetAgentClientEndSession(s); };
    vdb_sql_services.forget_server = [](vdb_server *s) { SQLNetAgentClientEndServer(s); };
    vdb_sql_services.close_session_statements = SQLStatement::CloseSessionStatements;
    vdb_sql_services.statements_open = SQLStatement::SessionHasStatements;
    saved_services_ = sql_services;
    sql_services.role_restriction = NoRestriction;
    sql_services.role_level = AnyRole;
    dd_test::Describe(kDict);
    Tabledef(tabledef_lines_ + "*::" + Driver() + "\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    trans_ = vdb_start_session("main");
    ASSERT_GT(trans_, 0);
    Create("tcitm001", 100);
    Create("tcord001", 100);
    Create("tcitm001", 101);
    ASSERT_EQ(Engine("INSERT INTO tcitm001_100 (name, num) VALUES ('a       ', 1), ('b       ', 5), "
                     "('c       ', 3), ('d       ', 0), ('e       ', 9);"),
              "");
    ASSERT_EQ(Engine("INSERT INTO tcitm001_101 (name, num) VALUES ('x       ', 7);"), "");
    ASSERT_EQ(Engine("INSERT INTO tcord001_100 (ono, name, qty) VALUES (1, 'a       ', 10), (2, 'b       ', 20), "
                     "(3, 'a       ', 30), (4, 'z       ', 40), (5, 'c       ', 0);"),
              "");
  }
  void TearDown() override {
    SQLStatement::CloseSessionStatements(trans_);
    SQLStmtCacheResetForTest();
    SQLStmtSetClock(nullptr);
    SQLNetAgentClient::DestroyInstance();
    sql_services = saved_services_;
    EngineLayerTest::TearDown();
    vdb_sql_services = saved_;
    SQLSchema::ForgetAllForTest();
  }

  // The table created through the layer (a handle without columns serves any table).
  void Create(const char *table, int32_t company) {
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(nullptr, &h, table, company, 0, trans_), 0) << vdb_errno << ntv_test::CapturedText();
    int32_t a = 0;
    ASSERT_EQ(vdb_table_action(&a, company, h, TBL_CREATE_TABLE), 0) << vdb_errno;
    ASSERT_EQ(vdb_close(h), 0);
  }

  // The first diagnostic record as "STATE native text".
  static std::string Diag(SQLStatement &s) {
    char state[6] = {}, text[pSQLDiagRecList::kMessageBuffer] = {};
    int32_t native = 0, line = 0;
    int16_t length = 0;
    s.GetDiagRec(state, &native, text, &length, &line);
    return std::string(state) + " " + std::to_string(native) + " " + text;
  }
  // Every record of the last call, "STATE text" each.
  static std::vector<std::string> Records(SQLStatement &s) {
    std::vector<std::string> out;
    for (const SQLDiagRec &r : s.Diagnostics().Records()) out.push_back(std::string(r.state) + " " + r.message.c_str());
    return out;
  }
  // The rows fetched to the end, the columns joined by '|'.
  static std::vector<std::string> FetchAll(SQLStatement &s) {
    std::vector<std::string> rows;
    int32_t n = 0;
    s.NumResultCols(&n);
    while (s.Fetch() == 0) {
      std::string line;
      for (int32_t c = 0; c < n; ++c) {
        SQLValueStore *v = nullptr;
        s.GetValueStoreAddr(c, &v);
        line += (c ? "|" : "") + (v ? rs_test::Text(*v) : std::string("?"));
      }
      rows.push_back(line);
    }
    return rows;
  }
  // Prepared, executed for company 100 and read.
  std::vector<std::string> Run(SQLStatement &s, const std::string &text) {
    EXPECT_EQ(s.Prepare(text.c_str(), trans_, 0), 0) << text << ": " << Diag(s) << ntv_test::CapturedText();
    int32_t rows = 0;
    EXPECT_EQ(s.Exec(100, &rows), 0) << text << ": " << Diag(s) << ntv_test::CapturedText();
    return FetchAll(s);
  }

  int32_t trans_ = 0;
  std::string tabledef_lines_;  // table definitions before the line giving every table to the driver
  VdbSqlServices saved_{};
  SQLServices saved_services_{};
};

}  // namespace stmt_test
