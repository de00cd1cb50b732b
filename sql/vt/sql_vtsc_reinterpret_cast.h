// SQLVTSCReinterpretCast: never written in the SQL text; the Cast of a constant or of an operator
// whose type stays open wraps its operand in it to have the run time take the operand's INTEGER or
// REAL value as a DATE, TIMESTAMP or interval (SQLRSSCReinterpretCast). It owns its operand.
#pragma once
#include <cstdint>

#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCReinterpretCast : public SQLVTSCValueExpr {
 public:
  SQLVTSCReinterpretCast(SQLVTSCValueExprPtr operand, int32_t type)
      : operand_(std::move(operand)), type_(type) {}
  using SQLVTSCValueExpr::IsEqualTo;

  SQLVTSCValueExpr *Operand() const { return operand_.get(); }
  int32_t Type() const { return type_; }

  // Fixed already: asked for its own type it stays; another type stops the engine (no check asks a
  // typed expression for a second type).
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // A cast of a deep copy of the operand.
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override { mask |= type_; }
  // "ReinterpretCast(", the operand, ",", the type's VSQL_ name, ")".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override {
    operand_->MapColumnIds(level, mapping);
  }
  // Resolves the operand with the same arguments and keeps what takes its place.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                          SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener,
                                          int32_t refuse_combined) override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  // The same value type and equal operands.
  bool IsEqualTo(const SQLVTSCReinterpretCast &other) const override {
    return type_ == other.type_ && vt_exprs_equal(operand_.get(), other.operand_.get());
  }
  void CheckTypes() override { operand_->CheckTypes(); }

 private:
  SQLVTSCValueExprPtr operand_;
  int32_t type_;
};
