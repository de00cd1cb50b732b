// CASE and COALESCE in parsed conditions: the trees after the checks and the run-time expressions
// they convert to (golden dumps), the errors with state, text and line, and the values over stored
// rows of t LEFT JOIN u against sqlite3's answers for the same text.
#include <gtest/gtest.h>

#include <string>

#include "sql/parse/tests/sql_parse_conditions.h"
#include "sql/vt/sql_vtsc_case.h"
#include "tests/test_util.h"

using namespace ntv_test;

TEST(SqlParseCase, TreesAfterTheChecksAndConverted) {
  struct Case {
    const char *cond;
    int32_t map_flags;
    const char *checked;
    const char *converted;
  } cases[] = {
      // The results' common type is REAL; the implicit cast leaves 1 an integer constant.
      {"CASE WHEN a = 1 THEN 1 ELSE 2.5 END = r", 0,
       "Comparison( ( SearchedCase( CASE WHEN Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) ) THEN "
       "IntegerConst(1) ELSE RealConst(2.500000) ) ) = ( ColumnRef(0,8) ) )",
       "Comparison SearchedCase( CASE WHEN Comparison ColumnRef(0,1) EQUAL IntegerConst(Int:1) THEN "
       "IntegerConst(Int:1) ELSE RealConst(Real:2.500000) ) EQUAL ColumnRef(0,8)"},
      // Two WHEN clauses, no ELSE.
      {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END = s", 0,
       "Comparison( ( SimpleCase( CASE ColumnRef(0,1) WHEN IntegerConst(1) THEN StringConst(x) WHEN IntegerConst(2) "
       "THEN StringConst(y) ELSE NULL ) ) = ( ColumnRef(0,6) ) )",
       "Comparison SimpleCase( CASE ColumnRef(0,1) WHEN IntegerConst(Int:1) THEN StringConst(Str(1):'x') WHEN "
       "IntegerConst(Int:2) THEN StringConst(Str(1):'y') ELSE NULL ) EQUAL ColumnRef(0,6)"},
      // A WHEN parameter takes the operand's type.
      {"CASE d WHEN ? THEN 1 END = 1", 0,
       "Comparison( ( SimpleCase( CASE ColumnRef(0,7) WHEN ParameterRef(Parameter(id=N,VSQL_DATE)) THEN "
       "IntegerConst(1) ELSE NULL ) ) = ( IntegerConst(1) ) )",
       "Comparison SimpleCase( CASE ColumnRef(0,7) WHEN ParameterRef( Parameter(id=N,VSQL_DATE) ) THEN "
       "IntegerConst(Int:1) ELSE NULL ) EQUAL IntegerConst(Int:1)"},
      // Two STRING values stay STRING (with an ML STRING one the comparison is refused: see Errors).
      {"COALESCE(s, s) = 'x'", 0x200,
       "Comparison( ( COALESCE( ColumnRef(0,6) ColumnRef(0,6) ) ) = ( StringConst(x) ) )",
       "Comparison Coalesce( ColumnRef(0,6) ColumnRef(0,6) ) EQUAL StringConst(Str(1):'x')"},
      {"COALESCE(a, 1.5) = 2", 0, "Comparison( ( COALESCE( ColumnRef(0,1) RealConst(1.500000) ) ) = ( IntegerConst(2) ) )",
       "Comparison Coalesce( ColumnRef(0,1) RealConst(Real:1.500000) ) EQUAL IntegerConst(Int:2)"},
  };
  for (const Case &c : cases) {
    CheckedCondition checked = CheckWhere(c.cond, SQL_PARSE_ANSI, c.map_flags);
    EXPECT_EQ(checked.Dump(), c.checked) << c.cond;
    EXPECT_EQ(checked.Converted(), c.converted) << c.cond;
  }
}

TEST(SqlParseCase, Errors) {
  struct Case {
    const char *cond;
    const char *error;
    int32_t map_flags = 0;
  } cases[] = {
      {"CASE WHEN a = 1 THEN 'a'\nELSE 5 END = 1", "42T27 Type conflict on result expressions of SEARCHED CASE expression @1"},
      {"CASE WHEN a = 1 THEN NULL END = 1",
       "42I85 At least one of the result expressions of a CASE expression must specify a value expression @1"},
      {"CASE d WHEN\n'abc' THEN 1 END = 1", "42T27 When operand is not comparable with case operand in case expression @2"},
      {"CASE a WHEN 1 THEN 2 WHEN\n'x' THEN 3 END = 1",
       "42T27 When operand is not comparable with case operand in case expression @2"},
      {"COALESCE(arr,\na) = 1",
       "42I48 All result expressions of a COALESCE expression must be non-array values or array values of the same "
       "depth @2"},
      {"CASE WHEN a = 1 THEN arr\nELSE arr3 END = 1",
       "42I48 All result expressions of a SEARCHED CASE expression must be non-array values or array values of the "
       "same depth @2"},
      {"CASE a WHEN arr THEN 1 END = 1",
       "42I48 The CASE operand of a SIMPLE CASE expression and all WHEN operands must be non-array values or array "
       "values of the same depth @1"},
      // The common type of STRING and ML STRING is ML STRING, which a string does not compare with.
      {"COALESCE(s, ml) = 'x'", "42T01 Incompatible types for comparison operator '=' @1", 0x200},
      {"CASE k WHEN 1 THEN 1 END = 1", "42I10 Combined column 'k' used in expression @1"},
      {"COALESCE(a, k) = 1", "42I10 Combined column 'k' used in expression @1"},
      {"CASE a WHEN 1 THEN k END = 1", "42I10 Combined column 'k' used in expression @1"},
      {"CASE a WHEN k THEN 1 END = 1", "42I10 Combined column 'k' used in expression @1"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CheckWhere(c.cond, SQL_PARSE_ANSI, c.map_flags).Dump(), c.error) << c.cond;
}

// The rows for which a condition over a CASE is TRUE, here and in sqlite3 (the same text).
TEST(SqlParseCase, RunTimeRowsMatchSqlite) {
  struct Case {
    const char *cond;
    const char *rows;
  } cases[] = {
      {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END = 'y'", "3 4"},
      {"CASE WHEN b > 5 THEN 1 ELSE 0 END = 1", "2 6"},
      // No ELSE: NULL where no WHEN holds (and a NULL b holds none).
      {"CASE WHEN b > 5 THEN 1 END IS NULL", "1 3 4 5"},
      {"CASE a WHEN 1 THEN 1.5 ELSE 2 END = 1.5", "1 2"},
      // The outer join's missing rows and the stored NULL.
      {"COALESCE(v, 0) = 0", "3 4 5"},
      {"COALESCE(b, a) = 3", "3 5"},
      {"COALESCE(b, a, 7) = 7", "6"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TrueRows(c.cond, JoinedRows()), c.rows) << c.cond;
    std::string answer = CommandOutput("sqlite3 :memory: \"" + SqliteScript(c.cond) + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(answer, c.rows) << c.cond << ": sqlite3 answers '" << answer << "'";
  }
}
