// The shell's part of the evaluation of qpcore/qp_eval.h: its operand kinds (columns of the
// current rows of db_views, group values, subquery results, company-number tables) and leaf
// operators (db_view rows, company-number steps and checks, subquery values), in the shell's
// evaluation context with the query processor's services.
#include <cstring>

#include "dbc/dd.h"
#include "qpcore/qp_eval.h"
#include "qpcore/qp_rds.h"
#include "queryproc/qp_fetch.h"
#include "queryproc/qp_iface.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

namespace {

QpTable *compnr_table(const QpOperand *o) {
  return o && o->kind == QpcCompnrTbl ? static_cast<QpTable *>(o->value.ptr) : nullptr;
}
QpCompnrOperRec *compnr_condition(const QpOperand *o) {
  return o && o->kind == QpCompnrOper ? static_cast<QpCompnrOperRec *>(o->value.ptr) : nullptr;
}

int illegal(int line) {
  qp_illegal_condition("qp_expr.c", line);
  return -1;
}

// A column's value in the current row of the db_view that took its table (NULL without one).
int column_value(const QpEvalContext &cx, QpValue *result, const QpColRef *ref, int32_t element) {
  const dd_column *c = ref ? ref->column : nullptr;
  QpDbView *v = c && ref->table ? ref->table->view : nullptr;
  int at = v ? qp_out_col_index(v, ref, 0) : -1;
  if (at < 0) return illegal(__LINE__);
  const QpOutCol &out = v->out_cols[at];
  if (out.state != 1 || !out.value) {
    result->SetNull();
    return 0;
  }
  int32_t depth = c->depth > 1 ? c->depth : 1, index = element > 0 ? element : 1;
  if (index > depth) {
    qp_error("Error in indexing: col %s index %d\n", c->name, int(index));
    return -1;
  }
  bool text = c->type == DD_STRING || c->type == DD_MBSTRING;
  int digits = c->u.domain && !text && c->type != DD_COMBINED ? c->u.domain->diga : 255;
  return vdbcol_to_iqcol(cx, 0, text ? c->size : digits, c->type, result,
                         out.value + size_t(index - 1) * c->size);
}

// A group column of the group row that the view being finished holds.
int group_value(QpValue *result, const QpHavingCol *h) {
  QpEvalView *v = qp_group_view();
  if (!v || !v->rds) return illegal(__LINE__);
  int func = h->aggregate ? qp_col_aggregate_code(h->aggregate, h->column) : 0;
  for (int i = 0; i < v->nr_cols; ++i) {
    const QpOutCol &c = v->cols[i];
    if (c.column != h->column || c.func != func) continue;
    const rds_col &col = v->rds->cols[c.store_col];
    if (qp_value_state(col.state) != 1) {
      result->SetNull();
      return 0;
    }
    int32_t size = int32_t(col.size) * (col.dept > 1 ? col.dept : 1);
    result->text.assign(size_t(size) + 1, 0);
    if (rds_col_to_operand_into(v->rds, c.store_col, v->row, &result->op, &result->number, result->text.data(), size + 1) != 0)
      return -1;
    return 0;
  }
  return illegal(__LINE__);
}

QpEvalView *view_of(const QpOperand *o) {
  auto *q = static_cast<QpQuery *>(o->value.ptr);
  return q ? static_cast<QpEvalView *>(q->result) : nullptr;
}

// A subquery's own view: fetched (every time, or once per execution) and its result taken: 0,
// 1 when it delivers nothing, -1.
int subquery_view_value(QpValue *result, const QpOperand *o) {
  QpEvalView *v = view_of(o);
  if (!v) return illegal(__LINE__);
  int r = 0;
  if (!(v->flags & QPE_ONCE)) {
    r = qp_view_fetch(v);
    qp_view_reset(v);
  } else if (!(v->flags & QPE_EVALUATED)) {
    r = qp_view_fetch(v);
    v->flags |= QPE_EVALUATED;
  }
  if (r != 0) return r;
  int kind = int(v->flags & QPE_KIND);
  if (kind != 1 && kind != 2) return illegal(__LINE__);
  result->Refer(v->result);
  return 0;
}

int eval_operand(const QpEvalContext &cx, QpValue *result, const QpOperand *o, int32_t element) {
  switch (o->kind) {
    case QpcCol: return column_value(cx, result, static_cast<const QpColRef *>(o->value.ptr), element);
    case QpcHaving: return group_value(result, static_cast<const QpHavingCol *>(o->value.ptr));
    case QpcSubquery: {
      // Evaluated by its own view, whose 'QpcSubQueryExpr' leaf came before.
      QpEvalView *v = view_of(o);
      if (!v) return illegal(__LINE__);
      result->Refer(v->result);
      return 0;
    }
    case QpcSubqView: return subquery_view_value(result, o);
    default: break;
  }
  if (QpTable *t = compnr_table(o)) {
    // A company-number table stands for the company number it is read for now.
    if (!t->compnr) return illegal(__LINE__);
    result->SetLong(t->compnr->compnr);
    return 0;
  }
  return QP_EVAL_UNKNOWN;
}

// 'Compnr': the next company number of the condition's set, or its one value, becomes the
// table's current number; at the end of the set the leaf fails.
int compnr_step(const QpEvalContext &cx, QpExpr *e) {
  QpTable *t = compnr_table(e->left);
  QpCompnrOperRec *c = compnr_condition(e->right);
  if (!t || !c || !t->compnr) {
    qp_illegal_condition("qp_expr.c", __LINE__);
    return -1;
  }
  if (c->numbers) {
    unsigned char row[4];
    int r = rds_next_row(c->numbers, row);
    if (r < 0) return -1;
    if (r > 0) return 1;
    t->compnr->compnr = uint16_t(row[2] << 8 | row[3]);
    return 0;
  }
  QpValue v;
  if (qp_eval_operand(cx, &v, c->operand) != 0) return -1;
  if (v.op.kind != QpLong) {
    qp_illegal_condition("qp_expr.c", __LINE__);
    return -1;
  }
  t->compnr->compnr = uint16_t(v.op.value.number);
  return 0;
}

// 'CompnrChk': the company number on the left against the condition's specification, number or set.
int compnr_check(const QpEvalContext &cx, QpExpr *e) {
  QpCompnrOperRec *c = compnr_condition(e->right);
  if (!c) {
    qp_illegal_condition("qp_expr.c", __LINE__);
    return -1;
  }
  return qp_compnr_check(cx, e->left, c->operand);
}

int eval_leaf(const QpEvalContext &cx, QpNode *, QpExpr *e) {
  switch (e->op) {
    case QP_DBVIEW:
      if (!e->left || e->left->kind != QpcDbView) return illegal(__LINE__);
      return qp_dbview_fetch(static_cast<QpDbView *>(e->left->value.ptr));
    case QP_COMPNR: return compnr_step(cx, e);
    case QP_SUBQUERY_EXPR: {
      // The subquery's value for the conditions after it; they decide on a NULL or an empty set
      // (an OR may hold without it).
      QpValue value;
      return qp_eval_operand(cx, &value, e->left) < 0 ? -1 : 0;
    }
    case QP_COMPNR_CHK: return compnr_check(cx, e);
    default: return QP_EVAL_UNKNOWN;
  }
}

const dd_column *column_of(const QpOperand *o) {
  if (o->kind == QpcCol) {
    const auto *r = static_cast<const QpColRef *>(o->value.ptr);
    return r ? r->column : nullptr;
  }
  if (o->kind == QpcHaving) {
    const auto *h = static_cast<const QpHavingCol *>(o->value.ptr);
    return h && h->column ? h->column->column : nullptr;
  }
  return nullptr;
}

int type_detail(const QpOperand *o) {
  if (o->kind == QpcSubqView || o->kind == QpcDbView) return 4;
  if (o->kind == QpcHaving && static_cast<const QpHavingCol *>(o->value.ptr)->aggregate == QPA_COUNT) return 6;
  if (o->kind != QpcCol && o->kind != QpcHaving) return -1;
  const dd_column *c = column_of(o);
  return c ? qp_dbtype_class(c->type) : 6;  // a column reference without column counts rows
}

const char *operand_name(const QpOperand *o) {
  const dd_column *c = column_of(o);
  return c ? c->name : "";
}

void dump_leaf(const QpNode *leaf) { qp_dump_leaf(leaf, 0); }

}  // namespace

const QpEvalContext &qp_shell_context() {
  static const QpEvalContext context = [] {
    QpEvalContext c{qp_default_hooks(), &qp_shell_services};
    c.hooks.eval_operand = eval_operand;
    c.hooks.eval_leaf = eval_leaf;
    c.hooks.type_detail = type_detail;
    c.hooks.operand_name = operand_name;
    c.hooks.dump_leaf = dump_leaf;
    return c;
  }();
  return context;
}
