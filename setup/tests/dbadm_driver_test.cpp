// End to end: what the framework writes, both database layers read. dbadmtest writes the driver
// parameter file, the users and the groups file of a layer's word into the installation; the
// driver, with the layer as its program installs it, gives a table duplicated for another company
// the index optimisation of the file, and maps a session's logon through the users file (the
// SQLite layer ignores the login, the PostgreSQL layer connects as it, never with its password).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "driver/tests/dbs_engine_fixture.h"
#include "tests/captured_log.h"
#include "setup/tests/dbadm_run.h"

namespace {

using dbadm_test::Outcome;
using engine_test::Engine;

class Written : public engine_test::EngineTest {
 protected:
  std::string Word() const { return postgres_ ? "pg" : "sqlite"; }
  std::string Lib(const std::string &file) const {
    return vse_.path() + "/lib/" + Word() + "/" + Word() + file;
  }
  void Framework(const std::string &calls, const std::string &discovery = "") {
    dbadm_test::WriteWithFramework(dir_.path(), vse_.path(), Word(), calls, discovery);
  }
  // The users and groups files mapping the shell's user `user` to `login`.
  void MapTester(const std::string &login, const std::string &user = "tester") {
    Framework(dbadm_test::MappingCalls(login, user), dbadm_test::MappingDiscovery(login));
  }
  int32_t Attach(const char *name) { return dbs_test::Exchange(dbs_test::AttSession(name)).att_session.code; }
  // Every block the log file got, joined.
  static std::string Text(const ntv_test::CapturedLogBlocks &log) {
    std::string text;
    for (const ntv_test::CapturedBlock &b : log.blocks()) text += b.keyword + ": " + b.text + "\n";
    return text;
  }

  ntv_test::TempDir dir_;
};

TEST_P(Written, ADuplicateTakesTheIndexOptimisationOfTheFile) {
  Framework("dbadmParamFileWrite \"T:group:0400:5\" " + Word() + "_driver_param \"*\"\n");
  EXPECT_EQ(ntv_test::ReadFile(Lib("_driver_param")), "*:*:T:group:0400:5\n");
  ASSERT_EQ(Define("ttadv304"), 0);
  dbs_dd *own = Dd("ttadv304", 100);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->idxopt, 0u);  // the definition as built keeps its own
  dbs_dd *copy = Dd("ttadv304", 200);
  ASSERT_NE(copy, nullptr) << dbs_errno;
  EXPECT_EQ(copy->idxopt, 0400u);
  ASSERT_GT(copy->n_indexes, 0);
  for (int i = 0; i < copy->n_indexes; i++) EXPECT_EQ(copy->indexes[i].Opt, 0400u) << i;  // from the table's
}

TEST_P(Written, SessionsStartWithTheLogonMapping) {
  struct passwd *me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  MapTester(me->pw_name);
  EXPECT_EQ(dbadm_test::FileMode(Lib("_users")), "600");
  ntv_test::CapturedLogBlocks log;
  EXPECT_EQ(Attach("mapped"), 0) << Text(log);
  EXPECT_EQ(Text(log).find("Pw-Owner-9"), std::string::npos);
}

TEST_P(Written, AUserMissingFromTheUsersFileGetsNoSession) {
  MapTester("someone", "other");
  ntv_test::CapturedLogBlocks log;
  EXPECT_EQ(Attach("unmapped"), 514);
  EXPECT_EQ(log.with("User 'tester' not specified in file '" + Lib("_users") + "'.").size(), 1u) << Text(log);
}

INSTANTIATE_TEST_SUITE_P(Engines, Written, engine_test::kEngines, engine_test::EngineName);

// PostgreSQL takes the mapped login as its user: a role the cluster's peer login does not allow is
// refused by name, without any password asked or sent.
class WrittenPg : public Written {};

TEST_P(WrittenPg, TheMappedLoginIsLibpqsUser) {
  MapTester("setup_mapped_role");
  ntv_test::CapturedLogBlocks log;
  EXPECT_NE(Attach("mapped"), 0);
  std::string text = Text(log);
  EXPECT_NE(text.find("setup_mapped_role"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pw-Owner-9"), std::string::npos) << text;
  EXPECT_EQ(text.find("password"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Engines, WrittenPg, ::testing::Values(engine_test::kPostgres),
                         engine_test::EngineName);

}  // namespace
