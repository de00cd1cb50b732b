// The DUB of a table is laid out as the shell's action store of the same dictionary: column for
// column (type, size, offset, elements), so that the driver reads the images the shell writes,
// whatever bytes the rows hold.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "driver/dbs_update.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"
#include "rds/rds.h"

namespace {

std::string Layout(const RDS *rds) {
  std::string out;
  for (int i = 0; rds && i < rds->nr_cols; i++) {
    const rds_col &c = rds->cols[i];
    out += std::to_string(c.type) + ":" + std::to_string(c.size) + "@" + std::to_string(c.offset) + "x" +
           std::to_string(c.dept) + " ";
  }
  return out + "row " + (rds ? std::to_string(rds->row_size) : "none");
}

TEST(DubLayout, EqualsTheShellsActionStoreOfTheSameDictionary) {
  for (const char *table : {"ttadv304", "ttadv310", "ttmlf100"}) {
    for (int array_mode : {2, 1}) {
      SCOPED_TRACE(std::string(table) + " array mode " + std::to_string(array_mode));
      dd_test::TestServer server(array_mode);
      dbs_dd *dd = server.Build(dd_test::Info(table));
      ASSERT_NE(dd, nullptr) << dbs_errno;
      RDS *shell = rows_test::ShellStore(table);
      RDS *driver = dbs_dub_create(dd);
      EXPECT_EQ(Layout(driver), Layout(shell));
      EXPECT_EQ(shell->row_size, dd->row_len + 12) << "the entries carry the row as the row buffer holds it";
      rds_free(shell);
      rds_free(driver);
    }
  }
}

// Rows of any bytes go through the shell's image into the DUB unchanged.
TEST(DubLayout, RowsOfAnyBytesComeThroughTheImageUnchanged) {
  dd_test::TestServer server;
  dbs_dd *dd = server.Build(dd_test::Info("ttadv304"));
  ASSERT_NE(dd, nullptr);
  std::mt19937 random(304);
  std::vector<rows_test::Entry> entries;
  for (int i = 1; i <= 40; i++) {
    std::vector<uint8_t> row(size_t(dd->row_len));
    for (uint8_t &b : row) b = uint8_t(random() % 4 == 0 ? ' ' : random());
    entries.push_back({i, 1 + i % 4, uint32_t(random()), row});
  }
  DbpUpdateEntry block = rows_test::Block("ttadv304", 100, entries);
  RDS *dub = dbs_dub_create(dd);
  std::vector<uint8_t> image(8 + block.actions.bytes.size());
  dbs_put_be32(&image[0], uint32_t(block.actions.bytes.size()));
  dbs_put_be32(&image[4], block.actions.rows);
  std::copy(block.actions.bytes.begin(), block.actions.bytes.end(), image.begin() + 8);
  ASSERT_EQ(rds_unpack(dub, image.data(), int64_t(image.size())), 0);
  rds_rewind(dub);
  std::vector<uint8_t> entry(size_t(dub->row_size));
  for (const rows_test::Entry &e : entries) {
    ASSERT_EQ(rds_next_row(dub, entry.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(entry.begin() + 12, entry.end()), e.row) << e.sequence;
  }
  EXPECT_EQ(rds_next_row(dub, entry.data()), 1);
  rds_free(dub);
}

}  // namespace
