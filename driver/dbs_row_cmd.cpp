// Row commands: EXE_ROW_CNTR (the read of a row by its primary key and the checks of whether a
// row may be deleted or its key changed), the read by primary key itself, dbms_exec_row (the one
// way to the layer's row-action slot), the preparation of a cursor and the real-number columns.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_num.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_refint.h"
#include "driver/dbs_role.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_update.h"
#include "proto/dbp_names.h"

namespace {

const char kSource[] = "dbs_row_cmd";



// Statement options of the reads by primary key, by statement mode.
constexpr uint32_t kRead = DBS_SO_BY_KEY | DBS_SO_ALL | DBS_SO_KEY;                          // 584
constexpr uint32_t kReadLocked = kRead | DBS_SO_LOCK;                                         // 840
constexpr uint32_t kReadReference = DBS_SO_BY_KEY | DBS_SO_SINGLE | DBS_SO_KEY;               // 648
constexpr uint32_t kReadReferenceShared = kReadReference | DBS_SO_SHARED;                     // 1672
static_assert(kRead == 584 && kReadLocked == 840 && kReadReference == 648 && kReadReferenceShared == 1672);

}  // namespace

// ---- Cursors --------------------------------------------------------------------------------

int dbs_prepare_cursor(dbs_session *s, dbs_cursor *c, bool start) {
  if (!(c->flags & DBS_CURSOR_OPENED)) {
    const dbms_slots &slots = s->server->slots;
    if (slots.open_table && slots.open_table(c) < 0) {
      c->flags |= DBS_CURSOR_OPEN_FAILED;
      if (!dbs_errno) dbs_errno = DBS_E_NO_TABLE;
      return -1;
    }
    c->flags = uint8_t((c->flags | DBS_CURSOR_OPENED) & ~DBS_CURSOR_OPEN_FAILED);
  }
  if (!start) return 0;
  if (dbs_ensure_transaction(s) < 0) return -1;
  c->flags |= DBS_CURSOR_USED;
  return 0;
}

dbs_cursor *dbs_table_cursor(dbs_session_table *t) {
  dbs_cursor *c = nullptr;
  return dbs_attach_table_cursor(t, DBS_CURSOR_DEDICATED, false, &c) < 0 ? nullptr : c;
}

void dbs_touch_table(dbs_session_table *t) {
  if (t->flags & DBS_ST_TOUCHED) return;
  t->flags |= DBS_ST_TOUCHED;
  t->next_touched = t->session->touched;
  t->session->touched = t;
}

// ---- dbms_exec_row --------------------------------------------------------------------------

int dbms_exec_row(dbs_cursor *c, uint32_t command, const dbs_row_argument *argument) {
  dbs_errno = 0;
  dbs_session *s = c->table->session;
  int op = int(command & 0xFF);
  dbs_log_debug_printf("\ndbms_exec_row : cursor %p", static_cast<void *>(c));
  if (dbs_log_mode() & DBS_LOG_ROW) dbs_log_row_action(op, s->id, c);
  const dbms_slots &slots = s->server->slots;
  if (!slots.row_action) {
    // A layer without rows has none to read: a read must not report a row it never gave.
    if (op >= 1 && op <= 20) {
      dbs_errno = 110;
      return -1;
    }
    return 0;
  }
  if (command & DBS_RO_KEY_TRACE) dbs_log_key_values(c);
  if (command & DBS_RO_ROW_TRACE) dbs_log_row(c, "Row : ", 0);
  dbs_profile_begin(c, op);
  dbs_timer_start(op);
  // The clock is read only while the statistics or the profile take the time.
  bool measured = dbs_profiling_on() || dbs_statistics_on();
  int64_t start = measured ? dbs_measure_now_us() : 0;
  int rc = dbs_dbcall_tracing() ? dbs_trace_row_action([&] { return slots.row_action(c, command, argument); })
                                 : slots.row_action(c, command, argument);
  int64_t us = measured ? dbs_measure_now_us() - start : 0;
  bool read = op >= 1 && op <= 20;
  dbs_statistics_count(read ? DBS_STAT_READ : DBS_STAT_UPDATE, us);
  // The even reads are the locking variants of the odd ones.
  if (read && !(op & 1) && rc >= 0) dbs_statistics_count(DBS_STAT_LOCK, us);
  dbs_profile_phase(DBS_PHASE_DBMS, us);
  dbs_profile_write();
  dbs_timer_stop();
  if ((command & DBS_RO_RETURNS_ROW) || rc < 0) {
    dbs_log_row(c, "Output row: ", rc < 0 ? dbs_errno : 0);
    return rc;
  }
  dbs_touch_table(c->table);
  return rc;
}

int dbs_exec_row(int32_t cursor_id, uint32_t command, uint8_t *row, int length, bool checked) {
  dbs_cursor *c = dbs_find_cursor(cursor_id);
  if (!c) {
    Log_mesg(kSource, __LINE__, "Exec row", 0, "Exec_row cursor id %d not found.", cursor_id);
    dbs_errno = DBS_E_BAD_CURSOR;
    return -1;
  }
  dbs_dd *dd = c->table->dd;
  if (dbs_prepare_cursor(c->table->session, c, true) < 0) return -1;
  dbs_log_debug_printf("\nBefore exec_row id: %d status 0%o\n", cursor_id, unsigned(c->flags));
  int n = length < dd->row_len ? length : dd->row_len;
  if (n > 0) std::memcpy(c->row, row, size_t(n));
  int rc = dbms_exec_row(c, command, nullptr);
  // A row read that the user's roles do not let him read is refused (the caller reads on).
  int op = int(command & 0xFF);
  if (rc >= 0 && checked && op >= 1 && op <= 20 && dbs_check_permission(c->row, c, DBS_ACT_READ) < 0) rc = -1;
  if (n > 0) std::memcpy(row, c->row, size_t(n));
  return rc;
}

// ---- Reading by the primary key ---------------------------------------------------------------

int dbs_read_by_primary_key(dbs_cursor *c, int mode) {
  dbs_dd *dd = c->table->dd;
  uint32_t options;
  switch (mode) {
    case DB_EQ: options = kRead; break;
    case DB_EQ_LOCKED: options = kReadLocked; break;
    case DB_LOCK_REF: options = (dbs_server->res.dbsinit & 0x1) ? kReadReference : kReadReferenceShared; break;
    default:
      return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DECIMAL, mode);
  }
  if (dd->n_mlf && (options & DBS_SO_ALL)) options |= DBS_SO_LANGUAGES;
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  if (!primary) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    dbs_mesg_begin("Key description", kSource, __LINE__);
    dbs_mesg_append("\nTable %s%03d has no primary index", dd->table_name, dd->compnr);
    return dbs_mesg_flush(kSource, __LINE__);
  }
  dbs_statement *st = dbs_statement_get(c, DBS_STMT_SELECT, options, primary->parts, primary->n_parts, nullptr, 0);
  if (!st) return -1;
  return dbs_read_statement_row(c, st, true);
}

int dbs_read_statement_row(dbs_cursor *c, dbs_statement *st, bool none_is_no_record) {
  dbs_dd *dd = c->table->dd;
  int length = dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len;
  // The row is fetched beside the cursor's (which keeps the key until the fetch succeeded): on
  // the stack when it fits.
  uint8_t small_row[2048];
  std::vector<uint8_t> large_row;
  uint8_t *row = small_row;
  if (size_t(length) > sizeof small_row) {
    large_row.resize(size_t(length));
    row = large_row.data();
  }
  std::memcpy(row, c->row, size_t(length));
  int rc = dbs_exec_with_retry(c->row, c, st);
  if (rc >= 0) rc = dbs_fetch_with_retry(row, c, st);
  if (rc < 0 && dbs_errno == 110 && none_is_no_record) dbs_errno = DBS_E_NO_RECORD;
  int32_t kept = dbs_errno;
  dbs_stmt_break(st);
  dbs_errno = kept;
  if (rc < 0) return -1;
  std::memcpy(c->row, row, size_t(length));
  return 0;
}

int dbs_check_row_removal(dbs_cursor *c, int code) {
  dbs_dd *dd = c->table->dd;
  if (dbs_read_by_primary_key(c, DB_EQ) < 0) return -1;
  bool deletion = code == DBS_RC_DELETE_RUNTIME || code == DBS_RC_DELETE_COUNTER || code == DBS_RC_DELETE_CASCADE;
  const dbs_column *counter = deletion ? dd->refcntd : dd->refcntu;
  if (counter && counter->size >= 4) {
    int32_t n = dbs_part_integer(c->row + counter->offset, 4);
    if (n != 0) {
      if (dbs_server->res.enable_refmsg) {
        std::string key = dbs_index_key_text(c->row, dbs_find_index_by_number(dd, 1));
        if (deletion)
          Log_mesg(kSource, __LINE__, "refdel", 0, "Refcntd = %d for %s ( key `%s` ) => can't delete", int(n),
                   dd->table_name, key.c_str());
        else
          Log_mesg(kSource, __LINE__, "refupd", 0, "Refcntu = %d for %s ( key `%s` ) => can't update", int(n),
                   dd->table_name, key.c_str());
      }
      dbs_errno = DBS_E_REFERENCE;
      return -1;
    }
  }
  if (code == DBS_RC_DELETE_COUNTER || code == DBS_RC_UPDATE_COUNTER) return 0;
  bool cascading = code == DBS_RC_DELETE_CASCADE || code == DBS_RC_UPDATE_CASCADE;
  return check_runtime_references(c, c->row, deletion ? DBS_REF_DELETE : DBS_REF_UPDATE, 0, cascading);
}

// ---- EXE_ROW_CNTR -----------------------------------------------------------------------------

namespace {

int row_command(dbs_message *m, dbs_session *s, dbs_cursor *c) {
  const DbpRowCntrRequest &rq = m->request.row_cntr;
  DbpRowCntrReply &reply = m->reply.row_cntr;
  dbs_dd *dd = c->table->dd;
  int code = rq.read_mode;
  bool checks = code >= DBS_RC_DELETE_RUNTIME && code <= DBS_RC_UPDATE_CASCADE;
  if (code != DBS_RC_READ && code != DBS_RC_READ_LOCKED && !checks) {
    dbs_errno = DBS_E_ILLEGAL_ARGUMENT;
    dbs_mesg_begin("EXE_ROW_CNTR", kSource, __LINE__);
    dbs_mesg_append("\nUnknown read code %d for %s%03d", code, rq.table, int(rq.company));
    return dbs_mesg_flush(kSource, __LINE__);
  }
  if (dbs_prepare_cursor(s, c, true) < 0) return -1;
  // The checks of run-time references and cascades search the referencing tables.
  bool searches = code == DBS_RC_DELETE_RUNTIME || code == DBS_RC_UPDATE_RUNTIME || code == DBS_RC_DELETE_CASCADE ||
                  code == DBS_RC_UPDATE_CASCADE;
  if (searches && !dbs_shared_dd_mode()) check_dd_references_complete_for_update(dd);
  if (detect_pending_dd()) {
    find_missing_dds(&reply.missing);
    dbs_errno = DBS_E_DD_MISSING;
    return -1;
  }
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  if (!primary) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  // The primary key's length: that of its parts together, as the key is built.
  int key_length = 0;
  for (int p = 0; p < primary->n_parts; p++) key_length += primary->parts[p]->size;
  if (int(rq.key.size()) < key_length) {
    dbs_errno = DBS_E_ILLEGAL_ARGUMENT;
    dbs_mesg_begin("EXE_ROW_CNTR", kSource, __LINE__);
    dbs_mesg_append("\nKey of %d bytes for %s%03d, whose primary key has %d", int(rq.key.size()), rq.table,
                    int(rq.company), key_length);
    return dbs_mesg_flush(kSource, __LINE__);
  }
  dbs_scatter_index_key(c->row, rq.key.data(), primary);
  if (dbs_convert_float_columns(dbs_server->client_type, dd, c->row, DBS_FLOAT_FORMAT) < 0) return -1;
  if (checks) return dbs_check_row_removal(c, code);
  if (dbs_read_by_primary_key(c, code == DBS_RC_READ ? DB_EQ : DB_EQ_LOCKED) < 0) return -1;
  if (dbs_check_permission(c->row, c, DBS_ACT_READ) < 0) {
    dbs_errno = DBS_E_NO_RECORD;  // a row the user may not read is no row for him
    return -1;
  }
  // The reply's row is made in the reply's own buffer (kept from one read to the next).
  std::vector<uint8_t> &row = reply.row;
  row.assign(c->row, c->row + dd->row_len);
  for (const dbs_column *counter : {dd->refcntu, dd->refcntd})
    if (counter && counter->offset + counter->size <= dd->row_len) std::memset(row.data() + counter->offset, 0, 4);
  if (dbs_convert_float_columns(DBS_FLOAT_FORMAT, dd, row.data(), dbs_server->client_type) < 0) {
    row.clear();
    return -1;
  }
  return 0;
}

}  // namespace

int dbs_exec_row_command(dbs_message *m) {
  const DbpRowCntrRequest &rq = m->request.row_cntr;
  DbpRowCntrReply &reply = m->reply.row_cntr;
  reply.row.clear();
  reply.missing.clear();
  dbs_errno = 0;
  if (dbs_server) dbs_server->session_id = rq.session;
  dbs_session *s = dbs_request_session(rq.session);
  if (!s) return -1;
  int32_t id = dbs_command_cursor(s, rq.table, rq.company, DBS_CURSOR_NORMAL, "dbs_exec_read_eq", &reply.missing);
  if (!id) return -1;
  int rc = row_command(m, s, dbs_find_cursor(id));
  int32_t kept = dbs_errno;
  if (dbs_detach_cursor(id) < 0 && rc == 0) {
    if (!dbs_errno) dbs_errno = DBS_E_BAD_CURSOR;
    return -1;
  }
  dbs_errno = kept;
  return rc;
}

// ---- Real numbers -------------------------------------------------------------------------------

namespace {

bool known_float_format(int format) { return format >= AL_FLOAT_IEEE_BE && format <= AL_FLOAT_OS390; }

// Every element of the listed columns (places in the sorted list, ended by -1), in place.
void convert_listed(const dbs_dd *dd, const int16_t *list, uint8_t *row, int from, int to) {
  for (const int16_t *i = list; i && *i >= 0; i++) {
    if (*i >= dd->n_base) continue;
    const dbs_column *c = dd->sorted[*i];
    bool is_double = dbs_column_element_type(c) == DBS_T_DOUBLE;
    int width = is_double ? 8 : 4, count = dbs_column_element_count(c), stride = dbs_column_length(c);
    for (int k = 0; k < count; k++) {
      int at = c->offset + k * stride;
      if (at < 0 || at + width > dd->row_len) break;
      if (is_double)
        al_convert_double(row + at, from, to);
      else
        al_convert_float(row + at, from, to);
    }
  }
}

}  // namespace

// The columns of index 1 travel both ways (the key of a request, the row of a reply); the others
// only in replies, towards the client.
int dbs_convert_float_columns(int from, const dbs_dd *dd, uint8_t *row, int to) {
  if (from == to) return 0;
  bool floats = (dd->float_keys && dd->float_keys[0] >= 0) || (dd->float_nonkeys && dd->float_nonkeys[0] >= 0);
  if (!floats) return 0;
  if (!known_float_format(from) || !known_float_format(to)) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    dbs_mesg_begin("Float conversion", kSource, __LINE__);
    dbs_mesg_append("\nNo conversion of real numbers from format %d to format %d (table %s)", from, to, dd->table_name);
    return dbs_mesg_flush(kSource, __LINE__);
  }
  convert_listed(dd, dd->float_keys, row, from, to);
  if (from == DBS_FLOAT_FORMAT) convert_listed(dd, dd->float_nonkeys, row, from, to);
  return 0;
}
