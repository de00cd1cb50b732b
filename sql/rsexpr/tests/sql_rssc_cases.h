// The tables of cases that the independent engines check: each an expression or condition built
// here, the query text sqlite3 and psql evaluate for the same (empty where an engine answers
// otherwise by design: sqlite3's substr counts a negative start from the end, its LIKE ignores
// case, it neither pads CHAR nor raises on overflow or a second row), and what the engine here gives.
// Results print as psql prints them (-At, NULL "NULL", booleans t and f, errors "ERROR:  " and
// the SQLSTATE); SqliteText turns t and f into sqlite3's 1 and 0.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"

namespace ntv_test {

// make builds a new tree at each call, so a test may walk the table more than once and prepare or
// consume its own expression without touching the others. The two query texts are separate because
// the engines need different casts and function names for the same value.
struct ExprCase {
  std::string psql;    // the SELECT list item for psql, empty when psql is not asked
  std::string sqlite;  // the same for sqlite3
  std::function<SQLRSSCValueExprPtr()> make;
  std::string expected;
};

// The same layout for conditions. An entry with both texts empty is checked only against expected,
// which every entry must therefore fill.
struct CondCase {
  std::string psql, sqlite;
  std::function<SQLRSSCSearchCondPtr()> make;
  std::string expected;  // t, f or NULL, or an error
};

// kNullInt stands for NULL, which keeps the tables down to plain integer lists. That one number
// therefore cannot be used as a value in a row; a NULL made here is typed INTEGER like its
// neighbours. An empty vector gives an empty list, as the IN case without members needs.
inline SQLRSSCValueExprList Row(const std::vector<int> &values) {
  SQLRSSCValueExprList list;
  for (int v : values) list.push_back(v == kNullInt ? Null(SQL_INTEGER) : Int(v));
  return list;
}

// Prepare stands inside the try as well, since some conditions, such as LIKE with a bad constant
// escape, already fail there; either way the caller gets the same error text. The condition is
// prepared anew on each call with a context that lives only for that call.
inline std::string CondText(SQLRSSCSearchCond &c) {
  SQLPrepareContext ctx(0);
  try {
    c.Prepare(ctx);
    switch (c.Evaluate()) {
      case SQL_TRUE: return "t";
      case SQL_FALSE: return "f";
      // What is neither TRUE nor FALSE is UNKNOWN, and a query prints that as NULL.
      default: return "NULL";
    }
  } catch (const SQLException &x) {
    // Only the SQLSTATE is kept, because the wording of messages differs from engine to engine.
    return std::string("ERROR:  ") + x.SqlState();
  }
}

// Meant for the text of a condition: a string value that happened to be "t" would be turned into 1
// too. NULL and error texts pass through unchanged.
inline std::string SqliteText(const std::string &psql_text) {
  if (psql_text == "t") return "1";
  if (psql_text == "f") return "0";
  return psql_text;
}

// The operator class is named at the call, as in Bin<SQLRSSCAdd>(...). The result is the base
// pointer type, so that lambdas for different operators fit the same make field.
template <class Op>
SQLRSSCValueExprPtr Bin(SQLRSSCValueExprPtr l, SQLRSSCValueExprPtr r) {
  return std::make_unique<Op>(std::move(l), std::move(r));
}

inline std::vector<ExprCase> OperatorCases() {
  // A length of kNullInt means that there is no FOR part: the third argument is then nullptr, not
  // a NULL value. A length of -1 is an ordinary number and reaches the engine, which answers
  // 22011.
  auto sub = [](const std::string &s, int from, int length) -> SQLRSSCValueExprPtr {
    return std::make_unique<SQLRSSCSubstr>(Str(s), Int(from), length == kNullInt ? nullptr : Int(length));
  };
  // Some answers worked out: INTEGER 7 / 2 is 3.5, not 3, hence the float8 cast for psql. A
  // remainder takes the sign of the dividend, so 7 % -2 is 1 and -7 % 2 is -1. 65536 * 65536 is 2
  // to the 32nd and leaves the INTEGER range. A substring from -1 for 4 covers positions -1 to 2,
  // of which only 1 and 2 exist, giving "ab"; from 5 for 9 stops at the end with "ef".
  return {
      {"7::float8 / 2", "7.0 / 2", [] { return Bin<SQLRSSCDivide>(Int(7), Int(2)); }, "3.5"},
      {"7 % -2", "7 % -2", [] { return Bin<SQLRSSCModulo>(Int(7), Int(-2)); }, "1"},
      {"-7 % 2", "-7 % 2", [] { return Bin<SQLRSSCModulo>(Int(-7), Int(2)); }, "-1"},
      {"(-2147483648)::int4 % -1", "", [] { return Bin<SQLRSSCModulo>(Int(INT32_MIN), Int(-1)); }, "0"},
      {"5 / 0", "", [] { return Bin<SQLRSSCDivide>(Int(5), Int(0)); }, "ERROR:  22012"},
      {"5 % 0", "", [] { return Bin<SQLRSSCModulo>(Int(5), Int(0)); }, "ERROR:  22012"},
      {"5 / 0.0", "", [] { return Bin<SQLRSSCDivide>(Int(5), Real(0.0)); }, "ERROR:  22012"},
      {"2147483647::int4 + 1", "", [] { return Bin<SQLRSSCAdd>(Int(INT32_MAX), Int(1)); }, "ERROR:  22003"},
      {"(-2147483648)::int4 - 1", "", [] { return Bin<SQLRSSCSubtract>(Int(INT32_MIN), Int(1)); }, "ERROR:  22003"},
      {"65536 * 65536", "", [] { return Bin<SQLRSSCMultiply>(Int(65536), Int(65536)); }, "ERROR:  22003"},
      {"2147483646 + 1", "2147483646 + 1", [] { return Bin<SQLRSSCAdd>(Int(INT32_MAX - 1), Int(1)); }, "2147483647"},
      {"NULL::int + 1", "NULL + 1", [] { return Bin<SQLRSSCAdd>(Null(SQL_INTEGER), Int(1)); }, "NULL"},
      {"'ab' || NULL", "'ab' || NULL", [] { return Bin<SQLRSSCConcatenate>(Str("ab"), Null(SQL_STRING)); }, "NULL"},
      {"substring('abcdef' from -1 for 4)", "", [=] { return sub("abcdef", -1, 4); }, "ab"},
      {"substring('abcdef' from 7)", "substr('abcdef', 7)", [=] { return sub("abcdef", 7, kNullInt); }, ""},
      {"substring('abcdef' from 2)", "substr('abcdef', 2)", [=] { return sub("abcdef", 2, kNullInt); }, "bcdef"},
      {"substring('abcdef' from 0 for 3)", "", [=] { return sub("abcdef", 0, 3); }, "ab"},
      {"substring('abcdef' from 5 for 9)", "substr('abcdef', 5, 9)", [=] { return sub("abcdef", 5, 9); }, "ef"},
      {"substring('abcdef' from 1 for -1)", "", [=] { return sub("abcdef", 1, -1); }, "ERROR:  22011"},
      {"trim(both from '  a b  ')", "trim('  a b  ')",
       [] { return std::make_unique<SQLRSSCTrim>(SQLRSSCTrim::BOTH, nullptr, Str("  a b  ")); }, "a b"},
      {"trim(leading 'x' from 'xxaxx')", "ltrim('xxaxx', 'x')",
       [] { return std::make_unique<SQLRSSCTrim>(SQLRSSCTrim::LEADING, Str("x"), Str("xxaxx")); }, "axx"},
  };
}

inline std::vector<CondCase> ConditionCases() {
  // A short name keeps the rows of the table readable.
  const int N = kNullInt;
  // Each helper returns a closure for the make field. The closure must capture by value: the
  // vectors are parameters and are gone when the helper returns, long before the test calls it.
  auto cmp = [](std::vector<int> l, int32_t op, std::vector<int> r) {
    return [=] { return SQLRSSCSearchCondPtr(std::make_unique<SQLRSSCComparison>(Row(l), op, Row(r))); };
  };
  auto between = [](std::vector<int> t, std::vector<int> lo, std::vector<int> hi) {
    return [=] { return SQLRSSCSearchCondPtr(std::make_unique<SQLRSSCBetween>(Row(t), Row(lo), Row(hi))); };
  };
  // The tested side is one expression, not a row. It goes through Row all the same, so that
  // kNullInt becomes NULL there too, and is then moved out of the list.
  auto in = [](int t, std::vector<int> members) {
    return [=] {
      SQLRSSCValueExprList tested = Row({t});
      return SQLRSSCSearchCondPtr(std::make_unique<SQLRSSCInSet>(std::move(tested[0]), Row(members)));
    };
  };
  // A nullptr escape means no ESCAPE clause, whereas "" is an escape of no characters and gives
  // 22019. The closure keeps only the pointer, so the escape must be a string literal or otherwise
  // outlive the table. With ansi 0 the pattern is a regular expression that must match the whole
  // value, which is why the psql text puts ^ and $ around it.
  auto like = [](const std::string &v, const std::string &p, const char *escape, int32_t ansi = 1) {
    return [=] {
      return SQLRSSCSearchCondPtr(
          std::make_unique<SQLRSSCLike>(Str(v), Str(p), escape ? Str(escape) : nullptr, ansi));
    };
  };
  // Strings of different lengths are used here to show blank padding: "abc" equals "abc  " under
  // =, while LIKE tells them apart.
  auto eq_str = [](const std::string &a, const std::string &b) {
    return [=] {
      SQLRSSCValueExprList l, r;
      l.push_back(Str(a));
      r.push_back(Str(b));
      return SQLRSSCSearchCondPtr(std::make_unique<SQLRSSCComparison>(std::move(l), SQL_EQUAL, std::move(r)));
    };
  };
  // Equality is settled by any unequal pair: (NULL, 1) = (2, 2) is f because 1 and 2 differ. Order
  // is settled by the first pair that is not equal: (1, NULL) < (2, 0) is t at once, but (NULL, 1)
  // < (2, 0) stays NULL. BETWEEN joins two comparisons with AND: for 5 BETWEEN NULL AND 3 the
  // first is UNKNOWN and the second FALSE, so f; with 2 the second is TRUE, so NULL. IN without
  // members is f even for a NULL, as there is nothing to compare.
  return {
      {"(NULL, 1) = (2, 2)", "(NULL, 1) = (2, 2)", cmp({N, 1}, SQL_EQUAL, {2, 2}), "f"},
      {"(1, NULL) = (1, 2)", "(1, NULL) = (1, 2)", cmp({1, N}, SQL_EQUAL, {1, 2}), "NULL"},
      {"(1, NULL) <> (2, NULL)", "(1, NULL) <> (2, NULL)", cmp({1, N}, SQL_NOT_EQUAL, {2, N}), "t"},
      {"(1, 2) < (1, 3)", "(1, 2) < (1, 3)", cmp({1, 2}, SQL_LESS_THAN, {1, 3}), "t"},
      {"(1, NULL) < (2, 0)", "(1, NULL) < (2, 0)", cmp({1, N}, SQL_LESS_THAN, {2, 0}), "t"},
      {"(NULL, 1) < (2, 0)", "(NULL, 1) < (2, 0)", cmp({N, 1}, SQL_LESS_THAN, {2, 0}), "NULL"},
      {"(1, 2) <= (1, 2)", "(1, 2) <= (1, 2)", cmp({1, 2}, SQL_LESS_THAN_OR_EQUAL, {1, 2}), "t"},
      {"(1, 2) < (1, 2)", "(1, 2) < (1, 2)", cmp({1, 2}, SQL_LESS_THAN, {1, 2}), "f"},
      {"(1, 2) >= (1, 3)", "(1, 2) >= (1, 3)", cmp({1, 2}, SQL_GREATER_THAN_OR_EQUAL, {1, 3}), "f"},
      {"(2, NULL) > (1, 5)", "(2, NULL) > (1, 5)", cmp({2, N}, SQL_GREATER_THAN, {1, 5}), "t"},
      {"3 BETWEEN 5 AND 1", "3 BETWEEN 5 AND 1", between({3}, {5}, {1}), "f"},
      {"NULL BETWEEN 1 AND 2", "NULL BETWEEN 1 AND 2", between({N}, {1}, {2}), "NULL"},
      {"5 BETWEEN NULL AND 3", "5 BETWEEN NULL AND 3", between({5}, {N}, {3}), "f"},
      {"2 BETWEEN NULL AND 3", "2 BETWEEN NULL AND 3", between({2}, {N}, {3}), "NULL"},
      {"2 BETWEEN 1 AND NULL", "2 BETWEEN 1 AND NULL", between({2}, {1}, {N}), "NULL"},
      {"0 BETWEEN 1 AND NULL", "0 BETWEEN 1 AND NULL", between({0}, {1}, {N}), "f"},
      {"ROW(1, 5) BETWEEN ROW(1, 2) AND ROW(1, 9)", "(1, 5) BETWEEN (1, 2) AND (1, 9)",
       between({1, 5}, {1, 2}, {1, 9}), "t"},
      {"1 IN (NULL, 1)", "1 IN (NULL, 1)", in(1, {N, 1}), "t"},
      {"3 IN (NULL, 1)", "3 IN (NULL, 1)", in(3, {N, 1}), "NULL"},
      {"NULL IN (1, 2)", "NULL IN (1, 2)", in(N, {1, 2}), "NULL"},
      {"3 IN (1, 2)", "3 IN (1, 2)", in(3, {1, 2}), "f"},
      {"", "", in(N, {}), "f"},
      {"'abc' LIKE 'a%'", "'abc' LIKE 'a%'", like("abc", "a%", nullptr), "t"},
      {"'abc' LIKE 'A%'", "", like("abc", "A%", nullptr), "f"},
      {"'ab' LIKE 'a_'", "'ab' LIKE 'a_'", like("ab", "a_", nullptr), "t"},
      {"'a' LIKE 'a_'", "'a' LIKE 'a_'", like("a", "a_", nullptr), "f"},
      {"'abc' LIKE 'b'", "'abc' LIKE 'b'", like("abc", "b", nullptr), "f"},
      {"'a%' LIKE 'a!%' ESCAPE '!'", "'a%' LIKE 'a!%' ESCAPE '!'", like("a%", "a!%", "!"), "t"},
      {"'ab' LIKE 'a!%' ESCAPE '!'", "'ab' LIKE 'a!%' ESCAPE '!'", like("ab", "a!%", "!"), "f"},
      {"'a!' LIKE 'a!!' ESCAPE '!'", "'a!' LIKE 'a!!' ESCAPE '!'", like("a!", "a!!", "!"), "t"},
      // psql takes '!b' for b and a two-byte escape as 22025: the errors here are this engine's own.
      {"", "", like("ab", "a!b", "!"), "ERROR:  22025"},
      {"", "", like("ab", "a%", "!!"), "ERROR:  22019"},
      {"", "", like("ab", "a%", ""), "ERROR:  22019"},
      {"'abc' LIKE 'abc  '", "'abc' LIKE 'abc  '", like("abc", "abc  ", nullptr), "f"},
      {"'abc'::char(3) = 'abc  '::char(5)", "", eq_str("abc", "abc  "), "t"},
      {"'abc' = 'abd'", "'abc' = 'abd'", eq_str("abc", "abd"), "f"},
      {"'abc' ~ '^a.*$'", "", like("abc", "a.*", nullptr, 0), "t"},
      {"'abc' ~ '^b$'", "", like("abc", "b", nullptr, 0), "f"},
      {"", "", like("abc", "a.*", "!!", 0), "ERROR:  22019"},
  };
}

}  // namespace ntv_test
