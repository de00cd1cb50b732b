// What the layer offers the built-ins and other subsystems beside the row actions, against the
// real SQLite driver: server details by position and the per-transaction system request, the
// flush hook, the delayed-lock stamp of a row, and the timed performance records of commit and
// abort as the trace file holds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/al_bytes.h"
#include "base/al_res.h"
#include "base/al_trace.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/dbc_seams.h"
#include "dbc/vdb_actions.h"

namespace {

using layer_test::LayerTest;

const std::string kDict = std::string(layer_test::kItemDict) +
                          "table tcoth001\n"
                          "  column name domain=tcname\n"
                          "  column Refcntd domain=tcnum\n"
                          "  column Refcntu domain=tcnum\n"
                          "  key 1 parts=name\n";

class LayerServices : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(kDict);
    vdb_always_flush_reset();
  }
  void Start(const std::string &tabledef) {
    Tabledef(tabledef);
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(requests_, &h_, "tcitm001", 100, 2, 1), 0);
    int32_t a = 0;
    ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  }
  void Set(const char *name, int32_t num) { row_.Set(name, num); }
  static std::string Host() {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return host;
  }
  int Lines(const std::string &prefix) { return layer_test::TranscriptLines(prefix); }
  vdb_table *h_ = nullptr;
  layer_test::ItemRow row_;
  vdb_column_request *requests_ = row_.requests;
};

TEST_F(LayerServices, ServerDetailsByPosition) {
  Start("*::sqlite(A=1,B='x y')\n");
  ASSERT_EQ(vdb_server_count(), 1);
  std::string text;
  ASSERT_EQ(vdb_server_detail(1, 103, &text), 0);
  EXPECT_EQ(text, "sqlite");
  ASSERT_EQ(vdb_server_detail(1, 104, &text), 0);
  EXPECT_EQ(text, "A=1,B=x y");
  // Other codes are the driver's answers.
  layer_test::Transcript().clear();
  ASSERT_EQ(vdb_server_detail(1, 107, &text), 0) << vdb_errno;
  EXPECT_EQ(text, Host());
  ASSERT_EQ(layer_test::Transcript().size(), 1u);
  EXPECT_EQ(layer_test::Transcript()[0], "EXE_SYSTEM 9 '\\x00\\x00\\x00k' -> 0");
  ASSERT_EQ(vdb_server_detail(1, 102, &text), 0);
  EXPECT_EQ(text, "-.-");
  for (int position : {0, 2, -1}) {
    EXPECT_EQ(vdb_server_detail(position, 103, &text), -1) << position;
    EXPECT_EQ(vdb_errno, 505);
    EXPECT_EQ(text, "");
  }
}

TEST_F(LayerServices, SystemRequestOfATransactionGoesOnceToEachOfItsServers) {
  Start("tcitm::sqlite\ntcoth::sqlitelib\n");
  char other[8];
  vdb_column_request req{other, sizeof other, 1, "tcoth001.name", DD_STRING};
  vdb_table *h2 = nullptr;
  ASSERT_EQ(vdb_open(&req, &h2, "tcoth001", 100, 1, 1), 0);
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h2, TBL_CREATE_TABLE), 0) << vdb_errno;
  // A second table on the first server adds no request.
  vdb_table *h3 = nullptr;
  ASSERT_EQ(vdb_open(requests_, &h3, "tcitm001", 200, 2, 1), 0);
  ASSERT_EQ(vdb_table_action(&a, 200, h3, TBL_CREATE_TABLE), 0) << vdb_errno;
  ASSERT_EQ(vdb_server_count(), 2);
  layer_test::Transcript().clear();
  std::vector<std::string> answers;
  ASSERT_EQ(vdb_trans_system_request(1, 9, std::string("\0\0\0\x6b", 4), &answers), 0) << vdb_errno;
  EXPECT_EQ(answers, (std::vector<std::string>{Host(), Host()}));
  EXPECT_EQ(Lines("EXE_SYSTEM 9"), 2);
  // A transaction without sessions asks nobody; an id not in use is refused.
  ASSERT_EQ(vdb_start_session("other"), 2);
  ASSERT_EQ(vdb_trans_system_request(2, 9, std::string("\0\0\0\x6b", 4), &answers), 0);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(vdb_trans_system_request(7, 9, "", &answers), -1);
  EXPECT_EQ(vdb_errno, 518);
  // A failing answer is the result; the other server is still asked.
  layer_test::Transcript().clear();
  EXPECT_EQ(vdb_trans_system_request(1, 5, std::string("\0\0\0\x01", 4), &answers), -1);
  EXPECT_EQ(vdb_errno, 511);
  EXPECT_EQ(Lines("EXE_SYSTEM 5"), 2);
}

TEST_F(LayerServices, FlushHookBracketsTheFlushesThatSendSomething) {
  Start("*::sqlite\n");
  static std::vector<int> calls;
  calls.clear();
  ntv_test::Saved keep(dbc_debugger);
  dbc_debugger.flush_section = [](int starting) { calls.push_back(starting); };
  // Nothing buffered: no flush to bracket.
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  EXPECT_TRUE(calls.empty());
  Set("a", 1);  // buffered inserts, db_insert(51): a plain one is flushed at once
  ASSERT_EQ(vdb_row_action(h_, 0, 100, 62), 0);
  Set("b", 2);
  ASSERT_EQ(vdb_row_action(h_, 0, 100, 62), 0);
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  EXPECT_EQ(calls, (std::vector<int>{1, 0}));
  // A failing flush is bracketed too (the same key twice: the driver refuses the second).
  calls.clear();
  ASSERT_EQ(vdb_row_action(h_, 0, 100, 62), 0);
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), -1);
  EXPECT_EQ(calls, (std::vector<int>{1, 0}));
}

TEST_F(LayerServices, DelayedLockStampOfARowByItsKey) {
  Start("*::sqlite\n");
  for (const char *n : {"a", "b"}) {
    Set(n, 1);
    ASSERT_EQ(vdb_row_action(h_, 0, 100, DB_INSERT), 0);
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  Set("b", 0);
  ASSERT_EQ(vdb_row_action(h_, 0, 100, DB_EQ_DELAYED), 0) << vdb_errno;
  const unsigned char *row = vdb_row_buffer(h_, 100);
  ASSERT_NE(row, nullptr);
  const int real = h_->table->real_len;
  int32_t id = int32_t(uint32_t(row[real]) << 24 | uint32_t(row[real + 1]) << 16 | uint32_t(row[real + 2]) << 8 |
                       row[real + 3]);
  ASSERT_GT(id, 0);
  // A scratch row with only key 1 filled finds the same stamp; another key none.
  std::vector<unsigned char> scratch(size_t(h_->table->int_len) + 8, 0);
  std::memcpy(scratch.data(), "b       ", 8);
  EXPECT_EQ(vdb_dlock_stamp(h_, 100, scratch.data()), id);
  EXPECT_EQ(vdb_dlock_stamp(h_, 65535, scratch.data()), id);  // the handle's default company
  std::memcpy(scratch.data(), "a       ", 8);
  EXPECT_EQ(vdb_dlock_stamp(h_, 100, scratch.data()), 0);
  // A handle without a company of its own.
  vdb_table *none = nullptr;
  ASSERT_EQ(vdb_open(requests_, &none, "tcitm001", 65535, 2, 1), 0);
  EXPECT_EQ(vdb_dlock_stamp(none, 65535, scratch.data()), -1);
  EXPECT_EQ(vdb_errno, 519);
  EXPECT_TRUE(ntv_test::LogHolds("Unknown compnr for dlock on 'tcitm001'."));
  EXPECT_EQ(vdb_dlock_stamp(nullptr, 100, scratch.data()), -1);
  EXPECT_EQ(vdb_errno, 509);
}

// A row fetched for update by a query, taken by the handle's cursor: held under a stamp, the same
// for its key again; a delayed update then meets a change that sqlite3 made meanwhile (201, the
// row kept) and goes through on a row nobody changed.
TEST_F(LayerServices, RowTakenUnderADelayedLock) {
  Start("*::sqlite\n");
  for (const char *n : {"a", "b"}) {
    Set(n, 1);
    ASSERT_EQ(vdb_row_action(h_, 0, 100, DB_INSERT), 0);
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  const int real = h_->table->real_len, length = h_->table->int_len;
  auto fetched = [&](const char *n) {
    Set(n, 0);
    EXPECT_EQ(vdb_row_action(h_, 0, 100, DB_EQ), 0) << vdb_errno;
    const unsigned char *row = vdb_row_buffer(h_, 100);
    return std::vector<unsigned char>(row, row + length);
  };
  auto stamp_of = [&](const std::vector<unsigned char> &row) { return int32_t(al_get_be(row.data() + real, 4)); };
  std::vector<unsigned char> a = fetched("a");
  int32_t id = vdb_dlock_take_row(h_, 100, a.data());
  ASSERT_GT(id, 0) << vdb_errno;
  EXPECT_EQ(stamp_of(a), id);
  EXPECT_EQ(al_get_be(vdb_row_buffer(h_, 100) + real, 4), uint32_t(id));
  EXPECT_EQ(vdb_dlock_stamp(h_, 100, a.data()), id);
  EXPECT_EQ(vdb_dlock_take_row(h_, 100, a.data()), id) << "its key is held already";
  const std::string db = "sqlite3 '" + root_ + "/db/ntv.sqlite' ";
  ASSERT_EQ(ntv_test::CommandOutput(db + "\"update tcitm001_100 set num = 9 where name = 'a       '\" 2>&1"), "");
  Set("a", 5);
  EXPECT_EQ(vdb_row_action(h_, 0, 100, DB_UPDATE_DELAYED), -1);
  EXPECT_EQ(vdb_errno, 201);
  std::vector<unsigned char> b = fetched("b");
  ASSERT_GT(vdb_dlock_take_row(h_, 100, b.data()), id);
  Set("b", 7);
  EXPECT_EQ(vdb_row_action(h_, 0, 100, DB_UPDATE_DELAYED), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  EXPECT_EQ(ntv_test::CommandOutput(db + "\"select trim(name), num from tcitm001_100 order by name\""), "a|9\nb|7\n");
  EXPECT_EQ(vdb_dlock_take_row(nullptr, 100, b.data()), -1);
  EXPECT_EQ(vdb_errno, 509);
}

// The records of the trace file: category, and the data converted from big-endian by the fields
// this test reads (type, the timed wrapper's elapsed time, the inner record's transaction id).
struct TimedRecord {
  int category, type, inner_type;
  int32_t elapsed, trans;
};

uint32_t Be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int Be16(const unsigned char *p) { return p[0] << 8 | p[1]; }

std::vector<TimedRecord> TraceFile(const std::string &path) {
  std::string bytes = ntv_test::ReadFile(path);
  std::vector<TimedRecord> out;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  for (size_t at = 0; at + 12 <= bytes.size();) {
    int category = Be16(p + at + 8), length = Be16(p + at + 10);
    const unsigned char *d = p + at + 12;
    TimedRecord r{category, Be16(d), -1, 0, 0};
    if (r.type == TRACE_TIMED && length >= 24) {
      r.elapsed = int32_t(Be32(d + 4));
      r.inner_type = Be16(d + 8);
      r.trans = int32_t(Be32(d + 8 + 12));
    }
    out.push_back(r);
    at += 12 + size_t(length);
  }
  return out;
}

TEST_F(LayerServices, CommitAndAbortAreTimedRecordsOfTheirTransaction) {
  vlat_reset_for_test();
  vlat_init(1);
  std::string path = root_ + "/tmp/vlat.trace";
  vlat_set_logfile(path.c_str());
  trace_set_mask(TRACE_TRANS, 1);
  trace_set_threshold(0, TRACE_TRANS);
  Start("*::sqlite\n");
  Set("a", 1);
  ASSERT_EQ(vdb_row_action(h_, 0, 100, DB_INSERT), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, 1), 0) << vdb_errno;
  // A threshold no commit reaches writes nothing; switched off, nothing is kept either.
  trace_set_threshold(2000 * 1000000, TRACE_TRANS);  // 2,000 s: as far as the 32-bit microseconds go
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  trace_set_mask(TRACE_TRANS, 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, 1), 0);
  vlat_close();
  std::vector<int> timed;
  for (const TimedRecord &r : TraceFile(path)) {
    if (r.type != TRACE_TIMED) continue;
    EXPECT_EQ(r.category, TRACE_TRANS);
    EXPECT_EQ(r.trans, 1);
    EXPECT_GE(r.elapsed, 0);
    timed.push_back(r.inner_type);
  }
  EXPECT_EQ(timed, (std::vector<int>{VDB_PERF_COMMIT, VDB_PERF_ABORT}));
  vlat_reset_for_test();
}

// A driver attached while the trace is on is sent the trace's file and settings as a resource
// command; later changes of the file, of the settings and a mark go to every attached driver.
TEST_F(LayerServices, TraceSettingsFollowTheDrivers) {
  vlat_reset_for_test();
  std::string path = root_ + "/tmp/vlat.trace";
  vlat_init(1);
  vlat_set_logfile(path.c_str());
  al_set_resource("vlat", "sess 1 th 0", 1);
  ASSERT_EQ(vlat_apply_config(), 0);
  ASSERT_TRUE(vlat_active());
  Start("*::sqlite\n");
  std::string sent = std::string("EXE_SYSTEM 1 'VLAT='log \"") + path + "\" " + vlat_settings() + "'' -> 0";
  EXPECT_EQ(Lines(sent), 1) << Text();
  layer_test::Transcript().clear();
  std::string moved = root_ + "/tmp/vlat2.trace";
  vlat_set_logfile(moved.c_str());
  vlat_reopen();  // as the resource's change does
  EXPECT_EQ(Lines("EXE_SYSTEM 1 'VLATLOG='" + moved + "'' -> 0"), 1) << Text();
  ASSERT_EQ(vlat_parse("\"checkpoint\""), 0);
  EXPECT_EQ(Lines("EXE_SYSTEM 1 'VLAT='\"checkpoint\"'' -> 0"), 1) << Text();
  al_set_resource("vlat", "sess 1 th 2", 1);
  ASSERT_EQ(vlat_apply_config(), 0);
  EXPECT_EQ(Lines("EXE_SYSTEM 1 'VLAT='sess 1 th 2'' -> 0"), 1) << Text();
  vlat_close();
  vlat_reset_for_test();
}

}  // namespace
