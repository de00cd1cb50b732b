// The database layer's searches of referencing rows on the SQL engine: the parent table on
// PostgreSQL, the referencing tables on SQLite, so that the shell itself tests, deletes and
// changes the referencing rows through the classic interface; the tables afterwards as sqlite3
// and psql show them, and the restriction check's search.
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "dbc/dd_value.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_refint.h"
#include "dbc/vdb_ssts.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/stmt/sql_statement.h"
#include "sql/stmt/sql_stmt_cache.h"
#include "sql/sql_classic.h"
#include "tests/pg_cluster.h"

namespace {

// ttref100 is referred to by a cascading (120), a tested (130) and a nullifying (140) table, and
// by one nullified on a key change and counted for deletes (150, made by the test that uses it).
const char kDict[] =
    "domain ttcode s clen=6\n"
    "domain ttdesc s clen=20\n"
    "domain ttcount l\n"
    "table ttref100 delete_restrict=tref0100 update_restrict=tref0101\n"
    "  column code domain=ttcode\n"
    "  column desc domain=ttdesc\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=code\n"
    "  referrer ttref120.item 1cc\n"
    "  referrer ttref130.item 0tt\n"
    "  referrer ttref140.item 1nn\n"
    "  referrer ttref150.item 1nr\n"
    "table ttref120\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=1cc err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref130\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=0tt err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref140\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=1nn err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n"
    "table ttref150\n"
    "  column ord domain=ttcode\n"
    "  column item domain=ttcode ref=ttref100.code mode=1nr err=tref0001\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=ord\n";

SQLRSSCSearchCond *NoRestriction(SQLParameter *, const SQLString &, int32_t, int32_t &) { return nullptr; }
int32_t AnyRole(int32_t, const SQLString &, int32_t, int32_t) { return 1; }

class RefSearch : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    std::string why, host = ntv_test::PgClusterHost(&why);
    ASSERT_FALSE(host.empty()) << why;
    pghost_.emplace("PGHOST", host.c_str());
    schema_ = ntv_test::PgTestSchema("r");
    ASSERT_EQ(ntv_test::Psql("CREATE SCHEMA " + schema_), "");
    conninfo_.emplace("PG_CONNINFO", ("options='-csearch_path=" + schema_ + "'").c_str());
    // The classic interface and the engine's services, as the shell installs them.
    saved_sql_ = vdb_classic_sql;
    vdb_classic_sql.parse = sql_parse;
    vdb_classic_sql.bind_input = sql_bind_input;
    vdb_classic_sql.exec = sql_exec;
    vdb_classic_sql.fetch = sql_fetch;
    vdb_classic_sql.close = sql_close;
    vdb_classic_sql.init_func = sql_init_func;
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
    SQLStmtCacheResetForTest();
    saved_services_ = vdb_sql_services;
    vdb_sql_services.client_end_session = [](vdb_session *s) { SQLNetAgentClientEndSession(s); };
    vdb_sql_services.forget_server = [](vdb_server *s) { SQLNetAgentClientEndServer(s); };
    vdb_sql_services.close_session_statements = SQLStatement::CloseSessionStatements;
    vdb_sql_services.statements_open = SQLStatement::SessionHasStatements;
    saved_engine_ = sql_services;
    sql_services.role_restriction = NoRestriction;
    sql_services.role_level = AnyRole;
    dd_test::Describe(kDict);
    Tabledef("ttref100::postgres\n*::sqlite\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    for (const char *table : {"ttref100", "ttref120", "ttref130", "ttref140"}) {
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 100, H(table), TBL_CREATE_TABLE), 0) << table << " " << vdb_errno;
    }
    ASSERT_EQ(Commit(), 0);
    for (const char *code : {"a", "b", "c", "e"}) ASSERT_EQ(Insert("ttref100", code), 0) << code;
    ASSERT_EQ(Insert("ttref130", "t1", "a"), 0);
    for (const auto &[table, ord, item] : {std::array<const char *, 3>{"ttref120", "o1", "b"},
                                           {"ttref120", "o2", "b"}, {"ttref120", "o3", "c"},
                                           {"ttref140", "n1", "b"}, {"ttref140", "n2", "c"},
                                           {"ttref140", "n3", "e"}})
      ASSERT_EQ(Insert(table, ord, item), 0) << table << " " << ord << " " << vdb_errno;
    ASSERT_EQ(Commit(), 0);
  }
  void TearDown() override {
    LayerTest::TearDown();
    SQLStmtCacheResetForTest();
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
    sql_services = saved_engine_;
    vdb_sql_services = saved_services_;
    vdb_classic_sql = saved_sql_;
    if (!schema_.empty()) ntv_test::Psql("DROP SCHEMA " + schema_ + " CASCADE");
  }

  vdb_table *H(const char *table) {
    vdb_table *&h = handles_[table];
    if (!h) {
      EXPECT_EQ(vdb_open(nullptr, &h, table, 100, 0, 1), 0) << table;
    }
    return h;
  }
  // The row buffer with its key column (code or ord) and the second (desc or item) set.
  void Put(const char *table, const std::string &first, const std::string &second = "") {
    const dd_table *t = get_dd_table(table);
    unsigned char *row = vdb_row_buffer(H(table), 100);
    std::memset(row, 0, size_t(t->int_len));
    const bool parent = std::strcmp(table, "ttref100") == 0;
    for (const auto &[name, value] : {std::pair{parent ? "code" : "ord", &first}, {parent ? "desc" : "item", &second}}) {
      const dd_column *c = find_dd_column(t, name);
      std::memset(row + c->offset, ' ', c->size);
      std::memcpy(row + c->offset, value->data(), value->size());
    }
  }
  int Act(const char *table, int command) { return vdb_row_action(H(table), 0, 100, command); }
  int Insert(const char *table, const std::string &first, const std::string &second = "") {
    Put(table, first, second);
    return Act(table, DB_INSERT);
  }
  int Lock(const char *table, const std::string &key) {
    Put(table, key);
    return Act(table, DB_EQ_LOCKED);
  }
  int Commit() { return vdb_transaction_action(TRANS_COMMIT, 1); }
  // A table's rows as "first|second" lines in key order, from its engine's own client.
  std::string Rows(const char *table) {
    if (std::strcmp(table, "ttref100") == 0)
      return ntv_test::Psql("SET search_path TO " + schema_ + "; SELECT rtrim(code) FROM ttref100_100 ORDER BY code");
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"SELECT rtrim(ord) || '|' || rtrim(item) FROM " +
                                   table + "_100 ORDER BY ord\" 2>&1");
  }

  std::string schema_;
  std::optional<ntv_test::SavedEnv> pghost_, conninfo_;
  std::map<std::string, vdb_table *> handles_;
  VdbClassicSql saved_sql_{};
  VdbSqlServices saved_services_{};
  SQLServices saved_engine_{};
};

TEST_F(RefSearch, TheSearchTexts) {
  const dd_table *t = get_dd_table("ttref130");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(vdb_ref_search_text(t, &t->refs_from[0], REF_SEARCH_TEST),
            "SELECT ord FROM ttref130  WHERE { item } = { :1 } AS SET WITH 1 ROWS ");
  EXPECT_EQ(vdb_ref_search_text(t, &t->refs_from[0], REF_SEARCH_DELETE),
            "SELECT FOR UPDATE ttref130.* FROM ttref130  WHERE { item } = { :1 }");
}

// A tested reference with a referencing row refuses the delete (605) and leaves both rows; the
// restriction check finds it too.
TEST_F(RefSearch, ATestedReferenceRefusesTheDelete) {
  ASSERT_EQ(Lock("ttref100", "a"), 0);
  EXPECT_EQ(Act("ttref100", DB_DELETE), -1);
  EXPECT_EQ(vdb_errno, 605);
  EXPECT_NE(std::string(vdb_ref_last_error(vdb_handle_cursor(H("ttref100"), 100)))
                .find("There are still references for this table (ttref130.item->ttref100.code)"),
            std::string::npos);
  ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, 1), 0);
  EXPECT_EQ(Rows("ttref100"), "a\nb\nc\ne\n");
  EXPECT_EQ(Rows("ttref130"), "t1|a\n");
  const char *message = nullptr;
  Put("ttref100", "a");
  EXPECT_EQ(vdb_check_restricted(H("ttref100"), 100, 1, &message), 1) << vdb_errno;
  EXPECT_STREQ(message, "tref0100");
  Put("ttref100", "e");
  EXPECT_EQ(vdb_check_restricted(H("ttref100"), 100, 1, &message), 0) << vdb_errno;
}

// A delete cascades into the referencing rows of 120 and nullifies those of 140, on the other
// driver; a key change carries the new key into 120 and nullifies 140.
TEST_F(RefSearch, DeletesAndKeyChangesReachTheReferencingRows) {
  ASSERT_EQ(Lock("ttref100", "b"), 0);
  ASSERT_EQ(Act("ttref100", DB_DELETE), 0) << vdb_errno << " " << ntv_test::CapturedText();
  ASSERT_EQ(Commit(), 0) << vdb_errno << " " << error_text_get();
  EXPECT_EQ(Rows("ttref100"), "a\nc\ne\n");
  EXPECT_EQ(Rows("ttref120"), "o3|c\n");
  EXPECT_EQ(Rows("ttref140"), "n1|\nn2|c\nn3|e\n");

  ASSERT_EQ(Lock("ttref100", "c"), 0);
  Put("ttref100", "d");
  ASSERT_EQ(Act("ttref100", DB_UPDATE), 0) << vdb_errno << " " << ntv_test::CapturedText();
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(Rows("ttref100"), "a\nd\ne\n");
  EXPECT_EQ(Rows("ttref120"), "o3|d\n");
  EXPECT_EQ(Rows("ttref140"), "n1|\nn2|\nn3|e\n");
}

// The rows a key change nullifies under a counted delete mode no longer count on the parent: its
// delete counter goes down by their number, so the row can be deleted afterwards.
TEST_F(RefSearch, NullifiedCountedRowsLowerTheParentsCounter) {
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, H("ttref150"), TBL_CREATE_TABLE), 0) << vdb_errno;
  for (const auto &[ord, item] : {std::pair{"m1", "c"}, {"m2", "c"}, {"m3", "e"}})
    ASSERT_EQ(Insert("ttref150", ord, item), 0) << ord << " " << vdb_errno;
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  auto counters = [&] {
    return ntv_test::Psql("SET search_path TO " + schema_ +
                          "; SELECT rtrim(code), \\\"Refcntd\\\" FROM ttref100_100 WHERE code >= 'c' ORDER BY code");
  };
  ASSERT_EQ(counters(), "c|2\ne|1\n");
  ASSERT_EQ(Lock("ttref100", "c"), 0);
  Put("ttref100", "d");
  ASSERT_EQ(Act("ttref100", DB_UPDATE), 0) << vdb_errno << " " << ntv_test::CapturedText();
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(Rows("ttref150"), "m1|\nm2|\nm3|e\n");
  EXPECT_EQ(counters(), "d|0\ne|1\n");
  ASSERT_EQ(Lock("ttref100", "d"), 0);
  EXPECT_EQ(Act("ttref100", DB_DELETE), 0) << vdb_errno << " " << ntv_test::CapturedText();
  ASSERT_EQ(Commit(), 0) << vdb_errno;
  EXPECT_EQ(Rows("ttref100"), "a\nb\ne\n");
}

}  // namespace
