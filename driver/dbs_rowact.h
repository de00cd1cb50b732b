// Row actions: one insert, delete or update of a buffered-update entry (or of a row command) on an
// attached cursor, with the delayed-lock comparison, permissions, reference work and shadow rows,
// through the statements of the session table's list, with lock retries.
#pragma once
#include <cstdint>
#include <string>

struct dbs_column;
struct dbs_cursor;
struct dbs_dd;
struct dbs_session;
struct dbs_statement;

// DUB action codes.
enum : int32_t {
  DBS_DUB_INSERT = 1,
  DBS_DUB_DELETE = 2,
  DBS_DUB_LOAD = 3,            // the row into the cursor's buffer (the old row of an update pair)
  DBS_DUB_UPDATE = 4,          // the cursor's buffer is the old row, the entry's the new
  DBS_DUB_COUNTERS = 5,
  DBS_DUB_COMPLEX_DELETE = 6,
  DBS_DUB_COMPLEX_UPDATE = 7,
  DBS_DUB_NOTHING = 8,
  DBS_DUB_CLEAR = 9,           // clear table with references, no table action
  DBS_DUB_CLEAR_DROP = 10,     // the same, then table action 6
  DBS_DUB_REPAIR_MLF = 11,
};

// Action flags.
enum : uint32_t {
  DBS_AF_UNBUFFERED = 0x1,         // insert without array buffering
  DBS_AF_NO_RECORD_OK = 0x4,       // 111 is no error
  DBS_AF_DUPLICATE_OK = 0x10,      // 100 is no error
  DBS_AF_CHANGED_OK = 0x40,        // 201 is no error
  DBS_AF_REFS_OFF_TOO = 0x10000,   // switched-off references take part
  DBS_AF_CHECK_ONLY = 0x20000,     // update: check, no reference work, no write
  DBS_AF_NO_COMPARE = 0x40000,     // no comparison with the delayed-lock row
  DBS_AF_PERMISSION = 0x80000,     // check the table permission of the session
  DBS_AF_RUNTIME_REFS = 0x100000,  // check the references checked at run time
  DBS_AF_COUNTERS = 0x200000,      // keep reference counters and check outgoing references
  DBS_AF_DIRECT = 0x40f001,        // actions the shell sent at once rather than buffered
};

// Runs the cursor's current DUB entry: 0, or -1 with dbs_errno (520 with the error record).
int dbs_do_dub_action(dbs_session *session, dbs_cursor *cursor);

int do_act_insert(dbs_cursor *cursor, const uint8_t *row, uint32_t flags);
int do_act_delete(dbs_cursor *cursor, const uint8_t *row, uint32_t flags, bool allow_cascade);
int do_act_update(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags);
int do_act_sql_update(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags);
// The check before a deletion: the counter (605) and the row against the delayed-lock row (201).
int dbs_changed_row_check(const dbs_dd *dd, const uint8_t *locked_row, uint8_t *database_row, uint32_t flags);
// Actions 9 and 10.
int dbs_clear_table_with_references(dbs_cursor *cursor, int action, uint32_t flags);

// ---- The statement list of a session table --------------------------------------------------

// The listed statement of that kind, options and columns (compared by pointer), moved to the
// front; else a new one, opened and put in front (a list of more than 4 releases its fifth).
dbs_statement *dbs_statement_get(dbs_cursor *cursor, int32_t kind, uint32_t options, dbs_column *const *key, int n_key,
                                 dbs_column *const *values, int n_values);
int dbs_statement_to_front(dbs_statement *statement, dbs_cursor *cursor);
// Closes and frees every statement of the cursor's session table.
void dbs_statements_release(dbs_cursor *cursor);
// The number of listed statements of the cursor's session table (for tests and traces).
int dbs_statement_count(const dbs_cursor *cursor);

// ---- Lock retries ---------------------------------------------------------------------------

int dbs_exec_with_retry(const uint8_t *key_values, dbs_cursor *cursor, dbs_statement *statement,
                        const uint8_t *values = nullptr);
int dbs_fetch_with_retry(uint8_t *row, dbs_cursor *cursor, dbs_statement *statement);
// A DBMS row command (21 delete, 22 insert, 23 update) with its flag word and the retries; `rows`
// are the old and new row of an update.
int dbs_row_command_with_retry(int command, dbs_cursor *cursor, int mode, const uint8_t *rows = nullptr);
// Forgets the parsed schedules (the retry text changed; tests).
void dbs_retry_reset();

#ifdef NTV_TEST_SEAMS
// A sleep of the test's own (milliseconds) instead of the system's; null restores it.
void dbs_retry_set_sleep_for_test(void (*sleep_ms)(int));
#endif
