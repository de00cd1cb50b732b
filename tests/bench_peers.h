// What the benchmarks measure beside: the same SQL stepped through the SQLite C API on the
// database file, or read through libpq on the test run's cluster; the wall time of a piece of
// work and the peak resident memory of this process and its children (the driver a layer starts).
#pragma once
#include <dirent.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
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

// The rows of a query read whole through libpq from the cluster at `host` (its socket directory),
// with the search path set to `schema`; -1 when the connection or the query fails.
inline int64_t PgRows(const std::string &host, const std::string &schema, const std::string &sql) {
  PGconn *conn = PQconnectdb(("host='" + host + "' options='-csearch_path=" + schema + "'").c_str());
  int64_t rows = -1;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult *r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK) rows = PQntuples(r);
    PQclear(r);
  }
  PQfinish(conn);
  return rows;
}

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
