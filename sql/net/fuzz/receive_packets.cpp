// Fuzz target of the network client's reply walk and row extractor: the input is a driver's reply
// buffer for two statements (ids 1 and 2: one of every column kind, one with an array column)
// and a DELETE (id 3). The packets are sorted to their statements, whose stored replies are then
// served by Fetch and Exec until none is left; every refusal is an SQLException and the process
// goes on. No exchange is made: the statements are not attached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/net/sql_net_client.h"

namespace {

SQLTokenString Tree(int32_t first) {
  SQLTokenString t;
  t.AppendToken(first);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 200000) return 0;
  SQLNetAgentClient::DestroyInstance();
  SQLNetAgentClient &c = SQLNetAgentClient::Instance();
  static const int32_t kTypes[] = {SQL_INTEGER,          SQL_STRING, SQL_REAL,     SQL_DATE,     SQL_TIMESTAMP,
                                   SQL_INTERVAL_DAYS, SQL_INTERVAL_SECONDS, SQL_RAW, SQL_ML_STRING};
  std::vector<SQLValueStore> stores(10);
  std::vector<SQLValueStore *> ptrs;
  ColumnDescriptorArray all, array;
  for (size_t i = 0; i < 9; ++i) {
    ptrs.push_back(&stores[i]);
    all.emplace_back(kTypes[i], "c", 2);
  }
  ptrs.push_back(&stores[9]);
  array.emplace_back(SQL_STRING, "a", 2, 3);
  int32_t one = c.Prepare(0, Tree(SQLNWTRSTable)), two = c.Prepare(0, Tree(SQLNWTRSTable)),
          three = c.Prepare(0, Tree(SQLNWTETDelete));
  c.DescribeResult(one, 9, ptrs.data(), all);
  c.DescribeResult(two, 1, ptrs.data() + 9, array);
  int rc = c.ReceivePackets(data, size);
  if (rc != 0 && rc != -1) std::abort();
  c.TakeReplyFault();
  for (int32_t id : {one, two}) {
    for (int guard = 0; c.HasPending(id) && guard < 100000; ++guard) {
      try {
        c.Fetch(id);
      } catch (const SQLException &) {
      }
    }
  }
  if (c.HasPending(three)) {
    try {
      c.Exec(three);  // not attached: refused before anything is read
      std::abort();
    } catch (const SQLException &) {
    }
  }
  SQLNetAgentClient::DestroyInstance();
  return 0;
}
