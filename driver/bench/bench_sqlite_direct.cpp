// Direct SQLite key reads and inserts on a connection set up as the SQLite layer sets up its
// sessions (write-ahead log, no busy wait): the peer beside which the driver's round trip for
// the same row actions is measured. The table is keyed as the driver's tables are, by a text key.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/sqlite/sqlite_int.h"

namespace {

constexpr int kRows = 10000;

// A scratch database file with kRows rows, removed at the end.
class ScratchDatabase {
 public:
  ScratchDatabase() {
    char dir[] = "/tmp/ntv-bench-XXXXXX";
    dir_ = mkdtemp(dir) ? dir : "/tmp";
    path_ = dir_ + "/bench.sqlite";
    if (sqlite_connect(path_, &db_) < 0) return;
    sqlite_exec(db_, "PRAGMA journal_mode=WAL; CREATE TABLE t(k CHAR(10) PRIMARY KEY, v CHAR(40))",
                "bench");
    sqlite_exec(db_, "BEGIN", "bench");
    sqlite3_stmt *insert = Prepare("INSERT INTO t VALUES (?1, 'a row of forty characters ..........')");
    for (int i = 0; i < kRows; ++i) Insert(insert, i);
    sqlite3_finalize(insert);
    sqlite_exec(db_, "COMMIT", "bench");
  }
  ~ScratchDatabase() {
    sqlite3_close_v2(db_);
    for (const char *suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    rmdir(dir_.c_str());
  }
  sqlite3_stmt *Prepare(const char *sql) {
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    return s;
  }
  static std::string Key(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%09d", i);
    return key;
  }
  static int Insert(sqlite3_stmt *insert, int i) {
    std::string key = Key(i);
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    return rc;
  }
  sqlite3 *db() const { return db_; }
  bool ok() const { return db_ != nullptr; }

 private:
  std::string dir_, path_;
  sqlite3 *db_ = nullptr;
};

// A row by its key, the statement prepared once (as a driver cursor keeps it).
void BM_SqliteKeyRead(benchmark::State &state) {
  ScratchDatabase data;
  if (!data.ok()) return state.SkipWithError("no scratch database");
  sqlite3_stmt *read = data.Prepare("SELECT v FROM t WHERE k = ?1");
  uint32_t x = 2463534242u;
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::string key = ScratchDatabase::Key(int(x % kRows));
    sqlite3_bind_text(read, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(read) != SQLITE_ROW) state.SkipWithError("row not found");
    benchmark::DoNotOptimize(sqlite3_column_text(read, 0));
    sqlite3_reset(read);
  }
  sqlite3_finalize(read);
}
BENCHMARK(BM_SqliteKeyRead);

// New rows inside one long transaction (the buffered updates of one commit).
void BM_SqliteInsert(benchmark::State &state) {
  ScratchDatabase data;
  if (!data.ok()) return state.SkipWithError("no scratch database");
  sqlite3_stmt *insert = data.Prepare("INSERT INTO t VALUES (?1, 'a new row ...')");
  sqlite_exec(data.db(), "BEGIN IMMEDIATE", "bench");
  int i = kRows;
  for (auto _ : state)
    if (ScratchDatabase::Insert(insert, i++) != SQLITE_DONE) state.SkipWithError("insert failed");
  sqlite_exec(data.db(), "COMMIT", "bench");
  sqlite3_finalize(insert);
}
BENCHMARK(BM_SqliteInsert);

// One new row per transaction, committed to the file (the layer keeps SQLite's default
// synchronous setting).
void BM_SqliteInsertCommit(benchmark::State &state) {
  ScratchDatabase data;
  if (!data.ok()) return state.SkipWithError("no scratch database");
  sqlite3_stmt *insert = data.Prepare("INSERT INTO t VALUES (?1, 'a new row ...')");
  int i = kRows;
  for (auto _ : state) {
    sqlite_exec(data.db(), "BEGIN IMMEDIATE", "bench");
    if (ScratchDatabase::Insert(insert, i++) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite_exec(data.db(), "COMMIT", "bench");
  }
  sqlite3_finalize(insert);
}
BENCHMARK(BM_SqliteInsertCommit);

}  // namespace

BENCHMARK_MAIN();
