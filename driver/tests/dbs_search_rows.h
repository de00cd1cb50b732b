// The rows of tssrc100 (driver/tests/dict/search.ddl) for the tests of reads in index order and
// key searches: a row, its order under each of the three indexes (then key 1), and the SQL that
// inserts rows through the engine's own client.
#pragma once
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace search_rows {

struct SrcRow {
  std::string code;  // 4 bytes, blank-padded
  int grade;         // 0..255
  int qty;           // a short
  std::string name;  // 8 bytes, blank-padded
  bool operator==(const SrcRow &o) const {
    return code == o.code && grade == o.grade && qty == o.qty && name == o.name;
  }
};
inline void PrintTo(const SrcRow &r, std::ostream *out) {
  *out << "[" << r.code << "|" << r.grade << "|" << r.qty << "|" << r.name << "]";
}

inline std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// The sort key of a row in the order of index `key`: the index's parts, then key 1's it lacks.
using SortKey = std::tuple<std::string, int, int, std::string, int>;
inline SortKey RowOrder(const SrcRow &r, int key) {
  switch (key) {
    case 1: return {r.code, r.grade, r.qty, "", 0};
    case 2: return {r.name, r.qty, 0, r.code, r.grade};
    default: return {"", r.qty, 0, r.code, r.grade};
  }
}

inline std::string InsertSql(const std::vector<SrcRow> &rows) {
  std::string sql = "INSERT INTO tssrc100_100 (code, grade, qty, name) VALUES ";
  for (size_t i = 0; i < rows.size(); i++) {
    char values[128];
    std::snprintf(values, sizeof values, "%s('%s', %d, %d, '%s')", i ? "," : "", Pad(rows[i].code, 4).c_str(),
                  rows[i].grade, rows[i].qty, Pad(rows[i].name, 8).c_str());
    sql += values;
  }
  return sql;
}

}  // namespace search_rows
