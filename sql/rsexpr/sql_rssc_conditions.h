// The search conditions of three-valued logic: And, Or, Not, the row comparison, BETWEEN, IN of a
// list, LIKE and IS NULL. Each owns its operands. Evaluation goes left to right and only as far as
// needed (an And stops at FALSE, an Or at TRUE, an ordering comparison at the first position that
// is not equal, an IN at the first equal member). Values compare through SQLValueStore::Compare:
// equality of strings is blank-padded and bytewise, their ordering the collation's. LIKE is not
// padded and compares character codes (ANSI patterns, or regular expressions anchored at both
// ends); an extended character counts as one; an escape of other than one byte throws 22019
// (319), an invalid escape sequence 22025 (325), another compile failure QP999 (215); a constant
// pattern is compiled at Prepare, another at each evaluation.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

// And and Or: a list of owned operands; Optimize orders them cheapest first.
class SQLRSSCJunction : public SQLRSSCSearchCond {
 public:
  void Prepare(SQLPrepareContext &ctx) override;
  void Reset() override;
  void Estimate(double &subquery_cost, double &nodes) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) override;
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  void Dump() const override;
  const SQLRSSCSearchCondList &Operands() const { return operands_; }

 protected:
  SQLRSSCJunction(const char *label, SQLRSSCSearchCondList operands)
      : operands_(std::move(operands)), label_(label) {}
  SQLRSSCSearchCondList CloneOperands(SQLCloneContext *ctx) const;
  // The code, the bs2 count, each operand.
  void WriteTokens(int32_t code, SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs);
  SQLRSSCSearchCondList operands_;

 private:
  const char *label_;
};

class SQLRSSCAnd : public SQLRSSCJunction {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  // The conjuncts of `first` followed by those of `second`: nested conjunctions flatten.
  SQLRSSCAnd(SQLRSSCSearchCondPtr first, SQLRSSCSearchCondPtr second);
  explicit SQLRSSCAnd(SQLRSSCSearchCondList operands) : SQLRSSCJunction("And(", std::move(operands)) {}
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  // TRUE for no operand.
  SQLLogicValue Evaluate() override;
  void Accept(SQLVisitor &visitor) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  // Hands its operands to the list and is gone.
  void AddToConjunction(SQLRSSCSearchCondPtr self, SQLRSSCSearchCondList &list) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCAnd", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCAnd", s, w);
  }
  bool IsColumnEquality(int32_t right_first) const override;
};

class SQLRSSCOr : public SQLRSSCJunction {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCOr(SQLRSSCSearchCondPtr first, SQLRSSCSearchCondPtr second);
  explicit SQLRSSCOr(SQLRSSCSearchCondList operands) : SQLRSSCJunction("Or(", std::move(operands)) {}
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  // FALSE for no operand.
  SQLLogicValue Evaluate() override;
  void Accept(SQLVisitor &visitor) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCOr", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCOr", s, w);
  }
};

class SQLRSSCNot : public SQLRSSCSearchCond {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCNot(SQLRSSCSearchCondPtr operand) : operand_(std::move(operand)) {}
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  void Prepare(SQLPrepareContext &ctx) override { operand_->Prepare(ctx); }
  SQLLogicValue Evaluate() override { return SQLLogicValueNot(operand_->Evaluate()); }
  void Reset() override { operand_->Reset(); }
  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    operand_->GetColumnRefs(depth, mode, list);
  }
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return SQLLogicValueSet::Not(operand_->ValueOnNullifiedCols(depth, intervals));
  }
  SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCNot", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCNot", s, w);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override {
    operand_->CRefs2ParameterRefs(depth, columns, parameters);
  }
  void Dump() const override;
  const SQLRSSCSearchCond &Operand() const { return *operand_; }

 private:
  SQLRSSCSearchCondPtr operand_;
};

// What the conditions over lists of value expressions share: the lists, their stores, the walks.
class SQLRSSCExprCond : public SQLRSSCSearchCond {
 public:
  void Prepare(SQLPrepareContext &ctx) override;
  void Reset() override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) override;
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  void Accept(SQLVisitor &visitor) override;
  // The operand list i (rows of a comparison or BETWEEN, the tested value and members of IN, the
  // value, pattern and escape of LIKE, the operand of IS NULL).
  const SQLRSSCValueExprList &List(size_t i) const { return lists_[i]; }

 protected:
  explicit SQLRSSCExprCond(size_t lists) : lists_(lists), stores_(lists) {}
  // The visitor's slot of the class.
  virtual void VisitSelf(SQLVisitor &visitor) = 0;
  SQLRSSCValueExprList CloneList(size_t i, SQLCloneContext *ctx) const;
  std::vector<SQLRSSCValueExprList> lists_;
  std::vector<std::vector<SQLValueStore *>> stores_;
};

// Row values compared position by position; operator SQL_EQUAL ... SQL_GREATER_THAN_OR_EQUAL.
class SQLRSSCComparison : public SQLRSSCExprCond {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCComparison(SQLRSSCValueExprList left, int32_t oper, SQLRSSCValueExprList right);
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  SQLLogicValue Evaluate() override;
  void Estimate(double &subquery_cost, double &nodes) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCComparison", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCComparison", s, w);
  }
  void Dump() const override;
  bool IsColumnEquality(int32_t right_first) const override;
  int32_t Operator() const { return oper_; }

 private:
  void VisitSelf(SQLVisitor &visitor) override;
  int32_t oper_;
};

class SQLRSSCBetween : public SQLRSSCExprCond {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCBetween(SQLRSSCValueExprList tested, SQLRSSCValueExprList lower, SQLRSSCValueExprList upper);
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  SQLLogicValue Evaluate() override;
  void Estimate(double &subquery_cost, double &nodes) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCBetween", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCBetween", s, w);
  }
  void Dump() const override;

 private:
  void VisitSelf(SQLVisitor &visitor) override;
};

// expr IN (members): list 0 the tested expression alone, list 1 the members.
class SQLRSSCInSet : public SQLRSSCExprCond {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCInSet(SQLRSSCValueExprPtr tested, SQLRSSCValueExprList members);
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  SQLLogicValue Evaluate() override;
  void Estimate(double &subquery_cost, double &nodes) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCInSet", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCInSet", s, w);
  }
  void Dump() const override;

 private:
  void VisitSelf(SQLVisitor &visitor) override;
};

// value LIKE pattern [ESCAPE escape]: list 0 the value, 1 the pattern, 2 the escape or empty.
class SQLRSSCLike : public SQLRSSCExprCond {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  // `ansi` nonzero: ANSI patterns; 0: regular expressions.
  SQLRSSCLike(SQLRSSCValueExprPtr value, SQLRSSCValueExprPtr pattern, SQLRSSCValueExprPtr escape, int32_t ansi);
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  // Binds the stores and compiles a constant pattern.
  void Prepare(SQLPrepareContext &ctx) override;
  SQLLogicValue Evaluate() override;
  void Estimate(double &subquery_cost, double &nodes) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCLike", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCLike", s, w);
  }
  void Dump() const override;
  bool PatternCompiled() const { return !compiled_.empty(); }
  int32_t Ansi() const { return ansi_; }
  // Whether a DBMS may take the ANSI pattern with this escape as it stands: no escape, or a
  // printable one-byte constant escape over a constant pattern in which each escape precedes '%',
  // '_' or itself. Any other form is left to the engine, which raises 22019 or 22025 where a DBMS
  // would answer otherwise.
  static bool EscapePushable(const SQLRSSCValueExpr &pattern, const SQLRSSCValueExpr *escape);

 private:
  void VisitSelf(SQLVisitor &visitor) override;
  // The escape's first byte, 0 for none, after the length check; the code of the pattern.
  int CheckedEscape();
  void Compile(int escape, std::vector<char> &code) const;
  std::vector<char> compiled_;
  int32_t ansi_;
};

class SQLRSSCIsNull : public SQLRSSCExprCond {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCIsNull(SQLRSSCValueExprPtr operand);
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  // Never UNKNOWN; an ARRAY is not NULL.
  SQLLogicValue Evaluate() override;
  void Estimate(double &subquery_cost, double &nodes) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCIsNull", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCIsNull", s, w);
  }
  void Dump() const override;

 private:
  void VisitSelf(SQLVisitor &visitor) override;
};
