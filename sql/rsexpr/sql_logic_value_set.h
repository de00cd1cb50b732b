// SQLLogicValueSet: a set of truth values (the SQLLogicValue codes as bits: 1 FALSE, 2 TRUE,
// 4 UNKNOWN), by which the null analysis of outer joins asks which values a condition can take
// when some columns are NULL. And and Or combine every member of one set with every member of
// the other; an empty operand gives an empty result.
#pragma once
#include <cstdint>

#include "sql/core/sql_value_store.h"

class SQLLogicValueSet {
 public:
  SQLLogicValueSet() = default;
  SQLLogicValueSet(SQLLogicValue a) { Add(a); }  // NOLINT: a value is the set of it
  SQLLogicValueSet(SQLLogicValue a, SQLLogicValue b) { Add(a, b); }
  SQLLogicValueSet(SQLLogicValue a, SQLLogicValue b, SQLLogicValue c) { Add(a, b, c); }

  void Add(SQLLogicValue a) { bits_ |= uint32_t(a); }
  void Add(SQLLogicValue a, SQLLogicValue b) { bits_ |= uint32_t(a) | uint32_t(b); }
  void Add(SQLLogicValue a, SQLLogicValue b, SQLLogicValue c) { bits_ |= uint32_t(a) | uint32_t(b) | uint32_t(c); }
  bool Contains(SQLLogicValue a) const { return (bits_ & uint32_t(a)) != 0; }
  bool IsEmpty() const { return bits_ == 0; }
  uint32_t Bits() const { return bits_; }
  bool operator==(const SQLLogicValueSet &other) const { return bits_ == other.bits_; }

  static SQLLogicValueSet And(const SQLLogicValueSet &a, const SQLLogicValueSet &b);
  static SQLLogicValueSet Or(const SQLLogicValueSet &a, const SQLLogicValueSet &b);
  static SQLLogicValueSet Not(const SQLLogicValueSet &a);

 private:
  uint32_t bits_ = 0;
};

// The three-valued OR and NOT of two values.
SQLLogicValue SQLLogicValueOr(SQLLogicValue a, SQLLogicValue b);
SQLLogicValue SQLLogicValueNot(SQLLogicValue a);
