// Fuzz target of the driver's SQL_MESSAGE handler: the input is one request's packet buffer.
// Tables become in-memory leaves of three rows (a table named "tttxt010" has no definition, so
// the MissingDDs walk and the pending packets are reached too); after the request the statements
// and pending packets are dropped. The reply must frame whole packets inside itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/sqlagent/sql_net_agent_server.h"
#include "sql/core/sql_exception.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"

namespace {

class Leaves : public SQLTableLeafFactory {
 public:
  SQLRowSourcePtr MakeLeaf(int32_t, const char *table, const SQLIndexHint *) override {
    RequireTable(0, table);
    std::vector<ntv_test::SQLRSTestLeaf::Row> rows(3);
    for (int i = 0; i < 3; ++i) {
      rows[size_t(i)].resize(2);
      rows[size_t(i)][0].SetInteger(i < 2 ? 7 : i);
      rows[size_t(i)][1].SetString("ab", 2);
    }
    rows[2][1].SetNull();
    return std::make_unique<ntv_test::SQLRSTestLeaf>(
        std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "num", 1), ColumnDescriptor(SQL_STRING, "name", 10)},
        rows);
  }
  void RequireTable(int32_t, const char *table) override {
    if (std::strcmp(table, "tttxt010") == 0) throw SQLExVDBError(513);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static Leaves leaves;
  sql_install_table_leaf_factory(&leaves);
  std::vector<uint8_t> reply;
  SQLNetAgentServerPacketsHandler(data, size, &reply);
  // The replay of what waits, if anything does.
  static const uint8_t kReplay[] = {0x03, 0x06, 0x00, 0x00, 0x00, 0x07, 0x03, 0x00, 0x07, 0x1C, 0x00};
  std::vector<uint8_t> again;
  SQLNetAgentServerPacketsHandler(kReplay, sizeof kReplay, &again);
  for (const std::vector<uint8_t> *r : {&reply, &again}) {
    SQLTokenString out(r->data(), int32_t(r->size()));
    while (!out.AtEnd()) {
      int32_t n = out.ReadBs4();
      if (n < 3 || n > out.Length() - out.GetReadPos()) __builtin_trap();
      out.SetReadPos(out.GetReadPos() + n);
    }
  }
  sql_net_agent_reset();
  return 0;
}
