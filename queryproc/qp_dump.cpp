// The trace dumps of a parsed statement: select list, tables, condition trees, operands, host
// variables and the retry condition, indented by nesting level.
#include <cstring>

#include "dbc/dd.h"
#include "queryproc/qp.h"
#include "queryproc/qp_parse.h"
#include "rds/rds.h"

namespace {
// Prints a parsed statement as indented trace text and changes nothing in it. qp_dump_query prints
// the statement through dump_body, then the host variables and the retry condition. Conditions go
// down from qp_dump_tree through dump_node and dump_leaf to qp_dump_operand, which calls itself
// for nested expressions and comes back to dump_body for a subquery. Each step down passes a
// higher level, and the level is what indents the line.
const char *agg_name(int code) {
  switch (code) {
    case 2: return "COUNT";
    case 3: return "MIN";
    case 4: return "MAX";
    case 5: return "AVG";
    case 6: return "SUM";
    case 7: return "EXISTS";
    default: return "Unknown QP function";
  }
}
const char *subexpr_name(int op) {
  switch (op) {
    case 150: return "+";
    case 151: return "-";
    case 152: return "*";
    case 153: return "/";
    case 154: return "\\";
    case 155: return "&";
    case 156: return "AND";
    case 157: return "SUBEXPR";
    case 158: return "INDEXING";
    default: return "Unknown operator";
  }
}
// Needs a column with a name, which dump_select_item checks before the call.
const char *column_part(const dd_column *c) {
  const char *dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

// Prints <key> for a reference without a dictionary column. The key details appear only when mode
// is not zero, and the reference itself must not be null.
void print_column(const QpColRef *r, int level) {
  const char *name = r->column ? r->column->name : "<key>";
  if (r->mode) qp_trace_printf(level, "%s [key %d mode %d eq %d]\n", name, r->key, r->mode, r->eq);
  else qp_trace_printf(level, "%s\n", name);
}

// Gives -1 for a missing node, so that the links can be printed without a test at each place.
int serial_of(const QpNode *n) { return n ? n->serial : -1; }

void dump_leaf(const QpExpr *e, int level, int serial) {
  if (!e) return;
  // An end-of-query leaf has no operands to show, so its serial is printed instead and the dump of
  // the leaf stops.
  if (e->op == QP_ENDQ) {
    qp_trace_printf(level, "[%d] End of Query\n", serial);
    return;
  }
  qp_trace_printf(level, "Operand1: \n");
  if (e->left) qp_dump_operand(e->left, level + 1);
  else qp_trace_printf(level + 1, " --\n");
  qp_trace_printf(level, "Operator: %s\n", qp_token_name(e->op));
  qp_trace_printf(level, "Operand2: \n");
  if (e->right) qp_dump_operand(e->right, level + 1);
  else qp_trace_printf(level + 1, " --\n");
}

// Prints the node's links as serials, so that a reader can follow next_eval and next to the line
// that starts with the same number in brackets. Flags and cost are in octal.
void dump_node(const QpNode *n, int level) {
  qp_trace_printf(level, "[%d] %s flag 0%o cost %o next_eval %d next %d\n", n->serial,
                  (n->flags & QPN_HINTED) ? "(hinted)" : "", n->flags, n->rank, serial_of(n->continuation),
                  serial_of(n->next));
  // The flag decides what child points to: a comparison for a leaf, a nested list of nodes
  // otherwise. Following it without this test would read the wrong type.
  if (n->flags & QPN_LEAF) dump_leaf(static_cast<const QpExpr *>(n->child), level + 1, n->serial);
  else qp_dump_tree(static_cast<QpNode *>(n->child), nullptr, 0, level + 1);
}

// Names the link that leads to the node, so it is called with the following node and not the
// current one. AND is tested first, and a node with neither flag prints UNION.
void connective(const QpNode *n, int level) {
  const char *name = (n->flags & QPN_AND) ? "AND" : (n->flags & QPN_OR) ? "OR" : "UNION";
  qp_trace_printf(level, "%s (0%o)\n", name, n->flags);
}

void dump_list(const QpOperandList *l, int level) {
  for (; l; l = l->next) qp_dump_operand(l->operand, level);
}
}  // namespace

// Prints the nodes from node up to end, which is itself left out; a null end runs to the end of
// the chain. Mode 0 follows next, mode 1 follows the continuation of leaves and next elsewhere,
// and mode 2 prints one node. Another mode is reported after the first node has been printed.
void qp_dump_tree(QpNode *node, QpNode *end, int link_mode, int level) {
  for (QpNode *n = node; n && n != end;) {
    dump_node(n, level);
    QpNode *next;
    if (link_mode == 0) next = n->next;
    else if (link_mode == 1) next = (n->flags & QPN_LEAF) ? n->continuation : n->next;
    else if (link_mode == 2) return;
    else {
      qp_illegal_condition("qp_dump.c", __LINE__);
      return;
    }
    // No connective is printed ahead of end: with nodes 1, 2, 3 and end at 3, the output is 1, the
    // connective of 2, and 2.
    if (next && next != end) connective(next, level);
    n = next;
  }
}

// Prints one comparison without the node's heading line; a null leaf prints nothing.
void qp_dump_leaf(const QpNode *leaf, int level) {
  if (leaf) dump_leaf(static_cast<const QpExpr *>(leaf->child), level, leaf->serial);
}

// Prints one operand by its kind, which also decides how value is read: as text, as a number, or
// as a pointer to the record that the case casts to.
void qp_dump_operand(const QpOperand *o, int level) {
  if (!o) {
    qp_trace_printf(level, " --\n");
    return;
  }
  switch (o->kind) {
    case QpString: qp_trace_printf(level, "'%s'\n", o->value.text); break;
    case QpLong: qp_trace_printf(level, "'%ld'\n", long(o->value.number)); break;
    case QpDouble: {
      auto *d = static_cast<const QpDoubleValue *>(o->value.ptr);
      qp_trace_printf(level, "'%f' (diga %d rnd %d)\n", d->value, d->digits, d->round);
      break;
    }
    // The rows are printed by the rds code, which is not given the level, so the nesting does not
    // reach them.
    case QpSet: rds_dump_rows(static_cast<RDS *>(o->value.ptr)); break;
    case QpSubexpr: {
      auto *s = static_cast<const QpSubexprRec *>(o->value.ptr);
      qp_trace_printf(level, "Sub expr: (type %d)\n", s->type_class);
      qp_trace_printf(level, " Operand1: \n");
      qp_dump_operand(s->left, level + 1);
      // Indexing takes up to three more operands, and each is labelled only when present. The
      // other operators have exactly one right side, where a missing one shows as a dash line from
      // the null test above.
      if (s->op == QP_SELECT_ELT) {
        qp_trace_printf(level, "Indexing\n");
        if (s->right) qp_trace_printf(level, "index1: \n"), qp_dump_operand(s->right, level + 1);
        if (s->third) qp_trace_printf(level, "index2: \n"), qp_dump_operand(s->third, level + 1);
        if (s->fourth) qp_trace_printf(level, "size: \n"), qp_dump_operand(s->fourth, level + 1);
      } else {
        qp_trace_printf(level, " Operator: %s\n", subexpr_name(s->op));
        qp_trace_printf(level, " Operand2: \n");
        qp_dump_operand(s->right, level + 1);
      }
      break;
    }
    case QpNullValue: qp_trace_printf(level, "NULL (unref)\n"); break;
    case QpcCol: print_column(static_cast<const QpColRef *>(o->value.ptr), level); break;
    case QpcHaving: {
      auto *h = static_cast<const QpHavingCol *>(o->value.ptr);
      // An aggregate without a column counts rows, so code 2 prints COUNT(<rows>). With code 0
      // only the name is printed.
      const char *name = h->column && h->column->column ? h->column->column->name : "<rows>";
      if (h->aggregate) qp_trace_printf(level, "%s(%s)\n", agg_name(h->aggregate), name);
      else qp_trace_printf(level, "%s\n", name);
      break;
    }
    case QpcHostvar: {
      auto *v = static_cast<const QpHostVar *>(o->value.ptr);
      qp_trace_printf(level, "Host var: '%s' type %d flags %d\n", v->name, v->type, v->flags);
      break;
    }
    case QpEnum: {
      auto *e = static_cast<const QpEnumValue *>(o->value.ptr);
      char name[40];
      qp_trace_printf(level, "Enum %s '%ld'\n", domain_full_name(name, e->domain), long(e->value));
      break;
    }
    case QpcRefTable: qp_trace_printf(level, "Table %s\n", static_cast<const QpTable *>(o->value.ptr)->name); break;
    case QpcCompnrTbl: qp_trace_printf(level, "Compnr of %s\n", static_cast<const QpTable *>(o->value.ptr)->name); break;
    case QpCompnrOper: {
      auto *c = static_cast<const QpCompnrOperRec *>(o->value.ptr);
      qp_trace_printf(level, "CompnrSpec:\n");
      qp_dump_operand(c->operand, level + 1);
      break;
    }
    case QpcSubquery: {
      auto *q = static_cast<QpQuery *>(o->value.ptr);
      qp_trace_printf(level, "Sub Query: %p\n", static_cast<void *>(q));
      // A subquery that already has a result shows only its address here. The same address stands
      // in the "Select list of" heading wherever its body is dumped.
      if (!q->result) qp_dump_query_body(q, level + 1);
      break;
    }
    case QpcCombCol: {
      auto *l = static_cast<const QpOperandList *>(o->value.ptr);
      qp_trace_printf(level, "CombColumn: \n");
      // A null list leaves just the heading line. Otherwise the first operand and the rest are
      // printed at the same level.
      if (l) {
        qp_dump_operand(l->operand, level + 1);
        dump_list(l->next, level + 1);
      }
      break;
    }
    case QpcCombined:
      qp_trace_printf(level, "Combined {\n");
      dump_list(static_cast<const QpOperandList *>(o->value.ptr), level + 1);
      qp_trace_printf(level, "}\n");
      break;
    case QpcSubqView: qp_trace_printf(level, "SubQuery View of %p\n", o->value.ptr); break;
    default: qp_trace_printf(level, "Undefined operand type %d\n", o->kind); break;
  }
}

// Collects the whole item in one string and prints it with a single call, so that it stays on one
// line and is indented once.
static void dump_select_item(const QpSelPart *s, int level) {
  std::string line = "Name ";
  char buf[256];
  switch (s->flags & QPS_KIND) {
    case QPS_COLUMN: {
      if (s->name) line += std::string(s->name) + " ";
      auto *r = static_cast<const QpColRef *>(s->target);
      // Without a dictionary column the table and column names are left out, but type and size are
      // still printed. With one, the reference must also have its table set.
      if (r && r->column) {
        std::snprintf(buf, sizeof buf, "Col %s.%s ", r->table->name, column_part(r->column));
        line += buf;
      }
      std::snprintf(buf, sizeof buf, "[type %d size %d] ", s->type, s->length);
      line += buf;
      break;
    }
    case QPS_TSTAR: line += std::string(s->name ? s->name : "") + ".*"; break;
    case QPS_STAR: line += "All Tables "; break;
    // An item of another kind is reported and leaves no line in the trace, not even the start
    // already collected.
    default: qp_illegal_condition("qp_dump.c", __LINE__); return;
  }
  if (s->flags & QPS_UPDATE) line += "(with update) ";
  if (s->flags & QPS_AGG) line += std::string(agg_name(int(s->flags & QPS_AGG))) + "() ";
  if (s->host_var) line += std::string("Extern ") + s->host_var + " ";
  qp_trace_printf(level, "%s\n", line.c_str());
}

void qp_dump_select_list(QpQuery *q) {
  qp_trace_printf(0, "Select list of %p:\n", static_cast<void *>(q));
  for (QpSelPart *s = q->select_list; s; s = s->next) dump_select_item(s, 0);
}

// Prints the select list, tables and update clause in every case, and the conditions, ordering and
// grouping only while the query has no result.
static void dump_body(QpQuery *q, int level) {
  qp_trace_printf(level, "Select list of %p:\n", static_cast<void *>(q));
  for (QpSelPart *s = q->select_list; s; s = s->next) dump_select_item(s, level);
  qp_trace_printf(level, "Table list\n");
  if (!q->tables) qp_trace_printf(level, "(NIL)\n");
  for (QpTable *t = q->tables; t; t = t->next) {
    qp_trace_printf(level, "%s (dd: %s) flag %o cost %o\n", t->name, t->dd->name, t->flags, t->cost);
    if (t->ref_col) qp_trace_printf(level, "RefCol: %s\n", t->ref_col->name);
    qp_trace_printf(level, "Columns\n");
    for (QpColRef *c = t->columns; c; c = c->next) print_column(c, level + 1);
  }
  if (q->set_list) {
    qp_trace_printf(level, "Update clause\n");
    // An update item must have a column, because print_column reads it at once. The new value is
    // set one level deeper than the column it belongs to.
    for (QpSetItem *s = q->set_list; s; s = s->next) {
      print_column(s->column, level + 1);
      qp_dump_operand(s->value, level + 2);
    }
  }
  // With a result present, the one line "Evaluation View" stands in for these sections.
  if (!q->result) {
    if (q->where) {
      qp_trace_printf(level, "Where Expression\n");
      qp_dump_tree(q->where, nullptr, 0, level + 1);
    }
    if (q->having) {
      qp_trace_printf(level, "Having Expression\n");
      qp_dump_tree(q->having, nullptr, 0, level + 1);
    }
    if (q->order_by) {
      qp_trace_printf(level, "Order By\n");
      for (QpOrderItem *o = q->order_by; o; o = o->next) {
        // The mark comes on a line of its own ahead of the item it applies to; ascending items
        // have none.
        if (o->descending) qp_trace_printf(level + 1, "DESC\n");
        dump_select_item(o->item, level + 1);
      }
    }
    if (q->group_by) {
      qp_trace_printf(level, "Group By\n");
      for (QpGroupItem *g = q->group_by; g; g = g->next) dump_select_item(g->item, level + 1);
    }
  } else {
    qp_trace_printf(level, "Evaluation View\n");
  }
  qp_trace_printf(level, "\n");
}

// Makes the body dump reachable from qp_dump_operand, so subqueries inside conditions are printed
// with the same layout as the statement, only deeper.
void qp_dump_query_body(QpQuery *q, int level) { dump_body(q, level); }

// Does nothing for a null id or one without a query. The host variables are taken from the id's
// own list, and the retry condition is printed only when the query has one.
void qp_dump_query(SqlId *id) {
  if (!id || !id->query) return;
  qp_trace_printf(0, "Dump of Query - Id : %ld - Flag 0%o\n", long(id->pool), id->query->flags);
  dump_body(id->query, 0);
  qp_trace_printf(0, "Host variables:\n");
  for (QpHostVar *v = id->host_vars; v; v = v->next)
    qp_trace_printf(1, "Host var: '%s' type %d flags %d\n", v->name, v->type, v->flags);
  if (id->query->retry && id->query->retry->cond) {
    qp_trace_printf(0, "Retry Expression\n");
    qp_dump_tree(id->query->retry->cond, nullptr, 0, 1);
  }
}
