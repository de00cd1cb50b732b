// ORDER BY and DISTINCT over 10^5 rows (an INTEGER and a text of 8 bytes, 1000 distinct texts):
// the shell's sort and DISTINCT projection over an in-memory leaf, their buffers spilling beyond
// 71 cache rows, beside SQLite ordering and de-duplicating the same rows of an in-memory table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <random>
#include <string>

#include "sql/core/sql_vs_buffer.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "text/codeweave_binding.h"

namespace {

constexpr int kRows = 100000;

struct Data {
  std::vector<int> numbers;
  std::vector<std::string> texts;
  Data() {
    std::mt19937 random(5);
    for (int i = 0; i < kRows; ++i) {
      numbers.push_back(int(random() % 100000));
      texts.push_back("t" + std::to_string(random() % 1000));
    }
  }
};
const Data &Rows() {
  static Data data;
  return data;
}

std::unique_ptr<ntv_test::SQLRSTestLeaf> Leaf() {
  std::vector<ntv_test::SQLRSTestLeaf::Row> rows;
  for (int i = 0; i < kRows; ++i) {
    ntv_test::SQLRSTestLeaf::Row r(2);
    r[0].SetInteger(Rows().numbers[size_t(i)]);
    r[1].SetString(Rows().texts[size_t(i)].data(), uint32_t(Rows().texts[size_t(i)].size()));
    rows.push_back(std::move(r));
  }
  return std::make_unique<ntv_test::SQLRSTestLeaf>(
      std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "n", 4, 0, ColumnDescriptor::FIXED, 2, 1),
                                    ColumnDescriptor(SQL_STRING, "s", 8, 0, ColumnDescriptor::FIXED, 2, 1)},
      std::move(rows));
}

void Drain(benchmark::State &state, SQLRowSource &tree) {
  SQLPrepareContext ctx(0);
  tree.Prepare(ctx);
  for (auto _ : state) {
    tree.Exec();
    int64_t n = 0;
    while (tree.Fetch()) ++n;
    tree.Break();
    benchmark::DoNotOptimize(n);
  }
}

void Init() {
  static bool done = false;
  if (done) return;
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  CodeweaveInitialize();
  codeweave.TssSetUtftModeHandler([] { return 0; });
  sql_vs_buffer_set_cache_rows(71);
  done = true;
}

// Cache rows: 71 (the default: the rows spill), or all of them (the cost of the sorted insertion).
void ShellOrderBy(benchmark::State &state) {
  Init();
  sql_vs_buffer_set_cache_rows(int32_t(state.range(0)));
  SQLRSSort sort(Leaf(), std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 0}, {0, -1, 1}}), 1);
  Drain(state, sort);
  sql_vs_buffer_set_cache_rows(71);
}
BENCHMARK(ShellOrderBy)->Arg(71)->Arg(kRows)->Unit(benchmark::kMillisecond);

void ShellDistinct(benchmark::State &state) {
  Init();
  SQLRSProject distinct(Leaf(), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(
                                    0, 1, ColumnDescriptor(SQL_STRING, "s", 8, 0, ColumnDescriptor::FIXED, 2, 1))},
                        1);
  Drain(state, distinct);
}
BENCHMARK(ShellDistinct)->Unit(benchmark::kMillisecond);

void Sqlite(benchmark::State &state, const char *query) {
  sqlite3 *db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(n INTEGER, s TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2)", -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, Rows().numbers[size_t(i)]);
    sqlite3_bind_text(insert, 2, Rows().texts[size_t(i)].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt *select = nullptr;
  sqlite3_prepare_v2(db, query, -1, &select, nullptr);
  for (auto _ : state) {
    int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++n;
    sqlite3_reset(select);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

void SqliteOrderBy(benchmark::State &state) {
  Sqlite(state, "SELECT n, s FROM t ORDER BY s COLLATE RTRIM NULLS LAST, n DESC NULLS FIRST");
}
BENCHMARK(SqliteOrderBy)->Unit(benchmark::kMillisecond);

void SqliteDistinct(benchmark::State &state) { Sqlite(state, "SELECT DISTINCT s COLLATE RTRIM FROM t"); }
BENCHMARK(SqliteDistinct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
