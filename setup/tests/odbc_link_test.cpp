// The ODBC link for real: PostgreSQL (the test run's cluster) and SQLite through their ODBC
// drivers run a bound statement and a refused one, checked with psql and sqlite3; the brace
// escaping of the connection string.
#include "setup/odbc_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "tests/pg_cluster.h"
#include "tests/test_util.h"

namespace {

using odbc_link::Attribute;
using odbc_link::Link;
using odbc_link::Value;

TEST(OdbcLink, ConnectionStringBracesEveryValue) {
  EXPECT_EQ(odbc_link::ConnectionString({{"DRIVER", "SQL Server"}, {"SERVER", "host\\inst,1433"},
                                          {"PWD", "a}b;c={d"}, {"UID", ""}, {"X", " x"}}),
            "DRIVER={SQL Server};SERVER=host\\inst,1433;PWD={a}}b;c={d};UID={};X={ x};");
  EXPECT_EQ(odbc_link::ConnectionString({{"PWD;UID", "x"}}), "");
  EXPECT_EQ(odbc_link::ConnectionString({{"", "x"}}), "");
}

// A bound insert of a text holding quotes and a NULL, read back through the link and by the
// database's own tool; a refused statement's diagnostic; the link reusable after it.
void BoundAndRefused(Link &link, const std::string &table, const std::string &state_prefix,
                     const std::function<std::string(const std::string &)> &tool) {
  ASSERT_TRUE(link.Execute("CREATE TABLE " + table + " (k integer, v varchar(40))")) << link.LastError().text;
  ASSERT_TRUE(link.Execute("INSERT INTO " + table + " (k, v) VALUES (?, ?)", {Value("7"), Value("it's; '}x")}))
      << link.LastError().text;
  ASSERT_TRUE(link.Execute("INSERT INTO " + table + " (k, v) VALUES (?, ?)", {Value("8"), Value()}))
      << link.LastError().text;
  ASSERT_TRUE(link.Execute("SELECT k, v FROM " + table + " WHERE k >= ? ORDER BY k", {Value("7")}));
  std::vector<Value> row;
  ASSERT_TRUE(link.Fetch(&row));
  EXPECT_EQ(row, (std::vector<Value>{Value("7"), Value("it's; '}x")}));
  ASSERT_TRUE(link.Fetch(&row));
  EXPECT_EQ(row, (std::vector<Value>{Value("8"), Value()}))
      << link.LastError().text;
  bool failed = true;
  EXPECT_FALSE(link.Fetch(&row, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(tool("SELECT v FROM " + table + " WHERE k = 7"), "it's; '}x\n");

  EXPECT_FALSE(link.Execute("SELECT k FROM no_such_table_here"));
  EXPECT_EQ(link.LastError().state.substr(0, state_prefix.size()), state_prefix) << link.LastError().state;
  EXPECT_NE(link.LastError().text.find("no_such_table_here"), std::string::npos) << link.LastError().text;

  Value v;
  ASSERT_TRUE(link.QueryValue("SELECT count(*) FROM " + table + " WHERE v = ?", {Value("it's; '}x")}, &v));
  EXPECT_EQ(v, Value("1"));
  ASSERT_TRUE(link.QueryValue("SELECT v FROM " + table + " WHERE k = ?", {Value("99")}, &v));
  EXPECT_FALSE(v.has_value());
}

TEST(OdbcLink, PostgreSql) {
  std::string why;
  std::string host = ntv_test::PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  std::string user = ntv_test::CommandOutput("id -un");
  user.erase(user.find_last_not_of('\n') + 1);
  // The driver's own configuration, without the communication log the system's turns on (the
  // log would hold what the connection sent).
  ntv_test::TempDir config;
  ntv_test::WriteFile(config.file("odbcinst.ini"), "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nCommLog=0\nDebug=0\n");
  ntv_test::SavedEnv sysini("ODBCSYSINI", config.path().c_str());
  std::vector<Attribute> attributes = {{"DRIVER", "PostgreSQL Unicode"}, {"SERVERNAME", host}, {"PORT", "5432"},
                                       {"DATABASE", user}, {"UID", user}, {"PWD", "unused;}"}};
  Link link;
  ASSERT_TRUE(link.Connect(attributes, 10)) << link.LastError().text;
  for (const Attribute &a : attributes) EXPECT_EQ(a.value, "") << a.keyword;
  std::string schema = ntv_test::PgTestSchema("odbc");
  ASSERT_TRUE(link.Execute("CREATE SCHEMA " + schema));
  BoundAndRefused(link, schema + ".t", "42", [](const std::string &sql) { return ntv_test::Psql(sql); });
  link.Disconnect();
  EXPECT_FALSE(link.Execute("SELECT 1"));
  EXPECT_EQ(link.LastError().state, "08003");
  ntv_test::Psql("DROP SCHEMA " + schema + " CASCADE");
}

TEST(OdbcLink, Sqlite) {
  ntv_test::TempDir dir;
  std::string db = dir.file("t.db");
  std::vector<Attribute> attributes = {{"DRIVER", "SQLite3"}, {"DATABASE", db}};
  Link link;
  ASSERT_TRUE(link.Connect(attributes, 0)) << link.LastError().text;
  BoundAndRefused(link, "t", "", [&](const std::string &sql) {
    return ntv_test::CommandOutput("sqlite3 '" + db + "' \"" + sql + "\" 2>&1");
  });
}

// The driver manager's trace, switched on in its configuration, never receives the connection
// string with its password.
TEST(OdbcLink, NoTraceHoldsThePassword) {
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("odbcinst.ini"), "[ODBC]\nTrace=Yes\nTraceFile=" + dir.file("trace.log") +
                                                    "\n\n[SQLite3]\nDriver=libsqlite3odbc.so\n");
  setenv("ODBCSYSINI", dir.path().c_str(), 1);
  std::vector<Attribute> attributes = {{"DRIVER", "SQLite3"}, {"DATABASE", dir.file("t.db")}, {"PWD", "Trace-pw-7"}};
  Link link;
  ASSERT_TRUE(link.Connect(attributes, 0)) << link.LastError().text;
  ASSERT_TRUE(link.Execute("SELECT ?", {Value("bound-1")}));
  link.Disconnect();
  std::string trace = ntv_test::ReadFile(dir.file("trace.log"));
  EXPECT_NE(trace.find("SQLAllocHandle"), std::string::npos) << trace;  // the trace was on
  EXPECT_EQ(trace.find("Trace-pw-7"), std::string::npos) << trace;
}

TEST(OdbcLink, UnknownDriverIsTheLastError) {
  std::vector<Attribute> attributes = {{"DRIVER", "No Such Driver"}, {"PWD", "secret"}};
  Link link;
  EXPECT_FALSE(link.Connect(attributes, 1));
  EXPECT_FALSE(link.Connected());
  EXPECT_NE(link.LastError().text.find("No Such Driver"), std::string::npos) << link.LastError().text;
  EXPECT_EQ(attributes[1].value, "");
}

}  // namespace
