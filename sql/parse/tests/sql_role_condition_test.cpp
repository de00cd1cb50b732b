// Role-restriction conditions: the scanner's tokens, the trees the parse builds (golden dumps), the
// errors with state and text, and the truth of the checked, converted conditions over the stored
// rows of t against sqlite3's answers for the written equivalent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_role_condition.h"
#include "sql/parse/tests/sql_role_conditions.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// "<code>:<text>" per token, blank-separated.
std::string Tokens(const std::string &text) {
  SQLRoleScanState scan;
  sql_scyy_scan_bytes(scan, text.data(), text.size());
  std::string out;
  for (int code; (code = sql_scyylex(scan)) != 0;) out += (out.empty() ? "" : " ") + std::to_string(code) + ":" + scan.token;
  return out;
}

// The folded dump of the parsed condition (the language flag after a bar when set), or
// "<state> <native> <text>" of the failure.
std::string Parsed(const std::string &text) {
  RoleTestTable t = RoleTableT();
  SQLRoleLanguage language;
  try {
    SQLVTSCSearchCondPtr cond = parse_role_condition(language, text.c_str(), t);
    if (!cond) return "NULL";
    SQLTraceCapture capture(1);
    cond->Dump();
    return Folded(capture.Text()) + (language.used ? " | used" : "");
  } catch (const SQLException &x) {
    return std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message();
  }
}

}  // namespace

TEST(SqlRoleCondition, ScannerTokens) {
  struct Case {
    const char *text, *tokens;
  } cases[] = {
      {"& * = > ( < - + ) / \\", "260:& 261:* 263:= 264:> 267:( 268:< 270:- 272:+ 273:) 274:/ 262:\\"},
      {">= <= <> != >=<", "265:>= 269:<= 271:<> 271:!= 265:>= 268:<"},
      // A keyword of any case; a longer name wins.
      {"AnD oR andx or_ and.x and$", "258:AnD 259:oR 266:andx 266:or_ 266:and.x 266:and$"},
      // Names: full stops inside, one closing dollar sign.
      {"_a1.b$ a$b a$$", "266:_a1.b$ 266:a$ 266:b 266:a$ 36:$"},
      // Numbers: an exponent only after a full stop; a lone full stop and ! are their own codes.
      {"12e5 1.e 1.5e+3 .5E-2 7. 1.5e+ . !", "276:12 266:e5 277:1. 266:e 277:1.5e+3 277:.5E-2 277:7. 277:1.5 266:e 272:+ 46:. 33:!"},
      // Strings keep their quotes; a doubled quote stays inside; one kind holds the other.
      {"'it''s' \"say \"\"hi\"\"\" 'a\"b' \"\"", "275:'it''s' 275:\"say \"\"hi\"\"\" 275:'a\"b' 275:\"\""},
      // A quote not closed on its line is its own code, and the scan goes on after it.
      {"\"ab\ncd\" 'x", "34:\" 266:ab 266:cd 34:\" 39:' 266:x"},
      {"'a''' 'a'' b", "275:'a''' 275:'a' 39:' 266:b"},
      // Blanks, tabs and line ends are skipped; a carriage return is not.
      {" \t\na\r\n", "266:a 13:\r"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(SqlRoleCondition, TreesAsDumps) {
  struct Case {
    const char *text, *dump;
  } cases[] = {
      // AND binds before OR.
      {"a = 1 OR b = 2 AND c = 3",
       "Or( Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) ) , And( Comparison( ( ColumnRef(0,2) ) = "
       "( IntegerConst(2) ) ) , Comparison( ( ColumnRef(0,3) ) = ( IntegerConst(3) ) ) ) )"},
      {"(a = 1 OR b = 2) AND c = 3",
       "And( Or( Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) ) , Comparison( ( ColumnRef(0,2) ) = "
       "( IntegerConst(2) ) ) ) , Comparison( ( ColumnRef(0,3) ) = ( IntegerConst(3) ) ) )"},
      // * binds before + and &, which group from the left.
      {"a + 1 * 2 & s = s",
       "Comparison( ( Concatenate(Add(ColumnRef(0,1),Multiply(IntegerConst(1),IntegerConst(2))),ColumnRef(0,6)) ) = "
       "( ColumnRef(0,6) ) )"},
      {"a - 1 - 2 = 0",
       "Comparison( ( Subtract(Subtract(ColumnRef(0,1),IntegerConst(1)),IntegerConst(2)) ) = ( IntegerConst(0) ) )"},
      // A sign belongs to the literal, with or without a blank.
      {"a = -5", "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(-5) ) )"},
      {"a = - 5", "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(-5) ) )"},
      {"a - -5 = 2147483647",
       "Comparison( ( Subtract(ColumnRef(0,1),IntegerConst(-5)) ) = ( IntegerConst(2147483647) ) )"},
      {"r >= -1.5e1", "Comparison( ( ColumnRef(0,8) ) >= ( RealConst(-15.000000) ) )"},
      // Reals with nothing after the full stop, nothing before it, an exponent after either.
      {"r = 7. OR r = .5E-2 OR r = 1.e2 OR r = 0.",
       "Or( Comparison( ( ColumnRef(0,8) ) = ( RealConst(7.000000) ) ) , Comparison( ( ColumnRef(0,8) ) = "
       "( RealConst(0.005000) ) ) , Comparison( ( ColumnRef(0,8) ) = ( RealConst(100.000000) ) ) , Comparison( "
       "( ColumnRef(0,8) ) = ( RealConst(0.000000) ) ) )"},
      // The six operators; <> and != are one.
      {"a <> 1", "Comparison( ( ColumnRef(0,1) ) <> ( IntegerConst(1) ) )"},
      {"a != 1", "Comparison( ( ColumnRef(0,1) ) <> ( IntegerConst(1) ) )"},
      {"a < 1 AND a > 1 AND a <= 1 AND a >= 1",
       "And( Comparison( ( ColumnRef(0,1) ) < ( IntegerConst(1) ) ) , Comparison( ( ColumnRef(0,1) ) > "
       "( IntegerConst(1) ) ) , Comparison( ( ColumnRef(0,1) ) <= ( IntegerConst(1) ) ) , Comparison( "
       "( ColumnRef(0,1) ) >= ( IntegerConst(1) ) ) )"},
      // Parentheses around a condition and around an expression.
      {"((a) = (1))", "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) )"},
      // Strings: the quotes go, a doubled quote is one; a double-quoted text is a string, not a name.
      {"s = 'it''s'", "Comparison( ( ColumnRef(0,6) ) = ( StringConst(it's) ) )"},
      {"\"n\" = 'a\"b'", "Comparison( ( StringConst(n) ) = ( StringConst(a\"b) ) )"},
      {"s = \"say \"\"hi\"\"\"", "Comparison( ( ColumnRef(0,6) ) = ( StringConst(say \"hi\") ) )"},
      // A name is looked up whole.
      {"x.y$ = 1", "Comparison( ( ColumnRef(0,10) ) = ( IntegerConst(1) ) )"},
      // A multi-language column is read in the record's language, which it marks used.
      {"ml = 'x'",
       "Comparison( ( MLOneLang(ParameterRef(Parameter(id=N,VSQL_INTEGER)),ColumnRef(0,9)) ) = ( StringConst(x) ) ) | used"},
  };
  for (const Case &c : cases) EXPECT_EQ(Parsed(c.text), c.dump) << c.text;
}

TEST(SqlRoleCondition, Errors) {
  struct Case {
    std::string text;
    const char *error;
  } cases[] = {
      {"", "QR000 217 Unexpected end of condition"},
      {" \t\n", "QR000 217 Unexpected end of condition"},
      {"a = 1 AND", "QR000 217 Unexpected end of condition"},
      {"(a = 1", "QR000 217 Unexpected end of condition"},
      {"a", "QR000 217 Unexpected end of condition"},
      // A sign before a column fails at the column.
      {"-a = 1", "QR000 217 Unexpected token 'a'"},
      {"a = -b", "QR000 217 Unexpected token 'b'"},
      {"a = -'x'", "QR000 217 Unexpected token ''x''"},
      {"a == 1", "QR000 217 Unexpected token '='"},
      {"a = 1;", "QR000 217 Unexpected token ';'"},
      // A comparison is never chained; a condition is no operand.
      {"a = 1 = 2", "QR000 217 Unexpected token '='"},
      {"(a = 1) + 1 = 2", "QR000 217 Unexpected token '+'"},
      {"a = 1)", "QR000 217 Unexpected token ')'"},
      {"a = 1\r", "QR000 217 Unexpected token '\r'"},
      {"s = 'abc", "QR000 217 Unexpected token '''"},
      {"a = 1 AND b = 2 OR 1", "QR000 217 Unexpected end of condition"},
      {"t.col = 1", "QR002 217 Table t has no column 't.col'"},
      {"A = 1", "QR002 217 Table t has no column 'A'"},
      {"b = 1 OR x.y = 1", "QR002 217 Table t has no column 'x.y'"},
      {"a = 99999999999", "QR001 217 Integer literal 99999999999 is out of range"},
      {"a = 2147483648", "QR001 217 Integer literal 2147483648 is out of range"},
      {"a = -2147483648", "QR001 217 Integer literal 2147483648 is out of range"},
      {"r = 1.5e999", "QR001 217 Real literal 1.5e999 is out of range"},
      {"r = -1.5e-999", "QR001 217 Real literal 1.5e-999 is out of range"},
      // Beyond 10000 entries of the parser's stacks.
      {std::string(10001, '(') + "a = 1" + std::string(10001, ')'), "QR000 217 Unexpected token '('"},
  };
  for (const Case &c : cases) EXPECT_EQ(Parsed(c.text), c.error) << c.text.substr(0, 40);
}

TEST(SqlRoleCondition, LongTextsAndOneParseAfterAnother) {
  // Deep nesting within the stacks, and a literal far longer than any buffer.
  std::string deep = std::string(4000, '(') + "a = 1" + std::string(4000, ')');
  EXPECT_EQ(Parsed(deep), "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) )");
  std::string word(100000, 'x');
  EXPECT_EQ(Parsed("s = '" + word + "'"), "Comparison( ( ColumnRef(0,6) ) = ( StringConst(" + word + ") ) )");
  // A failed parse leaves nothing for the next one.
  EXPECT_EQ(Parsed("a = (1"), "QR000 217 Unexpected end of condition");
  EXPECT_EQ(Parsed("b = 2"), "Comparison( ( ColumnRef(0,2) ) = ( IntegerConst(2) ) )");
  // Leading zeros are digits like the others.
  EXPECT_EQ(Parsed("a = 00000000000002147483647"), "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(2147483647) ) )");
}

TEST(SqlRoleCondition, RunTimeRowsMatchSqlite) {
  for (const RoleRow &r : RoleRows()) {
    EXPECT_EQ(RoleTrueRows(r.text), r.rows) << r.text;
    std::string answer = CommandOutput("sqlite3 :memory: \"" + SqliteScript(r.sql) + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(answer, r.rows) << r.text << ": sqlite3 answers '" << answer << "'";
  }
}

TEST(SqlRoleCondition, MultiLanguageColumnReadsTheRecordsLanguage) {
  RoleTestTable t = RoleTableT();
  SQLRoleLanguage language;
  SQLVTSCSearchCondPtr cond = parse_role_condition(language, "a = 1", t);
  EXPECT_EQ(language.used, 0);
  cond = parse_role_condition(language, "ml = 'x' OR a = 1", t);
  EXPECT_EQ(language.used, 1);
  // The run-time condition reads the column in the language the record holds when it is built.
  cond->CheckArrays();
  cond->CheckTypes();
  language.parameter.SetInteger(3);
  SQLRSSCSearchCondPtr rs = cond->CreateRSSearchCond();
  ASSERT_TRUE(rs);
  SQLTraceCapture capture(1);
  rs->Dump();
  std::string text = Folded(capture.Text());
  EXPECT_EQ(text.substr(0, 27), "Or( Comparison MLOneLang(3(") << text;
}
