// The dumps of the driver's query structures in the driver log (its query-processor section):
// condition trees, leaves, operands, sub-expressions, queries, query parts, hints, table views
// and the evaluation plan, indented three blanks per level.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/dbs_dd.h"
#include "driver/dbs_log.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"
#include "rds/rds.h"

namespace {
// Walks the query structures and prints them through qp_dump_printf, which drops the output unless
// the log mode asks for it. The functions call each other as the structures nest: a tree prints
// its leaves, a leaf its operands, and an operand may hold a sub-expression, a query part or
// another tree. An operand continues the line its caller has begun, so its first piece is printed
// at level 0 and it ends the line itself; the level passed down serves the lines that follow.
// qp_dump_query prints a whole query and qp_dump_plan a short account of how its tables are read.
constexpr const char *kSource = "qp_dump";

// Takes the name from the column's descriptor when there is one, else the name held by the
// reference, which may be null or empty.
const char *name_of(const QsColumnRef *c) { return c->column ? c->column->name : c->name; }

void column_line(int level, const QsColumnRef *c) {
  const char *name = name_of(c);
  // A reference without a name to a table with a descriptor prints as a star; without the
  // descriptor the name stays empty.
  if ((!name || !*name) && c->table->dd) name = "*";
  qp_dump_printf(level, "%s(%s).%s\n", c->table->name, c->table->alias, name ? name : "");
}

// Used for values that may not be there yet: these print as Undefined, whereas qp_dump_operand
// shows a missing operand as two dashes.
void value_line(int level, const QpOperand *v) {
  if (!v) {
    qp_dump_printf(0, "Undefined\n");
    return;
  }
  qp_dump_operand(level, const_cast<QpOperand *>(v));
}
}  // namespace

void qp_dump_printf(int level, const char *format, ...) {
  // Tested before anything is formatted. The callers still walk their structures when the log is
  // off, so these must be sound either way.
  if (!(dbs_log_mode() & (DBS_LOG_QPS | 0x800))) return;
  char text[10240];
  // Level 4 gives 12 blanks. The limit of 300 is reached at level 100 and leaves 9940 bytes for
  // the text, which vsnprintf cuts to fit.
  int indent = level > 0 ? level * 3 : 0;
  if (indent > 300) indent = 300;
  // Sets no terminator: the formatted text starts right behind the blanks and brings its own.
  std::memset(text, ' ', size_t(indent));
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + indent, sizeof text - size_t(indent), format, ap);
  va_end(ap);
  // The text may contain percent signs from names or values, so it must not serve as the format.
  dbs_log_level_printf(DBS_LOG_QPS, "%s", text);
}

// Prints the first operand, then either the indexes of a selection or an operator with its second
// operand. The type number is printed as well, which identifies an operator without a name here.
void qp_dump_subexpr(int level, QpSubexprRec *e) {
  qp_dump_printf(level, "Sub expr: (type %d)\n", e->op);
  qp_dump_printf(level + 1, " Operand1: ");
  qp_dump_operand(level + 1, e->left);
  if (e->op == QP_SELECT_ELT) {
    qp_dump_printf(level + 1, "Indexing\n");
    const char *names[] = {"index1: ", "index2: ", "size: "};
    // Runs parallel to names. Only the parts present are printed, so a selection with a start and
    // a length shows index1 and size.
    QpOperand *parts[] = {e->right, e->third, e->fourth};
    for (int i = 0; i < 3; ++i)
      if (parts[i]) {
        qp_dump_printf(level + 1, "%s", names[i]);
        qp_dump_operand(level + 1, parts[i]);
      }
    return;
  }
  const char *op;
  switch (e->op) {
    case 150: op = "+"; break;
    case 151: op = "-"; break;
    case 152: op = "*"; break;
    case 153: op = "/"; break;
    case 154: op = "\\"; break;
    case 155: op = "&"; break;
    case 156: op = "AND"; break;
    case 157: op = "SUBEXPR"; break;
    case 158: op = "INDEXING"; break;
    default: op = "Unknown operator"; break;
  }
  qp_dump_printf(level + 1, " Operator: %s\n", op);
  qp_dump_printf(level + 1, " Operand2: ");
  qp_dump_operand(level + 1, e->right);
}

// Prints an operand by its kind. The casts of value.ptr rely on kind alone, so a kind that does
// not match its content would be read as the wrong structure.
void qp_dump_operand(int level, QpOperand *o) {
  if (!o) {
    qp_dump_printf(0, " --\n");
    return;
  }
  // Set only for binds and printed after the switch, because the value in between ends its own
  // line.
  uint32_t flag = 0;
  switch (o->kind) {
    case QpString: qp_dump_printf(0, "'%s'\n", o->value.text); break;
    case QpLong: qp_dump_printf(0, "'%ld'\n", long(o->value.number)); break;
    case QpDouble: {
      auto *d = static_cast<const QpDoubleValue *>(o->value.ptr);
      qp_dump_printf(0, "'%f' (diga %d rnd %d)\n", d->value, d->digits, d->round);
      break;
    }
    // Ends the label's line first, since a sub-expression takes several lines of its own.
    case QpSubexpr: qp_dump_printf(0, "\n"), qp_dump_subexpr(level + 1, static_cast<QpSubexprRec *>(o->value.ptr)); break;
    case QpNullValue: qp_dump_printf(0, "NULL (unref)\n"); break;
    case QpCompnrOper: {
      auto *s = static_cast<QsCompnrSpec *>(o->value.ptr);
      qp_dump_printf(0, "CompnrSpec:");
      // The operand ends the line; without one the line has to be ended here.
      if (s->operand) qp_dump_operand(level, s->operand);
      else qp_dump_printf(0, "\n");
      break;
    }
    case QpsColumn:
    case QpsHavingCol: column_line(0, static_cast<QsColumnRef *>(o->value.ptr)); break;
    case QpsSubquery: {
      auto *p = static_cast<QsQueryPart *>(o->value.ptr);
      // Once evaluated, a subquery is shown by its result and not by its text; without a view the
      // result prints as Undefined.
      if (p->flags & QSP_EVALUATED) {
        qp_dump_printf(0, "SubQuery Already Evaluated: ");
        value_line(level, p->view ? p->view->result : nullptr);
      } else {
        // The same address heads the dump of the part, which ties the two lines together.
        qp_dump_printf(0, "Sub Query: %p\n", static_cast<void *>(p));
        qp_dump_query_part(level + 1, p);
      }
      break;
    }
    case QpsColList:
    case QpsCombined: {
      // Both kinds carry the same list. Its members are counted from 1, while those of a fixed set
      // below are counted from 0.
      auto *l = static_cast<QpOperandList *>(o->value.ptr);
      if (!l) {
        qp_dump_printf(0, "NIL\n");
        break;
      }
      qp_dump_printf(0, "Combined {\n");
      for (int i = 1; l; l = l->next, ++i) {
        qp_dump_printf(level + 1, "(%d) ", i);
        qp_dump_operand(level + 1, l->operand);
      }
      qp_dump_printf(level, "}\n");
      break;
    }
    case QpsTblView: qp_dump_printf(0, "\n"), qp_dump_table_view(level + 1, static_cast<QsResultView *>(o->value.ptr)); break;
    case QpsBindVar: {
      auto *b = static_cast<QsBind *>(o->value.ptr);
      flag = b->flags & QSB_CONSTANT;
      // Only the typing bits choose the form, so the constant flag, taken out above, does not
      // disturb the choice.
      switch (b->flags & QSB_TYPING) {
        case QSB_FROM_COLUMN:
          qp_dump_printf(0, "Bind (Col %s) Value: ", b->column ? b->column->name : "??");
          if (b->holder) qp_dump_operand(level, b->holder);
          else qp_dump_printf(0, "Unknown\n");
          break;
        case QSB_EXPLICIT:
          qp_dump_printf(0, "Bind (type %d size %d) Value: ", b->type, b->size);
          value_line(level, b->holder);
          break;
        default:
          qp_dump_printf(0, "Bind (specs unknown) Value: ");
          value_line(level, b->holder);
          break;
      }
      break;
    }
    case QpsCompnrTbl: qp_dump_printf(0, "Compnr of %s\n", static_cast<QsTable *>(o->value.ptr)->name); break;
    case QpsFixSet: {
      auto *s = static_cast<QsFixSet *>(o->value.ptr);
      qp_dump_printf(0, "FixSet: %d elts\n", s->count);
      for (int i = 0; i < s->count; ++i) {
        qp_dump_printf(level + 1, "[%2d] ", i);
        qp_dump_operand(level + 1, &s->elements[i]);
      }
      // The set's row structure follows its elements, so the two can be compared.
      rds_dump(s->rds, 0);
      break;
    }
    case QpsPermCheck: {
      auto *p = static_cast<QsPermData *>(o->value.ptr);
      if (p && p->condition) {
        qp_dump_printf(0, "\n");
        qs_dump_tree(p->condition, nullptr, 0, level + 1);
      } else {
        qp_dump_printf(0, "No Expression\n");
      }
      break;
    }
    case QpsSrchOper:
      qp_dump_printf(0, "\n");
      qp_dump_search_oper(static_cast<QsSrchOper *>(o->value.ptr), level + 1);
      break;
    case QpsIdxCol: {
      auto *c = static_cast<QsColumnCost *>(o->value.ptr);
      // Prints index 0 when no index is attached.
      qp_dump_printf(0, "Index Col key %d mode %d equal %d order %d\n", c->index ? c->index->number : 0, c->mode,
                     c->count, c->direction);
      for (QpOperandList *l = c->columns; l; l = l->next) {
        // Prints nothing but the indent, because qp_dump_operand starts at level 0.
        qp_dump_printf(level + 1, "%s", "");
        qp_dump_operand(level + 1, l->operand);
      }
      break;
    }
    case QpsDbSrch:
      qp_dump_printf(0, "DB expression\n");
      break;
    case QpsSubqView:
    case QpsFillChk:
      // These two kinds are not expected as operands. They are reported, and the line is still
      // ended so that the dump goes on in order.
      qs_illegal(kSource, __LINE__);
      qp_dump_printf(0, "\n");
      break;
    default:
      // Goes to stderr whatever the log mode. Kinds from 33 to 79 without a case above give just
      // an end of line.
      if (o->kind < 33 || o->kind > 79) std::fprintf(stderr, "Undefined operand type %d\n", o->kind);
      qp_dump_printf(0, "\n");
      break;
  }
  if (flag) qp_dump_printf(level, "Flag: 0%o\n", flag);
}

// Needs a node flagged QPN_LEAF, whose child is a QpExpr; in other nodes the child is a list of
// nodes.
void qp_dump_leaf(int level, QpNode *leaf) {
  auto *e = static_cast<QpExpr *>(leaf->child);
  // Such a leaf only marks the end and has no operands to show.
  if (e->op == QP_ENDQ) {
    qp_dump_printf(level, "[%d] End of Query\n", leaf->serial);
    return;
  }
  if (e->op == QP_PERM_OPER) {
    // The right operand is read directly as permission data, without a look at its kind, to show
    // its table and company numbers. The data and its table may both be missing.
    auto *p = e->right ? static_cast<QsPermData *>(e->right->value.ptr) : nullptr;
    qp_dump_printf(level, "Operand1: QpsPermCheck\n");
    qp_dump_printf(level, "%s", "");
    qp_dump_operand(level, e->left);
    qp_dump_printf(level, "Operator: %s\n", qp_token_name(e->op) ? qp_token_name(e->op) : "");
    qp_dump_printf(level, "Operand2: QpsPermData\n");
    if (p && p->table) {
      qp_dump_printf(level, "table  : %s (%s)\n", p->table->name, p->table->alias);
      qp_dump_printf(level, "pcompnr: %ld, lcompnr: %ld\n", long(p->physical), long(p->logical));
    }
    return;
  }
  qp_dump_printf(level, "Operand1: ");
  qp_dump_operand(level, e->left);
  // qp_token_name can give null for a code without a name, and null must not be passed to %s.
  const char *name = qp_token_name(e->op);
  qp_dump_printf(level, "Operator: %s\n", name ? name : "");
  qp_dump_printf(level, "Operand2: ");
  qp_dump_operand(level, e->right);
}

// Mode 0 prints the list along next, mode 1 follows the path of evaluation, and mode 2 prints the
// first node alone. stop is not printed itself and may be null to run to the end of the list.
void qs_dump_tree(QpNode *tree, QpNode *stop, int mode, int level) {
  if (mode < 0 || mode > 2) {
    qs_illegal(kSource, __LINE__);
    return;
  }
  for (QpNode *n = tree; n && n != stop;) {
    // A missing neighbour shows as -1. The flags and the cost are printed in octal.
    qp_dump_printf(level, "[%d] %s flag 0%o cost %o next_eval %d next %d\n", n->serial,
                   (n->flags & QPN_HINTED) ? "(hinted)" : "", n->flags, n->rank,
                   n->continuation ? n->continuation->serial : -1, n->next ? n->next->serial : -1);
    if (n->flags & QPN_LEAF) {
      auto *e = static_cast<QpExpr *>(n->child);
      // A leaf holding a table view is opened up instead of being printed as an operator with two
      // operands.
      if (e->op == QP_DBVIEW && e->left && e->left->kind == QpsTblView) {
        qp_dump_table_view(level + 1, static_cast<QsResultView *>(e->left->value.ptr));
      } else {
        qp_dump_leaf(level + 1, n);
      }
    } else {
      // An inner node is printed with its whole subtree, whatever the mode of the outer call.
      qs_dump_tree(static_cast<QpNode *>(n->child), nullptr, 0, level + 1);
    }
    if (mode == 2) return;
    // In mode 1 a leaf with a continuation jumps there: from node 3 with continuation 7 and next 4
    // the dump goes to 7, in mode 0 to 4.
    QpNode *next = mode == 1 && (n->flags & QPN_LEAF) && n->continuation ? n->continuation : n->next;
    // An OR node opens an alternative that is not part of this path, so the path ends before it.
    if (mode == 1 && next && (next->flags & 7) == QPN_OR) return;
    if (next && next != stop) {
      // The low three bits of the following node, not of the current one, tell how the two are
      // linked. What is neither AND nor OR is shown as UNION.
      uint8_t kind = next->flags & 7;
      qp_dump_printf(level, "%s (0%o)\n", kind == QPN_AND ? "AND" : kind == QPN_OR ? "OR" : "UNION", next->flags);
    }
    n = next;
  }
}

// Closes the circle with qs_dump_tree, which calls this for the views it meets, so views within
// views come out one level deeper each.
void qp_dump_table_view(int level, QsResultView *v) {
  if (v->table) qp_dump_printf(level, "Table View on '%s'\n", v->table->name);
  else qp_dump_printf(level, "Table(s) View\n");
  // A limit of 0 means none and prints no line.
  if (v->row_limit) qp_dump_printf(level, "View returns at most %d rows\n", v->row_limit);
  qp_dump_printf(level, "Expression:\n");
  qs_dump_tree(v->plan, nullptr, 0, level + 1);
}

namespace {
// The mask says which fields of the hints are set, and the others are not looked at: a mask of
// 0x0A has bits 1 and 3 and prints the buffer rows and the array size.
void dump_hints(int level, const QpHints *h) {
  qp_dump_printf(level, "Hints:\n");
  for (int bit = 0; bit < 8; ++bit) {
    if (!(h->mask & (1u << bit))) continue;
    switch (bit) {
      case 0:
        // Leaves only the switch; the loop goes on with the next bit.
        if (!h->index_hints) break;
        for (QpListNode *n = h->index_hints->head; n; n = n->next) {
          auto *hint = static_cast<const QpIndexHint *>(n->data);
          qp_dump_printf(level, "Index: ");
          for (int i = 0; i < hint->count; ++i) qp_dump_printf(0, "%d ", hint->numbers[i]);
          qp_dump_printf(0, "Table: %s ", reinterpret_cast<const QsTable *>(hint->table)->name);
          qp_dump_printf(0, hint->direction == 1   ? "Mode: ascending\n"
                            : hint->direction == 2 ? "Mode: descending\n"
                                                   : "Mode: default\n");
        }
        break;
      case 1: qp_dump_printf(level, "buffer %d rows\n", h->buffer_rows); break;
      case 2: qp_dump_printf(level, h->array_fetch ? "enable array fetching\n" : "disable array fetching\n"); break;
      case 3: qp_dump_printf(level, "array size %d\n", h->array_size); break;
      case 4: qp_dump_printf(level, h->row_mode == 1 ? "first rows\n" : "all rows\n"); break;
      case 5: qp_dump_printf(level, "string hint: %s\n", h->text ? h->text : ""); break;
      case 6: qp_dump_printf(level, "ordered\n"); break;
      case 7: qp_dump_printf(level, "hint: no hints\n"); break;
    }
  }
}
}  // namespace

// Prints one query part with its tables, outputs, condition, grouping and order. Subqueries reach
// it through qp_dump_operand, the outermost part through qp_dump_query.
void qp_dump_query_part(int level, QsQueryPart *p) {
  qp_dump_printf(level, "Query %p flag 0%o\n", static_cast<void *>(p), p->flags);
  qp_dump_printf(level, "Tables\n");
  for (QsTable *t = p->tables; t; t = t->next) {
    qp_dump_printf(level + 1, "%s (%s) dep %d flag 0%o\n", t->name, t->alias, t->depth, t->flags);
    qp_dump_printf(level + 1, "Used columns\n");
    // Lists the columns the query uses of this table, not the full set of the table's columns.
    for (QsColumnRef *c = t->columns; c; c = c->next) column_line(level + 2, c);
  }
  qp_dump_printf(level, "Output Columns (total %d)\n", p->n_out);
  // The outputs are read as column references without a look at their kind, so other operands must
  // not stand there.
  for (int i = 0; i < p->n_out; ++i) column_line(level + 1, static_cast<QsColumnRef *>(p->out[i]->value.ptr));
  qp_dump_printf(level, "Having Columns\n");
  for (QsColumnRef *c = p->having_cols; c; c = c->next) column_line(level + 1, c);
  // Once a plan has been made it is shown in place of the condition, so a dump has one of the two
  // and not both.
  if (p->view && p->view->plan) {
    qp_dump_printf(level, "View expression\n");
    qs_dump_tree(p->view->plan, nullptr, 0, level + 1);
  } else {
    qp_dump_printf(level, "Where expression\n");
    qs_dump_tree(p->where, nullptr, 0, level + 1);
  }
  if (p->view && (p->view->flags & QSV_GROUP)) qp_dump_printf(level, "GROUP BY handled at top level view.\n");
  if (p->view && (p->view->flags & QSV_SORT)) qp_dump_printf(level, "ORDER BY handled at top level view.\n");
  qp_dump_printf(level, "Group By Ids:");
  // Level 0 keeps the numbers on the line begun by the label, which is ended only after the loop.
  for (int i = 0; i < p->n_group; ++i) qp_dump_printf(0, " %d", p->group_ids[i]);
  qp_dump_printf(0, "\n");
  qp_dump_printf(level, "Having expression\n");
  qs_dump_tree(p->having, nullptr, 0, level + 1);
  qp_dump_printf(level, "Order By Ids:");
  // Column 2 in descending order prints as 2(D).
  for (int i = 0; i < p->n_order; ++i) qp_dump_printf(0, " %d(%c)", p->order[i].id, p->order[i].descending ? 'D' : 'A');
  qp_dump_printf(0, "\n");
  if (p->hints) dump_hints(level, p->hints);
}

// Needs q->top, which is used without a test, while the row structures, the map and the company
// specifications are printed only when present.
void qp_dump_query(QsQuery *q) {
  qp_dump_printf(0, "Sql id %ld company %03d sid %d flag %d (QID : %ld)\n", long(q->pool), q->compnr, q->session,
                 q->flags, long(q->qid));
  if (q->n_incols) {
    qp_dump_printf(0, "Input Columns (total %d)\n", q->n_incols);
    for (int i = 0; i < q->n_incols; ++i) {
      const QsInCol &c = q->incols[i];
      qp_dump_printf(1, "[%2d] idx %2d type %2d size %2d depth %2d\n", i, c.index, c.type, c.size, c.depth);
    }
  }
  if (q->rds_in) {
    qp_dump_printf(0, "Rds In:\n");
    rds_dump(q->rds_in, 0);
  }
  qp_dump_printf(0, "Output Columns (total %d)\n", q->top->n_out);
  // A query without outputs is reported as illegal, yet the dump continues to show the rest of it.
  if (q->top->n_out == 0) qs_illegal(kSource, __LINE__);
  for (int i = 0; i < q->top->n_out; ++i) {
    const char *name = name_of(static_cast<QsColumnRef *>(q->top->out[i]->value.ptr));
    qp_dump_printf(1, "[%2d] %s\n", i, name && *name ? name : "??");
  }
  // Skipped for a query flagged QSQ_LAYOUT, even when the structure is there.
  if (q->rds_out && !(q->flags & QSQ_LAYOUT)) {
    qp_dump_printf(0, "Rds Out:\n");
    rds_dump(q->rds_out, 0);
  }
  qp_dump_printf(0, "Rds Full: %d\n", q->rows_per_reply);
  if (q->n_map) {
    qp_dump_printf(0, "IO Map (total %d)\n", q->n_map);
    // The map holds pairs and n_map counts them: pair 3 lies at places 6 and 7, so the array has
    // twice n_map entries.
    for (int i = 0; i < q->n_map; ++i) qp_dump_printf(1, "[%2d] in %d out %d\n", i, q->map[2 * i], q->map[2 * i + 1]);
  }
  qp_dump_printf(0, "All tables\n");
  for (int i = 0; i < q->n_tables; ++i) qp_dump_printf(1, "%s flag %o\n", q->tables[i]->name, q->tables[i]->flags);
  if (q->compnr_specs && q->compnr_specs->head) {
    qp_dump_printf(0, "Pruned company number expressions\n");
    for (QpListNode *n = q->compnr_specs->head; n; n = n->next) {
      auto *s = static_cast<const QsCompnrSpec *>(n->data);
      // A specification without a table is passed over in silence, so the heading may stand
      // without lines below it.
      if (s->table) qp_dump_printf(1, "Table = %s (alias %s)\n", s->table->name, s->table->alias);
    }
  }
  qp_dump_query_part(0, q->top);
}

namespace {

// A bound has two links: next leads to another bound on the same side, and chain to further pieces
// of the same bound, printed as Cat lines. The inner loop starts at b->chain because b itself is
// already printed.
void dump_chain(const char *name, const QsSrchBound *b, int level) {
  for (; b; b = b->next) {
    const char *op = qp_token_name(b->op);
    qp_dump_printf(level, "%s: [%s] ", name, op ? op : "");
    qp_dump_operand(level, b->value);
    for (const QsSrchBound *c = b->chain; c; c = c->chain) {
      qp_dump_printf(level, "Cat: [%s] ", qp_token_name(c->op) ? qp_token_name(c->op) : "");
      qp_dump_operand(level, c->value);
    }
  }
}

// The search leaves of a table view's plan, for the evaluation plan.
void plan_searches(QsResultView *v, QpNode *list, bool *shown) {
  QsTable *t = v->table;
  for (QpNode *n = list; n; n = n->next) {
    // Inner nodes are searched to their full depth, and what is found there sets the same shown
    // mark.
    if (!(n->flags & QPN_LEAF)) {
      plan_searches(v, static_cast<QpNode *>(n->child), shown);
      continue;
    }
    auto *e = static_cast<QpExpr *>(n->child);
    // The other leaves are conditions tested on the rows and say nothing about how the table is
    // reached.
    if (e->op != QP_SEARCH || !e->left || e->left->kind != QpsSrchOper) continue;
    auto *s = static_cast<QsSrchOper *>(e->left->value.ptr);
    *shown = true;
    if (s->kind == QSS_FULL_SCAN) {
      // A table without an index number is reported with index 1.
      qp_dump_printf(0, "Table %s (alias: %s): FullTableScan on index %d\n", t->name, t->alias,
                     t->index_number ? t->index_number : 1);
    } else {
      qp_dump_printf(0, "Table %s (alias: %s): IndexSearch with condition(s):\n", t->name, t->alias);
      qp_dump_search_oper(s, 2);
    }
    // The letters complete the word in the format to Ascending or Descending. The index is the
    // search's own if it has one, then the table's, then 1.
    if (v->flags & (QSV_ASC | QSV_DESC))
      qp_dump_printf(0, "Forced Order: %sscending (index %d)\n", (v->flags & QSV_ASC) ? "A" : "De",
                     s->index ? s->index->number : t->index_number ? t->index_number : 1);
  }
}

}  // namespace

void qp_dump_search_oper(QsSrchOper *s, int level) {
  QsTable *t = s->table;
  // The table or its descriptor may be missing; both company numbers then print as 000.
  int logical = t && t->dd ? t->dd->compnr : 0, physical = t && t->dd ? t->dd->data_compnr : 0;
  // A full scan has no key conditions, so the line ends with its index and the key parts are not
  // read.
  if (s->kind == QSS_FULL_SCAN) {
    qp_dump_printf(level, "SrchOper for FTS on %s compnr logic:%03d physic:%03d, index ", t ? t->name : "", logical,
                   physical);
    if (s->index) qp_dump_printf(0, "%d\n", s->index->number);
    else qp_dump_printf(0, "unknown\n");
    return;
  }
  qp_dump_printf(level, "SrchOper for %s compnr logic:%03d physic:%03d, index %d (mode %d, flag %o)\n",
                 t ? t->name : "", logical, physical, s->index ? s->index->number : 0, s->kind, s->flags);
  for (int i = 0; i < s->n_parts; ++i) {
    // For each key column the three chains of bounds follow in turn, and an empty chain prints
    // nothing.
    const QsSrchKeyPart &k = s->parts[i];
    qp_dump_printf(level, "Field %s:\n", k.column ? k.column->name : "??");
    dump_chain("Equal", k.eq, level + 1);
    dump_chain("Lower", k.low, level + 1);
    dump_chain("Upper", k.high, level + 1);
  }
}

// Describes the plan of the top query part, one table view after another in the order of the list.
// Without a view or a plan only the frame and the notes on the query are printed.
void qp_dump_plan(QsQuery *q) {
  char line[49];
  qp_dump_printf(0, "\nQuery Evaluation Plan (QID : %d)\n", q->qid);
  // The buffer holds 48 characters and the terminator. It is filled again with another character
  // for the closing line, and the terminator stays in place.
  std::memset(line, '-', 48);
  line[48] = '\0';
  qp_dump_printf(0, "%s\n", line);
  QsResultView *top = q->top->view;
  for (QpNode *n = top ? top->plan : nullptr; n; n = n->next) {
    auto *e = (n->flags & QPN_LEAF) ? static_cast<QpExpr *>(n->child) : nullptr;
    // Only a plain list of leaves can be told in this short form. The first inner node ends the
    // listing with the warning, so the views behind it are not shown.
    if (!e) {
      qp_dump_printf(0, "Warning: Not all parts are displayed because of query complexity\n");
      break;
    }
    if (e->op == QP_DBVIEW && e->left && e->left->kind == QpsTblView) {
      auto *v = static_cast<QsResultView *>(e->left->value.ptr);
      QsTable *t = v->table;
      bool shown = false;
      plan_searches(v, v->plan, &shown);
      // A view whose plan holds no search leaf reads its table in full, which is said here because
      // plan_searches printed nothing for it.
      if (!shown && t)
        qp_dump_printf(0, "Table %s (alias: %s): FullTableScan on index %d\n", t->name, t->alias,
                       t->index_number ? t->index_number : 1);
      if (v->row_limit) qp_dump_printf(0, "Table view will return at most %d rows\n", v->row_limit);
    }
  }
  if (q->top->flags & (QSP_MAX | QSP_MIN)) qp_dump_printf(0, "Select Min/Max optimization applied\n");
  // Unless the top view is a plain join, the complete result has to be formed before the first row
  // can be returned.
  if (top && (top->flags & QSV_KIND) != QSV_JOIN)
    qp_dump_printf(0, "Total Set will be prepared before returning any result\n");
  std::memset(line, '=', 48);
  qp_dump_printf(0, "%s\n", line);
}
