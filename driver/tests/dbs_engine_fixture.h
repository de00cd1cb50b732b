// The driver with a real database layer behind it: SQLite on a scratch installation's file, or
// PostgreSQL on the test run's cluster (a schema of its own per test). Requests go through the
// request step with the shell's codec; what the engine holds is read back with its own client,
// sqlite3 or psql. Table definitions come from the writer tool (driver/tests/dict/).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_session.h"
#include "driver/postgres/pg_layer.h"
#include "driver/sqlite/sqlite_layer.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/captured_log.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

namespace engine_test {

struct Engine {
  const char *name;
  void (*install)(dbms_operations *server);
};
inline const Engine kSqlite{"sqlite", sqlite_layer_install};
inline const Engine kPostgres{"postgres", pg_layer_install};
// Every database layer: the values of the engine tests (a new layer is one more value here).
inline const auto kEngines = ::testing::Values(kSqlite, kPostgres);
inline std::string EngineName(const ::testing::TestParamInfo<Engine> &info) { return info.param.name; }
inline void PrintTo(const Engine &engine, std::ostream *out) { *out << engine.name; }

// The command word of a table command as the shell sends it (its property word or-ed in).
inline int32_t TableAction(int command, int32_t options) { return options | command; }

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    al_set_vse_dir(vse_.path().c_str());
    postgres_ = std::string(GetParam().name) == "postgres";
    if (postgres_) {
      std::string why;
      std::string host = ntv_test::PgClusterHost(&why);
      ASSERT_FALSE(host.empty()) << why;
      pghost_.emplace("PGHOST", host.c_str());
      schema_ = ntv_test::PgTestSchema("e");
      ASSERT_EQ(ntv_test::Psql("CREATE SCHEMA " + schema_), "");
      conninfo_.emplace("PG_CONNINFO", ("options='-csearch_path=" + schema_ + "'").c_str());
    }
    static dbms_operations server;
    if (dbs_server && dbs_server->attached) dbs_detach_server(dbs_server);
    dbs_id_reset();
    server = dbms_operations{};
    GetParam().install(&server);
    dbs_server = &server;
    dbs_server_flags = 0x40;
    ASSERT_EQ(dbs_test::Exchange(dbs_test::SendCompnr()).code.code, 0);
    ntv_test::CapturedLog log;
    ASSERT_EQ(dbs_test::Exchange(dbs_test::AttServer()).att_server.code, 0) << ntv_test::CapturedText();
    session_ = Session("engine");
  }
  void TearDown() override {
    if (dbs_server) dbs_detach_server(dbs_server);
    if (!schema_.empty()) ntv_test::Psql("DROP SCHEMA " + schema_ + " CASCADE");
  }

  int32_t Session(const char *name) {
    DbpReply r = dbs_test::Exchange(dbs_test::AttSession(name));
    EXPECT_EQ(r.att_session.code, 0);
    return r.att_session.session;
  }

  // What the engine's own client prints for the statements (rows only, fields joined by '|').
  std::string Cli(const std::string &sql) {
    if (postgres_) return ntv_test::Psql("SET search_path TO " + schema_ + "; " + sql);
    return ntv_test::CommandOutput("sqlite3 '" + vse_.path() + "/db/ntv.sqlite' \"" + sql + "\" 2>&1");
  }

  // The definition of a described table sent as the shell sends it: the reply code.
  int32_t Define(const std::string &table, int company = 100, int32_t session = 0,
                 const std::string &dict = "tables.ddl") {
    DbpRequest r;
    r.type = DBP_DD_INFO_TABLE;
    r.dd_info = dd_test::Info(table, company, dict);
    r.dd_info.session = session ? session : session_;
    return dbs_test::Exchange(r).code.code;
  }

  DbpTblCntrReply Table(int32_t action, const std::string &table, int32_t argument = 0, int company = 100,
                        int32_t session = 0) {
    DbpRequest r;
    r.type = DBP_EXE_TBL_CNTR;
    r.tbl_cntr.session = session ? session : session_;
    std::snprintf(r.tbl_cntr.table, sizeof r.tbl_cntr.table, "%s", table.c_str());
    r.tbl_cntr.company = uint16_t(company);
    r.tbl_cntr.action = action;
    r.tbl_cntr.argument = argument;
    r.tbl_cntr.sequence = 1;
    return dbs_test::Exchange(r).tbl_cntr;
  }

  int32_t Db(int32_t command, int32_t session = 0) {
    DbpRequest r;
    r.type = DBP_EXE_DB_CNTR;
    r.db_cntr.session = session ? session : session_;
    r.db_cntr.command = command;
    return dbs_test::Exchange(r).db_cntr.code;
  }

  DbpRowCntrReply Read(int32_t code, const std::string &table, const std::vector<uint8_t> &key, int company = 100,
                       int32_t session = 0) {
    DbpRequest r;
    r.type = DBP_EXE_ROW_CNTR;
    r.row_cntr.session = session ? session : session_;
    std::snprintf(r.row_cntr.table, sizeof r.row_cntr.table, "%s", table.c_str());
    r.row_cntr.company = uint16_t(company);
    r.row_cntr.read_mode = code;
    r.row_cntr.key = key;
    return dbs_test::Exchange(r).row_cntr;
  }

  DbpExeUpdateReply Update(const std::vector<DbpUpdateEntry> &entries, int32_t session = 0) {
    DbpRequest r;
    r.type = DBP_EXE_UPDATE;
    r.exe_update.session = session ? session : session_;
    r.exe_update.entries = entries;
    return dbs_test::Exchange(r).exe_update;
  }

  // The table of a described definition as the driver keeps it.
  dbs_dd *Dd(const std::string &table, int company = 100) { return dbs_find_dd(table.c_str(), company); }

  bool postgres_ = false;
  ntv_test::ScratchVse vse_;
  std::string schema_;
  std::optional<ntv_test::SavedEnv> pghost_, conninfo_;
  int32_t session_ = 0;
};

}  // namespace engine_test
