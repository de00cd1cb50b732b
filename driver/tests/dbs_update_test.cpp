// Buffered updates over a layer of the tests: the entries of several tables run in the order of
// their sequence numbers, the missing list stays within 256 entries and asks for the rest next
// time, an update without net change writes nothing, and the lock retry schedules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/al_res.h"
#include "driver/dbs_log.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_session.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "driver/tests/dbs_fake_sql.h"
#include "driver/tests/dbs_rows_fixture.h"
#include "tests/test_util.h"

using namespace dbs_test;
using rows_test::Entry;
using rows_test::Row;

namespace {

enum : int32_t { INSERT = 1, DELETE = 2, LOAD = 3, UPDATE = 4 };

std::vector<int> sleeps;

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    dbms_operations &server = FreshServer();
    fake_sql::Install(&server);
    server.caps.array_mode = 2;  // arrays as element columns, as both layers have them
    server.caps.array_separator = server.caps.split_separator = server.caps.internal_prefix = '_';
    ASSERT_EQ(Exchange(SendCompnr()).code.code, 0);
    ASSERT_EQ(Exchange(AttServer()).att_server.code, 0);
    session_ = Exchange(AttSession("updates")).att_session.session;
    for (const char *table : {"ttadv304", "ttadv310"}) ASSERT_EQ(Define(dd_test::Info(table)), 0) << table;
    sleeps.clear();
    dbs_retry_set_sleep_for_test([](int ms) { sleeps.push_back(ms); });
    dbs_retry_reset();
    Calls().clear();
  }
  void TearDown() override {
    dbs_retry_set_sleep_for_test(nullptr);
    dbs_detach_server(dbs_server);
  }

  // A driver resource set as a resource file would (its change callback run).
  void Set(const char *name, const std::string &value) {
    AlResource *r = al_find_resource(name, 0);
    ASSERT_NE(r, nullptr) << name;
    ASSERT_EQ(al_set_resource_value(r, value.c_str(), 1), 0);
    if (r->on_change) r->on_change();
  }
  int32_t Define(DbpDdInfoTable info) {
    DbpRequest r;
    r.type = DBP_DD_INFO_TABLE;
    r.dd_info = std::move(info);
    r.dd_info.session = session_;
    return Exchange(r).code.code;
  }
  DbpExeUpdateReply Update(const std::vector<DbpUpdateEntry> &blocks) {
    DbpRequest r;
    r.type = DBP_EXE_UPDATE;
    r.exe_update = {session_, blocks};
    return Exchange(r).exe_update;
  }
  Row R(const char *table, const std::string &code, int qty = 0) {
    Row row(dbs_find_dd(table, 100));
    row.text(std::string(table) == "ttadv304" ? "code" : "order", code);
    if (std::string(table) == "ttadv304") row.number("qty", qty);
    return row;
  }

  int32_t session_ = 0;
};

TEST_F(Updates, EntriesOfSeveralTablesRunInSequenceOrder) {
  DbpExeUpdateReply r = Update({rows_test::Block("ttadv304", 100, {{1, INSERT, 0, R("ttadv304", "a1").bytes()},
                                                                   {3, INSERT, 0, R("ttadv304", "a3").bytes()},
                                                                   {4, INSERT, 0, R("ttadv304", "a4").bytes()}}),
                                rows_test::Block("ttadv310", 100, {{2, INSERT, 0, R("ttadv310", "b2").bytes()},
                                                                   {5, INSERT, 0, R("ttadv310", "b5").bytes()}})});
  EXPECT_EQ(r.code, 0);
  std::string inserts;
  for (const std::string &call : Calls())
    if (call.rfind("insert", 0) == 0) inserts += call + "; ";
  EXPECT_EQ(inserts, "insert ttadv304 a1; insert ttadv310 b2; insert ttadv304 a3; insert ttadv304 a4; "
                     "insert ttadv310 b5; ");
}

TEST_F(Updates, AnUpdateWithoutNetChangeWritesNothing) {
  ntv_test::TempDir dir;
  Set("dbslog_name", dir.file("dbs.log"));
  Set("dbslog", "01000");  // DEBUG
  Row a = R("ttadv304", "a", 1);
  ASSERT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, INSERT, 0, a.bytes()}})}).code, 0);
  Calls().clear();
  Row counted = Row(a).number("Refcntd", 5);  // the counters are not the shell's to change
  EXPECT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, LOAD, 0, a.bytes()}, {2, UPDATE, 0, counted.bytes()}})}).code,
            0);
  EXPECT_EQ(Joined().find("update"), std::string::npos) << Joined();
  EXPECT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, LOAD, 0, a.bytes()}, {2, UPDATE, 0, Row(a).number("qty", 2).bytes()}})}).code, 0);
  EXPECT_NE(Joined().find("update ttadv304 a (1)"), std::string::npos) << "the changed column alone";
  dbs_log_close();
  EXPECT_NE(ntv_test::ReadFile(dir.file("dbs.log")).find("\ndo_act_sql_update: update SKIPPED (no net change)"),
            std::string::npos);
}

TEST_F(Updates, LockRetriesFollowTheirSchedule) {
  ASSERT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, INSERT, 0, R("ttadv304", "a").bytes()}})}).code, 0);
  struct Case {
    const char *text;  // resource lock_retry
    int runs;
    std::vector<int> sleeps;
  } cases[] = {
      {"0", 11, {100, 100, 100, 100, 100, 500, 500, 500, 500, 500}},  // the default
      {"3,50", 4, {50, 50, 50}},
      {"2 10 1 20", 4, {10, 10, 20}},
      {"2,0", 1, {}},  // a sleep of 0 ends the retries
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Set("lock_retry", c.text);
    dbs_retry_reset();
    sleeps.clear();
    fake_sql::Executes() = 0;
    fake_sql::ExecFailure() = 107;
    DbpExeUpdateReply r = Update({rows_test::Block("ttadv304", 100, {{1, DELETE, 0, R("ttadv304", "a").bytes()}})});
    fake_sql::ExecFailure() = 0;
    EXPECT_EQ(r.code, 520);
    EXPECT_EQ(r.error, 107);
    EXPECT_EQ(fake_sql::Executes(), c.runs);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

// The packet trace (TT_SQL_TRACE bit 0x4000) shows the fields of the request as they are read and
// of the reply as it is written.
TEST_F(Updates, ThePacketTraceShowsTheFieldsOfRequestAndReply) {
  ntv_test::TempDir dir;
  Set("dbslog_name", dir.file("dbs.log"));
  Set("dbslog", "02000");  // QPS
  dbs_server->res.tt_sql_trace = 0x4000;
  EXPECT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, INSERT, 0, R("ttadv304", "a").bytes()}}),
                    rows_test::Block("ttadv310", 100, {{2, INSERT, 0, R("ttadv310", "b").bytes()}})})
                .code,
            0);
  EXPECT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, DELETE, 0, R("ttadv304", "zz").bytes()}})}).code, 520);
  dbs_server->res.tt_sql_trace = 0;
  dbs_log_close();
  std::string log = ntv_test::ReadFile(dir.file("dbs.log"));
  EXPECT_NE(log.find("(Bu2)2 (M8)ttadv304 (Bu2)100 (M8)ttadv310 (Bu2)100 "), std::string::npos) << log;
  EXPECT_NE(log.find("(bu4)0 "), std::string::npos) << log;
  EXPECT_NE(log.find("(Bu2)1 (M8)ttadv304 (Bu2)100 "), std::string::npos) << log;
  EXPECT_NE(log.find("(bu4)520 (bu4)111 (m8)ttadv304 (bu2)100 (bu4)0 "), std::string::npos) << log;
}

// A block whose image does not fit its table fails the request, and the blocks read before it do
// not run with the next one.
TEST_F(Updates, ADamagedImageFailsTheWholeRequest) {
  DbpUpdateEntry good = rows_test::Block("ttadv304", 100, {{1, INSERT, 0, R("ttadv304", "a").bytes()}});
  DbpUpdateEntry bad = rows_test::Block("ttadv310", 100, {{2, INSERT, 0, R("ttadv310", "b").bytes()}});
  bad.actions.bytes.resize(bad.actions.bytes.size() / 2);
  EXPECT_EQ(Update({good, bad}).code, DBS_E_CORRUPT_DD);
  EXPECT_EQ(Update({}).code, 0);
  EXPECT_EQ(Joined().find("insert"), std::string::npos) << Joined();
}

// A read-only transaction takes no buffered update; its end lets them in again.
TEST_F(Updates, AReadOnlyTransactionRefusesBufferedUpdates) {
  DbpRequest db;
  db.type = DBP_EXE_DB_CNTR;
  db.db_cntr = {session_, 2, {}};
  ASSERT_EQ(Exchange(db).db_cntr.code, 0);
  DbpUpdateEntry block = rows_test::Block("ttadv304", 100, {{1, INSERT, 0, R("ttadv304", "a").bytes()}});
  Calls().clear();
  EXPECT_EQ(Update({block}).code, DBS_E_READ_ONLY);
  EXPECT_EQ(Joined().find("insert"), std::string::npos) << Joined();
  db.db_cntr.command = 3;
  ASSERT_EQ(Exchange(db).db_cntr.code, 0);
  EXPECT_EQ(Update({block}).code, 0);
  EXPECT_NE(Joined().find("insert ttadv304 a"), std::string::npos) << Joined();
}

// An abort drops the blocks that wait for their definitions.
TEST_F(Updates, AbortDropsTheDeferredBlocks) {
  DbpUpdateEntry block = rows_test::Block("ttone001", 100, {{1, INSERT, 0, rows_test::ShellRow("ttone001")}});
  EXPECT_EQ(Update({block}).code, DBS_E_DD_MISSING);
  DbpRequest abort;
  abort.type = DBP_EXE_DB_CNTR;
  abort.db_cntr = {session_, 3, {}};
  ASSERT_EQ(Exchange(abort).db_cntr.code, 0);
  ASSERT_EQ(Define(dd_test::Info("ttone001")), 0);
  Calls().clear();
  EXPECT_EQ(Update({}).code, 0);
  EXPECT_EQ(Joined().find("insert"), std::string::npos) << Joined();
}

// A table referred to by 300 tables the driver lacks: each 513 lists at most 256 of them, and
// the next one the tables not asked for yet.
TEST_F(Updates, TheMissingListStaysWithin256) {
  DbpDdInfoTable many = dd_test::Info("ttone001");
  std::snprintf(many.table, sizeof many.table, "ttmany");
  for (int i = 0; i < 300; i++) {
    DbpDdReferrer r{};
    std::snprintf(r.name, sizeof r.name, "tx%03d.code", i);
    r.mode = 0x40;  // deleting cascades into the referring rows
    many.referrers.push_back(r);
  }
  ASSERT_EQ(Define(many), 0);
  dbs_dd *dd = dbs_find_dd("ttmany", 100);
  ASSERT_NE(dd, nullptr);
  Row row(dd);
  DbpUpdateEntry block{};
  std::snprintf(block.table, sizeof block.table, "ttmany");
  block.company = 100;
  {
    RDS *rds = dbs_dub_create(dd);
    std::vector<uint8_t> record(size_t(rds->row_size));
    dbs_put_be32(&record[0], 1);
    dbs_put_be32(&record[4], INSERT);
    std::memcpy(&record[12], row.bytes().data(), size_t(dd->row_len));
    rds_append_row(rds, record.data());
    block.actions.rows = uint32_t(rds->tot_entry);
    block.actions.bytes.resize(size_t(rds->tot_bytes));
    rds_read(rds, 0, block.actions.bytes.data(), rds->tot_bytes);
    rds_free(rds);
  }
  DbpExeUpdateReply r = Update({block});
  EXPECT_EQ(r.code, DBS_E_DD_MISSING);
  ASSERT_EQ(r.missing.size(), 256u);
  EXPECT_STREQ(r.missing.front().name, "tx000");
  EXPECT_STREQ(r.missing.back().name, "tx255");
  // The shell sends the tables it was asked for.
  for (int i = 0; i < 256; i++) {
    DbpDdInfoTable tx = dd_test::Info("ttone001");
    std::snprintf(tx.table, sizeof tx.table, "tx%03d", i);
    ASSERT_EQ(Define(tx), 0);
  }
  r = Update({});
  EXPECT_EQ(r.code, DBS_E_DD_MISSING);
  ASSERT_EQ(r.missing.size(), 44u);
  EXPECT_STREQ(r.missing.front().name, "tx256");
  EXPECT_STREQ(r.missing.back().name, "tx299");
}

}  // namespace
