// Buffered updates and table commands as the drivers receive them: the records {sequence, kind,
// options, row} of inserts, update pairs (kind 3 the old row, 4 the new, consecutive numbers) and
// deletes; the flush triggers (a direct option, another driver session); a 513 answer to
// EXE_UPDATE followed by the definitions and EXE_UPDATE2; a 520 answer reported as the driver's
// error, with the stores of the sessions never sent kept; and a table on two servers (locked on
// both, a failing mirror undoing create_table). Real SQLite drivers and the scripted driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

namespace {

using layer_test::LayerTest;

// Key and reference counts are alike in the four tables; each has its own use. tcitm001 carries
// the number that tells old rows from new, tcstm001 has a stamp column, tcoth001 is put on a
// second driver session, and tcwid001 has a text of 4000 bytes to fill the transport's buffer.
const char kDict[] =
    "domain tbname s clen=8\n"
    "domain tbnum l\n"
    "table tcitm001\n"
    "  column name domain=tbname\n"
    "  column num domain=tbnum\n"
    "  column Refcntd domain=tbnum\n"
    "  column Refcntu domain=tbnum\n"
    "  key 1 parts=name\n"
    "domain tbutc k\n"
    "table tcstm001\n"
    "  column name domain=tbname\n"
    "  column rcd_utc domain=tbutc\n"
    "  column Refcntd domain=tbnum\n"
    "  column Refcntu domain=tbnum\n"
    "  key 1 parts=name\n"
    "table tcoth001\n"
    "  column name domain=tbname\n"
    "  column Refcntd domain=tbnum\n"
    "  column Refcntu domain=tbnum\n"
    "  key 1 parts=name\n"
    "domain tbwide s clen=4000\n"
    "table tcwid001\n"
    "  column name domain=tbname\n"
    "  column text domain=tbwide\n"
    "  column Refcntd domain=tbnum\n"
    "  column Refcntu domain=tbnum\n"
    "  key 1 parts=name\n";

// One buffered change as decoded by Capture, with the numbers in host order. A table without a num
// column gives num 0.
struct Record {
  uint32_t sequence, kind, options;
  int32_t num;
  uint32_t stamp = 0;  // rcd_utc, 0 without one
};

// One inner list for each captured table entry of an EXE_UPDATE, in the order of sending. The hook
// runs outside the fixture object, so the lists live here, and SetUp empties them for every test.
std::vector<std::vector<Record>> &Sent() {
  static std::vector<std::vector<Record>> sent;
  return sent;
}

// The most significant byte comes first: 00 00 01 02 gives 258. Each byte is widened to unsigned
// before the shift, since a byte of 0x80 or more would overflow a signed int at 24 bits.
uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The records of each EXE_UPDATE entry of tcitm001, read back through a store of the same layout.
void Capture(const dbc_message &m) {
  // Handing the message on keeps the transcript filled while this hook is installed; Text() and
  // Transcript() depend on it.
  layer_test::Record(m);
  // EXE_UPDATE2 is not decoded, so rows asked for again after a 513 are counted once in Sent().
  if (m.request.type != DBP_EXE_UPDATE) return;
  for (const DbpUpdateEntry &e : m.request.exe_update.entries) {
    if (!get_dd_table(e.table)) continue;
    std::vector<Record> records;
    // A record begins with twelve bytes: sequence at 0, kind at 4, options at 8. The row follows,
    // so a column lies at 12 plus its offset in the dictionary.
    layer_test::ForEachRecord(e, [&](const dd_table *t, const unsigned char *row) {
      const dd_column *num = find_dd_column(t, "num");
      records.push_back({be32(&row[0]), be32(&row[4]), be32(&row[8]), num ? int32_t(be32(&row[12 + num->offset])) : 0,
                         t->rcd_utc ? be32(&row[12 + t->rcd_utc->offset]) : 0});
    });
    Sent().push_back(records);
  }
}

// The buffered row commands, db_delete(51), db_insert(51) and db_update(51): they wait for the
// next flush, where a plain change goes to the driver at once.
constexpr int kDelete51 = 61, kInsert51 = 62, kUpdate51 = 63;

// A test first chooses the scripted driver's answers, then calls Begin, which logs on and opens
// tcitm001. Set fills the bound buffers and Act runs a row command on them. What left the layer is
// read from Sent() and the transcript, what a scripted driver received from Log().
class Buffered : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(kDict);
    vdb_always_flush_reset();
    Sent().clear();
    dbc_exchange_hook = Capture;
    // A second scripted driver under another name.
    std::string info = ntv_test::ReadFile(root_ + "/lib/ipc_info");
    // The same program under a second name gives the tabledef lines two distinct servers to name.
    // The settings read before must be forgotten, or the new name would not be found.
    ntv_test::WriteFile(root_ + "/lib/ipc_info", info + "sqlitescript2 s " + SCRIPTED_DRIVER + "\n");
    ipc_info_forget();
  }
  // The order is fixed: the tabledef lines must exist before a server is chosen, and a session
  // needs the logon. The session gets number 1, which the tests then pass to the transaction
  // calls.
  void Begin(const std::string &tabledef) {
    Tabledef(tabledef);
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(requests_, &h_, "tcitm001", 100, 2, 1), 0);
  }
  // The name is padded with blanks to eight bytes and has no terminator, so it may have eight
  // characters at most. The number is stored in host byte order, unlike in the records that
  // Capture reads.
  void Set(const char *name, int32_t num) {
    std::memset(name_, ' ', sizeof name_);
    std::memcpy(name_, name, std::strlen(name));
    std::memcpy(num_, &num, 4);
  }
  int Act(int command, int options = 0) { return vdb_row_action(h_, options, 100, command); }
  // Reduces the scripted drivers' log to table commands, updates and transaction commands. Lines
  // of table commands begin with the server's name, so that word is searched anywhere in the line,
  // the others only at its start.
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    std::string text = ScriptedLog();
    for (size_t p = 0, n; p < text.size(); p = n + 1) {
      n = text.find('\n', p);
      std::string line = text.substr(p, n - p);
      if (line.find("EXE_TBL_CNTR") != std::string::npos || line.rfind("EXE_UPDATE", 0) == 0 ||
          line.rfind("EXE_DB_CNTR", 0) == 0)
        out.push_back(line);
      // Needed for a last line without a line end: npos + 1 wraps to 0, and the loop would start
      // over for ever.
      if (n == std::string::npos) break;
    }
    return out;
  }
  vdb_table *h_ = nullptr;
  char name_[8] = {}, num_[4] = {};
  // The requests point into name_ and num_. A change takes its values from there and a read puts
  // its row there, so Set must come before each command that needs new values.
  vdb_column_request requests_[2] = {{name_, sizeof name_, 1, "tcitm001.name", DD_STRING},
                                     {num_, sizeof num_, 1, "tcitm001.num", DD_LONG}};
};

TEST_F(Buffered, RecordsOfInsertsUpdatePairsAndDeletes) {
  Begin("*::sqlitelib\n");
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0);
  Set("a", 1);
  ASSERT_EQ(Act(kInsert51), 0);
  Set("b", 2);
  ASSERT_EQ(Act(kInsert51, ROW_OPT_DUPLICATE_OK), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  Set("a", 0);
  // Only the key matters here. The read brings in num 1, the value that the old record of the
  // following update pair carries.
  ASSERT_EQ(Act(DB_EQ_LOCKED), 0);
  Set("a", 5);
  ASSERT_EQ(Act(kUpdate51), 0);
  Set("b", 0);
  ASSERT_EQ(Act(DB_EQ_LOCKED), 0);  // the read sends the pair first
  ASSERT_EQ(Act(kDelete51), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  // Two commits and the flush made by the second read: three sendings in all.
  ASSERT_EQ(Sent().size(), 3u);
  auto same = [](const std::vector<Record> &got, const std::vector<Record> &want) {
    // Checked first and fatally, so that the loop cannot index past the end of the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].sequence, want[i].sequence);
      EXPECT_EQ(got[i].kind, want[i].kind);
      EXPECT_EQ(got[i].options, want[i].options);
      EXPECT_EQ(got[i].num, want[i].num);
    }
  };
  // A table without references leaves them to the driver: 0x200000 on an insert, with 0x100000 on
  // an update or delete.
  const uint32_t in = 0x200000, change = 0x300000;
  // Numbering starts at 1 again after a commit but runs on across a flush inside the transaction.
  // The pair sent by the read has 1 and 2, and the delete sent by the commit after it has 3.
  same(Sent()[0], {{1, BUF_INSERT, in, 1}, {2, BUF_INSERT, in | ROW_OPT_DUPLICATE_OK, 2}});
  same(Sent()[1], {{1, BUF_UPDATE_OLD, change, 1}, {2, BUF_UPDATE_NEW, change, 5}});
  same(Sent()[2], {{3, BUF_DELETE, change, 2}});
}

TEST_F(Buffered, DirectOptionsAndASecondSessionFlush) {
  Scripted("");
  // The two tables are on different drivers and so on different driver sessions of one
  // transaction.
  Begin("tcoth001::sqlitescript\n*::sqlitelib\n");
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0);
  vdb_table *other = nullptr;
  char oname[8];
  vdb_column_request oreq[1] = {{oname, sizeof oname, 1, "tcoth001.name", DD_STRING}};
  ASSERT_EQ(vdb_open(oreq, &other, "tcoth001", 100, 1, 1), 0);
  Set("a", 1);
  ASSERT_EQ(Act(kInsert51), 0);
  // The buffered insert has sent nothing yet, so everything counted below was caused by the direct
  // action.
  EXPECT_TRUE(Sent().empty());
  // A direct action on the other session's table sends this one's buffer first.
  std::memset(oname, ' ', sizeof oname);
  oname[0] = 'x';
  layer_test::Transcript().clear();
  ASSERT_EQ(vdb_row_action(other, ROW_OPT_UNBUFFERED, 100, DB_INSERT), 0) << vdb_errno;
  int updates = 0;
  for (const std::string &line : layer_test::Transcript()) updates += line.rfind("EXE_UPDATE", 0) == 0;
  // One message for each driver session: the waiting row of tcitm001 and the direct row of
  // tcoth001.
  EXPECT_EQ(updates, 2);
  ASSERT_EQ(Sent().size(), 2u);  // tcitm001's row first, then the direct one
  EXPECT_EQ(Sent()[0][0].num, 1);
  // Nothing waits any more although the transaction is still open; the commit has only to end it.
  EXPECT_FALSE(vdb_trans_has_updates(vdb_get_transaction(1)));
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
}

// A transaction's buffered rows go to the in-process driver however many bytes they hold: more
// than the in-process transport's buffer takes (4 MB) arrive, and each row is stored whole. (The
// transport ends the process when its buffer overflows: the rows are written in a child, which
// must come to its own end.)
TEST_F(Buffered, AFlushLongerThanTheInProcessBufferArrivesWhole) {
  // Everything from the logon on happens in the child, so the parent's state stays untouched. A
  // failed ASSERT returns from the lambda before the _exit, and a body that returns makes the
  // death test fail.
  auto rows_back = [&]() {
    Begin("*::sqlitelib\n");
    char name[8], text[4000];
    vdb_column_request req[2] = {{name, sizeof name, 1, "tcwid001.name", DD_STRING},
                                 {text, sizeof text, 1, "tcwid001.text", DD_STRING}};
    vdb_table *wide = nullptr;
    ASSERT_EQ(vdb_open(req, &wide, "tcwid001", 100, 2, 1), 0);
    int32_t a = 0;
    ASSERT_EQ(vdb_table_action(&a, 100, wide, TBL_CREATE_TABLE), 0);
    auto fill = [&](int row) {
      char key[16];
      // The key has exactly eight characters, such as w0000042, and the larger array leaves room
      // for the terminator, which is not copied.
      std::snprintf(key, sizeof key, "w%07d", row);
      std::memcpy(name, key, sizeof name);
      for (size_t i = 0; i < sizeof text; i++) text[i] = char('a' + (row + int(i)) % 26);
    };
    // 1300 rows of 4000 bytes make 5,200,000 bytes of text alone, above the 4,194,304 of 4 MB.
    const int rows = 1300;  // about 5.2 MB of row data
    for (int row = 0; row < rows; row++) {
      fill(row);
      ASSERT_EQ(vdb_row_action(wide, 0, 100, DB_INSERT), 0) << row;
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
    for (int row : {0, rows / 2, rows - 1}) {
      fill(row);
      std::string want(text, sizeof text);
      // Wiping the text makes sure the comparison sees what the read delivered and not the pattern
      // just built. The key in name stays, as the read needs it.
      std::memset(text, 0, sizeof text);
      ASSERT_EQ(vdb_row_action(wide, 0, 100, DB_EQ), 0) << row;
      ASSERT_EQ(std::string(text, sizeof text), want) << row;
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
    std::fprintf(stderr, "all rows back\n");
    std::fflush(stderr);
    // Leaves at once, without the exit handlers of the test program copied into the child. The
    // code 7 cannot be mistaken for an ordinary success or failure.
    _exit(7);
  };
  // This style forks without starting the program anew, so the child goes on with the directory
  // and dictionary that SetUp prepared.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(rows_back(), testing::ExitedWithCode(7), "all rows back");
}

TEST_F(Buffered, MissingDefinitionsThenUpdate2) {
  Scripted("513", "tcitm001:100");
  Begin("*::sqlitescript\n");
  Set("a", 1);
  ASSERT_EQ(Act(kInsert51), 0);
  // Cleared after the insert, so the transcript holds the exchange of the commit alone.
  layer_test::Transcript().clear();
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno;
  // A 513 is not passed on to the caller: the layer sends the one definition, asks again, and the
  // commit goes on as if nothing had happened. The transcript gives both updates the same name;
  // the driver's log tells EXE_UPDATE2 apart.
  EXPECT_EQ(Text(), "EXE_UPDATE -> 513\nDD_INFO_TABLE tcitm001 100 -> 0\nEXE_UPDATE -> 0\nEXE_DB_CNTR command 1 -> 0\n");
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "EXE_UPDATE tcitm001:100 rows 1 -> 513");
  EXPECT_EQ(log[1], "EXE_UPDATE2 -> 0");
}

TEST_F(Buffered, TheDriversErrorAndTheUnsentStoresKept) {
  Scripted("520");
  // Both tables are on scripted drivers, under two names, so each has a driver session with a
  // buffer of its own.
  Begin("tcoth001::sqlitescript2\n*::sqlitescript\n");
  vdb_table *other = nullptr;
  char oname[8] = "y      ";
  vdb_column_request oreq[1] = {{oname, sizeof oname, 1, "tcoth001.name", DD_STRING}};
  ASSERT_EQ(vdb_open(oreq, &other, "tcoth001", 100, 1, 1), 0);
  Set("a", 1);
  ASSERT_EQ(Act(kInsert51), 0);
  ASSERT_EQ(vdb_row_action(other, 0, 100, kInsert51), 0);
  // The read flushes; the first session sent fails, the other is not sent and keeps its rows.
  Set("a", 0);
  EXPECT_EQ(Act(DB_EQ), -1);
  // The reader gets the driver's own error 100, not the protocol answer 520. The detail call below
  // reports it too, with the company of the failing table.
  EXPECT_EQ(vdb_errno, 100);
  char table[9];
  int company = 0;
  int32_t extra = 0;
  int e = vdb_get_detail_error(1, table, &company, &extra);
  EXPECT_EQ(e, 100);
  EXPECT_EQ(company, 100);
  int sent = 0;
  for (const std::string &line : Log()) sent += line.rfind("EXE_UPDATE", 0) == 0;
  // The log covers both drivers, so a single update line proves that the second session was not
  // tried after the first had failed.
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(vdb_trans_has_updates(vdb_get_transaction(1)));
  // The commit tries again and becomes an abort: nothing is left.
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), -1);
  // The commit reports 520 itself, while the detail still holds 100. The rows kept until now are
  // given up with the abort.
  EXPECT_EQ(vdb_errno, 520);
  EXPECT_FALSE(vdb_trans_has_updates(vdb_get_transaction(1)));
  EXPECT_EQ(vdb_get_detail_error(1, nullptr, nullptr, nullptr), 100);
}

TEST_F(Buffered, ATableOnTwoServers) {
  Scripted("");
  Begin("*::sqlitescript&sqlitescript2\n");
  // Each command goes to both servers in the order of the line. Actions ending in 7 are locks:
  // clear_table and drop_table first lock the table on both servers, and only then is it changed
  // on either, so a refused lock leaves both copies as they were.
  struct Case {
    int command;
    int32_t argument;
    std::vector<std::string> log;
  } cases[] = {
      {TBL_LOCK_TABLE, 0,
       {"sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x6007 arg 0 -> 0",
        "sqlitescript2 EXE_TBL_CNTR tcitm001 company 100 action 0x6007 arg 0 -> 0"}},
      {TBL_CLEAR_TABLE, 0,
       {"sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x6007 arg 2 -> 0",
        "sqlitescript2 EXE_TBL_CNTR tcitm001 company 100 action 0x6007 arg 2 -> 0",
        "sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x6005 arg 0 -> 0",
        "sqlitescript2 EXE_TBL_CNTR tcitm001 company 100 action 0x6005 arg 0 -> 0"}},
      {TBL_DROP_TABLE, 0,
       {"sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x4007 arg 1 -> 0",
        "sqlitescript2 EXE_TBL_CNTR tcitm001 company 100 action 0x4007 arg 1 -> 0",
        "sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0xc006 arg 0 -> 0",
        "sqlitescript2 EXE_TBL_CNTR tcitm001 company 100 action 0xc006 arg 0 -> 0"}},
      {TBL_NR_ROWS, 0,
       {"sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x8 arg 0 -> 0",
        "sqlitescript2 EXE_TBL_CNTR tcitm001 company 100 action 0x8 arg 0 -> 0"}},
  };
  // The drivers' log only grows. Each case looks at the lines added since the one before.
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(table_command_name(c.command));
    int32_t a = c.argument;
    ASSERT_EQ(vdb_table_action(&a, 100, h_, c.command), 0) << vdb_errno;
    std::vector<std::string> log = Log();
    std::vector<std::string> tail(log.begin() + long(std::min(seen, log.size())), log.end());
    for (auto it = tail.begin(); it != tail.end();)  // the transaction commands in between
      it = it->rfind("EXE_DB_CNTR", 0) == 0 ? tail.erase(it) : it + 1;
    EXPECT_EQ(tail, c.log);
    // Counts the unfiltered lines. The transaction commands were removed from the copy only, and
    // they must be skipped as well when the next case begins.
    seen = log.size();
  }
  EXPECT_EQ(vdb_cursor_state(h_, 100) & CUR_TABLE_LOCKED, CUR_TABLE_LOCKED);
}

TEST_F(Buffered, AFailingMirrorUndoesCreateTableAndALockAborts) {
  // The parts are server, action and answer: the second server refuses action 4, seen below as
  // 0xc004, with 507. It is set before Begin, so that it is in place when the drivers start.
  ntv_test::SavedEnv fail("SCRIPTED_FAIL", "sqlitescript2:4:507");
  Scripted("");
  Begin("*::sqlitescript&sqlitescript2\n");
  int32_t a = 0;
  EXPECT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), -1);
  EXPECT_EQ(vdb_errno, 507);
  EXPECT_TRUE(ntv_test::LogHolds("error in copy db on 'tcitm001' error 507"));
  // The first server has already created the table when the second refuses. It is then sent
  // 0xc006, the action drop_table uses, so that neither server keeps the table. The second server
  // created nothing and gets no such command.
  std::vector<std::string> want = {"sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0xc004 arg 0 -> 0",
                                   "sqlitescript2 EXE_TBL_CNTR tcitm001 company 100 action 0xc004 arg 0 -> 507",
                                   "sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0xc006 arg 0 -> 0"};
  EXPECT_EQ(Log(), want);
}

TEST_F(Buffered, ALockFailingOnTheMirrorAbortsTheFirst) {
  // Action 7 is the lock, which only the second server refuses.
  ntv_test::SavedEnv fail("SCRIPTED_FAIL", "sqlitescript2:7:107");
  Scripted("");
  Begin("*::sqlitescript&sqlitescript2\n");
  int32_t a = 0;
  EXPECT_EQ(vdb_table_action(&a, 100, h_, TBL_LOCK_TABLE), -1);
  EXPECT_EQ(vdb_errno, 107);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 3u);
  // Command 3 is the abort, where a commit sends 1. It releases the lock the first server had
  // already given, and the cursor is not marked as locked.
  EXPECT_EQ(log[2], "EXE_DB_CNTR s_id 1 command 3");
  EXPECT_EQ(vdb_cursor_state(h_, 100) & CUR_TABLE_LOCKED, 0u);
}

TEST_F(Buffered, CompanyRulesAndTheLockAndAlterSenders) {
  // For tables of tcitm, company 101 is mapped to 100. Dropping it under the number 101 would
  // remove the table of company 100, which is why the command is refused.
  ntv_test::WriteFile(root_ + "/lib/compnr" + al_release_text(), "tcitm:100:101\n");
  dd_test::Describe("domain tbname s clen=8\ntable tcitm001\n  column name domain=tbname\n  key 1 parts=name\n", true);
  Scripted("");
  Begin("*::sqlitescript\n");
  // drop_table of a company mapped to another is refused before anything is sent.
  int32_t a = 0;
  EXPECT_EQ(vdb_table_action(&a, 101, h_, TBL_DROP_TABLE), -1);
  EXPECT_EQ(vdb_errno, 214);
  EXPECT_TRUE(ntv_test::LogHolds("Unallowed operation (drop_table) for mapped compnr (101 mapped to 100)"));
  EXPECT_EQ(vdb_table_action(&a, 1000, h_, TBL_NR_ROWS), -1);
  EXPECT_EQ(vdb_errno, 519);
  EXPECT_TRUE(ntv_test::LogHolds("Unknown compnr for nr_rows on 'tcitm001'."));
  // 65535: the handle's own company.
  ASSERT_EQ(vdb_table_action(&a, 65535, h_, TBL_NR_ROWS), 0);
  vdb_cursor *c = vdb_handle_cursor(h_, 100);
  ASSERT_NE(c, nullptr);
  // The return value tells the state reached: 1 after locking, 0 after releasing.
  EXPECT_EQ(vdb_lock_table(c->primary, 100, 1), 1);
  EXPECT_EQ(vdb_lock_table(c->primary, 100, 0), 0);
  EXPECT_EQ(vdb_alter_table("tcitm001", 100, 1), 0) << vdb_errno;
  // The refused drop and the unknown company left no line, so the log begins with the nr_rows of
  // the handle's own company.
  std::vector<std::string> want = {"sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x8 arg 0 -> 0",
                                   "sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x6007 arg 1 -> 0",
                                   "sqlitescript EXE_TBL_CNTR tcitm001 company 100 action 0x4007 arg 0 -> 0"};
  EXPECT_EQ(Log(), want);
  // Log() filters this line out, so it is looked for in the full log.
  EXPECT_NE(ScriptedLog().find("ALTER_TABLE"), std::string::npos);
}

TEST_F(Buffered, TheTransactionStampGoesIntoTheStampColumn) {
  Scripted("");
  Begin("*::sqlitescript\n");
  vdb_table *h = nullptr;
  char name[8];
  vdb_column_request req[1] = {{name, sizeof name, 1, "tcstm001.name", DD_STRING}};
  ASSERT_EQ(vdb_open(req, &h, "tcstm001", 100, 1, 1), 0);
  std::memcpy(name, "c      ", 8);
  ASSERT_EQ(vdb_row_action(h, ROW_OPT_NO_STAMP, 100, kInsert51), 0);
  // A change made without a stamp does not start one for the transaction.
  EXPECT_EQ(vdb_get_transaction(1)->stamp, 0);
  for (const char *n : {"a      ", "b      "}) {
    std::memcpy(name, n, 8);
    ASSERT_EQ(vdb_row_action(h, 0, 100, kInsert51), 0) << vdb_errno;
  }
  // Read before the commit, which sets it back to 0. Both later rows must carry this one value,
  // even if the clock moved between them.
  time_t stamp = vdb_get_transaction(1)->stamp;
  EXPECT_NE(stamp, 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  EXPECT_EQ(vdb_get_transaction(1)->stamp, 0);  // the next change takes a new one
  ASSERT_EQ(Sent().size(), 1u);
  // All three rows travel in one entry, in the order of the inserts, so the row without a stamp is
  // the first.
  ASSERT_EQ(Sent()[0].size(), 3u);
  EXPECT_EQ(Sent()[0][0].stamp, 0u);
  EXPECT_EQ(Sent()[0][1].stamp, uint32_t(stamp));
  EXPECT_EQ(Sent()[0][2].stamp, uint32_t(stamp));
}

TEST_F(Buffered, ACommitFailingAfterAnotherServerCommittedIsLoggedAsPartial) {
  // Here the middle part names a transaction command: the second server answers command 1, the
  // commit, with 254.
  ntv_test::SavedEnv fail("SCRIPTED_FAIL", "sqlitescript2:db1:254");
  Scripted("");
  Begin("*::sqlitescript&sqlitescript2\n");
  Set("a", 1);
  ASSERT_EQ(Act(DB_INSERT), 0);
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), -1);
  EXPECT_EQ(vdb_errno, 254);
  // The first server's commit cannot be taken back. The log names the servers that hold the
  // change, so that someone can bring the two databases into line again.
  EXPECT_TRUE(ntv_test::LogHolds("Commit of transaction 1 failed (error 254) after servers sqlitescript committed"))
      << ntv_test::CapturedText();
  // The row reaches both servers and so does the commit. No abort follows the refused commit.
  std::vector<std::string> want = {"EXE_UPDATE tcitm001:100 rows 1 -> 0", "EXE_UPDATE tcitm001:100 rows 1 -> 0",
                                   "EXE_DB_CNTR s_id 1 command 1", "EXE_DB_CNTR s_id 1 command 1"};
  EXPECT_EQ(Log(), want);
}

}  // namespace
