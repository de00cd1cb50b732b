// The SQL benchmarks' installation: the database layer's test installation for one driver
// ("sqlitelib" in-process, "sqlite" as a child, "postgres" on the test run's cluster in a schema
// of its own), the engine's process-wide objects as at the start of a process, the shell's
// services installed, a session logged on and the dictionary's tables created for company 100; and
// the count of the database layer's exchanges with its drivers.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_layer.h"
#include "queryproc/qp.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/sql_install.h"
#include "sql/stmt/sql_stmt_cache.h"

namespace sql_bench {

// The database layer's exchanges with its drivers while one of these lives: every request, counted
// by the layer's exchange hook (which a tree built with the tests has, as the benchmarks' does);
// with a driver that runs as a child each is a round trip.
class ExchangeCount {
 public:
  ExchangeCount() {
#ifdef NTV_TEST_SEAMS
    dbc_exchange_hook = [](const dbc_message &) { ++count_; };
#endif
  }
  ~ExchangeCount() {
#ifdef NTV_TEST_SEAMS
    dbc_exchange_hook = nullptr;
#endif
  }
  ExchangeCount(const ExchangeCount &) = delete;
  ExchangeCount &operator=(const ExchangeCount &) = delete;
  // The exchanges since the count began or was last restarted.
  long Taken() const { return count_ - at_; }
  void Restart() { at_ = count_; }

 private:
  static inline long count_ = 0;
  long at_ = count_;
};

class Installation : public layer_test::EngineLayerTest {
 public:
  void TestBody() override {}
  // False, with the reason on stderr, when a step fails.
  bool Start(const std::string &driver, const std::string &dictionary, const std::vector<const char *> &tables) {
    SQLStmtCacheResetForTest();
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
    LayerTest::SetUp();
    UseEngine("bench", driver.c_str());
    if (postgres_ && schema_.empty()) return std::fprintf(stderr, "no PostgreSQL cluster\n"), false;
    dd_test::Describe(dictionary);
    Tabledef("*::" + driver + "\n");
    queryproc_install_services();
    sql_install_services();
    if (vdb_logon("bench") != 0) return std::fprintf(stderr, "logon failed\n"), false;
    session_ = vdb_start_session("bcmain");
    for (const char *t : tables) {
      vdb_table *h = nullptr;
      int32_t a = 0;
      if (vdb_open(nullptr, &h, t, 100, 0, session_) != 0 || vdb_table_action(&a, 100, h, TBL_CREATE_TABLE) != 0)
        return std::fprintf(stderr, "create of %s failed\n", t), false;
      vdb_close(h);
    }
    vdb_transaction_action(TRANS_COMMIT, session_);
    return true;
  }
  void Stop() {
    vdb_logoff();
    TearDown();
  }
  int32_t Session() const { return session_; }
  std::string Root() const { return root_; }
  bool Postgres() const { return postgres_; }
  const std::string &Schema() const { return schema_; }
  // Statements run by the engine's own client (sqlite3, psql); its output, empty on success.
  std::string Client(const std::string &sql) { return Engine(sql); }

 private:
  int32_t session_ = 0;
};

}  // namespace sql_bench
