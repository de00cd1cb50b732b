// The driver log: one file that the driver processes of a machine may share, written in sections
// that the resource `dbslog` selects (a bit mask), with the framework's line writers and the
// value formatters they use. Writers of several processes are kept apart by a record lock on the
// file; within a process a nesting depth lets a writer call another and lock only once.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

struct dbs_cursor;
struct dbs_dd;

// Sections of the log (bits of `dbslog`).
enum : uint32_t {
  DBS_LOG_DICT = 0x1,       // dictionaries built
  DBS_LOG_QUERY = 0x2,
  DBS_LOG_PLAN = 0x4,
  DBS_LOG_ROW = 0x8,        // row actions with rows and binds
  DBS_LOG_TABLE = 0x10,     // table actions
  DBS_LOG_DB = 0x20,        // transaction events
  DBS_LOG_DBMS = 0x40,
  DBS_LOG_ADMIN = 0x80,
  DBS_LOG_SQL = 0x100,
  DBS_LOG_DEBUG = 0x200,    // traces of the framework itself
  DBS_LOG_QPS = 0x400,      // query-processor dumps
  DBS_LOG_DUB = 0x800,
  DBS_LOG_RETRY = 0x8000,
  DBS_LOG_LOCKS = 0x10000,  // lock durations
};

// Opening, closing, state. dbs_log_open is also the change callback of `dbslog`: with a positive
// value it opens the file (if none is open), writes the header and the section lines and sets the
// mode; 0 on success or when the value is not positive, -1 when the file cannot be opened (the
// mode and `dbslog` become 0).
int dbs_log_open();
void dbs_log_close();
int32_t dbs_log_mode();   // the value of `dbslog` while the log is open, else 0
// The same value, read where a writer tests its section.
extern int32_t dbs_log_sections;
inline bool dbs_log_debug_on() { return (uint32_t(dbs_log_sections) & DBS_LOG_DEBUG) != 0; }
int dbs_log_is_open();
// The file name for a `dbslog_name`: "$$" stands for the process id ("dbs$$.log" -> "dbs4711.log").
// At most 260 characters; false when the name would be longer.
bool dbs_log_file_name(const char *pattern, int pid, char *out, size_t size);
// The text that begins the log's action lines.
const char *dbs_product_name();

// Explicit bracket around several writes: 2 enters, 0 leaves (the lock is held across).
void dbs_log_lock(int op);

// Writers: each takes the lock (once, however deeply nested) and writes when a file is open.
void dbs_log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dbs_log_vprintf(const char *format, va_list ap);
// DEBUG only. The section is tested where the line is written, so that a switched-off log costs no
// call and no formatting of the arguments (they are not evaluated either).
#define dbs_log_debug_printf(...) (dbs_log_debug_on() ? dbs_log_debug_write(__VA_ARGS__) : void())
void dbs_log_debug_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dbs_log_level_printf(uint32_t levels, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Line writers (each only under its section) -------------------------------------------

// DICT: the dump of a table definition. Its body belongs to the table definitions (the hook below).
void dbs_log_dictionary(const dbs_dd *dd);
// ROW: "<pid> product [session]--------- R_xxx on table ------------".
void dbs_log_row_action(int command, int session_id, const dbs_cursor *cursor);
// TABLE: the same with the table command and its argument.
void dbs_log_table_action(int command, int session_id, const dbs_cursor *cursor, int argument);
// Alter table of "table" and company number in a mode 0 check, 1 atomic, 2 not atomic.
void dbs_log_alter_table(int session_id, const char *table, int company, int mode);
// DB: a transaction command on a session.
void dbs_log_transaction(int session_id, int command);
// ROW: an error's short name (when error != 0), the title and every column of the cursor's row.
void dbs_log_row(const dbs_cursor *cursor, const char *title, int error);
// TABLE, DB: "Error <code name>." when dbs_errno is set.
void dbs_log_table_error();
void dbs_log_transaction_error();
// The key values of the cursor's current index (through the hook below).
void dbs_log_key_values(const dbs_cursor *cursor);
// Appends "SQL> text\n" to "log.sql" of the current directory.
void dbs_log_sql_file(const char *text);

// ---- Values, binds and columns ------------------------------------------------------------

// A value of a column type (1 char ... 12 time) in its row form: integers big-endian, reals in
// host order, texts and raw values of `length` bytes. Bind values are written in their bind form
// (quoted dates and times, fixed-point reals).
enum : uint32_t {
  DBS_VALUE_BIND = 0x1,      // the bind form
  DBS_VALUE_RAW_TEXT = 0x2,  // a raw value the DBMS delivers as text
  DBS_VALUE_RAW_KEY = 0x4,   // a 4-byte raw key
};
inline constexpr int DBS_LOG_MAX_TEXT = 1024;  // characters of a text value shown
inline constexpr int DBS_LOG_MAX_RAW = 512;    // bytes of a raw value shown
std::string dbs_log_value_text(int type, const uint8_t *data, int32_t length, uint32_t mode = 0);
// A UTC time (seconds since 1 January 1970): "[hh:mm:ss d/m/y]".
std::string dbs_log_utc_text(int64_t seconds);
void dbs_log_value(int type, const uint8_t *data, int32_t length, uint32_t mode = 0);
void dbs_log_bind_value(int type, const uint8_t *data, int32_t length);

// One bind value of a statement as the log shows it.
enum : int32_t { DBS_BIND_VALUE = 0, DBS_BIND_NULL = 1, DBS_BIND_ERROR = 2, DBS_BIND_CLEAR = 3, DBS_BIND_UNREF = 4 };
struct dbs_log_bind_item {
  int32_t type;    // column type
  int32_t state;   // DBS_BIND_*
  int32_t error;   // with DBS_BIND_ERROR
  bool special;
  const uint8_t *data;
  int32_t length;
};
void dbs_log_bind(int number, const dbs_log_bind_item &bind);   // "Bind :n : type : value"
void dbs_log_bind2(int number, const dbs_log_bind_item &bind);  // "Bind n : type : Special : ..."
void dbs_log_binds(const dbs_log_bind_item *binds, int count, const char *title);
void dbs_log_binds2(const dbs_log_bind_item *binds, int count, const char *title);

// A column of a row: "Col  name : type : value", with the marks that apply.
enum : uint32_t { DBS_LOG_COL_SPLIT = 0x1, DBS_LOG_COL_MLF = 0x2 };
void dbs_log_column(const char *name, int type, const uint8_t *data, int32_t length, uint32_t marks = 0);
void dbs_log_compressed_array(int number, int type, int size);
// A multi-language column: the first line with language text and index, or a continuation line
// (first false); a language index outside the table's languages is shown as such.
void dbs_log_mlf_column(bool first, const char *name, int type, const char *value, const char *language,
                        int index, bool index_valid, const void *address);

// What the log needs of the table definitions: the dump, a cursor's table name, its row's columns
// and its key values. The table definitions install them; until then the dump and the columns
// write nothing and the table name is "?".
struct dbs_log_dd_hooks {
  void (*dictionary)(const dbs_dd *dd);
  const char *(*table_name)(const dbs_cursor *cursor);
  void (*row_columns)(const dbs_cursor *cursor);
  void (*key_values)(const dbs_cursor *cursor);
};
extern dbs_log_dd_hooks dbs_log_dd;

#ifdef NTV_TEST_SEAMS
// Closes the file and forgets the depth, as in a new process.
void dbs_log_reset_for_test();
#endif
