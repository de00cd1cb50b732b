// The stores of views and db_views (forms, sort specifications, group records, column numbers
// written back) and store columns as query operands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "qpcore/qp_rds.h"
#include "rds/rds_group.h"

namespace {

// Describes views and db_views in memory, has stores created from them, and checks the layout,
// sort list, group record and column positions written back into the descriptions. One test also
// inserts rows to see them merge by group. The fixture further down builds a store with ten
// columns of different types and a filled row, from which single columns are turned into query
// operands. The tests free the stores they create, and refused input is recognised by a null or -1
// result and a message on standard error.
RdsDdColumn Dd(int32_t type, int32_t length, int32_t depth = 1) { return RdsDdColumn{type, length, depth, 0, nullptr}; }

// Copies a list that ends with a zero; a null list gives an empty vector. This works because the
// lists read here number their columns from 1, so 0 cannot be a member.
std::vector<int16_t> Ended(const int16_t *list) {
  std::vector<int16_t> out;
  for (; list && *list; ++list) out.push_back(*list);
  return out;
}

TEST(QpRds, AggregateCodesBecomeGroupFunctions) {
  // The array index is the aggregate code. Codes 1 to 7 have a group function; 0, 8, 9 and, tested
  // separately, -1 must give 0.
  const int want[] = {0, RDS_MIN, RDS_MAX, RDS_SUM_LONG, RDS_SUM_DBL, RDS_AVG_LONG, RDS_AVG_DBL, RDS_COUNT, 0, 0};
  for (int code = 0; code < 10; ++code) EXPECT_EQ(rds_func_of_aggregate(code), want[code]) << code;
  EXPECT_EQ(rds_func_of_aggregate(-1), 0);
}

// Kind 2 gets a fixed, indexed store with or without sorting. The other kinds here are packed
// until sorting or grouping is asked for, which makes them fixed, indexed and split.
TEST(QpRds, ViewStoresByKindAndFlags) {
  struct Case {
    int32_t kind;
    uint32_t flags;
    int32_t want_flags;
  } cases[] = {
      {5, 0, RDS_PACKED}, {4, 0, RDS_PACKED}, {1, 0, RDS_PACKED},
      {2, 0, RDS_FIXED | RDS_INDEXED},  {2, QPV_SORTED, RDS_FIXED | RDS_INDEXED},
      {4, QPV_SORTED, RDS_FIXED | RDS_INDEXED | RDS_SPLIT}, {1, QPV_GROUPED, RDS_FIXED | RDS_INDEXED | RDS_SPLIT},
  };
  for (const Case &c : cases) {
    // Built anew for each case with positions of -1, so that the 0 and 1 expected below must have
    // been written by this creation. The lengths 12 and 2 give the row size of 14.
    QpRdsViewCol cols[] = {{Dd(6, 12), 0, 0, -1}, {Dd(2, 2), 0, 0, -1}};
    QpRdsView view{c.kind, c.flags, cols, 2, nullptr, 0, 0};
    RDS *rds = rds_create_for_view(&view);
    ASSERT_NE(rds, nullptr) << c.kind << " " << c.flags;
    EXPECT_EQ(rds->flags, c.want_flags) << c.kind << " " << c.flags;
    EXPECT_EQ(rds->row_size, 14);
    // Packed rows are bounded by the layout's packed form; fixed ones by the row (and its states).
    int32_t want_reduce = (c.want_flags & RDS_PACKED) ? rds_packed_bound(14, 2, rds->cols)
                          : (c.want_flags & RDS_SPLIT) ? 15 : 14;
    // A split store needs 15 bytes: the 14 of the row and one more for the states of its two
    // columns.
    EXPECT_EQ(rds->reduce_size, want_reduce);
    EXPECT_EQ(cols[0].position, 0);
    EXPECT_EQ(cols[1].position, 1);
    EXPECT_EQ(rds->cols[0].type, RDS_VSTR);
    // The views have no sort entries, so there is no sort list even where QPV_SORTED is set.
    EXPECT_EQ(rds->sort_spec, nullptr);
    EXPECT_EQ(rds->group, nullptr);
    rds_free(rds);
  }
}

// A grouped, sorted view: the sort list as 1-based store columns (descending negated), the key
// columns without aggregate and one function per aggregate; rows grouped through it.
TEST(QpRds, GroupedViewGroupsItsRows) {
  QpRdsViewCol cols[] = {
      {Dd(3, 4), 0, 0, -1},                  // the group key
      {Dd(1, 1), 0, QPV_SUM_LONG, -1},       // SUM over a byte column keeps its own type here
      {Dd(5, 8), 0, QPV_AVG_DBL, -1},
      {Dd(6, 30), 3, QPV_COUNT, -1},         // a count: a 4-byte integer in place of the text
  };
  // Column 3 descending comes first and becomes -4, then column 0 ascending becomes 1. Counting
  // from 1 lets the sign carry the direction and leaves 0 free to end the list.
  QpRdsViewSort sort[] = {{3, 1}, {0, 0}};
  QpRdsView view{4, QPV_SORTED | QPV_GROUPED, cols, 4, sort, 2, 0};
  RDS *rds = rds_create_for_view(&view);
  ASSERT_NE(rds, nullptr);
  EXPECT_EQ(rds->flags, RDS_FIXED | RDS_INDEXED | RDS_SPLIT);
  EXPECT_EQ(rds->cols[3].type, RDS_LNG);
  EXPECT_EQ(Ended(rds->sort_spec), (std::vector<int16_t>{-4, 1}));
  ASSERT_NE(rds->group, nullptr);
  // Key columns count from 1, like the sort list, whereas the function pairs below name their
  // columns from 0.
  EXPECT_EQ(Ended(rds->group->key_cols), (std::vector<int16_t>{1}));
  ASSERT_EQ(rds->group->nr_funcs, 3);
  EXPECT_EQ(std::vector<int16_t>(rds->group->funcs, rds->group->funcs + 6),
            (std::vector<int16_t>{1, RDS_SUM_LONG, 2, RDS_AVG_DBL, 3, RDS_COUNT}));

  std::vector<unsigned char> row(size_t(rds->row_size));
  auto insert = [&](int32_t key, int byte, double amount) {
    rds_put_long(&rds->cols[0], row.data(), key);
    // The byte column follows the four-byte key directly, so it lies at offset 4.
    row[4] = uint8_t(byte);
    rds_put_dbl(&rds->cols[2], row.data(), amount);
    // Every row enters with a count of 1; merging adds the counts up to the number of rows in the
    // group.
    rds_put_long(&rds->cols[3], row.data(), 1);
    return rds_insert_group(rds, row.data(), 0);
  };
  ASSERT_EQ(insert(7, 2, 1.5), 0);
  ASSERT_EQ(insert(9, 1, 1.0), 0);
  ASSERT_EQ(insert(7, 3, 2.0), 0);
  // Three rows with the keys 7, 9 and 7 leave two entries.
  ASSERT_EQ(rds->tot_entry, 2);
  ASSERT_EQ(rds_read_row(rds, row.data(), rds->index[0]), 0);
  EXPECT_EQ(rds_get_long(&rds->cols[0], row.data()), 7);
  EXPECT_EQ(row[4], 5);
  // The average column holds the running sum, 1.5 + 2.0 = 3.5, and not the mean; dividing by the
  // count is left to the reader of the store.
  EXPECT_EQ(rds_get_dbl(&rds->cols[2], row.data()), 3.5);
  EXPECT_EQ(rds_get_long(&rds->cols[3], row.data()), 2);
  rds_free(rds);
}

TEST(QpRds, ViewsRefuseWhatTheyCannotLayOut) {
  testing::internal::CaptureStderr();
  QpRdsViewCol bad_type[] = {{Dd(13, 4), 0, 0, -1}};
  QpRdsView a{5, 0, bad_type, 1, nullptr, 0, 0};
  EXPECT_EQ(rds_create_for_view(&a), nullptr);
  QpRdsViewCol one[] = {{Dd(3, 4), 0, 0, -1}};
  // The view has column 0 alone, so a sort entry for column 1 points past its end.
  QpRdsViewSort beyond[] = {{1, 0}};
  QpRdsView b{4, QPV_SORTED, one, 1, beyond, 1, 0};
  EXPECT_EQ(rds_create_for_view(&b), nullptr);
  // Two columns of 16000 bytes exceed the largest row.
  QpRdsViewCol wide[] = {{Dd(6, 16000), 0, 0, -1}, {Dd(6, 16000), 0, 0, -1}};
  QpRdsView c{5, 0, wide, 2, nullptr, 0, 0};
  EXPECT_EQ(rds_create_for_view(&c), nullptr);
  std::string out = testing::internal::GetCapturedStderr();
  // The searched text stops at the colon, so the number that follows in the message may change
  // freely.
  EXPECT_NE(out.find("Illegal condition at qp_rds:"), std::string::npos) << out;
}

TEST(QpRds, DbviewStoresNumberTheirColumns) {
  QpRdsDbviewCol cols[] = {
      {Dd(6, 20), 0, -1},            {Dd(1, 1), QPV_SUM_LONG, -1}, {Dd(3, 4), QPV_AVG_DBL, -1},
      {Dd(6, 8), QPV_ROWNR, -1},     {Dd(2, 2), QPV_EXISTS, -1},
  };
  QpRdsDbviewCol g1[] = {{Dd(3, 4), 0, -1}};
  QpRdsDbviewCol g2[] = {{Dd(6, 10), 0, -1}, {Dd(2, 2), 0, -1}};
  QpRdsDbviewGroup groups[] = {{g1, 1, -1}, {g2, 2, -1}};
  int32_t pool = al_group_create(1024, 0);
  QpRdsDbview part{cols, 5, groups, 2, pool, nullptr, nullptr};
  ASSERT_EQ(rds_create_for_dbview(&part), 0);
  ASSERT_TRUE(part.rows && part.vars);
  // Computed columns do not keep their dictionary type: the sum over a byte becomes a long, the
  // average over a long a double, and the row number and EXISTS columns become longs. The row size
  // below follows from these types, 40 bytes in all.
  const int32_t want_rows[] = {RDS_VSTR, RDS_LNG, RDS_DBL, RDS_LNG, RDS_LNG};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cols[i].position, i);
    EXPECT_EQ(part.rows->cols[i].type, want_rows[i]) << i;
  }
  EXPECT_EQ(part.rows->row_size, 20 + 4 + 8 + 4 + 4);
  EXPECT_EQ(part.rows->flags & RDS_PACKED, RDS_PACKED);
  // In the store of group variables each group takes one long of its own, followed by its columns:
  // the first group has 0 and 1, the second 2, 3 and 4.
  EXPECT_EQ(groups[0].position, 0);
  EXPECT_EQ(g1[0].position, 1);
  EXPECT_EQ(groups[1].position, 2);
  EXPECT_EQ(g2[0].position, 3);
  EXPECT_EQ(g2[1].position, 4);
  const int32_t want_vars[] = {RDS_LNG, RDS_LNG, RDS_LNG, RDS_VSTR, RDS_SHT};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(part.vars->cols[i].type, want_vars[i]) << i;
  EXPECT_EQ(part.vars->flags & RDS_PACKED, RDS_PACKED);
  EXPECT_EQ(part.rows->pool, pool);  // the stores live in the pool they are given
  EXPECT_EQ(part.vars->pool, pool);
  rds_free(part.rows);
  rds_free(part.vars);  // the group stays: the stores are still on the process's chain

  // Without groups there is nothing to keep per group, so no second store is made and vars stays
  // null.
  QpRdsDbview plain{cols, 1, nullptr, 0, 0, nullptr, nullptr};
  ASSERT_EQ(rds_create_for_dbview(&plain), 0);
  EXPECT_NE(plain.rows, nullptr);
  EXPECT_EQ(plain.vars, nullptr);
  rds_free(plain.rows);
}

class QpRdsOperand : public testing::Test {
 protected:
  void SetUp() override {
    const int32_t types[][3] = {{RDS_CHR, 1, 1}, {RDS_SHT, 2, 1}, {RDS_LNG, 4, 1}, {RDS_FLT, 4, 1}, {RDS_DBL, 8, 1},
                                {RDS_STR, 3, 2}, {RDS_VSTR, 10, 1}, {RDS_RAW, 3, 1}, {RDS_VRAW, 9, 1}, {10, 4, 1}};
    // Offsets are the running sum of length times depth, without padding: the two-byte column
    // starts at 1, the long at 3, and the row ends at 51 bytes.
    int32_t at = 0;
    for (const auto &t : types) {
      cols_.push_back(rds_col{t[0], RDS_VALUE, 0, int16_t(t[1]), int16_t(at), int16_t(t[2])});
      at += t[1] * t[2];
    }
    rds_ = rds_create(RDS_FIXED, 0, at, at, int32_t(cols_.size()), cols_.data());
    ASSERT_NE(rds_, nullptr);
    row_.assign(size_t(at), 0);
    // 200 does not fit a signed byte; reading it back as 200 shows that the one-byte column is
    // unsigned.
    rds_put_long(&cols_[0], row_.data(), 200);
    rds_put_long(&cols_[1], row_.data(), -300);
    rds_put_long(&cols_[2], row_.data(), -70000);
    rds_put_dbl(&cols_[3], row_.data(), 0.5);
    rds_put_dbl(&cols_[4], row_.data(), -2.25);
    std::memcpy(row_.data() + cols_[5].offset, "ab cd ", 6);
    // The bytes after the NUL are filled on purpose, so that a text read too far would show them.
    std::memcpy(row_.data() + cols_[6].offset, "xy\0zzzzzzz", 10);
    std::memcpy(row_.data() + cols_[7].offset, "p\0q", 3);
    std::memcpy(row_.data() + cols_[8].offset, "123456789", 9);
  }
  void TearDown() override { rds_free(rds_); }
  RDS *rds_ = nullptr;
  std::vector<rds_col> cols_;
  std::vector<unsigned char> row_;
};

TEST_F(QpRdsOperand, ColumnsBecomeOperands) {
  struct Case {
    int column;
    int32_t kind;
    int32_t number;
    double value;
    std::string text;
  } cases[] = {
      {0, QpLong, 200, 0, ""},          {1, QpLong, -300, 0, ""},      {2, QpLong, -70000, 0, ""},
      {3, QpDouble, 0, 0.5, ""},        {4, QpDouble, 0, -2.25, ""},   {5, QpString, 0, 0, "ab cd "},
      {6, QpString, 0, 0, "xy"},        {7, QpString, 0, 0, std::string("p\0q", 3)},
      {8, QpString, 0, 0, "123456789"},
  };
  for (const Case &c : cases) {
    QpOperand o{};
    ASSERT_EQ(rds_col_to_operand(rds_, c.column, row_.data(), &o), 0) << c.column;
    EXPECT_EQ(o.kind, c.kind) << c.column;
    if (c.kind == QpLong) EXPECT_EQ(o.value.number, c.number) << c.column;
    if (c.kind == QpDouble) {
      auto *d = static_cast<QpDoubleValue *>(o.value.ptr);
      EXPECT_EQ(d->value, c.value);
      // These doubles carry 0xFF digits and a round of 1, unlike those made by qp_double_operand,
      // which sets both to 0xFF.
      EXPECT_EQ(d->digits, 0xFF);
      EXPECT_EQ(d->round, 1);
    }
    // Bytes are copied whole (behind a terminator), texts up to their first NUL.
    if (c.kind == QpString) EXPECT_EQ(std::string(o.value.text, c.text.size()), c.text) << c.column;
    // The terminator is looked for behind the expected length, which for the raw bytes p, NUL, q
    // is index 3 and not the NUL inside them.
    if (c.kind == QpString) EXPECT_EQ(o.value.text[c.text.size()], 0);
  }
}

TEST_F(QpRdsOperand, BuffersAreReusedOrGivenAndBounded) {
  QpOperand o{};
  ASSERT_EQ(rds_col_to_operand(rds_, 5, row_.data(), &o), 0);
  const char *first = o.value.text;
  // The row changes between the two conversions, so the second must copy again, yet into the
  // buffer the operand already has. A text pointer taken from the first conversion therefore shows
  // the new bytes.
  std::memcpy(row_.data() + cols_[5].offset, "zz", 2);
  ASSERT_EQ(rds_col_to_operand(rds_, 5, row_.data(), &o), 0);
  EXPECT_EQ(o.value.text, first);
  EXPECT_STREQ(o.value.text, "zz cd ");

  char small[4];
  QpDoubleValue number{};
  QpOperand p{};
  // Nine bytes go into a buffer of four: three are kept and the fourth holds the terminator.
  ASSERT_EQ(rds_col_to_operand_into(rds_, 8, row_.data(), &p, &number, small, sizeof small), 0);
  EXPECT_EQ(p.value.text, small);
  EXPECT_STREQ(small, "123");
  ASSERT_EQ(rds_col_to_operand_into(rds_, 4, row_.data(), &p, &number, small, sizeof small), 0);
  EXPECT_EQ(p.value.ptr, &number);
  EXPECT_EQ(number.value, -2.25);

  // A type without an operand, or a column beyond the store, changes nothing.
  testing::internal::CaptureStderr();
  // Starts with a known kind and value, so that a refused conversion that touched the operand
  // would be noticed.
  QpOperand q{QpLong, {7}};
  EXPECT_EQ(rds_col_to_operand(rds_, 9, row_.data(), &q), -1);
  EXPECT_EQ(rds_col_to_operand(rds_, 10, row_.data(), &q), -1);
  // A buffer of size 0 has no room even for the terminator and is refused.
  EXPECT_EQ(rds_col_to_operand_into(rds_, 8, row_.data(), &q, nullptr, small, 0), -1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(q.kind, QpLong);
  EXPECT_EQ(q.value.number, 7);
  EXPECT_NE(out.find("Illegal condition at qp_rds:"), std::string::npos) << out;
}

}  // namespace
