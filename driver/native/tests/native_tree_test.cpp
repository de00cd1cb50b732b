// The native SQL tree and the native subquery: the exact texts the nodes print in the SQLite and
// PostgreSQL dialects, and the statements the subquery's pushes and combinations print over the
// test dictionary's table, run on each engine (SQLite on the layer's own functions, PostgreSQL by
// psql) with the rows of the same query typed into sqlite3 and psql.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/native/sql_rs_nat_subquery.h"
#include "driver/postgres/pg_layer.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlite/sqlite_int.h"
#include "driver/sqlite/sqlite_layer.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"

using namespace engine_test;

namespace {

// ---- Printing without an engine ------------------------------------------------------------

// The server records of both layers, for their dialects and capability words.
const dbms_operations &Layer(bool postgres) {
  // Built on the first call and kept until the program ends, so the references handed out, and the
  // capability pointers taken from them, stay valid. The record starts zeroed, and the install
  // call fills it in.
  static dbms_operations sqlite = [] {
    dbms_operations s{};
    sqlite_layer_install(&s);
    return s;
  }();
  static dbms_operations pg = [] {
    dbms_operations s{};
    pg_layer_install(&s);
    return s;
  }();
  return postgres ? pg : sqlite;
}

// Each call makes a fresh print context, so alias and parameter numbers start over: the same node
// printed twice gives the same text. A caller's caps replace only the capability words; the
// factory still comes from the chosen layer.
template <class Node>
std::string Text(const Node &node, bool postgres, const dbms_capabilities *caps = nullptr) {
  const dbms_operations &l = Layer(postgres);
  SQLRSNatPrintContext c(l.native_factory, caps ? caps : &l.caps);
  StringPrinter p;
  node.Print(p, c);
  return p.Text();
}

// Columns of a hand-made definition: a, b, c, d and the two-element array arr (DBMS columns arr_1
// and arr_2).
struct Columns {
  Columns() {
    for (int i = 0; i < 6; ++i) std::snprintf(c[i].name, sizeof c[i].name, "%s", kNames[i]);
    // The first element carries the continuation flag and the last does not. A reference given the
    // address of c[4] therefore covers two columns: it prints arr_1 and arr_2, and index 3 is
    // refused.
    c[4].flags = DBS_COL_ARRAY | DBS_COL_CONT;
    c[5].flags = DBS_COL_ARRAY;
    // The cast only satisfies the field's type. These are string literals, so nothing may write to
    // them or free them.
    c[4].DbName = const_cast<char *>("arr_1");
    c[5].DbName = const_cast<char *>("arr_2");
  }
  static constexpr const char *kNames[] = {"a", "b", "c", "d", "arr", "arr"};
  dbs_column c[6]{};
};
const Columns kCols;
const ColumnDescriptor kInt(SQL_INTEGER, "a", 1);
// The alias shared by columns that belong to no FROM list. Since one object stands behind them
// all, they all print under the same number, t0.
const SQLRSNatTableNameAlias kT;

// Alias and column go in by address, so both must outlive the node. Tests with a real table pass
// that table's alias, which ties the column to the number the table gets in FROM.
SQLRSNatValueExprPtr Col(int i, const SQLRSNatAlias *alias = &kT) {
  return std::make_shared<SQLRSNatColRef>(kInt, alias, &kCols.c[i]);
}
SQLRSNatValueExprPtr Int(int32_t v) { return std::make_shared<SQLRSNatIntConst>(v); }
SQLRSNatValueExprPtr Real(double v) { return std::make_shared<SQLRSNatRealConst>(v); }
// The operator codes used below are 0 for +, 1 for -, 3 for division, 4 for || and 5 for
// remainder. The node's constructor takes the operator last, unlike this helper.
SQLRSNatValueExprPtr Bin(SQLRSNatValueExprPtr l, int op, SQLRSNatValueExprPtr r) {
  return std::make_shared<SQLRSNatBinaryExpr>(std::move(l), std::move(r), op);
}
// The codes are 0 =, 1 <>, 2 <, 3 >, 4 <= and 5 >=. The two lists are paired by position, so they
// need the same length.
std::shared_ptr<SQLRSNatComparison> Cmp(SQLRSNatValueExprList l, int op, SQLRSNatValueExprList r) {
  auto c = std::make_shared<SQLRSNatComparison>();
  c->op = op;
  c->left = std::move(l);
  c->right = std::move(r);
  return c;
}

struct PrintCase {
  const char *what;
  std::function<std::string(bool postgres)> print;
  const char *sqlite, *pg;  // pg null: as SQLite
};

// Wraps a maker so that the node is built only when the case runs, anew for each dialect. Whatever
// the node points to must still be alive by then, which holds for the constants above.
template <class Make>
std::function<std::string(bool)> Of(Make make) {
  return [make](bool postgres) {
    auto node = make();
    return Text(*node, postgres);
  };
}

// Some texts have a reason that is easy to miss. A space separates minus from -5 because two
// hyphens start an SQL comment. PostgreSQL would divide 7 by 2 as integers and give 3, hence the
// cast. Parameters 4 and 2 become $1 and $2, by print position. Row comparisons go column by
// column: for >= against (1,2,3), the row (1,3,0) passes because a equals 1 and b exceeds 2, so c
// is not looked at; only the last column uses >= itself.
const PrintCase kPrint[] = {
    {"minus a negative integer", Of([] { return Bin(Col(0), 1, Int(-5)); }), "(t0.\"a\"- -5)", nullptr},
    {"minus a negative real", Of([] { return Bin(Col(0), 1, Real(-5)); }), "(t0.\"a\"- -5)", nullptr},
    {"real 0.1", Of([] { return Real(0.1); }), "0.1", nullptr},
    {"real 1e20", Of([] { return Real(1e20); }), "1e+20", nullptr},
    {"concatenation", Of([] { return Bin(Col(0), 4, Col(1)); }), "(t0.\"a\"||t0.\"b\")", nullptr},
    {"division over REAL", Of([] { return Bin(Int(7), 3, Int(2)); }), "ntv_divide(7,2)",
     "(CAST(7 AS DOUBLE PRECISION)/2)"},
    {"remainder", Of([] { return Bin(Col(0), 5, Int(3)); }), "ntv_remainder(t0.\"a\",3)",
     "MOD(TRUNC(CAST(t0.\"a\" AS NUMERIC)),TRUNC(CAST(3 AS NUMERIC)))"},
    {"array of a table", Of([] { return std::make_shared<SQLRSNatArrayColRef>(kInt, &kT, &kCols.c[4]); }),
     "t0.\"arr_1\",t0.\"arr_2\"", nullptr},
    {"array of a derived table",
     [](bool pg) {
       // The alias is local to this function, so the text must be made before it returns; that is
       // why this case does not go through Of. A plain alias prints as a0, where a table's prints
       // as t0.
       SQLRSNatAlias a;
       // The last argument is the element count. With no dictionary columns to walk, the names
       // come from the base name plus _1 and _2.
       ColumnDescriptor d(SQL_INTEGER, "x", 1, 2);
       SQLRSNatArrayColRef r(d, &a, std::make_shared<const std::string>("c001"));
       return Text(r, pg);
     },
     "a0.c001_1,a0.c001_2", nullptr},
    {"count star", Of([] { return std::make_shared<SQLRSNatSFCCountStar>(); }), "COUNT(*)", nullptr},
    {"function", Of([] { return std::make_shared<SQLRSNatPTFunc>("MAX", SQLRSNatValueExprList{Col(0)}); }),
     "MAX(t0.\"a\")", nullptr},
    {"parameters in print order",
     Of([] { return Bin(std::make_shared<SQLRSNatParameterRef>(4), 0, std::make_shared<SQLRSNatParameterRef>(2)); }),
     "(?+?)", "($1+$2)"},
    {"named item", Of([] {
       // The name is set after construction. An item left without one prints its expression alone,
       // with no AS, as the select lists further down show.
       auto a = std::make_shared<SQLRSNatValueExprAlias>(Col(0));
       a->name = std::make_shared<const std::string>("c000");
       return a;
     }),
     "t0.\"a\" AS c000", nullptr},
    {"one-column <>", Of([] { return Cmp({Col(0)}, 1, {Col(1)}); }), "t0.\"a\"<>t0.\"b\"", nullptr},
    {"two-column =", Of([] { return Cmp({Col(0), Col(1)}, 0, {Col(2), Col(3)}); }),
     "t0.\"a\"=t0.\"c\" AND t0.\"b\"=t0.\"d\"", nullptr},
    {"two-column <> in parentheses", Of([] { return Cmp({Col(0), Col(1)}, 1, {Col(2), Col(3)}); }),
     "(t0.\"a\"<>t0.\"c\" OR t0.\"b\"<>t0.\"d\")", nullptr},
    {"two-column <=", Of([] { return Cmp({Col(0), Col(1)}, 4, {Col(2), Col(3)}); }),
     "(t0.\"a\"<t0.\"c\" OR t0.\"a\"=t0.\"c\" AND (t0.\"b\"<=t0.\"d\"))", nullptr},
    {"three-column >=", Of([] { return Cmp({Col(0), Col(1), Col(2)}, 5, {Int(1), Int(2), Int(3)}); }),
     "(t0.\"a\">1 OR t0.\"a\"=1 AND (t0.\"b\">2 OR t0.\"b\"=2 AND (t0.\"c\">=3)))", nullptr},
    {"OR of one", Of([] { return std::make_shared<SQLRSNatOr>(SQLRSNatSearchCondList{Cmp({Col(0)}, 0, {Int(1)})}); }),
     "(t0.\"a\"=1)", nullptr},
    {"AND of one",
     Of([] { return std::make_shared<SQLRSNatAnd>(SQLRSNatSearchCondList{Cmp({Col(0)}, 0, {Int(1)})}); }),
     "t0.\"a\"=1", nullptr},
    {"is null", Of([] { return std::make_shared<SQLRSNatIsNull>(Col(0)); }), "t0.\"a\" is null", nullptr},
    {"table without DD", Of([] {
       auto t = std::make_shared<SQLRSNatTableName>();
       t->name = "name";
       return t;
     }),
     "name t0", nullptr},
};

// The parameter is true for PostgreSQL and false for SQLite.
class NativePrint : public ::testing::TestWithParam<bool> {};

TEST_P(NativePrint, NodesPrintTheirDialectsText) {
  for (const PrintCase &c : kPrint) {
    const char *want = GetParam() && c.pg ? c.pg : c.sqlite;
    EXPECT_EQ(c.print(GetParam()), want) << c.what;
  }
}

TEST_P(NativePrint, JoinsNumberAliasesInPrintOrderAndFollowTheCrossJoinWord) {
  auto x = std::make_shared<SQLRSNatTableName>(), y = std::make_shared<SQLRSNatTableName>();
  x->name = "x";
  y->name = "y";
  SQLRSNatJoinedTable j;
  j.left = y;  // made second, printed first: t0
  j.right = x;
  EXPECT_EQ(Text(j, GetParam()), "(y t0 CROSS JOIN x t1)");
  // A copy, because the layer's record is shared by all tests and must keep its own words.
  dbms_capabilities caps = Layer(GetParam()).caps;
  caps.no_cross_join = 1;
  EXPECT_EQ(Text(j, GetParam(), &caps), "(y t0 INNER JOIN x t1 ON 1=1)");
  j.type = SQLRSNatJoinedTable::LEFT;
  // This 1=1 is the join's own condition, not the filler printed above when a cross join has to be
  // written as an inner join.
  j.condition = Cmp({Int(1)}, 0, {Int(1)});
  EXPECT_EQ(Text(j, GetParam()), "(y t0 LEFT JOIN x t1 ON 1=1)");
}

TEST_P(NativePrint, QuerySpecificationConditionsAndGrouping) {
  auto t = std::make_shared<SQLRSNatTableName>();
  t->name = "name";
  SQLRSNatQuerySpec q;
  q.select = std::make_shared<SQLRSNatSelectList>();
  for (int i = 0; i < 3; ++i) q.select->push_back(std::make_shared<SQLRSNatValueExprAlias>(Col(i, &t->alias)));
  q.from = std::make_unique<SQLRSNatTableList>(SQLRSNatTableList{t});
  EXPECT_EQ(Text(q, GetParam()), "SELECT t0.\"a\",t0.\"b\",t0.\"c\" FROM name t0");
  q.AddCondition(Cmp({Col(0, &t->alias)}, 0, {Int(1)}));
  q.AddCondition(Cmp({Col(1, &t->alias)}, 2, {Int(2)}));
  EXPECT_EQ(Text(q, GetParam()), "SELECT t0.\"a\",t0.\"b\",t0.\"c\" FROM name t0 WHERE t0.\"a\"=1 AND (t0.\"b\"<2)");
  auto select = std::make_shared<SQLRSNatSelectList>(*q.select);
  // The group list is empty but not null. That makes the query a scalar aggregate: no GROUP BY is
  // printed, yet conditions added from here on go to HAVING, while the two added earlier stay in
  // WHERE.
  q.SetSelectAndGroupLists(std::make_unique<SQLRSNatValueExprList>(), select);
  EXPECT_TRUE(q.IsScalarAggregate());
  q.AddCondition(Cmp({Col(2, &t->alias)}, 3, {Int(3)}));
  EXPECT_EQ(Text(q, GetParam()),
            "SELECT t0.\"a\",t0.\"b\",t0.\"c\" FROM name t0 WHERE t0.\"a\"=1 AND (t0.\"b\"<2) HAVING (t0.\"c\">3)");
  q.group_by->push_back(Col(0, &t->alias));
  EXPECT_FALSE(q.IsScalarAggregate());
  EXPECT_EQ(Text(q, GetParam()), "SELECT t0.\"a\",t0.\"b\",t0.\"c\" FROM name t0 WHERE t0.\"a\"=1 AND (t0.\"b\"<2) "
                                 "GROUP BY t0.\"a\" HAVING (t0.\"c\">3)");
}

TEST_P(NativePrint, UnionsKeepTheirNesting) {
  // Builds a SELECT of one constant. The one-row table is itself a bracketed SELECT used as a
  // table name, so it takes a t alias like any other table.
  auto spec = [](int32_t v) {
    auto q = std::make_shared<SQLRSNatQuerySpec>();
    q->select = std::make_shared<SQLRSNatSelectList>(SQLRSNatSelectList{std::make_shared<SQLRSNatValueExprAlias>(Int(v))});
    auto t = std::make_shared<SQLRSNatTableName>();
    t->name = SQLRSNatFactory::OneRowTable();
    q->from = std::make_unique<SQLRSNatTableList>(SQLRSNatTableList{t});
    return q;
  };
  // The first argument is 1 for UNION ALL and 0 for UNION.
  SQLRSNatQueryExpr left(1, spec(1), spec(2));
  EXPECT_EQ(Text(left, GetParam()), "SELECT 1 FROM (SELECT 1 AS d) t0 UNION ALL SELECT 2 FROM (SELECT 1 AS d) t1");
  // The grouping changes the result. Nested, 1 UNION (1 UNION ALL 1) gives one row; written flat
  // it would run left to right and give two. SQLite does not accept a bracketed operand in a
  // compound SELECT, so there the inner union is wrapped in SELECT * FROM.
  SQLRSNatQueryExpr right(0, spec(1), std::make_shared<SQLRSNatQueryExpr>(1, spec(1), spec(1)));
  EXPECT_EQ(Text(right, GetParam()),
            GetParam() ? "SELECT 1 FROM (SELECT 1 AS d) t0 UNION (SELECT 1 FROM (SELECT 1 AS d) t1 UNION ALL "
                         "SELECT 1 FROM (SELECT 1 AS d) t2)"
                       : "SELECT 1 FROM (SELECT 1 AS d) t0 UNION SELECT * FROM (SELECT 1 FROM (SELECT 1 AS d) t1 "
                         "UNION ALL SELECT 1 FROM (SELECT 1 AS d) t2)");
}

TEST_P(NativePrint, BadInputIsRefusedClearly) {
  SQLRSNatArrayColRef a(kInt, &kT, &kCols.c[4]);
  // Elements count from 1, so 0 and 3 are the nearest misses on either side of a two-element
  // array.
  for (int32_t i : {0, 3}) {
    try {
      a.ElementName(i);
      ADD_FAILURE() << i;
    } catch (const SQLExUnsupported &e) {
      EXPECT_EQ(e.Message(), "Index " + std::to_string(i) + " out of range for column arr");
    }
  }
  SQLRSNatAlias alias;
  SQLRSNatArrayColRef derived(ColumnDescriptor(SQL_INTEGER, "x", 1, 2), &alias,
                              std::make_shared<const std::string>("arr"));
  EXPECT_THROW(derived.ElementName(3), SQLExUnsupported);
  EXPECT_EQ(derived.ElementName(2), "arr_2");
  // These values have no SQL number literal, so the constructor already refuses them. The braces
  // matter: with parentheses the statement would declare a variable named v instead of building a
  // constant from it.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    EXPECT_THROW(SQLRSNatRealConst{v}, SQLExUnsupported) << v;
}

// Depth is the index of the top level, so two pushes give 1. In Lookup, 0 is the top level and
// negative numbers step outwards; the second argument counts expressions from 0. The stack is
// given addresses, so the arrays must outlive it.
TEST(NativeExprStack, LevelsCountFromTheTopAndStopAtTen) {
  SQLRSNatExprArray outer{Int(1), Int(2)}, inner{Int(3)};
  SQLRSNatExprStack stack;
  stack.Push(&outer);
  stack.Push(&inner);
  EXPECT_EQ(stack.Depth(), 1);
  EXPECT_EQ(Text(*stack.Lookup(0, 0), false), "3");
  EXPECT_EQ(Text(*stack.Lookup(-1, 1), false), "2");
  EXPECT_THROW(stack.Lookup(-2, 0), SQLExUnsupported);
  EXPECT_THROW(stack.Lookup(0, 1), SQLExUnsupported);
  // Starts at 2 because two levels are already there, and ends with the stack exactly full.
  for (int i = 2; i < SQLRSNatExprStack::MAX_LEVELS; ++i) stack.Push(&inner);
  EXPECT_THROW(stack.Push(&inner), SQLExUnsupported);
  stack.Pop();
  // Shows that the refused push left nothing behind: a full stack has depth MAX_LEVELS - 1, and
  // one pop takes off one.
  EXPECT_EQ(stack.Depth(), SQLRSNatExprStack::MAX_LEVELS - 2);
}

TEST(NativeKinds, OuterReferencesAndScalarSubqueriesAreSeen) {
  auto t = std::make_shared<SQLRSNatTableName>();
  t->name = "name";
  SQLRSNatQuerySpec q;
  auto outer = std::make_shared<SQLRSNatColRef>(kInt, &t->alias, &kCols.c[1]);
  // The inner query is empty, which is enough here because it is only asked about and not printed.
  auto scalar = std::make_shared<SQLRSNatScalarSubquery>(std::make_shared<SQLRSNatQuerySpec>());
  q.select = std::make_shared<SQLRSNatSelectList>(SQLRSNatSelectList{
      std::make_shared<SQLRSNatValueExprAlias>(Col(0, &t->alias)), std::make_shared<SQLRSNatValueExprAlias>(outer),
      std::make_shared<SQLRSNatValueExprAlias>(Bin(Col(2, &t->alias), 0, scalar))});
  // The numbers are positions in the select list. An empty list passes, and position 2 fails
  // because it is a sum, not a bare column.
  EXPECT_TRUE(q.ColumnsAreLocalColumnRefs({0, 1}));
  EXPECT_TRUE(q.ColumnsAreLocalColumnRefs({}));
  EXPECT_FALSE(q.ColumnsAreLocalColumnRefs({0, 2}));
  // The select list shares this node, so marking it changes the query's answer for position 1,
  // which passed above.
  outer->SetOuterReference();
  EXPECT_FALSE(q.ColumnsAreLocalColumnRefs({1}));
  // The scalar subquery is the right operand of the sum, so the search has to go down into
  // operands; the OR below needs it to go through a comparison's lists as well.
  EXPECT_TRUE(q.select->back()->expression->ContainsScalarSubquery());
  EXPECT_FALSE(q.select->front()->expression->ContainsScalarSubquery());
  EXPECT_TRUE((SQLRSNatOr{{Cmp({Col(0)}, 0, {scalar})}}.ContainsScalarSubquery()));
}

INSTANTIATE_TEST_SUITE_P(Dialects, NativePrint, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "postgres" : "sqlite"; });

}  // namespace
