// The whole database stack per row: a 4GL program on ntvshell doing N inserts of one row in one
// transaction and a commit, and one doing N db.eq reads by key on those rows (4GL built-in,
// database layer, the SQLite driver in-process or as a child over a local socket, SQLite),
// beside the same statements through the SQLite C API (a prepared INSERT in one transaction, a
// prepared SELECT by the primary key) on a file database opened as the driver opens its sessions.
// The walks: a 4GL program visiting the 1,000, 10,000 and 100,000 rows of a table by db.first
// and db.next, in the order of key 1 (unique) and of key 2 (with duplicates: runs of 100 equal
// values, each longer than a set), beside one SELECT in the same order stepped through those rows
// on SQLite alone, and beside the statement of a walk on key 2 re-executed from each set's last
// row on SQLite alone (the OR of a restart inside a run). A walk whose cost per row stays flat
// shows the same ratio at every size.
//
// The stack runs as a child: each measurement starts the built ntvshell on a program of N rows
// and on the same program with N = 0, and the difference divided by N is the time of one row.
// Both programs act once on a row outside the loop's keys before the loop, so that what happens
// once cancels out: start-up, logon, the session, loading and starting the driver, opening the
// table, the first statement of each kind, the commit's own work and the shell's end. The programs are assembled at
// set-up into a scratch installation (user file, file definitions, lib/ipc_info with both forms
// of the driver, lib/tabledef, the dictionary, the development tools' object of the logon).
//
// The PostgreSQL half: the same programs over the PostgreSQL driver (a child) on a throw-away
// cluster that the benchmark starts (tests/pg_cluster.sh), beside the same statements through
// libpq on the tables the driver made: a prepared INSERT in one transaction, a prepared SELECT by
// the primary key, one SELECT in key order fetched whole. Without a cluster these are skipped
// with the reason.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/bench/bench_db_install.h"
#include "driver/sqlite/sqlite_int.h"
#include "tests/bench_peers.h"

namespace {

using namespace bench_shell;

constexpr int kRows = 50000;  // rows of one measurement
constexpr int kRepeats = 5;   // measurements of each benchmark (the fastest counts)
constexpr int kWalkRepeats = 1;  // of each walk through the stack: minutes on key 2, whose sets each sort the rest of the range

// The table of the walks: 10^3, 10^4 or 10^5 rows, key 1 the row number, key 2 a group of 100
// rows each.
constexpr int kWalkSizes[] = {1000, 10000, 100000};
constexpr int kWalkRun = 100;
const char kWalkDict[] =
    "table tcwlk001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column grp domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=num\n"
    "  key 2 parts=grp dup\n";

std::string ReadProgram(int n) {
  return LoopProgram(n, "  PUSH rc\n  PUSH ttcitm001\n  JSR \"db.eq\" 1\n  MOVE\n", "");
}

const char kWalkHead[] =
    "object relno=72 flags=NAMES\n"
    "symbol ttcwlk001 LONG|EXTERN\n"
    "symbol tcwlk001.name STRING|EXTERN 8\n"
    "symbol tcwlk001.num LONG|EXTERN\n"
    "symbol tcwlk001.grp LONG|EXTERN\n"
    "symbol rc LONG|EXTERN\n"
    "symbol k LONG|EXTERN\n"
    "code\n"
    "  NOP\n";

// The walk table made and filled in one transaction: row k in group k modulo 100, so that the
// order of key 2 is not the order of the inserts.
std::string WalkFillProgram(int rows) {
  std::string count = std::to_string(rows);
  return std::string(kWalkHead) +
         "  PUSH rc\n  PUSH ttcwlk001\n  JSR \"db.create.table\" 1\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n"
         "  PUSH tcwlk001.name\n  PUSHS \"row\"\n  MOVE\n"
         "  PUSH k\n  PUSHBYTE 0\n  MOVE\n"
         "top:\n"
         "  PUSH tcwlk001.num\n  PUSH k\n  MOVE\n"
         "  PUSH tcwlk001.grp\n  PUSH k\n  PUSHLONG " + std::to_string(rows / kWalkRun) + "\n  MOD\n  MOVE\n"
         "  PUSH rc\n  PUSH ttcwlk001\n  JSR \"db.insert\" 1\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n"
         "  X_INCR k\n  PUSH k\n  PUSHLONG " + count + "\n  B_CBLT top\n"
         "  PUSH rc\n  JSR_0 \"commit.transaction\"\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n" +
         kTail;
}

// The walk in the order of a key: db.first, then (when `whole`) db.next to "End of file
// reached" (110), counting every row; "bad" unless all `rows` came.
std::string WalkProgram(int key, bool whole, int rows) {
  std::string out = kWalkHead;
  if (key != 1)
    out += "  PUSH rc\n  PUSH ttcwlk001\n  PUSHBYTE " + std::to_string(key) +
           "\n  JSR \"db.change.order\" 2\n  MOVE\n  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n";
  out += "  PUSH k\n  PUSHBYTE 0\n  MOVE\n"
         "  PUSH rc\n  PUSH ttcwlk001\n  JSR \"db.first\" 1\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n";
  if (whole)
    out += "walk:\n"
           "  X_INCR k\n"
           "  PUSH rc\n  PUSH ttcwlk001\n  JSR \"db.next\" 1\n  MOVE\n"
           "  PUSH rc\n  PUSHBYTE 0\n  B_CBEQ walk\n"
           "  PUSH rc\n  PUSHBYTE 110\n  F_CBNE bad\n"
           "  PUSH k\n  PUSHLONG " + std::to_string(rows) + "\n  F_CBNE bad\n";
  return out + kTail;
}

// The object of a walk program: `kind` ("obwf" the fill, "obwk" the walk, "obwj" its db.first
// alone), the key (none for the fill) and the power of ten of the rows.
std::string WalkObject(const char *kind, int key, int rows) {
  int power = 0;
  for (int n = rows; n >= 10; n /= 10) ++power;
  return std::string(kind) + (key ? std::to_string(key) : "") + std::to_string(power);
}

// The throw-away PostgreSQL cluster of the PostgreSQL half, started on first use and stopped at
// the end.
ntv_bench::PgCluster &Pg() {
  static ntv_bench::PgCluster cluster(PG_CLUSTER_SH);
  return cluster;
}
using ntv_bench::PgExec;

// The scratch installation with the programs' objects; on PostgreSQL the shell reaches the
// cluster of the PostgreSQL half.
class Installation : public bench_shell::ShellInstallation {
 public:
  Installation() : ShellInstallation(std::string(kDict) + kWalkDict) {
    Object("obcreat", CreateProgram());
    Object("obinsrt", InsertProgram(kRows));
    Object("obinsr0", InsertProgram(0));
    Object("obread", ReadProgram(kRows));
    Object("obread0", ReadProgram(0));
    for (int rows : kWalkSizes) {
      Object(WalkObject("obwf", 0, rows), WalkFillProgram(rows));
      for (int key : {1, 2}) {
        Object(WalkObject("obwk", key, rows), WalkProgram(key, true, rows));
        Object(WalkObject("obwj", key, rows), WalkProgram(key, false, rows));
      }
    }
  }
  void UseDriver(const char *driver) {
    ShellInstallation::UseDriver(driver);
    SetEnv("PGHOST", postgres() ? Pg().host() : "");
  }
  bool postgres() const { return driver() == "postgres"; }
  // The tables gone: the SQLite file, or on PostgreSQL the schema the driver makes them in.
  void RemoveDatabase() {
    if (!postgres()) return RemoveSqlite();
    PGconn *c = Pg().Connect();
    if (!c || !PgExec(c, "SET client_min_messages = warning; DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public"))
      Fail("cannot empty the PostgreSQL database: " + Pg().why());
    PQfinish(c);
  }
};

Installation &Inst() {
  static Installation installation;
  return installation;
}

// N inserts and a commit through the stack: a fresh database with the table each time.
void StackInsert(benchmark::State &state, const char *driver, const std::string &name) {
  Installation &inst = Inst();
  if (!inst.ok()) return state.SkipWithError(inst.error().c_str());
  inst.UseDriver(driver);
  Fastest fastest;
  for (auto _ : state) {
    Took took[2];
    for (int pass = 0; pass < 2; ++pass) {
      inst.RemoveDatabase();
      if (inst.Run("obcreat").wall < 0) break;
      took[pass] = inst.Run(pass == 0 ? "obinsrt" : "obinsr0");
    }
    if (!inst.ok()) return state.SkipWithError(inst.error().c_str());
    fastest.Note(took[0], took[1]);
    state.SetIterationTime(fastest.PerRow(kRows).wall);
  }
  Report(state, name, fastest.PerRow(kRows), kRows);
}

// N reads by key through the stack on the rows of one insert run.
void StackRead(benchmark::State &state, const char *driver, const std::string &name) {
  Installation &inst = Inst();
  if (!inst.ok()) return state.SkipWithError(inst.error().c_str());
  inst.UseDriver(driver);
  inst.RemoveDatabase();
  if (inst.Run("obcreat").wall < 0 || inst.Run("obinsrt").wall < 0) return state.SkipWithError(inst.error().c_str());
  MeasurePair(state, inst, "obread", "obread0", kRows, name);
}

// The walk table made and filled through the stack on a fresh database; false on a failure.
bool FillWalkTable(Installation &inst, const char *driver, int rows) {
  inst.UseDriver(driver);
  inst.RemoveDatabase();
  return inst.Run(WalkObject("obwf", 0, rows).c_str()).wall >= 0;
}

// The name of a walk's figure: "walk key <key> <rows> <form>".
std::string WalkName(int key, int rows, const char *form) {
  return "walk key " + std::to_string(key) + " " + std::to_string(rows) + " " + form;
}

// The rows walked through the stack in the order of a key: the walk less the program that
// stops after db.first, per row of db.next. Arguments: the key, the rows.
void StackWalk(benchmark::State &state, const char *driver, const char *form, int set_rows = 0) {
  int key = int(state.range(0)), rows = int(state.range(1));
  Installation &inst = Inst();
  if (!inst.ok()) return state.SkipWithError(inst.error().c_str());
  struct SetRows {
    Installation &inst;
    SetRows(Installation &i, int n) : inst(i) { inst.UseSetRows(n); }
    ~SetRows() { inst.UseSetRows(0); }
  } set_rows_in_force(inst, set_rows);
  if (!FillWalkTable(inst, driver, rows)) return state.SkipWithError(inst.error().c_str());
  std::string whole = WalkObject("obwk", key, rows), first = WalkObject("obwj", key, rows);
  double total = 0;
  for (auto _ : state) {
    double full = inst.Run(whole.c_str()).wall, start = inst.Run(first.c_str()).wall;
    if (!inst.ok()) return state.SkipWithError(inst.error().c_str());
    double per_row = (full - start) / (rows - 1);
    state.SetIterationTime(per_row);
    total += per_row;
  }
  PerRow()[WalkName(key, rows, form)] = Took{total / state.iterations(), -1};
  state.counters["rows"] = rows;
}

// The walk table as the driver made and filled it, read with the SQLite C API on a connection
// opened as the driver opens its sessions.
class WalkDatabase {
 public:
  explicit WalkDatabase(int rows) {
    Installation &inst = Inst();
    if (!inst.ok() || !FillWalkTable(inst, "sqlitelib", rows) || sqlite_connect(inst.database(), &db_) < 0) return;
    table_ = TableNamed(db_, "tcwlk001");
  }
  ~WalkDatabase() {
    if (db_) sqlite3_close_v2(db_);
  }
  bool ok() const { return db_ && !table_.empty(); }
  sqlite3 *db() const { return db_; }
  // The rows in the order of key 1 (num) or key 2 (grp, then num as key 1 orders a run).
  std::string Order(int key) const { return key == 1 ? " ORDER BY \"num\"" : " ORDER BY \"grp\", \"num\""; }
  std::string Scan(int key) const { return "SELECT * FROM \"" + table_ + "\"" + Order(key); }
  // The restart of a walk on key 2 after the last row of a set: past it within its run, or in
  // a later run.
  std::string Restart() const {
    return "SELECT * FROM \"" + table_ + "\" WHERE \"grp\" > ?1 OR (\"grp\" = ?1 AND \"num\" > ?2)" + Order(2);
  }
  std::string Plan(const std::string &sql) const {
    std::string out;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db_, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
      out += std::string(out.empty() ? "" : "; ") + reinterpret_cast<const char *>(sqlite3_column_text(s, 3));
    sqlite3_finalize(s);
    return out;
  }

 private:
  std::string table_;
  sqlite3 *db_ = nullptr;
};

// Steps a statement through up to `limit` rows (0: all), reading every column; the rows
// read, and the key columns of the last one.
int StepRows(sqlite3_stmt *s, int limit, int64_t *grp, int64_t *num) {
  int rows = 0;
  while ((limit == 0 || rows < limit) && sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      benchmark::DoNotOptimize(sqlite3_column_text(s, c));
      std::string column = sqlite3_column_name(s, c);
      if (column == "grp") *grp = sqlite3_column_int64(s, c);
      if (column == "num") *num = sqlite3_column_int64(s, c);
    }
  }
  return rows;
}

// One SELECT in the key's order stepped through every row. Arguments: the key, the rows.
void BM_DirectWalk(benchmark::State &state) {
  int key = int(state.range(0)), n = int(state.range(1));
  WalkDatabase data(n);
  if (!data.ok()) return state.SkipWithError("no walk table");
  sqlite3_stmt *scan = nullptr;
  if (sqlite3_prepare_v2(data.db(), data.Scan(key).c_str(), -1, &scan, nullptr) != SQLITE_OK)
    return state.SkipWithError(sqlite3_errmsg(data.db()));
  double total = 0;
  for (auto _ : state) {
    double start = Now();
    int64_t grp = 0, num = 0;
    int rows = StepRows(scan, 0, &grp, &num);
    sqlite3_reset(scan);
    double per_row = (Now() - start) / n;
    if (rows != n) {
      sqlite3_finalize(scan);
      return state.SkipWithError("rows missing");
    }
    state.SetIterationTime(per_row);
    total += per_row;
  }
  sqlite3_finalize(scan);
  PerRow()[WalkName(key, n, "direct")] = Took{total / state.iterations(), -1};
  state.counters["rows"] = n;
}

// The walk on key 2 as sets of 3 rows: the scan for the first set, then the restart after the
// last row of each set, executed again for every set.
void BM_DirectWalkKey2BySets(benchmark::State &state) {
  int n = int(state.range(0));
  WalkDatabase data(n);
  if (!data.ok()) return state.SkipWithError("no walk table");
  sqlite3_stmt *scan = nullptr, *restart = nullptr;
  sqlite3_prepare_v2(data.db(), data.Scan(2).c_str(), -1, &scan, nullptr);
  sqlite3_prepare_v2(data.db(), data.Restart().c_str(), -1, &restart, nullptr);
  if (!scan || !restart) {
    sqlite3_finalize(scan);
    sqlite3_finalize(restart);
    return state.SkipWithError(sqlite3_errmsg(data.db()));
  }
  constexpr int kSet = 3;
  double total = 0;
  for (auto _ : state) {
    double start = Now();
    int64_t grp = 0, num = 0;
    int rows = StepRows(scan, kSet, &grp, &num), got = rows;
    sqlite3_reset(scan);
    while (got == kSet) {
      sqlite3_bind_int64(restart, 1, grp);
      sqlite3_bind_int64(restart, 2, num);
      got = StepRows(restart, kSet, &grp, &num);
      rows += got;
      sqlite3_reset(restart);
    }
    double per_row = (Now() - start) / n;
    if (rows != n) {
      sqlite3_finalize(scan);
      sqlite3_finalize(restart);
      return state.SkipWithError("rows missing");
    }
    state.SetIterationTime(per_row);
    total += per_row;
  }
  sqlite3_finalize(scan);
  sqlite3_finalize(restart);
  PerRow()[WalkName(2, n, "direct by sets")] = Took{total / state.iterations(), -1};
  state.counters["rows"] = n;
  std::printf("SQLite's plans on the walk table:\n  scan in the order of key 2: %s\n  restart after a set: %s\n",
              data.Plan(data.Scan(2)).c_str(), data.Plan(data.Restart()).c_str());
}

// The table that the driver made, in a fresh file of its own, opened as the driver opens its
// sessions; the INSERT and SELECT that the row actions amount to.
class DirectDatabase {
 public:
  DirectDatabase() {
    Installation &inst = Inst();
    if (!inst.ok()) return;
    inst.UseDriver("sqlitelib");
    inst.RemoveDatabase();
    if (inst.Run("obcreat").wall < 0) return;
    sqlite3 *made = nullptr;
    if (sqlite_connect(inst.database(), &made) < 0) return;
    std::vector<std::string> schema;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(made, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) schema.push_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_prepare_v2(made, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &s, nullptr);
    if (s && sqlite3_step(s) == SQLITE_ROW) table_ = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close_v2(made);
    path_ = inst.database() + ".direct";
    schema_ = schema;
    if (table_.empty() || !Fresh()) return;
    // Every column bound: the key column from the row number, the others with the values the
    // program leaves in them.
    sqlite3_prepare_v2(db_, ("SELECT * FROM " + table_).c_str(), -1, &s, nullptr);
    int columns = s ? sqlite3_column_count(s) : 0;
    std::string names, marks;
    for (int i = 0; i < columns; ++i) {
      std::string column = sqlite3_column_name(s, i);
      names += (i ? ", " : "") + column;
      marks += (i ? ", ?" : "?") + std::to_string(i + 1);
      columns_.push_back(column);
    }
    sqlite3_finalize(s);
    for (const std::string &c : columns_)
      kinds_.push_back(c == KeyColumn() ? kKey : c.find("name") != std::string::npos ? kName : kZero);
    insert_sql_ = "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")";
    select_sql_ = "SELECT " + names + " FROM " + table_ + " WHERE " + KeyColumn() + " = ?1";
  }
  ~DirectDatabase() {
    if (db_) sqlite3_close_v2(db_);
    Remove();
  }
  // A new database file with the empty table, as the stack's programs find it after the
  // program that creates it: the connection opened again, so prepare after this.
  bool Fresh() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    Remove();
    if (sqlite_connect(path_, &db_) < 0) return false;
    if (sqlite_exec(db_, "PRAGMA journal_mode=WAL", "bench") < 0) return false;
    for (const std::string &sql : schema_)
      if (sqlite_exec(db_, sql.c_str(), "bench") < 0) return false;
    return true;
  }
  bool ok() const { return db_ != nullptr && !columns_.empty(); }
  sqlite3 *db() const { return db_; }
  sqlite3_stmt *Prepare(const std::string &sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return s;
  }
  const std::string &insert_sql() const { return insert_sql_; }
  const std::string &select_sql() const { return select_sql_; }
  // Binds row k as the driver binds the program's row: the key column its number, the name
  // "row" as the driver stores it (blank-padded to its 8 characters), the rest 0.
  void Bind(sqlite3_stmt *insert, int k) const {
    static const char kRowName[] = "row     ";
    for (size_t i = 0; i < kinds_.size(); ++i) {
      int slot = int(i) + 1;
      switch (kinds_[i]) {
        case kKey: sqlite3_bind_int64(insert, slot, k); break;
        case kName: sqlite3_bind_text(insert, slot, kRowName, 8, SQLITE_STATIC); break;
        default: sqlite3_bind_int64(insert, slot, 0);
      }
    }
  }

 private:
  std::string KeyColumn() const {
    for (const std::string &c : columns_)
      if (c.find("num") != std::string::npos) return c;
    return columns_.empty() ? "" : columns_[0];
  }
  void Remove() {
    for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(path_ + suffix);
  }
  std::string path_, table_, insert_sql_, select_sql_;
  std::vector<std::string> schema_;
  std::vector<std::string> columns_;
  enum Kind { kKey, kName, kZero };
  std::vector<Kind> kinds_;
  sqlite3 *db_ = nullptr;
};

// Fills the direct table with rows 0 .. kRows - 1 in one transaction, and moves them from the
// log into the database file as the stack's last connection does when the shell ends (the
// stack pays for that in its time per row); false on a failure.
bool DirectInsertAll(DirectDatabase &data, sqlite3_stmt *insert) {
  if (sqlite_exec(data.db(), "BEGIN IMMEDIATE", "bench") < 0) return false;
  for (int k = 0; k < kRows; ++k) {
    data.Bind(insert, k);
    int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE) return false;
  }
  return sqlite_exec(data.db(), "COMMIT", "bench") == 0 &&
         sqlite_exec(data.db(), "PRAGMA wal_checkpoint(TRUNCATE)", "bench") == 0;
}

// N inserts and a commit on a fresh database with the table each time, as the stack's.
void BM_DirectInsert(benchmark::State &state) {
  DirectDatabase data;
  if (!data.ok()) return state.SkipWithError("no direct database");
  Took fastest{1e30, 1e30};
  for (auto _ : state) {
    sqlite3_stmt *insert = data.Fresh() ? data.Prepare(data.insert_sql()) : nullptr;
    if (!insert) return state.SkipWithError("no fresh table");
    double start = Now(), cpu = ThreadCpu();
    bool done = DirectInsertAll(data, insert);
    Took per_row{(Now() - start) / kRows, (ThreadCpu() - cpu) / kRows};
    sqlite3_finalize(insert);
    if (!done) return state.SkipWithError("insert failed");
    state.SetIterationTime(per_row.wall);
    Fastest::Keep(&fastest, per_row);
  }
  Report(state, "insert direct", fastest, kRows);
}

// N reads by key through the SQLite C API on the rows of one direct insert run, in one
// transaction (`each` false) or each in a read transaction of its own, as the stack's reads
// outside a transaction run.
void DirectKeyReads(benchmark::State &state, const char *name, bool each) {
  DirectDatabase data;
  if (!data.ok()) return state.SkipWithError("no direct database");
  sqlite3_stmt *insert = data.Prepare(data.insert_sql()), *read = data.Prepare(data.select_sql());
  bool filled = insert && DirectInsertAll(data, insert);
  sqlite3_finalize(insert);
  if (!filled || !read) {
    sqlite3_finalize(read);
    return state.SkipWithError("no rows");
  }
  TimeDirect(state, name, kRows,
             [&] { return each ? ReadByKeysEach(read, kRows) : ReadByKeys(data.db(), read, kRows); });
  sqlite3_finalize(read);
}
void BM_DirectKeyRead(benchmark::State &state) { DirectKeyReads(state, "read direct", false); }
void BM_DirectKeyReadAutocommit(benchmark::State &state) { DirectKeyReads(state, "read autocommit direct", true); }

// ---- PostgreSQL ------------------------------------------------------------------------------

// The tables the PostgreSQL driver made, reached through libpq: the name of the one whose name
// starts so, and its columns in order.
class PgTable {
 public:
  PgTable(PGconn *c, const std::string &prefix) {
    PGresult *r = PQexec(c, ("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' "
                             "AND table_name LIKE '" + prefix + "%'").c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) name_ = PQgetvalue(r, 0, 0);
    PQclear(r);
    if (name_.empty()) return;
    r = PQexec(c, ("SELECT * FROM \"" + name_ + "\" LIMIT 0").c_str());
    for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQnfields(r); ++i) columns_.push_back(PQfname(r, i));
    PQclear(r);
  }
  bool ok() const { return !columns_.empty(); }
  std::string Quoted() const { return "\"" + name_ + "\""; }
  const std::vector<std::string> &columns() const { return columns_; }
  // The column whose name holds `part` ("num", "grp", "name").
  std::string Column(const char *part) const {
    for (const std::string &c : columns_)
      if (c.find(part) != std::string::npos) return "\"" + c + "\"";
    return "";
  }

 private:
  std::string name_;
  std::vector<std::string> columns_;
};

// Reads every field of every row of a result as the driver does; the rows.
int PgReadRows(PGresult *r) {
  int rows = PQntuples(r);
  for (int i = 0; i < rows; ++i)
    for (int f = 0; f < PQnfields(r); ++f) {
      benchmark::DoNotOptimize(PQgetvalue(r, i, f));
      benchmark::DoNotOptimize(PQgetlength(r, i, f));
    }
  return rows;
}

// The table of the insert and read programs as the driver made it, on a connection of its own,
// with the prepared INSERT of a row ("ins") and SELECT by the key ("sel").
class PgDirect {
 public:
  PgDirect() {
    Installation &inst = Inst();
    if (!inst.ok() || Pg().host().empty()) return;
    inst.UseDriver("postgres");
    inst.RemoveDatabase();
    if (inst.Run("obcreat").wall < 0 || !(c_ = Pg().Connect())) return;
    PgTable t(c_, "tcitm001");
    if (!t.ok()) return;
    table_ = t.Quoted();
    std::string names, marks;
    for (size_t i = 0; i < t.columns().size(); ++i) {
      names += std::string(i ? ", " : "") + "\"" + t.columns()[i] + "\"";
      marks += (i ? ", $" : "$") + std::to_string(i + 1);
      bool key = "\"" + t.columns()[i] + "\"" == t.Column("num");
      bool name = t.columns()[i].find("name") != std::string::npos;
      kinds_.push_back(key ? 'k' : name ? 'n' : '0');
    }
    ready_ = Prepare("ins", "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")", int(kinds_.size())) &&
             Prepare("sel", "SELECT " + names + " FROM " + table_ + " WHERE " + t.Column("num") + " = $1", 1);
  }
  ~PgDirect() { PQfinish(c_); }
  bool ok() const { return ready_; }
  PGconn *conn() const { return c_; }
  const std::string &table() const { return table_; }
  // Rows 0 .. kRows - 1 inserted in one transaction, each by the prepared INSERT, bound as the
  // driver binds the program's row.
  bool InsertAll() {
    if (!PgExec(c_, "BEGIN")) return false;
    std::vector<std::string> values(kinds_.size());
    std::vector<const char *> params(kinds_.size());
    for (int k = 0; k < kRows; ++k) {
      for (size_t i = 0; i < kinds_.size(); ++i) {
        values[i] = kinds_[i] == 'k' ? std::to_string(k) : kinds_[i] == 'n' ? "row     " : "0";
        params[i] = values[i].c_str();
      }
      PGresult *r = PQexecPrepared(c_, "ins", int(params.size()), params.data(), nullptr, nullptr, 0);
      bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      if (!done) return false;
    }
    return PgExec(c_, "COMMIT");
  }

 private:
  bool Prepare(const char *name, const std::string &sql, int params) {
    PGresult *r = PQprepare(c_, name, sql.c_str(), params, nullptr);
    bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!done) std::fprintf(stderr, "bench: %s: %s", sql.c_str(), PQerrorMessage(c_));
    PQclear(r);
    return done;
  }
  PGconn *c_ = nullptr;
  std::string table_;
  std::vector<char> kinds_;
  bool ready_ = false;
};

void BM_PgDirectInsert(benchmark::State &state) {
  if (Pg().host().empty()) return state.SkipWithError(Pg().why().c_str());
  PgDirect data;
  if (!data.ok()) return state.SkipWithError("no PostgreSQL table");
  Took fastest{1e30, 1e30};
  for (auto _ : state) {
    if (!PgExec(data.conn(), "TRUNCATE " + data.table())) return state.SkipWithError("no fresh table");
    double start = Now(), cpu = ThreadCpu();
    bool done = data.InsertAll();
    Took per_row{(Now() - start) / kRows, (ThreadCpu() - cpu) / kRows};
    if (!done) return state.SkipWithError("insert failed");
    state.SetIterationTime(per_row.wall);
    Fastest::Keep(&fastest, per_row);
  }
  Report(state, "pg insert direct", fastest, kRows);
}

void BM_PgDirectKeyRead(benchmark::State &state) {
  if (Pg().host().empty()) return state.SkipWithError(Pg().why().c_str());
  PgDirect data;
  if (!data.ok() || !data.InsertAll()) return state.SkipWithError("no rows");
  Took fastest{1e30, 1e30};
  for (auto _ : state) {
    double start = Now(), cpu = ThreadCpu();
    int found = PgExec(data.conn(), "BEGIN") ? 0 : -1;
    for (int k = 0; found >= 0 && k < kRows; ++k) {
      std::string key = std::to_string(k);
      const char *param = key.c_str();
      PGresult *r = PQexecPrepared(data.conn(), "sel", 1, &param, nullptr, nullptr, 0);
      found += PQresultStatus(r) == PGRES_TUPLES_OK ? PgReadRows(r) : 0;
      PQclear(r);
    }
    if (!PgExec(data.conn(), "COMMIT")) found = -1;
    Took per_row{(Now() - start) / kRows, (ThreadCpu() - cpu) / kRows};
    if (found != kRows) return state.SkipWithError("row not found");
    state.SetIterationTime(per_row.wall);
    Fastest::Keep(&fastest, per_row);
  }
  Report(state, "pg read direct", fastest, kRows);
}

// One SELECT of the walk table in the key's order, fetched whole and every field read.
// Arguments: the key, the rows.
void BM_PgDirectWalk(benchmark::State &state) {
  int key = int(state.range(0)), n = int(state.range(1));
  if (Pg().host().empty()) return state.SkipWithError(Pg().why().c_str());
  if (!FillWalkTable(Inst(), "postgres", n)) return state.SkipWithError(Inst().error().c_str());
  PGconn *c = Pg().Connect();
  PgTable t(c, "tcwlk001");
  if (!c || !t.ok()) {
    PQfinish(c);
    return state.SkipWithError("no walk table");
  }
  std::string sql = "SELECT * FROM " + t.Quoted() + " ORDER BY " +
                    (key == 1 ? t.Column("num") : t.Column("grp") + ", " + t.Column("num"));
  double total = 0;
  for (auto _ : state) {
    double start = Now();
    PGresult *r = PQexec(c, sql.c_str());
    int rows = PQresultStatus(r) == PGRES_TUPLES_OK ? PgReadRows(r) : -1;
    PQclear(r);
    double per_row = (Now() - start) / n;
    if (rows != n) {
      PQfinish(c);
      return state.SkipWithError("rows missing");
    }
    state.SetIterationTime(per_row);
    total += per_row;
  }
  PQfinish(c);
  PerRow()[WalkName(key, n, "pg direct")] = Took{total / state.iterations(), -1};
  state.counters["rows"] = n;
}

void BM_StackInsertPg(benchmark::State &state) {
  if (Pg().host().empty()) return state.SkipWithError(Pg().why().c_str());
  StackInsert(state, "postgres", "pg insert socket");
}
void BM_StackKeyReadPg(benchmark::State &state) {
  if (Pg().host().empty()) return state.SkipWithError(Pg().why().c_str());
  StackRead(state, "postgres", "pg read socket");
}
void BM_StackWalkPg(benchmark::State &state) {
  if (Pg().host().empty()) return state.SkipWithError(Pg().why().c_str());
  StackWalk(state, "postgres", "pg socket");
}

void BM_StackInsertInProcess(benchmark::State &state) { StackInsert(state, "sqlitelib", "insert in-process"); }
void BM_StackInsertSocket(benchmark::State &state) { StackInsert(state, "sqlite", "insert socket"); }
void BM_StackKeyReadInProcess(benchmark::State &state) { StackRead(state, "sqlitelib", "read in-process"); }
void BM_StackKeyReadSocket(benchmark::State &state) { StackRead(state, "sqlite", "read socket"); }

void BM_StackWalkInProcess(benchmark::State &state) { StackWalk(state, "sqlitelib", "in-process"); }
void BM_StackWalkSocket(benchmark::State &state) { StackWalk(state, "sqlite", "socket"); }
// The same with sets of 100 rows (the resource ssts_set_rows): what a set costs beside its rows.
void BM_StackWalkInProcessSets100(benchmark::State &state) { StackWalk(state, "sqlitelib", "sets of 100", 100); }

#define ROWS(b) BENCHMARK(b)->UseManualTime()->Iterations(kRepeats)->Unit(benchmark::kMicrosecond)
ROWS(BM_DirectInsert);
ROWS(BM_StackInsertInProcess);
ROWS(BM_StackInsertSocket);
ROWS(BM_DirectKeyRead);
ROWS(BM_DirectKeyReadAutocommit);
ROWS(BM_StackKeyReadInProcess);
ROWS(BM_StackKeyReadSocket);
#define WALK(b) BENCHMARK(b)->UseManualTime()->Iterations(kWalkRepeats)->Unit(benchmark::kMicrosecond)
// Arguments key and rows (the key-2 walk by sets: rows); a filter such as
// --benchmark_filter=-'Key2|/2/100000' leaves out a size.
void WalkArgs(benchmark::internal::Benchmark *b) {
  for (int key : {1, 2})
    for (int rows : kWalkSizes) b->Args({key, rows});
}
void SetArgs(benchmark::internal::Benchmark *b) {
  for (int rows : kWalkSizes) b->Args({rows});
}
ROWS(BM_DirectWalk)->Apply(WalkArgs);
ROWS(BM_DirectWalkKey2BySets)->Apply(SetArgs);
WALK(BM_StackWalkInProcess)->Apply(WalkArgs);
WALK(BM_StackWalkSocket)->Apply(WalkArgs);
WALK(BM_StackWalkInProcessSets100)->Apply(WalkArgs);
ROWS(BM_PgDirectInsert);
ROWS(BM_StackInsertPg);
ROWS(BM_PgDirectKeyRead);
ROWS(BM_StackKeyReadPg);
ROWS(BM_PgDirectWalk)->Apply(WalkArgs);
WALK(BM_StackWalkPg)->Apply(WalkArgs);

void PrintAllRatios() {
  std::map<std::string, Took> &t = PerRow();
  PrintRatios("per row, whole stack / direct SQLite (goal: reads within 3x, inserts in one transaction within 2x):",
              {"insert", "read"});
  // The reads beside SQLite's own reads outside a transaction, as the stack's run.
  for (const char *form : {"in-process", "socket"}) {
    auto stack = t.find(std::string("read ") + form);
    if (stack != t.end()) t[std::string("read autocommit ") + form] = stack->second;
  }
  PrintRatios("the reads by key beside SQLite's with a read transaction per statement:", {"read autocommit"});
  std::printf("per row of a db.next walk, whole stack / one SELECT in key order on SQLite (goal: within 3x, the same at every size):\n");
  for (int key : {1, 2})
    for (int rows : kWalkSizes) {
      auto direct = t.find(WalkName(key, rows, "direct"));
      if (direct == t.end() || direct->second.wall <= 0) continue;
      for (const char *form : {"in-process", "socket", "sets of 100", "direct by sets"}) {
        auto stack = t.find(WalkName(key, rows, form));
        if (stack == t.end()) continue;
        std::printf("  key %d %7d rows %-14s %10.2f us / %6.3f us = %9.1fx\n", key, rows, form,
                    stack->second.wall * 1e6, direct->second.wall * 1e6, stack->second.wall / direct->second.wall);
      }
    }
  std::printf("PostgreSQL, whole stack (driver as a child) / libpq (goal: inserts within 1.5x, reads within 2x, "
              "walks within 3x):\n");
  for (const char *op : {"insert", "read"}) {
    auto direct = t.find(std::string("pg ") + op + " direct"), stack = t.find(std::string("pg ") + op + " socket");
    if (direct == t.end() || stack == t.end() || direct->second.wall <= 0) continue;
    std::printf("  %-6s elapsed %8.2f us / %6.2f us = %6.2fx\n", op, stack->second.wall * 1e6,
                direct->second.wall * 1e6, stack->second.wall / direct->second.wall);
  }
  for (int key : {1, 2})
    for (int rows : kWalkSizes) {
      auto direct = t.find(WalkName(key, rows, "pg direct")), stack = t.find(WalkName(key, rows, "pg socket"));
      if (direct == t.end() || stack == t.end() || direct->second.wall <= 0) continue;
      std::printf("  walk key %d %7d rows %10.2f us / %6.3f us = %9.1fx\n", key, rows, stack->second.wall * 1e6,
                  direct->second.wall * 1e6, stack->second.wall / direct->second.wall);
    }
}

}  // namespace

int main(int argc, char **argv) { return RunBenchmarks(argc, argv, PrintAllRatios); }
