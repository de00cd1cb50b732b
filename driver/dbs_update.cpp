// Buffered updates: the DUBs of session tables and their layout, EXE_UPDATE (blocks read into the
// DUBs or deferred, the entries of all tables run in sequence order, the reply with the missing
// list or the error record), and the missing and pending table definitions.
#include "driver/dbs_update.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/sql_trace_bits.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"
#include "driver/dbs_mlf.h"
#include "driver/dbs_main.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_road.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

namespace {

const char kSource[] = "dbs_update";


// One record serves the whole driver: dbs_exec_update clears it before a run, and its fields go
// into the reply only when the run ends with DBS_E_BUFFERED_UPDATE.
dbs_dub_error error_record;
std::string detail;

// ---- Pending definitions --------------------------------------------------------------------

dbs_dd_store *store() { return dbs_server ? dbs_server->dd_store : nullptr; }

// The packet trace of the query processor (TT_SQL_TRACE bit 0x4000) traces the fields of EXE_UPDATE.
bool packet_trace() { return dbs_server && dbs_server->res.tt_sql_trace >= 0 && (dbs_server->res.tt_sql_trace & SQL_TRACE_PACKETS); }

// A field of the packet trace, into the query trace.
__attribute__((format(printf, 1, 2))) void packet_text(const char *format, ...) {
  char text[10240];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  dbs_query_road_table.trace(text);
}

// The walk holds the address of the link instead of the node, so taking out the first node needs
// no special case. A definition that is not listed changes nothing.
void remove_pending(dbs_dd *dd) {
  dbs_dd_store *st = store();
  for (dbs_pending **p = st ? &st->pending : nullptr; p && *p; p = &(*p)->next) {
    if ((*p)->dd != dd) continue;
    *p = (*p)->next;  // the node stays in the store's memory group
    return;
  }
}

// The name of a table in a reference's name pair (9 characters, the table first).
std::string pair_table(const char *names) {
  // The table part may fill all 8 characters without a zero byte, so the length is bounded instead
  // of searched for.
  if (!names) return "";
  size_t n = strnlen(names, 8);
  return std::string(names, n);
}

// ---- Deferred blocks ------------------------------------------------------------------------

struct Deferred {
  char table[DBP_TABLE_MAX + 1];
  uint16_t company;
  DbpStoreImage image;
};
}  // namespace

struct dbs_deferred_dubs : std::vector<Deferred> {};

namespace {

using DeferredList = dbs_deferred_dubs;

// The list is made on first use and belongs to the session. dbs_drop_deferred_blocks deletes it
// and clears the pointer, so a later call starts with an empty list.
DeferredList *deferred_of(dbs_session *s) {
  if (!s->deferred_dubs) s->deferred_dubs = new DeferredList;
  return s->deferred_dubs;
}

// Loads an image into a cursor's DUB: 0, or -1 with 512 when it does not fit the table's layout.
int load_image(dbs_cursor *c, const DbpStoreImage &image) {
  // The table must already have a DUB, which dbs_attach_dub_cursor ensures; the pointer is not
  // checked here.
  dbs_dub *dub = dbs_table_dub(c->table);
  if (rds_unpack_counted(dub->rds, image.rows, image.bytes.data(), uint32_t(image.bytes.size())) < 0) {
    dbs_errno = DBS_E_CORRUPT_DD;
    dbs_mesg_begin("Buffered updates", kSource, __LINE__);
    dbs_mesg_append("\nThe buffered updates of %s%03d do not fit its definition", c->table->dd->table_name,
                    int(c->table->dd->compnr));
    return dbs_mesg_flush(kSource, __LINE__);
  }
  // Marks the first entry as not read yet. The run reads a first entry only where next is 0, so
  // newly loaded rows behind a leftover -1 would be passed over.
  dub->next = 0;
  return 0;
}

// The next entry of a DUB into its entry buffer: the sequence number, or -1 when none is left.
int32_t read_entry(dbs_dub *dub) {
  // A sequence number of 0 or less ends the DUB just as running out of rows does, so a real entry
  // cannot be mistaken for the markers 0 and -1 in next.
  if (rds_next_row(dub->rds, dub->entry.data()) != 0) return -1;
  int32_t sequence = dbs_part_integer(dub->entry.data() + DBS_DUB_SEQUENCE, 4);
  return sequence > 0 ? sequence : -1;
}

// The DUB cursor of a session table (attached again after a commit detached it).
dbs_cursor *dub_cursor(dbs_session_table *t) {
  dbs_cursor *c = nullptr;
  return dbs_attach_table_cursor(t, DBS_CURSOR_DUB, false, &c) < 0 ? nullptr : c;
}

}  // namespace

// ---- Missing and pending definitions ------------------------------------------------------

void cleanup_pending_dd() {
  dbs_dd_store *st = store();
  if (!st) return;
  for (dbs_pending *p = st->pending; p; p = p->next)
    dbs_log_debug_printf("\ncleanup_pending_dd: %s%03d", p->dd->table_name, int(p->dd->compnr));
  st->pending = nullptr;
}

// With shared definitions the pending list plays no part: it is dropped and nothing counts as
// missing.
int detect_pending_dd() {
  dbs_log_debug_printf("\ndetect_pending_dd");
  if (dbs_shared_dd_mode()) {
    cleanup_pending_dd();
    return 0;
  }
  dbs_dd_store *st = store();
  // The loop below unlinks nodes through remove_pending, so it walks a copy of the definitions and
  // not the list itself.
  std::vector<dbs_dd *> listed;
  for (dbs_pending *p = st ? st->pending : nullptr; p; p = p->next) listed.push_back(p->dd);
  int missing = 0;
  for (dbs_dd *dd : listed) {
    dbs_log_debug_printf("\n  check %s", dd->key_name);
    // find_missing_dds set this flag when it had put all unresolved tables of the definition on a
    // list. Seen again here, the definition counts as answered, and find_missing_dds skips it from
    // now on instead of asking for the same tables again.
    if (dd->state & ASKED_ALL_REFERENCES) {
      dd->state |= REFERENCES_COMPLETE;
      dbs_log_debug_printf("(%s%03d ASKED_ALL_REFERENCES -> REFERENCES_COMPLETE)", dd->table_name, int(dd->compnr));
    }
    // An incomplete definition stays on the list and makes the result 1, but the others are still
    // checked, so those that became complete leave the list in the same call.
    if (!check_dd_references_complete_for_update(dd)) {
      missing = 1;
      continue;
    }
    dbs_log_debug_printf("\nremove %s%03d from pending_list", dd->table_name, int(dd->compnr));
    remove_pending(dd);
  }
  dbs_log_debug_printf("\ndetect_pending_dd returns %d", missing);
  return missing;
}

int fill_missing_dd(const char *name, std::vector<DbpMissingTable> *list, int company) {
  dbs_log_debug_printf("\nfill_missing_dd(%.*s%03d)", DBP_TABLE_MAX, name, company);
  for (const DbpMissingTable &m : *list) {
    if (std::strncmp(m.name, name, DBP_TABLE_MAX) == 0) {
      dbs_log_debug_printf(" (already present)");
      return int(list->size());
    }
  }
  // A full list drops the table without an error. find_missing_dds therefore tests the size itself
  // before it calls, to know that something was left out.
  if (list->size() >= size_t(DBP_MISSING_MAX)) return int(list->size());
  DbpMissingTable entry{};
  std::snprintf(entry.name, sizeof entry.name, "%.*s", DBP_TABLE_MAX, name);
  entry.company = uint16_t(company);
  list->push_back(entry);
  dbs_log_debug_printf(" (added)");
  return int(list->size());
}

int find_missing_dds(std::vector<DbpMissingTable> *list) {
  dbs_dd_store *st = store();
  for (dbs_pending *p = st ? st->pending : nullptr; p; p = p->next) {
    dbs_dd *dd = p->dd;
    if (dd->state & (REFERENCES_COMPLETE | ASKED_ALL_REFERENCES)) continue;
    // Set before the references are looked at, and taken back by the lambda when the list is full.
    // A definition thus keeps the flag only if each of its references was resolved or listed.
    dd->state |= ASKED_ALL_REFERENCES;
    // Returns false only when the list has no room, which ends the loops over this definition. The
    // other table of an incoming reference is in names, that of an outgoing one in target_names.
    auto ask = [&](dbs_reference *ref, bool incoming) {
      if (dbs_resolve_reference_table(dd, ref, incoming, true)) return true;
      std::string table = pair_table(incoming ? ref->names : ref->target_names);
      if (list->size() >= size_t(DBP_MISSING_MAX)) {
        dd->state &= uint16_t(~ASKED_ALL_REFERENCES);  // asked by the next 513
        return false;
      }
      dbs_log_debug_printf("\nfind_missing_dds: %s%03d misses %.*s", dd->table_name, int(dd->compnr), DBP_TABLE_MAX,
                           table.c_str());
      fill_missing_dd(table.c_str(), list, dd->compnr);
      return true;
    };
    bool going = true;
    for (int i = 0; going && i < dd->n_outgoing; i++) going = ask(&dd->outgoing[i], false);
    for (int i = 0; going && i < dd->n_incoming; i++) going = ask(&dd->incoming[i], true);
  }
  dbs_errno = 0;  // what the resolution reported is this list
  return int(list->size());
}

// ---- DUBs -----------------------------------------------------------------------------------

RDS *dbs_dub_create(const dbs_dd *dd) {
  // The shell's columns in the order of its list (the order of DD_INFO_TABLE, kept by the
  // definition's columns), each by its first driver column.
  std::vector<RdsDdColumn> columns;
  for (int i = 0; i < dd->n_columns; i++) {
    const dbs_column *c = &dd->columns[i];
    // Leaving out one column too many or too few would shift the columns after it, and the shell's
    // blocks would no longer fit the store.
    if (!(c->flags & DBS_COL_BASE) || c == dd->uuid || c == dd->lang || (c->flags & DBS_COL_TRIN)) continue;
    RdsDdColumn r{c->c_type, 0, 1, 0, c};
    // The multi-language test comes first, so such a column becomes a string with the extra byte
    // whatever its other flags say. Compressed and array columns keep their depth; other columns
    // take their full length as one element.
    if (c->c_type == DBS_CT_MLF) {
      r.type = DBS_T_STRING;
      r.length = c->elem;
      r.depth = c->dept;
      r.flags = RDS_DD_EXTRA_BYTE;
    } else if (c->flags & DBS_COL_COMPR) {
      r.length = c->elem;
      r.depth = c->dept;
    } else if (c->flags & DBS_COL_ARRAY) {
      r.length = dbs_column_length(c);
      r.depth = c->dept;
    } else {
      r.length = dbs_column_full_length(c);
    }
    columns.push_back(r);
  }
  return rds_create_for_table(columns.data(), int32_t(columns.size()), nullptr, nullptr, nullptr);
}

dbs_dub *dbs_table_dub(dbs_session_table *t) { return t->dub; }

int dbs_attach_dub_cursor(dbs_session *s, const char *table, int company, dbs_cursor **out) {
  int32_t id = 0;
  if (dbs_attach_cursor(s->id, &id, table, company, DBS_CURSOR_DUB) < 0) return -1;
  dbs_cursor *c = dbs_find_cursor(id);
  dbs_session_table *t = c->table;
  // A table has one DUB however often a cursor is attached, so rows already loaded stay in place.
  if (t->dub) {
    dbs_log_debug_printf("\nDUB already present\n");
  } else {
    auto *dub = new dbs_dub;
    dub->rds = dbs_dub_create(t->dd);
    if (!dub->rds) {
      delete dub;
      dbs_errno = DBS_E_MEMORY;
      return -1;
    }
    // Set only once the row store exists. Other functions use dub->rds without a check, relying on
    // a DUB never being without one.
    t->dub = dub;
  }
  *out = c;
  return 0;
}

void dbs_session_table_release(dbs_session_table *t) {
  dbs_mlf_table_released(t);
  if (dbs_dub *dub = dbs_table_dub(t)) {
    rds_free(dub->rds);
    delete dub;
    t->dub = nullptr;
  }
  while (dbs_statement *st = t->statements) {
    // The list head moves on before the statement is freed, as st->next cannot be read afterwards.
    t->statements = st->next;
    dbs_stmt_free(st);
  }
  t->statement_count = 0;
}

void dbs_drop_deferred_blocks(dbs_session *s) {
  delete s->deferred_dubs;
  s->deferred_dubs = nullptr;
}

dbs_dub_error &dbs_dub_error_record() { return error_record; }
std::string &dbs_dub_detail() { return detail; }

// ---- EXE_UPDATE -----------------------------------------------------------------------------

int dbs_read_update_blocks(dbs_message *m) {
  const DbpExeUpdateRequest &rq = m->request.exe_update;
  if (dbs_server) dbs_server->session_id = rq.session;
  dbs_session *s = dbs_request_session(rq.session);
  if (!s) return dbs_errno;
  // Holds the first error. Later blocks are still traced, but no longer loaded or deferred.
  int32_t remembered = 0;
  bool traced = packet_trace();
  if (traced) packet_text("(Bu2)%d ", int(rq.entries.size()));
  for (const DbpUpdateEntry &e : rq.entries) {
    if (traced) packet_text("(M%d)%.*s (Bu2)%d ", DBP_TABLE_MAX, DBP_TABLE_MAX, e.table, int(e.company));
    if (remembered) continue;  // read by the codec, dropped here
    dbs_cursor *c = nullptr;
    // Cleared for each block, so that the test for a missing definition does not see a code left
    // by an earlier one.
    dbs_errno = 0;
    if (dbs_attach_dub_cursor(s, e.table, e.company, &c) < 0) {
      if (dbs_errno == DBS_E_DD_MISSING) {
        Deferred d{};
        std::snprintf(d.table, sizeof d.table, "%.*s", DBP_TABLE_MAX, e.table);
        d.company = e.company;
        d.image = e.actions;
        DeferredList *list = deferred_of(s);
        // New blocks go to the front: if A and then B lack a definition, the list is B, A, and the
        // missing list built from it names B first.
        list->insert(list->begin(), std::move(d));
        dbs_errno = 0;
      } else {
        // The fallback keeps a failure that set no code from passing as success, since 0 means no
        // error here.
        remembered = dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE;
      }
      continue;
    }
    if (!dbs_shared_dd_mode()) check_dd_references_complete_for_update(c->table->dd);
    if (load_image(c, e.actions) < 0) remembered = dbs_errno;
  }
  if (remembered) {
    // The request is not run: the blocks it brought must not run with the next one.
    for (dbs_session_table *t = s->tables; t; t = t->next)
      if (dbs_dub *dub = dbs_table_dub(t); dub && dub->rds->tot_entry > 0) rds_reset(dub->rds, 1);
  }
  dbs_errno = remembered;
  return remembered;
}

void dbs_trace_update_reply(const DbpExeUpdateReply &r) {
  if (!packet_trace()) return;
  packet_text("(bu4)%d ", int(r.code));
  if (r.code == DBS_E_DD_MISSING) {
    packet_text("(bu4)%d ", int(r.missing.size()));
    for (const DbpMissingTable &t : r.missing) packet_text("(m%d)%.*s (bu2)%d ", DBP_TABLE_MAX, DBP_TABLE_MAX, t.name, int(t.company));
  } else if (r.code == DBS_E_BUFFERED_UPDATE) {
    packet_text("(bu4)%d (m%d)%.*s (bu2)%d (bu4)%d ", int(r.error), DBP_TABLE_MAX, DBP_TABLE_MAX, r.table, int(r.company),
             int(r.extra.size()));
    if (!r.extra.empty()) packet_text("(m%d)%.*s ", int(r.extra.size()), int(r.extra.size()), r.extra.c_str());
  }
}

int dbs_exec_update(dbs_message *m) {
  DbpExeUpdateReply &reply = m->reply.exe_update;
  reply.missing.clear();
  reply.error = 0;
  reply.extra.clear();
  std::memset(reply.table, 0, sizeof reply.table);
  reply.company = 0;
  dbs_log_debug_printf("\ndbs_exec_update");
  dbs_errno = 0;
  error_record = dbs_dub_error{};
  dbs_session *s = dbs_find_session(m->request.exe_update.session);
  if (!s) {
    dbs_errno = DBS_E_SESSION_ID;
    return -1;
  }
  DeferredList *deferred = deferred_of(s);
  bool missing = detect_pending_dd() != 0;
  bool failed = false;
  if (!missing) {
    // The index advances only past blocks that stay deferred. Erasing moves the next block into
    // the same place: with three blocks, loading number 1 makes number 2 the new number 1.
    for (size_t i = 0; i < deferred->size();) {
      Deferred &d = (*deferred)[i];
      dbs_cursor *c = nullptr;
      dbs_errno = 0;
      if (dbs_attach_dub_cursor(s, d.table, d.company, &c) < 0) {
        // Only a definition that is still missing lets the block wait; another error ends the
        // request before any entry has run.
        if (dbs_errno != DBS_E_DD_MISSING) return -1;
        dbs_errno = 0;
        i++;
        continue;
      }
      if (load_image(c, d.image) < 0) return -1;
      deferred->erase(deferred->begin() + long(i));
      // A definition that has just arrived can itself refer to tables not yet known, and that
      // holds back the whole run.
      if (!dbs_shared_dd_mode() && !check_dd_references_complete_for_update(c->table->dd)) missing = true;
    }
  }
  // All or nothing: with a block still deferred, the sequence would have holes and later entries
  // would run before earlier ones. Loaded rows stay in their DUBs for the next EXE_UPDATE.
  if (!missing && deferred->empty()) {
    // The first entry of every DUB that has some.
    for (dbs_session_table *t = s->tables; t; t = t->next) {
      dbs_dub *dub = dbs_table_dub(t);
      if (!dub || dub->rds->tot_entry == 0 || dub->next != 0) continue;
      dub->entry.assign(size_t(dub->rds->row_size) + 1, 0);
      rds_rewind(dub->rds);
      dub->next = read_entry(dub);
    }
    // Always the table whose next entry comes first; its entries while they follow without a gap.
    while (!failed) {
      // Example: DUB A holds entries 1, 2, 5 and DUB B holds 3, 4. A is chosen and runs 1 and 2;
      // its next is 5, not 3, so the search repeats. B runs 3 and 4 and is exhausted, then A runs
      // 5.
      dbs_session_table *chosen = nullptr;
      for (dbs_session_table *t = s->tables; t; t = t->next) {
        dbs_dub *dub = dbs_table_dub(t);
        if (dub && dub->next > 0 && (!chosen || dub->next < dbs_table_dub(chosen)->next)) chosen = t;
      }
      if (!chosen) break;
      dbs_dub *dub = dbs_table_dub(chosen);
      for (;;) {
        int32_t sequence = dub->next;
        dbs_log_debug_printf("\n[%d] Exec Update Dub %ld.", s->id, long(sequence));
        // Fetched for each entry, because an action that commits can detach the cursor the entry
        // before it used.
        dbs_cursor *c = dub_cursor(chosen);
        if (!c || dbs_do_dub_action(s, c) < 0) {
          error_record.entry = sequence;
          failed = true;
          break;
        }
        dub->next = read_entry(dub);
        // An exhausted DUB also ends here, as -1 never equals a positive number plus 1.
        if (dub->next != sequence + 1) break;
      }
    }
    for (dbs_session_table *t = s->tables; t; t = t->next) {
      dbs_dub *dub = dbs_table_dub(t);
      if (!dub) continue;
      // Done after a failure too, so entries behind the failed one do not run with the next
      // request. DUBs marked keep hold on to their rows.
      if (dub->rds->tot_entry > 0 && !dub->keep) rds_reset(dub->rds, 1);
      dub->next = 0;
    }
  }
  // A failed action keeps its own code; 513 is set only when the run was held back.
  if (!failed && dbs_errno == 0 && (!deferred->empty() || missing)) dbs_errno = DBS_E_DD_MISSING;
  if (dbs_errno == DBS_E_DD_MISSING) {
    // Incomplete references come first. Without any, the tables lacking are those of the deferred
    // blocks themselves.
    if (detect_pending_dd()) {
      find_missing_dds(&reply.missing);
    } else {
      for (const Deferred &d : *deferred) fill_missing_dd(d.table, &reply.missing, d.company);
    }
    dbs_log_debug_printf("\ndbs_send_updates: find_missing_dds nr %d", int(reply.missing.size()));
    // Set again because find_missing_dds clears dbs_errno.
    dbs_errno = DBS_E_DD_MISSING;
    return -1;
  }
  if (dbs_errno == DBS_E_BUFFERED_UPDATE) {
    reply.error = error_record.code;
    std::memcpy(reply.table, error_record.table, sizeof reply.table);
    reply.company = uint16_t(error_record.company);
    reply.extra = error_record.text;
    error_record.text.clear();
  }
  return failed ? -1 : 0;
}
