// Rows on SQLite and PostgreSQL: buffered updates of the shell's action stores (EXE_UPDATE) run as
// inserts, updates and deletes, reads by primary key (EXE_ROW_CNTR), lock retries, a block that
// waits for its table's definition, and a scripted series of actions against the same series in
// plain SQL on the engine's own client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/al_num.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_role.h"
#include "driver/dbs_rowact.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"

using namespace engine_test;
using rows_test::Entry;
using rows_test::Row;

namespace {

constexpr int32_t kCreateTable = 0xc004;
enum : int32_t { INSERT = 1, DELETE = 2, LOAD = 3, UPDATE = 4 };

std::vector<int> sleeps;

class RowEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    // ttadv310 refers to ttadv304: changes of ttadv304 need both definitions.
    for (const char *table : {"ttadv304", "ttadv310"}) {
      if (std::string(table) == "ttadv310" && without_referrer_) continue;
      ASSERT_EQ(Define(table), 0);
      ASSERT_EQ(Table(kCreateTable, table).code, 0);
    }
    dd_ = Dd("ttadv304");
    sleeps.clear();
    dbs_retry_set_sleep_for_test([](int ms) { sleeps.push_back(ms); });
  }
  void TearDown() override {
    dbs_retry_set_sleep_for_test(nullptr);
    dbs_roles_reset();
    EngineTest::TearDown();
  }

  Row R(const std::string &code, int qty = 0) const { return std::move(Row(dd_).text("code", code).number("qty", qty)); }
  DbpExeUpdateReply Run(const std::vector<Entry> &entries, int32_t session = 0, const char *table = "ttadv304") {
    return Update({rows_test::Block(table, 100, entries)}, session);
  }
  std::string Rows(const char *table = "ttadv304_100") {
    return Cli(std::string("SELECT code, qty, CAST(amount * 100 AS INTEGER), hist_2, CAST(rate * 100 AS INTEGER), "
                           "\\\"Refcntd\\\", \\\"Refcntu\\\" FROM ") +
               table + " ORDER BY code");
  }

  dbs_dd *dd_ = nullptr;
  bool without_referrer_ = false;
};

class RowEngineAlone : public RowEngine {
 protected:
  void SetUp() override {
    without_referrer_ = true;
    RowEngine::SetUp();
  }
};

// The update pair: kind 3 carries the old row, kind 4 the row it becomes.
TEST_P(RowEngine, BufferedActionsBecomeInsertsUpdatesAndDeletes) {
  EXPECT_EQ(Run({{1, INSERT, 0, R("a", 1).bytes()},
                 {2, INSERT, 0, R("b", 2).real("amount", 2.5).number("hist", 7, 2).bytes()},
                 {3, INSERT, 0, R("c", 3).real("rate", 1.25).number("Refcntd", 9).bytes()}})
                .code,
            0);
  EXPECT_EQ(Rows(), "") << "nothing is committed yet";
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Rows(), "a     |1|0|0|0|0|0\nb     |2|250|7|0|0|0\nc     |3|0|0|125|0|0\n") << "inserts clear the counters";
  Row b = R("b", 2).real("amount", 2.5).number("hist", 7, 2);
  EXPECT_EQ(Run({{1, LOAD, 0, b.bytes()}, {2, UPDATE, 0, Row(b).number("qty", 20).bytes()},
                 {3, DELETE, 0, R("c", 3).real("rate", 1.25).bytes()}})
                .code,
            0);
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Rows(), "a     |1|0|0|0|0|0\nb     |20|250|7|0|0|0\n");
}

// With the plain-table option (shared-DD mode) every action is a row command of the layer.
TEST_P(RowEngine, PlainTablesTakeTheLayersRowCommands) {
  dbs_server_flags |= DBS_SHARED_DD;
  Row b = R("b", 2);
  EXPECT_EQ(Run({{1, INSERT, 0, R("a", 1).bytes()}, {2, INSERT, 0, b.bytes()}, {3, INSERT, 0x10, b.bytes()}}).code, 0);
  EXPECT_EQ(Run({{1, LOAD, 0, b.bytes()}, {2, UPDATE, 0, R("b", 5).bytes()}, {3, DELETE, 0, R("a", 1).bytes()},
                 {4, DELETE, 0x4, R("zz").bytes()}})
                .code,
            0);
  EXPECT_EQ(Db(1), 0);
  dbs_server_flags &= ~DBS_SHARED_DD;
  EXPECT_EQ(Rows(), "b     |5|0|0|0|0|0\n");
}

TEST_P(RowEngine, FailingEntriesAnswerTheirErrorRecord) {
  ASSERT_EQ(Run({{1, INSERT, 0, R("a", 1).bytes()}}).code, 0);
  struct Case {
    const char *name;
    Entry entry;
    int32_t code, error;  // the reply code and the error of its record
  } cases[] = {
      {"delete of no row", {1, DELETE, 0, R("zz").bytes()}, 520, 111},
      {"tolerated with 0x4", {1, DELETE, 0x4, R("zz").bytes()}, 0, 0},
      {"duplicate", {1, INSERT, 0, R("a", 1).bytes()}, 520, 100},
      {"tolerated with 0x10", {1, INSERT, 0x10, R("a", 1).bytes()}, 0, 0},
      {"a duplicate sent at once is its own answer", {1, INSERT, 0x1, R("a", 1).bytes()}, 100, 0},
      {"row changed after its delayed lock", {1, DELETE, 0, R("a", 5).bytes()}, 520, 201},
      {"tolerated with 0x40", {1, DELETE, 0x40, R("a", 5).bytes()}, 0, 0},
      {"no action of that code", {1, 12, 0, R("a").bytes()}, 520, DBS_E_ILLEGAL_STATE},
      {"nor of code 0", {1, 0, 0x4, R("a").bytes()}, 520, DBS_E_ILLEGAL_STATE},
      {"action 8 does nothing", {1, 8, 0, R("zz").bytes()}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == 0 && c.entry.action == DELETE) {
      ASSERT_EQ(Run({{1, INSERT, 0x10, R("a", 1).bytes()}}).code, 0);
    }
    DbpExeUpdateReply r = Run({c.entry});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.error, c.error);
    if (c.code == 520) {
      EXPECT_STREQ(r.table, "ttadv304");
      EXPECT_EQ(r.company, 100);
    }
  }
  EXPECT_EQ(Db(3), 0);
}

TEST_P(RowEngine, ReadsByPrimaryKey) {
  Row a = R("a", 4).real("amount", -1.5).text("desc", "the first row");
  ASSERT_EQ(Run({{1, INSERT, 0, a.bytes()}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  Cli("UPDATE ttadv304_100 SET \\\"Refcntd\\\" = 3, \\\"Refcntu\\\" = 0");
  DbpRowCntrReply read = Read(0, "ttadv304", a.key());
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.row, a.image()) << "the counters read as 0";
  EXPECT_EQ(Read(1, "ttadv304", a.key()).row, a.image());
  EXPECT_EQ(Db(3), 0);
  DbpRowCntrReply none = Read(0, "ttadv304", R("zz").key());
  EXPECT_EQ(none.code, DBS_E_NO_RECORD);
  EXPECT_TRUE(none.row.empty());
  EXPECT_EQ(Read(0, "ttadv304", {'a'}).code, DBS_E_ILLEGAL_ARGUMENT) << "a key shorter than the primary key";

  // The counter checks, the message naming the key.
  dbs_server->res.enable_refmsg = 1;
  ntv_test::CapturedLog log;
  for (int32_t code : {3, 5, 7}) EXPECT_EQ(Read(code, "ttadv304", a.key()).code, DBS_E_REFERENCE) << code;
  EXPECT_TRUE(log.holds("Refcntd = 3 for ttadv304 ( key `a     ` ) => can't delete")) << ntv_test::CapturedText();
  EXPECT_EQ(Read(6, "ttadv304", a.key()).code, 0) << "Refcntu is 0";
  EXPECT_EQ(Db(3), 0) << "the reads' transaction ends before another writer comes";
  Cli("UPDATE ttadv304_100 SET \\\"Refcntd\\\" = 0, \\\"Refcntu\\\" = 2");
  for (int32_t code : {4, 6, 8}) EXPECT_EQ(Read(code, "ttadv304", a.key()).code, DBS_E_REFERENCE) << code;
  EXPECT_TRUE(log.holds("Refcntu = 2 for ttadv304 ( key `a     ` ) => can't update")) << ntv_test::CapturedText();
  EXPECT_EQ(Read(5, "ttadv304", a.key()).code, 0) << "Refcntd is 0 now";
  EXPECT_EQ(Read(2, "ttadv304", a.key()).code, DBS_E_ILLEGAL_ARGUMENT) << "no check of code 2";

  // A row the user may not read is no row.
  dbs_permissions_refused();  // a user restricted to nothing
  EXPECT_EQ(Read(0, "ttadv304", a.key()).code, DBS_E_NO_RECORD);
}

// Each read's reply holds only its own outcome, read after read: the row, the missing list.
TEST_P(RowEngine, EveryReadAnswersOnlyForItself) {
  Row a = R("a", 4);
  ASSERT_EQ(Run({{1, INSERT, 0, a.bytes()}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  for (int round = 0; round < 2; ++round) {
    DbpRowCntrReply unknown = Read(0, "ttnone01", a.key());
    EXPECT_EQ(unknown.code, DBP_E_NO_DD) << round;
    ASSERT_EQ(unknown.missing.size(), 1u) << round;
    EXPECT_STREQ(unknown.missing[0].name, "ttnone01");
    EXPECT_TRUE(unknown.row.empty());
    DbpRowCntrReply found = Read(0, "ttadv304", a.key());
    EXPECT_EQ(found.code, 0) << round;
    EXPECT_EQ(found.row, a.image());
    EXPECT_TRUE(found.missing.empty()) << round;
    DbpRowCntrReply none = Read(0, "ttadv304", R("zz").key());
    EXPECT_EQ(none.code, DBS_E_NO_RECORD) << round;
    EXPECT_TRUE(none.row.empty()) << round;
  }
  EXPECT_EQ(Db(3), 0);
}

// A client whose reals are of another format (ATT_SERVER's file format): the key of a read by
// primary key comes in that format and the row goes back in it, each element of an array too.
TEST_P(RowEngine, RealsTravelInTheClientsFormat) {
  ASSERT_EQ(Define("ttflt001"), 0);
  ASSERT_EQ(Table(kCreateTable, "ttflt001").code, 0);
  const dbs_dd *dd = Dd("ttflt001");
  Row row = std::move(Row(dd).text("code", "k").real("amount", 2.5).real("rates", 0.5, 1).real("rates", 1.5, 2).real("rates", -2, 3));
  ASSERT_EQ(Run({{1, INSERT, 0, row.bytes()}}, 0, "ttflt001").code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT code, amount, rates_1, rates_2, rates_3 FROM ttflt001_100"), postgres_ ? "k     |2.5|0.5|1.5|-2\n" : "k     |2.5|0.5|1.5|-2.0\n");
  auto reversed = [](std::vector<uint8_t> bytes, size_t at, size_t width) {
    std::reverse(bytes.begin() + long(at), bytes.begin() + long(at + width));
    return bytes;
  };
  const dbs_column *amount = dbs_dict_find_column(dd, "amount"), *rates = dbs_dict_find_column(dd, "rates");
  std::vector<uint8_t> key = reversed(row.key(), size_t(dbs_column_full_length(dbs_dict_find_column(dd, "code"))), 8);
  std::vector<uint8_t> image = reversed(row.image(), size_t(amount->offset), 8);
  for (int k = 0; k < 3; k++) image = reversed(image, size_t(rates->offset + 4 * k), 4);

  dbs_server->client_type = AL_FLOAT_IEEE_BE;  // as the ATT_SERVER of a big-endian client leaves it
  DbpRowCntrReply read = Read(0, "ttflt001", key);
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.row, image);
  EXPECT_EQ(Read(0, "ttflt001", row.key()).code, DBS_E_NO_RECORD) << "the host's bytes are another real in that format";
  dbs_server->client_type = 9;
  EXPECT_EQ(Read(0, "ttflt001", row.key()).code, DBS_E_ILLEGAL_STATE) << "a format of no code";
  dbs_server->client_type = DBS_FLOAT_FORMAT;
  EXPECT_EQ(Read(0, "ttflt001", row.key()).row, row.image());
  EXPECT_EQ(Db(1), 0);
}

// The default schedule: 5 waits of 100 ms, 5 of 500 ms, then "Record is locked". SQLite meets
// another writer at its first write (its whole database is the lock), which is retried as well.
TEST_P(RowEngine, ALockedRowIsRetriedThenLocked) {
  Row a = R("a", 1);
  ASSERT_EQ(Run({{1, INSERT, 0, a.bytes()}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  int32_t other = Session("other");
  ASSERT_EQ(Read(1, "ttadv304", a.key(), 100, other).code, 0);
  DbpExeUpdateReply r = Run({{1, DELETE, 0, a.bytes()}});
  EXPECT_EQ(r.code, 520);
  EXPECT_EQ(r.error, 107);
  EXPECT_EQ(sleeps, std::vector<int>({100, 100, 100, 100, 100, 500, 500, 500, 500, 500}));
  EXPECT_EQ(Db(3), 0);
  // An update keeps the key of the locked row as its detail.
  sleeps.clear();
  r = Run({{1, LOAD, 0, a.bytes()}, {2, UPDATE, 0, R("a", 2).bytes()}});
  EXPECT_EQ(r.code, 520);
  EXPECT_EQ(r.extra, "primary key: code ; value a     ");
  EXPECT_EQ(Db(3), 0);
  EXPECT_EQ(Db(3, other), 0);
  EXPECT_EQ(Run({{1, DELETE, 0, a.bytes()}}).code, 0);
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Rows(), "");
}

// Actions 9 and 10: every row deleted as by a delete with references; 10 then drops the table.
TEST_P(RowEngine, ClearWithReferencesDeletesEveryRow) {
  dbs_dd *items = Dd("ttadv310");
  auto item = [&](const char *order) { return Row(items).text("order", order).text("item", "a").bytes(); };
  ASSERT_EQ(Run({{1, INSERT, 0, item("o1")}, {2, INSERT, 0, item("o2")}}, 0, "ttadv310").code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Run({{1, 9, 0, item("o1")}}, 0, "ttadv310").code, 0);
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM ttadv310_100"), "0\n");
  ASSERT_EQ(Run({{1, INSERT, 0, item("o3")}}, 0, "ttadv310").code, 0);
  EXPECT_EQ(Run({{2, 10, 0, item("o3")}}, 0, "ttadv310").code, 0);
  EXPECT_EQ(Db(1), 0);
  EXPECT_NE(Cli("SELECT count(*) FROM ttadv310_100"), "0\n") << "the table is gone";
}

// A block of a table the driver has no definition of waits, and so does one of a table whose
// referring table is missing; once the definitions came, an empty EXE_UPDATE runs them.
TEST_P(RowEngineAlone, ABlockWaitsForTheDefinitionsItNeeds) {
  DbpExeUpdateReply r = Run({{1, INSERT, 0, R("a", 1).bytes()}});
  EXPECT_EQ(r.code, DBS_E_DD_MISSING);
  ASSERT_EQ(r.missing.size(), 1u) << "the table that refers to it";
  EXPECT_STREQ(r.missing[0].name, "ttadv310");
  DbpUpdateEntry block = rows_test::Block("ttadv310", 100, {{2, INSERT, 0, rows_test::ShellRow("ttadv310")}});
  r = Update({block});
  EXPECT_EQ(r.code, DBS_E_DD_MISSING);
  ASSERT_EQ(r.missing.size(), 1u);
  EXPECT_STREQ(r.missing[0].name, "ttadv310");
  EXPECT_EQ(r.missing[0].company, 100);
  ASSERT_EQ(Define("ttadv310"), 0);
  ASSERT_EQ(Table(kCreateTable, "ttadv310").code, 0);
  EXPECT_EQ(Update({}).code, 0);
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM ttadv310_100"), "1\n");
  EXPECT_EQ(Rows(), "a     |1|0|0|0|0|0\n");
}

// The same series, once as buffered actions of the driver and once in plain SQL on another company's
// table, leaves both tables alike.
TEST_P(RowEngine, AScriptedSeriesLeavesTheTableAsPlainSqlDoes) {
  ASSERT_EQ(Define("ttadv304", 200), 0);
  ASSERT_EQ(Table(kCreateTable, "ttadv304", 0, 200).code, 0);
  auto text = [](const char *value, int width) { return "'" + (std::string(value) + std::string(size_t(width), ' ')).substr(0, size_t(width)) + "'"; };
  auto insert = [&](const char *code, const char *desc, int qty, double amount) {
    return "INSERT INTO ttadv304_200 (code, \\\"desc\\\", qty, amount) VALUES (" + text(code, 6) + ", " + text(desc, 100) +
           ", " + std::to_string(qty) + ", " + std::to_string(amount) + ");";
  };
  Row a = R("a", 1).text("desc", "alpha").real("amount", 0.5);
  Row b = R("b", 2).text("desc", "beta");
  Row c = R("c", 3).text("desc", "gamma").real("amount", 12.25);
  Row d = R("d", 4);
  ASSERT_EQ(Run({{1, INSERT, 0, a.bytes()}, {2, INSERT, 0, b.bytes()}, {3, INSERT, 0, c.bytes()}, {4, INSERT, 0, d.bytes()}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  Cli(insert("a", "alpha", 1, 0.5) + insert("b", "beta", 2, 0) + insert("c", "gamma", 3, 12.25) + insert("d", "", 4, 0));
  Row b2 = Row(b).number("qty", 22).text("desc", "beta, changed");
  ASSERT_EQ(Run({{1, LOAD, 0, b.bytes()}, {2, UPDATE, 0, b2.bytes()}, {3, DELETE, 0, c.bytes()},
                 {4, INSERT, 0x10, a.bytes()}, {5, DELETE, 0x4, R("x").bytes()}, {6, LOAD, 0, d.bytes()},
                 {7, UPDATE, 0, d.bytes()}})
                .code,
            0);
  ASSERT_EQ(Db(1), 0);
  Cli("UPDATE ttadv304_200 SET qty = 22, \\\"desc\\\" = " + text("beta, changed", 100) +
      " WHERE code = " + text("b", 6) + "; DELETE FROM ttadv304_200 WHERE code = " + text("c", 6) + ";");
  std::string driver = Cli("SELECT * FROM ttadv304_100 ORDER BY code"), plain = Cli("SELECT * FROM ttadv304_200 ORDER BY code");
  EXPECT_EQ(driver, plain);
  EXPECT_NE(driver.find("beta, changed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, RowEngine, kEngines, EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, RowEngineAlone, kEngines, EngineName);

}  // namespace
