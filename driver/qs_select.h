// Internal selects: the small selects of the framework's own that find the rows of one table
// whose columns hold a given key (the referencing rows of a reference check or cascade). Each
// select is built once for a table and its key columns, kept in the cache of its session while
// that session is attached, and executed again and again with new key values, in any company.
// The reference integrity (driver/dbs_refint.h) owns the caches; the driver's query processing
// owns the selects (their handles are query handles).
#pragma once
#include <cstdint>

#include "driver/dbs_dd.h"

struct rds_col;

// One cached select; a cache lists them newest first. qs_select_build allocates an entry with
// `new`; the cache's owner frees it after qs_select_free of its handle.
struct qs_select_entry {
  qs_select_entry *next;
  int32_t handle;   // the select's query handle
  uint8_t *values;  // its value area (owned by the select): the key of the next execute
  char key[40];     // the dictionary key it was built for
  bool busy;        // handed out by qs_select_find_cached or qs_select_build
};

// The internal selects of one session.
struct qs_select_cache {
  qs_select_entry *first;
  int32_t session;  // the owner's session: the builder's queries run in it
};

// Outputs of a select: the first part of the table's primary key, or all of its parts.
enum : int { QS_SELECT_FIRST_PART = 1, QS_SELECT_KEY = 2 };

// The value area: one slot per key column (every driver column, split parts and array elements
// each its own), in the order of the key columns, each holding the column's bytes as a row holds
// them at the start of the slot: reals (types 4, 5) in 16 bytes at the next multiple of 8, texts
// (types 6, 9) their length and a terminating zero, every other type its length. The slot of a
// column at the running offset *at: its offset, *at advanced past it.
inline int qs_select_value_slot(const dbs_column *c, int *at) {
  int size = c->size > 0 ? c->size : 0;
  if (c->type == DBS_T_FLOAT || c->type == DBS_T_DOUBLE) {
    int slot = (*at + 7) / 8 * 8;
    *at = slot + 16;
    return slot;
  }
  int slot = *at;
  *at += size + (c->type == DBS_T_STRING || c->type == DBS_T_MBSTRING ? 1 : 0);
  return slot;
}

// The first free entry built for the key: marked busy, its value area in *values, its handle;
// 0 when there is none.
int32_t qs_select_find_cached(qs_select_cache *cache, const char *key, uint8_t **values);
// Makes the entry of a handle free again: 0, or -1 when the cache has no such entry.
int qs_select_release(qs_select_cache *cache, int32_t handle);
// A new select of the table of `dd` (any company's definition of it) whose condition is "the key
// columns (null-terminated) equal the value area", with the outputs of the mode, in the company:
// put busy at the head of the cache under the key, its handle in *handle and its value area in
// *values. 0, or -1 with dbs_errno (501 memory; 215 for a table without a primary key).
int qs_select_build(qs_select_cache *cache, int32_t *handle, const char *key, dbs_dd *dd,
                    dbs_column *const *key_columns, int company, uint8_t **values, int mode);
// Where the outputs go: output i (described by columns[i]: type, size of one element, elements)
// takes size x elements bytes of the row buffer, one after the other; `values` is scratch room
// for the select's own use and may be null. 0, or -1 with dbs_errno.
int qs_select_define_output(int32_t handle, const rds_col *columns, uint8_t *row, uint8_t *values, int count);
// Runs the select with the key in its value area, in the company (a select run before is broken
// first): 0, or -1 with dbs_errno. It reads nothing yet: a company whose table does not exist
// answers 506 at the first fetch.
int qs_select_execute(int32_t handle, int company);
// The next row's outputs into the row buffer of the output definition (or `row` when given):
// 0, or -1 with dbs_errno 110 at the end (and, unless a number is set, for a select that is not
// running), another number on a failure.
int qs_select_fetch(int32_t handle, uint8_t *row);
// Ends a run (the rows not fetched are dropped): 0, or -1 for an unknown handle.
int qs_select_close(int32_t handle);
// Frees a select (its value area with it): 0, or -1 for an unknown handle.
int qs_select_free(int32_t handle);
