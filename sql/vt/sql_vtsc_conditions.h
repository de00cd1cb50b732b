// The validated search conditions: the connectives AND, OR and NOT; the row comparison with the
// common-type rule and the widening of two masks; the ranges BETWEEN and INRANGE; IN of a value
// list, LIKE, EXISTS, IN of a subquery and IS NULL. Each owns its operands and builds the run-time
// condition of the same kind, anew at each call. The checks stop at the first failure; what they
// cast before it stays cast.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/core/sql_value_store.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vtsc_row_value.h"
#include "sql/vt/sql_vtsc_search_cond.h"
#include "sql/vt/sql_vtsc_value_expr.h"

// The common type of two masks: one row {left bit, right bit, result} after another.
struct SQLResultTypeRow {
  int32_t left, right, result;
};
inline constexpr SQLResultTypeRow kSQLResultTypeRows[] = {
    {SQL_REAL, SQL_REAL, SQL_REAL},
    {SQL_REAL, SQL_INTEGER, SQL_REAL},
    {SQL_INTEGER, SQL_REAL, SQL_REAL},
    {SQL_INTEGER, SQL_INTEGER, SQL_INTEGER},
    {SQL_DATE, SQL_DATE, SQL_DATE},
    {SQL_TIMESTAMP, SQL_TIMESTAMP, SQL_TIMESTAMP},
    {SQL_INTERVAL_DAYS, SQL_INTERVAL_DAYS, SQL_INTERVAL_DAYS},
    {SQL_INTERVAL_SECONDS, SQL_INTERVAL_SECONDS, SQL_INTERVAL_SECONDS},
    {SQL_STRING, SQL_STRING, SQL_STRING},
    {SQL_RAW, SQL_RAW, SQL_RAW},
};

// Whether a later row's result may stand beside the one written: equal, or a date, timestamp or
// interval beside INTEGER, or INTEGER or one of those beside REAL.
constexpr bool sql_result_may_stand(int32_t written, int32_t later) {
  constexpr int32_t kTimes = SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS;
  return later == written || (written == SQL_INTEGER && (later & kTimes)) ||
         (written == SQL_REAL && (later & (kTimes | SQL_INTEGER)));
}

// 0: the first applying row's result is written to `*result`; 1: no row applies (`*result`
// untouched); 2: conflict.
constexpr int32_t sql_result_type(const int32_t *left, const int32_t *right, int32_t *result) {
  int32_t state = 1;
  for (const SQLResultTypeRow &row : kSQLResultTypeRows) {
    if (state == 2) break;
    if (!(*left & row.left) || !(*right & row.right)) continue;
    if (state == 1) {
      *result = row.result;
      state = 0;
    } else if (!sql_result_may_stand(*result, row.result)) {
      state = 2;
    }
  }
  return state;
}

// The widening of two masks: REAL when one holds REAL and the other INTEGER, and ML STRING when one
// holds ML STRING and the other STRING.
constexpr int32_t sql_widening(int32_t x, int32_t y) {
  auto pair = [x, y](int32_t a, int32_t b) { return ((x & a) && (y & b)) || ((x & b) && (y & a)); };
  return (pair(SQL_REAL, SQL_INTEGER) ? SQL_REAL : 0) | (pair(SQL_ML_STRING, SQL_STRING) ? SQL_ML_STRING : 0);
}

// AND and OR: the operands, nested connectives of the same kind flattened at construction.
class SQLVTSCJunction : public SQLVTSCSearchCond {
 public:
  const SQLVTSCSearchCondList &Operands() const { return operands_; }
  void Dump() const override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override;
  void CheckTypes() override;

 protected:
  explicit SQLVTSCJunction(const char *keyword) : keyword_(keyword) {}
  // The extraction: the operands' in turn; for an OR (`refuse` non-null) an operand that moves
  // anything into the array throws that error. Collapses to null or the one operand left.
  SQLVTSCSearchCondPtr Extract(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array,
                               SQLVTSCSearchCondPtr (SQLVTSCSearchCond::*op)(SQLVTSCSearchCondPtr,
                                                                             SQLVTSCSearchCondArray &),
                               const char *state, const char *refuse);
  SQLRSSCSearchCondList CreateRSOperands();
  SQLVTSCSearchCondList operands_;

 private:
  const char *keyword_;
};

class SQLVTSCAnd : public SQLVTSCJunction {
 public:
  SQLVTSCAnd(SQLVTSCSearchCondPtr left, SQLVTSCSearchCondPtr right);
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  SQLVTSCSearchCondPtr CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  SQLVTSCSearchCondPtr CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  void GetConjuncts(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondList &list) override;
};

class SQLVTSCOr : public SQLVTSCJunction {
 public:
  SQLVTSCOr(SQLVTSCSearchCondPtr left, SQLVTSCSearchCondPtr right);
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  // Stops: no node renumbers below an OR.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  // 42I30 / 42I15 when an operand holds such a predicate.
  SQLVTSCSearchCondPtr CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  SQLVTSCSearchCondPtr CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  void GetDisjuncts(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondList &list) override;
};

class SQLVTSCNot : public SQLVTSCSearchCond {
 public:
  explicit SQLVTSCNot(SQLVTSCSearchCondPtr operand) : operand_(std::move(operand)) {}
  const SQLVTSCSearchCond &Operand() const { return *operand_; }
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void Dump() const override;
  // Stops.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  // 42I29 / 42I16 when the operand holds such a predicate.
  SQLVTSCSearchCondPtr CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  SQLVTSCSearchCondPtr CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  void CheckArrays() override { operand_->CheckArrays(); }
  void CheckTypes() override { operand_->CheckTypes(); }

 private:
  SQLVTSCSearchCondPtr Extract(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array,
                               SQLVTSCSearchCondPtr (SQLVTSCSearchCond::*op)(SQLVTSCSearchCondPtr,
                                                                             SQLVTSCSearchCondArray &),
                               const char *state, const char *text);
  SQLVTSCSearchCondPtr operand_;
};

// A leaf: no company-number specification or REFERS TO predicate to give up.
class SQLVTSCLeafCond : public SQLVTSCSearchCond {
 public:
  SQLVTSCSearchCondPtr CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &) override {
    return self;
  }
  SQLVTSCSearchCondPtr CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &) override { return self; }
};

// Row value against row value. Operators 0-5 compare the whole rows (=, <>, <, >, <=, >=); 6-9
// (#<, #>, #<=, #>=) every element, as an AND of element comparisons.
class SQLVTSCComparison : public SQLVTSCLeafCond {
 public:
  SQLVTSCComparison(SQLVTSCRowValueConstrPtr left, int32_t oper, SQLVTSCRowValueConstrPtr right)
      : left_(std::move(left)), right_(std::move(right)), oper_(oper) {}
  static const char *OperatorText(int32_t oper);
  const SQLVTSCRowValueConstr &Left() const { return *left_; }
  const SQLVTSCRowValueConstr &Right() const { return *right_; }
  int32_t Operator() const { return oper_; }
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  // Both rows resolved, then cut to the shorter one's length.
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override;
  void CheckTypes() override;

 private:
  SQLVTSCRowValueConstrPtr left_, right_;
  int32_t oper_;
};

// BETWEEN and INRANGE: a tested row, a lower and an upper bound row; a bound row may be shorter than
// the tested one (it bounds the leading elements). No array values.
class SQLVTSCRange : public SQLVTSCLeafCond {
 public:
  // 0 for BETWEEN, 1 for INRANGE.
  virtual int32_t IsInRange() const = 0;
  // Stops.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override;
  void CheckTypes() override;
  void Dump() const override;

 protected:
  SQLVTSCRange(SQLVTSCRowValueConstrPtr tested, SQLVTSCRowValueConstrPtr lower, SQLVTSCRowValueConstrPtr upper)
      : tested_(std::move(tested)), lower_(std::move(lower)), upper_(std::move(upper)) {}
  SQLVTSCRowValueConstrPtr tested_, lower_, upper_;
};

class SQLVTSCBetween : public SQLVTSCRange {
 public:
  SQLVTSCBetween(SQLVTSCRowValueConstrPtr tested, SQLVTSCRowValueConstrPtr lower, SQLVTSCRowValueConstrPtr upper)
      : SQLVTSCRange(std::move(tested), std::move(lower), std::move(upper)) {}
  int32_t IsInRange() const override { return 0; }
  // Leading positions with equal constant bounds become one equality; the rest one BETWEEN of
  // the rows, or a >= and a <= of different lengths.
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
};

class SQLVTSCInRange : public SQLVTSCRange {
 public:
  SQLVTSCInRange(SQLVTSCRowValueConstrPtr tested, SQLVTSCRowValueConstrPtr lower, SQLVTSCRowValueConstrPtr upper)
      : SQLVTSCRange(std::move(tested), std::move(lower), std::move(upper)) {}
  int32_t IsInRange() const override { return 1; }
  // One condition per position, joined by AND.
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
};

// expression IN (value list).
class SQLVTSCInSet : public SQLVTSCLeafCond {
 public:
  SQLVTSCInSet(SQLVTSCValueExprPtr tested, SQLVTSCRowValueConstrPtr list)
      : tested_(std::move(tested)), list_(std::move(list)) {}
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void Dump() const override;
  // Stops.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override;
  void CheckTypes() override;

 private:
  SQLVTSCValueExprPtr tested_;
  SQLVTSCRowValueConstrPtr list_;
};

// LIKE: mode 0 a pattern (regular expression), else ANSI; the escape character may be absent.
class SQLVTSCLike : public SQLVTSCLeafCond {
 public:
  SQLVTSCLike(SQLVTSCValueExprPtr string, SQLVTSCValueExprPtr pattern, SQLVTSCValueExprPtr escape, int32_t mode)
      : string_(std::move(string)), pattern_(std::move(pattern)), escape_(std::move(escape)), mode_(mode) {}
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void Dump() const override;
  // Stops.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override;
  void CheckTypes() override;

 private:
  SQLVTSCValueExprPtr string_, pattern_, escape_;
  int32_t mode_;
};

// EXISTS (subquery).
class SQLVTSCExists : public SQLVTSCLeafCond {
 public:
  explicit SQLVTSCExists(SQLVTNodePtr subquery) : subquery_(std::move(subquery)) {}
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void Dump() const override;
  // Stops.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  // Inside a set function's argument (flag 0x20) 42I90.
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override { subquery_->CheckArrays(); }
  void CheckTypes() override { subquery_->CheckTypes(); }

 private:
  SQLVTNodePtr subquery_;
};

// expression IN (subquery of one column).
class SQLVTSCInSubquery : public SQLVTSCLeafCond {
 public:
  SQLVTSCInSubquery(SQLVTSCValueExprPtr tested, SQLVTNodePtr subquery)
      : tested_(std::move(tested)), subquery_(std::move(subquery)) {}
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void Dump() const override;
  // Stops.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override;
  // Casts the expression only; the subquery's column stays as it is.
  void CheckTypes() override;

 private:
  SQLVTSCValueExprPtr tested_;
  SQLVTNodePtr subquery_;
};

// expression IS NULL; an array value may be tested.
class SQLVTSCIsNull : public SQLVTSCLeafCond {
 public:
  explicit SQLVTSCIsNull(SQLVTSCValueExprPtr tested) : tested_(std::move(tested)) {}
  SQLRSSCSearchCondPtr CreateRSSearchCond() override;
  void Dump() const override;
  // Stops.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  void CheckArrays() override { tested_->CheckArrays(); }
  void CheckTypes() override;

 private:
  SQLVTSCValueExprPtr tested_;
};
