// The query-processor calls after the parse: host-variable binding (SqlBind, the automatic binds
// of SqlExec, fill_where_var), select targets, the setters, SqlExec over the planning, SqlFetch
// with the values it delivers, SqlBreak, SqlRetry and SqlSaveRpoint.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/al_clock.h"
#include "base/al_mem.h"
#include "base/al_user.h"
#include "base/services.h"
#include "base/sql_trace_bits.h"
#include "queryproc/qp_parse.h"
#include "dbc/dd.h"
#include "qpcore/qp_eval.h"
#include "queryproc/qp_fetch.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"
#include "rds/rds.h"
#include "sql/core/sql_vlat.h"

namespace {

// Leaves a trace line only. The callers turn an unregistered function into their own result: null,
// -1 or no action.
void missing(const char *name) { qp_trace_printf(0, "Function %s not defined\n", name); }

// The function is looked up on each call, and the type and size it reports go into locals that are
// dropped. The statement's pool is passed along, so a null result means either no registered
// function or no such variable.
void *crt_extvar(const char *name, SqlId *id) {
  auto fn = reinterpret_cast<QpCrtExtvarFunc>(qp_function(SQL_CRT_EXTVAR));
  if (!fn) {
    missing("SQL_CRT_EXTVAR");
    return nullptr;
  }
  int type = 0;
  int32_t size = 0;
  return fn(name, &type, nullptr, &size, id->pool);
}

// An unregistered function gives -1, which bind_host_vars handles like a failed read because it
// accepts only 0.
int get_extvar(void *variable, const void **value, int *type, int32_t *length) {
  auto fn = reinterpret_cast<QpGetExtvarFunc>(qp_function(SQL_GET_EXTVAR));
  if (!fn) {
    missing("SQL_GET_EXTVAR");
    return -1;
  }
  return fn(variable, value, type, length);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Host variables that SqlBind did not bind: pseudo variables must have been; the others are read
// from their 4GL variables. A type error fails the call after every variable was read.
int bind_host_vars(SqlId *id) {
  bool failed = false;
  for (QpHostVar *v = id->host_vars; v; v = v->next) {
    // SqlBind sets flag 4, so an explicitly bound value stays in force from one SqlExec to the
    // next and the 4GL variable is not read.
    if (v->flags & 4) continue;
    // A name starting with a digit is a pseudo variable: there is no 4GL variable to look up, so
    // only SqlBind can supply its value.
    if (digit(v->name[0])) {
      qp_error("Pseudo var '%s' not binded before sql_exec()", v->name);
      return -1;
    }
    // The variable found is kept in ext, so the lookup by name happens once and later executions
    // go straight to reading the value.
    if (!v->ext && !(v->ext = crt_extvar(v->name, id))) {
      qp_error("Extern var '%s' not found", v->name);
      return -1;
    }
    const void *value = nullptr;
    int type = 0;
    int32_t length = 0;
    if (get_extvar(v->ext, &value, &type, &length) != 0) {
      qp_error("Get value of extern var '%s' failed", v->name);
      return -1;
    }
    if (qp_trace_mask() & SQL_TRACE_CALLS) qp_trace_printf(0, "Automatic Bind for %s\n", v->name);
    // A rejected value only sets the flag and the loop goes on, unlike the returns above, so one
    // run reports the type errors of several variables.
    if (fill_where_var(v, type, value, length) < 0) failed = true;
  }
  return failed ? -1 : 0;
}

// Runs for each execution, after the host variables are bound. Flag 1 is raised without comparing
// old and new values, unlike in fill_where_var, so date and time count as changed each time.
void set_pseudo_vars(SqlId *id) {
  if (QpHostVar *d = id->date_var) {
    d->value.kind = QpLong;
    d->value.value.number = qp_today();
    d->flags |= 1;
  }
  if (QpHostVar *t = id->time_var) {
    t->value.kind = QpLong;
    t->value.value.number = int32_t(al_time_now());
    t->flags |= 1;
  }
}

// Select targets without a variable find theirs by name (an unnamed one by its column's).
int bind_select_targets(SqlId *id) {
  for (QpSelPart *s = id->query->select_list; s; s = s->next) {
    // The lock column is read for the lock, not delivered to a variable.
    if (!(s->flags & QPS_OUTPUT) || s->ext || (s->flags & QPS_DLOCK)) continue;
    uint32_t kind = s->flags & QPS_KIND;
    const char *name = s->host_var;
    // A host variable written as a number has no 4GL variable behind it; it needs an ext set
    // beforehand through SqlSelectBind.
    if (name && digit(name[0])) {
      qp_error("SELECT variable '%s' not bound", name);
      return -1;
    }
    if (!name) {
      // A COUNT without a column name leaves nothing to search a variable by, so the caller must
      // bind it with SqlSelectBind first.
      if ((s->flags & QPS_AGG) == QPA_COUNT && !s->name) {
        qp_error("COUNT() field must be bound explicitly");
        return -1;
      }
      if (kind != QPS_COLUMN && kind != QPS_TSTAR) {
        qp_trace_printf(0, "Unimplemented SELECT flag O%lo\n", static_cast<unsigned long>(s->flags));
        return -1;
      }
      name = s->name;
    }
    if (kind != QPS_COLUMN && kind != QPS_TSTAR) {
      qp_error("Select type 0%lo is not yet implemented\n", static_cast<unsigned long>(kind));
      return -1;
    }
    // Storing the variable in ext makes the next execution skip this item, and deliver_row later
    // hands the value to it.
    if (!name || !(s->ext = crt_extvar(name, id))) {
      qp_error("SELECT variable '%s' not defined", name ? name : "");
      return -1;
    }
  }
  return 0;
}

const char *target_name(const QpSelPart *s) { return s->host_var ? s->host_var : s->name; }

// SqlExec of an UPDATE or DELETE: its SET values checked, its db_view prepared and executed.
int exec_update(SqlId *id, int16_t compnr) {
  // Only an UPDATE has SET values to check. The check comes before the prepare, so a bad value
  // stops the statement before anything is executed.
  if ((id->query->flags & QPQ_KIND) == QPQ_UPDATE && !qp_check_set_values(id)) return -1;
  if (qp_prepare_update(id, compnr) < 0) return -1;
  return qp_exec_update(id);
}

// AS SET WITH x ROWS: the row limit of the main view, or of the last db_view when it streams.
int set_row_limit(SqlId *id) {
  const QpOperand *rows = id->query->set_rows;
  auto *view = static_cast<QpEvalView *>(id->query->result);
  // Without a limit clause or a main view there is nothing to restrict, and that counts as
  // success.
  if (!rows || !view) return 0;
  QpValue value;
  // The operand is evaluated at each execution, so the limit may differ between runs. A result of
  // another kind than QpLong is refused, even if it is a double with a whole value.
  if (qp_eval_operand(qp_shell_context(), &value, rows) != 0 || value.op.kind != QpLong) {
    qp_error("AS SET WITH x ROWS expects numeric value");
    return -1;
  }
  int32_t n = value.op.value.number;
  if (qp_trace_mask() & SQL_TRACE_DETAIL) qp_trace_printf(0, "Max rows %d\n", n);
  view->max_rows = n;
  // With an rds the limit on the view is enough. Without one it must also reach the db_view
  // flagged QPDV_LAST, below.
  if (view->rds) return 0;
  for (QpDbView *d = id->views; d; d = d->stmt_next)
    if (d->flags & QPDV_LAST) {
      // The new limit is marked for sending only if it differs from the one the db_view already
      // holds, so a second run with the same number raises no flag.
      if (d->nr_rows != n) d->flags |= QPDV_SEND_NR_ROWS;
      d->nr_rows = n;
      break;
    }
  return 0;
}

// SqlExec of a SELECT: the select targets bound, the views planned, the row limit.
int exec_select(SqlId *id, int16_t compnr) {
  // Targets are bound before planning, so a missing variable fails early. The error count catches
  // errors reported along the way by calls that still returned success.
  if (bind_select_targets(id) < 0 || qp_exec_plan(id, compnr) < 0 || qp_error_count()) return -1;
  if (set_row_limit(id) < 0) return -1;
  // Status 3 marks an executed query with no fetch yet; SqlFetch uses it to recognise the first
  // fetch.
  id->status = 3;
  return 0;
}

// The value of an output item in the main view's current row: its bytes in state VALUE, else a
// filled value (zeros; blanks for a text, or the unreferenced fill character in state 3).
const unsigned char *target_value(SqlId *id, const QpSelPart *s, std::vector<unsigned char> *unset) {
  // The returned pointer leads either into the output column or into the unset buffer, so it must
  // be used before the next call with that buffer.
  const auto *ref = static_cast<const QpColRef *>(s->target);
  const dd_column *c = ref ? ref->column : nullptr;
  const QpOutCol *out = s->out_col;
  if ((s->flags & QPS_COMPNR) && !out) {
    // The number is stored as two bytes, high byte first: 300 becomes 1 and 44.
    unset->assign({uint8_t(uint16_t(id->compnr) >> 8), uint8_t(id->compnr)});
    return unset->data();
  }
  if (out && out->state == 1 && out->value) return out->value;
  bool text = c && (c->type == DD_STRING || c->type == DD_MBSTRING);
  char fill = 0;
  if (text) {
    char noref = al_user_env().noref_ch;
    // State 3 takes the user's configured character, or '*' if none is set; other texts without a
    // value become blanks.
    fill = out && out->state == 3 ? (noref ? noref : '*') : ' ';
    qp_add_unset_column(ref->table);
  }
  // A negative length is treated as 0, since the conversion to size_t would otherwise ask for an
  // enormous buffer.
  unset->assign(size_t(s->length > 0 ? s->length : 0), uint8_t(fill));
  return unset->data();
}

void put_extvar(void *variable, const void *value, int type, int32_t length, const int32_t *info) {
  auto fn = reinterpret_cast<QpPutExtvarFunc>(qp_function(SQL_PUT_EXTVAR));
  if (fn) fn(variable, value, type, length, info);
  else missing("SQL_PUT_EXTVAR");
}

// A fetched row to the output variables (and the row buffers of tables selected whole).
void deliver_row(SqlId *id) {
  // Flag 2 in the statement holds back the calls to put_extvar, but column values are still copied
  // into the row buffers and traced.
  const bool pass = !(id->flags & 2), trace = qp_trace_mask() & SQL_TRACE_CALLS;
  static std::vector<unsigned char> unset;  // room for the values not in the row, kept from row to row
  for (QpSelPart *s = id->query->select_list; s; s = s->next) {
    if (!(s->flags & QPS_OUTPUT)) continue;
    uint32_t kind = s->flags & QPS_KIND;
    if (kind == QPS_TSTAR) {
      auto *t = static_cast<QpTable *>(s->target);
      if (!t || !pass) continue;
      // A table selected whole is passed as its row buffer, with type and length 0. For a table
      // read for update a second call follows with a null value, whose length argument carries 2
      // when the query repeats the last row and 1 otherwise.
      put_extvar(s->ext, t->row_buf, 0, 0, nullptr);
      if (t->flags & QPT_FOR_UPDATE) put_extvar(s->ext, nullptr, 0, (id->query->flags & QPQ_REPEAT_LAST) ? 2 : 1, nullptr);
      continue;
    }
    if (kind != QPS_COLUMN || (s->flags & QPS_DLOCK)) continue;
    const unsigned char *value = target_value(id, s, &unset);
    const auto *ref = static_cast<const QpColRef *>(s->target);
    const dd_column *c = ref ? ref->column : nullptr;
    // This copy stands before the test of pass, so the row buffer is kept up to date even when no
    // variable receives a value.
    if (c && (ref->table->flags & QPT_ALL) && ref->table->row_buf && s->length > 0)
      std::memcpy(ref->table->row_buf + c->offset, value, size_t(s->length));
    if (trace) qp_trace_printf(0, "Value of %s: %d bytes\n", s->name ? s->name : "", s->length);
    if (!pass) continue;
    // The first entry is the number of elements, at least 1; the other two are the domain's digits
    // and stay 0 except for float and double columns with a domain.
    int32_t info[3] = {c && c->depth > 1 ? c->depth : 1, 0, 0};
    if (c && (c->type == DD_FLOAT || c->type == DD_DOUBLE) && c->u.domain) {
      info[1] = c->u.domain->digv;
      info[2] = c->u.domain->diga;
    }
    put_extvar(s->ext, value, s->type, s->length, info);
  }
}

// The current rows of the tables as row images, for the retry values: each retry item's bytes
// at its column's place.
std::unordered_map<const QpTable *, std::vector<unsigned char>> retry_rows;
// Handed to qp_fill_retry_values as a plain function, which is why the rows are kept at namespace
// level. It gives null for a table that has no row image.
const unsigned char *retry_row_of(const QpTable *table) {
  auto it = retry_rows.find(table);
  return it == retry_rows.end() ? nullptr : it->second.data();
}

}  // namespace

// --- host variables ----------------------------------------------------------------------------------
int fill_where_var(QpHostVar *v, int type, const void *value, int32_t length) {
  // Memory for a new value comes from the pool of the current statement, so that statement must be
  // current before a call. Without one, a string or double that needs new room fails with -1.
  SqlId *id = qp_current();
  bool trace = qp_trace_mask() & SQL_TRACE_CALLS;
  bool changed = false;
  switch (type) {
    case 3:
    case 5: {
      // Types 0 and 4 still accept either sort of value. The first assignment settles the type, so
      // after a number a string is refused, and the reverse.
      if (v->type != 3 && v->type != 0 && v->type != 4) {
        qp_error("Illegal type assigned to %s, expected %s", v->name, "[STRING]");
        return -1;
      }
      v->type = 3;
      if (type == 3) {
        int32_t n;
        // The bytes are copied rather than read through a cast pointer, so the caller's value need
        // not be aligned.
        std::memcpy(&n, value, sizeof n);
        if (v->value.kind != QpLong || v->value.value.number != n) {
          v->value.kind = QpLong;
          v->value.value.number = n;
          changed = true;
        }
        if (trace) qp_trace_printf(0, "Value(int): %ld\n", long(n));
      } else {
        double d;
        std::memcpy(&d, value, sizeof d);
        // An existing double record is reused and overwritten in place; one is allocated only if
        // the variable held no double before, for instance after an integer.
        auto *record = v->value.kind == QpDouble ? static_cast<QpDoubleValue *>(v->value.value.ptr) : nullptr;
        if (!record || record->value != d) {
          if (!record) {
            record = id ? qp_new<QpDoubleValue>(id->pool) : nullptr;
            if (!record) return -1;
            record->digits = 255;
            v->value.kind = QpDouble;
            v->value.value.ptr = record;
          }
          record->value = d;
          record->round = 1;
          changed = true;
        }
        if (trace) qp_trace_printf(0, "Value(dbl): %f\n", d);
      }
      break;
    }
    case 6: {
      if (v->type != 2 && v->type != 0 && v->type != 4) {
        qp_error("Illegal type assigned to %s, expected %s", v->name, "[NUMBER]");
        return -1;
      }
      v->type = 2;
      const char *text = static_cast<const char *>(value);
      // A negative length means a null-terminated text. Otherwise the text ends at the first null
      // or at length, whichever comes first: length 5 with "ab" and a null gives 2.
      size_t n = length >= 0 ? strnlen(text, size_t(length)) : std::strlen(text);
      // The lengths are compared first, so memcmp runs only on texts of equal length and stays
      // inside both.
      if (v->value.kind != QpString || std::strlen(v->value.value.text) != n || std::memcmp(v->value.value.text, text, n) != 0) {
        char *copy = id ? static_cast<char *>(qp_alloc(id->pool, int32_t(n + 1))) : nullptr;
        if (!copy) return -1;
        std::memcpy(copy, text, n);
        copy[n] = 0;
        if (v->flags & 2) al_free(const_cast<char *>(v->value.value.text));
        v->value.kind = QpString;
        v->value.value.text = copy;
        v->flags |= 2;
        changed = true;
      }
      if (trace) qp_trace_printf(0, "Value(str): '%s'\n", v->value.value.text);
      break;
    }
    default: qp_error("Type %d not implemented in fill_where_var", type); return -1;
  }
  // Flag 1 is raised only for a value that really differs, and is not cleared here, so an earlier
  // change stays marked when the same value is bound again.
  if (changed) v->flags |= 1;
  return 0;
}

int SqlBind(SqlHandle handle, const char *name, int type, const void *value, int32_t length) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  // Names are kept without the colon, so ":1" and "1" bind the same variable.
  if (name && name[0] == ':') ++name;
  if (qp_trace_mask() & SQL_TRACE_CALLS) {
    char label[300];
    std::snprintf(label, sizeof label, "SqlBind for %s", name ? name : "");
    qp_trace_call(label, id);
  }
  for (QpHostVar *v = id->host_vars; v; v = v->next)
    if (name && std::strcmp(v->name, name) == 0) {
      if (fill_where_var(v, type, value, length) < 0) return -1;
      // Set only after the value was accepted; a rejected bind leaves the flag as it was. From
      // here on bind_host_vars passes this variable over.
      v->flags |= 4;
      return 0;
    }
  // A name the query does not use is no error: it is traced and the call succeeds.
  if (qp_trace_mask() & SQL_TRACE_BUILD)
    qp_trace_printf(0, "Host variable '%s' not used in query\n", name ? name : "");
  return 0;
}

int SqlSelectBind(SqlHandle handle, const char *name, void *variable) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  bool found = false;
  // The search goes on after a match, so a name selected twice gets the variable in both places.
  // Only the pointer is stored, so the variable must still exist when rows are delivered.
  for (QpSelPart *s = id->query->select_list; s; s = s->next)
    if (const char *n = target_name(s); n && name && std::strcmp(n, name) == 0) {
      s->ext = variable;
      found = true;
    }
  if (!found && (qp_trace_mask() & SQL_TRACE_BUILD))
    qp_trace_printf(0, "Select part %s not existing\n", name ? name : "");
  return 0;
}

// --- setters -----------------------------------------------------------------------------------------
int SqlSetRdsFull(SqlHandle handle, int32_t rows) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  if (rows < 1) {
    qp_error("RDS_FULL should be at least 1");
    return -1;
  }
  id->rds_full_limit = rows;
  if (qp_trace_mask() & SQL_TRACE_CALLS) qp_trace_printf(0, "RDS_FULL: %d\n", rows);
  return 0;
}

int SqlSetTimeOut(SqlHandle handle, int32_t seconds) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  // Takes effect at the first fetch after an execution, where the deadline is computed; a change
  // during fetching does not move a running deadline. Zero or less means no deadline.
  id->timeout = seconds;
  return 0;
}

// --- execution ---------------------------------------------------------------------------------------
int SqlExec(SqlHandle handle, int16_t compnr) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  VlatCall call(id->qid, VLAT_EXEC, VLAT_OLDER);
  char label[64];
  if (qp_trace_mask() & SQL_TRACE_CALLS) {
    std::snprintf(label, sizeof label, "SqlExec before exec: (CompNr %03d)", compnr);
    qp_trace_call(label, id);
  }
  // A retry point saved in an earlier run no longer applies, so a later SqlRetry starts from the
  // beginning unless a new point is saved.
  id->flags &= ~8u;
  qp_reset_error_count();
  // Flag 4 is left by a SqlRetry from a saved point. The query is reset first, so that this run
  // does not continue with the plan of the retry.
  if (id->flags & 4) {
    qp_reset_query(id);
    id->flags &= ~4u;
  } else if (id->status != 2 && id->status != 7) {
    // A query still in progress is broken off first; status 7 shows that SqlBreak has already run.
    // The statement is then made current again, which fill_where_var relies on for its memory.
    SqlBreak(handle);
    qp_set_current_query(id);
  }
  int r = bind_host_vars(id);
  if (r == 0) {
    set_pseudo_vars(id);
    r = (id->query->flags & (QPQ_UPDATE | QPQ_DELETE)) ? exec_update(id, compnr) : exec_select(id, compnr);
  }
  // An error counted during any step makes the call fail, even if the step itself returned 0.
  if (qp_error_count()) r = -1;
  if (qp_trace_mask() & SQL_TRACE_CALLS) {
    std::snprintf(label, sizeof label, "SqlExec after  exec: (CompNr %03d)", compnr);
    qp_trace_printf(0, "SqlExec returns %d\n", r);
    if (r < 0) qp_trace_printf(0, "Error %d Msg '%s'\n", id->err_no, id->errmsg && *id->errmsg ? id->errmsg : "<nil>");
    qp_trace_call(label, id);
  }
  if (r < 0 && id->err_no) vdb_errno = id->err_no;
  return r;
}

int SqlFetch(SqlHandle handle) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  VlatCall call(id->qid, VLAT_FETCH, VLAT_OLDER);
  if (qp_trace_mask() & SQL_TRACE_CALLS) qp_trace_call("SqlFetch before fetch", id);
  if (!(id->query->flags & QPQ_SELECT)) {
    qp_error("Query is not a SELECT statement; fetch not possible");
    return -1;
  }
  if (id->status != 3 && id->status != 4) {
    qp_error("Query should be in Exec Status or Eval Status");
    return -1;
  }
  bool first = id->status == 3;
  if (first) {
    time_t now = al_time_now();
    // The deadline is fixed once per run: with a timeout of 30 and a first fetch at 1000 it is
    // 1030, for all the fetches that follow. Zero stands for none.
    id->deadline = id->timeout > 0 && now > 0 ? int32_t(now) + id->timeout : 0;
    id->status = 4;
  }
  // Old errors are cleared before the loop, so what is reported afterwards belongs to this fetch.
  id->err_no = 0;
  if (id->errmsg) id->errmsg[0] = 0;
  vdb_errno = 0;
  int r = qp_fetch_loop(id);
  if (qp_trace_mask() & SQL_TRACE_CALLS) {
    qp_trace_printf(0, "SqlFetch returns %d errno %d msg %s\n", r, id->err_no, id->errmsg ? id->errmsg : "");
    if (r < 0) qp_trace_printf(0, "Error %d Msg %s\n", id->err_no, id->errmsg ? id->errmsg : "");
    qp_trace_call("SqlFetch after  fetch", id);
  }
  if (r < 0) {
    vdb_errno = id->err_no;
    return -1;
  }
  if (r == 1) {
    // The code tells an empty result from an exhausted one: 111 if the very first fetch finds no
    // row, 110 if rows run out later. Both return -1, so callers must look at vdb_errno.
    vdb_errno = first ? 111 : 110;
    return -1;
  }
  deliver_row(id);
  vdb_errno = id->err_no;
  return 0;
}

int SqlBreak(SqlHandle handle) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  // Only an executed or fetching query has its rds list reset here.
  if (id->status == 3 || id->status == 4) rds_reset_list(id->rds_chain);
  qp_report_fetch_times(id, "SqlBreak");
  for (QpEvalView *v = id->eval_views; v; v = v->next) {
    if (v->state != 1) {
      v->state = 1;
      qp_stack_clear(v);
      // The count of delivered rows starts again only for a view with a limit, so that the next
      // run gets its full number.
      if (v->max_rows) v->nr_rows = 0;
    }
    v->flags &= ~QPE_EVALUATED;  // a subquery evaluated once is evaluated again in the next run
  }
  // Each db_view's driver is told to break off with the next message to its connection.
  for (QpDbView *v = id->views; v; v = v->stmt_next)
    if (v->request_state != QPRQ_BROKEN) qp_view_break(v);
  qp_clear_subquery_flags(id);
  id->status = 7;
  return 0;
}

int SqlRetry(SqlHandle handle) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  if (!(id->query->flags & QPQ_RETRY)) {
    qp_error("Not a RetryPoint query\n");
    return -1;
  }
  // From the saved point the retry condition takes the WHERE's place; else from the start.
  if (id->flags & 8) {
    // Flag 4 is set before planning, so the next SqlExec resets the query even if this plan fails.
    // Flag 8 goes only after success, which leaves the saved point usable after a failure.
    qp_reset_query(id);
    id->flags |= 4;
    if (qp_exec_plan(id, id->compnr) < 0) return -1;
    id->flags &= ~8u;
  } else {
    SqlBreak(handle);
    qp_set_current_query(id);
    // Host variables are not bound again: the retry runs with the values and company number of the
    // last execution.
    if (qp_exec_plan(id, id->compnr) < 0) return -1;
  }
  id->status = 3;
  return 0;
}

int SqlSaveRpoint(SqlHandle handle) {
  SqlId *id = qp_check_handle(handle);
  if (!id) return -1;
  QpRetry *retry = id->query->retry;
  if (!retry) return 0;
  if (qp_trace_mask() & SQL_TRACE_CALLS)
    qp_trace_call(id->query->flags & QPQ_REPEAT_LAST ? "SqlSaveRpoint (incl)" : "SqlSaveRpoint (excl)", id);
  retry_rows.clear();
  for (QpRetryValue *v = retry->values; v; v = v->next) {
    const auto *ref = v->item ? static_cast<const QpColRef *>(v->item->target) : nullptr;
    const QpOutCol *out = v->item ? v->item->out_col : nullptr;
    // An item without a value in the current row adds nothing; its place in the row image stays
    // zero.
    if (!ref || !ref->column || !out || !out->value) continue;
    const dd_column *c = ref->column;
    // An array column takes all its elements: size 4 with depth 3 gives 12 bytes.
    size_t size = size_t(c->size) * size_t(c->depth > 1 ? c->depth : 1);
    std::vector<unsigned char> &row = retry_rows[ref->table];
    // The image grows to the largest need and new bytes are zero. With an int_len of 104, a column
    // of 12 bytes at offset 96 makes it 108.
    row.resize(std::max({row.size(), size_t(ref->table->dd->int_len), size_t(c->offset) + size}), 0);
    // The smaller of the two sizes is copied, so neither the value nor the column's place is
    // overrun.
    std::memcpy(row.data() + c->offset, out->value, std::min(size, size_t(out->length)));
  }
  // The row images exist only until the clear below, so pointers from retry_row_of must not be
  // kept beyond this call.
  qp_fill_retry_values(retry, retry_row_of);
  retry_rows.clear();
  id->flags |= 8;
  return 0;
}

// Any statement in the list with this session number counts, whatever its status.
int qp_session_has_queries(int32_t session) {
  for (SqlId *id = qp_first_statement(); id; id = id->next)
    if (id->trans == session) return 1;
  return 0;
}
