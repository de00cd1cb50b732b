// The row extractor of the network client.
#include "sql/net/sql_row_extractor.h"

#include <cstdio>
#include <cstring>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

namespace {

// ReadValue needs a case for each type accepted here; a type without one would leave its bytes
// unread and shift every later column of the row.
bool InRowLayout(int32_t type) {
  switch (type) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS:
    case SQL_STRING:
    case SQL_RAW:
    case SQL_REAL:
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
    case SQL_ML_STRING: return true;
    default: return false;
  }
}

}  // namespace

SQLNetWorkRowSetRowExtractor::SQLNetWorkRowSetRowExtractor(int32_t column_count, SQLValueStore *const *stores,
                                                           const ColumnDescriptorArray &descriptors)
    : column_count_(column_count) {
  // Surplus descriptors are ignored. The stores pointer carries no length, so the caller must
  // supply at least column_count of them.
  if (column_count < 0 || size_t(column_count) > descriptors.size())
    SQLInternalError(__FILE__, __LINE__, "%d columns, %d descriptors", int(column_count), int(descriptors.size()));
  stores_.assign(stores, stores + column_count);
  descriptors_.assign(descriptors.begin(), descriptors.begin() + column_count);
  for (int32_t c = 0; c < column_count; ++c) {
    const ColumnDescriptor &d = descriptors_[size_t(c)];
    if (!InRowLayout(d.type)) SQLInternalError(__FILE__, __LINE__, "Unexpected type %d", int(d.type));
    if (d.depth > 1) stores_[size_t(c)]->SetArray(uint32_t(d.depth));
  }
}

// Clearing the old rows first means that a header that throws leaves zero rows, and NextRow then
// returns 0.
void SQLNetWorkRowSetRowExtractor::LoadResultSet(const SQLTokenString &packet) {
  Reset();
  row_set_.SetContents(packet.GetBuffer(), packet.Length());
  row_set_.SetReadPos(0);
  if (row_set_.ReadToken() != SQLNWTResultSet) throw SQLExUnknownNetWorkToken("ResultSet packet expected");
  // The statement id is read only to step over it; its value is not compared.
  row_set_.ReadBs4();
  int32_t rows = row_set_.ReadBs4();
  if (rows < 0) throw SQLExUnknownNetWorkToken("ResultSet packet with a negative row count");
  rows_in_set_ = rows;
}

void SQLNetWorkRowSetRowExtractor::Reset() {
  row_set_.Clear();
  rows_in_set_ = rows_done_ = 0;
}

void SQLNetWorkRowSetRowExtractor::ReadValue(int32_t type, SQLValueStore &store) {
  const char *bytes = nullptr;
  switch (type) {
    case SQL_INTEGER: store.SetInteger(row_set_.ReadBs4()); break;
    case SQL_DATE: store.SetDate(row_set_.ReadBs4()); break;
    case SQL_INTERVAL_DAYS: store.SetIntervalDays(row_set_.ReadBs4()); break;
    case SQL_REAL: store.SetReal(row_set_.ReadDouble()); break;
    case SQL_TIMESTAMP: store.SetTimestamp(row_set_.ReadBs8()); break;
    case SQL_INTERVAL_SECONDS: store.SetIntervalSeconds(row_set_.ReadBs8()); break;
    case SQL_STRING: {
      uint16_t n = row_set_.ReadMemory(&bytes);
      store.SetString(bytes, n);
      break;
    }
    case SQL_RAW: {
      uint16_t n = row_set_.ReadMemory(&bytes);
      store.SetRaw(bytes, n);
      break;
    }
    case SQL_ML_STRING: {
      char language[4] = {};
      uint16_t ln = row_set_.ReadMemory(&bytes);
      // At most three bytes are copied, so the zero-filled fourth always ends the string. The copy
      // must come before the next ReadMemory, which reuses the pointer for the text.
      std::memcpy(language, bytes, ln < 3 ? ln : 3);
      uint16_t n = row_set_.ReadMemory(&bytes);
      store.SetMLString(language, bytes, n);
      break;
    }
    default: break;  // the constructor admits no other type
  }
}

int SQLNetWorkRowSetRowExtractor::NextRow() {
  if (rows_done_ >= rows_in_set_) return 0;
  try {
    const char *flags = nullptr;
    uint16_t n = row_set_.ReadMemory(&flags);
    // Five columns need two flag bytes: with n = 1, 4 < 5 throws. Extra bytes are accepted.
    if (int64_t(n) * 4 < column_count_) throw SQLExUnknownNetWorkToken("Row with too few column flags");
    for (int32_t c = 0; c < column_count_; ++c) {
      // Column 5 is in byte 1, shifted by 6 - 2 * 1 = 4. A first byte of 0x90 gives column 0 code
      // 2, column 1 code 1, and leaves columns 2 and 3 alone.
      int code = (static_cast<unsigned char>(flags[c / 4]) >> (6 - 2 * (c % 4))) & 3;
      const ColumnDescriptor &d = descriptors_[size_t(c)];
      SQLValueStore &store = *stores_[size_t(c)];
      if (code == 1) {
        if (d.depth > 1)
          for (int32_t e = 0; e < d.depth; ++e) store.Element(uint32_t(e)).SetNull();
        else
          store.SetNull();
      } else if (code == 2) {
        // The flags point into the row set, which reading values does not change.
        if (d.depth > 1)
          for (int32_t e = 0; e < d.depth; ++e) ReadValue(d.type, store.Element(uint32_t(e)));
        else
          ReadValue(d.type, store);
      }
    }
  } catch (const SQLException &) {
    // After a failure the read position may be inside a row, so the remaining rows can't be
    // located. Stores filled before the failing column keep their new values.
    Reset();
    throw;
  }
  ++rows_done_;
  return 1;
}

// With five rows left, n = 2 unpacks two and returns 2; n = 8 drops all five and returns 5,
// leaving the caller to account for the other three.
int32_t SQLNetWorkRowSetRowExtractor::SkipBufferedRows(int32_t n) {
  int32_t left = RowsLeft();
  if (n <= 0) return 0;
  if (n < left) {
    // Rows carry no length, so the next one is found only by unpacking this one, which overwrites
    // the caller's stores.
    for (int32_t i = 0; i < n; ++i) NextRow();
    return n;
  }
  Reset();
  return left;
}
