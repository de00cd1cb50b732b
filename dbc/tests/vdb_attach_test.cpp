// Logon and the attach of driver servers: the conversation with a real SQLite driver, as a child
// and in-process, against one golden transcript; the answers a real driver never gives (SQL
// protocol 9, a UTF-T level word, a missing company-number map) from the scripted driver; the
// server's parameters reaching the driver; servers that cannot be started; logon and logoff.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/al_path.h"
#include "dbc/tests/layer_fixture.h"
#include "vm/vm.h"
#include "tests/test_util.h"

namespace {

using layer_test::LayerTest;

class Attach : public LayerTest {
 protected:
  // Logs on, starts "main" and asks for the driver session of a table's read group: the server.
  vdb_server *Connect(const char *table = "tccom001", int company = 100) {
    EXPECT_EQ(vdb_logon("tester"), 0);
    int32_t id = vdb_start_session("main");
    EXPECT_EQ(id, 1);
    vdb_session *session = nullptr;
    vdb_server *server = nullptr;
    TdNode *group = get_read_driver(table, company);
    if (!group || vdb_find_view(id, &session, &server, group) != 0) return nullptr;
    EXPECT_EQ(session->server, server);
    return server;
  }
  // The same under the protocol trace, whose lines (standard error) go to *trace.
  vdb_server *TracedConnect(std::string *trace) {
    vdb_debug_word = 2;
    testing::internal::CaptureStderr();
    vdb_server *s = Connect();
    *trace = testing::internal::GetCapturedStderr();
    return s;
  }
};

struct Form {
  const char *name, *ipc_name;
  bool in_process;
};
void PrintTo(const Form &f, std::ostream *os) { *os << f.name; }

class AttachForms : public Attach, public ::testing::WithParamInterface<Form> {};

TEST_P(AttachForms, ConversationEqualsTheGoldenOne) {
  Tabledef(std::string("*::") + GetParam().ipc_name + "\n");
  vdb_server *s = Connect();
  ASSERT_NE(s, nullptr) << ntv_test::CapturedText();
  EXPECT_EQ(s->sql_protocol, 10);
  EXPECT_EQ(s->idle_limit, 3);
  EXPECT_EQ((s->ipc_flags & 0x1000) != 0, GetParam().in_process);
  int pid = s->pid;
  EXPECT_EQ(pid == getpid(), GetParam().in_process);
  EXPECT_EQ(vdb_end_session(1), 0);
  EXPECT_EQ(vdb_logoff(), 0);
  std::string golden = ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/dbc/tests/golden/attach.txt");
  std::string text = Text();
  for (const std::string &name : {std::string("sqlitelib"), std::string("sqlite")})
    for (size_t p; (p = text.find("\\x0" + std::to_string(name.size()) + name)) != std::string::npos;)
      text.replace(p, 4 + name.size(), "\\x06<driver>");
  for (size_t p; (p = text.find(GetParam().ipc_name)) != std::string::npos;)
    text.replace(p, std::strlen(GetParam().ipc_name), "<driver>");
  EXPECT_EQ(text, golden);
  if (!GetParam().in_process) {
    EXPECT_EQ(layer_test::WaitFor(pid), 0);  // it ends at the end of its input
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, AttachForms,
                         ::testing::Values(Form{"child", "sqlite", false}, Form{"in_process", "sqlitelib", true}),
                         [](const ::testing::TestParamInfo<Form> &info) { return std::string(info.param.name); });

TEST_F(Attach, ProtocolTraceOfTheAttach) {
  Tabledef("*::sqlite\n");
  std::string err;
  vdb_server *s = TracedConnect(&err);
  ASSERT_NE(s, nullptr);
  char ok[200];
  std::snprintf(ok, sizeof ok, "<- ATT_SERVER ok: id %p pid %d sessions %d level 0100 SQL protocol 10\n",
                static_cast<void *>(s), int(s->pid), int(s->max_sessions));
  for (const std::string &line :
       {std::string("-> ATT_SERVER: server_id 1 name 'sqlite' type 16 fformat 2 tools VRC DT_07.60 SQL protocol 10\n"),
        std::string(ok), std::string("-> ATT_SESSION trans_id 1 name 'main' on server "),
        std::string("<- ATT_SESSION ok s_id ")})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  // A driver of the installation reads its lib/compnr under the key: no SEND_COMPNR follows.
  EXPECT_EQ(err.find("SEND_COMPNR"), std::string::npos) << err;
  EXPECT_LT(err.find("-> PERMISSION: send permissions to server"), err.find("<- PERMISSION: sending done\n"));
  EXPECT_EQ(err.find("AUDITCOLS"), std::string::npos);  // no audit columns: nothing said
}

// The scripted driver's answers and what the attach does with them.
TEST_F(Attach, AnswersOfTheServerDecideTheAttach) {
  struct Case {
    const char *mode;
    int32_t error;  // 0: attached
    const char *message;
  } cases[] = {
      {"protocol9", 511, nullptr},
      {"utf", 402, "Incompatible TssMode for server sqlitescript"},
      {"no-map", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    vdb_reset_for_test();
    layer_test::Transcript().clear();
    ntv_test::CaptureLog();
    Scripted(c.mode);
    Tabledef("*::sqlitescript\n");
    vdb_server *s = Connect();
    EXPECT_EQ(s != nullptr, c.error == 0);
    if (c.error) {
      EXPECT_EQ(vdb_errno, c.error);
    }
    if (c.message) {
      EXPECT_TRUE(ntv_test::LogHolds(c.message)) << ntv_test::CapturedText();
    }
    std::string text = Text();
    if (c.error) {
      // Detached at once: DET_SERVER ends the exchange, nothing comes after it.
      EXPECT_EQ(text.substr(text.rfind("\n", text.size() - 2) + 1), "DET_SERVER -> 0\n") << text;
    } else {
      EXPECT_NE(text.find("ATT_SERVER server 1 user 'tester' refs on id '"), std::string::npos) << text;
      EXPECT_NE(text.find("-> 519\nPERMISSION\nSEND_COMPNR key '"), std::string::npos) << text;
    }
    vdb_logoff();
  }
}

TEST_F(Attach, NoReferencesModeIsTold) {
  Scripted("");
  Tabledef("*::sqlitescript\n");
  vdb_server *s = nullptr;
  {
    ntv_test::Saved<int> no_references(refs_off, 1);
    s = Connect();
  }
  ASSERT_NE(s, nullptr);
  vdb_logoff();
  EXPECT_NE(ScriptedLog().find("ATT_SERVER 1 user 'tester' refs off id '"), std::string::npos) << ScriptedLog();
}

// The parameters of a tabledef entry reach the driver's environment before it attaches: here the
// database file it opens, which the sqlite3 program then reads as a database in WAL mode.
TEST_F(Attach, ParametersOfTheSpecificationReachTheDriver) {
  std::string db = root_ + "/db/chosen.sqlite";
  Tabledef("*::sqlite(SQLITE_DATABASE=" + db + ")\n");
  vdb_server *s = Connect();
  ASSERT_NE(s, nullptr) << ntv_test::CapturedText();
  EXPECT_NE(Text().find("EXE_SYSTEM 6 '\\x06sqliteSQLITE_DATABASE=$VSE/db/chosen.sqlite' -> 0"), std::string::npos)
      << Text();
  EXPECT_EQ(ntv_test::CommandOutput("sqlite3 " + db + " 'pragma journal_mode'"), "wal\n");
  vdb_logoff();
}

TEST_F(Attach, AServerThatCannotStartGivesWayToTheNextAlternative) {
  Tabledef("tccom::sqlitenone|sqlite\nttadv::sqlitenone\n");
  vdb_debug_word = 2;
  testing::internal::CaptureStderr();
  vdb_server *s = Connect("ttadv001");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(vdb_errno, 505);
  EXPECT_NE(err.find("Client sqlitenone failed to connect"), std::string::npos) << err;
  vdb_session *session = nullptr;
  ASSERT_EQ(vdb_find_view(1, &session, &s, get_read_driver("tccom001", 100)), 0);
  EXPECT_STREQ(s->spec->name, "sqlite");
  EXPECT_EQ(vdb_servers, s);
  EXPECT_EQ(s->next, nullptr);
}

TEST_F(Attach, LogonOnceLogoffNeedsALogon) {
  EXPECT_EQ(vdb_logoff(), -1);
  EXPECT_EQ(vdb_errno, 508);
  EXPECT_EQ(vdb_logon("tester"), 0);
  EXPECT_EQ(vdb_logon("tester"), -1);
  EXPECT_EQ(vdb_errno, 502);
  EXPECT_EQ(vdb_logoff(), 0);
  EXPECT_EQ(vdb_logged_on(), 1);  // the mark stays
}

TEST_F(Attach, LogonNeedsTheToolsVersionAndSoundAuditColumns) {
  {
    ntv_test::SavedEnv comb("PACKAGE_COMB", "sa");
    EXPECT_EQ(vdb_logon("tester"), -1);
    EXPECT_TRUE(ntv_test::LogHolds("Could not determine development tools version"));
  }
  ntv_test::WriteFile(root_ + "/lib/audit_cols", "ttadv:100:B\n");
  EXPECT_EQ(vdb_logon("tester"), -1);
  EXPECT_EQ(vdb_errno, 251);
  EXPECT_EQ(vdb_logged_on(), 0);
}

}  // namespace

namespace {

// The resource vdb_driver names the server of every table at logon.
TEST_F(Attach, VdbDriverResourceServesEveryTable) {
  Tabledef("*::sqlite\n");
  mkdir((root_ + "/lib/defaults").c_str(), 0700);
  ntv_test::WriteFile(root_ + "/lib/defaults/db_resource", "vdb_driver:sqlitelib\n");
  vdb_server *s = Connect("ttadv001", 5);
  ASSERT_NE(s, nullptr) << ntv_test::CapturedText();
  EXPECT_STREQ(s->spec->name, "sqlitelib");
  EXPECT_EQ(server_spec("sqlite"), -1);
  EXPECT_TRUE(ntv_test::LogHolds("Can't redefine server ('sqlite' ignored)"));
}

}  // namespace

namespace {

// With audit columns the driver of a table gets none (it is no audit server): the trace says so.
TEST_F(Attach, AuditColumnsGoOnlyToAuditServers) {
  ntv_test::WriteFile(root_ + "/lib/audit_cols", "zzzzz:100:A\n");
  Tabledef("*::sqlite\n");
  std::string err;
  vdb_server *s = TracedConnect(&err);
  ASSERT_NE(s, nullptr);
  char line[120];
  std::snprintf(line, sizeof line, "-- AUDITCOLS: auditcols not sent to server %p (not an audit server)\n",
                static_cast<void *>(s));
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(Text().find("AUDITCOLS"), std::string::npos);
}

}  // namespace
