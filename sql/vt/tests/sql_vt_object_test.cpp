// The grammar's object stacks: the bound of 100 pending objects, the exceptions of a full and an
// empty stack, and the owning stack's top-down deletion when a parse ends or fails.
#include "sql/vt/sql_vt_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/vt/tests/sql_vt_test_util.h"

using ntv_test::SQLVTRecording;

namespace {

std::vector<int> Descending(int from, int to) {
  std::vector<int> v;
  for (int i = from; i >= to; --i) v.push_back(i);
  return v;
}

// What the parse driver does with an exhausted stack: the exception becomes a syntax error, and
// the stack frees what it holds as the error leaves.
void ParseWithPending(int pending, const std::shared_ptr<std::vector<int>> &log) {
  pSQLVTObjectDelStack stack;
  try {
    for (int i = 0; i < pending; ++i) stack.Push(std::make_unique<SQLVTRecording>(i, log));
  } catch (const StackExOverflow &) {
    throw SQLExSyntaxError("42I00", "Unexpected token 'x'", 1);
  }
}

}  // namespace

TEST(SQLVTObjectStack, HundredPendingPassAndTheOwningStackFreesTopDown) {
  auto log = std::make_shared<std::vector<int>>();
  {
    pSQLVTObjectDelStack stack;
    for (int i = 0; i < 100; ++i) stack.Push(i % 10 == 5 ? nullptr : new SQLVTRecording(i, log));
    EXPECT_EQ(stack.Count(), 100);
    EXPECT_EQ(stack.Capacity(), 100);
    EXPECT_TRUE(log->empty());
  }
  std::vector<int> expected;
  for (int i = 99; i >= 0; --i)
    if (i % 10 != 5) expected.push_back(i);
  EXPECT_EQ(*log, expected);
}

TEST(SQLVTObjectStack, FullStackThrowsOverflowAndStaysUnchanged) {
  auto log = std::make_shared<std::vector<int>>();
  pSQLVTObjectDelStack stack;
  for (int i = 0; i < 100; ++i) stack.Push(new SQLVTRecording(i, log));
  SQLVTObject *top = stack.Top();
  SQLVTRecording extra(100, log);
  EXPECT_THROW(stack.Push(&extra), StackExOverflow);
  EXPECT_EQ(stack.Count(), 100);
  EXPECT_EQ(stack.Top(), top);
  // The owning push frees what does not fit.
  EXPECT_THROW(stack.Push(std::make_unique<SQLVTRecording>(101, log)), StackExOverflow);
  EXPECT_EQ(*log, std::vector<int>{101});
  EXPECT_EQ(stack.Pop(), top);
  EXPECT_EQ(stack.Count(), 99);
  delete top;
}

TEST(SQLVTObjectStack, EmptyStackThrowsUnderflowOnPopAndTop) {
  pSQLVTObjectStack plain;
  pSQLVTObjectDelStack owning;
  for (pSQLVTObjectStack *s : {&plain, static_cast<pSQLVTObjectStack *>(&owning)}) {
    EXPECT_THROW(s->Pop(), StackExUnderflow);
    EXPECT_THROW(s->Top(), StackExUnderflow);
    s->Push(nullptr);
    EXPECT_EQ(s->Top(), nullptr);
    EXPECT_EQ(s->Pop(), nullptr);
    EXPECT_THROW(s->Pop(), StackExUnderflow);
    EXPECT_EQ(s->Count(), 0);
  }
  // Both derive from StackException.
  EXPECT_THROW(plain.Pop(), StackException);
}

TEST(SQLVTObjectStack, PlainStackNeverDeletesWhatItHolds) {
  auto log = std::make_shared<std::vector<int>>();
  SQLVTRecording kept(1, log);
  {
    pSQLVTObjectStack stack;
    stack.Push(&kept);
  }
  EXPECT_TRUE(log->empty());
}

TEST(SQLVTObjectStack, ExhaustedStackBecomesSyntaxErrorWithNothingLeaked) {
  auto log = std::make_shared<std::vector<int>>();
  try {
    ParseWithPending(101, log);
    FAIL() << "no error";
  } catch (const SQLExSyntaxError &e) {
    EXPECT_STREQ(e.SqlState(), "42I00");
  }
  // The 101st is freed first, at its push; then the stack, top down.
  std::vector<int> expected{100};
  for (int i : Descending(99, 0)) expected.push_back(i);
  EXPECT_EQ(*log, expected);

  log->clear();
  ParseWithPending(100, log);
  EXPECT_EQ(*log, Descending(99, 0));
}
