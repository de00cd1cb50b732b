// The lists the sort, group and projection messages hand a row source: sort keys, group columns,
// the output columns of a grouping, and a projection list of counted expression references.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sql/rsexpr/sql_rs_types.h"

// One sort key: a column, its language (-1: the value itself) and the direction (1 descending).
struct SQLSortSpec {
  int32_t column;
  int32_t language = -1;
  int32_t descending = 0;
};
class SQLSortSpecList : public std::vector<SQLSortSpec> {
 public:
  using std::vector<SQLSortSpec>::vector;
};

struct SQLRSGroupCol {
  int32_t column;
  int32_t language = -1;
};
class SQLRSGroupColList : public std::vector<SQLRSGroupCol> {
 public:
  using std::vector<SQLRSGroupCol>::vector;
};

// One output column of a grouping: kind 0 a group column, 1 a set function (0 MIN, 1 MAX, 2 SUM,
// 3 AVG, 4 COUNT) over its argument, 2 COUNT(*).
struct SQLRSGroupSpec {
  enum : int32_t { GROUP_COLUMN = 0, SET_FUNCTION = 1, COUNT_STAR = 2 };
  enum : int32_t { MIN = 0, MAX = 1, SUM = 2, AVG = 3, COUNT = 4 };
  SQLRSGroupSpec() : kind(COUNT_STAR) {}
  SQLRSGroupSpec(int32_t c, int32_t l) : column(c), language(l), kind(GROUP_COLUMN) {}
  SQLRSGroupSpec(int32_t f, std::shared_ptr<SQLRSSCValueExpr> a)
      : argument(std::move(a)), kind(SET_FUNCTION), function(f) {}
  std::shared_ptr<SQLRSSCValueExpr> argument;
  int32_t column = -1;
  int32_t language = -1;
  int32_t kind;
  int32_t function = 0;
};
class SQLRSGroupSpecList : public std::vector<SQLRSGroupSpec> {
 public:
  using std::vector<SQLRSGroupSpec>::vector;
};

class SQLRSSCValueExprRefPtrList : public std::vector<std::shared_ptr<SQLRSSCValueExpr>> {
 public:
  using std::vector<std::shared_ptr<SQLRSSCValueExpr>>::vector;
};
