// 100,000 rows through a select cursor of the driver at array sizes 1 and 1000, on SQLite and on
// PostgreSQL, beside the same SELECT through the SQLite C API and through libpq (the whole result
// of one PQexec, and a cursor fetched 1000 rows at a time) on the same database in the same run.
// It prints the figures; it asserts nothing about them. PostgreSQL needs the test run's cluster:
//   ctest -R PgCluster.Start; driver/bench_select_cursor; ctest -R PgCluster.Stop
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <cstdio>
#include <functional>
#include <string>

#include "driver/dbms.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_session.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"
#include "driver/tests/dbs_engine_fixture.h"

using namespace engine_test;

namespace {

// The tests derive their expected numbers from this: Report demands exactly this many rows, and
// the million-row test numbers its extra rows from kRows + 1.
constexpr int kRows = 100000;

// SetUp leaves a filled table and an open query whose pool holds the table and column operands of
// the trees. DriverRows turns these into a fresh select tree on each call, and Report times
// whichever road it is handed.
class SelectCursorBench : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be tested
    // here before the table is defined.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Define("tsref100", 100, 0, "search.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tsref100").code, 0);
    std::string rows = std::to_string(kRows);
    // Every value follows from i: row 100000 gets code K0, grade 0 and qty 10000. The sum of ordnr
    // and qty over the table is therefore 5000050000 + 1399960000 = 6400010000, which each road
    // should print and which needs 64 bits.
    ASSERT_EQ(Cli(postgres_ ? "INSERT INTO tsref100_100 (ordnr, code, grade, qty) SELECT i, 'K' || (i % 1000), i % 200, "
                              "i % 30000 FROM generate_series(1, " + rows + ") i"
                            : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + rows +
                                  ") INSERT INTO tsref100_100 (ordnr, code, grade, qty) SELECT i, 'K' || (i % 1000), "
                                  "i % 200, i % 30000 FROM n"),
              "");
    int32_t handle = 0;
    q_ = qs_get_query(&handle, session_);
    ASSERT_NE(q_, nullptr);
    handle_ = handle;
    t_ = qp_new<QsTable>(q_->pool);
    std::snprintf(t_->name, sizeof t_->name, "%s", "tsref100");
    std::snprintf(t_->alias, sizeof t_->alias, "%s", "b");
    t_->dd = Dd("tsref100");
    t_->position = 1;
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that stopped early, when q_ is still null.
    if (q_) qs_close_query(q_, handle_);
    EngineTest::TearDown();
  }

  // Milliseconds of `run`, which answers the rows it read and a checksum of their values.
  void Report(const char *form, const std::function<int64_t(int64_t *)> &run) {
    auto start = std::chrono::steady_clock::now();
    int64_t sum = 0, rows = run(&sum);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The rate divides by seconds: 100000 rows in 50 ms print as 2000000 rows/s.
    std::printf("%-9s %-34s %7lld rows %9.1f ms %10.0f rows/s  (sum %lld)\n", GetParam().name, form,
                static_cast<long long>(rows), ms, rows / (ms / 1000), static_cast<long long>(sum));
    // A non-fatal check, so a road that falls short, or answers -1, fails the test while the
    // remaining roads are still measured.
    EXPECT_EQ(rows, kRows);
  }

  // Opening, executing, fetching, closing and the commit all fall inside the time Report takes.
  // Any non-zero answer of the fetch ends the loop, so only the row count tells whether the table
  // was read to its end.
  int64_t DriverRows(int array, int64_t *sum) {
    qdb_select_desc d;
    // A deque keeps its elements in place when it grows at the end, so the node pointers of
    // earlier calls stay valid.
    nodes_.emplace_back();
    qdb_select_node *n = &nodes_.back();
    n->tables = {t_};
    for (const char *c : {"ordnr", "code", "grade", "qty"})
      n->items.push_back({qs_new_operand(q_->pool, QpsColumn, qs_column_ref(q_, t_, c, 0)), 0});
    d.tree = n;
    d.hints.mask = QPH_ARRAY_SIZE | QPH_ARRAY_FETCH;
    d.hints.array_size = array;
    d.hints.array_fetch = 1;
    qdb_select_cursor *c = nullptr;
    if (qdb_open_select_cursor(d, dbs_find_session(session_), &c) < 0 || qdb_exec_select_cursor(c) < 0) return -1;
    int64_t rows = 0;
    // The indexes follow the order in which the items were pushed: 0 is ordnr, 3 is qty. The
    // references point into the cursor and must not be used after it is closed.
    const dbs_column &ordnr = c->fetched.columns[0].form, &qty = c->fetched.columns[3].form;
    while (qdb_fetch_select_cursor(c) == 0) {
      ++rows;
      *sum += dbms_get_integer(&ordnr, qdb_select_value(c, 0)) + dbms_get_integer(&qty, qdb_select_value(c, 3));
    }
    qdb_close_select_cursor(c);
    EXPECT_EQ(Db(DBS_D_COMMIT), 0);
    return rows;
  }

  QsQuery *q_ = nullptr;
  int32_t handle_ = 0;
  QsTable *t_ = nullptr;
  std::deque<qdb_select_node> nodes_;
};

// The columns stand in the same order as the items of DriverRows, since every road sums positions
// 0 and 3. There is no ORDER BY, and the sum does not depend on the order.
constexpr const char *kSelect = "SELECT ordnr, code, grade, qty FROM tsref100_100";

TEST_P(SelectCursorBench, HundredThousandRows) {
  for (int array : {1, 1000}) {
    std::string form = "driver select cursor, array " + std::to_string(array);
    Report(form.c_str(), [&](int64_t *sum) { return DriverRows(array, sum); });
  }
  if (!postgres_) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((vse_.path() + "/db/ntv.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    Report("SQLite C API, step and read", [&](int64_t *sum) {
      sqlite3_stmt *s = nullptr;
      sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
      int64_t rows = 0;
      while (sqlite3_step(s) == SQLITE_ROW) {
        ++rows;
        *sum += sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 3);
        (void)sqlite3_column_text(s, 1);
      }
      // The statement has to be finalized before sqlite3_close, which refuses to close a
      // connection that still has one.
      sqlite3_finalize(s);
      return rows;
    });
    sqlite3_close(db);
    return;
  }
  std::string why, host = ntv_test::PgClusterHost(&why);
  // kSelect names its table without a schema, so the search path must lead to the schema of this
  // test.
  PGconn *conn = PQconnectdb(("host='" + host + "' options='-csearch_path=" + schema_ + "'").c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  // PQexec answers values as text, hence the conversion. A result without rows, a failed command's
  // included, gives 0, which also ends the FETCH loop below.
  auto read = [](PGresult *r, int64_t *sum) {
    int n = PQntuples(r);
    for (int i = 0; i < n; ++i) *sum += std::atoll(PQgetvalue(r, i, 0)) + std::atoll(PQgetvalue(r, i, 3));
    return n;
  };
  Report("libpq, one PQexec (whole result)", [&](int64_t *sum) {
    PGresult *r = PQexec(conn, kSelect);
    int64_t rows = read(r, sum);
    PQclear(r);
    return rows;
  });
  Report("libpq, cursor FETCH 1000", [&](int64_t *sum) {
    // A cursor declared without WITH HOLD exists only inside a transaction block, and the COMMIT
    // after the loop closes it.
    PQclear(PQexec(conn, "BEGIN"));
    PQclear(PQexec(conn, (std::string("DECLARE c NO SCROLL CURSOR FOR ") + kSelect).c_str()));
    int64_t rows = 0;
    // 100000 rows take 100 full fetches and a 101st that comes back empty and ends the loop.
    for (;;) {
      PGresult *r = PQexec(conn, "FETCH FORWARD 1000 FROM c");
      int n = read(r, sum);
      PQclear(r);
      rows += n;
      if (n == 0) break;
    }
    PQclear(PQexec(conn, "COMMIT"));
    return rows;
  });
  PQfinish(conn);
}

// The peak memory of the process across a read of 1,000,000 rows through a select cursor with
// arrays of 1000 (the peak before it: after the inserts), beside the same read as one PQexec.
TEST_P(SelectCursorBench, MillionRowsPeakMemory) {
  const int64_t more = 900000;
  // The numbering continues at 100001 and ends at 1000000, after the rows SetUp inserted.
  ASSERT_EQ(Cli(postgres_ ? "INSERT INTO tsref100_100 (ordnr, code, grade, qty) SELECT i, 'M', 1, 0 FROM "
                            "generate_series(" + std::to_string(kRows + 1) + ", " + std::to_string(kRows + more) + ") i"
                          : "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(kRows + 1) + " UNION ALL SELECT i + 1 "
                            "FROM n WHERE i < " + std::to_string(kRows + more) + ") INSERT INTO tsref100_100 (ordnr, "
                            "code, grade, qty) SELECT i, 'M', 1, 0 FROM n"),
            "");
  // ru_maxrss is a high-water mark that never falls, so the driver's read must come before the
  // PQexec, whose larger peak would hide it. It covers this process alone: SQLite's own memory is
  // in it, the PostgreSQL server's is not.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  // Called directly, because Report would expect kRows rows.
  int64_t sum = 0, rows = DriverRows(1000, &sum);
  getrusage(RUSAGE_SELF, &after);
  std::printf("%-9s 1,000,000-row read, array 1000: %lld rows, peak resident %ld KiB before, %ld KiB after\n",
              GetParam().name, static_cast<long long>(rows), before.ru_maxrss, after.ru_maxrss);
  if (!postgres_) return;
  std::string why, host = ntv_test::PgClusterHost(&why);
  PGconn *conn = PQconnectdb(("host='" + host + "' options='-csearch_path=" + schema_ + "'").c_str());
  // libpq holds all the rows in client memory until PQclear.
  PGresult *r = PQexec(conn, kSelect);
  rusage whole{};
  getrusage(RUSAGE_SELF, &whole);
  std::printf("%-9s 1,000,000-row read, one PQexec: %d rows, peak resident %ld KiB\n", GetParam().name, PQntuples(r),
              whole.ru_maxrss);
  PQclear(r);
  PQfinish(conn);
}

INSTANTIATE_TEST_SUITE_P(Engines, SelectCursorBench, kEngines, EngineName);

}  // namespace
