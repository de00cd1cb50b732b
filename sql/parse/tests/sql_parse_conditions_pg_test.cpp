// The truth of run-time search conditions over stored rows of t LEFT JOIN u against psql's answers
// for the written equivalent on the test run's cluster (an error by its SQLSTATE).
#include <gtest/gtest.h>

#include <string>

#include "sql/parse/tests/sql_parse_conditions.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

using namespace ntv_test;

TEST(SqlParseConditionsPg, RunTimeRowsMatchPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const ConditionRow &r : ConditionRows()) {
    const char *cond = r.psql ? r.psql : r.sqlite;
    if (!cond) continue;
    std::string answer = CommandOutput("psql -X -q -A -t -v VERBOSITY=sqlstate -h '" + host + "' -c \"" +
                                       PsqlQuery(cond) + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(TrueRows(r.cond, JoinedRows(), r.flags), r.rows) << r.cond;
    EXPECT_EQ(answer, r.rows) << r.cond << ": psql answers '" << answer << "'";
  }
}
