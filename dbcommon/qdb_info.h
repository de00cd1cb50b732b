// The driver's information files that the setup programs write: the driver parameter file (index
// optimisation per table, company and table or index), the storage parameter file (a location per
// table, company and table or index), the older file that held both, the users file (the database
// login and password of a runtime user, and its group) and the groups file (the group's password),
// with a locked maintenance protocol that changes one of them in place. Both the drivers and the
// setup programs use it; what it reports goes to a sink that each fills with its own messages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/al_scramble.h"

// ---- Configuration and the report sink ----------------------------------------------------------

// The driver's configuration record: the file names (relative names are taken from the
// installation root; null or empty: no such file), the installation root (null: the base
// library's), and the driver's user name and trace flags, asked when they are needed.
struct qdb_info_config {
  const char *root;
  const char *users_file;
  const char *groups_file;
  const char *obsolete_file;  // the older parameter file, read when a kind's own file is absent
  const char *storage_file;
  const char *driver_file;
  const char *(*user_name)();  // null or answering null: no user
  uint32_t (*trace_flags)();   // QDB_TRACE_* bits; null: none
};
inline constexpr uint32_t QDB_TRACE_LOGON = 0x80;    // the user's logon mapping
inline constexpr uint32_t QDB_TRACE_PARAMS = 0x200;  // the parameter file chosen

// Where errors and traces go. A message is begun with its category, gets its text and is flushed;
// `set_errno` receives the error number (514 a file cannot be read or a user or group is not
// listed, 501 no memory); `trace` receives trace lines. A null member does nothing. The default
// sink writes messages and traces on standard output, as the setup programs report.
struct qdb_info_sink {
  void (*begin)(const char *category, const char *source, int line);
  void (*append)(const char *text);
  void (*flush)(const char *source, int line);
  void (*set_errno)(int code);
  void (*trace)(const char *text);
};

// Installs the configuration and the sink (each copied; null: the default). Forgets every cached
// file and the parameter-file choice, so the next lookup reads the files named now.
void qdb_info_configure(const qdb_info_config *config, const qdb_info_sink *sink);
const qdb_info_config &qdb_info_current_config();

// The error numbers the module sets.
inline constexpr int QDB_E_INFO_FILE = 514;
inline constexpr int QDB_E_MEMORY = 501;

// ---- Parameters --------------------------------------------------------------------------------

// The index optimisation of a table ("T") or an index ("I%d") in a company: *out is set from the
// first matching line of the driver parameter file (its older form when it is absent) that gives
// one. 0, or -1 on a read or format error ("Invalid index optimization specified."). *found (when
// given) tells whether a line gave the value; no matching line leaves *out unchanged.
int qdb_read_driver_params(const char *type, const char *table, int company, uint32_t *out, bool *found);
// The storage location (the rest of the first matching line; empty when none matches): 0 or -1.
// At most size - 1 bytes are copied; a longer location is an error (-1), never cut.
int qdb_read_storage_params(const char *type, const char *table, int company, char *location, size_t size);
// The location of the first storage line whose types field takes "T", whatever its tables and
// companies: 0 (empty when there is none) or -1.
int qdb_default_table_location(char *location, size_t size);

// ---- Users and groups ---------------------------------------------------------------------------

inline constexpr int QDB_NAME_MAX = 128;  // bytes of a login or group name

// A user or group record: the database login or group name and the decoded password.
struct qdb_user_record {
  char name[QDB_NAME_MAX + 1];
  char password[AL_SCRAMBLED_LEN + 1];
};
// What a driver session keeps of its logon mapping (both null before qdb_logon_user).
struct qdb_session_info {
  qdb_user_record *user;
  qdb_user_record *group;
};

// Whether the configured users file exists (a driver maps its logon only then).
bool qdb_users_file_present();
// Looks up the driver's user in the users file and its group in the groups file and fills the
// session's records; the file copies are cleared and freed afterwards. 0 or -1 (reported).
int qdb_logon_user(qdb_session_info *session);
// Clears and frees the session's records and every cached file.
void qdb_free_info(qdb_session_info *session);
// The first field of the next entry of the users (0) or groups (1) file, from the start when
// `first` is 1: 1 with the name, 2 at the end, -1 when the file cannot be read or the name does
// not fit.
int qdb_next_name(int which, int first, char *name, size_t size);

// ---- Maintenance ----------------------------------------------------------------------------------

// Changing one file in place: begin takes the maintenance lock (a name that does not begin with
// the installation root is taken below it; one that leaves the installation is refused), edit
// writes the changed copy "<file>-" (mode 1 appends `line`, 2 drops every line beginning with
// `key`, 3 puts `line` in place of each such line; `line` carries its own newline), commit moves
// the copy over the file, rollback removes it; both end the maintenance. Edit answers 1 when it
// changed something, 0 when no line began with the key, -1 on error; the others 0 or -1.
int qdb_file_begin(const char *file);
int qdb_file_edit(const char *file, int mode, const char *key, const char *line);
int qdb_file_commit(const char *file);
int qdb_file_rollback(const char *file);
// The maintenance lock of a file: 4 takes it (held already: 0), 0 gives it back. 0 or -1. The lock
// excludes both the base library's stream lock and flock(2) of other processes.
int qdb_lock_file(int operation, const char *file);

// ---- For tests and fuzzing --------------------------------------------------------------------------

// The kinds of file, and a text taken as a kind's file in place of the one on disk (normalised as
// a file read is); the parameter kinds then use their own file.
enum : int { QDB_USERS = 0, QDB_GROUPS = 1, QDB_OBSOLETE = 2, QDB_STORAGE = 3, QDB_DRIVER = 4 };
void qdb_info_load_text(int kind, const char *text, size_t length);
