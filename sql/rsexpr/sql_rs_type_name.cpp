// SQLColumnTypeName and SQLDumpColumnType.
#include "sql/rsexpr/sql_rs_type_name.h"

#include <cstdio>

#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_value_store.h"

namespace {
// Room for the longest text built from a length: VARCHAR(-2147483648) takes 20 characters and the
// terminator.
char type_name[40];
}

// Length and fixed count only for SQL_STRING: length 10 with fixed 0 gives VARCHAR(10).
const char *SQLColumnTypeName(const SQLColumnType &type) {
  if (type.type == SQL_STRING)
    std::snprintf(type_name, sizeof type_name, type.fixed ? "CHAR(%d)" : "VARCHAR(%d)", type.length);
  else
    std::snprintf(type_name, sizeof type_name, "%s", SQLTypeToString(type.type));
  return type_name;
}

void SQLDumpColumnType(const SQLColumnType &type) {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() != 0) trace << SQLColumnTypeName(type);
}
