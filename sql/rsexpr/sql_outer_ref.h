// The outer references of a shipped tree: a column of a query block outside the subtree that a
// fetch leaf or a network DELETE or UPDATE sends to a driver travels as a parameter. The owner of
// the list binds each entry's parameter from its source store before every execution; two
// references share an entry exactly when their level seen from the shipped root and their column
// are equal.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/core/sql_parameter.h"
#include "sql/rsexpr/sql_rs_types.h"

struct SQLOuterCRef2Param {
  int32_t level;   // below 0: how many query blocks out of the shipped tree the row lies
  int32_t column;  // the column number in that row
  std::unique_ptr<SQLParameter> parameter;
  SQLValueStore *source = nullptr;  // the outer row's store, set when the owner prepares
};

// The parameter of (level, column), a new entry with a new parameter when there is none.
SQLParameter &SQLOuterRefParameter(pSQLOuterCRef2ParamList &list, int32_t level, int32_t column);

