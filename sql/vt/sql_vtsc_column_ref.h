// Resolved names: SQLVTSCColumnRef, a column given by its scope level (0 the query itself, -1 the
// enclosing one, ...) and its position in that level, with a copy of its descriptor; and
// SQLVTSCPseudoColumnRef, a combined column holding the references of its parts, which only the
// row-valued predicates and row value constructors take over (the part or the row).
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "sql/core/sql_parameter.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCPseudoColRowValueConstr;

class SQLVTSCColumnRef : public SQLVTSCValueExpr {
 public:
  SQLVTSCColumnRef(const ColumnDescriptor &descriptor, int32_t level, int32_t position)
      : descriptor_(descriptor), level_(level), position_(position) {}
  using SQLVTSCValueExpr::IsEqualTo;

  const ColumnDescriptor *GetColumnDescriptor() const { return &descriptor_; }
  int32_t Level() const { return level_; }
  int32_t Position() const { return position_; }

  // The column takes its own type, REAL over INTEGER and ML STRING over STRING; any other throws
  // 42T12 "Type conflict on column '<name>'. Type <T> expected". No conversion node is added.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override { mask |= descriptor_.type; }
  // "ColumnRef(<level>,<position>)".
  void Dump() const override;
  // Of the level `level` only: the first range holding the position moves it.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  // Already resolved: the reference itself.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &, SQLStatementContext &, int32_t,
                                          SQL_WHERE_USED *, int32_t) override {
    return self;
  }
  // 1 for a multi-language column (one value in many languages), else the element count.
  int32_t GetArrayDepth() override { return descriptor_.type == SQL_ML_STRING ? 1 : descriptor_.depth; }
  bool IsColumnRef() const override { return true; }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  // The same level and position.
  bool IsEqualTo(const SQLVTSCColumnRef &other) const override {
    return level_ == other.level_ && position_ == other.position_;
  }

 private:
  ColumnDescriptor descriptor_;
  int32_t level_;
  int32_t position_;
};

using SQLVTSCValueExprPtrList = std::list<SQLVTSCValueExprPtr>;

class SQLVTSCPseudoColumnRef : public SQLVTSCValueExpr {
 public:
  // The name is kept whole, whatever its length.
  SQLVTSCPseudoColumnRef(SQLString name, SQLVTSCValueExprPtrList parts)
      : name_(std::move(name)), parts_(std::move(parts)) {}

  const SQLString &Name() const { return name_; }
  int32_t GetCount() const { return static_cast<int32_t>(parts_.size()); }
  const SQLVTSCValueExprPtrList &Parts() const { return parts_; }
  // The first part; the reference goes with the others.
  static SQLVTSCValueExprPtr TakeSinglePart(std::unique_ptr<SQLVTSCPseudoColumnRef> self);
  // The row of the parts under the name; the reference goes.
  static std::unique_ptr<SQLVTSCPseudoColRowValueConstr> ToRowValueConstr(std::unique_ptr<SQLVTSCPseudoColumnRef> self);

  // Consumed by its holder's resolution, it never reaches typing, copying or the row sources.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr, int32_t, int32_t) override { return nullptr; }
  SQLVTSCValueExprPtr Clone() const override { return nullptr; }
  SQLRSSCValueExprPtr CreateRSValueExpr() override { return nullptr; }
  void AddTypes(int32_t &) override {}
  void Dump() const override {}
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &, SQLStatementContext &, int32_t,
                                          SQL_WHERE_USED *, int32_t) override {
    return self;
  }
  bool IsPseudoColumnRef() const override { return true; }
  const char *PseudoColumnName() const override { return name_.c_str(); }

 private:
  SQLString name_;
  SQLVTSCValueExprPtrList parts_;
};
