// The table a role condition is written over, in the tests: a table node that answers its column
// questions from a list of descriptors. The columns of t are those of a row of t LEFT JOIN u in
// sql_parse_conditions.h (n, a, b, c, k1, k2, s, d, r, ml), then a column named "x.y$".
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "sql/vt/sql_vt_table.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

namespace ntv_test {

class RoleTestTable : public SQLVTTable {
 public:
  RoleTestTable(const char *name, std::vector<ColumnDescriptor> columns) : columns_(std::move(columns)) {
    SetTableName(name);
  }
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return &columns_.at(size_t(column)); }
  int32_t GetNumCols() override { return int32_t(columns_.size()); }

 private:
  std::vector<ColumnDescriptor> columns_;
};

inline RoleTestTable RoleTableT() {
  return RoleTestTable("t", {Column("n", SQL_INTEGER), Column("a", SQL_INTEGER), Column("b", SQL_INTEGER),
                             Column("c", SQL_INTEGER), Column("k1", SQL_INTEGER), Column("k2", SQL_INTEGER),
                             Column("s", SQL_STRING), Column("d", SQL_DATE), Column("r", SQL_REAL),
                             Column("ml", SQL_ML_STRING), Column("x.y$", SQL_INTEGER)});
}

}  // namespace ntv_test
