// The prepare context: levels read by offset and column, clones with arrays of their own, the
// stacks left as found by a node's scope, and every access outside the pushed levels refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"

using ntv_test::SQLRSTestLeaf;

namespace {

// The pointers lead into `row` itself, so the vector must outlive each context they are pushed on
// and must not grow in the meantime.
std::vector<SQLValueStore *> Stores(std::vector<SQLValueStore> &row) {
  std::vector<SQLValueStore *> out;
  for (SQLValueStore &s : row) out.push_back(&s);
  return out;
}

}  // namespace

TEST(SQLPrepareContextTest, LevelsByOffsetAndColumn) {
  std::vector<SQLValueStore> lower(2), upper(3);
  auto lower_rs = SQLRSTestLeaf::Counting(1), upper_rs = SQLRSTestLeaf::Counting(1);
  SQLPrepareContext ctx(16);
  ctx.PushLevel(Stores(lower), lower_rs.get());
  ctx.PushLevel(Stores(upper), upper_rs.get());
  // Offset 0 is the level pushed last and -1 the one below it; the second argument is the column
  // within that level.
  EXPECT_EQ(ctx.Levels().ValueStore(0, 2), &upper[2]);
  EXPECT_EQ(ctx.Levels().ValueStore(-1, 0), &lower[0]);
  EXPECT_EQ(ctx.Levels().RowSource(-1), lower_rs.get());
  EXPECT_EQ(ctx.Levels().RowSource(0), upper_rs.get());
  EXPECT_EQ(ctx.Levels().Count(-1), 2);
  // The top is an index, not a count: 1 with two levels pushed, -1 with none.
  EXPECT_EQ(ctx.Levels().ValuesTop(), 1);

  std::unique_ptr<SQLPrepareContext> clone = ctx.Clone();
  EXPECT_EQ(clone->Mode(), 16);
  // The pop must touch only the clone: its offset 0 now names the lower level, while the
  // original's still names the upper one.
  clone->PopLevel();
  EXPECT_EQ(clone->Levels().ValuesTop(), 0);
  EXPECT_EQ(ctx.Levels().ValueStore(0, 1), &upper[1]);  // the original's array stays
  EXPECT_EQ(clone->Levels().ValueStore(0, 1), &lower[1]);
}

TEST(SQLPrepareContextTest, AScopeLeavesTheContextAsItFoundIt) {
  auto leaf = SQLRSTestLeaf::Counting(1);
  SQLPrepareContext ctx(0);
  {
    SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*leaf), leaf.get());
    EXPECT_EQ(ctx.Levels().ValueStore(0, 0), leaf->GetValueStoreAddr(0));
  }
  EXPECT_EQ(ctx.Levels().ValuesTop(), -1);
  // The same scope left by an exception: its destructor has to pop both stacks before the handler
  // runs.
  try {
    SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*leaf), leaf.get());
    throw SQLException("22012", 306, "x");
  } catch (const SQLException &) {
  }
  EXPECT_EQ(ctx.Levels().ValuesTop(), -1);
  EXPECT_EQ(ctx.Levels().RowSourceTop(), -1);
}

// Each access outside what is pushed (two levels of two columns) is QP000 (215).
TEST(SQLPrepareContextTest, AccessOutsideTheLevelsIsRefused) {
  std::vector<SQLValueStore> row(2);
  struct Case {
    const char *name;
    void (*access)(SQLPrepareContext &);
  };
  const Case cases[] = {
      {"a level below the bottom", [](SQLPrepareContext &c) { c.Levels().ValueStore(-2, 0); }},
      {"a positive level", [](SQLPrepareContext &c) { c.Levels().ValueStore(1, 0); }},
      {"a column beyond the row", [](SQLPrepareContext &c) { c.Levels().ValueStore(0, 2); }},
      {"a negative column", [](SQLPrepareContext &c) { c.Levels().ValueStore(-1, -1); }},
      {"a row source below the bottom", [](SQLPrepareContext &c) { c.Levels().RowSource(-2); }},
      {"an eleventh level", [](SQLPrepareContext &c) {
         // Two levels are there already, so the first eight pushes fill the ten and the ninth must
         // throw.
         for (int i = 0; i < 9; ++i) c.PushLevel({}, nullptr);
       }},
  };
  for (const Case &c : cases) {
    // A fresh context for each case, as the last one fills its stacks.
    SQLPrepareContext ctx(0);
    ctx.PushLevel(Stores(row), nullptr);
    ctx.PushLevel(Stores(row), nullptr);
    try {
      c.access(ctx);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const SQLException &e) {
      EXPECT_STREQ(e.SqlState(), "QP000") << c.name;
      EXPECT_EQ(e.Native(), 215) << c.name;
    }
  }
  SQLPrepareContext ctx(0);
  for (int i = 0; i < 10; ++i) ctx.PushLevel(Stores(row), nullptr);
  // With ten levels the top index is 9, so offset -9 reaches index 0, the bottom.
  EXPECT_EQ(ctx.Levels().ValueStore(-9, 1), &row[1]);  // ten levels are the design
  SQLPrepareContext empty(0);
  EXPECT_THROW(empty.PopLevel(), SQLException);
  EXPECT_EQ(empty.Levels().ValuesTop(), -1);
}

TEST(SQLPrepareContextTest, AFailedRowSourcePushTakesItsLevelBack) {
  SQLPrepareContext ctx(0);
  // Only the row-source stack is filled, so PushLevel has room for its values but none for its row
  // source. It must throw with both tops as before, -1 and 9; a value level left behind would
  // shift all later offsets.
  for (int i = 0; i < 10; ++i) ctx.Levels().PushRowSource(nullptr);
  EXPECT_THROW(ctx.PushLevel({}, nullptr), SQLException);
  EXPECT_EQ(ctx.Levels().ValuesTop(), -1);
  EXPECT_EQ(ctx.Levels().RowSourceTop(), 9);
}
