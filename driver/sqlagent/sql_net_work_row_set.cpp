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

// A value whose tokens tell it exactly: the same tokens, the same value of the same type.
bool KeptAsTokens(int32_t type) {
  switch (type) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS:
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
    case SQL_STRING:
    case SQL_RAW:
    case SQL_ML_STRING: return true;
    default: return false;
  }
}

// A memory token of the n bytes of data.
bool SameMemory(const uint8_t *token, const char *data, uint32_t n) {
  return token[1] == uint8_t(n) && token[2] == uint8_t(n >> 8) && (n == 0 || std::memcmp(token + 3, data, n) == 0);
}

// A value (not NULL, of a type KeptAsTokens) against the tokens WriteValue wrote of one of its type.
bool SameAsTokens(const uint8_t *p, const SQLValueStore &v) {
  uint8_t number[SQLTokenString::kBs8TokenSize];
  switch (v.GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS:
      SQLTokenString::WriteBs4(number, v.GetInteger());
      return std::memcmp(p, number, SQLTokenString::kBs4TokenSize) == 0;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
      SQLTokenString::WriteBs8(number, v.GetInt64());
      return std::memcmp(p, number, SQLTokenString::kBs8TokenSize) == 0;
    case SQL_STRING:
    case SQL_RAW: return SameMemory(p, v.GetData(), v.GetLength());
    default: return SameMemory(p, v.GetLanguage(), 3) && SameMemory(p + 6, v.GetData(), v.GetLength());
  }
}

// The bytes of a value's tokens; a value without a form on the wire throws.
size_t ValueSize(const SQLValueStore &v) {
  switch (v.GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return SQLTokenString::kBs4TokenSize;
    case SQL_STRING:
    case SQL_RAW: return SQLTokenString::MemoryTokenSize(v.GetLength());
    case SQL_REAL: return SQLTokenString::kDoubleTokenSize;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return SQLTokenString::kBs8TokenSize;
    case SQL_ARRAY: {
      size_t n = 0;
      for (uint32_t i = 0; i < v.GetLength(); ++i) n += ValueSize(v.Element(i));
      return n;
    }
    case SQL_ML_STRING: return SQLTokenString::MemoryTokenSize(3) + SQLTokenString::MemoryTokenSize(v.GetLength());
    default: throw SQLExVDBError(DBS_E_ILLEGAL_STATE);
  }
}

// The value's tokens from `at` on, in the room ValueSize gave: the byte after them.
uint8_t *WriteValue(uint8_t *at, const SQLValueStore &v) {
  switch (v.GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return SQLTokenString::WriteBs4(at, v.GetInteger());
    case SQL_STRING:
    case SQL_RAW: return SQLTokenString::WriteMemory(at, v.GetData(), v.GetLength());
    case SQL_REAL: return SQLTokenString::WriteDouble(at, v.GetReal());
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return SQLTokenString::WriteBs8(at, v.GetInt64());
    case SQL_ARRAY:
      for (uint32_t i = 0; i < v.GetLength(); ++i) at = WriteValue(at, v.Element(i));
      return at;
    case SQL_ML_STRING:
      at = SQLTokenString::WriteMemory(at, v.GetLanguage(), 3);
      return SQLTokenString::WriteMemory(at, v.GetData(), v.GetLength());
    default: throw SQLExVDBError(DBS_E_ILLEGAL_STATE);
  }
}

}  // namespace

SQLNetWorkRowSet::SQLNetWorkRowSet(int32_t columns)
    : columns_(columns),
      written_(size_t(columns)),
      previous_(size_t(columns)),
      codes_(size_t((columns + 3) / 4)),
      code_(size_t(columns)) {}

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
    else if (!first_) {
      const Written &w = written_[size_t(i)];
      if (w.at < 0 ? SameValue(v, previous_[size_t(i)])
                   : w.type == v.GetType() && SameAsTokens(rows_.GetBuffer() + w.at, v))
        code = 3;
    }
    codes_[size_t(i / 4)] |= uint8_t(code << (6 - 2 * (i % 4)));
    code_[size_t(i)] = uint8_t(code);
  }
  // The codes, then the values written straight after them, in one growth of the string: a value
  // that has no form throws before anything is written.
  size_t size = SQLTokenString::MemoryTokenSize(codes_.size());
  for (int32_t i = 0; i < columns_; ++i)
    if (code_[size_t(i)] == 2) size += ValueSize(*values[i]);
  const int32_t row = rows_.Length();
  uint8_t *const start = rows_.Extend(size);
  uint8_t *at = SQLTokenString::WriteMemory(start, codes_.data(), codes_.size());
  for (int32_t i = 0; i < columns_; ++i) {
    const SQLValueStore &v = *values[i];
    Written &w = written_[size_t(i)];
    const int code = code_[size_t(i)];
    if (code == 3 && w.at >= 0) continue;  // the tokens of the same value stay
    if (code == 2 && KeptAsTokens(v.GetType())) {
      w.at = row + int32_t(at - start);
      w.type = v.GetType();
    } else {
      w.at = -1;
      previous_[size_t(i)].Assign(v);
    }
    if (code == 2) at = WriteValue(at, v);
  }
  first_ = false;
}
