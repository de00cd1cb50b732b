// Role-restriction conditions: the text a role's permission carries for a table (comparisons of
// columns, literals and arithmetic, joined with AND and OR) into a validated search condition over
// the table's columns, built directly from the validated tree's classes (never as SQL text). All
// state of one parse is one record handed by reference to the scanner and the grammar's actions;
// nothing of a parse outlives it.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "sql/core/sql_parameter.h"
#include "sql/parse/sql_role_scanner.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_search_cond.h"
#include "sql/vt/sql_vtsc_value_expr.h"

// The caller's language record: the parameter a multi-language column is read in (INTEGER, the
// data-language index), and the flag the parse sets when the condition reads such a column.
struct SQLRoleLanguage {
  SQLParameter parameter{0};
  int32_t used = 0;
};

// The parse context: the conditions and the value expressions built and not yet consumed, each
// list used as a stack (an action inserts its product at the head and takes its operands from
// there). Whatever is left when a parse fails is deleted with the lists.
struct SQLRoleConditionParseContext {
  std::list<SQLVTSCSearchCondPtr> conditions;
  std::list<SQLVTSCValueExprPtr> expressions;
};

// The value of a grammar symbol: the token's text (valid until the parse ends), or a code.
struct RoleConditionYYValue {
  const char *text;
  int32_t code;
};

struct SQLRoleConditionParseState {
  SQLRoleScanState scan;
  SQLRoleConditionParseContext context;
  SQLRoleLanguage *language = nullptr;
  SQLVTTable *table = nullptr;
  SQLVTSCSearchCondPtr result;
  // The texts of the tokens read so far.
  std::list<std::string> texts;
  // The parser's grown stack block, freed at the end of the parse however it ends.
  void *stack_block = nullptr;
};

// The condition of `text` over the columns of `table` (its name and its column descriptors),
// owned by the caller; null when the parser gives up without an exception. A column of type
// ML STRING is read through ml_one_lang of `language.parameter` and sets `language.used`.
// Failures are SQLException with native error 217: QR000 "Unexpected token '<text>'" or
// "Unexpected end of condition" (also for a nesting beyond the parser's 10000 entries), QR001
// "Integer literal <text> is out of range" or "Real literal <text> is out of range", QR002
// "Table <table> has no column '<name>'"; nothing built is left behind.
SQLVTSCSearchCondPtr parse_role_condition(SQLRoleLanguage &language, const char *text, SQLVTTable &table);

// The syntax error at the current token.
[[noreturn]] void role_condition_yyerror(SQLRoleConditionParseState &ps, const char *message);
