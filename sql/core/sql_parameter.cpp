// Parameters, column descriptors and their trace lines (sql/core/sql_parameter.h). A setter checks
// before it changes anything, so a refused value leaves the parameter as it was.
#include "sql/core/sql_parameter.h"

#include <cmath>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"

namespace {

int32_t next_parameter_id = 0;

void TraceTypeName(SQLTrace &trace, int32_t type) {
  if (const char *name = SQLClassicTypeName(type)) trace << name;
  else trace << "Unknown type " << SQLIntToString(type);
}

}  // namespace

const char *SQLClassicTypeName(int32_t type) {
  switch (type) {
    case SQL_UNDEFINED: return "VSQL_UNDEFINED";
    case SQL_INTEGER: return "VSQL_INTEGER";
    case SQL_STRING: return "VSQL_STRING";
    case SQL_REAL: return "VSQL_REAL";
    case SQL_DATE: return "VSQL_DATE";
    case SQL_TIMESTAMP: return "VSQL_TIMESTAMP";
    case SQL_INTERVAL_DAYS: return "VSQL_INTERVAL_DAYS";
    case SQL_INTERVAL_SECONDS: return "VSQL_INTERVAL_SECONDS";
    case SQL_ARRAY: return "VSQL_ARRAY";
    case SQL_RAW: return "VSQL_RAW";
    case SQL_ML_STRING: return "VSQL_ML_STRING";
    default: return nullptr;
  }
}

SQLParameter::SQLParameter() : id_(next_parameter_id++) {}

SQLParameter::SQLParameter(int32_t v) : declared_type_(SQL_INTEGER), has_value_(1), id_(next_parameter_id++) {
  value_.SetInteger(v);
}

void SQLParameter::Describe(int32_t declared_type, int32_t length, int32_t array_count) {
  declared_type_ = declared_type;
  length_ = length;
  array_count_ = array_count;
}

void SQLParameter::Require(int32_t type) const {
  if (declared_type_ != type) throw SQLExInvalidParameterType();
}

void SQLParameter::SetNull() {
  value_.SetNull();
  has_value_ = 0;
}

void SQLParameter::SetValue(const SQLValueStore &source) {
  bool array = source.GetType() == SQL_ARRAY;
  uint32_t n = array ? source.GetLength() : 1;
  const SQLValueStore *element = array ? (n ? &source.Element(0) : nullptr) : &source;
  int32_t length = 0;
  if (array || !source.IsNull()) {
    if (element && (!element->IsNull() || element->GetType() == SQL_ARRAY)) {
      int32_t type = element->GetType();
      bool accepted = type == declared_type_ || (type == SQL_INTEGER && declared_type_ == SQL_REAL) ||
                      (type == SQL_STRING && declared_type_ == SQL_ML_STRING);
      if (!accepted) throw SQLExInvalidParameterType();
      if (type == SQL_STRING || type == SQL_RAW) length = int32_t(element->GetLength());
    }
    if (int64_t(n) != array_count_) throw SQLExInvalidParameterType();
  }
  value_.Assign(source);
  length_ = length;
  has_value_ = element && element->IsNull() ? 0 : 1;
}

void SQLParameter::SetInteger(int32_t v) {
  switch (declared_type_) {
    case SQL_INTEGER: value_.SetInteger(v); break;
    case SQL_REAL:
      if (integer_stays_integer_) value_.SetInteger(v);
      else value_.SetReal(v);
      break;
    case SQL_DATE: value_.SetDate(v); break;
    case SQL_TIMESTAMP: value_.SetTimestamp(v); break;
    case SQL_INTERVAL_DAYS: value_.SetIntervalDays(v); break;
    case SQL_INTERVAL_SECONDS: value_.SetIntervalSeconds(v); break;
    default: throw SQLExInvalidParameterType();
  }
  has_value_ = 1;
}

void SQLParameter::SetReal(double v) {
  if (declared_type_ == SQL_REAL) {
    value_.SetReal(v);
    has_value_ = 1;
    return;
  }
  bool whole = declared_type_ == SQL_DATE || declared_type_ == SQL_TIMESTAMP ||
               declared_type_ == SQL_INTERVAL_DAYS || declared_type_ == SQL_INTERVAL_SECONDS;
  // A value that no 64-bit integer holds is refused like a type that does not take it.
  if (!whole || !(std::fabs(v) < 9223372036854775808.0)) throw SQLExInvalidParameterType();
  int64_t t = int64_t(v);
  int32_t low = int32_t(uint32_t(uint64_t(t)));
  switch (declared_type_) {
    case SQL_DATE: value_.SetDate(low); break;
    case SQL_TIMESTAMP: value_.SetTimestamp(t); break;
    case SQL_INTERVAL_DAYS: value_.SetIntervalDays(low); break;
    default: value_.SetIntervalSeconds(t); break;
  }
  has_value_ = 1;
}

void SQLParameter::SetString(int32_t length, const char *text) {
  Require(SQL_STRING);
  value_.SetString(text, uint32_t(length));
  length_ = length;
  has_value_ = 1;
}

void SQLParameter::SetRaw(int32_t length, const void *bytes) {
  Require(SQL_RAW);
  if (length == 0) throw SQLExZeroLengthRawBound();
  value_.SetRaw(bytes, uint32_t(length));
  length_ = length;
  has_value_ = 1;
}

void SQLParameter::SetDate(int32_t v) {
  Require(SQL_DATE);
  value_.SetDate(v);
  has_value_ = 1;
}

void SQLParameter::SetTimestamp(int64_t v) {
  Require(SQL_TIMESTAMP);
  value_.SetTimestamp(v);
  has_value_ = 1;
}

void SQLParameter::SetIntervalDays(int32_t v) {
  Require(SQL_INTERVAL_DAYS);
  value_.SetIntervalDays(v);
  has_value_ = 1;
}

void SQLParameter::SetIntervalSeconds(int64_t v) {
  Require(SQL_INTERVAL_SECONDS);
  value_.SetIntervalSeconds(v);
  has_value_ = 1;
}

void SQLParameter::Log() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Parameter(" << "id=" << SQLIntToString(id_) << ",";
  TraceTypeName(trace, declared_type_);
  if (declared_type_ == SQL_STRING) trace << ",strLength=" << SQLIntToString(length_);
  trace << ")";
}

ColumnDescriptor::ColumnDescriptor(int32_t type, const char *name, int32_t null_spec, int32_t depth)
    : type(type), depth(depth), name(name ? name : ""), nullSpec(null_spec) {}

ColumnDescriptor::ColumnDescriptor(int32_t type, const char *name, int32_t length, int32_t multi_byte,
                                   int32_t length_kind, int32_t null_spec, int32_t depth)
    : type(type), length(length), depth(depth), name(name ? name : ""), multiByte(multi_byte),
      lengthKind(length_kind), nullSpec(null_spec) {}

void ColumnDescriptor::Log() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "ColumnDescriptor(" << "\"" << name << "\"" << ",";
  TraceTypeName(trace, type);
  if (multiByte) trace << "(MB)";
  if (lengthKind == VARIABLE) trace << "(VAR)";
  else if (lengthKind == EXEC_FIXED) trace << "(Exec fixed)";
  trace << ",length=" << SQLIntToString(length) << ",depth=" << SQLIntToString(depth);
  if (nullSpec == NULLABLE) trace << ",nullable";
  trace << ")";
}

SQLTrace &operator<<(SQLTrace &trace, const ColumnDescriptor &descriptor) {
  descriptor.Log();
  return trace;
}
