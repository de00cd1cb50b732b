// The two-operand operators of value expressions: + - * / \ (modulo) and & (concatenation). Each
// class is a row of constant data (operator text, dump label, its operand rule table for AddTypes,
// its cast rule table for Cast, the run-time operator it becomes); SQLVTSCDyadicOperator is the one
// walker over them. A rule is {left type, right type, result type}, one type bit each.
#pragma once
#include <cstdint>
#include <span>

#include "sql/vt/sql_vtsc_value_expr.h"

struct SQLVTSCDyadicRule {
  int32_t left, right, result;
};

struct SQLVTSCDyadicKind {
  const char *text;   // the operator in messages: "+"
  const char *label;  // the dump: "Add("
  std::span<const SQLVTSCDyadicRule> operand_rules;
  std::span<const SQLVTSCDyadicRule> cast_rules;
  SQLRSSCValueExprPtr (*make_rs)(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right);
};

// The six kinds, in the order of the classes below.
extern const SQLVTSCDyadicKind sql_vt_add, sql_vt_subtract, sql_vt_multiply, sql_vt_divide, sql_vt_modulo,
    sql_vt_concatenate;

class SQLVTSCDyadicOperator : public SQLVTSCValueExpr {
 public:
  SQLVTSCValueExpr *Left() const { return left_.get(); }
  SQLVTSCValueExpr *Right() const { return right_.get(); }
  const SQLVTSCDyadicKind &Kind() const { return kind_; }
  const char *GetOperatorText() const { return kind_.text; }

  // The one cast rule whose result is `type` and whose sides the operands accept casts both
  // operands; two (a DATE, TIMESTAMP or interval reached in two ways) make the operator REAL inside
  // a reinterpreting cast to `type`; none, or two for another type, throw 42T18. `implicit` is not
  // used.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // The left operand converted first, then the right.
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // Every operand rule the operands' types meet adds its result; a mask still 0 afterwards throws
  // 42T08 "Incorrect operand types for operator '<text>'".
  void AddTypes(int32_t &mask) override;
  // "<Label>", the left operand, ",", the right operand, ")".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  // Resolves both operands (without 0x200, so a multi-language column is its text in one language;
  // a combined column becomes a pseudo-column reference) and refuses a combined column with 42I10.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                          SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener,
                                          int32_t refuse_combined) override;
  void CheckTypes() override;
  // The operands' checks, then both must be plain values: 42I50 "Invalid use of array value in
  // expression".
  void CheckArrays() override;

 protected:
  SQLVTSCDyadicOperator(const SQLVTSCDyadicKind &kind, SQLVTSCValueExprPtr left, SQLVTSCValueExprPtr right)
      : left_(std::move(left)), right_(std::move(right)), kind_(kind) {}
  bool OperandsEqual(const SQLVTSCDyadicOperator &other) const {
    return vt_exprs_equal(left_.get(), other.left_.get()) && vt_exprs_equal(right_.get(), other.right_.get());
  }

 private:
  SQLVTSCValueExprPtr left_;
  SQLVTSCValueExprPtr right_;
  const SQLVTSCDyadicKind &kind_;
};

// The class's own part: its equality slot and its copy.
template <class Self, const SQLVTSCDyadicKind &K>
class SQLVTSCDyadicOf : public SQLVTSCDyadicOperator {
 public:
  SQLVTSCDyadicOf(SQLVTSCValueExprPtr left, SQLVTSCValueExprPtr right)
      : SQLVTSCDyadicOperator(K, std::move(left), std::move(right)) {}
  using SQLVTSCValueExpr::IsEqualTo;
  // Over copies of the left operand, then of the right; line 0.
  SQLVTSCValueExprPtr Clone() const override {
    SQLVTSCValueExprPtr left = Left()->Clone();
    SQLVTSCValueExprPtr right = Right()->Clone();
    return std::make_unique<Self>(std::move(left), std::move(right));
  }
  bool IsEqual(const SQLVTSCValueExpr &other) const override {
    return other.IsEqualTo(static_cast<const Self &>(*this));
  }
  bool IsEqualTo(const Self &other) const override { return OperandsEqual(other); }
};

class SQLVTSCAdd : public SQLVTSCDyadicOf<SQLVTSCAdd, sql_vt_add> {
 public:
  using SQLVTSCDyadicOf::SQLVTSCDyadicOf;
};
class SQLVTSCSubtract : public SQLVTSCDyadicOf<SQLVTSCSubtract, sql_vt_subtract> {
 public:
  using SQLVTSCDyadicOf::SQLVTSCDyadicOf;
};
class SQLVTSCMultiply : public SQLVTSCDyadicOf<SQLVTSCMultiply, sql_vt_multiply> {
 public:
  using SQLVTSCDyadicOf::SQLVTSCDyadicOf;
};
class SQLVTSCDivide : public SQLVTSCDyadicOf<SQLVTSCDivide, sql_vt_divide> {
 public:
  using SQLVTSCDyadicOf::SQLVTSCDyadicOf;
};
class SQLVTSCModulo : public SQLVTSCDyadicOf<SQLVTSCModulo, sql_vt_modulo> {
 public:
  using SQLVTSCDyadicOf::SQLVTSCDyadicOf;
};
class SQLVTSCConcatenate : public SQLVTSCDyadicOf<SQLVTSCConcatenate, sql_vt_concatenate> {
 public:
  using SQLVTSCDyadicOf::SQLVTSCDyadicOf;
};
