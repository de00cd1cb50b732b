// The run-time values of typed select items against psql's answers for the written equivalent on
// the test run's cluster (numbers compared as numbers, an error by its SQLSTATE).
#include <gtest/gtest.h>

#include <string>

#include "sql/parse/tests/sql_parse_typing.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

using namespace ntv_test;

TEST(SqlParseTypingPg, RunTimeValuesMatchPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  ZoneFiles zones;
  for (const EngineRow &r : EngineRows()) {
    std::string answer = CommandOutput("psql -X -q -A -t -P null=NULL -v VERBOSITY=sqlstate -h '" + host +
                                       "' -c \"SELECT " + r.psql + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(TypedValue(r.item, r.language), r.value) << r.item;
    EXPECT_TRUE(SameAnswer(r.value, answer)) << r.item << ": psql answers '" << answer << "'";
  }
}
