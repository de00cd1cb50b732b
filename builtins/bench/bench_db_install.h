// The scratch installation of the benchmarks that run 4GL programs on the built ntvshell over
// the database stack: user file, file definitions, lib/ipc_info with both forms of the SQLite
// driver (and the PostgreSQL driver), lib/tabledef, a dictionary and the programs' objects;
// the item table that the programs fill and read, and the timing of one run of the shell.
#pragma once
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/al_path.h"
#include "tools/ddasm.h"
#include "tools/objasm.h"

namespace bench_shell {

namespace fs = std::filesystem;

// The table of the programs: keyed by its number, as a business table by its code.
inline constexpr char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=num\n";

// The start of a program on the table: its record, column and counter variables, then the
// program's own `symbols`.
inline std::string Head(const std::string &symbols = "") {
  return "object relno=72 flags=NAMES\n"
         "symbol ttcitm001 LONG|EXTERN\n"
         "symbol tcitm001.name STRING|EXTERN 8\n"
         "symbol tcitm001.num LONG|EXTERN\n"
         "symbol rc LONG|EXTERN\n"
         "symbol k LONG|EXTERN\n"
         "symbol rows LONG|EXTERN\n" +
         symbols + "code\n  NOP\n";
}

// The end of every program: "bench: done" in the shell's log, or "bench: failed" when a
// built-in gave an error.
inline constexpr char kTail[] =
    "  PUSHS \"bench: done\"\n"
    "  JSR_P \"vsh.mesg$\" 1\n"
    "  JSR_0P \"exit\"\n"
    "bad:\n"
    "  PUSHS \"bench: failed\"\n"
    "  JSR_P \"vsh.mesg$\" 1\n"
    "  JSR_0P \"exit\"\n"
    "end\n";

inline std::string CreateProgram() {
  return Head() +
         "  PUSH rc\n  PUSH ttcitm001\n  JSR \"db.create.table\" 1\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n" +
         kTail;
}

// The table's rows counted first (which makes its record and column variables, and so comes
// before the columns get values); `body` once with tcitm001.num = -1 (below the loop's keys, so
// that the loop's inserts still append at the end of the table), then for k from 0 to n - 1
// with tcitm001.num = k (a failure branches to "bad"); then `after`.
inline std::string LoopProgram(int n, const std::string &body, const std::string &after) {
  std::string count = std::to_string(n);
  return Head() +
         "  PUSH rc\n  PUSH ttcitm001\n  PUSH rows\n  JSR \"db.nr.rows\" 2\n  MOVE\n"
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n"
         "  PUSH tcitm001.name\n  PUSHS \"row\"\n  MOVE\n"
         "  PUSH tcitm001.num\n  PUSHLONG 0xFFFFFFFF\n  MOVE\n" + body +  // -1
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n"
         "  PUSH k\n  PUSHBYTE 0\n  MOVE\n"
         "  PUSH k\n  PUSHLONG " + count + "\n  F_CBGE done\n"
         "top:\n"
         "  PUSH tcitm001.num\n  PUSH k\n  MOVE\n" +
         body +
         "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n"
         "  X_INCR k\n  PUSH k\n  PUSHLONG " + count + "\n  B_CBLT top\n"
         "done:\n" +
         after + kTail;
}

inline std::string InsertProgram(int n) {
  return LoopProgram(n, "  PUSH rc\n  PUSH ttcitm001\n  JSR \"db.insert\" 1\n  MOVE\n",
                     "  PUSH rc\n  JSR_0 \"commit.transaction\"\n  MOVE\n"
                     "  PUSH rc\n  PUSHBYTE 0\n  F_CBNE bad\n");
}

inline void WriteFile(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The processor time of this thread in seconds.
inline double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// What a measurement took: elapsed seconds, and processor seconds (user and system) of the
// process that did the work. On a busy machine the elapsed time also holds the waits for a
// processor; the processor time does not, but of the shell it leaves out a driver child.
struct Took {
  double wall = -1, cpu = -1;
};

// The fastest of the runs of each program (elapsed and processor time apart): on a busy machine
// a run is only ever slowed down, and the difference of two runs that were slowed differently
// can be anything.
struct Fastest {
  Took full{1e30, 1e30}, empty{1e30, 1e30};
  static void Keep(Took *kept, Took t) {
    if (t.wall < kept->wall) kept->wall = t.wall;
    if (t.cpu < kept->cpu) kept->cpu = t.cpu;
  }
  void Note(Took f, Took e) {
    Keep(&full, f);
    Keep(&empty, e);
  }
  // The time of one of `rows` rows: the full program less the empty one.
  Took PerRow(int rows) const { return Took{(full.wall - empty.wall) / rows, (full.cpu - empty.cpu) / rows}; }
};

// The scratch installation; removed at the end (kept with NTV_BENCH_KEEP set).
class ShellInstallation {
 public:
  explicit ShellInstallation(const std::string &dictionary) {
    // Under TMPDIR when it is set, as mkdtemp(3)'s callers usually do.
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ntv-bench-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back(0);
    root_ = mkdtemp(dir.data()) ? dir.data() : "";
    if (root_.empty()) return;
    vse_ = root_ + "/vse";
    for (const char *d : {"/log", "/tmp", "/db"}) fs::create_directories(vse_ + d);
    const char *user = getlogin();
    std::string unix_user = user ? user : "root";
    if (const char *u = getenv("USER")) unix_user = u;
    WriteFile(vse_ + "/lib/user/u/ubench",
              "usertype: S\nunixuser: " + unix_user + "\ntimezone: UTC0\npacc: bn\n");
    // Objects under obj/, the tools version object under dtools/, dictionary objects under dd/.
    WriteFile(vse_ + "/lib/fd" + std::string(al_release_text()) + ".bn",
              "o:" + vse_ + "/obj\nodtver:" + vse_ + "/dtools/DT_07.60\n*:" + vse_ + "/dd\n");
    WriteFile(vse_ + "/dtools/DT_07.60/odtver/oversion", "");
    WriteFile(vse_ + "/lib/tss_locale" + std::string(al_release_text()), "");
    WriteFile(vse_ + "/lib/dtopt2", "");  // the option file of the language
    WriteFile(vse_ + "/lib/ipc_info", std::string("sqlite s ") + DRIVER_SQLITE + "\nsqlitelib d " +
                                          DRIVER_SQLITE_DLL + "\npostgres s " + DRIVER_PG + "\n");
    std::string error;
    if (!ddasm_write(dictionary, vse_ + "/dd", false, &error)) Fail("dictionary: " + error);
  }
  ~ShellInstallation() {
    if (!root_.empty() && !getenv("NTV_BENCH_KEEP")) fs::remove_all(root_);
  }
  ShellInstallation(const ShellInstallation &) = delete;
  ShellInstallation &operator=(const ShellInstallation &) = delete;

  bool ok() const { return !root_.empty() && error_.empty(); }
  const std::string &error() const { return error_; }
  std::string database() const { return vse_ + "/db/ntv.sqlite"; }

  // The program "o<name>" assembled from `text`: it lives at obj/<first six characters>/o<from
  // the fourth>.
  void Object(const std::string &name, const std::string &text) {
    if (root_.empty()) return;
    std::string path = vse_ + "/obj/" + name.substr(0, 6) + "/o" + name.substr(3);
    fs::create_directories(fs::path(path).parent_path());
    std::string error;
    if (!objasm_write_file(text, path, &error)) Fail(name + ": " + error);
  }
  // The rows per set of the single-table statements (resource ssts_set_rows; 0: the default).
  void UseSetRows(int rows) {
    std::string path = vse_ + "/lib/defaults/db_resource";
    if (rows > 0) WriteFile(path, "ssts_set_rows: " + std::to_string(rows) + "\n");
    else fs::remove(path);
  }
  // The tables go to the driver named `driver` in lib/ipc_info.
  void UseDriver(const char *driver) {
    driver_ = driver;
    WriteFile(vse_ + "/lib/tabledef" + std::string(al_release_text()), std::string("*::") + driver + "\n");
  }
  const std::string &driver() const { return driver_; }
  // A variable of the shell's environment beyond the installation's own (empty: none).
  void SetEnv(const std::string &name, const std::string &value) { env_[name] = value; }
  // The SQLite file of the tables gone.
  void RemoveSqlite() {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(database() + suffix);
  }
  // Runs ntvshell on the object; what it took, or wall -1 (with the reason kept) when the
  // shell failed or the program did not end with "bench: done".
  Took Run(const char *object) {
    std::string log = root_ + "/run.log";
    fs::remove(log);
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
      for (const char *v : {"USER", "PROCESS_SET_INFO", "CONFIGSPEC", "SPECIAL_SERVER"}) unsetenv(v);
      setenv("USE_LOGFILE", "1", 1);
      setenv("VSE", vse_.c_str(), 1);
      setenv("VSE_LOG", (vse_ + "/log").c_str(), 1);
      setenv("VSE_TMP", (vse_ + "/tmp").c_str(), 1);
      setenv("VSE_USER", "bench", 1);
      setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
      for (const auto &[name, value] : env_)
        if (!value.empty()) setenv(name.c_str(), value.c_str(), 1);
      execl(NTVSHELL, NTVSHELL, "-server", "-install", "-logfile", log.c_str(), "-keeplog", object,
            static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
      Fail("ntvshell did not start");
      return Took{};
    }
    Took took;
    took.wall = Now() - start;
    took.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    std::string text = ReadFile(log);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find("bench: done") == std::string::npos) {
      Fail(std::string(object) + " failed (exit status " + std::to_string(status) + "): " +
           text.substr(text.size() > 2000 ? text.size() - 2000 : 0) + ReadFile(vse_ + "/log/ntvshell.log"));
      return Took{};
    }
    return took;
  }
  bool Fail(const std::string &why) {
    if (error_.empty()) error_ = why;
    return false;
  }

 private:
  std::string root_, vse_, error_, driver_;
  std::map<std::string, std::string> env_;
};

// Per-row seconds of each benchmark (from its fastest measurements), for the ratios at the end.
inline std::map<std::string, Took> &PerRow() {
  static std::map<std::string, Took> per_row;
  return per_row;
}

inline void Report(benchmark::State &state, const std::string &name, Took per_row, int rows) {
  PerRow()[name] = per_row;
  state.counters["rows"] = rows;
  state.counters["cpu_us_per_row"] = per_row.cpu * 1e6;
}

// The program `full` of `rows` rows and `empty` of none, run once an iteration; the fastest of
// each gives the time of a row, reported as `name`.
inline void MeasurePair(benchmark::State &state, ShellInstallation &inst, const std::string &full,
                        const std::string &empty, int rows, const std::string &name) {
  Fastest fastest;
  for (auto _ : state) {
    Took f = inst.Run(full.c_str()), e = inst.Run(empty.c_str());
    if (!inst.ok()) return state.SkipWithError(inst.error().c_str());
    fastest.Note(f, e);
    state.SetIterationTime(fastest.PerRow(rows).wall);
  }
  Report(state, name, fastest.PerRow(rows), rows);
}

// Times `work` (true when it did all its rows) once an iteration; the fastest time of one of its
// `rows` rows is reported as `name`.
template <class Work>
void TimeDirect(benchmark::State &state, const std::string &name, int rows, Work work) {
  Took fastest{1e30, 1e30};
  for (auto _ : state) {
    double start = Now(), cpu = ThreadCpu();
    bool done = work();
    Took per_row{(Now() - start) / rows, (ThreadCpu() - cpu) / rows};
    if (!done) return state.SkipWithError((name + ": rows missing").c_str());
    state.SetIterationTime(per_row.wall);
    Fastest::Keep(&fastest, per_row);
  }
  Report(state, name, fastest, rows);
}

// Steps the statement through its rows, reading each column as the driver fetches it (integers
// as integers, text as its bytes); the rows read.
inline int StepRead(sqlite3_stmt *s) {
  int rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      if (sqlite3_column_type(s, c) == SQLITE_INTEGER) {
        benchmark::DoNotOptimize(sqlite3_column_int64(s, c));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_blob(s, c));
        benchmark::DoNotOptimize(sqlite3_column_bytes(s, c));
      }
    }
  }
  return rows;
}

// The rows of keys 0 .. rows - 1 read by `read` (a SELECT by key ?1), bound, stepped and reset
// per key, each statement in a read transaction of its own as SQLite runs it outside BEGIN. True
// when every key gave its row.
inline bool ReadByKeysEach(sqlite3_stmt *read, int rows) {
  int found = 0;
  for (int k = 0; k < rows; ++k) {
    sqlite3_bind_int64(read, 1, k);
    found += StepRead(read);
    sqlite3_reset(read);
  }
  return found == rows;
}

// The same reads in one transaction (BEGIN IMMEDIATE ... COMMIT): SQLite's cost of the reads
// alone. The driver's reads outside a transaction of their session are the form above: a plain
// read locks nothing and sees every commit before it, so each pays for its read transaction.
inline bool ReadByKeys(sqlite3 *db, sqlite3_stmt *read, int rows) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool found = ReadByKeysEach(read, rows);
  return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && found;
}

// The ratios of "<op> in-process" and "<op> socket" to "<op> direct" under `title`: elapsed
// time for both forms, processor time for the in-process form only (of the socket form it would
// leave out the driver's own process).
inline void PrintRatios(const char *title, std::initializer_list<const char *> ops) {
  std::map<std::string, Took> &t = PerRow();
  std::printf("%s\n", title);
  for (const char *op : ops) {
    auto direct = t.find(std::string(op) + " direct");
    if (direct == t.end() || direct->second.wall <= 0) continue;
    for (const char *form : {"in-process", "socket"}) {
      auto stack = t.find(std::string(op) + " " + form);
      if (stack == t.end()) continue;
      const Took &s = stack->second, &d = direct->second;
      std::printf("  %-6s %-10s elapsed %8.2f us / %6.2f us = %6.2fx", op, form, s.wall * 1e6, d.wall * 1e6,
                  s.wall / d.wall);
      if (std::string(form) == "in-process" && d.cpu > 0)
        std::printf("   processor %8.2f us / %6.2f us = %6.2fx", s.cpu * 1e6, d.cpu * 1e6, s.cpu / d.cpu);
      std::printf("\n");
    }
  }
}

// The name of the table that the driver made for the one whose name starts with `prefix`
// (empty when there is none).
inline std::string TableNamed(sqlite3 *db, const std::string &prefix) {
  std::string table;
  sqlite3_stmt *s = nullptr;
  std::string sql = "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE '" + prefix + "%'";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  if (s && sqlite3_step(s) == SQLITE_ROW) table = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return table;
}

// The benchmarks of the command line run, then `after` (the ratios).
inline int RunBenchmarks(int argc, char **argv, void (*after)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  after();
  return 0;
}

}  // namespace bench_shell
