// The token strings the expressions, conditions and hints write, against an independent writer
// (token_golden.py); outer columns becoming shared parameters; the stops of bad trees; which
// expressions are constant for an execution.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/token_golden.h"

namespace {

using ntv_test::SQLRSTestLeaf;

using ntv_test::Golden;
using ntv_test::Hex;

// Builds small expression and condition trees by hand, lets each write its token string, and
// compares the bytes in hex with the golden entry of the same name. The short builders make the
// nodes, Tokens writes a tree at level 0, and ShippedSubquery supplies the part below a subquery
// without a real query. Outer columns met while writing are collected in a list that the caller
// may inspect. The remaining tests cover that list, the size limits, IsConstant, and the trees
// whose writing stops the process.
const ColumnDescriptor kOuter(SQL_STRING, "c", 12, 0, ColumnDescriptor::FIXED, 2, 1);

// Level 0 is the row of the query that holds the reference, -1 that of the query around it. A
// descriptor is passed only for outer columns that turn into parameters, because the type is then
// written too.
SQLRSSCValueExprPtr Col(int32_t level, int32_t column, const ColumnDescriptor &d = ColumnDescriptor()) {
  return std::make_unique<SQLRSSCColumnRef>(level, column, d);
}
SQLRSSCValueExprPtr Int(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
// The length comes from strlen, so a value with a NUL inside has to be built directly with its
// length, as the raw constant below is.
SQLRSSCValueExprPtr Str(const char *s) { return std::make_unique<SQLRSSCStringConst>(s, uint32_t(strlen(s))); }

// Moves the pointers in one by one, in argument order; a braced initializer list would have to
// copy them. Each argument may be a pointer to a different node class, converted as it is pushed.
template <class... E>
SQLRSSCValueExprList List(E... e) {
  SQLRSSCValueExprList list;
  (list.push_back(std::move(e)), ...);
  return list;
}
template <class... C>
SQLRSSCSearchCondList Conds(C... c) {
  SQLRSSCSearchCondList list;
  (list.push_back(std::move(c)), ...);
  return list;
}
// Compares single values as rows of one column. The operator is passed on unchecked, which lets
// the death test hand in one that does not exist.
SQLRSSCSearchCondPtr Cmp(SQLRSSCValueExprPtr l, int32_t oper, SQLRSSCValueExprPtr r) {
  return std::make_unique<SQLRSSCComparison>(List(std::move(l)), oper, List(std::move(r)));
}
// Takes ownership of the new function node and adds the arguments in order. The concrete type is
// returned so that the result serves both Tokens and the places that take a general expression.
template <class F>
std::unique_ptr<F> Func(F *f, SQLRSSCValueExprList args) {
  std::unique_ptr<F> p(f);
  for (SQLRSSCValueExprPtr &a : args) p->AddArgument(std::move(a));
  return p;
}

// A subquery that a leaf ships: a filter over table "t", its condition written at the level the
// subquery lies at.
class ShippedSubquery : public SQLRSTestLeaf {
 public:
  // One INTEGER column and no rows: these tests only write the subquery and never fetch from it.
  explicit ShippedSubquery(SQLRSSCSearchCondPtr condition)
      : SQLRSTestLeaf({ColumnDescriptor(SQL_INTEGER, "n", 1)}, {}), condition_(std::move(condition)) {}
  // Hands the level and the list on unchanged, so the condition resolves its columns against the
  // level the subquery passes down and any outer column lands in the caller's list.
  void createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) override {
    t.AppendToken(SQLNWTRSFilter);
    condition_->createTokenString(t, level, refs);
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory("t", 1);
  }

 private:
  SQLRSSCSearchCondPtr condition_;
};

// A REAL constant whose store holds an INTEGER.
class RealHoldingInteger : public SQLRSSCRealConst {
 public:
  // The store is overwritten after the base constructor has filled it, so the node's class says
  // REAL and its value says INTEGER.
  explicit RealHoldingInteger(int32_t v) : SQLRSSCRealConst(0.0) { value_.SetInteger(v); }
};

template <class T>
std::string Tokens(T &node, pSQLOuterCRef2ParamList &refs) {
  SQLTokenString s;
  node.createTokenString(s, 0, refs);
  return Hex(s);
}
// For trees whose outer columns are of no interest: the list, with any parameters in it, is gone
// on return, but the bytes are already text.
template <class T>
std::string Tokens(T &node) {
  pSQLOuterCRef2ParamList refs;
  return Tokens(node, refs);
}

TEST(Tokens, ConditionsAndExpressionsWriteTheGoldenBytes) {
  std::map<std::string, std::string> py = Golden();
  SQLRSSCComparison row_less(List(Col(0, 0), Col(0, 1)), SQL_LESS_THAN, List(Col(0, 2), Col(0, 3)));
  SQLRSSCLike regexp(Col(0, 0), Str("a.*"), nullptr, 0), ansi(Col(0, 0), Str("a%"), nullptr, 1),
      escaped(Col(0, 0), Str("a!%"), Str("!"), 1);
  SQLRSSCSubstr substr(Col(0, 0), Int(2), nullptr);
  SQLRSSCTrim trim(SQLRSSCTrim::BOTH, nullptr, Col(0, 0)), leading(SQLRSSCTrim::LEADING, Str("x"), Col(0, 0));
  SQLRSSCCase::ClauseList simple, searched, coalesce;
  simple.emplace_back(Int(1), nullptr);
  simple.emplace_back(Int(2), Str("two"));
  searched.emplace_back(std::make_unique<SQLRSSCIsNull>(Col(0, 0)), Int(0));
  coalesce.emplace_back(Col(0, 0));
  coalesce.emplace_back(Int(0));
  SQLRSSCSimpleCase simple_case(std::move(simple), Col(0, 0), nullptr);
  SQLRSSCSearchedCase searched_case(std::move(searched), Col(0, 0));
  SQLRSSCCoalesce coalesce_of(std::move(coalesce));
  // The inner Col(-1, 0) means column 0 of the query around the EXISTS, which is part of the same
  // written tree.
  SQLRSSCNot not_exists(std::make_unique<SQLRSSCExists>(
      std::make_unique<ShippedSubquery>(Cmp(Col(-1, 0), SQL_EQUAL, Col(0, 0)))));
  SQLRSSCInSubquery in_subquery(Col(0, 1),
                                std::make_unique<ShippedSubquery>(Cmp(Col(0, 1), SQL_GREATER_THAN, Int(3))));
  RealHoldingInteger seven(7);
  // One comparison for each kind of constant. The raw one contains a NUL byte, the integer is
  // negative, and the timestamp does not fit in 32 bits.
  SQLRSSCOr constants(Conds(Cmp(Col(0, 0), SQL_EQUAL, Str("abc")),
                            Cmp(Col(0, 0), SQL_EQUAL, std::make_unique<SQLRSSCRawConst>("\x00\xff", 2)),
                            Cmp(Col(0, 0), SQL_EQUAL, Int(-2)),
                            Cmp(Col(0, 0), SQL_EQUAL, std::make_unique<SQLRSSCRealConst>(2.5)),
                            Cmp(Col(0, 0), SQL_EQUAL, std::make_unique<SQLRSSCDateConst>(738000)),
                            Cmp(Col(0, 0), SQL_EQUAL, std::make_unique<SQLRSSCTimestampConst>(1700000000123))));
  // Column 0 * 3 + (column 1 / 2) % (column 0 - column 1), so every arithmetic node is written
  // once, and nested.
  SQLRSSCAdd arith(std::make_unique<SQLRSSCMultiply>(Col(0, 0), Int(3)),
                   std::make_unique<SQLRSSCModulo>(std::make_unique<SQLRSSCDivide>(Col(0, 1), Int(2)),
                                                   std::make_unique<SQLRSSCSubtract>(Col(0, 0), Col(0, 1))));
  SQLRSSCConcatenate concat(Col(0, 0), std::make_unique<SQLRSSCIndexing>(Col(0, 1), Int(1)));
  SQLRSSCAnd between_in(Conds(std::make_unique<SQLRSSCBetween>(List(Col(0, 0)), List(Int(1)), List(Int(9))),
                              std::make_unique<SQLRSSCInSet>(Col(0, 1), List(Int(4), Int(5))),
                              Cmp(Col(0, 0), SQL_LESS_THAN_OR_EQUAL, Col(0, 1)),
                              Cmp(Col(0, 0), SQL_GREATER_THAN_OR_EQUAL, Col(0, 1))));
  // Five separate token strings joined as hex; the order must match that of the golden entry.
  std::string functions = Tokens(*Func(new SQLRSSCCast(SQL_STRING, 10, 1), List(Col(0, 0)))) +
                          Tokens(*Func(new SQLRSSCExtract(1), List(Col(0, 1)))) +
                          Tokens(*Func(new SQLRSSCConvertTZ(), List(Col(0, 0), Str("UTC"), Str("")))) +
                          Tokens(*Func(new SQLRSSCMLOneLang(3), List(Col(0, 0)))) +
                          Tokens(*std::make_unique<SQLRSSCReinterpretCast>(SQL_DATE, Col(0, 1)));
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"equals", Tokens(*Cmp(Col(0, 0), SQL_EQUAL, Col(0, 1)))},
      {"row_less", Tokens(row_less)},
      {"like_regexp", Tokens(regexp)},
      {"like_ansi", Tokens(ansi)},
      {"like_escape", Tokens(escaped)},
      {"substr", Tokens(substr)},
      {"trim", Tokens(trim)},
      {"trim_leading", Tokens(leading)},
      {"simple_case", Tokens(simple_case)},
      {"searched_case", Tokens(searched_case)},
      {"coalesce", Tokens(coalesce_of)},
      {"not_exists", Tokens(not_exists)},
      {"in_subquery", Tokens(in_subquery)},
      {"real_of_integer", Tokens(seven)},
      {"fold", Tokens(*Func(new SQLRSSCFold(1), List(Col(0, 0)))) + Tokens(*Func(new SQLRSSCFold(0), List(Col(0, 1))))},
      {"constants", Tokens(constants)},
      {"arith", Tokens(arith)},
      {"concat_index", Tokens(concat)},
      {"between_in", Tokens(between_in)},
      {"functions", functions},
  };
  for (const Case &c : cases) {
    // Without this check a missing name would make py[c.name] insert an empty string, and the
    // failure would look like wrong bytes.
    ASSERT_TRUE(py.count(c.name)) << c.name;
    EXPECT_EQ(c.bytes, py[c.name]) << c.name;
  }
}

TEST(Tokens, AnOuterColumnBecomesOneParameterInsideTheShippedTreeItStaysAColumn) {
  SQLParameter p;
  p.Describe(SQL_INTEGER, 0, 1);
  // Column 4 at level -1 occurs three times. Inside the subquery it names a column of the query
  // being written and stays a column; the two uses at the top reach outside that query and share
  // one parameter.
  SQLRSSCAnd cond(Conds(
      Cmp(std::make_unique<SQLRSSCScalarSubquery>(
              std::make_unique<ShippedSubquery>(Cmp(Col(-1, 4, kOuter), SQL_EQUAL, Col(0, 0)))),
          SQL_EQUAL, Col(0, 0)),
      Cmp(Col(-1, 4, kOuter), SQL_LESS_THAN, std::make_unique<SQLRSSCParameterRef>(&p)),
      Cmp(Col(0, 1), SQL_NOT_EQUAL, Col(-1, 4, kOuter))));
  pSQLOuterCRef2ParamList refs;
  std::string bytes = Tokens(cond, refs);
  ASSERT_EQ(refs.size(), 1u) << "two uses of one outer column share an entry";
  EXPECT_EQ(refs.front().level, -1);
  EXPECT_EQ(refs.front().column, 4);
  // The id is given out during writing, so the golden bytes can only be asked for afterwards, with
  // both ids filled in.
  int32_t outer = refs.front().parameter->GetId();
  EXPECT_NE(outer, p.GetId());
  EXPECT_EQ(bytes, Golden({p.GetId(), outer})["outer_refs"]);

  // Another column or another level is another entry; the same pair met again is not.
  EXPECT_EQ(&SQLOuterRefParameter(refs, -1, 4), refs.front().parameter.get());
  SQLOuterRefParameter(refs, -2, 4);
  SQLOuterRefParameter(refs, -1, 5);
  // The list held one entry; looking up -1/4 again added nothing, while -2/4 and -1/5 added one
  // each.
  EXPECT_EQ(refs.size(), 3u);
}

TEST(Tokens, ListsAndValuesOverTheTokenLimitsAreRefusedBeforeTheyAreWritten) {
  SQLRSSCValueExprList members;
  // 65536 members are one more than the limit, as are the 65536 bytes of the string below.
  for (int i = 0; i < 65536; ++i) members.push_back(Int(i));
  SQLRSSCInSet in(Col(0, 0), std::move(members));
  std::string big(65536, 'x');
  SQLRSSCStringConst text(big.data(), uint32_t(big.size()));
  struct Case {
    std::function<void(SQLTokenString &, pSQLOuterCRef2ParamList &)> write;
    const char *text;
    int32_t written;  // what precedes the refused token: the owner's header string, dropped
  } cases[] = {
      {[&](SQLTokenString &s, pSQLOuterCRef2ParamList &r) { in.createTokenString(s, 0, r); },
       "Token string: a list of 65536 entries exceeds the limit of 65535", 3 + 9},
      {[&](SQLTokenString &s, pSQLOuterCRef2ParamList &r) { text.createTokenString(s, 0, r); },
       "Token string: a value of 65536 bytes exceeds the limit of 65535", 3},
  };
  for (const Case &c : cases) {
    SQLTokenString s;
    pSQLOuterCRef2ParamList refs;
    try {
      c.write(s, refs);
      ADD_FAILURE() << c.text << ": written";
    } catch (const SQLException &e) {
      EXPECT_STREQ(e.SqlState(), "22001");
      EXPECT_EQ(e.Message(), c.text);
    }
    // The length shows that nothing of the refused list or value was appended: 12 bytes stand
    // before the IN list, 3 before the string.
    EXPECT_EQ(s.Length(), c.written) << c.text;
  }
}

// A leaf with input parameters, or without.
class ParameterisedLeaf : public SQLRSTestLeaf {
 public:
  explicit ParameterisedLeaf(bool constant) : SQLRSTestLeaf({ColumnDescriptor(SQL_INTEGER, "n", 1)}, {}), constant_(constant) {}
  // Gives the same answer at any depth, standing in for a subquery tree with or without input
  // parameters.
  bool IsConstantAtDepth(int32_t) override { return constant_; }

 private:
  bool constant_;
};

// Only IsConstant is asked and nothing is evaluated, so adding 1 to the string "2" does no harm.
// An outer column counts as not constant, just like an own one, and a scalar subquery follows the
// answer of its leaf.
TEST(Tokens, AnExpressionIsConstantWithoutParametersOwnColumnsOrVariableSubqueries) {
  SQLParameter p;
  struct Case {
    const char *what;
    SQLRSSCValueExprPtr e;
    bool constant;
  } cases[] = {
      {"constants", std::make_unique<SQLRSSCAdd>(Int(1), Str("2")), true},
      {"a parameter", std::make_unique<SQLRSSCAdd>(Int(1), std::make_unique<SQLRSSCParameterRef>(&p)), false},
      {"an own column", Func(new SQLRSSCFold(1), List(Col(0, 0))), false},
      {"an outer column", Col(-1, 0), false},
      {"a subquery on constant leaves", std::make_unique<SQLRSSCScalarSubquery>(std::make_unique<ParameterisedLeaf>(true)),
       true},
      {"a subquery with input parameters",
       std::make_unique<SQLRSSCScalarSubquery>(std::make_unique<ParameterisedLeaf>(false)), false},
  };
  for (Case &c : cases) EXPECT_EQ(c.e->IsConstant(), c.constant) << c.what;
}

using TokensDeathTest = ::testing::Test;

TEST_F(TokensDeathTest, TreesNoDriverCanReadStop) {
  // Each message must name the value that has no token, here the operator, then the trim
  // specification and the date time field.
  EXPECT_DEATH(Tokens(*Cmp(Col(0, 0), 6, Col(0, 1))), "Unexpected oper 6");
  EXPECT_DEATH(Tokens(*std::make_unique<SQLRSSCTrim>(3, nullptr, Col(0, 0))), "Unexpected trim specification 3");
  EXPECT_DEATH(Tokens(*Func(new SQLRSSCExtract(6), List(Col(0, 0)))), "Unexpected date time field 6");
  // An outer column of a type without a token (an ARRAY of 128).
  EXPECT_DEATH(Tokens(*Col(-1, 0, ColumnDescriptor(128, "a", 2))), "Unexpected type 128");
}

}  // namespace
