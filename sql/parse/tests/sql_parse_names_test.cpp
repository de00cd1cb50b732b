// Names, functions, substrings, indexing and trim in parsed select items, resolved through a scope
// of test tables and typed: the trees after the checks, the errors with their texts and lines, the
// row-source form that x(a) takes, copies, and the values of elements, substrings and ML columns
// over stored values.
#include <gtest/gtest.h>

#include <string>

#include "sql/parse/tests/sql_parse_typing.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_substr.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

using namespace ntv_test;

namespace {

// Columns of t: a INTEGER 0, s STRING 1, d DATE 2, ts TIMESTAMP 3, ml ML STRING 4, amounts INTEGER[4]
// 5, names STRING[3] 6, r REAL 7, rcd_utc 8 (not stored), p1-p3 9-11 (the combined column ab), w RAW
// 13; the enclosing query's o has x and a.
std::string Typed(const std::string &item, int32_t map_flags = 0) {
  SQLVTScope scope;
  SQLVTTestScope(scope);
  return TypedDump(item, SQL_PARSE_ANSI, &scope, map_flags);
}

// A resolved column whose row source is a stored row's value: what the column holds at run time.
class SQLVTSCTestColumn : public SQLVTSCColumnRef {
 public:
  SQLVTSCTestColumn(const ColumnDescriptor &d, const SQLValueStore &stored) : SQLVTSCColumnRef(d, 0, 0), stored_(stored) {}
  SQLVTSCValueExprPtr Clone() const override {
    return std::make_unique<SQLVTSCTestColumn>(*GetColumnDescriptor(), stored_);
  }
  SQLRSSCValueExprPtr CreateRSValueExpr() override { return std::make_unique<SQLRSSCTestValue>(stored_); }

 private:
  SQLValueStore stored_;
};

SQLVTSCValueExprPtr IntConst(int32_t v) { return std::make_unique<SQLVTSCIntegerConst>(v); }

}  // namespace

TEST(SqlParseNames, TreesAfterTheChecks) {
  const char *ml = "MLOneLang(ParameterRef(Parameter(id=N,VSQL_INTEGER)),ColumnRef(0,4))";
  const struct {
    const char *item;
    std::string expected;
  } cases[] = {
      {"ORDERS.AMOUNT", "42I03 Unknown column 'orders.amount' @1"},
      {"T.S", "ColumnRef(0,1)"},
      {"x + a", "Add(ColumnRef(-1,0),ColumnRef(0,0))"},
      // EXTRACT of a DATE's time field is known to be 0.
      {"EXTRACT(HOUR FROM d)", "IntegerConst(0)"},
      {"EXTRACT(SECOND FROM d)", "IntegerConst(0)"},
      {"EXTRACT(DAY FROM d)", "EXTRACT(DAY FROM ColumnRef(0,2))"},
      {"EXTRACT(HOUR FROM ts)", "EXTRACT(HOUR FROM ColumnRef(0,3))"},
      {"EXTRACT(YEAR FROM :p)", "EXTRACT(YEAR FROM ParameterRef(Parameter(id=N,VSQL_TIMESTAMP)))"},
      {"UPPER(ml)", std::string("UPPER(") + ml + ")"},
      {"LOWER(s)", "LOWER(ColumnRef(0,1))"},
      {"CONVERT_TZ(ts, 'UTC', s)", "CONVERT_TZ(ColumnRef(0,3),StringConst(UTC),ColumnRef(0,1))"},
      {"ml", ml},
      {"ml_one_lang(ml, 'nld')", "MLOneLang(StringConst(nld),ColumnRef(0,4))"},
      {"ml_one_lang(ml)", ml},
      {"ml_lang_of(ml)", "MLLangOf(ParameterRef(Parameter(id=N,VSQL_INTEGER)),ColumnRef(0,4))"},
      // Over a STRING column the functions go.
      {"ml_one_lang(s, 'nld')", "ColumnRef(0,1)"},
      {"ml_lang_of(s, 'nld')", "StringConst(und)"},
      {"ml_check_in_lang(s)", "IntegerConst(0)"},
      // name(3): an array's element, a string's substring.
      {"amounts(3)", "SubstrOrIndexing(ColumnRef(0,5),IntegerConst(3))"},
      {"s(3)", "SubstrOrIndexing(ColumnRef(0,1),IntegerConst(3))"},
      {"ml(3)", "SubstrOrIndexing(" + std::string(ml) + ",IntegerConst(3))"},
      {"names(3, 2)", "Substr(Indexing(ColumnRef(0,6),IntegerConst(2)),IntegerConst(3),NULL)"},
      {"s(2; 3)", "Substr(ColumnRef(0,1),IntegerConst(2),IntegerConst(3))"},
      {"amounts[a]", "Indexing(ColumnRef(0,5),ColumnRef(0,0))"},
      {"SUBSTRING(s FROM 2 FOR 3)", "Substr(ColumnRef(0,1),IntegerConst(2),IntegerConst(3))"},
      {"SUBSTRING(w FROM 2)", "Substr(ColumnRef(0,13),IntegerConst(2),NULL)"},
      {"TRIM(s)", "Trim(BOTHNULL,ColumnRef(0,1))"},
      {"TRIM(LEADING '0' FROM s)", "Trim(LEADINGStringConst(0),ColumnRef(0,1))"},
      {"TRIM(TRAILING FROM ml)", std::string("Trim(TRAILINGNULL,") + ml + ")"},
  };
  for (const auto &c : cases) EXPECT_EQ(Typed(c.item), c.expected) << c.item;
}

TEST(SqlParseNames, Errors) {
  const struct {
    const char *item;
    const char *expected;
  } cases[] = {
      {"rcd_utc", "42I03 Unknown column 'rcd_utc' @1"},
      {"EXTRACT(YEAR FROM 'x')",
       "42T32 Invalid type for expression in EXTRACT function. Expected type DATE or TIMESTAMP @1"},
      {"UPPER(5)", "42T32 Invalid type for expression in UPPER function. Expected type STRING @1"},
      {"LOWER(a)", "42T32 Invalid type for expression in LOWER function. Expected type STRING @1"},
      // All three wrong: the first is reported.
      {"CONVERT_TZ(d, 1, 2)",
       "42T32 Invalid type for first operand of convert_tz function. Expected type TIMESTAMP @1"},
      {"CONVERT_TZ(ts, 1, 'x')",
       "42T32 Invalid type for second operand of convert_tz function. Expected type STRING @1"},
      {"CONVERT_TZ(ts, 'x', 2)",
       "42T32 Invalid type for third operand of convert_tz function. Expected type STRING @1"},
      {"CONVERT_TZ(ts, 'UTC',\n ab)", "42I10 Combined column 'ab' used in function CONVERT_TZ @2"},
      {"UPPER(ab)", "42I10 Combined column 'ab' used in function UPPER @1"},
      {"ml_one_lang(ab)", "42I10 Combined column 'ab' used in function ml_one_lang @1"},
      {"UPPER(names)", "42I50 Array value not allowed in function UPPER @1"},
      {"CAST(names AS CHAR(3))", "42I50 Array value not allowed in CAST function @1"},
      {"amounts + 1", "42I50 Invalid use of array value in expression @1"},
      {"ml_one_lang(a, 'nld')", "42T32 Invalid type for expression in ml_one_lang function. Expected type STRING @1"},
      {"ml_check_in_lang(amounts)", "42I50 Array value not allowed in function ml_check_in_lang @1"},
      // The two spellings of 42T07.
      {"amounts('x')", "42T07 Invalid type for array index. Expected type INTEGER @1"},
      {"amounts[s]", "42T07 Invalid type for array index. Expextected type INTEGER @1"},
      {"s('x')", "42T06 Invalid type for operand of substring operator. Expected type INTEGER @1"},
      {"a(1)", "42T06 Invalid type for operand of substring operator. Expected type STRING or RAW @1"},
      {"SUBSTRING(a FROM 2)", "42T06 Invalid type for operand of substring operator. Expected type STRING or RAW @1"},
      {"SUBSTRING(s FROM 'x')", "42T06 Invalid type for operand of substring operator. Expected type INTEGER @1"},
      {"s(3, 2)", "42I06 Array indexing operator applied to non array column @1"},
      {"s[1]", "42I06 Array indexing operator applied to non array column @1"},
      {"amounts(amounts)", "42I50 Index in array indexing operator is an array value @1"},
      {"s(amounts)", "42I50 Start of substring is an array value @1"},
      {"SUBSTRING(names FROM 1)", "42I50 Array value not allowed in substring expression @1"},
      {"TRIM(names)", "42I50 Array value not allowed in trim expression @1"},
      // The trim character is looked at before the source.
      {"TRIM(1 FROM 2)", "42T30 Invalid type for trim character in trim operator. Expected type STRING @1"},
      {"TRIM('x' FROM 2)", "42T30 Invalid type for operand of trim operator. Expected type STRING @1"},
      {"ab(1)", "42I09 Combined column 'ab' in indexing or substring expression @1"},
      {"amounts[ab]", "42I09 Combined column 'ab' in indexing expression @1"},
      {"SUBSTRING(ab FROM 1)", "42I10 Combined column 'ab' used in expression @1"},
      {"TRIM(ab)", "42I10 Combined column 'ab' used in expression @1"},
      {"ab + 1", "42I10 Combined column 'ab' used in expression @1"},
  };
  for (const auto &c : cases) EXPECT_EQ(Typed(c.item), c.expected) << c.item;
  EXPECT_EQ(Typed("rcd_utc", 0x100), "TimestampConst(0)");
  EXPECT_EQ(Typed("amounts(3)", 0x008), "SubstrOrIndexing(ColumnRef(0,5),IntegerConst(3))");
}

TEST(SqlParseNames, RowSourceFormsAndCopies) {
  SQLVTScope scope;
  SQLVTTestScope(scope);
  auto rs = [&](const char *item) {
    TypedItem t = TypeItem(item, SQL_PARSE_ANSI, &scope);
    EXPECT_TRUE(t.expression) << item << ": " << t.error;
    return t.expression ? t.expression->CreateRSValueExpr() : nullptr;
  };
  EXPECT_NE(dynamic_cast<SQLRSSCIndexing *>(rs("amounts(3)").get()), nullptr);
  EXPECT_NE(dynamic_cast<SQLRSSCSubstr *>(rs("s(3)").get()), nullptr);
  // EXTRACT of a DATE's hour is a constant at run time too.
  EXPECT_NE(dynamic_cast<SQLRSSCIntegerConst *>(rs("EXTRACT(HOUR FROM d)").get()), nullptr);
  // An unknown data language types well and is refused when the row source is built.
  try {
    rs("ml_one_lang(ml, 'xx')");
    ADD_FAILURE() << "ml_one_lang(ml, 'xx')";
  } catch (const SQLException &x) {
    EXPECT_EQ(std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message(),
              "42I91 318 Data language 'xx' is not available");
  }
  // A copy of each is deep and equal; another field or language is not.
  const char *items[] = {"EXTRACT(DAY FROM d)", "CONVERT_TZ(ts, 'UTC', s)", "UPPER(s)", "ml_one_lang(ml, 'nld')",
                         "TRIM(LEADING '0' FROM s)", "SUBSTRING(s FROM 2 FOR 3)", "amounts(3)", "names(1, 2)"};
  for (const char *item : items) {
    TypedItem t = TypeItem(item, SQL_PARSE_ANSI, &scope);
    ASSERT_TRUE(t.expression) << item << ": " << t.error;
    SQLVTSCValueExprPtr copy = t.expression->Clone();
    EXPECT_TRUE(vt_exprs_equal(t.expression.get(), copy.get())) << item;
  }
  TypedItem day = TypeItem("EXTRACT(DAY FROM d)", SQL_PARSE_ANSI, &scope), month = TypeItem("EXTRACT(MONTH FROM d)", SQL_PARSE_ANSI, &scope);
  EXPECT_FALSE(vt_exprs_equal(day.expression.get(), month.expression.get()));
  TypedItem nl = TypeItem("ml_one_lang(ml, 'nld')", SQL_PARSE_ANSI, &scope), en = TypeItem("ml_one_lang(ml, 'eng')", SQL_PARSE_ANSI, &scope);
  EXPECT_FALSE(vt_exprs_equal(nl.expression.get(), en.expression.get()));
  TypedItem lead = TypeItem("TRIM(LEADING '0' FROM s)", SQL_PARSE_ANSI, &scope), both = TypeItem("TRIM('0' FROM s)", SQL_PARSE_ANSI, &scope);
  EXPECT_FALSE(vt_exprs_equal(lead.expression.get(), both.expression.get()));
  // A written function without a language, or an ML column, marks the language parameter used.
  EXPECT_EQ(TypeItem("ml_one_lang(ml)", SQL_PARSE_ANSI, &scope).ctx->LanguageDependent(), 1);
  EXPECT_EQ(TypeItem("ml_one_lang(ml, 'nld')", SQL_PARSE_ANSI, &scope).ctx->LanguageDependent(), 0);
}

TEST(SqlParseNames, StoredValuesAtRunTime) {
  // amounts(2) of a stored array is its second element; x(a) of a string its substring.
  SQLValueStore amounts;
  amounts.SetArray(3);
  for (uint32_t i = 0; i < 3; ++i) amounts.Element(i).SetInteger(10 * int32_t(i + 1));
  SQLValueStore text;
  text.SetString("abcdef", 6);
  auto value = [](SQLVTSCValueExprPtr e, int32_t type) {
    e->CheckArrays();
    e->CheckTypes();
    e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, type, 0);
    SQLRSSCValueExprPtr rs = e->CreateRSValueExpr();
    return EvaluateText(*rs);
  };
  EXPECT_EQ(value(std::make_unique<SQLVTSCSubstrOrIndexing>(
                      std::make_unique<SQLVTSCTestColumn>(Column("amounts", SQL_INTEGER, 3), amounts), IntConst(2)),
                  SQL_INTEGER),
            "20");
  EXPECT_EQ(value(std::make_unique<SQLVTSCSubstrOrIndexing>(
                      std::make_unique<SQLVTSCTestColumn>(Column("s", SQL_STRING), text), IntConst(3)),
                  SQL_STRING),
            "cdef");
  // names(2, 2): from position 2 of the second element.
  SQLValueStore names;
  names.SetArray(2);
  names.Element(0).SetString("abc", 3);
  names.Element(1).SetString("def", 3);
  EXPECT_EQ(value(std::make_unique<SQLVTSCSubstr>(
                      std::make_unique<SQLVTSCIndexing>(
                          std::make_unique<SQLVTSCTestColumn>(Column("names", SQL_STRING, 2), names), IntConst(2)),
                      IntConst(2), nullptr),
                  SQL_STRING),
            "ef");
  // An ML column in the user's language: a change of language between two builds of the row source
  // of one statement changes the answer.
  SQLStatementContext ctx;
  ctx.LanguageParameter()->SetInteger(0);
  SQLValueStore texts;
  texts.SetArray(2);
  texts.Element(0).SetMLString("eng", "hello", 5);
  texts.Element(1).SetMLString("nld", "hallo", 5);
  SQLVTSCMLOneLang where(std::make_unique<SQLVTSCTestColumn>(Column("ml", SQL_ML_STRING), texts),
                         std::make_unique<SQLVTSCParameterRef>(ctx.LanguageParameter()), &ctx);
  auto answer = [&] {
    SQLRSSCValueExprPtr e = where.CreateRSValueExpr();
    return EvaluateText(*e);
  };
  EXPECT_EQ(answer(), "hello");
  ctx.LanguageParameter()->SetInteger(1);
  EXPECT_EQ(answer(), "hallo");
  // The same through a parsed statement: one typed tree, two builds of its row source.
  SQLVTScope scope;
  SQLVTTestScope(scope);
  TypedItem parsed = TypeItem("ml", SQL_PARSE_ANSI, &scope);
  EXPECT_EQ(StoredValue(parsed, 1), "hallo");
  EXPECT_EQ(StoredValue(parsed, 0), "hello");
  EXPECT_EQ(parsed.ctx->LanguageDependent(), 1);
}
