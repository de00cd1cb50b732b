// The transaction built-ins and the process's database session, as assembled programs run by
// the shell's loop on the SQLite driver (in-process and as a child over a socket): commit,
// abort, read-only, flush and the transaction test with sqlite3's view of the database file;
// the schedule point's three turns; the forced retries of TEST_RETRY at commit; the session
// modes (own, the shared "vshell(main)", a master's) and the modes a process inherits.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/al_trace.h"
#include "base/al_user.h"
#include "builtins/tests/db_fixture.h"
#include "base/debug_bits.h"
#include "vm/vm_args.h"
#include "vm/vm_builtin_api.h"

namespace {

using vm_test::Messages;

std::vector<int32_t> results;
int rows_written = 0;
std::string prefix = "r";  // of the rows' names
int32_t last_trans = 0;    // the transaction of the last insert

// "tan": records its argument.
int record(int) {
  results.push_back(get_lval(bi_arg(1)));
  return BI_DONE;
}

// "abs": inserts row <prefix><n> into tcitm001 in the process's transaction (as a retry-mode write).
int insert(int) {
  proc_header *p = cur_proc;
  EXPECT_EQ(ensure_db_session(p), 0);
  db_test::Item item;
  EXPECT_EQ(item.Open(p->db_trans_id), 0) << vdb_errno;
  rows_written++;
  item.Set((prefix + std::to_string(rows_written)).c_str(), rows_written);
  EXPECT_EQ(item.Act(62), 0);  // db_insert(51): buffered until the next flush
  last_trans = p->db_trans_id;
  db_note_retry_write(p);
  item.Close();
  return BI_DONE;
}

// The table, made in a session of its own.
void CreateTable() {
  int32_t id = vdb_start_session("setup");
  ASSERT_GT(id, 0);
  db_test::Item item;
  ASSERT_EQ(item.Open(id), 0) << vdb_errno;
  ASSERT_EQ(item.Create(), 0) << vdb_errno;
  item.Close();
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, id), 0) << vdb_errno;
  ASSERT_EQ(vdb_end_session(id), 0);
}

std::vector<std::string> &Exchanges() {
  static std::vector<std::string> e;
  return e;
}

class Transactions : public db_test::DbTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer(GetParam());
    CreateTable();
    builtin_install("tan", record);
    builtin_install("abs", insert);
    results.clear();
    rows_written = 0;
    prefix = "r";
    Exchanges().clear();
    dbc_exchange_hook = [](const dbc_message &m) { Exchanges().push_back(dbp_type_name(m.request.type)); };
  }
  void TearDown() override {
    dbc_exchange_hook = nullptr;
    DbTest::TearDown();
  }
  int Count(const std::string &type) {
    int n = 0;
    for (const std::string &e : Exchanges()) n += e == type;
    return n;
  }
};

TEST_P(Transactions, CommitAbortFlushAndTheTransactionTest) {
  RunText(Program("db_trans"), "otsdbt0001");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(results, (std::vector<int32_t>{0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0}));
  // The committed row stays, the aborted one is gone.
  EXPECT_EQ(Sql("select trim(name), num from tcitm001_100;"), "r1|1\n");
}

// db.schedule runs the schedule point three times: a driver session without cursors goes at its
// server's idle limit of three turns (the in-process driver's sessions are never detached).
TEST_P(Transactions, TheSchedulePointRunsThreeTurns) {
  RunText(Program("db_trans"), "otsdbt0002");
  EXPECT_EQ(Count("DET_SESSION"), std::string(GetParam()) == "sqlite" ? 1 : 0) << GetParam();
}

// A slave's commit and abort change nothing in the database (the master's abort removes the row
// it wrote) and return the error that was already set; its transaction test answers 0.
TEST_P(Transactions, ASlaveNeverEndsTheTransaction) {
  Assemble("db_slave_trans", "otsdbm0002");
  vm_trace_word = DBG_VDBACT;
  vdb_errno = 0;
  RunText(Program("db_slave_trans_master"), "otsdbm0001");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_NE(vm_test::Trace().find("Global Transaction (slave) commit suppressed\n"), std::string::npos);
  EXPECT_NE(vm_test::Trace().find("Global Transaction (slave) abort suppressed\n"), std::string::npos);
  EXPECT_EQ(Count("EXE_UPDATE"), 0);  // the buffered insert was never sent
  EXPECT_EQ(Sql("select count(*) from tcitm001_100;"), "0\n");
}

int32_t bypass = 0;
int set_bypass(int) {
  put_lval(bi_arg(1), bypass);
  return BI_DONE;
}

// A buffered insert of a key that is already committed fails when db.flush sends it (520, the
// transaction recording 100 with its table): with error.bypass the recorded error comes back;
// without it the failure is handled as the deferred error of its table, here without a retry
// point.
TEST_P(Transactions, AFailedFlushAndItsRecordedError) {
  {
    int32_t id = vdb_start_session("setup");
    db_test::Item item;
    ASSERT_EQ(item.Open(id), 0);
    item.Set("r1", 7);
    ASSERT_EQ(item.Act(DB_INSERT), 0);
    item.Close();
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, id), 0) << vdb_errno;
    ASSERT_EQ(vdb_end_session(id), 0);
  }
  builtin_install("sqrt", set_bypass);
  bypass = 1;
  RunText(Program("db_flush"), "otsdbf0001");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(results, std::vector<int32_t>{100});
  // The process ended inside its transaction: its end (with the table records) is not the
  // subject here, the test ends the transaction.
  EXPECT_EQ(vdb_transaction_action(TRANS_ABORT, last_trans), 0) << vdb_errno;
  bypass = 0;
  results.clear();
  rows_written = 0;
  RunText(Program("db_flush"), "otsdbf0002");
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(vm_test::Said("4:Error 100 (Duplicate value) on tcitm001100 (No retry point specified)"))
      << (Messages().empty() ? "" : Messages().front());
  EXPECT_EQ(Sql("select trim(name), num from tcitm001_100;"), "r1|7\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, Transactions, ::testing::Values("sqlitelib", "sqlite"));

// TEST_RETRY forces every transaction that wrote in retry mode to roll back and start again
// before its commit passes: 1 acts as 2, 5 with MAX_RETRY 3 as 3. Each pass writes one row;
// only the last pass's row is committed.
TEST_P(Transactions, TestRetryForcesRetriesBeforeTheCommit) {
  struct Row {
    const char *test, *max;
    int passes;
  };
  const Row rows[] = {{"2", "", 3}, {"1", "", 3}, {"5", "3", 4}, {"0", "", 1}};
  int n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string("TEST_RETRY ") + r.test + " MAX_RETRY " + r.max);
    ntv_test::SavedEnv t("TEST_RETRY", r.test), m("MAX_RETRY", r.max);
    read_retry_settings();
    results.clear();
    rows_written = 0;
    prefix = "t" + std::to_string(++n) + "_";
    RunText(Program("db_testretry"), "otsdbr000" + std::to_string(n));
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(rows_written, r.passes);
    EXPECT_EQ(results, std::vector<int32_t>{0});
    EXPECT_EQ(Sql("select trim(name), num from tcitm001_100 where name like '" + prefix + "%';"),
              prefix + std::to_string(r.passes) + "|" + std::to_string(r.passes) + "\n");
    EXPECT_EQ(Sql("select count(*) from tcitm001_100;"), std::to_string(n) + "\n");
  }
}

// TEST_RETRY without a retry point ends the process at its commit.
TEST_P(Transactions, TestRetryWithoutARetryPoint) {
  ntv_test::SavedEnv t("TEST_RETRY", "2");
  read_retry_settings();
  std::string text = Program("db_testretry");
  std::string point = "  PUSHBYTE 1\n  JSR_P \"retry.point\" 1\n";
  ASSERT_NE(text.find(point), std::string::npos);
  text.erase(text.find(point), point.size());
  RunText(text, "otsdbr0009");
  EXPECT_EQ(rows_written, 1);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(vm_test::Said("4:No retry point specified TEST_RETRY (2)\n")) << (Messages().empty() ? "" : Messages().front());
}

// What "abs" saw of a process's session.
struct Seen {
  std::string program, session;
  int mode;
  int32_t trans, master, pid;
};
std::vector<Seen> seen;

int record_session(int) {
  proc_header *p = cur_proc;
  EXPECT_EQ(ensure_db_session(p), 0);
  vdb_transaction *t = vdb_get_transaction(p->db_trans_id);
  seen.push_back({p->program, t ? t->name : "?", p->db_trans_mode, p->db_trans_id, p->db_master_pid, p->pid});
  return BI_DONE;
}

class Sessions : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer();
    builtin_install("abs", record_session);
    builtin_install("tan", record);
    seen.clear();
    results.clear();
  }
};

// Mode 0: a session named after the process. A process created while its parent's child-
// transaction flag is set is a slave of the parent's master, and so are its own children.
TEST_F(Sessions, OwnSessionAndSlavesOfTheMaster) {
  Assemble("db_session_child", "otsdbs0002");
  Assemble("db_session_leaf", "otsdbs0003");
  vm_trace_word = DBG_VDBACT;
  RunText(Program("db_session_master"), "otsdbs0001");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].session, "otsdbs0001");
  EXPECT_EQ(seen[0].mode, 0);
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[size_t(i)].mode, 2);
    EXPECT_EQ(seen[size_t(i)].trans, seen[0].trans);
    EXPECT_EQ(seen[size_t(i)].master, seen[0].pid);
    std::string line = "Child (pid = " + std::to_string(seen[size_t(i)].pid) + ") uses session of parent (pid = " +
                       std::to_string(seen[0].pid) + "\n";
    EXPECT_NE(vm_test::Trace().find(line), std::string::npos) << vm_test::Trace();
  }
  EXPECT_EQ(results, std::vector<int32_t>{1});
}

// A slave whose master has ended becomes an ordinary process with a session of its own.
TEST_F(Sessions, ASlaveWithoutItsMasterBecomesOrdinary) {
  Assemble("db_session_leaf", "otsdbs0003");
  RunText(Program("db_session_orphan"), "otsdbs0007");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].program, "otsdbs0003");
  EXPECT_EQ(seen[1].mode, 0);
  EXPECT_EQ(seen[1].master, seen[1].pid);
  EXPECT_EQ(seen[1].session, "otsdbs0003");
  EXPECT_NE(seen[1].trans, seen[0].trans);
}

// Mode 1: the shell's shared session "vshell(main)", started once: for an object flagged 0x1
// and after db.set.notransaction before the first database built-in; db.set.notransaction
// afterwards leaves the session as it is.
TEST_F(Sessions, TheSharedSession) {
  RunText(Program("db_session_shared"), "otsdbs0004");
  RunText(Program("db_session_notrans"), "otsdbs0005");
  RunText(Program("db_session_late"), "otsdbs0006");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  ASSERT_EQ(seen.size(), 5u);
  for (int i : {0, 1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[size_t(i)].session, "vshell(main)");
    EXPECT_EQ(seen[size_t(i)].trans, seen[0].trans);
  }
  EXPECT_EQ(seen[0].mode, 1);
  EXPECT_EQ(seen[1].mode, 1);
  EXPECT_EQ(seen[2].mode, 0);  // db.set.transaction afterwards: the session stays the shared one
  EXPECT_EQ(seen[3].session, "otsdbs0006");
  EXPECT_EQ(seen[4].trans, seen[3].trans);
  EXPECT_EQ(seen[4].mode, 1);  // asked for, but looked at only when the session is made
}

// db.permission with and without a column gives the layer's answer for the table or the column;
// an empty or unknown column name asks for the table.
TEST_F(Sessions, PermissionOfTheTableAndOfAColumn) {
  RunText(Program("db_permission"), "otsdbp0001");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  dd_table *t = get_dd_table("tcitm001");
  ASSERT_NE(t, nullptr);
  int table = vdb_permission_query(t, 0, 0, nullptr);
  int column = vdb_permission_query(t, 0, 0, get_dd_column("tcitm001.num"));
  EXPECT_EQ(results, (std::vector<int32_t>{table, table, column, table}));
}

// A user with a role: with the role trace of the process on (debug flag 0x20000000) each role a
// permission question asks and each key it has go to the performance trace as its text lines,
// the base library's role lines with them; the answers are the role's.
class RoleTraces : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    std::string root = vm_test::RunInst().root.path();
    std::filesystem::create_directories(root + "/lib/roles/db/c");
    ntv_test::WriteFile(root + "/lib/roles/db/c/clerk", "clerk\ntcitm001:*:R\ntcitm001.num:*:W\n");
    al_user_env().usertype = 'U';
    al_user_env().roles = role_list_;
    vlat_reset_for_test();
    vlat_init(1);
    trace_path_ = root + "/trace.vlat";
    std::remove(trace_path_.c_str());
    vlat_set_logfile(trace_path_.c_str());
    trace_set_mask(TRACE_PROC, 1);
    vsh_debug_flags |= DBG_AMS;
    SetUpLayer();
    builtin_install("tan", record);
    results.clear();
  }
  void TearDown() override {
    vsh_debug_flags &= ~DBG_AMS;
    DbTest::TearDown();
    vlat_reset_for_test();
    al_user_env().usertype = 'S';
    al_user_env().roles = nullptr;
  }
  // The text lines of the trace file.
  std::vector<std::string> TraceLines() {
    vlat_close();
    std::string bytes = ntv_test::ReadFile(trace_path_);
    std::vector<std::string> lines;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t at = 0; at + 12 <= bytes.size();) {
      size_t length = size_t(p[at + 10] << 8 | p[at + 11]);
      const unsigned char *d = p + at + 12;
      if ((p[at + 8] << 8 | p[at + 9]) == TRACE_PROC && (d[0] << 8 | d[1]) == TRACE_PROC_MARK && length > 14)
        lines.emplace_back(reinterpret_cast<const char *>(d + 14));
      at += 12 + length;
    }
    return lines;
  }
  char role_list_[8] = "clerk";
  std::string trace_path_;
};

TEST_F(RoleTraces, ThePermissionQuestionsOfAProgramAreTraced) {
  RunText(Program("db_permission"), "otsdbp0002");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(results, (std::vector<int32_t>{2, 2, 8, 2}));  // R for the table, W for the column
  std::vector<std::string> lines = TraceLines();
  auto count = [&](const std::string &line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(count("ROLE: role name clerk      type Table  : Get Role          :   \n"), 4);
  EXPECT_EQ(count("ROLE: role name clerk      type Table  : Look for Perm     : \"tcitm001:*\"\n"), 3);
  auto perm = [](std::string key) { return "PERM: " + key + std::string(45 - key.size(), ' ') + " for    : \"clerk\"\n"; };
  EXPECT_EQ(count(perm("tcitm001:*")), 3);
  EXPECT_EQ(count(perm("tcitm001.num:*")), 1);
  EXPECT_EQ(count("ROLE: role name clerk      type Table  : Look for Perm     : \"tcitm001.num:*\"\n"), 1);
  // The base library's line of the same lookup (its key in single quotes).
  EXPECT_GE(count("ROLE: role name clerk      type Table  : Look for Perm     : 'tcitm001:*'\n"), 3);
}

}  // namespace
