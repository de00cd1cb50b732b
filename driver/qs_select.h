// Internal selects: the small selects of the framework's own that find the rows of one table
// whose columns hold a given key (the referencing rows of a reference check or cascade). Each
// select is built once for a table and its key columns, kept in the cache of its session while
// that session is attached, and executed again and again with new key values, in any company.
// The reference integrity (driver/dbs_refint.h) owns the caches; the driver's query processing
// owns the selects (their handles are query handles). The records of the caches and the value
// area are driver/dbs_road.h's, through which the framework calls these functions.
#pragma once
#include <cstdint>

#include "driver/dbs_dd.h"
#include "driver/dbs_road.h"

struct rds_col;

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
