// The one server record of a driver process, and the session and cursor records it keeps.
//
// A driver program links the framework, fills the operation slots of `dbms_operations` with its
// database layer (driver/sqlite/, driver/postgres/) and calls init_server. The framework never
// touches the database itself: every database action is the call of one slot, through the
// wrappers of the framework, so tracing, profiling and the start of a transaction happen in one
// place. A slot returns 0 or a positive value on success and a negative value with dbs_errno set
// on failure; an empty slot means there is nothing to do (the wrapper's result is stated per slot).
//
// Everything here is process-wide and unlocked: one request is handled at a time, on the thread
// of the input multiplexer.
#pragma once
#include <cstdint>

#include "dbcommon/qdb_info.h"

struct STRM;
struct AlMemGroup;
struct dbs_dd;           // a driver table definition
struct dbs_dd_store;     // the driver's table definitions of this attach, by name and company
struct dbs_statement;    // a driver statement (SQL cursor) of a session table
struct dbs_session_table;
struct dbms_operations;
class SQLRSNatFactory;  // the layer's native SQL nodes (driver/native/)
struct dbs_column;
struct dbs_index;
struct dbs_alter;          // an alter-table description (driver/dbs_alter.h)
struct dbs_table_options;
struct DbpDdInfoTable;
struct DbpDdColumn;
struct dbs_dub;          // buffered updates of a session table (driver/dbs_update.h)
struct dbs_deferred_dubs;  // update blocks waiting for their table definitions (driver/dbs_update.cpp)
struct dbs_rollback_images;  // rollback images of a session table (driver/dbs_rollback.h)
struct dbms_engine;        // a layer's connection calls (driver/dbms.h)
struct qdb_context;        // the query road's SQL text being written (driver/qdb.h)
struct qdb_select_item;
struct qdb_hint_text;
struct QpOperand;         // an operand of a condition tree (qpcore/qp_model.h)
struct qdb_fetch_column;   // a select cursor's fetch column (driver/dbs_stmt.h)
struct QsQueryPart;
struct QpHints;

// What the database layer keeps of its own for the server, a session, a cursor and a statement:
// each layer derives its records from these (and casts back to them in its slots); the framework
// only holds them.
struct dbms_server_state {
  virtual ~dbms_server_state() = default;
};
struct dbms_session_state {
  virtual ~dbms_session_state() = default;
};
struct dbms_cursor_state {
  virtual ~dbms_cursor_state() = default;
};
struct dbms_statement_state {
  virtual ~dbms_statement_state() = default;
};

// The error number of the request being handled: the reply code of every request. 0 = none.
extern int32_t dbs_errno;

// ---- Sessions and cursors -----------------------------------------------------------------

// dbs_session status flags.
enum : uint32_t {
  DBS_SESSION_ATTACHED = 0x01,    // DBMS session attached
  DBS_SESSION_OPENED = 0x02,      // DBMS session opened (kept while the record is reused)
  DBS_TRANS_STARTED = 0x04,
  DBS_TRANS_READ_ONLY = 0x08,
  DBS_TRANS_UPDATED = 0x10,
  DBS_TRANS_TABLE_LOCK = 0x20,
  DBS_TRANS_FLAGS = 0x3C,         // cleared by commit and abort
};

// dbs_cursor flags.
enum : uint8_t {
  DBS_CURSOR_OPEN_FAILED = 0x01,
  DBS_CURSOR_USED = 0x02,         // used in the current transaction
  DBS_CURSOR_ATTACHED = 0x04,     // DBMS cursor attached
  DBS_CURSOR_OPENED = 0x08,       // table opened
  DBS_CURSOR_PARKED = 0x80,       // parked for reuse
};

// Kinds of dbs_attach_cursor.
enum : int { DBS_CURSOR_NORMAL = 1, DBS_CURSOR_DUB = 2, DBS_CURSOR_DEDICATED = 3 };

struct dbs_cursor {
  dbs_cursor *next_active;
  dbs_cursor *next_free;  // next free or reusable cursor
  dbs_session_table *table;
  int32_t id;
  uint8_t flags;
  uint8_t *row;  // row buffer of the table definition's row length
  dbms_cursor_state *dbms;  // the database layer's own cursor state
  int32_t order; // key number of the index that the reads 1 to 20 follow (change_order; 0: key 1)
};

// An entry the database layer collects during a transaction in shared-DD mode; the commit reply
// of EXE_DB_CNTR carries them.
struct dbs_commit_entry {
  dbs_commit_entry *next;
  char *text;
  uint16_t a, b;
  int32_t value;
};

struct dbs_session {
  dbs_session *next_active;
  dbs_session *next_free;
  dbms_operations *server;
  dbs_session_table *touched;  // changed in the current transaction
  dbs_session_table *tables;   // sorted by table name, ascending, byte order
  dbs_cursor *reusable;        // parked by dbs_detach_cursor
  int32_t id;
  uint32_t status;
  int32_t group;              // memory group, 4,096-byte chunks
  STRM *rollback;             // rollback overflow stream and its file name (driver/dbs_rollback.h)
  char *rollback_name;
  int32_t rollback_group;     // memory group of the rollback images, -1 none
  int32_t rollback_written;   // bytes written to the overflow file since it was last emptied
  char name[16];              // at most 15 characters
  dbs_deferred_dubs *deferred_dubs;  // update blocks waiting for missing table definitions
  int32_t wait;               // wait value of the last table command
  bool lock_started;
  int64_t lock_start_sec;
  int64_t lock_start_nsec;
  char first_locked[16];      // the key of table and company (DbTableName)
  dbs_commit_entry *commit_entries;
  dbms_session_state *dbms;   // the database layer's own session state
  qdb_session_info logon;     // the logon mapping of the users and groups files (dbcommon/qdb_info.h)
};

// Session-table record flags.
enum : uint8_t { DBS_ST_TOUCHED = 0x01, DBS_ST_STATEMENTS = 0x02, DBS_ST_IMPORT = 0x08 };

// One per session and table definition, in the session's memory group.
struct dbs_session_table {
  dbs_session_table *next;        // in the session's list
  dbs_session_table *next_user;   // in the table definition's list of users
  dbs_session_table *shadow;      // twin record of the multi-language shadow table
  dbs_session *session;
  dbs_cursor *active;
  dbs_cursor *free;
  dbs_dd *dd;
  int32_t group;
  int32_t counter;                // cleared at commit and abort
  uint8_t flags;
  dbs_dub *dub;                   // buffered updates of the table
  dbs_cursor *dedicated;          // the cursor of kinds 2 and 3
  int32_t statement_count;
  dbs_statement *statements;
  dbs_session_table *next_touched;
  dbs_rollback_images *rollback;  // its rollback images (driver/dbs_rollback.h), or null
};

// ---- The operation slots ------------------------------------------------------------------

// Transaction command bytes of the transaction-event slot (driver/dbs_session.h runs them).
enum : uint32_t { DBS_TRANS_COMMIT = 1, DBS_TRANS_ABORT = 3, DBS_TRANS_START = 6 };

// The argument of the row-action slot for the row commands of the row actions: 22 insert with
// its mode (1 duplicates tolerated, 4 unbuffered), 23 update with the old and the new row one
// after the other (twice the row length); 21 and the reads work on the cursor's row buffer.
struct dbs_row_argument {
  int32_t mode;
  const uint8_t *rows;
};

// The slots of the database layer, in their fixed order. The framework calls each through its
// wrapper (driver/dbs_session.h, dbs_stmt.h, dbs_commands.h), which also traces and counts it.
struct dbms_slots {
  int (*attach_server)(dbms_operations *server);
  int (*detach_server)(dbms_operations *server);
  // May replace the data and its length for the reply.
  int (*system_request)(dbms_operations *server, int code, uint8_t **data, uint16_t *length);
  int (*open_session)(dbs_session *session);
  int (*detach_session)(dbs_session *session);
  int (*attach_session)(dbs_session *session);
  int (*close_session)(dbs_session *session);
  int (*transaction_event)(dbs_session *session, uint32_t command);
  // Table commands 1-13; `argument` the command's number (the wait of a lock, the rows of a clear).
  int (*table_action)(dbs_cursor *cursor, uint32_t command, int32_t *argument);
  int (*create_single_row_table)(dbs_session *session);
  // Alter table: 0 when the layer sees no difference between a current and a new column, or
  // between two indexes; the alter of a description in a mode of driver/dbs_alter.h: a result.
  int (*alter_compare_columns)(const dbs_column *current, const dbs_column *next);
  int (*alter_compare_indexes)(const dbs_index *current, const dbs_index *next);
  int32_t (*alter_table)(dbs_session *session, dbs_alter *alter, int32_t mode);
  int (*open_table)(dbs_cursor *cursor);     // empty: treated as opened
  int (*detach_cursor)(dbs_cursor *cursor);
  int (*attach_cursor)(dbs_cursor *cursor);
  int (*close_cursor)(dbs_cursor *cursor);
  // Row commands; `argument` as dbs_row_argument says (null for the commands that need none).
  int (*row_action)(dbs_cursor *cursor, uint32_t command, const dbs_row_argument *argument);
  // The SQL-cursor slots; empty: -1. The execute mode of the query road (0) may be ignored.
  int (*open_sql_cursor)(int kind, dbs_statement *statement);
  int (*close_sql_cursor)(dbs_statement *statement);
  int (*exec_sql_cursor)(dbs_statement *statement, int *mode);
  int (*fetch_sql_cursor)(dbs_statement *statement);
  int (*break_sql_cursor)(dbs_statement *statement);
  int (*write_object)(int code, void *first, void *second);
  // Callbacks of the table definitions.
  // After a table definition is built: names the physical table; negative fails the build.
  int (*dd_post_build)(dbs_session *session, dbs_dd *dd, dbs_table_options *options);
  // Sets DbSz and DbTp of a new driver column (request DBS_MAP_COLUMN); or answers the DBMS byte
  // length of a string column (DBS_MAP_LENGTH) or its bytes per character (DBS_MAP_CHAR_BYTES).
  int (*column_mapping)(const DbpDdColumn *shell, dbs_column *column, int request);
  // The padding before an element of a bind or fetch buffer that would start at `offset`, for the
  // element's DBMS type (DbTp) and length.
  int (*db_align)(int dbms_type, int length, int offset);
  // Before a table definition is built: fills the options block.
  int (*dd_pre_build)(dbs_session *session, const DbpDdInfoTable *info, dbs_table_options *options);
  // After a definition was duplicated for another company (options computed for it).
  int (*dd_duplicate)(dbs_dd *dd, dbs_table_options *options);
  // The select side (each empty: the framework's own form). A subquery's select list (0 printed,
  // -1) and its hint text; a select item (0 printed, 1 the framework's form, -1); the hint text of
  // a select node's hint record; the cursor's name (null: "--"); the preparation of each fetch
  // column at a cursor's first setup (its form and element length may change): 0 or -1.
  int (*subquery_select)(qdb_context *context, QsQueryPart *part);
  int (*subquery_hint)(const QpHints *hints, qdb_hint_text *out);
  int (*print_select_item)(qdb_context *context, const qdb_select_item *item);
  int (*print_hint)(const QpHints *hints, qdb_hint_text *out);
  const char *(*cursor_name)(dbs_statement *statement);
  int (*descriptor_prepare)(dbs_statement *statement, qdb_fetch_column *column);
  // Whether the engine evaluates a leaf (operator, operands) as the shell does: 0 when it does,
  // non-zero refuses it (the SQL road then keeps it in the engine's row sources). Empty: 0.
  int (*condition_check)(int op, const QpOperand *left, const QpOperand *right);
  // The native road's one-row table: its name into the 256-byte buffer (`context` the server's
  // context word). Empty: the native road joins no one-row table.
  void (*dummy_table_name)(int32_t context, char *buffer);
};

// ---- The dialect --------------------------------------------------------------------------

// How a driver type is stored: its DBMS type (DbTp), the alignment of its values in bind and
// fetch buffers, and the SQL of a column of it: the type ("%d": the DBMS length, at least 1) and
// the default of a NOT NULL column ("%b": as many blanks as the column is long, "%z": two zero
// digits per byte).
struct dbms_type_form {
  int32_t dbms_type;
  int32_t alignment;
  const char *sql_type;
  const char *sql_default;
};
// The highest driver type the type map holds (driver/dbs_dd.h: 1 to 12).
inline constexpr int DBMS_MAX_DRIVER_TYPE = 12;

// The SQL the layer's engine speaks where engines differ; the framework's SQL text reads it.
struct dbms_dialect {
  // Per driver type 1..12 (index 0 and the types without a row: the binary form, `types[0]`).
  dbms_type_form types[DBMS_MAX_DRIVER_TYPE + 1];
  // How a bind value is written into SQL text: the marker text ("?"), or, without one, its number
  // in the format given (":%d" when none).
  const char *bind_marker;
  const char *bind_number_format;
  // After a select that locks its rows, unless the capability word says selects carry none: the
  // exclusive lock, and the shared one where the capability word asks for it.
  const char *lock_clause;
  const char *share_lock_clause;
  // A table's lock inside a transaction (null: the transaction's write lock is the lock) and its
  // clearing ("%s": the quoted table).
  const char *lock_table_sql;
  const char *clear_table_sql;
  // The shell's remainder of two values: the text before the dividend, between the two and after
  // the divisor.
  const char *remainder[3];
  // A substring: the text around each index value (a cast, or nothing) and the function that
  // keeps a length at 0 or more.
  const char *substring_index_open, *substring_index_close, *substring_at_least;
  // Printed after a LIKE pattern without an escape character of its own, so that a backslash
  // escapes as in the shell's patterns (null: the engine's LIKE escapes with it already).
  const char *like_default_escape;
  // After an ORDER BY item of a value that may be null, ascending and descending, so that nulls
  // come last ascending and first descending ("": the engine's own order is that).
  const char *nulls_ascending;
  const char *nulls_descending;
  // The range plan of tuple comparisons: a plan word, optionally "/" and a second one (null or
  // empty: Filter).
  const char *plan_text;
  // Run after the BEGIN of a definition change in a transaction of its own (a table created, its
  // indexes made or dropped, an alter): how long it may wait for the locks the engine's catalog
  // takes, where a session's statements otherwise fail at once on a lock (null: as every
  // statement).
  const char *definition_lock_wait;
  // Printed after a LIKE pattern of the SQL road without an escape character, so that the engine
  // escapes nothing (null: it has no default escape character).
  const char *like_no_escape;
  // A statement that reads in the order of an index may stay executing between the reads of one
  // request, each of them stepping it on (dbs_keep_walk): the engine's statement sees no change
  // made after it began (the layer's own SQL ends it first) and costs nothing to keep.
  bool keeps_walks;
  // A walk on several columns written as the UNION ALL of one range per column (the earlier
  // columns equal, the column's own compared), each marker its column's bind by number in this
  // format; null: one row-value comparison. SQLite ranges an index by the first member of a row
  // value only when the others are the table's row id (key 1 after a key with duplicates), so
  // that each restart of a walk stepped through the run of equal values it began in.
  const char *walk_range_marker;
};

// Capability words of the database layer: bits of the first word.
inline constexpr uint32_t DBS_CAP_UNICODE = 0x400000;       // TssMode Unicode
inline constexpr uint32_t DBS_CAP_NO_LOCK_CLAUSE = 0x80;     // selects carry no lock clause
inline constexpr uint32_t DBS_CAP_ARRAY_FETCH = 0x100;       // a select cursor may fetch in arrays
inline constexpr uint32_t DBS_CAP_SHARE_MODE = 0x400;        // a shared lock is " LOCK IN SHARE MODE"
inline constexpr uint32_t DBS_CAP_DML_ALIAS = 0x20000;       // deletes and updates name the table "a"
inline constexpr uint32_t DBS_CAP_AVG_CAST = 0x80000;        // AVG of a column casts it to DOUBLE
inline constexpr uint32_t DBS_CAP_AVG_FLOAT = 0x100000;      // ... to FLOAT
// Bits of the second word.
inline constexpr uint32_t DBS_CAP2_ANSI_OJ = 0x20;           // outer joins as LEFT JOIN ... ON
inline constexpr uint32_t DBS_CAP2_NO_AS = 0x100;            // a table's alias follows it without AS
struct dbms_capabilities {
  uint32_t flags[4];
  int32_t max_columns;        // limits the layer states; 0 = none
  int32_t max_key_parts;
  int32_t max_name_length;
  const char *table_prefix;   // name prefixes of the layer's objects ("" = none)
  const char *index_prefix;
  // What table definitions need of the layer: column maxima for character, multibyte (type 9;
  // 0: the character maximum less 3) and binary columns; the array mode (1 arrays always stored
  // compressed, 2 split into element columns); the separators of array elements and split parts
  // and the prefix character of internal columns in DBMS names; the two-character prefix of DBMS
  // column names ("" none); the binary-columns switch with its extra list; the DBMS kind (2: no
  // float conversions).
  int32_t max_char_length;
  int32_t max_mbchar_length;
  int32_t max_binary_length;
  int32_t array_mode;
  char array_separator;
  char split_separator;
  char internal_prefix;
  const char *column_prefix;
  int32_t binary_columns;
  const char *binary_columns_extra;
  int32_t dbms_kind;
  // Array fetching of select cursors (capability DBS_CAP_ARRAY_FETCH): on unless a query's hint
  // says otherwise (1) or only when it asks (0), and the rows per array without a hint size.
  int32_t array_fetch_default;
  int32_t array_size_default;
  // What the SQL road's conversion asks of the layer: the longest string or raw value bound (a
  // longer constant is left to the engine's row sources), whether strings bind as single-byte
  // (type 6) when they hold no multibyte lead byte, whether the engine sorts NULLs as the shell
  // does (last ascending, first descending; the fetches' sort-order kind 1), and the prefix of
  // the pseudo column rcd_utc's name.
  int32_t max_string_bind_length;
  int32_t multibyte_string_binding;
  int32_t sort_order_flag;
  const char *pseudo_column_prefix;
  // What the native road may print (non-zero = set): no SELECT from a derived table, no CROSS JOIN
  // keyword (" INNER JOIN " with " ON 1=1"), no FULL JOIN, a FULL JOIN only on a condition that
  // equates a column of one side with one of the other; a GROUP BY added to a query without
  // checking its select list; a UNION of RAW columns of different lengths.
  int32_t no_derived_tables;
  int32_t no_cross_join;
  int32_t no_full_join;
  int32_t full_join_needs_equality;
  int32_t group_by_any_column;
  int32_t union_mixed_raw_lengths;
  // IS NULL only over plain column references.
  int32_t isnull_column_refs_only;
};
// Requests of the column-mapping slot.
enum : int { DBS_MAP_COLUMN = 0, DBS_MAP_LENGTH = 1, DBS_MAP_CHAR_BYTES = 2 };

// ---- The driver resources -----------------------------------------------------------------

struct dbs_resource_vars {
  char *lock_retry;
  char *locale;
  int32_t vdb_max_session_schedule;
  int32_t vdb_max_sessions;
  int32_t rds_full;
  int32_t tt_sql_trace;
  int32_t dbslog;
  char *dbslog_name;
  int32_t dbsinit;
  int32_t max_tables_joined;
  int32_t cs_owner;
  int32_t enable_refmsg;
  int32_t use_binary_columns;
  int32_t use_shm_info;
  int32_t shm_max_dd_cache_size;
  int32_t hint_idx_weight_equal;
  int32_t hint_idx_weight_range;
  double hint_idx_weight_factor;
  char *concat_expr;
  int32_t audit_mask;
  int32_t vesk_sql_trace;
  int32_t vesk_sql_cacherows;
  int32_t native_fetch;  // 1: the SQL road's table leaves print native statements
  int32_t db_expr_mode;  // 1: the query road hands groups of tables to the DBMS as one select
};

// ---- The server record --------------------------------------------------------------------

struct dbms_operations {
  dbs_session *active;
  dbs_session *free;
  dbms_slots slots;
  dbms_capabilities caps;
  dbms_dialect dialect;
  const dbms_engine *engine;  // the layer's connection calls under the shared slots (driver/dbms.h)
  dbs_dd_store *dd_store;
  int32_t dd_group;
  int32_t server_id;
  int32_t group;        // created at ATT_SERVER, 32,768-byte chunks
  int32_t pid;
  uint16_t client_type;
  uint16_t fformat;
  int32_t sql_protocol;
  char *server_name;
  int32_t max_sessions;  // reported in the ATT_SERVER reply; DBS_MAX_SESSIONS_DEFAULT unless set
  uint8_t schedule;
  dbs_resource_vars res;
  char *compnr_text;    // owned copy of the company-number mapping text
  char *database_id;    // owned copy of the database identification text
  int32_t no_refs;      // 1 after an ATT_SERVER whose identification was "NO REFS"
  int32_t session_id;   // of the request being handled
  dbs_dd *pending_dds;
  bool attached;
  // Set by the driver program: names of its profiling and statistics resources (null: none),
  // its program name and its version text.
  const char *profiling_resource;
  const char *statistics_resource;
  const char *program_name;
  const char *version;
  dbms_server_state *dbms;  // the database layer's own server state
  int32_t context;          // the layer's context word, handed to its call-backs
  // The layer's factory of native SQL nodes (driver/native/sql_rs_nat_factory.h); null: none.
  const SQLRSNatFactory *native_factory;
};

// The process-wide 256-byte block of DBMS data, allocated on first use and never freed.
char *dbms_info_instance();

// The server record of this process (null before init_server).
extern dbms_operations *dbs_server;
// Server flags: 0x40 after init_server; 0x2 shared-DD mode (set by the driver program).
extern uint32_t dbs_server_flags;
inline constexpr uint32_t DBS_SHARED_DD = 0x2;
// The maximum of driver sessions that the ATT_SERVER reply states when neither the resource
// vdb_max_sessions nor the database layer gives one: as many as one shell has database sessions
// (a shell takes a maximum of 0 as a server without room, and would start a driver per session).
inline constexpr int32_t DBS_MAX_SESSIONS_DEFAULT = 255;
