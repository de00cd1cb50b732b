// Buffered updates: the records of a transaction's row changes in the action store of each table
// and company, the flush that sends the stores of every driver session in one EXE_UPDATE each
// (audit servers last), the 513 and 520 answers, and the view form of SQL_MESSAGE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/dbc_seams.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_layer_int.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

#ifdef NTV_TEST_SEAMS
DbcUpdateSeams dbc_update_seams{};
DbcSqlSeams dbc_sql_seams{};
#endif

namespace {

int always = -1;  // VDB_ALWAYS_FLUSH, read once

// A request block kept from one exchange of its kind to the next (a flush's, a view message's),
// taken for one and given back emptied after it, so that an exchange does not make and free a
// message of every type. An exchange that finds it taken, inside another, gets a block of its own.
class KeptBlock {
 public:
  KeptBlock(std::unique_ptr<dbc_message> *home, int type)
      : home_(home), m_(*home ? std::move(*home) : std::make_unique<dbc_message>()) {
    m_->request.type = type;
  }
  ~KeptBlock() {
    dbp_message(m_->request.type)->clear(&m_->request, &m_->reply);
    m_->code = 0;
    if (!*home_) *home_ = std::move(m_);
  }
  KeptBlock(const KeptBlock &) = delete;
  KeptBlock &operator=(const KeptBlock &) = delete;
  dbc_message &operator*() const { return *m_; }

 private:
  std::unique_ptr<dbc_message> *home_;
  std::unique_ptr<dbc_message> m_;
};
std::unique_ptr<dbc_message> update_block, view_block;

void put32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The action store of a table: the leading sequence, kind and option words, then the columns.
RDS *create_store(const dd_table *t) {
  std::vector<RdsDdColumn> columns;
  for (const dd_column *c : sorted_dd_columns(t)) {
    int32_t depth = c->depth < 2 ? 1 : c->depth;
    int32_t length = (c->flags & DDC_MULTILANG) ? c->size / depth - 1 : c->size / depth;
    columns.push_back(RdsDdColumn{c->type, length, depth, c->flags, c});
  }
  return rds_create_for_table(columns.data(), int32_t(columns.size()), nullptr, nullptr, nullptr);
}

bool holds_rows(const vdb_dubinfo *d) { return d && d->stores[0] && d->stores[0]->tot_entry > 0; }

// The dub-info record of a per-session table entry.
vdb_dubinfo *dub_of(const vdb_table_entry *e) {
  const vdb_server_cursor *c = e->open ? e->open : e->pending;
  return c && c->shared ? c->shared->dubinfo : nullptr;
}

int session_count(const vdb_transaction *t) {
  int n = 0;
  for (const vdb_session *s = t->sessions; s; s = s->next_in_trans) n++;
  return n;
}


void store_error(vdb_transaction *t, const DbpExeUpdateReply &r) {
  if (t->error.extra) al_free(t->error.extra);
  t->error = vdb_update_error{};
  t->error.number = r.error;
  std::snprintf(t->error.table, sizeof t->error.table, "%s", r.table);
  t->error.company = r.company;
  if (!r.extra.empty()) {
    t->error.extra = static_cast<char *>(al_alloc(int32_t(r.extra.size() + 1), AL_FREEABLE | AL_DEFAULT));
    if (t->error.extra) std::memcpy(t->error.extra, r.extra.c_str(), r.extra.size() + 1);
  }
}

// EXE_UPDATE of one driver session's marked entries: 0 or -1.
int write_store_image(STRM *out, const void *store) {
  return rds_dump_items(out, const_cast<RDS *>(static_cast<const RDS *>(store)));
}

int exe_update(vdb_session *s) {
  vdb_server *srv = s->server;
  if (vdb_activate_server(srv) != 0) return -1;
  vdb_transaction *t = s->trans;
  KeptBlock block(&update_block, DBP_EXE_UPDATE);
  dbc_message &m = *block;
  DbpExeUpdateRequest &rq = m.request.exe_update;
  rq.session = s->id;
  for (vdb_table_entry *e = s->tables; e; e = e->next) {
    if (!(e->marks & VDB_ENTRY_FLUSHING)) continue;
    RDS *r = dub_of(e)->stores[0];
    DbpUpdateEntry entry{};
    vdb_wire_table_name(entry.table, e->instance->table);
    entry.company = e->instance->company;
    // The store writes its image into the request itself: towards an in-process driver the
    // transport then reads the bytes from the store, however long the image is.
    entry.actions.rows = uint32_t(r->tot_entry);
    entry.actions.size = uint32_t(r->tot_bytes);
    entry.actions.store = r;
    entry.actions.write = write_store_image;
    if (vdb_traced(VDB_TRACE_PROTOCOL)) std::fprintf(stderr, "Update actions on %s%03d\n", entry.table, int(entry.company));
    rq.entries.push_back(std::move(entry));
  }
  s->updated = 0;
  s->in_trans = 1;
  const char *form = "EXE_UPDATE";
  for (;;) {
    vdb_trace("-> %s: session %p t_id %d name %s from server %p\n", form, static_cast<void *>(s), int(t->id), t->name,
              static_cast<void *>(srv));
    int rc = dbc_request(srv, &m);
    const DbpExeUpdateReply &r = m.reply.exe_update;
    if (rc == 0) {
      vdb_trace("<- EXE_UPDATE: returns %d\n", 0);
      return 0;
    }
    if (m.code == 520) {
      store_error(t, r);
      vdb_trace("<- EXE_UPDATE: Error in BufUpd: err %d table %s%03d dub_id %d extra '%s'\n", int(r.error), r.table,
                int(r.company), 0, r.extra.empty() ? "<empty>" : r.extra.c_str());
      if (r.error == 606 && !r.extra.empty()) vdb_set_detail_text(r.extra.c_str());
      vdb_errno = VDB_E_BUFFERED_UPDATE;
      return -1;
    }
    if (m.code != DBP_E_NO_DD) {
      vdb_trace("<- EXE_UPDATE: returns %d\n", int(vdb_errno));
      return -1;
    }
    std::vector<DbpMissingTable> list = r.missing;
    if (dbc_send_dd(list.data(), s, int(list.size()), -1) != 0) return -1;
    s->updated = 1;
    m.request.type = DBP_EXE_UPDATE;
    m.request.exe_update = DbpExeUpdateRequest{s->id, {}};
    form = "EXE_UPDATE2";
  }
}

}  // namespace

bool vdb_always_flush() {
  if (always < 0) {
    const char *v = std::getenv("VDB_ALWAYS_FLUSH");
    always = v && std::strcmp(v, "0") != 0 ? 1 : 0;
  }
  return always == 1;
}
void vdb_always_flush_reset() { always = -1; }

bool vdb_trans_has_updates(const vdb_transaction *t) {
  for (const vdb_session *s = t->sessions; s; s = s->next_in_trans)
    for (const vdb_table_entry *e = s->tables; e; e = e->next)
      if (holds_rows(dub_of(e))) return true;
  return false;
}

void vdb_discard_trans_updates(vdb_transaction *t) {
  vdb_discard_updates(t);
  t->sequence = 1;
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) {
    s->updated = 0;
    for (vdb_table_entry *e = s->tables; e; e = e->next) e->marks &= uint8_t(~VDB_ENTRY_FLUSHING);
  }
}

int vdb_buffer_action(vdb_cursor *c, int kind, uint32_t options, const unsigned char *row, bool force) {
  vdb_transaction *t = c->primary->entry->session->trans;
  const dd_table *table = c->primary->entry->instance->table;
  bool direct = (options & ROW_OPT_DIRECT) || force;
  // 1. A change sent at once must not overtake what other sessions hold.
  if (direct && session_count(t) > 1 && dbc_flush_updates(c->primary->entry->session) != 0) return -1;
  // 2.
  vdb_dubinfo *d = c->dubinfo;
  if (!d->stores[0]) {
    d->stores[0] = create_store(table);
    if (!d->stores[0]) {
      vdb_errno = VDB_E_MEMORY;
      return -1;
    }
  }
  RDS *r = d->stores[0];
  // 4. The entry is built in room kept from row to row (the store copies it).
  static std::vector<unsigned char> record;
  record.assign(size_t(r->row_size), 0);
  if (t->sequence < 1) t->sequence = 1;
  put32(&record[0], uint32_t(t->sequence));
  put32(&record[4], uint32_t(kind));
  put32(&record[8], options);
  size_t n = std::min(record.size() - 12, size_t(table->real_len));
  std::memcpy(&record[12], row, n);
  if (rds_append_row(r, record.data()) != 0) {
    vdb_errno = VDB_E_MEMORY;
    return -1;
  }
  t->sequence++;
  for (vdb_server_cursor *s = c->primary; s; s = s->mirror) s->entry->session->updated = 1;
  // 5.
  if (direct || vdb_always_flush()) return dbc_flush_updates(c->primary->entry->session);
  return 0;
}

int dbc_flush_updates(vdb_session *session) {
#ifdef NTV_TEST_SEAMS
  if (dbc_update_seams.flush_updates) return dbc_update_seams.flush_updates(session);
#endif
  vdb_transaction *t = session ? session->trans : nullptr;
  if (!t) return 0;
  // 2. Mark the entries with rows; audit servers go last.
  std::vector<vdb_session *> order, audit;
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) {
    bool any = false;
    for (vdb_table_entry *e = s->tables; e; e = e->next)
      if (holds_rows(dub_of(e))) {
        e->marks |= VDB_ENTRY_FLUSHING;
        any = true;
      }
    if (any) (vdb_is_audit_server(s->server) ? audit : order).push_back(s);
  }
  if (order.empty() && audit.empty()) return 0;  // no store holds rows: nothing to send
  order.insert(order.end(), audit.begin(), audit.end());
  int first_error = 0;
  bool hooked = false;
  std::set<vdb_dubinfo *> sent, kept;
  for (vdb_session *s : order) {
    bool send = first_error == 0;
    if (send && !hooked && !vdb_is_audit_server(s->server)) {
      hooked = true;
      dbc_debugger.flush_section(1);
    }
    if (send && exe_update(s) != 0) first_error = vdb_errno ? vdb_errno : 215;
    for (vdb_table_entry *e = s->tables; e; e = e->next)
      if (e->marks & VDB_ENTRY_FLUSHING) (send ? sent : kept).insert(dub_of(e));
  }
  // 4. Empty what went out (a store that also waits for an unsent session stays).
  for (vdb_session *s : order)
    for (vdb_table_entry *e = s->tables; e; e = e->next) {
      if (!(e->marks & VDB_ENTRY_FLUSHING)) continue;
      e->marks &= uint8_t(~VDB_ENTRY_FLUSHING);
      vdb_dubinfo *d = dub_of(e);
      if (!sent.count(d) || kept.count(d)) continue;
      for (RDS *r : d->stores)
        if (r && r->tot_entry > 0) {
          rds_close_overflow(r);
          rds_reset(r, 1);
        }
      vdb_close_pending(e);
    }
  // 5.
  if (hooked) dbc_debugger.flush_section(0);
  if (first_error) {
    vdb_errno = first_error;
    return -1;
  }
  return 0;
}

// ---- The view form of SQL_MESSAGE ---------------------------------------------------------------

namespace {

struct ViewContext {
  QpDbView *view;
  void *requests;
  std::vector<DbpMissingTable> *missing;
};

int write_view(STRM *stream, void *context) {
  auto *c = static_cast<ViewContext *>(context);
  return vdb_sql_services.write_dbv_requests(stream, c->requests, c->view) != 0 ? DBP_BAD : 0;
}

int read_view(STRM *stream, void *context) {
  auto *c = static_cast<ViewContext *>(context);
  return vdb_sql_services.read_dbv_reply(stream, c->view, c->missing) != 0 ? DBP_BAD : 0;
}

}  // namespace

int dbc_view_message(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests,
                     std::vector<DbpMissingTable> *missing) {
#ifdef NTV_TEST_SEAMS
  if (dbc_update_seams.view_message) return dbc_update_seams.view_message(view, view_id, session, requests, missing);
#endif
  if (!session || !session->server || !session->server->in) {
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  ViewContext context{view, requests, missing};
  vdb_trace("-> SQL_MESSAGE: do sql_function on view %p from session %p\n", static_cast<void *>(view),
            static_cast<void *>(session));
  KeptBlock block(&view_block, DBP_VIEW_MESSAGE);
  dbc_message &m = *block;
  m.request.view = DbpViewRequest{view_id ? *view_id : 0, session->id, write_view, &context};
  m.reply.view = DbpViewReply{0, read_view, &context};
  int32_t was = view_id ? *view_id : 0;
  int rc = dbc_request(session->server, &m);
  int32_t got = m.reply.view.view_id;
  vdb_trace("<- SQL_MESSAGE returns %d view_id %d (was %d)\n", rc == 0 ? 0 : int(vdb_errno), int(got), int(was));
  if (view_id && *view_id == 0) *view_id = got;
  return rc;
}

// ---- SQL_MESSAGE ---------------------------------------------------------------------------------

int dbc_sql_message(vdb_server *server, const uint8_t *bytes, size_t length, DbcSqlReply receive, void *context) {
#ifdef NTV_TEST_SEAMS
  if (dbc_sql_seams.sql_message) return dbc_sql_seams.sql_message(server, bytes, length, receive, context);
#endif
  if (!server || !server->in || !server->out) {
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  vdb_trace("-> SQL_MESSAGE\n");
  dbc_message m;
  m.request.type = DBP_SQL_MESSAGE;
  m.request.sql_message.packets.assign(bytes, bytes + length);
  int rc = dbc_request(server, &m);
  if (rc == 0 && receive) {
    // The exchange is complete: the reader may use the request block for exchanges of its own.
    std::vector<uint8_t> reply = std::move(m.reply.sql_message.packets);
    m.reply.sql_message.packets.clear();
    vdb_errno = 0;
    if (receive(reply.data(), reply.size(), context) < 0) {
      if (vdb_errno == 0) vdb_errno = VDB_E_ILLEGAL_STATE;
      rc = -1;
    }
  }
  vdb_trace("<- SQL_MESSAGE ret %d\n", rc);
  return rc;
}
