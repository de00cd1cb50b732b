// The life of a db view in the driver: creation and lookup by handle, the fetch and execute
// steps that move a query through its states, input rows, output rows, the result view step,
// the tables' company numbers, break and close, and the reply written after each message.
#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/strm.h"
#include "base/sql_trace_bits.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/qs_query.h"
#include "rds/rds.h"

namespace {

constexpr const char *kSource = "qs_parse";
// Head of the list linked through next_live. qs_get_query adds at the front, qs_close_query takes
// out, and the two session functions walk it.
QsQuery *g_live = nullptr;
// Set by qs_send_reply once a protocol error has been written and flushed; it stays set until
// qs_protocol_reset.
bool g_protocol_ended = false;

// The state goes to the given query but the number to the current one, so q has to be current
// here. A number recorded earlier is kept, while the state is replaced regardless.
void record(QsQuery *q, int number, uint8_t state) {
  qs_set_errno(number);
  q->state = state;
}

bool is_select(const QsQuery *q) { return !(q->top->flags & (QSP_UPDATE | QSP_DELETE)); }

// ---- Dictionaries --------------------------------------------------------------------------

int resolve_dictionaries(QsQuery *q) {
  for (int i = 0; i < q->n_tables; ++i) {
    QsTable *t = q->tables[i];
    if (!t->dd) {
      // The lookup may change dbs_errno; the old value is put back so that a later report does not
      // pick up this one's number. The caller records DBS_E_CORRUPT_DD instead.
      int32_t saved = dbs_errno;
      t->dd = dbs_find_dd(t->name, q->compnr);
      dbs_errno = saved;
      if (!t->dd) {
        Log_mesg(kSource, __LINE__, "alias", 0, "DD for '%s%03d' not found\n", t->name, q->compnr);
        return -1;
      }
    }
    for (QsColumnRef *c = t->columns; c; c = c->next) {
      // Columns found earlier are kept, so a repeated call only fills gaps. A "_compnr" reference
      // is passed over, so its column pointer can still be null after success.
      if (c->column || !c->name || !*c->name || std::strcmp(c->name, "_compnr") == 0) continue;
      c->column = dbs_dict_find_column(t->dd, c->name);
      if (!c->column) {
        Log_mesg(kSource, __LINE__, "alias", 0, "Column '%s' not found for table '%s'\n", c->name, t->name);
        return -1;
      }
    }
  }
  q->flags &= ~QSQ_DD_MISSING;
  return 0;
}

// States 22, 1 and 2 of both steps: -1 when the step stops here.
int common_start(QsQuery *q) {
  if (q->state == QPS_STATUS_FAILED) {
    qs_set_errno(304);
    return -1;
  }
  if (q->state == QPS_STATUS_NEW) {
    // Stops here once, so that the reply can list the tables without a dictionary. The next fetch
    // or execute finds the query in DD_MISSING and tries the lookup itself; if that fails too, the
    // query is FAILED for good.
    if (q->flags & QSQ_DD_MISSING) {
      q->state = QPS_STATUS_DD_MISSING;
      return -1;
    }
    q->state = QPS_STATUS_PREPARE;
  }
  if (q->state == QPS_STATUS_DD_MISSING) {
    if (resolve_dictionaries(q) != 0) {
      record(q, DBS_E_CORRUPT_DD, QPS_STATUS_FAILED);
      return -1;
    }
    q->state = QPS_STATUS_PREPARE;
  }
  return 0;
}

int gather_specs(QsQuery *q) {
  // The answer is kept in the query, so once it is nonzero neither fetch nor execute collects
  // again. qs_exec_query later accepts an UPDATE or DELETE only with the answer 1.
  if (q->collect_answer != 0) return 0;
  if (!q->compnr_specs && qp_list_new(&q->compnr_specs, q->pool) != 0) return -1;
  q->collect_answer = qp_collect_compnr_specs(q, q->compnr_specs);
  return q->collect_answer < 0 ? -1 : 0;
}

// ---- Constants -----------------------------------------------------------------------------

bool same_constant(const QsBind *a, const QsBind *b) {
  // The holders are read without a test, so every bind in the lists of constants must have one.
  // Equal texts of different declared size stay apart.
  if (a->type != b->type || a->size != b->size || a->holder->kind != b->holder->kind) return false;
  switch (a->holder->kind) {
    case QpString: return std::strcmp(a->holder->value.text, b->holder->value.text) == 0;
    case QpLong: return a->holder->value.number == b->holder->value.number;
    case QpDouble: {
      auto *x = static_cast<const QpDoubleValue *>(a->holder->value.ptr);
      auto *y = static_cast<const QpDoubleValue *>(b->holder->value.ptr);
      // Digits and rounding count too: 1.5 with one digit and 1.5 with two digits are not the same
      // constant.
      return x->value == y->value && x->digits == y->digits && x->round == y->round;
    }
    default: return false;
  }
}

// Points each operand at the earliest bind with an equal constant. With 5, 7, 5 in stream order,
// the third operand takes over the bind of the first. The search runs from the oldest, so all
// equal constants end at one bind; the binds left over are not freed here.
void share_list(QpList *list) {
  if (!list) return;
  std::vector<QpOperand *> ops;  // stream order (the list holds the newest first)
  for (void *p = qp_list_first(list); p; p = qp_list_next(list)) ops.insert(ops.begin(), static_cast<QpOperand *>(p));
  for (size_t i = 1; i < ops.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      auto *a = static_cast<QsBind *>(ops[j]->value.ptr), *b = static_cast<QsBind *>(ops[i]->value.ptr);
      if (a != b && same_constant(a, b)) {
        ops[i]->value.ptr = a;
        break;
      }
    }
}

// ---- Input and output rows ---------------------------------------------------------------------

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The next input row into the input columns: 0, 1 at the end, -1.
int load_input_row(QsQuery *q) {
  RDS *in = q->rds_in;
  // Allocated once from the query's pool and used again for each row. append_output_row also takes
  // a non-null in_row as the sign that there is an input row to map from.
  if (!q->in_row && !(q->in_row = static_cast<uint8_t *>(qp_alloc(q->pool, in->row_size + 1)))) return -1;
  int r = rds_next_row(in, q->in_row);
  if (r != 0) return r;
  // Has to come before the loop, which copies the bytes of reals just as they stand in the row,
  // while integers are put together from big-endian bytes.
  qs_client_reals(in, q->in_row);
  for (int i = 0; i < q->n_incols; ++i) {
    QsInCol &c = q->incols[i];
    const rds_col &rc = in->cols[c.index];
    if ((rc.state & RDS_STATE_MASK) != RDS_VALUE) continue;
    const unsigned char *p = q->in_row + rc.offset;
    switch (c.type) {
      case RDS_CHR: c.holder.value.number = p[0]; break;
      // The step through int16_t keeps the sign: the bytes FF FE become -2, not 65534.
      case RDS_SHT: c.holder.value.number = int16_t(uint16_t(p[0] << 8 | p[1])); break;
      case RDS_LNG: c.holder.value.number = int32_t(be32(p)); break;
      case RDS_FLT: {
        float f;
        std::memcpy(&f, p, 4);
        c.number = QpDoubleValue{6, 1, f};
        break;
      }
      case RDS_DBL: {
        double d;
        std::memcpy(&d, p, 8);
        c.number = QpDoubleValue{9, 1, d};
        break;
      }
      case RDS_STR:
      case RDS_VSTR: {
        // All elements of an array column are copied as one text: size 10 and depth 3 give 30
        // bytes with the terminator at index 30, so the holder's buffer needs 31.
        size_t n = size_t(c.size) * c.depth;
        char *text = static_cast<char *>(c.holder.value.ptr);
        std::memcpy(text, p, n);
        text[n] = '\0';
        break;
      }
      default: dbs_internal_exception(kSource, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_DECIMAL, int(c.type)); break;
    }
  }
  // The plan starts over for the new input values. A query without a result view has no plan to
  // reset.
  if (q->top->view) qp_tree_reset(q->top->view->plan);
  return 0;
}

int append_output_row(QsQuery *q, QsResultView *view) {
  RDS *out = q->rds_out;
  // Without an output set the row is dropped and counts as delivered.
  if (!out) return 0;
  // Built anew for each row (nothing below runs another query's rows); its room serves them all.
  static std::vector<unsigned char> row;
  // Zeroing matters: a column nobody fills goes out as zero bytes, and the EXIST branch below
  // writes just one byte of its number.
  row.assign(size_t(out->row_size) + 1, 0);
  // The states belong to the set's columns, not to the row, so whatever the previous row left
  // there has to be put back.
  for (int i = 0; i < out->nr_cols; ++i) rds_set_col_state(&out->cols[i], RDS_VALUE);
  if ((view->flags & QSV_KIND) == QSV_EXIST) {
    if (!view->result || view->result->kind != QpsBindVar) {
      qs_error("No bind_var for EXIST");
      return -1;
    }
    for (int i = 0; i < out->nr_cols; ++i)
      if (out->cols[i].size == 4) {
        auto *b = static_cast<QsBind *>(view->result->value.ptr);
        int32_t v = b->holder && b->holder->kind == QpLong && b->holder->value.number ? 1 : 0;
        // Lowest byte of a big-endian four-byte number; over the zeroed row, true becomes 00 00 00
        // 01. A missing holder or one that is not a long counts as false. Only the first four-byte
        // column is filled.
        row[size_t(out->cols[i].offset) + 3] = uint8_t(v);
        break;
      }
  }
  if ((view->flags & QSV_KIND) != QSV_EXIST && qs_output_row(q, view, out, row.data()) != 0) return -1;
  // The in/out map: row numbers of the input row into their output columns.
  if (q->in_row)
    for (int i = 0; i < q->n_map; ++i) {
      // The map holds pairs of input and output column: 0, 2, 1, 3 copies input column 0 to output
      // column 2 and input column 1 to output column 3. Four bytes are copied unchanged, so both
      // columns must have that size.
      const rds_col &from = q->rds_in->cols[q->map[2 * i]];
      const rds_col &to = out->cols[q->map[2 * i + 1]];
      std::memcpy(row.data() + to.offset, q->in_row + from.offset, 4);
    }
  return rds_append_row(out, row.data());
}

}  // namespace

bool qs_protocol_ended() { return g_protocol_ended; }
void qs_protocol_reset() { g_protocol_ended = false; }

QsQuery *qs_find_query(int32_t handle) {
  auto *q = static_cast<QsQuery *>(dbs_id_lookup(handle, QS_ID_QUERY));
  // qs_close_query clears the marker, so a record that is being closed is not handed out again.
  return q && q->marker == QS_MARKER ? q : nullptr;
}

// A handle of 0 creates a query and stores the new handle; any other must name a live one. Either
// way the result becomes the current query. An unknown handle gives null and leaves the current
// query as it was.
QsQuery *qs_get_query(int32_t *handle, int32_t session) {
  QsQuery *q;
  if (*handle == 0) {
    int32_t pool = al_group_create(1024, 0);
    q = pool > 0 ? qp_new<QsQuery>(pool) : nullptr;
    QsQueryPart *top = q ? qp_new<QsQueryPart>(pool) : nullptr;
    bool lists = top && qp_list_new(&q->consts.strings, pool) == 0 && qp_list_new(&q->consts.longs, pool) == 0 &&
                 qp_list_new(&q->consts.doubles, pool) == 0;
    int32_t id = lists ? dbs_id_alloc(q, QS_ID_QUERY) : 0;
    if (id == 0) {
      // The query, its top part and the lists all come from this pool, so one delete undoes a
      // creation that stopped at any step. The identifier is taken last and needs no undoing.
      if (pool > 0) al_group_delete(pool);
      dbs_errno = DBS_E_MEMORY;
      return nullptr;
    }
    q->marker = QS_MARKER;
    q->state = QPS_STATUS_NEW;
    q->flags = QSQ_REF_MARKS | QSQ_FIX_SETS;
    q->pool = pool;
    q->session = session;
    q->handle = id;
    q->top = q->parts = top;
    q->next_live = g_live;
    g_live = q;
    *handle = id;
  } else {
    q = qs_find_query(*handle);
    if (!q) return nullptr;
  }
  qs_set_current(q);
  return q;
}

// Unlike qs_set_query_company, this moves a single table whatever its company flags say, and
// leaves the query's own company number alone. It serves both qs_set_compnrs and the company step
// of the evaluation, which calls it for each company of a set.
int qs_set_table_company(QsQuery *q, QsTable *t, int logical) {
  int32_t saved = dbs_errno;
  dbs_dd *dd = dbs_find_dd(t->name, logical);
  if (!dd) {
    // Reported before dbs_errno is restored, so that the number left by the lookup is the one
    // recorded.
    qs_error("No dd for '%s%03d' found.", t->name, logical);
    dbs_errno = saved;
    q->state = QPS_STATUS_ERROR;
    return -1;
  }
  dbs_errno = saved;
  // A table that had no dictionary yet counts as not differing.
  if (t->dd && dd->data_compnr != t->dd->data_compnr) t->flags |= QST_PHYS_DIFFERS;
  else t->flags &= ~QST_PHYS_DIFFERS;
  t->dd = dd;
  if (qs_trace_mask() & SQL_TRACE_LEAVES)
    qs_trace("Set compnr of table %s (alias %s) to logic=%d, physic=%d\n", t->name, t->alias, logical, dd->data_compnr);
  return 0;
}

int qs_set_compnrs(QsQuery *q) {
  if (!q->compnr_specs) return 0;
  for (void *p = qp_list_first(q->compnr_specs); p; p = qp_list_next(q->compnr_specs)) {
    auto *spec = static_cast<QsCompnrSpec *>(p);
    if (!spec->table) continue;
    // A set of companies is stepped through by the specification's leaf.
    QpValue value;
    // An operand that cannot be evaluated is passed over like a set, and the table keeps the
    // dictionary it has.
    if (qp_eval_operand(qs_eval_context, &value, spec->operand) != 0 || value.op.kind != QpLong) continue;
    if (qs_set_table_company(q, spec->table, value.op.value.number) != 0) return -1;
  }
  return 0;
}

// An UPDATE or DELETE the DBMS already serves runs again on the next execute (with the host
// variables and the company of that message).
namespace {
int exec_update_again(QsQuery *q) {
  // Serves the first execution as well as each repeat. After a failure the state is ERROR, from
  // which qs_exec_query lets the statement be tried again.
  if (driver_handle_update_query(q) != 0) {
    qs_set_errno(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
    q->state = QPS_STATUS_ERROR;
    return -1;
  }
  q->state = QPS_STATUS_READY;
  return 0;
}
}  // namespace

int qs_exec_query(QsQuery *q) {
  if (common_start(q) != 0) return -1;
  if (q->state != QPS_STATUS_PREPARE) {
    bool again = q->state == QPS_STATUS_READY || q->state == QPS_STATUS_ERROR || q->state == QPS_STATUS_BROKEN;
    // A SELECT past its preparation, or a statement the DBMS does not serve, has nothing to do
    // here and still answers 0.
    if (!again || is_select(q) || !(q->flags & QSQ_UPDATE_DBMS)) return 0;
    // The company-number specification may name a host variable of this message.
    if (qs_set_compnrs(q) != 0) return -1;
    return exec_update_again(q);
  }
  qs_mark_company_permissions(q);
  qs_add_permission_expressions(q);
  if (dbs_session_ensure_transaction(q->session) != 0) {
    qs_set_errno(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
    q->state = QPS_STATUS_ERROR;
    return -1;
  }
  if (gather_specs(q) != 0) {
    record(q, DBS_E_ILLEGAL_STATE, QPS_STATUS_FAILED);
    return -1;
  }
  if (qs_set_compnrs(q) != 0) return -1;
  // A SELECT stays in PREPARE; qs_fetch makes its plan and reads its rows.
  if (is_select(q)) return 0;
  // Off until every check below has passed, so that break and close do not treat a refused
  // statement as one the DBMS is running.
  q->flags &= ~QSQ_UPDATE_DBMS;
  // The client gets this general text for most refusals, while the precise reason goes to
  // dbs_internal_exception.
  const char *unsupported = "Update queries handled by driver are not supported";
  if (q->collect_answer != 1) {
    dbs_internal_exception(kSource, __LINE__, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT,
                           "SQL Update/Delete with multiple compnr expressions is not supported.");
    qs_set_errno(DBS_E_ILLEGAL_STATE);
    qs_set_errmsg("%s", unsupported);
    q->state = QPS_STATUS_FAILED;
    return -1;
  }
  int perm = qs_update_permission(q);
  if (perm == 0) {
    dbs_internal_exception(kSource, __LINE__, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT,
                           "No permission to execute SQL statement");
    qs_set_errno(DBS_E_PERMISSION);
    qs_set_errmsg("No permission to execute SQL statement");
    q->state = QPS_STATUS_FAILED;
    return -1;
  }
  // With permission answer 1 the statement is refused outright; any other nonzero answer passes
  // only if QSQ_PERM_COMPILED is set. A refusal is final, because common_start turns away a FAILED
  // query.
  const char *refused = perm == 1 ? "SQL Update/Delete with table data permissions is not supported."
                        : !(q->flags & QSQ_PERM_COMPILED)
                            ? "SQL Update/Delete with company nr dependent data  permissions is not supported."
                            : nullptr;
  if (refused) {
    dbs_internal_exception(kSource, __LINE__, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, refused);
    qs_set_errno(DBS_E_ILLEGAL_STATE);
    qs_set_errmsg("%s", unsupported);
    q->state = QPS_STATUS_FAILED;
    return -1;
  }
  // Set before the call, so that a statement which fails now can still be repeated, broken off or
  // closed as one of the DBMS.
  q->flags |= QSQ_UPDATE_DBMS;
  return exec_update_again(q);
}

// The state blocks follow one another without returning, so the first fetch can go from NEW
// through PREPARE and PREPARED to EVAL and deliver rows in one call. Later calls find EVAL and
// continue in the loop. After the end (READY) or a break, a fetch starts again from PREPARED with
// the plan already made.
int qs_fetch(QsQuery *q) {
  if (common_start(q) != 0) return -1;
  if (q->state == QPS_STATUS_READY || q->state == QPS_STATUS_BROKEN) q->state = QPS_STATUS_PREPARED;
  if (q->state == QPS_STATUS_PREPARE) {
    if (q->top->hints && (q->top->hints->mask & QPH_BUFFER)) q->rows_per_reply = q->top->hints->buffer_rows;
    share_list(q->consts.strings);
    share_list(q->consts.longs);
    share_list(q->consts.doubles);
    qs_mark_company_permissions(q);
    qs_add_permission_expressions(q);
    if (gather_specs(q) != 0) {
      record(q, DBS_E_ILLEGAL_STATE, QPS_STATUS_FAILED);
      return -1;
    }
    // The SPEC flag makes qs_set_query_company pass these tables over, as their company comes from
    // their own specification.
    for (int i = 0; i < q->n_tables; ++i)
      if (q->tables[i]->compnr_specs) q->tables[i]->flags = (q->tables[i]->flags & ~QST_COMPNR_SET) | QST_COMPNR_SPEC;
    if (qs_optimise_query(q) != 0) {
      q->state = QPS_STATUS_FAILED;
      return -1;
    }
    if (qs_trace_mask() & SQL_TRACE_DRIVER_PLAN) qp_dump_plan(q);
    q->state = QPS_STATUS_PREPARED;
  }
  if (q->state == QPS_STATUS_PREPARED) {
    if (q->rds_in) {
      rds_rewind(q->rds_in);
      if (load_input_row(q) < 0) {
        record(q, DBS_E_ILLEGAL_STATE, QPS_STATUS_ERROR);
        return -1;
      }
    }
    // Comes after the input row is loaded, because a specification may take its company from a
    // host variable of that row.
    if (qs_set_compnrs(q) != 0) return -1;
    // A new evaluation reads the first input row's rows again, also after the end was reached.
    if (QsResultView *top = q->top->view; top && top->state > 2) {
      top->state = 2;
      // Without this, a view that had reached its row limit would end again at the first call.
      top->row_count = 0;
    }
    q->state = QPS_STATUS_EVAL;
  }
  if (q->state != QPS_STATUS_EVAL) return 0;
  if (dbs_session_ensure_transaction(q->session) != 0) {
    record(q, dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE, QPS_STATUS_ERROR);
    return -1;
  }
  QsResultView *top = q->top->view;
  RDS *out = q->rds_out;
  int result = 0;  // 0 more to come, 1 the end, -1 error
  while (top) {
    int r = qs_view_next(q, top);
    if (r < 0) {
      result = -1;
      break;
    }
    if (r == 0) {
      if (append_output_row(q, top) != 0) {
        result = -1;
        break;
      }
      // Without input rows there is just one answer. The result stays 0, so the end is reported by
      // the next fetch, when the view returns 1.
      if ((top->flags & QSV_KIND) == QSV_EXIST && !q->rds_in) break;
      // Tested after the append, so a reply holds at least one row. With rows_per_reply at 50 it
      // stops when the set holds 50 entries; with 0 the set itself tells when it is full.
      if (out && (q->rows_per_reply ? out->tot_entry >= q->rows_per_reply : rds_full(out, 0))) break;
      continue;
    }
    if (!q->rds_in) {
      result = 1;
      break;
    }
    int next = load_input_row(q);
    if (next != 0) {
      result = next < 0 ? -1 : 1;
      break;
    }
    // The new input row may name other companies, so the tables are switched before state 2 makes
    // the view open again.
    if (qs_set_compnrs(q) != 0) {
      result = -1;
      break;
    }
    top->state = 2;
  }
  if (!top) result = 1;
  if (qs_trace_mask() & SQL_TRACE_PACKETS && out) rds_dump(out, 0);
  // More rows may follow: the state stays EVAL and the cursors stay open for the next fetch.
  if (result == 0) return 0;
  qs_close_query_cursors(q);
  if (result < 0) {
    if (q->errnum == 0) qs_set_errno(dbs_errno ? dbs_errno : 304);
    q->state = QPS_STATUS_ERROR;
    return -1;
  }
  q->state = QPS_STATUS_READY;
  return 0;
}

// Returns 0 for a row, 1 at the end and -1 on error. In the view's state, 2 asks for an open or
// prepare, 3 means that is done and 4 that the view has ended; callers set it back to 2 to have
// the view evaluated again.
int qs_view_next(QsQuery *q, QsResultView *v) {
  if (v->state == 4) return 1;
  uint32_t kind = v->flags & QSV_KIND;
  if (kind == QSV_JOIN) {
    if (v->state == 1) v->state = 2;
    if (v->state == 2) {
      if (qs_view_hooks.open(q, v) != 0) return -1;
      v->state = 3;
    }
    // Checked before reading: with a limit of 3, the fourth call ends the view without another
    // read. A limit of 0 means none.
    if (v->row_limit && v->row_count >= v->row_limit) {
      v->state = 4;
      return 1;
    }
    ++v->row_count;
    return qs_view_hooks.join_next(q, v);
  }
  int prepared = 0;
  // The single answer was given by the previous call. Going back to 2 makes the next use prepare
  // the view anew.
  if (v->state == 3 && kind == QSV_EXIST) {
    v->state = 2;
    return 1;
  }
  if (v->state != 3) {
    prepared = qs_view_hooks.prepare(q, v);
    if (prepared < 0) return -1;
    v->state = 3;
  }
  switch (kind) {
    case QSV_VALUE: return 0;
    case QSV_EXIST:
    case QSV_SET: return prepared == 1 ? 1 : 0;  // the result operand holds the set
    case QSV_COLLECT: {
      if ((v->row_limit && v->row_count >= v->row_limit) || !v->rds) {
        v->state = 4;
        return 1;
      }
      int r = rds_next_row(v->rds, v->row_buf);
      if (r != 0) {
        // An error ends the view too: it is returned once, and later calls report the end.
        v->state = 4;
        return r < 0 ? -1 : 1;
      }
      ++v->row_count;
      return 0;
    }
    default: return 1;
  }
}

void qs_break_query(QsQuery *q) {
  if (!q || q->marker != QS_MARKER) return;
  uint8_t s = q->state;
  // In these states no evaluation has begun, so there is nothing to break off and the state stays.
  if (s == QPS_STATUS_NEW || s == QPS_STATUS_DD_MISSING || s == QPS_STATUS_PREPARE || s == QPS_STATUS_FAILED) return;
  if (!is_select(q)) {
    if (q->flags & QSQ_UPDATE_DBMS) {
      // A statement the DBMS could not break off leaves the query unusable.
      q->state = break_update_query(q) < 0 ? QPS_STATUS_FAILED : QPS_STATUS_BROKEN;
    } else {
      dbs_internal_exception(kSource, __LINE__, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT,
                             "Update queries handled by driver are not supported");
      q->state = QPS_STATUS_FAILED;
    }
    return;
  }
  // The states are compared as numbers, so this depends on the order of their constants.
  if (s >= QPS_STATUS_PREPARED && s <= QPS_STATUS_READY && q->rds_in) rds_rewind(q->rds_in);
  if (q->top->view) {
    qp_tree_reset(q->top->view->plan);
    qs_reset_db_view(q->top->view);
  }
  qs_view_hooks.break_eval(q);
  q->state = QPS_STATUS_BROKEN;
}

void qs_close_query(QsQuery *q, int32_t handle) {
  if (!q || q->marker != QS_MARKER) return;
  // Breaking first resets the plan of a SELECT, or stops a statement the DBMS is running, before
  // anything is released.
  if (q->state != QPS_STATUS_BROKEN) qs_break_query(q);
  qs_close_query_cursors(q);
  if (!is_select(q)) {
    if (update_query_handled_by_dbms(q)) {
      // A statement whose cursor the DBMS would not close keeps its query (unusable); its
      // statement record is gone, so the next close, at the latest the session's, frees it.
      if (close_update_query(q) < 0) {
        q->state = QPS_STATUS_FAILED;
        return;
      }
    } else if (q->state != QPS_STATUS_NEW && q->state != QPS_STATUS_FAILED && q->state != QPS_STATUS_DD_MISSING &&
               q->state != QPS_STATUS_PREPARE && q->state != QPS_STATUS_PROTOCOL) {
      dbs_internal_exception(kSource, __LINE__, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT,
                             "Update queries handled by driver are not supported");
      q->state = QPS_STATUS_ERROR;
      qs_set_errno(DBS_E_ILLEGAL_STATE);
      return;
    }
  }
  for (QsQuery **p = &g_live; *p; p = &(*p)->next_live)
    if (*p == q) {
      *p = q->next_live;
      break;
    }
  // The pointer would otherwise outlive the query, and the next error report would write into
  // released memory.
  if (qs_current() == q) qs_set_current(nullptr);
  // The stores give back their blocks and overflow files before their memory goes.
  rds_free_list(q->stores);
  qs_free_walks(q);
  q->marker = 0;
  dbs_id_release(handle ? handle : q->handle);
  // The query itself lies in this pool, so this must be the last step; the stores, the marker and
  // the identifier all need it before.
  al_group_delete(q->pool);
}

int qs_session_queries(int32_t session) {
  int n = 0;
  for (const QsQuery *q = g_live; q; q = q->next_live) n += q->session == session;
  return n;
}

void qs_close_session_queries(int32_t session) {
  for (QsQuery *q = g_live; q;) {
    // Closing frees the query, so its successor and its handle are read beforehand.
    QsQuery *next = q->next_live;
    if (q->session == session) {
      const int32_t handle = q->handle;
      qs_close_query(q, handle);
      // Kept by a close that failed: nothing can name it after its session, so it goes now.
      if (qs_find_query(handle) == q) qs_close_query(q, handle);
    }
    q = next;
  }
}

int qs_send_reply(STRM *out) {
  QsQuery *q = qs_current();
  if (!q) return 0;
  const bool traced = (qs_trace_mask() & SQL_TRACE_PACKETS) != 0;
  auto token = [&](int t) {
    if (traced) qs_trace("\n(t%d)%s ", t, qp_token_name(t));
    sputc(t, out);
  };
  auto bu4 = [&](uint32_t v) {
    if (traced) qs_trace("(bu4)%d ", int32_t(v));
    sput32(out, v);
  };
  switch (q->state) {
    case QPS_STATUS_DD_MISSING: {
      std::vector<std::string> names;
      for (int i = 0; i < q->n_tables; ++i) {
        if (q->tables[i]->dd) continue;
        // Takes exactly eight characters, the fixed width of a name in the entry below. A table
        // used under two aliases is listed once.
        std::string name(q->tables[i]->name, 8);
        bool seen = false;
        for (const std::string &n : names) seen |= n == name;
        if (!seen) names.push_back(name);
      }
      token(DBV_RCV_DD_MISSING);
      bu4(uint32_t(names.size()));
      for (const std::string &n : names) {
        // One entry: the table name and the query's company number, big-endian.
        char entry[10];
        std::memcpy(entry, n.data(), 8);
        // Company 812 is hexadecimal 032C and goes out as the bytes 03 and 2C.
        entry[8] = char(uint16_t(q->compnr) >> 8);
        entry[9] = char(q->compnr);
        if (traced) qs_trace("(m%d)%.*s ", 10, 10, entry);
        swrite(out, entry, 10);
      }
      break;
    }
    case QPS_STATUS_EVAL:
    case QPS_STATUS_READY:
      if (q->state == QPS_STATUS_READY && !is_select(q)) {
        token(DBV_RCV_SUCCESS);
        break;
      }
      // EVAL tells the client to fetch again, even if the next reply turns out to hold no rows;
      // READY tells it that this was the last.
      token(q->state == QPS_STATUS_EVAL ? DBV_RCV_FETCH_CONT : DBV_RCV_FETCH_END);
      if (q->rds_out) {
        if (qs_trace_mask() & SQL_TRACE_DETAIL) {
          qs_trace(q->state == QPS_STATUS_EVAL ? "Result after QPS_STATUS_EVAL:\n" : "Result after QPS_STATUS_READY:\n");
          rds_dump(q->rds_out, 0);
        }
        rds_dump_items(out, q->rds_out);
        // The rows just written must not go out again, and qs_fetch measures its next reply by the
        // number of entries in this set.
        rds_reset(q->rds_out, 1);
      } else {
        bu4(0);
      }
      break;
    case QPS_STATUS_BROKEN: qs_trace("Came at break\n"); break;
    case QPS_STATUS_ERROR:
    case QPS_STATUS_FAILED:
    case QPS_STATUS_PROTOCOL: {
      token(DBV_RCV_ERROR);
      bu4(uint32_t(q->errnum));
      const char *text = q->errmsg ? q->errmsg : "";
      if (traced) qs_trace("(s)%s ", text);
      // The terminator is sent too, so a query without a message still sends one zero byte.
      swrite(out, text, int32_t(std::strlen(text)) + 1);
      if (q->state == QPS_STATUS_PROTOCOL) {
        // Flushed here, before the flag tells the caller that the protocol has ended, so that the
        // error still reaches the client.
        sflush(out);
        g_protocol_ended = true;
      }
      break;
    }
    default: qs_illegal(kSource, __LINE__); break;
  }
  return 0;
}
