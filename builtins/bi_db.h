// The database built-ins' common ground: the process's database session, the per-process table
// records behind table variables, and the one error decision of every database built-in.
//   bi_db_table.cpp  table records, table arguments, db.bind / db.unbind, the process end
//   bi_db_row.cpp    row and table built-ins
//   bi_db_error.cpp  db_error_handling, the retry settings, the lost connection
//   bi_db_trans.cpp  the process's database session, transaction and permission built-ins
#pragma once
#include <cstdint>

struct proc_header;
struct table_info;  // the per-process table record (bi_db_table.h)

// ---- the process's database session (bi_db_trans.cpp) ---------------------------------------

// Called first by every database built-in: gives the process its transaction id on first use
// (own session, the shell's shared session "vshell(main)", or the master's): 0, or -1 after the
// fatal error "Can not start VDB session ...".
int ensure_db_session(proc_header *p);
// The shell's shared session "vshell(main)", started on first use and kept: its id, 0 when it
// cannot be started.
int32_t db_shared_session();

// ---- the profiler's anchors (bi_db_trans.cpp) -------------------------------------------------

// The call-graph profiler's anchor of a row action, commit or abort: opened at construction when
// the process is profiled, closed when it goes out of scope, with the fixed label ("commit  ",
// "abort   ") or, without one, the table of the action: "**NO TABLE**" until `table` names it.
class DbProfileAnchor {
 public:
  explicit DbProfileAnchor(const char *fixed_label = nullptr);
  ~DbProfileAnchor();
  DbProfileAnchor(const DbProfileAnchor &) = delete;
  DbProfileAnchor &operator=(const DbProfileAnchor &) = delete;
  void table(const char *name) { table_ = name; }

 private:
  bool open_;
  const char *fixed_;
  const char *table_ = "**NO TABLE**";
};

// ---- error handling (bi_db_error.cpp) --------------------------------------------------------

// Action kinds of db_error_handling.
enum : int {
  DB_KIND_ROW = 1, DB_KIND_TABLE = 2, DB_KIND_TRANSACTION = 3, DB_KIND_BIND = 4, DB_KIND_PERMISSION = 5,
  DB_KIND_SQL = 6,
};
// The one error decision: returns the error to the program, rolls back and resumes the process at
// retry point 1 (the interpreter goes on there), or ends the process with a fatal error. `table`
// may be null, `company` -1. The error is the database layer's (vdb_errno).
int db_error_handling(const char *table, int company, int error, int action, uint32_t flags, int kind);
// The 4GL variables error.bypass and error.bypass.with.retry of the calling object (0 when missing).
bool db_error_bypass();
bool db_error_bypass_with_retry();
// The retry settings, read once at start-up.
int32_t db_max_retry();
int32_t db_test_retry();
// Error 522: the lost database connection is logged and shown, and the shell stops.
[[noreturn]] void db_connection_lost();

// ---- table records (bi_db_table.cpp) ----------------------------------------------------------

// The process's last database error and `e` receive the error; `filename$` the table name when
// the error is not 0.
void db_store_error(proc_header *p, int error, const char *table);
// The process end: its transaction ended or committed, its table records freed.
void end_process_tables(proc_header *p);

// The description of a key's parts as db.indexinfo and rdi.index give it: three longs per part
// (1-based position, length, type; combined columns expanded; a multi-language column by the
// process's data language) into out of `capacity` longs, the parts stored in *stored; false when
// the room ran out first.
struct dd_key;
bool db_key_description(const dd_key *key, int32_t *out, int32_t capacity, int32_t *stored);
