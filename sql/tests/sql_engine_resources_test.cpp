// The SQL engine's database resources as the installed shell hands them in: at logon the row
// buffers' cache (vesk_sql_cacherows) and the trace, and the trace again when vesk_sql_trace is
// changed at run time, which the next exchange with a driver shows.
#include <string>
#include <vector>

#include "dbc/vdb_config.h"
#include "dbc/vdb_ssts.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/sql_install.h"
#include "sql/stmt/tests/sql_statement_fixture.h"

namespace {

class EngineResources : public stmt_test::StatementTest {
 protected:
  void SetUp() override {
    before_ = vdb_sql_services;
    sql_before_ = sql_services;
    sql_install_services();  // before the fixture's logon, as the shell's wiring does
    StatementTest::SetUp();
  }
  void TearDown() override {
    StatementTest::TearDown();
    vdb_sql_services = before_;
    sql_services = sql_before_;
    vdb_classic_sql_reset();
    sql_vs_buffer_set_cache_rows(-1);
    sql_trace_set_resources(0, 0);
    SQLTrace::Refresh();
  }
  // The statement's exchanges with the driver as the trace writes them to standard error.
  std::string Traced(const std::string &text) {
    SQLStatement s;
    testing::internal::CaptureStderr();
    std::vector<std::string> rows = Run(s, text);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rows, std::vector<std::string>{"5"}) << text;
    return err;
  }

  ntv_test::SavedEnv cache_rows_{"VESK_SQL_CACHEROWS", "3"};
  VdbSqlServices before_{};
  SQLServices sql_before_{};
};

TEST_P(EngineResources, TheRowBuffersCacheIsTheResourceOfTheLogon) {
  ASSERT_EQ(vesk_sql_cacherows, 3);
  const ColumnDescriptor column(SQL_INTEGER, "a", 2);
  const ColumnDescriptor *columns[] = {&column};
  EXPECT_EQ(SQLVSBuffer(1, columns).CacheCapacity(), 3);
}

// Octal 200 (0x80) set after the logon: the next exchange prints its packet dumps; 0 again, none.
TEST_P(EngineResources, ARunTimeChangeOfTheTraceReachesTheNextExchange) {
  EXPECT_EQ(Traced("select num from tcitm001 where num = 5").find("Client sending packet buffer"), std::string::npos);
  ASSERT_EQ(update_db_resources("VESK_SQL_TRACE=200"), 0);
  std::string traced = Traced("select num from tcitm001 where num > 4 and num < 6");
  EXPECT_NE(traced.find("Client sending packet buffer to server "), std::string::npos) << traced;
  EXPECT_NE(traced.find("Client receiving packets: "), std::string::npos) << traced;
  ASSERT_EQ(update_db_resources("VESK_SQL_TRACE=0"), 0);
  std::string quiet = Traced("select num from tcitm001 where num >= 5 and num <= 5");
  EXPECT_EQ(quiet.find("Client sending packet buffer"), std::string::npos) << quiet;
}

INSTANTIATE_TEST_SUITE_P(Drivers, EngineResources, ::testing::Values("sqlite"));

}  // namespace
