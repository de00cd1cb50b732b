// The integer constant and the two interval constants made from an interval literal's value. The
// three share the integer constant's equality slot: an integer and an interval constant of one
// value are equal. Their possible types: INTEGER, DATE, TIMESTAMP and both intervals for the
// integer constant (0x79), only its own interval type for an interval constant.
#pragma once
#include <cstdint>

#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCIntegerConst : public SQLVTSCValueExpr {
 public:
  explicit SQLVTSCIntegerConst(int32_t value) : value_(value) {}
  using SQLVTSCValueExpr::IsEqualTo;

  int32_t Value() const { return value_; }

  // INTEGER, and REAL with `implicit`: itself; STRING, RAW, ML STRING and ARRAY: 42T14 "Type
  // conflict on integer constant. Type <T> expected" with the constant's line.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // An integer constant of the value (for the interval constants too).
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override;
  // "IntegerConst(<value>)".
  void Dump() const override;
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &, SQLStatementContext &, int32_t,
                                          SQL_WHERE_USED *, int32_t) override {
    return self;
  }
  bool IsIntegerConst() const override { return true; }
  SQLVTSCIntegerConst *AsIntegerConst() override { return this; }
  bool IsConstant() const override { return true; }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCIntegerConst &other) const override { return value_ == other.value_; }

 private:
  int32_t value_;
};

class SQLVTSCIntervalDaysConst : public SQLVTSCIntegerConst {
 public:
  using SQLVTSCIntegerConst::SQLVTSCIntegerConst;
  void AddTypes(int32_t &mask) override;
};

class SQLVTSCIntervalSecondsConst : public SQLVTSCIntegerConst {
 public:
  using SQLVTSCIntegerConst::SQLVTSCIntegerConst;
  void AddTypes(int32_t &mask) override;
};
