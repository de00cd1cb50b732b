// SQLVTSCCast: the explicit CAST (operand AS type). Its type check decides whether the conversion
// is allowed, drops a cast that changes nothing and gives a cast parameter its type. The target
// column type: value type, length (CHAR(n), VARCHAR(n)), fixed-length flag.
#pragma once
#include <cstdint>

#include "sql/rsexpr/sql_rs_type_name.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCCast : public SQLVTSCValueExpr {
 public:
  SQLVTSCCast(SQLVTSCValueExprPtr operand, const SQLColumnType &target)
      : operand_(std::move(operand)), target_(target) {}
  // DATE_NUM(), CURRENT_DATE and CURRENT_TIMESTAMP: length 0, fixed.
  SQLVTSCCast(SQLVTSCValueExprPtr operand, int32_t type) : SQLVTSCCast(std::move(operand), SQLColumnType{type, 0, 1}) {}
  using SQLVTSCValueExpr::IsEqualTo;

  SQLVTSCValueExpr *Operand() const { return operand_.get(); }
  const SQLColumnType &Target() const { return target_; }

  // The cast check; the requested type and flag are not used. 42T11 on a conflict.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override { mask |= target_.type; }
  // "CAST(", the operand, " AS ", the target's text, ")".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override {
    operand_->MapColumnIds(level, mapping);
  }
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  bool IsConstant() const override { return operand_->IsConstant(); }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  // The same value type, length and fixed-length flag, and equal operands.
  bool IsEqualTo(const SQLVTSCCast &other) const override;
  void CheckTypes() override { operand_->CheckTypes(); }
  // 42I50 "Array value not allowed in CAST function" for an array operand.
  void CheckArrays() override;

 private:
  SQLVTSCValueExprPtr operand_;
  SQLColumnType target_;
};
