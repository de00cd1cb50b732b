// Buffered updates and the table definitions a driver misses: the DUB of a session table (the row
// store of its buffered row actions, laid out as the shell's action store), the blocks of an
// EXE_UPDATE read into the DUBs or deferred while a table has no definition, their run in the
// order of their sequence numbers, the error record of a failed entry, and the lists of missing
// and pending definitions that make a driver ask the shell for what it lacks (code 513).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/dbp_wire.h"

struct RDS;
struct dbs_cursor;
struct dbs_dd;
struct dbs_message;
struct dbs_session;
struct dbs_session_table;

// ---- Missing and pending definitions ------------------------------------------------------

// 1 while definitions reached by references are still missing, else 0 (pending ones whose
// references became complete leave the list).
int detect_pending_dd();
// Drops the pending list.
void cleanup_pending_dd();
// Adds the tables the pending definitions miss to the list (at most DBP_MISSING_MAX): the count.
int find_missing_dds(std::vector<DbpMissingTable> *list);
// Adds a table unless an entry of the same name is listed (whatever its company); the count.
int fill_missing_dd(const char *name, std::vector<DbpMissingTable> *list, int company);

// ---- The DUB of a session table ------------------------------------------------------------

// The byte offsets of an entry: sequence number, action code, action flags, then the row.
inline constexpr int DBS_DUB_SEQUENCE = 0;
inline constexpr int DBS_DUB_ACTION = 4;
inline constexpr int DBS_DUB_FLAGS = 8;
inline constexpr int DBS_DUB_ROW = 12;

struct dbs_dub {
  RDS *rds = nullptr;
  std::vector<uint8_t> entry;  // the entry being run
  int32_t next = 0;            // sequence number of the next entry: 0 not read yet, -1 exhausted
  bool keep = false;           // not emptied after the run
};

// The store of a definition's buffered updates: three 4-byte columns, then the shell's columns in
// the order of its column list, typed as the shell's action store types them. Null on failure.
// The store's typing packs the entries; their rows are the row images as the row buffer holds them.
RDS *dbs_dub_create(const dbs_dd *dd);
// The DUB of a session table, or null.
dbs_dub *dbs_table_dub(dbs_session_table *table);
// The DUB cursor (kind 2) of a table and company, with a DUB made when the table has none.
int dbs_attach_dub_cursor(dbs_session *session, const char *table, int company, dbs_cursor **cursor);
// What a session table keeps for the buffered updates and the statements, given back (session close).
void dbs_session_table_release(dbs_session_table *table);
// Drops the deferred blocks of a session (abort).
void dbs_drop_deferred_blocks(dbs_session *session);

// ---- EXE_UPDATE -----------------------------------------------------------------------------

// The request's blocks into the DUBs (or deferred): after the codec read them. 0, or the code.
int dbs_read_update_blocks(dbs_message *m);
// Runs the DUBs; fills the reply (missing list with 513, the error record with 520).
int dbs_exec_update(dbs_message *m);
// The fields of the reply as they go on the wire, into the query processor's trace (bit 0x4000 of
// TT_SQL_TRACE, the packet trace); the request's fields are traced as they are read.
void dbs_trace_update_reply(const DbpExeUpdateReply &reply);

// The error record of a failed entry (code 520): the first error of the block, its table and
// company, and a detail text; and the detail text an action leaves for it.
struct dbs_dub_error {
  int32_t code = 0;
  int32_t entry = 0;
  char table[DBP_TABLE_MAX + 1] = {};
  int32_t company = 0;
  std::string text;
};
dbs_dub_error &dbs_dub_error_record();
std::string &dbs_dub_detail();
