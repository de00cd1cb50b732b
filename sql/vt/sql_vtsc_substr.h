// The value expressions that take a part of a value: SQLVTSCSubstr (from a start, with an optional
// length), SQLVTSCIndexing (an element of an array column), SQLVTSCSubstrOrIndexing (the written
// x(a): an element when x is an array, else the substring from a, decided anew by the base's
// GetArrayDepth in every operation) and SQLVTSCTrim. Their resolution follows one row of constant
// data each (which operands take a multi-language column as its text, and the combined-column
// error).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "sql/vt/sql_vtsc_value_expr.h"

// Resolution of a class's operands, in field order: bit i of `text_of_ml` clears 0x200 for operand
// i; a combined column afterwards throws `state` "Combined column '<name>'<suffix>".
struct SQLVTSCPartResolution {
  uint32_t text_of_ml;
  const char *state;
  const char *suffix;
};

// Resolves the operands (null ones skipped) by the row.
void sql_vt_resolve_operands(const SQLVTSCPartResolution &rule, std::initializer_list<SQLVTSCValueExprPtr *> operands,
                             SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener);

class SQLVTSCSubstr : public SQLVTSCValueExpr {
 public:
  SQLVTSCSubstr(SQLVTSCValueExprPtr source, SQLVTSCValueExprPtr start, SQLVTSCValueExprPtr length)
      : source_(std::move(source)), start_(std::move(start)), length_(std::move(length)) {}
  using SQLVTSCValueExpr::IsEqualTo;
  SQLVTSCValueExpr *Source() const { return source_.get(); }
  SQLVTSCValueExpr *Start() const { return start_.get(); }
  // Null when absent.
  SQLVTSCValueExpr *Length() const { return length_.get(); }

  // STRING or RAW only (42T09); the source to it, the start and length to INTEGER, implicitly.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // STRING and RAW of the source's; none is 42T06.
  void AddTypes(int32_t &mask) override;
  // "Substr(<source>,<start>,<length>|NULL)".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  // The start and length must be INTEGER (42T06).
  void CheckTypes() override;
  // No operand an array (42I50).
  void CheckArrays() override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCSubstr &other) const override;

 private:
  SQLVTSCValueExprPtr source_, start_, length_;
};

class SQLVTSCIndexing : public SQLVTSCValueExpr {
 public:
  SQLVTSCIndexing(SQLVTSCValueExprPtr array, SQLVTSCValueExprPtr index)
      : array_(std::move(array)), index_(std::move(index)) {}
  using SQLVTSCValueExpr::IsEqualTo;
  SQLVTSCValueExpr *Array() const { return array_.get(); }
  SQLVTSCValueExpr *Index() const { return index_.get(); }

  // A type of the array's, or implicitly REAL over INTEGER and ML STRING over STRING (42T10); the
  // index to INTEGER, the array not cast.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override { array_->AddTypes(mask); }
  // "Indexing(<array>,<index>)".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  // The index must be INTEGER: 42T07 "Invalid type for array index. Expextected type INTEGER".
  void CheckTypes() override;
  // The array must be one: 42I06.
  void CheckArrays() override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCIndexing &other) const override {
    return vt_exprs_equal(array_.get(), other.array_.get()) && vt_exprs_equal(index_.get(), other.index_.get());
  }

 private:
  SQLVTSCValueExprPtr array_, index_;
};

class SQLVTSCSubstrOrIndexing : public SQLVTSCValueExpr {
 public:
  SQLVTSCSubstrOrIndexing(SQLVTSCValueExprPtr base, SQLVTSCValueExprPtr argument)
      : base_(std::move(base)), argument_(std::move(argument)) {}
  using SQLVTSCValueExpr::IsEqualTo;
  SQLVTSCValueExpr *Base() const { return base_.get(); }
  SQLVTSCValueExpr *Argument() const { return argument_.get(); }

  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override;
  // "SubstrOrIndexing(<base>,<argument>)".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  void CheckTypes() override;
  void CheckArrays() override;
  bool IsSubstrOrIndexing() const override { return true; }
  SQLVTSCSubstrOrIndexing *AsSubstrOrIndexing() override { return this; }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCSubstrOrIndexing &other) const override {
    return vt_exprs_equal(base_.get(), other.base_.get()) && vt_exprs_equal(argument_.get(), other.argument_.get());
  }

 private:
  // The base is an array: the expression is an element.
  bool Indexing() { return base_->GetArrayDepth() > 1; }
  SQLVTSCValueExprPtr base_, argument_;
};

class SQLVTSCTrim : public SQLVTSCValueExpr {
 public:
  enum : int32_t { LEADING = 0, TRAILING = 1, BOTH = 2 };
  SQLVTSCTrim(int32_t spec, SQLVTSCValueExprPtr character, SQLVTSCValueExprPtr source)
      : spec_(spec), character_(std::move(character)), source_(std::move(source)) {}
  using SQLVTSCValueExpr::IsEqualTo;
  // Null when absent.
  SQLVTSCValueExpr *Character() const { return character_.get(); }
  SQLVTSCValueExpr *Source() const { return source_.get(); }

  // The character and source to `type`, which is not tested.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // The character, then the source must be STRING (42T30); then STRING.
  void AddTypes(int32_t &mask) override;
  // "Trim(<spec><character>|NULL,<source>)".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  void CheckTypes() override;
  // No array (42I50).
  void CheckArrays() override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCTrim &other) const override {
    return spec_ == other.spec_ && vt_exprs_equal(source_.get(), other.source_.get()) &&
           vt_operands_equal(character_.get(), other.character_.get());
  }

 private:
  int32_t spec_;
  SQLVTSCValueExprPtr character_, source_;
};
