// The sorted index: growth past 256 entries, sorted and distinct inserts on split stores that
// keep each row's own states, appends refused, the index sort and its refusal of row numbers
// beyond the index, replacing, deleting and compacting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/tests/rds_test_util.h"

using namespace rds_test;

namespace {

int16_t kByFirst[] = {1, 0};

RDS *KeyStore(int32_t flags) {
  int32_t row_size;
  std::vector<rds_col> cols = Layout({{3, 4}, {3, 4}}, &row_size);
  RDS *rds = rds_create(flags, 0, row_size, row_size, 2, cols.data());
  if (rds) rds->sort_spec = kByFirst;
  return rds;
}

struct KeyRow {
  unsigned char bytes[8];
};
KeyRow Make(int32_t key, int32_t value) {
  KeyRow r;
  for (int i = 0; i < 4; ++i) {
    r.bytes[i] = uint8_t(uint32_t(key) >> (24 - 8 * i));
    r.bytes[4 + i] = uint8_t(uint32_t(value) >> (24 - 8 * i));
  }
  return r;
}
int32_t KeyOf(const unsigned char *row) {
  return int32_t(uint32_t(row[0]) << 24 | row[1] << 16 | row[2] << 8 | row[3]);
}

std::vector<int32_t> Keys(RDS *rds) {
  std::vector<int32_t> keys;
  unsigned char row[8];
  rds_rewind(rds);
  while (rds_next_row(rds, row) == 0) keys.push_back(KeyOf(row));
  return keys;
}

TEST(RdsIndex, SortedInsertsGrowTheIndexFrom256To512) {
  RDS *rds = KeyStore(RDS_FIXED | RDS_INDEXED);
  ASSERT_EQ(rds->tot_idx, 256);
  std::mt19937 rng(3);
  std::vector<int32_t> want;
  for (int n = 0; n < 300; ++n) {
    int32_t key = int32_t(rng() % 1000) - 500;
    want.push_back(key);
    ASSERT_EQ(rds_insert_sorted(rds, Make(key, n).bytes), 0) << n;
    ASSERT_EQ(rds->tot_idx, n < 256 ? 256 : 512) << n;
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Keys(rds), want);
  rds_free(rds);
}

TEST(RdsIndex, AppendingToAnIndexedStoreFails) {
  Caught &caught = Catch();
  RDS *rds = KeyStore(RDS_FIXED | RDS_INDEXED);
  EXPECT_EQ(rds_append_row(rds, Make(1, 1).bytes), -1);
  EXPECT_EQ(rds->tot_entry, 0);
  EXPECT_NE(caught.trace.find("Illegal condition at qp_rds:"), std::string::npos);
  rds_free(rds);
}

TEST(RdsIndex, SplitInsertsKeepEachRowsOwnStates) {
  RDS *rds = KeyStore(RDS_FIXED | RDS_INDEXED | RDS_SPLIT);
  struct Case {
    int32_t key;
    uint8_t key_state, value_state;
    bool distinct;
  } cases[] = {
      {5, RDS_VALUE, RDS_VALUE, false}, {3, RDS_VALUE, RDS_NULL, false}, {9, RDS_NULL, RDS_VALUE, false},
      {4, RDS_VALUE, RDS_UNREF, false}, {3, RDS_VALUE, RDS_CLEAR, true},  // an equal key: not inserted
      {7, RDS_CLEAR, RDS_VALUE, true},
  };
  for (const Case &c : cases) {
    rds_set_col_state(&rds->cols[0], c.key_state);
    rds_set_col_state(&rds->cols[1], c.value_state);
    KeyRow r = Make(c.key, c.key * 10);
    ASSERT_EQ(c.distinct ? rds_insert_distinct(rds, r.bytes) : rds_insert_sorted(rds, r.bytes), 0) << c.key;
    EXPECT_EQ(rds->cols[0].state & RDS_STATE_MASK, c.key_state) << c.key;
    EXPECT_EQ(rds->cols[1].state & RDS_STATE_MASK, c.value_state) << c.key;
  }
  // VALUE keys first in key order, then the CLEAR key, then the NULL key.
  struct Stored {
    int32_t key;
    uint8_t key_state, value_state;
  } want[] = {{3, RDS_VALUE, RDS_NULL},
              {4, RDS_VALUE, RDS_UNREF},
              {5, RDS_VALUE, RDS_VALUE},
              {7, RDS_CLEAR, RDS_VALUE},
              {9, RDS_NULL, RDS_VALUE}};
  ASSERT_EQ(rds->tot_entry, 5);
  unsigned char row[8];
  rds_rewind(rds);
  for (const Stored &w : want) {
    ASSERT_EQ(rds_next_row(rds, row), 0);
    EXPECT_EQ(KeyOf(row), w.key);
    EXPECT_EQ(rds->cols[0].state & RDS_STATE_MASK, w.key_state) << w.key;
    EXPECT_EQ(rds->cols[1].state & RDS_STATE_MASK, w.value_state) << w.key;
  }
  rds_free(rds);
}

TEST(RdsIndex, SortingAnIndexAndRefusingRowsBeyondIt) {
  Caught &caught = Catch();
  RDS *rds = KeyStore(RDS_FIXED | RDS_INDEXED);
  const int32_t keys[] = {40, -2, 17, 99, 0, 17, 3};
  for (int32_t k : keys) ASSERT_EQ(rds_insert_index(rds, Make(k, 0).bytes, rds->tot_entry, 0), 0);
  rds_sort_index(rds);
  EXPECT_EQ(Keys(rds), (std::vector<int32_t>{-2, 0, 3, 17, 17, 40, 99}));
  rds_rewind(rds);
  EXPECT_EQ(rds_next_row(rds, nullptr), 0);  // a read without a destination moves the cursor
  EXPECT_EQ(rds->cur_entry, 1);

  int32_t mark = RDS_DELETED, a = 256, b = 1, c = -1;
  EXPECT_EQ(rds_sort_compare(&mark, rds), 0);
  EXPECT_EQ(rds_sort_compare(&a, &b), 0);
  EXPECT_NE(caught.trace.find("Arg1 (256) > rds->tot_idx (256)"), std::string::npos);
  EXPECT_EQ(rds_sort_compare(&b, &c), 0);
  EXPECT_NE(caught.trace.find("Arg2 (-1) > rds->tot_idx (256)"), std::string::npos);
  int32_t r0 = 0, r1 = 1;  // rows 40 and -2
  EXPECT_EQ(rds_sort_compare(&r0, &r1), 1);
  rds_free(rds);
}

TEST(RdsIndex, ReplaceDeleteAndCompact) {
  Caught &caught = Catch();
  RDS *rds = KeyStore(RDS_FIXED | RDS_INDEXED);
  for (int32_t k = 1; k <= 5; ++k) ASSERT_EQ(rds_insert_sorted(rds, Make(k, k).bytes), 0);
  unsigned char row[8];
  rds_rewind(rds);
  ASSERT_EQ(rds_next_row(rds, row), 0);
  ASSERT_EQ(rds_next_row(rds, row), 0);  // key 2
  ASSERT_EQ(rds_replace_current(rds, Make(2, 222).bytes), 0);
  ASSERT_EQ(rds_delete_current(rds), 0);
  ASSERT_EQ(rds_next_row(rds, row), 0);  // key 3
  ASSERT_EQ(rds_delete_current(rds), 0);
  rds_compact_index(rds);
  EXPECT_EQ(Keys(rds), (std::vector<int32_t>{1, 4, 5}));
  ASSERT_EQ(rds_delete_index_entry(rds, 0), 0);
  EXPECT_EQ(Keys(rds), (std::vector<int32_t>{4, 5}));
  ASSERT_EQ(rds_read_row(rds, row, 1), 0);  // the replaced row, by its row number
  EXPECT_EQ(row[7], 222);
  EXPECT_EQ(rds_insert_index(rds, Make(0, 0).bytes, 3, 0), -1);
  EXPECT_NE(caught.error.find("InsIdx too large (rds->tot_entry 2 ins_idx 3)"), std::string::npos);
  EXPECT_EQ(rds_insert_index(rds, Make(0, 0).bytes, 2, 1), -1);
  rds_free(rds);
}

}  // namespace
