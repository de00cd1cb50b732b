// The PostgreSQL layer's table-definition slots: the column type of each driver type (type oids), element
// columns of arrays, and the physical table "<table>_<data company>".
#include <gtest/gtest.h>

#include <cstring>

#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/postgres/pg_dd.h"
#include "proto/dbp_wire.h"

namespace {

DbpDdColumn Column(const char *name, uint8_t type, uint16_t size, uint16_t *offset, uint8_t depth = 1) {
  DbpDdColumn c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type, c.size = size, c.offset = *offset, c.depth = depth;
  if (depth > 1) c.flags = 0x1;
  *offset = uint16_t(*offset + size);
  return c;
}

TEST(PgDd, ColumnTypesAndThePhysicalTable) {
  dbms_operations ops{};
  pg_dd_install(&ops);
  ops.dd_store = dbs_dd_store_create();
  dbs_server = &ops;
  dbs_session session{};
  session.server = &ops;
  DbpDdInfoTable info{};
  std::snprintf(info.table, sizeof info.table, "Ttadv304");
  info.company = 7;
  uint16_t at = 0;
  struct Want {
    const char *name;
    uint8_t shell_type;
    uint16_t size;
    int db_type;
  } want[] = {{"code", 6, 300, 1042},  {"b", 1, 1, 21},   {"s", 2, 2, 21},
              {"l", 3, 4, 23},    {"f", 4, 4, 700},     {"d", 5, 8, 701},
              {"dt", 7, 4, 23},   {"utc", 8, 4, 23}, {"mb", 14, 20, 1042},
              {"raw", 15, 3, 17},    {"Refcntd", 3, 4, 23}, {"Refcntu", 3, 4, 23}};
  for (const Want &w : want) info.columns.push_back(Column(w.name, w.shell_type, w.size, &at));
  info.columns.push_back(Column("hist", 2, 6, &at, 3));
  info.keys.push_back({1, 0, 1, {0}});
  dbs_dd *dd = dbs_handle_ddinfo(&session, info);
  ASSERT_NE(dd, nullptr) << dbs_errno;
  EXPECT_STREQ(dd->physical_name, "ttadv304_007");
  for (const Want &w : want) {
    const dbs_column *c = dbs_dict_find_column(dd, w.name);
    ASSERT_NE(c, nullptr) << w.name;
    EXPECT_EQ(c->DbTp, w.db_type) << w.name;
    EXPECT_EQ(c->DbSz, w.size) << w.name;
  }
  EXPECT_EQ(dbs_dict_find_column(dd, "code")->flags & DBS_COL_SPLIT, 0);  // within char(n)
  const dbs_column *hist = dbs_dict_find_column(dd, "hist");
  EXPECT_STREQ(hist[2].DbName, "hist_3");
  EXPECT_EQ(hist[2].DbTp, 21);
  dbs_dd *other = dbs_find_dd("Ttadv304", 8);
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other->physical_name, "ttadv304_008");
  dbs_dd_store_free(ops.dd_store);
  dbs_server = nullptr;
}

// The padding before a buffer element: numbers at their own width, text and binary anywhere.
TEST(PgDd, AlignmentOfBufferElements) {
  dbms_operations ops{};
  pg_dd_install(&ops);
  ASSERT_NE(ops.slots.db_align, nullptr);
  struct Case {
    int db_type, offset, padding;
  } cases[] = {{21, 3, 1}, {21, 4, 0}, {23, 1, 3}, {23, 6, 2}, {700, 5, 3}, {701, 4, 4},
      {701, 17, 7}, {1042, 3, 0}, {17, 9, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(ops.slots.db_align(c.db_type, 8, c.offset), c.padding) << c.db_type << " @" << c.offset;
  }
}

}  // namespace
