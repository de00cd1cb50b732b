// Delayed locks of a table cursor: ids per run, a row read again keeping its id and the newer
// image, blocks of ten entries and block slots doubled from 8 to 16, ids of a finished run
// refused, the current row's id carried over a commit, and the key CRC against zlib's crc32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"

namespace {

using layer_test::LayerTest;

class DelayedLocks : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(
        "domain tdcode s clen=6\ndomain tdnum l\n"
        "table tcdlk001\n  column code domain=tdcode\n  column num domain=tdnum\n"
        "  column part domain=tdnum\n  column Refcntd domain=tdnum\n  column Refcntu domain=tdnum\n"
        "  key 1 parts=code,part\n");
    Tabledef("*::sqlitelib\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(nullptr, &h_, "tcdlk001", 100, 0, 1), 0);
    c_ = vdb_handle_cursor(h_, 100);
    ASSERT_NE(c_, nullptr);
    t_ = h_->table;
  }
  // A row image with a key and a value.
  const unsigned char *Row(const std::string &code, int32_t num, int32_t part = 7) {
    row_.assign(size_t(t_->int_len), 0);
    const dd_column *cc = find_dd_column(t_, "code");
    std::memset(&row_[cc->offset], ' ', cc->size);
    std::memcpy(&row_[cc->offset], code.data(), code.size());
    Put(find_dd_column(t_, "num"), num);
    Put(find_dd_column(t_, "part"), part);
    return row_.data();
  }
  void Put(const dd_column *c, int32_t v) {
    for (int i = 0; i < 4; i++) row_[c->offset + i] = uint8_t(uint32_t(v) >> (24 - 8 * i));
  }
  int32_t NumOf(const unsigned char *image) {
    const dd_column *c = find_dd_column(t_, "num");
    return int32_t(uint32_t(image[c->offset]) << 24 | uint32_t(image[c->offset + 1]) << 16 |
                   uint32_t(image[c->offset + 2]) << 8 | image[c->offset + 3]);
  }
  vdb_dlock_shape Shape() {
    vdb_dlock_shape s{};
    EXPECT_TRUE(dlock_shape(c_, &s));
    return s;
  }
  vdb_table *h_ = nullptr;
  vdb_cursor *c_ = nullptr;
  const dd_table *t_ = nullptr;
  std::vector<unsigned char> row_;
};

TEST_F(DelayedLocks, TheSameRowKeepsItsIdAndTheNewerImage) {
  EXPECT_EQ(dlock_put(c_, Row("a", 1)), 1);
  EXPECT_EQ(dlock_put(c_, Row("b", 2)), 2);
  EXPECT_EQ(dlock_put(c_, Row("a", 3)), 1);                 // same key, other value
  EXPECT_EQ(dlock_put(c_, Row("a", 4, 8)), 3);              // the second key part differs
  EXPECT_EQ(NumOf(dlock_get(1, c_)->image), 3);
  EXPECT_EQ(Shape().count, 3);
  EXPECT_EQ(dlock_find(c_, Row("b", 99)), 2);
  EXPECT_EQ(dlock_find(c_, Row("q", 0)), 0);
  // A refresh replaces the image under its id; an id 0 gets a new one.
  EXPECT_EQ(dlock_refresh(2, c_, Row("b", 20)), 2);
  EXPECT_EQ(NumOf(dlock_get(2, c_)->image), 20);
  EXPECT_EQ(dlock_refresh(0, c_, Row("c", 5)), 4);
  EXPECT_EQ(dlock_get(5, c_), nullptr);
  EXPECT_EQ(vdb_errno, 206);
}

TEST_F(DelayedLocks, BlocksOfTenAndSlotsDoubled) {
  struct Step {
    int rows;
    int32_t slots, blocks;
  } steps[] = {{10, 8, 1}, {11, 8, 2}, {80, 8, 8}, {81, 16, 9}, {200, 32, 20}};
  int done = 0;
  for (const Step &s : steps) {
    for (; done < s.rows; done++) ASSERT_EQ(dlock_put(c_, Row("r" + std::to_string(done), done)), done + 1);
    SCOPED_TRACE(s.rows);
    EXPECT_EQ(Shape().slots, s.slots);
    EXPECT_EQ(Shape().blocks, s.blocks);
  }
  for (int id : {1, 11, 81, 200}) EXPECT_EQ(NumOf(dlock_get(id, c_)->image), id - 1);
}

TEST_F(DelayedLocks, RunsEndAndTheCurrentRowKeepsItsIdOverACommit) {
  ASSERT_EQ(dlock_put(c_, Row("a", 1)), 1);
  std::memcpy(c_->row, Row("b", 2), row_.size());
  ASSERT_EQ(dlock_put_current(0, c_), 2);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  // The new run starts with the current row under its old id.
  EXPECT_EQ(Shape().count, 1);
  EXPECT_EQ(NumOf(dlock_get(2, c_)->image), 2);
  EXPECT_EQ(dlock_get(1, c_), nullptr);  // of the previous run
  EXPECT_EQ(vdb_errno, 206);
  EXPECT_EQ(dlock_put(c_, Row("c", 3)), 3);
  // An abort keeps nothing.
  ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, 1), 0);
  EXPECT_EQ(dlock_get(2, c_), nullptr);
  EXPECT_EQ(dlock_put(c_, Row("d", 4)), 4);
  EXPECT_EQ(dlock_set_start(c_, 100), -1);  // ids were given in this run
  dlock_end_run(c_);
  EXPECT_EQ(dlock_set_start(c_, 100), 0);
  EXPECT_EQ(dlock_put(c_, Row("e", 5)), 100);
}

TEST_F(DelayedLocks, StoreInRowWritesTheIdIntoTheRowsField) {
  unsigned char *row = const_cast<unsigned char *>(Row("a", 1));
  ASSERT_EQ(dlock_store_in_row(c_, row), 0);
  EXPECT_EQ(row[t_->real_len + 3], 1);
  Put(find_dd_column(t_, "num"), 9);
  ASSERT_EQ(dlock_store_in_row(c_, row), 0);  // the same id, the new image
  EXPECT_EQ(row[t_->real_len + 3], 1);
  EXPECT_EQ(NumOf(dlock_get(1, c_)->image), 9);
  row[t_->real_len + 3] = 77;  // no such id
  testing::internal::CaptureStderr();
  EXPECT_EQ(dlock_store_in_row(c_, row), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("put dlock failed (id 77)"), std::string::npos);
}

TEST_F(DelayedLocks, KeyCrcIsZlibsCrc32OfTheKeyColumns) {
  for (const char *code : {"a", "abcdef", ""}) {
    const unsigned char *row = Row(code, 42, 1234567);
    const dd_column *cc = find_dd_column(t_, "code"), *pc = find_dd_column(t_, "part");
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, row + cc->offset, cc->size);
    crc = crc32(crc, row + pc->offset, pc->size);
    EXPECT_EQ(dlock_key_crc(t_, row), uint32_t(crc)) << code;
  }
}

}  // namespace
