// The classic SQL interface on the engine per row: the 20,000 rows of a SELECT in key order
// through sql_parse, sql_exec and sql_fetch (each value through the put call-back in its external
// form) and through the statement object alone; 5,000 one-row SELECTs by key from one prepared
// handle (bind, exec, fetch, break; the statement's tree kept between them) and from a handle
// parsed for each (its text found in the statement cache); beside the same statements through
// SQLite's C API on the same database file, in the same run. The database layer runs the SQLite
// driver in-process and as a child over a local socket. Set up with the database layer's test
// installation. Each lookup line also gives the exchanges with the driver per select (every request
// of the database layer, counted by its exchange hook): with a child each is a round trip. Beside
// them, the bare exchange: an SQL message without packets to the table's driver, which does no
// work but the exchange. Every figure is the fastest of three runs, the sides taken in turn.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "sql/bench/bench_setup.h"
#include "sql/sql_classic.h"
#include "sql/stmt/sql_statement.h"
#include "tests/bench_peers.h"
// After the statement's headers (sql_install.h): the call-back codes.
#include "queryproc/qp_iface.h"

namespace {

constexpr int kRows = 20000, kLookups = 5000, kRounds = 3;

const char kDict[] =
    "domain bcname s clen=8\n"
    "domain bcnum l\n"
    "table bcitm100\n  column name domain=bcname\n  column num domain=bcnum\n  column grp domain=bcnum\n"
    "  column Refcntd domain=bcnum\n  column Refcntu domain=bcnum\n  key 1 parts=num\n";

using ntv_bench::Seconds;

// The 4GL variables of the call-backs: one slot per target, the bytes of its last value.
struct Slot {
  char bytes[16];
  int32_t length;
};
Slot slots[3];
int next_slot = 0;
long checksum = 0;

void *Create(const char *, int, void *, int, int) { return &slots[next_slot++ % 3]; }
void Put(void *variable, const void *value, int, int32_t length, const int32_t *) {
  Slot *s = static_cast<Slot *>(variable);
  s->length = length < int32_t(sizeof s->bytes) ? length : int32_t(sizeof s->bytes);
  std::memcpy(s->bytes, value, size_t(s->length));
  checksum += s->length;
}
int Error(int, const char *message) { return std::fprintf(stderr, "%s\n", message), 0; }

SqlClassicId Parse(const char *text, int32_t session) {
  std::string copy = text;
  return sql_parse(copy.data(), session, 0);
}

// One driver: the rows written through SQLite's own API, then both measurements on each side.
bool Run(const char *driver) {
  sql_bench::Installation b;
  if (!b.Start(driver, kDict, {"bcitm100"})) return false;
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(Error));
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(Create));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(Put));
  int32_t trans = b.Session();
  sqlite3 *db = nullptr;
  if (sqlite3_open((b.Root() + "/db/ntv.sqlite").c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int k = 0; k < kRows; ++k) {
    char sql[160];
    std::snprintf(sql, sizeof sql, "INSERT INTO bcitm100_100 VALUES ('i%07d',%d,%d,0,0)", k, k, k % 10);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  // Each measurement runs kRounds times, the sides in turn, and the fastest run of each counts:
  // the machine's other work then costs a side only when it falls on every run of it.
  auto best = [](double &fastest, double seconds) {
    if (fastest < 0 || seconds < fastest) fastest = seconds;
  };

  // The rows of one SELECT.
  int fetched = 0, bare = 0, peer = 0;
  auto classic_rows_run = [&] {
    auto start = std::chrono::steady_clock::now();
    SqlClassicId all = Parse("select name, num, grp from bcitm100 order by num", trans);
    fetched = 0;
    if (!all || sql_exec(all, 100) != 0) return std::fprintf(stderr, "exec failed\n"), -1.0;
    while (sql_fetch(all) == 0) ++fetched;
    sql_close(all);
    return Seconds(start);
  };
  // The same rows through the statement object alone: what the interface adds is the rest.
  auto statement_rows_run = [&] {
    auto start = std::chrono::steady_clock::now();
    bare = 0;
    SQLStatement s;
    int32_t n = 0;
    if (s.Prepare("select name, num, grp from bcitm100 order by num", trans, 4) != 0 || s.Exec(100, &n) != 0)
      return std::fprintf(stderr, "statement failed\n"), -1.0;
    while (s.Fetch() == 0) ++bare;
    return Seconds(start);
  };
  auto lite_rows_run = [&] {
    auto start = std::chrono::steady_clock::now();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, num, grp FROM bcitm100_100 ORDER BY num", -1, &st, nullptr);
    peer = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      checksum += sqlite3_column_bytes(st, 0) + sqlite3_column_int(st, 1) + sqlite3_column_int(st, 2);
      ++peer;
    }
    sqlite3_finalize(st);
    return Seconds(start);
  };
  double classic_rows = -1, statement_rows = -1, lite_rows = -1;
  for (int r = 0; r < kRounds; ++r) {
    const double c = classic_rows_run(), m = statement_rows_run();
    if (c < 0 || m < 0) return false;
    best(classic_rows, c);
    best(statement_rows, m);
    best(lite_rows, lite_rows_run());
  }

  // One row by key, again and again.
  SqlClassicId one = Parse("select name, num, grp from bcitm100 where num = :k", trans);
  if (!one) return std::fprintf(stderr, "parse failed\n"), false;
  sql_bench::ExchangeCount exchanges;
  int found = 0, cached = 0, peer_found = 0, exchanged = 0;
  double keys_exchanges = 0, parsed_exchanges = 0;
  auto classic_keys_run = [&] {
    exchanges.Restart();
    auto start = std::chrono::steady_clock::now();
    found = 0;
    for (int i = 0; i < kLookups; ++i) {
      int32_t k = (i * 7919) % kRows;
      if (sql_bind_input(&k, one, "k", 3, 4) != 0 || sql_exec(one, 100) != 0) break;
      found += sql_fetch(one) == 0;
      sql_break(one);
    }
    const double seconds = Seconds(start);
    keys_exchanges = double(exchanges.Taken()) / kLookups;
    return seconds;
  };
  // The same with a handle parsed for each select: its text found in the statement cache.
  auto classic_parsed_run = [&] {
    exchanges.Restart();
    auto start = std::chrono::steady_clock::now();
    cached = 0;
    for (int i = 0; i < kLookups; ++i) {
      int32_t k = (i * 7919) % kRows;
      SqlClassicId each = Parse("select name, num, grp from bcitm100 where num = :k", trans);
      if (!each) break;
      if (sql_bind_input(&k, each, "k", 3, 4) == 0 && sql_exec(each, 100) == 0) cached += sql_fetch(each) == 0;
      sql_close(each);
    }
    const double seconds = Seconds(start);
    parsed_exchanges = double(exchanges.Taken()) / kLookups;
    return seconds;
  };
  auto lite_keys_run = [&] {
    auto start = std::chrono::steady_clock::now();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, num, grp FROM bcitm100_100 WHERE num = ?", -1, &st, nullptr);
    peer_found = 0;
    for (int i = 0; i < kLookups; ++i) {
      sqlite3_reset(st);
      sqlite3_bind_int(st, 1, (i * 7919) % kRows);
      if (sqlite3_step(st) == SQLITE_ROW) {
        checksum += sqlite3_column_bytes(st, 0) + sqlite3_column_int(st, 1);
        ++peer_found;
      }
    }
    sqlite3_finalize(st);
    return Seconds(start);
  };
  // The bare exchange, as often as the selects by key.
  vdb_session *session = nullptr;
  vdb_server *server = nullptr;
  if (vdb_find_view(trans, &session, &server, get_read_driver("bcitm100", 100)) != 0)
    return std::fprintf(stderr, "no driver session\n"), false;
  auto exchange_run = [&] {
    auto start = std::chrono::steady_clock::now();
    exchanged = 0;
    for (int i = 0; i < kLookups; ++i) exchanged += dbc_sql_message(server, nullptr, 0, nullptr, nullptr) == 0;
    return Seconds(start);
  };
  double classic_keys = -1, classic_parsed = -1, lite_keys = -1, exchange_time = -1;
  for (int r = 0; r < kRounds; ++r) {
    best(classic_keys, classic_keys_run());
    best(classic_parsed, classic_parsed_run());
    best(lite_keys, lite_keys_run());
    best(exchange_time, exchange_run());
  }
  sql_close(one);
  vdb_transaction_action(TRANS_COMMIT, trans);

  std::printf("classic interface (%s): %d rows of a SELECT in %.3f s, %.2f us/row; sqlite3 C API %.2f us/row; "
              "ratio %.1fx\n",
              driver, fetched, classic_rows, classic_rows * 1e6 / kRows, lite_rows * 1e6 / kRows,
              classic_rows / lite_rows);
  std::printf("statement object alone (%s): %d rows, %.2f us/row\n", driver, bare, statement_rows * 1e6 / kRows);
  std::printf("classic interface (%s): %d selects by key in %.3f s, %.2f us each; sqlite3 C API %.2f us; "
              "ratio %.1fx; %.2f exchanges each\n",
              driver, found, classic_keys, classic_keys * 1e6 / kLookups, lite_keys * 1e6 / kLookups,
              classic_keys / lite_keys, keys_exchanges);
  std::printf("classic interface (%s): %d selects by key, each parsed from the statement cache, %.2f us each; "
              "ratio %.1fx; %.2f exchanges each\n",
              driver, cached, classic_parsed * 1e6 / kLookups, classic_parsed / lite_keys, parsed_exchanges);
  std::printf("bare exchange with the driver (%s): %d empty SQL messages, %.2f us each\n", driver, exchanged,
              exchange_time * 1e6 / kLookups);
  sqlite3_close(db);
  b.Stop();
  return fetched == kRows && peer == kRows && found == kLookups && peer_found == kLookups && cached == kLookups &&
         exchanged == kLookups;
}

}  // namespace

int main() {
  bool ok = Run("sqlitelib");
  ok = Run("sqlite") && ok;
  std::printf("(checksum %ld)\n", checksum);
  return ok ? 0 : 1;
}
