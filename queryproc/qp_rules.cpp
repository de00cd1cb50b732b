// The predicate and clause rules: what may stand in WHERE and HAVING, type classes, IN sets,
// company-number specifications, key tuples, GROUP BY, ORDER BY, HAVING, hints, and the
// retry-point condition of WITH RETRY.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

namespace {
// Checks and reshapes what the grammar's actions hand over, working on the current query in qp_ps
// and allocating from the current statement's pool. Problems are reported through qp_error where
// they are found, and builders such as qp_group_item then return null. Comparisons pass through
// qp_finish_comparison, which may rewrite the expression in place. Reference predicates first
// collect their parts in qp_ps and are then built by qp_reference_predicate, which also notes the
// join dependencies. The retry condition is generated from the ORDER BY items, and its value
// operands are refilled later from the current row by qp_fill_retry_values.
int32_t pool() { return qp_pool(); }

const char *class_name(int c) {
  switch (c) {
    case 2: return "[STRING]";
    case 3: return "[NUMBER]";
    case 4: return "[UNKNOWN]";
    case 5: return "[COMBINED]";
    default: return "??";
  }
}

// Folds the dictionary type into the classes that qp_type_class uses: 2 text, 3 number, 5
// combined. Types not listed, dates and enums among them, count as numbers.
int column_class(const dd_column *c) {
  if (!c) return 3;  // the row-count column
  switch (c->type) {
    case DD_STRING: case DD_MBSTRING: case DD_RAW: return 2;
    case DD_COMBINED: return 5;
    default: return 3;
  }
}

const char *column_part(const dd_column *c) {
  const char *dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

QpColRef *col_of(const QpOperand *o) {
  return o && o->kind == QpcCol ? static_cast<QpColRef *>(o->value.ptr) : nullptr;
}
// The components of a combined operand: a tuple's elements, a combined column's parts (its head,
// the combined column itself, is no component).
const QpOperandList *components(const QpOperand *o) {
  auto *list = static_cast<const QpOperandList *>(o->value.ptr);
  return o->kind == QpcCombCol && list ? list->next : list;
}
bool is_compnr_operand(const QpOperand *o) {
  QpColRef *r = col_of(o);
  return r && r->column && std::strcmp(column_part(r->column), "_compnr") == 0;
}
}  // namespace

// Maps an operator to its negation, and applying it twice gives the operator back: NOT a > 5
// becomes a <= 5, and NOT a <= 5 becomes a > 5. An operator without an opposite here comes back
// unchanged, so the result alone does not tell a caller that nothing was negated.
int qp_complement(int op) {
  switch (op) {
    case QP_EQ: return QP_NE;
    case QP_NE: return QP_EQ;
    case QP_GT: return QP_LE;
    case QP_LE: return QP_GT;
    case QP_GE: return QP_LT;
    case QP_LT: return QP_GE;
    case QP_XGT: return QP_XLE;
    case QP_XLE: return QP_XGT;
    case QP_XGE: return QP_XLT;
    case QP_XLT: return QP_XGE;
    case QP_IN: return QP_NOT_IN;
    case QP_NOT_IN: return QP_IN;
    case QP_LIKE: return QP_NOT_LIKE;
    case QP_NOT_LIKE: return QP_LIKE;
    case QP_ALIKE: return QP_NOT_ALIKE;
    case QP_NOT_ALIKE: return QP_ALIKE;
    case QP_BETWEEN: return QP_NOT_BETWEEN;
    case QP_NOT_BETWEEN: return QP_BETWEEN;
    case QP_INRANGE: return QP_NOT_INRANGE;
    case QP_NOT_INRANGE: return QP_INRANGE;
    case QP_EXISTS: return QP_NOT_EXISTS;
    case QP_NOT_EXISTS: return QP_EXISTS;
    default: return op;
  }
}

// Class 4 means not known yet, as for a missing operand or a host variable of neither type 2 nor
// 3, and qp_check_operand_types lets it pass. COUNT is a number whatever column it counts.
int qp_type_class(const QpOperand *o) {
  if (!o) return 4;
  switch (o->kind) {
    case QpString: return 2;
    case QpLong: case QpDouble: case QpEnum: return 3;
    case QpcCol: return column_class(col_of(o)->column);
    case QpcHaving: {
      auto *h = static_cast<QpHavingCol *>(o->value.ptr);
      return h->aggregate == QPA_COUNT ? 3 : column_class(h->column ? h->column->column : nullptr);
    }
    case QpcHostvar: {
      auto *v = static_cast<QpHostVar *>(o->value.ptr);
      return v->type == 2 ? 2 : v->type == 3 ? 3 : 4;
    }
    case QpSubexpr: {
      int c = static_cast<QpSubexprRec *>(o->value.ptr)->type_class;
      // Sub-expression records can carry further classes, which are folded here: 6 and 7 to
      // number, 8 and 9 to text. Others pass through, including the 1 that make_sub_expr stores
      // after a type error.
      return c == 6 || c == 7 ? 3 : c == 8 || c == 9 ? 2 : c;
    }
    case QpcCombCol: case QpcCombined: return 5;
    default: return 4;
  }
}

// --- clause rules --------------------------------------------------------------------------------
static bool allowed(int id) {
  SqlId *s = qp_current();
  // The clause of the current statement picks the token table: 1 is WHERE, 2 is HAVING. Outside
  // these two, or with no statement, the call is reported as an illegal condition and the token is
  // refused.
  int clause = s ? s->clause : 0;
  if (clause == 1) return qp_token_in_where(id);
  if (clause == 2) return qp_token_in_having(id);
  qp_illegal_condition("qc_check.c", __LINE__);
  return false;
}

int qp_check_operand(QpOperand *operand) {
  if (!operand) return 0;
  if (allowed(operand->kind)) return 1;
  SqlId *s = qp_current();
  qp_error(s && s->clause == 2 ? "Operand %s not allowed in HAVING" : "Operand %s not allowed in WHERE",
           qp_token_name(operand->kind));
  return 0;
}

int qp_check_operator(int op) {
  if (allowed(op)) return 1;
  qp_error("Operator %s not allowed in WHERE", qp_token_name(op));
  return 0;
}

int qp_check_operand_types(QpOperand *left, QpOperand *right) {
  if (!left || !right) return -1;
  // Two passes, so that an enum constant is resolved on either side: first the right operand
  // against the left, then the reverse. A constant compared with an enum or set column that has a
  // domain must come from that domain.
  for (int pass = 0; pass < 2; ++pass) {
    QpOperand *e = pass ? left : right, *other = pass ? right : left;
    if (e->kind != QpEnum) continue;
    auto *ev = static_cast<QpEnumValue *>(e->value.ptr);
    QpColRef *c = col_of(other);
    if (c && c->column && (c->column->type == DD_ENUM || c->column->type == DD_SET) && c->column->u.domain &&
        c->column->u.domain != ev->domain) {
      char a[40], b[40];
      qp_error("Incompatible domains %s and %s (column %s)\n", domain_full_name(a, ev->domain),
               domain_full_name(b, c->column->u.domain), c->column->name);
      return -1;
    }
    // The number is read out before value is overwritten with it, since value also holds the
    // pointer to the enum record. From here on the operand is a plain integer, so the class check
    // below sees 3 for it.
    int32_t v = ev->value;
    e->kind = QpLong;
    e->value.number = v;
  }
  int a = qp_type_class(left), b = qp_type_class(right);
  if (a == 5 && b == 5) {
    // Component by component; the shorter list ends the check.
    for (const QpOperandList *l = components(left), *r = components(right); l && r; l = l->next, r = r->next)
      if (qp_check_operand_types(l->operand, r->operand) < 0) return -1;
    return 0;
  }
  if (a == 4 || b == 4 || a == b) return 0;
  if (a == 5 || b == 5) {
    qp_error("Type mismatch: combined and non-combined");
    return -1;
  }
  qp_error("Type incompatibility: %s and %s", class_name(a), class_name(b));
  return -1;
}

int qp_check_subscript(const QpSubexprRec *part, const QpOperand *operand) {
  const QpColRef *ref = col_of(operand);
  const dd_column *c = ref ? ref->column : nullptr;
  const char *name = c ? c->name : "";
  bool array = c && (c->flags & DDC_ARRAY);
  int cls = qp_type_class(operand);
  if (cls == 4) return cls;  // a value of no known type yet
  // A text is cut (start, [element,] [; length]); any other value gives one element.
  if (cls == 2) {
    if (part->third && !array) {
      qp_error("Subscript for non-array column (%s) not allowed", name);
      return 0;
    }
    return cls;
  }
  if (part->third || part->fourth) {
    qp_error("Substring for non-string column (%s) not allowed", name);
    return 0;
  }
  if (!array) {
    qp_error("Subscript for non-array column (%s) not allowed", name);
    return 0;
  }
  return cls;
}

// Builds a binary operation or, with a null right operand, a unary one, and takes its class from
// the left operand. A left operand of the wrong class for the operator is reported, yet the node
// is still returned, with class 1, so that parsing can go on. Null comes back after a failed
// allocation.
QpOperand *make_sub_expr(int op, QpOperand *left, QpOperand *right) {
  auto *r = qp_new<QpSubexprRec>(pool());
  QpOperand *o = qp_new_operand(QpSubexpr);
  if (!r || !o) return nullptr;
  r->op = uint8_t(op);
  r->left = left;
  r->right = right;
  int a = qp_type_class(left);
  r->type_class = a;
  if (right) {
    int b = qp_type_class(right);
    if (a != b && a != 4 && b != 4) qp_error("Type incompatibility: %s and %s", class_name(a), class_name(b));
  }
  if (op >= QP_ADD && op <= QP_REM) {
    if (a != 3 && a != 4) {
      qp_error("Type incompatibility for %s (type %d expected [NUMBER])", "numeric operation", a);
      r->type_class = 1;
    }
  } else if (op == QP_CONCAT) {
    if (a != 2 && a != 4) {
      qp_error("Type incompatibility for %s (type %d expected [STRING])", "string operation", a);
      r->type_class = 1;
    }
  } else if (op < QP_RNG || op > QP_SELECT_ELT) {
    qp_error("Undefined operator %d in make_sub_expr\n", op);
  }
  o->value.ptr = r;
  return o;
}

// Records the parts of a subscript: the start in right, the second value in third, the length in
// fourth. The operand being cut is not known here, so neither left nor type_class is set.
QpOperand *qp_selector(QpOperand *first, QpOperand *second, QpOperand *tail) {
  if (!first) return nullptr;
  auto *r = qp_new<QpSubexprRec>(pool());
  QpOperand *o = qp_new_operand(QpSubexpr);
  if (!r || !o) return nullptr;
  r->op = QP_SELECT_ELT;
  r->right = first;
  r->third = second;
  r->fourth = tail;
  o->value.ptr = r;
  return o;
}

QpOperand *qp_range(QpOperand *low, QpOperand *high) {
  auto *r = qp_new<QpSubexprRec>(pool());
  QpOperand *o = qp_new_operand(QpSubexpr);
  if (!r || !o) return nullptr;
  r->op = QP_RNG;
  r->left = low;
  r->right = high;
  r->type_class = qp_type_class(low);
  o->value.ptr = r;
  return o;
}

QpOperand *qp_like_pattern(const char *pattern) {
  std::string p = pattern;
  // LIKE has to match the whole text, so the pattern is anchored at both ends unless it already
  // is: abc and ^abc both become ^abc$, and a pattern without any characters becomes ^$.
  if (p.empty() || p[0] != '^') p.insert(p.begin(), '^');
  if (p.size() < 2 || p.back() != '$') p.push_back('$');
  return qp_string_operand(p.c_str());
}

QpOperand *qp_alike_pattern(QpOperand *left, const char *pattern, const char *escape) {
  QpOperand *p = qp_string_operand(pattern);
  if (!p) return nullptr;
  int c = qp_type_class(left);
  if (c != 2 && c != 4) {
    qp_error("Type incompatibility for %s (type %d expected [STRING])", "ALIKE", c);
    return nullptr;
  }
  // Without an escape the pattern is a plain text operand. With one, the pattern and the escape
  // byte travel together in a sub-expression of class 2, which a type check treats as text like
  // the pattern alone.
  if (!escape) return p;
  if (std::strlen(escape) != 1) {
    qp_error("Invalid escape sequence '%s'", escape);
    return nullptr;
  }
  QpOperand *e = qp_string_operand(escape);
  auto *r = qp_new<QpSubexprRec>(pool());
  QpOperand *o = qp_new_operand(QpSubexpr);
  if (!e || !r || !o) return nullptr;
  r->op = QP_ALIKE;
  r->left = p;
  r->right = e;
  r->type_class = 2;
  o->value.ptr = r;
  return o;
}

// --- IN sets ---------------------------------------------------------------------------------------
void qp_add_set_element(QpToken *token) {
  QpExpr *in = qp_ps.in_expr;
  if (!in || !in->left || !token) return;
  QpOperand *left = in->left;
  // The left side of the IN fixes the kind and width of the whole set, and the elements are stored
  // in that form. A combined column, or an operand that is neither a literal nor a column, has no
  // such form and is refused.
  int kind = left->kind;
  int size = 0;
  QpColRef *col = col_of(left);
  if (kind == QpString) {
    kind = QpString;
    size = int(std::strlen(left->value.text));
  } else if (kind == QpLong) {
    size = 4;
  } else if (kind == QpDouble) {
    size = 8;
  } else if (col && col->column) {
    int t = col->column->type;
    kind = t == DD_STRING || t == DD_MBSTRING ? QpString : t == DD_FLOAT || t == DD_DOUBLE ? QpDouble : QpLong;
    if (t == DD_BYTE || t == DD_SHORT || t == DD_ENUM) size = 4;
    else if (t == DD_FLOAT) size = 8;
    else size = col->column->size;
    if (t == DD_COMBINED) kind = 0;
  } else {
    kind = 0;
  }
  if (kind == 0) {
    qp_error("Illegal operand (type %d) in set predicate", left->kind);
    return;
  }
  // The set is created when the first element arrives, and later elements find it in the right
  // operand. A width below 1 is raised to 1.
  if (!in->right) {
    RDS *set = rds_create_set(kind, size < 1 ? 1 : size, 0, &qp_shell_services);
    auto *spec = static_cast<int16_t *>(qp_alloc(pool(), 2 * sizeof(int16_t)));
    QpOperand *o = qp_new_operand(QpSet);
    if (!set || !spec || !o) return;
    spec[0] = 1;
    set->sort_spec = spec;
    o->value.ptr = set;
    in->right = o;
  }
  RDS *set = static_cast<RDS *>(in->right->value.ptr);
  int width = set->cols[0].size;
  std::vector<unsigned char> row(size_t(width), 0);
  auto put_long = [&](int32_t v) { rds_put_long(&set->cols[0], row.data(), v); };
  auto put_double = [&](double v) { rds_put_dbl(&set->cols[0], row.data(), v); };
  switch (token->id) {
    case QT_NAME: {
      int32_t value = 0;
      const dd_domain *d = resolve_enum_constant(&value, token->text);
      if (!d) {
        qp_error("Invalid set element: '%s'", token->text);
        return;
      }
      if (!col || !col->column || (col->column->u.domain && col->column->u.domain != d) || kind != QpLong) {
        qp_error("Invalid enum set elt: '%s'", token->text);
        return;
      }
      put_long(value);
      break;
    }
    case QT_STRING: {
      if (kind != QpString) {
        qp_error("Type incompatibility for %s (type %d expected [STRING])", "set", kind);
        return;
      }
      // The row is filled with blanks first, so a short text is padded to the set's width: ab at
      // width 5 is stored as ab followed by three blanks. At most width bytes are copied.
      std::memset(row.data(), ' ', row.size());
      size_t n = std::strlen(token->text);
      std::memcpy(row.data(), token->text, n < row.size() ? n : row.size());
      break;
    }
    case QT_DECIMAL:
    case QT_INTEGER: {
      double v = std::strtod(token->text, nullptr);
      // The bounds lie one beyond the 32-bit limits because the cast below cuts towards zero:
      // 2147483647.9 still fits as 2147483647, while 2147483648 is refused.
      if (kind == QpLong && !(v > double(INT32_MIN) - 1 && v < double(INT32_MAX) + 1)) {
        qp_error("Integer constant %s out of range", token->text);
        return;
      }
      if (kind == QpLong) put_long(int32_t(v));
      else if (kind == QpDouble) put_double(v);
      else {
        qp_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", kind);
        return;
      }
      break;
    }
    default: return;
  }
  rds_insert_distinct(set, row.data());
}

// --- subqueries ------------------------------------------------------------------------------------
QpOperand *qp_subquery_begin() {
  QpQuery *parent = qp_ps.query;
  QpQuery *q = qp_new_query();
  if (!q) return nullptr;
  // A pending negation belongs to the outer query. It is parked in the parent's flags and cleared,
  // so that the subquery's own conditions do not start out negated, and qp_subquery_end puts it
  // back.
  if (qp_ps.negation) {
    parent->flags |= QPQ_NEGATED;
    qp_ps.negation = false;
  }
  q->parent = parent;
  q->flags |= QPQ_SELECT;
  qp_ps.query = q;
  QpOperand *o = qp_new_operand(QpcSubquery);
  if (o) o->value.ptr = q;
  return o;
}

QpOperand *qp_subquery_end(QpOperand *operand) {
  if (!operand) return nullptr;
  auto *q = static_cast<QpQuery *>(operand->value.ptr);
  QpQuery *parent = q->parent;
  // Undoes qp_subquery_begin: the parent becomes the current query again and gets its negation
  // state back. Parking that state in the parent's flags lets subqueries nest, since each level
  // has its own query to keep it in.
  qp_ps.query = parent;
  qp_ps.negation = (parent->flags & QPQ_NEGATED) != 0;
  parent->flags &= ~QPQ_NEGATED;
  qp_add_count_sel(q);
  if (qp_current()) qp_current()->clause = 1;
  return operand;
}

static int select_count(QpQuery *q) {
  int n = 0;
  for (QpSelPart *s = q->select_list; s; s = s->next)
    if (s->flags & QPS_OUTPUT) ++n;
  return n;
}

void qp_exists_subquery(QpOperand *subquery) {
  auto *q = static_cast<QpQuery *>(subquery->value.ptr);
  if (q->select_list) {
    // EXISTS asks whether a row is there, not what it holds, so the first select item drops its
    // column and becomes a 4-byte integer.
    q->select_list->flags = 0x14F;
    q->select_list->target = nullptr;
    q->select_list->type = DD_LONG;
    q->select_list->length = 4;
  }
}

int qp_check_subquery_op(QpExpr *e) {
  auto *q = static_cast<QpQuery *>(e->right->value.ptr);
  // The range test relies on the token values from QP_EQ to QP_XLE being the plain comparisons
  // without a gap. These and the IN forms compare with one value per row, hence the single output
  // column.
  if ((e->op >= QP_EQ && e->op <= QP_XLE) || e->op == QP_IN || e->op == QP_NOT_IN) {
    if (select_count(q) != 1) {
      qp_error("Subquery may return only one column for operator '%s'", qp_token_name(e->op));
      return -1;
    }
    return 0;
  }
  if (e->op == QP_EXISTS || e->op == QP_NOT_EXISTS) {
    qp_exists_subquery(e->right);
    return 0;
  }
  qp_error("Invalid operator %d for subquery", e->op);
  return -1;
}

// --- company-number specifications --------------------------------------------------------------
int qp_check_compnr_spec(QpExpr *e) {
  // Returns 0 when neither side is a _compnr column, 1 when the comparison was taken over as a
  // company-number condition, and -1 after an error.
  bool l = is_compnr_operand(e->left), r = is_compnr_operand(e->right);
  if (l && r) {
    qp_error("Illegal usage of companynr specification");
    return -1;
  }
  if (!l && !r) return 0;
  // A comparison written as 5 = t._compnr is turned into t._compnr = 5, so the rest can rely on
  // the column being on the left.
  if (r) std::swap(e->left, e->right);
  QpTable *t = col_of(e->left)->table;
  if (e->op != QP_EQ && e->op != QP_IN) {
    qp_error("Illegal operator %s for companynr specification", qp_token_name(e->op));
    return -1;
  }
  if (e->right->kind == QpcCombined || e->right->kind == QpcCombCol) {
    qp_error("Illegal operand %s for companynr specification", "'combined'");
    return -1;
  }
  SqlId *id = qp_current();
  int32_t ep = id && id->eval_pool ? id->eval_pool : pool();
  auto *rec = qp_new<QpCompnrOperRec>(pool());
  QpOperand *value = qp_new_operand(QpCompnrOper);
  QpOperand *table = qp_new_operand(QpcCompnrTbl);
  if (!rec || !value || !table) return -1;
  // The first condition on a table creates its record and sets QPT_HAS_COMPNR; a further one adds
  // QPT_MULTI_COMPNR. New conditions go to the front of the list, so the latest is met first.
  if (!t->compnr) {
    t->compnr = qp_new<QpCompnrRec>(ep);
    if (!t->compnr) return -1;
    t->compnr->kind = 2;
    t->flags |= QPT_HAS_COMPNR;
  } else {
    t->flags |= QPT_MULTI_COMPNR;
  }
  rec->operand = e->right;
  rec->kind = 2;
  rec->expr = e;
  rec->next = t->compnr->conditions;
  t->compnr->conditions = rec;
  table->value.ptr = t;
  value->value.ptr = rec;
  // The expression is rewritten in place: t._compnr = 5 becomes QP_COMPNR with the table on the
  // left and the condition record on the right. The value 5 stays reachable through that record.
  e->left = table;
  e->right = value;
  e->op = QP_COMPNR;
  return 1;
}

int qp_finish_comparison(QpExpr *e, bool check_types) {
  // The subquery check comes first because it reads the operator as written, before the
  // company-number step may replace it with QP_COMPNR. A comparison taken over by that step skips
  // the type check, since its sides are then a table and a record. LIKE and subqueries are left
  // out of the type check too.
  if (e->right && e->right->kind == QpcSubquery && qp_check_subquery_op(e) < 0) return -1;
  int c = qp_check_compnr_spec(e);
  if (c < 0) return -1;
  if (c == 0 && check_types && e->op != QP_LIKE && e->right && e->right->kind != QpcSubquery &&
      qp_check_operand_types(e->left, e->right) < 0)
    return -1;
  return 0;
}

// --- tuples ------------------------------------------------------------------------------------------
QpOperand *qp_tuple(QpOperandList *list) {
  QpOperand *o = qp_new_operand(QpcCombined);
  if (!o) return nullptr;
  o->value.ptr = list;
  return qp_combine_tuple(o);
}

QpOperand *qp_combine_tuple(QpOperand *operand) {
  auto *list = static_cast<QpOperandList *>(operand->value.ptr);
  if (!list) return operand;
  QpTable *table = nullptr;
  std::vector<dd_column *> cols;
  // A tuple is a key candidate when its elements are all plain columns of one table. The first
  // element that is not ends the attempt, and the tuple goes back unchanged, which is no error.
  for (QpOperandList *l = list; l; l = l->next) {
    QpColRef *r = col_of(l->operand);
    if (!r || !r->column || (table && r->table != table)) return operand;
    table = r->table;
    cols.push_back(r->column);
  }
  cols.push_back(nullptr);
  int kind = 5, matched = 0;
  dd_key *key = nullptr;
  // The kind goes in as 5, and 5 coming back means that no index fits. The call passes no length,
  // so the null pushed just above marks the end of the column list.
  expand_index_column(table->dd, cols.data(), &kind, &matched, &key);
  if (kind == 5 || !key) return operand;
  auto *ref = qp_new<QpColRef>(pool());
  QpOperand *head = qp_new_operand(QpcCol);
  auto *node = qp_new<QpOperandList>(pool());
  if (!ref || !head || !node) return operand;
  ref->table = table;
  ref->key = key->number;
  ref->mode = uint8_t(kind);
  ref->eq = uint8_t(matched);
  head->value.ptr = ref;
  // A head element holding the key number and the count of matched columns is put before the
  // written elements, and the kind becomes QpcCombCol. Code that walks the elements has to skip
  // this head, as components() does.
  node->operand = head;
  node->next = list;
  operand->kind = QpcCombCol;
  operand->value.ptr = node;
  return operand;
}

// --- reference predicates -------------------------------------------------------------------------
void qp_ref_begin(int direction, QpOperand *operand, const char *target, const char *from) {
  qp_ps.ref_direction = direction;
  qp_ps.ref_operand = operand;
  qp_ps.ref_target = target;
  // A named source is stored for REFERRED BY alone. For REFERS TO the field keeps the null left by
  // the cleanup in qp_reference_predicate, and reference_route then takes the source from the
  // operand.
  if (direction == 2) qp_ps.ref_from = from;
}

void qp_ref_path(const char *name) {
  if (qp_ps.ref_path_count < int(sizeof qp_ps.ref_path / sizeof qp_ps.ref_path[0]))
    qp_ps.ref_path[qp_ps.ref_path_count++] = name;
}

namespace {
int ref_counter = 0;  // numbers the tables that reference paths add

bool is_value(const QpOperand *o) {
  switch (o->kind) {
    case QpString: case QpLong: case QpDouble: case QpcHostvar: case QpcCombined: case QpcCombCol: return true;
    default: return false;
  }
}

// The column an operand names (the combined column of a combined operand), null for others.
QpColRef *operand_column(const QpOperand *o) {
  if (o->kind == QpcCol) return col_of(o);
  if (o->kind == QpcCombCol) {
    auto *l = static_cast<const QpOperandList *>(o->value.ptr);
    return l ? col_of(l->operand) : nullptr;
  }
  return nullptr;
}

QpTable *operand_table(const QpOperand *o) {
  if (o->kind == QpcRefTable) return static_cast<QpTable *>(o->value.ptr);
  QpColRef *r = operand_column(o);
  return r ? r->table : nullptr;
}

int set_ref_col(QpTable *t, dd_column *c) {
  if (!t->ref_col) {
    t->ref_col = c;
    if (qp_trace_mask() & SQL_TRACE_BUILD)
      qp_trace_printf(0, "Refcol for '%s': '%s'\n", t->name, c ? c->name : "");
    return 0;
  }
  if (t->ref_col != c) {
    qp_error("Multiple reference not allowed (table '%s')", t->name);
    return -1;
  }
  return 0;
}

// A join side: the column of a table entry, marked as a reference-join column on first use.
QpOperand *join_side(QpTable *t, const char *column) {
  const char *dot = column ? std::strchr(column, '.') : nullptr;
  dd_column *own = dot ? find_dd_column(t->dd, dot + 1) : nullptr;
  if (!own) return nullptr;
  QpColRef *r = qp_get_col_ref(t, own);
  QpOperand *o = r ? qp_new_operand(QpcCol) : nullptr;
  if (!o) return nullptr;
  o->value.ptr = r;
  // A column reference that already has a mode keeps its index data. Otherwise eq becomes 1 for a
  // simple column and the number of parts for a combined one.
  if (!r->mode) {
    r->key = 1;
    r->mode = 1;
    r->eq = uint8_t(own->type == DD_COMBINED ? dd_column_parts(own->u.children).size() : 1);
  }
  if (own->type == DD_COMBINED) return qp_combined_operand(r, o);
  return o;
}

int step_operator(const dd_reference *step) {
  // A set ref_unref wins over the dictionary, and REFERRED BY is a plain equality. Otherwise the
  // low two bits of the step's mode decide: mode 5 gives 5 & 3 = 1 and thus QP_REF_SETUNREF. The
  // value 0 has no operator; it is reported, and the caller stops on the 0 returned.
  if (qp_ps.ref_unref) return qp_ps.ref_unref;
  if (qp_ps.ref_direction == 2) return QP_EQ;
  switch (step->mode & 3) {
    case 1: return QP_REF_SETUNREF;
    case 2: return QP_REF_CLRUNREF;
    case 3: return QP_REF_CLEAR;
    default:
      qp_error("Unknown refmode %d for reference from '%s' to '%s'", step->mode & 3, step->from, step->to);
      return 0;
  }
}

QpNode *reference_index(QpTable *source) {
  QpQuery *q = qp_ps.query;
  std::string target = qp_ps.ref_target;
  // A target tab.col splits into tab and col, and a bare tab stands for its column _index1. A
  // column that was named must also be matched to an index by expand_index_column, a check that
  // the default skips.
  size_t dot = target.find('.');
  std::string tname = target.substr(0, dot);
  QpTable *t = qp_find_table(q, tname.c_str(), tname.c_str(), 1);
  if (!t) {
    qp_error("Unknown table '%s'", tname.c_str());
    return nullptr;
  }
  std::string cname = dot == std::string::npos ? "_index1" : target.substr(dot + 1);
  dd_column *c = find_dd_column(t->dd, cname.c_str());
  if (!c) {
    qp_error("Table '%s' has no column '%s'", t->name, cname.c_str());
    return nullptr;
  }
  std::vector<dd_column *> parts = c->type == DD_COMBINED ? dd_column_parts(c->u.children) : std::vector<dd_column *>{c};
  if (dot != std::string::npos) {
    std::vector<dd_column *> list = parts;
    list.push_back(nullptr);
    int kind = 5, matched = 0;
    dd_key *key = nullptr;
    expand_index_column(t->dd, list.data(), &kind, &matched, &key);
    if (kind == 5 || !key) {
      qp_error("REFERENCE allowed for index only");
      return nullptr;
    }
  }
  QpOperandList *cols = nullptr, **tail = &cols;
  for (dd_column *p : parts) {
    QpColRef *r = qp_get_col_ref(t, p);
    QpOperand *o = r ? qp_new_operand(QpcCol) : nullptr;
    if (!o) return nullptr;
    o->value.ptr = r;
    *tail = qp_operand_cons(o, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->next;
  }
  QpOperand *left = qp_tuple(cols);
  QpOperand *right = qp_ps.ref_operand;
  // Both sides are compared as tuples, so a single operand is wrapped into a tuple of one.
  // qp_combine_tuple then turns it into a key tuple if it is a column that an index fits.
  if (right->kind != QpcCombined && right->kind != QpcCombCol) {
    QpOperand *tuple = qp_new_operand(QpcCombined);
    if (!tuple) return nullptr;
    tuple->value.ptr = qp_operand_cons(right, nullptr);
    right = qp_combine_tuple(tuple);
  }
  (void)source;
  if (!left || !right) return nullptr;
  // The reference orders the two tables for the join: REFERS TO searches the target with the
  // operand's value, REFERRED BY the operand's table with the target's.
  if (QpTable *other = operand_table(right); other && other != t) {
    if (qp_ps.ref_direction == 2) qp_depend(nullptr, other, t, QPD_REFERS);
    else qp_depend(nullptr, t, other, QPD_REFERS);
  }
  if (qp_type_class(left) != qp_type_class(right) && qp_type_class(right) != 4) {
    qp_error("Type incompatibility in REFERENCE");
    return nullptr;
  }
  auto *e = qp_new<QpExpr>(pool());
  if (!e) return nullptr;
  e->left = left;
  e->right = right;
  e->op = qp_ps.ref_unref ? qp_ps.ref_unref : QP_REF_SETUNREF;
  return qp_leaf_of(e);
}

// The route search follows referrer links, which exist once the referring tables are loaded.
void load_referrers(const dd_table *t, int depth) {
  // No visited mark is kept, so the depth limit is what ends the recursion when tables refer to
  // each other in a ring. Direct self references are skipped at once.
  if (!t || depth > 8) return;
  for (int i = 0; i < t->nrefs_to; ++i) {
    char name[9];
    const dd_table *r = get_dd_table(dd_table_name(name, t->refs_to[i].name));
    if (r && r != t) load_referrers(r, depth + 1);
  }
}

QpNode *reference_route() {
  QpQuery *q = qp_ps.query;
  QpOperand *operand = qp_ps.ref_operand;
  const char *tname = qp_ps.ref_target;
  QpTable *target = qp_find_table(q, tname, tname, 1);
  if (!target) target = qp_find_table(q, tname, tname, 6);
  if (!target) return nullptr;
  target->flags |= QPT_REF_TARGET;
  dd_column *source_col = nullptr;
  const dd_table *source_dd = nullptr;
  QpTable *source = nullptr;
  const char *from = qp_ps.ref_from;
  // Without ref_from the source table and column come from the operand itself. With it they come
  // from the dictionary, so the source need not be a table of the query.
  if (!from) {
    QpColRef *r = operand_column(operand);
    source_col = r ? r->column : nullptr;
    source = operand_table(operand);
    if (!source) {
      qp_error("Unknown table '%s'", tname);
      return nullptr;
    }
    source_dd = source->dd;
  } else if (std::strchr(from, '.')) {
    source_col = qp_dd_column(from);
    if (!source_col) {
      qp_error("Unknown column '%s'", from);
      return nullptr;
    }
    char name[9];
    source_dd = get_dd_table(dd_table_name(name, source_col->name));
  } else {
    source_dd = dd_table_name_ok(from) ? get_dd_table(from) : nullptr;
    if (!source_dd) {
      qp_error("Unknown table '%s'", from);
      return nullptr;
    }
  }
  // A source named by ref_from is looked up in the query as well, unless the operand is a value.
  // If it is not found, source stays null and the last step compares with the operand as it
  // stands.
  if (!source && source_dd && !is_value(operand)) source = qp_find_table(q, source_dd->name, source_dd->name, 1);
  load_referrers(target->dd, 0);
  dd_reference *route[16];
  int n;
  const char *source_name = source_col ? source_col->name : source_dd->name;
  if (source_col) {
    std::vector<dd_column *> pass = {source_col};
    for (int i = 0; i < qp_ps.ref_path_count; ++i) {
      dd_column *c = qp_dd_column(qp_ps.ref_path[i]);
      if (!c) {
        qp_error("Unknown column '%s' in PATH option", qp_ps.ref_path[i]);
        return nullptr;
      }
      pass.push_back(c);
    }
    pass.push_back(nullptr);
    n = find_reference_route(source_dd, target->dd->primary, pass.data(), route, 16, 1, 8);
    // The route runs from the target to the source: its last step must leave the source column.
    if (n <= 0 || route[n - 1]->column != source_col) {
      if (qp_trace_mask() & SQL_TRACE_BUILD)
        qp_trace_printf(0, "No DD reference from '%s' to '%s'\n", source_name, tname);
      // With no usable route, a source given by ref_from is an error. An operand without one may
      // still serve as the search value for an index of the target, so the index form is tried.
      if (from) {
        qp_error("Unknown reference from '%s' to '%s'", source_name, tname);
        return nullptr;
      }
      return reference_index(source);
    }
  } else {
    if (qp_ps.ref_path_count) {
      qp_error("Column required for PATH option");
      return nullptr;
    }
    n = find_reference_route(source_dd, target->dd->primary, nullptr, route, 16, 1, 8);
    if (n <= 0) {
      qp_error("Unknown reference from '%s' to '%s'", source_name, tname);
      return nullptr;
    }
  }
  if (qp_trace_mask() & SQL_TRACE_BUILD) {
    qp_trace_printf(0, "Found reference from %s to %s in %d step(s)\n", source_name, tname, n);
    for (int i = 0; i < n; ++i) qp_trace_printf(0, "[%d] %s -> %s\n", i, route[i]->from, route[i]->to);
  }
  for (int i = 0; i < n; ++i)
    if (qp_ps.mode & QP_PARSE_HOSTVARS) qp_where_used(3, route[i]->table ? route[i]->table->name : route[i]->from);
  if (set_ref_col(target, source_col ? source_col : route[n - 1]->column) < 0) return nullptr;
  QpNode *list = nullptr, **tail = &list;
  QpTable *current = target;
  // Walks the route from the target back to the source, one comparison per step. For target T,
  // middle table M and source S, the first leaf compares T with the added M#1 and the second M#1
  // with S. For REFERS TO, T then depends on M#1 and M#1 on S, so S is to be joined first;
  // REFERRED BY notes the opposite direction.
  for (int i = 0; i < n; ++i) {
    dd_reference *step = route[i];
    int op = step_operator(step);
    if (!op) return nullptr;
    QpOperand *left = join_side(current, step->to);
    QpOperand *right = nullptr;
    QpTable *next = nullptr;
    if (i < n - 1) {
      char alias[32];
      // The running number gives an added table its own alias, so one dictionary table can appear
      // several times on reference paths and still be told apart from the tables already in the
      // query.
      std::snprintf(alias, sizeof alias, "%s#%d", step->table->name, ++ref_counter);
      next = qp_find_table(q, step->table->name, alias, 2);
      if (next) right = join_side(next, step->column->name);
    } else if (is_value(operand) || operand->kind == QpcCombCol || !source) {
      right = operand;
    } else {
      next = source;
      right = join_side(source, step->column->name);
    }
    auto *e = left && right ? qp_new<QpExpr>(pool()) : nullptr;
    QpNode *leaf = e ? qp_leaf_of(e) : nullptr;
    if (!leaf) return nullptr;
    e->left = left;
    e->right = right;
    e->op = op;
    *tail = leaf;
    tail = &leaf->next;
    if (next) {
      if (qp_ps.ref_direction == 2) qp_depend(nullptr, next, current, QPD_REFERS);
      else qp_depend(nullptr, current, next, QPD_REFERS);
      current = next;
    }
  }
  return list;
}
}  // namespace

QpNode *qp_reference_predicate() {
  QpOperand *operand = qp_ps.ref_operand;
  QpNode *result = nullptr;
  if (operand) {
    // A dictionary route is tried when a source was named, or when the target is a bare table and
    // the operand is a table or a real column. A plain value, or a target with a column part and
    // no named source, goes to the index form.
    bool route = qp_ps.ref_from != nullptr;
    if (!route && !std::strchr(qp_ps.ref_target, '.')) {
      QpColRef *r = operand_column(operand);
      route = operand->kind == QpcRefTable || (operand->kind == QpcCol && r) ||
              (operand->kind == QpcCombCol && r && r->column && r->column->type == DD_COMBINED);
    }
    result = route ? reference_route() : reference_index(nullptr);
  }
  // The builder state is cleared whether or not a predicate came out; a leftover path or source
  // would otherwise be taken for part of the next predicate.
  qp_ps.ref_path_count = 0;
  qp_ps.ref_operand = nullptr;
  qp_ps.ref_from = nullptr;
  qp_ps.ref_unref = 0;
  return result;
}

// --- GROUP BY, ORDER BY, HAVING ----------------------------------------------------------------
QpHavingCol *qp_find_having_col(QpColRef *column, int aggregate) {
  QpTable *t = column ? column->table : nullptr;
  if (aggregate == QPA_COUNT || !t) {
    // COUNT counts the row-count column of the query's first table.
    QpQuery *q = qp_ps.query;
    t = q ? q->tables : nullptr;
    while (t && t->next) t = t->next;
    if (!t) return nullptr;
    // With the column dropped, COUNT(*) and COUNT of a column share one entry on that table.
    column = nullptr;
  }
  for (QpHavingCol *h = t->agg_columns; h; h = h->next)
    if (h->column == column && h->aggregate == aggregate) return h;
  auto *h = qp_new<QpHavingCol>(pool());
  if (!h) return nullptr;
  h->column = column;
  h->aggregate = int16_t(aggregate);
  h->next = t->agg_columns;
  t->agg_columns = h;
  return h;
}

QpGroupItem *qp_group_item(const char *name) {
  QpQuery *q = qp_ps.query;
  QpColRef *ref = qp_find_column(q, name, false, false);
  if (!ref) {
    qp_error("Unknown column '%s'", name);
    return nullptr;
  }
  QpSelPart *item = nullptr;
  // The column must be a written, non-aggregated item of the select list. That item gets
  // QPS_GROUP, which catches a second mention here and tells qp_check_group which columns are
  // covered.
  for (QpSelPart *s = q->select_list; s && !item; s = s->next)
    if ((s->flags & QPS_KIND) == QPS_COLUMN && (s->flags & QPS_WRITTEN) && !(s->flags & QPS_AGG) && s->target == ref)
      item = s;
  if (!item) {
    qp_error("Illegal GROUP BY argument: %s", name);
    return nullptr;
  }
  if (item->flags & QPS_GROUP) {
    qp_error("Duplicate entry '%s' in GROUP BY", name);
    return nullptr;
  }
  qp_find_having_col(ref, 0);
  item->flags |= QPS_GROUP;
  auto *g = qp_new<QpGroupItem>(pool());
  if (g) g->item = item;
  return g;
}

// Has to run after the GROUP BY items are built, since it reads the QPS_GROUP flags they set. It
// goes on after an error, so one pass can report several tables and columns.
void qp_check_group() {
  QpQuery *q = qp_ps.query;
  if (q->flags & QPQ_FOR_UPDATE) {
    qp_error("FOR UPDATE not allowed in GROUP BY query.");
  } else {
    for (QpTable *t = q->tables; t; t = t->next)
      if (t->flags & QPT_FOR_UPDATE) qp_error("FOR UPDATE (table %s) not allowed in GROUP BY query.", t->name);
  }
  for (QpSelPart *s = q->select_list; s; s = s->next) {
    if (!(s->flags & QPS_WRITTEN)) continue;
    uint32_t kind = s->flags & QPS_KIND;
    if (kind == QPS_COLUMN && !(s->flags & QPS_AGG) && !(s->flags & QPS_GROUP))
      qp_error("Column '%s' is not used as group identifier", s->name ? s->name : "");
    else if (kind == QPS_TSTAR) qp_error("SELECT %s.* prohibited in GROUP BY query", s->name ? s->name : "");
    else if (kind == QPS_STAR) qp_error("SELECT * prohibited in GROUP BY query");
  }
}

static QpOrderItem *order_of(QpSelPart *item, const char *name, int descending) {
  if ((item->flags & QPS_KIND) != QPS_COLUMN) {
    qp_error("Illegal type of ORDER BY argument: %s", name);
    return nullptr;
  }
  auto *o = qp_new<QpOrderItem>(pool());
  if (!o) return nullptr;
  o->item = item;
  o->descending = uint8_t(descending);
  return o;
}

static QpSelPart *item_of_column(QpQuery *q, QpColRef *ref) {
  for (QpSelPart *s = q->select_list; s; s = s->next)
    if ((s->flags & QPS_KIND) == QPS_COLUMN && (s->flags & QPS_OUTPUT) && !(s->flags & QPS_AGG) && s->target == ref)
      return s;
  return nullptr;
}

QpOrderItem *qp_order_item(QpQuery *q, const char *name, int descending) {
  // A leading digit means a position, counted from 1 over the written items: after SELECT a, b the
  // argument 2 means b. Items without QPS_WRITTEN do not count.
  if (name[0] >= '0' && name[0] <= '9') {
    long n = std::strtol(name, nullptr, 10);
    if (n < 1) {
      qp_error("Illegal ORDER BY argument: %s\n", name);
      return nullptr;
    }
    long i = 0;
    for (QpSelPart *s = q->select_list; s; s = s->next)
      if ((s->flags & QPS_WRITTEN) && ++i == n) return order_of(s, name, descending);
    qp_error("Illegal ORDER BY <nr> argument: %s", name);
    return nullptr;
  }
  QpColRef *ref = qp_find_column(q, name, false, false);
  if (!ref) {
    qp_error("Unknown column '%s'", name);
    return nullptr;
  }
  // A combined column is replaced by its parts in order, with the same direction for each. A part
  // missing from the select output stops the expansion after a report, and the parts found up to
  // then are returned.
  if (ref->column->type == DD_COMBINED) {
    QpOrderItem *first = nullptr, **tail = &first;
    for (dd_column *part : dd_column_parts(ref->column->u.children)) {
      QpSelPart *s = item_of_column(q, qp_get_col_ref(ref->table, part));
      std::string n = std::string(ref->table->name) + "." + column_part(part);
      if (!s) {
        qp_error("Illegal ORDER BY argument: %s", n.c_str());
        break;
      }
      QpOrderItem *o = order_of(s, n.c_str(), descending);
      if (!o) break;
      *tail = o;
      tail = &o->next;
    }
    return first;
  }
  QpSelPart *s = item_of_column(q, ref);
  if (!s) {
    qp_error("Illegal ORDER BY argument: %s", name);
    return nullptr;
  }
  return order_of(s, name, descending);
}

QpOperand *qp_having_operand(const char *name, int aggregate) {
  QpQuery *q = qp_ps.query;
  QpColRef *ref = nullptr;
  if (name) {
    std::string n = name;
    // COUNT(t.*) is read as COUNT(t). A name without a dot that matches a table leaves ref null,
    // which stands for counting rows and not a column.
    if (aggregate == QPA_COUNT && n.size() > 2 && n.compare(n.size() - 2, 2, ".*") == 0) n.resize(n.size() - 2);
    ref = aggregate == QPA_COUNT && !std::strchr(n.c_str(), '.') && qp_find_table(q, n.c_str(), n.c_str(), 1)
              ? nullptr
              : qp_find_column(q, n.c_str(), false, false);
    if (!ref && !(aggregate == QPA_COUNT && qp_find_table(q, n.c_str(), n.c_str(), 1))) {
      qp_error("Unknown column '%s'", name);
      return nullptr;
    }
  }
  // COUNT needs no counterpart in the select list; other aggregates need an aggregated item on the
  // same column.
  bool ok = aggregate == QPA_COUNT;
  for (QpSelPart *s = q->select_list; s && !ok; s = s->next)
    if ((s->flags & QPS_AGG) && s->target == ref) ok = true;
  if (!ok) {
    qp_error("Illegal column for HAVING: '%s'", name ? name : "");
    return nullptr;
  }
  QpHavingCol *h = qp_find_having_col(ref, aggregate);
  QpOperand *o = h ? qp_new_operand(QpcHaving) : nullptr;
  if (o) o->value.ptr = h;
  return o;
}

void qp_set_rows(QpOperand *rows) {
  if (rows) qp_ps.query->set_rows = rows;
}

// --- hints ---------------------------------------------------------------------------------------------
void qp_hint_index(const char *table, int direction) {
  QpQuery *q = qp_ps.query;
  QpTable *t = qp_find_table(q, table, table, 1);
  if (!t) {
    qp_error("Table '%s' not in query.", table);
    return;
  }
  bool ok = true;
  for (int i = 0; i < qp_hints_buffered_count(); ++i)
    if (!get_dd_key(t->dd, qp_hints_buffered(i))) {
      qp_error("No index %d on table '%s'", qp_hints_buffered(i), t->name);
      ok = false;
    }
  if (!ok) return;
  QpHints *h = qp_hints_current();
  // A table may have one index hint; a second for the same table is refused and the first stays.
  if (h && h->index_hints)
    for (QpListNode *n = h->index_hints->head; n; n = n->next)
      if (static_cast<QpIndexHint *>(n->data)->table == t) {
        qp_error("Multiple index hints specified on table %s", t->name);
        return;
      }
  qp_hints_add_index(t, direction);
}

void qp_hint_number(const char *text) {
  int32_t n = 0;
  if (!qp_int_value(text, &n)) n = INT32_MAX;  // no table has such an index
  if (qp_hints_buffer_number(n) < 0) qp_error("Only %d index hints allowed per table", QP_MAX_INDEX_HINTS);
}

void qp_hint_simple(int which, QpToken *value) {
  QpHints *h = qp_hints_current();
  if (!h) return;
  int32_t n = 0;
  // A number too large for 32 bits becomes INT32_MAX and so passes the minimum checks below. The
  // result is read in cases 5 and 6 only; case 7 takes the text itself.
  if (value && !qp_int_value(value->text, &n)) n = INT32_MAX;
  switch (which) {
    case 1: case 2:
      if (h->mask & QPH_ROW_MODE) qp_error("Row mode already specified");
      else qp_hints_set_row_mode(which);
      break;
    case 3: case 4:
      if (h->mask & QPH_ARRAY_FETCH) qp_error("Array fetch mode already specified");
      qp_hints_set_array_fetch(which == 3);
      break;
    case 5:
      if (n == 0) qp_error("Array size must be at least 1");
      else if (h->mask & QPH_ARRAY_SIZE) qp_error("Array size already specified");
      else qp_hints_set_array_size(n);
      break;
    case 6:
      if (n < 1) qp_error("Buffer size must be at least 1");
      else if (h->mask & QPH_BUFFER) qp_error("Buffer size already specified");
      else qp_hints_set_buffer(n);
      break;
    case 7:
      if (std::strlen(value->text) >= size_t(QP_MAX_HINT_TEXT)) qp_error("String hint too long, max. %d", QP_MAX_HINT_TEXT);
      else if (h->mask & QPH_TEXT) qp_error("String hint already specified");
      else qp_hints_set_text(value->text);
      break;
    case 8:
      if (h->mask & QPH_ORDERED) qp_error("Hint 'ordered' already specified");
      else qp_hints_set_ordered();
      break;
    case 9:
      if (h->mask & QPH_NO_HINTS) qp_error("Hint 'no hints' already specified");
      else qp_hints_set_no_hints();
      break;
  }
}

// --- retry-point condition ---------------------------------------------------------------------------
namespace {
QpOperand *retry_value(QpRetry *r, QpSelPart *item) {
  // A select item has one value operand, however many comparisons use it. The generated tree
  // points to that shared operand, so refilling it once updates the whole condition.
  for (QpRetryValue *v = r->values; v; v = v->next)
    if (v->item == item) return v->value;
  auto *v = qp_new<QpRetryValue>(pool());
  if (!v) return nullptr;
  int t = item->type;
  // Float columns keep their fraction: a value cut to an integer would deliver a row twice or skip one.
  int kind = t == DD_STRING || t == DD_MBSTRING ? QpString : t == DD_FLOAT || t == DD_DOUBLE ? QpDouble : QpLong;
  // The values here are placeholders. What counts is the kind, because fill_retry_value writes a
  // float or double into an operand that is already a QpDouble and refuses any other.
  v->value = kind == QpDouble ? qp_double_operand(0) : kind == QpString ? qp_string_operand("") : qp_long_operand(0);
  if (!v->value) return nullptr;
  v->item = item;
  v->next = r->values;
  r->values = v;
  ++r->count;
  return v->value;
}

QpOperand *item_column(QpSelPart *item) {
  QpOperand *o = qp_new_operand(QpcCol);
  if (o) o->value.ptr = item->target;
  return o;
}

// Compares the items from first up to, but not including, stop with their retry values: one item
// directly, several as two tuples. Mode 0 asks for rows after the values in the sort direction,
// mode 1 for equality.
QpNode *retry_compare(QpQuery *q, QpOrderItem *first, QpOrderItem *stop, int mode) {
  QpRetry *r = q->retry;
  QpOperand *left, *right;
  QpOrderItem *last = first;
  if (first->next == stop) {
    left = item_column(first->item);
    right = retry_value(r, first->item);
  } else {
    QpOperandList *l = nullptr, *rl = nullptr, **lt = &l, **rt = &rl;
    for (QpOrderItem *o = first; o != stop; o = o->next) {
      *lt = qp_operand_cons(item_column(o->item), nullptr);
      *rt = qp_operand_cons(retry_value(r, o->item), nullptr);
      if (!*lt || !*rt) return nullptr;
      lt = &(*lt)->next;
      rt = &(*rt)->next;
      last = o;
    }
    left = qp_new_operand(QpcCombined);
    right = qp_new_operand(QpcCombined);
    if (!left || !right) return nullptr;
    left->value.ptr = l;
    right->value.ptr = rl;
    qp_combine_tuple(left);
  }
  if (!left || !right) return nullptr;
  int op = QP_EQ;
  if (mode == 0) {
    // Only the last ORDER BY item may include equality. In ORDER BY a, b with QPQ_REPEAT_LAST, b
    // gets >= and a keeps >, so the row at the retry point is delivered again; allowing equality
    // on a would bring back rows already passed.
    bool repeat = (q->flags & QPQ_REPEAT_LAST) && !last->next;
    op = last->descending ? (repeat ? QP_LE : QP_LT) : (repeat ? QP_GE : QP_GT);
  }
  auto *e = qp_new<QpExpr>(pool());
  if (!e) return nullptr;
  e->left = left;
  e->right = right;
  e->op = op;
  return qp_leaf_of(e);
}
}  // namespace

// Builds the condition that selects the rows after a given point in the sort order and links the
// query's own WHERE behind it. The query must have an ORDER BY, as its first item is read without
// a test. If building stops early, retry exists without a cond, and qp_planning_where then keeps
// to the plain WHERE.
void qp_gen_retry_cond(QpQuery *q, int repeat) {
  if (q->group_by) {
    qp_error("Generating RetryPoint Condition not yet implemented for GROUP BY");
    return;
  }
  q->retry = qp_new<QpRetry>(pool());
  if (!q->retry) return;
  q->flags |= QPQ_RETRY;
  // The flag must be set before retry_compare runs, which reads it to choose between > and >=.
  if (repeat) q->flags |= QPQ_REPEAT_LAST;
  QpNode *list = retry_compare(q, q->order_by, q->order_by->next, 0);
  if (!list) return;
  // With ORDER BY a, b and last values 3 and 7, the start is a > 3, and this loop puts b > 7 with
  // a = 3 before it as an alternative. A third item c adds c beyond its own value with the tuple
  // (a, b) = (3, 7). A descending item uses < in place of >.
  for (QpOrderItem *o = q->order_by->next; o; o = o->next) {
    QpNode *after = retry_compare(q, o, o->next, 0);
    QpNode *equal = retry_compare(q, q->order_by, o, 1);
    QpNode *node = qp_new_tree_node();
    if (!after || !equal || !node) return;
    after->next = equal;
    node->flags = QPN_OR;
    node->child = after;
    list->flags = uint8_t((list->flags & ~QPN_AND) | QPN_OR);
    node->next = list;
    list = node;
  }
  // The alternatives are wrapped into one node so that the WHERE added next applies to all of them
  // and not just to the last.
  if (list->flags & QPN_OR) list = qp_wrap_node(list, false);
  if (!list) return;
  if (QpNode *w = q->where) {
    QpNode *tail = list;
    while (tail->next) tail = tail->next;
    // A WHERE marked QPN_AND is linked in without a copy, so the plain tree and the retry tree
    // share its nodes, and a change to them shows in both. One without the mark is wrapped first,
    // to stand as a single condition.
    if (w->flags & QPN_AND) tail->next = w;
    else tail->next = qp_wrap_node(w, false);
  }
  q->retry->cond = list;
  if (qp_trace_mask() & SQL_TRACE_DETAIL) {
    qp_trace_printf(0, "After Generate...\n");
    qp_trace_printf(0, "1. Original part\n");
    qp_dump_tree(q->where, nullptr, 0, 1);
    qp_trace_printf(0, "2. Generated part\n");
    qp_dump_tree(list, nullptr, 0, 1);
  }
}

void qp_clear_table_states(QpQuery *q) {
  for (QpTable *t = q ? q->tables : nullptr; t; t = t->next) t->flags &= ~QPT_RUN_STATES;
}

int qp_table_state_set(const QpTable *t, int *out) {
  if (t->flags & QPT_STATE_SET) return 1;
  if (!(t->flags & QPT_STATE_NEW)) return 0;
  if (out && *out == 0) *out = 1;
  return 1;
}

namespace {
// One retry value from the bytes of its column: 0, or -1 when the type has no operand form.
int fill_retry_value(QpRetryValue *v, const unsigned char *at) {
  const QpSelPart *item = v->item;
  QpOperand *o = v->value;
  switch (item->type) {
    case DD_STRING:
    case DD_MBSTRING: {
      int32_t n = item->length;
      if (n <= 0) {
        qp_trace_printf(0, "Size = 0 in vdbcol_to_iqcol\n");
        n = 0;
      }
      // The first fill replaces the placeholder with a buffer of length + 1 bytes, the extra one
      // for the closing zero. Later fills find the capacity sufficient and write into the same
      // buffer.
      if (v->capacity < n + 1) {
        auto *buffer = static_cast<char *>(qp_alloc(qp_pool(), n + 1));
        if (!buffer) return -1;
        v->capacity = n + 1;
        o->value.text = buffer;
      }
      auto *text = const_cast<char *>(o->value.text);
      std::memcpy(text, at, size_t(n));
      text[n] = 0;
      o->kind = QpString;
      return 0;
    }
    case DD_BYTE:
    case DD_ENUM: o->kind = QpLong, o->value.number = at[0]; return 0;
    // Integers are stored high byte first, and the 16-bit cast restores the sign: FF FE gives
    // 65534 and then -2. A single byte is taken unsigned, so FF is 255.
    case DD_SHORT: o->kind = QpLong, o->value.number = int16_t(uint16_t(at[0] << 8 | at[1])); return 0;
    case DD_LONG:
    case DD_DATE:
    case DD_UTC:
    case DD_TIME:
    case DD_V:
    case DD_SET:
      o->kind = QpLong;
      o->value.number = int32_t(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3]);
      return 0;
    case DD_FLOAT:
    case DD_DOUBLE: {
      // Kept as a double: cut to an integer, the next rows would repeat or skip the fraction.
      double d;
      if (item->type == DD_FLOAT) {
        float f;
        // The bytes are copied because the column may start at an address not aligned for a float.
        // Unlike the integers above, they are taken in the machine's own order.
        std::memcpy(&f, at, sizeof f);
        d = f;
      } else {
        std::memcpy(&d, at, sizeof d);
      }
      if (o->kind != QpDouble || !o->value.ptr) return -1;
      static_cast<QpDoubleValue *>(o->value.ptr)->value = d;
      return 0;
    }
    default: qp_error("Converting dbs type %d to qp type %d not allowed\n", item->type, o->kind); return -1;
  }
}
}  // namespace

void qp_fill_retry_values(QpRetry *record, QpRowOf row_of) {
  if (!record) {
    qp_illegal_condition("qc_retry.c", __LINE__);
    return;
  }
  for (QpRetryValue *v = record->values; v; v = v->next) {
    const auto *ref = v->item ? static_cast<const QpColRef *>(v->item->target) : nullptr;
    const unsigned char *row = ref && ref->column && row_of ? row_of(ref->table) : nullptr;
    // A value without a row, a column or an operand is reported and skipped, while the remaining
    // values are still filled.
    if (!row || !v->value) {
      qp_illegal_condition("qc_retry.c", __LINE__);
      continue;
    }
    if (fill_retry_value(v, row + ref->column->offset) != 0) continue;
    if (qp_trace_mask() & SQL_TRACE_DETAIL) {
      qp_trace_printf(0, "Set retry value for vcol %s: ", ref->column ? ref->column->name : "??");
      qp_dump_operand(v->value, 0);
    }
  }
}
