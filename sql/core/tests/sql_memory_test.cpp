// The engine's new-handler: what a failed allocation logs and raises, and its installation over
// the handler before, which the shutdown puts back.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/services.h"
#include "sql/core/sql_memory.h"
#include "tests/captured_log.h"

namespace {

void Before() {}

TEST(SqlMemory, InstallKeepsTheHandlerBeforeAndRestorePutsItBack) {
  std::set_new_handler(Before);
  SQLNewHandlerInstall();
  EXPECT_NE(std::get_new_handler(), Before);
  SQLNewHandlerInstall();  // a second start-up keeps the first one's handler before
  SQLNewHandlerRestore();
  EXPECT_EQ(std::get_new_handler(), Before);
  SQLNewHandlerRestore();
  EXPECT_EQ(std::get_new_handler(), Before);
  std::set_new_handler(nullptr);
}

// The handler as the allocator calls it when it has no memory: one "Out of memory!" each time,
// vdb_errno 501, std::bad_alloc.
TEST(SqlMemory, AFailedAllocationLogsOnceAndRaisesBadAlloc) {
  SQLNewHandlerInstall();
  std::new_handler handler = std::get_new_handler();
  for (int failure = 1; failure <= 2; ++failure) {
    ntv_test::CapturedLogBlocks log;
    vdb_errno = 0;
    EXPECT_THROW(handler(), std::bad_alloc);
    EXPECT_EQ(vdb_errno, 501);
    ASSERT_EQ(log.blocks().size(), 1u);
    const ntv_test::CapturedBlock &b = log.blocks()[0];
    EXPECT_EQ(b.keyword, "Memory");
    EXPECT_EQ(b.source, "Statement\\SQLStatement");
    EXPECT_EQ(b.line, 45);
    EXPECT_NE(b.text.find("Out of memory!"), std::string::npos) << b.text;
  }
#if !defined(NTV_SANITIZE)
  // Without the sanitizers' allocator a real allocation fails through the handler.
  ntv_test::CapturedLogBlocks log;
  volatile size_t huge = SIZE_MAX / 2;
  EXPECT_THROW(::operator delete(::operator new(huge)), std::bad_alloc);
  EXPECT_EQ(log.with("Out of memory!").size(), 1u);
#endif
  SQLNewHandlerRestore();
}

TEST(SqlMemory, TheNthAllocationPointFails) {
  ntv_test::CapturedLogBlocks log;
  SQLFailAllocationForTest(3);
  SQLAllocationPoint();
  SQLAllocationPoint();
  EXPECT_THROW(SQLAllocationPoint(), std::bad_alloc);
  SQLAllocationPoint();  // once
  EXPECT_EQ(log.with("Out of memory!").size(), 1u);
  SQLFailAllocationForTest(0);
  SQLAllocationPoint();
}

}  // namespace
