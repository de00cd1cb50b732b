// The driver programs read what the framework wrote: ntvdriver_sqlite and ntvdriver_pg, started as
// the shell starts them, map the session's logon through the users file the framework wrote and,
// duplicating a table for another company, read the driver parameter file of their word (their
// driver log, section DEBUG and ADMIN, says which file and which mapping).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_dir.h"
#include "base/ipc_info.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "setup/tests/dbadm_run.h"
#include "tests/pg_cluster.h"

namespace {

// Checks that the driver programs can use the configuration files that the setup framework writes.
// For each program the fixture builds an installation in a temporary directory, points VSE at it
// and registers both drivers in lib/ipc_info. The test then lets the framework write its files,
// starts the driver as a server and sends it requests through Ask. The files and the log settings
// must be in place before the server starts, and the log is read after the driver has exited.
constexpr int32_t kCreateTable = 0xc004;

// The service must match the first word of a line in ipc_info. The word names the driver's
// directory below lib and is the prefix of its parameter file.
struct Program {
  const char *name;
  const char *service;
  const char *word;
};
// GoogleTest finds this by argument lookup when it prints a parameter, so it has to stay in the
// namespace of Program.
void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

class DriverReads : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    root_ = dir_.file("vse");
    // The empty string comes first and makes the root itself, since mkdir does not create missing
    // parents.
    for (const char *d : {"", "/lib", "/db", "/tmp"}) mkdir((root_ + d).c_str(), 0700);
    setenv("VSE", root_.c_str(), 1);
    setenv("VSE_TMP", (root_ + "/tmp").c_str(), 1);
    al_set_vse_dir(root_.c_str());
    ntv_test::WriteFile(root_ + "/lib/ipc_info",
                        std::string("drvpipe p ") + DRIVER_SQLITE + "\ndrvpg p " + DRIVER_PG + "\n");
    // Called after the file is written and again in TearDown, because each case has its own
    // ipc_info below its own root.
    ipc_info_forget();
    if (std::string(GetParam().word) == "pg") {
      std::string why, host = ntv_test::PgClusterHost(&why);
      ASSERT_FALSE(host.empty()) << why;
      pghost_.emplace("PGHOST", host.c_str());
      // The process number keeps test processes that share a cluster apart; process 1234 uses
      // schema p1234.
      schema_ = "p" + std::to_string(getpid());
      ASSERT_EQ(ntv_test::Psql("CREATE SCHEMA " + schema_), "");
      // With this search path, tables named without a schema are created in the test's own schema,
      // which TearDown drops.
      conninfo_.emplace("PG_CONNINFO", ("options='-csearch_path=" + schema_ + "'").c_str());
    }
  }
  void TearDown() override {
    ipc_info_forget();
    // The name stays empty for sqlite and when no cluster was found, so nothing is dropped then.
    // CASCADE takes the driver's tables along.
    if (!schema_.empty()) ntv_test::Psql("DROP SCHEMA " + schema_ + " CASCADE");
  }
  // The flush pushes the request out of the stream buffer before the read waits for its reply;
  // without it both sides could wait forever. The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  DbpReply Ask(const DbpRequest &request) {
    EXPECT_EQ(dbp_put_request(pair_[1], request), DBP_OK);
    sflush(pair_[1]);
    DbpReply reply;
    EXPECT_EQ(dbp_get_reply(pair_[0], request, &reply), DBP_OK);
    return reply;
  }

  ntv_test::TempDir dir_;
  std::string root_, schema_;
  std::optional<ntv_test::SavedEnv> pghost_, conninfo_;
  // Filled in by IpcStartServer; replies are read from the first stream and requests written to
  // the second.
  STRM *pair_[2] = {};
};

TEST_P(DriverReads, TheFilesTheFrameworkWrote) {
  struct passwd *me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  std::string word = GetParam().word;
  dbadm_test::WriteWithFramework(dir_.path(), root_, word,
                                 "dbadmParamFileWrite \"T:group:0400:5\" " + word + "_driver_param \"*\"\n" +
                                     dbadm_test::MappingCalls(me->pw_name),
                                 dbadm_test::MappingDiscovery(me->pw_name));
  std::string log = root_ + "/tmp/dbs.log";
  // Set before the server is started, so that the driver process inherits both log settings.
  ntv_test::SavedEnv log_name("DBSLOG_NAME", log.c_str());
  ntv_test::SavedEnv sections("DBSLOG", "1200");  // DEBUG and ADMIN, in octal
  ASSERT_EQ(IpcStartServer(GetParam().service, nullptr, pair_, nullptr, 0, 0), 0);
  EXPECT_EQ(Ask(dbs_test::SendCompnr()).code.code, 0);
  DbpReply att = Ask(dbs_test::AttServer());
  ASSERT_EQ(att.att_server.code, 0);
  DbpReply session = Ask(dbs_test::AttSession("mapped"));
  ASSERT_EQ(session.att_session.code, 0);
  DbpRequest define;
  define.type = DBP_DD_INFO_TABLE;
  define.dd_info = dd_test::Info("ttadv304", 100);
  define.dd_info.session = session.att_session.session;
  EXPECT_EQ(Ask(define).code.code, 0);
  DbpRequest create;
  create.type = DBP_EXE_TBL_CNTR;
  create.tbl_cntr.session = session.att_session.session;
  std::snprintf(create.tbl_cntr.table, sizeof create.tbl_cntr.table, "ttadv304");
  create.tbl_cntr.company = 200;  // another company: the definition is duplicated for it
  create.tbl_cntr.action = kCreateTable;
  create.tbl_cntr.sequence = 1;
  EXPECT_EQ(Ask(create).tbl_cntr.code, 0);
  sclose(pair_[1]);
  sclose(pair_[0]);
  // The wait has no timeout and returns once the driver has ended, so its log is complete when it
  // is read. The streams are closed beforehand to let the driver finish.
  waitpid(att.att_server.pid, nullptr, 0);
  std::string text = ntv_test::ReadFile(log);
  std::string lib = root_ + "/lib/" + word + "/" + word;
  EXPECT_NE(
      text.find("User 'tester' logs on as '" + std::string(me->pw_name) + "' and belongs to group staff."),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("Reading driver parameters from '" + lib + "_driver_param'"), std::string::npos)
      << text;
  // The owner password that MappingDiscovery supplied must not show up in the log.
  EXPECT_EQ(text.find("Pw-Owner-9"), std::string::npos);
}

// The last argument turns each program's name into the test's suffix, such as
// TheFilesTheFrameworkWrote/sqlite.
INSTANTIATE_TEST_SUITE_P(Programs, DriverReads,
                         ::testing::Values(Program{"sqlite", "drvpipe", "sqlite"},
                                           Program{"postgres", "drvpg", "pg"}),
                         [](const ::testing::TestParamInfo<Program> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
