// 4GL database sessions (transactions): ids 1 to 255, the lowest free id, reuse by name, invalid
// ids, the new name told to the drivers, the accessors; the schedule point that detaches idle
// driver sessions and servers (never the sessions of an in-process driver); the VDB_DEBUG dumps;
// the performance-trace records of kinds 0 to 4, read back with Python's struct.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/al_trace.h"
#include "dbc/tests/layer_fixture.h"
#include "tests/test_util.h"

namespace {

using layer_test::LayerTest;

class Sessions : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Tabledef("ttadv::sqlitelib\ntccom::sqlitescript\n*::sqlite\n");
    ASSERT_EQ(vdb_logon("tester"), 0);
  }
  // The driver session of transaction `id` for the read group of a table.
  vdb_session *Session(int32_t id, const char *table = "tfgld001") {
    vdb_session *s = nullptr;
    vdb_server *srv = nullptr;
    TdNode *g = get_read_driver(table, 1);
    return g && vdb_find_view(id, &s, &srv, g) == 0 ? s : nullptr;
  }
};

TEST_F(Sessions, TwoHundredFiftyFiveAndTheLowestFreeId) {
  for (int i = 1; i <= 255; i++) ASSERT_EQ(vdb_start_session(("t" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(vdb_start_session("one too many"), 0);
  EXPECT_EQ(vdb_errno, 525);
  EXPECT_TRUE(ntv_test::LogHolds("Maximum number of VDB sessions (255) reached"));
  EXPECT_EQ(vdb_end_session(17), 0);
  EXPECT_EQ(vdb_end_session(3), 0);
  EXPECT_EQ(vdb_start_session("new"), 3);
  EXPECT_EQ(vdb_start_session("newer"), 17);
  EXPECT_EQ(vdb_start_session("none left"), 0);
}

TEST_F(Sessions, AFreeRecordOfTheNameIsReusedWithItsSessions) {
  ASSERT_EQ(vdb_start_session("alpha"), 1);
  ASSERT_EQ(vdb_start_session("beta"), 2);
  vdb_session *s = Session(2);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(vdb_end_session(1), 0);
  ASSERT_EQ(vdb_end_session(2), 0);
  vdb_debug_word = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vdb_start_session("beta"), 2);  // not the lowest free id: the record of its name
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("START_SESSION trans_id 2  matching reuse for beta\n"), std::string::npos) << err;
  EXPECT_EQ(vdb_get_transaction(2)->sessions, s);
  EXPECT_EQ(Session(2), s);
}

TEST_F(Sessions, InvalidIdsAreRefused) {
  ASSERT_EQ(vdb_start_session("main"), 1);
  for (int32_t id : {0, 256, 2, -1}) {
    vdb_errno = 0;
    EXPECT_EQ(vdb_end_session(id), -1) << id;
    EXPECT_EQ(vdb_errno, 518) << id;
    EXPECT_TRUE(ntv_test::LogHolds("Invalid transaction id " + std::to_string(id) + " specified.")) << id;
    EXPECT_EQ(vdb_get_transaction(id), nullptr) << id;
  }
  EXPECT_EQ(vdb_end_session(1), 0);
  EXPECT_EQ(vdb_end_session(1), -1);  // ended already
}

TEST_F(Sessions, AccessorsOfAnId) {
  ASSERT_EQ(vdb_start_session("main"), 1);
  int32_t value = -5;
  EXPECT_EQ(vdb_get_user_value(1, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(vdb_set_user_value(1, 42), 0);
  EXPECT_EQ(vdb_get_user_value(1, &value), 0);
  EXPECT_EQ(value, 42);
  time_t first = 0, again = 0;
  EXPECT_EQ(vdb_transaction_stamp(1, &first), 0);
  EXPECT_GT(first, 0);
  EXPECT_EQ(vdb_transaction_stamp(1, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(vdb_set_user_value(2, 1), -1);
  EXPECT_EQ(vdb_get_user_value(2, &value), -1);
  EXPECT_EQ(vdb_transaction_stamp(0, &first), -1);
  ASSERT_EQ(vdb_end_session(1), 0);
  EXPECT_EQ(vdb_start_session("again"), 1);
  EXPECT_EQ(vdb_get_user_value(1, &value), 0);
  EXPECT_EQ(value, 0);  // a new start resets it
}

TEST_F(Sessions, ARecordReusedUnderAnotherNameRenamesItsDriverSessions) {
  Scripted("");
  ASSERT_EQ(vdb_start_session("main"), 1);
  vdb_session *s = Session(1, "tccom001");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(vdb_end_session(1), 0);
  layer_test::Transcript().clear();
  EXPECT_EQ(vdb_start_session("other"), 1);
  EXPECT_EQ(Text(), "EXE_SESSION 2 'other' -> 0\n");
  EXPECT_STREQ(vdb_get_transaction(1)->name, "other");
  EXPECT_EQ(vdb_start_session("other"), 2);  // the name is in use by id 1: a new record
}

TEST_F(Sessions, EndingDiscardsWhatTheDriverSessionsHoldOpen) {
  Scripted("");
  ASSERT_EQ(vdb_start_session("main"), 1);
  vdb_session *s = Session(1, "tccom001");
  ASSERT_NE(s, nullptr);
  s->in_trans = 1;  // as the buffered updates leave it after a flush
  layer_test::Transcript().clear();
  ASSERT_EQ(vdb_end_session(1), 0);
  EXPECT_EQ(Text(), "EXE_DB_CNTR command 3 -> 0\n");
  EXPECT_EQ(s->in_trans, 0);
  layer_test::Transcript().clear();
  EXPECT_EQ(vdb_start_session("next"), 1);
  EXPECT_EQ(Text(), "EXE_SESSION 2 'next' -> 0\n");  // nothing else reaches the driver
}

// A server takes driver sessions up to the maximum its ATT_SERVER reply stated (the SQLite driver
// 255, the scripted one in mode "one" 1); a session beyond it gets a server (process) of its own.
TEST_F(Sessions, AServerTakesSessionsUpToItsMaximum) {
  Scripted("one");
  ASSERT_EQ(vdb_start_session("a"), 1);
  ASSERT_EQ(vdb_start_session("b"), 2);
  vdb_session *a = Session(1), *b = Session(2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->server->max_sessions, 255);
  EXPECT_EQ(a->server, b->server);
  vdb_session *c = Session(1, "tccom001"), *d = Session(2, "tccom001");
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c->server->max_sessions, 1);
  EXPECT_NE(c->server, d->server);
  EXPECT_NE(c->server->pid, d->server->pid);
}

// Schedule turns: a session without cursors goes at its server's idle limit (3), its server three
// turns after it has none (vdb_max_server_schedule unset); the child then ends.
TEST_F(Sessions, ScheduleDetachesIdleSessionsThenIdleServers) {
  ASSERT_EQ(vdb_start_session("main"), 1);
  vdb_session *s = Session(1);
  ASSERT_NE(s, nullptr);
  vdb_server *srv = s->server;
  int pid = srv->pid;
  ASSERT_EQ(vdb_end_session(1), 0);
  layer_test::Transcript().clear();
  const char *after[] = {"", "", "DET_SESSION s_id 1 -> 0\n", "", "DET_SERVER -> 0\n", ""};
  for (int turn = 0; turn < 6; turn++) {
    layer_test::Transcript().clear();
    EXPECT_EQ(vdb_schedule(), 0);
    EXPECT_EQ(Text(), after[turn]) << "turn " << turn + 1;
  }
  EXPECT_EQ(vdb_servers, nullptr);
  EXPECT_EQ(vdb_get_transaction(1), nullptr);  // ended
  EXPECT_EQ(layer_test::WaitFor(pid), 0);
}

// Open statements of the transaction keep its driver session (the SQL interface tells).
TEST_F(Sessions, OpenStatementsKeepTheSession) {
  ASSERT_EQ(vdb_start_session("main"), 1);
  ASSERT_NE(Session(1), nullptr);
  ntv_test::Saved saved(vdb_sql_services);
  vdb_sql_services.statements_open = [](int32_t id) { return id == 1; };
  layer_test::Transcript().clear();
  for (int turn = 0; turn < 5; turn++) EXPECT_EQ(vdb_schedule(), 0);
  EXPECT_EQ(Text(), "");
}

TEST_F(Sessions, SessionsOfAnInProcessDriverAreNeverIdle) {
  ASSERT_EQ(vdb_start_session("main"), 1);
  vdb_session *s = Session(1, "ttadv001");
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->server->ipc_flags & 0x1000, 0u);
  ASSERT_EQ(vdb_end_session(1), 0);
  layer_test::Transcript().clear();
  for (int turn = 0; turn < 10; turn++) EXPECT_EQ(vdb_schedule(), 0);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(vdb_servers, s->server);
  EXPECT_EQ(s->server->sessions, s);
}

TEST_F(Sessions, DumpsAroundTheSchedulePoint) {
  ASSERT_EQ(vdb_start_session("main"), 1);
  vdb_session *s = Session(1);
  ASSERT_NE(s, nullptr);
  vdb_debug_word = 1;
  testing::internal::CaptureStderr();
  vdb_schedule();
  std::string err = testing::internal::GetCapturedStderr();
  char server[64];
  std::snprintf(server, sizeof server, "--- server %p, type 16, sessions 1 ---\n", static_cast<void *>(s->server));
  std::string dump = std::string("***************** before schedule 0 **************\n") + server + "{[" +
                     std::to_string(s->id) + "] }\n*****************************************************\n";
  EXPECT_EQ(err, dump + std::string(dump).replace(dump.find("before"), 6, "after"));
}

// The records of a transaction's start (kind 0, kind 1 for a reused named record), its driver
// session's attach (3) and detach (4), and its end (2), as the trace file holds them.
TEST_F(Sessions, PerformanceTraceRecords) {
  std::string path = root_ + "/tmp/perf.trc";
  vlat_reset_for_test();
  vlat_init(0);
  vlat_set_logfile(path.c_str());
  trace_set_mask(TRACE_TRANS, 1);
  ASSERT_EQ(vdb_start_session("main"), 1);
  vdb_session *s = Session(1);
  ASSERT_NE(s, nullptr);
  int32_t pid = s->server->pid, sid = s->id;
  ASSERT_EQ(vdb_end_session(1), 0);
  ASSERT_EQ(vdb_start_session("main"), 1);
  ASSERT_EQ(vdb_logoff(), 0);
  vlat_close();
  trace_set_mask(TRACE_TRANS, 0);
  std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read();p=0\n"
      "while p<len(d):\n"
      " pid,cat,n=struct.unpack('>4xiHH',d[p:p+12]);r=d[p+12:p+12+n];p+=12+n\n"
      " if cat!=3: continue\n"
      " k=struct.unpack('>H',r[:2])[0]\n"
      " if k in (0,1): print(k,struct.unpack('>I',r[12:16])[0],struct.unpack('>H',r[16:18])[0],r[18:n-3].decode(),n)\n"
      " elif k==2: print(k,struct.unpack('>I',r[4:8])[0],n)\n"
      " else: print(k,struct.unpack('>I',r[12:16])[0],struct.unpack('>I',r[20:24])[0],struct.unpack('>I',r[24:28])[0],"
      "int(struct.unpack('>I',r[8:12])[0]%1000000==0),n)\n";
  ntv_test::WriteFile(root_ + "/tmp/read.py", script);
  std::string out = ntv_test::CommandOutput("python3 " + root_ + "/tmp/read.py " + path);
  std::string attach = "1 " + std::to_string(pid) + " " + std::to_string(sid) + " 1 28\n";
  EXPECT_EQ(out, "0 1 0 -+-+- 26\n3 " + attach + "2 1 8\n1 1 0 -+-+- 26\n4 " + attach);
}

}  // namespace
