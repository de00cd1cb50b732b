// The literal constants of the validated tree: string, raw, integer (with the two interval
// constants made from an interval literal's value), real, date and timestamp. What sets them apart
// is their Cast: each class has one constant table of the types it takes and what it becomes for
// each (itself, a real constant, a reinterpreting cast that converts at run time), read by the one
// walker of SQLVTSCConstant; every other type is the class's 42Txx conflict. The integer and the
// interval constants share one equality slot, so 5 equals INTERVAL '5' DAY.
#pragma once
#include <cstdint>
#include <span>

#include "sql/core/sql_string.h"
#include "sql/vt/sql_vtsc_value_expr.h"

// What a constant becomes when a check asks it for one type.
enum class SQLVTConstAnswer : uint8_t {
  ITSELF,
  REAL_UNLESS_IMPLICIT,  // itself when the cast is implicit, else a real constant of its value
  REINTERPRET,           // a reinterpreting cast of the constant to the type
};

struct SQLVTConstRule {
  int32_t type;
  SQLVTConstAnswer answer;
};

// A class's table: its possible types and, per type it takes, its answer; any other type throws
// `state` "Type conflict on <kind> constant. Type <T> expected".
struct SQLVTConstRules {
  int32_t types;
  const char *state;
  const char *kind;
  std::span<const SQLVTConstRule> rules;
};

// What the constants share: the walker of the tables, the possible types, nothing to resolve.
class SQLVTSCConstant : public SQLVTSCValueExpr {
 public:
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  void AddTypes(int32_t &mask) override { mask |= rules_.types; }
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &, SQLStatementContext &,
                                          int32_t, SQL_WHERE_USED *, int32_t) override {
    return self;
  }
  bool IsConstant() const override { return true; }

 protected:
  explicit SQLVTSCConstant(const SQLVTConstRules &rules) : rules_(rules) {}

 private:
  const SQLVTConstRules &rules_;
};

// The text: exactly `length` bytes, kept terminated.
class SQLVTSCStringConst : public SQLVTSCConstant {
 public:
  SQLVTSCStringConst(const char *text, int32_t length);
  explicit SQLVTSCStringConst(const SQLString &text)
      : SQLVTSCStringConst(text.data(), static_cast<int32_t>(text.size())) {}
  using SQLVTSCValueExpr::IsEqualTo;

  const SQLString &Text() const { return text_; }
  int32_t Length() const { return static_cast<int32_t>(text_.size()); }

  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "StringConst(<text>)".
  void Dump() const override;
  bool IsStringConst() const override { return true; }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  // The same length and bytes (case counts).
  bool IsEqualTo(const SQLVTSCStringConst &other) const override { return text_ == other.text_; }

 private:
  SQLString text_;
};

class SQLVTSCRawConst : public SQLVTSCConstant {
 public:
  SQLVTSCRawConst(const void *bytes, int32_t length);
  using SQLVTSCValueExpr::IsEqualTo;

  const SQLString &Bytes() const { return bytes_; }

  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "RawConst(<hexadecimal>)".
  void Dump() const override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCRawConst &other) const override { return bytes_ == other.bytes_; }

 private:
  SQLString bytes_;
};

class SQLVTSCIntegerConst : public SQLVTSCConstant {
 public:
  explicit SQLVTSCIntegerConst(int32_t value);
  using SQLVTSCValueExpr::IsEqualTo;

  int32_t Value() const { return value_; }

  // An integer constant of the value (for the interval constants too).
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "IntegerConst(<value>)", for the interval constants too.
  void Dump() const override;
  bool IsIntegerConst() const override { return true; }
  SQLVTSCIntegerConst *AsIntegerConst() override { return this; }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCIntegerConst &other) const override { return value_ == other.value_; }

 private:
  int32_t value_;
};

// Integer constants whose only possible type is their interval; asked for it they are wrapped in a
// reinterpreting cast, as the integer constant is.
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

class SQLVTSCRealConst : public SQLVTSCConstant {
 public:
  explicit SQLVTSCRealConst(double value);
  using SQLVTSCValueExpr::IsEqualTo;

  double Value() const { return value_; }

  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "RealConst(<value>)", the value as the trace prints doubles.
  void Dump() const override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCRealConst &other) const override { return value_ == other.value_; }

 private:
  double value_;
};

// A day number (day 1 is 0001-01-01).
class SQLVTSCDateConst : public SQLVTSCConstant {
 public:
  explicit SQLVTSCDateConst(int32_t value);
  using SQLVTSCValueExpr::IsEqualTo;

  int32_t Value() const { return value_; }

  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "DateConst(<value>)".
  void Dump() const override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCDateConst &other) const override { return value_ == other.value_; }

 private:
  int32_t value_;
};

// Seconds since 1970-01-01 00:00 UTC.
class SQLVTSCTimestampConst : public SQLVTSCConstant {
 public:
  explicit SQLVTSCTimestampConst(int64_t value);
  using SQLVTSCValueExpr::IsEqualTo;

  int64_t Value() const { return value_; }

  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "TimestampConst(<value>)".
  void Dump() const override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCTimestampConst &other) const override { return value_ == other.value_; }

 private:
  int64_t value_;
};
