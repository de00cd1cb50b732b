// The leaves of the run-time expressions: constants, column and parameter references (and the
// reinterpreting cast as their one operator here): preparation against the rows of the prepare
// context, collection by level, the null analysis, outer references turned into parameters,
// structural equality, descriptors, dumps and copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_type_name.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"

using ntv_test::SQLRSTestLeaf;
using ntv_test::SQLTraceCapture;

namespace {

// The 2 in the descriptor is not a length: the Dumps test expects length=0 and nullable for such a
// column. A depth of 2 makes an array column, which the null analysis answers differently from a
// plain one.
std::unique_ptr<SQLRSSCColumnRef> Col(int32_t level, int32_t column, int32_t depth = 1) {
  return std::make_unique<SQLRSSCColumnRef>(level, column, ColumnDescriptor(SQL_INTEGER, "c", 2, depth));
}

// The cast takes ownership of its operand, so a whole tree hangs on the one pointer returned.
SQLRSSCValueExprPtr Cast(int32_t type, SQLRSSCValueExprPtr operand) {
  return std::make_unique<SQLRSSCReinterpretCast>(type, std::move(operand));
}

// The capture has to exist before Dump() runs, since it collects what is traced under the given
// mask during its lifetime. Its text ends in a line end of its own, so even a dump that writes
// nothing gives "\n".
std::string Dumped(const SQLRSSCValueExpr &e, int32_t mask) {
  SQLTraceCapture trace(mask);
  e.Dump();
  return trace.Text();
}

}  // namespace

// Levels count down from the top of the context's stack: 0 is the row pushed last and -1 the one
// pushed before it. Prepare resolves a reference to the address of the row source's own store,
// without a copy.
TEST(SQLRSSCColumnRefTest, PreparedAgainstTheRowOfItsLevel) {
  auto outer = SQLRSTestLeaf::Counting(1), inner = SQLRSTestLeaf::Counting(1);
  SQLPrepareContext ctx(0);
  // The order of the two pushes decides the levels. With outer first and inner last, Col(0, 0)
  // finds inner and Col(-1, 0) finds outer; swapped, both address checks would fail.
  ctx.PushLevel(SQLPrepareContext::RowOf(*outer), outer.get());
  ctx.PushLevel(SQLPrepareContext::RowOf(*inner), inner.get());
  auto up = Col(-1, 0), here = Col(0, 0);
  EXPECT_EQ(up->Prepare(ctx), outer->GetValueStoreAddr(0));
  EXPECT_EQ(here->Prepare(ctx), inner->GetValueStoreAddr(0));
  // The producing row source rewrites its stores in place: the reference sees each row.
  outer->Exec();
  outer->Fetch();
  // There is no second Prepare after the fetch: the address taken earlier still leads to the
  // current value.
  EXPECT_EQ(up->RowStore()->GetInteger(), 1);
  // A level outside the stack is an error the statement reports.
  try {
    // Two rows are on the stack, so levels 0 and -1 exist and -2 lies one below the bottom.
    Col(-2, 0)->Prepare(ctx);
    ADD_FAILURE() << "no error";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP000");
    EXPECT_EQ(e.Native(), 215);
  }
}

// What counts is the sum of level and depth. Mode 0 collects a reference whose sum is negative,
// one that points outside the query looked at; mode 1 collects a sum of exactly 0, its current
// row. So (-2, depth 1) gives -1 and is collected in mode 0, while (-1, depth 1) gives 0 and is
// collected in mode 1. Mode 2 collects nothing for a current-row reference.
TEST(SQLRSSCColumnRefTest, GetColumnRefsByLevelDepthAndMode) {
  struct Case {
    int32_t level, depth, mode;
    size_t collected;
  };
  const Case cases[] = {
      {-1, 0, 0, 1},  // an outer reference
      {-1, 1, 0, 0},  // seen from one subquery out: the current row there
      {-1, 1, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}, {-2, 1, 0, 1}, {0, 0, 2, 0},
  };
  for (const Case &c : cases) {
    // Each case needs a fresh list, because GetColumnRefs appends to what is already there.
    pSQLRSSCColumnRefList list;
    Col(c.level, 3)->GetColumnRefs(c.depth, c.mode, list);
    EXPECT_EQ(list.size(), c.collected) << c.level << "," << c.depth << "," << c.mode;
  }
  // A current-row reference met twice is collected twice; the operator passes the walk on.
  auto a = Cast(SQL_DATE, Col(0, 3));
  // The list holds plain pointers into the trees, so both expressions must stay alive as long as
  // the list is read.
  auto b = Col(0, 3);
  pSQLRSSCColumnRefList list;
  a->GetColumnRefs(0, 1, list);
  b->GetColumnRefs(0, 1, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], b.get());
  list.clear();
  // Level 0 at depth 0 is the current row, so mode 0 finds no outer reference, not even below the
  // cast.
  a->GetColumnRefs(0, 0, list);
  EXPECT_TRUE(list.empty());
}

// A reference is replaced when level plus depth is 0 and its column is in the column list. The
// function takes the tree over and hands back the root, which is a new node if the root itself was
// the reference, so the caller must go on with the returned pointer.
TEST(SQLRSSCColumnRefTest, OuterColumnsBecomeParameters) {
  SQLParameter p1, p3;
  p1.Describe(SQL_INTEGER, 0, 1);
  p3.Describe(SQL_INTEGER, 0, 1);
  p3.SetInteger(30);
  // The two lists belong together by position: column 1 goes to p1 and column 3 to p3.
  intList columns = {1, 3};
  pSQLParameterList params = {&p1, &p3};
  SQLRSSCValueExprPtr owner = Cast(SQL_INTERVAL_DAYS, Col(-1, 3));
  // Level -1 at depth 1 sums to 0, and column 3 stands at index 1, so the operand becomes a
  // reference to p3. The cast above it stays the root, which the downcast on the next line relies
  // on.
  owner = SQLRSSCCRefs2ParameterRefs(std::move(owner), 1, columns, params);
  const auto &cast = static_cast<const SQLRSSCReinterpretCast &>(*owner);
  ASSERT_TRUE(cast.GetOperand().IsParameterRef());
  EXPECT_EQ(static_cast<const SQLRSSCParameterRef &>(cast.GetOperand()).GetParameter(), &p3);
  SQLPrepareContext ctx(0);
  // The store returned by Prepare is reused: the later Evaluate writes its new value to the same
  // address, so the pointer need not be fetched again.
  SQLValueStore *result = owner->Prepare(ctx);
  owner->Evaluate();
  EXPECT_EQ(result->GetInteger(), 30);
  p3.SetInteger(31);  // copied at each Evaluate
  owner->Evaluate();
  EXPECT_EQ(result->GetInteger(), 31);

  struct Case {
    int32_t level, depth, column;
    bool replaced;
  };
  // The sums of level and depth are 0, -1, 1, 0 and 0. The second and third cases fail on the sum,
  // and the fourth fails because column 2 is not in the list.
  const Case cases[] = {{0, 0, 1, true}, {-1, 0, 3, false}, {0, 1, 3, false}, {0, 0, 2, false}, {-2, 2, 3, true}};
  for (const Case &c : cases) {
    SQLRSSCValueExprPtr e = Col(c.level, c.column);
    // This pointer serves for comparison alone. After a replacement the old node may be gone, so
    // it must not be followed.
    SQLRSSCValueExpr *before = e.get();
    e = SQLRSSCCRefs2ParameterRefs(std::move(e), c.depth, columns, params);
    EXPECT_EQ(e->IsParameterRef(), c.replaced) << c.level << "," << c.depth << "," << c.column;
    // A reference that does not qualify comes back as the same object, not as an equal copy.
    if (!c.replaced) EXPECT_EQ(e.get(), before);
  }
  // The lists are walked in step: a column past the last parameter stays.
  SQLRSSCValueExprPtr e = SQLRSSCCRefs2ParameterRefs(Col(0, 3), 0, columns, {&p1});
  EXPECT_TRUE(e->IsColumnRef());
}

// The analysis asks what an expression yields once the columns in the intervals are NULL: TRUE if
// it is then NULL, FALSE if it is not, UNKNOWN if that can't be told. The intervals apply to the
// level where level plus depth is 0, so Col(-1, 2) matches at depth 1, and Col(-1, 3) at depth 0
// does not. The cast passes on its operand's answer.
TEST(SQLRSSCValueExprTest, NullAnalysis) {
  // Both bounds belong to an interval, so columns 2, 3 and 5 are nullified and column 4 falls in
  // the gap.
  SQLColumnIntervalList intervals = {{2, 3}, {5, 5}};
  SQLParameter p;
  struct Case {
    const char *name;
    SQLRSSCValueExprPtr expr;
    int32_t depth;
    SQLLogicValue expected;
  };
  Case cases[] = {
      {"nullified column", Col(0, 3), 0, SQL_TRUE},
      {"bound included", Col(0, 5), 0, SQL_TRUE},
      {"column outside", Col(0, 4), 0, SQL_UNKNOWN},
      {"array column", Col(0, 3, 2), 0, SQL_FALSE},
      {"other level", Col(-1, 3), 0, SQL_UNKNOWN},
      {"outer at depth 1", Col(-1, 2), 1, SQL_TRUE},
      {"constant", std::make_unique<SQLRSSCIntegerConst>(1), 0, SQL_FALSE},
      {"parameter", std::make_unique<SQLRSSCParameterRef>(&p), 0, SQL_UNKNOWN},
      {"cast of a nullified column", Cast(SQL_DATE, Col(0, 2)), 0, SQL_TRUE},
  };
  for (Case &c : cases) EXPECT_EQ(c.expr->ValueOnNullifiedCols(c.depth, intervals), c.expected) << c.name;
}

// Equality is structural: class, value and operands count, not the identity of the nodes. One
// exception across classes is the company-number parameter, which equals a plain reference to the
// same parameter.
TEST(SQLRSSCValueExprTest, IsEqual) {
  SQLParameter p, q;
  // The table refers to this constant by a plain pointer, so it must outlive the table.
  auto str = std::make_unique<SQLRSSCStringConst>("ab", 2);
  struct Case {
    const char *name;
    SQLRSSCValueExprPtr a;
    const SQLRSSCValueExpr *b;  // when set, compared with a instead of bb
    SQLRSSCValueExprPtr bb;
    bool equal;
  };
  Case cases[] = {
      {"parameter and company-number parameter, one parameter", std::make_unique<SQLRSSCParameterRef>(&p), nullptr,
       std::make_unique<SQLRSSCCompnrParameterRef>(&p), true},
      {"two parameters", std::make_unique<SQLRSSCParameterRef>(&p), nullptr, std::make_unique<SQLRSSCParameterRef>(&q),
       false},
      {"strings differing by a trailing blank", std::make_unique<SQLRSSCStringConst>("ab", 2), nullptr,
       std::make_unique<SQLRSSCStringConst>("ab ", 3), false},
      {"the same string", std::make_unique<SQLRSSCStringConst>("ab", 2), nullptr,
       std::make_unique<SQLRSSCStringConst>("ab", 2), true},
      {"a string and itself", nullptr, str.get(), nullptr, true},
      {"integer and date of one number", std::make_unique<SQLRSSCIntegerConst>(5), nullptr,
       std::make_unique<SQLRSSCDateConst>(5), false},
      {"two integers", std::make_unique<SQLRSSCIntegerConst>(5), nullptr, std::make_unique<SQLRSSCIntegerConst>(5),
       true},
      {"reals", std::make_unique<SQLRSSCRealConst>(1.5), nullptr, std::make_unique<SQLRSSCRealConst>(1.5), true},
      {"timestamps", std::make_unique<SQLRSSCTimestampConst>(1LL << 40), nullptr,
       std::make_unique<SQLRSSCTimestampConst>((1LL << 40) + 1), false},
      {"raws", std::make_unique<SQLRSSCRawConst>("\x01\x02", 2), nullptr, std::make_unique<SQLRSSCRawConst>("\x01\x02", 2),
       true},
      {"columns of two levels", Col(0, 1), nullptr, Col(-1, 1), false},
      {"one column", Col(-1, 1), nullptr, Col(-1, 1), true},
      {"casts to two types over one operand", Cast(SQL_DATE, Col(0, 1)), nullptr, Cast(SQL_INTERVAL_DAYS, Col(0, 1)),
       false},
      {"casts over two operands", Cast(SQL_DATE, Col(0, 1)), nullptr, Cast(SQL_DATE, Col(0, 2)), false},
      {"one cast", Cast(SQL_DATE, Col(0, 1)), nullptr, Cast(SQL_DATE, Col(0, 1)), true},
      {"a cast and its operand", Cast(SQL_DATE, Col(0, 1)), nullptr, Col(0, 1), false},
  };
  for (Case &c : cases) {
    // The row for a string and itself leaves a and bb empty, so both sides fall back to b and one
    // object is compared with itself.
    const SQLRSSCValueExpr &a = c.a ? *c.a : *c.b;
    const SQLRSSCValueExpr &b = c.bb ? *c.bb : *c.b;
    EXPECT_EQ(a.IsEqual(b), c.equal) << c.name;
    // The two sides may be of different classes and so run different IsEqual methods; the turned
    // call checks that both agree.
    EXPECT_EQ(b.IsEqual(a), c.equal) << c.name << " (turned round)";
  }
}

TEST(SQLRSSCValueExprTest, DescriptorsAndKindTests) {
  SQLParameter p;
  // Length 12 and depth 3 must reappear in the descriptor of the parameter reference. The cast
  // below takes over nullability but not these two: it reports length 0 and depth 1.
  p.Describe(SQL_STRING, 12, 3);
  struct Case {
    const char *name;
    SQLRSSCValueExprPtr expr;
    ColumnDescriptor expected;
  };
  // The literal with 0x9B is split in two because a hex escape runs on over following hex digits
  // and would swallow "bcd". Lengths count bytes, so that string has length 5. The byte sets the
  // multibyte flag in a string but not in a raw value.
  Case cases[] = {
      {"string with 0x9B", std::make_unique<SQLRSSCStringConst>("a\x9B" "bcd", 5),
       ColumnDescriptor(SQL_STRING, "", 5, 1, ColumnDescriptor::FIXED, 1, 1)},
      {"plain string", std::make_unique<SQLRSSCStringConst>("abc", 3),
       ColumnDescriptor(SQL_STRING, "", 3, 0, ColumnDescriptor::FIXED, 1, 1)},
      {"raw with 0x9B is not text", std::make_unique<SQLRSSCRawConst>("\x9B", 1),
       ColumnDescriptor(SQL_RAW, "", 1, 0, ColumnDescriptor::FIXED, 1, 1)},
      {"date", std::make_unique<SQLRSSCDateConst>(7), ColumnDescriptor(SQL_DATE, "", 0, 0, 1, 1, 1)},
      {"parameter", std::make_unique<SQLRSSCParameterRef>(&p),
       ColumnDescriptor(SQL_STRING, "", 12, 1, ColumnDescriptor::EXEC_FIXED, ColumnDescriptor::NULLABLE, 3)},
      {"cast takes the operand's nullability", Cast(SQL_TIMESTAMP, std::make_unique<SQLRSSCParameterRef>(&p)),
       ColumnDescriptor(SQL_TIMESTAMP, "", 0, 0, 1, ColumnDescriptor::NULLABLE, 1)},
  };
  for (Case &c : cases) {
    ColumnDescriptor d = c.expr->GetColumnDescriptor();
    const ColumnDescriptor &e = c.expected;
    // Comparing the fields as one vector makes a failure print all six values side by side.
    EXPECT_EQ(std::vector<int32_t>({d.type, d.length, d.depth, d.multiByte, d.lengthKind, d.nullSpec}),
              std::vector<int32_t>({e.type, e.length, e.depth, e.multiByte, e.lengthKind, e.nullSpec}))
        << c.name;
    EXPECT_EQ(d.name, "") << c.name;
  }
  // The kind tests depend on the class and not on the value, so empty strings and zero are enough
  // here.
  EXPECT_TRUE(SQLRSSCStringConst("", 0).IsStringConst());
  EXPECT_TRUE(SQLRSSCIntegerConst(0).IsIntegerConst());
  EXPECT_TRUE(SQLRSSCRawConst("", 0).IsRawConst());
  EXPECT_TRUE(SQLRSSCCompnrParameterRef(&p).IsCompnrParameterRef());
  // A plain reference is told apart from the company-number one here, although IsEqual treats the
  // two as equal.
  EXPECT_FALSE(SQLRSSCParameterRef(&p).IsCompnrParameterRef());
  EXPECT_TRUE(Col(0, 0)->IsColumnRef());
  EXPECT_FALSE(SQLRSSCRealConst(1).IsColumnRef());
}

TEST(SQLRSSCValueExprTest, Dumps) {
  SQLParameter p;
  p.Describe(SQL_INTEGER, 0, 1);
  // The id is read from the parameter instead of being written into the expected text, so the test
  // doesn't depend on how ids are handed out.
  std::string id = std::to_string(p.GetId());
  EXPECT_EQ(Dumped(SQLRSSCIntegerConst(5), 0), "\n");  // nothing but the capture's own line end
  // Mask 1 gives the short form with level and column; SQL_TRACE_DUMPS adds the column's
  // descriptor.
  EXPECT_EQ(Dumped(*Col(-1, 3), 1), "ColumnRef(-1,3)\n");
  EXPECT_EQ(Dumped(*Col(0, 2), SQL_TRACE_DUMPS),
            "ColumnRef(0,2,ColumnDescriptor(\"c\",VSQL_INTEGER,length=0,depth=1,nullable))\n");
  EXPECT_EQ(Dumped(SQLRSSCStringConst("ab", 2), 1), "StringConst(Str(2):'ab')\n");
  EXPECT_EQ(Dumped(*Cast(SQL_DATE, std::make_unique<SQLRSSCIntegerConst>(5)), 1),
            "ReinterpretCast(IntegerConst(Int:5), castType=VSQL_DATE)\n");
  EXPECT_EQ(Dumped(SQLRSSCParameterRef(&p), 1), "ParameterRef(\n   Parameter(id=" + id + ",VSQL_INTEGER)\n)\n");
  EXPECT_EQ(Dumped(SQLRSSCCompnrParameterRef(&p), 1),
            "CompnrParameterRef(\n   Parameter(id=" + id + ",VSQL_INTEGER)\n)\n");
}

// A clone is a separate tree: it equals the original, yet Prepare gives it a result store of its
// own even in the same context.
TEST(SQLRSSCValueExprTest, ClonesAndEstimates) {
  SQLRSSCValueExprPtr original = Cast(SQL_DATE, std::make_unique<SQLRSSCRealConst>(2.5));
  SQLRSSCValueExprPtr copy = original->Clone(nullptr);
  EXPECT_NE(copy.get(), original.get());
  EXPECT_TRUE(copy->IsEqual(*original));
  SQLPrepareContext ctx(0);
  SQLValueStore *a = original->Prepare(ctx), *b = copy->Prepare(ctx);
  EXPECT_NE(a, b);
  copy->Evaluate();
  // Only the copy was evaluated, and the real 2.5 reads as 2 through the cast to a date: the
  // fraction is dropped.
  EXPECT_EQ(b->GetInteger(), 2);
  // The start values of -1 can't pass for results, so the checks prove that Estimate sets both.
  // The 2 nodes are the cast and its constant.
  double cost = -1, nodes = -1;
  original->Estimate(cost, nodes);
  EXPECT_EQ(cost, 0.0);
  EXPECT_EQ(nodes, 2.0);
  // The length is passed explicitly, so the NUL in the middle is data and not the end of the
  // string.
  SQLRSSCStringConst s("a\0b", 3);
  SQLRSSCValueExprPtr s2 = s.Clone(nullptr);
  EXPECT_TRUE(s2->IsEqual(s));  // every byte copied, the NUL too
}

// A column reference is variable at any of the levels tried, and a cast follows its operand. A
// parameter is not variable, although its value can change between evaluations.
TEST(SQLRSSCValueExprTest, IsVariable) {
  SQLParameter p;
  EXPECT_TRUE(Col(0, 0)->IsVariable());
  EXPECT_TRUE(Cast(SQL_DATE, Col(-1, 0))->IsVariable());
  EXPECT_FALSE(SQLRSSCIntegerConst(1).IsVariable());
  EXPECT_FALSE(SQLRSSCParameterRef(&p).IsVariable());
}

TEST(SQLRSSCColumnRefTest, LookupColumnDescriptorOnTheVisitorsStack) {
  SQLRSTestLeaf leaf({ColumnDescriptor(SQL_STRING, "name", 20), ColumnDescriptor(SQL_REAL, "x", 1)}, {});
  SQLVisitor visitor;
  // Accept leaves the leaf's row on the visitor's stack, where the lookup finds it as level 0.
  leaf.Accept(visitor);
  auto ref = Col(0, 1);
  // The reference starts out as an integer column named c, so the type and name checked below can
  // come only from the lookup, which overwrites its descriptor.
  ref->LookupColumnDescriptor(visitor);
  EXPECT_EQ(ref->GetColumnDescriptor().type, SQL_REAL);
  EXPECT_EQ(ref->GetColumnDescriptor().name, "x");
  // The leaf is the one row on the stack, so level -1 has nothing to refer to.
  EXPECT_THROW(Col(-1, 0)->LookupColumnDescriptor(visitor), SQLException);
}

// The third member of the type decides between CHAR (1) and VARCHAR (0). The length is printed for
// the strings but not for the integer, whose 4 is dropped.
TEST(SQLColumnTypeNameTest, NamesAndDump) {
  struct Case {
    SQLColumnType type;
    const char *name;
  };
  const Case cases[] = {{{SQL_STRING, 10, 1}, "CHAR(10)"},
                        {{SQL_STRING, 5, 0}, "VARCHAR(5)"},
                        {{SQL_INTEGER, 4, 1}, "INTEGER"},
                        {{SQL_INTERVAL_SECONDS, 0, 0}, "INTERVAL SECONDS"}};
  for (const Case &c : cases) EXPECT_STREQ(SQLColumnTypeName(c.type), c.name);
  {
    // The inner block ends this capture before the next one starts with another mask.
    SQLTraceCapture trace(0);
    SQLDumpColumnType({SQL_STRING, 3, 1});
    EXPECT_EQ(trace.Text(), "\n");
  }
  SQLTraceCapture trace(1);
  SQLDumpColumnType({SQL_STRING, 3, 1});
  EXPECT_EQ(trace.Text(), "CHAR(3)\n");
}
