// The walk of an evaluation view over its evaluation list: the explicit stack, the path pushed
// down a node's lists, the retry after a leaf that fails and the unwind after a complete row;
// and the rows of db_views, requested from their drivers batch by batch.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/db_errors.h"
#include "base/services.h"
#include "base/sql_trace_bits.h"
#include "dbc/vdb_layer.h"
#include "qpcore/qp_eval.h"
#include "queryproc/qp_fetch.h"
#include "queryproc/qp_parse.h"
#include "rds/rds.h"

namespace {

const QpExpr *expr_of(const QpNode *n) { return n && (n->flags & QPN_LEAF) ? static_cast<const QpExpr *>(n->child) : nullptr; }
int op_of(const QpNode *n) {
  const QpExpr *e = expr_of(n);
  return e ? e->op : 0;
}
QpDbView *dbview_of(const QpNode *n) {
  const QpExpr *e = expr_of(n);
  return e && e->left && e->left->kind == QpcDbView ? static_cast<QpDbView *>(e->left->value.ptr) : nullptr;
}
QpQuery *subquery_of(const QpNode *n) {
  const QpExpr *e = expr_of(n);
  return e && e->left && e->left->kind == QpcSubqView ? static_cast<QpQuery *>(e->left->value.ptr) : nullptr;
}
QpCompnrOperRec *compnr_of(const QpNode *n) {
  const QpExpr *e = expr_of(n);
  return e && e->right && e->right->kind == QpCompnrOper ? static_cast<QpCompnrOperRec *>(e->right->value.ptr) : nullptr;
}

bool rows_remain(const QpDbView *v) { return v->reply_state == QPRP_ROWS || v->reply_state == QPRP_LAST_ROWS; }
bool subquery_rows_remain(const QpQuery *q) {
  const auto *ev = q ? static_cast<const QpEvalView *>(q->result) : nullptr;
  for (const QpDbView *d = ev ? ev->db_views : nullptr; d; d = d->next)
    if (rows_remain(d)) return true;
  return false;
}
// A company-number step whose set still has numbers; a used-up set is rewound.
bool numbers_remain(const QpNode *n) {
  QpCompnrOperRec *c = compnr_of(n);
  if (!c || !c->numbers) return false;
  if (!rds_at_end(c->numbers)) return true;
  rds_rewind(c->numbers);
  return false;
}

// Leaves that produce rows or values for the rest of the list: db_views, company numbers,
// subqueries.
bool row_source(const QpNode *n) {
  int op = op_of(n);
  return op == QP_DBVIEW || op == QP_COMPNR || op == QP_SUBQUERY_EXPR;
}
bool holds_row_source(const QpNode *list) {
  for (const QpNode *n = list; n; n = n->next)
    if ((n->flags & QPN_LEAF) ? row_source(n) : holds_row_source(static_cast<const QpNode *>(n->child))) return true;
  return false;
}
// A list without row sources is decided as a whole: trying the other members of an OR after one
// held would deliver the same row again for each member that holds.
bool decided_whole(const QpNode *n) {
  return !(n->flags & QPN_LEAF) && !holds_row_source(static_cast<const QpNode *>(n->child));
}
// Where evaluation goes on after a list decided as a whole: the continuation its leaves have
// outside it (an AND list through its last member, any other through its first).
QpNode *exit_of(const QpNode *list) {
  const QpNode *m = list;
  if ((list->flags & 0x7) == QPN_AND)
    while (m->next) m = m->next;
  return (m->flags & QPN_LEAF) ? m->continuation : exit_of(static_cast<const QpNode *>(m->child));
}

QpNode *top(const QpEvalView *v) { return v->stack_top > v->stack_base ? v->stack_top[-1] : nullptr; }
void pop(QpEvalView *v) { *--v->stack_top = nullptr; }

}  // namespace

// --- the stack ---------------------------------------------------------------------------------------
int qp_tree_depth(const QpNode *n) {
  if (!n) return 0;
  if (n->flags & QPN_LEAF) return 1 + qp_tree_depth(n->next);
  return 1 + std::max(qp_tree_depth(n->next), qp_tree_depth(static_cast<const QpNode *>(n->child)));
}

int qp_stack_push(QpEvalView *v, QpNode *n) {
  SqlId *id = qp_current();
  int32_t pool = id ? id->eval_pool : 0;
  if (!v->stack_base) {
    int32_t size = std::max(qp_tree_depth(v->root), 1);
    v->stack_base = static_cast<QpNode **>(qp_alloc(pool, int32_t(sizeof(QpNode *)) * size));
    if (!v->stack_base) return -1;
    v->stack_top = v->stack_base;
    v->stack_size = size;
  }
  if (v->stack_top < v->stack_base || v->stack_top > v->stack_base + v->stack_size) {
    qp_error("Stack overflow [QueryId = %ld]", long(id ? id->qid : 0));
    return -1;
  }
  if (v->stack_top == v->stack_base + v->stack_size) {
    int32_t size = v->stack_size + 32;
    auto **grown = static_cast<QpNode **>(qp_alloc(pool, int32_t(sizeof(QpNode *)) * size));
    if (!grown) return -1;
    std::copy(v->stack_base, v->stack_top, grown);
    v->stack_top = grown + (v->stack_top - v->stack_base);
    v->stack_base = grown;
    v->stack_size = size;
  }
  *v->stack_top++ = n;
  return 0;
}

void qp_stack_clear(QpEvalView *v) {
  if (!v->stack_base) return;
  std::fill(v->stack_base, v->stack_base + v->stack_size, nullptr);
  v->stack_top = v->stack_base;
}

void qp_view_reset(QpEvalView *v) {
  v->state = 2;
  qp_stack_clear(v);
  if (v->flags & QPE_KEEP_VIEWS) return;
  for (QpNode *n = v->root; n; n = n->next)
    if (QpDbView *d = dbview_of(n)) qp_dbview_reset(d);
}

// --- the walk ----------------------------------------------------------------------------------------
int qp_view_push_path(QpEvalView *v, QpNode *n) {
  for (;;) {
    if (!n) {
      qp_illegal_condition("qc_eval.c", __LINE__);
      qp_view_unwind(v);
      return 0;
    }
    if (op_of(n) == QP_ENDQ) {
      if ((v->flags & (QPE_SORTED | QPE_GROUPED | QPE_MATERIALISED)) && qp_view_group_values(v) < 0) return -1;
      qp_view_unwind(v);
      return 1;
    }
    if (QpDbView *d = op_of(n) == QP_DBVIEW ? dbview_of(n) : nullptr) qp_dbview_reset(d);
    if (qp_stack_push(v, n) < 0) return -1;
    if ((n->flags & QPN_LEAF) || decided_whole(n)) return 0;
    n = static_cast<QpNode *>(n->child);
  }
}

int qp_view_retry(QpEvalView *v) {
  while (QpNode *n = top(v)) {
    switch (op_of(n)) {
      case QP_DBVIEW: {
        QpDbView *d = dbview_of(n);
        QpTable *first = d && d->tables ? d->tables[0] : nullptr;
        bool allowed = d && (d->flags & QPDV_ALLOWED_COMPNRS) && first && first->compnr && first->compnr->kind == 3;
        if (d && (rows_remain(d) || allowed)) return 0;
        break;
      }
      case QP_COMPNR:
        if (numbers_remain(n)) return 0;
        break;
      case QP_SUBQUERY_EXPR:
        if (subquery_rows_remain(subquery_of(n))) return 0;
        break;
      default: break;
    }
    pop(v);
    if ((n->flags & (QPN_OR | 0x4)) && n->next) return qp_view_push_path(v, n->next) < 0 ? -1 : 0;
  }
  return 0;
}

void qp_view_unwind(QpEvalView *v) {
  while (QpNode *n = top(v)) {
    int op = op_of(n);
    if (op == QP_DBVIEW) return;
    if (op == QP_COMPNR && numbers_remain(n)) return;
    if (op == QP_SUBQUERY_EXPR && subquery_rows_remain(subquery_of(n))) return;
    pop(v);
  }
  v->state = 4;
}

int qp_view_walk(QpEvalView *v) {
  if (!v->root) {
    qp_illegal_condition("qc_eval.c", __LINE__);
    return -1;
  }
  for (;;) {
    QpNode *n = top(v);
    if (!n) {
      if (v->flags & QPE_EXHAUSTED) v->state = 4;
      return 1;
    }
    int r;
    QpNode *next;
    if (n->flags & QPN_LEAF) {
      r = eval_expression(qp_shell_context(), n);
      next = n->continuation;
    } else if (decided_whole(n)) {
      r = qp_eval_cond_tree(qp_shell_context(), static_cast<QpNode *>(n->child));
      next = exit_of(static_cast<QpNode *>(n->child));
    } else {
      if (qp_view_push_path(v, static_cast<QpNode *>(n->child)) != 0) return -1;
      continue;
    }
    if (r < 0) return -1;
    if (r == 0) {
      int pushed = qp_view_push_path(v, next);
      if (pushed < 0) return -1;
      if (pushed == 1) return 0;
      continue;
    }
    if (qp_view_retry(v) < 0) return -1;
  }
}

// --- rows of db_views --------------------------------------------------------------------------------
namespace {

// At most so many rounds of dictionaries that a driver misses for one request.
constexpr int kMissingRounds = 16;

// One request of rows: the dictionaries the driver misses are sent and the rows asked again.
// 0 with rows in the store, 1 with none, -1.
int request_rows(QpDbView *v, const char *label) {
  std::vector<DbpMissingTable> missing;
  for (int round = 0;; ++round) {
    if (!v->session || qp_view_message(v->session, v, &missing) != 0) {
      qp_record_errno(vdb_errno ? vdb_errno : VDB_E_ILLEGAL_STATE);
      return -1;
    }
    if (missing.empty()) break;
    if (round == kMissingRounds) {  // a driver that never takes them: no endless exchange
      qp_record_errno(513);
      return -1;
    }
    if (dbc_send_dd(missing.data(), v->session->connection, int(missing.size()), -1) != 0) {
      qp_record_errno(vdb_errno);
      return -1;
    }
    if (v->reply_state == QPRP_ERROR) {
      v->reply_state = QPRP_DONE;
      return -1;
    }
    rds_reset(v->rds_out, 1);
  }
  if (v->reply_state == QPRP_ERROR) {
    v->reply_state = QPRP_DONE;
    return -1;
  }
  if (qp_trace_mask() & SQL_TRACE_PACKETS) {
    qp_trace_printf(0, "%s", label);
    rds_info(v->rds_out);
  }
  rds_rewind(v->rds_out);
  return v->rds_out->tot_entry == 0 ? 1 : 0;
}

}  // namespace

int qp_dbview_fetch(QpDbView *v) {
  if (!v->session && !(v->flags & QPDV_ALLOWED_COMPNRS) && qp_view_attach_first(v) < 0) return -1;
  return qp_dbview_next(v);
}

int qp_dbview_next(QpDbView *v) {
  if (!v->rds_out || !v->row_buf) {
    qp_illegal_condition("qc_eval.c", __LINE__);
    return -1;
  }
  if (v->reply_state == QPRP_NONE) {
    if (v->flags & QPDV_ALLOWED_COMPNRS) {
      int r = qp_eval_compnr_set(v);
      if (r != 0) return r;
    }
    if (v->in_groups) {
      int r = qp_fill_in_store(v);
      if (r != 0) return r;
    }
    if (int r = request_rows(v, "After fetch(1)\n"); r != 0) return r;
  } else if (rds_at_end(v->rds_out)) {
    if (v->reply_state == QPRP_LAST_ROWS) {
      v->reply_state = QPRP_NONE;
      return 1;
    }
    rds_reset(v->rds_out, 1);
    if (int r = request_rows(v, "After fetch(2)\n"); r != 0) return r;
  }
  int r = rds_next_row(v->rds_out, v->row_buf);
  if (r != 0) return r < 0 ? -1 : 1;
  for (int i = 0; i < v->out_count; ++i)
    v->out_cols[i].state = uint8_t(qp_value_state(v->rds_out->cols[v->out_cols[i].store_col].state));
  return 0;
}
