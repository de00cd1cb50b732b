// The parse entry of the SQL engine: one statement text and its parse-mode word into the root of
// its validated tree, filling the statement's context. All state of one parse is one record
// (SQLParseState) that the entry makes and hands by reference to the scanner, the grammar's
// actions and the parse aid; nothing of a parse outlives it. Every failure is an SQLExSyntaxError
// (SQLSTATE, text, line) and frees every object made so far.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "sql/parse/sql_scanner.h"
#include "sql/rsexpr/sql_rs_type_name.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vt_object.h"

// Bits of the parse-mode word the grammar and the parse aid read.
enum : int32_t {
  SQL_PARSE_DROP_DUPLICATES = 0x01,  // a table written again under its own name is dropped
  SQL_PARSE_IMPLICIT_FROM = 0x02,   // a query without FROM takes its tables from the select list
  SQL_PARSE_CLEAR_UNREF = 0x04,     // the statement gets its clear-unref wrapper
  SQL_PARSE_ANSI = 0x10,            // parse mode 'ansi'
  SQL_PARSE_NAME_DIGITS = 0x40,     // a select item name(digits) is an expression
  SQL_PARSE_UTC = 0x100,            // timestamp literals are UTC, else local time
};

// The value of a grammar symbol: an object (owned by the object stack), the token's text, a code,
// or the CAST target type.
struct SQLYYValue {
  SQLVTObject *obj;
  const char *text;
  int32_t code;
  SQLColumnType type;
};

struct SQLParseState {
  enum : int32_t { MAX_DEPTH = 9 };
  int32_t flags = 0;
  SQLStatementContext *ctx = nullptr;
  pSQLVTObjectDelStack *stack = nullptr;
  SQLScanState scan;
  // The hint clause being read and the USE INDEX numbers being read.
  SQLVTHints *hints = nullptr;
  SQLVTIndexNumbers index_buffer;
  // The subquery depth (1 outermost) and per depth: a set function occurs; AVG, MAX, MIN or SUM.
  int32_t depth = 1;
  int32_t set_functions[MAX_DEPTH + 2][2] = {};
  int32_t query_line = 0;
  // The code of the token read last, and the texts of the tokens read so far (a symbol's text
  // stays valid until the parse ends).
  int32_t token = 0;
  std::list<std::string> texts;
  // The parser's grown stack block, freed at the end of the parse however it ends.
  void *stack_block = nullptr;

  int32_t Line() const { return scan.lineno; }
  bool Ansi() const { return (flags & SQL_PARSE_ANSI) != 0; }
};

// The root of the statement's tree (the caller owns it). The context receives the statement type,
// the tables, the parameters and the row limit.
std::unique_ptr<SQLVTObject> sql_parse_text(const char *text, int32_t flags, SQLStatementContext &ctx);

// The syntax error for the token at which the parse stopped: 42I00 "Unexpected token '<text>'",
// or at the end of the text 42I46 "Unexpected end of statement", at the scanner's line.
[[noreturn]] void sql_yyerror(SQLParseState &ps, const char *message);
