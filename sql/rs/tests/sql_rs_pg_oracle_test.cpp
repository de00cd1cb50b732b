// The operators' rows against psql on the test run's cluster for the same queries: the sort's
// NULL placement (PostgreSQL's own: last ascending, first descending), DISTINCT, and the random
// queries of the sqlite3 differential test, the joins with NULL keys and the constant outer join,
// GROUP BY over NULL keys and arguments, UNION and UNION ALL.
#include <gtest/gtest.h>

#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rs/tests/rs_join_cases.h"
#include "sql/rs/tests/rs_random_query.h"
#include "tests/pg_cluster.h"

using namespace rs_test;

// The sort is compared row by row, since its one key has no equal values and leaves a single valid
// order.
TEST(SQLRSPgOracle, SortAndDistinctAsPsql) {
  std::string why;
  std::string host = ntv_test::PgClusterHost(&why);
  // Without a host the test fails here and prints why; it is not skipped.
  ASSERT_FALSE(host.empty()) << why;
  Table three = {{"2"}, {"NULL"}, {"1"}};
  for (int32_t descending : {0, 1}) {
    auto sort = std::make_unique<SQLRSSort>(Leaf("i", three),
                                            std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, descending}}), 1);
    // Neither query names a NULLS placement, so PostgreSQL's default decides: 1, 2, NULL ascending
    // and NULL, 2, 1 descending.
    EXPECT_EQ(Rows(*sort), Psql(host, "i", three, descending ? "SELECT c0 FROM t ORDER BY c0 DESC" : "SELECT c0 FROM t ORDER BY c0"));
  }
  Table pairs = {{"1", "NULL"}, {"1", "NULL"}, {"1", "2"}};
  auto distinct = std::make_unique<SQLRSProject>(Leaf("ii", pairs), SQLRSSCValueExprRefPtrList{Col(0), Col(1)}, 1);
  std::vector<std::string> got = Rows(*distinct), pg = Psql(host, "ii", pairs, "SELECT DISTINCT c0, c1 FROM t");
  // DISTINCT without ORDER BY promises no order, so both results are sorted before they are
  // compared.
  std::sort(got.begin(), got.end());
  std::sort(pg.begin(), pg.end());
  EXPECT_EQ(got, pg);
}

TEST(SQLRSPgOracle, RandomQueriesAsPsql) {
  std::string why;
  std::string host = ntv_test::PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  // The fixed seed starts the generator in the same state on each run, so a failure can be
  // repeated.
  std::mt19937 random(20261218);
  Table rows = Data(random);
  for (int q = 0; q < 60; ++q) {
    Query query = RandomQuery(random, rows);
    RunQuery(query, Psql(host, kKinds, rows, Dialect(query.sql, "")));
  }
}

TEST(SQLRSPgOracle, JoinsAsPsql) {
  std::string why;
  std::string host = ntv_test::PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  // A temporary table lives only as long as its session, so the script that creates the tables
  // goes in front of each query.
  std::string tables = JoinTables("CREATE TEMP TABLE", kPsqlText);
  for (const JoinCase &c : JoinCases()) {
    // PostgreSQL runs a full join only on an equality (sqlite3 checks the other).
    if (c.type == SQLRSJoin::FULL && c.oper != SQL_EQUAL) continue;
    std::vector<std::string> pg = Sorted(PsqlScript(host, tables + JoinQuery(c) + ";\n"));
    EXPECT_EQ(Sorted(Rows(*JoinTree(c))), pg) << JoinQuery(c);
    // The optimiser takes ownership of its tree, so a second one is built; the rows must be the
    // same with and without optimising.
    EXPECT_EQ(Sorted(Rows(*SQLRowSource::OptimizeSubtree(JoinTree(c)))), pg) << JoinQuery(c);
  }
  // These rows are compared unsorted, so their order counts as well.
  for (const ConstCase &c : kConstCases)
    EXPECT_EQ(Rows(*SQLRowSource::OptimizeSubtree(ConstTree(c))), PsqlScript(host, tables + ConstQuery(c) + ";\n"))
        << ConstQuery(c);
}

TEST(SQLRSPgOracle, GroupsAndUnionsAsPsql) {
  std::string why;
  std::string host = ntv_test::PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  // Key 2 gives counts 3 and 3, minimum -3, maximum 5 and sum 7; key 3 has only a NULL argument,
  // so COUNT(c1) is 0 and the other three are NULL.
  Table rows = {{"2", "5"}, {"NULL", "1"}, {"1", "NULL"}, {"2", "-3"}, {"NULL", "NULL"}, {"3", "NULL"}, {"2", "5"}};
  using Spec = SQLRSGroupSpec;
  auto group = std::make_unique<SQLRSGroup>(
      Leaf("ii", rows), std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{0, -1}}),
      std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{Spec(0, -1), Spec(), Spec(Spec::COUNT, Col(1)),
                                                              Spec(Spec::MIN, Col(1)), Spec(Spec::MAX, Col(1)),
                                                              Spec(Spec::SUM, Col(1))}));
  // The group's rows are not sorted here: it must deliver them in key order itself, the NULL group
  // last.
  EXPECT_EQ(Rows(*group), Psql(host, "ii", rows,
                               "SELECT c0, COUNT(*), COUNT(c1), MIN(c1), MAX(c1), SUM(c1) FROM t GROUP BY c0 ORDER BY c0"));
  for (int32_t all : {1, 0}) {
    auto u = std::make_unique<SQLRSUnion>(Leaf("ii", rows), Leaf("ii", {{"NULL", "NULL"}, {"7", "5"}, {"2", "5"}}), all);
    // The keys cover both columns, so tied rows are identical and the order is fully determined.
    auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 0}, {1, -1, 1}});
    int32_t mode = 4;
    ASSERT_TRUE(u->PushSort(keys, mode));
    // UNION ALL returns all 10 rows and UNION 7, as 2|5 occurs three times and NULL|NULL twice.
    EXPECT_EQ(Rows(*u), PsqlScript(host, CreateTable("CREATE TEMP TABLE", "t", "ii", rows, kPsqlText) +
                                             std::string("SELECT * FROM t UNION") + (all ? " ALL" : "") +
                                             " SELECT * FROM (VALUES (NULL::int, NULL::int), (7, 5), (2, 5)) v "
                                             "ORDER BY 1, 2 DESC;\n"))
        << all;
  }
}
