#include "driver/sqlagent/sql_net_work_row_set.h"

#include <algorithm>
#include <cstring>

#include "driver/dbs_error.h"
#include "sql/core/sql_exception.h"

namespace {

// An ARRAY is null when its first element is a null of another type.
bool IsNullValue(const SQLValueStore &v) {
  if (v.GetType() != SQL_ARRAY) return v.IsNull();
  return v.GetLength() > 0 && v.Element(0).GetType() != SQL_ARRAY && v.Element(0).IsNull();
}

// The same value to the byte: a text equal only under blank padding is sent again, so the shell
// gets every value with its own length.
bool SameValue(const SQLValueStore &a, const SQLValueStore &b) {
  if (a.IsNull() || b.IsNull() || a.GetType() != b.GetType()) return false;
  switch (a.GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return a.GetInteger() == b.GetInteger();
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return a.GetInt64() == b.GetInt64();
    case SQL_STRING:
    case SQL_RAW:
      return a.GetLength() == b.GetLength() && std::memcmp(a.GetData(), b.GetData(), a.GetLength()) == 0;
    case SQL_ML_STRING:
      return std::memcmp(a.GetLanguage(), b.GetLanguage(), 3) == 0 && a.GetLength() == b.GetLength() &&
             std::memcmp(a.GetData(), b.GetData(), a.GetLength()) == 0;
    case SQL_ARRAY:
      if (a.GetLength() != b.GetLength()) return false;
      for (uint32_t i = 0; i < a.GetLength(); ++i) {
        const SQLValueStore &x = a.Element(i), &y = b.Element(i);
        if (x.IsNull() != y.IsNull() || (!x.IsNull() && !SameValue(x, y))) return false;
      }
      return true;
    default: return a.IsEqual(b);
  }
}

void WriteValue(SQLTokenString &out, const SQLValueStore &v) {
  switch (v.GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: out.AppendBs4(v.GetInteger()); return;
    case SQL_STRING:
    case SQL_RAW: out.AppendMemory(v.GetData(), v.GetLength()); return;
    case SQL_REAL: out.AppendDouble(v.GetReal()); return;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: out.AppendBs8(v.GetInt64()); return;
    case SQL_ARRAY:
      for (uint32_t i = 0; i < v.GetLength(); ++i) WriteValue(out, v.Element(i));
      return;
    case SQL_ML_STRING:
      out.AppendMemory(v.GetLanguage(), 3);
      out.AppendMemory(v.GetData(), v.GetLength());
      return;
    default: throw SQLExVDBError(DBS_E_ILLEGAL_STATE);
  }
}

}  // namespace

SQLNetWorkRowSet::SQLNetWorkRowSet(int32_t columns)
    : columns_(columns), previous_(size_t(columns)), codes_(size_t((columns + 3) / 4)) {}

void SQLNetWorkRowSet::Reset() {
  rows_.Clear();
  first_ = true;
}

void SQLNetWorkRowSet::AddRow(SQLValueStore *const *values) {
  std::fill(codes_.begin(), codes_.end(), 0);
  for (int32_t i = 0; i < columns_; ++i) {
    const SQLValueStore &v = *values[i];
    int code = 2;
    if (IsNullValue(v)) code = 1;
    else if (!first_ && SameValue(v, previous_[size_t(i)])) code = 3;
    codes_[size_t(i / 4)] |= uint8_t(code << (6 - 2 * (i % 4)));
  }
  // The codes, then the values written straight after them; a value that has no form takes the
  // row away again.
  const int32_t before = rows_.Length();
  rows_.AppendMemory(codes_.data(), codes_.size());
  try {
    for (int32_t i = 0; i < columns_; ++i)
      if (((codes_[size_t(i / 4)] >> (6 - 2 * (i % 4))) & 3) == 2) WriteValue(rows_, *values[i]);
  } catch (...) {
    rows_.SetLength(before);
    throw;
  }
  // The previous values only once the whole row is written.
  for (int32_t i = 0; i < columns_; ++i) previous_[size_t(i)].Assign(*values[i]);
  first_ = false;
}
