// Table commands on SQLite and PostgreSQL: the fixture tables created through EXE_TBL_CNTR as the
// engine's own client sees them (columns, types, defaults, the primary key, the indexes), and
// what clear, lock, row count, counters, statistics, index commands and drop do to them.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_log.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"

using namespace engine_test;

namespace {

// Property words of the shell's table commands.
constexpr int32_t kCreateTable = 0xc004, kDropTable = 0xc006, kCreateIndex = 0xc001, kDropIndex = 0xc002,
                  kClear = 0x6005, kLock = 0x6007, kCount = 0x0008, kClearCounters = 0xe009, kStartImport = 0x400b,
                  kEndImport = 0x400c, kStatistics = 0x000d;

// The helpers ask the engine's own client through Cli and return its raw text: one line per row,
// fields joined by "|", each line ended by a newline. A table that does not exist gives an empty
// string, which is how the tests prove a drop.
class TableEngine : public EngineTest {
 protected:
  // The columns of a table: name, type, not null, default, key position.
  std::string Columns(const std::string &table) {
    // Information_schema has no key position, so on PostgreSQL the primary key shows only in the
    // output of Indexes.
    if (postgres_)
      return Cli("SELECT column_name, data_type, character_maximum_length, collation_name, is_nullable, "
                 "column_default FROM information_schema.columns WHERE table_schema = '" + schema_ +
                 "' AND table_name = '" + table + "' ORDER BY ordinal_position");
    // NOTNULL is an SQLite keyword, so the column of that name has to be quoted.
    return Cli("SELECT name, type, \\\"notnull\\\", dflt_value, pk FROM pragma_table_info('" + table + "')");
  }
  // The indexes of a table and their columns, the primary key's first.
  std::string Indexes(const std::string &table) {
    if (postgres_)
      return Cli("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = '" + schema_ + "' AND tablename = '" +
                 table + "' ORDER BY indexname");
    // The join yields one row per index column; GROUP BY folds them back into one line per index,
    // with its columns joined by commas.
    return Cli("SELECT il.name, il.\\\"unique\\\", il.origin, group_concat(ii.name) FROM pragma_index_list('" + table +
               "') il, pragma_index_info(il.name) ii GROUP BY il.name ORDER BY il.name");
  }
  std::string Count(const std::string &table) { return Cli("SELECT count(*) FROM " + table); }
};

// Compares the engine's catalog with a golden text per engine. Physical names are table and
// company, as in ttadv304_100; ttmlf100_100_s is the shadow table that creating ttmlf100 brings
// with it.
TEST_P(TableEngine, FixtureTablesAsTheEngineSeesThem) {
  for (const char *table : {"ttadv304", "ttadv310", "ttmlf100"}) {
    ASSERT_EQ(Define(table), 0) << table;
    EXPECT_EQ(Table(kCreateTable, table).code, 0) << table;
  }
  std::string out;
  for (const char *table : {"ttadv304_100", "ttadv310_100", "ttmlf100_100", "ttmlf100_100_s"})
    out += std::string("== ") + table + "\n" + Columns(table) + Indexes(table);
  // PostgreSQL's index definitions carry the schema name, which must not reach the golden text.
  // The search includes the dot but the replacement covers the name alone, so the dot stays:
  // "x.ttadv304_100" becomes "SCHEMA.ttadv304_100". An empty schema_ is skipped, as it would match
  // every dot.
  for (size_t at; !schema_.empty() && (at = out.find(schema_ + ".")) != std::string::npos;)
    out.replace(at, schema_.size(), "SCHEMA");
  std::string golden = std::string(NTV_SOURCE_DIR) + "/driver/tests/golden/tables." + GetParam().name;
  // With the variable set the golden file is rewritten before it is read, so the comparison below
  // passes whatever the tables look like.
  if (std::getenv("NTV_WRITE_GOLDEN")) ntv_test::WriteFile(golden, out);
  EXPECT_EQ(out, ntv_test::ReadFile(golden));
}

// One long sequence in which each step builds on the rows left before it: two inserted, a third
// after the lock, none after the clear, one from the import. Moving a step changes the counts
// expected further down.
TEST_P(TableEngine, CommandsTakeEffectInTheEngine) {
  ASSERT_EQ(Define("ttadv304"), 0);
  ASSERT_EQ(Table(kCreateTable, "ttadv304").code, 0);
  EXPECT_EQ(Table(kCreateTable, "ttadv304").code, DBS_E_TABLE_EXISTS);
  // The reference counters start at values other than 0, so that clearing them can be seen.
  Cli("INSERT INTO ttadv304_100 (code, \\\"desc\\\", \\\"Refcntd\\\", \\\"Refcntu\\\") VALUES ('a     ', 'x', 2, 3), ('b     ', 'y', 4, 5)");
  DbpTblCntrReply count = Table(kCount, "ttadv304");
  EXPECT_EQ(count.code, 0);
  EXPECT_EQ(count.argument, 2);
  EXPECT_EQ(Db(1), 0);

  EXPECT_EQ(Table(kClearCounters, "ttadv304").code, 0);
  // The client is a connection of its own: it sees the driver's changes only after this commit.
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT code, \\\"Refcntd\\\", \\\"Refcntu\\\" FROM ttadv304_100 ORDER BY code"),
            "a     |0|0\nb     |0|0\n");

  // The lock holds against every other writer until the transaction ends.
  EXPECT_EQ(Table(kLock, "ttadv304").code, 0);
  if (postgres_) {
    // Reads the lock from the catalog instead of trying an insert, which would wait for the lock
    // and hang the test. ExclusiveLock keeps writers out but still admits plain reads.
    EXPECT_EQ(Cli("SELECT mode FROM pg_locks WHERE relation = 'ttadv304_100'::regclass AND granted"),
              "ExclusiveLock\n");
  } else {
    // SQLite locks the whole database, and the second writer gets an error, whose text Cli
    // returns.
    EXPECT_NE(Cli("INSERT INTO ttadv304_100 (code) VALUES ('c     ')").find("database is locked"), std::string::npos);
  }
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("INSERT INTO ttadv304_100 (code) VALUES ('c     ')"), "");

  EXPECT_EQ(Table(kStatistics, "ttadv304").code, 0);
  EXPECT_EQ(Db(1), 0);
  // Both values exist only after an analysis: PostgreSQL's row estimate is 3, for a, b and c, and
  // SQLite's sqlite_stat1 holds rows for the table.
  EXPECT_EQ(Cli(postgres_ ? "SELECT reltuples FROM pg_class WHERE oid = 'ttadv304_100'::regclass"
                          : "SELECT count(*) > 0 FROM sqlite_stat1 WHERE tbl = 'ttadv304_100'"),
            postgres_ ? "3\n" : "1\n");

  // PostgreSQL clears with TRUNCATE, which gives the table new storage; SQLite deletes the rows.
  const std::string storage = "SELECT pg_relation_filenode('ttadv304_100')";
  std::string before = postgres_ ? Cli(storage) : "";
  EXPECT_EQ(Table(kClear, "ttadv304").code, 0);
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Count("ttadv304_100"), "0\n");
  if (postgres_) {
    EXPECT_NE(Cli(storage), before);
  }

  // Indexes one by one and all at once; the primary key stays with the table.
  std::string all = Indexes("ttadv304_100");
  EXPECT_EQ(Table(kDropIndex, "ttadv304", 2).code, 0);
  EXPECT_EQ(Indexes("ttadv304_100").find("ttadv304_100_2"), std::string::npos);
  EXPECT_EQ(Table(kDropIndex, "ttadv304", 2).code != 0, true) << "gone already";
  EXPECT_EQ(Table(kCreateIndex, "ttadv304", 2).code, 0);
  // Comparing the whole listing shows that the index came back with the same name, columns and
  // uniqueness, not merely that some index exists.
  EXPECT_EQ(Indexes("ttadv304_100"), all);
  // 9999 in place of an index number means all indexes except the primary key.
  EXPECT_EQ(Table(kDropIndex, "ttadv304", 9999).code, 0);
  EXPECT_EQ(Indexes("ttadv304_100").find("ttadv304_100_3"), std::string::npos);
  EXPECT_EQ(Table(kCreateIndex, "ttadv304", 9999).code, 0);
  EXPECT_EQ(Indexes("ttadv304_100"), all);
  EXPECT_EQ(Table(kCreateIndex, "ttadv304", 7).code, 103) << "no index 7";
  EXPECT_EQ(Table(kDropIndex, "ttadv304", 1).code, DBS_E_ILLEGAL_STATE) << "the primary key";

  // The rows an import brings are the table's once its transaction commits.
  EXPECT_EQ(Table(kEndImport, "ttadv304").code, DBS_E_ILLEGAL_STATE);
  EXPECT_EQ(Table(kStartImport, "ttadv304").code, 0);
  EXPECT_EQ(Table(kStartImport, "ttadv304").code, DBS_E_ILLEGAL_STATE);
  ASSERT_EQ(Define("ttadv310"), 0) << "the table that refers to it, which a change needs";
  rows_test::Row row = std::move(rows_test::Row(Dd("ttadv304")).text("code", "i").number("qty", 7));
  // The entry is sequence number 1, action 1 (insert). The clear above emptied the table, so this
  // is the single row expected after the commit.
  EXPECT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, 1, 0, row.bytes()}})}).code, 0);
  EXPECT_EQ(Table(kEndImport, "ttadv304").code, 0);
  EXPECT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT code, qty FROM ttadv304_100"), "i     |7\n");

  EXPECT_EQ(Table(kDropTable, "ttadv304").code, 0);
  EXPECT_EQ(Columns("ttadv304_100"), "");
  EXPECT_EQ(Table(kDropTable, "ttadv304").code, DBS_E_NO_TABLE);
  EXPECT_EQ(Table(kCount, "ttadv304").code, DBS_E_NO_TABLE);
}

// An orphaned shadow table (left by a base table dropped by hand) is dropped and made again.
TEST_P(TableEngine, CreateReplacesAnOrphanedShadowTable) {
  // Only defined, not created: the orphan has to be there before the driver's first create.
  ASSERT_EQ(Define("ttmlf100"), 0);
  Cli("CREATE TABLE ttmlf100_100_s (orphan integer)");
  EXPECT_EQ(Table(kCreateTable, "ttmlf100").code, 0);
  EXPECT_EQ(Columns("ttmlf100_100_s").find("orphan"), std::string::npos);
  EXPECT_NE(Columns("ttmlf100_100_s").find("_lang"), std::string::npos);
  EXPECT_EQ(Table(kDropTable, "ttmlf100").code, 0);
  EXPECT_EQ(Columns("ttmlf100_100") + Columns("ttmlf100_100_s"), "");
}

// Profiling and statistics as the layer's own resources switch them on ("sqliteprof" and
// "sqlitestat", "pgprof" and "pgstat", each with its "<name>_name"): every action is written.
class MeasuredEngine : public TableEngine {
 protected:
  // The variables are set before the base SetUp, so that they are in place when it brings the
  // driver up. A threshold of 0 lets even the fastest action into the profile.
  void SetUp() override {
    std::string layer = std::string(GetParam().name) == "postgres" ? "PG" : "SQLITE";
    profile_.emplace((layer + "PROF").c_str(), "0");
    profile_name_.emplace((layer + "PROF_NAME").c_str(), vse_.scratch("profile.log").c_str());
    statistics_.emplace((layer + "STAT").c_str(), "0");
    statistics_name_.emplace((layer + "STAT_NAME").c_str(), vse_.scratch("statistics.log").c_str());
    TableEngine::SetUp();
  }
  // Optional because the names depend on the engine, known only in SetUp.
  std::optional<ntv_test::SavedEnv> profile_, profile_name_, statistics_, statistics_name_;
};

TEST_P(MeasuredEngine, ActionsAreProfiledAndCounted) {
  ASSERT_EQ(Define("ttadv304"), 0);
  ASSERT_EQ(Table(kCreateTable, "ttadv304").code, 0);
  Cli("INSERT INTO ttadv304_100 (code, qty) VALUES ('a     ', 5)");
  int32_t id = 0;
  ASSERT_EQ(dbs_attach_cursor(session_, &id, "ttadv304", 100, DBS_CURSOR_NORMAL), 0);
  rows_test::Row row = std::move(rows_test::Row(Dd("ttadv304")).text("code", "a"));
  std::vector<uint8_t> bytes = row.bytes();
  EXPECT_EQ(dbs_exec_row(id, 13, bytes.data(), int(bytes.size())), 0);  // db_eq
  EXPECT_EQ(dbs_exec_row(id, 14, bytes.data(), int(bytes.size())), 0);  // db_eq(locked)
  EXPECT_EQ(Db(1), 0);
  // Has to come before the logs are read, since the last summary and the "turned off" line are
  // written here.
  dbs_detach_server(dbs_server);  // ends both, the statistics with a last summary

  std::string statistics = ntv_test::ReadFile(vse_.scratch("statistics.log"));
  char line[160];
  // Two reads ran, yet Read counts one: the locked one appears in the Lock line below, in the same
  // eighth column.
  std::snprintf(line, sizeof line, "\nCount    Read   %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d", 0, 0, 0, 0, 0, 0, 0, 1, 0, 0);
  EXPECT_NE(statistics.find(line), std::string::npos) << statistics;
  std::snprintf(line, sizeof line, "\nExecuted Read   %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %6d", 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1);
  EXPECT_NE(statistics.find(line), std::string::npos) << "db_eq(locked) is counted under Equal*";
  std::snprintf(line, sizeof line, "\nCount    Lock   %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d", 0, 0, 0, 0, 0, 0, 0, 1, 0, 0);
  EXPECT_NE(statistics.find(line), std::string::npos);
  std::snprintf(line, sizeof line, "\nCount    Exe    %5d %5d %5d %5d", 1, 0, 0, 0);
  EXPECT_NE(statistics.find(line), std::string::npos) << "the commit";

  std::string profile = ntv_test::ReadFile(vse_.scratch("profile.log"));
  EXPECT_NE(profile.find("]: Profiling value = 0.00 sec"), std::string::npos) << profile;
  // The table and the three-digit company are printed without a gap, and the action is padded to
  // seven: "ttadv304100 1 EQUAL  :".
  std::snprintf(line, sizeof line, "\n<%5d> %-7s %s%03d %d %-7s:", int(getpid()), dbs_product_name(), "ttadv304", 100, 1,
                "EQUAL");
  EXPECT_NE(profile.find(line), std::string::npos) << profile;
  EXPECT_NE(profile.find("\nSQL statement:\nSELECT a.\"code\","), std::string::npos) << profile;
  EXPECT_NE(profile.find("]: Profiling turned off"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, TableEngine, kEngines, EngineName);

// The derived fixture is a suite of its own and needs its own instantiation; the tests of
// TableEngine are not repeated under it.
INSTANTIATE_TEST_SUITE_P(Engines, MeasuredEngine, kEngines, EngineName);

}  // namespace
