// The DBMS-call trace: the wrappers trace as the switches of the trace configuration say (the
// layer's own slots stay as they are), and a statement's close leaves its text and summary
// records, which Python's struct module decodes from the trace file; a threshold keeps quick
// statements out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/al_res.h"
#include "base/al_trace.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_stmt.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/test_util.h"

namespace {

// The test's clock: each layer call below moves it on by the time that call "takes".
int64_t g_now_us = 1'000'000'000'000;
TraceTime Now() { return TraceTime{int32_t(g_now_us / 1'000'000), int32_t(g_now_us % 1'000'000 * 1000)}; }
int32_t g_open_us, g_exec_us, g_fetch_us, g_close_us;

int Open(int, dbs_statement *) { return g_now_us += g_open_us, 0; }
int Exec(dbs_statement *, int *) { return g_now_us += g_exec_us, 0; }
int Fetch(dbs_statement *) { return g_now_us += g_fetch_us, 0; }
int Break(dbs_statement *) { return 0; }
int Close(dbs_statement *) { return g_now_us += g_close_us, 0; }
int RowAction(dbs_cursor *, uint32_t, const dbs_row_argument *) { return 0; }

class DbCallTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    dbms_operations &server = dbs_test::FreshServer();
    server.slots.open_sql_cursor = Open;
    server.slots.exec_sql_cursor = Exec;
    server.slots.fetch_sql_cursor = Fetch;
    server.slots.break_sql_cursor = Break;
    server.slots.close_sql_cursor = Close;
    server.slots.row_action = RowAction;
    vlat_reset_for_test();
    vlat_init(1);
    vlat_set_logfile(file_.c_str());
    dbs_dbcall_trace_set_clock_for_test(Now);
    ASSERT_EQ(dbs_test::Exchange(dbs_test::SendCompnr()).code.code, 0);
    ASSERT_EQ(dbs_test::Exchange(dbs_test::AttServer()).att_server.code, 0);
  }
  void TearDown() override {
    Configure("sql 0 th off");
    dbs_detach_server(dbs_server);
    dbs_dbcall_trace_set_clock_for_test(nullptr);
    vlat_close();
  }
  static void Configure(const char *text) {
    al_set_resource("vlat", text, 1);
    vlat_apply_config();
  }
  // One statement's life: open (traced as its wrapper traces it, the statement having no session
  // for the wrapper), then execute, three fetches and close through the wrappers.
  static void RunStatement(dbs_statement *st) {
    const dbms_slots &s = dbs_server->slots;
    auto open = [&] { return s.open_sql_cursor(DBS_STMT_SELECT, st); };
    if (dbs_dbcall_tracing())
      dbs_trace_open(DBS_STMT_SELECT, st, open);
    else
      open();
    dbs_sql_exec_cursor(st, nullptr);
    g_fetch_us = 30;
    dbs_sql_fetch_cursor(st);
    g_fetch_us = 50;
    dbs_sql_fetch_cursor(st);
    g_fetch_us = 10;
    dbs_sql_fetch_cursor(st);
    dbs_sql_close_cursor(st);
  }
  // The records of category sql in the trace file, decoded by Python's struct module.
  std::string Decoded() {
    vlat_close();
    std::string script = dir_.path() + "/decode.py";
    ntv_test::WriteFile(script, R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 0
while at + 12 <= len(data):
    host, pid, category, length = struct.unpack_from('>IiHH', data, at)
    rec = data[at + 12:at + 12 + length]
    at += 12 + length
    if category != 4:
        continue
    kind, = struct.unpack_from('>H', rec)
    if kind == 100:
        _, _, number, session, stmt_kind, n = struct.unpack_from('>HHiiiH', rec)
        print('text', len(rec), number, session, stmt_kind, repr(rec[18:18 + n - 1].decode()))
    elif kind == 108:
        print('summary', len(rec), *struct.unpack_from('>15i', rec, 4))
    elif kind == 0x7FFF:
        limit, = struct.unpack_from('>i', rec, 4)
        inner, = struct.unpack_from('>H', rec, 8)
        print('threshold', len(rec), limit, inner, *struct.unpack_from('>15i', rec, 12))
)");
    return ntv_test::CommandOutput("python3 " + script + " " + file_);
  }

  ntv_test::TempDir dir_;
  std::string file_ = dir_.path() + "/trace";
};

TEST_F(DbCallTrace, WrappersFollowTheSwitchesAndTheLayersSlotsStay) {
  const dbms_slots own = dbs_server->slots;
  const dbms_slots &s = dbs_server->slots;
  auto same = [&] {
    return s.open_sql_cursor == own.open_sql_cursor && s.exec_sql_cursor == own.exec_sql_cursor &&
           s.fetch_sql_cursor == own.fetch_sql_cursor && s.break_sql_cursor == own.break_sql_cursor &&
           s.close_sql_cursor == own.close_sql_cursor && s.row_action == own.row_action;
  };
  EXPECT_FALSE(dbs_dbcall_trace_installed());
  Configure("sql 0x40");
  EXPECT_TRUE(dbs_dbcall_trace_installed());
  EXPECT_TRUE(same());
  Configure("sql 0x80");  // the text switch alone keeps the trace
  EXPECT_TRUE(dbs_dbcall_trace_installed());
  Configure("sql 0");
  EXPECT_FALSE(dbs_dbcall_trace_installed());
  EXPECT_TRUE(same());
  Configure("sql 0x40");
  EXPECT_TRUE(dbs_dbcall_trace_installed());  // and on again
  // A server record of its own is not traced until the trace looks at the switches again.
  dbms_operations other{};
  ntv_test::Saved<dbms_operations *> kept(dbs_server, &other);
  EXPECT_FALSE(dbs_dbcall_trace_installed());
}

// The summary: number, open, execute and fetch counters (count, total, first, maximum), no
// break, close; with a threshold behind the 0x7FFF head, and none when every call was quicker.
TEST_F(DbCallTrace, SummaryRecordsAsPythonReadsThem) {
  struct {
    const char *config;
    int32_t open_us;
    const char *records;  // %d: the statement's number
  } cases[] = {
      {"sql 0x40", 200'000,
       "text 19 %d -1 1 ''\n"
       "summary 64 %d 200000 1 1000 1000 1000 3 90 30 50 0 0 0 0 7\n"},
      {"sql 0x40 th 0.1", 200'000,
       "text 19 %d -1 1 ''\n"
       "threshold 72 100000 108 %d 200000 1 1000 1000 1000 3 90 30 50 0 0 0 0 7\n"},
      {"sql 0x40 th 0.5", 200'000, ""},
      {"sql 0x240", 20,  // the text at the close
       "text 40 %d -1 1 'select * from \"t_001\"'\nsummary 64 %d 20 1 1000 1000 1000 3 90 30 50 0 0 0 0 7\n"},
      {"sql 0x80", 20, "text 40 %d -1 1 'select * from \"t_001\"'\n"},  // at the open, no times
  };
  int number = 0;
  for (const auto &c : cases) {
    TearDown();
    file_ = dir_.path() + "/trace" + std::to_string(++number);
    SetUp();
    Configure(c.config);
    g_open_us = c.open_us;
    g_exec_us = 1000;
    g_close_us = 7;
    dbs_statement st;
    st.text = "select * from \"t_001\"";
    RunStatement(&st);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.records, number, number);
    EXPECT_EQ(Decoded(), expected) << c.config;
  }
}

// A statement first traced while the SQL road publishes a statement id is booked under that id;
// one traced after the scope ends takes the process's count again. Without the trace nothing is
// published.
TEST_F(DbCallTrace, TheCurrentSqlStatementIdNumbersTheRecords) {
  {
    DbsSqlStatementScope off(4711);
    EXPECT_EQ(dbs_sql_statement_id, 0);
  }
  Configure("sql 0x40");
  g_open_us = 20;
  g_exec_us = 1000;
  g_close_us = 7;
  dbs_statement booked, counted;
  {
    DbsSqlStatementScope on(4711);
    EXPECT_EQ(dbs_sql_statement_id, 4711);
    RunStatement(&booked);
  }
  EXPECT_EQ(dbs_sql_statement_id, 0);
  RunStatement(&counted);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "text 19 4711 -1 1 ''\nsummary 64 4711 20 1 1000 1000 1000 3 90 30 50 0 0 0 0 7\n"
                "text 19 %d -1 1 ''\nsummary 64 %d 20 1 1000 1000 1000 3 90 30 50 0 0 0 0 7\n",
                counted.trace_number, counted.trace_number);
  EXPECT_EQ(Decoded(), expected);
}

}  // namespace
