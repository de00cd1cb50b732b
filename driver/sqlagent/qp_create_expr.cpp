// The driver's bodies of the conversion slots: search conditions into node lists, value
// expressions into operands, subqueries into subquery selects, for the work the DBMS can take.
// Null is an answer (the engine keeps that work), and whatever was built before it is released.
// The layer's condition check may refuse a leaf. Rows are the query model's operand lists (kind
// 70), a substring's length its fourth operand, as the framework's SQL text reads them.
#include <cstring>
#include <string>

#include "base/al_datalang.h"
#include "base/al_mem.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/qs_query.h"
#include "driver/sqlagent/qps_free_tree.h"
#include "driver/sqlagent/qps_records.h"
#include "driver/sqlagent/qps_subquery.h"
#include "driver/sqlagent/qdb_column_id.h"
#include "driver/sqlagent/sql_rs_fetch_parameters.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sqlagent.h"
#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"

#define CONVERT_MODULE "RowSource\\RSQDBFetch\\QPcreateExpr"

namespace {

struct Ctx {
  SQLQDBColumnIdStack *columns;
  SQLRSFetchParameters *bindings;
  AlMemGroup *group;
};

// The expressions are the tree's own; the slots receive them as the classes' accessors give them.
template <class T> T &Own(const T &x) { return const_cast<T &>(x); }

QpOperand *Operand(const SQLRSSCValueExpr &e, const Ctx &c) {
  return Own(e).createQPoperand(c.columns, c.bindings, c.group);
}
QpNode *Nodes(const SQLRSSCSearchCond &s, const Ctx &c) { return Own(s).createQPexprnode(c.columns, c.bindings, c.group); }

QpNode *NewNode(const Ctx &c, uint8_t flags, void *child) {
  auto *n = qps_new<QpNode>(c.group);
  n->flags = flags;
  n->child = child;
  return n;
}

QpNode *NewLeaf(const Ctx &c, int op, QpOperand *left, QpOperand *right) {
  auto *e = qps_new<QpExpr>(c.group);
  e->op = op;
  e->left = left;
  e->right = right;
  return NewNode(c, QPN_LEAF, e);
}

QpOperand *NewOperand(const Ctx &c, int32_t kind, void *value) {
  auto *o = qps_new<QpOperand>(c.group);
  o->kind = kind;
  o->value.ptr = value;
  return o;
}

QpOperand *Subexpr(const Ctx &c, int op, QpOperand *left, QpOperand *right, QpOperand *fourth = nullptr) {
  auto *e = qps_new<QpSubexprRec>(c.group);
  e->op = uint8_t(op);
  e->left = left;
  e->right = right;
  e->fourth = fourth;
  return NewOperand(c, QpSubexpr, e);
}

// A leaf the layer's check accepts, else null (operands released).
QpNode *CheckedLeaf(const Ctx &c, int op, QpOperand *left, QpOperand *right) {
  if (dbs_sql_check_condition(op, left, right) != 0) {
    qps_free_operand(left);
    qps_free_operand(right);
    return nullptr;
  }
  return NewLeaf(c, op, left, right);
}

// A row of operands (kind 70); null when one does not convert.
QpOperand *Row(const SQLRSSCValueExprList &list, const Ctx &c) {
  QpOperand *row = NewOperand(c, QpsCombined, nullptr);
  QpOperandList **tail = reinterpret_cast<QpOperandList **>(&row->value.ptr);
  for (const SQLRSSCValueExprPtr &e : list) {
    QpOperand *o = Operand(*e, c);
    if (!o) {
      qps_free_operand(row);
      return nullptr;
    }
    auto *l = qps_new<QpOperandList>(c.group);
    l->operand = o;
    *tail = l;
    tail = &l->next;
  }
  return row;
}

int ListType(const QpNode *list) { return list->flags & 0x7; }

// And and Or: the members' lists joined; a lone node becomes a member, a list of the other type
// is wrapped in a member node.
QpNode *Junction(const SQLRSSCJunction &j, int type, const Ctx &c) {
  QpNode *head = nullptr, **tail = &head;
  for (const SQLRSSCSearchCondPtr &m : j.Operands()) {
    QpNode *list = Nodes(*m, c);
    if (!list) {
      qps_free_node_list(head);
      return nullptr;
    }
    int t = ListType(list);
    if (t == 0) {
      list->flags |= uint8_t(type);
    } else if (t != type) {
      if (t != QPN_AND && t != QPN_OR) SQLInternalError(CONVERT_MODULE, __LINE__, "Unexpected list type %d", t);
      list = NewNode(c, uint8_t(type), list);
    }
    *tail = list;
    while (*tail) tail = &(*tail)->next;
  }
  return head;
}

int Negation(int op) {
  switch (op) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 6;
    case 6: return 3;
    case 4: return 5;
    case 5: return 4;
    case 11: return 12;
    case 12: return 11;
    case 13: return 14;
    case 14: return 13;
    case 15: return 16;
    case 16: return 15;
    case 17: return 20;
    case 20: return 17;
    case 19: return 54;
    case 54: return 19;
    case 111: return 112;
    case 112: return 111;
    default: SQLInternalError(CONVERT_MODULE, __LINE__, "Unexpected operator %d\n", op);
  }
}

void Negate(QpNode *list) {
  for (QpNode *n = list; n; n = n->next) {
    if (n->flags & QPN_LEAF) {
      auto *e = static_cast<QpExpr *>(n->child);
      e->op = Negation(e->op);
    } else {
      Negate(static_cast<QpNode *>(n->child));
    }
    int t = ListType(n);
    n->flags = uint8_t((n->flags & ~0x7) | (t == QPN_AND ? QPN_OR : QPN_AND));
  }
}

int QpComparison(int32_t oper) {
  static const int kMap[] = {1, 2, 5, 3, 6, 4};
  return oper >= 0 && oper < 6 ? kMap[oper] : -1;
}

// The expressions whose nullness makes `e` null: nullable column references and parameters, of
// an operator its operands', a constant none, any other expression itself.
void NullGenerators(const SQLRSSCValueExpr &e, std::vector<const SQLRSSCValueExpr *> *out) {
  if (e.IsIntegerConst() || e.IsStringConst() || e.IsRawConst()) return;
  if (dynamic_cast<const SQLRSSCConst *>(&e)) return;
  if (e.IsColumnRef()) {
    if (Own(e).GetColumnDescriptor().nullSpec != 1) out->push_back(&e);
    return;
  }
  if (const auto *d = dynamic_cast<const SQLRSSCDyadic *>(&e)) {
    NullGenerators(d->Left(), out);
    NullGenerators(d->Right(), out);
    return;
  }
  out->push_back(&e);
}

QpNode *IsNull(const SQLRSSCIsNull &n, const Ctx &c) {
  std::vector<const SQLRSSCValueExpr *> generators;
  NullGenerators(*n.List(0)[0], &generators);
  if (generators.empty()) {
    // Never null: 0 = 1; the check is told, its answer not used.
    QPSBindVar *zero = qps_new_bind(c.group, SQL_INTEGER, 4), *one = qps_new_bind(c.group, SQL_INTEGER, 4);
    zero->bind_flags = one->bind_flags = QDB_BV_OWN | QDB_BV_CONSTANT;
    zero->value.value.number = 0;
    one->value.value.number = 1;
    QpOperand *a = qps_bind_operand(c.group, zero), *b = qps_bind_operand(c.group, one);
    dbs_sql_check_condition(1, a, b);
    QpNode *leaf = NewLeaf(c, 1, a, b);
    return leaf;
  }
  QpNode *head = nullptr;
  for (const SQLRSSCValueExpr *g : generators) {
    QpOperand *o = Operand(*g, c);
    if (!o || dbs_sql_check_condition(19, o, nullptr) != 0) {
      qps_free_operand(o);
      qps_free_node_list(head);
      return nullptr;
    }
    QpNode *leaf = NewLeaf(c, 19, o, nullptr);
    leaf->flags |= QPN_OR;
    leaf->next = head;
    head = leaf;
  }
  return head;
}

// A subquery converted with its levels popped again, whatever the outcome.
QPSSubquery *Subquery(const SQLRSSubqueryOwner &owner, const Ctx &c) {
  int32_t depth = c.columns->Depth();
  QPSSubquery *s = nullptr;
  try {
    s = owner.Subquery().createQPsubquery(c.columns, c.bindings, c.group);
  } catch (...) {
    c.columns->PopTo(depth);
    throw;
  }
  c.columns->PopTo(depth);
  return s;
}

QpNode *InSet(const SQLRSSCInSet &in, const Ctx &c) {
  QpOperand *value = Operand(*in.List(0)[0], c);
  if (!value) return nullptr;
  const SQLRSSCValueExprList &members = in.List(1);
  auto *set = qps_new<QPSFixSet>(c.group);
  QpOperand *set_operand = NewOperand(c, QpsFixSet, set);
  set->set.elements = static_cast<QpOperand *>(qps_alloc(c.group, sizeof(QpOperand) * members.size()));
  set->binds = static_cast<QPSBindVar **>(qps_alloc(c.group, sizeof(QPSBindVar *) * members.size()));
  for (size_t i = 0; i < members.size(); ++i) {
    QpOperand *o = Operand(*members[i], c);
    if (!o || o->kind != QpsBindVar) {
      qps_free_operand(o);
      qps_free_operand(value);
      qps_free_operand(set_operand);
      return nullptr;
    }
    QPSBindVar *b = qps_bind_of(o);
    set->set.elements[i] = *b->bind.holder;
    b->bind.holder = &set->set.elements[i];
    set->binds[i] = b;
    set->set.count = int32_t(i + 1);
    al_free(o);
  }
  return CheckedLeaf(c, 13, value, set_operand);
}

QpNode *Like(const SQLRSSCLike &l, const Ctx &c) {
  // An escape the DBMS would take otherwise than the engine leaves the condition to the engine.
  if (l.Ansi() && !SQLRSSCLike::EscapePushable(*l.List(1)[0], l.List(2).empty() ? nullptr : l.List(2)[0].get()))
    return nullptr;
  QpOperand *value = Operand(*l.List(0)[0], c);
  if (!value) return nullptr;
  QpOperand *pattern = Operand(*l.List(1)[0], c);
  if (!pattern) {
    qps_free_operand(value);
    return nullptr;
  }
  if (!l.Ansi()) return CheckedLeaf(c, 11, value, pattern);
  if (pattern->kind == QpsBindVar) qps_bind_of(pattern)->bind.flags |= QSB_SQL_PATTERN;
  if (!l.List(2).empty() && l.List(2)[0]) {
    QpOperand *escape = Operand(*l.List(2)[0], c);
    if (!escape) {
      qps_free_operand(value);
      qps_free_operand(pattern);
      return nullptr;
    }
    pattern = Subexpr(c, 111, pattern, escape);
  }
  return CheckedLeaf(c, 111, value, pattern);
}

QpNode *CreateQPExprNode(SQLRSSCSearchCond &cond, const char *cls, SQLQDBColumnIdStack *columns,
                         SQLRSFetchParameters *bindings, AlMemGroup *group) {
  Ctx c{columns, bindings, group};
  std::string name(cls);
  if (name == "SQLRSSCAnd") return Junction(static_cast<SQLRSSCJunction &>(cond), QPN_AND, c);
  if (name == "SQLRSSCOr") return Junction(static_cast<SQLRSSCJunction &>(cond), QPN_OR, c);
  if (name == "SQLRSSCNot") {
    QpNode *list = Nodes(static_cast<SQLRSSCNot &>(cond).Operand(), c);
    if (list) Negate(list);
    return list;
  }
  if (name == "SQLRSSCComparison") {
    auto &cmp = static_cast<SQLRSSCComparison &>(cond);
    QpOperand *left = Row(cmp.List(0), c);
    if (!left) return nullptr;
    QpOperand *right = Row(cmp.List(1), c);
    if (!right) {
      qps_free_operand(left);
      return nullptr;
    }
    return CheckedLeaf(c, QpComparison(cmp.Operator()), left, right);
  }
  if (name == "SQLRSSCBetween") {
    auto &b = static_cast<SQLRSSCBetween &>(cond);
    QpOperand *value = Row(b.List(0), c), *low = value ? Row(b.List(1), c) : nullptr;
    QpOperand *high = low ? Row(b.List(2), c) : nullptr;
    if (!high) {
      qps_free_operand(value);
      qps_free_operand(low);
      return nullptr;
    }
    return CheckedLeaf(c, 17, value, Subexpr(c, 156, low, high));
  }
  if (name == "SQLRSSCInSet") return InSet(static_cast<SQLRSSCInSet &>(cond), c);
  if (name == "SQLRSSCLike") return Like(static_cast<SQLRSSCLike &>(cond), c);
  if (name == "SQLRSSCIsNull") return IsNull(static_cast<SQLRSSCIsNull &>(cond), c);
  if (name == "SQLRSSCInSubquery") {
    auto &in = static_cast<SQLRSSCInSubquery &>(cond);
    QpOperand *value = Operand(in.Tested(), c);
    if (!value) return nullptr;
    QPSSubquery *s = Subquery(in, c);
    if (!s) {
      qps_free_operand(value);
      return nullptr;
    }
    return CheckedLeaf(c, 13, value, NewOperand(c, QpsSubquery, s));
  }
  if (name == "SQLRSSCExists") {
    QPSSubquery *s = Subquery(static_cast<SQLRSSCExists &>(cond), c);
    if (!s) return nullptr;
    return NewLeaf(c, 15, nullptr, NewOperand(c, QpsSubquery, s));
  }
  return nullptr;
}

// A constant bound value of the statement (bind flags 0x1002).
QPSBindVar *Constant(const Ctx &c, int32_t kind, int16_t dbms, int16_t length) {
  auto *b = qps_new<QPSBindVar>(c.group);
  b->bind.holder = &b->value;
  b->bind.flags = QSB_EXPLICIT;
  b->bind.type = dbms;
  b->bind.size = length;
  b->bind_flags = QDB_BV_OWN | QDB_BV_CONSTANT;
  b->parameter_id = -1;
  b->number.digits = b->number.round = 0xFF;
  b->value.kind = kind;
  b->value_flags = kind == QpString ? QDB_VALUE_DATA : kind == QpDouble ? QDB_VALUE_8 : QDB_VALUE_4;
  if (kind == QpDouble) b->value.value.ptr = &b->number;
  return b;
}

QpOperand *Bytes(const Ctx &c, const SQLValueStore &v, bool text) {
  uint32_t n = v.GetLength();
  const char *bytes = v.GetData();
  if (text && n == 0) bytes = " ", n = 1;
  if (int64_t(n) > (dbs_server ? dbs_server->caps.max_string_bind_length : 0)) return nullptr;
  int16_t type = 8;
  if (text) type = dbs_server && dbs_server->caps.multibyte_string_binding && !std::memchr(bytes, 0x9B, n) ? 6 : 9;
  QPSBindVar *b = Constant(c, QpString, type, int16_t(n));
  b->data = static_cast<char *>(qps_alloc(nullptr, n + 1));
  b->capacity = int32_t(n + 1);
  std::memcpy(b->data, bytes, n);
  b->value.value.text = b->data;
  return qps_bind_operand(c.group, b);
}

QpOperand *ColumnRef(const SQLRSSCColumnRef &ref, const Ctx &c) {
  int32_t level = ref.GetLevel(), column = ref.GetColumn();
  if (c.columns->Depth() + level >= 0) {
    SQLQDBColumnId *id = c.columns->Lookup(level, column);
    if (!id) return nullptr;
    if ((id->flags & QDB_CID_CONSTANT) && !(id->flags & QDB_CID_AGGREGATE)) return nullptr;
    auto *col = qps_new<QPSColumn>(c.group);
    col->table = id->table;
    col->column = id->column;
    col->flags = id->flags;
    col->extra = id->extra;
    col->ref.table = id->table ? &id->table->qs : nullptr;
    col->ref.column = const_cast<dbs_column *>(id->column);
    col->ref.name = id->column ? id->column->name : "";
    col->ref.slot = -1;
    if (id->flags & QDB_CID_AGGREGATE) col->ref.flags = QSC_FUNCTION | (id->flags & QDB_CID_KIND);
    return NewOperand(c, (id->flags & QDB_CID_AGGREGATE) ? QpsHavingCol : QpsColumn, col);
  }
  ColumnDescriptor d = Own(ref).GetColumnDescriptor();
  QPSBindVar *b = d.type == SQL_UNDEFINED ? nullptr : qps_new_bind(c.group, d.type, d.length);
  if (!b) return nullptr;
  c.bindings->AddOuterReference(b, c.columns->Depth() + level, column);
  return qps_bind_operand(c.group, b);
}

bool Bindable(int32_t type) {
  switch (type) {
    case SQL_INTEGER: case SQL_STRING: case SQL_REAL: case SQL_DATE: case SQL_TIMESTAMP:
    case SQL_INTERVAL_DAYS: case SQL_INTERVAL_SECONDS: case SQL_RAW: return true;
    default: return false;
  }
}

QpOperand *Substr(const SQLRSSCSubstr &s, const Ctx &c) {
  const SQLRSSCValueExpr &string = s.String();
  // A start or length that depends on the rows has no form that counts as SUBSTRING does.
  if (Own(s.Start()).IsVariable() || (s.Length() && Own(*s.Length()).IsVariable())) return nullptr;
  if (!string.IsParameterRef() && !string.IsColumnRef() && !string.IsStringConst() && !string.IsRawConst() &&
      !string.IsIndexing())
    return nullptr;
  QpOperand *base = Operand(string, c);
  if (!base) return nullptr;
  QPSBindVar *start = qps_new_bind(c.group, SQL_INTEGER, 4), *length = qps_new_bind(c.group, SQL_INTEGER, 4);
  QpOperand *so = qps_bind_operand(c.group, start), *lo = qps_bind_operand(c.group, length);
  c.bindings->AddSubstring(&Own(string), &Own(s.Start()), s.Length() ? &Own(*s.Length()) : nullptr, so, lo);
  return Subexpr(c, 158, base, so, lo);
}

QpOperand *CreateQPOperand(SQLRSSCValueExpr &expr, const char *cls, SQLQDBColumnIdStack *columns,
                           SQLRSFetchParameters *bindings, AlMemGroup *group) {
  Ctx c{columns, bindings, group};
  std::string name(cls);
  if (name == "SQLRSSCColumnRef") return ColumnRef(static_cast<SQLRSSCColumnRef &>(expr), c);
  if (name == "SQLRSSCParameterRef" || name == "SQLRSSCCompnrParameterRef") {
    SQLParameter *p = static_cast<SQLRSSCParameterRef &>(expr).GetParameter();
    if (!Bindable(p->GetDeclaredType())) return nullptr;
    QPSBindVar *b = qps_new_bind(c.group, p->GetDeclaredType(), p->GetLength());
    if (!b) return nullptr;
    b->parameter_id = p->GetId();
    bindings->AddParameter(b, p);
    return qps_bind_operand(c.group, b);
  }
  if (auto *k = dynamic_cast<SQLRSSCConst *>(&expr)) {
    const SQLValueStore &v = k->Value();
    if (name == "SQLRSSCStringConst") return Bytes(c, v, true);
    if (name == "SQLRSSCRawConst") return Bytes(c, v, false);
    if (name == "SQLRSSCIntegerConst" || name == "SQLRSSCDateConst") {
      QPSBindVar *b = Constant(c, QpLong, name == "SQLRSSCDateConst" ? 7 : 3, 4);
      b->value.value.number = v.GetInteger();
      return qps_bind_operand(c.group, b);
    }
    if (name == "SQLRSSCRealConst") {
      QPSBindVar *b = Constant(c, QpDouble, 5, 8);
      b->number.value = v.GetType() == SQL_INTEGER ? double(v.GetInteger()) : v.GetReal();
      return qps_bind_operand(c.group, b);
    }
    if (name == "SQLRSSCTimestampConst") {
      // The stored form holds 4 bytes: a value outside them is left to the engine.
      int64_t t = v.GetInt64();
      if (t < INT32_MIN || t > INT32_MAX) return nullptr;
      QPSBindVar *b = Constant(c, QpLong, 12, 4);
      b->value.value.number = int32_t(t);
      return qps_bind_operand(c.group, b);
    }
    return nullptr;
  }
  if (name == "SQLRSSCReinterpretCast") {
    auto &cast = static_cast<SQLRSSCReinterpretCast &>(expr);
    int16_t type;
    switch (cast.GetTargetType()) {
      case SQL_DATE: type = 7; break;
      case SQL_TIMESTAMP: type = 12; break;
      case SQL_INTERVAL_DAYS:
      case SQL_INTERVAL_SECONDS: type = 3; break;
      default: SQLInternalError(CONVERT_MODULE, __LINE__, "Unexpected type %d", int(cast.GetTargetType()));
    }
    QpOperand *o = Operand(cast.GetOperand(), c);
    if (!o) return nullptr;
    QPSBindVar *b = o->kind == QpsBindVar ? qps_bind_of(o) : nullptr;
    int32_t kind = b ? b->bind.holder->kind : 0;
    if (!b || (kind != QpLong && kind != QpDouble)) {
      qps_free_operand(o);
      return nullptr;
    }
    b->bind.type = type;
    b->bind.size = 4;
    b->bind_flags |= kind == QpLong ? QDB_BV_LONG_MARK : QDB_BV_DOUBLE_MARK;
    return o;
  }
  // A concatenation stays with the engine's row sources: the engines' || loses the blanks of a
  // padded text (PostgreSQL's char(n), a substring printed trimmed) and compares its result
  // without blank padding, where a concatenation keeps every blank and compares padded.
  static const struct {
    const char *cls;
    int op;
  } kArith[] = {{"SQLRSSCAdd", 150}, {"SQLRSSCSubtract", 151}, {"SQLRSSCMultiply", 152},
                {"SQLRSSCDivide", 153}, {"SQLRSSCModulo", 154}};
  for (const auto &a : kArith) {
    if (name != a.cls) continue;
    auto &d = static_cast<SQLRSSCDyadic &>(expr);
    QpOperand *left = Operand(d.Left(), c);
    if (!left) return nullptr;
    QpOperand *right = Operand(d.Right(), c);
    if (!right) {
      qps_free_operand(left);
      return nullptr;
    }
    return Subexpr(c, a.op, left, right);
  }
  if (name == "SQLRSSCSubstr") return Substr(static_cast<SQLRSSCSubstr &>(expr), c);
  if (name == "SQLRSSCMLOneLang") {
    auto &f = static_cast<SQLRSSCMLOneLang &>(expr);
    if (f.ArgumentCount() < 1 || !f.GetArgument(0).IsColumnRef()) return nullptr;
    const auto &ref = static_cast<const SQLRSSCColumnRef &>(f.GetArgument(0));
    if (columns->Depth() + ref.GetLevel() < 0) return nullptr;
    QpOperand *o = Operand(ref, c);
    if (!o) return nullptr;
    if (o->kind == QpsColumn) {
      auto *col = static_cast<QPSColumn *>(o->value.ptr);
      int32_t language = f.GetLanguage();
      if (language > 0) {
        // Another language's value is the column of its shadow row, which the select joins (a
        // subquery's text joins no shadow row).
        const dbs_column *shadow = col->column && (col->column->flags & DBS_COL_MULTILANG) ? col->column->mlf_shadow : nullptr;
        if (!shadow || language >= al_data_lang_count() || language >= 64 || (col->table && col->table->subquery)) {
          qps_free_operand(o);
          return nullptr;
        }
        col->column = shadow;
        col->ref.column = const_cast<dbs_column *>(shadow);
        col->ref.language = uint8_t(language);
        col->flags |= QDB_CID_SHADOW;
      }
      col->flags |= QDB_CID_LANGUAGE;
      col->extra = language;
    }
    return o;
  }
  if (name == "SQLRSSCScalarSubquery") {
    // Only a subquery that gives one row whatever the data: a second row must raise 21000, which
    // no layer's text does.
    QPSSubquery *s = Subquery(static_cast<SQLRSSCScalarSubquery &>(expr), c);
    if (s && !(s->flags & QPS_SUBQ_ONE_ROW)) {
      qps_free_select(s);
      s = nullptr;
    }
    return s ? NewOperand(c, QpsSubquery, s) : nullptr;
  }
  return nullptr;
}

// The input's subquery with the query hints of the node: array fetching and its size, ordered,
// the free text (copied into the memory group), the row mode (goal 1 first rows, 2 all rows), no
// hints of the driver's own.
QPSSubquery *HintsSubquery(const SQLRSHints &node, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                           AlMemGroup *group) {
  QPSSubquery *s = node.Child()->createQPsubquery(columns, bindings, group);
  if (!s) return nullptr;
  const SQLHints &h = node.Hints();
  try {
    QpHints *q = s->part.hints ? s->part.hints : (s->part.hints = qps_new<QpHints>(group));
    q->pool = group ? group->id : 0;
    int32_t v = 0;
    if (h.GetArrayFetching(v)) q->array_fetch = v ? 1 : 0, q->mask |= QPH_ARRAY_FETCH;
    if (h.GetArrayFetchingSize(v)) q->array_size = v, q->mask |= QPH_ARRAY_SIZE;
    if (h.IsOrdered()) q->mask |= QPH_ORDERED;
    if (SQLString text; h.GetString(text)) {
      if (q->text) al_free(const_cast<char *>(q->text)), q->text = nullptr;
      auto *copy = static_cast<char *>(qps_alloc(group, text.size() + 1));
      std::memcpy(copy, text.c_str(), text.size() + 1);
      q->text = copy;
      q->mask |= QPH_TEXT;
    }
    if (h.GetRowMode(v)) q->row_mode = v ? 1 : 2, q->mask |= QPH_ROW_MODE;
    if (h.HasNoHints()) q->mask |= QPH_NO_HINTS;
  } catch (...) {
    qps_free_select(s);
    throw;
  }
  return s;
}

// The top column-id array of the subquery replaced by `ids` and its output operands by theirs.
void ReplaceOutputs(QPSSubquery *s, std::vector<SQLQDBColumnId> ids, SQLQDBColumnIdStack *columns, AlMemGroup *group) {
  std::vector<QpOperand *> out;
  for (const SQLQDBColumnId &id : ids) qdb_output_operands(id, group, &out);
  for (int32_t i = 0; i < s->part.n_out; ++i) qps_free_operand(s->part.out[i]);
  if (s->part.out) al_free(s->part.out);
  s->part.n_out = 0;
  s->part.out = static_cast<QpOperand **>(qps_alloc(group, sizeof(QpOperand *) * (out.size() + 1)));
  for (QpOperand *o : out) s->part.out[s->part.n_out++] = o;
  auto *array = new SQLQDBColumnId[ids.size() + 1];
  for (size_t i = 0; i < ids.size(); ++i) array[i] = ids[i];
  delete[] columns->Pop();
  columns->Push(array, int32_t(ids.size()));
}

// A condition's nodes for the WHERE of the subquery `s`, a top-level OR list made one AND member.
// Null when the condition has no form there; then, or when the conversion throws, `s` is freed.
QpNode *SubqueryConditions(QPSSubquery *s, SQLRSSCSearchCond &condition, const Ctx &c) {
  QpNode *list = nullptr;
  try {
    list = Nodes(condition, c);
  } catch (...) {
    qps_free_select(s);
    throw;
  }
  if (!list) {
    qps_free_select(s);
    return nullptr;
  }
  return (list->flags & 0x7) == QPN_OR ? NewNode(c, QPN_AND, list) : list;
}

// The input's subquery with the filter's condition added to its WHERE.
QPSSubquery *FilterSubquery(const SQLRSFilter &node, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                            AlMemGroup *group) {
  QPSSubquery *s = node.Child()->createQPsubquery(columns, bindings, group);
  if (!s) return nullptr;
  // Not below a scalar aggregate, whose WHERE would come before the aggregation, nor a constant
  // outer join, whose WHERE is its join's.
  if (s->flags & (QPS_SUBQ_ONE_ROW | QPS_SUBQ_CONST_OUTER)) {
    qps_free_select(s);
    return nullptr;
  }
  QpNode *list = SubqueryConditions(s, Own(node.Condition()), {columns, bindings, group});
  if (!list) return nullptr;
  list->flags = uint8_t((list->flags & ~0x7) | QPN_AND);
  QpNode **tail = &s->part.where;
  while (*tail) tail = &(*tail)->next;
  *tail = list;
  return s;
}

// The input's subquery reduced to the projected columns (column references and array elements by
// an integer constant, each one DBMS column).
QPSSubquery *ProjectSubquery(const SQLRSProject &node, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) {
  QPSSubquery *s = node.Child()->createQPsubquery(columns, bindings, group);
  if (!s) return nullptr;
  if (s->flags & QPS_SUBQ_ONE_ROW) {
    // A scalar aggregate under the select list that gives its one column (as the shell's
    // statements write one): the same subquery, projected.
    const SQLRSSCValueExpr *e = node.List().size() == 1 ? node.List()[0].get() : nullptr;
    bool own = e && e->IsColumnRef() && static_cast<const SQLRSSCColumnRef &>(*e).GetLevel() == 0 &&
               static_cast<const SQLRSSCColumnRef &>(*e).GetColumn() == 0;
    if (!own) {
      qps_free_select(s);
      return nullptr;
    }
    return s;  // one output, projected already
  }
  std::vector<SQLQDBColumnId> ids;
  for (const auto &e : node.List()) {
    const SQLQDBColumnId *id = nullptr;
    SQLQDBColumnId element;
    if (e->IsColumnRef()) {
      const auto &ref = static_cast<const SQLRSSCColumnRef &>(*e);
      if (ref.GetLevel() == 0) id = columns->Lookup(0, ref.GetColumn());
    } else if (e->IsIndexing()) {
      // An array's element by an integer constant: that element's column.
      const auto &x = static_cast<const SQLRSSCIndexing &>(*e);
      if (x.Left().IsColumnRef() && x.Right().IsIntegerConst()) {
        const auto &ref = static_cast<const SQLRSSCColumnRef &>(x.Left());
        int32_t k = static_cast<const SQLRSSCIntegerConst &>(x.Right()).Value().GetInteger();
        if (ref.GetLevel() == 0 && qdb_element_id(columns->Lookup(0, ref.GetColumn()), k, &element)) id = &element;
      }
    }
    if (!id || (id->flags & QDB_CID_RCD_UTC) || qdb_column_shape(*id).columns != 1) {
      qps_free_select(s);
      return nullptr;
    }
    ids.push_back(*id);
  }
  if (ids.empty()) {
    qps_free_select(s);
    return nullptr;
  }
  ReplaceOutputs(s, ids, columns, group);
  if (ids.size() == 1) s->flags |= QPS_SUBQ_PROJECTED;
  return s;
}

// A scalar aggregate (no group columns, one MIN, MAX, SUM, AVG, COUNT over a column, or
// COUNT(*)): the input's subquery with that one output, one row whatever the data.
QPSSubquery *GroupSubquery(const SQLRSGroup &node, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                           AlMemGroup *group) {
  if (!node.Columns().empty() || node.Specs().size() != 1) return nullptr;
  const SQLRSGroupSpec &g = node.Specs()[0];
  if (g.kind == SQLRSGroupSpec::GROUP_COLUMN) return nullptr;
  if (g.kind == SQLRSGroupSpec::SET_FUNCTION &&
      (g.function < 0 || g.function > SQLRSGroupSpec::COUNT || !g.argument || !g.argument->IsColumnRef()))
    return nullptr;
  QPSSubquery *s = node.Child()->createQPsubquery(columns, bindings, group);
  if (!s) return nullptr;
  SQLQDBColumnId id;
  if (g.kind == SQLRSGroupSpec::COUNT_STAR) {
    id.flags = QDB_CID_COUNT_STAR;
  } else {
    const auto &ref = static_cast<const SQLRSSCColumnRef &>(*g.argument);
    const SQLQDBColumnId *base = ref.GetLevel() == 0 ? columns->Lookup(0, ref.GetColumn()) : nullptr;
    bool single = base && base->flags == QDB_CID_VALUE && base->column &&
                  !(base->column->flags & (DBS_COL_MULTILANG | DBS_COL_ARRAY | DBS_COL_COMPR | DBS_COL_SPLIT));
    int32_t v = single ? dbms_type_value_kind(base->column->type) : 0;
    bool numeric = v == SQL_INTEGER || v == SQL_REAL;
    // COUNT of a column prints as COUNT(*), which would count an outer join's NULLs.
    if (!single || (s->flags & QPS_SUBQ_ONE_ROW) ||
        (g.function == SQLRSGroupSpec::COUNT && (s->flags & QPS_SUBQ_OUTER)) ||
        ((g.function == SQLRSGroupSpec::SUM || g.function == SQLRSGroupSpec::AVG) && !numeric)) {
      qps_free_select(s);
      return nullptr;
    }
    id = *base;
    id.flags = QDB_CID_VALUE | QDB_CID_AGGREGATE | uint32_t(g.function + 1) << 6;
  }
  ReplaceOutputs(s, {id}, columns, group);
  s->flags |= QPS_SUBQ_PROJECTED | QPS_SUBQ_ONE_ROW;
  return s;
}

// Only one table and no condition of its own: what the null-supplying side of an outer join may
// be, and the input of a constant outer join.
bool LoneTable(const QPSSubquery *s) { return s->part.tables && !s->part.tables->next && !s->part.where; }

// The node list in front of the subquery's WHERE, each node an AND member.
void PrependConditions(QPSSubquery *s, QpNode *list) {
  QpNode *last = list;
  for (QpNode *n = list; n; n = n->next) {
    n->flags = uint8_t((n->flags & ~0x7) | QPN_AND);
    last = n;
  }
  last->next = s->part.where;
  s->part.where = list;
}

// An outer join's condition: every leaf an equality of two columns, the null-supplying table's
// column on the right, the outer join's operator. False for any other condition.
bool OuterConditions(QpNode *list, const QsTable *nullable) {
  for (QpNode *n = list; n; n = n->next) {
    if (!(n->flags & QPN_LEAF) || (n->flags & 0x7) == QPN_OR) return false;
    auto *e = static_cast<QpExpr *>(n->child);
    if (e->op != QP_EQ) return false;
    const QsTable *l = qps_operand_table(e->left), *r = qps_operand_table(e->right);
    if (!l || !r) return false;
    if (l == nullable) std::swap(e->left, e->right), std::swap(l, r);
    if (r != nullable || l == nullable) return false;
  }
  for (QpNode *n = list; n; n = n->next) static_cast<QpExpr *>(n->child)->op = QP_REF_CLEAR;
  return true;
}

// A join of two inputs as one subquery: both inputs' tables in one FROM, the left's outputs then
// the right's, both WHERE lists, the condition (column equalities only) in front. An outer join
// keeps its null-supplying side a lone table and prints as LEFT JOIN ... ON; the tables are named
// by their aliases (a table may be joined to itself).
QPSSubquery *JoinSubquery(const SQLRSJoin &node, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                          AlMemGroup *group) {
  int32_t type = node.JoinType();
  if (type != SQLRSJoin::INNER && type != SQLRSJoin::LEFT && type != SQLRSJoin::RIGHT) return nullptr;
  bool outer = type != SQLRSJoin::INNER;
  SQLRSSCSearchCond *condition = node.Condition();
  if (condition && !condition->IsColumnEquality(node.Left()->GetNumCols())) return nullptr;
  if (outer && (!condition || !dbs_server || !(dbs_server->caps.flags[1] & DBS_CAP2_ANSI_OJ))) return nullptr;
  int32_t depth = columns->Depth();
  QPSSubquery *left = nullptr, *right = nullptr;
  SQLQDBColumnId *left_ids = nullptr, *right_ids = nullptr;
  auto refuse = [&]() -> QPSSubquery * {
    qps_free_select(left);
    qps_free_select(right);
    delete[] left_ids;
    delete[] right_ids;
    columns->PopTo(depth);
    return nullptr;
  };
  // A side that is more than tables with their conditions (a scalar aggregate, a constant outer
  // join) cannot share the FROM.
  auto joinable = [](const QPSSubquery *s) { return !(s->flags & (QPS_SUBQ_ONE_ROW | QPS_SUBQ_CONST_OUTER)); };
  int32_t n_left = 0, n_right = 0;
  try {
    left = node.Left()->createQPsubquery(columns, bindings, group);
    if (!left || !joinable(left) || (type == SQLRSJoin::RIGHT && !LoneTable(left))) return refuse();
    left_ids = columns->Pop(&n_left);
    right = node.Right()->createQPsubquery(columns, bindings, group);
    if (!right || !joinable(right) || (type == SQLRSJoin::LEFT && !LoneTable(right))) return refuse();
    right_ids = columns->Pop(&n_right);
  } catch (...) {
    refuse();
    throw;
  }
  // The joined row's ids: the left's, then the right's.
  auto *ids = new SQLQDBColumnId[size_t(n_left + n_right) + 1];
  for (int32_t i = 0; i < n_left; ++i) ids[i] = left_ids[i];
  for (int32_t i = 0; i < n_right; ++i) ids[n_left + i] = right_ids[i];
  delete[] left_ids;
  delete[] right_ids;
  left_ids = right_ids = nullptr;
  if (!columns->Push(ids, n_left + n_right)) {
    delete[] ids;
    return refuse();
  }
  const QsTable *nullable = type == SQLRSJoin::LEFT ? right->part.tables : left->part.tables;
  auto *out = static_cast<QpOperand **>(
      qps_alloc(group, sizeof(QpOperand *) * size_t(left->part.n_out + right->part.n_out + 1)));
  int32_t n_out = 0;
  for (int32_t i = 0; i < left->part.n_out; ++i) out[n_out++] = left->part.out[i];
  for (int32_t i = 0; i < right->part.n_out; ++i) out[n_out++] = right->part.out[i];
  if (left->part.out) al_free(left->part.out);
  if (right->part.out) al_free(right->part.out);
  left->part.out = out;
  left->part.n_out = n_out;
  right->part.out = nullptr;
  right->part.n_out = 0;
  QsTable **tail = &left->part.tables;
  while (*tail) tail = &(*tail)->next;
  *tail = right->part.tables;
  right->part.tables = nullptr;
  QpNode **where = &left->part.where;
  while (*where) where = &(*where)->next;
  *where = right->part.where;
  right->part.where = nullptr;
  // The right's hints go along where the left has none of its own.
  if (!left->part.hints) std::swap(left->part.hints, right->part.hints);
  qps_free_select(right);
  right = nullptr;
  left->flags &= ~QPS_SUBQ_PROJECTED;
  if (outer) left->flags |= QPS_SUBQ_OUTER;
  left->part.flags |= QSP_ALIASED;
  if (condition) {
    QpNode *list = nullptr;
    try {
      list = condition->createQPexprnode(columns, bindings, group);
    } catch (...) {
      refuse();
      throw;
    }
    if (!list || (outer && !OuterConditions(list, nullable))) {
      qps_free_node_list(list);
      return refuse();
    }
    PrependConditions(left, list);
  }
  return left;
}

// The constant outer join of one table: the table's rows that its conditions and the join's
// take, else one row of NULLs; the text joins the table to a row of constants ON them all.
QPSSubquery *ConstOuterSubquery(const SQLRSConstLeftOuterJoin &node, SQLQDBColumnIdStack *columns,
                                SQLRSFetchParameters *bindings, AlMemGroup *group) {
  if (!dbs_server || !(dbs_server->caps.flags[1] & DBS_CAP2_ANSI_OJ)) return nullptr;
  QPSSubquery *s = node.Child()->createQPsubquery(columns, bindings, group);
  if (!s) return nullptr;
  if ((s->flags & (QPS_SUBQ_ONE_ROW | QPS_SUBQ_CONST_OUTER)) || !s->part.tables || s->part.tables->next) {
    qps_free_select(s);
    return nullptr;
  }
  if (SQLRSSCSearchCond *condition = node.Condition()) {
    QpNode *list = SubqueryConditions(s, *condition, {columns, bindings, group});
    if (!list) return nullptr;
    PrependConditions(s, list);
  }
  s->flags |= QPS_SUBQ_CONST_OUTER | QPS_SUBQ_OUTER;
  s->part.flags |= QSP_ALIASED | QSP_CONST_OUTER;
  return s;
}

QPSSubquery *CreateQPSubquery(SQLRowSource &node, const char *cls, SQLQDBColumnIdStack *columns,
                              SQLRSFetchParameters *bindings, AlMemGroup *group) {
  std::string name(cls);
  if (name == "SQLRSHints") return HintsSubquery(static_cast<const SQLRSHints &>(node), columns, bindings, group);
  if (name == "SQLRSFilter") return FilterSubquery(static_cast<const SQLRSFilter &>(node), columns, bindings, group);
  if (name == "SQLRSProject") return ProjectSubquery(static_cast<const SQLRSProject &>(node), columns, bindings, group);
  if (name == "SQLRSGroup") return GroupSubquery(static_cast<const SQLRSGroup &>(node), columns, bindings, group);
  if (name == "SQLRSJoin")
    return JoinSubquery(static_cast<const SQLRSJoin &>(node), columns, bindings, group);
  if (name == "SQLRSConstLeftOuterJoin")
    return ConstOuterSubquery(static_cast<const SQLRSConstLeftOuterJoin &>(node), columns, bindings, group);
  if (name == "SQLRSSort")
    SQLInternalError(CONVERT_MODULE, __LINE__, "Unexpected; subqueries can't contain an order by clause");
  if (name == "SQLRSPrepare")
    SQLInternalError(CONVERT_MODULE, __LINE__, "Unexpected; subqueries can't contain an \"as prepared set\"");
  if (name == "SQLRSNetFetch") SQLInternalError(CONVERT_MODULE, __LINE__, "Unexpected message SQLRSNetFetch::createQPsubquery");
  return nullptr;
}

}  // namespace

void sqlagent_install() {
  // The native slots a layer installed stay.
  SQLDriverSlots slots = sql_driver_slots();
  slots.createQPsubquery = CreateQPSubquery;
  slots.createQPexprnode = CreateQPExprNode;
  slots.createQPoperand = CreateQPOperand;
  sql_driver_slots_install(slots);
}
