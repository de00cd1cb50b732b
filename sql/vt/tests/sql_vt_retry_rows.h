// Retry keys and inputs of the retry tests, and rounds of random rows of (a, b) with repeated
// values and random retry points, each with the rows the active retry filter passes and the
// WHERE condition of the written equivalent (a row-value comparison where both keys ascend).
#pragma once
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/tests/sql_vt_test_node.h"

namespace ntv_test {

// Keys on input columns (column, descending) with their saved-value parameters.
inline SQLRetrySpecList Keys(std::vector<std::pair<int32_t, int32_t>> keys) {
  SQLRetrySpecList list;
  for (auto [column, descending] : keys)
    list.Append(column, column, descending, std::make_unique<SQLParameter>(), std::make_unique<SQLValueStore>());
  return list;
}

// a, b and a multi-language column.
inline std::unique_ptr<TestNode> Input(std::vector<SQLRSTestLeaf::Row> rows = {}) {
  return std::make_unique<TestNode>(
      std::vector<ColumnDescriptor>{Column("a", SQL_INTEGER), Column("b", SQL_INTEGER), Column("ml", SQL_ML_STRING)},
      std::move(rows));
}

struct RetryRound {
  std::string values;  // "(n, a, b), ..." in row order
  std::string where;
  std::string got;     // "a,b" of the rows passed, in row order
};

inline std::vector<RetryRound> RetryRounds() {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> value(0, 4);
  struct Case {
    int32_t mode, a_descending;
    const char *oper_a, *oper_last;
  } cases[] = {{1, 0, ">", ">"}, {2, 0, ">", ">="}, {1, 1, "<", ">"}};
  std::vector<RetryRound> rounds;
  for (const Case &c : cases) {
    for (int round = 0; round < 4; ++round) {
      RetryRound r;
      std::vector<SQLRSTestLeaf::Row> rows;
      for (int i = 0; i < 30; ++i) {
        SQLRSTestLeaf::Row row(3);
        int a = value(random), b = value(random);
        row[0].SetInteger(a);
        row[1].SetInteger(b);
        row[2].SetType(SQL_ML_STRING);
        row[2].SetNull();
        rows.push_back(std::move(row));
        r.values += std::string(r.values.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " + std::to_string(a) +
                    ", " + std::to_string(b) + ")";
      }
      const int x = value(random), y = value(random);
      SQLStatementContext ctx;
      SQLRetrySpecList keys = Keys({{0, c.a_descending}, {1, 0}});
      SQLVTRetryFilter filter(Input(std::move(rows)));
      keys.First();
      filter.SetCondition(sql_build_retry_condition(ctx, c.mode, keys, filter.Input()));
      filter.CheckArrays();
      filter.CheckTypes();
      // The statement saves the last row's key values into the typed parameters.
      keys.At(0).parameter->SetInteger(x);
      keys.At(1).parameter->SetInteger(y);
      filter.active = 1;
      SQLRowSourcePtr rs = filter.CreateRS();
      SQLPrepareContext prepare(0);
      rs->Prepare(prepare);
      rs->Exec();
      while (rs->Fetch())
        r.got += (r.got.empty() ? "" : " ") + std::to_string(rs->GetValueStoreAddr(0)->GetInteger()) + "," +
                 std::to_string(rs->GetValueStoreAddr(1)->GetInteger());
      const std::string xs = std::to_string(x), ys = std::to_string(y);
      r.where = c.a_descending ? std::string("a ") + c.oper_a + " " + xs + " OR (a = " + xs + " AND b " + c.oper_last +
                                     " " + ys + ")"
                               : std::string("(a, b) ") + (c.mode == 2 ? ">=" : ">") + " (" + xs + ", " + ys + ")";
      rounds.push_back(std::move(r));
    }
  }
  return rounds;
}

}  // namespace ntv_test
