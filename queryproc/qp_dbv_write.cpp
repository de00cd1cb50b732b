// The DBV token stream, writing side: the items, the operands and conditions of a db_view, the
// statement with its sections and query body, the hint record, the per-execution requests and
// the request message that moves a db_view through its request states.
#include <cstring>
#include <vector>

#include "base/al_clock.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "base/strm.h"
#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "queryproc/qp_dbv.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_views.h"
#include "queryproc/qp_walk.h"
#include "rds/rds.h"

namespace {
// Turns a view and its session's pending lists into the bytes of one request message.
// qp_write_dbv_requests drives it: it writes the break and close lists, then passes through the
// request states, where write_statement sends the sections and the query body and the send_
// functions add the values of this execution. Conditions go through the walker, which gets the
// QpDbvOut in its context and so reaches the same stream. Tables travel as positions in the view's
// own table list, so the section order and the table order must stay as they are. Writing changes
// request_state, flags and the session's written counts, which qp_view_message puts back or resets
// when the exchange fails.
constexpr const char *kSource = "qp_oper.c";
constexpr int kNotFound8 = 255, kNotFound16 = 65535;
}  // namespace

// ---- Items ------------------------------------------------------------------------------------
void QpDbvOut::token(int id) {
  if (trace) qp_trace_printf(0, "\n(t%d)%s ", id, qp_token_name(id) ? qp_token_name(id) : "");
  sputc(id & 0xFF, stream);
}
void QpDbvOut::bu1(int value) {
  if (trace) qp_trace_printf(0, "(bu1)%d ", value & 0xFF);
  sputc(value & 0xFF, stream);
}
void QpDbvOut::bu2(int value) {
  // Both the trace and the stream get the masked value, so -1 shows and travels as 65535.
  if (trace) qp_trace_printf(0, "(bu2)%d ", value & 0xFFFF);
  sput16(stream, uint32_t(value) & 0xFFFF);
}
void QpDbvOut::bu4(int32_t value) {
  if (trace) qp_trace_printf(0, "(bu4)%d ", value);
  sput32(stream, uint32_t(value));
}
void QpDbvOut::s(const char *text) {
  // A null text goes out as an empty one, which is a single zero byte, so the item is present in
  // either case.
  if (!text) text = "";
  if (trace) qp_trace_printf(0, "(s)%s ", text);
  // The closing zero is written too and marks the end of the text: "abc" takes four bytes.
  swrite(stream, text, int32_t(std::strlen(text) + 1));
}
void QpDbvOut::m8(const char *bytes) {
  // The precision of 8 bounds the echo, because the bytes need not end in a zero.
  if (trace) qp_trace_printf(0, "(m%d)%.*s ", 8, 8, bytes);
  swrite(stream, bytes, 8);
}
void QpDbvOut::dbl(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  unsigned char bytes[8];
  // Shifting the bit pattern makes the byte order independent of the host. For 1.0 the pattern is
  // 0x3FF0000000000000, so six zero bytes go first, then 0xF0 and 0x3F.
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(bits >> (8 * i));
  swrite(stream, bytes, 8);
}
void QpDbvOut::image(RDS *rds) { rds_dump_items(stream, rds); }

// Cuts after the first dot and returns a name without a dot whole. The result points into the
// argument or to a constant empty text, so it must not be freed and lives no longer than the name.
const char *qp_column_part(const char *name) {
  const char *dot = name ? std::strchr(name, '.') : nullptr;
  return dot ? dot + 1 : name ? name : "";
}

// ---- Operands --------------------------------------------------------------------------------
int qp_dbv_incol_number(const QpDbView *view, const QpColRef *column) {
  // Columns are matched by address, not by name, so the caller must pass the very QpColRef that
  // was put in an input group.
  for (const QpInGroup *g = view ? view->in_groups : nullptr; g; g = g->next)
    for (int i = 0; i < g->count; ++i)
      if (g->items[i].column == column) return g->items[i].in_col_nr;
  // Reached for a null view too. The caller still gets a number to write, so the item keeps its
  // length in the stream.
  qp_illegal_condition(kSource, __LINE__);
  return kNotFound16;
}

void qp_dbv_write_column(QpDbvOut *out, QpColRef *column) {
  // A missing column is written with table 0 and an empty name, the same layout as a real one.
  if (!column) {
    out->token(QpcCol);
    out->bu1(0);
    out->s("");
    return;
  }
  int at = qp_table_index(out->view, column->table);
  // The column's table is not among this view's tables, so its value comes in through an input
  // column and only that column's number is sent.
  if (at < 0) {
    out->token(QP_INCOL);
    out->bu2(qp_dbv_incol_number(out->view, column));
    return;
  }
  out->token(QpcCol);
  out->bu1(at);
  out->s(column->column ? qp_column_part(column->column->name) : "");
}

void qp_dbv_write_having(QpDbvOut *out, QpHavingCol *having) {
  QpColRef *column = having->column;
  QpTable *table = column ? column->table : nullptr;
  if (!table && out->view && out->view->query) {
    // COUNT counts the rows of the query's first table.
    table = out->view->query->tables;
    while (table && table->next) table = table->next;
  }
  // Without any table, position 0 is written. A negative index means the table belongs to another
  // view, as in qp_dbv_write_column.
  int at = table ? qp_table_index(out->view, table) : 0;
  if (at < 0) {
    out->token(QP_INCOL);
    out->bu2(qp_dbv_incol_number(out->view, column));
    return;
  }
  out->token(QpcHaving);
  out->bu1(at);
  out->s(column && column->column ? qp_column_part(column->column->name) : "");
  // The aggregate code follows the name, and this is what sets the layout apart from that of a
  // plain column.
  out->bu1(qp_col_aggregate_code(having->aggregate, column));
}

void qp_dbv_write_compnr_table(QpDbvOut *out, QpTable *table) {
  int at = qp_table_index(out->view, table);
  if (at >= 0) {
    out->token(QpcCompnrTbl);
    out->bu1(at);
    return;
  }
  // The table is not in this view, so its company number must arrive as an input column. The
  // lookup compares addresses, so it succeeds only if qp_get_col_ref gives the same QpColRef that
  // the input group holds.
  dd_column *c = find_dd_column(table->dd, "_compnr");
  out->token(QP_INCOL);
  out->bu2(qp_dbv_incol_number(out->view, c ? qp_get_col_ref(table, c) : nullptr));
}

void qp_dbv_write_double(QpDbvOut *out, const QpDoubleValue *d) {
  out->token(QpDouble);
  out->dbl(d->value);
  out->bu1(d->digits);
  out->bu1(d->round);
}

// Writes the type of the first column, the row size and the number of entries ahead of the rows. A
// null set is reported and sent as zeros, with a four-byte zero in place of the image.
void qp_dbv_write_set(QpDbvOut *out, RDS *set) {
  out->token(QpSet);
  out->bu1(set && set->nr_cols > 0 ? set->cols[0].type : 0);
  out->bu2(set ? set->row_size : 0);
  out->bu4(set ? set->tot_entry : 0);
  if (set) {
    out->image(set);
  } else {
    qp_illegal_condition(kSource, __LINE__);
    out->bu4(0);
  }
}

// ---- Conditions ---------------------------------------------------------------------------------
namespace {
// Writes one conjunct through the walker, choosing the entry point by what the node holds: a list
// that starts at the node itself, a single comparison, or a nested list below it.
void write_conjunct(QpDbvOut *out, QpNode *c) {
  QpWalkContext ctx;
  ctx.out = out;
  // This test must come before the leaf test: the first member of an OR list can be a leaf itself,
  // and taken as a leaf it would be written without the rest of its list.
  if (c->flags & QPN_OR) qp_walk_list(c, QPW_WRITE, &ctx, 0);  // an OR list standing for itself
  else if (c->flags & QPN_LEAF) qp_walk_leaf(static_cast<QpExpr *>(c->child), QPW_WRITE, &ctx, 0);
  else qp_walk_list(static_cast<QpNode *>(c->child), QPW_WRITE, &ctx, 0);
}
}  // namespace

// Writes the list in prefix form, with QP_AND ahead of each conjunct but the last. Three conjuncts
// give AND c1 AND c2 c3 END_LIST END_EXPR, one gives c1 END_EXPR, and none gives END_EXPR alone.
void qp_dbv_write_cond_list(QpDbvOut *out, QpNode *const *conjuncts, int count) {
  for (int i = 0; i < count; ++i) {
    if (i + 1 < count) out->token(QP_AND);
    write_conjunct(out, conjuncts[i]);
  }
  if (count >= 2) out->token(QP_END_LIST);
  out->token(QP_END_EXPR);
}

// ---- Query body -------------------------------------------------------------------------------
namespace {

// At most this many conjuncts of one tree head are written.
constexpr size_t kMaxConjuncts = 1023;

std::vector<QpNode *> bounded_conjuncts(QpNode *head) {
  std::vector<QpNode *> c = qp_conjuncts(head);
  if (c.size() > kMaxConjuncts) c.resize(kMaxConjuncts);
  return c;
}

// Gives the aggregate code that, together with the column, identifies an output column. In a view
// without QPDV_GROUPS the code is 0 whatever the item's flags say.
int item_code(const QpDbView *view, const QpSelPart *item) {
  auto *column = static_cast<const QpColRef *>(item->target);
  if (!(view->flags & QPDV_GROUPS)) return 0;
  return qp_col_aggregate_code(int(item->flags & QPS_AGG), column);
}

// Group and order items refer to an output column by its position, not by name. An item that is
// not a plain column is looked up with a null column, and one that is not found is reported and
// sent as 65535.
void write_item_position(QpDbvOut *out, const QpSelPart *item) {
  auto *column = (item->flags & QPS_KIND) == QPS_COLUMN ? static_cast<const QpColRef *>(item->target) : nullptr;
  int at = qp_out_col_index(out->view, column, item_code(out->view, item));
  if (at < 0) {
    qp_illegal_condition(kSource, __LINE__);
    at = kNotFound16;
  }
  out->bu2(at);
}

// Writes the number of hints, then each hint's bit number followed by its value, in rising bit
// order. A mask of 0x06 gives 2, then 1 with buffer_rows in four bytes, then 2 with array_fetch in
// one byte.
void write_hints(QpDbvOut *out, const QpHints *h) {
  const QpDbView *view = out->view;
  int bits = 0;
  // Counts only the low eight bits, the same ones the loop below writes, so the count and the
  // entries agree.
  for (int i = 0; i < 8; ++i) bits += (h->mask >> i) & 1;
  out->token(DBV_HINTS);
  out->bu1(bits);
  for (int i = 0; i < 8; ++i) {
    if (!(h->mask & (1u << i))) continue;
    out->bu1(i);
    switch (i) {
      case 0:
        for (QpListNode *n = h->index_hints ? h->index_hints->head : nullptr; n; n = n->next) {
          auto *hint = static_cast<const QpIndexHint *>(n->data);
          int at = qp_table_index(view, hint->table);
          // A hint on a table outside this view is left out whole, before any of its bytes are
          // written.
          if (at < 0) continue;
          // Positions are sent one higher so that the 0 after the loop can end the list. A hint on
          // the first table with direction 1 and indexes 2 and 5 gives 1 1 2 2 5, then 0.
          out->bu1(at + 1);
          out->bu1(hint->direction);
          out->bu1(hint->count);
          for (int k = 0; k < hint->count; ++k) out->bu1(hint->numbers[k]);
        }
        out->bu1(0);
        break;
      case 1: out->bu4(h->buffer_rows); break;
      case 2: out->bu1(h->array_fetch); break;
      case 3: out->bu4(h->array_size); break;
      case 4: out->bu1(h->row_mode); break;
      case 5: out->s(h->text); break;
      case 6:
        // The numbers carry neither a count nor an end mark, so their count is that of the view's
        // table list.
        for (QpTable **t = view->tables; t && *t; ++t) out->bu1((*t)->number);
        break;
      default: break;
    }
  }
}

// The parts of a query body in one shape for the statement and for a subquery, so that both share
// write_query_body. It owns none of the nodes it points to, and tables stays null for the
// statement, which writes its own table section.
struct Body {
  const std::vector<QpTable *> *tables = nullptr;  // a subquery's
  std::vector<QpNode *> where;
  std::vector<QpGroupItem *> group_by;
  QpNode *having = nullptr;
  std::vector<QpOrderItem *> order_by;
  const QpHints *hints = nullptr;
};

// Writes the sections in a fixed order, each opened by its token and left out when empty, and
// closes with DBV_END_QUERY even if there were none. A having condition is written only inside a
// group by.
void write_query_body(QpDbvOut *out, const Body &b) {
  if (b.tables) {
    out->token(DBV_QUERY_TBL);
    out->bu1(int(b.tables->size()));
    for (QpTable *t : *b.tables) {
      int at = qp_table_index(out->view, t);
      // A subquery's table that is missing from the view's list is marked by 255.
      out->bu1(at < 0 ? kNotFound8 : at);
    }
  }
  if (!b.where.empty()) {
    out->token(DBV_WHERE);
    qp_dbv_write_cond_list(out, b.where.data(), int(b.where.size()));
  }
  if (!b.group_by.empty()) {
    out->token(DBV_GROUPBY);
    out->bu1(int(b.group_by.size()));
    for (QpGroupItem *g : b.group_by) write_item_position(out, g->item);
    if (b.having) {
      std::vector<QpNode *> c = bounded_conjuncts(b.having);
      out->token(DBV_HAVING);
      qp_dbv_write_cond_list(out, c.data(), int(c.size()));
    }
  }
  if (!b.order_by.empty()) {
    out->token(DBV_ORDERBY);
    out->bu1(int(b.order_by.size()));
    for (QpOrderItem *o : b.order_by) {
      write_item_position(out, o->item);
      out->bu1(o->descending ? 1 : 0);
    }
  }
  if (b.hints) write_hints(out, b.hints);
  out->token(DBV_END_QUERY);
}

// Collects a null-terminated array of pointers. A null array counts as empty, and the items are
// borrowed, not copied.
template <class T> std::vector<T *> from_array(T *const *items) {
  std::vector<T *> out;
  for (; items && *items; ++items) out.push_back(*items);
  return out;
}
// The same for nodes chained through next, which is how a subquery holds its lists.
template <class T> std::vector<T *> from_list(T *items) {
  std::vector<T *> out;
  for (; items; items = items->next) out.push_back(items);
  return out;
}

}  // namespace

// Writes only the first item of the select list as the subquery's value and then the body, all
// table positions still being relative to the enclosing view in out.
void qp_dbv_write_subquery(QpDbvOut *out, QpQuery *q) {
  out->token(QpcSubquery);
  QpSelPart *item = q->select_list;
  if (!item || (item->flags & QPS_KIND) != QPS_COLUMN) {
    qp_illegal_condition(kSource, __LINE__);
    out->bu1(0);
  } else {
    auto *column = static_cast<QpColRef *>(item->target);
    int code = qp_col_aggregate_code(int(item->flags & QPS_AGG), column);
    out->bu1(code);
    // Codes 7 and 10 stand alone. After the other codes of a column item come a table position and
    // a column name, with 255 and an empty name when there is no column.
    if (code != 7 && code != 10) {
      int at = column ? qp_table_index(out->view, column->table) : -1;
      out->bu1(at < 0 ? kNotFound8 : at);
      out->s(column && column->column ? qp_column_part(column->column->name) : "");
    }
  }
  std::vector<QpTable *> tables;
  for (QpTable *t = q->tables; t; t = t->next) tables.push_back(t);
  Body b;
  b.tables = &tables;
  b.where = bounded_conjuncts(q->where);
  b.group_by = from_list(q->group_by);
  b.having = q->having;
  b.order_by = from_list(q->order_by);
  b.hints = q->hints;
  write_query_body(out, b);
}

// ---- The statement and the requests ---------------------------------------------------------------
namespace {

// Counts the entries ahead of the closing null; a null array gives 0.
int count_of(void *const *array) {
  int n = 0;
  while (array && array[n]) ++n;
  return n;
}

// Writes the statement in a fixed order, with optional sections opened by their own token. It
// carries only the number of host variables and subquery results; their values follow through
// send_hvars and send_subq_results.
void write_statement(QpDbvOut *out, QpDbView *v) {
  switch (v->flags & QPDV_KIND) {
    case QPDV_DELETE: out->token(DBV_SEND_DEL_STATEMENT); break;
    case QPDV_UPDATE: out->token(DBV_SEND_UPD_STATEMENT); break;
    case QPDV_SELECT: out->token(DBV_SEND_SEL_STATEMENT); break;
    default: qp_illegal_condition(kSource, __LINE__); out->token(DBV_SEND_SEL_STATEMENT); break;
  }
  const int n = count_of(reinterpret_cast<void *const *>(v->tables));
  out->token(DBV_TABLES);
  out->bu2(v->compnr);
  out->bu1(n);
  for (int i = 0; i < n; ++i) {
    // The buffer starts as zeros and strncpy stops at eight, so "abc" is padded with five zero
    // bytes and an eight-letter name has no closing zero. That is why it goes out through m8 and
    // not s.
    char name[8] = {};
    std::strncpy(name, v->tables[i]->dd->name, sizeof name);
    out->m8(name);
    out->bu1(v->tables[i]->level);
  }
  if (v->out_count > 0) {
    out->token(DBV_OUTCOLS);
    out->bu2(v->out_count);
    for (int i = 0; i < v->out_count; ++i) {
      const QpOutCol &c = v->out_cols[i];
      const char *name = c.column && c.column->column ? qp_column_part(c.column->column->name) : "";
      int at = c.column ? qp_table_index(v, c.column->table) : 0;
      // The company number column is recognised by its name and always gets function 8, in place
      // of the function kept with the column.
      out->bu1(std::strcmp(name, "_compnr") == 0 ? 8 : c.func);
      out->bu1(at < 0 ? kNotFound8 : at);
      out->s(name);
      out->bu2(c.store_col);
      // Relies on rds_out being there and on store_col lying within its columns, since type, size
      // and depth are read from it without a check.
      const rds_col &d = v->rds_out->cols[c.store_col];
      out->bu1(d.type);
      out->bu2(d.size);
      out->bu2(d.dept);
    }
  }
  if (v->in_groups) {
    int total = 0, groups = 0;
    // The two sections count different things: with groups of 2 and 1 columns, DBV_INCOLS gets 3
    // and DBV_MAP_IN_OUT gets 2.
    for (QpInGroup *g = v->in_groups; g; g = g->next) total += g->count, ++groups;
    out->token(DBV_INCOLS);
    out->bu2(total);
    for (QpInGroup *g = v->in_groups; g; g = g->next)
      for (int i = 0; i < g->count; ++i) {
        const rds_col &d = v->rds_in->cols[g->items[i].rds_in_col];
        out->bu2(g->items[i].rds_in_col);
        out->bu1(d.type);
        out->bu2(d.size);
        out->bu2(d.dept);
      }
    out->token(DBV_MAP_IN_OUT);
    out->bu2(groups);
    for (QpInGroup *g = v->in_groups; g; g = g->next) {
      out->bu2(g->rds_in_nr);
      out->bu2(g->rds_out_nr);
    }
  }
  if (v->host_vars) {
    out->token(DBV_HOSTVAR);
    out->bu1(count_of(reinterpret_cast<void *const *>(v->host_vars)));
  }
  if (v->subqueries) {
    out->token(DBV_SUBQ_VAR);
    out->bu1(count_of(reinterpret_cast<void *const *>(v->subqueries)));
  }
  if (v->set_items) {
    int items = 0;
    for (QpSetItem *s = v->set_items; s; s = s->next) ++items;
    out->token(DBV_UPDATE_SPEC);
    out->bu2(items);
    QpWalkContext ctx;
    ctx.out = out;
    for (QpSetItem *s = v->set_items; s; s = s->next) {
      out->s(s->column && s->column->column ? qp_column_part(s->column->column->name) : "");
      do_on_operand(s->value, QPW_WRITE, &ctx, 0);
    }
  }
  if (v->rds_full_limit != 0) {
    out->token(DBV_RDS_FULL);
    out->bu4(v->rds_full_limit);
  }
  SqlId *id = qp_current();
  out->token(DBV_QID);
  // Without a current statement the id goes as 0, so the section is always there.
  out->bu4(id ? id->qid : 0);
  Body b;
  b.where = from_array(v->where);
  b.group_by = from_array(v->group_by);
  b.having = v->group_by ? v->having : nullptr;
  b.order_by = from_array(v->order_by);
  b.hints = v->query ? v->query->hints : nullptr;
  write_query_body(out, b);
}

// A value item: its position, then the value by kind.
void write_value(QpDbvOut *out, int position, const QpOperand *value) {
  // The position ties the value to its place in the view's list, so a long value 5 for the first
  // host variable goes as 0, the QpLong token and 5 in four bytes.
  out->bu1(position);
  switch (value->kind) {
    case QpString: out->token(QpString), out->s(value->value.text); break;
    case QpLong: out->token(QpLong), out->bu4(value->value.number); break;
    case QpDouble: qp_dbv_write_double(out, static_cast<const QpDoubleValue *>(value->value.ptr)); break;
    case QpSet: qp_dbv_write_set(out, static_cast<RDS *>(value->value.ptr)); break;
    default: qp_illegal_condition(kSource, __LINE__); break;
  }
}

// The prepared set goes only for the statement's own query when it is the statement's one db_view.
void send_prepared(QpDbvOut *out, QpDbView *v) {
  SqlId *id = qp_current();
  if (!v->query || !(v->query->flags & QPQ_PREPARED) || v->query->parent) return;
  // The view must head the statement's list and have no successor, which together make it the only
  // one.
  if (!id || id->views != v || v->stmt_next) return;
  out->token(DBV_SEND_PREPARED);
}

void send_nr_rows(QpDbvOut *out, QpDbView *v) {
  // A count of zero returns before the flag is cleared, so a later count still goes out. Once
  // sent, the flag is dropped and the count is not repeated.
  if (v->nr_rows == 0 || !(v->flags & QPDV_SEND_NR_ROWS)) return;
  out->token(DBV_SEND_NR_ROWS);
  out->bu4(v->nr_rows);
  v->flags &= ~QPDV_SEND_NR_ROWS;
}

void send_compnr(QpDbvOut *out, QpDbView *v) {
  if (!(v->flags & QPDV_SEND_COMPNR)) return;
  out->token(DBV_SEND_COMPNR);
  out->bu2(v->compnr);
  v->flags &= ~QPDV_SEND_COMPNR;
}

// Sends only the variables whose flag bit 1 is set, each with its position in the full list. With
// three variables of which the middle one is marked, the count is 1 and the position is 1.
void send_hvars(QpDbvOut *out, QpDbView *v) {
  int changed = 0;
  for (QpHostVar **h = v->host_vars; h && *h; ++h) changed += ((*h)->flags & 1) ? 1 : 0;
  if (!changed) return;
  out->token(DBV_SEND_HVARS);
  out->bu1(changed);
  // host_vars cannot be null here, because the count above was not zero.
  for (int i = 0; v->host_vars[i]; ++i)
    if (v->host_vars[i]->flags & 1) write_value(out, i, &v->host_vars[i]->value);
}

// The seconds left before the statement's deadline, on the clock that set it (SqlFetch's), so
// that a 4GL time override gives the driver the time-out the program asked for.
void send_timeout(QpDbvOut *out) {
  SqlId *id = qp_current();
  if (!id || id->deadline == 0) return;
  out->token(DBV_SEND_TIMEOUT);
  // With a deadline of 1000 and a clock at 970 the driver gets 30. A deadline of 0 means none and
  // sends nothing.
  out->bu4(int32_t(id->deadline - int32_t(al_time_now())));
}

void send_subq_results(QpDbvOut *out, QpDbView *v) {
  if (!v->subqueries) return;
  out->token(DBV_SEND_SUBQ_RESULT);
  out->bu1(count_of(reinterpret_cast<void *const *>(v->subqueries)));
  for (int i = 0; v->subqueries[i]; ++i) {
    // Results are read as they stand, so the subqueries must have been evaluated before this
    // message is written.
    auto *eval = static_cast<QpEvalView *>(v->subqueries[i]->result);
    if (!eval) {
      qp_illegal_condition(kSource, __LINE__);
      QpOperand none{};
      write_value(out, i, &none);
      continue;
    }
    write_value(out, i, &eval->result);
  }
}

void send_incols(QpDbvOut *out, QpDbView *v) {
  if (!v->rds_in) return;
  out->token(DBV_SEND_INCOLS);
  out->image(v->rds_in);
}

void send_allowed_compnrs(QpDbvOut *out, QpDbView *v) {
  if (!(v->flags & QPDV_ALLOWED_COMPNRS)) return;
  // The set is taken from the view's first table alone and sent as a count with two-byte numbers.
  QpTable *first = v->tables ? v->tables[0] : nullptr;
  QpCompnrRec *set = first ? first->compnr : nullptr;
  if (!set) {
    qp_illegal_condition(kSource, __LINE__);
    return;
  }
  out->token(DBV_ALLOWED_COMPNRS);
  out->bu2(set->count);
  for (int i = 0; i < set->count; ++i) out->bu2(set->numbers[i]);
}

// Whether the statement's counts and numbers fit the bytes they travel in.
bool fits_bytes(const QpDbView *v) {
  int n = count_of(reinterpret_cast<void *const *>(v->tables));
  // With at most 255 tables the positions run from 0 to 254, which leaves 255 free to mean not
  // found and lets the index hints send position plus one in a byte.
  if (n > 255) return false;
  bool ordered = false;
  for (int i = 0; i < n; ++i) {
    const QpHints *h = v->tables[i]->query ? v->tables[i]->query->hints : nullptr;
    ordered |= h && (h->mask & QPH_ORDERED);
  }
  // Table numbers are limited only when a table's query carries the ordered hint.
  if (ordered)
    for (int i = 0; i < n; ++i)
      if (v->tables[i]->number > 255) return false;
  return true;
}

}  // namespace

// Writes one message and lets the view fall through its states in a single call: a new view sends
// its statement, values and fetch together, while one set back to QPRQ_VALUES starts at the
// time-out. Returns -1 only when the statement does not fit.
int qp_write_dbv_requests(QpSessionRec *rec, QpDbView *v, STRM *stream) {
  if (!rec && v) rec = v->session;
  if (!rec && !v) qp_illegal_condition(kSource, __LINE__);
  // Checked before the first byte, so a refusal leaves the stream and the view's state untouched.
  if (v && v->request_state == QPRQ_NEW && !fits_bytes(v)) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  QpDbvOut out{stream, v, (qp_trace_mask() & SQL_TRACE_PACKETS) != 0};
  // These counts tell qp_view_message how many ids to drop after success: if 3 went out and a
  // fourth was queued meanwhile, the fourth stays.
  if (rec) rec->breaks_written = rec->closes_written = 0;
  bool done = false;
  if (rec && rec->break_count) {
    out.token(DBV_SEND_BREAK);
    out.bu4(rec->break_count);
    for (int i = 0; i < rec->break_count; ++i) out.bu4(rec->break_ids[i]);
    rec->breaks_written = rec->break_count;
  }
  // For a broken view the message ends after the break list; the close list waits, with
  // closes_written left at 0.
  done = v && v->request_state == QPRQ_BROKEN;
  if (!done && rec && rec->close_count) {
    out.token(DBV_SEND_CLOSE);
    out.bu4(rec->close_count);
    for (int i = 0; i < rec->close_count; ++i) out.bu4(rec->close_ids[i]);
    rec->closes_written = rec->close_count;
  }
  done = done || !v || v->request_state == QPRQ_CLOSED;
  if (!done) {
    if (v->request_state == QPRQ_NEW) {
      write_statement(&out, v);
      send_prepared(&out, v);
      v->request_state = QPRQ_STATEMENT;
    }
    if (v->request_state == QPRQ_STATEMENT) {
      send_nr_rows(&out, v);
      send_compnr(&out, v);
      send_hvars(&out, v);
      v->request_state = QPRQ_VALUES;
    }
    if (v->request_state == QPRQ_VALUES) {
      send_timeout(&out);
      send_subq_results(&out, v);
      send_incols(&out, v);
      send_allowed_compnrs(&out, v);
      v->request_state = QPRQ_READY;
    }
    // The state stays QPRQ_READY, so the next call sends only the execute or fetch token after any
    // pending lists.
    if (v->request_state == QPRQ_READY) out.token((v->flags & (QPDV_DELETE | QPDV_UPDATE)) ? DBV_SEND_EXEC : DBV_SEND_FETCH);
  }
  out.token(DBV_SEND_END_MSG);
  return 0;
}
