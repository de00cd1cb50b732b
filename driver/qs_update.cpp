// An UPDATE or DELETE of the older query road handed to the DBMS as one statement: its record
// (table, session, SET binds, WHERE tree), the SQL cursor of kind 3 or 4 opened through the
// layer, executed once per execute request, broken and closed with the query. A new execute
// reuses the open cursor unless a table's physical company differs (then it is opened again on
// the current definition).
#include <new>

#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"

// Kinds, status bits and steps of the statement handed to the DBMS.
enum : uint32_t {
  QSD_UPDATE = 2,
  QSD_DELETE = 4,
  QSD_BUILT = 0x8,
  QSD_INITIALISED = 0x10,
  QSD_EXECUTED = 0x18,
  QSD_BROKEN = 0x20,
  QSD_CLOSED = 0x28,
};

struct QsDbExpr {
  uint32_t kind = 0;
  uint32_t status = 0;
  int step = 0;  // 1 built, 2 initialised, 4 executed
  qdb_statement record;
  dbs_statement *cursor = nullptr;
};

namespace {

void step_trace(const char *name) {
  if (dbs_server && (dbs_server->res.dbslog & 0x200)) qs_trace("%s\n", name);
}

int record_errno() {
  qs_set_errno(dbs_errno ? dbs_errno : 304);
  return -1;
}

int open_cursor(QsDbExpr *x) {
  step_trace("open_update_db_expr_cursor");
  if (x->kind != QSD_UPDATE && x->kind != QSD_DELETE) return 0;
  dbs_session *s = x->record.session;
  if (!s) return record_errno();
  if (s->status & DBS_TRANS_READ_ONLY) {
    dbs_errno = DBS_E_READ_ONLY;
    qs_set_errno(DBS_E_READ_ONLY);
    return -1;
  }
  if (!(s->status & DBS_TRANS_STARTED) && dbs_ensure_transaction(s) < 0) return record_errno();
  auto *st = new (std::nothrow) dbs_statement{};
  if (!st) {
    dbs_errno = DBS_E_MEMORY;
    qs_set_errno(DBS_E_MEMORY);
    return -1;
  }
  st->kind = x->kind == QSD_UPDATE ? DBS_STMT_UPDATE : DBS_STMT_DELETE;
  st->query = &x->record;
  dbs_errno = 0;
  if (!dbs_server->slots.open_sql_cursor || dbs_sql_open_cursor(st->kind, st) < 0) {
    delete st;
    return record_errno();
  }
  st->state = DBS_STMT_OPENED;
  x->cursor = st;
  return 0;
}

int close_cursor(QsDbExpr *x) {
  step_trace("close_update_db_expr_cursor");
  if (!x->cursor) return 0;
  dbs_errno = 0;
  int rc = dbs_sql_close_cursor(x->cursor);
  delete x->cursor;
  x->cursor = nullptr;
  x->status = (x->status & ~uint32_t(QSD_INITIALISED)) | QSD_CLOSED;
  return rc < 0 ? record_errno() : 0;
}

int exec_cursor(QsDbExpr *x) {
  step_trace("exec_update_db_expr_cursor");
  if (!x->cursor) return record_errno();
  int mode = 0;
  x->cursor->rows_affected = 0;
  dbs_errno = 0;
  if (dbs_sql_exec_cursor(x->cursor, &mode) < 0) return record_errno();
  if (x->cursor->rows_affected == 0) {
    qs_set_errno(DBS_E_NO_RECORD);  // "No record found"
    return -1;
  }
  x->status = (x->status & ~uint32_t(QSD_BROKEN)) | QSD_EXECUTED;
  x->step = 4;
  return 0;
}

int build(QsQuery *q) {
  step_trace("build_update_db_expr");
  QsQueryPart *top = q->top;
  auto *x = new (std::nothrow) QsDbExpr;
  if (!x) {
    dbs_errno = DBS_E_MEMORY;
    qs_set_errno(DBS_E_MEMORY);
    return -1;
  }
  if (top->flags & QSP_DELETE) {
    x->kind = QSD_DELETE;
  } else if (top->flags & QSP_UPDATE) {
    x->kind = QSD_UPDATE;
    if (qdb_make_input_binds(top->assignments, &x->record) < 0) {
      delete x;
      return record_errno();
    }
  }
  x->record.kind = x->kind == QSD_UPDATE ? DBS_STMT_UPDATE : DBS_STMT_DELETE;
  x->record.where = top->where;
  x->step = 1;
  x->status = QSD_BUILT;
  q->db_expr = x;
  return 0;
}

int init(QsQuery *q) {
  step_trace("init_update_db_expr");
  QsDbExpr *x = q->db_expr;
  // The definition is the first table's current one: a company switch may have replaced it.
  x->record.dd = q->top->tables ? q->top->tables->dd : nullptr;
  x->record.session = dbs_find_session(q->session);
  if (!x->record.dd) return record_errno();
  if (open_cursor(x) < 0) return -1;
  x->status = (x->status & ~uint32_t(QSD_CLOSED)) | QSD_INITIALISED;
  x->step = 2;
  return 0;
}

int prepare(QsQuery *q) {
  step_trace("prepare_update_db_expr_for_exec");
  if (!q->db_expr) return build(q) < 0 ? -1 : init(q);
  QsDbExpr *x = q->db_expr;
  // A company whose rows lie in another physical table (its own, or one the mapping gives)
  // needs the statement written again: the open one names the table of the company before.
  bool moved = q->top->tables && q->top->tables->dd != x->record.dd;
  for (int i = 0; i < q->n_tables; ++i) moved |= (q->tables[i]->flags & QST_PHYS_DIFFERS) != 0;
  if (moved || !x->cursor) {
    step_trace("Free old db_expr and build new");
    if (close_cursor(x) < 0) return -1;
    return init(q);
  }
  step_trace("re_init_update_db_expr");
  x->status = (x->status & ~uint32_t(QSD_CLOSED)) | QSD_INITIALISED;
  x->step = 2;
  return 0;
}

}  // namespace

bool update_query_handled_by_dbms(QsQuery *q) {
  step_trace("update_query_handled_by_dbms");
  return (q->flags & QSQ_UPDATE_DBMS) != 0;
}

int driver_handle_update_query(QsQuery *q) {
  step_trace("driver_handle_update_query");
  if (prepare(q) < 0) return -1;
  if (qs_trace_mask() & 4) {
    qs_trace("Update query:\n");
    qp_dump_query_part(0, q->top);
  }
  return exec_cursor(q->db_expr);
}

int break_update_query(QsQuery *q) {
  step_trace("break_update_query");
  QsDbExpr *x = q->db_expr;
  if (!x || !x->cursor) return 0;
  step_trace("break_update_db_expr_cursor");
  dbs_errno = 0;
  if (dbs_server->slots.break_sql_cursor && dbs_sql_break_cursor(x->cursor) < 0) return record_errno();
  x->status = (x->status & ~uint32_t(QSD_EXECUTED)) | QSD_BROKEN;
  return 0;
}

int close_update_query(QsQuery *q) {
  QsDbExpr *x = q->db_expr;
  if (!x) return 0;
  step_trace("close_update_db_expr");
  int rc = close_cursor(x);
  delete x;
  q->db_expr = nullptr;
  return rc;
}
