// Random select lists, filters, DISTINCT and ORDER BY under a row limit, run by the shell's
// operators over the refusing leaf (every operator evaluates) and by sqlite3 over the same rows.
// Rows compare in order under ORDER BY, else as multisets.
#include <gtest/gtest.h>

#include "sql/rs/tests/rs_random_query.h"

using namespace rs_test;

TEST(SQLRSDifferential, RandomQueriesAsSqlite) {
  std::mt19937 random(20261217);
  Table rows = Data(random);
  for (int q = 0; q < 150; ++q) {
    Query query = RandomQuery(random, rows);
    RunQuery(query, Sqlite(kKinds, rows, Dialect(query.sql, " COLLATE RTRIM")));
  }
}
