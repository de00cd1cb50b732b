// The framework's way to its roads (the older query road of driver/qs_*.cpp; the SQL road of the
// SQL step plugs in the same way): the table of what the framework calls of a road (the view
// request, the end of a session's queries, the internal selects of the reference checks, the
// query trace), which the road defines (driver/qs_road.cpp), so that the framework includes no
// header of a road; and the records the internal selects share with the reference integrity.
#pragma once
#include <cstdint>

#include "driver/dbs_dd.h"

struct STRM;
struct rds_col;

// ---- Internal selects (driver/qs_select.h) ------------------------------------------------------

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

// ---- The query road -------------------------------------------------------------------------------

struct dbs_query_road {
  // The view request of a session: its requests read into a query (0, its handle in *handle), the
  // reply written; whether the last reply ended the query protocol.
  int (*read_requests)(int32_t session, STRM *in, int32_t *handle);
  int (*send_reply)(STRM *out);
  bool (*protocol_ended)();
  // Ends the queries of a session.
  void (*close_session_queries)(int32_t session);
  // A text into the query trace.
  void (*trace)(const char *text);
  // The internal selects, as driver/qs_select.h describes them.
  int32_t (*select_find_cached)(qs_select_cache *cache, const char *key, uint8_t **values);
  int (*select_release)(qs_select_cache *cache, int32_t handle);
  int (*select_build)(qs_select_cache *cache, int32_t *handle, const char *key, dbs_dd *dd,
                      dbs_column *const *key_columns, int company, uint8_t **values, int mode);
  int (*select_define_output)(int32_t handle, const rds_col *columns, uint8_t *row, uint8_t *values, int count);
  int (*select_execute)(int32_t handle, int company);
  int (*select_fetch)(int32_t handle, uint8_t *row);
  int (*select_close)(int32_t handle);
  int (*select_free)(int32_t handle);
};
// Defined by the query road.
extern const dbs_query_road dbs_query_road_table;
