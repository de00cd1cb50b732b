// Fuzz target of the shared definition cache: the segment holds the cache with one stored
// definition; the input is xor-ed into the segment (what another process of the group could have
// written), then a process that starts afresh looks the definition up, stores another and
// invalidates a third. Nothing outside the segment or the private copy is read or written, no
// chain is followed for ever, and a definition given back has its links inside itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/dbs_dd.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "tests/fuzz_segment.h"

namespace {

// A definition of three columns, one of them in a second index, with its texts and lists.
struct Definition {
  dbs_column columns[3] = {};
  dbs_column *sorted[4] = {};
  dbs_column *parts[2][3] = {};
  dbs_index indexes[2] = {};
  int16_t no_floats[1] = {-1}, floats[2] = {2, -1};
  char physical[16] = {};
  dbs_dd dd{};
  explicit Definition(const char *table) {
    const char *names[] = {"code", "qty", "rate"};
    const uint8_t types[] = {DBS_T_STRING, DBS_T_LONG, DBS_T_DOUBLE};
    const int16_t sizes[] = {6, 4, 8};
    int16_t offset = 0;
    for (int i = 0; i < 3; i++) {
      dbs_column &c = columns[i];
      std::snprintf(c.name, sizeof c.name, "%s", names[i]);
      c.type = c.c_type = types[i];
      c.size = sizes[i];
      c.offset = offset;
      c.flags = DBS_COL_BASE;
      c.DbName = c.name;
      offset = int16_t(offset + c.size);
      sorted[i] = &columns[i];
    }
    parts[0][0] = &columns[0], parts[1][0] = &columns[1], parts[1][1] = &columns[0];
    indexes[0] = {parts[0], 0, 1, 1, 0, DBS_IDX_DEFINED, nullptr};
    indexes[1] = {parts[1], 0, 2, 2, 1, DBS_IDX_DEFINED, nullptr};
    std::snprintf(physical, sizeof physical, "%s_100", table);
    std::snprintf(dd.table_name, sizeof dd.table_name, "%s", table);
    std::snprintf(dd.key_name, sizeof dd.key_name, "%s100", table);
    dd.columns = columns;
    dd.sorted = sorted;
    dd.indexes = indexes;
    dd.float_keys = no_floats;
    dd.float_nonkeys = floats;
    dd.physical_name = physical;
    dd.n_columns = dd.n_base = dd.n_real = 3;
    dd.n_indexes = 2;
    dd.row_len = dd.row_len_mula = offset;
    dd.compnr = dd.data_compnr = 100;
  }
};

// A definition given back lies in its own memory: every link of it reads a record of it.
void walk(const dbs_dd *dd) {
  int row = dd->row_len > dd->row_len_mula ? dd->row_len : dd->row_len_mula;
  for (int i = 0; i < dd->n_columns; i++)
    if (dd->columns[i].offset + dd->columns[i].size > row || std::strlen(dd->columns[i].DbName) > 4096)
      __builtin_trap();
  for (int i = 0; i < dd->n_base; i++)
    if (dd->sorted[i] && dd->sorted[i]->name[0] == '\x7f') __builtin_trap();
  for (int i = 0; i < dd->n_indexes; i++)
    for (int p = 0; p < dd->indexes[i].n_parts; p++)
      if (dd->indexes[i].parts[p] && dd->indexes[i].parts[p]->size < 0) __builtin_trap();
  for (const int16_t *l : {dd->float_keys, dd->float_nonkeys})
    for (int k = 0; l && l[k] != -1; k++) (void)l[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ntv_fuzz::FakeSegment &segment = ntv_fuzz::FakeSegment::Get();
  static dbms_operations server{};
  static char id[] = "fuzz database";
  static bool made = false;
  if (!made) {
    made = true;
    server.res.use_shm_info = 1;
    server.res.shm_max_dd_cache_size = DBS_SHM_DEFAULT_SIZE;
    server.database_id = id;
    server.dd_store = dbs_dd_store_create();
    dbs_server = &server;
    dbs_shm_set_patience(0);  // a lock or header maker named by the input is not waited for
    static Definition stored("ttfuz001");
    if (dbs_shm_store(&stored.dd) != 0) __builtin_trap();
    segment.Keep();
  }
  segment.Restore();
  segment.Damage(data, size);
  dbs_shm_reset();
  dbs_dd_store_free(server.dd_store);
  server.dd_store = dbs_dd_store_create();
  dbs_errno = 0;
  if (const dbs_dd *dd = dbs_shm_lookup("ttfuz001", 100)) walk(dd);
  static Definition other("ttfuz002");
  dbs_shm_store(&other.dd);
  if (const dbs_dd *dd = dbs_shm_lookup("ttfuz002", 100)) walk(dd);
  dbs_shm_invalidate("ttfuz003");
  return 0;
}
