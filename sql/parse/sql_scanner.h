// The SQL scanner: the tokens of one statement text, read in place, in the default dialect or in
// parse mode 'ansi' (bit 16 of the parse mode). All its state is one record per parse, which the
// parse entry sets and hands to every call; codes in sql/parse/sql_tokens.h.
#pragma once
#include <cstddef>
#include <string>

// Bit of the parse-mode word that selects parse mode 'ansi'.
constexpr int SQL_PARSE_MODE_ANSI = 16;

struct SQLScanState {
  int parse_mode = 0;           // the statement's parse-mode word; the scanner reads bit 16 only
  const char *text = nullptr;   // the statement text (not copied: it outlives the parse)
  size_t length = 0;            // its length in bytes
  size_t position = 0;          // the read position: offset of the next byte to scan
  int lineno = 1;               // the line counter: 1 + the newlines skipped so far
  std::string token;            // the current token's text (kept between calls, so it is reused)
  size_t token_offset = 0;      // where the current token starts in the text
  const char *value = nullptr;  // the semantic value: the token text, "1"/"0" for TRUE/FALSE
};

// Starts a new statement: the text and its length, position 0, line 1, no current token.
// Nothing of a text set before is read again. The parse entry passes the text's strlen; a NUL
// byte inside `length` would come back as its own code, 0, with the scan going on after it.
void sql_scan_set_text(SQLScanState &state, const char *text, size_t length);

// The next token code (sql/parse/sql_tokens.h), 0 at the end of the text and on every call after
// it. Sets the token text, and the value for the tokens that carry one (the identifiers, names,
// host parameters, literals and company-number tokens: their whole text as written; TRUE and
// FALSE: "1" and "0"); for the others the value stays as it was. A character that starts no
// token, an unclosed quote among them, comes back as its own code and the scan goes on after it.
int sql_yylex(SQLScanState &state);

// The current token's text (empty at the end of the text) and the line counter.
const char *sql_yyget_text(const SQLScanState &state);
int sql_yyget_lineno(const SQLScanState &state);
