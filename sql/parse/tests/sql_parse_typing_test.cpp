// Statements parsed by the grammar and typed as their select items are: the trees the checks leave
// (golden dumps), their errors with state, native number and line, that a failed statement frees
// everything and prepares again alike, and the run-time values against sqlite3's answers for the
// written equivalent.
#include <gtest/gtest.h>

#include <string>

#include "sql/parse/tests/sql_parse_typing.h"
#include "tests/test_util.h"

using namespace ntv_test;

// The goldens show which casts leave a node behind. CAST(5 AS INTEGER) dumps as plain
// IntegerConst(5), and CAST(? AS DATE) as the parameter itself, now typed VSQL_DATE, while a real
// conversion such as CAST('42' AS INTEGER) keeps its CAST. Dates appear as day numbers: 2024-01-01
// is 738886, so 2024-03-01, 60 days later in a leap year, is 738946.
TEST(SqlParseTyping, TreesAfterTheChecks) {
  struct Case {
    const char *item;
    const char *dump;
  } cases[] = {
      {"CAST(? AS DATE)", "ParameterRef(Parameter(id=N,VSQL_DATE))"},
      {"CAST(:d AS TIMESTAMP)", "ParameterRef(Parameter(id=N,VSQL_TIMESTAMP))"},
      {"CAST(5 AS INTEGER)", "IntegerConst(5)"},
      {"CAST(DATE '2024-01-01' AS TIMESTAMP)", "CAST(DateConst(738886) AS TIMESTAMP)"},
      {"CAST(12345 AS CHAR(5))", "CAST(IntegerConst(12345) AS CHAR(5))"},
      {"CAST('42' AS INTEGER)", "CAST(StringConst(42) AS INTEGER)"},
      {"CAST(CAST(7 AS INTEGER) AS VARCHAR(3))", "CAST(IntegerConst(7) AS VARCHAR(3))"},
      {"CURRENT_DATE", "ParameterRef(Parameter(id=N,VSQL_DATE))"},
      {"0", "IntegerConst(0)"},
      {"''", "StringConst()"},
      {"x'01AB'", "RawConst(01AB)"},
      {"2.5", "RealConst(2.500000)"},
      {"1 + 2.5", "Add(IntegerConst(1),RealConst(2.500000))"},
      {"7 / 2", "Divide(IntegerConst(7),IntegerConst(2))"},
      {"7 \\ 2", "Modulo(IntegerConst(7),IntegerConst(2))"},
      {"2 * 3 - 1", "Subtract(Multiply(IntegerConst(2),IntegerConst(3)),IntegerConst(1))"},
      {"DATE '2024-03-01' - DATE '2024-02-01'", "Subtract(DateConst(738946),DateConst(738917))"},
      {"DATE '2024-02-28' + INTERVAL '1' DAY",
       "Add(DateConst(738944),ReinterpretCast(IntegerConst(1),VSQL_INTERVAL_DAYS))"},
      {"INTERVAL '2' DAY * 3",
       "Multiply(ReinterpretCast(IntegerConst(2),VSQL_INTERVAL_DAYS),IntegerConst(3))"},
      {"TIMESTAMP '2024-01-01 00:00:00' - TIMESTAMP '2024-01-01 00:00:00'",
       "Subtract(TimestampConst(1704067200),TimestampConst(1704067200))"},
      {"'ab' & 'cd' & ''", "Concatenate(Concatenate(StringConst(ab),StringConst(cd)),StringConst())"},
      {"x'01' & x'02'", "Concatenate(RawConst(01),RawConst(02))"},
      {"? \\ 2", "Modulo(ParameterRef(Parameter(id=N,VSQL_INTEGER)),IntegerConst(2))"},
      {"? / ?", "Divide(ParameterRef(Parameter(id=N,VSQL_REAL)),ParameterRef(Parameter(id=N,VSQL_REAL)))"},
      {"? & 'a'", "Concatenate(ParameterRef(Parameter(id=N,VSQL_STRING,strLength=0)),StringConst(a))"},
  };
  // No ZoneFiles sets a session zone here, so SQL_PARSE_UTC goes with the timestamp golden:
  // 1704067200 is 2024-01-01 00:00:00 in UTC.
  for (const Case &c : cases) EXPECT_EQ(TypedDump(c.item, SQL_PARSE_ANSI | SQL_PARSE_UTC), c.dump) << c.item;
}

TEST(SqlParseTyping, Errors) {
  struct Case {
    const char *item;
    const char *error;
  } cases[] = {
      {"CAST(DATE '2024-01-01' AS INTEGER)",
       "42T11 Type conflict on cast expression: Cast from DATE to INTEGER not allowed @1"},
      {"CAST('a' AS VARCHAR(10))",
       "42T11 Type conflict on cast expression: Cast from STRING to VARCHAR(10) not supported @1"},
      {"CAST(\n5 AS REAL)",
       "42T11 Type conflict on cast expression: Cast from INTEGER to REAL not supported @2"},
      {"CAST(x'01' AS RAW)", "42T11 Type conflict on cast expression: Cast from RAW to RAW not supported @1"},
      {"CAST(? + 1 AS INTEGER)",
       "42T11 Type conflict on cast expression: Cast from REAL to INTEGER not supported @1"},
      {"CAST(1.5 AS DATE)", "42T11 Type conflict on cast expression: Cast from REAL to DATE not allowed @1"},
      {"CAST(? & ? AS INTEGER)", "42T11 Type conflict on cast expression. @1"},
      {"1,\nDATE '2024-01-01' + DATE '2024-01-02'", "42T08 Incorrect operand types for operator '+' @2"},
      {"x'0A' & 'a'", "42T08 Incorrect operand types for operator '&' @1"},
      {"2.0 \\ 1", "42T08 Incorrect operand types for operator '\\' @1"},
      {"'a' - 1", "42T08 Incorrect operand types for operator '-' @1"},
      {"DATE '2024-01-01' * 2", "42T08 Incorrect operand types for operator '*' @1"},
      {"'a' / 2", "42T08 Incorrect operand types for operator '/' @1"},
      {"? + 1", "42T26 Value expression in SELECT clause has ambiguous type @1"},
  };
  // TypedDump returns the error text only when typing failed; an item that wrongly passes yields
  // its tree instead and so fails the comparison.
  for (const Case &c : cases) EXPECT_EQ(TypedDump(c.item, SQL_PARSE_ANSI), c.error) << c.item;
}

TEST(SqlParseTyping, FailedStatementsPrepareAgain) {
  // The same text fails alike each time, with nothing kept from the time before; a good one after.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(TypedDump("1,\nDATE '2024-01-01' + DATE '2024-01-02'"),
              "42T08 Incorrect operand types for operator '+' @2");
    EXPECT_EQ(TypedDump("CAST(:a & :a AS INTEGER)"), "42T11 Type conflict on cast expression. @1");
    // The name :a was just used in a statement that failed. Here it must come out as a fresh
    // parameter that takes its type from this cast alone.
    EXPECT_EQ(TypedDump("CAST(:a AS DATE)"), "ParameterRef(Parameter(id=N,VSQL_DATE))");
  }
}

TEST(SqlParseTyping, RunTimeValuesMatchSqlite) {
  int asked = 0;
  // Must live through the whole loop: the rows need its conversion library, zone files and data
  // languages, and its destructor resets the zone and language state.
  ZoneFiles zones;
  for (const EngineRow &r : EngineRows()) {
    // Checked before the skip below, so rows without a sqlite3 query still have their own value
    // tested.
    EXPECT_EQ(TypedValue(r.item, r.language), r.value) << r.item;
    if (!r.sqlite) continue;
    std::string answer = CommandOutput(std::string("sqlite3 :memory: \"SELECT ") + r.sqlite + ";\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    // Numeric comparison matters here: strftime('%m') answers 03 where the row holds 3.
    EXPECT_TRUE(SameAnswer(r.value, answer)) << r.item << ": sqlite3 answers '" << answer << "'";
    ++asked;
  }
  // Keeps the test from passing with hardly any row put to sqlite3; it counts the rows asked, not
  // those that matched.
  EXPECT_GE(asked, 9);
}

TEST(SqlParseTyping, EqualityOfParsedItems) {
  // A host variable named twice is one parameter; the items are compared as written.
  SQLStatementContext ctx;
  auto root = sql_parse_text(
      "SELECT :x + 1, :x + 1, 1 + :x, :x - 1, 5, INTERVAL '5' DAY, ? + 1, ? + 1 FROM t", SQL_PARSE_ANSI, ctx);
  SQLVTSelectList *list = FindSelectList(root.get());
  ASSERT_NE(list, nullptr);
  auto item = [&](int32_t i) { return list->items.At(i)->expression.get(); };
  EXPECT_TRUE(vt_exprs_equal(item(0), item(1)));
  // Operand order counts: :x + 1 and 1 + :x differ, though their sums are equal.
  EXPECT_FALSE(vt_exprs_equal(item(0), item(2)));
  EXPECT_FALSE(vt_exprs_equal(item(0), item(3)));
  // INTERVAL '5' DAY is an integer constant under a reinterpreting cast, which the comparison
  // ignores; both argument orders are tried, so the cast is met on either side.
  EXPECT_TRUE(vt_exprs_equal(item(4), item(5)));
  EXPECT_TRUE(vt_exprs_equal(item(5), item(4)));
  // Each ? is a parameter of its own.
  EXPECT_FALSE(vt_exprs_equal(item(6), item(7)));
  // The four uses of :x make one entry, and the two ? add none.
  EXPECT_EQ(ctx.NamedParameters().size(), 1u);
}
