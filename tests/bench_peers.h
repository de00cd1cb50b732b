// What the benchmarks measure beside: the same SQL stepped through the SQLite C API on the
// database file, or read through libpq on the test run's cluster or on a throw-away cluster of the
// benchmark's own; the wall time of a piece of work and the peak resident memory of this process
// and its children (the driver a layer starts).
#pragma once
#include <dirent.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ntv_bench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The rows of a query stepped through SQLite's C API on a database file (read only), every column
// read as text; -1 when the file or the query fails.
inline int64_t SqliteRows(const std::string &file, const std::string &sql) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_stmt *s = nullptr;
  int64_t rows = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(s); ++c) (void)sqlite3_column_text(s, c);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// The rows of a query read whole through libpq on a connection; -1 when the query fails.
inline int64_t PgRows(PGconn *conn, const std::string &sql) {
  PGresult *r = PQexec(conn, sql.c_str());
  int64_t rows = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : -1;
  PQclear(r);
  return rows;
}

// The same from the cluster at `host` (its socket directory), with the search path set to
// `schema`; -1 when the connection or the query fails.
inline int64_t PgRows(const std::string &host, const std::string &schema, const std::string &sql) {
  PGconn *conn = PQconnectdb(("host='" + host + "' options='-csearch_path=" + schema + "'").c_str());
  int64_t rows = PQstatus(conn) == CONNECTION_OK ? PgRows(conn, sql) : -1;
  PQfinish(conn);
  return rows;
}

// Runs statements without a result on the connection; false (with the message on stderr) on a
// failure.
inline bool PgExec(PGconn *c, const std::string &sql) {
  PGresult *r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "bench: %s: %s", sql.c_str(), PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// A throw-away PostgreSQL cluster of a benchmark's own, made by tests/pg_cluster.sh (`script`) at
// construction and stopped and removed at destruction: its socket directory, or the reason there
// is none.
class PgCluster {
 public:
  explicit PgCluster(std::string script) : script_(std::move(script)) {
    const char *tmp = getenv("TMPDIR");
    info_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ntv-bench-pg." + std::to_string(getpid());
    std::string log = info_ + ".log";
    if (std::system(("'" + script_ + "' start '" + info_ + "' > '" + log + "' 2>&1").c_str()) != 0) {
      why_ = "no PostgreSQL cluster: " + Text(log);
      std::remove(log.c_str());
      return;
    }
    std::remove(log.c_str());
    std::istringstream lines(Text(info_));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("PGHOST=", 0) == 0) host_ = line.substr(7);
    if (host_.empty()) why_ = "the cluster wrote no PGHOST";
  }
  ~PgCluster() {
    if (std::system(("'" + script_ + "' stop '" + info_ + "' > /dev/null 2>&1").c_str()) != 0)
      std::fprintf(stderr, "bench: the PostgreSQL cluster did not stop\n");
  }
  PgCluster(const PgCluster &) = delete;
  PgCluster &operator=(const PgCluster &) = delete;
  const std::string &host() const { return host_; }
  const std::string &why() const { return why_; }
  // A connection to the cluster's database of the user (null, with the reason kept, on a failure).
  PGconn *Connect() {
    PGconn *c = PQsetdbLogin(host_.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (PQstatus(c) == CONNECTION_OK) return c;
    why_ = std::string("cannot connect: ") + PQerrorMessage(c);
    PQfinish(c);
    return nullptr;
  }

 private:
  static std::string Text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string script_, info_, host_, why_;
};

// This process and its children (the driver process a layer starts).
inline std::vector<std::string> ProcessAndChildren() {
  std::vector<std::string> out{std::to_string(getpid())};
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream children(std::string("/proc/self/task/") + e->d_name + "/children");
      for (std::string pid; children >> pid;) out.push_back(pid);
    }
    closedir(d);
  }
  return out;
}

// The peak resident set (VmHWM, KiB) since the last ResetPeak, summed over this process and its
// children.
inline long PeakKiB() {
  long total = 0;
  for (const std::string &pid : ProcessAndChildren()) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) total += std::stol(line.substr(6));
  }
  return total;
}
inline void ResetPeak() {
  for (const std::string &pid : ProcessAndChildren()) std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}

}  // namespace ntv_bench
