// Random select lists, filters, DISTINCT and ORDER BY under a row limit, run by the shell's
// operators over the refusing leaf (every operator evaluates) and by sqlite3 over the same rows:
// NULLs, trailing blanks, duplicates and mixed case in small data. Rows compare in order under
// ORDER BY (whose keys cover the select list, so the order is total), else as multisets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"

using namespace rs_test;

namespace {

const char *const kKinds = "isi";

Table Data(std::mt19937 &random) {
  const char *texts[] = {"a", "A", "b ", "B", "ab", "a  ", "Ab", "NULL"};
  const char *numbers[] = {"0", "1", "2", "-3", "7", "NULL"};
  Table rows;
  for (int i = 0; i < 24; ++i)
    rows.push_back({numbers[random() % 6], texts[random() % 8], numbers[random() % 6]});
  rows.push_back(rows[3]);  // a duplicate row
  return rows;
}

// A condition and its SQL text.
struct Cond {
  SQLRSSCSearchCondPtr rs;
  std::string sql;
};

Cond Random(std::mt19937 &random, int depth) {
  static const char *const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
  static const int32_t kOpers[] = {SQL_EQUAL, SQL_NOT_EQUAL, SQL_LESS_THAN, SQL_GREATER_THAN,
                                   SQL_LESS_THAN_OR_EQUAL, SQL_GREATER_THAN_OR_EQUAL};
  int pick = int(random() % (depth > 0 ? 6 : 3));
  int32_t column = int32_t(random() % 3);
  std::string name = "c" + std::to_string(column);
  if (pick == 0 || pick == 1) {
    int op = int(random() % 6);
    SQLRSSCValueExprList l, r;
    l.push_back(std::make_unique<SQLRSSCColumnRef>(0, column, Column(kKinds[column], column)));
    std::string constant;
    if (kKinds[column] == 'i') {
      int v = int(random() % 5) - 1;
      r.push_back(std::make_unique<SQLRSSCIntegerConst>(v));
      constant = std::to_string(v);
    } else {
      const char *texts[] = {"a", "B", "ab ", "b"};
      const char *t = texts[random() % 4];
      r.push_back(std::make_unique<SQLRSSCStringConst>(t, uint32_t(std::strlen(t))));
      constant = std::string("'") + t + "'";
      name += " COLLATE RTRIM";
    }
    return {std::make_unique<SQLRSSCComparison>(std::move(l), kOpers[op], std::move(r)),
            "(" + name + " " + kOps[op] + " " + constant + ")"};
  }
  if (pick == 2)
    return {std::make_unique<SQLRSSCIsNull>(std::make_unique<SQLRSSCColumnRef>(0, column, Column(kKinds[column], column))),
            "(" + name + " IS NULL)"};
  Cond a = Random(random, depth - 1);
  if (pick == 3) return {std::make_unique<SQLRSSCNot>(std::move(a.rs)), "(NOT " + a.sql + ")"};
  Cond b = Random(random, depth - 1);
  if (pick == 4) return {std::make_unique<SQLRSSCAnd>(std::move(a.rs), std::move(b.rs)), "(" + a.sql + " AND " + b.sql + ")"};
  return {std::make_unique<SQLRSSCOr>(std::move(a.rs), std::move(b.rs)), "(" + a.sql + " OR " + b.sql + ")"};
}

}  // namespace

TEST(SQLRSDifferential, RandomQueriesAsSqlite) {
  std::mt19937 random(20261217);
  Table rows = Data(random);
  for (int q = 0; q < 150; ++q) {
    Cond where = Random(random, 2);
    // The select list: two or three of the columns and c0 + c2, each as o<k>.
    SQLRSSCValueExprRefPtrList list;
    std::vector<char> kinds;
    std::string select;
    int n = 2 + int(random() % 2);
    for (int k = 0; k < n; ++k) {
      int pick = int(random() % 4);
      std::string item;
      if (pick < 3) {
        list.push_back(Col(pick, kKinds[pick]));
        kinds.push_back(kKinds[pick]);
        item = "c" + std::to_string(pick) + (kKinds[pick] == 's' ? " COLLATE RTRIM" : "");
      } else {
        list.push_back(std::make_shared<SQLRSSCAdd>(std::make_unique<SQLRSSCColumnRef>(0, 0, Column('i', 0)),
                                                    std::make_unique<SQLRSSCColumnRef>(0, 2, Column('i', 2))));
        kinds.push_back('i');
        item = "c0 + c2";
      }
      select += (k ? ", " : "") + item + " AS o" + std::to_string(k);
    }
    int32_t distinct = int32_t(random() % 2);
    bool ordered = random() % 2 == 0;
    SQLRowSourcePtr tree =
        std::make_unique<SQLRSProject>(std::make_unique<SQLRSFilter>(Leaf(kKinds, rows), std::move(where.rs)), list, distinct);
    std::string sql = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + select + " FROM t WHERE " + where.sql;
    if (ordered) {
      // Every output column a key, in a random order and direction.
      std::vector<int> order(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) order[size_t(k)] = k;
      std::shuffle(order.begin(), order.end(), random);
      SQLSortSpecList keys;
      sql += " ORDER BY ";
      for (size_t i = 0; i < order.size(); ++i) {
        int32_t descending = int32_t(random() % 2);
        keys.push_back({order[i], -1, descending});
        sql += (i ? ", o" : "o") + std::to_string(order[i]) + (kinds[size_t(order[i])] == 's' ? " COLLATE RTRIM" : "") +
               (descending ? " DESC NULLS FIRST" : " NULLS LAST");
      }
      sql += " LIMIT 3";
      tree = std::make_unique<SQLRSSort>(std::move(tree), std::make_unique<SQLSortSpecList>(std::move(keys)), 1);
    }
    tree = SQLRowSource::OptimizeSubtree(std::move(tree));
    SQLPrepareContext ctx(0);
    tree->Prepare(ctx);
    if (ordered) tree->SetMaxRows(3);
    std::vector<std::string> got = Rows(*tree, false);
    std::vector<std::string> expected = Sqlite(kKinds, rows, sql);
    if (!ordered) {
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
    }
    ASSERT_EQ(got, expected) << sql;
  }
}
