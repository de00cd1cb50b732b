// Building the query model while the grammar reads a statement: records, condition lists, name
// resolution against the data dictionary and the completion of the select list.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/al_date.h"
#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "queryproc/qp_parse.h"

// Builds the model of a statement from the calls made while it is parsed: queries, condition
// nodes, operands, tables, column references, select items and assignments. Records come from the
// pool of the current statement, and the parse state defined here names the query being filled.
// Names are looked up in the query's tables, then where allowed in its parent queries or the
// dictionary, and each column found gets one shared reference in its table entry. Once the tables
// are known, complete_select1 expands stars, sets result types and reorders the select list.
// Failures return null or false, in many cases after qp_error has reported the reason.
QpParseState qp_ps;

namespace {
// Counts on across statements and wraps to 0 after 65535.
uint16_t node_serial = 0;

int32_t pool() { return qp_pool(); }

// The result points into the dictionary's own name, so it is not a copy: qtaaa100._compnr gives
// _compnr, and a name without a dot is returned whole.
const char *column_part(const dd_column *c) {
  const char *dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

bool is_compnr(const dd_column *c) { return c && std::strcmp(column_part(c), "_compnr") == 0; }
bool is_dlock(const dd_column *c) { return c && std::strcmp(column_part(c), "_dlock") == 0; }
bool is_index_column(const dd_column *c) { return c && std::strncmp(column_part(c), "_index", 6) == 0; }

// Usage is recorded in the host-variable mode alone; a normal parse skips it.
void where_used(int kind, const char *name) {
  if (qp_ps.mode & QP_PARSE_HOSTVARS) qp_where_used(kind, name);
}

// A column of a table entry by the name the query writes: "c" or "table.c" (the dictionary's
// own table name).
dd_column *column_in(const QpTable *t, const char *name) {
  const char *dot = std::strchr(name, '.');
  if (!dot) return find_dd_column(t->dd, name);
  // The lengths are compared first, because strncmp over the written part alone would let qt.a
  // match a table named qtaaa100.
  if (size_t(dot - name) != std::strlen(t->dd->name) || std::strncmp(name, t->dd->name, size_t(dot - name)) != 0)
    return nullptr;
  return find_dd_column(t->dd, dot + 1);
}
}  // namespace

// Without a current statement the pool number is 0, which the allocating functions here pass on as
// it is.
int32_t qp_pool() {
  SqlId *id = qp_current();
  return id ? id->pool : 0;
}

// --- records -----------------------------------------------------------------------------------
QpQuery *qp_new_query() {
  SqlId *id = qp_current();
  auto *q = qp_new<QpQuery>(pool());
  // Without a current statement the record is returned unlinked. Otherwise it goes to the end of
  // the statement's chain, so id->query stays the query created first.
  if (!q || !id) return q;
  if (!id->query) {
    id->query = q;
  } else {
    QpQuery *last = id->query;
    while (last->next) last = last->next;
    last->next = q;
  }
  return q;
}

QpNode *qp_new_tree_node() { return qp_new_node_in(pool()); }

QpNode *qp_new_node_in(int32_t in_pool) {
  auto *n = qp_new<QpNode>(in_pool);
  if (n) n->serial = ++node_serial;
  return n;
}

QpNode *qp_leaf_of(QpExpr *expr) {
  QpNode *n = qp_new_tree_node();
  if (!n) return nullptr;
  // The child of a leaf is an expression and not a node; QPN_LEAF is what tells them apart, so the
  // flag and the child must change together.
  n->flags = QPN_LEAF | QPN_AND;
  n->child = expr;
  return n;
}

QpNode *qp_new_leaf() {
  // A leaf's expression lives in the evaluation pool when the statement has one, while the node
  // around it comes from the statement's pool.
  auto *e = qp_new<QpExpr>(qp_current() && qp_current()->eval_pool ? qp_current()->eval_pool : pool());
  if (!e) return nullptr;
  e->op = QP_ENDQ;
  return qp_leaf_of(e);
}

// Puts one more level above a node. Normally a new node is returned with the old one as its child.
// In place, the old node keeps its address and its position in its list, and its contents move
// down into the new node, so pointers to it stay valid.
QpNode *qp_wrap_node(QpNode *node, bool in_place) {
  if (!node) return nullptr;
  QpNode *n = qp_new_tree_node();
  if (!n) return nullptr;
  if (!in_place) {
    n->flags = QPN_AND;
    n->child = node;
    return n;
  }
  // The structure copy would overwrite the new node's own serial, so it is saved and put back.
  uint16_t serial = n->serial;
  *n = *node;
  n->serial = serial;
  // The siblings stay with the outer node; a copied next link would make them members of the inner
  // list as well.
  n->next = nullptr;
  n->flags = uint8_t((n->flags & ~(QPN_OR | 0x4)) | QPN_AND);
  // The child is now a node, so the leaf flag has to go, or the node would be read as an
  // expression.
  node->flags = uint8_t(node->flags & ~QPN_LEAF);
  node->child = n;
  return node;
}

QpNode *qp_single_flag(QpNode *node) {
  // A list of one member gives the same result under AND and OR; it is always marked AND so that
  // it has one form.
  if (node && !node->next) node->flags = uint8_t((node->flags & ~QPN_OR) | QPN_AND);
  return node;
}

// Joins two conditions into one list of the given kind. A single node becomes a member directly, a
// list of the same kind is taken over as it is, and a list of the other kind is put below a new
// node: in (a AND b) OR c the AND list becomes one member of the OR list.
QpNode *qp_merge_conditions(QpNode *left, QpNode *right, int kind) {
  auto side = [kind](QpNode *n) -> QpNode * {
    if (!n) return nullptr;
    if (!n->next) {
      // New leaves are marked AND from the start. If that mark stayed, a finished OR list would
      // also pass the kind test for AND and be joined without its own level.
      if (kind == QPN_OR) n->flags = uint8_t(n->flags & ~QPN_AND);
      n->flags = uint8_t(n->flags | kind);
      return n;
    }
    if (n->flags & kind) return n;
    QpNode *w = qp_new_tree_node();
    if (!w) return nullptr;
    w->flags = uint8_t(kind);
    w->child = n;
    return w;
  };
  left = side(left);
  right = side(right);
  if (!left || !right) return nullptr;
  // The left side is hung behind the right one, so a AND b AND c, merged from the left, is stored
  // as c, b, a.
  QpNode *last = right;
  while (last->next) last = last->next;
  last->next = left;
  return right;
}

QpSelPart *qp_new_sel_part(uint32_t flags, const char *name) {
  auto *s = qp_new<QpSelPart>(pool());
  if (!s) return nullptr;
  s->flags = flags;
  if (name && !(s->name = qp_strdup(pool(), name))) return nullptr;
  return s;
}

static void append_sel(QpQuery *q, QpSelPart *item) {
  // Walking over the links instead of the items lets an empty list and a filled one be handled
  // alike.
  QpSelPart **p = &q->select_list;
  while (*p) p = &(*p)->next;
  *p = item;
}

void qp_append_sel_part(QpSelPart *item, const char *host_var) {
  if (host_var) item->host_var = qp_strdup(pool(), host_var);
  append_sel(qp_ps.query, item);
}

// Finds an item or appends a new one, comparing the low six flag bits and the name; two items
// without a name count as equal. Items bound to a host variable are passed over, so a bound column
// does not stand in for an unbound one.
QpSelPart *qp_find_sel_part(QpQuery *query, const char *name, uint32_t flags) {
  for (QpSelPart *s = query->select_list; s; s = s->next) {
    if ((s->flags & 0x3F) != (flags & 0x3F) || s->host_var) continue;
    if ((!s->name && !name) || (s->name && name && std::strcmp(s->name, name) == 0)) return s;
  }
  QpSelPart *s = qp_new_sel_part(flags, name);
  if (s) append_sel(query, s);
  return s;
}

QpOperand *qp_new_operand(int kind) {
  auto *o = qp_new<QpOperand>(pool());
  if (o) o->kind = kind;
  return o;
}
QpOperand *qp_long_operand(int32_t value) {
  QpOperand *o = qp_new_operand(QpLong);
  if (o) o->value.number = value;
  return o;
}
QpOperand *qp_double_operand(double value) {
  QpOperand *o = qp_new_operand(QpDouble);
  auto *d = qp_new<QpDoubleValue>(pool());
  if (!o || !d) return nullptr;
  d->digits = d->round = 0xFF;
  d->value = value;
  o->value.ptr = d;
  return o;
}
QpOperand *qp_string_operand(const char *text) {
  QpOperand *o = qp_new_operand(QpString);
  if (!o || !(o->value.text = qp_strdup(pool(), text))) return nullptr;
  return o;
}

// Puts the operand in front of the list. A null operand or a failed allocation returns the rest
// unchanged, so the list is then shorter than what was written.
QpOperandList *qp_operand_cons(QpOperand *operand, QpOperandList *rest) {
  if (!operand) return rest;
  auto *l = qp_new<QpOperandList>(pool());
  if (!l) return rest;
  l->operand = operand;
  l->next = rest;
  return l;
}

// --- tables and columns ------------------------------------------------------------------------
QpTable *qp_find_table(QpQuery *query, const char *table, const char *alias, int mode) {
  // The mode is a set of bits: 1 searches the query's tables by alias, 2 adds the table from the
  // dictionary, 4 reports an unknown table and 8 marks the entry for update. A query FOR UPDATE
  // gets the last one for each table it finds or adds.
  if (query->flags & QPQ_FOR_UPDATE) mode |= 8;
  QpTable *t = nullptr;
  if (mode & 1)
    for (QpTable *e = query->tables; e && !t; e = e->next)
      if (std::strcmp(e->name, alias) == 0) t = e;
  if (!t && (mode & 2)) {
    dd_table *dd = dd_table_name_ok(table) ? get_dd_table(table) : nullptr;
    if (!dd) {
      if (mode & 4) qp_error("Unknown table '%s'", table);
      return nullptr;
    }
    if (qp_trace_mask() & SQL_TRACE_BUILD)
      qp_trace_printf(0, "Table added: '%s' (DD '%s')\n", alias, dd->name);
    t = qp_new<QpTable>(pool());
    if (!t) return nullptr;
    t->dd = dd;
    // Without a separate alias the entry shares the dictionary's name string; other code
    // recognises an alias by comparing the two names.
    t->name = std::strcmp(alias, dd->name) == 0 ? dd->name : qp_strdup(pool(), alias);
    if (!t->name) return nullptr;
    t->query = query;
    // Numbers follow the order of adding, from 0, while the list itself runs from the newest to
    // the oldest.
    t->number = query->table_count++;
    t->next = query->tables;
    query->tables = t;
    where_used(2, dd->name);
  }
  if (t && (mode & 8)) t->flags |= QPT_FOR_UPDATE;
  return t;
}

dd_column *qp_dd_column(const char *full_name) {
  if (!full_name || !std::strchr(full_name, '.')) return nullptr;
  dd_table *t = dd_table_of_name(full_name);
  return t ? find_dd_column(t, full_name) : nullptr;
}

QpColRef *qp_get_col_ref(QpTable *table, dd_column *column) {
  // One reference per column and table entry: a repeated use gets the same pointer, so whatever is
  // stored in the reference applies to each use.
  for (QpColRef *r = table->columns; r; r = r->next)
    if (r->column == column) return r;
  auto *r = qp_new<QpColRef>(pool());
  if (!r) return nullptr;
  r->table = table;
  r->column = column;
  r->next = table->columns;
  table->columns = r;
  return r;
}

// Looks a name up in the query and, with outer set, in its parents from the inside out; the
// nearest query that has it wins. With add set, a name of the form table.column may bring its
// table into the query. Null can come back with or without a message, so callers compare
// qp_error_count before and after to avoid reporting twice.
QpColRef *qp_find_column(QpQuery *query, const char *name, bool outer, bool add) {
  if (!(query->flags & QPQ_FOUND_OUTER)) query->flags |= QPQ_FOUND_HERE;
  const char *dot = std::strchr(name, '.');
  std::string tpart = dot ? std::string(name, size_t(dot - name)) : std::string();
  QpTable *found_table = nullptr;
  dd_column *found = nullptr;
  for (QpQuery *q = query; q && !found; q = outer ? q->parent : nullptr) {
    bool by_alias = false;
    if (dot) {
      for (QpTable *t = q->tables; t; t = t->next) {
        if (tpart != t->name) continue;
        by_alias = true;
        found = find_dd_column(t->dd, dot + 1);
        // Once an alias matches, the search is settled: a missing column is an error here and is
        // not looked for in the parent queries.
        if (!found) {
          qp_error("Table '%s' has no column '%s'", t->name, dot + 1);
          return nullptr;
        }
        found_table = t;
        break;
      }
    }
    // Without an alias match, a bare column name or the dictionary's table name is tried on each
    // table. The loop goes on after a hit, because a second table with the column makes the name
    // ambiguous.
    if (!by_alias) {
      // The table list is newest first: report the pair in the order the query wrote them.
      for (QpTable *t = q->tables; t; t = t->next) {
        dd_column *c = column_in(t, name);
        if (!c) continue;
        if (found) {
          qp_error("Column '%s' not uniquely defined ('%s' and '%s')", name, t->name, found_table->name);
          return nullptr;
        }
        found = c;
        found_table = t;
      }
    }
    if (!found) {
      // The marks are set on the query where the search began, even when a parent is being
      // searched: they record that its names reach outside it.
      query->flags = (query->flags & ~QPQ_FOUND_HERE) | QPQ_FOUND_OUTER;
      if (!outer) break;
    }
  }
  if (!found && add && dot) {
    QpTable *t = qp_find_table(query, tpart.c_str(), tpart.c_str(), 2);
    if (t && (found = find_dd_column(t->dd, dot + 1))) {
      found_table = t;
      // The failed search above has just marked the name as outer; the table now belongs to this
      // query, so the mark is turned back.
      query->flags = (query->flags & ~QPQ_FOUND_OUTER) | QPQ_FOUND_HERE;
    }
  }
  if (!found) return nullptr;
  where_used(3, found->name);
  return qp_get_col_ref(found_table, found);
}

// Turns the operand into a list that begins with the combined column itself, followed by its parts
// in dictionary order; a column of two parts gives three entries. Each part also gets its own
// reference in the table entry.
QpOperand *qp_combined_operand(QpColRef *ref, QpOperand *operand) {
  operand->kind = QpcCombCol;
  QpOperand *head = qp_new_operand(QpcCol);
  if (!head) return nullptr;
  head->value.ptr = ref;
  QpOperandList *list = nullptr, **tail = &list;
  auto add = [&](QpOperand *o) {
    auto *l = qp_new<QpOperandList>(pool());
    if (!l) return false;
    l->operand = o;
    *tail = l;
    tail = &l->next;
    return true;
  };
  if (!add(head)) return nullptr;
  for (dd_column *part : dd_column_parts(ref->column->u.children)) {
    QpOperand *o = qp_new_operand(QpcCol);
    QpColRef *r = qp_get_col_ref(ref->table, part);
    if (!o || !r) return nullptr;
    o->value.ptr = r;
    if (!add(o)) return nullptr;
  }
  operand->value.ptr = list;
  return operand;
}

QpOperand *qp_resolve_name(const char *name) {
  SqlId *id = qp_current();
  int errors = qp_error_count();
  QpColRef *ref = qp_find_column(qp_ps.query, name, true, false);
  // A changed count means that the lookup has already reported the reason, such as an ambiguous
  // name. Only a silent failure goes on to the enum constants.
  if (!ref && qp_error_count() != errors) return nullptr;
  if (ref) {
    // In this clause a column is kept as a group column without an aggregate, and the operand
    // points at that record instead of the reference.
    if (id && id->clause == 2) {
      QpHavingCol *h = qp_find_having_col(ref, 0);
      QpOperand *o = h ? qp_new_operand(QpcHaving) : nullptr;
      if (o) o->value.ptr = h;
      return o;
    }
    QpOperand *o = qp_new_operand(QpcCol);
    if (!o) return nullptr;
    if (ref->column->type == DD_COMBINED) return qp_combined_operand(ref, o);
    o->value.ptr = ref;
    return o;
  }
  int32_t value = 0;
  // Columns are tried first, so a column hides an enum constant of the same name.
  if (const dd_domain *d = resolve_enum_constant(&value, name)) {
    QpOperand *o = qp_new_operand(QpEnum);
    auto *e = qp_new<QpEnumValue>(pool());
    if (!o || !e) return nullptr;
    e->domain = d;
    e->value = value;
    o->value.ptr = e;
    return o;
  }
  qp_error("Unknown column '%s'", name);
  return nullptr;
}

QpHostVar *qp_find_host_var(const char *name) {
  SqlId *id = qp_current();
  if (!id) return nullptr;
  // Each name has one record per statement, so repeated uses of a host variable share its value.
  for (QpHostVar *v = id->host_vars; v; v = v->next)
    if (std::strcmp(v->name, name) == 0) return v;
  auto *v = qp_new<QpHostVar>(pool());
  if (!v || !(v->name = qp_strdup(pool(), name))) return nullptr;
  v->type = 4;
  v->next = id->host_vars;
  id->host_vars = v;
  return v;
}

QpOperand *qp_host_var_operand(const char *name) {
  QpHostVar *v = qp_find_host_var(name);
  QpOperand *o = v ? qp_new_operand(QpcHostvar) : nullptr;
  if (o) o->value.ptr = v;
  return o;
}

QpOperand *qp_pseudo_var_operand(bool time) {
  SqlId *id = qp_current();
  if (!id) return nullptr;
  // The statement has at most one date and one time variable, made at first use and shared
  // afterwards. They are kept apart from the host_vars list, so a lookup by name does not find
  // them.
  QpHostVar *&slot = time ? id->time_var : id->date_var;
  if (!slot) {
    auto *v = qp_new<QpHostVar>(pool());
    if (!v) return nullptr;
    v->name = "";
    v->type = 3;
    v->value.kind = QpLong;
    slot = v;
  }
  QpOperand *o = qp_new_operand(QpcHostvar);
  if (o) o->value.ptr = slot;
  return o;
}

void qp_note_host_var(int kind, const char *name) {
  // Names that begin with a digit are left out of the list.
  if (!(qp_ps.mode & QP_PARSE_HOSTVARS) || (name[0] >= '0' && name[0] <= '9')) return;
  // The list has a fixed size. When it is full, further names are dropped and the flag tells the
  // reader that the list is incomplete.
  if (qp_ps.noted_count >= int(sizeof qp_ps.noted / sizeof qp_ps.noted[0])) {
    qp_ps.noted_overflow = true;
    return;
  }
  qp_ps.noted[qp_ps.noted_count++] = {kind, qp_strdup(pool(), name)};
}

// --- select-list completion --------------------------------------------------------------------
static const char *prefixed(QpTable *t, const dd_column *c) {
  // Under its own name a table uses the dictionary's column name unchanged; under an alias the
  // table part is replaced, so qtaaa100.a with the alias x becomes x.a.
  if (std::strcmp(t->name, t->dd->name) == 0) return c->name;
  std::string n = std::string(t->name) + "." + column_part(c);
  return qp_strdup(pool(), n.c_str());
}

static QpSelPart *star_item(QpQuery *q, QpTable *t, const char *name, uint32_t flags, QpSelPart **after) {
  // When columns of this table were selected before, an existing item is reused instead of
  // doubled. For an untouched table the search is skipped and the item goes straight behind the
  // previous one.
  if (t->flags & QPT_SELECTED) return qp_find_sel_part(q, name, flags);
  QpSelPart *s = qp_new_sel_part(flags, name);
  if (!s) return nullptr;
  if (*after) {
    s->next = (*after)->next;
    (*after)->next = s;
  } else {
    append_sel(q, s);
  }
  *after = s;
  return s;
}

void qp_expand_table_star(QpQuery *q, QpTable *t) {
  QpSelPart *after = q->select_list;
  while (after && after->next) after = after->next;
  bool added = false;
  dd_column *compnr = nullptr, *dlock = nullptr;
  for (int i = 0; i < t->dd->ncolumns; i++) {
    dd_column *c = &t->dd->columns[i];
    if (is_compnr(c)) compnr = c;
    if (is_dlock(c)) dlock = c;
    // Combined columns are left out because their parts are columns of their own; the company
    // number and lock columns are handled separately below.
    if (c->type == DD_COMBINED || (c->flags & DDC_NOT_IN_DB) || is_compnr(c) || is_dlock(c) || is_index_column(c))
      continue;
    added |= star_item(q, t, prefixed(t, c), QPS_COLUMN, &after) != nullptr;
  }
  bool alias = std::strcmp(t->name, t->dd->name) != 0;
  // Every dictionary table carries its company number in `_compnr`; which physical companies are
  // read is the company-number map's business when the views are planned, not the select list's.
  if (compnr || alias) {
    std::string n = std::string(t->name) + "._compnr";
    added |= star_item(q, t, alias ? qp_strdup(pool(), n.c_str()) : compnr->name, QPS_COMPNR | QPS_COLUMN, &after) != nullptr;
  }
  // Without an alias the condition guarantees that dlock was found, which is why its name can be
  // read below. The company number above follows the same pattern.
  if ((t->flags & QPT_FOR_UPDATE) && (dlock || alias)) {
    std::string n = std::string(t->name) + "._dlock";
    added |= star_item(q, t, alias ? qp_strdup(pool(), n.c_str()) : dlock->name, QPS_DLOCK | QPS_COLUMN, &after) != nullptr;
  }
  t->flags |= QPT_COMPNR_SEL;
  // Set only after the last item, because star_item reads this flag: set earlier, it would turn
  // each insertion into a search of the list.
  if (added) t->flags |= QPT_SELECTED;
}

static void expand_combined_sel(QpQuery *q, QpSelPart *, QpColRef *ref) {
  for (dd_column *part : dd_column_parts(ref->column->u.children))
    qp_find_sel_part(q, prefixed(ref->table, part), QPS_COLUMN);
}

static bool numeric_type(int type) {
  return type == DD_BYTE || type == DD_SHORT || type == DD_LONG || type == DD_ENUM || type == DD_DATE ||
         type == DD_UTC || type == DD_TIME || type == DD_V || type == DD_SET;
}

static QpTable *table_of_name(QpQuery *q, const char *name) {
  // Tables already in the query are tried first; mode 6 then adds the table from the dictionary
  // and reports it if it is unknown.
  QpTable *t = qp_find_table(q, name, name, 1);
  return t ? t : qp_find_table(q, name, name, 6);
}

static const char *type_name(int type) {
  static const char *names[] = {"??", "BYTE", "SHORT", "LONG", "FLOAT", "DOUBLE", "STRING", "DATE",
                                "UTC", "TIME", "V", "ENUM", "SET", "COMBINED", "MBSTRING", "RAW"};
  return type >= 0 && type <= 15 ? names[type] : "??";
}

static void dump_select_trace(QpQuery *q, int phase) {
  if (!(qp_trace_mask() & SQL_TRACE_BUILD)) return;
  qp_trace_printf(0, "Select after complete_select1(%d):\n", phase);
  qp_dump_select_list(q);
  qp_trace_printf(0, "\n");
}

void complete_select1(QpQuery *q) {
  // Tables read for update get a t.* item of their own, marked as such, even if the statement
  // names single columns. This comes before the walk below so that the new items are expanded by
  // it.
  for (QpTable *t = q->tables; t; t = t->next)
    if (t->flags & QPT_FOR_UPDATE) {
      QpSelPart *s = qp_find_sel_part(q, t->name, QPS_TSTAR);
      if (s) s->flags |= QPS_UPDATE;
    }
  // The list grows while it is walked: a star appends table stars and these append columns, all
  // behind the current item, so one pass completes them too. Items that stay without QPS_OUTPUT
  // remain in the list but deliver nothing themselves.
  for (QpSelPart *s = q->select_list; s; s = s->next) {
    uint32_t kind = s->flags & QPS_KIND;
    int agg = int(s->flags & QPS_AGG);
    if (kind == QPS_STAR) {
      // The table list is newest first: the table written last comes first.
      for (QpTable *t = q->tables; t; t = t->next) qp_find_sel_part(q, t->name, QPS_TSTAR);
      continue;
    }
    // The argument of this COUNT has to be a table, written t or t.*; the suffix is cut off to
    // find it. The item then loses its name and is treated as a count of rows.
    if (kind == QPS_COLUMN && s->name && agg == QPA_COUNT) {
      std::string n = s->name;
      size_t star = n.find(".*");
      if (star != std::string::npos) n.resize(star);
      if (!table_of_name(q, n.c_str())) return;
      s->name = nullptr;
    } else if (kind == QPS_COLUMN && s->name && agg == 0 && !std::strchr(s->name, '.')) {
      // A bare name that is also a table is read as t.*, so a table takes precedence over a column
      // of the same name.
      bool table = qp_find_table(q, s->name, s->name, 1) || (dd_table_name_ok(s->name) && get_dd_table(s->name));
      if (table) {
        s->flags = (s->flags & ~QPS_KIND) | QPS_TSTAR;
        kind = QPS_TSTAR;
      }
    }
    if (kind == QPS_TSTAR) {
      if (!s->name) continue;
      QpTable *t = table_of_name(q, s->name);
      if (!t) continue;
      if (s->host_var) {
        qp_error("'%s.*' can not be bound to external variable", s->name);
        return;
      }
      // The first t.* of a table expands it and owns the output and the row buffer. Later ones
      // point at the same table but are marked as giving no output, so the row is not delivered
      // twice.
      if (!(t->flags & QPT_ALL)) {
        qp_expand_table_star(q, t);
        if (!t->row_buf) t->row_buf = static_cast<unsigned char *>(qp_alloc(pool(), t->dd->int_len > 0 ? t->dd->int_len : 1));
        s->target = t;
        s->length = t->dd->int_len;
        s->flags |= QPS_OUTPUT;
        t->flags |= QPT_ALL;
      } else {
        s->target = t;
        s->flags &= ~QPS_OUTPUT;
      }
      continue;
    }
    if (kind != QPS_COLUMN) continue;
    QpColRef *ref = nullptr;
    if (!s->name) {
      if (!q->tables) {
        qp_error("COUNT() requires argument or FROM clause");
        return;
      }
    } else {
      int errors = qp_error_count();
      // The select list does not look into parent queries, but table.column may add its table to
      // the query.
      ref = qp_find_column(q, s->name, false, true);
      if (!ref) {
        if (qp_error_count() == errors) qp_error("Unknown column '%s'", s->name);
        continue;
      }
      // The parts are appended as separate items and completed later in this walk; the combined
      // item itself gets no output mark.
      if (ref->column->type == DD_COMBINED) {
        if (agg) qp_error("Can not apply aggregate function to combined column '%s'", s->name);
        else expand_combined_sel(q, s, ref);
        continue;
      }
      if (agg && (ref->column->flags & DDC_ARRAY)) {
        qp_error("Can not apply aggregate function to array column '%s'", s->name);
        continue;
      }
    }
    const dd_column *c = ref ? ref->column : nullptr;
    // Result types: MIN, MAX and plain columns keep the column's type, counts are four-byte longs,
    // and the remaining aggregates give a long for integer-like types and a double for FLOAT and
    // DOUBLE. Other types are refused, so a sum over a string is an error.
    if (agg == 0 || agg == QPA_MIN || agg == QPA_MAX) {
      if (c) {
        s->type = c->type;
        s->length = int16_t(c->size);
      }
    } else if (agg == QPA_COUNT || agg == QPA_ROWS) {
      s->type = DD_LONG;
      s->length = 4;
    } else if (c && numeric_type(c->type)) {
      s->type = DD_LONG;
      s->length = 4;
    } else if (c && (c->type == DD_FLOAT || c->type == DD_DOUBLE)) {
      s->type = DD_DOUBLE;
      s->length = 8;
    } else if (c) {
      qp_error("Type incompatibility for %s (type %d expected [NUMBER])", type_name(c->type), c->type);
      continue;
    }
    if (agg && ref) qp_find_having_col(ref, agg);
    if (ref) {
      s->target = ref;
      ref->table->flags |= QPT_SELECTED;
      if (is_compnr(c)) {
        s->flags |= QPS_COMPNR;
        ref->table->flags |= QPT_COMPNR_SEL;
      }
    } else if (q->tables) {
      s->target = nullptr;
    }
    s->flags |= QPS_OUTPUT;
  }
  dump_select_trace(q, 0);
  // Stable reorder: columns, t.* items, lock columns, * items.
  std::vector<QpSelPart *> groups[4];
  for (QpSelPart *s = q->select_list; s; s = s->next) {
    uint32_t kind = s->flags & QPS_KIND;
    if (kind == QPS_COLUMN) groups[(s->flags & QPS_DLOCK) ? 2 : 0].push_back(s);
    else if (kind == QPS_TSTAR) groups[1].push_back(s);
    else if (kind == QPS_STAR) groups[3].push_back(s);
    else qp_trace_printf(0, "Unexpected flag %d in SELECT\n", int(s->flags));
  }
  // The items are relinked in place in the new order. The last one still points to its old
  // neighbour, so the link must be cleared at the end or the list could run in a circle.
  QpSelPart **tail = &q->select_list;
  for (auto &g : groups)
    for (QpSelPart *s : g) {
      *tail = s;
      tail = &s->next;
    }
  *tail = nullptr;
  dump_select_trace(q, 1);
  if (groups[0].empty() && groups[1].empty() && groups[2].empty())
    qp_error("After expansion SELECT must contain at least one item");
}

void qp_add_count_sel(QpQuery *q) {
  bool count = false, avg = false;
  for (QpSelPart *s = q->select_list; s; s = s->next) {
    if ((s->flags & QPS_AGG) == QPA_COUNT) count = true;
    if ((s->flags & QPS_AGG) == QPA_AVG) avg = true;
  }
  // A count is added only when the query has an average, no COUNT item and at least one table.
  if (count || !avg || !q->tables) return;
  // The row count of the query is kept as a COUNT group column of its first table.
  QpTable *first = q->tables;
  while (first->next) first = first->next;
  for (QpHavingCol *h = first->agg_columns; h; h = h->next)
    if (h->aggregate == QPA_COUNT) return;
  auto *h = qp_new<QpHavingCol>(pool());
  if (!h) return;
  h->aggregate = QPA_COUNT;
  h->next = first->agg_columns;
  first->agg_columns = h;
  if (qp_trace_mask() & SQL_TRACE_BUILD) {
    qp_trace_printf(0, "Select COUNT() added\n");
    qp_dump_select_list(q);
  }
}

void qp_add_set_item(const char *name, QpOperand *value) {
  QpColRef *ref = qp_find_column(qp_ps.query, name, true, false);
  if (!ref) {
    qp_error("Unknown column '%s'", name);
    return;
  }
  if (ref->column->type == DD_COMBINED) {
    qp_error("Combined columns are not supported in the SET clause");
    return;
  }
  if (ref->column->flags & DDC_ARRAY) {
    qp_error("Array columns are not supported in the SET clause");
    return;
  }
  // Tested only now, so that mistakes in the column are reported even when the value could not be
  // built.
  if (!value) return;
  QpOperand *col = qp_new_operand(QpcCol);
  if (!col) return;
  col->value.ptr = ref;
  if (qp_check_operand_types(col, value) < 0) return;
  auto *item = qp_new<QpSetItem>(pool());
  if (!item) return;
  item->column = ref;
  item->value = value;
  // Assignments are put in front, so the list runs from the last one written to the first.
  item->next = qp_ps.query->set_list;
  qp_ps.query->set_list = item;
}

bool qp_int_value(const char *text, int32_t *out) {
  // strtoll sets errno on failure but does not clear it on success, so an old error would make a
  // good number fail.
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // Refuses text without digits, anything after the number and values outside 32 bits: 2147483648
  // fits the long long but is rejected.
  if (errno || end == text || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

// --- dates ---------------------------------------------------------------------------------------
int32_t qp_today() { return al_today(); }

bool qp_day_number(int year, int month, int day, int32_t *out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  int32_t n = al_date_to_num(year, month, day);
  int y, m, d;
  // Converting back catches days that pass the range test but do not exist: 2023-02-30 cannot come
  // back as the same year, month and day.
  if (n <= 0 || al_num_to_date(n, &y, &m, &d) != 0 || y != year || m != month || d != day) return false;
  *out = n;
  return true;
}

static bool read_number(const char *&p, int *out, int max_digits = 9) {
  int digits = 0;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    // At most nine digits keep the value below 1000000000, which fits an int without overflow.
    // Signs are not read, so results are not negative. On success the pointer stands behind the
    // last digit.
    if (++digits > max_digits) return false;
    v = v * 10 + (*p++ - '0');
  }
  *out = int(v);
  return digits > 0;
}

QpOperand *qp_date_string(const char *text) {
  const char *p = text;
  int y, m, d;
  // The parts are read strictly from left to right, each test moving the pointer on, and the last
  // one demands the end of the text. Leading zeros are optional, so 2024-3-5 is accepted.
  if (!read_number(p, &y) || *p++ != '-' || !read_number(p, &m) || *p++ != '-' || !read_number(p, &d) || *p) {
    qp_error("Invalid date string '%s'", text);
    return nullptr;
  }
  int32_t n;
  if (!qp_day_number(y, m, d, &n)) {
    qp_error("Date string '%s' does not represent a valid date", text);
    return nullptr;
  }
  return qp_long_operand(n);
}

QpOperand *qp_timestamp_string(const char *text) {
  const char *p = text;
  int y, mo, d, h, mi, s;
  if (!read_number(p, &y) || *p++ != '-' || !read_number(p, &mo) || *p++ != '-' || !read_number(p, &d) ||
      *p++ != ' ' || !read_number(p, &h) || *p++ != ':' || !read_number(p, &mi) || *p++ != ':' ||
      !read_number(p, &s) || *p) {
    qp_error("Invalid timestamp string '%s'", text);
    return nullptr;
  }
  int32_t n;
  // Upper limits are enough for the time, since read_number yields no negative values; a second of
  // 60 is refused.
  if (h >= 24 || mi >= 60 || s >= 60 || !qp_day_number(y, mo, d, &n) ) {
    qp_error("Timestamp string '%s' does not represent a valid timestamp", text);
    return nullptr;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // The text is taken as local time, and -1 lets mktime find out whether daylight saving applies
  // on that day.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // The operand holds 32 bits, so times after 19 January 2038 (UTC) are reported as invalid.
  if (t < INT32_MIN || t > INT32_MAX) {
    qp_error("Timestamp string '%s' does not represent a valid timestamp", text);
    return nullptr;
  }
  return qp_long_operand(int32_t(t));
}
