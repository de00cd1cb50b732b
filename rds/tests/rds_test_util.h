// Shared by the store's tests: a layout with every column type, reproducible random rows with
// their column states, and the bytes of a store's byte space.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/strm.h"
#include "rds/rds.h"

namespace rds_test {

inline rds_col Col(int32_t type, int16_t size, int16_t offset, int16_t dept = 1) {
  return rds_col{type, RDS_VALUE, 0, size, offset, dept};
}

// Columns laid out one after another from (type, size, dept) triples; the row size in `row_size`.
inline std::vector<rds_col> Layout(const std::vector<std::vector<int>> &spec, int32_t *row_size) {
  std::vector<rds_col> cols;
  int32_t at = 0;
  for (const auto &s : spec) {
    int dept = s.size() > 2 ? s[2] : 1;
    cols.push_back(Col(s[0], int16_t(s[1]), int16_t(at), int16_t(dept)));
    at += s[1] * dept;
  }
  *row_size = at;
  return cols;
}

// Every type, arrays, trimmed types with room for trailing blanks and zeros.
inline std::vector<rds_col> MixedLayout(int32_t *row_size) {
  return Layout({{3, 4}, {7, 12}, {1, 1}, {2, 2}, {5, 8}, {9, 10}, {6, 5}, {8, 3, 2}, {4, 4}, {3, 4, 3}},
                row_size);
}

struct Row {
  std::vector<unsigned char> bytes;
  std::vector<uint8_t> states;
};

// Rows that repeat their predecessor, keep some columns, change the state of others and end
// texts with blanks and bytes with zeros.
inline std::vector<Row> RandomRows(const std::vector<rds_col> &cols, int32_t row_size, int count,
                                   unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  Row cur{std::vector<unsigned char>(size_t(row_size), 0), std::vector<uint8_t>(cols.size(), RDS_VALUE)};
  const uint8_t other[] = {RDS_NULL, RDS_CLEAR, RDS_UNREF};
  for (int n = 0; n < count; ++n) {
    if (n == 0 || rng() % 4 != 0) {
      for (size_t i = 0; i < cols.size(); ++i) {
        if (n > 0 && rng() % 2) continue;
        const rds_col &c = cols[i];
        cur.states[i] = rng() % 5 == 0 ? other[rng() % 3] : uint8_t(RDS_VALUE);
        unsigned char *p = cur.bytes.data() + c.offset;
        int len = c.size * c.dept;
        int keep = int(rng() % unsigned(len + 1));
        for (int k = 0; k < len; ++k) {
          if (c.type == RDS_STR || c.type == RDS_VSTR)
            p[k] = k < keep ? uint8_t('a' + rng() % 26) : ' ';
          else if (c.type == RDS_VRAW)
            p[k] = k < keep ? uint8_t(rng()) : 0;
          else
            p[k] = uint8_t(rng());
        }
      }
    }
    rows.push_back(cur);
  }
  return rows;
}

inline void SetStates(RDS *rds, const Row &row) {
  for (int i = 0; i < rds->nr_cols; ++i) rds_set_col_state(&rds->cols[i], row.states[size_t(i)]);
}

inline std::vector<unsigned char> Space(RDS *rds) {
  std::vector<unsigned char> out(size_t(rds->tot_bytes));
  if (rds->tot_bytes) rds_read(rds, 0, out.data(), rds->tot_bytes);
  return out;
}

// The store's image as rds_dump_items writes it to a memory stream (empty when that fails).
inline std::vector<unsigned char> ImageOf(RDS *rds) {
  STRM *s = smemopen_grow("w", 0, 0);
  std::vector<unsigned char> out;
  unsigned char *base = nullptr;
  int32_t n = 0;
  if (rds_dump_items(s, rds) == 0 && sflush(s) == 0 && smemgetbuf(s, &base, &n) == 0)
    out.assign(base, base + n);
  sclose(s);
  return out;
}

inline std::string Hex(const std::vector<unsigned char> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace rds_test

namespace rds_test {

// The store's traces, errors and recorded error numbers of a test, caught instead of printed.
struct Caught {
  std::string trace, error, errmsg;
  std::vector<int> errnos;
};
inline Caught &Catch() {
  static Caught caught;
  rds_services.trace = [](const char *t) { Catch().trace += t; };
  rds_services.error = [](const char *t) { Catch().error += t; };
  rds_services.record_errno = [](int n) { Catch().errnos.push_back(n); };
  rds_services.record_errmsg = [](const char *t) { Catch().errmsg += t; };
  return caught;
}

}  // namespace rds_test
