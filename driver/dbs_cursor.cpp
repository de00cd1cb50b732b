// Cursors: finding or creating the cursor of a table and company for a session, and detaching
// it (parked for reuse while the running transaction has used it).
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_session.h"

namespace {
const char kSource[] = "dbs_cursor";
}  // namespace


// The session's record of a table definition, created (with the shadow table's twin) when absent.
static dbs_session_table *session_table(dbs_session *s, dbs_dd *dd, bool *created) {
  *created = false;
  for (dbs_session_table *t = s->tables; t; t = t->next)
    if (t->dd == dd) return t;
  auto *t = static_cast<dbs_session_table *>(al_alloc(sizeof(dbs_session_table), 36, s->group));
  if (!t) {
    dbs_errno = DBS_E_MEMORY;
    return nullptr;
  }
  t->session = s;
  t->dd = dd;
  t->group = s->group;
  dbs_session_table **p = &s->tables;
  while (*p && strcmp((*p)->dd->table_name, dd->table_name) < 0) p = &(*p)->next;
  t->next = *p;
  *p = t;
  *created = true;
  // The twins point at each other: the record is listed first, so that the twin finds it.
  if (dd->shadow) {
    bool twin_created;
    t->shadow = session_table(s, dd->shadow, &twin_created);
    if (!t->shadow) return nullptr;
  }
  return t;
}

int dbs_attach_cursor(int32_t session_id, int32_t *cursor_id, const char *table, int company, int kind) {
  dbs_log_debug_printf("\nIn dbs_attach_cursor ");
  dbs_session *s = dbs_find_session(session_id);
  if (!s) {
    Log_mesg(kSource, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %p.", session_id,
             static_cast<void *>(s));
    dbs_errno = DBS_E_SESSION_ID;
    return -1;
  }
  dbs_log_debug_printf("\nSearch for '%s%03d'", table, company);
  dbs_dd *dd = dbs_find_dd(table, company);
  if (!dd) {
    if (!dbs_errno) dbs_errno = DBS_E_DD_MISSING;
    return -1;
  }
  dbs_log_debug_printf("\nFound '%s' phys_compnr %03d, log_compnr %03d.", dd->table_name, dd->data_compnr,
                       dd->compnr);
  bool created;
  dbs_session_table *t = session_table(s, dd, &created);
  if (!t) return -1;
  dbs_cursor *c = nullptr;
  if (dbs_attach_table_cursor(t, kind, created, &c) < 0) return -1;
  *cursor_id = c->id;
  return 0;
}

int dbs_attach_table_cursor(dbs_session_table *t, int kind, bool created, dbs_cursor **out) {
  dbs_session *s = t->session;
  dbs_dd *dd = t->dd;
  bool dedicated = kind == DBS_CURSOR_DUB || kind == DBS_CURSOR_DEDICATED;
  dbs_cursor *c = nullptr;
  if (!created) {
    if (dedicated && t->dedicated) {
      *out = t->dedicated;
      return 0;
    }
    for (dbs_cursor **p = &s->reusable; *p; p = &(*p)->next_free) {
      // A parked cursor sits on its table's active list and the session's reusable list.
      if ((*p)->table == t) {
        c = *p;
        *p = c->next_free;
        c->next_free = nullptr;
        c->flags &= uint8_t(~DBS_CURSOR_PARKED);
        break;
      }
    }
    if (!c && t->free) {
      c = t->free;
      t->free = c->next_free;
      c->next_free = nullptr;
      c->next_active = t->active;
      t->active = c;
    }
  }
  if (!c) {
    c = static_cast<dbs_cursor *>(al_alloc(sizeof(dbs_cursor), 50));
    if (!c) {
      dbs_errno = DBS_E_MEMORY;
      return -1;
    }
    c->table = t;
    // The internal columns of a multi-language table lie behind row_len, up to row_len_mula.
    int length = dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len;
    c->row = static_cast<uint8_t *>(al_alloc(length > 0 ? length : 1, 50));
    c->id = c->row ? dbs_id_alloc(c, DBS_ID_CURSOR) : 0;
    if (!c->id) {
      al_free(c->row);
      al_free(c);
      dbs_errno = DBS_E_MEMORY;
      return -1;
    }
    c->next_active = t->active;
    t->active = c;
  }
  if (!(c->flags & DBS_CURSOR_ATTACHED)) {
    if (s->server->slots.attach_cursor && s->server->slots.attach_cursor(c) < 0) {
      if (!dbs_errno) dbs_errno = DBS_E_BAD_CURSOR;
      return -1;
    }
    c->flags |= DBS_CURSOR_ATTACHED;
    if (dedicated) t->dedicated = c;
  }
  *out = c;
  dbs_log_debug_printf("\nCursor attached : cursor_id %d.", c->id);
  return 0;
}

int dbs_detach_cursor(int32_t cursor_id) {
  dbs_cursor *c = dbs_find_cursor(cursor_id);
  if (!c) {
    Log_mesg(kSource, __LINE__, "Detach id", 0, "Detach cursor id %d not found.", cursor_id);
    return -1;
  }
  dbs_session_table *t = c->table;
  dbs_log_debug_printf("\nIn dbs_detach_cursor id %d, table %s.", cursor_id, t->dd->table_name);
  if (!(c->flags & DBS_CURSOR_ATTACHED) || (c->flags & DBS_CURSOR_PARKED) || t->dedicated == c) return 0;
  if (c->flags & DBS_CURSOR_USED) {
    c->next_free = t->session->reusable;
    t->session->reusable = c;
    c->flags |= DBS_CURSOR_PARKED;
    return 0;
  }
  return dbs_detach_cursor_record(c);
}
