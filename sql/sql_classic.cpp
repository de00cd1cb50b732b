// The classic SQL interface: the handle table and its check, the call-back table with its
// defaults and its adapters into the older query processor, and the entry points, which forward
// to the older processor for the handles it holds.
#include "sql/sql_classic.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "queryproc/qp_iface.h"
#include "sql/core/sql_parameter.h"

namespace {

constexpr uint32_t kLive = 0x1A2B3C4D, kDestroyed = 0xDEADBEAF;

struct ClassicHandle {
  uint32_t marker = kLive;
  SqlHandle older = 0;  // the older query processor's statement
};

// Handles are never reused, so a closed one stays unknown.
std::unordered_map<SqlClassicId, std::unique_ptr<ClassicHandle>> handles;
SqlClassicId last_handle = 0;

// --- call-backs --------------------------------------------------------------------------------------
int default_error(int, const char *) {
  std::fputs("Function SQL_FUNC_ERROR not defined\n", stderr);
  return 0;
}
void *default_crt(const char *, int, void *, int, int) {
  std::fputs("Function SQL_FUNC_CRT_EXTVAR not defined\n", stderr);
  return nullptr;
}
int default_get(void *, const void **, unsigned char *, int32_t *) {
  std::fputs("Function SQL_FUNC_GET_EXTVAR not defined\n", stderr);
  return 0;
}
void default_put(void *, const void *, int, int32_t, const int32_t *) {
  std::fputs("Function SQL_FUNC_PUT_EXTVAR not defined\n", stderr);
}
void default_where_used(int, const char *) { std::fputs("Function SQL_WHERE_USED not defined\n", stderr); }

struct Table {
  SqlErrorFunc error = default_error;
  SqlCrtExtvarFunc crt = default_crt;
  SqlGetExtvarFunc get = default_get;
  SqlPutExtvarFunc put = default_put;
  SqlWhereUsedFunc where_used = default_where_used;
} table;

// The older processor asks for a variable with its own arguments and takes 0 as success of GET.
void *crt_adapter(const char *name, int *type, const char *, int32_t *size, int32_t) {
  if (type) *type = 0;
  if (size) *size = 0;
  return table.crt(name, 1, nullptr, 0, 0);
}
int get_adapter(void *variable, const void **value, int *type, int32_t *length) {
  unsigned char code = 0;
  int ok = table.get(variable, value, &code, length);
  if (type) *type = code;
  return ok ? 0 : -1;
}

template <class F> QpFunction replace(F *slot, F fallback, QpFunction function) {
  QpFunction previous = reinterpret_cast<QpFunction>(*slot);
  *slot = function ? reinterpret_cast<F>(function) : fallback;
  return previous;
}

// --- handles ----------------------------------------------------------------------------------------
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  table.error(0, text);
}

ClassicHandle *check(SqlClassicId id) {
  auto it = handles.find(id);
  if (it == handles.end() || !it->second || it->second->marker != kLive) {
    vdb_errno = VDB_E_SQL_ID;
    char hex[9];
    report("SQLState HYL00: Invalid Sql id: %s", SQLIntToHex(id, hex));
    return nullptr;
  }
  return it->second.get();
}

// A call of the older processor for a checked handle: its result, with its number left in
// vdb_errno when it fails (the statement's own, else 215).
template <class Call> int forward(SqlClassicId id, Call call) {
  ClassicHandle *h = check(id);
  if (!h) return -1;
  vdb_errno = 0;
  int r = call(h->older);
  if (r < 0 && vdb_errno == 0) {
    SqlId *q = qp_handle_record(h->older);
    vdb_errno = q && q->err_no ? q->err_no : 215;
  }
  return r;
}

}  // namespace

QpFunction sql_init_func(int code, QpFunction function) {
  switch (code) {
    case SQL_FUNC_ERROR:
      qp_init_func(code, function);
      return replace(&table.error, default_error, function);
    case SQL_CRT_EXTVAR:
      qp_init_func(code, function ? reinterpret_cast<QpFunction>(crt_adapter) : nullptr);
      return replace(&table.crt, default_crt, function);
    case SQL_GET_EXTVAR:
      qp_init_func(code, function ? reinterpret_cast<QpFunction>(get_adapter) : nullptr);
      return replace(&table.get, default_get, function);
    case SQL_PUT_EXTVAR:
      qp_init_func(code, function);
      return replace(&table.put, default_put, function);
    case SQL_WHERE_USED:
      qp_init_func(code, function);
      return replace(&table.where_used, default_where_used, function);
    default: return qp_init_func(code, function);
  }
}

SqlClassicId sql_parse(char *text, int32_t session, int flags) {
  vdb_errno = 0;
  if (!(flags & SQL_OLDER_PROCESSOR)) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    Log_mesg("SQLClassicInterface", __LINE__, "sql_parse", 0,
             "sql_parse: the SQL statement engine is not built; only the older query processor (flag 0x40) parses "
             "statements");
    return 0;
  }
  int mode = (flags & SQL_PARSE_QUIET ? QP_PARSE_QUIET : 0) | (flags & SQL_PARSE_HOSTVARS ? QP_PARSE_HOSTVARS : 0);
  SqlHandle older = SqlParse(text, session, mode);
  if (!older) return 0;
  auto h = std::make_unique<ClassicHandle>();
  h->older = older;
  SqlClassicId id = ++last_handle;
  handles[id] = std::move(h);
  return id;
}

int sql_bind_input(const void *value, SqlClassicId id, const char *name, int type, int32_t length) {
  return forward(id, [&](SqlHandle q) { return SqlBind(q, name, type, value, length); });
}
int sql_select_bind(SqlClassicId id, const char *name, void *variable) {
  return forward(id, [&](SqlHandle q) { return SqlSelectBind(q, name, variable); });
}
int sql_exec(SqlClassicId id, int16_t compnr) {
  return forward(id, [&](SqlHandle q) { return SqlExec(q, compnr); });
}
int sql_fetch(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return SqlFetch(q); });
}
int sql_skip_rows(SqlClassicId id, int32_t n, int32_t *skipped) {
  return forward(id, [&](SqlHandle q) { return SqlSkipRows(q, n, skipped); });
}
int sql_break(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return SqlBreak(q); });
}
int sql_close(SqlClassicId id) {
  int r = forward(id, [&](SqlHandle q) { return SqlClose(q); });
  auto it = handles.find(id);
  if (it != handles.end()) {
    it->second->marker = kDestroyed;
    handles.erase(it);
  }
  return r;
}
int sql_retry(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return SqlRetry(q); });
}
int sql_save_retry(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return SqlSaveRpoint(q); });
}
int sql_set_buffer_size(SqlClassicId id, int32_t rows) {
  return forward(id, [&](SqlHandle q) { return SqlSetRdsFull(q, rows); });
}
int sql_set_timeout(SqlClassicId id, int32_t seconds) {
  return forward(id, [&](SqlHandle q) { return SqlSetTimeOut(q, seconds); });
}
int sql_get_error(int32_t *number, SqlClassicId id, const char **message) {
  return forward(id, [&](SqlHandle q) { return SqlGetError(q, number, message); });
}
int sql_get_stmt_type(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return SqlGetStmtType(q); });
}
const char *sql_get_stmt_text(SqlClassicId id) {
  ClassicHandle *h = check(id);
  return h ? qp_query_text(h->older) : nullptr;
}
int sql_get_stmt_id(SqlClassicId id, int32_t *stmt, int32_t *creator) {
  return forward(id, [&](SqlHandle q) { return SqlGetStmtId(q, stmt, creator); });
}
int sql_get_num_parameters(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return SqlGetNumParameters(q); });
}
int sql_get_parameter_name(SqlClassicId id, int32_t n, char *name) {
  return forward(id, [&](SqlHandle q) { return SqlGetParameterName(q, n, name); });
}
int sql_get_num_resultcols(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return SqlGetNumResultcols(q); });
}
int sql_get_select_target(SqlClassicId id, int32_t n, char *name, int32_t *flag) {
  return forward(id, [&](SqlHandle q) { return SqlGetSelectTarget(q, n, name, flag); });
}
int sql_has_retry(SqlClassicId id) {
  return forward(id, [&](SqlHandle q) { return qp_is_retry_query(q); });
}

int sql_session_busy(int32_t session) { return qp_session_has_queries(session); }

void sql_type_name_trace(int type) {
  if (const char *name = SQLClassicTypeName(type))
    std::fputs(name, stderr);
  else
    std::fprintf(stderr, "Unknown type %d", type);
}

const char *sql_current_query_text() {
  SqlId *id = qp_current();
  return id ? id->text : nullptr;
}
