// The dictionary dumps of the fixtures' definitions in the driver log equal the golden files of
// driver/tests/golden/ (addresses and the process id masked). NTV_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <unistd.h>

#include "driver/dbs_dd.h"
#include "driver/dbs_log.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "tests/test_util.h"

namespace {

using dd_test::Info;
using dd_test::TestServer;

std::string Masked(std::string text) {
  text = std::regex_replace(text, std::regex("<" + std::to_string(getpid()) + ">"), "<PID>");
  return std::regex_replace(text, std::regex(" [0-9a-f]{6,16}(?= )"), " PTR");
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

}  // namespace
