// The scanner of role-restriction conditions: the tokens of one condition text, read in place.
// All its state is one record per parse; nothing of an earlier text is read again, no buffer limits
// a token, and no input makes it end the process.
#pragma once
#include <cstddef>
#include <string>

// The token codes the role grammar reads; any other character comes back as its own code, which
// no production accepts; 0 ends the input.
enum : int {
  ROLE_TOK_AND = 258,
  ROLE_TOK_OR = 259,
  ROLE_TOK_AMP = 260,
  ROLE_TOK_STAR = 261,
  ROLE_TOK_BACKSLASH = 262,
  ROLE_TOK_EQ = 263,
  ROLE_TOK_GT = 264,
  ROLE_TOK_GE = 265,
  ROLE_TOK_IDENTIFIER = 266,
  ROLE_TOK_LPAREN = 267,
  ROLE_TOK_LT = 268,
  ROLE_TOK_LE = 269,
  ROLE_TOK_MINUS = 270,
  ROLE_TOK_NE = 271,  // <> and !=
  ROLE_TOK_PLUS = 272,
  ROLE_TOK_RPAREN = 273,
  ROLE_TOK_SOLIDUS = 274,
  ROLE_TOK_STRING_LITERAL = 275,
  ROLE_TOK_INTEGER_LITERAL = 276,
  ROLE_TOK_REAL_LITERAL = 277,
};

struct SQLRoleScanState {
  const char *text = nullptr;  // the condition text (not copied: it outlives the parse)
  size_t length = 0;           // its length in bytes
  size_t position = 0;         // offset of the next byte to scan
  std::string token;           // the current token's text; empty at the end of the text
};

// Starts a new text: the bytes and their length, position 0, no current token.
void sql_scyy_scan_bytes(SQLRoleScanState &state, const char *bytes, size_t length);

// The next token code, 0 at the end of the text and on every call after it; the token's text
// (the matched bytes) in `state.token`. A string literal's text keeps its quotes.
int sql_scyylex(SQLRoleScanState &state);
