// SQLNetWorkRowSet: the rows of one ResultSet packet as the shell's row extractor reads them. A
// row is a memory token of two-bit codes, one per column from the high bits of each byte (1 null,
// 2 the value follows, 3 the value of the column's previous row in the same packet), then the
// values of the columns coded 2 in column order.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/core/sql_token_string.h"
#include "sql/core/sql_value_store.h"

class SQLNetWorkRowSet {
 public:
  explicit SQLNetWorkRowSet(int32_t columns);
  // Empty, the next row the first of a packet.
  void Reset();
  // The row of the column count's value stores. A value of a type the protocol has no form for
  // fails with QP999 (native 215) and adds nothing.
  void AddRow(SQLValueStore *const *values);
  const SQLTokenString &Rows() const { return rows_; }

 private:
  int32_t columns_;
  bool first_ = true;
  SQLTokenString rows_;
  // Each column's previous value: a number or text as its tokens in rows_ (the offset and the
  // value's type; no copy of it is made), any other value or a NULL in previous_ (offset -1).
  struct Written {
    int32_t at = -1;
    int32_t type = 0;
  };
  std::vector<Written> written_;
  std::vector<SQLValueStore> previous_;
  std::vector<uint8_t> codes_;  // the row's codes as written, four a byte
  std::vector<uint8_t> code_;   // and one a column
};
