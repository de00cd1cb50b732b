// The driver resource set: the defaults file and $USR_DBS_RES, the corrections, run-time
// additions and commands, the listing in the driver log, and the confined trace file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_resources.h"
#include "driver/dbs_server.h"
#include "tests/test_util.h"

namespace {

// The stream is a temporary, so the file is complete and closed when the statement ends, and a
// load straight after it sees the whole text. Writing a path again replaces its content.
void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The resource set, the run-time additions and the log belong to the whole process, so every case
// resets them on the way in and again on the way out.
class ResFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    al_res_reset_for_test();
    dbs_resources_reset_for_test();
    dbs_log_reset_for_test();
    log_set_progname("dbstest", 0, 1, 1);  // the resource files are read for a program
    al_set_vse_dir(vse_.path().c_str());   // this case's installation, not the one of a case before
    dbs_server = &server_;
  }
  void TearDown() override {
    dbs_log_reset_for_test();
    al_res_reset_for_test();
    dbs_resources_reset_for_test();
    // server_ ends with the fixture, so the global pointer must not outlive it.
    dbs_server = nullptr;
  }
  void Defaults(const std::string &text) { Write(vse_.file("lib/defaults/db_resource"), text); }
  ntv_test::ScratchVse vse_;
  ntv_test::SavedEnv own_{"USR_DBS_RES"}, dbslog_{"DBSLOG"}, factor_{"HINT_IDX_WEIGHT_FACTOR"},
      equal_{"HINT_IDX_WEIGHT_EQUAL"}, shm_{"USE_SHM_INFO"};
  dbms_operations server_ = {};
};

TEST_F(ResFixture, DefaultsThenTheOwnFile) {
  // An inherited DBSLOG would beat both files and hide the 1 expected below.
  unsetenv("DBSLOG");
  Defaults("dbslog: 4\nmax_tables_joined: 7\n");
  std::string own = vse_.scratch("own_res");
  Write(own, "dbslog: 1\n");
  setenv("USR_DBS_RES", own.c_str(), 1);
  ASSERT_EQ(dbs_load_resources(), 0);
  EXPECT_EQ(server_.res.dbslog, 1);              // the own file wins
  EXPECT_EQ(server_.res.max_tables_joined, 7);   // from the defaults file
  // Neither file names this record or the ones below it, so these are the built-in values.
  EXPECT_STREQ(server_.res.dbslog_name, "dbs.log");
  EXPECT_EQ(server_.res.shm_max_dd_cache_size, 12582912);
  EXPECT_EQ(server_.res.vdb_max_sessions, -1);
  EXPECT_EQ(server_.res.hint_idx_weight_factor, 1.0);
  EXPECT_STREQ(server_.res.locale, "");

  // The environment comes before both files for the records that take it.
  al_res_reset_for_test();
  dbs_resources_reset_for_test();
  // The leading zero makes the text octal: 011 is 1 * 8 + 1 = 9. The own file still says 1 and the
  // defaults file 4.
  setenv("DBSLOG", "011", 1);
  ASSERT_EQ(dbs_load_resources(), 0);
  EXPECT_EQ(server_.res.dbslog, 9);
}

// The load forces values into their range: a factor of 1.5 becomes 1.0 and -0.5 becomes 0.0, while
// 0.25 stays. The database id can turn use_shm_info off, and it is compared by its beginning:
// "/tmp/erpx" counts like "/tmp/erp/x", but "/tmp/er" is too short and keeps the 1.
TEST_F(ResFixture, Corrections) {
  struct Case {
    const char *line;
    const char *database_id;
    int32_t equal, shm;
    double factor;
  } cases[] = {
      {"hint_idx_weight_factor: 1.5", "db1", 1, 1, 1.0},
      {"hint_idx_weight_factor: -0.5", "db1", 1, 1, 0.0},
      {"hint_idx_weight_factor: 0.25", "db1", 1, 1, 0.25},
      {"hint_idx_weight_equal: -3", "db1", 0, 1, 1.0},
      {"use_shm_info: 1", "/tmp/erp/x", 1, 0, 1.0},
      {"use_shm_info: 1", "c:/temp/ssb", 1, 0, 1.0},
      {"use_shm_info: 1", "/tmp/erpx", 1, 0, 1.0},
      {"use_shm_info: 1", "/tmp/er", 1, 1, 1.0},
  };
  for (const Case &c : cases) {
    al_res_reset_for_test();
    dbs_resources_reset_for_test();
    Defaults(std::string(c.line) + "\nhint_idx_weight_range: -1\n");
    std::string id = c.database_id;
    // database_id points into id, which lives for one pass only; that is why the pointer is
    // cleared after the loop.
    server_.database_id = id.data();
    ASSERT_EQ(dbs_load_resources(), 0);
    EXPECT_EQ(server_.res.hint_idx_weight_equal, c.equal) << c.line;
    EXPECT_EQ(server_.res.hint_idx_weight_range, 0) << c.line;
    EXPECT_EQ(server_.res.use_shm_info, c.shm) << c.database_id;
    EXPECT_EQ(server_.res.hint_idx_weight_factor, c.factor) << c.line;
  }
  server_.database_id = nullptr;
}

TEST_F(ResFixture, AdditionsCommandsAndListing) {
  unsetenv("DBSLOG");
  std::string log = vse_.scratch("dbs.log");
  Defaults("dbsinit: 012\nconcat_expr: ||\ndbslog_name: " + log + "\n");
  ASSERT_EQ(dbs_load_resources(), 0);
  int32_t added[49] = {};
  char names[49][16];
  // The set takes 48 additions. The next one is refused with -1 and code 215, and an accepted one
  // has its default text "5" in the variable at once.
  for (int i = 0; i < 48; i++) {
    std::snprintf(names[i], sizeof names[i], "layer_res%d", i);
    ASSERT_EQ(dbs_add_resource(&added[i], AL_RES_LONG | AL_RES_ENV, "5", names[i], nullptr), 0) << i;
  }
  EXPECT_EQ(added[47], 5);
  dbs_errno = 0;
  EXPECT_EQ(dbs_add_resource(&added[48], AL_RES_LONG, "5", "one_too_many", nullptr), -1);
  EXPECT_EQ(dbs_errno, 215);
  dbs_errno = 0;

  EXPECT_EQ(dbs_update_resources("DBSLOG=01000"), -1);  // not changeable at run time yet
  // From here on dbslog may change at run time, with dbs_log_open as its hook. The accepted
  // command below therefore leaves the log open, which the listing needs.
  ASSERT_EQ(al_change_resource(dbs_log_open, "dbslog", dbs_resource_set()), 0);
  ASSERT_EQ(al_change_resource(nullptr, "hint_idx_weight_factor", dbs_resource_set()), 0);
  EXPECT_EQ(dbs_update_resources("HINT_IDX_WEIGHT_FACTOR=3 DBSLOG=01000"), 0);
  EXPECT_EQ(server_.res.hint_idx_weight_factor, 1.0);  // corrected after the change too
  ASSERT_TRUE(dbs_log_is_open());
  dbs_list_resources();
  std::string text = ReadFile(log);
  // The heading and the first three records are matched as one string, which also fixes their
  // order.
  EXPECT_NE(text.find("\nResources:\t(E = env, P = putenv, D = default )"
                      "\n    lock_retry                E D   \"0\""
                      "\n    locale                      D   \"\""
                      "\n    vdb_max_session_schedule  E D   -1"),
            std::string::npos)
      << text;
  // These rows are looked up one by one, so their order is not checked. The D goes away once a
  // value has been given: the factor shows none although its corrected 1.0 equals the default.
  for (const char *line : {"\n    dbslog                    E     01000 (oct)",
                           "\n    dbsinit                   E     012 (oct)",
                           "\n    cs_owner                    D   0 (oct)",
                           "\n    hint_idx_weight_factor    E     <       1.00000000>",
                           "\n    concat_expr               E     \"||\"",
                           "\n    vesk_sql_cacherows        E D   -1",
                           "\n    native_fetch              E D   0",
                           "\n    db_expr_mode              E D   0",
                           "\n    layer_res47               E D   5\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A client's trace-file command may name a file, never a directory elsewhere.
TEST_F(ResFixture, TraceFileStaysInTheTraceDirectory) {
  static char *trace_path = nullptr;
  // The hook in the table captures nothing; it can count here only because the counter is static.
  static int reopened = 0;
  static AlResource trace_set[] = {
      {"vlatlog", &trace_path, AL_RES_STRING | AL_RES_ENV | AL_RES_RUNTIME, 0, "", nullptr, "VLATLOG",
       [] { return ++reopened, 0; }},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  ntv_test::SavedEnv vlatlog("VLATLOG");
  unsetenv("VLATLOG");
  trace_set[0].flags &= ~AL_RES_SET;
  ASSERT_GE(al_add_resources(trace_set), 0);
  Defaults("");
  ASSERT_EQ(dbs_load_resources(), 0);
  std::string dir = al_vse_tmp_dir(0);
  // The client's route is the system request of code 1, whose list the driver set does not hold.
  auto by_client = [](const std::string &command) {
    std::string text = command;
    uint8_t *data = reinterpret_cast<uint8_t *>(text.data());
    uint16_t length = uint16_t(text.size());
    return dbs_system_request(1, &data, &length);
  };
  // The rows build on each other: "/tmp/" has no file name, so it must leave the plain.vlat set by
  // the row before it. Elsewhere only the last part of the path is kept, placed under dir.
  struct Case {
    const char *value;
    std::string want;
    bool by_client;
  } cases[] = {
      {"/etc/cron.d/evil", dir + "/evil", false},
      {"../../x.vlat", dir + "/x.vlat", false},
      {"plain.vlat", dir + "/plain.vlat", false},
      {"/tmp/", dir + "/plain.vlat", false},  // no file name: the file stays
      {"/etc/cron.d/other", dir + "/other", true},
      {"sub/client.vlat", dir + "/client.vlat", true},
  };
  for (const Case &c : cases) {
    std::string command = std::string("VLATLOG='") + c.value + "'";
    EXPECT_EQ(c.by_client ? by_client(command) : al_update_resources(command.c_str(), nullptr), 0) << c.value;
    ASSERT_TRUE(trace_path);
    EXPECT_EQ(trace_path, c.want) << c.value;
  }
  // Six commands give a count of six, so the hook also runs for "/tmp/", which leaves the name as
  // it was.
  EXPECT_EQ(reopened, 6);
  EXPECT_EQ(getenv("VLATLOG"), nullptr);  // a resource command, not an environment setting
}

}  // namespace
