// A table definition made by hand for the tests and fuzz targets of the driver's roles: one
// column of every type a role condition reads (and a text column whose name differs in case), a
// zero row, and writers of big-endian values into it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/dbs_dd.h"

namespace dbs_test {

struct HandTable {
  std::vector<dbs_column> columns;
  std::vector<dbs_column *> sorted;
  std::vector<uint8_t> row;
  dbs_dd dd{};
  HandTable(const HandTable &) = delete;  // the definition points into the members
  HandTable &operator=(const HandTable &) = delete;
  HandTable() {
    struct Def {
      const char *name;
      uint8_t type;
      int16_t size;
    };
    const Def defs[] = {{"b", DBS_T_BYTE, 1},    {"s", DBS_T_SHORT, 2},    {"l", DBS_T_LONG, 4},
                        {"d", DBS_T_DATE, 4},    {"t", DBS_T_TIME, 4},     {"f", DBS_T_FLOAT, 4},
                        {"g", DBS_T_DOUBLE, 8},  {"code", DBS_T_STRING, 6}, {"mb", DBS_T_MBSTRING, 4},
                        {"raw", DBS_T_BINARY, 4}, {"Mixed", DBS_T_STRING, 3}, {"date", DBS_T_LONG, 4}};
    int16_t offset = 0;
    for (const Def &d : defs) {
      dbs_column c{};
      std::snprintf(c.name, sizeof c.name, "%s", d.name);
      c.type = c.c_type = d.type;
      c.size = d.size;
      c.offset = offset;
      c.flags = DBS_COL_BASE;
      offset = int16_t(offset + d.size);
      columns.push_back(c);
    }
    for (dbs_column &c : columns) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(),
              [](const dbs_column *a, const dbs_column *b) { return std::strncmp(a->name, b->name, 10) < 0; });
    row.assign(size_t(offset), 0);
    std::snprintf(dd.table_name, sizeof dd.table_name, "ttrole01");
    dd.columns = columns.data();
    dd.sorted = sorted.data();
    dd.n_columns = dd.n_base = dd.n_real = int16_t(columns.size());
    dd.row_len = dd.row_len_mula = offset;
    dd.compnr = dd.data_compnr = 100;
  }
  uint8_t *at(const char *name) {
    for (dbs_column &c : columns)
      if (std::strcmp(c.name, name) == 0) return row.data() + c.offset;
    return nullptr;
  }
  void put(const char *name, int64_t v, int n) {
    for (int i = n - 1; i >= 0; i--, v >>= 8) at(name)[i] = uint8_t(v);
  }
};

}  // namespace dbs_test
