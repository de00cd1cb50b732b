// Table and database commands over a recording layer: which command reaches the layer in which
// transaction state, the open of the table before it, the transaction a command starts and
// aborts again, the missing definition of EXE_TBL_CNTR, and EXE_DB_CNTR's commit, abort,
// read-only start, not-active checks and audit commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/captured_log.h"

using namespace dbs_test;

namespace {

int32_t open_code = 0;    // what the open-table slot answers (0: opened)
int32_t action_code = 0;  // what the table-action slot answers

class TableCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dbms_operations &server = FreshServer();
    server.slots.open_table = [](dbs_cursor *) {
      Calls().push_back("open");
      if (!open_code) return 0;
      dbs_errno = open_code;
      return -1;
    };
    server.slots.table_action = [](dbs_cursor *, uint32_t command, int32_t *argument) {
      Calls().push_back("table " + std::to_string(command & 0xFF) + " " + std::to_string(*argument));
      if (!action_code) return 0;
      dbs_errno = action_code;
      return -1;
    };
    open_code = action_code = 0;
    ASSERT_EQ(Exchange(SendCompnr()).code.code, 0);
    ASSERT_EQ(Exchange(AttServer()).att_server.code, 0);
    DbpReply s = Exchange(AttSession("tables"));
    session_ = s.att_session.session;
    DbpRequest dd;
    dd.type = DBP_DD_INFO_TABLE;
    dd.dd_info = dd_test::Info("ttadv304");
    dd.dd_info.session = session_;
    ASSERT_EQ(Exchange(dd).code.code, 0);
    Calls().clear();
  }
  void TearDown() override { dbs_detach_server(dbs_server); }

  DbpTblCntrReply Table(int32_t action, int32_t argument = 0, const char *table = "ttadv304") {
    DbpRequest r;
    r.type = DBP_EXE_TBL_CNTR;
    r.tbl_cntr = {session_, {}, 100, action, argument, 1};
    std::snprintf(r.tbl_cntr.table, sizeof r.tbl_cntr.table, "%s", table);
    return Exchange(r).tbl_cntr;
  }
  DbpDbCntrReply Db(int32_t command) {
    DbpRequest r;
    r.type = DBP_EXE_DB_CNTR;
    r.db_cntr = {session_, command, {7, 8, 9}};
    return Exchange(r).db_cntr;
  }
  uint32_t Status() { return dbs_find_session(session_)->status; }

  int32_t session_ = 0;
};

TEST_F(TableCommands, OpenFailuresThatCreateAndDropGoOnWith) {
  struct Case {
    int32_t action, argument, open;
    int32_t code;
    const char *calls;
  } cases[] = {
      {0xc004, 0, DBS_E_NO_TABLE, 0, "open table 4 0"},             // create: the table is not there yet
      {0xc004, 0, DBS_E_CORRUPT_DD, DBS_E_CORRUPT_DD, "open"},      // create over a table unlike its definition
      {0xc006, 0, DBS_E_CORRUPT_DD, 0, "open table 6 0"},           // drop: a table unlike its definition
      {0xc006, 0, DBS_E_NO_TABLE, DBS_E_NO_TABLE, "open"},          // drop of no table
      {0x6005, 0, DBS_E_NO_TABLE, DBS_E_NO_TABLE, "open"},          // clear of no table
      {0x6005, 0, DBS_E_CORRUPT_DD, DBS_E_CORRUPT_DD, "open"},
      {0x6007, 1, DBS_E_CORRUPT_DD, 0, "open table 7 1"},           // the dedicated lock: as drop
      {0x6007, 1, DBS_E_NO_TABLE, DBS_E_NO_TABLE, "open"},
      {0x6007, 0, DBS_E_CORRUPT_DD, DBS_E_CORRUPT_DD, "open"},      // the lock in a transaction
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + " " + std::to_string(c.argument) + " " + std::to_string(c.open));
    SetUp();
    open_code = c.open;
    EXPECT_EQ(Table(c.action, c.argument).code, c.code);
    EXPECT_EQ(Joined(), c.calls);
    TearDown();
  }
}

TEST_F(TableCommands, TransactionStatesThatRefuseACommand) {
  struct Case {
    const char *name;
    int32_t before;  // a database command first (0: none)
    int32_t action, argument;
    int32_t code;
  } cases[] = {
      {"not in a read-only transaction", 0x8002, 0x4004, 0, DBS_E_READ_ONLY},
      {"no transaction may run", 6, 0xc006, 0, DBS_E_IN_TRANSACTION},
      {"lock 0 without a table lock", 6, 0x6007, 0, DBS_E_IN_TRANSACTION},
      {"lock 1 in a transaction", 6, 0x6007, 1, 0},
      {"count in a transaction", 6, 0x0008, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(Db(c.before).code, 0);
    Calls().clear();
    EXPECT_EQ(Table(c.action, c.argument).code, c.code);
    EXPECT_EQ(Joined().find("table ") != std::string::npos, c.code == 0) << Joined();
    TearDown();
  }
}

// A clear that commits must not take the transaction's changes along.
TEST_F(TableCommands, ClearThatCommitsIsRefusedWhileTheTransactionHoldsChanges) {
  EXPECT_EQ(Table(0x6005, 1).code, 0) << "no transaction yet";
  EXPECT_EQ(Table(0x6005, 0).code, 0);
  EXPECT_TRUE(Status() & DBS_TRANS_UPDATED);
  EXPECT_EQ(Table(0x6005, 1).code, DBS_E_IN_TRANSACTION);
}

TEST_F(TableCommands, AFailingCommandAbortsTheTransactionItStarted) {
  action_code = 304;
  EXPECT_EQ(Table(0x6005).code, 304);
  EXPECT_EQ(Joined(), "open transaction 6 table 5 0 transaction 3");
  EXPECT_EQ(Status() & DBS_TRANS_FLAGS, 0u);
  // A transaction that runs already is left to its owner.
  ASSERT_EQ(Db(6).code, 0);
  Calls().clear();
  EXPECT_EQ(Table(0x6005).code, 304);
  EXPECT_EQ(Joined(), "table 5 0");
  EXPECT_TRUE(Status() & DBS_TRANS_STARTED);
}

TEST_F(TableCommands, BytesOfNoCommandNeverReachTheLayer) {
  for (int32_t action : {0xc000, 0x000a, 0x000e, 0x00ff}) {
    ntv_test::CapturedLog log;
    EXPECT_EQ(Table(action).code, DBS_E_ILLEGAL_STATE) << action;
    EXPECT_EQ(Joined(), "");
    EXPECT_TRUE(log.holds("Illegal table operation " + std::to_string(action & 0xFF)));
  }
}

TEST_F(TableCommands, ArgumentComesBackAndLockSetsTheTableLock) {
  dbs_server->slots.table_action = [](dbs_cursor *, uint32_t command, int32_t *argument) {
    if ((command & 0xFF) == 8) *argument = 42;
    return 0;
  };
  EXPECT_EQ(Table(0x6007, 0).code, 0);
  EXPECT_TRUE(Status() & DBS_TRANS_TABLE_LOCK);
  EXPECT_EQ(Table(0x6007, 0).code, 0) << "a second lock while the lock is held";
  DbpTblCntrReply count = Table(0x0008, 5);
  EXPECT_EQ(count.code, 0);
  EXPECT_EQ(count.argument, 42);
  EXPECT_EQ(Db(1).code, 0);
  EXPECT_EQ(Status() & DBS_TRANS_FLAGS, 0u);
}

TEST_F(TableCommands, AMissingDefinitionIsListedInTheReply) {
  DbpTblCntrReply r = Table(0x6005, 0, "ttadv310");
  EXPECT_EQ(r.code, DBS_E_DD_MISSING);
  ASSERT_EQ(r.missing.size(), 1u);
  EXPECT_STREQ(r.missing[0].name, "ttadv310");
  EXPECT_EQ(r.missing[0].company, 100);
}

TEST_F(TableCommands, NotActiveChecksOfEveryTransactionState) {
  struct Case {
    const char *name;
    int32_t before;  // 0: none, 6: a transaction, 0x6005: a transaction with changes
    int32_t code;
  } cases[] = {
      {"no transaction", 0, 0},
      {"a transaction without changes", 6, DBS_E_NOT_UPDATED},
      {"a transaction with changes", 0x6005, DBS_E_IN_TRANSACTION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.before == 6) {
      ASSERT_EQ(Db(6).code, 0);
    }
    if (c.before == 0x6005) {
      ASSERT_EQ(Table(0x6005).code, 0);
    }
    EXPECT_EQ(Db(0x8005).code, c.code);
    EXPECT_EQ(Db(0x8002).code, c.before ? DBS_E_IN_TRANSACTION : 0) << "the read-only start likewise";
    TearDown();
  }
}

TEST_F(TableCommands, CommitAbortAndTheAuditCommands) {
  struct Case {
    int32_t command;
    const char *event;  // what reaches the layer
  } cases[] = {{1, "transaction 1"}, {3, "transaction 3"}, {7, "transaction 1"}, {8, "transaction 3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    SetUp();
    ASSERT_EQ(Table(0x6005).code, 0);
    Calls().clear();
    DbpDbCntrReply r = Db(c.command);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Joined(), c.event);
    EXPECT_EQ(Status() & DBS_TRANS_FLAGS, 0u);
    if (c.command == 1 || c.command == 7) {
      EXPECT_EQ(r.audit[0], -1) << "no changed-row list outside shared-DD mode";
    }
    Calls().clear();
    EXPECT_EQ(Db(c.command).code, 0) << "no transaction: nothing to end";
    EXPECT_EQ(Joined(), "");
    TearDown();
  }
}

// In shared-DD mode a commit answers the three words it was sent and the rows the layer noted as
// changed during the transaction; an abort drops the notes.
TEST_F(TableCommands, SharedDefinitionsCommitWithTheChangedRows) {
  dbs_server_flags |= DBS_SHARED_DD;
  auto note = [&](const char *table, uint16_t company, uint16_t second, int32_t value) {
    ASSERT_EQ(dbs_note_commit_entry(dbs_find_session(session_), table, company, second, value), 0);
  };
  ASSERT_EQ(Db(6).code, 0);
  note("ttadv304", 100, 2, 42);
  DbpDbCntrReply r = Db(1);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::vector<int32_t>(r.audit, r.audit + 3), std::vector<int32_t>({7, 8, 9}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_STREQ(r.notes[0].table, "ttadv304");
  EXPECT_EQ(r.notes[0].company, 100);
  EXPECT_EQ(r.notes[0].second, 2);
  EXPECT_EQ(r.notes[0].value, 42);
  ASSERT_EQ(Db(6).code, 0);
  note("ttadv310", 100, 0, 1);
  EXPECT_EQ(Db(3).code, 0);
  ASSERT_EQ(Db(6).code, 0);
  r = Db(7);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.audit[0], 7) << "the audit commit answers as the commit";
  EXPECT_TRUE(r.notes.empty()) << "the abort dropped its notes";
  dbs_server_flags &= ~DBS_SHARED_DD;
}

// The notes of a transaction travel in the order the layer noted them; outside shared-DD mode
// the layer notes nothing (nothing would send or free the notes).
TEST_F(TableCommands, CommitNotesInNotingOrderAndOnlyWithSharedDefinitions) {
  dbs_session *s = dbs_find_session(session_);
  ASSERT_EQ(dbs_note_commit_entry(s, "ttadv304", 100, 0, 1), 0);
  EXPECT_EQ(s->commit_entries, nullptr);
  dbs_server_flags |= DBS_SHARED_DD;
  ASSERT_EQ(Db(6).code, 0);
  const char *tables[] = {"ttadv304", "ttadv310", "tccom100"};
  for (int i = 0; i < 3; i++) ASSERT_EQ(dbs_note_commit_entry(s, tables[i], uint16_t(100 + i), 0, i), 0);
  DbpDbCntrReply r = Db(1);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.notes.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(r.notes[i].table, tables[i]);
    EXPECT_EQ(r.notes[i].company, 100 + i);
    EXPECT_EQ(r.notes[i].value, i);
  }
  EXPECT_EQ(s->commit_entries, nullptr) << "the commit freed its notes";
  dbs_server_flags &= ~DBS_SHARED_DD;
}

}  // namespace
