// The whole engine over 10^5 rows: a two-table equi-join (each of the 10^5 rows of bgfct100 meets
// one of the 10^4 of bgdim100) and a GROUP BY with SUM and AVG into 10 and into 10^4 groups, each
// prepared, executed and read to the end through the statement object (parser, validated tree,
// optimizer, fetch leaves, agent client, the driver's SQL road) on the SQLite driver in-process
// and as a child and on the PostgreSQL driver, on the QDB road, the native road (driver resource
// native_fetch) and shell-run (every push refused: the engine's own row sources do the work),
// beside the same SQL stepped through the SQLite C API on the same file and read through libpq
// on the same cluster. It prints the wall time, the rows read per second, the round trips (the
// database layer's exchanges with the driver, counted by its exchange hook; in-process they are
// calls) and the peak resident memory of the process and its driver process for each; it checks
// only that every form gives the peer's number of rows. PostgreSQL needs the test run's cluster:
//   ctest -R PgCluster.Start; sql/bench_join_group; ctest -R PgCluster.Stop
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/bench/bench_setup.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/stmt/sql_statement.h"
#include "tests/bench_peers.h"
#include "tests/pg_cluster.h"

namespace {

constexpr int kRows = 100000, kDims = 10000;

const char kDict[] =
    "domain bgnum l\n"
    "table bgfct100\n  column k domain=bgnum\n  column dk domain=bgnum\n  column g10 domain=bgnum\n"
    "  column g10k domain=bgnum\n  column v domain=bgnum\n  column Refcntd domain=bgnum\n"
    "  column Refcntu domain=bgnum\n  key 1 parts=k\n"
    "table bgdim100\n  column d domain=bgnum\n  column cat domain=bgnum\n  column Refcntd domain=bgnum\n"
    "  column Refcntu domain=bgnum\n  key 1 parts=d\n";

struct Query {
  const char *name;
  const char *statement;  // the engine's text
  const char *peer;       // the same over the physical tables
  int64_t read;           // the rows it reads of the 10^5-row table
};
// Shell-run, the join reads the inner table whole for each outer row (10^9 rows for the whole
// join): it joins the first 100 outer rows instead.
const Query kShellJoin = {"join 10^2", "SELECT f.k, d.cat, f.v FROM bgfct100 f, bgdim100 d WHERE d.d = f.dk AND f.k <= 100",
                          "SELECT f.k, d.cat, f.v FROM bgfct100_100 f, bgdim100_100 d WHERE d.d = f.dk AND f.k <= 100", 100};
const Query kQueries[] = {
    {"join", "SELECT f.k, d.cat, f.v FROM bgfct100 f, bgdim100 d WHERE d.d = f.dk",
     "SELECT f.k, d.cat, f.v FROM bgfct100_100 f, bgdim100_100 d WHERE d.d = f.dk", kRows},
    {"group 10", "SELECT g10, SUM(v), AVG(v) FROM bgfct100 GROUP BY g10",
     "SELECT g10, SUM(v), AVG(v) FROM bgfct100_100 GROUP BY g10", kRows},
    {"group 10^4", "SELECT g10k, SUM(v), AVG(v) FROM bgfct100 GROUP BY g10k",
     "SELECT g10k, SUM(v), AVG(v) FROM bgfct100_100 GROUP BY g10k", kRows},
};

long checksum = 0;

// Prepared, executed and read to the end, every value of every row looked at; -1 on a failure.
int64_t EngineRows(const char *text, int32_t session) {
  SQLStatement s;
  int32_t n = 0;
  if (s.Prepare(text, session, 0) != 0 || s.Exec(100, &n) != 0 || s.NumResultCols(&n) != 0) return -1;
  int64_t rows = 0;
  int rc = 0;
  while ((rc = s.Fetch()) == 0) {
    ++rows;
    for (int32_t c = 0; c < n; ++c) {
      SQLValueStore *v = nullptr;
      s.GetValueStoreAddr(c, &v);
      checksum += v && !v->IsNull() ? 1 : 0;
    }
  }
  if (rc == -1) {
    char state[6] = {}, message[1024] = {};
    int32_t native = 0, line = 0;
    int16_t length = 0;
    s.GetDiagRec(state, &native, message, &length, &line);
    std::fprintf(stderr, "%s: %s %d %s\n", text, state, int(native), message);
    return -1;
  }
  return rows;
}

// Rows per second: of the rows the query reads from the larger table; the exchanges with the
// driver, none counted for a peer (-1).
void Print(const char *driver, const char *road, const Query &q, int64_t rows, double seconds, long exchanges,
           long kib) {
  std::string trips = exchanges < 0 ? "-" : std::to_string(exchanges);
  std::printf("%-9s %-13s %-10s %7lld rows %9.3f s %11.0f rows read/s %7s round trips  peak RSS %7ld KiB\n", driver,
              road, q.name, static_cast<long long>(rows), seconds, seconds > 0 ? double(q.read) / seconds : 0.0,
              trips.c_str(), kib);
  std::fflush(stdout);
}

// One driver on one road: a fresh installation (the driver reads native_fetch when it attaches),
// the rows written by the engine's own client; with `peer` the peer's forms after the engine's.
bool Run(const char *driver, const char *road, bool peer) {
  const std::string r = road;
  if (r == "native") setenv("NATIVE_FETCH", "1", 1);
  else unsetenv("NATIVE_FETCH");
  sql_bench::Installation b;
  if (!b.Start(driver, kDict, {"bgfct100", "bgdim100"})) return false;
  const std::string series = "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ";
  std::string out = b.Client(series + std::to_string(kRows) +
                             ") INSERT INTO bgfct100_100 (k, dk, g10, g10k, v) SELECT i, (i * 7) % " +
                             std::to_string(kDims) + ", i % 10, i % 10000, i % 1000 FROM s;");
  out += b.Client(series + std::to_string(kDims) + ") INSERT INTO bgdim100_100 (d, cat) SELECT i - 1, i % 100 FROM s;");
  if (!out.empty()) return std::fprintf(stderr, "%s", out.c_str()), false;
  SQLRSNetFetch::RefuseAllPushes(r == "shell");
  bool ok = true;
  for (const Query &listed : kQueries) {
    const Query &q = r == "shell" && &listed == &kQueries[0] ? kShellJoin : listed;
    // Once to warm the caches (the schemas, the dictionary, the DBMS's pages), once measured.
    EngineRows(q.statement, b.Session());
    ntv_bench::ResetPeak();
    sql_bench::ExchangeCount exchanges;
    auto start = std::chrono::steady_clock::now();
    int64_t rows = EngineRows(q.statement, b.Session());
    double seconds = ntv_bench::Seconds(start);
    Print(driver, (r == "shell" ? "shell-run" : r).c_str(), q, rows, seconds, exchanges.Taken(), ntv_bench::PeakKiB());
    std::string why;
    int64_t expected = b.Postgres() ? ntv_bench::PgRows(ntv_test::PgClusterHost(&why), b.Schema(), q.peer)
                                    : ntv_bench::SqliteRows(b.Root() + "/db/ntv.sqlite", q.peer);
    if (rows != expected) {
      std::fprintf(stderr, "%s %s %s: %lld rows, the peer %lld\n", driver, road, q.name, static_cast<long long>(rows),
                   static_cast<long long>(expected));
      ok = false;
    }
    if (!peer) continue;
    ntv_bench::ResetPeak();
    start = std::chrono::steady_clock::now();
    rows = b.Postgres() ? ntv_bench::PgRows(ntv_test::PgClusterHost(&why), b.Schema(), q.peer)
                        : ntv_bench::SqliteRows(b.Root() + "/db/ntv.sqlite", q.peer);
    Print(driver, b.Postgres() ? "libpq" : "SQLite C API", q, rows, ntv_bench::Seconds(start), -1, ntv_bench::PeakKiB());
  }
  SQLRSNetFetch::RefuseAllPushes(false);
  vdb_transaction_action(TRANS_COMMIT, b.Session());
  b.Stop();
  unsetenv("NATIVE_FETCH");
  return ok;
}

}  // namespace

// Arguments: the drivers to run (default sqlitelib sqlite postgres). Each runs in a process of its
// own, as the installation's directories would be for a shell (the temporary directory, where the
// row sources spill, is kept for the life of a process).
int main(int argc, char **argv) {
  std::vector<const char *> drivers{"sqlitelib", "sqlite", "postgres"};
  if (argc > 1) drivers.assign(argv + 1, argv + argc);
  bool ok = true;
  for (const char *driver : drivers) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      bool done = true;
      for (const char *road : {"qdb", "native", "shell"}) done = Run(driver, road, std::string(road) == "qdb") && done;
      std::printf("(%s: checksum %ld)\n", driver, checksum);
      std::fflush(stdout);
      _exit(done ? 0 : 1);
    }
    int status = 0;
    ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok ? 0 : 1;
}
