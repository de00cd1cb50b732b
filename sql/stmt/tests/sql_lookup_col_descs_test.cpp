// The column-descriptor lookup that every new execution tree gets (outer references in an EXISTS
// under a filter, a cloner's input visited once), and the engine's start-up and shutdown, alone
// and over a driver with a cached statement.
#include <gtest/gtest.h>

#include <new>

#include "dbc/vdb_config.h"
#include "sql/core/sql_trace.h"
#include "sql/core/tests/sql_trace_output.h"
#include "sql/net/sql_rs_cloner.h"
#include "sql/net/sql_schema.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/stmt/sql_engine.h"
#include "sql/stmt/sql_lookup_col_descs.h"
#include "sql/stmt/sql_roles_cache.h"
#include "sql/stmt/sql_statement.h"
#include "sql/stmt/sql_stmt_cache.h"
#include "sql/stmt/tests/sql_statement_fixture.h"

namespace {

std::unique_ptr<ntv_test::SQLRSTestLeaf> Leaf(std::vector<ColumnDescriptor> columns) {
  return std::make_unique<ntv_test::SQLRSTestLeaf>(std::move(columns), std::vector<ntv_test::SQLRSTestLeaf::Row>{});
}

// The lookup, counting the row sources it meets.
class CountingLookup : public SQLRSLookupColDescsVisitor {
 public:
  using SQLRSLookupColDescsVisitor::Visit;
  void VisitRowSource(SQLRowSource *rs) override { ++seen[rs]; }
  std::map<SQLRowSource *, int> seen;
};

// A filter over a leaf (an INTEGER "n", a STRING "s") whose condition is EXISTS over a leaf of
// its own (a STRING "t"): the subquery's level -1 reference reads the filter's input, its level 0
// one the subquery's input.
TEST(LookupColDescs, OuterAndInnerReferencesOfAnExistsUnderAFilter) {
  auto inner = Leaf({ColumnDescriptor(SQL_STRING, "t", 6, 0, ColumnDescriptor::FIXED, 2, 1)});
  auto outer_ref = std::make_unique<SQLRSSCColumnRef>(-1, 1);
  auto inner_ref = std::make_unique<SQLRSSCColumnRef>(0, 0);
  SQLRSSCColumnRef *o = outer_ref.get(), *i = inner_ref.get();
  auto both = std::make_unique<SQLRSSCAnd>(std::make_unique<SQLRSSCIsNull>(std::move(outer_ref)),
                                           std::make_unique<SQLRSSCIsNull>(std::move(inner_ref)));
  auto subquery = std::make_unique<SQLRSFilter>(std::move(inner), std::move(both));
  auto outer = Leaf({ColumnDescriptor(SQL_INTEGER, "n", 1),
                     ColumnDescriptor(SQL_STRING, "s", 8, 0, ColumnDescriptor::FIXED, 2, 1)});
  SQLRSFilter filter(std::move(outer), std::make_unique<SQLRSSCExists>(std::move(subquery)));
  SQLRSLookupColDescsVisitor lookup;
  filter.Accept(lookup);
  EXPECT_EQ(lookup.StackCount(), 1);
  EXPECT_EQ(lookup.SubqueryDepth(), 0);
  EXPECT_EQ(o->GetColumnDescriptor().name, "s");
  EXPECT_EQ(o->GetColumnDescriptor().length, 8);
  EXPECT_EQ(i->GetColumnDescriptor().name, "t");
  EXPECT_EQ(i->GetColumnDescriptor().length, 6);
}

TEST(LookupColDescs, AClonersInputIsVisitedOnce) {
  auto leaf = Leaf({ColumnDescriptor(SQL_INTEGER, "k", 1)});
  SQLRowSource *input = leaf.get();
  auto ref = std::make_unique<SQLRSSCColumnRef>(0, 0);
  SQLRSSCColumnRef *r = ref.get();
  auto filter = std::make_unique<SQLRSFilter>(std::move(leaf), std::make_unique<SQLRSSCIsNull>(std::move(ref)));
  SQLRSCloner cloner(std::move(filter), {}, nullptr);
  CountingLookup lookup;
  cloner.Accept(lookup);
  EXPECT_EQ(lookup.seen[input], 1);
  EXPECT_EQ(lookup.seen[&cloner], 1);
  EXPECT_EQ(lookup.StackCount(), 1);
  EXPECT_EQ(lookup.StackAt(0), &cloner);
  EXPECT_EQ(r->GetColumnDescriptor().name, "k");
}

// Start-up installs the engine's allocation handler and the out-of-memory text; shutdown prints
// the cache's efficiency under 0x40, ends the process-wide objects and puts the handler back.
TEST(EngineLife, StartUpAndShutdown) {
  SQLStmtCacheResetForTest();
  std::new_handler before = std::get_new_handler();
  SQLEngineStartup();
  EXPECT_NE(std::get_new_handler(), before);
  EXPECT_TRUE(SQLNoMoreMemoryTextMade());
  EXPECT_EQ(SQLNoMoreMemoryText(), "No more memory");
  vesk_sql_stmt_cache_size = 4;
  SQLStmtCache *cache = SQLStmtCacheCreate();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->TryTake("SELECT 1"), nullptr);
  cache->Insert(std::make_unique<std::string>("SELECT 1"), std::make_unique<SQLStmtCacheEntry>(1, 0));
  EXPECT_NE(cache->TryTake("SELECT 1"), nullptr);
  const std::string err = sql_test::TraceOutput(SQL_TRACE_CACHE, SQLEngineShutdown);
  EXPECT_NE(err.find("SQL Statement cache efficiency: 0.5"), std::string::npos) << err;
  EXPECT_EQ(SQLStmtCacheGet(), nullptr);
  EXPECT_EQ(SQLSchema::CacheSize(), 0u);
  EXPECT_EQ(SQLRolesCacheInstance().Size(), 0u);
  EXPECT_FALSE(SQLNoMoreMemoryTextMade());
  EXPECT_EQ(std::get_new_handler(), before);
  SQLStmtCacheResetForTest();
}

// Shutdown over a driver: the statement cache holds an entry with its validated tree and an
// execution tree whose fetch has its statement in the live network client. The cache goes before
// the client, so that statement ends in the client that made it and no client is made again.
class EngineLifeOverADriver : public stmt_test::StatementTest {};

TEST_P(EngineLifeOverADriver, ShutdownEndsTheCachedTreesBeforeTheClient) {
  SQLEngineStartup();
  {
    SQLStatement s;
    EXPECT_EQ(Run(s, "SELECT name FROM tcitm001 WHERE num > 4"), (std::vector<std::string>{"b", "e"}));
    ASSERT_EQ(s.Close(), 0);
  }
  SQLStmtCache *cache = SQLStmtCacheGet();
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache->Count(), 1);
  cache->ForEachNewestFirst([](const std::string &, const SQLStmtCacheEntry &e) {
    EXPECT_NE(e.tree, nullptr);
    EXPECT_EQ(e.trees.Count(), 1);
  });
  ASSERT_TRUE(SQLNetAgentClient::Exists());
  EXPECT_EQ(SQLNetAgentClient::Instance().StatementCount(), 1u);
  EXPECT_GT(SQLSchema::CacheSize(), 0u);
  const std::string err = sql_test::TraceOutput(SQL_TRACE_CACHE, SQLEngineShutdown);
  EXPECT_NE(err.find("SQL Statement cache efficiency: "), std::string::npos) << err;
  EXPECT_EQ(SQLStmtCacheGet(), nullptr);
  EXPECT_FALSE(SQLNetAgentClient::Exists());
  EXPECT_EQ(SQLSchema::CacheSize(), 0u);
  EXPECT_FALSE(SQLNoMoreMemoryTextMade());
  // The engine starts again as at first.
  SQLEngineStartup();
  SQLStatement again;
  EXPECT_EQ(Run(again, "SELECT name FROM tcitm001 WHERE num > 4"), (std::vector<std::string>{"b", "e"}));
  ASSERT_EQ(again.Close(), 0);
  SQLEngineShutdown();
  EXPECT_FALSE(SQLNetAgentClient::Exists());
}

INSTANTIATE_TEST_SUITE_P(Driver, EngineLifeOverADriver, ::testing::Values("sqlitelib"));

}  // namespace
