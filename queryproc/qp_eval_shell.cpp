// The shell's part of the evaluation of qpcore/qp_eval.h: its operand kinds and leaf operators,
// installed into the one hook table with the query processor's services. The company-number
// step and check are here; the db_view rows, group values and subquery results come with the
// views of the fetch loop.
#include <cstring>

#include "dbc/dd.h"
#include "qpcore/qp_eval.h"
#include "queryproc/qp_iface.h"
#include "rds/rds.h"

namespace {

QpTable *compnr_table(const QpOperand *o) {
  return o && o->kind == QpcCompnrTbl ? static_cast<QpTable *>(o->value.ptr) : nullptr;
}
QpCompnrOperRec *compnr_condition(const QpOperand *o) {
  return o && o->kind == QpCompnrOper ? static_cast<QpCompnrOperRec *>(o->value.ptr) : nullptr;
}

int eval_operand(QpValue *result, const QpOperand *o, int32_t) {
  if (QpTable *t = compnr_table(o)) {
    // A company-number table stands for the company number it is read for now.
    if (!t->compnr) {
      qp_illegal_condition("qp_expr.c", __LINE__);
      return -1;
    }
    result->SetLong(t->compnr->compnr);
    return 0;
  }
  return QP_EVAL_UNKNOWN;
}

// 'Compnr': the next company number of the condition's set, or its one value, becomes the
// table's current number; at the end of the set the leaf fails.
int compnr_step(QpExpr *e) {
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
  if (qp_eval_operand(&v, c->operand) != 0) return -1;
  if (v.op.kind != QpLong) {
    qp_illegal_condition("qp_expr.c", __LINE__);
    return -1;
  }
  t->compnr->compnr = uint16_t(v.op.value.number);
  return 0;
}

// 'CompnrChk': the company number on the left against the condition's specification, number or set.
int compnr_check(QpExpr *e) {
  QpCompnrOperRec *c = compnr_condition(e->right);
  if (!c) {
    qp_illegal_condition("qp_expr.c", __LINE__);
    return -1;
  }
  return qp_compnr_check(e->left, c->operand);
}

int eval_leaf(QpNode *, QpExpr *e) {
  switch (e->op) {
    case QP_COMPNR: return compnr_step(e);
    case QP_COMPNR_CHK: return compnr_check(e);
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

void qp_eval_install() {
  qp_eval_hooks.eval_operand = eval_operand;
  qp_eval_hooks.eval_leaf = eval_leaf;
  qp_eval_hooks.type_detail = type_detail;
  qp_eval_hooks.operand_name = operand_name;
  qp_eval_hooks.dump_leaf = dump_leaf;
}
