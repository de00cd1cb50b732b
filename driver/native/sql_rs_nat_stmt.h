// The statement of a database layer on the native road: the printed text prepared once, the
// parameters bound in the order of their markers (their values read at each Execute), the result
// columns received into the given stores at each Fetch that answers 1 (a NULL column as a null
// store). Failures throw (SQLExVDBError for the layer's dbs_errno); Execute may throw
// SQLExReprepareRequested to have the text printed and prepared again.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_value_store.h"

// The failures a layer's statement throws: the framework's error for dbs_errno; a fetched value
// outside its column's type (22003, 205); a value no parameter of the DBMS takes (QP010, 312).
[[noreturn]] void sql_nat_stmt_fail();
[[noreturn]] void sql_nat_stmt_out_of_range();
[[noreturn]] void sql_nat_stmt_unbindable();

class SQLRSNatStmt {
 public:
  virtual ~SQLRSNatStmt() = default;
  virtual void Prepare(const char *text) = 0;
  virtual void Execute() = 0;
  // 1 a row, anything else none.
  virtual int32_t Fetch() = 0;
  virtual void Break() = 0;
  virtual void BindParameters(const std::vector<SQLParameter *> &parameters) = 0;
  virtual void BindColumns(const std::vector<ColumnDescriptor> &columns, const std::vector<SQLValueStore *> &stores) = 0;
};
