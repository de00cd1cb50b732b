// The byte space: spilling at 131072 bytes into "qp<pid>." overflow files (taken names and
// planted links skipped, owner-only, removed by reset and free), the slot growth of growing
// stores, blocks going back to the process free list, the size limit, and the failures that
// leave the store as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "base/strm.h"
#include "rds/rds.h"
#include "rds/tests/rds_test_util.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

using namespace rds_test;

namespace {

// Exercises the byte space beneath the rows, mostly with rows of 1000 bytes so that byte counts
// follow directly from row counts. FixedStore makes the store, Fill appends numbered patterns and
// RowOf rebuilds any of them for comparison after a read. Stores without RDS_GROWING keep their
// first 131072 bytes in memory and send the rest to a file, while growing ones add slots instead.
// Tests that spill share one directory, which must be named in VSE_TMP before the first overflow
// file of the process is made.
constexpr int32_t kRow = 1000;

RDS *FixedStore(int32_t flags) {
  rds_col col = Col(RDS_RAW, kRow, 0);
  return rds_create(flags, 0, kRow, kRow, 1, &col);
}

std::vector<unsigned char> RowOf(int n) {
  std::vector<unsigned char> row(kRow);
  // As 7 is odd, two rows differ whenever their numbers are less than 256 apart, so a row read
  // from the wrong place is noticed; row 256 equals row 0 again.
  for (int i = 0; i < kRow; ++i) row[size_t(i)] = uint8_t(n * 7 + i);
  return row;
}

void Fill(RDS *rds, int rows) {
  // Numbering starts at 0 on every call, so rows added later are appended with their own number. A
  // failed ASSERT leaves only this function, not the calling test.
  for (int n = 0; n < rows; ++n) ASSERT_EQ(rds_append_row(rds, RowOf(n).data()), 0) << n;
}

// The overflow files' directory. The store takes the temporary directory at its first overflow
// file, once per process, so every test of this program that spills uses this one.
const ntv_test::TempDir &OverflowDir() {
  static ntv_test::TempDir dir;
  return dir;
}

bool Exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

TEST(RdsSpace, SpillsIntoTheNextFreeOverflowFile) {
  const ntv_test::TempDir &dir = OverflowDir();
  ntv_test::SavedEnv tmp("VSE_TMP", dir.path().c_str());
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "/qp%06d.", int(getpid()));
  std::string base = dir.path() + prefix;
  // File names are built from the process id and a counter, which lets the test occupy numbers 0
  // and 1 beforehand, one by a file and one by a link. The store has to pass over both and settle
  // on 2.
  ntv_test::WriteFile(base + "0", "taken");
  ntv_test::WriteFile(dir.file("victim"), "keep");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), (base + "1").c_str()), 0);

  RDS *rds = FixedStore(RDS_FIXED);
  ASSERT_NE(rds, nullptr);
  Fill(rds, 131);  // 131000 bytes: all in memory
  EXPECT_EQ(rds->overflow_name, nullptr);
  Fill(rds, 0);
  // The row covers bytes 131000 to 131999: 72 still fit in memory and 928 go to the file.
  ASSERT_EQ(rds_append_row(rds, RowOf(131).data()), 0);  // crosses 131072
  ASSERT_NE(rds->overflow_name, nullptr);
  EXPECT_EQ(std::string(rds->overflow_name), base + "2");
  struct stat st;
  ASSERT_EQ(lstat(rds->overflow_name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The size is right straight after the append, so the bytes are not left waiting in the stream's
  // buffer.
  EXPECT_EQ(st.st_size, 132000 - 131072);
  EXPECT_EQ(ntv_test::ReadFile(dir.file("victim")), "keep");
  EXPECT_EQ(ntv_test::ReadFile(base + "0"), "taken");
  for (int n = 132; n < 300; ++n) ASSERT_EQ(rds_append_row(rds, RowOf(n).data()), 0);

  std::vector<unsigned char> got(kRow);
  rds_rewind(rds);
  // Rows come back from memory, from across the border and from the file by the same call.
  for (int n = 0; n < 300; ++n) {
    ASSERT_EQ(rds_next_row(rds, got.data()), 0) << n;
    ASSERT_EQ(got, RowOf(n)) << n;
  }
  EXPECT_EQ(rds_next_row(rds, got.data()), 1);

  RDS *second = FixedStore(RDS_FIXED);
  Fill(second, 140);
  ASSERT_NE(second->overflow_name, nullptr);
  // The first store still owns number 2, so the second one gets 3.
  EXPECT_EQ(std::string(second->overflow_name), base + "3");

  rds_reset(rds, 0);
  EXPECT_FALSE(Exists(base + "2"));
  EXPECT_EQ(rds->overflow_name, nullptr);
  EXPECT_EQ(rds->tot_bytes, 0);
  EXPECT_EQ(rds->tot_entry, 0);
  rds_free(second);
  EXPECT_FALSE(Exists(base + "3"));
  rds_free(rds);
}

TEST(RdsSpace, KeptStoreIsResetOnlyByForce) {
  RDS *rds = FixedStore(RDS_FIXED | RDS_KEEP);
  Fill(rds, 3);
  rds_reset(rds, 0);
  EXPECT_EQ(rds->tot_entry, 3);
  // Resetting a list does not force either: a kept store keeps its rows.
  rds_reset_list(rds);
  EXPECT_EQ(rds->tot_entry, 3);
  rds_reset(rds, 1);
  EXPECT_EQ(rds->tot_entry, 0);
  rds_free(rds);
}

TEST(RdsSpace, GrowingStoreGrowsItsSlotsAndNeverSpills) {
  RDS *rds = FixedStore(RDS_FIXED | RDS_GROWING);
  std::vector<int32_t> steps{rds->nr_slots};
  for (int n = 0; n < 260; ++n) {
    ASSERT_EQ(rds_append_row(rds, RowOf(n).data()), 0);
    if (rds->nr_slots != steps.back()) steps.push_back(rds->nr_slots);
  }
  // Each step adds three tenths, rounded down: 16 * 1.3 = 20.8 gives 20, then 26, then 33.8 gives
  // 33. The 260000 bytes are well past 131072, yet no file is made.
  EXPECT_EQ(steps, (std::vector<int32_t>{16, 20, 26, 33}));
  EXPECT_EQ(rds->overflow_name, nullptr);
  std::vector<unsigned char> got(kRow);
  ASSERT_EQ(rds_read_row(rds, got.data(), 259), 0);
  EXPECT_EQ(got, RowOf(259));
  rds_free(rds);
}

TEST(RdsSpace, BlocksGoBackToTheProcessFreeList) {
  RDS *first = FixedStore(RDS_FIXED);
  Fill(first, 30);  // 30000 bytes: four blocks
  std::set<unsigned char *> blocks;
  for (int i = 0; i < first->nr_slots; ++i)
    if (first->slots[i]) blocks.insert(first->slots[i]);
  ASSERT_EQ(blocks.size(), 4u);
  rds_free(first);
  RDS *second = FixedStore(RDS_FIXED);
  Fill(second, 30);
  std::set<unsigned char *> again;
  for (int i = 0; i < second->nr_slots; ++i)
    if (second->slots[i]) again.insert(second->slots[i]);
  // The sets hold block addresses, so the order in which blocks are handed out again does not
  // matter. The old pointers are compared but not read through.
  EXPECT_EQ(again, blocks);
  rds_free(second);
}

TEST(RdsSpace, SizesAboveTheLimitAreRefused) {
  ntv_test::CapturedLogBlocks log;
  rds_col col = Col(RDS_RAW, 100, 0);
  EXPECT_NE(rds_create(RDS_FIXED, 0, 30960, 30960, 1, &col), nullptr);
  // The packed size alone is over the limit here, the row size being 100. The message names both,
  // and exactly one such entry may appear, so the store of exactly 30960 logs none.
  EXPECT_EQ(rds_create(RDS_FIXED, 0, 30961, 100, 1, &col), nullptr);
  auto found = log.with("Rds size (30961,100) exceeds internal limit (30960)");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source, "qp_rds");
  EXPECT_EQ(found[0].keyword, "rds");
}

TEST(RdsSpace, RangeErrorsAndNeverWrittenBlocks) {
  Caught &caught = Catch();
  RDS *rds = FixedStore(RDS_FIXED);
  EXPECT_EQ(rds_write(rds, 0, "abcdefghij", 10), 0);
  unsigned char buf[32];
  // Only 10 - 4 = 6 bytes are there, and a short read returns its count instead of failing.
  EXPECT_EQ(rds_read(rds, 4, buf, 20), 6);  // cut at tot_bytes
  // Writing may start at tot_bytes at most; offset 11 would leave a gap behind the 10 bytes
  // written.
  EXPECT_EQ(rds_write(rds, 11, "x", 1), -1);
  EXPECT_NE(caught.error.find("W: Part of overflow skipped (tot 10 offset 11)"), std::string::npos);
  EXPECT_EQ(rds_read(rds, 11, buf, 1), -1);
  EXPECT_NE(caught.error.find("R: Part of overflow skipped (tot 10 offset 11)"), std::string::npos);
  EXPECT_EQ(rds->tot_bytes, 10);
  // The offset 10 is allowed, so it is the length of 0 that is refused.
  EXPECT_EQ(rds_write(rds, 10, "x", 0), -1);
  EXPECT_NE(caught.trace.find("Illegal condition at qp_rds:"), std::string::npos);

  // Space that no write ever reached holds no data: an error, not a value.
  rds->tot_bytes = 3 * RDS_BLOCK;
  EXPECT_EQ(rds_read(rds, 2 * RDS_BLOCK, buf, 4), -1);
  rds->tot_bytes = 10;
  rds_free(rds);
}

TEST(RdsSpace, FailedOverflowWriteLeavesTheStoreAsItWas) {
  ntv_test::SavedEnv tmp("VSE_TMP", OverflowDir().path().c_str());
  Caught &caught = Catch();
  RDS *rds = FixedStore(RDS_FIXED);
  Fill(rds, 140);
  ASSERT_NE(rds->overflow_stream, nullptr);
  int32_t bytes = rds->tot_bytes;
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // /dev/full fails each write with ENOSPC. Putting it under the stream's own descriptor breaks
  // the file without the store knowing, and the copy stays open after `full` is closed.
  ASSERT_GE(dup2(full, sfileno(rds->overflow_stream)), 0);
  close(full);
  EXPECT_EQ(rds_append_row(rds, RowOf(140).data()), -1);
  // Both totals must still describe the 140 good rows, so the failed row can be neither counted
  // nor read.
  EXPECT_EQ(rds->tot_bytes, bytes);
  EXPECT_EQ(rds->tot_entry, 140);
  // The whole list is compared, so the failure must be recorded once and no other error number may
  // have been caught earlier in the process.
  EXPECT_EQ(caught.errnos, std::vector<int>{ENOSPC});
  EXPECT_EQ(caught.errmsg, "sflush error " + std::to_string(ENOSPC));
  unsigned char buf[4];
  EXPECT_EQ(rds_read(rds, bytes, buf, 4), -1);
  rds_free(rds);
}

}  // namespace
