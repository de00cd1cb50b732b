// SET clauses resolved against the level of the updated table: columns and one-part combined
// columns become positions, the errors (unknown, combined of two parts, rcd_utc by flag and by
// whether the table stores it), and the dumps before and after.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/tests/sql_vt_test_node.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

using namespace ntv_test;

namespace {

std::unique_ptr<SQLVTSetClause> Clause(const char *column, int32_t value) {
  auto name = std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTSCIdentifier::String>(column));
  name->line = 2;
  auto c = std::make_unique<SQLVTSetClause>(std::make_unique<SQLVTSCIntegerConst>(value), std::move(name));
  c->line = 2;
  return c;
}

// t (a, b, k1, k2, rcd_utc) with k (k1, k2) and one (k2), storing rcd_utc or not.
void Table(SQLVTScope &scope, bool rcd_utc_not_stored) {
  scope.Push(std::make_unique<SQLVTTestLevel>(std::vector<SQLVTTestTable>{
      {"t",
       {Column("a", SQL_INTEGER), Column("b", SQL_STRING), Column("k1", SQL_INTEGER), Column("k2", SQL_INTEGER),
        Column("rcd_utc", SQL_TIMESTAMP)},
       {{"k", {2, 3}}, {"one", {3}}},
       rcd_utc_not_stored}}));
}

std::string Resolved(std::vector<const char *> columns, int32_t flags = 0, bool rcd_utc_not_stored = false) {
  SQLVTSetClauseList list;
  int32_t v = 1;
  for (const char *c : columns) list.Append(Clause(c, v++));
  SQLVTScope scope;
  Table(scope, rcd_utc_not_stored);
  try {
    list.MapColumnNamesToIds(scope, flags);
  } catch (const SQLExSyntaxError &x) {
    return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
  }
  std::string out;
  for (const auto &c : list.items) out += (out.empty() ? "" : " ") + std::to_string(c->column_number);
  return out;
}

}  // namespace

TEST(SqlVtSetClause, Resolution) {
  struct Case {
    std::vector<const char *> columns;
    int32_t flags;
    bool rcd_utc_not_stored;
    const char *result;
  } cases[] = {
      {{"b", "a", "t.k2"}, 0, false, "1 0 3"},
      // A combined column of one part sets its part; of two parts it is refused.
      {{"one"}, 0, false, "3"},
      {{"a", "k"}, 0, false, "42I63 Combined column 'k' used in SET clause @2"},
      {{"x"}, 0, false, "42I03 Unknown column 'x' @2"},
      // rcd_utc: unknown where the table stores none (flag 0x100 clear), else not to be set.
      {{"rcd_utc"}, 0, true, "QP060 Unknown column 'rcd_utc' @2"},
      {{"rcd_utc"}, 0x100, true, "QP060 Update on column 'rcd_utc' is not allowed @2"},
      {{"rcd_utc"}, 0, false, "QP060 Update on column 'rcd_utc' is not allowed @2"},
  };
  for (const Case &c : cases) EXPECT_EQ(Resolved(c.columns, c.flags, c.rcd_utc_not_stored), c.result) << c.result;
}

TEST(SqlVtSetClause, DumpBeforeAndAfter) {
  SQLVTSetClauseList list;
  list.Append(Clause("a", 1));
  list.Append(Clause("b", 2));
  list.Append(Clause("one", 3));
  auto dump = [&] {
    SQLTraceCapture capture(1);
    list.Dump();
    std::string text = capture.Text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  EXPECT_EQ(dump(), "SetClauseList(\n   SetClause(a,IntegerConst(1))\n   SetClause(b,IntegerConst(2)),\n"
                    "   SetClause(one,IntegerConst(3)),\n)");
  SQLVTScope scope;
  Table(scope, false);
  list.MapColumnNamesToIds(scope, 0);
  EXPECT_EQ(dump(), "SetClauseList(\n   SetClause(0,IntegerConst(1))\n   SetClause(1,IntegerConst(2)),\n"
                    "   SetClause(3,IntegerConst(3)),\n)");
}

// The checks over the updated table's columns: arrays only of ML STRING, values cast to the
// column's type.
TEST(SqlVtSetClause, ArraysAndTypes) {
  TestNode table({Column("a", SQL_INTEGER), Column("r", SQL_REAL), Column("arr", SQL_INTEGER, 3),
                  Column("ml", SQL_ML_STRING, 2), Column("d", SQL_DATE)},
                 {});
  auto check = [&](int32_t column, SQLVTSCValueExprPtr value, bool types = true) {
    SQLVTSetClauseList list;
    auto c = std::make_unique<SQLVTSetClause>(std::move(value), nullptr);
    c->column_number = column;
    c->line = 5;
    list.Append(std::move(c));
    try {
      list.CheckArrays(table);
      if (types) list.CheckTypes(table);
    } catch (const SQLExSyntaxError &x) {
      return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
    }
    SQLTraceCapture capture(1);
    list.items.front()->Dump();
    std::string text = capture.Text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  EXPECT_EQ(check(2, std::make_unique<SQLVTSCIntegerConst>(1)), "42I64 Array column 'arr' used in SET clause @5");
  // An ML STRING column of two languages passes the array check.
  EXPECT_EQ(check(3, std::make_unique<SQLVTSCStringConst>("x", 1), false), "SetClause(3,StringConst(x))");
  // An INTEGER for a REAL column stays INTEGER (the implicit cast); a string for an INTEGER is a
  // type conflict, and so is a string for an ML STRING column (a constant takes only its type).
  EXPECT_EQ(check(1, std::make_unique<SQLVTSCIntegerConst>(2)), "SetClause(1,IntegerConst(2))");
  EXPECT_EQ(check(0, std::make_unique<SQLVTSCStringConst>("x", 1)),
            "42T16 Type conflict on string constant. Type INTEGER expected @0");
  EXPECT_EQ(check(3, std::make_unique<SQLVTSCStringConst>("x", 1)),
            "42T16 Type conflict on string constant. Type ML STRING expected @0");
}
