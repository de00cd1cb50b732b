// SQLNetWorkRowSetRowExtractor: unpacks the rows of a driver's ResultSet packet into the caller's
// value stores, one row a call. A row is a memory token of 2 bits a column (four columns a byte,
// the first in the two highest bits: 1 null, 2 value present, 0 and 3 the store left as it is),
// then the values of the present columns in column order, an array column of depth n with n
// values. A packet that does not hold what its count and the columns say fails the call with
// SQLExUnknownNetWorkToken (QP511) and drops the rows still buffered.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_value_store.h"

class SQLNetWorkRowSetRowExtractor {
 public:
  // The stores are the caller's (one per column, not owned); the descriptors are copied. A
  // column of depth above 1 makes its store an array of that many elements. A column type outside
  // the row layout (INTEGER ... RAW, ML STRING) is the caller's fault and stops the engine.
  SQLNetWorkRowSetRowExtractor(int32_t column_count, SQLValueStore *const *stores,
                               const ColumnDescriptorArray &descriptors);

  // A ResultSet packet (its type token, the statement id, the row count, the rows).
  void LoadResultSet(const SQLTokenString &packet);
  // The next row into the stores: 1, or 0 when the packet has none left.
  int NextRow();
  void Reset();  // drops the buffered rows
  // n rows skipped (unpacked) when fewer than the rows left, else the rows left, all dropped.
  int32_t SkipBufferedRows(int32_t n);
  int32_t RowsLeft() const { return rows_in_set_ - rows_done_; }

 private:
  void ReadValue(int32_t type, SQLValueStore &store);

  int32_t column_count_;
  std::vector<SQLValueStore *> stores_;
  ColumnDescriptorArray descriptors_;
  SQLTokenString row_set_;
  int32_t rows_in_set_ = 0;
  int32_t rows_done_ = 0;
};
