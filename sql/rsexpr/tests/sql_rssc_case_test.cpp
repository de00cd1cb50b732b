// CASE and COALESCE: results against sqlite3 (a NULL operand takes ELSE even against a NULL WHEN,
// the first match wins and spares the rest, COALESCE stops at its first non-NULL argument), the
// merged descriptor, a CASE without a single result type refused at Prepare, the null analysis,
// equality and copies.
#include <gtest/gtest.h>

#include <string>

#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/tests/sql_rssc_cases.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

using Clauses = SQLRSSCCase::ClauseList;

// The item goes into double quotes on a shell command line, so it must hold no double quote,
// dollar sign or backtick; SQL strings use single quotes. With 2>&1 an error of sqlite3 comes back
// as text and shows up in the failed comparison.
std::string Sqlite(const std::string &item) {
  std::string out = CommandOutput("sqlite3 -batch -nullvalue NULL :memory: \"SELECT " + item + "\" 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The trailing newline is gone by now, so "2\n" compares equal to the engine's "2".
  return out;
}

// Both sides become rows of one column, since the comparison takes lists. The pointers are
// move-only, hence the push_back calls in place of an initializer list.
SQLRSSCSearchCondPtr Cmp(SQLRSSCValueExprPtr l, SQLRSSCValueExprPtr r) {
  SQLRSSCValueExprList a, b;
  a.push_back(std::move(l));
  b.push_back(std::move(r));
  return std::make_unique<SQLRSSCComparison>(std::move(a), SQL_EQUAL, std::move(b));
}

// Each entry holds a factory, not a finished expression, so the table can be copied and the loop
// owns what it evaluates. The sqlite text also labels a failure.
struct Case {
  const char *sqlite;
  std::function<SQLRSSCValueExprPtr()> make;
  const char *expected;
};

}  // namespace

TEST(SQLRSSCCaseTest, AgainstSqlite) {
  const Case cases[] = {
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END",
       [] {
         // NULL = NULL is UNKNOWN, not TRUE, so the WHEN does not match and ELSE gives 2.
         Clauses c;
         c.emplace_back(Null(SQL_INTEGER), Int(1));
         return std::make_unique<SQLRSSCSimpleCase>(std::move(c), Null(SQL_INTEGER), Int(2));
       },
       "2"},
      {"CASE NULL WHEN NULL THEN 1 END",
       [] {
         Clauses c;
         c.emplace_back(Null(SQL_INTEGER), Int(1));
         // A nullptr in the ELSE place means no ELSE at all; with no match the result is NULL.
         return std::make_unique<SQLRSSCSimpleCase>(std::move(c), Null(SQL_INTEGER), nullptr);
       },
       "NULL"},
      {"CASE 1 WHEN 1 THEN 2 WHEN 1 THEN 3 END",
       [] {
         Clauses c;
         // Both clauses match the operand 1; only their order makes the answer 2 and not 3.
         c.emplace_back(Int(1), Int(2));
         c.emplace_back(Int(1), Int(3));
         return std::make_unique<SQLRSSCSimpleCase>(std::move(c), Int(1), nullptr);
       },
       "2"},
      {"CASE WHEN NULL = 1 THEN 1 WHEN 1 = 1 THEN 2 END",
       [] {
         Clauses c;
         // NULL = 1 gives UNKNOWN, which must be passed over just as FALSE is, so that the second
         // clause decides.
         c.emplace_back(Cmp(Null(SQL_INTEGER), Int(1)), Int(1));
         c.emplace_back(Cmp(Int(1), Int(1)), Int(2));
         return std::make_unique<SQLRSSCSearchedCase>(std::move(c), nullptr);
       },
       "2"},
      {"CASE WHEN 1 = 2 THEN 1 ELSE NULL END",
       [] {
         Clauses c;
         c.emplace_back(Cmp(Int(1), Int(2)), Int(1));
         return std::make_unique<SQLRSSCSearchedCase>(std::move(c), Null(SQL_INTEGER));
       },
       "NULL"},
      {"COALESCE(NULL, 7, 8)",
       [] {
         Clauses c;
         // A COALESCE argument is a clause built from one expression, with no condition beside it.
         c.emplace_back(Null(SQL_INTEGER));
         c.emplace_back(Int(7));
         c.emplace_back(Int(8));
         return std::make_unique<SQLRSSCCoalesce>(std::move(c));
       },
       "7"},
      {"COALESCE(NULL, NULL)",
       [] {
         Clauses c;
         c.emplace_back(Null(SQL_INTEGER));
         c.emplace_back(Null(SQL_INTEGER));
         return std::make_unique<SQLRSSCCoalesce>(std::move(c));
       },
       "NULL"},
  };
  for (const Case &c : cases) {
    SQLRSSCValueExprPtr e = c.make();
    std::string got = EvaluateText(*e);
    EXPECT_EQ(got, c.expected) << c.sqlite;
    // The fixed text and sqlite3 are both asked: the first pins the intended answer, the second
    // guards against a wrong expectation.
    EXPECT_EQ(got, Sqlite(c.sqlite)) << c.sqlite;
  }
}

// The first match spares the later clauses; COALESCE(NULL, 7, x) spares x.
TEST(SQLRSSCCaseTest, LaterPartsUnevaluated) {
  int second = 0, x = 0;
  Clauses c;
  c.emplace_back(Int(1), Int(2));
  // This clause would match the operand 1 as well and give 3. Its WHEN and THEN share one counter,
  // so a count of 0 shows that neither was evaluated.
  c.emplace_back(Counted(1, &second), Counted(3, &second));
  SQLRSSCSimpleCase simple(std::move(c), Int(1), nullptr);
  EXPECT_EQ(EvaluateText(simple), "2");
  EXPECT_EQ(second, 0);
  Clauses a;
  a.emplace_back(Null(SQL_INTEGER));
  a.emplace_back(Int(7));
  a.emplace_back(Counted(8, &x));
  SQLRSSCCoalesce coalesce(std::move(a));
  EXPECT_EQ(EvaluateText(coalesce), "7");
  EXPECT_EQ(x, 0);
}

TEST(SQLRSSCCaseTest, Descriptors) {
  // INTEGER with REAL: REAL, the INTEGER result delivered as REAL.
  Clauses c;
  c.emplace_back(Cmp(Int(1), Int(1)), Int(3));
  SQLRSSCSearchedCase real(std::move(c), Real(2.5));
  // The descriptor is read before Prepare: the merged type is known once the expression is built.
  EXPECT_EQ(real.GetColumnDescriptor().type, SQL_REAL);
  EXPECT_EQ(real.GetColumnDescriptor().nullSpec, 1);
  SQLPrepareContext ctx(0);
  // Prepare returns the place where the result will stand; it is read only after Evaluate has
  // filled it.
  SQLValueStore *v = real.Prepare(ctx);
  real.Evaluate();
  EXPECT_EQ(v->GetType(), SQL_REAL);
  // The chosen clause holds the INTEGER 3, and still the value arrives as 3.0, because the REAL in
  // ELSE sets the type for the whole CASE.
  EXPECT_EQ(v->GetReal(), 3.0);
  // STRING 5 with STRING 8: length 8, variable.
  Clauses s;
  // The condition is true, so the five-character string is the one chosen; the length 8 comes from
  // the ELSE that is not taken.
  s.emplace_back(Cmp(Int(1), Int(1)), Str("abcde"));
  SQLRSSCSearchedCase strings(std::move(s), Str("abcdefgh"));
  ColumnDescriptor d = strings.GetColumnDescriptor();
  EXPECT_EQ(d.type, SQL_STRING);
  EXPECT_EQ(d.length, 8);
  EXPECT_EQ(d.lengthKind, ColumnDescriptor::VARIABLE);
  // No ELSE: nullable even with never-NULL results; COALESCE always.
  Clauses n;
  n.emplace_back(Cmp(Int(1), Int(1)), Int(1));
  EXPECT_EQ(SQLRSSCSearchedCase(std::move(n), nullptr).GetColumnDescriptor().nullSpec, 2);
  Clauses k;
  // The only argument is the constant 1, which cannot be NULL, yet the descriptor still says 2,
  // nullable.
  k.emplace_back(Int(1));
  EXPECT_EQ(SQLRSSCCoalesce(std::move(k)).GetColumnDescriptor().nullSpec, 2);
}

// INTEGER with STRING has no single type: refused at Prepare with QP000 (215).
TEST(SQLRSSCCaseTest, NoSingleTypeRefusedAtPrepare) {
  Clauses c;
  c.emplace_back(Cmp(Int(1), Int(1)), Int(1));
  SQLRSSCSearchedCase mixed(std::move(c), Str("a"));
  // Type 0 marks the missing common type. Building the CASE and reading its descriptor do not
  // throw; only Prepare does.
  EXPECT_EQ(mixed.GetColumnDescriptor().type, 0);
  SQLPrepareContext ctx(0);
  try {
    mixed.Prepare(ctx);
    // Reached only when Prepare returns normally; without it a missing exception would let the
    // test pass.
    ADD_FAILURE();
  } catch (const SQLException &e) {
    EXPECT_EQ(std::string(e.SqlState()) + "/" + std::to_string(e.Native()), "QP000/215");
  }
}

TEST(SQLRSSCCaseTest, NullAnalysisEqualityCopies) {
  ColumnDescriptor d(SQL_INTEGER, "", 2);
  // The interval takes in both its ends: columns 2 and 3 are the nullified ones.
  SQLColumnIntervalList u = {{2, 3}};
  auto col = [&](int32_t n) -> SQLRSSCValueExprPtr { return std::make_unique<SQLRSSCColumnRef>(0, n, d); };
  Clauses a;
  a.emplace_back(col(2));
  a.emplace_back(Int(1));
  // SQL_FALSE here says that the result is not NULL: column 2 is nullified, but the constant 1
  // behind it always supplies a value.
  EXPECT_EQ(SQLRSSCCoalesce(std::move(a)).ValueOnNullifiedCols(0, u), SQL_FALSE);
  Clauses b;
  b.emplace_back(col(2));
  b.emplace_back(col(3));
  EXPECT_EQ(SQLRSSCCoalesce(std::move(b)).ValueOnNullifiedCols(0, u), SQL_TRUE);
  Clauses c;
  c.emplace_back(Int(1), Int(5));
  // CASE col2 WHEN 1 THEN 5 END: a NULL operand matches no WHEN and there is no ELSE, so the
  // result must be NULL although 5 is not.
  SQLRSSCSimpleCase on_null(std::move(c), col(2), nullptr);
  EXPECT_EQ(on_null.ValueOnNullifiedCols(0, u), SQL_TRUE);
  Clauses e1, e2;
  e1.emplace_back(Int(1));
  e2.emplace_back(Int(1));
  SQLRSSCCoalesce x(std::move(e1)), y(std::move(e2));
  // Two COALESCEs built alike do not count as equal; an object equals itself. Code that looks for
  // equal expressions will not merge such a pair.
  EXPECT_FALSE(x.IsEqual(y));
  EXPECT_TRUE(x.IsEqual(x));
  EXPECT_EQ(EvaluateText(*x.Clone(nullptr)), "1");
  Clauses s;
  // 2 = 1 is false, so the copy can answer 9 only if Clone carried the ELSE along with the
  // clauses.
  s.emplace_back(Cmp(Int(2), Int(1)), Int(1));
  SQLRSSCSearchedCase searched(std::move(s), Int(9));
  EXPECT_EQ(EvaluateText(*searched.Clone(nullptr)), "9");
}
