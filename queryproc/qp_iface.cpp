// The query-processor call interface, parse side: the handle table, SqlParse and SqlClose, the
// current query, error recording, the call-back vector and the trace mask TT_SQL_TRACE.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_res.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_config.h"
#include "queryproc/qp.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"
#include "queryproc/qp_walk.h"
#include "rds/rds.h"
#include "sql/core/sql_vlat.h"

namespace {

// Indexed by call-back code. Only qp_init_func fills it, and it accepts codes 1, 3 and 5 to 9, so
// slots 0, 2 and 4 stay null.
QpFunction functions[10] = {};
// SqlParse appends a slot for every new statement and closing one just nulls its slot, so a closed
// handle stays undefined and its number is not handed out again.
std::vector<SqlId *> handles;  // slot n - 1 holds handle n; null when free
SqlId *query_list = nullptr;
// The statement that errors, store allocations and store chains are charged to. It is a plain
// global, so a call that works on a handle must set it first; null means errors have no statement
// to be recorded in.
SqlId *current = nullptr;
// Incremented before use, so the first statement gets QID 1001.
int32_t qid_counter = 1000;
int error_count = 0;
uint32_t trace_mask = 0;

// The text goes through "%s" so that a percent sign in it is printed and not taken as a format.
void default_trace(const char *text) { qp_trace_printf(0, "%s", text); }
void default_error(const char *text) { qp_error("%s", text); }
// The address of the chain head, not its value, so the store code can link new stores into the
// current statement; free_query later frees the whole chain.
RDS **query_chain() { return current ? &current->rds_chain : nullptr; }
uint32_t rds_mask() { return trace_mask; }
int32_t query_pool() { return current ? current->pool : 0; }

// The marker tells a live record from one that free_query has already taken down, and the query
// test keeps callers such as qp_is_retry_query from reading through a null query.
bool valid(const SqlId *id) { return id && id->query && id->marker == QP_MARKER; }

void trace_fn_missing(const char *name) { qp_trace_printf(0, "Function %s not defined\n", name); }

const char *trans_name(int32_t trans) {
  vdb_transaction *t = trans ? vdb_get_transaction(trans) : nullptr;
  return t ? t->name : "< unknown >";
}

std::string trimmed(const char *text) {
  std::string t = text ? text : "";
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}


// Takes down a statement's views, stores, handle slot and pools. It does not unlink the record
// from query_list: SqlClose does that beforehand, and a failed parse has not linked it yet.
void free_query(SqlId *id) {
  SqlId *was = current;
  // The statement is made current while its views close, so that errors and store services reached
  // through the current query find this one. The previous current statement is put back
  // afterwards, unless it was this one.
  current = id;
  qp_close_statement_views(id);
  current = was == id ? nullptr : was;
  rds_free_list(id->rds_chain);
  id->rds_chain = nullptr;
  if (id->query)
    for (QpQuery *q = id->query; q; q = q->next)
      if (q->hints == qp_hints_current()) qp_hints_set_current(nullptr);
  // A statement whose parse failed still has handle 0 and so owns no slot to clear.
  if (id->handle > 0 && size_t(id->handle) <= handles.size()) handles[size_t(id->handle - 1)] = nullptr;
  id->marker = 0;
  // The record itself lives in its pool, so both pool numbers are copied out before anything is
  // deleted. The evaluation pool starts out equal to the main pool, and the comparison keeps one
  // pool from being deleted twice.
  int32_t eval = id->eval_pool, pool = id->pool;
  if (current == id) current = nullptr;
  if (eval && eval != pool) al_group_delete(eval);
  al_group_delete(pool);
}

// Writes the host-variable list of parse mode 2 into the caller's buffer, within its bounds:
// per variable kind, 0, name length, name, 0; a 0 byte ends the list.
void write_host_vars(char *buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return;
  size_t cap = size_t(capacity), at = 0;
  for (int i = 0; i < qp_ps.noted_count; ++i) {
    const char *name = qp_ps.noted[i].name;
    if (!name) continue;
    size_t n = std::strlen(name);
    // The length is written as one byte, so longer names are cut to 255.
    if (n > 255) n = 255;
    // An entry takes 4 + n bytes and one more is kept for the closing 0: a name of 4 characters
    // needs 8 + 1 = 9 free bytes. A variable that does not fit ends the list, so no entry is
    // written in part.
    if (at + 4 + n + 1 > cap) break;
    buffer[at++] = char(qp_ps.noted[i].kind);
    buffer[at++] = 0;
    buffer[at++] = char(n);
    std::memcpy(buffer + at, name, n);
    at += n;
    buffer[at++] = 0;
  }
  buffer[at < cap ? at : cap - 1] = 0;
}

}  // namespace

// One table serves all statements, because its functions look at the current query and the trace
// mask at the moment they are called.
const RdsServices qp_shell_services = {default_trace, default_error, qp_record_errno, qp_record_errmsg_text,
                                       query_chain,   rds_mask,      query_pool};

// Prints and then zeroes the statistics, so a break followed by a close does not report the same
// rows twice.
void qp_report_fetch_times(SqlId *id, const char *call) {
  QpFetchTimes *t = id->fetch_times;
  if (!(trace_mask & SQL_TRACE_TIMES) || !t || (t->rows == 0 && t->total == 0)) return;
  const std::string equals(48, '='), dashes(48, '-');
  qp_trace_printf(0, "%s\n", equals.c_str());
  qp_trace_printf(0, "Fetch times of Query (QID : %ld) Trans %d (%s) in %s :\n\n%s\n", long(id->qid), id->trans,
                  trans_name(id->trans), call, id->text ? id->text : "< unknown >");
  qp_trace_printf(0, "%s\n", dashes.c_str());
  qp_trace_printf(0, "Nr Rows Fetched                 : %5ld\n", long(t->rows));
  if (t->rows > 0) qp_trace_printf(0, "Fetch Time for 1st Row          : %6.3f sec\n", t->first_row / 1000.0);
  // With one row there is no average without the maximum, and rows - 1 would divide by zero. The
  // averages are whole milliseconds: 3 rows with a total of 100 and a longest of 50 give 33 and
  // (100 - 50) / 2 = 25, printed as 0.033 and 0.025.
  if (t->rows > 1) {
    qp_trace_printf(0, "Max Fetch Time                  : %6.3f sec\n", t->longest / 1000.0);
    qp_trace_printf(0, "Average Fetch Time              : %6.3f sec\n", (t->total / t->rows) / 1000.0);
    qp_trace_printf(0, "Average Fetch Time (except Max) : %6.3f sec\n",
                    ((t->total - t->longest) / (t->rows - 1)) / 1000.0);
  }
  qp_trace_printf(0, "Total Time                      : %6.3f sec\n", t->total / 1000.0);
  qp_trace_printf(0, "%s\n", equals.c_str());
  *t = QpFetchTimes{};
}

// --- call-backs ------------------------------------------------------------------------------------
QpFunction qp_function(int code) { return code >= 0 && code < 10 ? functions[code] : nullptr; }

// Returns the call-back it replaces so the caller can put it back later. Null can mean either an
// unknown code or that nothing was installed before.
QpFunction qp_init_func(int code, QpFunction function) {
  if (code != 1 && code != 3 && (code < 5 || code > 9)) {
    qp_trace_printf(0, "Unknown function code %d in sql_init_func\n", code);
    return nullptr;
  }
  QpFunction previous = functions[code];
  functions[code] = function;
  return previous;
}

void qp_where_used(int kind, const char *name) {
  if (auto fn = reinterpret_cast<QpWhereUsedFunc>(functions[SQL_WHERE_USED])) fn(kind, name);
  else trace_fn_missing("SQL_WHERE_USED");
}

// --- tracing ---------------------------------------------------------------------------------------
void qp_trace_printf(int level, const char *format, ...) {
  for (int i = 0; i < level; ++i) std::fputs("   ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

uint32_t qp_trace_mask() { return trace_mask; }

// Installs a new mask and does the one-time work of bits that have just been switched on: the call
// bit dumps the parsed statements, the times bit gives each of them zeroed statistics. A bit that
// was already set repeats nothing.
void qp_trace_changed(uint32_t mask) {
  mask &= ~SQL_TRACE_NO_BIND_CHECK;
  uint32_t was = trace_mask;
  trace_mask = mask;
  if ((mask & SQL_TRACE_CALLS) && !(was & SQL_TRACE_CALLS)) {
    qp_trace_printf(0, "---- start of query dump\n");
    for (SqlId *id = query_list; id; id = id->next) {
      qp_trace_call("SqlParse: before parsed", id);
      qp_trace_printf(0, "Trans %d (%s) Query:\n%s\n", id->trans, trans_name(id->trans), id->text ? id->text : "");
      qp_dump_query(id);
      qp_trace_call("SqlParse: after parsed", id);
    }
    qp_trace_printf(0, "---- end of query dump\n");
  }
  if ((mask & SQL_TRACE_TIMES) && !(was & SQL_TRACE_TIMES)) {
    qp_trace_printf(0, "---- initialize times\n");
    bool failed = false;
    for (SqlId *id = query_list; id; id = id->next) {
      // Statements parsed while the bit was off have no statistics yet. They are taken from the
      // statement's own pool and so go away with it.
      if (!id->fetch_times) id->fetch_times = qp_new<QpFetchTimes>(id->pool);
      if (!id->fetch_times) {
        failed = true;
        break;
      }
      *id->fetch_times = QpFetchTimes{};
    }
    if (failed) {
      vdb_errno = VDB_E_MEMORY;
      Log_mesg("qc_iface", __LINE__, "init times", 0, "timers could not be initialized");
      std::fputs("\n---- DBG_TIMES Failed\n", stderr);
      // Without statistics for all statements the times bit is taken back, in the local mask too,
      // so that the message and the environment below show what is really in force.
      mask &= ~SQL_TRACE_TIMES;
      trace_mask = mask;
    }
  }
  std::fprintf(stderr, "\n---- TT_SQL_TRACE set to %#o\n", mask);
  char text[32];
  std::snprintf(text, sizeof text, "%#o", mask);
  // The environment carries the mask in octal, for example 0200 for bit 0x80, and child processes
  // started later inherit it.
  setenv("TT_SQL_TRACE", text, 1);
}

namespace {
int trace_resource_changed() {
  qp_trace_changed(uint32_t(tt_sql_trace));
  return 0;
}
}  // namespace

int qp_trace_init() {
  if (trace_mask) return 0;
  if (tt_sql_trace > 0) {
    trace_mask = uint32_t(tt_sql_trace) & ~SQL_TRACE_NO_BIND_CHECK;
    if (trace_mask) std::fprintf(stderr, "Tracing on: TT_SQL_TRACE = %#o\n", trace_mask);
  }
  if (al_change_resource(trace_resource_changed, "tt_sql_trace", db_resource_set()) < 0) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  return 0;
}

// Accepts a null record, which is shown with QID 0 and status 0. The time stamp is local time,
// with nanoseconds cut to milliseconds: 123456789 becomes 123.
void qp_trace_call(const char *function, SqlId *id) {
  char prefix[64] = "";
  if (trace_mask & SQL_TRACE_TIME_STAMPS) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    std::snprintf(prefix, sizeof prefix, "Q:%04d-%02d-%02d[%02d:%02d:%02d.%03ld]:", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, long(ts.tv_nsec / 1000000));
  }
  qp_trace_printf(0, "%s[%s] SqlId : %p - QID : %ld - Status : %d\n", prefix, function, static_cast<void *>(id),
                  long(id ? id->qid : 0), id ? id->status : 0);
}

// --- errors ----------------------------------------------------------------------------------------
void qp_error(const char *format, ...) {
  // Counted before the quiet test, because parse_query decides by this count whether the parse
  // failed; a quiet parse must fail just the same, only without a message.
  ++error_count;
  if (current && (current->flags & 1)) return;
  char text[1025];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (auto fn = reinterpret_cast<QpErrorFunc>(functions[SQL_FUNC_ERROR])) fn(qp_scan_line(), text);
  else trace_fn_missing("SQL_FUNC_ERROR");
  if (trace_mask) qp_trace_printf(0, "%s\n", text);
}

int qp_error_count() { return error_count; }
void qp_reset_error_count() { error_count = 0; }

void qp_record_errno(int number) {
  if (!current) {
    if (trace_mask & SQL_TRACE_DETAIL) qp_trace_printf(0, "Errno %d while no current query\n", number);
    return;
  }
  if (trace_mask & SQL_TRACE_DETAIL)
    qp_trace_printf(0, "Errno %d for query QID : %ld (original %d)\n", number, long(current->qid), current->err_no);
  // The first error number is kept until the error state is cleared, so errors that follow from it
  // do not hide the cause.
  if (current->err_no == 0) current->err_no = number;
}

// Appends to the statement's message instead of replacing it. When the buffer cannot grow, the new
// text is dropped and the old message stays as it was.
void qp_record_errmsg_text(const char *text) {
  if (!current) {
    qp_illegal_condition("qc_iface.c", __LINE__);
    if (trace_mask & SQL_TRACE_DETAIL) qp_trace_printf(0, "Errmsg '%s' while no current query\n", text);
    return;
  }
  size_t old = current->errmsg ? std::strlen(current->errmsg) : 0, n = std::strlen(text);
  if (old + n + 1 > size_t(current->errmsg_size)) {
    // The 64 spare bytes save allocations for short additions: a first text of 10 characters gets
    // 10 + 1 + 64 = 75 bytes, and another 20 characters then fit without growing.
    int32_t size = int32_t(old + n + 1 + 64);
    auto *grown = static_cast<char *>(qp_alloc(current->pool, size));
    if (!grown) return;
    if (current->errmsg) {
      std::memcpy(grown, current->errmsg, old + 1);
      al_free(current->errmsg);
    }
    current->errmsg = grown;
    current->errmsg_size = size;
  }
  std::memcpy(current->errmsg + old, text, n + 1);
  if (trace_mask & SQL_TRACE_DETAIL)
    qp_trace_printf(0, "Errmsg '%s' for query QID : %ld\n", current->errmsg, long(current->qid));
}

void qp_record_errmsg(const char *format, ...) {
  char text[1025];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  qp_record_errmsg_text(text);
}

// A fetched row has text columns without value: the reference columns through which their
// tables were reached are listed in the message (303).
void qp_add_unset_column(QpTable *table) {
  if (!current || !table || !table->ref_col) return;
  // Another error already recorded takes precedence, and its message must not be mixed with column
  // names.
  if (current->err_no != 0 && current->err_no != 303) return;
  const char *name = table->ref_col->name;
  if (current->err_no == 0 || !current->errmsg || !*current->errmsg) {
    if (current->errmsg) current->errmsg[0] = 0;
    current->err_no = 303;
    qp_record_errmsg_text(name);
    return;
  }
  // Both the list and the name are wrapped in commas so that whole names are compared: with
  // "xab,cd" recorded, "ab" is still added while "cd" is found and skipped.
  std::string list = std::string(",") + current->errmsg + ",";
  if (list.find(std::string(",") + name + ",") != std::string::npos) return;
  qp_record_errmsg(",%s", name);
}

// --- handles ---------------------------------------------------------------------------------------
SqlId *qp_handle_record(SqlHandle handle) {
  if (handle <= 0 || size_t(handle) > handles.size()) return nullptr;
  SqlId *id = handles[size_t(handle - 1)];
  return valid(id) ? id : nullptr;
}

// Besides looking up the record this makes it current and clears its error number and message, so
// a caller that still needs the last error must use qp_handle_record.
SqlId *qp_check_handle(SqlHandle handle) {
  SqlId *id = qp_handle_record(handle);
  if (!id) {
    qp_error("Undefined SqlId (%p) .. can't continue", reinterpret_cast<void *>(intptr_t(handle)));
    return nullptr;
  }
  qp_set_current_query(id);
  return id;
}

void qp_set_current_query(SqlId *id) {
  current = id;
  if (id) {
    id->err_no = 0;
    if (id->errmsg) id->errmsg[0] = 0;
  }
}
void qp_clear_current_query() { current = nullptr; }
SqlId *qp_current() { return current; }
SqlId *qp_first_statement() { return query_list; }

const char *qp_query_text(SqlHandle handle) {
  SqlId *id = qp_handle_record(handle);
  return id ? id->text : nullptr;
}

// Without clear the record becomes current with its recorded error intact. An undefined handle
// leaves the current query unchanged.
SqlId *qp_select_query(SqlHandle handle, bool clear) {
  SqlId *id = qp_handle_record(handle);
  if (!id) return nullptr;
  if (clear) qp_set_current_query(id);
  else current = id;
  return id;
}

int qp_is_retry_query(SqlHandle handle) {
  SqlId *id = qp_handle_record(handle);
  return id && (id->query->flags & QPQ_RETRY) ? 1 : 0;
}

void qp_set_stmt_alias(SqlHandle handle, int32_t n) {
  if (SqlId *id = qp_handle_record(handle)) id->stmt_alias = n ? n : id->qid;
}

int32_t qp_stmt_alias(SqlHandle handle) {
  SqlId *id = qp_handle_record(handle);
  return id ? id->stmt_alias : 0;
}

namespace {
SqlHandle parse_query(char *text, int32_t trans, int mode, int32_t capacity);
}

// The parse timed as the statement's Prepare under the query's number; a query that does not
// come to be ends its record at once.
SqlHandle SqlParse(char *text, int32_t trans, int mode, int32_t capacity) {
  // The number is worked out in advance because the timing must start before parse_query takes it
  // from the counter. The comparison with id->qid below makes sure the text is attached to that
  // same number.
  int32_t qid = qid_counter + 1;
  VlatCall call(qid, VLAT_PREPARE, VLAT_OLDER);
  SqlHandle handle = parse_query(text, trans, mode, capacity);
  SqlId *id = handle ? qp_handle_record(handle) : nullptr;
  if (id && id->qid == qid) vlat_set_statement(qid, trans, id->text, VLAT_OLDER);
  call.end();
  if (!handle) vlat_statement_gone(qid, VLAT_OLDER);
  return handle;
}

namespace {
// Builds the record in a pool of its own, then parses, checks and plans. Each later stage runs
// only while the error count is zero, and the statement gets its handle and its place in
// query_list only after all have passed.
SqlHandle parse_query(char *text, int32_t trans, int mode, int32_t capacity) {
  current = nullptr;
  int32_t pool = al_group_create(1024, 0);
  if (!pool) return 0;
  char *list_buffer = (mode & QP_PARSE_HOSTVARS) ? text : nullptr;
  // Measured now, while the buffer still holds the statement: without a given capacity the list
  // may use no more than the statement's length and its NUL.
  if (list_buffer && capacity < 0) capacity = int32_t(std::strlen(text) + 1);
  auto *id = static_cast<SqlId *>(qp_alloc(pool, sizeof(SqlId)));
  if (!id) {
    al_group_delete(pool);
    return 0;
  }
  id->pool = id->eval_pool = pool;
  id->trans = trans;
  if (vdb_transaction *t = trans ? vdb_get_transaction(trans) : nullptr) id->timeout = t->timeout;
  id->marker = QP_MARKER;
  id->compnr = -1;
  id->flags = uint32_t(mode & QP_PARSE_QUIET);
  id->qid = ++qid_counter;
  id->stmt_alias = id->qid;
  current = id;
  error_count = 0;
  qp_ps = QpParseState{};
  qp_ps.mode = mode;
  qp_ps.query = qp_new_query();
  // A copy is parsed and kept, since in mode 2 the caller's buffer is overwritten with the host
  // variables at the end.
  std::string body = trimmed(text);
  if (!qp_ps.query) {
    free_query(id);
    vdb_errno = VDB_E_QUERY;
    return 0;
  }
  if (trace_mask & SQL_TRACE_CALLS) {
    qp_trace_call("SqlParse: before parse", id);
    qp_trace_printf(0, "Trans %d (%s) Mode %d Query:\n%s\n", trans, trans_name(trans), mode, body.c_str());
  }
  qp_parse_text(body.c_str());
  qp_hints_set_current(nullptr);
  // The general message is added only when the check failed without reporting anything itself.
  if (!error_count && (id->query->flags & (QPQ_DELETE | QPQ_UPDATE)) && qp_check_update_delete(id) < 0 &&
      !error_count)
    qp_error("Restrictions on UPDATE/DELETE statements violated.");
  for (QpQuery *q = id->query; q && !error_count; q = q->next) qp_check_compnr_specs(q);
  if (!error_count) id->plan = qp_plan_create(id);
  if (error_count) {
    if (!(id->flags & 1)) qp_error("Found %d errors during scanning/parsing .. Stopped.", error_count);
    // Read before free_query deletes the pool that holds the record; 301 stands in when no error
    // number was recorded. vdb_errno is set after the clean-up, so the clean-up cannot replace it.
    int number = id->err_no ? id->err_no : 301;
    free_query(id);
    current = nullptr;
    vdb_errno = number;
    if (trace_mask & SQL_TRACE_CALLS) qp_trace_printf(0, "SqlParse failed: e = %d\n", number);
    return 0;
  }
  id->text = qp_strdup(pool, body.c_str());
  if (trace_mask & SQL_TRACE_TIMES) id->fetch_times = qp_new<QpFetchTimes>(pool);
  handles.push_back(id);
  id->handle = SqlHandle(handles.size());
  if (!(mode & QP_PARSE_HOSTVARS)) current = nullptr;
  id->next = query_list;
  query_list = id;
  id->status = 2;
  if (trace_mask & SQL_TRACE_CALLS) qp_trace_printf(0, "SqlParse: after parse (e = %d)\n", error_count);
  if (trace_mask & SQL_TRACE_EVALUATED) {
    qp_trace_printf(0, "Evaluated Query (QID : %ld)\n%s\n", long(id->qid), id->text);
    qp_dump_query(id);
  }
  // Quiet mode covers the parse alone; from here on errors of this statement reach the error
  // call-back.
  id->flags &= ~1u;
  id->err_no = 0;
  vdb_errno = 0;
  if (list_buffer) write_host_vars(list_buffer, capacity);
  return id->handle;
}
}  // namespace

// The statistics are reported while the record and its text still exist, and the record is
// unlinked before it is freed, because the list runs through its next field.
int SqlClose(SqlHandle handle) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  VlatCall call(id->qid, VLAT_CLOSE, VLAT_OLDER);
  qp_report_fetch_times(id, "SqlClose");
  for (SqlId **p = &query_list; *p; p = &(*p)->next)
    if (*p == id) {
      *p = id->next;
      break;
    }
  call.end();  // its record may still read the text
  free_query(id);
  current = nullptr;
  return 0;
}

int SqlGetError(SqlHandle handle, int32_t *number, const char **message) {
  SqlId *id = qp_handle_record(handle);
  if (!id) {
    qp_error("Undefined SqlId (%p) .. can't continue", reinterpret_cast<void *>(intptr_t(handle)));
    return -1;
  }
  // Set directly and not through qp_check_handle, which would clear the very error being asked
  // for. The message belongs to the statement, so the pointer is good only until the statement's
  // message changes or it is closed.
  current = id;
  if (number) *number = id->err_no;
  if (message) *message = id->errmsg ? id->errmsg : "";
  if (trace_mask & SQL_TRACE_CALLS)
    qp_trace_printf(0, "Error %d Message %s\n", id->err_no, id->errmsg ? id->errmsg : "");
  return 0;
}

// Gives 1, 2 or 4, the kinds that qp_stmt_type_name turns into text, 0 for any other statement and
// -1 for an undefined handle. Like other calls through qp_check_handle, it clears the statement's
// error.
int SqlGetStmtType(SqlHandle handle) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  switch (id->query->flags & QPQ_KIND) {
    case QPQ_SELECT: return 1;
    case QPQ_UPDATE: return 2;
    case QPQ_DELETE: return 4;
    default: return 0;
  }
}

const char *qp_stmt_type_name(int kind) {
  switch (kind) {
    case 1: return "select";
    case 2: return "update";
    case 4: return "delete";
    default: return "unknown sql statement";
  }
}

namespace {
// The callers below pass neither handle nor output arguments, so the handle is not checked and the
// outputs are left unwritten.
int not_in_this_mode(const char *function) {
  vdb_errno = VDB_E_ILLEGAL_STATE;
  qp_error("Function %s is not implemented in 7.1 mode", function);
  return -1;
}
}  // namespace

int SqlGetStmtId(SqlHandle, int32_t *, int32_t *) { return not_in_this_mode("sql_get_stmt_id"); }
int SqlSkipRows(SqlHandle, int32_t, int32_t *) { return not_in_this_mode("sql_skip_rows"); }
int SqlGetNumParameters(SqlHandle) { return not_in_this_mode("sql_get_num_parameters"); }
int SqlGetNumResultcols(SqlHandle) { return not_in_this_mode("sql_get_num_resultcols"); }
int SqlGetParameterName(SqlHandle, int32_t, char *) { return not_in_this_mode("sql_get_parameter_name"); }
int SqlGetSelectTarget(SqlHandle, int32_t, char *, int32_t *) { return not_in_this_mode("sql_get_select_target"); }
