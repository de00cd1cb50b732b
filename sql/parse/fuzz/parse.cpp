// Fuzz target of the parse entry: the first byte picks the parse-mode bits (parse mode 'ansi',
// implicit FROM, name(digits) items, UTC timestamps), the rest is the statement text. A parse
// either gives a root or fails with a syntax error carrying a state and a text; nothing else may
// leave it, and nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int32_t flags = 0;
  if (data[0] & 1) flags |= SQL_PARSE_ANSI;
  if (data[0] & 2) flags |= SQL_PARSE_IMPLICIT_FROM;
  if (data[0] & 4) flags |= SQL_PARSE_NAME_DIGITS;
  if (data[0] & 8) flags |= SQL_PARSE_UTC;
  if (data[0] & 16) flags |= SQL_PARSE_DROP_DUPLICATES;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  SQLStatementContext ctx;
  try {
    auto root = sql_parse_text(text.c_str(), flags, ctx);
    if (!root) std::abort();
  } catch (const SQLExSyntaxError &e) {
    if (e.SqlState()[0] == 0 || e.Message().empty()) std::abort();
  }
  return 0;
}
