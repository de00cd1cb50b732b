// The scalar functions of value expressions: CONVERT_TZ, EXTRACT, UPPER, LOWER and the three
// multi-language functions ml_one_lang, ml_lang_of, ml_check_in_lang. SQLVTSCFunction holds the
// arguments and does, for all of them, resolution, the array check, the type check (one row of
// constant data per function: its name, result type and, per argument, the types it must hold with
// the message when it does not), the copy, the row-source form and the dump; each class adds its
// own cast and the run-time function it becomes.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sql/vt/sql_vtsc_value_expr.h"

class SQLStatementContext;
class SQLRSSCFunction;

// An argument's check: its mask must hold one of `accepts`, else 42T32 `message`.
struct SQLVTSCFunctionArgRule {
  int32_t accepts;
  const char *message;
};

struct SQLVTSCFunctionKind {
  const char *name;  // GetFunctionName: messages, the dump, equality
  int32_t result;    // the type AddTypes gives
  std::span<const SQLVTSCFunctionArgRule> arguments;
};

extern const SQLVTSCFunctionKind sql_vt_convert_tz, sql_vt_extract, sql_vt_upper, sql_vt_lower_case,
    sql_vt_ml_one_lang, sql_vt_ml_lang_of, sql_vt_ml_check_in_lang;

class SQLVTSCFunction : public SQLVTSCValueExpr {
 public:
  using SQLVTSCValueExpr::IsEqualTo;
  void AddArgument(SQLVTSCValueExprPtr argument) { arguments_.push_back(std::move(argument)); }
  const char *GetFunctionName() const { return kind_.name; }
  int32_t ArgumentCount() const { return static_cast<int32_t>(arguments_.size()); }
  SQLVTSCValueExpr *Argument(int32_t i) const { return arguments_[static_cast<size_t>(i)].get(); }

  // NewVTFunction with copies of the arguments; line 0.
  SQLVTSCValueExprPtr Clone() const override;
  // NewRSFunction, then the arguments' forms in order.
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override { mask |= kind_.result; }
  // "<name>(<argument>,<argument>)".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  // Each argument in order, a multi-language column as its text in one language (flag 0x200
  // cleared; the multi-language functions set it); a combined column throws 42I10 "Combined column
  // '<name>' used in function <name>" at the argument's line.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  // The arguments' checks, then the kind's rules in order (42T32).
  void CheckTypes() override;
  // Each argument's check, then it must be a plain value: 42I50 "Array value not allowed in function
  // <name>".
  void CheckArrays() override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  // The same name, field and language, and pairwise equal arguments.
  bool IsEqualTo(const SQLVTSCFunction &other) const override;

  // A new object of the same class and field without arguments.
  virtual std::unique_ptr<SQLVTSCFunction> NewVTFunction() const = 0;
  // The run-time function without arguments.
  virtual std::unique_ptr<SQLRSSCFunction> NewRSFunction() = 0;

 protected:
  explicit SQLVTSCFunction(const SQLVTSCFunctionKind &kind) : kind_(kind) {}
  // The fields outside the arguments equal (EXTRACT's field, the language argument).
  virtual bool FieldsEqual(const SQLVTSCFunction &other) const = 0;
  // Resolves the arguments in order under `flags`; a combined column throws 42I10.
  void MapArguments(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener);
  // Casts argument i to `type`, implicitly.
  void CastArgument(int32_t i, int32_t type);
  std::vector<SQLVTSCValueExprPtr> arguments_;

 private:
  const SQLVTSCFunctionKind &kind_;
};

class SQLVTSCConvertTZ : public SQLVTSCFunction {
 public:
  SQLVTSCConvertTZ() : SQLVTSCFunction(sql_vt_convert_tz) {}
  SQLVTSCConvertTZ(SQLVTSCValueExprPtr timestamp, SQLVTSCValueExprPtr from, SQLVTSCValueExprPtr to);
  // TIMESTAMP, STRING, STRING; `type` is not used.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  std::unique_ptr<SQLVTSCFunction> NewVTFunction() const override { return std::make_unique<SQLVTSCConvertTZ>(); }
  std::unique_ptr<SQLRSSCFunction> NewRSFunction() override;

 protected:
  bool FieldsEqual(const SQLVTSCFunction &) const override { return true; }
};

class SQLVTSCExtract : public SQLVTSCFunction {
 public:
  enum : int32_t { YEAR = 0, MONTH = 1, DAY = 2, HOUR = 3, MINUTE = 4, SECOND = 5 };
  explicit SQLVTSCExtract(int32_t field) : SQLVTSCFunction(sql_vt_extract), field_(field) {}
  SQLVTSCExtract(int32_t field, SQLVTSCValueExprPtr source);
  int32_t Field() const { return field_; }
  // The source to its preferred type, else TIMESTAMP; HOUR, MINUTE or SECOND of a DATE is the
  // integer constant 0 in the function's place.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // "EXTRACT(<field> FROM <source>)".
  void Dump() const override;
  std::unique_ptr<SQLVTSCFunction> NewVTFunction() const override { return std::make_unique<SQLVTSCExtract>(field_); }
  std::unique_ptr<SQLRSSCFunction> NewRSFunction() override;

 protected:
  bool FieldsEqual(const SQLVTSCFunction &other) const override {
    return field_ == static_cast<const SQLVTSCExtract &>(other).field_;
  }

 private:
  int32_t field_;
};

// UPPER (kind non-zero) and LOWER (0).
class SQLVTSCFold : public SQLVTSCFunction {
 public:
  explicit SQLVTSCFold(int32_t kind) : SQLVTSCFunction(kind ? sql_vt_upper : sql_vt_lower_case), kind_(kind) {}
  SQLVTSCFold(int32_t kind, SQLVTSCValueExprPtr source);
  // The source to its preferred type, else STRING.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  std::unique_ptr<SQLVTSCFunction> NewVTFunction() const override { return std::make_unique<SQLVTSCFold>(kind_); }
  std::unique_ptr<SQLRSSCFunction> NewRSFunction() override;

 protected:
  bool FieldsEqual(const SQLVTSCFunction &) const override { return true; }

 private:
  int32_t kind_;
};

// The data-language index of a language argument, read when the row source is built: the
// language parameter's value (the statement then depends on the language: `ctx` is marked), or a
// string constant's entry in the data-language table, case aside. A code not available throws
// SQLException 42I91 (318) "Data language '<code>' is not available" [" yet" for '+', " anymore"
// for '-']; an argument of another kind (another parameter among them) throws 42I91 too.
int32_t sql_data_language_index(const SQLVTSCValueExpr &language, SQLStatementContext *ctx);

// The three multi-language functions: one argument, the multi-language value, and the language
// argument (a string constant or the language parameter), which resolution and renumbering leave.
class SQLVTSCMLFunction : public SQLVTSCFunction {
 public:
  const SQLVTSCValueExpr *Language() const { return language_.get(); }
  // The argument to its preferred type (else the mask without dates beside numbers); an argument
  // that is not multi-language replaces the function: ml_one_lang by the argument, ml_lang_of by
  // 'und', ml_check_in_lang by 0.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // As the base, with flag 0x200 set: the argument stays multi-language.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  // "<Label>(<language>,<argument>)": the language first.
  void Dump() const override;
  std::unique_ptr<SQLRSSCFunction> NewRSFunction() override;

 protected:
  enum Which { ONE_LANG, LANG_OF, CHECK_IN_LANG };
  SQLVTSCMLFunction(Which which, SQLVTSCValueExprPtr language, SQLStatementContext *ctx);
  bool FieldsEqual(const SQLVTSCFunction &other) const override;
  Which which_;
  SQLVTSCValueExprPtr language_;
  // The statement whose language parameter the argument may read.
  SQLStatementContext *ctx_;
};

template <class Self, int kWhich>
class SQLVTSCMLFunctionOf : public SQLVTSCMLFunction {
 public:
  // (expression, language): the grammar's order.
  SQLVTSCMLFunctionOf(SQLVTSCValueExprPtr expression, SQLVTSCValueExprPtr language, SQLStatementContext *ctx)
      : SQLVTSCMLFunction(Which(kWhich), std::move(language), ctx) {
    AddArgument(std::move(expression));
  }
  SQLVTSCMLFunctionOf(SQLVTSCValueExprPtr language, SQLStatementContext *ctx)
      : SQLVTSCMLFunction(Which(kWhich), std::move(language), ctx) {}
  std::unique_ptr<SQLVTSCFunction> NewVTFunction() const override {
    return std::make_unique<Self>(language_->Clone(), ctx_);
  }
};

class SQLVTSCMLOneLang : public SQLVTSCMLFunctionOf<SQLVTSCMLOneLang, 0> {
 public:
  using SQLVTSCMLFunctionOf::SQLVTSCMLFunctionOf;
};
class SQLVTSCMLLangOf : public SQLVTSCMLFunctionOf<SQLVTSCMLLangOf, 1> {
 public:
  using SQLVTSCMLFunctionOf::SQLVTSCMLFunctionOf;
};
class SQLVTSCMLCheckInLang : public SQLVTSCMLFunctionOf<SQLVTSCMLCheckInLang, 2> {
 public:
  using SQLVTSCMLFunctionOf::SQLVTSCMLFunctionOf;
};
