// The push-down's worth: a join (of about 200 items), a grouping and a union of the driver's SQL road over 10,000 and
// 5,000 rows, pushed into the QDB fetch (one cursor, the DBMS does the work) and into the native
// fetch (the layer's own statement, driver resource native_fetch 1) against the same
// trees with every push refused (the engine's row sources do it over plain fetches), beside the
// same SQL through the SQLite C API and libpq in the same run. It prints the figures; it asserts
// only that every road gives the same number of rows. PostgreSQL needs the test run's cluster:
//   ctest -R PgCluster.Start; driver/bench_sqlagent_push; ctest -R PgCluster.Stop
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "tests/bench_peers.h"

using namespace engine_test;

namespace {

constexpr int kItems = 9999, kGroups = 5000;

class PushBench : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    sqlagent_install();
    sql_schema_cache_clear();
    for (const char *t : {"tspsh100", "tspsh200"}) {
      ASSERT_EQ(Define(t, 100, 0, "sqlpush.ddl"), 0);
      ASSERT_EQ(Table(0xc004, t).code, 0);
    }
    std::string n = std::to_string(kItems), g = std::to_string(kGroups);
    if (postgres_) {
      ASSERT_EQ(Cli("INSERT INTO tspsh100_100 (code, num, name, amt, ratio) SELECT lpad(i::text, 4, '0'), i % 97, "
                    "rpad('n' || (i % 50), 10), i, 0 FROM generate_series(1, " + n + ") i"),
                "");
      ASSERT_EQ(Cli("INSERT INTO tspsh200_100 (code, grp, qty) SELECT lpad((i * 2)::text, 4, '0'), i % 7, i FROM "
                    "generate_series(1, " + g + ") i WHERE i * 2 <= " + n),
                "");
    } else {
      ASSERT_EQ(Cli("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n + ") INSERT INTO "
                    "tspsh100_100 (code, num, name, amt, ratio) SELECT printf('%04d', i), i % 97, printf('%-10s', "
                    "'n' || (i % 50)), i, 0 FROM s"),
                "");
      ASSERT_EQ(Cli("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + g + ") INSERT INTO "
                    "tspsh200_100 (code, grp, qty) SELECT printf('%04d', i * 2), i % 7, i FROM s WHERE i * 2 <= " + n),
                "");
    }
    for (const char *t : {"tspsh100", "tspsh200"}) {
      SQLRSQDBFetch leaf(100, t);
      for (int32_t i = 0; i < leaf.GetNumCols(); ++i) columns_[t].push_back(*leaf.GetColumnDescriptor(i));
    }
  }
  void TearDown() override {
    SQLRSQDBFetch::RefuseAllPushes(false);
    sql_schema_cache_clear();
    EngineTest::TearDown();
  }
  std::shared_ptr<SQLRSSCColumnRef> C(const char *t, int32_t column, int32_t at = -1) {
    return std::make_shared<SQLRSSCColumnRef>(0, at < 0 ? column : at, columns_[t][size_t(column)]);
  }
  // The leaf of the road the driver resource native_fetch chooses.
  static SQLRowSourcePtr Leaf(const char *t) { return sql_table_leaf(100, t); }

  // Rows of the tree, optimized with or without the pushes, and the milliseconds.
  int64_t Driver(const std::function<SQLRowSourcePtr()> &make, bool refuse, double *ms) {
    auto start = std::chrono::steady_clock::now();
    SQLRSQDBFetch::RefuseAllPushes(refuse);
    SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(make());
    SQLRSQDBFetch::RefuseAllPushes(false);
    SQLPrepareContext ctx(0);
    tree->Prepare(ctx);
    tree->Attach(session_);
    tree->Exec();
    int64_t rows = 0;
    while (tree->Fetch()) ++rows;
    tree->Close();
    *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return rows;
  }
  int64_t Direct(const std::string &sql, double *ms) {
    auto start = std::chrono::steady_clock::now();
    std::string why;
    int64_t rows = postgres_ ? ntv_bench::PgRows(ntv_test::PgClusterHost(&why), schema_, sql)
                             : ntv_bench::SqliteRows(vse_.path() + "/db/ntv.sqlite", sql);
    *ms = ntv_bench::Seconds(start) * 1000;
    return rows;
  }
  void Report(const char *name, const std::function<SQLRowSourcePtr()> &make, const std::string &sql) {
    double pushed = 0, refused = 0, direct = 0, native = 0;
    int64_t a = Driver(make, false, &pushed), b = Driver(make, true, &refused), c = Direct(sql, &direct);
    dbs_server->res.native_fetch = 1;
    int64_t d = Driver(make, false, &native);
    dbs_server->res.native_fetch = 0;
    std::printf("%-9s %-10s %6lld rows: pushed %8.1f ms, native %8.1f ms, every push refused %8.1f ms, %s %8.1f ms\n",
                GetParam().name, name, static_cast<long long>(a), pushed, native, refused,
                postgres_ ? "libpq" : "SQLite C API", direct);
    std::fflush(stdout);
    EXPECT_EQ(a, b) << name;
    EXPECT_EQ(a, c) << name;
    EXPECT_EQ(a, d) << name;
  }

  std::map<std::string, std::vector<ColumnDescriptor>> columns_;
};

TEST_P(PushBench, JoinsGroupsAndUnions) {
  const char *t1 = "tspsh100", *t2 = "tspsh200";
  constexpr int32_t kT1 = 6;
  try {
    Report("join", [&] {
      SQLRSSCValueExprList l, r;
      l.push_back(std::make_unique<SQLRSSCColumnRef>(0, 0, columns_[t1][0]));
      r.push_back(std::make_unique<SQLRSSCColumnRef>(0, kT1, columns_[t2][0]));
      // The items of two numbers of 97 (about 200): with every push refused the engine runs the
      // other side's cursor once for each of them.
      SQLRSSCValueExprList n, two;
      n.push_back(std::make_unique<SQLRSSCColumnRef>(0, 1, columns_[t1][1]));
      two.push_back(std::make_unique<SQLRSSCIntegerConst>(2));
      auto items = std::make_unique<SQLRSFilter>(
          Leaf(t1), std::make_unique<SQLRSSCComparison>(std::move(n), SQL_LESS_THAN, std::move(two)));
      auto join = std::make_unique<SQLRSJoin>(SQLRSJoin::INNER, std::move(items), Leaf(t2),
                                              std::make_unique<SQLRSSCComparison>(std::move(l), SQL_EQUAL, std::move(r)));
      return std::make_unique<SQLRSProject>(std::move(join), SQLRSSCValueExprRefPtrList{C(t1, 2), C(t2, 2, kT1 + 2)}, 0);
    }, "SELECT t.name, s.qty FROM tspsh100_100 t JOIN tspsh200_100 s ON t.code = s.code WHERE t.num < 2");
    Report("group", [&] {
      auto columns = std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{1, -1}});
      auto specs = std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{
          SQLRSGroupSpec(1, -1), SQLRSGroupSpec(), SQLRSGroupSpec(SQLRSGroupSpec::SUM, C(t1, 3)),
          SQLRSGroupSpec(SQLRSGroupSpec::MAX, C(t1, 2))});
      return std::make_unique<SQLRSGroup>(Leaf(t1), std::move(columns), std::move(specs));
    }, "SELECT num, count(*), sum(amt), max(name) FROM tspsh100_100 GROUP BY num");
    Report("union", [&] {
      return std::make_unique<SQLRSUnion>(
          std::make_unique<SQLRSProject>(Leaf(t1), SQLRSSCValueExprRefPtrList{C(t1, 0)}, 0),
          std::make_unique<SQLRSProject>(Leaf(t2), SQLRSSCValueExprRefPtrList{C(t2, 0)}, 0), 0);
    }, "SELECT code FROM tspsh100_100 UNION SELECT code FROM tspsh200_100");
  } catch (const SQLException &e) {
    ADD_FAILURE() << e.SqlState() << " " << e.Message();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PushBench, kEngines, EngineName);

}  // namespace
