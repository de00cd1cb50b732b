// The parse entry over both parse modes: the trees the grammar builds (as their dumps), the
// checks of the actions and the parse aid with their SQLSTATEs, texts and lines, the syntax
// errors, the limits, and that a failed parse frees everything and leaves the next one clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/al_tz.h"
#include "sql/core/sql_exception.h"
#include "sql/parse/sql_gram_actions.h"
#include "sql/parse/sql_parse.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_table.h"

using ntv_test::SQLTraceCapture;

namespace {

// The flag is shortened because the case tables name it in many rows; flags 0 is the default mode.
constexpr int32_t ANSI = SQL_PARSE_ANSI;

struct Failure {
  std::string state;
  std::string text;
  int32_t line = -1;
};

// The failure of a parse, or state "ok".
Failure Parse(const std::string &text, int32_t flags = 0) {
  SQLStatementContext ctx;
  try {
    auto root = sql_parse_text(text.c_str(), flags, ctx);
    return Failure{"ok", "", 0};
  } catch (const SQLExSyntaxError &e) {
    // Only syntax errors become a Failure. An exception of another type leaves this function and
    // fails the running test. Codes such as 22019, 22501 and QP050 come through here too, so the
    // type does not imply a 42-class state.
    return Failure{e.SqlState(), e.Message(), e.Position()};
  }
}

// Parses the text and returns the tree as the dump function prints it. A syntax error is not
// caught here but passes to the caller, which StatementLevel relies on for its index hint check.
std::string Dump(const std::string &text, int32_t flags = 0) {
  SQLStatementContext ctx;
  auto root = sql_parse_text(text.c_str(), flags, ctx);
  // The capture starts after the parse, so that the text it returns is the dump and not something
  // traced while parsing.
  SQLTraceCapture capture(1);
  sql_vt_dump_object(root.get());
  std::string out = capture.Text();
  // Only one line end is cut, so a dump of one line compares with a plain literal while line ends
  // inside a longer dump stay.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A dump with its line ends and indentation folded to one blank.
std::string Fold(const std::string &text) {
  // A run of white space is folded only if it holds a line end; blanks within a line stay as
  // printed. For example "COALESCE(", a line end, three blanks and "Identifier(a)" become
  // "COALESCE( Identifier(a)".
  std::string s = std::regex_replace(text, std::regex("\\s*\n\\s*"), " ");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The WHERE condition's dump of SELECT a FROM t WHERE <cond>, folded.
std::string Where(const std::string &cond, int32_t flags = 0) {
  // Works by cutting the known frame off the folded dump: the filter over the single table t in
  // front and the select list behind. What lies between is the condition.
  std::string d = Fold(Dump("SELECT a FROM t WHERE " + cond, flags));
  size_t from = d.find("Filter(MultiJoin(PTTable(Table(t))), ");
  // Without the expected frame the whole dump is returned, so the failed comparison shows what was
  // built instead.
  if (from == std::string::npos) return d;
  from += std::strlen("Filter(MultiJoin(PTTable(Table(t))), ");
  // The search runs from the end because a subquery in the condition prints a select list of its
  // own, and the outer query's is the last one.
  size_t end = d.rfind("), SelectList(");
  std::string w = d.substr(from, end - from);
  while (!w.empty() && w.back() == ' ') w.pop_back();
  return w;
}

// Returns the dump of a single select expression, cut out of its VTSelectItem. It is not folded,
// so an expression that prints over several lines must be expected with its line ends and
// indentation, as the COALESCE case is.
std::string Item(const std::string &expr, int32_t flags = 0) {
  std::string d = Dump("SELECT " + expr + " FROM t", flags);
  size_t from = d.find("VTSelectItem(");
  if (from == std::string::npos) return d;
  from += std::strlen("VTSelectItem(");
  // The item's own two trailing NULLs are the last in the text; the expression before them may
  // print NULL as well, as the Substr without a third operand does.
  size_t end = d.rfind(",NULL,NULL)");
  return end == std::string::npos ? d : d.substr(from, end - from);
}

}  // namespace

// Each row is one complete parse with its own context. Accepted texts stand beside refused ones to
// mark where a rule begins: company number 999 passes and 1000 does not, and CAST to STRING takes
// a parameter but not a column. When a text breaks two rules, the row also fixes which check comes
// first.
TEST(SqlParse, Errors) {
  struct Case {
    // The mode changes the verdict on the same text: a || b is accepted with ANSI, while with
    // flags 0 the select list ends before the operator and the missing FROM is reported.
    int32_t flags;
    // Small differences in the text select different errors. 1e999999 is read as the number 1
    // followed by the token e999999, which cannot stand there, whereas 1.0e999999 is one numeric
    // literal and is refused for its range.
    std::string text;
    // Malformed and impossible values have different states: the date '2024-02-03 ' fails on its
    // form with 42I84, while '2024-02-30' has a valid form but names no day and gives 42I24.
    std::string state;
    // The exact message shows the order of the checks. ARRAY SIZE 0 AND ARRAY SIZE 5 reports the
    // invalid 0, since the first hint already fails; 5 AND 0 reports multiple hints, since the
    // repetition is checked before the range. Likewise five index numbers exceed the maximum
    // before the first of them is looked up, while four get as far as the lookup.
    std::string message;
    int32_t line;
  } cases[] = {
      {0, "", "42I46", "Unexpected end of statement", 1},
      {0, "SELECT a FROM t WHERE", "42I46", "Unexpected end of statement", 1},
      {0, "SELECT a FROM t WHERE WhErE", "42I00", "Unexpected token 'WhErE'", 1},
      {0, "SELECT a FROM t;", "42I00", "Unexpected token ';'", 1},
      {0, "SELECT a $ FROM t", "42I00", "Unexpected token '$'", 1},
      {0, "SELECT a FROM b CROSS JOIN c", "42I00", "Unexpected token 'CROSS'", 1},
      {0, "SELECT a\nFROM t\nWHERE = 1", "42I00", "Unexpected token '='", 3},
      // A quote without its partner on the line is the quote character alone.
      {0, "SELECT a\nFROM t WHERE a = 'x", "42I00", "Unexpected token '''", 2},
      {ANSI, "SELECT a FROM t WHERE a = 'x' AND\nb = 'it''s", "42I00", "Unexpected token '''", 2},
      {0, "UPDATE t SET a = b", "42I00", "Unexpected token 'b'", 1},
      {0, "SELECT a FROM t ORDER BY a WITH RETRY", "ok", "", 0},
      {0, "SELECT a FROM t WITH RETRY", "42I00", "Unexpected token 'WITH'", 1},
      {0, "SELECT a FROM t HINT ALL ROWS AND FIRST ROWS", "42I34", "Multiple row mode hints specified", 1},
      {0, "SELECT a FROM t SUBHINT ALL ROWS HINT FIRST ROWS", "ok", "", 0},
      {0, "SELECT a FROM t HINT ARRAY SIZE 0", "42I37", "Invalid array size 0. Size must be greater than or equal to 1", 1},
      {0, "SELECT a FROM t HINT ARRAY SIZE 0 AND ARRAY SIZE 5", "42I37",
       "Invalid array size 0. Size must be greater than or equal to 1", 1},
      {0, "SELECT a FROM t HINT ARRAY SIZE 5 AND ARRAY SIZE 0", "42I36", "Multiple array size hints specified", 1},
      {0, "SELECT a FROM t HINT BUFFER 0 ROWS", "42I39", "Invalid buffer size 0. Size must be greater than or equal to 1", 1},
      {0, "SELECT a FROM t HINT ARRAY FETCHING AND NO ARRAY FETCHING", "42I35", "Multiple array fetching hints specified", 1},
      {0, "SELECT a FROM t HINT 'x' AND 'y'", "42I40", "Multiple string hints specified", 1},
      {0, "SELECT a FROM t HINT ORDERED AND ORDERED", "42I41", "Multiple ordered hints specified", 1},
      {0, "SELECT a FROM t HINT NO HINTS AND NO HINTS", "42I42", "Multiple 'no hints' hints specified", 1},
      // The projection hands the index hints to the tables at once: no dictionary knows t's keys.
      {0, "SELECT a FROM t HINT USE INDEX 1, 2, 3, 4 ON t", "42I44", "Invalid index number 1 for table 't'", 1},
      {0, "SELECT a FROM t HINT USE INDEX 1, 2, 3, 4, 5 ON t", "42I43",
       "Maximum number of index hints per table (4) exceeded", 1},
      {0, "SELECT a WHERE b = 1", "42I60", "FROM clause not found where expected. Found 'WHERE' instead.", 1},
      {0, "SELECT 1", "42I60", "FROM clause not found where expected.", 1},
      {SQL_PARSE_IMPLICIT_FROM, "SELECT 1", "42I60", "FROM clause is missing", 0},
      {SQL_PARSE_IMPLICIT_FROM, "SELECT t.a WHERE t.b = 1", "ok", "", 0},
      {0, "SELECT a FROM t AS SET WITH 0 ROWS", "QP050", "Invalid maximum rows value: 0", 1},
      {0, "SELECT FOR UPDATE a FROM t UNION SELECT b FROM u", "42I72", "A query in a UNION cannot be a FOR UPDATE query", 1},
      {0, "SELECT a FROM t UNION SELECT FOR UPDATE b FROM u", "42I72", "A query in a UNION cannot be a FOR UPDATE query", 1},
      // An index hint reaches the union through the sort and prepare nodes above it.
      {0, "SELECT a FROM t\nUNION SELECT b FROM u ORDER BY 1 AS PREPARED SET HINT USE INDEX 1 ON t", "42I76",
       "Index hint specified on UNION query", 1},
      {0, "SELECT a FROM (SELECT FOR UPDATE b FROM u) x", "42I56", "Subquery table selected for update", 1},
      {0, "SELECT a FROM t WHERE EXISTS (SELECT b FROM u FOR UPDATE)", "42I56", "Subquery table 'u' selected for update", 1},
      {0, "SELECT a FROM t, u, t", "42I01", "Duplicate table name or alias name 't'", 1},
      {0, "SELECT a FROM t x, u x", "42I01", "Duplicate table name or alias name 'x'", 1},
      {0, "SELECT a FROM t FOR UPDATE GROUP BY a", "42I57", "Table 't' selected for update in grouped query", 1},
      {0, "SELECT a FROM t x FOR UPDATE GROUP BY a", "42I57", "Table 'x' selected for update in grouped query", 1},
      // HAVING takes predicates only: the grammar refuses the WHERE-only ones before the parse aid
      // could (SqlParse.HavingChecksOfTheParseAid).
      {0, "SELECT a FROM t GROUP BY a\nHAVING a REFERS TO u.b", "42I00", "Unexpected token 'REFERS'", 2},
      {0, "SELECT a FROM t GROUP BY a HAVING COUNT(*) > 1 AND _compnr = 1", "42I00", "Unexpected token '_compnr'", 1},
      {0, "DELETE FROM t WHERE a REFERS TO u.b", "42I61", "REFERS TO predicate in WHERE clause of DELETE statement", 1},
      {0, "UPDATE t SET a = 1 WHERE b = 2 AND a REFERS TO u.b", "42I62",
       "REFERS TO predicate in WHERE clause of UPDATE statement", 1},
      {ANSI, "SELECT a FROM t WHERE company_nr IN (1, 2) AND company_nr IN (3)", "42I89",
       "Multiple _compnr IN predicates defined within a query specification", 1},
      {0, "SELECT a || b FROM t", "42I60", "FROM clause not found where expected.", 1},
      {SQL_PARSE_IMPLICIT_FROM, "SELECT t.a || b FROM t", "ok", "", 0},
      {ANSI, "SELECT a || b FROM t", "ok", "", 0},
      {0, "DELETE FROM t WHERE a._compnr = b._compnr", "ok", "", 0},
      // Conditions, expressions and literals.
      {ANSI, "SELECT a FROM t WHERE a ALIKE 'x'", "42I82", "ALIKE predicate is not allowed in parse mode 'ansi'.", 1},
      {0, "SELECT a FROM t WHERE a LIKE 'x' ESCAPE '!'", "42I82",
       "ANSI syntax for LIKE predicate requires parse mode 'ansi'.", 1},
      {ANSI, "SELECT a FROM t WHERE a LIKE 'x' ESCAPE '!'", "ok", "", 0},
      {0, "SELECT a FROM t WHERE a ALIKE 'x' ESCAPE '!'", "ok", "", 0},
      {ANSI, "SELECT a FROM t WHERE a REFERS TO u.b", "42I82", "REFERS TO predicate is not allowed in parse mode 'ansi'.", 1},
      {0, "SELECT a FROM t WHERE _compnr IN (1, 2)", "42I82", "_compnr IN predicate is only allowed in parse mode 'ansi'", 1},
      {0, "SELECT a FROM t WHERE _compnr IN (1, 1000)", "42I79", "Invalid company number 1000", 1},
      {ANSI, "SELECT a FROM t WHERE company_nr IN (1, 1000)", "42I79", "Invalid company number 1000", 1},
      {0, "SELECT a FROM t WHERE _compnr = 999", "ok", "", 0},
      {0, "SELECT a FROM t WHERE _compnr = 1000", "42I79", "Invalid company number 1000", 1},
      {ANSI, "SELECT a FROM t WHERE a LIKE 'x' ESCAPE '!!'", "22019", "Invalid escape character '!!'", 1},
      {0, "SELECT a FROM t WHERE a REFERS TO u.b PATH c", "42I14", "Invalid reference path element 'c'", 1},
      {0, "SELECT CASE WHEN a = 1 THEN NULL END FROM t", "42I85",
       "At least one of the result expressions of a CASE expression must specify a value expression", 1},
      {0, "SELECT CASE WHEN a = 1 THEN NULL ELSE NULL END FROM t", "42I85",
       "At least one of the result expressions of a CASE expression must specify a value expression", 1},
      {0, "SELECT CASE WHEN a = 1 THEN NULL ELSE 0 END FROM t", "ok", "", 0},
      {0, "SELECT CAST(? AS STRING) FROM t", "ok", "", 0},
      {0, "SELECT CAST(a AS STRING) FROM t", "42I00", "STRING type not allowed in CAST", 1},
      {ANSI, "SELECT CAST(a AS CHAR(0)) FROM t", "42I00", "Illegal target string length 0 in CAST specification", 1},
      {0, "SELECT n(1, 2, 3) FROM t", "42I00", "Incorrect number of arguments (3) for substring operator", 1},
      {0, "SELECT -a FROM t", "42I00", "Unexpected token 'a'", 1},
      {0, "SELECT -(5) FROM t", "42I00", "Unexpected token '('", 1},
      {0, "SELECT a FROM t WHERE {a, b} IN (1, 2)", "42I26", "Combined expression in IN predicate", 1},
      {0, "SELECT a FROM t WHERE {a, b} IS NULL", "42I81", "Row value constructor in IS NULL predicate", 1},
      {0, "SELECT a FROM t WHERE {a, b} LIKE 'x'", "42I08", "Combined expression in LIKE predicate", 1},
      {0, "SELECT DATE '2024-02-30' FROM t", "42I24", "Date string '2024-02-30' does not represent a valid date", 1},
      {0, "SELECT DATE '2024-2-3' FROM t", "ok", "", 0},
      {0, "SELECT DATE '2024-02-03 ' FROM t", "42I84", "Invalid date string '2024-02-03 '", 1},
      {0, "SELECT DATE.TO.NUM(2024, 2, 30) FROM t", "42I24", "DATE.TO.NUM(2024,2,30) does not represent a valid date", 1},
      {SQL_PARSE_UTC, "SELECT TIMESTAMP '2024-01-01 24:00:00' FROM t", "42I77",
       "Timestamp string '2024-01-01 24:00:00' does not represent a valid timestamp", 1},
      {SQL_PARSE_UTC, "SELECT TIMESTAMP '2024-01-01  1:00:00' FROM t", "42I78",
       "Invalid timestamp string '2024-01-01  1:00:00'", 1},
      {SQL_PARSE_UTC, "SELECT TIMESTAMP '1969-12-31 23:59:59' FROM t", "22501",
       "Timestamp '1969-12-31 23:59:59' is out of range. Its UTC value should be at least 1970-1-1 0:0:0", 1},
      {ANSI, "SELECT INTERVAL '3x' DAY FROM t", "42I92", "Invalid interval string '3x'", 1},
      {ANSI, "SELECT INTERVAL 'x' DAY FROM t", "42I92", "Invalid interval string 'x'", 1},
      {ANSI, "SELECT INTERVAL '99999999999' DAY FROM t", "42I92",
       "The value of the interval literal ''99999999999'' is out of range", 1},
      {0, "SELECT a FROM t WHERE a = 1e999999", "42I00", "Unexpected token 'e999999'", 1},
      {0, "SELECT a FROM t WHERE a = 1.0e999999", "42I05", "The value of the numeric literal '1.0e999999' is out of range", 1},
  };
  // The checks do not stop the loop, so one run reports each row that differs, with its SQL text
  // to identify it.
  for (const Case &c : cases) {
    Failure f = Parse(c.text, c.flags);
    EXPECT_EQ(f.state, c.state) << c.text;
    EXPECT_EQ(f.text, c.message) << c.text;
    EXPECT_EQ(f.line, c.line) << c.text;
  }
}

// The expressions are read back through Item and the conditions through Where. The first rows fix
// grouping: a - b + c * d is an Add whose left side is the Subtract and whose right side is the
// Multiply, and a & b & c groups from the left.
TEST(SqlParse, Trees) {
  struct Case {
    int32_t flags;
    // The SQL is written with C++ escapes. The text c'A\x41''B' gives AA'B: \x41 is the letter A
    // and the doubled quote is one quote. In c'\x4' one hex digit is too few for an escape, so the
    // backslash goes and x4 stays.
    std::string text;
    // Signs are folded into constants: -5 is one IntegerConst, not a negation node. In n(1, 2) the
    // 2 becomes an Indexing below the Substr, while in n(1; 2) it is the Substr's third operand.
    // Raw constants print in upper case, whichever case the text had.
    std::string dump;
  } cases[] = {
      {0, "a - b + c * d",
       "Add(Subtract(Identifier(a),Identifier(b)),Multiply(Identifier(c),Identifier(d)))"},
      {0, "a & b & c", "Concatenate(Concatenate(Identifier(a),Identifier(b)),Identifier(c))"},
      {ANSI, "a || b & c", "Concatenate(Concatenate(Identifier(a),Identifier(b)),Identifier(c))"},
      {0, "-5", "IntegerConst(-5)"},
      {0, "2147483647", "IntegerConst(2147483647)"},
      {0, "c'A\\x41''B'", "StringConst(AA'B)"},
      {0, "c'\\x4'", "StringConst(x4)"},
      {0, "'it''s'", "StringConst(it's)"},
      {ANSI, "INTERVAL - '3' SECOND", "IntegerConst(-3)"},
      {ANSI, "CAST(a AS CHAR)", "CAST(Identifier(a) AS CHAR(1))"},
      {0, "n(1, 2)", "Substr(Indexing(Identifier(n),IntegerConst(2)),IntegerConst(1),NULL)"},
      {0, "n(1; 2)", "Substr(Identifier(n),IntegerConst(1),IntegerConst(2))"},
      {0, "x'0a1F'", "RawConst(0A1F)"},
      {0, "\"x\"", "StringConst(x)"},
      {ANSI, "\"x\"", "x"},
      {ANSI | SQL_PARSE_NAME_DIGITS, "\"a(12)\"", "Identifier(a(12))"},
      {ANSI, "COALESCE(a, b, 1)", "COALESCE(\n   Identifier(a)\n   Identifier(b)\n   IntegerConst(1)\n)"},
  };
  // Double quotes depend on the mode: "x" is a string constant by default and a name with ANSI,
  // which is why the flags go with each row.
  for (const Case &c : cases) EXPECT_EQ(Item(c.text, c.flags), c.dump) << c.text;

  // NOT binds tighter than AND, and AND tighter than OR, so the Or is outermost and the Not covers
  // only a = 1.
  EXPECT_EQ(Where("NOT a = 1 AND b = 2 OR c = 3"),
            "Or( And( Not( Comparison( ( Identifier(a) ) = ( IntegerConst(1) ) ) ) , "
            "Comparison( ( Identifier(b) ) = ( IntegerConst(2) ) ) ) , "
            "Comparison( ( Identifier(c) ) = ( IntegerConst(3) ) ) )");
  // NOT LIKE has no node of its own but is a Not around the Like, and the parentheses around a
  // leave no trace in the tree.
  EXPECT_EQ(Where("(a) NOT LIKE 'x%'"), "Not( Like( mode: regexp string: Identifier(a) pattern: StringConst(x%) ) )");
  // The pattern's mode is fixed at parse time: the same LIKE that is regexp by default is ansi
  // under the flag.
  EXPECT_EQ(Where("a LIKE 'x%'", ANSI), "Like( mode: ansi string: Identifier(a) pattern: StringConst(x%) )");
  // The list stays one set node and is not expanded into comparisons joined by Or.
  EXPECT_EQ(Where("a IN (1, 2)"), "InSet( expr: Identifier(a) set: ( IntegerConst(1), IntegerConst(2) ) )");
}

// An ON belongs to the nearest join before it that has none yet, so the position of the ONs alone
// decides how the joins nest.
TEST(SqlParse, JoinNestings) {
  // Both joins are open when the first ON comes, so x = 1 goes to b JOIN c, and y = 2 then joins a
  // to that result.
  EXPECT_EQ(Fold(Dump("SELECT * FROM a JOIN b JOIN c ON x = 1 ON y = 2")),
            "Project(MultiJoin(PTJoin(PTTable(Table(a)), PTJoin(PTTable(Table(b)), PTTable(Table(c)), 0, "
            "Comparison( ( Identifier(x) ) = ( IntegerConst(1) ) ) ), 0, "
            "Comparison( ( Identifier(y) ) = ( IntegerConst(2) ) ) )), "
            "SelectList(VTSelectItem(*,NULL,NULL)), 0)");
  // Here the first ON closes its join before the second JOIN is read, so a LEFT JOIN b becomes the
  // left operand. The number before the condition is 1 for LEFT JOIN and 0 for a plain JOIN.
  EXPECT_EQ(Fold(Dump("SELECT * FROM a LEFT JOIN b ON x = 1 JOIN c ON y = 2")),
            "Project(MultiJoin(PTJoin(PTJoin(PTTable(Table(a)), PTTable(Table(b)), 1, "
            "Comparison( ( Identifier(x) ) = ( IntegerConst(1) ) ) ), "
            "PTTable(Table(c)), 0, "
            "Comparison( ( Identifier(y) ) = ( IntegerConst(2) ) ) )), "
            "SelectList(VTSelectItem(*,NULL,NULL)), 0)");
}

// The texts lie on either side of three separate limits: the depth of the parser's stacks, the
// number of pending objects and the nesting of subqueries. The first two are reported as ordinary
// syntax errors, the third has a state of its own.
TEST(SqlParse, Limits) {
  // The parser's stacks stop at 10000 entries: the token at which they ran out.
  std::string deep = "SELECT " + std::string(10001, '(') + "a" + std::string(10001, ')') + " FROM t";
  // The 10001 opening parentheses alone exceed the limit, so the parse fails before it reaches the
  // a, and the token reported is an opening parenthesis.
  Failure f = Parse(deep);
  EXPECT_EQ(f.state, "42I00");
  EXPECT_EQ(f.text, "Unexpected token '('");
  // 200 levels fit in the first stacks, more grow them (the grown block is freed).
  std::string grown = "SELECT a FROM t WHERE " + std::string(300, '(') + "a = 1" + std::string(300, ')');
  // 300 levels are past the first 200 and far below 10000, so this text needs grown stacks and
  // must still parse.
  EXPECT_EQ(Parse(grown).state, "ok");
  // A 101st pending object fails as the parser's own limit does.
  std::string pending = "SELECT a FROM t WHERE a = ";
  // An addition cannot be completed until its parenthesis closes, so each level leaves its left
  // operand waiting; 120 levels are more than the 100 that fit.
  for (int i = 0; i < 120; ++i) pending += "1 + (";
  pending += "1" + std::string(120, ')');
  f = Parse(pending);
  EXPECT_EQ(f.state, "42I00");
  // Only the beginning of the message is compared, as the token at which the limit is met is not
  // part of the expectation.
  EXPECT_EQ(f.text.rfind("Unexpected token '", 0), 0u) << f.text;
  // At the end of the text it is the end's error: a subquery left open 93 levels down reaches the
  // 101st object in the reductions that its end starts (closed, they meet the limit at its ')';
  // two levels less, closed, fit).
  auto open = [](int levels, bool closed) {
    // Builds the given number of open additions with a subquery innermost. Closing takes one
    // parenthesis more than the levels, for the subquery itself: open(91, true) ends in 92 of
    // them.
    std::string s = "SELECT a FROM t WHERE a = ";
    for (int i = 0; i < levels; ++i) s += "1 + (";
    s += "(SELECT b FROM u";
    return closed ? s + std::string(levels + 1, ')') : s;
  };
  EXPECT_EQ(Parse(open(91, true)).state, "ok");
  f = Parse(open(93, true));
  EXPECT_EQ(f.state + " " + f.text, "42I00 Unexpected token ')'");
  // The same text as the one before without its closing parentheses, so the limit is met while the
  // end of the text is being handled, and the state is 42I46 instead of 42I00.
  f = Parse(open(93, false));
  EXPECT_EQ(f.state + " " + f.text + " @" + std::to_string(f.line), "42I46 Unexpected end of statement @1");
  // Nine nested subqueries pass, the tenth does not; siblings do not add up.
  auto nested = [](int n) {
    // Each round puts a subquery into the WHERE of the one before, and the closing parentheses
    // follow together: nested(2) is SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE a IN (SELECT
    // a FROM t)).
    std::string s = "SELECT a FROM t";
    for (int i = 0; i < n; ++i) s += " WHERE a IN (SELECT a FROM t";
    return s + std::string(n, ')');
  };
  // The outer query does not count: this text has ten SELECTs but only nine subqueries.
  EXPECT_EQ(Parse(nested(9)).state, "ok");
  f = Parse(nested(10));
  EXPECT_EQ(f.state, "42I58");
  EXPECT_EQ(f.text, "Statement exceeds maximum number of subqueries: 9");
  std::string siblings = "SELECT a FROM t WHERE a IN (SELECT a FROM t)";
  // With the one already in the text this makes 13 subqueries side by side, more than nine, yet
  // each is only one level deep.
  for (int i = 0; i < 12; ++i) siblings += " AND a IN (SELECT a FROM t)";
  EXPECT_EQ(Parse(siblings).state, "ok");
  // After any failure the next parse is clean.
  EXPECT_EQ(Dump("SELECT a FROM t"), "Project(MultiJoin(PTTable(Table(t))), SelectList(VTSelectItem(a,NULL,NULL)), 0)");
}

// The parse aid refuses a company-number specification and a REFERS TO predicate in HAVING, at
// the predicate's line, the first kind found first: conditions the grammar builds from no text
// (its HAVING reads predicates only), so they are handed to it here.
TEST(SqlParse, HavingChecksOfTheParseAid) {
  // The nodes come from no text that could give them a line, so the helpers set it by hand. Here
  // it goes on the name's part, and the two predicate builders below set it on their own nodes as
  // well.
  auto name = [](const char *text, int32_t line) {
    auto part = std::make_unique<SQLVTSCIdentifier::String>(text);
    part->line = line;
    return std::make_unique<SQLVTSCIdentifier>(std::move(part));
  };
  auto compnr = [&](int32_t line) {
    auto c = std::make_unique<SQLVTSCCompnrSpec>(name("_compnr", line), 100);
    c->line = line;
    return c;
  };
  auto refers = [&](int32_t line) {
    auto r = std::make_unique<SQLVTSCRefers>(std::make_unique<SQLVTSCImplicitRowValueConstr>(name("a", line)),
                                             name("u", line), nullptr, 5, nullptr);
    r->line = line;
    return r;
  };
  // Runs the check on one condition, which it takes over, and returns state, message and line in
  // one string. The context and parse state are new on each call, so one refusal cannot affect the
  // next.
  auto refused = [](std::unique_ptr<SQLVTSCSearchCond> having) {
    SQLStatementContext ctx;
    SQLParseState ps;
    ps.ctx = &ctx;
    try {
      // The select list and the join are empty and the other clauses null, which leaves the HAVING
      // condition as the only thing to refuse.
      build_query_specification(ps, 0, 0, std::make_unique<SQLVTSelectList>(), std::make_unique<SQLVTMultiJoin>(),
                                nullptr, nullptr, std::move(having), nullptr);
    } catch (const SQLExSyntaxError &e) {
      // State, message and line are joined, so a single comparison covers all three.
      return std::string(e.SqlState()) + " " + e.Message().c_str() + " @" + std::to_string(e.Position());
    }
    return std::string("ok");
  };
  EXPECT_EQ(refused(compnr(2)), "42I32 Compnr specification in HAVING clause @2");
  EXPECT_EQ(refused(refers(3)), "42I33 REFERS TO predicate in HAVING clause @3");
  std::unique_ptr<SQLVTSCSearchCond> both = std::make_unique<SQLVTSCAnd>(refers(2), compnr(4));
  EXPECT_EQ(refused(std::move(both)), "42I32 Compnr specification in HAVING clause @4");
}

// Checks what a whole statement adds to its expressions: hints, the default HAVING, the implicit
// FROM, what the context records, and the nodes for sorting, preparing and uniting. The blocks
// parse their own texts and do not build on each other.
TEST(SqlParse, StatementLevel) {
  // Index numbers keep their low byte (checked against t's keys at once, which no dictionary knows).
  try {
    // 257 is 0x101, whose low byte is 1, hence the number 1 in the message. The 2 after it is
    // never reported, since the first invalid number ends the parse.
    Dump("SELECT a FROM t HINT USE INDEX 257, 2 ON t");
    // Reached only if the parse accepts the hint; without it a missing exception would go
    // unnoticed.
    ADD_FAILURE();
  } catch (const SQLExSyntaxError &e) {
    EXPECT_EQ(e.Message(), "Invalid index number 1 for table 't'");
  }
  // The default HAVING COUNT(*) > 0 at level 1 in the default mode only.
  std::string having = "Comparison( ( SetFuncSpec(COUNT(*)) ) > ( IntegerConst(0) ) )";
  // An aggregate without GROUP BY gives one row even over an empty table. The added COUNT(*) > 0
  // is false there, so SUM over no rows gives no row in the default mode.
  EXPECT_NE(Fold(Dump("SELECT SUM(a) FROM t")).find("Filter(Group(MultiJoin(PTTable(Table(t))), NULL, 1), " + having + " )"),
            std::string::npos);
  // COUNT is left alone, so that counting an empty table still gives a row with 0.
  EXPECT_EQ(Fold(Dump("SELECT COUNT(a) FROM t")).find(having), std::string::npos);
  EXPECT_EQ(Fold(Dump("SELECT SUM(a) FROM t", ANSI)).find(having), std::string::npos);
  // The MAX stands in a subquery, below level 1, so nothing is added to it.
  EXPECT_EQ(Fold(Dump("SELECT a FROM t WHERE a IN (SELECT MAX(b) FROM u)")).find(having), std::string::npos);
  // Implicit FROM adds the table of t.col once.
  EXPECT_EQ(Dump("SELECT t.a, t.b", SQL_PARSE_IMPLICIT_FROM),
            "Project(MultiJoin(PTTable(Table(t))), SelectList(VTSelectItem(t.a,NULL,NULL), VTSelectItem(t.b,NULL,NULL)), 0)");
  // The join check takes company_nr in parse mode 'ansi' only.
  EXPECT_EQ(Parse("SELECT a FROM t a, u b WHERE a._compnr = b._compnr", SQL_PARSE_DROP_DUPLICATES).state, "ok");
  // A company number compared with an ordinary column of another table is refused, while _compnr
  // on both sides is accepted above.
  EXPECT_EQ(Parse("SELECT a FROM t a, u b WHERE a._compnr = b.x").text, "Multi _compnr join used in the WHERE clause");
  // The statement type, the tables and the shared row-limit parameter reach the context.
  SQLStatementContext ctx;
  auto root = sql_parse_text("UPDATE t SET a = :n WHERE b = 1", 0, ctx);
  EXPECT_EQ(ctx.type, SQLStatementContext::UPDATE);
  // This must stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(ctx.tables.size(), 1u);
  EXPECT_EQ(ctx.tables[0]->TableName(), "t");
  SQLStatementContext ctx2;
  root = sql_parse_text("SELECT a FROM t WHERE b = :n AS SET WITH :n ROWS", 0, ctx2);
  // The name :n stands in the condition and in the row limit, and both uses are one parameter; two
  // would mean that the limit had made its own.
  EXPECT_EQ(ctx2.NamedParameters().size(), 1u);
  // The limit is recorded as a parameter and not as a number, because its value is not known when
  // the text is parsed.
  EXPECT_EQ(ctx2.set_size.kind, SQLSetSize::PARAMETER);
  SQLStatementContext ctx3;
  root = sql_parse_text("DELETE FROM t", 0, ctx3);
  EXPECT_EQ(ctx3.type, SQLStatementContext::DELETE);
  // The statement wrappers over the query (whose own dump is the projection's).
  EXPECT_EQ(Fold(Dump("SELECT a FROM t ORDER BY a DESC, 2 WITH RETRY AS PREPARED SET"))
                .rfind("VTPrepare( Child: VTSort( SortSpecs: SortSpec(a, DESCENDING) SortSpec(2, ASCENDING) "
                       "Child: ",
                       0),
            0u);
  // Unions are left-deep.
  std::string unions = Fold(Dump("SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v"));
  // A search backwards from position 0 can match only at the start, so this tests the prefix. The
  // last operator written, UNION ALL, is the root, and the plain UNION before it is its left
  // child.
  EXPECT_EQ(unions.rfind("VTUnion( All: True LeftChild: VTUnion( All: False LeftChild: ", 0), 0u) << unions;
  // The first RightChild belongs to the inner union and must hold u; the second belongs to the
  // outer one and must hold v.
  size_t t = unions.find("TableName: t"), r1 = unions.find("RightChild: "), u = unions.find("TableName: u"),
         r2 = unions.find("RightChild: ", r1 + 1), v = unions.find("TableName: v");
  // A text that is not found has the largest size_t as its position, so it cannot be less than the
  // next one. The chain with the last test thus also proves that all five were found.
  EXPECT_TRUE(t < r1 && r1 < u && u < r2 && r2 < v && v != std::string::npos) << unions;
  // A company-number list runs the query so far once per distinct number, under the query's own
  // projection.
  std::string list = std::regex_replace(
      Fold(Dump("SELECT a FROM t WHERE company_nr IN (3, 1, 3, 2) AND a = 1", ANSI)), std::regex("id=[0-9]+"),
      "id=N");
  // The list 3, 1, 3, 2 becomes 3 1 2: the repeated 3 is dropped and the order of first appearance
  // is kept, not sorted. The parameter's id was replaced by N above, so its actual number does not
  // matter.
  size_t at = list.find("VTMultiCompnrUnion( CompnrParam: Parameter(id=N,VSQL_INTEGER) CompnrList: 3 1 2 "
                        "Child: ");
  EXPECT_NE(at, std::string::npos) << list;
  // The union must not be the root, since the query's own projection is printed before it.
  EXPECT_GT(at, 0u) << list;
}

// Timestamps against Python's datetime with zoneinfo over the same zone files (UTC and a zone with
// summer time, local time being the zone set).
TEST(SqlParse, TimestampsMatchPython) {
  // The stamps lie at the edges. In Amsterdam 2024-03-31 03:00:00 is the first second of summer
  // time, and 2024-10-27 01:59:59 is the last before the hour that occurs twice. As UTC,
  // 2038-01-19 03:14:07 is 2147483647, the largest signed 32-bit value.
  const std::vector<std::string> stamps = {"2024-01-01 00:00:00", "2024-07-01 12:30:59", "2024-03-31 03:00:00",
                                           "2024-10-27 01:59:59", "2038-01-19 03:14:07", "1970-01-01 00:00:00"};
  for (const char *zone : {"/usr/share/zoneinfo/UTC", "/usr/share/zoneinfo/Europe/Amsterdam"}) {
    // The zone has to be set before the parses below, which read their timestamps as local time.
    // Python opens the same zone file itself and does not depend on this setting.
    al_settz(zone);
    al_tzset();
    // The line end after the import is needed: Python does not accept a for statement behind a
    // semicolon on the same line.
    std::string cmd = "python3 -c \"import datetime, zoneinfo\nfor s in [";
    for (const std::string &s : stamps) cmd += "'" + s + "',";
    cmd += std::string("]: print(int(datetime.datetime.strptime(s, '%Y-%m-%d %H:%M:%S').replace(tzinfo=zoneinfo.ZoneInfo.from_file(open('") +
           zone + "', 'rb'))).timestamp()))\"";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Python prints one number per stamp in the order of the list, so each round reads exactly the
    // line that belongs to its stamp.
    for (const std::string &stamp : stamps) {
      char buf[64] = {};
      // Missing output, for instance when Python could not run the script, stops the test here
      // instead of being converted to 0.
      ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
      long long expected = std::atoll(buf);
      // A local time can fall before the epoch in UTC: 1970-01-01 00:00:00 in Amsterdam, one hour
      // ahead, is -3600. Such a stamp has no constant to compare and must be refused as out of
      // range.
      if (expected < 0) {
        EXPECT_EQ(Parse("SELECT TIMESTAMP '" + stamp + "' FROM t").state, "22501") << zone << " " << stamp;
        continue;
      }
      EXPECT_EQ(Item("TIMESTAMP '" + stamp + "'"), "TimestampConst(" + std::to_string(expected) + ")")
          << zone << " " << stamp;
      // Parse flag 0x100 reads the same text as UTC.
      if (std::string(zone).ends_with("/UTC"))
        EXPECT_EQ(Item("TIMESTAMP '" + stamp + "'", SQL_PARSE_UTC), "TimestampConst(" + std::to_string(expected) + ")");
    }
    pclose(p);
  }
  // The loop ends with the Amsterdam zone set, so UTC is put back for whatever runs afterwards.
  al_settz("/usr/share/zoneinfo/UTC");
  al_tzset();
}
