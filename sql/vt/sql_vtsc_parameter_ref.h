// SQLVTSCParameterRef: a reference to a statement parameter (a host variable or a question mark).
// The statement owns the parameter and several references may share it; typing a reference types
// the parameter. Its Cast gives the parameter the type a check asks for: an untyped one takes it,
// marked provisional when the cast is implicit, and a provisional REAL still narrows to an exact
// INTEGER asked later.
#pragma once
#include <cstdint>

#include "sql/vt/sql_vtsc_value_expr.h"

class SQLParameter;

class SQLVTSCParameterRef : public SQLVTSCValueExpr {
 public:
  explicit SQLVTSCParameterRef(SQLParameter *parameter) : parameter_(parameter) {}
  using SQLVTSCValueExpr::IsEqualTo;

  SQLParameter *Parameter() const { return parameter_; }

  // The reference itself, the parameter typed; a type it cannot take throws 42T13 "Type conflict
  // on parameter. Parameter type is <P>, type <T> expected" with the reference's line.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // Every type but ML STRING: 0x17F.
  void AddTypes(int32_t &mask) override;
  // "ParameterRef(", the parameter's trace form, ")".
  void Dump() const override;
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &, SQLStatementContext &,
                                          int32_t, SQL_WHERE_USED *, int32_t) override {
    return self;
  }
  bool IsConstant() const override { return true; }
  bool IsParameterRef() const override { return true; }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  // The same parameter id.
  bool IsEqualTo(const SQLVTSCParameterRef &other) const override;

 private:
  SQLParameter *parameter_;
};
