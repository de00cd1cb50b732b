// The retry condition over retry keys and the retry filter node: the condition's shape by mode and
// direction, multi-language keys, the filter's row source (none while inactive), its dump, and the
// rows after a retry point over random data against sqlite3's row-value comparison.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sql/rs/sql_rs_filter.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/tests/sql_vt_retry_rows.h"
#include "sql/vt/tests/sql_vt_test_node.h"
#include "sql/vt/tests/sql_vt_test_util.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// A dump with its line ends and indentation folded to one blank, the parameters' ids as N.
std::string Folded(const std::string &text) {
  std::string s = std::regex_replace(text, std::regex("\\s*\n\\s*"), " ");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return std::regex_replace(s, std::regex("id=[0-9]+"), "id=N");
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Condition(int32_t mode, std::vector<std::pair<int32_t, int32_t>> keys, SQLStatementContext &ctx) {
  SQLRetrySpecList list = Keys(std::move(keys));
  auto input = Input();
  list.First();
  SQLVTSCSearchCondPtr c = sql_build_retry_condition(ctx, mode, list, *input);
  SQLTraceCapture capture(1);
  c->Dump();
  return Folded(capture.Text());
}

}  // namespace

TEST(SqlVtRetry, ConditionByModeAndDirection) {
  struct Case {
    int32_t mode;
    std::vector<std::pair<int32_t, int32_t>> keys;
    const char *dump;
  } cases[] = {
      {1, {{0, 0}}, "Comparison( ( ColumnRef(0,0) ) > ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) )"},
      {2, {{0, 0}}, "Comparison( ( ColumnRef(0,0) ) >= ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) )"},
      {1, {{0, 1}}, "Comparison( ( ColumnRef(0,0) ) < ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) )"},
      {2, {{0, 1}}, "Comparison( ( ColumnRef(0,0) ) <= ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) )"},
      // A descending, B ascending: A < SA OR (A = SA AND B > SB).
      {1, {{0, 1}, {1, 0}},
       "Or( Comparison( ( ColumnRef(0,0) ) < ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) ) , And( Comparison( "
       "( ColumnRef(0,0) ) = ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) ) , Comparison( ( ColumnRef(0,1) ) > "
       "( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) ) ) )"},
      // Mode 2 changes the last key's operator only.
      {2, {{0, 0}, {1, 0}},
       "Or( Comparison( ( ColumnRef(0,0) ) > ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) ) , And( Comparison( "
       "( ColumnRef(0,0) ) = ( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) ) , Comparison( ( ColumnRef(0,1) ) >= "
       "( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) ) ) )"},
  };
  for (const Case &c : cases) {
    SQLStatementContext ctx;
    EXPECT_EQ(Condition(c.mode, c.keys, ctx), c.dump) << c.dump;
    EXPECT_EQ(ctx.LanguageDependent(), 0);
  }
  // A multi-language key reads the column in the statement's language.
  SQLStatementContext ctx;
  EXPECT_EQ(Condition(1, {{2, 0}}, ctx),
            "Comparison( ( MLOneLang(ParameterRef(Parameter(id=N,VSQL_INTEGER)),ColumnRef(0,2)) ) > "
            "( ParameterRef(Parameter(id=N,VSQL_UNDEFINED)) ) )");
  EXPECT_EQ(ctx.LanguageDependent(), 1);
}

TEST(SqlVtRetry, FilterNode) {
  SQLStatementContext ctx;
  SQLRetrySpecList keys = Keys({{0, 0}});
  SQLVTRetryFilter filter(Input());
  {
    SQLTraceCapture capture(1);
    filter.Dump();
    EXPECT_EQ(Trimmed(capture.Text()),
              "VTRetryFilter(\n   Filter is deactivated\n   SearchCond: \n      -- none --\n   Child: \n      TestNode(3))");
  }
  keys.First();
  filter.SetCondition(sql_build_retry_condition(ctx, 1, keys, filter.Input()));
  filter.CheckArrays();
  filter.CheckTypes();
  // Inactive: the input's own row source; active: filtered.
  EXPECT_TRUE(dynamic_cast<SQLRSTestLeaf *>(filter.CreateRS().get()));
  filter.active = 1;
  EXPECT_TRUE(dynamic_cast<SQLRSFilter *>(filter.CreateRS().get()));
  EXPECT_EQ(filter.GetNumCols(), 3);
  EXPECT_EQ(filter.GetColumnDescriptor(1)->name, "b");
  SQLVTScope scope;
  EXPECT_EQ(filter.MapColumnNamesToIds(nullptr, scope, ctx, 0, nullptr, nullptr), nullptr);
}

// Random rows of (a, b) with repeated values and random retry points: the rows the active filter
// passes equal those sqlite3 gives for (a, b) > (x, y), with a descending key and in mode 2 too.
TEST(SqlVtRetry, RowsAfterARetryPointMatchSqlite) {
  for (const RetryRound &r : RetryRounds()) {
    std::string answer = CommandOutput("sqlite3 :memory: \"WITH t(n, a, b) AS (VALUES " + r.values +
                                       ") SELECT group_concat(a || ',' || b, ' ') FROM (SELECT a, b FROM t WHERE " +
                                       r.where + " ORDER BY n);\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(r.got, answer) << r.where;
  }
}
