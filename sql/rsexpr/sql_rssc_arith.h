// The two-operand operators of the run-time expressions: Add, Subtract, Multiply, Divide, Modulo,
// Concatenate and Indexing (array element access). Each owns its two operands and one result
// store. Evaluate reads the left operand first and gives NULL without reading the right one when
// it is NULL (Indexing reads the index first). A failed evaluation leaves the result store as it
// was. INTEGER results outside 32 bits throw 22003 (native 205) instead of wrapping; division and
// modulo by zero 22012 (306); Divide is always REAL; an index below 1 or past the element count
// QP999 (308).
#pragma once
#include <cstdint>

#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

// What the seven share: the operands, their stores, the walks that pass to both and the dump.
class SQLRSSCDyadic : public SQLRSSCValueExpr {
 public:
  void Estimate(double &subquery_cost, double &nodes) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  // The left answer first, TRUE at once; else the three-valued OR with the right one.
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override;
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Reset() override;
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub(class_name_, columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub(class_name_, stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  // "<Label>(", one step deeper: the left dump, the right dump, each on its line; ")".
  void Dump() const override;

  const SQLRSSCValueExpr &Left() const { return *left_; }
  const SQLRSSCValueExpr &Right() const { return *right_; }
  const SQLValueStore &Value() const { return value_; }

 protected:
  SQLRSSCDyadic(const char *class_name, const char *label, double weight, SQLRSSCValueExprPtr left,
                SQLRSSCValueExprPtr right);
  // The descriptor of a fixed-length result of `type`, nullable as either operand.
  ColumnDescriptor Fixed(int32_t type);
  // Evaluates the left, then (unless it is NULL) the right; false when the result is NULL (then set).
  bool EvaluateOperands();
  [[noreturn]] void UnexpectedType(int line, int32_t type) const;
  void WriteTokens(int32_t code, SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs);

  SQLRSSCValueExprPtr left_;
  SQLRSSCValueExprPtr right_;
  SQLValueStore *left_store_ = nullptr;
  SQLValueStore *right_store_ = nullptr;
  SQLValueStore value_;

 private:
  const char *class_name_;
  const char *label_;
  double weight_;
};

// The class-specific part: its visit, its side of the equality and its copy.
template <class Self>
class SQLRSSCDyadicOf : public SQLRSSCDyadic {
 public:
  using SQLRSSCValueExpr::IsEqualTo;
  void Accept(SQLVisitor &visitor) override {
    left_->Accept(visitor);
    right_->Accept(visitor);
    visitor.Visit(static_cast<Self *>(this));
  }
  bool IsEqual(const SQLRSSCValueExpr &other) const override {
    return other.IsEqualTo(static_cast<const Self &>(*this));
  }
  bool IsEqualTo(const Self &other) const override {
    return left_->IsEqual(other.Left()) && right_->IsEqual(other.Right());
  }
  // The class's code, then the left and the right operand.
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override {
    WriteTokens(Self::kToken, tokens, level, outer_refs);
  }
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override {
    SQLRSSCValueExprPtr left = left_->Clone(ctx);
    SQLRSSCValueExprPtr right = right_->Clone(ctx);
    return std::make_unique<Self>(std::move(left), std::move(right));
  }

 protected:
  using SQLRSSCDyadic::SQLRSSCDyadic;
};

class SQLRSSCAdd : public SQLRSSCDyadicOf<SQLRSSCAdd> {
 public:
  static constexpr int32_t kToken = SQLNWTVEAdd;
  SQLRSSCAdd(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right)
      : SQLRSSCDyadicOf("SQLRSSCAdd", "Add(", 1.0, std::move(left), std::move(right)) {}
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
};

class SQLRSSCSubtract : public SQLRSSCDyadicOf<SQLRSSCSubtract> {
 public:
  static constexpr int32_t kToken = SQLNWTVESubtract;
  SQLRSSCSubtract(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right)
      : SQLRSSCDyadicOf("SQLRSSCSubtract", "Subtract(", 1.0, std::move(left), std::move(right)) {}
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
};

class SQLRSSCMultiply : public SQLRSSCDyadicOf<SQLRSSCMultiply> {
 public:
  static constexpr int32_t kToken = SQLNWTVEMultiply;
  SQLRSSCMultiply(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right)
      : SQLRSSCDyadicOf("SQLRSSCMultiply", "Multiply(", 1.0, std::move(left), std::move(right)) {}
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
};

class SQLRSSCDivide : public SQLRSSCDyadicOf<SQLRSSCDivide> {
 public:
  static constexpr int32_t kToken = SQLNWTVEDivide;
  SQLRSSCDivide(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right)
      : SQLRSSCDyadicOf("SQLRSSCDivide", "Divide(", 1.0, std::move(left), std::move(right)) {}
  ColumnDescriptor GetColumnDescriptor() override { return Fixed(SQL_REAL); }
  void Evaluate() override;
};

class SQLRSSCModulo : public SQLRSSCDyadicOf<SQLRSSCModulo> {
 public:
  static constexpr int32_t kToken = SQLNWTVEModulo;
  SQLRSSCModulo(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right)
      : SQLRSSCDyadicOf("SQLRSSCModulo", "Modulo(", 1.0, std::move(left), std::move(right)) {}
  ColumnDescriptor GetColumnDescriptor() override { return Fixed(SQL_INTEGER); }
  void Evaluate() override;
};

// STRING with STRING gives a STRING, RAW with RAW a RAW; no length limit.
class SQLRSSCConcatenate : public SQLRSSCDyadicOf<SQLRSSCConcatenate> {
 public:
  static constexpr int32_t kToken = SQLNWTVEConcatenate;
  SQLRSSCConcatenate(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right)
      : SQLRSSCDyadicOf("SQLRSSCConcatenate", "Concatenate(", 10.0, std::move(left), std::move(right)) {}
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
};

// Element `index` (from 1) of the array; the index is evaluated first, a NULL one gives NULL.
class SQLRSSCIndexing : public SQLRSSCDyadicOf<SQLRSSCIndexing> {
 public:
  static constexpr int32_t kToken = SQLNWTVEIndexing;
  SQLRSSCIndexing(SQLRSSCValueExprPtr array, SQLRSSCValueExprPtr index)
      : SQLRSSCDyadicOf("SQLRSSCIndexing", "Indexing(", 10.0, std::move(array), std::move(index)) {}
  bool IsIndexing() const override { return true; }
  ColumnDescriptor GetColumnDescriptor() override;
  // TRUE when the index is certainly NULL, or the array is a nullified column of the row.
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Evaluate() override;
};
