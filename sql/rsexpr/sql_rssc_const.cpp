// The constants: construction, descriptor, dump and the equality of the byte values.
#include "sql/rsexpr/sql_rssc_const.h"

#include <cstring>

#include "sql/core/sql_trace.h"

// Gives the constant expressions their descriptor, trace output, construction and byte-wise
// equality. Each constructor passes a class name and a trace label to the shared base and then
// fills the one value store, which the descriptor, the dump, the comparison and the copy all read
// back. Nothing is computed at evaluation time, so the store has to be complete when the
// constructor returns.
ColumnDescriptor SQLRSSCConst::GetColumnDescriptor() {
  int32_t type = value_.GetType();
  bool bytes = type == SQL_STRING || type == SQL_RAW;
  int32_t length = bytes ? int32_t(value_.GetLength()) : 0;
  int32_t multi_byte = 0;
  // The length test comes first, so an empty string never has its data pointer searched.
  if (type == SQL_STRING && value_.GetLength() != 0 &&
      std::memchr(value_.GetData(), 0x9B, value_.GetLength()) != nullptr)
    multi_byte = 1;
  return ColumnDescriptor(type, "", length, multi_byte, ColumnDescriptor::FIXED, 1, 1);
}

void SQLRSSCConst::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  // The label already ends in the opening parenthesis, so only the closing one is added after the
  // value.
  trace << label_;
  value_.Log();
  trace << ")";
}

SQLRSSCStringConst::SQLRSSCStringConst(const char *bytes, uint32_t length)
    : SQLRSSCConstOf("SQLRSSCStringConst", "StringConst(") {
  value_.SetString(bytes, length);
}

bool SQLRSSCStringConst::SameValue(const SQLRSSCStringConst &other) const {
  if (this == &other) return true;
  uint32_t n = value_.GetLength();
  // Lengths are compared before bytes: "ab" and "ab " differ at 2 against 3. Two empty strings are
  // equal without memcmp seeing their pointers.
  return n == other.value_.GetLength() && (n == 0 || std::memcmp(value_.GetData(), other.value_.GetData(), n) == 0);
}

SQLRSSCValueExprPtr SQLRSSCStringConst::Copy() const {
  return std::make_unique<SQLRSSCStringConst>(value_.GetData(), value_.GetLength());
}

SQLRSSCRawConst::SQLRSSCRawConst(const void *bytes, uint32_t length)
    : SQLRSSCConstOf("SQLRSSCRawConst", "RawConst(") {
  value_.SetRaw(bytes, length);
}

bool SQLRSSCRawConst::SameValue(const SQLRSSCRawConst &other) const {
  // The comparison yields a three-valued logic result, and only SQL_TRUE counts as equal.
  return SQLValueStore::Compare(value_, other.value_, SQL_EQUAL) == SQL_TRUE;
}

SQLRSSCValueExprPtr SQLRSSCRawConst::Copy() const {
  return std::make_unique<SQLRSSCRawConst>(value_.GetData(), value_.GetLength());
}

SQLRSSCIntegerConst::SQLRSSCIntegerConst(int32_t v) : SQLRSSCConstOf("SQLRSSCIntegerConst", "IntegerConst(") {
  value_.SetInteger(v);
}

SQLRSSCRealConst::SQLRSSCRealConst(double v) : SQLRSSCConstOf("SQLRSSCRealConst", "RealConst(") {
  value_.SetReal(v);
}

SQLRSSCDateConst::SQLRSSCDateConst(int32_t day) : SQLRSSCConstOf("SQLRSSCDateConst", "DateConst(") {
  value_.SetDate(day);
}

SQLRSSCTimestampConst::SQLRSSCTimestampConst(int64_t seconds)
    : SQLRSSCConstOf("SQLRSSCTimestampConst", "TimestampConst(") {
  value_.SetTimestamp(seconds);
}
