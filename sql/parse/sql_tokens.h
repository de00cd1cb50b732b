// The token codes that the SQL scanner returns and the grammar reads: 0 is the end of the text,
// 1-255 a single character that starts no token (a byte's unsigned code), 258-411 the tokens of
// sql/parse/sql_tokens.inc. One list for both, so a code is written once.
#pragma once

enum SQLToken : int {
#define SQL_TOKEN(name, code) SQL_TOK_##name = code,
#include "sql/parse/sql_tokens.inc"
#undef SQL_TOKEN

  // The grammar's names for some of the same codes.
  SQL_TOK_AS_BEFORE_SET = SQL_TOK_AS_SET_PREPARED,
  SQL_TOK_RAWLIT = SQL_TOK_HEX_STRING,
  SQL_TOK_HOSTVAR = SQL_TOK_HOST_PARAMETER,
  SQL_TOK_INTLIT = SQL_TOK_UNSIGNED_INTEGER,

  SQL_TOKEN_LOWEST = SQL_TOK_ALIKE,
  SQL_TOKEN_HIGHEST = SQL_TOK_RESERVED_411,
};
