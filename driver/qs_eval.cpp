// The driver's part of the evaluation of qpcore/qp_eval.h: its operand kinds (bind variables,
// columns of the current rows with their array elements, fixed sets, subqueries, company-number
// specifications) and leaf operators (Search, the permission check, the company-number step and
// check), define_operand, and the store services the evaluation reports through: the driver's
// evaluation context, handed to every evaluation of a db view.
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/qs_query.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

namespace {

constexpr const char *kSource = "qs_eval";

// ---- Columns of the current rows ------------------------------------------------------------------

// The place of element `index` (from 1) of an array column.
int array_element(const dbs_column *c, int32_t index, int32_t *offset) {
  if (index <= 0) {
    qs_error("Indexing only > 0 (= %d)\n", index);
    return -1;
  }
  if (index > c->dept) {
    qs_error("Error in indexing: col %s index %d\n", c->name, index);
    return -1;
  }
  *offset = (index - 1) * c->size;
  return 0;
}

// A column from its table's current row; an array column needs the element an index selects.
int column_value(QpValue *result, const QsColumnRef *ref, int32_t element) {
  const dbs_column *c = ref->column;
  const QsTable *t = ref->table;
  if (!c || !t->row_buf || t->row_state != 2) {
    result->SetNull();
    return 0;
  }
  int32_t at = 0;
  if (c->flags & DBS_COL_ARRAY) {
    if (element == 0) {
      qs_error("Wrong operation on array field '%s'\n", c->name);
      return -1;
    }
    if (array_element(c, element, &at) != 0) return -1;
  } else if (element != 0) {
    qs_error("Indexing not allowed for '%s' (arrays only)\n", c->name);
    return -1;
  }
  // Computed columns carry no digits of their own.
  return define_operand(t->row_buf + c->offset + at, c->type, c->size, result, (ref->flags & QSC_FUNC_MASK) ? nullptr : c);
}

// ---- Subqueries ---------------------------------------------------------------------------------------

int subquery_value(const QpEvalContext &cx, QpValue *result, QsQueryPart *sub) {
  QsQuery *q = qs_current();
  if (!q || !sub->view) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  int r = qp_subquery_next(q, sub);
  if (r != 0) return r;
  if (!sub->view->result) {
    result->SetNull();
    return 0;
  }
  return qp_eval_operand(cx, result, sub->view->result);
}

// ---- The hooks --------------------------------------------------------------------------------------

int eval_operand(const QpEvalContext &cx, QpValue *result, const QpOperand *o, int32_t element) {
  switch (o->kind) {
    case QpsBindVar: {
      const QpOperand *holder = static_cast<const QsBind *>(o->value.ptr)->holder;
      if (!holder) {
        result->SetNull();
        return 0;
      }
      return qp_eval_element(cx, result, holder, element);
    }
    case QpCompnrOper:
      return qp_eval_element(cx, result, static_cast<const QsCompnrSpec *>(o->value.ptr)->operand, element);
    case QpsColumn: return column_value(result, static_cast<const QsColumnRef *>(o->value.ptr), element);
    case QpsIdxCol: return qp_eval_element(cx, result, qs_plain_operand(o), element);
    case QpsFixSet: result->SetSet(static_cast<const QsFixSet *>(o->value.ptr)->rds); return 0;
    case QpsSubquery: return subquery_value(cx, result, static_cast<QsQueryPart *>(o->value.ptr));
    case QpsHavingCol: return qs_having_value(result, static_cast<const QsColumnRef *>(o->value.ptr));
    default: return QP_EVAL_UNKNOWN;
  }
}

// The type class of a driver type: 6 integers, 7 reals, 8 texts.
int type_class(int type) {
  switch (type) {
    case 4: case 5: return 7;
    case 6: case 8: case 9: return 8;
    default: return 6;
  }
}

int type_detail(const QpOperand *o) {
  o = qs_plain_operand(o);
  switch (o->kind) {
    case QpsColumn:
    case QpsHavingCol: {
      const dbs_column *c = static_cast<const QsColumnRef *>(o->value.ptr)->column;
      return c ? type_class(c->type) : 4;
    }
    case QpsBindVar: {
      const QpOperand *h = static_cast<const QsBind *>(o->value.ptr)->holder;
      switch (h ? h->kind : QpNullValue) {
        case QpString: return 8;
        case QpLong: return 6;
        case QpDouble: return 7;
        default: return 4;
      }
    }
    case QpsColList:
    case QpsCombined: return 5;
    case QpsFixSet:
    case QpsSubquery: return 4;
    case QpsCompnrTbl: return 6;
    default: return -1;
  }
}

// IN evaluates its right side into the set it searches: subqueries, fixed sets and binds holding one.
bool is_subquery(int32_t kind) { return kind == QpsSubquery || kind == QpsFixSet || kind == QpsBindVar; }

// The constants of the stream are held by binds.
bool is_constant(const QpOperand *o) {
  switch (o->kind) {
    case QpString: case QpLong: case QpDouble: return true;
    case QpsBindVar: return (static_cast<const QsBind *>(o->value.ptr)->flags & QSB_CONSTANT) != 0;
    default: return false;
  }
}

// Indexing keeps its value only with all four parts given.
bool keeps_result(const QpSubexprRec *node) {
  return node->op != QP_SELECT_ELT || (node->left && node->right && node->third && node->fourth);
}

bool tuple_parts(const QpOperand *o, const QpOperandList **parts) {
  o = qs_plain_operand(o);
  if (o->kind != QpsColList && o->kind != QpsCombined) return false;
  *parts = static_cast<const QpOperandList *>(o->value.ptr);
  return true;
}

const char *operand_name(const QpOperand *o) {
  o = qs_plain_operand(o);
  if (o->kind != QpsColumn && o->kind != QpsHavingCol) return "";
  const auto *ref = static_cast<const QsColumnRef *>(o->value.ptr);
  return ref->column ? ref->column->name : ref->name;
}

void dump_leaf(const QpNode *leaf) { qp_dump_leaf(0, const_cast<QpNode *>(leaf)); }

// 'Compnr': the table is read for the company of the specification, or for each company of its
// set in turn; at the end of the set the leaf fails and the set starts again.
int compnr_step(const QpEvalContext &cx, QsQuery *q, QpExpr *e) {
  auto *t = e->left && e->left->kind == QpsCompnrTbl ? static_cast<QsTable *>(e->left->value.ptr) : nullptr;
  auto *spec = e->right && e->right->kind == QpCompnrOper ? static_cast<QsCompnrSpec *>(e->right->value.ptr) : nullptr;
  if (!t || !spec) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  QpValue v;
  if (qp_eval_operand(cx, &v, spec->operand) != 0) return -1;
  int32_t company;
  if (v.op.kind == QpSet) {
    RDS *set = static_cast<RDS *>(v.op.value.ptr);
    std::vector<unsigned char> row(size_t(set->row_size) + 1);
    int r = set->nr_cols > 0 ? rds_next_row(set, row.data()) : -1;
    if (r < 0) return -1;
    if (r > 0) {
      rds_rewind(set);
      return 1;
    }
    company = rds_get_long(&set->cols[0], row.data());
  } else if (v.op.kind == QpLong) {
    company = v.op.value.number;
  } else {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  return qs_set_table_company(q, t, company) == 0 ? 0 : -1;
}

int eval_leaf(const QpEvalContext &cx, QpNode *, QpExpr *e) {
  QsQuery *q = qs_current();
  if (!q) return QP_EVAL_UNKNOWN;
  switch (e->op) {
    case QP_SEARCH:
      // A Search leaf reads a key search, or the rows of a DB expression.
      if (e->left && e->left->kind == QpsSrchOper) return qs_srch_next_row(q, e->left);
      if (e->left && e->left->kind == QpsDbSrch) return qs_dexpr_next_row(q, e->left);
      std::fprintf(stderr, "Should not come here %s:%d operator %d\n", kSource, __LINE__, e->op);
      return -1;
    case QP_PERM_OPER: return qs_eval_permission_check(q, e->left);
    case QP_ENDQ: return 0;  // every condition of the part held
    case QP_DBVIEW:
      if (e->left && e->left->kind == QpsTblView) return qs_view_join_next(q, static_cast<QsResultView *>(e->left->value.ptr));
      qs_illegal(kSource, __LINE__);
      return -1;
    case QP_COMPNR: return compnr_step(cx, q, e);
    case QP_COMPNR_CHK: {
      // The reader keeps a specification only before a company-number table: here it is a value.
      const QpOperand *allowed = e->right;
      if (allowed && allowed->kind == QpCompnrOper) allowed = static_cast<const QsCompnrSpec *>(allowed->value.ptr)->operand;
      return qp_compnr_check(cx, e->left, allowed);
    }
    default: return QP_EVAL_UNKNOWN;
  }
}

// ---- Store services -------------------------------------------------------------------------------------

void trace(const char *text) { qs_trace("%s", text); }
void error(const char *text) { qs_error("%s", text); }
void record_errmsg(const char *text) { qs_set_errmsg("%s", text); }
RDS **query_chain() { return qs_current() ? &qs_current()->stores : nullptr; }
int32_t query_pool() { return qs_current() ? qs_current()->pool : 0; }

}  // namespace

const RdsServices qs_eval_services = {trace,       error,         qs_set_errno, record_errmsg,
                                      query_chain, qs_trace_mask, query_pool};

const QpEvalContext qs_eval_context = {{eval_operand, eval_leaf, type_detail, is_subquery, is_constant,
                                        operand_name, dump_leaf, keeps_result, tuple_parts},
                                       &qs_eval_services};

int define_operand(const uint8_t *raw, int type, int length, QpValue *out, const dbs_column *column) {
  switch (type) {
    case 1: out->SetLong(raw[0]); return 0;
    case 2: out->SetLong(int16_t(uint16_t(raw[0] << 8 | raw[1]))); return 0;
    case 3:
    case 7:
    case 12:
      out->SetLong(int32_t(uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]));
      return 0;
    case 4:
    case 5: {
      double d;
      if (type == 4) {
        float f;
        std::memcpy(&f, raw, 4);
        d = f;
      } else {
        std::memcpy(&d, raw, 8);
      }
      out->SetDouble(d, uint8_t(column ? column->diga : 0xFF));
      return 0;
    }
    case 6:
    case 8:
    case 9: out->SetText(reinterpret_cast<const char *>(raw), size_t(length > 0 ? length : 0)); return 0;
    default: std::fprintf(stderr, "Undefined type %d in define_operand\n", type); return -1;
  }
}

int qp_subquery_next(QsQuery *q, QsQueryPart *sub) {
  // A fixed subquery fetches its result once; any other takes the next row each time.
  if ((sub->flags & QSP_FIXED) && (sub->flags & QSP_FETCHED)) return 0;
  // Any other is evaluated anew for the rows it is asked for.
  if (!(sub->flags & QSP_FIXED) && sub->view->state > 2) sub->view->state = 2;
  int r = qs_view_next(q, sub->view);
  if (r < 0) return -1;
  if (sub->flags & QSP_FIXED) sub->flags |= QSP_FETCHED;
  if (r == 1 && (sub->flags & QSP_EVALUATED)) return 0;
  return r;
}
