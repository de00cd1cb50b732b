// SQLSetSize: a statement's row-count limit, a constant or a parameter read when the limit is
// asked for. SQLSelectTarget: an entry of a statement's select targets, with its trace line.
#pragma once
#include <cstdint>

#include "sql/core/sql_trace.h"

class SQLParameter;

// Over the parameter class, which gives its current integer value (GetInteger).
template <class Parameter> struct SQLSetSizeOf {
  enum : int32_t { CONSTANT = 0, PARAMETER = 1 };
  int32_t kind = CONSTANT;
  const Parameter *parameter = nullptr;  // kind PARAMETER
  int32_t count = 0;                     // kind CONSTANT

  int32_t Value() const {
    if (kind == CONSTANT) return count;
    if (kind == PARAMETER) return parameter->GetInteger();
    SQLInternalError("\\db\\lib\\sql\\include\\SQLSetSize", __LINE__, "Unexpected set size type: %d", kind);
  }
};
using SQLSetSize = SQLSetSizeOf<SQLParameter>;

struct SQLSelectTarget {
  const char *name = nullptr;
  int32_t derived = 0;

  // While tracing is on: the name (or "<NULL>"), and " (derived)" for a derived target.
  void Log() const;
};
