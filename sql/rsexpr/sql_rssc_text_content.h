// The expressions that reach outside the engine's arithmetic. SQLRSSCTextContent: the multi-line
// text of a text number in a language (its first character), read from the text table of a fixed
// company through sql_services; SQLRSSCCompnrVariableTextContent: the same where the company is a
// statement parameter, which a copy made for that parameter fixes (mapped through the
// company-number map of the text table). SQLRSSCPTFunc: a function the engine does not know,
// carried by name to the database; evaluating it throws ab123 (333).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLRSSCTextContent : public SQLRSSCValueExpr {
 public:
  SQLRSSCTextContent(SQLRSSCValueExprPtr number, SQLRSSCValueExprPtr language, int32_t company);

  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override;
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  // NULL for a NULL text number (the language is then not evaluated) or language.
  void Evaluate() override;
  void Reset() override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return &other == this; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCTextContent", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCTextContent", stack, word);
  }
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;

  int32_t Company() const { return company_; }
  // The session the text table is read in (the tree's, set when it is attached).
  void SetAttach(int32_t session) { attach_ = session; }
  int32_t Attached() const { return attach_; }

 protected:
  // The company whose text table is read.
  virtual int32_t ReadCompany() const { return company_; }
  // The dump's label and last part.
  virtual void DumpHead() const;
  virtual void DumpCompany() const;
  SQLRSSCValueExprPtr CloneNumber(SQLCloneContext *ctx) const { return number_->Clone(ctx); }
  SQLRSSCValueExprPtr CloneLanguage(SQLCloneContext *ctx) const { return language_->Clone(ctx); }

 private:
  SQLRSSCValueExprPtr number_;
  SQLRSSCValueExprPtr language_;
  int32_t company_;
  int32_t attach_ = 0;
  SQLValueStore *number_store_ = nullptr;
  SQLValueStore *language_store_ = nullptr;
  SQLValueStore result_;
};

class SQLRSSCCompnrVariableTextContent : public SQLRSSCTextContent {
 public:
  // `company` is not owned.
  SQLRSSCCompnrVariableTextContent(SQLRSSCValueExprPtr number, SQLRSSCValueExprPtr language, SQLParameter *company);

  // With a context that fixes its parameter, the text content of the mapped company.
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
  SQLParameter *CompanyParameter() const { return parameter_; }

 protected:
  // The parameter's company, mapped; evaluated without a copy too.
  int32_t ReadCompany() const override;
  void DumpHead() const override;
  void DumpCompany() const override;

 private:
  SQLParameter *parameter_;
};

// The text of the lines in their order, the blanks at the end of the whole removed; NULL for none.
void SQLRSTextOfLines(const std::vector<std::string> &lines, SQLValueStore &result);

class SQLRSSCPTFunc : public SQLRSSCValueExpr {
 public:
  SQLRSSCPTFunc(const std::string &name, SQLRSSCValueExprList arguments);

  // The arguments' pairs, the call itself one node of no cost.
  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return SQL_UNKNOWN; }
  void Optimize() override;
  // No store: the shell never evaluates it.
  SQLValueStore *Prepare(SQLPrepareContext &) override { return nullptr; }
  void Evaluate() override;
  void Reset() override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return &other == this; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCPTFunc", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCPTFunc", stack, word);
  }
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  void Dump() const override;
  // A real copy: a copied tree holding the call still ships it.
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;

  const std::string &Name() const { return name_; }
  const SQLRSSCValueExprList &Arguments() const { return arguments_; }

 private:
  std::string name_;
  SQLRSSCValueExprList arguments_;
};
