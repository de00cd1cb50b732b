// The union node over test inputs: the result columns' type check (types, depths, lengths, names,
// nullability) and its errors, the flags its inputs are resolved with, the refusals of RETRY and
// index hints, the checks passed on, the row source against sqlite3's UNION and UNION ALL, the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vt_union.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/tests/sql_vt_test_node.h"
#include "sql/vt/tests/sql_vt_test_util.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

SQLVTNodePtr Node(std::vector<ColumnDescriptor> columns, std::vector<SQLRSTestLeaf::Row> rows = {}) {
  return std::make_unique<TestNode>(std::move(columns), std::move(rows));
}

ColumnDescriptor Col(int32_t type, const char *name, int32_t length = 0, int32_t depth = 1, int32_t null_spec = 1,
                     int32_t multi_byte = 0, int32_t length_kind = ColumnDescriptor::FIXED) {
  return ColumnDescriptor(type, name, length, multi_byte, length_kind, null_spec, depth);
}

// "type length depth 'name' nullability multibyte lengthkind" per column, or the error.
std::string Resolved(std::vector<ColumnDescriptor> left, std::vector<ColumnDescriptor> right) {
  SQLVTUnion u(Node(std::move(left)), Node(std::move(right)), 0);
  u.line = 7;
  try {
    u.ResolveColumns();
  } catch (const SQLExSyntaxError &x) {
    return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
  }
  std::string out;
  for (int32_t i = 0; i < u.GetNumCols(); ++i) {
    const ColumnDescriptor &d = *u.GetColumnDescriptor(i);
    out += (i ? "; " : "") + std::to_string(d.type) + " " + std::to_string(d.length) + " " + std::to_string(d.depth) +
           " '" + d.name + "' " + std::to_string(d.nullSpec) + " " + std::to_string(d.multiByte) + " " +
           std::to_string(d.lengthKind);
  }
  return out;
}

}  // namespace

TEST(SqlVtUnion, ResultColumns) {
  struct Case {
    std::vector<ColumnDescriptor> left, right;
    const char *result;
  } cases[] = {
      // INTEGER with REAL is REAL, either way round; equal names stay, others go.
      {{Col(SQL_INTEGER, "a"), Col(SQL_REAL, "b")}, {Col(SQL_REAL, "a"), Col(SQL_INTEGER, "x")},
       "4 0 1 'a' 1 0 1; 4 0 1 '' 1 0 1"},
      // STRING with ML STRING is ML STRING; the longer length (unsigned), the multibyte flag and the
      // larger length kind of either side.
      {{Col(SQL_STRING, "s", 10, 1, 1, 1, ColumnDescriptor::VARIABLE)}, {Col(SQL_ML_STRING, "s", 30)},
       "512 30 1 's' 1 1 3"},
      {{Col(SQL_ML_STRING, "s", 5, 2)}, {Col(SQL_STRING, "t", 8)}, "512 8 2 '' 1 0 1"},
      // Nullability: TRUE either side, else UNKNOWN either side, else FALSE.
      {{Col(SQL_INTEGER, "a", 0, 1, 1), Col(SQL_INTEGER, "b", 0, 1, 4), Col(SQL_INTEGER, "c", 0, 1, 4)},
       {Col(SQL_INTEGER, "a", 0, 1, 2), Col(SQL_INTEGER, "b", 0, 1, 1), Col(SQL_INTEGER, "c", 0, 1, 2)},
       "1 0 1 'a' 2 0 1; 1 0 1 'b' 4 0 1; 1 0 1 'c' 2 0 1"},
      // Equal depths of a type other than ML STRING pass.
      {{Col(SQL_INTEGER, "a", 0, 3)}, {Col(SQL_INTEGER, "a", 0, 3)}, "1 0 3 'a' 1 0 1"},
      // The errors name the first column that fails, at the union's line.
      {{Col(SQL_DATE, "d")}, {Col(SQL_INTEGER, "d")}, "42T21 Incompatible types for UNION column 1 @7"},
      {{Col(SQL_INTEGER, "a"), Col(SQL_STRING, "s")}, {Col(SQL_INTEGER, "a"), Col(SQL_REAL, "s")},
       "42T21 Incompatible types for UNION column 2 @7"},
      {{Col(SQL_STRING, "s", 4, 2)}, {Col(SQL_ML_STRING, "s")}, "42T22 Incompatible array depth for UNION column 1 @7"},
      {{Col(SQL_INTEGER, "a", 0, 2)}, {Col(SQL_INTEGER, "a", 0, 3)},
       "42T22 Incompatible array depth for UNION column 1 @7"},
      {{Col(SQL_INTEGER, "a")}, {Col(SQL_INTEGER, "a"), Col(SQL_INTEGER, "b")},
       "42I71 Queries in UNION have different number of result columns @7"},
  };
  for (const Case &c : cases) EXPECT_EQ(Resolved(c.left, c.right), c.result) << c.result;
}

TEST(SqlVtUnion, ThreeQueriesTypeThroughTheInnerUnion) {
  // (INTEGER UNION REAL) UNION STRING: the inner union's REAL meets the STRING.
  auto inner = std::make_unique<SQLVTUnion>(Node({Col(SQL_INTEGER, "a")}), Node({Col(SQL_REAL, "a")}), 1);
  inner->ResolveColumns();
  SQLVTUnion outer(std::move(inner), Node({Col(SQL_INTEGER, "a")}), 0);
  outer.ResolveColumns();
  EXPECT_EQ(outer.GetColumnDescriptor(0)->type, SQL_REAL);
  SQLVTUnion bad(std::make_unique<SQLVTUnion>(Node({Col(SQL_INTEGER, "a")}), Node({Col(SQL_REAL, "a")}), 1),
                 Node({Col(SQL_STRING, "a")}), 0);
  static_cast<SQLVTUnion &>(bad.Left()).ResolveColumns();
  EXPECT_THROW(bad.ResolveColumns(), SQLExSyntaxError);
}

TEST(SqlVtUnion, FlagsRefusalsAndDump) {
  SQLVTUnion all(Node({Col(SQL_INTEGER, "a")}), Node({Col(SQL_INTEGER, "a")}), 1);
  SQLVTUnion distinct(Node({Col(SQL_INTEGER, "a")}), Node({Col(SQL_INTEGER, "a")}), 0);
  // Only the left input delivers select targets; neither records unref kinds; a duplicate-removing
  // union reads multi-language columns in one language.
  EXPECT_EQ(all.LeftFlags(0x213), 0x211);
  EXPECT_EQ(all.RightFlags(0x213), 0x210);
  EXPECT_EQ(distinct.LeftFlags(0x213), 0x011);
  EXPECT_EQ(distinct.RightFlags(0x213), 0x010);
  EXPECT_FALSE(all.IsForUpdate());
  EXPECT_FALSE(all.IsGroupByQuery());

  SQLStatementContext ctx;
  distinct.line = 4;
  try {
    SQLVTRetrySpec retry(1);
    SQLRetrySpecList keys;
    distinct.BuildRetryFilter(ctx, &retry, keys);
    ADD_FAILURE();
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position()),
              "42I74 A RETRY clause cannot be used in a UNION query @0");
  }
  SQLVTIndexHintList none;
  distinct.SetIndexHintsOnTables(none);
  SQLVTIndexHintList hints(1);
  try {
    distinct.SetIndexHintsOnTables(hints);
    ADD_FAILURE();
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position()),
              "42I76 Index hint specified on UNION query @4");
  }

  SQLTraceCapture capture(1);
  all.Dump();
  std::string text = capture.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(text, "VTUnion(\n   All: True\n   LeftChild:\n      TestNode(1)\n   RightChild:\n      TestNode(1)\n)");
}

namespace {
// A query whose select list shows its company-number column as the given table's.
class CompnrQuery : public TestNode {
 public:
  CompnrQuery(SQLVTTable *table, const char *column)
      : TestNode({Col(SQL_INTEGER, column)}, {}), table_(table) {}
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &, int32_t,
                                   const SQLVTOuterList *, SQL_WHERE_USED *) override {
    SQLVTColumnInfo c;
    c.descriptor = *GetColumnDescriptor(0);
    c.table = table_;
    std::vector<SQLVTColumnInfo> columns{c};
    scope.Push(std::make_unique<SQLVTColumnScopeLevel>(std::move(columns)));
    return self;
  }

 private:
  SQLVTTable *table_;
};

std::string Values(const SQLVTCompnrRestrictions &set) {
  SQLTraceCapture capture(1);
  set.Dump();
  std::string text = capture.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return std::regex_replace(text, std::regex("[0-9]+"), "N");
}
}  // namespace

// Resolution: both inputs with their own flags, their levels replaced by one level of the union's
// result columns (unnamed columns with the union's descriptors), the column check at the union's
// line; under a restricted outer list the company-number sets of the two sides refer to each other.
TEST(SqlVtUnion, ResolutionLeavesOneLevelOfTheResult) {
  SQLStatementContext ctx;
  int32_t left_flags = -1, right_flags = -1;
  SQLVTNodePtr u = std::make_unique<SQLVTUnion>(
      std::make_unique<TestNode>(
          std::vector<ColumnDescriptor>{Col(SQL_INTEGER, "a"), Col(SQL_STRING, "b", 4)},
          std::vector<SQLRSTestLeaf::Row>{}, &left_flags),
      std::make_unique<TestNode>(std::vector<ColumnDescriptor>{Col(SQL_REAL, "a"), Col(SQL_STRING, "c", 9)},
                                 std::vector<SQLRSTestLeaf::Row>{}, &right_flags),
      0);
  SQLVTScope scope;
  u = SQLVTNodeSend(std::move(u), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 0x213, nullptr, nullptr);
  EXPECT_EQ(left_flags, 0x011);
  EXPECT_EQ(right_flags, 0x010);
  ASSERT_EQ(scope.Count(), 1);
  SQLVTScopeLevel &level = *scope.Innermost();
  ASSERT_EQ(level.GetNumCols(), 2);
  EXPECT_EQ(level.GetColumnDescriptor(0)->type, SQL_REAL);
  EXPECT_EQ(level.GetColumnDescriptor(0)->name, "a");
  EXPECT_EQ(level.GetColumnDescriptor(1)->name, "");
  EXPECT_EQ(level.GetColumnDescriptor(1)->length, 9);
  SQLVTScopeHit hit;
  EXPECT_TRUE(level.LookupColumn(nullptr, "a", hit));
  EXPECT_FALSE(level.LookupColumn(nullptr, "b", hit));

  SQLVTNodePtr uneven = std::make_unique<SQLVTUnion>(Node({Col(SQL_INTEGER, "a")}),
                                                     Node({Col(SQL_INTEGER, "a"), Col(SQL_INTEGER, "b")}), 1);
  uneven->line = 3;
  SQLVTScope scope2;
  try {
    uneven =
        SQLVTNodeSend(std::move(uneven), &SQLVTNode::MapColumnNamesToIds, scope2, ctx, 0, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position()),
              "42I71 Queries in UNION have different number of result columns @3");
  }

  // company_nr of both sides under a restricted outer table (parse mode 'ansi'): linked both ways,
  // and the result column carries the left set; without the outer list nothing is linked.
  for (bool restricted : {true, false}) {
    SQLVTTable t, v;
    SQLVTNodePtr cu = std::make_unique<SQLVTUnion>(std::make_unique<CompnrQuery>(&t, "company_nr"),
                                                   std::make_unique<CompnrQuery>(&v, "company_nr"), 1);
    SQLVTOuterList outer{"t"};
    SQLVTScope scope3;
    cu = SQLVTNodeSend(std::move(cu), &SQLVTNode::MapColumnNamesToIds, scope3, ctx, 0x10,
                       restricted ? &outer : nullptr, nullptr);
    EXPECT_EQ(Values(t.Restrictions()),
              restricted ? "Id: N Restrictions: [Ref: N]" : "Id: N Restrictions: []");
    EXPECT_EQ(Values(v.Restrictions()),
              restricted ? "Id: N Restrictions: [Ref: N]" : "Id: N Restrictions: []");
    EXPECT_EQ(scope3.Innermost()->LookupCompnrColumn(nullptr, true), restricted ? &t : nullptr);
  }
}

// The rows of the union's row source against sqlite3's UNION and UNION ALL of the same rows.
TEST(SqlVtUnion, RowSourceMatchesSqlite) {
  auto rows = [](std::vector<int> values) {
    std::vector<SQLRSTestLeaf::Row> out;
    for (int v : values) {
      SQLRSTestLeaf::Row r(1);
      r[0].SetInteger(v);
      out.push_back(std::move(r));
    }
    return out;
  };
  for (int32_t all : {0, 1}) {
    SQLVTUnion u(Node({Col(SQL_INTEGER, "a")}, rows({3, 1, 3, 2})), Node({Col(SQL_INTEGER, "a")}, rows({2, 5, 1})),
                 all);
    u.ResolveColumns();
    SQLRowSourcePtr rs = u.CreateRS();
    ASSERT_TRUE(dynamic_cast<SQLRSUnion *>(rs.get()));
    SQLPrepareContext prepare(0);
    rs->Prepare(prepare);
    rs->Exec();
    std::vector<int> got;
    while (rs->Fetch()) got.push_back(rs->GetValueStoreAddr(0)->GetInteger());
    std::sort(got.begin(), got.end());
    std::string text;
    for (int v : got) text += (text.empty() ? "" : " ") + std::to_string(v);
    std::string answer = CommandOutput(std::string("sqlite3 :memory: \"WITH l(a) AS (VALUES (3), (1), (3), (2)), r(a) AS (VALUES (2), "
                                                   "(5), (1)) SELECT group_concat(a, ' ') FROM (SELECT a FROM l UNION ") +
                                       (all ? "ALL " : "") + "SELECT a FROM r ORDER BY 1);\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(text, answer) << all;
  }
}
