// The statement timer over a call that really blocks: the fake's statement waits in the test
// run's PostgreSQL cluster (pg_sleep) and OCIBreak cancels it there, so an armed time-out ends the
// call with the caller's result instead of the break's error.
#include <string>

#include "setup/tests/ora_layer.h"
#include "tests/pg_cluster.h"

namespace {

using ora_test::OraLayer;

int Count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) n++;
  return n;
}

TEST_F(OraLayer, AnArmedTimeoutBreaksABlockingStatement) {
  std::string why;
  std::string host = ntv_test::PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  setenv("ORA_FAKE_PG_HOST", host.c_str(), 1);
  Start("[logon]\nsystem manager\n[sql]\nNLS_CHARACTERSET rows US7ASCII\n\"wait here\" sleep 600\n");
  Set("ora_timeout", "{0,2}");
  ora_init_settings();
  ASSERT_EQ(ora_initialize(ora_state()), 0);
  ASSERT_TRUE(ora_timer_running());
  OraSession s;
  ASSERT_EQ(ora_logon(&s, "system", "manager"), 0);
  // Broken after a second: ORA-01013 from the cancelled wait, answered with the caller's 107.
  EXPECT_EQ(ora_exec_timeout(1, &s, "BEGIN wait here; END;"), 107);
  std::string journal = Journal();
  EXPECT_EQ(Count(journal, "OCIBreak() -> 0"), 1) << journal;
  EXPECT_NE(journal.find("OCIStmtExecute(BEGIN wait here; END;, 1, 0, 0) -> -1"), std::string::npos);
  EXPECT_NE(journal.find("OCIErrorGet(1, 512, 2) -> 1013"), std::string::npos);
  EXPECT_EQ(ntv_test::Psql("select count(*) from pg_stat_activity where state = 'active' and query = 'select pg_sleep(600)'"), "0\n");
  // A statement that ends in time cancels the armed timer: no further break.
  EXPECT_EQ(ora_exec_timeout(30, &s, "GRANT connect TO vesk"), 0);
  ora_logoff(&s);
  ora_terminate();
  EXPECT_FALSE(ora_timer_running());
  EXPECT_EQ(Count(Journal(), "OCIBreak()"), 1);
}

}  // namespace
