// Packed and split rows: the store's packed byte space against an independent writer (python3
// struct, tests/pack_rows.py), the shapes of first, unchanged, NULL and trimmed rows, the read
// back of every row, and the 2-bit state codes of split rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rds/rds.h"
#include "rds/tests/rds_test_util.h"
#include "tests/test_util.h"

using namespace rds_test;

namespace {

// Holds the store's packed and split row formats to fixed expectations. Packed rows go through two
// writers, the store and a Python script that receives the same columns, states and bytes as JSON,
// and the two results are compared as hex text. Column states live in the store and not in the
// row, so they have to be set before each append, and reading a row puts that row's states back
// into the columns. Small hand-written rows then pin down single bytes of both formats.
std::string PythonPacked(const std::vector<rds_col> &cols, const std::vector<Row> &rows) {
  std::string json = "{\"cols\": [";
  for (size_t i = 0; i < cols.size(); ++i)
    json += (i ? ", [" : "[") + std::to_string(cols[i].type) + ", " + std::to_string(cols[i].size) + ", " +
            std::to_string(cols[i].dept) + "]";
  json += "], \"rows\": [";
  for (size_t n = 0; n < rows.size(); ++n) {
    json += n ? ", [" : "[";
    for (size_t i = 0; i < cols.size(); ++i) {
      const rds_col &c = cols[i];
      // The script gets the full size * dept bytes of every column, even of one that is NULL or
      // unchanged, so trimming and leaving out are its own work and not copied from the store.
      std::vector<unsigned char> v(rows[n].bytes.begin() + c.offset,
                                   rows[n].bytes.begin() + c.offset + c.size * c.dept);
      json += (i ? ", [" : "[") + std::to_string(rows[n].states[i]) + ", \"" + Hex(v) + "\"]";
    }
    json += "]";
  }
  json += "]}";
  // The directory has to outlive the command that reads the file in it.
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("rows.json"), json);
  std::string out = ntv_test::CommandOutput("python3 " RDS_PACK_SCRIPT " " + dir.file("rows.json"));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The third argument of rds_create is the most bytes a packed row can take, which may exceed
// row_size because numbers, states and lengths are stored along with the values.
RDS *PackedStore(const std::vector<rds_col> &cols, int32_t row_size) {
  return rds_create(RDS_PACKED | RDS_GROWING, 0,
                    rds_packed_bound(row_size, int32_t(cols.size()), cols.data()), row_size,
                    int32_t(cols.size()), cols.data());
}

TEST(RdsPack, RowsMatchAnIndependentWriterAndReadBack) {
  int32_t row_size;
  std::vector<rds_col> cols = MixedLayout(&row_size);
  // The fixed seed 7 gives the same 400 rows in each run, so a failing row number can be looked up
  // again.
  std::vector<Row> rows = RandomRows(cols, row_size, 400, 7);
  RDS *rds = PackedStore(cols, row_size);
  ASSERT_NE(rds, nullptr);
  for (const Row &r : rows) {
    SetStates(rds, r);
    ASSERT_EQ(rds_append_row(rds, r.bytes.data()), 0);
  }
  EXPECT_EQ(rds->tot_entry, 400);
  // More than one block: rows packed and read in place inside a block, gathered where one
  // crosses into the next.
  EXPECT_GT(rds->tot_bytes, RDS_BLOCK);
  std::string expected = PythonPacked(cols, rows);
  // Empty output would otherwise show up as a confusing mismatch of bytes.
  ASSERT_FALSE(expected.empty()) << "python3 did not run";
  EXPECT_EQ(Hex(Space(rds)), expected);

  // Appending and reading in sequence are separate: the read position has to be put at the first
  // row.
  rds_rewind(rds);
  std::vector<unsigned char> got(static_cast<size_t>(row_size));
  for (size_t n = 0; n < rows.size(); ++n) {
    ASSERT_EQ(rds_next_row(rds, got.data()), 0) << n;
    for (size_t i = 0; i < cols.size(); ++i) {
      const rds_col &c = cols[i];
      // The state field can carry other bits as well, hence the mask.
      ASSERT_EQ(rds->cols[i].state & RDS_STATE_MASK, rows[n].states[i]) << n << " " << i;
      // Bytes count only for a VALUE column; a NULL one, for instance, is packed without its
      // value, so nothing defines what `got` holds there.
      if (rows[n].states[i] == RDS_VALUE) {
        ASSERT_EQ(0, memcmp(got.data() + c.offset, rows[n].bytes.data() + c.offset, size_t(c.size * c.dept)))
            << n << " " << i;
      }
    }
  }
  EXPECT_EQ(rds_next_row(rds, got.data()), 1);
  rds_free(rds);
}

TEST(RdsPack, FirstUnchangedNullAndTrimmedRows) {
  int32_t row_size;
  // The row is 4 + 10 + 10 = 24 bytes. Only trailing filler is trimmed: "ab c" keeps its inner
  // blank and has length 4, and 01 00 02 keeps its inner zero and has length 3.
  std::vector<rds_col> cols = Layout({{3, 4}, {7, 10}, {9, 10}}, &row_size);
  RDS *rds = PackedStore(cols, row_size);
  ASSERT_NE(rds, nullptr);
  unsigned char row[24] = {0,   0,   0, 1, 'a', 'b', ' ', 'c', ' ', ' ', ' ', ' ',
                           ' ', ' ', 1, 0, 2,   0,   0,   0,   0,   0,   0,   0};
  ASSERT_EQ(rds_append_row(rds, row), 0);  // every column, texts trimmed behind their lengths
  ASSERT_EQ(rds_append_row(rds, row), 0);  // unchanged: 7 bytes ending in the filler
  rds_set_col_state(&rds->cols[1], RDS_NULL);
  ASSERT_EQ(rds_append_row(rds, row), 0);  // the NULL column alone, without a value
  rds_set_col_state(&rds->cols[1], RDS_VALUE);
  row[3] = 2;
  ASSERT_EQ(rds_append_row(rds, row), 0);  // back to VALUE: the text again, and the changed number
  // One row a line, each item apart.
  // clang-format off
  EXPECT_EQ(Hex(Space(rds)),
            "00000001" "000101" "00000001" "000201" "0004" "61622063" "000311" "0003" "010002"
            "00000002" "000130"
            "00000003" "000214"
            "00000004" "000101" "00000002" "000211" "0004" "61622063");
  // clang-format on
  std::vector<Row> rows(4, Row{std::vector<unsigned char>(row, row + 24), {1, 1, 1}});
  rows[2].states[1] = RDS_NULL;
  // `row` already holds the changed number 2, so the first three copies get their 1 back.
  rows[0].bytes[3] = rows[1].bytes[3] = rows[2].bytes[3] = 1;
  EXPECT_EQ(Hex(Space(rds)), PythonPacked(cols, rows));
  rds_free(rds);
}

TEST(RdsPack, SplitRowsCarryTwoBitStateCodes) {
  int32_t row_size;
  std::vector<rds_col> cols = Layout({{3, 4}, {1, 1}, {2, 2}, {6, 3}, {3, 4}}, &row_size);
  RDS *rds = rds_create(RDS_FIXED | RDS_SPLIT, 0, 0, row_size, 5, cols.data());
  ASSERT_NE(rds, nullptr);
  // Five columns at 2 bits each need 10 bits, rounded up to 2 bytes behind the 14 of the row.
  EXPECT_EQ(rds->reduce_size, row_size + 2);
  unsigned char row[14] = {0, 0, 0, 9, 7, 0, 5, 'x', 'y', 'z', 0, 0, 1, 0};
  const uint8_t states[5] = {RDS_VALUE, RDS_UNREF, RDS_CLEAR, RDS_NULL, RDS_NULL};
  for (int i = 0; i < 5; ++i) rds_set_col_state(&rds->cols[i], states[i]);
  ASSERT_EQ(rds_append_row(rds, row), 0);
  for (int i = 0; i < 5; ++i) rds_set_col_state(&rds->cols[i], RDS_VALUE);
  ASSERT_EQ(rds_append_row(rds, row), 0);
  std::vector<unsigned char> space = Space(rds);
  ASSERT_EQ(space.size(), size_t(2 * (row_size + 2)));
  EXPECT_EQ(0, memcmp(space.data(), row, 14));
  // The first column sits in the lowest bits: 0xE4 is 11 10 01 00, read from the right as VALUE,
  // UNREF, CLEAR, NULL.
  EXPECT_EQ(space[14], 0xE4);  // codes 0, 1, 2, 3 of columns 1-4
  EXPECT_EQ(space[15], 0x03);  // code 3 of column 5
  EXPECT_EQ(space[30], 0);
  EXPECT_EQ(space[31], 0);
  // Here columns count from 0, so 3 is the fourth column, and 5 lies past the end and yields -1.
  EXPECT_EQ(rds_col_state(rds, 3, space.data() + 14), RDS_CODE_NULL);
  EXPECT_EQ(rds_col_state(rds, 5, space.data() + 14), -1);

  unsigned char got[14];
  rds_rewind(rds);
  ASSERT_EQ(rds_next_row(rds, got), 0);
  // Unlike packed rows, split rows keep the bytes of NULL columns too, so the whole row must
  // match.
  EXPECT_EQ(0, memcmp(got, row, 14));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rds->cols[i].state & RDS_STATE_MASK, states[i]) << i;
  ASSERT_EQ(rds_next_row(rds, got), 0);
  // The second row must overwrite the states left by the first, not merely leave them alone.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rds->cols[i].state & RDS_STATE_MASK, RDS_VALUE) << i;
  rds_free(rds);
}

}  // namespace
