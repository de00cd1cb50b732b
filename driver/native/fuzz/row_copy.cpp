// Fuzz target of the native fetch's row copy: the input describes select items (kind, a chain of
// dictionary records, the descriptor) and then the bytes each DBMS column delivers, which may be
// shorter or longer than the records say, or NULL. The copy must put every row together without
// reading outside what was delivered. Element codes stay inside the table the layers write.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/native/sql_rs_nat_copy.h"

namespace {

struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint8_t kCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
  static const int32_t kTypes[] = {SQL_INTEGER, SQL_STRING, SQL_REAL, SQL_DATE, SQL_TIMESTAMP, SQL_RAW, SQL_ML_STRING};
  Input in{data, size};
  SQLRSNatRowCopy::SetStoreMode(1 + (in.Byte() & 1));
  size_t count = 1 + in.Byte() % 4;
  std::vector<std::vector<dbs_column>> chains(count);
  std::vector<SQLRSNatRowCopy::Item> items;
  for (size_t i = 0; i < count; ++i) {
    SQLRSNatRowCopy::Item item;
    uint8_t kind = in.Byte() % 3;
    item.kind = SQLRSNatRowCopy::Kind(kind);
    int32_t type = kTypes[in.Byte() % 7];
    int32_t length = 1 + in.Byte() % 16, depth = 1 + in.Byte() % 4;
    item.descriptor = ColumnDescriptor(type, "", length, in.Byte() & 1, ColumnDescriptor::FIXED, 2, depth);
    if (kind != SQLRSNatRowCopy::PLAIN) {
      size_t records = 1 + in.Byte() % 3;
      uint16_t common = kind == SQLRSNatRowCopy::EXPANDED ? uint16_t(in.Byte() & 1 ? DBS_COL_COMPR | DBS_COL_ARRAY
                                                                                   : DBS_COL_SPLIT)
                                                          : uint16_t(DBS_COL_MULTILANG | (in.Byte() & 1 ? DBS_COL_SPLIT : 0));
      for (size_t r = 0; r < records; ++r) {
        dbs_column c{};
        c.type = in.Byte() & 1 ? 8 : 6;
        c.size = int16_t(1 + in.Byte() % 32);
        c.DbSz = c.size;
        c.dept = uint8_t(1 + in.Byte() % 4);
        c.el_type = kCodes[in.Byte() % sizeof kCodes];
        c.elem = int16_t(1 + in.Byte() % 16);
        c.flags = uint16_t(common | (r + 1 < records ? DBS_COL_CONT : 0));
        chains[i].push_back(c);
      }
      item.first = chains[i].data();
    }
    items.push_back(item);
  }
  std::vector<SQLValueStore> out(items.size());
  SQLRSNatRowCopy copy(items, out.data());
  for (size_t k = 0; k < copy.Stores().size(); ++k) {
    SQLValueStore &s = *copy.Stores()[k];
    const ColumnDescriptor &d = copy.Columns()[k];
    uint8_t head = in.Byte();
    if (head == 0xFF) {
      s.SetType(d.type);
      s.SetNull();
      continue;
    }
    uint32_t n = head % 48;
    std::vector<char> bytes(n);
    for (uint32_t j = 0; j < n; ++j) bytes[j] = char(in.Byte());
    if (d.type == SQL_RAW) s.SetRaw(bytes.data(), n);
    else if (d.type == SQL_INTEGER) s.SetInteger(n);
    else if (d.type == SQL_REAL) s.SetReal(n);
    else s.SetString(bytes.data(), n);
  }
  copy.Copy();
  return 0;
}
