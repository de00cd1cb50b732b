// The parse entry, the syntax error, the scanner's hook for the parser and the parser's stacks.
#include "sql/parse/sql_parse.h"

#include <cstdlib>
#include <cstring>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_gram.hpp"

int sql_yylex(SQLYYValue *value, SQLParseState &ps) {
  int code = sql_yylex(ps.scan);
  value->obj = nullptr;
  ps.token = code;
  value->text = nullptr;
  if (code > 255 && ps.scan.value) value->text = ps.texts.emplace_back(ps.scan.value).c_str();
  value->code = 0;
  value->type = SQLColumnType{0, 0, 0};
  return code;
}

void sql_yyerror(SQLParseState &ps, const char *) {
  const char *token = sql_yyget_text(ps.scan);
  if (token && *token) throw SQLExSyntaxError("42I00", SQLString("Unexpected token '") + token + "'", ps.Line());
  throw SQLExSyntaxError("42I46", "Unexpected end of statement", ps.Line());
}

// The grown block of the parser's stacks: one at a time, freed at the end of the parse.
void *sql_parse_stack_alloc(SQLParseState &ps, size_t size) {
  void *block = std::malloc(size);
  if (block) ps.stack_block = block;
  return block;
}

void sql_parse_stack_free(SQLParseState &ps, void *block) {
  if (block == ps.stack_block) ps.stack_block = nullptr;
  std::free(block);
}

int sql_yyparse(SQLParseState &ps);

namespace {
// Frees a grown stack block however the parse ends.
struct StackBlockGuard {
  SQLParseState &ps;
  ~StackBlockGuard() {
    std::free(ps.stack_block);
    ps.stack_block = nullptr;
  }
};
}  // namespace

std::unique_ptr<SQLVTObject> sql_parse_text(const char *text, int32_t flags, SQLStatementContext &ctx) {
  pSQLVTObjectDelStack stack;
  SQLParseState ps;
  ps.flags = flags;
  ps.ctx = &ctx;
  ps.stack = &stack;
  ps.depth = 1;
  ps.scan.parse_mode = flags;
  sql_scan_set_text(ps.scan, text, std::strlen(text));
  {
    StackBlockGuard guard{ps};
    try {
      sql_yyparse(ps);
    } catch (const StackException &) {
      // More objects pending than the object stack holds: the parser's own limit's error.
      sql_yyerror(ps, nullptr);
    }
  }
  return std::unique_ptr<SQLVTObject>(stack.Pop());
}
