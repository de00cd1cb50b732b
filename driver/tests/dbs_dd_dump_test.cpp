// The dictionary dumps of the fixtures' definitions in the driver log equal the golden files of
// driver/tests/golden/ (addresses and the process id masked). NTV_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "tests/test_util.h"

namespace {

using dd_test::Info;
using dd_test::TestServer;

// The column lines print addresses as "%8x" at fixed places (the fixtures' names fit their
// column): the address after the column number and, in multi-language tables, the two record
// addresses after Diga. Each non-null one becomes a right-aligned PTR of the same width, so
// that the mask never depends on how many digits an address happens to have.
std::string MaskedLine(std::string line, bool mlf) {
  if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) return line;
  std::vector<size_t> fields = {5};
  if (mlf) fields.insert(fields.end(), {61, 72});
  for (size_t at : fields)
    if (line.size() >= at + 8 && line.compare(at, 8, "       0") != 0) line.replace(at, 8, "     PTR");
  return line;
}

std::string Masked(std::string text) {
  text = std::regex_replace(text, std::regex("<" + std::to_string(getpid()) + ">"), "<PID>");
  bool mlf = text.find("mlf_trin") != std::string::npos;
  std::string out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    out += MaskedLine(text.substr(from, end - from), mlf);
    if (end < text.size()) out += '\n';
    from = end + 1;
  }
  return out;
}

TEST(DbsDdDump, DumpsEqualTheGoldenFiles) {
  for (const char *table : {"ttadv304", "ttmlf100"}) {
    ntv_test::TempDir dir;
    dbs_log_reset_for_test();
    TestServer server;
    std::string pattern = dir.path() + "/dbs.log";
    server.ops.res.dbslog_name = pattern.data();
    server.ops.res.dbslog = DBS_LOG_DICT;
    ASSERT_EQ(dbs_log_open(), 0);
    ASSERT_NE(server.Build(Info(table)), nullptr) << table;
    dbs_log_close();
    std::string log = ntv_test::ReadFile(pattern);
    size_t from = log.find("\n<" + std::to_string(getpid()) + "> ----- Dictionary");
    ASSERT_NE(from, std::string::npos) << log;
    std::string got = Masked(log.substr(from)) + "\n";
    std::string golden = std::string(NTV_SOURCE_DIR) + "/driver/tests/golden/" + table + ".dump";
    if (std::getenv("NTV_UPDATE_GOLDEN")) ntv_test::WriteFile(golden, got);
    EXPECT_EQ(got, ntv_test::ReadFile(golden)) << table;
    server.ops.res.dbslog_name = nullptr;
    dbs_log_reset_for_test();
  }
}

// The build's traces under the log's DEBUG section.
TEST(DbsDdDump, TracesOfTheBuild) {
  ntv_test::TempDir dir;
  dbs_log_reset_for_test();
  TestServer server;
  std::string pattern = dir.path() + "/dbs.log";
  server.ops.res.dbslog_name = pattern.data();
  server.ops.res.dbslog = DBS_LOG_DEBUG;
  ASSERT_EQ(dbs_log_open(), 0);
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  ASSERT_NE(server.Build(Info("ttadv304", 200, "tables.ddl", "0,6")), nullptr);
  dbs_log_close();
  std::string log = ntv_test::ReadFile(pattern);
  for (const char *line : {"\nHandle DD of 'ttadv304' compnr 100.", "\nNo relations specified.",
                           "\nGetting column relation info (1 relations).\nRelations : 1 {2}",
                           "\nmap column 'desc': flag 00, compr 0, c_type 06, type 06, size 100.",
                           "\nGetting float conversion candidates : amount rate ", "\ndbs_handle_ddinfo done."})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  server.ops.res.dbslog_name = nullptr;
  dbs_log_reset_for_test();
}

// What the log writes of a cursor through the definitions: its table and company, the key
// values of the index it reads by (key 1 when it has no order) and every column of its row.
TEST(DbsDdDump, ACursorsTableKeyValuesAndRow) {
  ntv_test::TempDir dir;
  dbs_log_reset_for_test();
  TestServer server;
  std::string pattern = dir.path() + "/dbs.log";
  server.ops.res.dbslog_name = pattern.data();
  server.ops.res.dbslog = DBS_LOG_ROW;
  ASSERT_EQ(dbs_log_open(), 0);
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr);
  std::vector<uint8_t> row(size_t(dd->row_len), 0);
  auto column = [&](const char *name) -> dbs_column * {
    for (int i = 0; i < dd->n_columns; i++)
      if (std::string(dd->columns[i].name) == name) return &dd->columns[i];
    return nullptr;
  };
  std::memcpy(row.data() + column("code")->offset, "ab12  ", 6);
  row[size_t(column("qty")->offset) + 1] = 7;  // big-endian 7
  dbs_session_table table{};
  table.dd = dd;
  dbs_cursor cursor{};
  cursor.table = &table;
  cursor.row = row.data();
  dbs_log_row_action(13, 4, &cursor);
  dbs_log_key_values(&cursor);
  cursor.order = 2;
  dbs_log_key_values(&cursor);
  dbs_log_row(&cursor, "Output row: ", 0);
  dbs_log_close();
  std::string log = ntv_test::ReadFile(pattern);
  EXPECT_NE(log.find("R_EQUAL on ttadv304100 ------------"), std::string::npos) << log;
  EXPECT_NE(log.find("\nKey values index 1, idxopt 0:\nCol  code       : string  : 'ab12  '\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\nKey values index 2, idxopt 0:\nCol  desc       : string  : "), std::string::npos) << log;
  EXPECT_NE(log.find("\nCol  qty        : short   : <7>\nOutput row: "), std::string::npos) << log;
  size_t out = log.find("Output row: ");
  ASSERT_NE(out, std::string::npos) << log;
  // The split parts of desc are marked, each element of the array hist is a column of its own.
  EXPECT_NE(log.find("\nCol  desc       : string  : (Split: non-base) '", out), std::string::npos) << log;
  int elements = 0;
  for (size_t at = log.find("\nCol  hist       : short   : <0>", out); at != std::string::npos;
       at = log.find("\nCol  hist       : short   : <0>", at + 1))
    ++elements;
  EXPECT_EQ(elements, 5) << log;
  EXPECT_NE(log.find("\nCol  Refcntu    : long    : <0>", out), std::string::npos) << log;
  server.ops.res.dbslog_name = nullptr;
  dbs_log_reset_for_test();
}

}  // namespace
