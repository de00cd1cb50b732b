// The driver sessions of db_views: the read driver of each table (company-number rules, the
// marker of a company-dependent driver), the pending-request records of driver connections with
// their break and close queues, attaching, reopening and resetting db_views, the allowed
// company-number set, and the steps SqlExec runs over them; the processor's side of the layer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/al_mem.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "qpcore/qp_eval.h"
#include "queryproc/qp.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"
#include "queryproc/qp_walk.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

namespace {

constexpr const char *kSource = "qc_table.c";

// The read drivers found for the statements of the process, each with the server it named then
// (a later lookup compares what was noted and never reads a group the table definitions may have
// dropped since); the connections' pending requests.
struct SessionInUse {
  // Kept as a bare address for comparison, which is why the server is copied beside it.
  const TdNode *group;
  const TdServer *server;
};
std::vector<SessionInUse> sessions_in_use;
// Head of a singly linked list with one record per connection and server pair. Views point into it
// without owning the record, so a record may be deleted only after the views on it have been
// detached, as qp_forget_session does.
QpSessionRec *session_records = nullptr;

// A driver is noted once per group and once per server: a second group that names an already noted
// server adds nothing. The null test on k.server keeps two groups without a server from counting
// as the same one. The caller must pass a group that is not null.
void register_session(const TdNode *s) {
  for (const SessionInUse &k : sessions_in_use)
    if (k.group == s || (k.server && k.server == s->server)) return;
  sessions_in_use.push_back({s, s->server});
}

// Sets the table's session: 1 when it changed.
int take_session(QpTable *t, const TdNode *s) {
  // Another group on the same server counts as unchanged, although the pointer is still replaced.
  // The extra null test makes a table without a session count as changed even when the new one is
  // null too.
  int changed = qp_same_db_session(t->db_session, s) && t->db_session ? 0 : 1;
  t->db_session = s;
  return changed;
}

// Appends an id to a pending list that never passes its size: a full list is sent first (a
// failure keeps it and fails the append); the list is sent at once when the append fills it.
int append_pending(QpSessionRec *rec, int32_t *ids, int16_t *count, int32_t id) {
  if (*count >= QP_PENDING_IDS && qp_view_message(rec, nullptr, nullptr) != 0) return -1;
  ids[(*count)++] = id;
  // A failure here comes after the id was stored, unlike the failure above, which stores nothing.
  if (*count >= QP_PENDING_IDS) return qp_view_message(rec, nullptr, nullptr);
  return 0;
}

// Operand kinds whose company numbers cannot be read while sessions are chosen. compnr_oper looks
// through one host variable before it asks, so QpcHostvar is met here when the variable's value is
// itself such an operand.
bool is_runtime_kind(int kind) {
  switch (kind) {
    case QpSubexpr: case QpcCol: case QpcHaving: case QpcCompnrTbl: case QpcSubquery: case QpcSubqView:
    case QpcHostvar: return true;
    default: return false;
  }
}

// The numbers of a set of company numbers, in the set's order.
std::vector<int32_t> numbers_of(RDS *set) {
  std::vector<int32_t> out;
  unsigned char row[4];
  // The set is rewound before and after the reading, so whoever reads it next starts at its first
  // row again.
  rds_rewind(set);
  while (rds_next_row(set, row) == 0) out.push_back(rds_get_long_col(set, 0, row));
  rds_rewind(set);
  return out;
}

// The companies of company-number conditions (one, or the whole list) through the evaluation's
// company-number set, built anew in *set: 0 with the numbers, or -1 after its report.
int compnr_numbers(QpCompnrOperRec *first, bool one, RDS **set, std::vector<int32_t> *out) {
  std::vector<QpOperandList> list;
  for (QpCompnrOperRec *c = first; c && (!one || c == first); c = c->next) list.push_back({nullptr, c->operand});
  // The links are set once the vector is complete, because push_back may move the elements and
  // leave earlier next pointers dangling.
  for (size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
  if (*set) rds_reset(*set, 1);
  if (qp_compnr_set_from_list(qp_shell_context(), list.empty() ? nullptr : list.data(), set) != 0) return -1;
  *out = numbers_of(*set);
  return 0;
}

// Visits the view chain of each statement and then its update view, which hangs on its own
// pointer. The next link is read after fn returns, so fn may change a view's session or state but
// must not free the view.
template <class Fn> void for_each_view(Fn fn) {
  for (SqlId *id = qp_first_statement(); id; id = id->next) {
    for (QpDbView *v = id->views; v; v = v->stmt_next) fn(v);
    if (id->update_view) fn(id->update_view);
  }
}

}  // namespace

// Recognised by its address alone. A table's db_session points here when its companies lie on
// different drivers or are known only at run time.
const TdNode qp_compnr_marker{};

bool qp_is_compnr_dependent(const TdNode *session) { return session == &qp_compnr_marker; }

// Compares server addresses, not names. The marker equals only itself, null equals only null, and
// a group without a server equals only itself.
bool qp_same_db_session(const TdNode *a, const TdNode *b) {
  if (a == b) return true;
  if (!a || !b || qp_is_compnr_dependent(a) || qp_is_compnr_dependent(b)) return false;
  return a->server && a->server == b->server;
}

// ---- Sessions of tables -------------------------------------------------------------------------
const TdNode *qp_find_db_session(QpTable *table, int compnr) {
  const compnr_map *map = find_compnr_spec(table->dd->name);
  int mapped = compnr < 0 ? compnr : map_compnr(compnr, map);
  const TdNode *s = get_read_driver(table->dd->name, mapped);
  if (!s) {
    qp_error("No database specified for '%s' (company %03d)", table->dd->name, compnr);
    return nullptr;
  }
  register_session(s);
  return s;
}

// Answers 1 when the table's session changed, 0 when it did not, -1 after an error. A table
// without company conditions follows the statement's company, a table with a single driver is
// settled for good, and otherwise the companies named by the conditions decide between one driver
// and the marker.
int compnr_oper(SqlId *id, QpTable *t) {
  if (t->flags & QPT_SESSION_FIXED) return 0;
  if (!t->compnr) {
    // qp_exec_plan sets flag 16 when a statement runs again with the same company number, so the
    // session chosen last time still holds.
    if ((id->flags & 16) && t->db_session) return 0;
    const TdNode *s = qp_find_db_session(t, id->compnr);
    if (!s) return -1;
    t->cur_compnr = id->compnr;
    return take_session(t, s);
  }
  if (!(t->flags & QPT_SINGLE_TESTED)) {
    // Set before the test, so a table with several drivers is not asked again at the next
    // execution.
    t->flags |= QPT_SINGLE_TESTED;
    if (const TdNode *s = dd_single_driver_session(t->dd)) {
      t->flags |= QPT_SESSION_FIXED;
      return take_session(t, s);
    }
  }
  // Stays true while no condition takes its value from a host variable. Only then may the result
  // be fixed for later executions.
  bool constant = true;
  const TdNode *common = nullptr;
  int last = t->cur_compnr;
  for (QpCompnrOperRec *c = t->compnr->conditions; c; c = c->next) {
    const QpOperand *o = c->operand;
    if (o && o->kind == QpcHostvar) {
      o = &static_cast<QpHostVar *>(o->value.ptr)->value;
      constant = false;
    }
    std::vector<int32_t> numbers;
    const int kind = o ? o->kind : 0;
    if (kind == QpString || kind == QpSet || kind == QpLong) {
      // The numbers go into the choice set, apart from the set that qp_eval_compnr_set steps
      // through, so choosing a session does not disturb that stepping.
      if (compnr_numbers(c, true, &t->compnr->choice, &numbers) != 0) return -1;
    } else if (is_runtime_kind(kind) || kind == 0) {
      // With this flag qp_choose_sessions passes the table over from now on; qp_eval_compnr_set
      // picks the driver once the numbers can be evaluated.
      t->flags |= QPT_RUNTIME_COMPNR;
      t->cur_compnr = -1;
      return take_session(t, &qp_compnr_marker);
    } else {
      qp_illegal_condition(kSource, __LINE__);
      qp_error("Unexpected type %d for compnr_oper", kind);
      return -1;
    }
    for (int32_t n : numbers) {
      const TdNode *s = qp_find_db_session(t, n);
      if (!s) return -1;
      // With companies 100 and 200, the driver of 100 becomes the common one. If 200 is on the
      // same server, the loop ends with last at 200; if not, the table gets the marker.
      // QPT_MULTI_SESSION does not stop qp_choose_sessions, so the conditions are tested again at
      // the next execution, when host variables may hold other values.
      if (!common) {
        common = s;
      } else if (!qp_same_db_session(common, s)) {
        t->cur_compnr = -1;
        t->flags |= QPT_MULTI_SESSION;
        return take_session(t, &qp_compnr_marker);
      }
      last = n;
    }
  }
  // The conditions gave no number at all, so the table keeps the session it has.
  if (!common) return 0;
  if (constant) t->flags |= QPT_SESSION_FIXED;
  t->cur_compnr = int16_t(last);
  if (last >= 0) t->compnr->compnr = uint16_t(last);
  return take_session(t, common);
}

// Tables already fixed or left to run time are skipped. The answer is 1 when at least one of the
// others changed its driver, and -1 at the first failure.
int qp_choose_sessions(SqlId *id) {
  int changed = 0;
  for (QpTable *t : qp_planned_tables(id)) {
    if (t->flags & (QPT_SESSION_FIXED | QPT_RUNTIME_COMPNR)) continue;
    int r = compnr_oper(id, t);
    if (r < 0) return -1;
    changed |= r;
  }
  return changed;
}

// Answers 0 when views were built, 1 when the earlier ones are kept, -1 on failure. On a repeated
// execution the views survive unless a table changed its driver or there are none. qp_reset_query
// must come before the new build, since it drops the views and clears the marks that say which
// conditions are used.
int qp_plan_views(SqlId *id) {
  QpQuery *q = id->query;
  if (!q->result) {
    if (qp_choose_sessions(id) < 0) return -1;
    return qp_build_views(q, 4) < 0 ? -1 : 0;
  }
  int changed = qp_choose_sessions(id);
  if (changed < 0) return -1;
  if (changed == 0 && id->views) return 1;
  qp_reset_query(id);
  return qp_build_views(q, 4) < 0 ? -1 : 0;
}

// ---- Connections and their pending requests --------------------------------------------------
int qp_view_attach_session(QpDbView *v, const TdNode *session) {
  SqlId *id = qp_current();
  vdb_session *connection = nullptr;
  vdb_server *server = nullptr;
  if (!session || vdb_find_view(id ? id->trans : 0, &connection, &server, session) < 0 || !connection) {
    if (vdb_errno == 0) vdb_errno = VDB_E_NO_SERVER;
    qp_record_errno(vdb_errno);
    return -1;
  }
  QpSessionRec *rec = session_records;
  while (rec && !(rec->connection == connection && rec->server == server)) rec = rec->next;
  if (!rec) {
    rec = new QpSessionRec{};
    rec->owner = session;
    rec->connection = connection;
    rec->server = server;
    rec->next = session_records;
    session_records = rec;
  }
  v->session = rec;
  return 0;
}

int qp_view_attach_first(QpDbView *v) {
  QpTable *first = v->tables ? v->tables[0] : nullptr;
  if (!first) return -1;
  // Which driver to use is not known yet. The view stays without a session until
  // qp_eval_compnr_set has the company numbers.
  if (qp_is_compnr_dependent(first->db_session)) return 0;
  return qp_view_attach_session(v, first->db_session);
}

int qp_view_break(QpDbView *v) {
  if (!v->session || !v->view_id) return 0;
  // Set before queueing, so a caller that wants another state, as qp_fill_in_store does with
  // QPRQ_VALUES, has to assign it after this call.
  v->request_state = QPRQ_BROKEN;
  return append_pending(v->session, v->session->break_ids, &v->session->break_count, v->view_id);
}

// The state becomes closed even when there is no driver to tell, so qp_view_uses_cursor stops
// counting the view. Without flush the id waits in the list until the record's next message.
int qp_view_close(QpDbView *v, int flush) {
  v->request_state = QPRQ_CLOSED;
  if (!v->session || !v->view_id) return 0;
  QpSessionRec *rec = v->session;
  if (append_pending(rec, rec->close_ids, &rec->close_count, v->view_id) != 0) return -1;
  // The count is tested again because the append may have filled the list and sent it already.
  if (flush && rec->close_count) return qp_view_message(rec, nullptr, nullptr);
  return 0;
}

// Unlike qp_view_close, this leaves the request state alone when the view has no id or no session.
int qp_queue_view_close(QpDbView *v) {
  if (!v->view_id || !v->session) return 0;
  return qp_view_close(v, 0);
}

int qp_view_reopen(QpDbView *v) {
  int result = 0;
  // The close is queued while the view still knows its session and id. Both are cleared afterwards
  // even when queueing failed, and that failure is what the caller gets.
  if (v->view_id) result = qp_view_close(v, 0);
  v->session = nullptr;
  v->request_state = QPRQ_NEW;
  v->view_id = 0;
  return result;
}

void qp_dbview_reset(QpDbView *v) {
  if (v->reply_state == 1 || v->reply_state == QPRP_NONE) return;
  v->reply_state = QPRP_NONE;
  if (v->rds_out) rds_reset(v->rds_out, 1);
  if (v->in_groups) {
    if (v->rds_in) rds_reset(v->rds_in, 1);
    // A request that is ready holds results for the old input values, so it is broken at the
    // driver. The state then moves on to QPRQ_VALUES, over the QPRQ_BROKEN that qp_view_break has
    // just set.
    if (v->request_state == QPRQ_READY) {
      qp_view_break(v);
      v->request_state = QPRQ_VALUES;
    }
  }
}

int qp_flush_view_updates(QpDbView *v) { return v->session ? dbc_flush_updates(v->session->connection) : 0; }

int qp_forget_session(vdb_session *connection) {
  // One connection can have several records, one per server, so the walk goes on after a match.
  // Holding the address of the link lets a record be taken out without tracking its predecessor.
  for (QpSessionRec **link = &session_records; *link;) {
    QpSessionRec *rec = *link;
    if (rec->connection != connection) {
      link = &rec->next;
      continue;
    }
    // The queued ids live only in this record, so they are sent before it is deleted.
    if (rec->close_count || rec->break_count) qp_view_message(rec, nullptr, nullptr);
    // The views on it start again on the next connection their driver gives.
    for_each_view([rec](QpDbView *v) {
      if (v->session != rec) return;
      v->session = nullptr;
      v->view_id = 0;
      v->request_state = QPRQ_NEW;
    });
    *link = rec->next;
    delete rec;
  }
  return 0;
}

// Answers 1 when a view of some statement, update views included, is attached to the connection
// and not yet closed.
int qp_view_uses_cursor(const vdb_session *connection) {
  int used = 0;
  for_each_view([&](QpDbView *v) {
    used |= v->session && v->session->connection == connection && v->request_state != QPRQ_CLOSED;
  });
  return used;
}

void queryproc_install_services() {
  // The shell's stores without an owner (the database layer's update buffers) answer to the
  // processor's services too.
  rds_services = qp_shell_services;
  vdb_sql_services.trace_init = [] { qp_trace_init(); };
  vdb_sql_services.view_uses = [](const vdb_session *c) { return qp_view_uses_cursor(c) != 0; };
  vdb_sql_services.end_session = [](vdb_session *c) { qp_forget_session(c); };
  vdb_sql_services.write_dbv_requests = [](STRM *s, void *requests, QpDbView *v) {
    return qp_write_dbv_requests(static_cast<QpSessionRec *>(requests), v, s);
  };
  vdb_sql_services.read_dbv_reply = [](STRM *s, QpDbView *v, std::vector<DbpMissingTable> *missing) {
    return qp_read_dbv_reply(v, s, missing);
  };
}

// ---- Company-number sets and in-column values -------------------------------------------------
int qp_eval_compnr_set(QpDbView *v) {
  QpTable *t = v->tables ? v->tables[0] : nullptr;
  QpCompnrRec *rec = t ? t->compnr : nullptr;
  SqlId *id = qp_current();
  if (!rec || !id) {
    qp_illegal_condition(kSource, __LINE__);
    return -1;
  }
  std::vector<int32_t> numbers;
  if (rec->kind != 3) {
    // 125 bytes hold 1000 bits, one for each company from 0 to 999.
    if (!rec->served && !(rec->served = static_cast<uint8_t *>(qp_alloc(id->pool, 125)))) return -1;
    std::memset(rec->served, 0, 125);
    if (compnr_numbers(rec->conditions, false, &rec->set, &numbers) != 0) return -1;
    if (qp_trace_mask() & SQL_TRACE_LEAVES)
      qp_trace_printf(0, "Evaluated CompnrSet for %s\n", t->name), rds_dump_rows(rec->set);
    rec->kind = 3;
  } else {
    numbers = numbers_of(rec->set);
  }
  // The companies not yet served, in the set's order; the first one's driver takes all of its own.
  std::vector<int32_t> open;
  // Company 100 is bit 4 of byte 12, since 12 * 8 + 4 = 100. Numbers outside 0 to 999 have no bit
  // and are passed over.
  for (int32_t n : numbers)
    if (n >= 0 && n < 1000 && !(rec->served[n / 8] & (1 << (n % 8)))) open.push_back(n);
  if (open.empty()) {
    // Leaving 3 makes the next call evaluate the conditions afresh, with no company marked as
    // served.
    rec->kind = 2;
    return 1;
  }
  const TdNode *session = qp_find_db_session(t, open[0]);
  if (!session) return -1;
  std::vector<uint16_t> mine;
  for (int32_t n : open) {
    const TdNode *s = n == open[0] ? session : qp_find_db_session(t, n);
    if (!s) return -1;
    // Its bit stays clear, so a later call takes it with its own driver.
    if (!qp_same_db_session(s, session)) continue;
    mine.push_back(uint16_t(n));
    rec->served[n / 8] = uint8_t(rec->served[n / 8] | (1 << (n % 8)));
  }
  if (rec->count != int16_t(mine.size()) || !rec->numbers) {
    rec->numbers = static_cast<uint16_t *>(qp_alloc(id->pool, int32_t(sizeof(uint16_t) * mine.size())));
    if (!rec->numbers) return -1;
  }
  std::copy(mine.begin(), mine.end(), rec->numbers);
  rec->count = int16_t(mine.size());
  // The view still belongs to another server. It is closed there and starts as new, and a row
  // count it carries is flagged for sending again.
  if (v->session && !qp_same_db_session(v->session->owner, session)) {
    qp_view_reopen(v);
    if (v->nr_rows) v->flags |= QPDV_SEND_NR_ROWS;
  }
  if (!v->session && qp_view_attach_session(v, session) != 0) return -1;
  return 0;
}

// Builds the one input row from the current rows of the supplying views. Answers 0 when the row is
// stored, 1 when a supplier has no rows, and -1 on failure.
int qp_fill_in_store(QpDbView *v) {
  if (!v->in_groups || !v->rds_in) return 0;
  RDS *in = v->rds_in;
  if (in->tot_entry > 0) rds_reset(in, 1);
  // At least one byte is allocated, so there is a buffer even for a store with an empty row.
  std::vector<unsigned char> row(size_t(in->row_size > 0 ? in->row_size : 1), 0);
  for (int c = 0; c < in->nr_cols; ++c) rds_set_col_state(&in->cols[c], RDS_VALUE);
  for (QpInGroup *g = v->in_groups; g; g = g->next) {
    QpDbView *s = g->supplier;
    if (!s->rds_out || !s->row_buf || s->rds_out->tot_entry == 0) return 1;  // no current row to take
    // The supplier's entry number is stored beside the values taken from that entry.
    rds_put_long(&in->cols[g->rds_in_nr], row.data(), s->rds_out->cur_entry);
    for (int i = 0; i < g->count; ++i) {
      const QpInItem &item = g->items[i];
      if (!item.source) continue;
      const rds_col &from = s->rds_out->cols[item.source->store_col];
      const rds_col &to = in->cols[item.rds_in_col];
      // The copy below takes the target's byte count from the supplier's row, so the totals must
      // agree: size 4 with dept 3 fits size 12 with dept 1, both being 12 bytes.
      if (int32_t(from.size) * from.dept != int32_t(to.size) * to.dept) {
        qp_illegal_condition(kSource, __LINE__);
        return -1;
      }
      std::memcpy(row.data() + to.offset, s->row_buf + from.offset, size_t(to.size) * size_t(to.dept));
    }
  }
  if (rds_append_row(in, row.data()) != 0) return -1;
  if (v->request_state == QPRQ_READY) {
    if (qp_view_break(v) != 0) return -1;
    v->request_state = QPRQ_VALUES;
  }
  if (qp_trace_mask() & SQL_TRACE_PACKETS) {
    qp_trace_printf(0, "RdsIn:\n");
    qp_dump_dbview(v, 0);
    rds_dump_rows(in);
  }
  return 0;
}

// ---- Executions ----------------------------------------------------------------------------------
void qp_views_reexec(SqlId *id, int compnr) {
  for (QpDbView *v = id->views; v; v = v->stmt_next) {
    if (v->request_state == QPRQ_NEW) continue;
    v->request_state = QPRQ_STATEMENT;
    v->reply_state = QPRP_NONE;
    if (compnr >= 0 && compnr != v->compnr) {
      v->compnr = uint16_t(compnr);
      v->flags |= QPDV_SEND_COMPNR;
    }
  }
}

// The closes are queued, not flushed, and views already closed are skipped so that an id is not
// queued twice.
void qp_close_statement_views(SqlId *id) {
  for (QpDbView *v = id->views; v; v = v->stmt_next)
    if (v->request_state != QPRQ_CLOSED && v->session) qp_queue_view_close(v);
  if (QpDbView *v = id->update_view; v && v->request_state != QPRQ_CLOSED && v->session) qp_queue_view_close(v);
}

// Clears the used marks, without which qp_collect_ready_conds would pass these conditions over
// when the query is planned again.
void qp_reset_conds(QpQuery *query) {
  QpWalkContext ctx;
  for (QpNode *tree : {query->where, query->retry ? query->retry->cond : nullptr})
    for (QpNode *c : qp_conjuncts(tree)) {
      // qp_conjuncts gives an OR list as its head, so the list itself is walked. Otherwise the
      // child is an expression or a nested list, depending on QPN_LEAF.
      if (c->flags & QPN_OR) qp_walk_list(c, QPW_RESET, &ctx, 0);
      else if (c->flags & QPN_LEAF) qp_walk_leaf(static_cast<QpExpr *>(c->child), QPW_RESET, &ctx, 0);
      else qp_walk_list(static_cast<QpNode *>(c->child), QPW_RESET, &ctx, 0);
      c->flags = uint8_t(c->flags & ~QPN_USED);
    }
}

void qp_reset_query(SqlId *id) {
  if (id->query->result) {
    // Must come first, while id->views still leads to the views and their sessions.
    qp_close_statement_views(id);
    rds_free_list_unkept(&id->rds_chain);
    // While evaluation shares the statement's pool, a reset would wipe the statement itself, so a
    // pool of its own is made instead. If that fails, the shared pool stays in use and nothing is
    // released.
    if (id->eval_pool == id->pool) {
      if (int32_t pool = al_group_create(1024, 0)) id->eval_pool = pool;
    } else {
      al_group_reset(id->eval_pool);
    }
    id->eval_views = nullptr;
    id->views = nullptr;
    // A null result is what qp_plan_views and qp_exec_plan take as a query not planned yet.
    for (QpQuery *q = id->query; q; q = q->next) q->result = nullptr;
  }
  for (QpQuery *q = id->query; q; q = q->next) {
    qp_clear_table_states(q);
    for (QpTable *t = q->tables; t; t = t->next) t->view = nullptr;
    qp_reset_conds(q);
  }
}

// A first run fixes the join order; later runs only set the views back. Both then choose drivers,
// build views where needed, attach them and send buffered updates.
int qp_exec_plan(SqlId *id, int compnr) {
  // Compared at the end, so an error reported by a step that itself answered success still fails
  // the execution.
  const int errors = qp_error_count();
  if (!id->query->result) {
    id->compnr = int16_t(compnr);
    if (qp_plan_order(id, id->plan) < 0) return -1;
  } else {
    // Must be settled before qp_plan_views, whose session choice reads flag 16 and id->compnr.
    if (compnr == id->compnr) id->flags |= 16;
    else id->flags &= ~16u, id->compnr = int16_t(compnr);
    qp_views_reexec(id, compnr);
  }
  int planned = qp_plan_views(id);
  if (planned < 0) return -1;
  // Kept views, answer 1, still have their output columns; only newly built ones need them
  // assigned.
  if (planned == 0) qp_assign_out_cols(id);
  if (qp_trace_mask() & SQL_TRACE_FINAL) qp_trace_printf(0, "Final dump:\n"), qp_dump_query(id);
  if (qp_trace_mask() & SQL_TRACE_DIST_PLAN) qp_dump_plan(id);
  for (QpDbView *v = id->views; v; v = v->stmt_next) {
    QpTable *first = v->tables ? v->tables[0] : nullptr;
    if (!first) continue;
    if (!v->session) {
      if (qp_is_compnr_dependent(first->db_session)) continue;
      if (qp_view_attach_session(v, first->db_session) < 0) return -1;
    }
    // Updates still buffered on this connection go out before the view is read, so that the query
    // can see them.
    if (qp_flush_view_updates(v) < 0) return -1;
  }
  return qp_error_count() > errors ? -1 : 0;
}
