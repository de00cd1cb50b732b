// The classic SQL interface through which the 4GL built-ins, the database layer's single-table
// statements and reference searches and the shell's own SQL run statements: statement handles
// (small numbers into the interface's table, checked on every call), the call-back table, and
// every entry point. A handle parsed with flag 0x40 runs on the older query processor
// (queryproc/qp_iface.h); any other runs on the SQL engine's statement (sql/stmt/).
#pragma once
#include <cstdint>

#include "queryproc/qp.h"

// A statement handle as its caller holds it; 0 is none.
using SqlClassicId = int32_t;

// Flags of sql_parse: errors not reported (0x01), the host variables written into the text
// (0x80), and the older query processor (0x40), behind one constant for every caller.
enum : int { SQL_PARSE_QUIET = 0x01, SQL_PARSE_HOSTVARS = 0x80 };
inline constexpr int SQL_OLDER_PROCESSOR = 0x40;
// The flags the engine's path reads besides 0x01: 0x02, 0x04, 0x10 (ANSI), 0x20 and 0x100 give
// the statement's prepare mode (sql_parse_mode); 0x08 passes every name the resolution meets to
// SQL_WHERE_USED.
enum : int { SQL_PARSE_WHERE_USED = 0x08 };
// The prepare mode of the engine's statement for the flags of sql_parse: 4, plus 1 for 0x02, 2 for
// 0x04, 0x10 for 0x10, 0x20 for 0x20 and 0x200 for 0x100.
int32_t sql_parse_mode(int flags);

// The call-backs as the interface calls them (codes of queryproc/qp_iface.h): the error with
// its line; a 4GL variable by name and kind (1 a variable, 2 a table's row) with a result word,
// null when unknown; its value read (type code and length out; 0 on failure); a fetched value
// stored (info: the column's depth first); a name met by the name resolution.
using SqlErrorFunc = int (*)(int line, const char *message);
using SqlCrtExtvarFunc = void *(*)(const char *name, int kind, void *result, int, int);
using SqlGetExtvarFunc = int (*)(void *variable, const void **value, unsigned char *type, int32_t *length);
using SqlPutExtvarFunc = void (*)(void *variable, const void *value, int type, int32_t length, const int32_t *info);
using SqlWhereUsedFunc = void (*)(int kind, const char *name);

// Installs a call-back and returns the previous one (at first the default, which writes
// "Function %s not defined\n" to standard error); installs it into the older query processor
// too, codes 5 and 6 through adapters to that processor's argument lists and result sense.
// Codes the interface has no use for (2-4, 9) go to the older processor only.
QpFunction sql_init_func(int code, QpFunction function);

// The room a name buffer of sql_get_parameter_name and sql_get_select_target must have; a
// longer name is refused (-1, 205).
inline constexpr int SQL_CLASSIC_NAME_SIZE = 256;

// Every call below that takes a handle first checks it: an unknown or closed one sets
// vdb_errno 314, passes "SQLState HYL00: Invalid Sql id: " and the handle in hexadecimal to the
// error call-back and gives -1 (null for the texts). A failing call leaves its number in
// vdb_errno.
SqlClassicId sql_parse(char *text, int32_t session, int flags);
int sql_bind_input(const void *value, SqlClassicId handle, const char *name, int type, int32_t length);
int sql_select_bind(SqlClassicId handle, const char *name, void *variable);
int sql_exec(SqlClassicId handle, int16_t compnr);
int sql_fetch(SqlClassicId handle);
int sql_skip_rows(SqlClassicId handle, int32_t n, int32_t *skipped);
int sql_break(SqlClassicId handle);
int sql_close(SqlClassicId handle);
int sql_retry(SqlClassicId handle);
int sql_save_retry(SqlClassicId handle);
int sql_set_buffer_size(SqlClassicId handle, int32_t rows);
int sql_set_timeout(SqlClassicId handle, int32_t seconds);
int sql_get_error(int32_t *number, SqlClassicId handle, const char **message);
int sql_get_stmt_type(SqlClassicId handle);
const char *sql_get_stmt_text(SqlClassicId handle);
int sql_get_stmt_id(SqlClassicId handle, int32_t *id, int32_t *creator);
int sql_get_num_parameters(SqlClassicId handle);
int sql_get_parameter_name(SqlClassicId handle, int32_t n, char *name);
int sql_get_num_resultcols(SqlClassicId handle);
int sql_get_select_target(SqlClassicId handle, int32_t n, char *name, int32_t *flag);
int sql_has_retry(SqlClassicId handle);
// 1 when statements of the session (its id) are open, else 0: the engine's statements prepared
// for it, else the older processor's queries.
int sql_session_busy(int32_t session);
// Closes the engine's statement of every handle (the handles stay their owners' until
// sql_close) and the statements of session 0; then the text lookup lets go of its session.
void sql_close_all();

// The handle check alone: 1 when live, else 0 after the HYL00 report.
int sql_check_handle(SqlClassicId handle);
// The first diagnostic record of an engine handle's statement as its error number and message
// ("SQLState %s: %s (error %d)"), into vdb_errno, and to SQL_FUNC_ERROR when call_back is set
// and there is a message. Nothing for an older-processor handle.
void sql_report_error(SqlClassicId handle, int call_back);
// An error of the interface itself on a handle: number and vdb_errno = native, the message
// "SQLState %s: %s (%d)", and SQL_FUNC_ERROR at line 0 when call_back is set.
void sql_record_error(SqlClassicId handle, const char *sqlstate, const char *text, int32_t native, int call_back);

// One value of a result column in the external form of its type code (1/11 a byte, 2 a 16-bit
// and 3, 7-10, 12 a 32-bit big-endian integer, 4 a big-endian float, 5 a double, 6/14 a text
// padded to `size` (a negative size: the text as long as it is), 15 raw bytes, 17 a text and its
// language byte; 13 and 16 nothing), the `depth` elements of an array value one after the other,
// into the interface's one conversion buffer, which stays valid until the next call. Throws
// SQLException (its SQLSTATE, native 205) for a value that does not fit.
class SQLValueStore;
const void *sql_put_value(int code, int32_t size, int32_t depth, const SQLValueStore &value, int32_t *length);

// The name of an engine value type to the SQL trace (standard error).
void sql_type_name_trace(int type);
// Eight hexadecimal digits of the four bytes of v in memory order, low byte first (built in
// sql/core/sql_text.cpp).
const char *SQLIntToHex(int32_t v, char out[9]);

// The query text being processed (the statement of the last call of either path, until it is
// closed), or null.
const char *sql_current_query_text();
