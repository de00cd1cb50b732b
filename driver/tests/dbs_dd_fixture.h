// The table definitions of the driver's tests: DD_INFO_TABLE requests that the shell's writer
// makes of the dictionaries in driver/tests/dict/ (through ntvddinfo), a test layer filling the
// slots a build calls, and a server record with its store.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "tests/test_util.h"
#include "proto/db_table_name.h"

namespace dd_test {

// The request for a table of a description in driver/tests/dict/, as the driver reads it.
inline DbpDdInfoTable Info(const std::string &table, int company = 100, const std::string &dict = "tables.ddl",
                           const std::string &groups = "") {
  static ntv_test::TempDir dir;
  static std::map<std::string, DbpDdInfoTable> made;
  std::string out = dir.path() + "/" + table + "." + std::to_string(company) + "." + dict + "." + groups;
  if (auto it = made.find(out); it != made.end()) return it->second;
  std::string command = std::string(NTV_DDINFO_TOOL) + " " + NTV_SOURCE_DIR + "/driver/tests/dict/" + dict + " " +
                        table + " " + std::to_string(company) + " " + out + (groups.empty() ? "" : " '" + groups + "'");
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  wire_test::In in(ntv_test::ReadFile(out));
  DbpDdInfoTable info{};
  EXPECT_EQ(sgetc(in.s), DBP_DD_INFO_TABLE);
  EXPECT_EQ(dbp_get_dd_info_request(in.s, &info), DBP_OK);
  return made[out] = info;
}

// The test layer: DBMS type and size as the driver type and size, the physical table named by
// the post-build callback, the duplication naming the new company's table the same way.
inline int MapColumn(const DbpDdColumn *, dbs_column *c, int request) {
  if (request != DBS_MAP_COLUMN) return request == DBS_MAP_CHAR_BYTES ? 1 : 0;
  c->DbTp = c->type;
  c->DbSz = c->size;
  return 0;
}
inline char *PhysicalName(dbs_dd *dd) {
  char name[DbTableName::kPhysicalMax + 1];
  DbTableName(dd->table_name, dd->data_compnr).Physical(name);
  static std::deque<std::string> names;  // kept for the life of the program
  return names.emplace_back(name).data();
}
inline int PostBuild(dbs_session *, dbs_dd *dd, dbs_table_options *) {
  dd->physical_name = PhysicalName(dd);
  return 0;
}
inline int Duplicate(dbs_dd *dd, dbs_table_options *) {
  dd->physical_name = PhysicalName(dd);
  return 0;
}

// A server record of the test layer with a fresh store; dbs_server while it lives.
struct TestServer {
  dbms_operations ops{};
  dbs_session session{};
  explicit TestServer(int array_mode = 2, int max_char = 40, int max_columns = 0) {
    ops.caps.max_char_length = max_char;
    ops.caps.max_binary_length = 2000;
    ops.caps.max_columns = max_columns;
    ops.caps.array_mode = array_mode;
    ops.caps.array_separator = '_';
    ops.caps.split_separator = '#';
    ops.caps.internal_prefix = '_';
    ops.caps.column_prefix = "";
    ops.slots.column_mapping = MapColumn;
    ops.slots.dd_post_build = PostBuild;
    ops.slots.dd_duplicate = Duplicate;
    ops.dd_store = dbs_dd_store_create();
    session.server = &ops;
    dbs_server = &ops;
    dbs_server_flags = 0;
    dbs_errno = 0;
  }
  ~TestServer() {
    dbs_dd_store_free(ops.dd_store);
    std::free(ops.compnr_text);
    dbs_compnr_reset();
    dbs_server = nullptr;
  }
  dbs_dd *Build(const DbpDdInfoTable &info) { return dbs_handle_ddinfo(&session, info); }
};

}  // namespace dd_test
