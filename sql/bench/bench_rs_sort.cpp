// ORDER BY and DISTINCT over 10^5 rows (an INTEGER and a text of 8 bytes, 1000 distinct texts):
// the shell's sort and DISTINCT projection over an in-memory leaf, their buffers spilling beyond
// 71 cache rows, beside SQLite ordering and de-duplicating the same rows of an in-memory table and
// PostgreSQL doing the same on a table of a throw-away cluster (tests/pg_cluster.sh, started by the
// first PostgreSQL benchmark), every row read through libpq; without a cluster those are skipped
// with the reason.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <random>
#include <string>

#include "sql/core/sql_vs_buffer.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "tests/bench_peers.h"
#include "text/codeweave_binding.h"

namespace {

constexpr int kRows = 100000;

struct Data {
  std::vector<int> numbers;
  std::vector<std::string> texts;
  Data() {
    std::mt19937 random(5);
    for (int i = 0; i < kRows; ++i) {
      numbers.push_back(int(random() % 100000));
      texts.push_back("t" + std::to_string(random() % 1000));
    }
  }
};
const Data &Rows() {
  static Data data;
  return data;
}

std::unique_ptr<ntv_test::SQLRSTestLeaf> Leaf() {
  std::vector<ntv_test::SQLRSTestLeaf::Row> rows;
  for (int i = 0; i < kRows; ++i) {
    ntv_test::SQLRSTestLeaf::Row r(2);
    r[0].SetInteger(Rows().numbers[size_t(i)]);
    r[1].SetString(Rows().texts[size_t(i)].data(), uint32_t(Rows().texts[size_t(i)].size()));
    rows.push_back(std::move(r));
  }
  return std::make_unique<ntv_test::SQLRSTestLeaf>(
      std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "n", 4, 0, ColumnDescriptor::FIXED, 2, 1),
                                    ColumnDescriptor(SQL_STRING, "s", 8, 0, ColumnDescriptor::FIXED, 2, 1)},
      std::move(rows));
}

void Drain(benchmark::State &state, SQLRowSource &tree) {
  SQLPrepareContext ctx(0);
  tree.Prepare(ctx);
  for (auto _ : state) {
    tree.Exec();
    int64_t n = 0;
    while (tree.Fetch()) ++n;
    tree.Break();
    benchmark::DoNotOptimize(n);
  }
}

void Init() {
  static bool done = false;
  if (done) return;
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  CodeweaveInitialize();
  codeweave.TssSetUtftModeHandler([] { return 0; });
  sql_vs_buffer_set_cache_rows(71);
  done = true;
}

// Cache rows: 71 (the default: the rows spill), or all of them (the cost of the sorted insertion).
void ShellOrderBy(benchmark::State &state) {
  Init();
  sql_vs_buffer_set_cache_rows(int32_t(state.range(0)));
  SQLRSSort sort(Leaf(), std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 0}, {0, -1, 1}}), 1);
  Drain(state, sort);
  sql_vs_buffer_set_cache_rows(71);
}
BENCHMARK(ShellOrderBy)->Arg(71)->Arg(kRows)->Unit(benchmark::kMillisecond);

void ShellDistinct(benchmark::State &state) {
  Init();
  SQLRSProject distinct(Leaf(), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(
                                    0, 1, ColumnDescriptor(SQL_STRING, "s", 8, 0, ColumnDescriptor::FIXED, 2, 1))},
                        1);
  Drain(state, distinct);
}
BENCHMARK(ShellDistinct)->Unit(benchmark::kMillisecond);

void Sqlite(benchmark::State &state, const char *query) {
  sqlite3 *db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(n INTEGER, s TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2)", -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, Rows().numbers[size_t(i)]);
    sqlite3_bind_text(insert, 2, Rows().texts[size_t(i)].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt *select = nullptr;
  sqlite3_prepare_v2(db, query, -1, &select, nullptr);
  for (auto _ : state) {
    int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++n;
    sqlite3_reset(select);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

void SqliteOrderBy(benchmark::State &state) {
  Sqlite(state, "SELECT n, s FROM t ORDER BY s COLLATE RTRIM NULLS LAST, n DESC NULLS FIRST");
}
BENCHMARK(SqliteOrderBy)->Unit(benchmark::kMillisecond);

void SqliteDistinct(benchmark::State &state) { Sqlite(state, "SELECT DISTINCT s COLLATE RTRIM FROM t"); }
BENCHMARK(SqliteDistinct)->Unit(benchmark::kMillisecond);

// The rows in table t(n, s) of the throw-away cluster, copied in once; the connection, or none and
// the reason.
class PgPeer {
 public:
  PgPeer() : cluster_(PG_CLUSTER_SH) {
    if (cluster_.host().empty() || !(conn_ = cluster_.Connect())) {
      why_ = cluster_.why();
      return;
    }
    if (!ntv_bench::PgExec(conn_, "SET client_min_messages = warning; DROP TABLE IF EXISTS t; "
                                  "CREATE TABLE t(n integer, s text)") ||
        !Copy() || !ntv_bench::PgExec(conn_, "ANALYZE t")) {
      why_ = std::string("cannot fill the table: ") + PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
    }
  }
  ~PgPeer() {
    if (conn_) PQfinish(conn_);
  }
  PGconn *conn() const { return conn_; }
  const std::string &why() const { return why_; }

 private:
  bool Copy() {
    PGresult *r = PQexec(conn_, "COPY t FROM STDIN");
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    std::string data;
    for (int i = 0; ok && i < kRows; ++i)
      data += std::to_string(Rows().numbers[size_t(i)]) + "\t" + Rows().texts[size_t(i)] + "\n";
    ok = ok && PQputCopyData(conn_, data.data(), int(data.size())) == 1;
    ok = PQputCopyEnd(conn_, ok ? nullptr : "not sent") == 1 && ok;
    for (PGresult *end; (end = PQgetResult(conn_));) {
      ok = ok && PQresultStatus(end) == PGRES_COMMAND_OK;
      PQclear(end);
    }
    return ok;
  }
  ntv_bench::PgCluster cluster_;
  PGconn *conn_ = nullptr;
  std::string why_;
};

PgPeer &Peer() {
  static PgPeer peer;
  return peer;
}

void Postgres(benchmark::State &state, const char *query, int64_t expected) {
  PgPeer &peer = Peer();
  if (!peer.conn()) return state.SkipWithError(peer.why().c_str());
  for (auto _ : state) {
    int64_t n = ntv_bench::PgRows(peer.conn(), query);
    if (n != expected) return state.SkipWithError(PQerrorMessage(peer.conn()));
    benchmark::DoNotOptimize(n);
  }
}

// The database's locale is C: texts order by their bytes, as the shell's do.
void PostgresOrderBy(benchmark::State &state) { Postgres(state, "SELECT n, s FROM t ORDER BY s, n DESC", kRows); }
BENCHMARK(PostgresOrderBy)->Unit(benchmark::kMillisecond);

void PostgresDistinct(benchmark::State &state) { Postgres(state, "SELECT DISTINCT s FROM t", 1000); }
BENCHMARK(PostgresDistinct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
