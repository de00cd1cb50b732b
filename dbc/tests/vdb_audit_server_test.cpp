// Audit servers end to end: a table whose lib/tabledef line names an audit server ("Y") gets a
// second SQLite driver as its audit server, with a database file of its own. The audit server is
// only recorded when the table's cursor is made and attached by the first request that must go
// to it; from then on it takes part in table commands, flushes and commits, and sqlite3 sees the
// same rows in both files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"

namespace {

using layer_test::LayerTest;


class AuditServer : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(layer_test::kItemDict);
    vdb_always_flush_reset();
  }
  // The audit server is the SQLite driver under the name "audit" (when `startable`).
  void Start(bool startable) {
    std::string info = ntv_test::ReadFile(root_ + "/lib/ipc_info");
    if (startable) info += std::string("audit s ") + DRIVER_SQLITE + "\n";
    ntv_test::WriteFile(root_ + "/lib/ipc_info", info);
    ipc_info_forget();
    Tabledef("tcitm::sqlite:Y(SQLITE_DATABASE=" + root_ + "/db/audit.sqlite)\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(requests_, &h_, "tcitm001", 100, 2, 1), 0);
  }
  void Set(const char *name, int32_t num) { row_.Set(name, num); }
  std::string Sql(const char *file, const std::string &query) {
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/" + file + "' \"" + query + "\" 2>&1");
  }
  int Lines(const std::string &prefix) { return layer_test::TranscriptLines(prefix); }
  vdb_server *Audit() {
    for (vdb_server *s = vdb_servers; s; s = s->next)
      if (vdb_is_audit_server(s)) return s;
    return nullptr;
  }
  vdb_table *h_ = nullptr;
  layer_test::ItemRow row_;
  vdb_column_request *requests_ = row_.requests;
};

TEST_F(AuditServer, AttachedByTheFirstRequestAndKeptInStepWithThePrimary) {
  Start(true);
  // The cursor records the audit server without attaching it.
  ASSERT_NE(vdb_row_buffer(h_, 100), nullptr) << vdb_errno;
  ASSERT_EQ(vdb_server_count(), 2);
  ASSERT_NE(Audit(), nullptr);
  EXPECT_EQ(Audit()->in, nullptr);
  EXPECT_EQ(Lines("ATT_SERVER"), 1);
  // create_table goes to it first: attached, its session attached, the definition sent.
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  EXPECT_NE(Audit()->in, nullptr);
  EXPECT_EQ(Lines("ATT_SERVER"), 2);
  EXPECT_EQ(Lines("ATT_SESSION 'main'"), 2);
  EXPECT_EQ(Lines("EXE_SYSTEM 6 '\\x05audit"), 1);
  EXPECT_EQ(Sql("ntv.sqlite", "select count(*) from tcitm001_100;"), "0\n");
  EXPECT_EQ(Sql("audit.sqlite", "select count(*) from tcitm001_100;"), "0\n");

  // Rows (buffered, db_insert(51)): one EXE_UPDATE per driver session, committed on both.
  layer_test::Transcript().clear();
  for (int i = 0; i < 3; i++) {
    Set(std::string(1, char('a' + i)).c_str(), 10 * (i + 1));
    ASSERT_EQ(vdb_row_action(h_, 0, 100, 62), 0) << vdb_errno;
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
  EXPECT_EQ(Lines("EXE_UPDATE"), 2);
  EXPECT_EQ(Lines("EXE_DB_CNTR command 1 -> 0"), 2);
  const char *all = "select trim(name), num from tcitm001_100 order by name;";
  EXPECT_EQ(Sql("ntv.sqlite", all), "a|10\nb|20\nc|30\n");
  EXPECT_EQ(Sql("audit.sqlite", all), "a|10\nb|20\nc|30\n");

  // An update under a delayed lock, and an aborted insert that neither database keeps.
  Set("b", 0);
  ASSERT_EQ(vdb_row_action(h_, 0, 100, DB_EQ_DELAYED), 0) << vdb_errno;
  Set("b", 21);
  ASSERT_EQ(vdb_row_action(h_, 0, 100, DB_UPDATE_DELAYED), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
  Set("d", 40);
  ASSERT_EQ(vdb_row_action(h_, 0, 100, DB_INSERT), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, 1), 0) << vdb_errno;
  EXPECT_EQ(Sql("ntv.sqlite", all), "a|10\nb|21\nc|30\n");
  EXPECT_EQ(Sql("audit.sqlite", all), "a|10\nb|21\nc|30\n");

  // drop_table reaches the audit server too.
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_DROP_TABLE), 0) << vdb_errno;
  const char *tables = "select count(*) from sqlite_master where name='tcitm001_100';";
  EXPECT_EQ(Sql("ntv.sqlite", tables), "0\n");
  EXPECT_EQ(Sql("audit.sqlite", tables), "0\n");
}

TEST_F(AuditServer, OneThatCannotStartFailsTheRequestWith505) {
  Start(false);
  int32_t a = 0;
  EXPECT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), -1);
  EXPECT_EQ(vdb_errno, 505);
  // Nothing was created on the primary either.
  EXPECT_EQ(Sql("ntv.sqlite", "select count(*) from sqlite_master where name='tcitm001_100';"), "0\n");
}

// Column auditing: lib/audit_cols names a column of the table, so the table gets the audit host's
// server ("audit", here the SQLite driver on a database file of its own), which takes the list
// the shell read, and its table definition marks the column the list names; the primary gets no
// list.
TEST_F(AuditServer, TakesTheAuditColumnsAndMarksTheColumnsTheyName) {
  ntv_test::WriteFile(root_ + "/lib/audit_cols", "# audited\ntcitm001:100:A:num\n");
  ntv_test::WriteFile(root_ + "/lib/ipc_info",
                      ntv_test::ReadFile(root_ + "/lib/ipc_info") + "audit s " + DRIVER_SQLITE + "\n");
  ipc_info_forget();
  ntv_test::SavedEnv mode("DBSLOG", "1"), name("DBSLOG_NAME", (root_ + "/log/dbs$$.log").c_str()),
      database("SQLITE_DATABASE", (root_ + "/db/audit.sqlite").c_str());
  Tabledef("tcitm::sqlite(SQLITE_DATABASE=" + root_ + "/db/ntv.sqlite)\n");
  ASSERT_EQ(vdb_logon("tester"), 0);
  ASSERT_EQ(vdb_start_session("main"), 1);
  ASSERT_EQ(vdb_open(requests_, &h_, "tcitm001", 100, 2, 1), 0);
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText() << Text();
  EXPECT_EQ(Lines("AUDITCOLS -> 0"), 1) << Text();
  EXPECT_EQ(Lines("AUDITCOLS"), 1);
  EXPECT_EQ(Sql("audit.sqlite", "select count(*) from tcitm001_100;"), "0\n");
  vdb_logoff();
  // Each driver writes its own log; the column lines of the dictionary dumps, by process.
  std::vector<std::string> marked, plain;
  for (const auto &entry : std::filesystem::directory_iterator(root_ + "/log")) {
    std::string file = entry.path().filename().string();
    if (file.rfind("dbs", 0) != 0) continue;
    std::string text = ntv_test::ReadFile(entry.path().string());
    ASSERT_NE(text.find("Dictionary for table tcitm001"), std::string::npos) << text;
    auto line = [&](const char *column) {
      size_t at = text.find(std::string(" ") + column + " ");
      return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    (line("num").find(" AUDIT") != std::string::npos ? marked : plain).push_back(file);
    EXPECT_EQ(line("name").find(" AUDIT"), std::string::npos) << text;
  }
  EXPECT_EQ(marked.size(), 1u);
  EXPECT_EQ(plain.size(), 1u);
}

}  // namespace
