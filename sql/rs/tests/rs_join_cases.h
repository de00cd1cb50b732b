// The joins the operator tests run against sqlite3 and psql: tables l and r of an INTEGER key with
// NULLs and a STRING, each join type under an equality and an inequality (UNKNOWN for NULL keys),
// and the constant outer join over r; the trees as built and as the optimizer leaves them over the
// refusing leaf (the condition a parameterised filter of the inner side).
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"

namespace rs_test {

inline const Table kLeftRows = {{"1", "a"}, {"2", "b"}, {"NULL", "c"}, {"2", "d"}, {"4", "e"}};
inline const Table kRightRows = {{"2", "x"}, {"3", "y"}, {"NULL", "z"}, {"2", "w"}, {"1", "v"}};

inline SQLRSSCSearchCondPtr Compare(SQLRSSCValueExprPtr a, int32_t oper, SQLRSSCValueExprPtr b) {
  SQLRSSCValueExprList l, r;
  l.push_back(std::move(a));
  r.push_back(std::move(b));
  return std::make_unique<SQLRSSCComparison>(std::move(l), oper, std::move(r));
}
inline SQLRSSCValueExprPtr Ref(int32_t c, char kind = 'i') {
  return std::make_unique<SQLRSSCColumnRef>(0, c, Column(kind, c));
}

struct JoinCase {
  int32_t type;
  int32_t oper;  // l.c0 <oper> r.c0
};

inline std::vector<JoinCase> JoinCases() {
  std::vector<JoinCase> all;
  for (int32_t type = 0; type <= 3; ++type)
    for (int32_t oper : {SQL_EQUAL, SQL_NOT_EQUAL}) all.push_back({type, oper});
  return all;
}

inline std::unique_ptr<SQLRSJoin> JoinTree(const JoinCase &c, const Table &left = kLeftRows,
                                           const Table &right = kRightRows) {
  return std::make_unique<SQLRSJoin>(c.type, Leaf("is", left), Leaf("is", right), Compare(Ref(0), c.oper, Ref(2)));
}

inline std::string JoinQuery(const JoinCase &c) {
  static const char *const kJoins[] = {"INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
  return std::string("SELECT l.c0, l.c1, r.c0, r.c1 FROM l ") + kJoins[c.type] + " r ON l.c0 " +
         (c.oper == SQL_EQUAL ? "=" : "<>") + " r.c0";
}

// The two tables for an engine: its table command and STRING type.
inline std::string JoinTables(const std::string &create, const std::string &text, const Table &left = kLeftRows,
                              const Table &right = kRightRows) {
  return CreateTable(create, "l", "is", left, text) + CreateTable(create, "r", "is", right, text);
}

// The constant outer join over r with r.c0 <oper> k, and its query.
struct ConstCase {
  int32_t oper;
  int32_t k;
};
inline const std::vector<ConstCase> kConstCases = {{SQL_EQUAL, 2}, {SQL_EQUAL, 9}, {SQL_GREATER_THAN, 1}};

inline std::unique_ptr<SQLRSConstLeftOuterJoin> ConstTree(const ConstCase &c, const Table &rows = kRightRows) {
  return std::make_unique<SQLRSConstLeftOuterJoin>(Leaf("is", rows),
                                                   Compare(Ref(0), c.oper, std::make_unique<SQLRSSCIntegerConst>(c.k)));
}
inline std::string ConstQuery(const ConstCase &c) {
  return "SELECT r.* FROM (SELECT 1) c LEFT JOIN r ON r.c0 " + std::string(c.oper == SQL_EQUAL ? "=" : ">") + " " +
         std::to_string(c.k);
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace rs_test

namespace rs_test {

// A leaf that runs on a database named `db` and joins `tables` tables: it combines, takes joins
// (noting their types), filters when asked (noting them), and keeps the projections and sorts
// offered to it as they were.
class CombiningLeaf : public ntv_test::SQLRSTestLeaf {
 public:
  CombiningLeaf(const std::string &kinds, const Table &rows, std::string db, int32_t tables = 1)
      : SQLRSTestLeaf(LeafColumns(kinds), LeafData(kinds, rows)), db_(std::move(db)), tables_(tables) {}
  // What the capability flags of the instance it reports are.
  int32_t nested = 1, any_condition = 1, full = 1;
  bool takes_filters = false;
  std::vector<int32_t> joins;  // the join types it took, its own first
  SQLRSSCValueExprRefPtrList projected;
  SQLSortSpecList sorted;
  int filters = 0, const_joins = 0;

  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *, int32_t &combined) override {
    instance = std::make_unique<SQLDBInstance>(SQLString(db_.c_str()));
    instance->nested_operands = nested;
    instance->outer_join_any_condition = any_condition;
    instance->full_outer_join = full;
    tables = tables_;
    combined = 1;
    return self;
  }
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                             SQLRSSCSearchCondPtr &condition, int32_t &accepted) override {
    auto &left = dynamic_cast<CombiningLeaf &>(*other);
    left.joins.push_back(join_type);
    left.joins.insert(left.joins.end(), joins.begin(), joins.end());
    left.tables_ += tables_;
    condition.reset();
    accepted = 1;
    self.reset();
    return std::move(other);
  }
  SQLRowSourcePtr CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr) override {
    ++const_joins;
    return self;
  }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override {
    if (!takes_filters) return SQLRSTestLeaf::PushFilter(std::move(self), std::move(condition), rest);
    ++filters;
    rest.reset();
    return self;
  }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &) override {
    projected = list;
    return self;
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &) override {
    sorted = *keys;
    keys.reset();
    return true;
  }
  int32_t Tables() const { return tables_; }

 private:
  std::string db_;
  int32_t tables_;
};

inline std::unique_ptr<CombiningLeaf> OnDb(const std::string &db, int32_t tables = 1, const Table &rows = {}) {
  return std::make_unique<CombiningLeaf>("is", rows, db, tables);
}

}  // namespace rs_test
