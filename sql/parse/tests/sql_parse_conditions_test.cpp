// Search conditions of parsed statements: the trees after the checks and the run-time conditions
// they convert to (golden dumps), the errors with state, text and line, and the truth of the
// run-time conditions over stored rows of t LEFT JOIN u against sqlite3's answers for the written
// equivalent.
#include <gtest/gtest.h>

#include <string>

#include "sql/parse/tests/sql_parse_conditions.h"
#include "tests/test_util.h"

using namespace ntv_test;

// Each condition is parsed and checked once, then compared in two text forms, so a case shows
// which step makes a rewrite. Flattened ANDs and rows cut to equal length already show in the
// checked tree, while #< is still one Comparison there and becomes an And of element comparisons
// only on conversion. Ranges are also simplified on conversion: {a, b} BETWEEN {1, 5} AND {1, 9}
// has equal leading bounds, so it becomes a = 1 together with b BETWEEN 5 AND 9.
TEST(SqlParseConditions, TreesAfterTheChecksAndConverted) {
  struct Case {
    // The bare condition, without the WHERE keyword.
    const char *cond;
    // Either SQL_PARSE_ANSI or 0. The flag changes the meaning of LIKE: with it the tree says
    // "mode: ansi", with 0 "mode: regexp". The _compnr cases also run with 0.
    int32_t flags;
    // The text of the tree once the checks have run, "NULL" when no condition remains. Parameter
    // ids stand as N, so the expected text pins no particular number.
    const char *checked;
    // The text of the run-time condition made from that tree. Operators are spelled as words and
    // constants carry their type, so 1.5 reads RealConst(Real:1.500000) here and
    // RealConst(1.500000) in the checked form.
    const char *converted;
  } cases[] = {
      // Nested ANDs flatten, left operands first; an OR stays one conjunct.
      {"a = 1 AND (b = 2 AND c = 3)", SQL_PARSE_ANSI,
       "And( Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) ) , Comparison( ( ColumnRef(0,2) ) = "
       "( IntegerConst(2) ) ) , Comparison( ( ColumnRef(0,3) ) = ( IntegerConst(3) ) ) )",
       "And( Comparison ColumnRef(0,1) EQUAL IntegerConst(Int:1) Comparison ColumnRef(0,2) EQUAL IntegerConst(Int:2) "
       "Comparison ColumnRef(0,3) EQUAL IntegerConst(Int:3) )"},
      {"(a = 1 OR b = 2) AND c = 3", SQL_PARSE_ANSI,
       "And( Or( Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) ) , Comparison( ( ColumnRef(0,2) ) = "
       "( IntegerConst(2) ) ) ) , Comparison( ( ColumnRef(0,3) ) = ( IntegerConst(3) ) ) )",
       "And( Or( Comparison ColumnRef(0,1) EQUAL IntegerConst(Int:1) Comparison ColumnRef(0,2) EQUAL IntegerConst(Int:2) "
       ") Comparison ColumnRef(0,3) EQUAL IntegerConst(Int:3) )"},
      // A company-number specification leaves: alone nothing remains, beside a comparison the
      // comparison alone.
      {"_compnr = 100", 0, "NULL", "NULL"},
      {"_compnr = 100 AND a = 1", 0, "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) )",
       "Comparison ColumnRef(0,1) EQUAL IntegerConst(Int:1)"},
      {"NOT (a = 1 AND b = 2)", SQL_PARSE_ANSI,
       "Not( And( Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) ) , Comparison( ( ColumnRef(0,2) ) = "
       "( IntegerConst(2) ) ) ) )",
       "Not( And( Comparison ColumnRef(0,1) EQUAL IntegerConst(Int:1) Comparison ColumnRef(0,2) EQUAL "
       "IntegerConst(Int:2) ) )"},
      // The common type: an INTEGER column against REAL is read as REAL (the implicit cast keeps the
      // column, which evaluation widens); an untyped parameter against a DATE becomes a DATE.
      {"a = 1.5", SQL_PARSE_ANSI, "Comparison( ( ColumnRef(0,1) ) = ( RealConst(1.500000) ) )",
       "Comparison ColumnRef(0,1) EQUAL RealConst(Real:1.500000)"},
      {"d < ?", SQL_PARSE_ANSI, "Comparison( ( ColumnRef(0,7) ) < ( ParameterRef(Parameter(id=N,VSQL_DATE)) ) )",
       "Comparison ColumnRef(0,7) LESS_THAN ParameterRef( Parameter(id=N,VSQL_DATE) )"},
      // Rows are cut to the shorter one; #< is an AND of element comparisons.
      {"{a, b, c} = {1, 2}", SQL_PARSE_ANSI,
       "Comparison( ( ColumnRef(0,1), ColumnRef(0,2) ) = ( IntegerConst(1), IntegerConst(2) ) )",
       "Comparison ColumnRef(0,1) ColumnRef(0,2) EQUAL IntegerConst(Int:1) IntegerConst(Int:2)"},
      {"{a, b} #< {1, 2}", SQL_PARSE_ANSI,
       "Comparison( ( ColumnRef(0,1), ColumnRef(0,2) ) #< ( IntegerConst(1), IntegerConst(2) ) )",
       "And( Comparison ColumnRef(0,1) LESS_THAN IntegerConst(Int:1) Comparison ColumnRef(0,2) LESS_THAN "
       "IntegerConst(Int:2) )"},
      {"{a, b} #>= {1, 2}", SQL_PARSE_ANSI,
       "Comparison( ( ColumnRef(0,1), ColumnRef(0,2) ) #>= ( IntegerConst(1), IntegerConst(2) ) )",
       "And( Comparison ColumnRef(0,1) GREATER_THAN_OR_EQUAL IntegerConst(Int:1) Comparison ColumnRef(0,2) "
       "GREATER_THAN_OR_EQUAL IntegerConst(Int:2) )"},
      // A combined column against a row and against one value (its leading part).
      {"k = {1, 5}", SQL_PARSE_ANSI,
       "Comparison( ( ColumnRef(0,4), ColumnRef(0,5) ) = ( IntegerConst(1), IntegerConst(5) ) )",
       "Comparison ColumnRef(0,4) ColumnRef(0,5) EQUAL IntegerConst(Int:1) IntegerConst(Int:5)"},
      {"k = 1", SQL_PARSE_ANSI, "Comparison( ( ColumnRef(0,4) ) = ( IntegerConst(1) ) )",
       "Comparison ColumnRef(0,4) EQUAL IntegerConst(Int:1)"},
      // The ranges.
      {"a BETWEEN 1 AND 10", SQL_PARSE_ANSI,
       "Between( expr: ( ColumnRef(0,1) ) lower: ( IntegerConst(1) ) upper: ( IntegerConst(10) ) )",
       "Between( ColumnRef(0,1) BETWEEN IntegerConst(Int:1) AND IntegerConst(Int:10) )"},
      {"a BETWEEN 5 AND 5", SQL_PARSE_ANSI,
       "Between( expr: ( ColumnRef(0,1) ) lower: ( IntegerConst(5) ) upper: ( IntegerConst(5) ) )",
       "Comparison ColumnRef(0,1) EQUAL IntegerConst(Int:5)"},
      {"{a, b} BETWEEN {1, 5} AND {1, 9}", SQL_PARSE_ANSI,
       "Between( expr: ( ColumnRef(0,1), ColumnRef(0,2) ) lower: ( IntegerConst(1), IntegerConst(5) ) upper: "
       "( IntegerConst(1), IntegerConst(9) ) )",
       "And( Comparison ColumnRef(0,1) EQUAL IntegerConst(Int:1) Between( ColumnRef(0,2) BETWEEN IntegerConst(Int:5) "
       "AND IntegerConst(Int:9) ) )"},
      {"{a, b, c} BETWEEN {1, 2} AND {3}", SQL_PARSE_ANSI,
       "Between( expr: ( ColumnRef(0,1), ColumnRef(0,2), ColumnRef(0,3) ) lower: ( IntegerConst(1), IntegerConst(2) ) "
       "upper: ( IntegerConst(3) ) )",
       "And( Comparison ColumnRef(0,1) ColumnRef(0,2) GREATER_THAN_OR_EQUAL IntegerConst(Int:1) IntegerConst(Int:2) "
       "Comparison ColumnRef(0,1) LESS_THAN_OR_EQUAL IntegerConst(Int:3) )"},
      {"{a, b} INRANGE {1, 5} AND {3, 9}", SQL_PARSE_ANSI,
       "InRange( expr: ( ColumnRef(0,1), ColumnRef(0,2) ) lower: ( IntegerConst(1), IntegerConst(5) ) upper: "
       "( IntegerConst(3), IntegerConst(9) ) )",
       "And( Between( ColumnRef(0,1) BETWEEN IntegerConst(Int:1) AND IntegerConst(Int:3) ) Between( ColumnRef(0,2) "
       "BETWEEN IntegerConst(Int:5) AND IntegerConst(Int:9) ) )"},
      {"{a, b} INRANGE {1, 5} AND {3}", SQL_PARSE_ANSI,
       "InRange( expr: ( ColumnRef(0,1), ColumnRef(0,2) ) lower: ( IntegerConst(1), IntegerConst(5) ) upper: "
       "( IntegerConst(3) ) )",
       "And( Between( ColumnRef(0,1) BETWEEN IntegerConst(Int:1) AND IntegerConst(Int:3) ) Comparison ColumnRef(0,2) "
       "GREATER_THAN_OR_EQUAL IntegerConst(Int:5) )"},
      {"a BETWEEN 1 AND 2.5", SQL_PARSE_ANSI,
       "Between( expr: ( ColumnRef(0,1) ) lower: ( IntegerConst(1) ) upper: ( RealConst(2.500000) ) )",
       "Between( ColumnRef(0,1) BETWEEN IntegerConst(Int:1) AND RealConst(Real:2.500000) )"},
      // IN of a list: the list's type is REAL, so the column and both values are read as REAL.
      {"a IN (1, 2.5)", SQL_PARSE_ANSI, "InSet( expr: ColumnRef(0,1) set: ( IntegerConst(1), RealConst(2.500000) ) )",
       "InSet( expr:ColumnRef(0,1) set:( IntegerConst(Int:1) RealConst(Real:2.500000) ) )"},
      // An untyped parameter in the list: INTEGER or REAL, so the list is REAL.
      {"a NOT IN (1, ?)", SQL_PARSE_ANSI,
       "Not( InSet( expr: ColumnRef(0,1) set: ( IntegerConst(1), ParameterRef(Parameter(id=N,VSQL_REAL)) ) ) )",
       "Not( InSet( expr:ColumnRef(0,1) set:( IntegerConst(Int:1) ParameterRef( Parameter(id=N,VSQL_REAL) ) ) ) )"},
      // LIKE: the parameters of pattern and escape are strings.
      {"s LIKE ? ESCAPE ?", SQL_PARSE_ANSI,
       "Like( mode: ansi string: ColumnRef(0,6) pattern: ParameterRef(Parameter(id=N,VSQL_STRING,strLength=0)) "
       "escape: ParameterRef(Parameter(id=N,VSQL_STRING,strLength=0)) )",
       "ansi Like: ColumnRef(0,6)ParameterRef( Parameter(id=N,VSQL_STRING,strLength=0) )ParameterRef( "
       "Parameter(id=N,VSQL_STRING,strLength=0) )"},
      {"s LIKE 'ab.*'", 0, "Like( mode: regexp string: ColumnRef(0,6) pattern: StringConst(ab.*) )",
       "regexp Like: ColumnRef(0,6)StringConst(Str(4):'ab.*')"},
      // IS NULL: a DATE column, an array column; the parameter of an untyped sum is REAL.
      {"d IS NULL", SQL_PARSE_ANSI, "IsNull(ColumnRef(0,7))", "Is Null: ColumnRef(0,7)"},
      {"arr IS NOT NULL", SQL_PARSE_ANSI, "Not( IsNull(ColumnRef(0,10)) )", "Not( Is Null: ColumnRef(0,10) )"},
  };
  // The expectations do not stop the loop, so one run reports every case that differs; the
  // condition text appended to each names the case.
  for (const Case &c : cases) {
    // One object serves all four expectations below, so the later ones see whatever the earlier
    // ones did to the tree. Parsing again in between would make the repeats meaningless.
    CheckedCondition x = CheckWhere(c.cond, c.flags);
    // Taken before any conversion, this is the baseline that the last dump is held against.
    EXPECT_EQ(x.Dump(), c.checked) << c.cond;
    // Each conversion builds a new run-time condition and leaves the tree as it was.
    EXPECT_EQ(x.Converted(), c.converted) << c.cond;
    // A conversion that moved nodes out of the tree instead of copying them could pass the first
    // time and would fail here.
    EXPECT_EQ(x.Converted(), c.converted) << c.cond;
    // Catches a change to the tree that two equal conversions would not reveal.
    EXPECT_EQ(x.Dump(), c.checked) << c.cond;
  }
}

// Checks the raw layout of the dump, line breaks and indentation included, where the table of
// trees compares the same condition as one line of text. Each nesting level indents by three
// blanks: Not at 0, And at 3, Comparison at 6 and its operands at 9.
TEST(SqlParseConditions, NotDumpsAtItsThreeLevels) {
  CheckedCondition x = CheckWhere("NOT (a = 1 AND b = 2)");
  // The capture has to exist before the dump, because the node writes its text to the trace and
  // hands nothing back to the caller.
  SQLTraceCapture capture(1);
  // This calls the node's own Dump(), not the Dump() of CheckedCondition that returns a string to
  // the other tests.
  x.cond->Dump();
  // The whole text must match, including the line of three blanks before the closing parenthesis
  // of And and the empty line before that of Not.
  EXPECT_EQ(capture.Text(),
            "Not(\n"
            "   And(\n"
            "      Comparison(\n"
            "         ( ColumnRef(0,1) )\n"
            "         =\n"
            "         ( IntegerConst(1) )\n"
            "      )\n"
            "      , Comparison(\n"
            "         ( ColumnRef(0,2) )\n"
            "         =\n"
            "         ( IntegerConst(2) )\n"
            "      )\n"
            "   \n"
            "   )\n"
            "\n"
            ")\n"
            // The capture's own line end.
            "\n");
}

// Conditions that must be refused, by the rules on where a predicate may stand, by operand types,
// or by array and combined-column rules. The refusal arrives as text from Dump(), not as an
// exception, so a case needs only one string comparison.
TEST(SqlParseConditions, Errors) {
  struct Case {
    const char *cond;
    // The _compnr and REFERS TO cases use 0, the others SQL_PARSE_ANSI.
    int32_t flags;
    // State, message and, after the @, the line reported. A comparison on the second line of an
    // AND gives @2, but a _compnr on the second line of an OR gives @1, so the line is not always
    // that of the offending operand.
    const char *error;
    // 0x200: a multi-language column stays unreduced.
    int32_t map_flags = 0;
  } cases[] = {
      {"a = 1 OR\n_compnr = 100", 0, "42I30 Compnr specification in OR condition @1"},
      {"NOT (_compnr = 100)", 0, "42I29 Compnr specification in NOT condition @1"},
      {"a = 1 OR a REFERS TO u", 0, "42I15 REFERS TO predicate in OR condition @1"},
      {"NOT (a REFERS TO u)", 0, "42I16 REFERS TO predicate in NOT condition @1"},
      {"a = 1 AND\nml = 'x'", SQL_PARSE_ANSI, "42T01 Incompatible types for comparison operator '=' @2", 0x200},
      {"s #<= 1", SQL_PARSE_ANSI, "42T01 Incompatible types for comparison operator '#<=' @1"},
      {"s = d", SQL_PARSE_ANSI, "42T01 Incompatible types for comparison operator '=' @1"},
      {"arr < arr2", SQL_PARSE_ANSI, "42I49 Array values can only be compared for equality @1"},
      {"arr = a", SQL_PARSE_ANSI,
       "42I48 Cannot compare array values with non-array values or array values of different depth @1"},
      {"arr <> arr3", SQL_PARSE_ANSI,
       "42I48 Cannot compare array values with non-array values or array values of different depth @1"},
      {"a BETWEEN 1 AND 'z'", SQL_PARSE_ANSI, "42T02 Incompatible types for BETWEEN operator @1"},
      {"{a} INRANGE {1} AND {'z'}", SQL_PARSE_ANSI, "42T23 Incompatible types for INRANGE operator @1"},
      {"a BETWEEN arr AND 3", SQL_PARSE_ANSI, "42I49 Array values can only be compared for equality @1"},
      {"a IN (1, 'a')", SQL_PARSE_ANSI, "42T03 Incompatible types for IN operator @1"},
      {"a IN (arr)", SQL_PARSE_ANSI,
       "42I48 Cannot compare array values with non-array values or array values of different depth @1"},
      {"a IN (k)", SQL_PARSE_ANSI, "42I10 Combined column 'k' used in expression @1"},
      {"a LIKE 'a%'", SQL_PARSE_ANSI,
       "42T05 Invalid type for left operand of LIKE operator. Type STRING expected @1"},
      {"ml LIKE 'a%'", SQL_PARSE_ANSI,
       "42T05 Invalid type for left operand of LIKE operator. Type STRING expected @1", 0x200},
      {"arr LIKE 'a%'", SQL_PARSE_ANSI,
       "42I48 Cannot compare array values with non-array values or array values of different depth @1"},
      {"k LIKE 'a%'", SQL_PARSE_ANSI, "42I08 Combined expression in LIKE predicate @1"},
      {"k IN (1, 2)", SQL_PARSE_ANSI, "42I26 Combined expression in IN predicate @1"},
      {"k IS NULL", SQL_PARSE_ANSI, "42I81 Row value constructor in IS NULL predicate @1"},
      {"a = 1 AND\n? IS NULL", SQL_PARSE_ANSI, "42T26 Value expression in IS NULL predicate has ambiguous type @2"},
  };
  // A condition accepted by mistake would dump its tree, which cannot equal the error text, so the
  // case fails and shows what was built. Cases that give no map_flags pass 0.
  for (const Case &c : cases) EXPECT_EQ(CheckWhere(c.cond, c.flags, c.map_flags).Dump(), c.error) << c.cond;
}

// The expected rows are checked from two sides: against our own evaluation and against sqlite3. A
// wrong entry in the table therefore shows up as a mismatch with sqlite3 even if our evaluation
// agrees with it. The psql test reads the same ConditionRows() and falls back to the sqlite
// wording where a row has no psql one, so an edit to a row affects both tests.
TEST(SqlParseConditions, RunTimeRowsMatchSqlite) {
  // Counts the rows really put to sqlite3, for the floor at the end.
  int asked = 0;
  for (const ConditionRow &r : ConditionRows()) {
    // Stands before the skip below, so a row without a sqlite3 wording still has its evaluation
    // checked.
    EXPECT_EQ(TrueRows(r.cond, JoinedRows(), r.flags), r.rows) << r.cond;
    // A null wording means there is nothing to ask sqlite3 for this row.
    if (!r.sqlite) continue;
    // Each row gets a fresh in-memory database, so no row depends on another. With stderr merged
    // into the output, a failed script or a missing sqlite3 appears as the answer in the failure
    // message. The script sits inside double quotes on the command line, so a wording must not
    // contain characters the shell treats specially there.
    std::string answer = CommandOutput("sqlite3 :memory: \"" + SqliteScript(r.sqlite) + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    // Only line ends at the tail have been removed, so those between the rows of the answer still
    // count in the comparison.
    EXPECT_EQ(answer, r.rows) << r.cond << ": sqlite3 answers '" << answer << "'";
    // Counts rows asked, whether or not the answer matched.
    ++asked;
  }
  // Without this floor the test would pass without comparing anything if the rows lost their
  // sqlite3 wordings.
  EXPECT_GE(asked, 20);
}
