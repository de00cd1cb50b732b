// Rows and buffered-update blocks of the driver's tests: a row of a table definition written
// column by column (text blank-padded, integers big-endian, reals in host order), and the block
// of an EXE_UPDATE as the shell's action store holds it (sequence number, action, flags, the row),
// that store laid out by the row store from the shell's own dictionary of driver/tests/dict/.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dbms.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_update.h"
#include "base/al_datalang.h"
#include "dbc/dd.h"
#include "proto/dbp_wire.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "tests/test_util.h"
#include "tools/ddasm.h"

namespace rows_test {

// A row of a definition: zero numbers and blank text, then the values given.
class Row {
 public:
  explicit Row(const dbs_dd *dd) : dd_(dd), bytes_(size_t(dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len)) {
    for (int i = 0; i < dd->n_columns; i++)
      if (dbms_is_text(&dd->columns[i])) std::memset(&bytes_[size_t(dd->columns[i].offset)], ' ', size_t(dd->columns[i].size));
  }
  Row &text(const char *column, const std::string &value) {
    const dbs_column *c = find(column);
    int length = dbs_column_full_length(c);
    std::memset(&bytes_[size_t(c->offset)], ' ', size_t(length));
    std::memcpy(&bytes_[size_t(c->offset)], value.data(), value.size() < size_t(length) ? value.size() : size_t(length));
    return *this;
  }
  Row &number(const char *column, int64_t value, int element = 1) {
    const dbs_column *c = find(column);
    int offset = 0, length = 0;
    if (c->flags & DBS_COL_ARRAY) dbs_array_element_position(c, element, &offset, &length);
    dbms_put_integer(c, &bytes_[size_t(c->offset + offset)], value);
    return *this;
  }
  Row &real(const char *column, double value, int element = 1) {
    const dbs_column *c = find(column);
    int offset = 0, length = 0;
    if (c->flags & DBS_COL_ARRAY) dbs_array_element_position(c, element, &offset, &length);
    dbms_put_real(c, &bytes_[size_t(c->offset + offset)], value);
    return *this;
  }
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  // The key of index 1 as EXE_ROW_CNTR sends it.
  std::vector<uint8_t> key() const {
    std::vector<uint8_t> key(bytes_.size());
    int n = dbs_extract_index_key(key.data(), bytes_.data(), dbs_find_index_by_number(dd_, 1));
    key.resize(size_t(n));
    return key;
  }
  std::vector<uint8_t> image() const { return {bytes_.begin(), bytes_.begin() + dd_->row_len}; }

 private:
  const dbs_column *find(const char *column) const {
    const dbs_column *c = dbs_dict_find_column(dd_, column);
    if (!c) std::abort();
    return c;
  }
  const dbs_dd *dd_;
  std::vector<uint8_t> bytes_;
};

// One entry of a block.
struct Entry {
  int32_t sequence;
  int32_t action;
  uint32_t flags;
  std::vector<uint8_t> row;
};

// The shell's action store of a described table: the row store's layout of a table cursor over
// the columns of the shell's dictionary (with the data languages the writer tool gives). The
// dictionary is a description of driver/tests/dict/; another one replaces it.
inline RDS *ShellStore(const std::string &table, const std::string &dict = "tables.ddl") {
  static std::string loaded;
  if (loaded != dict) {
    al_parse_data_langs("eng:b\nger:a\nfre:a\n");
    std::string error;
    loaded.clear();
    if (ddasm_use(ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/driver/tests/dict/" + dict), &error)) loaded = dict;
    else std::fprintf(stderr, "%s\n", error.c_str());
  }
  const dd_table *t = loaded == dict ? get_dd_table(table.c_str()) : nullptr;
  if (!t) return nullptr;
  std::vector<RdsDdColumn> columns;
  for (const dd_column *c : sorted_dd_columns(t)) {
    int32_t depth = c->depth < 2 ? 1 : c->depth;
    int32_t length = (c->flags & DDC_MULTILANG) ? c->size / depth - 1 : c->size / depth;
    columns.push_back(RdsDdColumn{c->type, length, depth, c->flags, c});
  }
  return rds_create_for_table(columns.data(), int32_t(columns.size()), nullptr, nullptr, nullptr);
}

// A row of a described table as the shell's dictionary lays it out: blank text, zero numbers.
inline std::vector<uint8_t> ShellRow(const std::string &table, const std::string &dict = "tables.ddl") {
  RDS *probe = ShellStore(table, dict);  // loads the dictionary
  rds_free(probe);
  const dd_table *t = get_dd_table(table.c_str());
  std::vector<uint8_t> row(t ? size_t(t->real_len) : 0);
  for (const dd_column *c : t ? sorted_dd_columns(t) : std::vector<dd_column *>())
    if (c->type == DD_STRING || c->type == DD_MBSTRING) std::memset(&row[c->offset], ' ', c->size);
  return row;
}

// The block of a table: the shell's store filled with the entries, and its image.
inline DbpUpdateEntry Block(const char *table, int company, const std::vector<Entry> &entries,
                            const std::string &dict = "tables.ddl") {
  RDS *rds = ShellStore(table, dict);
  if (!rds) std::abort();
  for (const Entry &e : entries) {
    std::vector<uint8_t> record(size_t(rds->row_size));
    dbs_put_be32(&record[0], uint32_t(e.sequence));
    dbs_put_be32(&record[4], uint32_t(e.action));
    dbs_put_be32(&record[8], e.flags);
    std::memcpy(&record[12], e.row.data(), std::min(e.row.size(), record.size() - 12));
    rds_append_row(rds, record.data());
  }
  DbpUpdateEntry block{};
  std::snprintf(block.table, sizeof block.table, "%s", table);
  block.company = uint16_t(company);
  block.actions.rows = uint32_t(rds->tot_entry);
  block.actions.bytes.resize(size_t(rds->tot_bytes));
  if (rds->tot_bytes) rds_read(rds, 0, block.actions.bytes.data(), rds->tot_bytes);
  rds_free(rds);
  return block;
}

}  // namespace rows_test
