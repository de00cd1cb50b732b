// The random queries of the differential tests: small data with NULLs, trailing blanks,
// duplicates and mixed case; a random filter, select list, DISTINCT and ORDER BY (whose keys cover
// the select list, so that the order is total) under a row limit of 3, built as a row-source tree
// over the refusing leaf and written as SQL, "{C}" marking where sqlite3 needs COLLATE RTRIM.
#pragma once
#include <algorithm>
#include <random>

#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"

namespace rs_test {

inline const char *const kKinds = "isi";

inline Table Data(std::mt19937 &random) {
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

inline Cond Random(std::mt19937 &random, int depth) {
  static const char *const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
  static const int32_t kOpers[] = {SQL_EQUAL,        SQL_NOT_EQUAL,          SQL_LESS_THAN,
                                   SQL_GREATER_THAN, SQL_LESS_THAN_OR_EQUAL, SQL_GREATER_THAN_OR_EQUAL};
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
      name += "{C}";
    }
    return {std::make_unique<SQLRSSCComparison>(std::move(l), kOpers[op], std::move(r)),
            "(" + name + " " + kOps[op] + " " + constant + ")"};
  }
  if (pick == 2)
    return {std::make_unique<SQLRSSCIsNull>(
                std::make_unique<SQLRSSCColumnRef>(0, column, Column(kKinds[column], column))),
            "(" + name + " IS NULL)"};
  Cond a = Random(random, depth - 1);
  if (pick == 3) return {std::make_unique<SQLRSSCNot>(std::move(a.rs)), "(NOT " + a.sql + ")"};
  Cond b = Random(random, depth - 1);
  if (pick == 4)
    return {std::make_unique<SQLRSSCAnd>(std::move(a.rs), std::move(b.rs)),
            "(" + a.sql + " AND " + b.sql + ")"};
  return {std::make_unique<SQLRSSCOr>(std::move(a.rs), std::move(b.rs)), "(" + a.sql + " OR " + b.sql + ")"};
}

struct Query {
  SQLRowSourcePtr tree;
  std::string sql;
  bool ordered;
};

inline Query RandomQuery(std::mt19937 &random, const Table &rows) {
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
      item = "c" + std::to_string(pick) + (kKinds[pick] == 's' ? "{C}" : "");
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
  SQLRowSourcePtr tree = std::make_unique<SQLRSProject>(
      std::make_unique<SQLRSFilter>(Leaf(kKinds, rows), std::move(where.rs)), list, distinct);
  std::string sql =
      std::string("SELECT ") + (distinct ? "DISTINCT " : "") + select + " FROM t WHERE " + where.sql;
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
      sql += (i ? ", o" : "o") + std::to_string(order[i]) + (kinds[size_t(order[i])] == 's' ? "{C}" : "") +
             (descending ? " DESC NULLS FIRST" : " NULLS LAST");
    }
    sql += " LIMIT 3";
    tree =
        std::make_unique<SQLRSSort>(std::move(tree), std::make_unique<SQLSortSpecList>(std::move(keys)), 1);
  }
  return {std::move(tree), sql, ordered};
}

// The SQL for one engine: "{C}" replaced.
inline std::string Dialect(std::string sql, const char *collate) {
  for (size_t p; (p = sql.find("{C}")) != std::string::npos;) sql.replace(p, 3, collate);
  return sql;
}

// The tree's rows against the engine's for the same query.
inline void RunQuery(Query &q, const std::vector<std::string> &engine) {
  q.tree = SQLRowSource::OptimizeSubtree(std::move(q.tree));
  SQLPrepareContext ctx(0);
  q.tree->Prepare(ctx);
  if (q.ordered) q.tree->SetMaxRows(3);
  std::vector<std::string> got = Rows(*q.tree, false), expected = engine;
  if (!q.ordered) {
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
  }
  ASSERT_EQ(got, expected) << q.sql;
}

}  // namespace rs_test
