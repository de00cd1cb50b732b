// Row actions of the buffered updates: insert, delete (with the delayed-lock comparison),
// update (the database row merged with the shell's change, only the changed columns written),
// clear with references, and the run of one DUB entry with its error filter and error record.
#include "driver/dbs_rowact.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_log.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"
#include "driver/dbs_mlf.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_refint.h"
#include "driver/dbs_role.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_update.h"

namespace {

const char kSource[] = "dbs_rowact";



// In shared dictionary mode insert, delete and update hand the whole row to
// dbs_row_command_with_retry and skip the permission checks, reference checks, counters and shadow
// rows done here.
bool plain_tables() { return dbs_shared_dd_mode() != 0; }
// Room for the longer of the two row forms: with row_len 120 and row_len_mula 200 a buffer has 200
// bytes. Rows passed in by callers are copied at this length too, so they must be at least as
// long.
size_t buffer_length(const dbs_dd *dd) { return size_t(dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len); }

// A definition may have one counter, both or none; a missing one, or one shorter than 4 bytes, is
// passed over.
void clear_counters(const dbs_dd *dd, uint8_t *row) {
  for (const dbs_column *c : {dd->refcntd, dd->refcntu})
    if (c && c->size >= 4) std::memset(row + c->offset, 0, 4);
}

const dbs_index *primary_index(const dbs_dd *dd) {
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  // The failure is reported here, so callers that get null just return their own failure.
  if (!primary) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    dbs_mesg_begin("Key description", kSource, __LINE__);
    dbs_mesg_append("\nTable %s%03d has no primary index", dd->table_name, dd->compnr);
    dbs_mesg_flush(kSource, __LINE__);
  }
  return primary;
}

// Every driver column of a definition, as the column list of an insert, in `columns` (whose room
// is kept from row to row). The list holds the column array's addresses in order, so the same
// count and first address are the same list: the inserts of one table keep it as it is.
void all_columns(const dbs_dd *dd, std::vector<dbs_column *> *columns) {
  if (columns->size() == size_t(dd->n_columns) && (columns->empty() || columns->front() == &dd->columns[0])) return;
  columns->clear();
  for (int i = 0; i < dd->n_columns; i++) columns->push_back(&dd->columns[i]);
}

// A row buffer of a row action: in the action's own frame when the row is small, else on the
// heap; zeroed, with the first `given` bytes of `from`.
class RowBuffer {
 public:
  // The result is always `size` bytes long. With size 1500 and 1200 given, the row goes to the
  // heap, 1200 bytes are copied and the last 300 are zero; given bytes beyond the size are cut
  // off.
  RowBuffer(size_t size, const uint8_t *from, size_t given) {
    if (size > sizeof local_) {
      heap_.resize(size);
      data_ = heap_.data();
    }
    if (given > size) given = size;
    // With nothing given, `from` is not touched.
    if (given) std::memcpy(data_, from, given);
    std::memset(data_ + given, 0, size - given);
  }
  // data_ may point into the object's own local_, so a member-wise copy would keep pointing into
  // the first object.
  RowBuffer(const RowBuffer &) = delete;
  RowBuffer &operator=(const RowBuffer &) = delete;
  uint8_t *data() { return data_; }

 private:
  uint8_t local_[1024];
  std::vector<uint8_t> heap_;
  // Set before the constructor's body runs, so only a row of more than 1024 bytes has to redirect
  // it.
  uint8_t *data_ = local_;
};

// The select of the row by the primary key of `key_row`, fetched into `row` (locked unless
// check_only): 0, or -1 with 111 when there is none.
int read_row(dbs_cursor *c, const uint8_t *key_row, uint8_t *row, bool lock, dbs_statement **used) {
  const dbs_dd *dd = c->table->dd;
  const dbs_index *primary = primary_index(dd);
  if (!primary) return -1;
  // The options select by the full primary key. Locking and the language columns are added only
  // where asked for or present, and each combination asks dbs_statement_get for a statement of its
  // own.
  uint32_t options = DBS_SO_BY_KEY | DBS_SO_ALL | DBS_SO_KEY;
  if (lock) options |= DBS_SO_LOCK;
  if (dd->n_mlf) options |= DBS_SO_LANGUAGES;
  dbs_statement *st = dbs_statement_get(c, DBS_STMT_SELECT, options, primary->parts, primary->n_parts, nullptr, 0);
  if (!st) return -1;
  *used = st;
  int rc = dbs_exec_with_retry(key_row, c, st);
  if (rc >= 0) rc = dbs_fetch_with_retry(row, c, st);
  // The end of the rows (110) on a read by key means that the row does not exist. Callers test for
  // DBS_E_NO_RECORD alone, to tolerate a missing row.
  if (rc < 0 && dbs_errno == 110) dbs_errno = DBS_E_NO_RECORD;
  // The statement is ended on success and failure alike; the error is put aside so that ending it
  // cannot hide the result of the read.
  int32_t kept = dbs_errno;
  dbs_stmt_break(st);
  dbs_errno = kept;
  return rc;
}

// The statement of a key action (delete, update) by the primary key.
dbs_statement *key_statement(dbs_cursor *c, int32_t kind, uint32_t options, dbs_column *const *values, int n_values) {
  const dbs_index *primary = primary_index(c->table->dd);
  if (!primary) return nullptr;
  // The values are the columns an update sets; a delete passes none.
  return dbs_statement_get(c, kind, options | DBS_SO_BY_KEY | DBS_SO_KEY, primary->parts, primary->n_parts, values,
                           n_values);
}

// Columns are compared by address, so the column must come from this same definition.
bool is_counter(const dbs_dd *dd, const dbs_column *c) { return c == dd->refcntd || c == dd->refcntu; }
bool is_internal(const dbs_dd *dd, const dbs_column *c) {
  return c == dd->uuid || c == dd->lang || (c->flags & DBS_COL_TRIN);
}

// The columns (driver columns, every part) whose bytes differ between the rows; never the
// reference counters or the internal columns of multi-language tables.
std::vector<dbs_column *> changed_columns(const dbs_dd *dd, const uint8_t *a, const uint8_t *b) {
  std::vector<dbs_column *> changed;
  for (int i = 0; i < dd->n_columns; i++) {
    dbs_column *c = &dd->columns[i];
    if (is_counter(dd, c) || is_internal(dd, c)) continue;
    // The comparison is of raw bytes: two encodings of an equal value count as a change.
    if (std::memcmp(a + c->offset, b + c->offset, size_t(c->size)) != 0) changed.push_back(c);
  }
  return changed;
}

// Counts an action for the statistics (class: its row command); the clock is read only while
// the statistics are on.
struct Counted {
  // Lives for the length of one action: the constructor starts the timer and the destructor counts
  // and stops it, so early returns and failures are counted as well.
  int command_class;
  // Must stay declared before start, whose initial value depends on it; members are initialized in
  // the order of their declaration.
  bool measured;
  int64_t start;
  explicit Counted(int cls)
      : command_class(cls), measured(dbs_statistics_on()), start(measured ? dbs_measure_now_us() : 0) {
    dbs_timer_start(cls);
  }
  ~Counted() {
    // With the statistics off at the start the action is still counted, with a time of 0.
    dbs_statistics_count(DBS_STAT_UPDATE, measured ? dbs_measure_now_us() - start : 0);
    dbs_timer_stop();
  }
};

}  // namespace

// ---- Insert ---------------------------------------------------------------------------------

int do_act_insert(dbs_cursor *c, const uint8_t *row, uint32_t flags) {
  dbs_log_debug_printf("function : do_act_insert\n");
  const dbs_dd *dd = c->table->dd;
  Counted counted(22);
  if (plain_tables()) {
    std::memcpy(c->row, row, size_t(dd->row_len));
    // A new row starts with both counters at zero, whatever the caller's row holds in them.
    clear_counters(dd, c->row);
    // The two flags become bits of the mode: 1 for a tolerated duplicate, 4 for unbuffered, so
    // both together give 5.
    int mode = ((flags & DBS_AF_DUPLICATE_OK) ? 1 : 0) | ((flags & DBS_AF_UNBUFFERED) ? 4 : 0);
    int rc = dbs_row_command_with_retry(22, c, mode);
    if (rc < 0 && dbs_errno == 100 && (flags & DBS_AF_DUPLICATE_OK)) {
      dbs_errno = 0;
      rc = 0;
    }
    return rc;
  }
  // The permission comes before the counters, so that a refused row has not changed any.
  if ((flags & DBS_AF_PERMISSION) && dbs_check_permission(row, c, DBS_ACT_INSERT) < 0) return -1;
  if ((flags & DBS_AF_COUNTERS) && check_and_update_reference(c, nullptr, row, DBS_REF_INSERT, flags) < 0) return -1;
  // The work goes on in a copy: the counters are cleared and the language columns prepared there,
  // while the caller's row stays as it was for the counter calls.
  RowBuffer buffer(buffer_length(dd), row, buffer_length(dd));
  clear_counters(dd, buffer.data());
  if (dd->n_mlf && dbs_mlf_prepare_insert_row(dd, buffer.data()) < 0) return -1;
  static std::vector<dbs_column *> columns;
  all_columns(dd, &columns);
  dbs_statement *st = dbs_statement_get(c, DBS_STMT_INSERT, 0, nullptr, 0, columns.data(), int(columns.size()));
  int rc = st ? dbs_exec_with_retry(nullptr, c, st, buffer.data()) : -1;
  if (rc < 0 && dbs_errno == 100 && (flags & DBS_AF_DUPLICATE_OK)) {
    dbs_errno = 0;
    return 0;
  }
  // The shadow rows follow the base row, and a failure among them also reaches the step below that
  // takes the counters back.
  if (rc >= 0 && dd->n_mlf) rc = dbs_mlf_insert_shadow_rows(c, buffer.data(), flags);
  // Passing the row as the old one, with no new one, reverses what check_and_update_reference did
  // for the insert, just as a delete does. The insert's own error is kept across the call.
  if (rc < 0 && (flags & DBS_AF_COUNTERS)) {
    int32_t kept = dbs_errno;
    dbs_update_outgoing_counters(c, row, nullptr, flags);
    dbs_errno = kept;
  }
  return rc;
}

// ---- Delete ---------------------------------------------------------------------------------

int dbs_changed_row_check(const dbs_dd *dd, const uint8_t *locked_row, uint8_t *database_row, uint32_t flags) {
  const dbs_column *d = dd->refcntd, *u = dd->refcntu;
  // Bit 0x2 of refcnt_mode turns on the check of Refcntd: any value but 0 refuses the delete. This
  // return comes before database_row is altered, so do_act_delete can pass that row on to the
  // cascade.
  if ((dd->refcnt_mode & 0x2) && d && dbs_part_integer(database_row + d->offset, 4) != 0) {
    if (dbs_server->res.enable_refmsg)
      Log_mesg(kSource, __LINE__, "refdel", 0, "Refcntd = %d for %s ( key `%s` ) => can't delete",
               int(dbs_part_integer(database_row + d->offset, 4)), dd->table_name, dbs_index_key_text(database_row, dbs_find_index_by_number(dd, 1)).c_str());
    dbs_errno = DBS_E_REFERENCE;
    return -1;
  }
  // Bytes 0 to 3 keep Refcntd and bytes 4 to 7 Refcntu while both are blanked in the database row
  // for the comparison.
  uint8_t counters[8] = {};
  if (d) std::memcpy(counters, database_row + d->offset, 4);
  if (u) std::memcpy(counters + 4, database_row + u->offset, 4);
  // The counters are cleared on both sides, because they change when other rows start or stop
  // referring to this one, which is no change of the row itself.
  std::vector<uint8_t> locked(locked_row, locked_row + buffer_length(dd));
  clear_counters(dd, locked.data());
  clear_counters(dd, database_row);
  int rc = 0;
  if (!(flags & DBS_AF_NO_COMPARE) && dbs_rows_differ(dd->n_base, locked.data(), database_row, dd->sorted)) {
    dbs_log_debug_printf("\nRow changed by other user (error 201)");
    // This loop serves the log only; the outcome is already known. Each turn compares a single
    // column, by passing a list of length 1 that starts at place i.
    for (int i = 0; i < dd->n_base; i++) {
      const dbs_column *c = dd->sorted[i];
      if (!dbs_rows_differ(1, locked.data(), database_row, dd->sorted + i)) continue;
      dbs_log_debug_printf("\nColumn %s%03d.%s changed:", dd->table_name, int(dd->compnr), c->name);
      if (dbs_log_mode() & DBS_LOG_DEBUG) {
        dbs_log_debug_printf("\nDelayed lock value:");
        dbs_log_value(c->type, locked.data() + c->offset, c->size);
        dbs_log_debug_printf("\nDatabase value:");
        dbs_log_value(c->type, database_row + c->offset, c->size);
      }
    }
    // With this flag a changed row is logged but accepted, and the delete goes on.
    if (flags & DBS_AF_CHANGED_OK) {
      dbs_errno = 0;
    } else {
      dbs_errno = DBS_E_RECORD_CHANGED;
      rc = -1;
    }
  }
  // The caller gets its database row back complete, both when the rows agree and when they differ.
  if (d) std::memcpy(database_row + d->offset, counters, 4);
  if (u) std::memcpy(database_row + u->offset, counters + 4, 4);
  return rc;
}

int do_act_delete(dbs_cursor *c, const uint8_t *row, uint32_t flags, bool allow_cascade) {
  const dbs_dd *dd = c->table->dd;
  Counted counted(21);
  if (plain_tables()) {
    std::memcpy(c->row, row, size_t(dd->row_len));
    int rc = dbs_row_command_with_retry(21, c, 0);
    if (rc < 0 && dbs_errno == DBS_E_NO_RECORD && (flags & DBS_AF_NO_RECORD_OK)) {
      dbs_errno = 0;
      rc = 0;
    }
    return rc;
  }
  if ((flags & DBS_AF_PERMISSION) && dbs_check_permission(row, c, DBS_ACT_DELETE) < 0) return -1;
  std::vector<uint8_t> database(buffer_length(dd));
  dbs_statement *select = nullptr;
  // The row is read with a lock, so that what is compared below is still what the delete removes.
  int rc = read_row(c, row, database.data(), true, &select);
  // The references are searched with the stored row, not with the caller's copy of it.
  if (rc >= 0 && (flags & DBS_AF_RUNTIME_REFS))
    rc = check_runtime_references(c, database.data(), DBS_REF_DELETE, flags, false);
  if (rc >= 0) {
    rc = dbs_changed_row_check(dd, row, database.data(), flags);
    // Only a refusal for references leads to the cascade, and only where the caller allows it.
    // Afterwards the row is read again, since its counter was the reason for the refusal, and the
    // whole check is repeated: a counter still above 0 or a changed row fails as before.
    if (rc < 0 && dbs_errno == DBS_E_REFERENCE && allow_cascade) {
      rc = dbs_cascade_references(c, database.data(), nullptr, flags, DBS_CASCADE_SELF_RESTRICTED, true);
      if (rc >= 0) rc = read_row(c, row, c->row, true, &select);
      if (rc >= 0) {
        std::memcpy(database.data(), c->row, buffer_length(dd));
        rc = dbs_changed_row_check(dd, row, database.data(), flags);
      }
    }
  }
  if (rc >= 0) {
    dbs_statement *st = key_statement(c, DBS_STMT_DELETE, 0, nullptr, 0);
    rc = st ? dbs_exec_with_retry(database.data(), c, st) : -1;
  }
  // The counters follow the stored row's references and are changed only once the row itself is
  // gone.
  if (rc >= 0 && (flags & DBS_AF_COUNTERS)) rc = dbs_update_outgoing_counters(c, database.data(), nullptr, flags);
  // A table row without shadow rows is no error here.
  if (rc >= 0 && dd->n_mlf) {
    rc = dbs_mlf_delete_shadow_rows(c, database.data(), flags);
    if (rc < 0 && dbs_errno == DBS_E_NO_RECORD) rc = 0, dbs_errno = 0;
  }
  // Covers a row that was missing at the first read, went with the cascade, or was gone when the
  // delete ran.
  if (rc < 0 && dbs_errno == DBS_E_NO_RECORD && (flags & DBS_AF_NO_RECORD_OK)) {
    dbs_errno = 0;
    rc = 0;
  }
  return rc;
}

// ---- Update ---------------------------------------------------------------------------------

int do_act_sql_update(dbs_cursor *c, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags) {
  dbs_log_debug_printf("\nfunction : do_act_sql_update");
  const dbs_dd *dd = c->table->dd;
  std::vector<uint8_t> database(buffer_length(dd));
  dbs_statement *select = nullptr;
  // A mere check reads without a lock; a real update holds the row from here until it is written.
  if (read_row(c, old_row, database.data(), !(flags & DBS_AF_CHECK_ONLY), &select) < 0) return -1;
  const dbs_column *u = dd->refcntu;
  // Refcntu only guards the key: with Refcntu = 3 a change of other columns passes, while a
  // changed key is refused with DBS_E_REFERENCE. Bit 0x1 of refcnt_mode turns the check on.
  if ((dd->refcnt_mode & 0x1) && !(flags & DBS_AF_CHECK_ONLY) && u && dbs_part_integer(database.data() + u->offset, 4) != 0 &&
      dbs_key_changed(dd, old_row, new_row)) {
    if (dbs_server->res.enable_refmsg)
      Log_mesg(kSource, __LINE__, "refupd", 0, "Refcntu = %d for %s => can't update",
               int(dbs_part_integer(database.data() + u->offset, 4)), dd->table_name);
    dbs_errno = DBS_E_REFERENCE;
    return -1;
  }
  // The row to write: the database row with the shell's change merged in.
  std::vector<uint8_t> target(new_row, new_row + buffer_length(dd));
  // Three rows meet here: the one the shell read, the stored one and the one the shell wants.
  // Without the comparison the shell's row is the target as it stands.
  if (!(flags & DBS_AF_NO_COMPARE)) {
    std::vector<uint8_t> merged = database;
    char message[256] = "";
    if (dbs_row_changed(dd, old_row, merged.data(), new_row, message) < 0) {
      if (*message) dbs_dub_detail() = message;
      // If the flags tolerate the conflict, the target stays the shell's new row, without the
      // merge.
      if (dbs_tolerate_error(flags) < 0) return -1;
    } else {
      target = merged;
    }
  }
  // A check ends after the conflicts are found and before anything is written.
  if (flags & DBS_AF_CHECK_ONLY) return 0;
  if (dd->n_mlf) return dbs_mlf_sql_update(c, database.data(), old_row, new_row, target.data(), flags);
  // The columns come from the shell's old and new rows, not from the database. If the shell
  // changed b from 2 to 5 while another user set a to 9, only b is written and a stays 9.
  std::vector<dbs_column *> changed = changed_columns(dd, old_row, new_row);
  int rc = 0;
  // Without a changed column there is nothing to set, so no statement is made and the update
  // succeeds.
  if (changed.empty()) {
    dbs_log_debug_printf("\ndo_act_sql_update: update SKIPPED (no net change)");
  } else {
    dbs_statement *st = key_statement(c, DBS_STMT_UPDATE, 0, changed.data(), int(changed.size()));
    // The old row gives the key, so the stored row is found even when the update changes its key;
    // the target gives the values.
    rc = st ? dbs_exec_with_retry(old_row, c, st, target.data()) : -1;
    if (rc < 0 && dbs_tolerate_error(flags) == 0) rc = 0;
  }
  return rc;
}

int do_act_update(dbs_cursor *c, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags) {
  dbs_log_debug_printf("function : do_act_update\n");
  const dbs_dd *dd = c->table->dd;
  Counted counted(23);
  if (plain_tables()) {
    // Both rows travel in one buffer, the old one first: with row_len 100 the new row starts at
    // byte 100 of 200.
    std::vector<uint8_t> both(size_t(dd->row_len) * 2);
    std::memcpy(both.data(), old_row, size_t(dd->row_len));
    std::memcpy(both.data() + dd->row_len, new_row, size_t(dd->row_len));
    return dbs_row_command_with_retry(23, c, 0, both.data());
  }
  // Both rows must be permitted, so a user can neither change a row outside his rights nor move
  // one there.
  if ((flags & DBS_AF_PERMISSION) &&
      (dbs_check_permission(old_row, c, DBS_ACT_UPDATE) < 0 || dbs_check_permission(new_row, c, DBS_ACT_UPDATE) < 0))
    return -1;
  bool work = !(flags & DBS_AF_CHECK_ONLY);
  if (work && (flags & DBS_AF_COUNTERS) && check_and_update_reference(c, old_row, new_row, DBS_REF_UPDATE, flags) < 0)
    return -1;
  // The run-time references are searched only when the key changes.
  if (work && (flags & DBS_AF_RUNTIME_REFS) && dbs_key_changed(dd, old_row, new_row) &&
      check_runtime_references(c, old_row, DBS_REF_UPDATE, flags, false) < 0)
    return -1;
  int rc = do_act_sql_update(c, old_row, new_row, flags);
  if (rc < 0 && dbs_errno == 107) {
    const dbs_index *primary = dbs_find_index_by_number(dd, 1);
    char detail[2048];
    // The detail names the first key part only, though the value text is made from the whole
    // index; snprintf cuts it to the buffer.
    std::snprintf(detail, sizeof detail, "primary key: %s ; value %s",
                  primary && primary->n_parts ? primary->parts[0]->name : "?", dbs_index_key_text(old_row, dbs_find_index_by_number(dd, 1)).c_str());
    dbs_dub_detail() = detail;
  }
  return rc;
}

// ---- Clear with references ------------------------------------------------------------------

int dbs_clear_table_with_references(dbs_cursor *c, int action, uint32_t flags) {
  dbs_session *s = c->table->session;
  dbs_dd *dd = c->table->dd;
  // Does nothing for a plain clear. For a drop it first commits an open transaction and clears the
  // session's transaction flags, and a failed commit leaves the table in place.
  auto drop = [&] {
    if (action != DBS_DUB_CLEAR_DROP) return 0;
    if (s->status & (DBS_TRANS_STARTED | DBS_TRANS_TABLE_LOCK)) {
      if (dbs_transaction_event(DBS_TRANS_COMMIT, s) < 0) return -1;
      s->status &= ~uint32_t(DBS_TRANS_FLAGS);
    }
    int32_t argument = 0;
    return dbms_exec_table(c, DBS_T_DROP_TABLE, &argument);
  };
  if (plain_tables()) return drop();
  // Self-references checked at run time on update are off while the rows go.
  std::vector<dbs_reference *> switched;
  for (int i = 0; i < dd->n_incoming; i++) {
    // Taken by reference, because the flag is set in the shared definition itself and the address
    // is kept to reset it.
    dbs_reference &r = dd->incoming[i];
    if (r.names && std::strncmp(r.names, dd->table_name, 8) == 0 && dbs_ref_on_update(r.kind) == 4 &&
        !(r.kind & DBS_REF_OFF)) {
      // Only references that were on are remembered, so one that was off before stays off
      // afterwards.
      r.kind |= DBS_REF_OFF;
      switched.push_back(&r);
    }
  }
  int rc = 0;
  dbs_statement *st = dbs_statement_get(c, DBS_STMT_SELECT, DBS_SO_ALL | DBS_SO_LOCK, nullptr, 0, nullptr, 0);
  std::vector<std::vector<uint8_t>> rows;
  if (!st || dbs_exec_with_retry(nullptr, c, st) < 0) {
    rc = -1;
  } else {
    // All rows are read before the first goes, so that the deletes do not move under the select.
    std::vector<uint8_t> row(buffer_length(dd));
    while ((rc = dbs_fetch_with_retry(row.data(), c, st)) >= 0) rows.push_back(row);
    // The fetch loop ends only with a failure. The end of the rows is the normal one and becomes
    // success; any other error keeps rc negative, so no row is deleted.
    if (dbs_errno == 110 || dbs_errno == DBS_E_NO_RECORD) rc = 0, dbs_errno = 0;
    int32_t kept = dbs_errno;
    dbs_stmt_break(st);
    dbs_errno = kept;
  }
  // A row read before may be gone since with a cascade of an earlier one (rows of the table that
  // refer to each other).
  for (size_t i = 0; rc >= 0 && i < rows.size(); i++) {
    // Deletes with cascade, one row at a time; the first real error stops the loop and also
    // prevents the drop.
    rc = dbs_delete_with_references(flags, c, rows[i].data(), true);
    if (rc < 0 && dbs_errno == DBS_E_NO_RECORD) rc = 0, dbs_errno = 0;
  }
  if (rc >= 0) rc = drop();
  // Must run on success and failure alike: do not add a return between the switching off and this
  // line.
  for (dbs_reference *r : switched) r->kind &= uint16_t(~DBS_REF_OFF);
  return rc;
}

// ---- One DUB entry --------------------------------------------------------------------------

int dbs_do_dub_action(dbs_session *s, dbs_cursor *c) {
  if (s->status & DBS_TRANS_READ_ONLY) {
    dbs_errno = DBS_E_READ_ONLY;
    return -1;
  }
  dbs_session_table *t = c->table;
  dbs_dd *dd = t->dd;
  dbs_dub *dub = dbs_table_dub(t);
  // The entry must at least hold its header up to DBS_DUB_ROW, since the action and the flags are
  // read from it next.
  if (!dub || dub->entry.size() < size_t(DBS_DUB_ROW)) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  int32_t action = dbs_part_integer(dub->entry.data() + DBS_DUB_ACTION, 4);
  uint32_t flags = uint32_t(dbs_part_integer(dub->entry.data() + DBS_DUB_FLAGS, 4));
  // A drop in shared dictionary mode only opens the cursor. It needs no transaction of its own, as
  // the drop would commit it at once.
  bool start = !(action == DBS_DUB_CLEAR_DROP && plain_tables());
  if (dbs_prepare_cursor(s, c, start) < 0) return -1;
  s->status |= DBS_TRANS_UPDATED;
  // An entry may carry less than a full row; the rest of the buffer is zero.
  RowBuffer row(buffer_length(dd), dub->entry.data() + DBS_DUB_ROW, dub->entry.size() - DBS_DUB_ROW);
  // Text left by an earlier entry would otherwise end up in this one's error record.
  dbs_dub_detail().clear();
  int rc = 0;
  bool listed = true;
  switch (action) {
    case DBS_DUB_INSERT: rc = do_act_insert(c, row.data(), flags); break;
    case DBS_DUB_DELETE: rc = do_act_delete(c, row.data(), flags, true); break;
    // Puts the old row in the cursor, where a following update or complex update entry takes it
    // from: the order of the entries matters.
    case DBS_DUB_LOAD: std::memcpy(c->row, row.data(), size_t(dd->row_len)); break;
    case DBS_DUB_UPDATE: {
      // Copied out first, because the cursor's row is a work area that the action may overwrite.
      std::vector<uint8_t> old(c->row, c->row + buffer_length(dd));
      rc = do_act_update(c, old.data(), row.data(), flags);
      break;
    }
    case DBS_DUB_COUNTERS: rc = dbs_apply_counter_row(c, row.data()); break;
    case DBS_DUB_COMPLEX_DELETE: rc = dbs_delete_with_references(flags, c, row.data(), true); break;
    case DBS_DUB_COMPLEX_UPDATE: {
      std::vector<uint8_t> old(c->row, c->row + buffer_length(dd));
      rc = do_act_complex_update(flags, c, row.data(), old.data(), 1);
      break;
    }
    case DBS_DUB_NOTHING: break;
    case DBS_DUB_CLEAR:
    case DBS_DUB_CLEAR_DROP: {
      rc = dbs_clear_table_with_references(c, action, flags);
      // An unbuffered clear ends its own transaction, by commit or abort. A drop needs this only
      // after a failure, since it commits before it drops.
      bool ends = (action == DBS_DUB_CLEAR && (flags & DBS_AF_UNBUFFERED)) || (action == DBS_DUB_CLEAR_DROP && rc < 0);
      if (ends && (s->status & (DBS_TRANS_STARTED | DBS_TRANS_TABLE_LOCK))) {
        int32_t kept = dbs_errno;
        int end = dbs_transaction_event(rc < 0 ? DBS_TRANS_ABORT : DBS_TRANS_COMMIT, s);
        s->status &= ~uint32_t(DBS_TRANS_FLAGS);
        // After an abort the error of the clear is the one reported; after a successful clear a
        // failed commit makes the entry fail.
        if (rc < 0) dbs_errno = kept;
        else if (end < 0) rc = -1;
      }
      flags &= ~DBS_AF_UNBUFFERED;
      break;
    }
    case DBS_DUB_REPAIR_MLF:
      // Its report is the block's error record in every case (the flags are its group and mode).
      do_act_repair_mlf(c, flags);
      // This case leaves before the common end below, so it clears the table lock flag itself.
      s->status &= ~uint32_t(DBS_TRANS_TABLE_LOCK);
      return -1;
    default:
      // A code no action has fails; it is no success.
      listed = false;
      rc = -1;
      dbs_errno = DBS_E_ILLEGAL_STATE;
      dbs_mesg_begin("DUB action", kSource, __LINE__);
      dbs_mesg_append("\nUnknown action %d in the buffered updates of %s%03d", int(action), dd->table_name,
                      int(dd->compnr));
      dbs_mesg_flush(kSource, __LINE__);
  }
  s->status &= ~uint32_t(DBS_TRANS_TABLE_LOCK);
  if (rc >= 0) return 0;
  if (listed && dbs_tolerate_error(flags) == 0) return 0;
  dbs_dub_error &record = dbs_dub_error_record();
  // A direct call with no detail and an empty record returns the plain dbs_errno, without a
  // record.
  if ((flags & DBS_AF_DIRECT) && record.code == 0 && record.text.empty() && dbs_dub_detail().empty()) return -1;
  if (!dbs_dub_detail().empty()) record.text = dbs_dub_detail();
  // A code set deeper down is kept with its table; otherwise the record is filled from dbs_errno,
  // which must happen before that is replaced below.
  if (record.code == 0) {
    record.code = dbs_errno;
    std::snprintf(record.table, sizeof record.table, "%.8s", dd->table_name);
    record.company = dd->compnr;
  }
  // Company -1 marks the record of a direct call.
  if (flags & DBS_AF_DIRECT) record.company = -1;
  // The caller sees one general code for a failed entry and finds the cause in the record.
  dbs_errno = DBS_E_BUFFERED_UPDATE;
  return -1;
}
