// The type names of the CAST expressions' traces: "CHAR(n)" or "VARCHAR(n)" for a string, the
// type keyword for every other type.
#pragma once
#include <cstdint>

struct SQLColumnType {
  int32_t type;    // value type
  int32_t length;  // strings
  int32_t fixed;   // non-zero: CHAR, else VARCHAR
};

// The text, in one buffer of the module that the next call overwrites.
const char *SQLColumnTypeName(const SQLColumnType &type);
// The text on the current line of the SQL trace while any of its flags is set.
void SQLDumpColumnType(const SQLColumnType &type);
