// Layouts: dictionary columns as store columns, the table cursor's store with its column pairs,
// the reference-counter store, and the RDS_FULL threshold (environment, the owner's resource, 5).
#include <gtest/gtest.h>

#include <string>

#include "base/al_mem.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "rds/tests/rds_test_util.h"
#include "tests/test_util.h"

using namespace rds_test;

namespace {

// Checks how dictionary columns turn into store columns and what the constructors build from them.
// A single column is converted first; the table cursor, reference-counter and refresh stores then
// start from whole lists of such columns, while value sets get by with a kind and a size. The last
// test settles the row count at which a store is taken for full. Messages gather in the one static
// object behind Catch() for the whole process, so the tests search it for a text and do not
// compare it whole.
TEST(RdsLayout, DictionaryColumnsBecomeStoreColumns) {
  Caught &caught = Catch();
  // Type 6 stays RDS_STR at length 8 and becomes the trimmed RDS_VSTR at 9, unless flag 0x200 is
  // set, which gives an RDS_STR of 10. Arrays are not trimmed: {15, 12, 2} remains RDS_RAW. A
  // depth of 0 still yields a store depth of 1.
  struct Case {
    int32_t type, length, depth;
    uint32_t flags;
    int32_t want_type, want_size, want_dept;  // want_type 0: no column
  } cases[] = {
      {1, 1, 0, 0, RDS_CHR, 1, 1},   {11, 1, 1, 0, RDS_CHR, 1, 1},     {2, 2, 1, 0, RDS_SHT, 2, 1},
      {3, 4, 1, 0, RDS_LNG, 4, 1},   {7, 4, 1, 0, RDS_LNG, 4, 1},      {12, 4, 3, 1, RDS_LNG, 4, 3},
      {4, 4, 1, 0, RDS_FLT, 4, 1},   {5, 8, 1, 0, RDS_DBL, 8, 1},      {6, 9, 1, 0, RDS_VSTR, 9, 1},
      {6, 8, 1, 0, RDS_STR, 8, 1},   {6, 9, 1, 0x200, RDS_STR, 10, 1}, {14, 20, 2, 1, RDS_STR, 20, 2},
      {15, 9, 1, 0, RDS_VRAW, 9, 1}, {15, 8, 1, 0, RDS_RAW, 8, 1},     {15, 12, 2, 0, RDS_RAW, 12, 2},
      {13, 4, 1, 0, 0, 0, 0},        {16, 4, 1, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    RdsDdColumn dd{c.type, c.length, c.depth, c.flags, nullptr};
    rds_col col{};
    // The 0 leaves the choice of type to the dictionary; 24 is the offset the caller assigns,
    // which must come back unchanged.
    int r = dd_to_rds_col(&dd, 0, 24, &col);
    if (!c.want_type) {
      EXPECT_EQ(r, -1) << c.type;
      continue;
    }
    ASSERT_EQ(r, 0) << c.type;
    EXPECT_EQ(col.type, c.want_type) << c.type << "/" << c.length;
    EXPECT_EQ(col.size, c.want_size) << c.type << "/" << c.length;
    EXPECT_EQ(col.dept, c.want_dept) << c.type << "/" << c.length;
    EXPECT_EQ(col.offset, 24);
    EXPECT_EQ(col.state, RDS_VALUE);
  }
  EXPECT_NE(caught.trace.find("Illegal condition at qp_rds:"), std::string::npos);
  RdsDdColumn text{6, 30, 1, 0, nullptr};
  rds_col col{};
  ASSERT_EQ(dd_to_rds_col(&text, 3, 0, &col), 0);  // an override type
  EXPECT_EQ(col.type, RDS_LNG);
}

TEST(RdsLayout, TableCursorStore) {
  int owners[4];
  RdsDdColumn one{3, 4, 1, 0, &owners[0]};
  RdsColumnPair *pairs = nullptr;
  int32_t count = 0, size = 0;
  // Three RDS_LNG columns precede those of the table and take 12 bytes, so a single 4-byte column
  // gives a row of 16.
  RDS *rds = rds_create_for_table(&one, 1, &pairs, &count, &size);
  ASSERT_NE(rds, nullptr);
  EXPECT_EQ(rds->flags, 130 | RDS_OWN_POOL);
  EXPECT_EQ(rds->row_size, 16);
  // The bound for a packed row adds to the 16 value bytes 3 for each column's number and state and
  // 4 for the row number: 32 here.
  EXPECT_EQ(rds->reduce_size, 16 + 3 * 4 + 4);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(size, 16);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rds->cols[i].type, RDS_LNG);
    EXPECT_EQ(rds->cols[i].offset, 4 * i);
  }
  ASSERT_NE(pairs, nullptr);
  EXPECT_EQ(pairs[0].column, &owners[0]);
  // The index is the zero-based store column, 3 being the first one behind the leading three. A
  // null column ends the pairs.
  EXPECT_EQ(pairs[0].index, 3);
  EXPECT_EQ(pairs[1].column, nullptr);
  // The pairs belong to the caller, who frees them apart from the store.
  al_free(pairs);
  rds_free(rds);

  // Combined and hidden columns are left out; offsets run on; trimmed texts count in the bound.
  RdsDdColumn table[] = {{6, 20, 1, 0, &owners[0]},
                         {13, 24, 1, 0, &owners[1]},
                         {2, 2, 1, RDS_DD_HIDDEN, &owners[2]},
                         {5, 8, 2, 1, &owners[3]}};
  rds = rds_create_for_table(table, 4, &pairs, &count, &size);
  ASSERT_NE(rds, nullptr);
  EXPECT_EQ(count, 5);
  // 12 for the leading columns, 20 for the text and 2 * 8 for the array; the two columns left out
  // add nothing.
  EXPECT_EQ(size, 12 + 20 + 16);
  EXPECT_EQ(rds->cols[3].type, RDS_VSTR);
  EXPECT_EQ(rds->cols[4].offset, 32);
  // The extra 2 is the length stored in front of the one trimmed text, which makes 48 + 15 + 2 + 4
  // = 69.
  EXPECT_EQ(rds->reduce_size, 48 + 3 * 5 + 2 + 4);
  EXPECT_EQ(pairs[0].column, &owners[0]);
  EXPECT_EQ(pairs[1].column, &owners[3]);
  EXPECT_EQ(pairs[1].index, 4);
  EXPECT_EQ(pairs[2].column, nullptr);
  al_free(pairs);
  rds_free(rds);
}

TEST(RdsLayout, ReferenceCounterStore) {
  RdsDdColumn parts[] = {{6, 12, 1, 0, nullptr}, {2, 2, 1, 0, nullptr}};
  RDS *rds = rds_create_refcnt(parts, 2);
  ASSERT_NE(rds, nullptr);
  EXPECT_EQ(rds->flags, 44);
  EXPECT_EQ(rds->nr_cols, 4);
  EXPECT_EQ(rds->row_size, 12 + 2 + 4 + 4);
  // Offsets are not aligned: the first of the two trailing 4-byte columns starts at 14, right
  // behind the 12 + 2 bytes of the key parts.
  EXPECT_EQ(rds->cols[2].offset, 14);
  EXPECT_EQ(rds->cols[3].type, RDS_LNG);
  ASSERT_NE(rds->group, nullptr);
  // Key columns are numbered from 1 and a 0 ends the list, so both parts form the key and the
  // trailing columns stay outside it.
  EXPECT_EQ(rds->group->key_cols[0], 1);
  EXPECT_EQ(rds->group->key_cols[1], 2);
  EXPECT_EQ(rds->group->key_cols[2], 0);
  rds_free(rds);

  RdsDdColumn key1{3, 4, 1, 0, nullptr};
  RDS *refresh = rds_create_refresh(&key1, 1);  // the same layout over the parts of key 1
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(refresh->flags, 44);
  unsigned char record[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
  // Both calls bring the same key, so the second is merged into the row made by the first and one
  // entry remains.
  ASSERT_EQ(rds_merge_key(refresh, record, 1), 0);
  ASSERT_EQ(rds_merge_key(refresh, record, 1), 0);
  unsigned char got[12];
  ASSERT_EQ(rds_read_row(refresh, got, 0), 0);
  EXPECT_EQ(rds_get_long_col(refresh, 1, got), 4);
  EXPECT_EQ(refresh->tot_entry, 1);
  rds_free(refresh);
}

TEST(RdsLayout, ValueSets) {
  // RDS_SET_RDS_TYPE makes `kind` a store type instead of a query kind. Such a set is indexed only
  // on request, while the other kinds are indexed anyway; both are kept unless RDS_SET_NO_KEEP is
  // given.
  struct Case {
    int32_t kind, size, options;
    int32_t want_type, want_flags;  // want_type 0: no store
  } cases[] = {
      {RDS_QP_DOUBLE, 8, 0, RDS_DBL, RDS_FIXED | RDS_INDEXED | RDS_KEEP},
      {RDS_QP_LONG, 4, RDS_SET_NO_KEEP, RDS_LNG, RDS_FIXED | RDS_INDEXED},
      {RDS_QP_STRING, 20, 0, RDS_STR, RDS_FIXED | RDS_INDEXED | RDS_KEEP},
      {RDS_RAW, 6, RDS_SET_RDS_TYPE, RDS_RAW, RDS_FIXED | RDS_KEEP},
      {RDS_RAW, 6, RDS_SET_RDS_TYPE | RDS_SET_INDEXED | RDS_SET_NO_KEEP, RDS_RAW, RDS_FIXED | RDS_INDEXED},
      {36, 4, 0, 0, 0},
  };
  ntv_test::Saved<RDS *> chain(*rds_services.query_chain());
  for (const Case &c : cases) {
    RDS *rds = rds_create_set(c.kind, c.size, c.options);
    if (!c.want_type) {
      EXPECT_EQ(rds, nullptr) << c.kind;
      continue;
    }
    ASSERT_NE(rds, nullptr) << c.kind;
    EXPECT_EQ(rds->flags, c.want_flags) << c.kind;
    EXPECT_EQ(rds->nr_cols, 1);
    EXPECT_EQ(rds->cols[0].type, c.want_type) << c.kind;
    EXPECT_EQ(rds->cols[0].size, c.size);
    EXPECT_EQ(rds->row_size, c.size);
    EXPECT_EQ(rds->reduce_size, c.size);
    EXPECT_EQ(rds->pool, rds_services.query_pool());
    EXPECT_EQ(*rds_services.query_chain(), rds);  // on the current query's chain
    // Query kinds must map back to themselves. RDS_RAW came in as a store type, below 33, and has
    // RDS_QP_STRING as its query kind.
    EXPECT_EQ(rds_type_to_qpkind(c.want_type), c.kind < 33 ? RDS_QP_STRING : c.kind);
  }
  // The loop frees nothing itself, since each store it made hangs on the query's chain.
  rds_free_list(*rds_services.query_chain());
  EXPECT_EQ(rds_type_to_qpkind(RDS_CHR), RDS_QP_LONG);
  EXPECT_EQ(rds_type_to_qpkind(RDS_FLT), RDS_QP_DOUBLE);
  EXPECT_EQ(rds_type_to_qpkind(10), 0);
}

// The threshold is computed once per process; handing in a resource starts afresh.
TEST(RdsLayout, FullThresholdFromTheEnvironmentTheResourceOrFive) {
  Caught &caught = Catch();
  struct Case {
    const char *env;  // null: unset
    int32_t resource, want;
  } cases[] = {{"12", 7, 12}, {nullptr, 7, 7}, {"0", 7, 7}, {"", 7, 7},
               {"-3", 0, 5},  {nullptr, 0, 5}, {"x", -2, 5}};
  for (const Case &c : cases) {
    ntv_test::SavedEnv env("RDS_FULL");
    if (c.env)
      setenv("RDS_FULL", c.env, 1);
    else
      unsetenv("RDS_FULL");
    // The environment must be in place before the threshold is asked for. It wins only when it
    // holds a positive number: "0" and "" fall back to the resource 7, and "-3" with a resource of
    // 0 ends at 5.
    rds_set_full_resource(c.resource);
    EXPECT_EQ(rds_full_threshold(), c.want) << (c.env ? c.env : "unset") << " " << c.resource;
  }
  EXPECT_NE(caught.trace.find("RDS_FULL: 12\n"), std::string::npos);
  rds_col col = Col(RDS_LNG, 4, 0);
  RDS *rds = rds_create(RDS_FIXED, 0, 4, 4, 1, &col);
  unsigned char row[4] = {};
  for (int i = 0; i < 3; ++i) rds_append_row(rds, row);
  // A limit above 0 is compared with the row count, so three rows fill a limit of 3 but not one of
  // 4. A limit of 0 stands for the process threshold.
  EXPECT_TRUE(rds_full(rds, 3));
  EXPECT_FALSE(rds_full(rds, 4));
  EXPECT_FALSE(rds_full(rds, 0));  // the threshold 5 from the last case
  rds_append_row(rds, row);
  rds_append_row(rds, row);
  EXPECT_TRUE(rds_full(rds, 0));
  rds_free(rds);
}

}  // namespace
