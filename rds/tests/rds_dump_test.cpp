// Trace dumps: a packed store's header, columns, group description, reduction figures, rows in
// full and items, and a dump that leaves the store's cursor and states as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/tests/rds_test_util.h"

using namespace rds_test;

namespace {

TEST(RdsDump, PackedStoreInFullAndInItems) {
  Caught &caught = Catch();
  int32_t row_size;
  std::vector<rds_col> cols = Layout({{3, 4}, {7, 5}, {8, 2}, {2, 2}}, &row_size);
  RDS *rds = rds_create(RDS_PACKED | RDS_GROWING, 0, rds_packed_bound(row_size, 4, cols.data()), row_size, 4,
                        cols.data());
  int16_t spec[] = {1, -2, 0}, keys[] = {1, 0}, funcs[] = {3, RDS_SUM_LONG};
  RdsGroup group{keys, 1, funcs};
  rds->sort_spec = spec;
  rds->group = &group;
  unsigned char row[13] = {0, 0, 0, 7, 'a', 'b', ' ', ' ', ' ', 0xCA, 0xFE, 0xFF, 0xFE};
  ASSERT_EQ(rds_append_row(rds, row), 0);
  rds_set_col_state(&rds->cols[1], RDS_NULL);
  ASSERT_EQ(rds_append_row(rds, row), 0);
  rds_rewind(rds);
  ASSERT_EQ(rds_next_row(rds, nullptr), 0);  // the cursor after row 1, the states of row 1
  caught.trace.clear();
  rds_dump(rds, 2);
  EXPECT_EQ(caught.trace,
            "Dump Info on RDS:\n"
            "MalId " +
                std::to_string(rds->pool) +
                " - Size 13 31 - Flag 162\n"
                "Reduction at entry 2, total used 35 (row size 13, reduce size 31)\n"
                "Total unreduced: 0.56\n"
                "Without reduction: 1.35\n"
                "[ 0] type   3 dept   1 size   4 offset   0\n"
                "[ 1] type   7 dept   1 size   5 offset   4\n"
                "[ 2] type   8 dept   1 size   2 offset   9\n"
                "[ 3] type   2 dept   1 size   2 offset  11\n"
                "Index: 1 -2\n"
                "Group Index: 1\n"
                "Group Func:  3 (SUM(long))\n"
                "[lng]7 [str(5)]ab    [raw(2)]cafe [sht]-2 \n"
                "[lng]7 <null> [raw(2)]cafe [sht]-2 \n"
                "[0][lng]7 [vstr(2)]ab[raw(2)]cafe [sht]-2 \n"
                "[1]NULL\n"
                "End of RDS\n");
  EXPECT_EQ(rds->cur_entry, 1);
  EXPECT_EQ(rds->cols[1].state & RDS_STATE_MASK, RDS_VALUE);
  ASSERT_EQ(rds_next_row(rds, nullptr), 0);
  EXPECT_EQ(rds->cols[1].state & RDS_STATE_MASK, RDS_NULL);
  rds->sort_spec = nullptr;
  rds->group = nullptr;
  rds_free(rds);
}

}  // namespace
