// The diagnostics area: empty, the first of several records, long texts, and the spare record
// that takes the outcome when memory runs out while a record is added.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/services.h"
#include "sql/core/sql_diag.h"
#include "sql/core/sql_memory.h"
#include "tests/captured_log.h"

namespace {

// One delivery of GetFirst with its C buffers turned into comparable values. The expected reads
// below are brace lists in this member order, so moving a member changes what every list means.
struct Read {
  int16_t result;
  std::string state;
  int32_t native;
  std::string message;
  int16_t length;
  int32_t line;
};

Read First(pSQLDiagRecList &area) {
  Read r;
  char state[6], message[pSQLDiagRecList::kMessageBuffer];
  // The buffer starts full of 'x', so an empty message passes only if GetFirst writes a terminator
  // at its start.
  std::memset(message, 'x', sizeof message);
  r.result = area.GetFirst(state, &r.native, message, &r.length, &r.line);
  r.state = state;
  r.message = message;
  return r;
}

void ExpectRead(pSQLDiagRecList &area, const Read &want) {
  Read got = First(area);
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.native, want.native);
  EXPECT_EQ(got.message, want.message);
  EXPECT_EQ(got.length, want.length);
  EXPECT_EQ(got.line, want.line);
}

TEST(SqlDiag, EmptyAndClearedAreasGive100) {
  pSQLDiagRecList area;
  ExpectRead(area, {100, "00000", 0, "", 0, 0});
  area.Add("42000", 302, "bad", 4);
  area.Clear();
  ExpectRead(area, {100, "00000", 0, "", 0, 0});
  // Every output may be absent.
  EXPECT_EQ(area.GetFirst(nullptr, nullptr, nullptr, nullptr, nullptr), 100);
  // With a record held the result is 0 even though no output is asked for, so the result alone
  // tells an empty area from a filled one.
  area.Add("42000", 302, "bad", 4);
  EXPECT_EQ(area.GetFirst(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SqlDiag, TheFirstOfTwoRecordsIsDelivered) {
  pSQLDiagRecList area;
  area.Add("42I31", 302, "first", 3);
  area.Add("22012", 306, "second", 0);
  EXPECT_EQ(area.Count(), 2);
  ExpectRead(area, {0, "42I31", 302, "first", 5, 3});
  // The same read again gives the same record, as reading does not consume it.
  ExpectRead(area, {0, "42I31", 302, "first", 5, 3});
}

TEST(SqlDiag, LongTextsAreCutWithTheirFullLength) {
  // At most 1023 characters are delivered, while the length reports the whole text: 1024
  // characters come back as 1023 with length 1024, and 2000 as 1023 with length 2000.
  struct Case {
    size_t size;
    size_t delivered;
  } cases[] = {{2000, 1023}, {1023, 1023}, {1024, 1023}, {0, 0}, {1, 1}};
  for (const Case &c : cases) {
    pSQLDiagRecList area;
    std::string text(c.size, 'm');
    // The letters cycle, so a text cut from the wrong end differs from the expected prefix.
    for (size_t i = 0; i < c.size; ++i) text[i] = char('a' + i % 26);
    area.Add("HY000", 1, text, 0);
    char message[pSQLDiagRecList::kMessageBuffer];
    std::memset(message, 'x', sizeof message);
    int16_t length = -1;
    EXPECT_EQ(area.GetFirst(nullptr, nullptr, message, &length, nullptr), 0);
    EXPECT_EQ(length, int16_t(c.size));
    EXPECT_EQ(std::string(message), text.substr(0, c.delivered));
    // This holds for the one-character text too, although the byte was 'x' before the call.
    EXPECT_EQ(message[1023], 0);
  }
}

TEST(SqlDiag, AFailedAddFreezesTheAreaUntilCleared) {
  ntv_test::CapturedLogBlocks log;
  pSQLDiagRecList area;
  area.Add("42000", 302, "kept but no longer read", 2);
  vdb_errno = 0;
  // The next allocation point fails, which is the one reached inside the Add below.
  SQLFailAllocationForTest(1);
  area.Add("QP501", 501, "No more memory", 0);  // the failure goes no further
  EXPECT_TRUE(area.Frozen());
  EXPECT_EQ(vdb_errno, 501);
  ASSERT_EQ(log.with("Out of memory!").size(), 1u);
  EXPECT_EQ(log.with("Out of memory!")[0].keyword, "Memory");
  // The state and native number of the failed record survive, but its text does not: the message
  // is empty with length 0. It also takes precedence over the 42000 record added before it.
  ExpectRead(area, {0, "QP501", 501, "", 0, 0});
  area.Add("22012", 306, "ignored while frozen", 0);
  EXPECT_EQ(area.Count(), 2);
  ExpectRead(area, {0, "QP501", 501, "", 0, 0});
  area.Clear();
  EXPECT_FALSE(area.Frozen());
  ExpectRead(area, {100, "00000", 0, "", 0, 0});
  area.Add("22012", 306, "again", 0);
  ExpectRead(area, {0, "22012", 306, "again", 5, 0});
}

}  // namespace
