// The error record of the current query (the first number wins, the last message wins), the
// report call of all query code, switching a query's tables to another company and the test of a
// company against a table's allowed list; with them the current-query pointer, the trace mask and
// the node and operand makers every part of the query road uses.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/al_mem.h"
#include "base/sql_trace_bits.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/qs_query.h"

namespace {
// Errors go to whatever query this points at, so it must name the right query before any code that
// may report runs. qs_close_query sets it to null when it closes the current query.
QsQuery *g_current = nullptr;
// Sixteen bits wide: after 65535 the serials start again at 0, so they are not unique over a long
// run.
uint16_t g_serial = 0;
constexpr int kMessageMax = 3100;
}  // namespace

QsQuery *qs_current() { return g_current; }
void qs_set_current(QsQuery *query) { g_current = query; }

// Without a server, or with a negative setting, the mask is 0, so callers can test a bit without
// checking for the server first.
uint32_t qs_trace_mask() {
  if (!dbs_server || dbs_server->res.tt_sql_trace < 0) return 0;
  return uint32_t(dbs_server->res.tt_sql_trace);
}

void qs_trace(const char *format, ...) {
  char text[10240];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  // The finished text is passed as an argument, not as a format, so a percent sign in it is
  // printed as it stands. Longer texts are cut at 10239 characters.
  va_end(ap);
  qp_dump_printf(0, "%s", text);
}

void qs_illegal(const char *source, int line) {
  qp_illegal_condition(source, line);
  qp_dump_printf(0, "Illegal condition at %s:%d\n", source, line);
}

QpNode *qs_new_node(int32_t pool, uint8_t flags, void *child) {
  auto *n = qp_new<QpNode>(pool);
  if (!n) return nullptr;
  n->serial = g_serial++;
  n->flags = flags;
  n->child = child;
  return n;
}

QpOperand *qs_new_operand(int32_t pool, int32_t kind, void *value) {
  auto *o = qp_new<QpOperand>(pool);
  if (!o) return nullptr;
  o->kind = kind;
  o->value.ptr = value;
  return o;
}

void qs_set_errno(int number) {
  QsQuery *q = g_current;
  if (!q) {
    if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("Errno %d while no current query\n", number);
    return;
  }
  if (qs_trace_mask() & SQL_TRACE_DETAIL)
    qs_trace("Errno %d for query %ld (original %d)\n", number, long(q->pool), q->errnum);
  // A number of 0 changes nothing. As set_message replaces its text each time, number and text may
  // come from different calls.
  if (q->errnum == 0) q->errnum = number;
}

namespace {
void set_message(const char *text) {
  QsQuery *q = g_current;
  if (!q) {
    qs_illegal("qs_func.c", __LINE__);
    if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("Errmsg '%s' while no current query\n", text);
    return;
  }
  int32_t n = int32_t(std::strlen(text));
  if (!q->errmsg || q->errcap < n + 1) {
    // The old text is kept in the new buffer until the new one replaces it.
    int32_t old = q->errmsg ? int32_t(std::strlen(q->errmsg)) : 0;
    // Room for both texts: an old one of 10 characters and a new one of 20 give 31 bytes, so later
    // texts of up to 30 characters need no new buffer.
    int32_t cap = q->errmsg ? old + n + 1 : n + 1;
    auto *buf = static_cast<char *>(al_alloc(cap, AL_BY_ID | AL_ZERO | AL_FREEABLE, q->pool));
    if (!buf) return;
    if (q->errmsg) {
      std::memcpy(buf, q->errmsg, size_t(old) + 1);
      al_free(q->errmsg);
    }
    q->errmsg = buf;
    q->errcap = cap;
  }
  std::memcpy(q->errmsg, text, size_t(n) + 1);
  if (qs_trace_mask() & SQL_TRACE_DETAIL) qs_trace("Errmsg '%s' for query %ld\n", text, long(q->pool));
}
}  // namespace

void qs_set_errmsg(const char *format, ...) {
  char text[kMessageMax];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  set_message(text);
}

void qs_error(const char *format, ...) {
  char text[1029];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Takes dbs_errno as it is now, so a caller that restores a saved value must report first, as
  // qs_set_table_company does.
  qs_set_errno(dbs_errno != 0 ? dbs_errno : 304);
  set_message(text);
}

void qs_clear_error() {
  if (!g_current) return;
  g_current->errnum = 0;
  // The buffer and its capacity stay for the next message.
  if (g_current->errmsg) g_current->errmsg[0] = '\0';
}

int qs_set_query_company(QsQuery *query, int company) {
  if (company == query->compnr) {
    for (int i = 0; i < query->n_tables; ++i) query->tables[i]->flags &= ~QST_PHYS_DIFFERS;
    return 0;
  }
  for (int i = 0; i < query->n_tables; ++i) {
    QsTable *t = query->tables[i];
    // A table still without a dictionary gets it later from resolve_dictionaries, which looks it
    // up under the query's company of that moment.
    if (!t->dd || (t->flags & (QST_COMPNR_SPEC | QST_COMPNR_SET))) continue;
    dbs_dd *dd = dbs_find_dd(t->name, company);
    if (!dd) {
      QsQuery *was = qs_current();
      // qs_error writes to the current query, so this one takes its place for the report. If none
      // was current, it stays current.
      qs_set_current(query);
      qs_error("No DD for '%s%03d' found.", t->name, company);
      qs_set_current(was ? was : query);
      query->state = QPS_STATUS_ERROR;
      return -1;
    }
    // Compares data companies, not logical ones: if 100 and 200 both keep their data in 100, a
    // switch between them clears the flag.
    if (dd->data_compnr != t->dd->data_compnr) t->flags |= QST_PHYS_DIFFERS;
    else t->flags &= ~QST_PHYS_DIFFERS;
    t->dd = dd;
  }
  query->compnr = int16_t(company);
  return 0;
}

int qs_company_allowed(const QsTable *table, int company) {
  // No list allows every company, whereas a list with zero entries allows none.
  bool allowed = !table->allowed;
  for (int32_t i = 0; !allowed && i < table->n_allowed; ++i) allowed = table->allowed[i] == company;
  if (qs_trace_mask() & SQL_TRACE_DETAIL)
    qs_trace(allowed ? "AllowedCompnr %d for %s\n" : "NonAllowedCompnr %d for %s\n", company, table->name);
  return allowed ? 1 : 0;
}
