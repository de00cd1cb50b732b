// Private helpers of the table-definition files (dbs_dd*.cpp, dbs_compnr.cpp, dbs_ddcache.cpp,
// dbs_keys.cpp): their traces into the driver log, and the build steps the files share.
#pragma once
#include <cstdint>
#include <string>

#include "driver/dbs_log.h"
#include "proto/db_table_name.h"

// Log bits of the traces: 0x200 the debug traces, 0x1 the dictionary dumps.
inline constexpr uint32_t DBS_TRACE_DEBUG = 0x200;
inline constexpr uint32_t DBS_TRACE_DICT = 0x1;

// Writes a trace when every bit of `bits` is set in the driver's log mode.
void dbs_dd_trace(uint32_t bits, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline bool dbs_dd_tracing(uint32_t bits) { return (uint32_t(dbs_log_sections) & bits) == bits; }

struct dbs_dd;
struct dbs_column;
struct dbs_index;
struct dbs_reference;
struct dbs_session;
struct dbms_operations;
struct DbpDdInfoTable;

// ---- The store ----------------------------------------------------------------------------------

inline constexpr int DBS_DD_BUCKETS = 257;

struct dbs_pending {
  dbs_pending *next;
  dbs_dd *dd;
};

struct dbs_dd_store {
  dbs_dd *buckets[DBS_DD_BUCKETS];
  int32_t group;        // every part of every definition
  dbs_pending *pending;  // definitions whose references are not complete, newest first
};

// Zeroed memory of the store's group; null with dbs_errno 501.
void *dbs_dd_alloc(dbs_dd_store *store, size_t size);
template <class T>
T *dbs_dd_new(dbs_dd_store *store, size_t count = 1) {
  return static_cast<T *>(dbs_dd_alloc(store, sizeof(T) * (count ? count : 1)));
}
char *dbs_dd_strdup(dbs_dd_store *store, const char *text);

// The definition with this key name (DbTableName's key), or null; insertion at the head of its chain.
dbs_dd *dbs_dd_lookup(dbs_dd_store *store, const char *key);
// Counts the changes of every store (created, freed, a definition inserted or removed), so that
// a lookup remembered under one count still holds while the count is the same.
uint64_t dbs_dd_store_changes();
void dbs_dd_insert(dbs_dd_store *store, dbs_dd *dd);
void dbs_dd_set_key(dbs_dd *dd, int company);

// ---- Build steps shared by the files of the definition -------------------------------------

// Driver type of a shell type.
uint8_t dbs_driver_type(int shell_type);
// The 8-character table code with its first character in lower case (the storage name).
void dbs_lower_code(const char *table, char (&out)[DBP_TABLE_MAX + 1]);
// Plain tables: no references, no MLF shadow, one index (shared-DD mode).
bool dbs_plain_tables();

int get_sorted_column_list(dbs_dd *dd);
int dbs_set_row_lengths(dbs_dd *dd);
int get_index_info(dbs_dd *dd, const DbpDdInfoTable &info, const uint32_t *options, int n_options);
int get_shadow_index_info(dbs_dd *dd);
int dbs_get_combined_info(dbs_dd *dd, const DbpDdInfoTable &info);
int dbs_get_relation_info(dbs_dd *dd, const DbpDdInfoTable &info);
int dbs_get_float_conversions(dbs_dd *dd);
// The float and double columns (by element type) of the sorted list, as positions in it: those
// of index 1 in float_keys, the others in float_nonkeys, each ended by -1. 0, or -1 with 501.
int dbs_float_columns(dbs_dd *dd);
int get_refcount_info(dbs_dd *dd, const DbpDdInfoTable &info);
int dbs_get_reference_nodes(dbs_dd *dd, const DbpDdInfoTable &info);

// The store of the definitions being built: the server's.
dbs_dd_store *dbs_dd_current_store();
// Copies company numbers of a mapping onto a definition (and its shadow).
void dbs_dd_set_companies(dbs_dd *dd, int company);

// Sets dbs_errno, writes the driver message (keyword `module`) and returns -1.
int dbs_dd_fail(int32_t code, const char *module, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Takes a definition out of the store's hash (a definition built again replaces it).
void dbs_dd_remove(dbs_dd_store *store, dbs_dd *dd);
// After a definition was built from DD_INFO_TABLE: its copy into the shared cache.
void dbs_dd_built(dbs_dd *dd);
// The dictionary dump of a definition and its shadow into the driver log (log bit 0x1).
void dbs_dd_dump(const dbs_dd *dd);
// Installs what the driver log writes of the definitions: the dump, a cursor's table name, its
// row's columns and its key values.
void dbs_dd_install_log();
