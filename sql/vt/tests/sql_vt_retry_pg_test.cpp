// The rows after a retry point over random data against psql's row-value comparison on the test
// run's cluster.
#include <gtest/gtest.h>

#include <string>

#include "sql/vt/tests/sql_vt_retry_rows.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

using namespace ntv_test;

TEST(SqlVtRetryPg, RowsAfterARetryPointMatchPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const RetryRound &r : RetryRounds()) {
    std::string answer = CommandOutput("psql -X -q -A -t -h '" + host + "' -c \"WITH t(n, a, b) AS (VALUES " +
                                       r.values + ") SELECT coalesce(string_agg(a || ',' || b, ' ' ORDER BY n), '') "
                                       "FROM t WHERE " + r.where + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(r.got, answer) << r.where;
  }
}
