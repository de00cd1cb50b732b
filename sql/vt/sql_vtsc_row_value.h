// Row value constructors: the rows the predicates compare. A generic row is a written list in
// braces; an implicit row is one value without them, which resolution turns into the combined-
// column row of a combined column's parts (inside a written list a combined column is 42I11).
// The values sit in a list with a cursor (First, Next, GetCurrent, SetCurrent, RemoveCurrent).
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "sql/rsexpr/sql_rssc_value_expr.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCRowValueConstr;
using SQLVTSCRowValueConstrPtr = std::unique_ptr<SQLVTSCRowValueConstr>;

class SQLVTSCRowValueConstr : public SQLVTObject {
 public:
  enum : int32_t { GENERIC = 0, IMPLICIT = 1, PSEUDO_COL = 2 };
  SQLVTSCRowValueConstr() = default;
  explicit SQLVTSCRowValueConstr(std::list<SQLVTSCValueExprPtr> values) : values_(std::move(values)) {}
  SQLVTSCRowValueConstr(const SQLVTSCRowValueConstr &) = delete;
  SQLVTSCRowValueConstr &operator=(const SQLVTSCRowValueConstr &) = delete;

  virtual int32_t GetKind() const = 0;
  virtual SQLVTSCRowValueConstrPtr Clone() const = 0;
  void AddValue(SQLVTSCValueExprPtr value) { values_.push_back(std::move(value)); }
  // Resolves the values; returns the row that takes this one's place.
  virtual SQLVTSCRowValueConstrPtr MapColumnNamesToIds(SQLVTSCRowValueConstrPtr self, SQLVTScope &scope,
                                                       SQLStatementContext &ctx, int32_t flags,
                                                       SQL_WHERE_USED *listener) = 0;

  int32_t GetCount() const { return static_cast<int32_t>(values_.size()); }
  bool First();
  bool Next();
  SQLVTSCValueExpr *GetCurrent() const { return cursor_ == values_.end() ? nullptr : cursor_->get(); }
  // Puts `value` at the cursor; the old value is handed back.
  SQLVTSCValueExprPtr SetCurrent(SQLVTSCValueExprPtr value);
  // Unlinks the value at the cursor and hands it over; the cursor moves to the next value.
  SQLVTSCValueExprPtr RemoveCurrent();
  // Deletes the values after the first n.
  void Truncate(int32_t n);
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping);
  std::list<SQLRSSCValueExprPtr> CreateRSValueExprList();
  bool IsSingleIdentifier() const;
  SQLVTSCIdentifier *AsIdentifier();
  const std::list<SQLVTSCValueExprPtr> &Values() const { return values_; }
  // "( <value>, <value> )".
  void Dump() const;

 protected:
  // The row rule: each value resolved in order; a combined column throws 42I11.
  void MapValues(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener);
  void CloneValuesInto(SQLVTSCRowValueConstr &copy) const;
  std::list<SQLVTSCValueExprPtr> values_;
  std::list<SQLVTSCValueExprPtr>::iterator cursor_ = values_.end();
};

class SQLVTSCGenericRowValueConstr : public SQLVTSCRowValueConstr {
 public:
  using SQLVTSCRowValueConstr::SQLVTSCRowValueConstr;
  int32_t GetKind() const override { return GENERIC; }
  SQLVTSCRowValueConstrPtr Clone() const override;
  SQLVTSCRowValueConstrPtr MapColumnNamesToIds(SQLVTSCRowValueConstrPtr self, SQLVTScope &scope,
                                               SQLStatementContext &ctx, int32_t flags,
                                               SQL_WHERE_USED *listener) override;
};

class SQLVTSCImplicitRowValueConstr : public SQLVTSCRowValueConstr {
 public:
  explicit SQLVTSCImplicitRowValueConstr(SQLVTSCValueExprPtr value) { AddValue(std::move(value)); }
  int32_t GetKind() const override { return IMPLICIT; }
  // A row of the first value's copy.
  SQLVTSCRowValueConstrPtr Clone() const override;
  // A value that resolves to a combined column makes the row the combined column's.
  SQLVTSCRowValueConstrPtr MapColumnNamesToIds(SQLVTSCRowValueConstrPtr self, SQLVTScope &scope,
                                               SQLStatementContext &ctx, int32_t flags,
                                               SQL_WHERE_USED *listener) override;
};

class SQLVTSCPseudoColRowValueConstr : public SQLVTSCRowValueConstr {
 public:
  // The name is kept whole, whatever its length.
  SQLVTSCPseudoColRowValueConstr(std::list<SQLVTSCValueExprPtr> parts, SQLString name)
      : SQLVTSCRowValueConstr(std::move(parts)), name_(std::move(name)) {}
  int32_t GetKind() const override { return PSEUDO_COL; }
  const SQLString &Name() const { return name_; }
  SQLVTSCRowValueConstrPtr Clone() const override;
  SQLVTSCRowValueConstrPtr MapColumnNamesToIds(SQLVTSCRowValueConstrPtr self, SQLVTScope &scope,
                                               SQLStatementContext &ctx, int32_t flags,
                                               SQL_WHERE_USED *listener) override;

 private:
  SQLString name_;
};
