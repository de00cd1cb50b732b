// The request step over memory streams with a recording layer: ATT_SERVER and DET_SERVER, the
// dbs_errno contract, the session requests and their trace events, and the standard system codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/al_devtools.h"
#include "base/al_log_setup.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_trace.h"
#include "dbcommon/audit_cols.h"
#include "dbcommon/compnr_map.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_resources.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

using namespace dbs_test;

namespace {

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = &FreshServer();
    ASSERT_EQ(Exchange(SendCompnr()).code.code, 0);
    Calls().clear();
  }
  void TearDown() override { dbs_detach_server(dbs_server); }
  int32_t Attach() {
    DbpReply r = Exchange(AttServer());
    EXPECT_EQ(r.att_server.code, 0);
    return r.att_server.code;
  }
  int32_t Session(const char *name) {
    DbpReply r = Exchange(AttSession(name));
    EXPECT_EQ(r.att_session.code, 0);
    return r.att_session.session;
  }
  dbms_operations *server_;
};

TEST_F(RequestTest, AttachServerRepliesItsSettingsAndDetachEndsSessions) {
  DbpReply r = Exchange(AttServer());
  EXPECT_EQ(r.att_server.code, 0);
  EXPECT_EQ(r.att_server.sql_protocol, DBP_SQL_PROTOCOL);
  EXPECT_EQ(r.att_server.pid, int32_t(getpid()));
  EXPECT_EQ(r.att_server.level_word & 0x40, 0x40);
  EXPECT_EQ(r.att_server.idle_limit, 3);  // no vdb_max_session_schedule
  EXPECT_TRUE(server_->attached);
  EXPECT_STREQ(server_->compnr_text, "default");
  Session("one");
  Calls().clear();
  DbpRequest det;
  det.type = DBP_DET_SERVER;
  EXPECT_EQ(Exchange(det).code.code, 0);
  EXPECT_EQ(Joined(), "detach_session close_session detach_server");
  EXPECT_FALSE(server_->attached);
  EXPECT_EQ(server_->compnr_text, nullptr);
}

// Without vdb_max_sessions the reply states the layer's own maximum, else as many sessions as a
// shell has: never 0, which a shell reads as a server without room.
TEST_F(RequestTest, AttachServerStatesASessionMaximum) {
  for (int32_t layer : {0, 7}) {
    server_ = &FreshServer();
    server_->max_sessions = layer;
    DbpReply r = Exchange(AttServer());
    EXPECT_EQ(r.att_server.code, 0);
    EXPECT_EQ(r.att_server.max_sessions, layer ? layer : 255) << layer;
    dbs_detach_server(dbs_server);
  }
}

TEST_F(RequestTest, OtherProtocolIsRefusedAndServerStaysDetached) {
  ntv_test::CapturedLog log;
  DbpReply r = Exchange(AttServer(9));
  EXPECT_EQ(r.att_server.code, DBS_E_VERSION);
  EXPECT_TRUE(log.holds("Different SQL protocol versions of client (9) and server (10)"));
  EXPECT_FALSE(server_->attached);
  EXPECT_EQ(server_->group, 0);
  EXPECT_EQ(Joined(), "");  // the layer was not attached
}

TEST_F(RequestTest, ToolsVersionModeOnlyOnFirstAttach) {
  int before = dbs_attach_count();
  Attach();
  Attach();  // a second ATT_SERVER detaches the first
  EXPECT_EQ(dbs_attach_count(), before + 2);
  EXPECT_EQ(Joined(), "attach_server detach_server attach_server");
}

// The tools-version mode is set on the first ATT_SERVER of the process only: a later one naming
// older tools leaves the mode as it was.
TEST_F(RequestTest, ToolsVersionOfALaterAttachIsNotTaken) {
  Attach();
  int before = dt_at_least_76();
  DbpRequest older = AttServer();
  snprintf(older.att_server.tools_version, sizeof older.att_server.tools_version, "DT_07.10");
  EXPECT_EQ(Exchange(older).att_server.code, 0);
  EXPECT_GT(dbs_attach_count(), 1);
  EXPECT_EQ(dt_at_least_76(), before);
}

// The session schedule and maximum and the character set come from the resources; an empty
// locale is ISO-8859-1, one the conversion library lacks fails the attach with 700.
TEST_F(RequestTest, AttachServerTakesItsSettingsFromTheResources) {
  ntv_test::ScratchVse vse;
  al_set_vse_dir(vse.path().c_str());
  std::string own = vse.scratch("own_res");
  ntv_test::SavedEnv env("USR_DBS_RES", own.c_str());
  log_set_progname("dbstest", 0, 1, 1);  // the resource files are read for a program
  auto attach = [&](const std::string &resources) {
    ntv_test::WriteFile(own, resources);
    dbs_resources_reset_for_test();  // the files' values count as new
    server_ = &FreshServer();
    return Exchange(AttServer()).att_server;
  };
  // The byte 0x85 read in a character set: the ellipsis of CP1252, a control of Latin-1.
  auto in_set = [](const char *set) {
    TSSselect_converter(TSSfind_converter(set));
    return TSSext2wc(0x85);
  };
  const TssWchar cp1252 = in_set("CP1252"), latin1 = in_set("ISO88591");
  ASSERT_NE(cp1252, latin1);
  DbpAttServerReply r = attach("vdb_max_session_schedule: 5\nvdb_max_sessions: 12\nlocale: CP1252\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.idle_limit, 5);
  EXPECT_EQ(r.max_sessions, 12);
  EXPECT_EQ(TSSext2wc(0x85), cp1252);
  r = attach("vdb_max_session_schedule: 0\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.idle_limit, 3);
  EXPECT_EQ(TSSext2wc(0x85), latin1);
  r = attach("locale: NO-SUCH-SET\n");
  EXPECT_EQ(r.code, DBS_E_LOCALE);
  EXPECT_FALSE(server_->attached);
  env.restore();
  dbs_resources_reset_for_test();
  TSSuse_default_locale();
}

// Without a mapping for the text of ATT_SERVER the reply is 519 (the shell then sends
// SEND_COMPNR); the installation's own lib/compnr under its key needs no SEND_COMPNR.
TEST_F(RequestTest, AttachServerWithoutACompanyMapIs519) {
  ntv_test::ScratchVse vse;
  al_set_vse_dir(vse.path().c_str());
  server_ = &FreshServer();
  dbs_compnr_reset();
  DbpReply r = Exchange(AttServer(DBP_SQL_PROTOCOL, "/elsewhere@host 260101 10:00:00"));
  EXPECT_EQ(r.att_server.code, DBS_E_COMPNR);
  EXPECT_EQ(server_->compnr_text, nullptr);
  ASSERT_EQ(Exchange(SendCompnr()).code.code, 0);
  EXPECT_STREQ(server_->compnr_text, "default");
  Session("s");
  dbs_detach_server(dbs_server);

  server_ = &FreshServer();
  dbs_compnr_reset();
  ntv_test::WriteFile(vse.file(std::string("lib/compnr") + al_release_text()), "ttadv:100:101\n");
  std::string key = compnr_make_key(compnr_file_path());
  r = Exchange(AttServer(DBP_SQL_PROTOCOL, key.c_str()));
  EXPECT_EQ(r.att_server.code, 0);
  EXPECT_STREQ(server_->compnr_text, key.c_str());
  EXPECT_EQ(dbs_data_compnr("ttadv304", 101), 100);
  dbs_detach_server(dbs_server);
  dbs_compnr_reset();
}

// A driver whose definitions come from shared memory cannot attach without it: 521.
TEST_F(RequestTest, SharedDefinitionsNeedTheSharedMemory) {
  dbs_server_flags |= DBS_SHARED_DD;
  ntv_test::CapturedLog log;
  DbpReply r = Exchange(AttServer());
  dbs_server_flags &= ~DBS_SHARED_DD;
  EXPECT_EQ(r.att_server.code, DBS_E_SHARED_MEMORY);
  EXPECT_TRUE(log.holds("Cannot access shared memory for this VSE"));
  EXPECT_FALSE(server_->attached);
  EXPECT_EQ(Joined(), "");
}

TEST_F(RequestTest, UnicodeStoreNeedsTheCapability) {
  ntv_test::ScratchVse vse;
  mkdir((std::string(getenv("VSE")) + "/lib").c_str(), 0755);
  FILE *f = fopen((std::string(getenv("VSE")) + "/lib/tss_mbstore" + al_release_text()).c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("UTF-T\n", f);
  fclose(f);
  al_set_vse_dir(getenv("VSE"));
  TSSlocale_reset_for_test();
  ASSERT_EQ(TSSread_mbstore(), 2);
  {
    ntv_test::CapturedLog log;
    EXPECT_EQ(Exchange(AttServer()).att_server.code, DBS_E_CONFIGURATION);
    EXPECT_TRUE(log.holds("This database driver does not support TssMode Unicode"));
  }
  server_->caps.flags[0] = DBS_CAP_UNICODE;
  DbpReply r = Exchange(AttServer());
  EXPECT_EQ(r.att_server.code, 0);
  EXPECT_EQ(r.att_server.level_word & 0x200, 0x200);
  TSSlocale_reset_for_test();
}

TEST_F(RequestTest, HandlerFailingWithoutCodeGives215) {
  Attach();
  server_->slots.system_request = [](dbms_operations *, int, uint8_t **, uint16_t *) { return -1; };
  ntv_test::CapturedLog log;
  EXPECT_EQ(Exchange(ExeSystem(1, "x")).answer.code, DBS_E_ILLEGAL_STATE);
  EXPECT_TRUE(log.holds("Msg type = 7 returned error without setting dbs_errno"));
}

TEST_F(RequestTest, ReaderCodeSkipsTheHandler) {
  Attach();
  Calls().clear();
  // A session name longer than its field: the codec reads the whole message and refuses it.
  std::string bytes(1, char(DBP_ATT_SESSION));
  bytes += std::string(20, 'n') + '\0';
  STRM *in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
  STRM *out = smemopen_grow("w", 0, 64);
  dbs_handle_connection_request(in, out);
  unsigned char *b = nullptr;
  int32_t n = 0;
  smemgetbuf(out, &b, &n);
  std::string reply(reinterpret_cast<char *>(b), size_t(n));
  sclose(out);
  sclose(in);
  STRM *back = smemopen(reply.data(), int32_t(reply.size()), "r");
  DbpAttSessionReply r{};
  ASSERT_EQ(dbp_get_att_session_reply(back, &r), DBP_OK);
  sclose(back);
  EXPECT_EQ(r.code, DBP_E_TOO_LONG);
  EXPECT_EQ(Joined(), "");
}

// Each request is timed for the response-time trace under the driver's trace name ("db." and the
// peer's process number, -1 without one): its type and reply code, after the handler ran.
std::string g_timed;
TEST_F(RequestTest, EachRequestIsTimedWithItsReplyCode) {
  Attach();
  g_timed.clear();
  timed_trace_set_sink_for_test(+[](const char *name, const char *line) {
    g_timed += std::string(name) + ": " + line + "\n";
  });
  EXPECT_EQ(Exchange(ExeSystem(9, std::string("\0\0\0\x66", 4))).answer.code, 0);
  EXPECT_EQ(Exchange(DetSession(77, 2)).code.code, DBS_E_SESSION_ID);
  timed_trace_set_sink_for_test(nullptr);
  EXPECT_EQ(g_timed, "db.-1: DBS request type  7: retval = 0\ndb.-1: DBS request type  3: retval = 505\n");
}

TEST_F(RequestTest, TypesNotServedAnswerIllegalState) {
  Attach();
  DbpRequest r;
  r.type = DBP_SQL_MESSAGE;
  ntv_test::CapturedLog log;
  Exchange(r);  // its reply carries no code on the wire
  EXPECT_TRUE(log.holds("Request type 10 (SQL_MESSAGE) is not served by this driver."));
}

// Each audit-column list replaces the one before: the lookups answer from the last.
TEST_F(RequestTest, AuditColumnsReplaceTheTableTheLookupsAsk) {
  Attach();
  auto send = [&](std::vector<DbpAuditCol> entries) {
    DbpRequest r;
    r.type = DBP_AUDITCOLS;
    r.auditcols.mtime = 7;
    r.auditcols.entries = std::move(entries);
    return Exchange(r).code.code;
  };
  EXPECT_EQ(send({{"tcitm001:100", 3}}), 0);
  EXPECT_EQ(dbs_audit_table_mode("tcitm001", 100), 2);
  EXPECT_TRUE(dbs_audit_column("tcitm001.num", 100));
  EXPECT_EQ(send({{"tcabc001:*", 1}, {"tcabc001:*:num", 2}}), 0);  // some columns: num
  EXPECT_EQ(dbs_audit_table_mode("tcitm001", 100), 0);
  EXPECT_EQ(dbs_audit_table_mode("tcabc001", 5), 1);
  EXPECT_TRUE(dbs_audit_column("tcabc001.num", 5));
  EXPECT_FALSE(dbs_audit_column("tcabc001.name", 5));
  audit_cols_reset();
}

TEST_F(RequestTest, DetachModeOneKeepsTheDbmsSessionForReuse) {
  Attach();
  Calls().clear();
  int32_t id = Session("first");
  EXPECT_EQ(Joined(), "attach_session open_session");
  EXPECT_EQ(Exchange(DetSession(id, 1)).code.code, 0);
  Calls().clear();
  int32_t again = Session("second");
  EXPECT_EQ(again, id);
  EXPECT_EQ(Joined(), "attach_session");  // opened already
  EXPECT_STREQ(dbs_find_session(again)->name, "second");
  Calls().clear();
  EXPECT_EQ(Exchange(DetSession(again, 2)).code.code, 0);
  EXPECT_EQ(Joined(), "detach_session close_session");
  EXPECT_EQ(dbs_find_session(again), nullptr);
}

TEST_F(RequestTest, UnknownSessionIdIs505) {
  Attach();
  ntv_test::CapturedLog log;
  EXPECT_EQ(Exchange(DetSession(77, 2)).code.code, DBS_E_SESSION_ID);
  EXPECT_TRUE(log.holds("Invalid session id 77 received."));
  DbpRequest r;
  r.type = DBP_EXE_SESSION;
  r.exe_session = {77, 2, "x"};
  EXPECT_EQ(Exchange(r).answer.code, DBS_E_SESSION_ID);
}

TEST_F(RequestTest, ExeSessionKeepsFifteenBytes) {
  Attach();
  int32_t id = Session("s");
  DbpRequest r;
  r.type = DBP_EXE_SESSION;
  r.exe_session = {id, 2, "abcdefghijklmnopqrst"};
  DbpReply reply = Exchange(r);
  EXPECT_EQ(reply.answer.code, 0);
  EXPECT_EQ(reply.answer.answer, "abcdefghijklmno");
  EXPECT_STREQ(dbs_find_session(id)->name, "abcdefghijklmno");
  r.exe_session.code = 3;
  EXPECT_EQ(Exchange(r).answer.code, DBS_E_ILLEGAL_STATE);  // "Illegal com_code": -1 without a code
}

// With the session switch of the performance trace on, attach, rename and detach are recorded:
// the event as the record type, the session id at offset 12 (file order, big-endian).
TEST_F(RequestTest, SessionEventsGoToThePerformanceTrace) {
  ntv_test::TempDir dir;
  std::string file = dir.path() + "/trace";
  vlat_init(1);
  vlat_set_logfile(file.c_str());
  trace_set_mask(TRACE_SESS, 02);
  Attach();
  int32_t id = Session("s");
  DbpRequest r;
  r.type = DBP_EXE_SESSION;
  r.exe_session = {id, 2, "t"};
  EXPECT_EQ(Exchange(r).answer.code, 0);
  EXPECT_EQ(Exchange(DetSession(id, 2)).code.code, 0);
  vlat_close();
  std::string bytes = ntv_test::ReadFile(file), seen;
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
  };
  for (size_t at = 0; at + TRACE_HEADER_SIZE <= bytes.size(); at += TRACE_HEADER_SIZE + be(at + 10, 2))
    if (be(at + 8, 2) == TRACE_SESS && be(at + 10, 2) == 16)
      seen += std::to_string(be(at + 12, 2)) + ":" + std::to_string(be(at + 24, 4) == uint32_t(id)) + " ";
  EXPECT_EQ(seen, "5:1 6:1 7:1 ");
}

TEST_F(RequestTest, SessionWithoutCompanyMapIsRefusedAndFreed) {
  Attach();
  free(server_->compnr_text);
  server_->compnr_text = nullptr;
  Calls().clear();
  DbpReply r = Exchange(AttSession("s"));
  EXPECT_EQ(r.att_session.code, DBS_E_COMPNR);
  EXPECT_EQ(server_->active, nullptr);
  EXPECT_EQ(server_->free, nullptr);
  EXPECT_EQ(Joined(), "attach_session open_session detach_session close_session");
}

TEST_F(RequestTest, SystemCodes) {
  Attach();
  struct Case {
    int32_t code;
    std::string data;
    int32_t reply_code;
    std::string answer;
  } cases[] = {
      {5, std::string("\0\0\x04\x01", 4), 0, std::string("\0\0\x04\x01", 4)},
      {5, std::string("\0\0\x04\x02", 4), DBS_E_VERSION, ""},
      {8, "SHORT", DBS_E_ILLEGAL_ARGUMENT, ""},
      {8, "TABLE001", 0, ""},
      {9, std::string("\0\0\0\x69", 4), 0, "Linux"},
      {9, std::string("\0\0\0\x66", 4), 0, "-.-"},
      {6, std::string("\x02xyDBS_T1=a\x01" "DBS_T2=b", 20), 0, ""},
      {1, "DBS_T3=c", 0, ""},
  };
  for (const Case &c : cases) {
    DbpReply r = Exchange(ExeSystem(c.code, c.data));
    EXPECT_EQ(r.answer.code, c.reply_code) << c.code << " " << c.data;
    if (c.reply_code == 0) {
      EXPECT_EQ(r.answer.answer, c.answer) << c.code;
    }
  }
  EXPECT_STREQ(getenv("DBS_T1"), "a");
  EXPECT_STREQ(getenv("DBS_T2"), "b");
  EXPECT_STREQ(getenv("DBS_T3"), "c");
}

TEST_F(RequestTest, TransactionsReachTheLayerAndClearTheirFlags) {
  Attach();
  int32_t id = Session("t");
  dbs_session *s = dbs_find_session(id);
  Calls().clear();
  ASSERT_EQ(dbs_session_ensure_transaction(id), 0);
  ASSERT_EQ(dbs_ensure_transaction(s), 0);  // started already
  s->status |= DBS_TRANS_UPDATED;
  ASSERT_EQ(dbs_transaction_event(DBS_TRANS_COMMIT, s), 0);
  EXPECT_EQ(s->status & DBS_TRANS_FLAGS, 0u);
  ASSERT_EQ(dbs_ensure_transaction(s), 0);
  // Detaching a session with an open transaction aborts it.
  EXPECT_EQ(Exchange(DetSession(id, 1)).code.code, 0);
  EXPECT_EQ(Joined(), "transaction 6 transaction 1 transaction 6 transaction 3 detach_session");
  EXPECT_EQ(dbs_session_ensure_transaction(9999), -1);
  EXPECT_EQ(dbs_errno, DBS_E_SESSION_ID);
}

TEST_F(RequestTest, DataLanguagesTheTableWouldRefuseAreRefused) {
  using L = DbpLanguage;
  struct Case {
    std::vector<L> languages;
    int32_t code;
  } cases[] = {
      {{{"und", 'b'}}, DBP_E_TOO_LONG},
      {{{"eng", 'a'}}, DBP_E_TOO_LONG},                 // no base language
      {{{"eng", 'b'}, {"ENG", 'a'}}, DBP_E_TOO_LONG},   // twice
      {{{"en", 'b'}}, DBP_E_TOO_LONG},                  // codes have 3 letters
      {{{"e1g", 'b'}}, DBP_E_TOO_LONG},
      {{{"eng", 'b'}, {"nld", 'x'}}, DBP_E_TOO_LONG},
      {{{"eng", 'b'}, {"nld", 'a'}}, 0},                // taken once per process
      {{{"und", 'b'}}, 0},                             // not looked at again
  };
  for (const Case &c : cases) {
    DbpRequest r = AttServer();
    r.att_server.languages = c.languages;
    EXPECT_EQ(Exchange(r).att_server.code, c.code) << c.languages.size() << c.languages[0].code;
  }
}

// With the LOCKS section the end of a transaction that held a lock writes its duration when it
// reaches the threshold of DBSLOG_LOCK_PROF (none: 0, whole seconds on both ends of the span).
TEST_F(RequestTest, LockDurationsReachingTheThresholdAreLogged) {
  Attach();
  ntv_test::TempDir dir;
  std::string name = dir.file("locks.log");
  dbs_log_reset_for_test();
  server_->res.dbslog_name = name.data();
  server_->res.dbslog = DBS_LOG_LOCKS;
  ASSERT_EQ(dbs_log_open(), 0);
  dbs_session *s = dbs_find_session(Session("locker"));
  struct Case {
    const char *threshold;
    int held_s;
    uint32_t end;
    bool logged;
  } cases[] = {{nullptr, 0, DBS_TRANS_COMMIT, true},  // a lock of under a second reaches 0
               {"100", 0, DBS_TRANS_ABORT, false},
               {"100", 200, DBS_TRANS_ABORT, true},
               {"100.5", 101, DBS_TRANS_COMMIT, true}};
  std::vector<std::string> expected;  // "<seconds held>:<end>"
  for (const Case &c : cases) {
    if (c.threshold) setenv("DBSLOG_LOCK_PROF", c.threshold, 1);
    else unsetenv("DBSLOG_LOCK_PROF");
    dbs_lock_clock_reset();
    ASSERT_EQ(dbs_ensure_transaction(s), 0);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    s->lock_started = true;
    s->lock_start_sec = now.tv_sec - c.held_s;
    s->lock_start_nsec = now.tv_nsec;
    snprintf(s->first_locked, sizeof s->first_locked, "ttadv304100");
    ASSERT_EQ(dbs_transaction_event(c.end, s), 0);
    EXPECT_FALSE(s->lock_started);
    if (c.logged) expected.push_back(std::to_string(c.held_s) + (c.end == DBS_TRANS_COMMIT ? ":Committed" : ":Aborted"));
  }
  dbs_log_close();
  // Each line: time, product, session, table, the seconds (a second more when one began on the
  // way), the end.
  std::vector<std::string> seen;
  const std::string mark = " locker ttadv304100:Lock duration ";
  for (const std::string &line : ntv_test::SplitLines(ntv_test::ReadFile(name))) {
    size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    double held = atof(line.c_str() + at + mark.size());
    std::string end = line.substr(line.rfind(':') + 1);
    for (const std::string &e : expected)
      if (held >= atoi(e.c_str()) && held < atoi(e.c_str()) + 1.5 && e.substr(e.find(':') + 1) == end) {
        seen.push_back(e);
        break;
      }
  }
  EXPECT_EQ(seen, expected);
  unsetenv("DBSLOG_LOCK_PROF");
  dbs_lock_clock_reset();
  server_->res.dbslog_name = nullptr;
  dbs_log_reset_for_test();
}

TEST(LockClock, ThresholdAndResolutionFromTheEnvironment) {
  struct Case {
    const char *value;
    int64_t threshold;
    bool milliseconds;
  } cases[] = {{nullptr, 0, false}, {"0.5", 500, true}, {"2", 2000, false}};
  for (const Case &c : cases) {
    if (c.value) setenv("DBSLOG_LOCK_PROF", c.value, 1);
    else unsetenv("DBSLOG_LOCK_PROF");
    dbs_lock_clock_reset();
    EXPECT_EQ(dbs_lock_threshold_ms(), c.threshold) << (c.value ? c.value : "unset");
    if (!c.milliseconds) {
      EXPECT_EQ(dbs_lock_clock_ms() % 1000, 0);  // whole seconds
    }
  }
  unsetenv("DBSLOG_LOCK_PROF");
  dbs_lock_clock_reset();
}

// ---- EXE_ROW_CNTR on a buffered stream ------------------------------------------------------

// A read stream over `bytes`, handing out at most `chunk` bytes per read of its buffer of 512.
struct ChunkedSource {
  std::string bytes;
  size_t at = 0;
  size_t chunk = 0;
};

int32_t chunked_read(intptr_t handle, void *buf, int32_t count) {
  auto *src = reinterpret_cast<ChunkedSource *>(handle);
  size_t n = std::min({size_t(count), src->chunk, src->bytes.size() - src->at});
  std::memcpy(buf, src->bytes.data() + src->at, n);
  src->at += n;
  return int32_t(n);
}
int32_t no_close(intptr_t) { return 0; }

std::string be(uint32_t v, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out += char(uint8_t(v >> (8 * i)));
  return out;
}

// The message as the wire carries it, its type byte first; `cut` bytes are left off its end.
std::string row_cntr_bytes(int32_t session, const std::string &table, uint16_t company, int32_t mode,
                           const std::string &key, size_t cut = 0) {
  std::string m = std::string(1, char(DBP_EXE_ROW_CNTR)) + be(uint32_t(session), 4) + table + '\0' + be(company, 2) +
                  be(uint32_t(mode), 4) + be(uint32_t(key.size()), 2) + key;
  return m.substr(0, m.size() - cut);
}

// The request step's reader of a key read: what it reads, its answer and the position it leaves
// are the codec's, however the bytes arrive (all at once, in pieces, byte by byte), for names up
// to and beyond a table name's length, keys beyond the buffer and messages that end early.
TEST(RowCommandWire, BufferedRequestReadsAsTheCodec) {
  const std::string key6("\x00\x01\x02\xff\x7f\x80", 6);
  struct Case {
    const char *id;
    std::string message;
  } cases[] = {
      {"plain", row_cntr_bytes(7, "ttadv3", 100, 0, key6)},
      {"locked, full name, no key", row_cntr_bytes(-2, "abcdefgh", 999, 1, "")},
      {"empty name", row_cntr_bytes(1 << 24, "", 0, 22, "xyz")},
      {"name too long", row_cntr_bytes(3, "abcdefghi", 5, 0, key6)},
      {"key beyond the buffer", row_cntr_bytes(4, "tccom1", 1, 0, std::string(700, 'k'))},
      {"ends in the key", row_cntr_bytes(5, "tccom1", 1, 0, key6, 2)},
      {"ends in the name", row_cntr_bytes(6, "tccom1", 1, 0, key6, 17)},
  };
  const dbs_dispatch *row = dbs_dispatch_entry(DBP_EXE_ROW_CNTR);
  ASSERT_NE(row, nullptr);
  for (const Case &c : cases) {
    std::string bytes = c.message + "Z";  // what follows the message must stay where it is
    STRM *plain = smemopen(bytes.data(), int32_t(bytes.size()), "r");
    uint8_t type = 0;
    ASSERT_EQ(sread(plain, &type, 1), 1);
    DbpRowCntrRequest expected{};
    int expected_rc = dbp_get_row_cntr_request(plain, &expected);
    int expected_next = sgetc(plain);
    sclose(plain);
    for (size_t chunk : {size_t(4096), size_t(9), size_t(1)}) {
      ChunkedSource src{bytes, 0, chunk};
      STRM *in = snew(512, reinterpret_cast<intptr_t>(&src), "r", 0, chunked_read, nullptr, nullptr, no_close, nullptr);
      ASSERT_NE(in, nullptr);
      ASSERT_EQ(sread(in, &type, 1), 1);
      dbs_message m;
      m.type = type;
      m.request.row_cntr.key.assign(3, 0xEE);  // a kept message's key from the read before
      int rc = row->read(&m, in);
      EXPECT_EQ(rc, expected_rc) << c.id << " chunk " << chunk;
      EXPECT_EQ(m.request.type, DBP_EXE_ROW_CNTR) << c.id;
      EXPECT_TRUE(m.request.row_cntr == expected) << c.id << " chunk " << chunk;
      EXPECT_EQ(sgetc(in), expected_next) << c.id << " chunk " << chunk;
      sclose(in);
    }
  }
}

// The reply writer's bytes are the codec's: the row only with code 0, the missing tables of a
// 513, a long row.
TEST(RowCommandWire, ReplyBytesAreTheCodecs) {
  struct Case {
    const char *id;
    int32_t code;
    size_t row;
    bool missing;
  } cases[] = {
      {"row", 0, 24, false},         {"empty row", 0, 0, false},     {"no record", 111, 24, false},
      {"missing tables", 513, 0, true}, {"long row", 0, 9000, false}, {"negative code", -1, 5, false},
  };
  const dbs_dispatch *row = dbs_dispatch_entry(DBP_EXE_ROW_CNTR);
  ASSERT_NE(row, nullptr);
  for (const Case &c : cases) {
    dbs_message m;
    m.type = DBP_EXE_ROW_CNTR;
    m.code = c.code;
    for (size_t i = 0; i < c.row; ++i) m.reply.row_cntr.row.push_back(uint8_t(i * 7));
    if (c.missing) {
      DbpMissingTable t{};
      std::memcpy(t.name, "tccom100", 8);
      t.company = 100;
      m.reply.row_cntr.missing = {t, t};
    }
    DbpRowCntrReply expected = m.reply.row_cntr;
    expected.code = c.code;
    if (c.code != 0) expected.row.clear();
    std::string want = Written([&](STRM *out) { dbp_put_row_cntr_reply(out, expected); });
    EXPECT_EQ(Written([&](STRM *out) { row->write(&m, out); }), want) << c.id;
    EXPECT_EQ(m.reply.row_cntr.code, c.code) << c.id;
  }
}

TEST(IdTable, BlocksOf128AndFirstFreeSlot) {
  dbs_id_reset();
  int record;
  for (int i = 1; i <= 128; ++i) ASSERT_EQ(dbs_id_alloc(&record, DBS_ID_SESSION), i);
  EXPECT_EQ(dbs_id_blocks(), 1);
  EXPECT_EQ(dbs_id_alloc(&record, DBS_ID_CURSOR), 129);
  EXPECT_EQ(dbs_id_blocks(), 2);
  EXPECT_EQ(dbs_id_release(5), 0);
  EXPECT_EQ(dbs_id_release(5), 1);
  EXPECT_EQ(dbs_id_lookup(5), nullptr);
  EXPECT_EQ(dbs_id_alloc(&record, DBS_ID_SESSION), 5);
  // A cursor's id is no session id.
  EXPECT_EQ(dbs_find_session(129), nullptr);
  EXPECT_EQ(dbs_id_lookup(129, DBS_ID_CURSOR), &record);
  EXPECT_EQ(dbs_id_lookup(300), nullptr);
  EXPECT_EQ(dbs_id_lookup(0), nullptr);
  dbs_id_reset();
}

}  // namespace
