// Resolved FROM clauses run in the shell: each table read through the network client from the
// scripted driver, whose SQL peer answers the rows of the physical tables ("tcttt001_100" ...),
// joined by the join row sources; the statements with the same queries written over the physical
// tables for the oracles (comma joins, inner, left, right and full joins with NULL keys, a
// self-join under two aliases, a company-number join reading each row's company).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb.h"
#include "dbc/vdb_layer.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/net/tests/net_test_util.h"
#include "sql/parse/sql_parse.h"
#include "sql/parse/tests/sql_parse_read.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/tests/sql_vt_parsed_query.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"
#include "tests/test_util.h"

namespace ntv_test {


constexpr char kDict[] =
    "domain tcnum l\n"
    "domain tcstr s clen=8\n"
    "table tcttt001\n"
    "  column a domain=tcnum\n"
    "  column b domain=tcnum\n"
    "  key 1 parts=a\n"
    "table tcuuu001\n"
    "  column a domain=tcnum\n"
    "  column cno domain=tcnum\n"
    "  column sno domain=tcstr\n"
    "  key 1 parts=a\n"
    // Lines referring to orders (x.oy, ClearUnref) and articles (x.cz, Clear); orders to articles
    // (y.zk, SetUnref); articles with a combined key.
    "table tcrfx001\n"
    "  column id domain=tcnum\n"
    "  column oy domain=tcnum\n"
    "  column cg domain=tcnum\n"
    "  column cn domain=tcnum\n"
    "  combined cz cg cn\n"
    "  key 1 parts=id\n"
    "table tcrfy001\n"
    "  column oy domain=tcnum\n"
    "  column nm domain=tcstr\n"
    "  column zg domain=tcnum\n"
    "  column zn domain=tcnum\n"
    "  combined zk zg zn\n"
    "  key 1 parts=oy\n"
    "  referrer tcrfx001.oy 1tt00\n"
    "table tcrfz001\n"
    "  column g domain=tcnum\n"
    "  column n domain=tcnum\n"
    "  column ds domain=tcstr\n"
    "  key 1 parts=g,n\n"
    "  referrer tcrfy001.zk 0tt00\n"
    "  referrer tcrfx001.cz 2tt00\n"
    // An enumeration (descriptions in languages 1 and 2), one only in language 1, an array of the
    // first, and a text number.
    "domain tcsta e langs=12\n"
    "  enum 1 open \"Open\" \"Offen\"\n"
    "  enum 2 shut \"Shut\" \"Zu\"\n"
    "  enum 5 gone \"Gone away\" \"Fort\"\n"
    "domain tcone e langs=1\n"
    "  enum 1 one \"One\"\n"
    "domain tctxt u\n"
    "table tcvvv001\n"
    "  column a domain=tcnum\n"
    "  column st domain=tcsta\n"
    "  column tx domain=tctxt\n"
    "  column one domain=tcone\n"
    "  combined stx st tx\n"
    "  key 1 parts=a\n"
    "domain tclan s clen=1\n"
    "domain tcfrag s clen=30\n"
    "table tttxt010\n"
    "  column ctxt domain=tcnum\n"
    "  column clan domain=tclan\n"
    "  column seqe domain=tcnum\n"
    "  column text domain=tcfrag\n"
    "  key 1 parts=ctxt,clan,seqe\n"
    "table tcwww001\n"
    "  column a domain=tcnum\n"
    "  column sa domain=tcsta depth=3\n"
    "  column ta domain=tctxt depth=2\n"
    "  key 1 parts=a\n";

// The physical tables: name, SQL columns, rows (as SQL literals; rcd_utc is NULL in every row).
struct PhysicalTable {
  const char *table;
  int32_t company;
  std::vector<const char *> kinds;
  std::vector<std::vector<std::string>> rows;
  // The SQL columns (without rcd_utc) with their types, "<text>" standing for the string type;
  // null: the shape of tcttt001 or tcuuu001.
  const char *columns = nullptr;
};
inline const PhysicalTable kTables[] = {
    {"tcttt001", 100, {"integer", "integer"}, {{"1", "10"}, {"2", "20"}, {"NULL", "30"}, {"4", "NULL"}, {"1", "11"}}},
    {"tcttt001", 101, {"integer", "integer"}, {{"1", "510"}, {"7", "570"}}},
    {"tcuuu001", 100,
     {"integer", "integer", "string"},
     {{"1", "100", "'x'"}, {"1", "101", "'y'"}, {"NULL", "101", "'z'"}, {"5", "NULL", "NULL"}, {"7", "100", "'w'"}}},
    // A line without order (NULL), with order 0, one pointing to no order; orders without article.
    {"tcrfx001", 100,
     {"integer", "integer", "integer", "integer"},
     {{"1", "10", "1", "1"}, {"2", "20", "1", "2"}, {"3", "NULL", "2", "1"}, {"4", "0", "NULL", "NULL"},
      {"5", "99", "9", "9"}, {"6", "30", "1", "1"}},
     "id integer, oy integer, cg integer, cn integer"},
    {"tcrfy001", 100,
     {"integer", "string", "integer", "integer"},
     {{"10", "'ten'", "1", "1"}, {"20", "'twenty'", "5", "5"}, {"30", "NULL", "2", "1"}},
     "oy integer, nm <text>, zg integer, zn integer"},
    {"tcrfz001", 100,
     {"integer", "integer", "string"},
     {{"1", "1", "'one'"}, {"1", "2", "'onetwo'"}, {"2", "1", "'twoone'"}},
     "g integer, n integer, ds <text>"},
    // a, st, tx, one: a value the domain does not list (9) and NULLs.
    {"tcvvv001", 100,
     {"integer", "integer", "integer", "integer"},
     {{"1", "1", "7", "1"}, {"2", "2", "8", "NULL"}, {"3", "5", "NULL", "1"}, {"4", "9", "9", "NULL"},
      {"5", "NULL", "7", "1"}},
     "a integer, st integer, tx integer, one integer"},
    // The text table: company 100 maps to 101 in the tests of text_content, so 100's own texts
    // are never read. Text 7 in two fragments in language 2, one in language 1.
    {"tttxt010", 101,
     {"integer", "string", "integer", "string"},
     {{"7", "'2'", "2", "'in two'"}, {"7", "'2'", "1", "'Seven '"}, {"7", "'1'", "1", "'Sieben'"},
      {"8", "'2'", "1", "'Eight'"}},
     "ctxt integer, clan <text>, seqe integer, text <text>"},
    {"tttxt010", 100,
     {"integer", "string", "integer", "string"},
     {{"7", "'2'", "1", "'Company 100'"}, {"8", "'2'", "1", "'Company 100'"}},
     "ctxt integer, clan <text>, seqe integer, text <text>"},
};

inline SQLRSSCSearchCond *FromRowsNoRestriction(SQLParameter *, const SQLString &, int32_t, int32_t &) {
  return nullptr;
}

class FromRows : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    SQLNetAgentClient::DestroyInstance();
    saved_ = vdb_sql_services;
    vdb_sql_services.client_end_session = [](vdb_session *s) { SQLNetAgentClientEndSession(s); };
    vdb_sql_services.forget_server = [](vdb_server *s) { SQLNetAgentClientEndServer(s); };
    saved_services_ = sql_services;
    sql_services.role_restriction = FromRowsNoRestriction;
    peer_.emplace("SCRIPTED_SQL_PEER", "python3 " NTV_SOURCE_DIR "/sql/net/tests/sql_peer.py");
    script_.emplace("SCRIPTED_SQL_SCRIPT", (root_ + "/tmp/script.json").c_str());
    Scripted("");
    Tabledef("*::sqlitescript\n");
    dd_test::Describe(kDict);
    SQLSchema::ForgetAllForTest();
    // The peer answers each table leaf with its physical table's rows.
    std::string json = "{";
    for (const PhysicalTable &t : kTables) {
      std::string entry = "{\"columns\":[";
      for (const char *k : t.kinds) entry += std::string("\"") + k + "\",";
      entry += "\"timestamp\"],\"rows\":[";
      for (size_t r = 0; r < t.rows.size(); ++r) {
        entry += r ? ",[" : "[";
        for (const std::string &v : t.rows[r]) {
          std::string j = v == "NULL" ? "null" : v[0] == '\'' ? "\"" + v.substr(1, v.size() - 2) + "\"" : v;
          entry += j + ",";
        }
        entry += "null]";
      }
      entry += "]}";
      json += (json.size() > 1 ? ",\"" : "\"") + net_test::Hex(SQLRSNetFetch(t.table, t.company, nullptr).Tokens()) +
              "\":" + entry;
    }
    ntv_test::WriteFile(root_ + "/tmp/script.json", json + "}");
    ASSERT_EQ(vdb_logon("tester"), 0);
    trans_ = vdb_start_session("main");
    ASSERT_GT(trans_, 0);
  }
  void TearDown() override {
    SQLNetAgentClient::DestroyInstance();
    sql_services = saved_services_;
    LayerTest::TearDown();
    vdb_sql_services = saved_;
    SQLSchema::ForgetAllForTest();
  }

  // The statement's FROM clause (and its ON conditions) resolved and checked, run for company 100.
  std::vector<std::string> Run(const std::string &statement) {
    SQLStatementContext ctx;
    std::unique_ptr<SQLVTObject> root = sql_parse_text(statement.c_str(), 0, ctx);
    SQLVTNodePtr node(ntv_test::TakeParsedFrom(root.get()));
    if (!node) {
      ADD_FAILURE() << statement;
      return {};
    }
    std::vector<std::string> rows = ntv_test::ResolveAndRead(std::move(node), ctx, trans_);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The physical tables created and filled ("tcttt001_100" ...), the string column of the given type.
  static std::string TablesScript(const std::string &create, const std::string &text) {
    std::string script;
    for (const PhysicalTable &t : kTables) {
      std::string name = std::string(t.table) + "_" + std::to_string(t.company);
      std::string columns = t.kinds.size() == 2 ? "a integer, b integer" : "a integer, cno integer, sno " + text;
      if (t.columns) {
        columns = t.columns;
        for (size_t at; (at = columns.find("<text>")) != std::string::npos;) columns.replace(at, 6, text);
      }
      script += create + " " + name + "(" + columns + ", rcd_utc integer);\n";
      for (const auto &r : t.rows) {
        script += "INSERT INTO " + name + " VALUES(";
        for (const std::string &v : r) script += v + ",";
        script += "NULL);\n";
      }
    }
    return script;
  }

  int32_t trans_ = 0;
  VdbSqlServices saved_{};
  SQLServices saved_services_{};
  std::optional<ntv_test::SavedEnv> peer_, script_;
};

// Each statement with the same query written over the physical tables.
struct FromRowsCase {
  const char *statement;
  const char *oracle;
};
inline std::vector<FromRowsCase> FromRowsCases() {
  return {
      {"SELECT * FROM tcttt001 t, tcuuu001 u", "SELECT * FROM tcttt001_100 t, tcuuu001_100 u"},
      {"SELECT * FROM tcttt001 t JOIN tcuuu001 u ON t.a = u.a",
       "SELECT * FROM tcttt001_100 t JOIN tcuuu001_100 u ON t.a = u.a"},
      {"SELECT * FROM tcttt001 t LEFT JOIN tcuuu001 u ON t.a = u.a",
       "SELECT * FROM tcttt001_100 t LEFT JOIN tcuuu001_100 u ON t.a = u.a"},
      {"SELECT * FROM tcttt001 t RIGHT JOIN tcuuu001 u ON t.a = u.a AND u.cno > 100",
       "SELECT * FROM tcttt001_100 t RIGHT JOIN tcuuu001_100 u ON t.a = u.a AND u.cno > 100"},
      {"SELECT * FROM tcttt001 t FULL OUTER JOIN tcuuu001 u ON t.a = u.a",
       "SELECT * FROM tcttt001_100 t FULL OUTER JOIN tcuuu001_100 u ON t.a = u.a"},
      {"SELECT * FROM tcttt001 x JOIN tcttt001 y ON x.a = y.a AND x.b < y.b",
       "SELECT * FROM tcttt001_100 x JOIN tcttt001_100 y ON x.a = y.a AND x.b < y.b"},
      // Two company-number columns joined: one company for both, the statement's.
      {"SELECT * FROM tcuuu001 t1 JOIN tcttt001 t2 ON t2._compnr = t1._compnr AND t1.a = t2.a",
       "SELECT * FROM tcuuu001_100 t1 JOIN tcttt001_100 t2 ON t1.a = t2.a"},
      // The company of t2 is each row's cno: 100 or 101; no company for a NULL.
      {"SELECT * FROM tcuuu001 t1 JOIN tcttt001 t2 ON t2._compnr = t1.cno AND t1.a = t2.a",
       "SELECT t1.*, t2.a, t2.b, t2.rcd_utc FROM tcuuu001_100 t1 JOIN (SELECT 100 AS c, * FROM tcttt001_100 "
       "UNION ALL SELECT 101, * FROM tcttt001_101) t2 ON t2.c = t1.cno AND t1.a = t2.a"},
      {"SELECT * FROM tcuuu001 t1 LEFT JOIN tcttt001 t2 ON t2._compnr = t1.cno AND t1.a = t2.a",
       "SELECT t1.*, t2.a, t2.b, t2.rcd_utc FROM tcuuu001_100 t1 LEFT JOIN (SELECT 100 AS c, * FROM tcttt001_100 "
       "UNION ALL SELECT 101, * FROM tcttt001_101) t2 ON t2.c = t1.cno AND t1.a = t2.a"},
  };
}

}  // namespace ntv_test
