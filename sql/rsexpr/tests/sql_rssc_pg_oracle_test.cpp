// The tables of operator and condition cases against psql on the test run's cluster: each result,
// NULL and error (by its SQLSTATE) as PostgreSQL gives it for the same query.
#include <gtest/gtest.h>

#include <string>

#include "sql/rsexpr/tests/sql_rssc_cases.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// psql's answer to SELECT item: the value, "NULL", or "ERROR:  " and the SQLSTATE.
std::string Pg(const std::string &host, const std::string &item) {
  std::string out = CommandOutput("psql -X -q -A -t -P null=NULL -v VERBOSITY=sqlstate -h '" + host +
                                  "' -c \"SELECT " + item + "\" 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TEST(SQLRSSCPgOracleTest, OperatorsAndConditions) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  int asked = 0;
  for (const ExprCase &c : OperatorCases()) {
    if (c.psql.empty()) continue;
    SQLRSSCValueExprPtr e = c.make();
    EXPECT_EQ(EvaluateText(*e), Pg(host, c.psql)) << c.psql;
    ++asked;
  }
  for (const CondCase &c : ConditionCases()) {
    if (c.psql.empty()) continue;
    SQLRSSCSearchCondPtr cond = c.make();
    EXPECT_EQ(CondText(*cond), Pg(host, c.psql)) << c.psql;
    ++asked;
  }
  EXPECT_GT(asked, 40);
}
