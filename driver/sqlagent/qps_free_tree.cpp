// Frees converted trees bottom up; an operator or operand kind that no conversion makes stops
// the driver.
#include "driver/sqlagent/qps_free_tree.h"

#include "base/al_mem.h"
#include "driver/sqlagent/qps_records.h"
#include "driver/sqlagent/qps_subquery.h"
#include "sql/core/sql_trace.h"

// Releases query-processor trees by following ownership: node lists lead to leaf expressions,
// those to operands, and an operand to whatever its kind says it holds, down to a whole subquery
// select, where a node list starts again. Contents are freed first and the block that points at
// them last, since the pointers lie in that block. The last function frees nothing; it looks up
// the table of a column operand.
#define FREE_MODULE "RowSource\\RSQDBFetch\\SQLfreeQPtree"

namespace {

void FreeBind(QPSBindVar *b) {
  if (b->data) al_free(b->data);
  al_free(b);
}

}  // namespace

void qps_free_node_list(QpNode *node) {
  while (node) {
    // The link is read before the node is freed, as the block cannot be read afterwards.
    QpNode *next = node->next;
    if (node->flags & QPN_LEAF) qps_free_expr(static_cast<QpExpr *>(node->child));
    else qps_free_node_list(static_cast<QpNode *>(node->child));
    al_free(node);
    node = next;
  }
}

void qps_free_expr(QpExpr *e) {
  if (!e) return;
  switch (e->op) {
    // Operators 15 and 16 carry their one operand on the right, 19 and 54 on the left; the other
    // side is left alone.
    case 15:
    case 16: qps_free_operand(e->right); break;
    case 19:
    case 54: qps_free_operand(e->left); break;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 13: case 14: case 17: case 20: case 21: case 22: case 24: case 111: case 112:
      qps_free_operand(e->left);
      qps_free_operand(e->right);
      break;
    default: SQLInternalError(FREE_MODULE, __LINE__, "Unexpected operator %d", int(e->op));
  }
  al_free(e);
}

void qps_free_arith(QpSubexprRec *e) {
  if (!e) return;
  switch (e->op) {
    case 111: case 150: case 151: case 152: case 153: case 154: case 155: case 156:
      qps_free_operand(e->left);
      qps_free_operand(e->right);
      break;
    case 158:
      qps_free_operand(e->left);
      qps_free_operand(e->right);
      qps_free_operand(e->third);
      qps_free_operand(e->fourth);
      break;
    default: SQLInternalError(FREE_MODULE, __LINE__, "Unexpected operator %d", int(e->op));
  }
  al_free(e);
}

void qps_free_operand(QpOperand *o) {
  if (!o) return;
  switch (o->kind) {
    case QpsColumn:
    // Just the column record goes here; the table it points at belongs to the select's chain,
    // which qps_free_select releases.
    case QpsHavingCol: al_free(o->value.ptr); break;
    case QpSubexpr: qps_free_arith(static_cast<QpSubexprRec *>(o->value.ptr)); break;
    case 0:
    case QpLong:
    case QpNullValue: break;
    case QpsSubquery: qps_free_select(static_cast<QPSSubquery *>(o->value.ptr)); break;
    case QpsCombined:
      for (auto *l = static_cast<QpOperandList *>(o->value.ptr); l;) {
        QpOperandList *next = l->next;
        qps_free_operand(l->operand);
        al_free(l);
        l = next;
      }
      break;
    case QpsBindVar: FreeBind(qps_bind_of(o)); break;
    case QpsFixSet: {
      auto *set = static_cast<QPSFixSet *>(o->value.ptr);
      // The values of these binds lie in the set's element array, so FreeBind takes the records
      // with their data blocks and the array goes once, below.
      for (int32_t i = 0; i < set->set.count; ++i) FreeBind(set->binds[i]);
      if (set->binds) al_free(set->binds);
      if (set->set.elements) al_free(set->set.elements);
      al_free(set);
      break;
    }
    default: SQLInternalError(FREE_MODULE, __LINE__, "Unexpected operand type %d", int(o->kind));
  }
  al_free(o);
}

void qps_free_select(QPSSubquery *s) {
  if (!s) return;
  for (int32_t i = 0; i < s->part.n_out; ++i) qps_free_operand(s->part.out[i]);
  if (s->part.out) al_free(s->part.out);
  for (QsTable *t = s->part.tables; t;) {
    QsTable *next = t->next;
    al_free(t);  // the head of its QPSTable
    t = next;
  }
  qps_free_node_list(s->part.where);
  if (s->part.hints) qp_hints_free(s->part.hints);
  al_free(s);
}

const QsTable *qps_operand_table(const QpOperand *o) {
  if (o && o->kind == QpsCombined) {
    const auto *l = static_cast<const QpOperandList *>(o->value.ptr);
    // A row of exactly one part stands for that part; an empty row or one of two parts gives null.
    o = l && !l->next ? l->operand : nullptr;
  }
  if (!o || o->kind != QpsColumn) return nullptr;
  return static_cast<const QsColumnRef *>(o->value.ptr)->table;
}
