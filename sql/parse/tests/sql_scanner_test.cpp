// The SQL scanner: one table of (parse mode, text, tokens) over both modes, then the line
// counter, a new text after an old one, the end of the text, very long tokens and comments, and
// the token list itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sql/parse/sql_scanner.h"
#include "sql/parse/sql_tokens.h"

namespace {

constexpr int D = 0;                    // the default dialect
constexpr int A = SQL_PARSE_MODE_ANSI;  // parse mode 'ansi'

struct Tok {
  int code;
  std::string text;  // the value for the tokens that carry one, else the token text
  bool operator==(const Tok &o) const { return code == o.code && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Tok &t) { return os << t.code << " \"" << t.text << '"'; }

bool CarriesValue(int code) {
  switch (code) {
    case SQL_TOK_COMPNR:
    case SQL_TOK_C_STRING:
    case SQL_TOK_HEX_STRING:
    case SQL_TOK_HOST_PARAMETER:
    case SQL_TOK_IDENTIFIER:
    case SQL_TOK_QUALIFIED_NAME:
    case SQL_TOK_QUOTED_COMPANY_NR:
    case SQL_TOK_DELIMITED_IDENTIFIER:
    case SQL_TOK_STRING_LITERAL:
    case SQL_TOK_QUALIFIED_COMPNR:
    case SQL_TOK_UNSIGNED_INTEGER:
    case SQL_TOK_UNSIGNED_REAL: return true;
    default: return false;
  }
}

// Every token of `text` up to the end, scanned from a copy of exactly its size so that the
// sanitizers see any read past it; each token's text is checked to be the bytes it stands on.
std::vector<Tok> Scan(int mode, const std::string &text) {
  std::vector<char> bytes(text.begin(), text.end());
  SQLScanState state;
  state.parse_mode = mode;
  sql_scan_set_text(state, bytes.data(), bytes.size());
  std::vector<Tok> tokens;
  while (int code = sql_yylex(state)) {
    std::string token = sql_yyget_text(state);
    EXPECT_EQ(text.substr(state.token_offset, token.size()), token);
    if (CarriesValue(code) && token != state.value) {  // only TRUE and FALSE carry another value
      EXPECT_TRUE(code == SQL_TOK_UNSIGNED_INTEGER && (token.size() == 4 || token.size() == 5)) << token;
    }
    tokens.push_back({code, CarriesValue(code) ? state.value : token});
    if (tokens.size() > text.size()) break;  // a scan that never ends
  }
  return tokens;
}

struct Case {
  int mode;
  const char *text;
  std::vector<Tok> tokens;
};

const Case kCases[] = {
    // Letter case, keywords against longer words, the words of parse mode 'ansi'.
    {D, "select A from T", {{345, "select"}, {388, "A"}, {298, "from"}, {388, "T"}}},
    {D, "SELECT a FROM t", {{345, "SELECT"}, {388, "a"}, {298, "FROM"}, {388, "t"}}},
    {D, "selected select$", {{388, "selected"}, {388, "select$"}}},
    {D, "INT integer", {{388, "INT"}, {309, "integer"}}},
    {A, "INT integer", {{309, "INT"}, {309, "integer"}}},
    {D,
     "char Character varcharacter year",
     {{388, "char"}, {388, "Character"}, {388, "varcharacter"}, {388, "year"}}},
    {A,
     "char Character varcharacter year",
     {{272, "char"}, {272, "Character"}, {365, "varcharacter"}, {369, "year"}}},
    {D, "TRUE false trueX", {{409, "1"}, {409, "0"}, {388, "trueX"}}},
    {A, "True FALSE", {{409, "1"}, {409, "0"}}},
    {D, "current_timestamp Ml_Check_In_Lang", {{280, "current_timestamp"}, {320, "Ml_Check_In_Lang"}}},
    // Comments and the double bar.
    {D, "a || b", {{388, "a"}}},
    {A, "a || b", {{388, "a"}, {382, "||"}, {388, "b"}}},
    {A, "a | b\nc|||d", {{388, "a"}, {388, "c"}, {382, "||"}}},
    {D, "1--2", {{409, "1"}, {395, "-"}, {395, "-"}, {409, "2"}}},
    {A, "1--2", {{409, "1"}}},
    {A, "1 -- 2\n3", {{409, "1"}, {409, "3"}}},
    {D, "a|\nb", {{388, "a"}, {388, "b"}}},
    // Double quotes.
    {D, "\"x\"", {{407, "\"x\""}}},
    {A, "\"x\"", {{401, "\"x\""}}},
    // AS before SET or PREPARED.
    {D, "x AS SET\n", {{388, "x"}, {264, "AS"}, {346, "SET"}}},
    {D, "x AS s", {{388, "x"}, {262, "AS"}, {388, "s"}}},
    {D, "x AS |note\nSET ", {{388, "x"}, {264, "AS"}, {346, "SET"}}},
    {D, "x AS", {{388, "x"}, {262, "AS"}}},
    {D, "x AS SET", {{388, "x"}, {262, "AS"}, {346, "SET"}}},
    {D, "x as\t\r\nprepared|", {{388, "x"}, {264, "as"}, {334, "prepared"}}},
    {D, "x AS SETX ", {{388, "x"}, {262, "AS"}, {388, "SETX"}}},
    {D, "x AS|a SET b", {{388, "x"}, {264, "AS"}}},  // a bar's comment may end before SET
    {D, "x AS y SET b", {{388, "x"}, {262, "AS"}, {388, "y"}, {346, "SET"}, {388, "b"}}},
    {D, "x ASSET ", {{388, "x"}, {388, "ASSET"}}},
    {A,
     "x AS SET 2147483648 'it''s' a||b --c",
     {{388, "x"},
      {264, "AS"},
      {346, "SET"},
      {410, "2147483648"},
      {407, "'it''s'"},
      {388, "a"},
      {382, "||"},
      {388, "b"}}},
    // Numbers.
    {D, "2147483647 2147483648", {{409, "2147483647"}, {410, "2147483648"}}},
    {D,
     "12345678901 9999999999 02147483648",
     {{410, "12345678901"}, {410, "9999999999"}, {410, "02147483648"}}},
    {D,
     "0000000001 007 0 000000000002147483647",
     {{409, "0000000001"}, {409, "007"}, {409, "0"}, {409, "000000000002147483647"}}},
    {D, "1.5E-3 .5e10 12.", {{410, "1.5E-3"}, {410, ".5e10"}, {410, "12."}}},
    {D, "1E5", {{409, "1"}, {388, "E5"}}},
    {D, "1.5e+ 1..2 .", {{410, "1.5"}, {388, "e"}, {399, "+"}, {410, "1."}, {410, ".2"}, {398, "."}}},
    {D, "12abc", {{409, "12"}, {388, "abc"}}},
    // Strings.
    {D, "'it''s'", {{407, "'it''s'"}}},
    {D, "'a\x9B'bc'", {{407, "'a\x9B'bc'"}}},
    {D, "'a\x9B'bc", {{407, "'a\x9B'"}, {388, "bc"}}},
    {D, "'\x9B''x'", {{407, "'\x9B''x'"}}},
    {D, "'ab", {{39, "'"}, {388, "ab"}}},
    {A, "\"ab", {{34, "\""}, {388, "ab"}}},
    {D, "'a\nb'", {{39, "'"}, {388, "a"}, {388, "b"}, {39, "'"}}},
    {D, "'a\x9B", {{39, "'"}, {388, "a"}, {155, "\x9B"}}},
    {D, "'a\x9B\n'", {{39, "'"}, {388, "a"}, {155, "\x9B"}, {39, "'"}}},
    {D,
     "'\x9B"
     "ab\n'",
     {{39, "'"}, {155, "\x9B"}, {388, "ab"}, {39, "'"}}},
    // Raw and C strings.
    {D, "X'0A1f' x\"0a\"", {{386, "X'0A1f'"}, {386, "x\"0a\""}}},
    {A, "x\"0a\"", {{386, "x\"0a\""}}},
    {D, "X'0G' X''", {{388, "X"}, {407, "'0G'"}, {388, "X"}, {407, "''"}}},
    {D, "C'a''b' c\"abc\"", {{380, "C'a''b'"}, {388, "c"}, {407, "\"abc\""}}},
    {A, "c\"abc\" C'x", {{388, "c"}, {401, "\"abc\""}, {388, "C"}, {39, "'"}, {388, "x"}}},
    // The company-number forms in both modes.
    {D, "x._compnr _compnr \"_compnr\"", {{408, "x._compnr"}, {379, "_compnr"}, {407, "\"_compnr\""}}},
    {A, "x._compnr _compnr \"_compnr\"", {{389, "x._compnr"}, {388, "_compnr"}, {388, "\"_compnr\""}}},
    {D,
     "x.company_nr company_nr \"company_nr\"",
     {{389, "x.company_nr"}, {388, "company_nr"}, {407, "\"company_nr\""}}},
    {A,
     "x.company_nr company_nr \"company_nr\"",
     {{408, "x.company_nr"}, {379, "company_nr"}, {400, "\"company_nr\""}}},
    {D,
     "a.b._compnr _a._compnr X1._COMPNR x._compnr$ x.._compnr",
     {{389, "a.b._compnr"},
      {389, "_a._compnr"},
      {408, "X1._COMPNR"},
      {389, "x._compnr$"},
      {389, "x.._compnr"}}},
    {A,
     "a.b.company_nr \"Company_NR\" \"company_nr\"\"\" company_nr$",
     {{389, "a.b.company_nr"}, {400, "\"Company_NR\""}, {401, "\"company_nr\"\"\""}, {388, "company_nr$"}}},
    {D, "date._compnr", {{408, "date._compnr"}}},
    // Names.
    {D,
     "date.num date.nums DATE.TO.NUM date.to",
     {{282, "date.num"}, {389, "date.nums"}, {283, "DATE.TO.NUM"}, {389, "date.to"}}},
    {D,
     "a..b a.b. a.1 a$b",
     {{389, "a..b"}, {389, "a.b"}, {398, "."}, {389, "a.1"}, {388, "a$"}, {388, "b"}}},
    {D, "t.* a.b$", {{388, "t"}, {398, "."}, {371, "*"}, {389, "a.b$"}}},
    // Host parameters.
    {D, ":0", {{373, ":"}, {409, "0"}}},
    {D,
     ":a.b$ :12 :_x. : a :012",
     {{387, ":a.b$"}, {387, ":12"}, {387, ":_x."}, {373, ":"}, {388, "a"}, {373, ":"}, {409, "012"}}},
    // Punctuation, and the bytes that start no token.
    {D,
     "&*\\,$={[(<-+}]);/?",
     {{370, "&"},
      {371, "*"},
      {372, "\\"},
      {378, ","},
      {381, "$"},
      {383, "="},
      {390, "{"},
      {391, "["},
      {392, "("},
      {393, "<"},
      {395, "-"},
      {399, "+"},
      {402, "}"},
      {403, "]"},
      {404, ")"},
      {405, ";"},
      {406, "/"},
      {397, "?"}}},
    {D,
     "#> #>= #< #<= <> != <= >= > <=>",
     {{374, "#>"},
      {375, "#>="},
      {376, "#<"},
      {377, "#<="},
      {396, "<>"},
      {396, "!="},
      {394, "<="},
      {385, ">="},
      {384, ">"},
      {394, "<="},
      {384, ">"}}},
    {D,
     "# ! %@^`~\x01\f",
     {{35, "#"}, {33, "!"}, {37, "%"}, {64, "@"}, {94, "^"}, {96, "`"}, {126, "~"}, {1, "\x01"}, {12, "\f"}}},
    {D,
     "a\xE9"
     "b \xFF",
     {{388, "a"}, {233, "\xE9"}, {388, "b"}, {255, "\xFF"}}},
    {A, "\x9B", {{155, "\x9B"}}},
    {D, "", {}},
    {A, " \t\r\n|x", {}},
};

TEST(SqlScanner, TableOfCases) {
  for (const Case &c : kCases)
    EXPECT_EQ(c.tokens, Scan(c.mode, c.text)) << (c.mode ? "ansi: " : "default: ") << c.text;
}

// The line counter rises per newline between tokens, and the AS lookahead counts none of its own.
TEST(SqlScanner, LineCounter) {
  const std::string text = "a\nb\r\n\n c |x\nx AS\n\nSET y";
  SQLScanState state;
  sql_scan_set_text(state, text.data(), text.size());
  std::vector<int> lines;
  while (sql_yylex(state)) lines.push_back(sql_yyget_lineno(state));
  EXPECT_EQ((std::vector<int>{1, 2, 4, 5, 5, 7, 7}), lines);
  EXPECT_EQ(7, sql_yyget_lineno(state));
}

// A new text starts at line 1 and scans none of the one before, even in the middle of a token
// stream; the end of the text answers 0 with an empty token text on every later call too.
TEST(SqlScanner, NewTextAndEnd) {
  const std::string first = "select\n\na, b from t", second = "x";
  SQLScanState state;
  sql_scan_set_text(state, first.data(), first.size());
  EXPECT_EQ(SQL_TOK_SELECT, sql_yylex(state));
  EXPECT_EQ(SQL_TOK_IDENTIFIER, sql_yylex(state));
  EXPECT_EQ(3, sql_yyget_lineno(state));
  sql_scan_set_text(state, second.data(), second.size());
  EXPECT_EQ(1, sql_yyget_lineno(state));
  EXPECT_EQ(SQL_TOK_IDENTIFIER, sql_yylex(state));
  EXPECT_STREQ("x", state.value);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, sql_yylex(state));
    EXPECT_STREQ("", sql_yyget_text(state));
  }
  SQLScanState fresh;  // no text set at all
  EXPECT_EQ(0, sql_yylex(fresh));
}

// A literal or comment of any length is one token or one skip: no buffer limits it.
TEST(SqlScanner, LongTokensAndComments) {
  const std::string body(100000, 'q');
  EXPECT_EQ((std::vector<Tok>{{407, "'" + body + "'"}, {388, "x"}}), Scan(D, "'" + body + "' x"));
  EXPECT_EQ((std::vector<Tok>{{388, "x"}}), Scan(D, "|" + body + "\nx"));
  EXPECT_EQ((std::vector<Tok>{{388, "x"}}), Scan(A, "--" + body + "\nx"));
  EXPECT_EQ((std::vector<Tok>{{388, "x"}}), Scan(A, "x--" + body));
  const std::string name = "a" + body;
  EXPECT_EQ((std::vector<Tok>{{388, name}}), Scan(D, name));
}

// The list has every code from the first to the last once, in order.
TEST(SqlScanner, TokenListIsContiguous) {
  std::vector<int> codes = {
#define SQL_TOKEN(name, code) code,
#include "sql/parse/sql_tokens.inc"
#undef SQL_TOKEN
  };
  ASSERT_EQ(size_t(SQL_TOKEN_HIGHEST - SQL_TOKEN_LOWEST + 1), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(SQL_TOKEN_LOWEST + int(i), codes[i]);
  EXPECT_EQ(258, SQL_TOKEN_LOWEST);
  EXPECT_EQ(411, SQL_TOKEN_HIGHEST);
}

}  // namespace
