// Fuzz target of the table-definition build: the input is a DD_INFO_TABLE body as a driver reads
// it off the wire; a request that decodes is built into a dbs_dd under two layer settings (array
// modes 1 and 2, small column maxima), then looked up, duplicated and its keys compared.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/al_log.h"
#include "base/strm.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_server.h"
#include "proto/dbp_wire.h"

namespace {

int map_column(const DbpDdColumn *, dbs_column *c, int request) {
  if (request != DBS_MAP_COLUMN) return request == DBS_MAP_CHAR_BYTES ? 1 : 0;
  c->DbTp = c->type;
  c->DbSz = c->size;
  return 0;
}

void build(const DbpDdInfoTable &info, int array_mode, int max_columns) {
  dbms_operations ops{};
  ops.caps.max_char_length = 16;
  ops.caps.max_binary_length = 64;
  ops.caps.max_columns = max_columns;
  ops.caps.array_mode = array_mode;
  ops.caps.array_separator = '_';
  ops.caps.split_separator = '#';
  ops.caps.internal_prefix = '_';
  ops.slots.column_mapping = map_column;
  ops.dd_store = dbs_dd_store_create();
  dbs_session session{};
  session.server = &ops;
  dbs_server = &ops;
  if (dbs_dd *dd = dbs_handle_ddinfo(&session, info)) {
    if (dbs_find_dd(dd->table_name, dd->compnr) != dd) __builtin_trap();
    dbs_dd *copy = dbs_find_dd(dd->table_name, (dd->compnr + 1) % 1000);
    if (!copy || copy->n_columns != dd->n_columns) __builtin_trap();
    std::vector<uint8_t> row(size_t(dd->row_len_mula) + 1, 0x20), key;
    for (int i = 0; i < dd->n_indexes; i++) {
      size_t key_length = 1;
      for (int p = 0; p < dd->indexes[i].n_parts; p++) key_length += size_t(dd->indexes[i].parts[p]->size);
      key.assign(key_length, 0);
      dbs_extract_index_key(key.data(), row.data(), &dd->indexes[i]);
      if (dbs_compare_keys(&dd->indexes[i], key.data(), key.data()) != 0) __builtin_trap();
    }
    check_dd_references_complete_for_update(dd);
  }
  dbs_dd_store_free(ops.dd_store);
  dbs_server = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) log_suppress(), ready = true;
  STRM *in = smemopen(const_cast<uint8_t *>(data), int32_t(size), "r");
  DbpDdInfoTable info{};
  int rc = dbp_get_dd_info_request(in, &info);
  sclose(in);
  if (rc != DBP_OK) return 0;
  build(info, 2, 0);
  build(info, 1, 12);
  return 0;
}
