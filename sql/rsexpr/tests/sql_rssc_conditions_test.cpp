// The search conditions: the table of cases against sqlite3's row values (psql answers the same
// table in sql_rssc_pg_oracle_test), the short cuts, the flattening of And, the null analysis with
// an outer join's columns nullified, LIKE's compile-once of a constant pattern, the estimates and
// the order Optimize gives, equi-joins and copies.
#include <gtest/gtest.h>

#include <string>

#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/tests/sql_rssc_cases.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// The item must stay free of double quotes, which would end the shell argument. Error output is
// merged in, so a query that sqlite3 rejects fails the comparison with its message in view.
std::string Sqlite(const std::string &item) {
  std::string out = CommandOutput("sqlite3 -batch -nullvalue NULL :memory: \"SELECT " + item + "\" 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A condition of a fixed answer that counts its evaluations.
class Fixed : public SQLRSSCNot {
 public:
  // Derives from Not only to borrow a complete condition, and hands it no operand. A method that
  // is not overridden here would work on that null operand, so override it before a test relies on
  // it.
  Fixed(SQLLogicValue v, int *count) : SQLRSSCNot(nullptr), v_(v), count_(count) {}
  // Counts first, then answers; the counter belongs to the test and must outlive the condition.
  SQLLogicValue Evaluate() override { return ++*count_, v_; }
  void Estimate(double &c, double &n) override { c = cost_, n = nodes_; }
  // Must stay empty, since there is no operand to prepare.
  void Prepare(SQLPrepareContext &) override {}
  // Hands back the same object, so that a test can find it by address after an And has been
  // optimized.
  SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) override { return self; }
  // Sets what Estimate will report, so a test can choose an order without building real
  // subqueries.
  void Set(double c, double n) { cost_ = c, nodes_ = n; }
  SQLLogicValue Answer() const { return v_; }

 private:
  SQLLogicValue v_;
  int *count_;
  // By default a condition costs nothing and counts as one node; the estimate of the Or below
  // builds on that.
  double cost_ = 0, nodes_ = 1;
};

// Wraps one expression as a one-column row; a braced list would have to copy the move-only
// pointer.
SQLRSSCValueExprList One(SQLRSSCValueExprPtr e) {
  SQLRSSCValueExprList l;
  l.push_back(std::move(e));
  return l;
}

}  // namespace

TEST(SQLRSSCConditionsTest, CasesAgainstSqlite) {
  for (const CondCase &c : ConditionCases()) {
    SQLRSSCSearchCondPtr cond = c.make();
    std::string got = CondText(*cond);
    // Checked for every entry, also those that sqlite3 is not asked about. For the engine's own
    // error cases the label is empty.
    EXPECT_EQ(got, c.expected) << c.psql;
    // sqlite3 prints 1 and 0 for truth values, so the engine's t and f are translated first.
    if (!c.sqlite.empty()) EXPECT_EQ(SqliteText(got), Sqlite(c.sqlite)) << c.sqlite;
  }
  // sqlite3 answers these otherwise by design: its LIKE ignores case, its text is not padded.
  EXPECT_EQ(Sqlite("'abc' LIKE 'A%'"), "1");
  // These two lines pin the differences that make the table leave the sqlite text empty; should
  // sqlite3 change its answer, they tell.
  EXPECT_EQ(Sqlite("'abc' = 'abc  '"), "0");
}

TEST(SQLRSSCConditionsTest, ShortCutsAndFlattening) {
  int a = 0, b = 0, c = 0;
  SQLRSSCAnd conj(std::make_unique<Fixed>(SQL_FALSE, &a), std::make_unique<Fixed>(SQL_TRUE, &b));
  EXPECT_EQ(CondText(conj), "f");
  // b counts the second operand, which must stay untouched once the first is FALSE.
  EXPECT_EQ(b, 0);
  // UNKNOWN does not settle an Or: the TRUE after it must still be looked at, and it wins.
  SQLRSSCOr disj(std::make_unique<Fixed>(SQL_UNKNOWN, &a), std::make_unique<Fixed>(SQL_TRUE, &b));
  EXPECT_EQ(CondText(disj), "t");
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCNot>(std::make_unique<Fixed>(SQL_UNKNOWN, &c))), "NULL");
  // With no operands And is TRUE and Or is FALSE, the values that change nothing when another
  // operand joins them.
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCAnd>(SQLRSSCSearchCondList())), "t");
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCOr>(SQLRSSCSearchCondList())), "f");
  // An error the second conjunct would raise never surfaces after a FALSE.
  auto failing = std::make_unique<SQLRSSCTestValue>(SQLValueStore());
  // If the operand were evaluated, CondText would return an error text and not "f".
  failing->Fail();
  SQLRSSCAnd guarded(std::make_unique<Fixed>(SQL_FALSE, &a),
                     std::make_unique<SQLRSSCIsNull>(std::move(failing)));
  EXPECT_EQ(CondText(guarded), "f");
  // And(x, And(y, z)) holds x, y, z.
  auto x = std::make_unique<Fixed>(SQL_TRUE, &a);
  auto y = std::make_unique<Fixed>(SQL_TRUE, &a);
  auto z = std::make_unique<Fixed>(SQL_FALSE, &a);
  // The addresses are taken before the moves, which leave the owning pointers empty. Comparing
  // them afterwards shows that the operands themselves were moved up, in their order, not copied.
  SQLRSSCSearchCond *px = x.get(), *py = y.get(), *pz = z.get();
  SQLRSSCAnd flat(std::move(x), std::make_unique<SQLRSSCAnd>(std::move(y), std::move(z)));
  // ASSERT and not EXPECT: the indexing below would run past the end of a shorter list.
  ASSERT_EQ(flat.Operands().size(), 3u);
  EXPECT_EQ(flat.Operands()[0].get(), px);
  EXPECT_EQ(flat.Operands()[1].get(), py);
  EXPECT_EQ(flat.Operands()[2].get(), pz);
}

// IS NULL of an ARRAY is FALSE; IS NULL never gives UNKNOWN.
TEST(SQLRSSCConditionsTest, IsNull) {
  SQLValueStore array;
  array.SetArray(2);
  // Each element first gets a type and then the null flag; with the array's own flag set
  // afterwards, everything in it is NULL and the answer is still f.
  for (uint32_t i = 0; i < 2; ++i) array.Element(i).SetInteger(0), array.Element(i).SetNull();
  array.SetNull();
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCIsNull>(std::make_unique<SQLRSSCTestValue>(array))), "f");
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCIsNull>(Null(SQL_INTEGER))), "t");
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCIsNull>(Int(0))), "f");
}

// t's columns 0-1, u's 2-3 nullified.
TEST(SQLRSSCConditionsTest, NullAnalysisWithUNullified) {
  ColumnDescriptor d(SQL_INTEGER, "", 2);
  // Both ends count, so columns 2 and 3 are NULL for certain, while 0 and 1 may hold anything,
  // NULL included, since d is nullable.
  SQLColumnIntervalList u = {{2, 3}};
  auto col = [&](int32_t n) -> SQLRSSCValueExprPtr { return std::make_unique<SQLRSSCColumnRef>(0, n, d); };
  auto pair = [&](SQLRSSCValueExprPtr a, SQLRSSCValueExprPtr b) {
    SQLRSSCValueExprList l;
    l.push_back(std::move(a));
    l.push_back(std::move(b));
    return l;
  };
  // The result is the set of answers still possible. Its bits being equal to one answer means that
  // no other can occur: a comparison with a nullified column is UNKNOWN whatever column 0 holds.
  EXPECT_EQ(SQLRSSCComparison(One(col(0)), SQL_EQUAL, One(col(2))).ValueOnNullifiedCols(0, u).Bits(), SQL_UNKNOWN);
  EXPECT_EQ(SQLRSSCComparison(One(col(0)), SQL_NOT_EQUAL, One(col(2))).ValueOnNullifiedCols(0, u).Bits(),
            SQL_UNKNOWN);
  // The first pair is UNKNOWN. The second, column 1 against 1, may be FALSE and settle the row, or
  // leave it UNKNOWN; TRUE is out of reach.
  EXPECT_EQ(SQLRSSCComparison(pair(col(0), col(1)), SQL_EQUAL, pair(col(2), Int(1))).ValueOnNullifiedCols(0, u),
            SQLLogicValueSet(SQL_FALSE, SQL_UNKNOWN));
  EXPECT_EQ(SQLRSSCIsNull(col(2)).ValueOnNullifiedCols(0, u).Bits(), SQL_TRUE);
  EXPECT_EQ(SQLRSSCIsNull(col(0)).ValueOnNullifiedCols(0, u), SQLLogicValueSet(SQL_FALSE, SQL_TRUE));
  EXPECT_EQ(SQLRSSCIsNull(Int(1)).ValueOnNullifiedCols(0, u).Bits(), SQL_FALSE);
  EXPECT_EQ(SQLRSSCInSet(col(2), One(Int(1))).ValueOnNullifiedCols(0, u).Bits(), SQL_UNKNOWN);
  // 2 IN (1) is plainly false, but the analysis looks only at what can be NULL and does not
  // compare constants, so both answers stay in the set.
  EXPECT_EQ(SQLRSSCInSet(Int(2), One(Int(1))).ValueOnNullifiedCols(0, u), SQLLogicValueSet(SQL_FALSE, SQL_TRUE));
  // Without members the answer is FALSE, even though column 0 may be NULL.
  EXPECT_EQ(SQLRSSCInSet(col(0), SQLRSSCValueExprList()).ValueOnNullifiedCols(0, u).Bits(), SQL_FALSE);
  EXPECT_EQ(SQLRSSCLike(col(3), Str("a%"), nullptr, 1).ValueOnNullifiedCols(0, u).Bits(), SQL_UNKNOWN);
  SQLRSSCNot no(std::make_unique<SQLRSSCIsNull>(col(2)));
  // Not turns each possible answer around: the certain TRUE of IS NULL becomes a certain FALSE.
  EXPECT_EQ(no.ValueOnNullifiedCols(0, u).Bits(), SQL_FALSE);
}

TEST(SQLRSSCConditionsTest, LikeCompilesAConstantPatternOnce) {
  ColumnDescriptor d(SQL_STRING, "", 2);
  SQLRSSCLike constant(Str("abc"), Str("a%"), nullptr, 1);
  EXPECT_EQ(CondText(constant), "t");
  EXPECT_TRUE(constant.PatternCompiled());
  // A pattern from a parameter or column is compiled per row; a constant bad escape fails at Prepare.
  auto pattern = std::make_unique<SQLRSSCColumnRef>(0, 0, d);
  SQLValueStore row_value;
  row_value.SetString("b%", 2);
  SQLPrepareContext ctx(0);
  // The level holds the address of row_value, which therefore has to outlive the condition's use;
  // changing it later acts like moving to the next row.
  ctx.PushLevel({&row_value}, nullptr);
  SQLRSSCLike varying(Str("bcd"), std::move(pattern), nullptr, 1);
  varying.Prepare(ctx);
  EXPECT_FALSE(varying.PatternCompiled());
  EXPECT_EQ(varying.Evaluate(), SQL_TRUE);
  row_value.SetString("c%", 2);
  // No Prepare stands between the two evaluations. "bcd" matched "b%" and must now fail against
  // "c%", so a pattern kept from the previous row would show here.
  EXPECT_EQ(varying.Evaluate(), SQL_FALSE);
  SQLRSSCLike bad(Str("a"), Str("a"), Str("!!"), 1);
  SQLPrepareContext plain(0);
  // Both pattern and escape are constants, so the error comes before any row is read.
  EXPECT_THROW(bad.Prepare(plain), SQLException);
  // A multibyte character counts as one.
  const std::string ext = "\x9B\x01\x02\x03";
  // The four bytes of ext match a single underscore; the next line makes sure that they do not
  // match two.
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCLike>(Str("a" + ext), Str("a_"), nullptr, 1)), "t");
  EXPECT_EQ(CondText(*std::make_unique<SQLRSSCLike>(Str("a" + ext), Str("a__"), nullptr, 1)), "f");
}

TEST(SQLRSSCConditionsTest, AnEscapeGoesToADBMSOnlyWhereItCannotFail) {
  // Each pushable pair compiles in the engine; each refused one with a constant escape fails there.
  struct { const char *pattern, *escape; bool pushable; } cases[] = {
      {"ab%", nullptr, true},   {"100!%%", "!", true}, {"a!_!!", "!", true}, {"ab!x%", "!", false},
      {"ab!", "!", false},      {"ab%", "!!", false},  {"ab%", "", false},
  };
  for (const auto &c : cases) {
    SQLRSSCValueExprPtr pattern = Str(c.pattern), escape = c.escape ? Str(c.escape) : nullptr;
    // Asked before the pattern and escape are moved into the condition below. In the table an
    // escape must be one character and must stand before %, _ or itself: "ab!x%" puts it before an
    // ordinary letter and "ab!" leaves it at the end.
    EXPECT_EQ(SQLRSSCLike::EscapePushable(*pattern, escape.get()), c.pushable) << c.pattern;
    SQLRSSCLike like(Str("ab"), std::move(pattern), std::move(escape), 1);
    SQLPrepareContext ctx(0);
    if (c.pushable) EXPECT_NO_THROW(like.Prepare(ctx)) << c.pattern;
    else EXPECT_THROW(like.Prepare(ctx), SQLException) << c.pattern;
  }
  // A pattern or escape known only at run time stays with the engine.
  ColumnDescriptor d(SQL_STRING, "", 2);
  SQLRSSCColumnRef column(0, 0, d);
  EXPECT_FALSE(SQLRSSCLike::EscapePushable(column, Str("!").get()));
  // With no ESCAPE clause nothing about the escape can fail, so even a pattern from a column may
  // go.
  EXPECT_TRUE(SQLRSSCLike::EscapePushable(column, nullptr));
}

TEST(SQLRSSCConditionsTest, EstimatesAndOrder) {
  ColumnDescriptor d(SQL_INTEGER, "", 2);
  auto col = [&](int32_t n) -> SQLRSSCValueExprPtr { return std::make_unique<SQLRSSCColumnRef>(0, n, d); };
  double cost, nodes;
  SQLRSSCNot no(std::make_unique<SQLRSSCComparison>(One(col(0)), SQL_EQUAL, One(col(1))));
  no.Estimate(cost, nodes);
  EXPECT_EQ(cost, 0.0);
  // The tree has four objects, a Not, a comparison and two columns, but the estimate is 3, so the
  // nodes are not simply the objects counted.
  EXPECT_EQ(nodes, 3.0);
  int n = 0;
  SQLRSSCSearchCondList three;
  for (int i = 0; i < 3; ++i) three.push_back(std::make_unique<Fixed>(SQL_TRUE, &n));
  SQLRSSCOr disj(std::move(three));
  disj.Estimate(cost, nodes);
  // Three operands of one node each give 1 + 0.5 + 0.25, less than 3, since a later operand is not
  // always reached.
  EXPECT_EQ(nodes, 1.75);
  // Optimize: the cheapest first, by subquery cost, then node count.
  auto a = std::make_unique<Fixed>(SQL_TRUE, &n), b = std::make_unique<Fixed>(SQL_TRUE, &n),
       c = std::make_unique<Fixed>(SQL_TRUE, &n);
  // a has the fewest nodes but the highest cost and must go last; b and c tie on cost 1, and 2
  // nodes against 5 put c first. The expected order is c, b, a.
  a->Set(100, 1), b->Set(1, 5), c->Set(1, 2);
  SQLRSSCSearchCond *pa = a.get(), *pb = b.get(), *pc = c.get();
  SQLRSSCSearchCondList list;
  list.push_back(std::move(a)), list.push_back(std::move(b)), list.push_back(std::move(c));
  SQLRSSCSearchCondPtr conj = SQLRSSCOptimize(std::make_unique<SQLRSSCAnd>(std::move(list)));
  // The cast relies on Optimize giving back an And for three operands.
  const auto &ops = static_cast<SQLRSSCAnd &>(*conj).Operands();
  EXPECT_EQ(ops[0].get(), pc);
  EXPECT_EQ(ops[1].get(), pb);
  EXPECT_EQ(ops[2].get(), pa);
  SQLRSSCLike like(Str("a"), Str("b"), nullptr, 1);
  like.Estimate(cost, nodes);
  EXPECT_EQ(nodes, 252.0);
}

TEST(SQLRSSCConditionsTest, ColumnEqualityAndCopies) {
  ColumnDescriptor d(SQL_INTEGER, "", 2);
  auto col = [&](int32_t lv, int32_t n) -> SQLRSSCValueExprPtr { return std::make_unique<SQLRSSCColumnRef>(lv, n, d); };
  // The argument 2 is the border between the two sides of the join: column 1 lies before it and
  // column 2 from it on. The same pair written the other way round is not accepted.
  EXPECT_TRUE(SQLRSSCComparison(One(col(0, 1)), SQL_EQUAL, One(col(0, 2))).IsColumnEquality(2));
  EXPECT_FALSE(SQLRSSCComparison(One(col(0, 2)), SQL_EQUAL, One(col(0, 1))).IsColumnEquality(2));
  EXPECT_FALSE(SQLRSSCComparison(One(col(0, 1)), SQL_LESS_THAN, One(col(0, 2))).IsColumnEquality(2));
  // The left column has level -1 and not 0, so this does not count as an equality between the two
  // sides.
  EXPECT_FALSE(SQLRSSCComparison(One(col(-1, 1)), SQL_EQUAL, One(col(0, 2))).IsColumnEquality(2));
  SQLRSSCAnd both(std::make_unique<SQLRSSCComparison>(One(col(0, 0)), SQL_EQUAL, One(col(0, 3))),
                  std::make_unique<SQLRSSCComparison>(One(col(0, 1)), SQL_EQUAL, One(col(0, 2))));
  // An And qualifies here because each of its operands does: 0 = 3 and 1 = 2 both cross the
  // border.
  EXPECT_TRUE(both.IsColumnEquality(2));
  EXPECT_FALSE(SQLRSSCIsNull(col(0, 1)).IsColumnEquality(2));
  for (const CondCase &c : ConditionCases()) {
    SQLRSSCSearchCondPtr cond = c.make();
    // The copy is taken before any Prepare and must reach the same result, errors included, with a
    // context of its own.
    SQLRSSCSearchCondPtr copy = cond->Clone(nullptr);
    EXPECT_EQ(CondText(*copy), c.expected) << c.psql;
  }
}
