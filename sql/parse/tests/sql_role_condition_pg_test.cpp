// The truth of role conditions over the stored rows of t against psql's answers for the written
// equivalent on the test run's cluster.
#include <gtest/gtest.h>

#include <string>

#include "sql/parse/tests/sql_role_conditions.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

using namespace ntv_test;

TEST(SqlRoleConditionPg, RunTimeRowsMatchPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const RoleRow &r : RoleRows()) {
    std::string answer = CommandOutput("psql -X -q -A -t -v VERBOSITY=sqlstate -h '" + host + "' -c \"" +
                                       PsqlQuery(r.sql) + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(RoleTrueRows(r.text), r.rows) << r.text;
    EXPECT_EQ(answer, r.rows) << r.text << ": psql answers '" << answer << "'";
  }
}
