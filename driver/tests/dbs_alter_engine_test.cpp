// Alter table on SQLite and PostgreSQL: tables of alter.ddl with rows, altered to their versions
// of alter_new.ddl through ALTER_TABLE, as the engine's own client then shows them (columns,
// indexes, the rows with the new column's initial value); the shadow table of a multi-language
// table altered beside it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "driver/dbs_alter.h"
#include "driver/tests/dbs_engine_fixture.h"

using namespace engine_test;

namespace {

constexpr int32_t kCreateTable = 0xc004;

class AlterEngine : public EngineTest {
 protected:
  // The current definition from alter.ddl, its tables created; the new one from alter_new.ddl.
  void Prepare(const std::string &table) {
    ASSERT_EQ(DefineFrom(table, "alter.ddl", false), 0);
    ASSERT_EQ(Table(kCreateTable, table).code, 0);
    ASSERT_EQ(DefineFrom(table, "alter_new.ddl", true), 0);
  }
  int32_t DefineFrom(const std::string &table, const std::string &dict, bool next) {
    DbpRequest r;
    r.type = DBP_DD_INFO_TABLE;
    r.dd_info = dd_test::Info(table, 100, dict);
    if (next) r.dd_info.table[0] = char(std::toupper(static_cast<unsigned char>(r.dd_info.table[0])));
    r.dd_info.session = session_;
    return dbs_test::Exchange(r).code.code;
  }
  DbpAlterTableReply AlterTable(const std::string &table, int32_t mode, std::vector<uint8_t> data = {}) {
    DbpRequest r;
    r.type = DBP_ALTER_TABLE;
    std::snprintf(r.alter_table.table, sizeof r.alter_table.table, "%s", table.c_str());
    r.alter_table.company = 100;
    r.alter_table.mode = mode;
    r.alter_table.session = session_;
    r.alter_table.default_row = std::move(data);
    return dbs_test::Exchange(r).alter_table;
  }
  std::string Schema(const std::string &table) {
    std::string out = "== " + table + "\n";
    if (postgres_) {
      out += Cli("SELECT column_name, data_type, character_maximum_length, is_nullable, column_default FROM "
                 "information_schema.columns WHERE table_schema = '" + schema_ + "' AND table_name = '" + table +
                 "' ORDER BY ordinal_position");
      out += Cli("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = '" + schema_ + "' AND tablename = '" +
                 table + "' ORDER BY indexname");
    } else {
      out += Cli("SELECT name, type, \\\"notnull\\\", dflt_value, pk FROM pragma_table_info('" + table + "')");
      out += Cli("SELECT il.name, il.\\\"unique\\\", il.origin, group_concat(ii.name) FROM pragma_index_list('" +
                 table + "') il, pragma_index_info(il.name) ii GROUP BY il.name ORDER BY il.name");
    }
    for (size_t at; !schema_.empty() && (at = out.find(schema_ + ".")) != std::string::npos;)
      out.replace(at, schema_.size(), "SCHEMA");
    return out;
  }
  void Golden(const std::string &name, const std::string &out) {
    std::string golden = std::string(NTV_SOURCE_DIR) + "/driver/tests/golden/" + name + "." + GetParam().name;
    if (std::getenv("NTV_WRITE_GOLDEN")) ntv_test::WriteFile(golden, out);
    EXPECT_EQ(out, ntv_test::ReadFile(golden));
  }
};

// descr grows from 30 to 40 characters, qty and index 2 go, amount comes with 12.5 in every row
// and index 3 over it; the rows keep their codes and texts.
TEST_P(AlterEngine, TheAlteredTableAsTheEngineShowsIt) {
  Prepare("ttalt001");
  Cli("INSERT INTO ttalt001_100 (code, descr, qty) VALUES ('a     ', 'first', 1), ('b     ', 'it''s', 2)");
  const dbs_dd *next = Dd("Ttalt001");
  ASSERT_NE(next, nullptr);
  const dbs_column *amount = dbs_dict_find_column(next, "amount");
  ASSERT_NE(amount, nullptr);
  std::vector<uint8_t> data(size_t(next->row_len_mula), ' ');
  double initial = 12.5;
  std::memcpy(data.data() + amount->offset, &initial, sizeof initial);
  EXPECT_EQ(AlterTable("ttalt001", DBS_ALTER_MODE_CHECK, data).result, DBS_ALTER_OK);
  EXPECT_EQ(Cli("SELECT count(*) FROM ttalt001_100 WHERE qty > 0"), "2\n") << "the check changes nothing";
  DbpAlterTableReply reply = AlterTable("ttalt001", DBS_ALTER_MODE_ATOMIC, data);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.result, DBS_ALTER_OK);
  std::string out = Schema("ttalt001_100");
  out += Cli("SELECT '[' || code || ']', '[' || descr || ']', amount, \\\"Refcntd\\\" FROM ttalt001_100 ORDER BY code");
  Golden("alter", out);
  // The table's definition is asked for again, and the new one serves its rows.
  EXPECT_EQ(Read(0, "ttalt001", {'a', ' ', ' ', ' ', ' ', ' '}).code, DBS_E_DD_MISSING);
  ASSERT_EQ(DefineFrom("ttalt001", "alter_new.ddl", false), 0);
  DbpRowCntrReply read = Read(0, "ttalt001", {'a', ' ', ' ', ' ', ' ', ' '});
  EXPECT_EQ(read.code, 0);
  const dbs_dd *now = Dd("ttalt001");
  ASSERT_NE(now, nullptr);
  const dbs_column *amount_now = dbs_dict_find_column(now, "amount");
  ASSERT_GE(read.row.size(), size_t(amount_now->offset) + 8);
  double read_amount;
  std::memcpy(&read_amount, read.row.data() + amount_now->offset, sizeof read_amount);
  EXPECT_EQ(read_amount, 12.5);
}

// The multi-language text grows in the table and in its shadow table: a check answers that the
// two changes are not one atomic change; done, both tables show it.
TEST_P(AlterEngine, TheShadowTableIsAlteredWithTheTable) {
  Prepare("ttmla001");
  EXPECT_EQ(AlterTable("ttmla001", DBS_ALTER_MODE_CHECK).result, DBS_ALTER_NOT_ATOMIC);
  DbpAlterTableReply reply = AlterTable("ttmla001", DBS_ALTER_MODE_NOT_ATOMIC);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.result, DBS_ALTER_OK);
  Golden("alter_mlf", Schema("ttmla001_100") + Schema("ttmla001_100_s"));
}

INSTANTIATE_TEST_SUITE_P(Engines, AlterEngine, kEngines, EngineName);

}  // namespace
