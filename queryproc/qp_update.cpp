// UPDATE and DELETE statements, which the driver executes: the restrictions checked after
// parsing, the range and domain check of the SET values (resource domaincheck), and the one
// db_view of the statement that is prepared, sent and executed again for a company number.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/al_log.h"
#include "base/al_user.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb_layer.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_views.h"
#include "queryproc/qp_walk.h"
#include "vm/vm.h"

void qp_dump_update_clause(QpQuery *query, int level);  // qp_dump.cpp

namespace {

// Compares addresses, not names, so both sides must come from the same loaded dictionary.
bool in_list(const dd_column *c, const std::vector<dd_column *> &list) {
  for (const dd_column *p : list)
    if (p == c) return true;
  return false;
}

// A reference that the statement's restrictions count: a check kind other than 3 (none) and not
// conditional.
bool counted_reference(uint16_t mode) { return (mode & 3) != 3 && !(mode & 0x100); }

bool foreign_key_column(const dd_table *t, const dd_column *c) {
  // A quick way out: without DDC_REFERS, or DDC_CHILD together with DDC_REF_CHILD, the references
  // are not searched.
  if (!(c->flags & DDC_REFERS) && !((c->flags & DDC_CHILD) && (c->flags & DDC_REF_CHILD))) return false;
  for (int i = 0; i < t->nrefs_from; ++i) {
    const dd_reference &r = t->refs_from[i];
    if (!counted_reference(r.mode) || !r.column) continue;
    if (r.column == c) return true;
    // A reference through a combined column covers its parts: if it is made of a and b, then b
    // alone counts as a foreign key column.
    if (r.column->type == DD_COMBINED && in_list(c, dd_column_parts(r.column->u.children))) return true;
  }
  return false;
}

int domain_length(const dd_column *c) {
  // A combined column uses u for its children, so u.domain may be read only for the other types.
  // Without a positive clen the column's own size is the length.
  const dd_domain *d = c->type != DD_COMBINED ? c->u.domain : nullptr;
  return d && d->clen > 0 ? d->clen : c->size;
}

// Returns 0, the result convert gives after a range report, so that its callers can return this
// call directly.
int value_error(const dd_column *c, bool too_large) {
  qp_record_errno(205);
  qp_error(too_large ? "Value too large for column %s" : "Value too small for column %s", c->name);
  return 0;
}

// Writes the most significant byte first: 258 in two bytes gives 01 02, and -2 gives FF FE. Higher
// bytes are dropped silently, so a range has to be checked before the call.
void put_be(unsigned char *at, int64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) at[i] = uint8_t(v);
}

// Converts one SET value into the column's place of the row: 1 converted, 2 a value of another
// kind (not checked), 0 after a range report.
int convert(const dd_column *c, const QpOperand *value, unsigned char *row) {
  unsigned char *at = row + c->offset;
  const bool number = value->kind == QpLong || value->kind == QpDouble;
  const double d = value->kind == QpDouble ? static_cast<const QpDoubleValue *>(value->value.ptr)->value
                                           : double(value->value.number);
  // The limits are compared before the fraction is cut off: for a DD_BYTE, 255.5 is too large and
  // -0.5 too small, while 3.7 is stored as 3.
  auto ranged = [&](double low, double high, int bytes) {
    if (d < low) return value_error(c, false);
    if (d > high) return value_error(c, true);
    put_be(at, int64_t(d), bytes);
    return 1;
  };
  switch (c->type) {
    case DD_BYTE:
    case DD_ENUM: return number ? ranged(0, 255, 1) : 2;
    case DD_SHORT: return number ? ranged(-32768, 32767, 2) : 2;
    case DD_LONG: case DD_DATE: case DD_UTC: case DD_TIME: case DD_V: case DD_SET:
      // A QpLong is written directly; only a QpDouble is compared with the 32-bit limits.
      if (value->kind == QpLong) return put_be(at, value->value.number, 4), 1;
      return value->kind == QpDouble ? ranged(-2147483648.0, 2147483647.0, 4) : 2;
    case DD_FLOAT: {
      if (!number) return 2;
      // The limits lie well inside the range of a float (about 3.4e38), so the cast below cannot
      // overflow. Float and double bytes are copied in machine order, unlike the integers from
      // put_be.
      if (d < -9.999999999999e31) return value_error(c, false);
      if (d > 9.999999999999e31) return value_error(c, true);
      float f = float(d);
      std::memcpy(at, &f, sizeof f);
      return 1;
    }
    case DD_DOUBLE:
      if (!number) return 2;
      std::memcpy(at, &d, sizeof d);
      return 1;
    case DD_STRING:
    case DD_MBSTRING: {
      if (value->kind != QpString) return 2;
      const size_t limit = size_t(domain_length(c)), n = std::strlen(value->value.text);
      // The length counts bytes: with a domain length of 10, a text of 11 bytes is refused before
      // anything is written.
      if (n > limit) return value_error(c, true);
      std::memset(at, ' ', size_t(c->size));
      std::memcpy(at, value->value.text, std::min(n, size_t(c->size)));
      return 1;
    }
    default: return 2;
  }
}

// Builds the view in the statement's eval_pool. It refers to the query and its SET list instead of
// copying them, and null means that an allocation failed.
QpDbView *build_update_view(SqlId *id, int company) {
  QpQuery *q = id->query;
  auto *v = qp_new<QpDbView>(id->eval_pool);
  if (!v) return nullptr;
  v->flags = ((q->flags & QPQ_KIND) == QPQ_DELETE ? QPDV_DELETE : QPDV_UPDATE) | QPDV_SEND_COMPNR;
  v->request_state = QPRQ_NEW;
  v->reply_state = QPRP_NONE;
  v->compnr = uint16_t(company);
  v->rds_full_limit = id->rds_full_limit;
  v->query = q;
  v->set_items = q->set_list;
  std::vector<QpTable *> tables;
  // The tables of chained queries are added after those of q itself. The order matters because
  // send_update takes the connection from the first one.
  for (QpQuery *p = q; p; p = p->next)
    for (QpTable *t = p->tables; t; t = t->next) tables.push_back(t);
  std::vector<QpNode *> where = qp_conjuncts(q->where);
  std::vector<QpHostVar *> vars;
  for (QpHostVar *h = id->host_vars; h; h = h->next) vars.push_back(h);
  auto array = [&](auto &items) {
    using T = std::remove_reference_t<decltype(items[0])>;
    // Copies the pointers, not the objects behind them. The extra slot means that even an empty
    // list asks for memory.
    auto **a = static_cast<T *>(qp_alloc(id->eval_pool, int32_t(sizeof(T) * (items.size() + 1))));
    if (a) std::copy(items.begin(), items.end(), a);
    return a;
  };
  if (!(v->tables = array(tables))) return nullptr;
  // An empty list is skipped here, so a null from array can only mean a failed allocation.
  if (!where.empty() && !(v->where = array(where))) return nullptr;
  if (!vars.empty() && !(v->host_vars = array(vars))) return nullptr;
  // Set last, so that a half-built view is never reachable through the statement.
  id->update_view = v;
  return v;
}

// The statement goes with the first message of the execution; here the view is given to the
// driver connection of its table.
int send_update(SqlId *id, QpDbView *v, int company) {
  QpTable *first = v->tables[0];
  // Without a table there is no connection to use, and a session for which qp_is_compnr_dependent
  // holds is refused as well; both end with errno 215.
  if (!first || qp_is_compnr_dependent(first->db_session)) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    qp_record_errno(215);
    return -1;
  }
  // qp_prepare_update and qp_exec_update look at v->session to see whether this hand-over took
  // place.
  if (qp_view_attach_session(v, first->db_session) != 0) return -1;
  v->flags |= QPDV_SEND_COMPNR;
  v->compnr = uint16_t(company);
  v->use_count = 1;
  (void)id;
  return 0;
}

}  // namespace

// Returns 0 when the statement may go on and -1 after a report. The reference checks of a DELETE
// look at the first table only.
int qp_check_update_delete(SqlId *id) {
  QpQuery *q = id->query;
  QpTable *t = q ? q->tables : nullptr;
  if (!t) return 0;
  const dd_table *dd = t->dd;
  if ((q->flags & QPQ_KIND) == QPQ_DELETE) {
    for (int i = 0; i < dd->nrefs_to; ++i) {
      uint16_t mode = dd->refs_to[i].mode;
      // Mode 0x21 is counted and blocks the delete; 0xA1 is counted too, but its 0xE0 bits equal
      // 0xA0, so it lets the delete pass.
      if (counted_reference(mode) && (mode & 0xE0) != 0xA0) {
        qp_error("Deletes on referenced tables are not supported yet.");
        return -1;
      }
    }
    for (int i = 0; i < dd->nrefs_from; ++i)
      if (counted_reference(dd->refs_from[i].mode)) {
        qp_error("Deletes of foreign keys are not supported yet.");
        return -1;
      }
  }
  if ((q->flags & QPQ_KIND) == QPQ_UPDATE) {
    const std::vector<dd_column *> key = dd_key1_parts(dd);
    for (QpSetItem *s = q->set_list; s; s = s->next) {
      const dd_column *c = s->column ? s->column->column : nullptr;
      if (!c) continue;
      if (in_list(c, key)) {
        qp_error("Updates on primary key are not allowed.");
        return -1;
      }
      // Without reference checks (-norefs) a foreign key is a column like any other.
      if (!refs_off && foreign_key_column(s->column->table->dd, c)) {
        qp_error("Updates on foreign keys are not supported yet.");
        return -1;
      }
    }
  }
  return 0;
}

// Returns 1 to go on and 0 after a report, unlike the 0 and -1 of qp_check_update_delete. With
// domaincheck off, the range tests in convert are skipped as well.
int qp_check_set_values(SqlId *id) {
  if (!al_user_env().domaincheck) return 1;
  int size = 1;
  for (QpSetItem *s = id->query->set_list; s; s = s->next)
    if (const dd_column *c = s->column ? s->column->column : nullptr)
      size = std::max(size, c->offset + std::max(domain_length(c), 32));
  std::vector<unsigned char> row(size_t(size), 0);
  for (QpSetItem *s = id->query->set_list; s; s = s->next) {
    const dd_column *c = s->column ? s->column->column : nullptr;
    const QpOperand *value = s->value;
    // A host variable is replaced by the value it holds at this moment, so the check must run
    // after the values have been bound.
    if (value && value->kind == QpcHostvar) value = &static_cast<const QpHostVar *>(value->value.ptr)->value;
    if (!c || !value) continue;
    int converted = convert(c, value, row.data());
    // convert has already reported the range error. A result of 2 means that nothing was written,
    // so there is nothing for dd_check_value to look at.
    if (converted == 0) return 0;
    if (converted == 2) continue;
    // The row is scratch space for this check alone; the converted bytes are not what is sent to
    // the driver.
    if (dd_check_value(c, row.data()) != 0) {
      Log_mesg("c_dd_chk", 92, "Check dd", 0, "%s", domain_msg_text());
      qp_record_errno(205);
      qp_error("Value not in range");
      return 0;
    }
  }
  return 1;
}

int qp_prepare_update(SqlId *id, int company) {
  if (company == id->compnr) id->flags |= 16;
  else id->flags &= ~16u, id->compnr = int16_t(company);
  int opened = qp_choose_sessions(id);
  if (opened < 0) return -1;
  QpDbView *v = id->update_view;
  // A result of 0 from qp_choose_sessions lets an existing view be used again; a positive one
  // leads to a new view below.
  if (v && opened == 0) {
    if (!v->session) return send_update(id, v, company);  // its hand-over failed: again
    v->use_count = 2;
    // A view that already has a view_id asks for QPRQ_STATEMENT, any other starts as new. Either
    // way this replaces the QPRQ_READY of the last execution, which would make qp_exec_update
    // return without sending.
    v->request_state = v->view_id ? QPRQ_STATEMENT : QPRQ_NEW;
    v->reply_state = QPRP_NONE;
    // Compares with the number stored by the previous preparation, so it has to come before
    // v->compnr is overwritten: from 100 to 200 the flag is set, from 200 to 200 it is cleared.
    if (v->compnr != uint16_t(company)) v->flags |= QPDV_SEND_COMPNR;
    else v->flags &= ~QPDV_SEND_COMPNR;
    v->compnr = uint16_t(company);
    return 0;
  }
  // The old view is queued for closing first, because build_update_view replaces the statement's
  // pointer to it.
  if (v) qp_queue_view_close(v);
  if (!(v = build_update_view(id, company))) return -1;
  return send_update(id, v, company);
}

int qp_exec_update(SqlId *id) {
  QpDbView *v = id->update_view;
  // Requires a successful qp_prepare_update; without a view or a session there is no connection to
  // send to.
  if (!v || !v->session) {
    qp_illegal_condition("qc_update.c", __LINE__);
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  if (qp_trace_mask() & SQL_TRACE_FINAL) {
    qp_trace_printf(0, "Update statement:\n");
    qp_dump_update_clause(id->query, 0);
  }
  if (v->request_state == QPRQ_READY) return 0;  // executed; a new preparation sends it again
  if (qp_flush_view_updates(v) != 0) {
    qp_record_errno(vdb_errno);
    return -1;
  }
  std::vector<DbpMissingTable> missing;
  if (qp_view_message(nullptr, v, &missing) != 0) {
    qp_record_errno(vdb_errno);
    return -1;
  }
  if (!missing.empty()) {
    // The dictionaries the driver lacks are sent and the message is repeated once. Tables still
    // missing after that second try end the execution with errno 513.
    if (dbc_send_dd(missing.data(), v->session->connection, int(missing.size()), v->compnr) != 0 ||
        qp_view_message(nullptr, v, &missing) != 0) {
      qp_record_errno(vdb_errno);
      return -1;
    }
    if (!missing.empty()) {
      vdb_errno = VDB_E_DD_MISSING;
      qp_record_errno(513);
      return -1;
    }
  }
  // Returns before QPRQ_READY is set, since that state would make the next call report success
  // without sending.
  if (v->reply_state == QPRP_ERROR) return -1;
  v->request_state = QPRQ_READY;
  return 0;
}
