// The built-in scalar functions of the run-time expressions over one base, SQLRSSCFunction (its
// argument list, their stores, the result store): CONVERT_TZ, CAST, EXTRACT and UPPER/LOWER
// (SQLRSSCFold). A NULL argument gives NULL (the store's old value kept under the null flag); a
// data error throws 42I91 (native 318; UPPER and LOWER 22502, 330) and leaves the store as it
// was. CONVERT_TZ makes the source and the target zone current for the span of one evaluation
// and restores the zone that was current on every way out. Timestamps are taken in their full
// 64 bits; a CONVERT_TZ of one outside the zone service's 32-bit range fails as a time conversion
// error instead of converting its low half.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLRSSCFunction : public SQLRSSCValueExpr {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  void AddArgument(SQLRSSCValueExprPtr argument) { arguments_.push_back(std::move(argument)); }
  const SQLRSSCValueExpr &GetArgument(size_t i) const { return *arguments_[i]; }
  size_t ArgumentCount() const { return arguments_.size(); }

  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  // Every argument asked, in order, combined by the three-valued OR from FALSE.
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override;
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Reset() override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  using SQLRSSCValueExpr::IsEqualTo;
  // Same name, as many arguments, pairwise equal.
  bool IsEqualTo(const SQLRSSCFunction &other) const override;
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub(class_name_, columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub(class_name_, stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  // The name, "(", the arguments' dumps separated by ",", ")".
  void Dump() const override;

  virtual int32_t GetFunctionToken() const = 0;
  virtual const char *GetFunctionName() const = 0;
  const SQLValueStore &Value() const { return result_; }

 protected:
  explicit SQLRSSCFunction(const char *class_name) : class_name_(class_name) {}
  // Evaluates argument i: false (the result NULL) when it is NULL.
  bool Argument(size_t i);
  void CloneArguments(SQLRSSCFunction &copy, SQLCloneContext *ctx) const;
  // The bs2 count of the arguments, then each argument.
  void WriteArguments(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs);
  [[noreturn]] static void Fail(const char *text);

  SQLValueStore result_;
  std::vector<SQLRSSCValueExprPtr> arguments_;
  std::vector<SQLValueStore *> values_;

 private:
  const char *class_name_;
};

// CONVERT_TZ(timestamp, source zone, target zone): the wall-clock time of the source zone as the
// wall-clock time of the target zone at the same instant; an empty zone name is the default zone.
class SQLRSSCConvertTZ : public SQLRSSCFunction {
 public:
  SQLRSSCConvertTZ() : SQLRSSCFunction("SQLRSSCConvertTZ") {}
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
  int32_t GetFunctionToken() const override { return 570; }
  const char *GetFunctionName() const override { return "CONVERT_TZ"; }
};

// CAST to INTEGER (of a STRING), STRING (CHAR(n) padded, VARCHAR(n)), DATE, TIMESTAMP.
class SQLRSSCCast : public SQLRSSCFunction {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCCast(int32_t type, int32_t length, int32_t fixed)
      : SQLRSSCFunction("SQLRSSCCast"), type_(type), length_(length), fixed_(fixed) {}
  void Accept(SQLVisitor &visitor) override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  using SQLRSSCFunction::IsEqualTo;
  bool IsEqualTo(const SQLRSSCCast &other) const override;
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
  int32_t GetFunctionToken() const override { return 571; }
  const char *GetFunctionName() const override { return "CAST"; }

 private:
  int32_t type_, length_, fixed_;
};

// EXTRACT(YEAR 0 / MONTH 1 / DAY 2 / HOUR 3 / MINUTE 4 / SECOND 5 FROM a DATE or TIMESTAMP), UTC.
class SQLRSSCExtract : public SQLRSSCFunction {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCExtract(int32_t field) : SQLRSSCFunction("SQLRSSCExtract"), field_(field) {}
  void Accept(SQLVisitor &visitor) override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  using SQLRSSCFunction::IsEqualTo;
  bool IsEqualTo(const SQLRSSCExtract &other) const override {
    return field_ == other.field_ && SQLRSSCFunction::IsEqualTo(static_cast<const SQLRSSCFunction &>(other));
  }
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
  int32_t GetFunctionToken() const override { return 572; }
  const char *GetFunctionName() const override { return "EXTRACT"; }

 private:
  int32_t field_;
};

// UPPER and LOWER; an ML STRING keeps its language code, its text is folded.
class SQLRSSCFold : public SQLRSSCFunction {
 public:
  explicit SQLRSSCFold(int32_t upper) : SQLRSSCFunction("SQLRSSCFold"), upper_(upper) {}
  void Accept(SQLVisitor &visitor) override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  using SQLRSSCFunction::IsEqualTo;
  bool IsEqualTo(const SQLRSSCFold &other) const override {
    return upper_ == other.upper_ && SQLRSSCFunction::IsEqualTo(static_cast<const SQLRSSCFunction &>(other));
  }
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
  int32_t GetFunctionToken() const override { return upper_ ? 573 : 574; }
  const char *GetFunctionName() const override { return upper_ ? "UPPER" : "LOWER"; }

 private:
  int32_t upper_;
};

// The multi-language functions over the element of their language index of an ARRAY argument (an
// index at or beyond its element count gives NULL), or over a STRING or ML STRING: MLOneLang the
// text, MLLangOf its language code ("und" for a STRING; the code of the index for one in the
// asked language), MLCheckInLang 1 when the text is in the asked language.
class SQLRSSCMLFunction : public SQLRSSCFunction {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  ColumnDescriptor GetColumnDescriptor() override;
  void Evaluate() override;
  void Dump() const override;
  int32_t GetLanguage() const { return language_; }

 protected:
  enum Kind { ONE_LANG, LANG_OF, CHECK_IN_LANG };
  SQLRSSCMLFunction(const char *class_name, Kind kind, int32_t language)
      : SQLRSSCFunction(class_name), kind_(kind), language_(language) {}
  Kind kind_;
  int32_t language_;
};

template <class Self, int kKind, int kToken>
class SQLRSSCMLFunctionOf : public SQLRSSCMLFunction {
 public:
  void Accept(SQLVisitor &visitor) override {
    if (visitor.DescendMLFunction()) arguments_[0]->Accept(visitor);
    visitor.Visit(static_cast<Self *>(this));
  }
  bool IsEqual(const SQLRSSCValueExpr &other) const override {
    return other.IsEqualTo(static_cast<const Self &>(*this));
  }
  using SQLRSSCFunction::IsEqualTo;
  bool IsEqualTo(const Self &other) const override {
    return language_ == other.GetLanguage() && SQLRSSCFunction::IsEqualTo(static_cast<const SQLRSSCFunction &>(other));
  }
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override {
    auto copy = std::make_unique<Self>(language_);
    CloneArguments(*copy, ctx);
    return copy;
  }
  int32_t GetFunctionToken() const override { return kToken; }

 protected:
  SQLRSSCMLFunctionOf(const char *class_name, int32_t language)
      : SQLRSSCMLFunction(class_name, Kind(kKind), language) {}
};

class SQLRSSCMLOneLang : public SQLRSSCMLFunctionOf<SQLRSSCMLOneLang, 0, 575> {
 public:
  explicit SQLRSSCMLOneLang(int32_t language) : SQLRSSCMLFunctionOf("SQLRSSCMLOneLang", language) {}
  bool IsMLOneLang() const override { return true; }
  const char *GetFunctionName() const override { return "MLOneLang"; }
};

class SQLRSSCMLLangOf : public SQLRSSCMLFunctionOf<SQLRSSCMLLangOf, 1, 576> {
 public:
  explicit SQLRSSCMLLangOf(int32_t language) : SQLRSSCMLFunctionOf("SQLRSSCMLLangOf", language) {}
  const char *GetFunctionName() const override { return "MLLangOf"; }
};

class SQLRSSCMLCheckInLang : public SQLRSSCMLFunctionOf<SQLRSSCMLCheckInLang, 2, 577> {
 public:
  explicit SQLRSSCMLCheckInLang(int32_t language) : SQLRSSCMLFunctionOf("SQLRSSCMLCheckInLang", language) {}
  const char *GetFunctionName() const override { return "MLCheckInLang"; }
};
