// Grouping and comparison: COUNT rewriting its group row in place, sums that ignore zeros, the
// reference counters' steps and odd reset, averages finished by the count, text MIN/MAX under
// the blank-padded collation; column comparison as one table of cases; unreferenced fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/rds_layout.h"
#include "rds/tests/rds_test_util.h"
#include "text/codeweave_binding.h"
#include "text/tss_locale.h"

using namespace rds_test;

namespace {

// Text compares under the default locale (Latin-1 in the plain store mode) with the built
// conversion library bound, as after start-up.
class TextSetUp : public ::testing::Environment {
  void SetUp() override {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    unsetenv("VSE_LIB_PATH");
    CodeweaveInitialize();
    TSSuse_default_locale();
  }
};
const auto *kText = ::testing::AddGlobalTestEnvironment(new TextSetUp);

// A grouped store (fixed, indexed) over a layout, grouped by `keys` with (column, function) pairs.
struct Grouped {
  std::vector<rds_col> cols;
  int32_t row_size = 0;
  std::vector<int16_t> keys, funcs;
  RdsGroup group{};
  RDS *rds = nullptr;
  Grouped(const std::vector<std::vector<int>> &layout, std::vector<int16_t> k, std::vector<int16_t> f,
          int32_t flags = RDS_FIXED | RDS_INDEXED)
      : keys(std::move(k)), funcs(std::move(f)) {
    cols = Layout(layout, &row_size);
    keys.push_back(0);
    rds = rds_create(flags, 0, row_size, row_size, int32_t(cols.size()), cols.data());
    group = RdsGroup{keys.data(), int32_t(funcs.size() / 2), funcs.data()};
    rds->group = &group;
  }
  ~Grouped() { rds_free(rds); }
  std::vector<unsigned char> Row() const { return std::vector<unsigned char>(size_t(row_size), 0); }
  int32_t Long(const std::vector<unsigned char> &row, int col) const {
    return rds_get_long(&cols[size_t(col)], row.data());
  }
  double Dbl(const std::vector<unsigned char> &row, int col) const {
    return rds_get_dbl(&cols[size_t(col)], row.data());
  }
  void Put(std::vector<unsigned char> &row, int col, double v) const {
    rds_put_dbl(&cols[size_t(col)], row.data(), v);
  }
  std::vector<unsigned char> Read(int32_t n) {
    std::vector<unsigned char> row = Row();
    EXPECT_EQ(rds_read_row(rds, row.data(), n), 0);
    return row;
  }
};

TEST(RdsGroup, CountStartsAtOneAndRewritesTheGroupRowInPlace) {
  Grouped g({{3, 4}, {3, 4}}, {1}, {1, RDS_COUNT});
  std::vector<unsigned char> row = g.Row();
  g.Put(row, 0, 7);
  g.Put(row, 1, 55);  // whatever the row brings, the first count is 1
  ASSERT_EQ(rds_insert_group(g.rds, row.data(), 0), 0);
  EXPECT_EQ(g.Long(g.Read(0), 1), 1);
  int32_t bytes = g.rds->tot_bytes;
  ASSERT_EQ(rds_insert_group(g.rds, row.data(), 0), 0);
  EXPECT_EQ(g.rds->tot_entry, 1);
  EXPECT_EQ(g.rds->tot_bytes, bytes);
  EXPECT_EQ(g.Long(g.Read(0), 1), 2);
  g.Put(row, 0, 3);
  ASSERT_EQ(rds_insert_group(g.rds, row.data(), 0), 0);
  EXPECT_EQ(g.rds->tot_entry, 2);
  EXPECT_EQ(g.rds->index[0], 1);  // key 3 before key 7
}

TEST(RdsGroup, SumOfLongsIgnoresZeroWithoutAChange) {
  Grouped g({{3, 4}, {3, 4}, {2, 2}}, {1}, {1, RDS_SUM_LONG, 2, RDS_SUM_LONG});
  std::vector<unsigned char> group = g.Row(), add = g.Row();
  g.Put(group, 1, 10);
  g.Put(group, 2, -3);
  EXPECT_FALSE(upd_group(g.rds, add.data(), group.data(), 0));
  EXPECT_EQ(g.Long(group, 1), 10);
  g.Put(add, 2, -4);
  EXPECT_TRUE(upd_group(g.rds, add.data(), group.data(), 0));
  EXPECT_EQ(g.Long(group, 1), 10);
  EXPECT_EQ(g.Long(group, 2), -7);
  Grouped counted({{3, 4}, {3, 4}, {3, 4}}, {1}, {1, RDS_SUM_LONG, 2, RDS_COUNT});
  std::vector<unsigned char> z = counted.Row(), grp = counted.Row();
  EXPECT_TRUE(upd_group(counted.rds, z.data(), grp.data(), 0));  // COUNT always changes
  EXPECT_EQ(counted.Long(grp, 2), 1);
}

TEST(RdsGroup, ReferenceCountersStepByTwoAndResetOdd) {
  RdsDdColumn key{3, 4, 1, 0, nullptr};
  RDS *rds = rds_create_refcnt(&key, 1);
  ASSERT_NE(rds, nullptr);
  EXPECT_EQ(rds->flags, 44);
  ASSERT_EQ(rds->nr_cols, 3);
  EXPECT_EQ(rds_group_func(rds, 1), RDS_REFCNTD);
  EXPECT_EQ(rds_group_func(rds, 2), RDS_REFCNTU);
  unsigned char row[12] = {0, 0, 0, 42, 0, 0, 0, 3, 0, 0, 0, 5};
  struct Step {
    int action;
    int32_t refcntd, refcntu;
  } steps[] = {
      {1 | 16, 6, -10},  // new group: 2v and -2v of the row's own values
      {1, 8, -10},      {1, 10, -10}, {2 | 8, 8, -8}, {3, 1, -8}, {24, 1, 1}, {16, 1, -1}, {0, 1, -1},
  };
  for (const Step &s : steps) {
    ASSERT_EQ(rds_insert_group(rds, row, s.action), 0) << s.action;
    ASSERT_EQ(rds->tot_entry, 1);
    unsigned char got[12];
    ASSERT_EQ(rds_read_row(rds, got, 0), 0);
    EXPECT_EQ(rds_get_long_col(rds, 1, got), s.refcntd) << s.action;
    EXPECT_EQ(rds_get_long_col(rds, 2, got), s.refcntu) << s.action;
  }
  row[3] = 43;
  ASSERT_EQ(rds_insert_group(rds, row, 3 | 24), 0);  // a new key reset: 2v + 1
  unsigned char got[12];
  ASSERT_EQ(rds_read_row(rds, got, 1), 0);
  EXPECT_EQ(rds_get_long_col(rds, 1, got), 7);
  EXPECT_EQ(rds_get_long_col(rds, 2, got), 11);
  rds_free(rds);
}

TEST(RdsGroup, AveragesAreFinishedByTheCount) {
  Grouped g({{3, 4}, {3, 4}, {3, 4}, {5, 8}, {4, 4}}, {1},
            {1, RDS_COUNT, 2, RDS_AVG_LONG, 3, RDS_AVG_DBL, 4, RDS_AVG_DBL});
  const double longs[] = {10, 20, 31}, dbls[] = {1.5, 2.5, 3.5};
  for (int i = 0; i < 3; ++i) {
    std::vector<unsigned char> row = g.Row();
    g.Put(row, 0, 1);
    g.Put(row, 2, longs[i]);
    g.Put(row, 3, dbls[i]);
    g.Put(row, 4, dbls[i] * 2);
    ASSERT_EQ(rds_insert_group(g.rds, row.data(), 0), 0);
  }
  std::vector<unsigned char> row = g.Read(0);
  EXPECT_EQ(g.Long(row, 1), 3);
  const int16_t avg[] = {3, 4, 5, 0};
  rds_finish_avg(2, g.rds, avg, row.data());
  EXPECT_EQ(g.Long(row, 2), 20);  // 61 / 3 in integers
  EXPECT_DOUBLE_EQ(g.Dbl(row, 3), 2.5);
  EXPECT_DOUBLE_EQ(g.Dbl(row, 4), 5.0);
}

TEST(RdsGroup, TextMinAndMaxUnderTheBlankPaddedCollation) {
  Grouped g({{3, 4}, {6, 6}, {7, 12}}, {}, {1, RDS_MIN, 2, RDS_MAX});
  const char *texts[] = {"mango", "apple", "pear", "apple "};
  for (const char *t : texts) {
    std::vector<unsigned char> row = g.Row();
    std::memset(row.data() + 4, ' ', 18);
    std::memcpy(row.data() + 4, t, std::strlen(t) < 6 ? std::strlen(t) : 6);
    std::memcpy(row.data() + 10, t, std::strlen(t));
    ASSERT_EQ(rds_insert_group(g.rds, row.data(), 0), 0);
  }
  ASSERT_EQ(g.rds->tot_entry, 1);  // no key columns: one group
  std::vector<unsigned char> row = g.Read(0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(row.data()) + 4, 6), "apple ");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(row.data()) + 10, 12), "pear        ");
  std::vector<unsigned char> same = row;
  EXPECT_FALSE(upd_group(g.rds, same.data(), row.data(), 0));
  Caught &caught = Catch();
  Grouped bad({{6, 4}}, {}, {0, RDS_SUM_LONG});
  std::vector<unsigned char> a = bad.Row(), b = bad.Row();
  EXPECT_FALSE(upd_group(bad.rds, a.data(), b.data(), 0));
  EXPECT_NE(caught.trace.find("Illegal function for strings\n"), std::string::npos);
}

TEST(RdsCompare, StatesBeforeValuesThenEachTypesOrder) {
  int32_t row_size;
  std::vector<rds_col> cols =
      Layout({{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {6, 5}, {7, 5}, {8, 2}, {9, 2}}, &row_size);
  RDS *rds = rds_create(RDS_FIXED | RDS_SPLIT, 0, 0, row_size, int32_t(cols.size()), cols.data());
  ASSERT_NE(rds, nullptr);
  auto num = [&](int col, double v) {
    std::vector<unsigned char> r(size_t(row_size), 0);
    rds_put_dbl(&cols[size_t(col - 1)], r.data(), v);
    return r;
  };
  auto bytes = [&](int col, const std::string &v) {
    std::vector<unsigned char> r(size_t(row_size), 0);
    std::memcpy(r.data() + cols[size_t(col - 1)].offset, v.data(), v.size());
    return r;
  };
  struct Case {
    const char *name;
    int column;  // negative: descending
    std::vector<unsigned char> key, stored;
    int key_code, stored_code;  // -1: no states compared
    int want;
  } cases[] = {
      {"VALUE before NULL", 3, num(3, 9), num(3, 1), RDS_CODE_VALUE, RDS_CODE_NULL, -1},
      {"NULL after VALUE", 3, num(3, 1), num(3, 9), RDS_CODE_NULL, RDS_CODE_VALUE, 1},
      {"descending inverts states", -3, num(3, 9), num(3, 1), RDS_CODE_VALUE, RDS_CODE_NULL, 1},
      {"UNREF before CLEAR", 3, num(3, 1), num(3, 1), RDS_CODE_UNREF, RDS_CODE_CLEAR, -1},
      {"equal NULLs ignore values", 3, num(3, 1), num(3, 2), RDS_CODE_NULL, RDS_CODE_NULL, 0},
      {"without states values only", 3, num(3, 1), num(3, 2), -1, -1, -1},
      {"byte is unsigned", 1, num(1, 200), num(1, 100), RDS_CODE_VALUE, RDS_CODE_VALUE, 1},
      {"short is signed", 2, num(2, -1), num(2, 1), -1, -1, -1},
      {"long is big-endian", 3, num(3, 256), num(3, 1), -1, -1, 1},
      {"long is signed", 3, num(3, -2147483647.0 - 1), num(3, 0), -1, -1, -1},
      {"descending long", -3, num(3, 1), num(3, 2), -1, -1, 1},
      {"float", 4, num(4, 1.5), num(4, 2.5), -1, -1, -1},
      {"double", 5, num(5, -3), num(5, -4), -1, -1, 1},
      {"text blank-padded", 6, bytes(6, "abc  "), bytes(6, "abc  "), -1, -1, 0},
      {"text collated", 6, bytes(6, "abd  "), bytes(6, "abc  "), -1, -1, 1},
      {"vstr blank-padded", 7, bytes(7, "ab   "), bytes(7, "abc  "), -1, -1, -1},
      {"raw unsigned", 8, bytes(8, "\x80\x00"), bytes(8, "\x7f\xff"), -1, -1, 1},
      {"vraw unsigned", 9, bytes(9, std::string("\x01\x00", 2)), bytes(9, "\x01\x01"), -1, -1, -1},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> ks(3, 0), ss(3, 0);
    int i = (c.column < 0 ? -c.column : c.column) - 1;
    if (c.key_code >= 0) {
      ks[size_t(i / 4)] = uint8_t(c.key_code << (2 * (i % 4)));
      ss[size_t(i / 4)] = uint8_t(c.stored_code << (2 * (i % 4)));
    }
    EXPECT_EQ(rds_compare_col(c.column, c.key.data(), c.stored.data(), rds,
                              c.key_code >= 0 ? ks.data() : nullptr, ss.data()),
              c.want)
        << c.name;
  }
  const int16_t spec[] = {-2, 3, 0};
  std::vector<unsigned char> a = num(3, 5), b = num(3, 4);
  EXPECT_EQ(rds_compare_rows(rds, spec, a.data(), b.data(), nullptr, nullptr), 1);
  EXPECT_EQ(rds_compare_rows(rds, nullptr, a.data(), a.data(), nullptr, nullptr), 0);
  rds_free(rds);
}

TEST(RdsCompare, UnreferencedFill) {
  int32_t row_size;
  std::vector<rds_col> cols = Layout({{3, 4, 4}, {6, 3}, {5, 8, 2}, {8, 2}}, &row_size);
  std::vector<unsigned char> row(size_t(row_size), 0xAB);
  for (const rds_col &c : cols) fill_unref(&c, row.data(), '*');
  std::vector<unsigned char> want(size_t(row_size), 0);
  std::memset(want.data() + 16, '*', 3);
  EXPECT_EQ(row, want);
}

}  // namespace
