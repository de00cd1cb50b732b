// The SQL statement built-ins per row: a 4GL program on ntvshell reading N rows of one SELECT
// through sql.parse, sql.exec and sql.fetch, and one doing N selects of one row by key from one
// parsed statement (sql.exec, sql.fetch and sql.break, the key a bound input variable), over the
// SQLite driver in-process and as a child over a local socket; beside the same through the
// SQLite C API (one prepared SELECT stepped through the rows; one prepared SELECT by key bound,
// stepped and reset per row, in one transaction, and again each in a read transaction of its
// own) on the same database file in the same run.
//
// As in the database stack's benchmark, each measurement starts the built ntvshell on a program
// of N rows and on the same program with none, and the difference divided by N is the time of
// one row: start-up, logon, the session, the driver, the parse and the first execution cancel
// out. Both programs read one row outside the loop's keys (the row -1 the fill inserts first).
// The fastest of the repeated runs counts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "builtins/bench/bench_db_install.h"
#include "driver/sqlite/sqlite_int.h"

namespace {

using namespace bench_shell;

constexpr int kRows = 50000;  // rows of one measurement
constexpr int kRepeats = 5;   // measurements of each benchmark (the fastest counts)

const char kScanText[] = "select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.num < :lim";
const char kKeyText[] = "select tcitm001.name, tcitm001.num from tcitm001 where tcitm001.num = :key";

// The statement parsed into `id` ("bad" without one).
std::string Parse(const char *text) {
  return std::string("  PUSH id\n  PUSHS \"") + text + "\"\n  JSR \"sql.parse\" 1\n  MOVE\n"
         "  PUSH id\n  PUSHBYTE 0\n  F_CBEQ bad\n";
}

// The built-in called on the statement `id`; "bad" unless it gave 0.
std::string OnStatement(const char *builtin) {
  return std::string("  PUSH rc\n  PUSH id\n  JSR \"") + builtin + "\" 1\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n";
}

// The rows below n: those of 0 .. n - 1 and the row -1, fetched one by one and counted; "bad"
// unless all came and the last fetch said "no more rows" (110).
std::string ScanProgram(int n) {
  return Head("symbol id LONG|EXTERN\nsymbol lim LONG|EXTERN\n") +
         "  PUSH lim\n  PUSHLONG " + std::to_string(n) + "\n  MOVE\n"
         "  PUSH k\n  PUSHBYTE 0\n  MOVE\n" + Parse(kScanText) +
         OnStatement("sql.exec") +
         "fetch:\n"
         "  PUSH rc\n  PUSH id\n  JSR \"sql.fetch\" 1\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE last\n"
         "  X_INCR k\n"
         "  B_BRA fetch\n"
         "last:\n"
         "  PUSH rc\n  PUSHBYTE 110\n  F_CBNE bad\n"
         "  PUSH k\n  PUSHLONG " + std::to_string(n + 1) + "\n  F_CBNE bad\n" + kTail;
}

// One select by key: executed with `key` bound, its row fetched (it must be the row of the key),
// the rest of the result given up.
std::string Lookup() {
  return OnStatement("sql.exec") + OnStatement("sql.fetch") + "  PUSH tcitm001.num\n  PUSH key\n  F_CBNE bad\n" +
         OnStatement("sql.break");
}

// The statement parsed once; the row -1 selected, then the rows 0 .. n - 1 one by one.
std::string KeyProgram(int n) {
  std::string count = std::to_string(n);
  return Head("symbol id LONG|EXTERN\nsymbol key LONG|EXTERN\n") + Parse(kKeyText) +
         "  PUSH key\n  PUSHLONG 0xFFFFFFFF\n  MOVE\n" + Lookup() +  // -1
         "  PUSH key\n  PUSHBYTE 0\n  MOVE\n"
         "  PUSH key\n  PUSHLONG " + count + "\n  F_CBGE done\n"
         "top:\n" + Lookup() +
         "  X_INCR key\n  PUSH key\n  PUSHLONG " + count + "\n  B_CBLT top\n"
         "done:\n" + kTail;
}

// The installation with the table filled (rows -1 .. kRows - 1) by the SQLite driver in-process,
// once; every measurement reads that file.
class Installation : public ShellInstallation {
 public:
  Installation() : ShellInstallation(kDict) {
    Object("obcreat", CreateProgram());
    Object("obinsrt", InsertProgram(kRows));
    Object("obscan", ScanProgram(kRows));
    Object("obscan0", ScanProgram(0));
    Object("obkey", KeyProgram(kRows));
    Object("obkey0", KeyProgram(0));
    if (!ok()) return;
    UseDriver("sqlitelib");
    RemoveSqlite();
    if (Run("obcreat").wall >= 0) Run("obinsrt");
  }
};

Installation &Inst() {
  static Installation installation;
  return installation;
}

// The program pair `object` (N rows) and `object`0 (none) through the driver `driver`.
void Stack(benchmark::State &state, const char *driver, const std::string &object, const std::string &name) {
  Installation &inst = Inst();
  if (!inst.ok()) return state.SkipWithError(inst.error().c_str());
  inst.UseDriver(driver);
  MeasurePair(state, inst, object, object + "0", kRows, name);
}

// The table the driver filled, on a connection of its own opened as the driver opens its
// sessions, with the two statements prepared on its name and number columns.
class Direct {
 public:
  Direct() {
    Installation &inst = Inst();
    if (!inst.ok() || sqlite_connect(inst.database(), &db_) < 0) return;
    std::string table = TableNamed(db_, "tcitm001"), name, num;
    sqlite3_stmt *s = nullptr;
    if (table.empty() || sqlite3_prepare_v2(db_, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &s, nullptr) != SQLITE_OK)
      return;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      std::string column = sqlite3_column_name(s, c);
      if (column.find("name") != std::string::npos) name = "\"" + column + "\"";
      if (column.find("num") != std::string::npos) num = "\"" + column + "\"";
    }
    sqlite3_finalize(s);
    if (name.empty() || num.empty()) return;
    std::string select = "SELECT " + name + ", " + num + " FROM \"" + table + "\" WHERE " + num;
    sqlite3_prepare_v2(db_, (select + " < ?1").c_str(), -1, &scan_, nullptr);
    sqlite3_prepare_v2(db_, (select + " = ?1").c_str(), -1, &key_, nullptr);
  }
  ~Direct() {
    sqlite3_finalize(scan_);
    sqlite3_finalize(key_);
    if (db_) sqlite3_close_v2(db_);
  }
  bool ok() const { return scan_ && key_; }
  sqlite3 *db() const { return db_; }
  sqlite3_stmt *scan() const { return scan_; }
  sqlite3_stmt *key() const { return key_; }

 private:
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *scan_ = nullptr, *key_ = nullptr;
};

void BM_DirectScan(benchmark::State &state) {
  Direct data;
  if (!data.ok()) return state.SkipWithError("no table to read");
  TimeDirect(state, "scan direct", kRows, [&] {
    sqlite3_bind_int64(data.scan(), 1, kRows);
    int rows = StepRead(data.scan());
    sqlite3_reset(data.scan());
    return rows == kRows + 1;
  });
}

void BM_DirectKey(benchmark::State &state) {
  Direct data;
  if (!data.ok()) return state.SkipWithError("no table to read");
  TimeDirect(state, "key direct", kRows, [&] { return ReadByKeys(data.db(), data.key(), kRows); });
}

// The same selects each in a read transaction of its own, as SQLite runs a statement outside
// BEGIN: what the driver's statements pay when no transaction of its session holds them.
void BM_DirectKeyAutocommit(benchmark::State &state) {
  Direct data;
  if (!data.ok()) return state.SkipWithError("no table to read");
  TimeDirect(state, "key autocommit direct", kRows, [&] { return ReadByKeysEach(data.key(), kRows); });
}

void BM_StackScanInProcess(benchmark::State &state) { Stack(state, "sqlitelib", "obscan", "scan in-process"); }
void BM_StackScanSocket(benchmark::State &state) { Stack(state, "sqlite", "obscan", "scan socket"); }
void BM_StackKeyInProcess(benchmark::State &state) { Stack(state, "sqlitelib", "obkey", "key in-process"); }
void BM_StackKeySocket(benchmark::State &state) { Stack(state, "sqlite", "obkey", "key socket"); }

#define ROWS(b) BENCHMARK(b)->UseManualTime()->Iterations(kRepeats)->Unit(benchmark::kMicrosecond)
ROWS(BM_DirectScan);
ROWS(BM_StackScanInProcess);
ROWS(BM_StackScanSocket);
ROWS(BM_DirectKey);
ROWS(BM_DirectKeyAutocommit);
ROWS(BM_StackKeyInProcess);
ROWS(BM_StackKeySocket);

void PrintAllRatios() {
  PrintRatios("per row, sql.* built-ins on ntvshell / SQLite C API (goal: within 3x):", {"scan", "key"});
  // The stack's figures of the selects by key, beside the other direct form.
  for (const char *form : {"in-process", "socket"}) {
    auto stack = PerRow().find(std::string("key ") + form);
    if (stack != PerRow().end()) PerRow()[std::string("key autocommit ") + form] = stack->second;
  }
  PrintRatios("the selects by key beside SQLite's with a read transaction per statement:", {"key autocommit"});
}

}  // namespace

int main(int argc, char **argv) { return RunBenchmarks(argc, argv, PrintAllRatios); }
