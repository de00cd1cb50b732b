// Table handles and their cursors: the open with its column checks, one shared cursor record per
// company with a server cursor per server of the table (primary, mirrors, audit servers), the
// choice of driver sessions and servers, company-number mapping, the buffered-update store
// shared by the cursors of a table instance, pending cursors, and closing.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_layer_int.h"
#include "dbc/vdb_tabledef.h"
#include "rds/rds.h"
#include "vm/vm.h"

namespace {

// Opens table cursors, tracks them and closes them. vdb_open only checks the columns and links a
// handle into its transaction; vdb_handle_cursor_open later adds one vdb_cursor per company, with
// a vdb_server_cursor for each server group. Every server cursor is in two structures: the
// `mirror` chain of its vdb_cursor, and the open or pending list of a table entry in its session.
// Cursors of one table instance in a transaction share a dub-info record with the buffered
// updates. Closing while updates wait moves the cursors to pending, and a later open takes them
// back.
const char kSource[] = "dbc/vdb_cursor.cpp";

// Records are added at the head and not removed here, so table and company always lead to the same
// pointer, and entry_of can compare pointers.
vdb_table_instance *instances = nullptr;

vdb_server_cursor *open_internal(dd_table *t, int company, vdb_column_request *requests, int count,
                                 vdb_transaction *trans);

// No constructor runs, so T must be usable as zero bytes. On failure vdb_errno is already set and
// callers need only return.
template <class T>
T *zalloc(size_t n = 1) {
  auto *p = static_cast<T *>(al_alloc(int32_t(sizeof(T) * n), AL_FREEABLE | AL_ZERO | AL_DEFAULT));
  if (!p) vdb_errno = VDB_E_MEMORY;
  return p;
}

bool open_traced() { return vdb_traced(VDB_TRACE_OPEN); }

// Folds the types that share a representation, so that a DD_DATE column can be bound to a DD_LONG
// buffer and a DD_ENUM column to a DD_BYTE one.
int type_class(int type) {
  switch (type) {
    case DD_DATE: case DD_UTC: case DD_TIME: case DD_V: case DD_SET: return DD_LONG;
    case DD_ENUM: return DD_BYTE;
    default: return type;
  }
}

bool has_updates(const vdb_dubinfo *d) {
  if (!d) return false;
  for (const RDS *r : d->stores)
    if (r && r->tot_entry > 0) return true;
  return false;
}

// Empties the stores but keeps them for further use; free_dubinfo is what releases them. The
// overflow is closed while the store still has its entries.
void reset_stores(vdb_dubinfo *d) {
  for (RDS *r : d->stores)
    if (r && r->tot_entry > 0) {
      rds_close_overflow(r);
      rds_reset(r, 1);
    }
}

void free_dubinfo(vdb_dubinfo *d) {
  for (RDS *r : d->stores)
    if (r) rds_free(r);
  if (d->buffer) al_free(d->buffer);
  al_free(d);
}

vdb_table_entry *entry_of(vdb_session *s, vdb_table_instance *instance) {
  for (vdb_table_entry *e = s->tables; e; e = e->next)
    if (e->instance == instance) return e;
  return nullptr;
}

// Keeps one entry per session and table instance by searching before it adds.
vdb_table_entry *entry_for(vdb_session *s, vdb_table_instance *instance) {
  if (vdb_table_entry *e = entry_of(s, instance)) return e;
  auto *e = zalloc<vdb_table_entry>();
  if (!e) return nullptr;
  e->session = s;
  e->instance = instance;
  e->next = s->tables;
  s->tables = e;
  return e;
}

// Walking the address of each link lets the head be removed like any other element. False means
// the cursor was not in this list; close_chain then tries the pending list.
bool unlink_cursor(vdb_server_cursor **head, vdb_server_cursor *c) {
  for (vdb_server_cursor **p = head; *p; p = &(*p)->next_in_entry)
    if (*p == c) {
      *p = c->next_in_entry;
      c->next_in_entry = nullptr;
      return true;
    }
  return false;
}

// The session of a transaction that serves a group (the one that already has the table instance
// when there is one), else a new session on an attached server with room, else on a new server.
vdb_session *session_for(vdb_transaction *t, const TdNode *group, vdb_table_instance *instance) {
  vdb_session *first = nullptr;
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) {
    if (server_lists_differ(s->server->specs, group)) continue;
    // A session that already has the table instance wins over an earlier match, which keeps the
    // cursors of that instance together. `first` is only the fallback. With a null instance, as
    // from vdb_find_view, the first match is taken.
    if (instance && entry_of(s, instance)) return s;
    if (!first) first = s;
  }
  if (first) return first;
  // An attached server is used only while it has fewer sessions than its maximum; a new server is
  // created when no matching one has room.
  for (vdb_server *srv = vdb_servers; srv; srv = srv->next)
    if (!server_lists_differ(srv->specs, group) && srv->nsessions < srv->max_sessions)
      return vdb_attach_session(t, srv);
  vdb_server *srv = vdb_create_server(group);
  return srv ? vdb_attach_session(t, srv) : nullptr;
}

// Takes back the pending cursors of a reopened table instance: the primary, or null with 509.
vdb_server_cursor *reuse_pending(vdb_server_cursor *pending, int servers) {
  vdb_cursor *shared = pending->shared;
  vdb_server_cursor *primary = shared->primary;
  int last = servers - 1;
  auto refuse = [](const char *format, int a, int b) -> vdb_server_cursor * {
    Log_mesg(kSource, __LINE__, "vdb_open_internal", 0, format, a, b);
    vdb_errno = VDB_E_BAD_CURSOR;
    return nullptr;
  };
  auto is_pending = [](vdb_server_cursor *c) {
    for (vdb_server_cursor *p = c->entry->pending; p; p = p->next_in_entry)
      if (p == c) return true;
    return false;
  };
  // The checks all come before the lists are touched, so a refusal leaves the pending cursors as
  // they were.
  if (!is_pending(primary))
    return refuse("Copy cursor of server %d is pending but cursor of server 0 is not pending", last, 0);
  int n = 0, k = 0;
  for (vdb_server_cursor *c = primary; c; c = c->mirror, k++) {
    if (!is_pending(c))
      return refuse("Copy cursor of server %d is pending but cursor of server %d is not pending", last, k);
    n++;
  }
  // Audit cursors are only counted; one that is not pending shows up as a wrong total. A primary,
  // one mirror and one audit cursor make 3, which is refused if the table now has 4 server groups.
  for (vdb_server_cursor *c = shared->audit; c; c = c->mirror) n += is_pending(c) ? 1 : 0;
  if (n != servers) return refuse("Number of copy cursors (%d) does not equal number of servers (%d)", n, servers);
  for (vdb_server_cursor *list : {primary, shared->audit})
    for (vdb_server_cursor *c = list; c; c = c->mirror) {
      // The walk follows `mirror`, so rewriting next_in_entry here does not disturb it.
      unlink_cursor(&c->entry->pending, c);
      c->next_in_entry = c->entry->open;
      c->entry->open = c;
    }
  return primary;
}

// Frees the server cursors of a chain.
void close_chain(vdb_server_cursor *c) {
  while (c) {
    // Read before the cursor is freed below.
    vdb_server_cursor *next = c->mirror;
    vdb_dubinfo *d = c->shared ? c->shared->dubinfo : nullptr;
    // This discards what is still buffered, for every cursor that shares the record. close_cursor
    // therefore comes here only when nothing is buffered or the close is forced.
    if (d) reset_stores(d);
    if (!unlink_cursor(&c->entry->open, c)) unlink_cursor(&c->entry->pending, c);
    // `refs` counts server cursors, not company cursors. The last one frees the record, and
    // clearing the pointer keeps the rest of the closing away from freed memory.
    if (d && --d->refs <= 0) {
      free_dubinfo(d);
      c->shared->dubinfo = nullptr;
    }
    al_free(c);
    c = next;
  }
}

// Takes a company cursor off its handle's list.
void unlink_from_handle(vdb_cursor *shared) {
  if (vdb_table *h = shared->handle)
    for (vdb_cursor **p = &h->cursors; *p; p = &(*p)->next_company)
      if (*p == shared) {
        *p = shared->next_company;
        break;
      }
  // A pending cursor goes on without a handle, so the handle can be freed while updates wait;
  // vdb_handle_cursor_open sets a new one when the cursor is taken back.
  shared->handle = nullptr;
}

// Closes a company cursor: pending while buffered updates wait, unless `force`.
int close_cursor(vdb_server_cursor *primary, bool force) {
  vdb_cursor *shared = primary->shared;
  if (open_traced())
    std::fprintf(stderr, "vdb_close(int) on %8s company %03d (cursor %p)\n",
                 shared->handle && shared->handle->table ? shared->handle->table->name : "",
                 int(shared->company), static_cast<void *>(primary));
  // Nothing is freed on this path. The server cursors move from the open to the pending list of
  // their entries, where open_internal finds them when the same table and company are opened again
  // in the transaction.
  if (!force && has_updates(shared->dubinfo)) {
    for (vdb_server_cursor *list : {primary, shared->audit})
      for (vdb_server_cursor *c = list; c; c = c->mirror)
        if (unlink_cursor(&c->entry->open, c)) {
          c->next_in_entry = c->entry->pending;
          c->entry->pending = c;
        }
    unlink_from_handle(shared);
    return 0;
  }
  // The shared record must go last: close_chain reaches the dub-info record through it.
  unlink_from_handle(shared);
  close_chain(shared->audit);
  close_chain(primary);
  vdb_cursor_extra_free(shared);
  if (shared->ref_cursors) al_free(shared->ref_cursors);
  if (shared->row) al_free(shared->row);
  if (shared->work) al_free(shared->work);
  al_free(shared);
  return 0;
}

}  // namespace

// ---- Table instances, dub-info records and column checks ----------------------------------------

vdb_table_instance *vdb_table_instance_of(dd_table *t, uint16_t company) {
  // Callers pass the company as asked for, before mapping. Two companies mapped to one physical
  // company thus have separate instances, and so separate buffered updates.
  for (vdb_table_instance *i = instances; i; i = i->next)
    if (i->table == t && i->company == company) return i;
  auto *i = zalloc<vdb_table_instance>();
  if (!i) return nullptr;
  i->table = t;
  i->company = company;
  i->next = instances;
  instances = i;
  return i;
}

// This is how a new cursor comes to share the store of existing ones: the first cursor of the
// instance in any session of the transaction supplies it, an open one before a pending one. Null
// means the caller has to make a new record.
vdb_dubinfo *vdb_find_dubinfo(vdb_transaction *t, vdb_table_instance *instance) {
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) {
    vdb_table_entry *e = entry_of(s, instance);
    if (!e) continue;
    vdb_server_cursor *c = e->open ? e->open : e->pending;
    if (!c) continue;
    if (!c->shared->dubinfo)
      Log_mesg(kSource, __LINE__, "DubInfo", 0, "Warning: No dub-info table %s%03d", instance->table->name,
               int(instance->company));
    return c->shared->dubinfo;
  }
  return nullptr;
}

// Returns the error number itself, or 0, and leaves vdb_errno alone; vdb_open stores the number
// there.
int vdb_check_column(const vdb_column_request *request, vdb_column_slot *slot) {
  if (!request->buffer) return 503;
  const dd_column *c = request->name ? get_dd_column(request->name) : nullptr;
  if (!c) {
    Log_mesg(kSource, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", request->name ? request->name : "");
    return 504;
  }
  if (c->type == 0 || c->type == DD_COMBINED) return 504;
  int cc = type_class(c->type), rc = type_class(request->type);
  if (cc != rc) {
    // Different classes still match when both lie in 1 to 3, or when both are 4 or 5. Any other
    // pair must be equal.
    bool integers = cc >= 1 && cc <= 3 && rc >= 1 && rc <= 3;
    bool reals = (cc == 4 || cc == 5) && (rc == 4 || rc == 5);
    if (!integers && !reals) return 504;
  }
  slot->buffer = request->buffer;
  // For strings and raw data the column size is the upper limit: a request of 50 on a column of 30
  // becomes 30, a request of 20 stays 20. Other classes keep the requested length.
  slot->length = (cc == DD_STRING || cc == DD_MBSTRING || cc == DD_RAW) && request->length > c->size ? c->size
                                                                                                    : request->length;
  slot->offset = c->offset;
  slot->column_class = uint8_t(cc);
  slot->request_class = uint8_t(rc);
  // Five elements requested from a column of depth 3 give 3.
  slot->elements = uint8_t(request->elements < c->depth ? request->elements : c->depth);
  if ((cc == DD_FLOAT || cc == DD_DOUBLE) && c->u.domain) {
    slot->diga = c->u.domain->diga;
    slot->rnd = c->u.domain->digv;
  }
  return 0;
}

// ---- Opening -------------------------------------------------------------------------------

int vdb_open(vdb_column_request *requests, vdb_table **handle, const char *table, int company, int count,
             int32_t trans_id) {
  *handle = nullptr;
  if (!table || !*table) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    Log_mesg(kSource, __LINE__, "No table-name", 0, "No table-name specified");
    return -1;
  }
  dd_table *t = get_dd_table(table);
  if (!t) {
    vdb_errno = VDB_E_DD_MISSING;
    Log_mesg(kSource, __LINE__, "No DD", 0, "No DD found for %s", table);
    return -1;
  }
  vdb_transaction *trans = vdb_get_transaction(trans_id);
  if (!trans) return -1;
  auto *h = zalloc<vdb_table>();
  if (!h) return -1;
  // Zeroed memory would say slot 0, which is a real slot; -1 stands for no company column
  // requested.
  h->company_slot = -1;
  if (count > 0) {
    h->slots = zalloc<vdb_column_slot>(size_t(count));
    if (!h->slots) {
      al_free(h);
      return -1;
    }
    for (int i = 0; i < count; i++) {
      // One bad column fails the whole open. The handle is not yet linked into the transaction, so
      // freeing it and its slots undoes everything.
      if (int e = vdb_check_column(&requests[i], &h->slots[i])) {
        vdb_errno = e;
        al_free(h->slots);
        al_free(h);
        return -1;
      }
      if (h->slots[i].offset == t->real_len + 4) h->company_slot = i;
    }
  }
  h->nslots = count > 0 ? count : 0;
  h->next = trans->tables;
  trans->tables = h;
  h->table = t;
  h->trans = trans;
  // Only the pointer is kept, and vdb_handle_cursor_open passes it on at each cursor open, so the
  // caller's array must live as long as the handle.
  h->requests = requests;
  h->company = uint16_t(company);
  if (open_traced()) {
    std::fprintf(stderr, "vdb_open       on %8s company %03d (cursor %p)\n", t->name, company, static_cast<void *>(h));
    std::fprintf(stderr, "vdb_open on %s company %03d\n", t->name, company);
  }
  *handle = h;
  return 0;
}

// Changes only the handle's own number; company cursors already open keep theirs.
int vdb_set_default_company(vdb_table *handle, int company) {
  if (!handle || company < 0 || company > 999) return -1;
  handle->company = uint16_t(company);
  return 0;
}

// Failed argument checks give 65535 with vdb_errno set. The result of map_compnr is handed on
// unchanged, including the 65534 that open_internal treats as a failed mapping, so callers must
// check the range before using it.
int vdb_mapped_company(const char *table, int company) {
  if (!table || std::strlen(table) != 8) {
    vdb_errno = VDB_E_ILLEGAL_ARGUMENT;
    return 65535;
  }
  if (company < 0 || company > 999) {
    vdb_errno = VDB_E_COMPNR;
    return 65535;
  }
  return map_compnr(company, find_compnr_spec(table));
}

vdb_cursor *vdb_handle_cursor_open(vdb_table *handle, int company) {
  vdb_server_cursor *primary = nullptr;
  if (vdb_open_internal(&primary, handle->table, company, handle->requests, handle->nslots, handle->trans) != 0)
    return nullptr;
  // After a reopen this is the old pending record rather than a new one; either way it now joins
  // this handle's list.
  vdb_cursor *c = primary->shared;
  c->handle = handle;
  c->next_company = handle->cursors;
  handle->cursors = c;
  if (refs_off) c->ref_marker = -1;
  return c;
}

int vdb_open_internal(vdb_server_cursor **out, dd_table *t, int company, vdb_column_request *requests, int count,
                      vdb_transaction *trans) {
  *out = open_internal(t, company, requests, count, trans);
  return *out ? 0 : -1;
}

namespace {

vdb_server_cursor *open_internal(dd_table *t, int company, vdb_column_request *requests, int count,
                                 vdb_transaction *trans) {
  // 1-2.
  if (!vdb_logged_on()) {
    vdb_errno = VDB_E_NOT_LOGGED_ON;
    return nullptr;
  }
  // Two numbers are in use from here on: `mapped` selects the servers, while `company`, as asked
  // for, selects the table instance and with it the buffered updates.
  int mapped = map_compnr(company, find_compnr_spec(t->name));
  if (mapped == 65534) {
    vdb_errno = VDB_E_COMPNR_MAPPING;
    return nullptr;
  }
  if (mapped != company && vdb_traced(VDB_TRACE_DUMP))
    std::fprintf(stderr, "Warning: compnr %03d mapped to %03d for %s\n", company, mapped, t->name);
  // 3.
  TdServerList list;
  if (get_table_servers(t->name, mapped, &list) != 0) {
    vdb_errno = VDB_E_NO_SERVER;
    return nullptr;
  }
  // 4-5.
  vdb_table_instance *instance = vdb_table_instance_of(t, uint16_t(company));
  if (!instance) return nullptr;
  if (list.count == 0) {
    Log_mesg(kSource, __LINE__, "No server", 0, "No server, server_nr: %d, tabledef.nr_server: %d", 0, 0);
    vdb_errno = VDB_E_NO_SERVER;
    return nullptr;
  }
  auto *shared = zalloc<vdb_cursor>();
  if (!shared) return nullptr;
  // Eight bytes per column and 16 more: a table of 10 columns gets 96 bytes.
  shared->work = static_cast<unsigned char *>(al_alloc(int32_t(t->ncolumns) * 8 + 16, AL_FREEABLE | AL_ZERO | AL_DEFAULT));
  if (!shared->work) {
    vdb_errno = VDB_E_MEMORY;
    al_free(shared);
    return nullptr;
  }
  vdb_dubinfo *dub = vdb_find_dubinfo(trans, instance);
  if (!dub) dub = zalloc<vdb_dubinfo>();
  if (!dub) {
    al_free(shared->work);
    al_free(shared);
    return nullptr;
  }
  shared->dubinfo = dub;
  // Gives up a record being built: its server cursors, and a new empty dub-info record.
  auto abandon = [&](int32_t error) -> vdb_server_cursor * {
    if (shared->primary || shared->audit) {
      close_cursor(shared->primary ? shared->primary : shared->audit, true);
    } else {
      // With no references the record is the new one made above. A record found through
      // vdb_find_dubinfo is still counted by other cursors and must survive.
      if (dub->refs == 0) free_dubinfo(dub);
      al_free(shared->work);
      al_free(shared);
    }
    vdb_errno = error;
    return nullptr;
  };
  // 6. One server cursor per group, the primary last.
  for (int k = list.count - 1; k >= 0; k--) {
    // Each cursor is put at the head of its chain, so working from the last group down leaves the
    // chain in list order: without audit servers, groups 2, 1, 0 end as 0, 1, 2 with group 0 as
    // the primary.
    vdb_session *s = session_for(trans, list.groups[k], instance);
    vdb_table_entry *e = s ? entry_for(s, instance) : nullptr;
    if (!e) return abandon(vdb_errno);
    if (e->pending) {
      // Pending cursors have to turn up in the first round, before a server cursor has been built.
      // Finding one later means that only some of the servers have them, which is refused with
      // 509.
      if (shared->primary || shared->audit) {
        Log_mesg(kSource, __LINE__, "vdb_open_internal", 0,
                 "Copy cursor of server %d is pending but cursor of server %d is not pending", list.count - 1, k);
        return abandon(509);
      }
      // Taken back as they were: the new record is not needed.
      vdb_server_cursor *pending = e->pending;
      abandon(0);
      return reuse_pending(pending, list.count);
    }
    auto *c = zalloc<vdb_server_cursor>();
    if (!c) return abandon(501);
    c->entry = e;
    c->next_in_entry = e->open;
    e->open = c;
    c->shared = shared;
    // One reference for each server cursor, matched by the countdown in close_chain: a table on
    // three server groups adds 3.
    dub->refs++;
    c->open_mark = VDB_CURSOR_OPEN;
    c->mirror_flag = k > 0 ? 1 : 0;
    if (vdb_is_audit_server(s->server)) {
      c->mirror = shared->audit;
      shared->audit = c;
    } else {
      c->mirror = shared->primary;
      shared->primary = c;
    }
    // 7.
    if (e->instance->table != t)
      Log_mesg(kSource, __LINE__, "Wrong table", 0, "Wrong table attached: srch %s found %s\n", t->name,
               e->instance->table->name);
  }
  if (!shared->primary) {
    // Only audit servers: nothing to read from.
    close_cursor(shared->audit, true);
    vdb_errno = VDB_E_NO_SERVER;
    return nullptr;
  }
  // 8.
  shared->row = static_cast<unsigned char *>(al_alloc(t->int_len + 2, AL_FREEABLE | AL_ZERO | AL_DEFAULT));
  if (!shared->row) {
    vdb_errno = VDB_E_MEMORY;
    close_cursor(shared->primary, true);
    return nullptr;
  }
  // 9. The read cursor.
  shared->read = shared->primary;
  const TdServer *first = shared->primary->entry->session->server->spec;
  // The primary is read from unless its server lacks TD_READ and there are mirrors. Then the first
  // mirror with TD_READ is taken.
  if (shared->primary->mirror && !(first->flags & TD_READ)) {
    vdb_server_cursor *best = nullptr;
    for (vdb_server_cursor *c = shared->primary->mirror; c && !best; c = c->mirror)
      if (c->entry->session->server->spec->flags & TD_READ) best = c;
    if (!best) {
      // No server has TD_READ: the lowest flag word decides, compared as a plain number. The
      // strict comparison lets the earlier cursor win a tie, with the primary ahead of its
      // mirrors.
      best = shared->primary;
      for (vdb_server_cursor *c = shared->primary->mirror; c; c = c->mirror)
        if (c->entry->session->server->spec->flags < best->entry->session->server->spec->flags) best = c;
    }
    shared->read = best;
  }
  // 10.
  shared->requests = requests;
  shared->nrequests = count;
  shared->key = 1;
  shared->options = 0;
  shared->company = uint16_t(company);
  shared->mapped = uint16_t(mapped);
  return shared->primary;
}

}  // namespace

// Finds a session for a server group without opening a table. This can attach a new session or
// create a server on the way, as session_for does for an open.
int vdb_find_view(int32_t trans_id, vdb_session **session, vdb_server **server, const TdNode *specs) {
  vdb_transaction *t = vdb_get_transaction(trans_id);
  if (!t) return -1;
  vdb_session *s = session_for(t, specs, nullptr);
  if (!s) return -1;
  *session = s;
  *server = s->server;
  return 0;
}

// Checks every server cursor of the record, audit ones included, and then the mapped company,
// which must not exceed 999.
int vdb_check_cursor(vdb_cursor *c) {
  for (vdb_server_cursor *list : {c->primary, c->audit})
    for (vdb_server_cursor *s = list; s; s = s->mirror)
      if (s->open_mark != VDB_CURSOR_OPEN) {
        vdb_errno = VDB_E_BAD_CURSOR;
        return -1;
      }
  if (c->mapped > 999) {
    vdb_errno = VDB_E_COMPNR;
    vdb_trace("<-> ATT_CURSOR failed, error %d\n", 519);
    Log_mesg(kSource, __LINE__, "Wrong Compnr", 0, "Wrong compnr %d for '%s'.", int(c->mapped),
             c->handle && c->handle->table ? c->handle->table->name : "");
    return -1;
  }
  return 0;
}

// ---- Closing -------------------------------------------------------------------------------

int vdb_close_internal(vdb_server_cursor *primary) {
  // Only this ordinary close asks for a logon; the forced closes further down call close_cursor
  // directly.
  if (!vdb_logged_on()) {
    vdb_errno = VDB_E_NOT_LOGGED_ON;
    return -1;
  }
  return close_cursor(primary, false);
}

int vdb_close(vdb_table *handle) {
  if (open_traced())
    std::fprintf(stderr, "vdb_close      on %8s             (cursor %p)\n", handle->table->name,
                 static_cast<void *>(handle));
  // The loop ends because close_cursor takes the cursor off the handle even when it only becomes
  // pending. On a failure the handle stays allocated and linked, so the close can be called again.
  while (vdb_cursor *c = handle->cursors)
    if (vdb_close_internal(c->primary) != 0) return -1;
  if (handle->trans)
    for (vdb_table **p = &handle->trans->tables; *p; p = &(*p)->next)
      if (*p == handle) {
        *p = handle->next;
        break;
      }
  if (handle->slots) al_free(handle->slots);
  al_free(handle);
  return 0;
}

// ---- What the sessions ask ---------------------------------------------------------------------

void vdb_close_session_cursors(vdb_session *s) {
  for (vdb_table_entry *e = s->tables; e; e = e->next) {
    // The head is read anew each time: one close frees a whole company cursor, including its
    // server cursors in other sessions, so a saved next pointer could be dead. The close is
    // forced, so waiting updates are dropped.
    while (vdb_server_cursor *c = e->open ? e->open : e->pending)
      close_cursor(c->shared->primary ? c->shared->primary : c->shared->audit, true);
  }
}

void vdb_free_session_entries(vdb_session *s) {
  // Server cursors point back to their entry, so vdb_close_session_cursors has to come first.
  while (vdb_table_entry *e = s->tables) {
    s->tables = e->next;
    al_free(e);
  }
}

bool vdb_session_has_cursors(const vdb_session *s) {
  for (const vdb_table_entry *e = s->tables; e; e = e->next)
    if (e->open || e->pending) return true;
  return false;
}

// Companies 0 and 1 open and 2 pending on a table `t` give "t(000,001,002p) ", with a blank after
// each table. An entry without cursors gives "t() ".
std::string vdb_session_cursor_text(const vdb_session *s) {
  std::string out;
  char item[32];
  for (const vdb_table_entry *e = s->tables; e; e = e->next) {
    out += e->instance->table->name;
    out += "(";
    for (const vdb_server_cursor *c = e->open; c; c = c->next_in_entry) {
      std::snprintf(item, sizeof item, "%03d%s", int(c->shared->company), c->next_in_entry || e->pending ? "," : "");
      out += item;
    }
    for (const vdb_server_cursor *c = e->pending; c; c = c->next_in_entry) {
      std::snprintf(item, sizeof item, "%03d%s", int(c->shared->company), c->next_in_entry ? "p," : "p");
      out += item;
    }
    out += ") ";
  }
  return out;
}

// The forced close discards updates still in the store, so those that must be kept have to be
// written before this call.
void vdb_close_pending(vdb_table_entry *e) {
  while (vdb_server_cursor *c = e->pending)
    close_cursor(c->shared->primary ? c->shared->primary : c->shared->audit, true);
}

void vdb_discard_updates(vdb_transaction *t) {
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans)
    for (vdb_table_entry *e = s->tables; e; e = e->next) {
      // Open cursors stay usable with emptied stores, whereas pending ones existed only for their
      // updates and are closed.
      for (vdb_server_cursor *c = e->open; c; c = c->next_in_entry)
        if (c->shared->dubinfo) reset_stores(c->shared->dubinfo);
      while (vdb_server_cursor *c = e->pending)
        close_cursor(c->shared->primary ? c->shared->primary : c->shared->audit, true);
    }
}
