// Row actions: `vdb_row_action` on a table handle for a company, the checks of the cursor state
// before a command, the delayed form of reads on a locked table, changes handed to the buffered
// updates, the read by primary key (EXE_ROW_CNTR) and the cursor state word after a command.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_bytes.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_clock.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_refint.h"
#include "dbc/vdb_ssts.h"

namespace {

// Takes a row command from a table handle through state checks to the driver, the buffered updates
// or the statements, and brings the result back into the caller's variables. vdb_row_action finds
// the company's cursor and calls run, which moves variables into the row, checks position and
// lock, and calls execute. Changes are queued with their reference work; equal reads on the
// primary key use one direct request, and other reads go to the statement layer. The cursor's
// extra record keeps the state word and the old row image, which later updates depend on.
const char kSource[] = "dbc/vdb_rowact.cpp";

// One text for the whole process; the pointer vdb_detail_text gives is good until the text is next
// changed.
std::string detail;

const char *table_name(const vdb_table *h) { return h && h->table ? h->table->name : "<Unknown table name>"; }

// The slots of a handle as the row conversion takes them.
std::vector<dd_req_column> req_columns(const vdb_table *h) {
  std::vector<dd_req_column> out;
  for (int i = 0; i < h->nslots; i++) {
    const vdb_column_slot &s = h->slots[i];
    // The company slot is not a row column; vdb_row_action fills it itself at the end.
    if (i == h->company_slot) continue;
    const dd_column *col = nullptr;
    // A slot knows its column by offset alone. Combined columns are passed over, since one may
    // start at the same offset as a plain column. A slot without a match is left out of the
    // conversion.
    for (int k = 0; k < h->table->ncolumns && !col; k++) {
      const dd_column *c = &h->table->columns[k];
      if (c->offset == s.offset && c->type != DD_COMBINED) col = c;
    }
    if (!col) continue;
    dd_req_column r{};
    r.var = s.buffer;
    r.var_size = s.length;
    r.offset = s.offset;
    r.var_type = s.request_class <= DD_DOUBLE ? s.request_class : uint8_t(6);
    r.col_type = s.column_class;
    r.count = s.elements ? s.elements : 1;
    // The size of one element: a column of 30 bytes with depth 3 gives 10, and depth 0 or 1 gives
    // the whole size.
    r.col_size = uint16_t(col->size / (col->depth > 1 ? col->depth : 1));
    r.digits = s.diga;
    out.push_back(r);
  }
  return out;
}

bool locking(uint32_t flags) { return flags & DB_CMD_LOCKS; }

}  // namespace

int vdb_read_by_key(vdb_cursor *c, int mode) {
  vdb_session *s = c->read->entry->session;
  // Changes still waiting are sent first, so the driver reads the row as this session has left it.
  if (dbc_flush_updates(s) != 0) return -1;
  // A cursor without a handle takes its table from its read statement.
  const dd_table *t = c->handle ? c->handle->table : c->read->entry->instance->table;
  const dd_key *key = get_dd_key(t, 1);
  if (!key) {
    Log_mesg(kSource, __LINE__, "Key description", 0, "Get key description failed");
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  unsigned char buf[1024];
  // The key is built from the cursor's row, so the key fields must be in c->row before the call.
  unsigned char *end = dd_key_build(buf, c->row, key->parts, int(sizeof buf));
  // One message is made per session at first use and kept for later reads.
  if (!s->key_read) s->key_read = new dbc_message;
  dbc_message &m = *s->key_read;
  m.request.type = DBP_EXE_ROW_CNTR;
  DbpRowCntrRequest &r = m.request.row_cntr;
  r.session = s->id;
  // vdb_wire_table_name writes no further than its terminator, so the rest of the field is cleared
  // here.
  std::memset(r.table, 0, sizeof r.table);
  vdb_wire_table_name(r.table, t);
  r.company = c->company;
  r.read_mode = mode;
  r.key.assign(buf, end);  // every field set: the key's buffer stays from one read to the next
  if (vdb_traced(VDB_TRACE_PROTOCOL))
    vdb_trace("-> EXE_ROW_CNTR on cursor %p (%s%03d) arg : %lu\n", static_cast<void *>(c), t->name, int(c->company),
              static_cast<unsigned long>(mode));
  if (dbc_request_dd(s->server, s, &m) != 0) {
    vdb_trace("<- EXE_ROW_CNTR failed errno %d\n", int(vdb_errno));
    return -1;
  }
  if (vdb_traced(VDB_TRACE_PROTOCOL)) vdb_trace("<- EXE_ROW_CNTR ok\n");
  const std::vector<uint8_t> &row = m.reply.row_cntr.row;
  if (vdb_traced(VDB_TRACE_DUMP)) {
    if (row.empty()) std::fprintf(stderr, "No row\n");
    else row_dump(t, row.data(), "Rcvd row : ");
  }
  // No more than real_len bytes are copied, so the lock id stored at that offset survives a longer
  // reply; a shorter one leaves the end of the row as it was.
  size_t n = row.size() < size_t(t->real_len) ? row.size() : size_t(t->real_len);
  if (n) std::memcpy(c->row, row.data(), n);  // the checks of the driver answer without a row
  return 0;
}

namespace {

int read_by_key(vdb_cursor *c, int mode) { return vdb_read_by_key(c, mode); }

// A counter change of a reference cursor's row (refcnt(bfrd)): the row's key with the two
// counters as twice the change, which the option bits choose.
int buffer_refcnt(vdb_cursor *c, uint32_t options) {
  const dd_table *t = c->primary->entry->instance->table;
  if (!t->refcnt_d || !t->refcnt_u) {
    Log_mesg(kSource, __LINE__, "Reference", 0, "No reference counter(s) in table %s", t->name);
    vdb_errno = VDB_E_REF_COUNTER;
    return -1;
  }
  // REF_CNT_ADD with REF_CNT_DELETE alone gives 2 in the delete counter and 0 in the update
  // counter; with REF_CNT_SUB it is -2.
  int step = (options & REF_CNT_ADD) ? 2 : (options & REF_CNT_SUB) ? -2 : 0;
  // The changes are written into a copy, so the cursor's own row keeps its real counter values.
  std::vector<unsigned char> row(c->row, c->row + t->int_len);
  al_put_be(row.data() + t->refcnt_d->offset, 4, uint32_t((options & REF_CNT_DELETE) ? step : 0));
  al_put_be(row.data() + t->refcnt_u->offset, 4, uint32_t((options & REF_CNT_UPDATE) ? step : 0));
  return vdb_buffer_action(c, BUF_REFRESH, options, row.data(), false);
}

// The change commands: the record handed to the buffered updates.
int buffer_change(vdb_cursor *c, int code, uint32_t options) {
  // Returns 0 when the record and its reference work are queued. The order matters: permission,
  // stamp, reference checks, the record itself, then the counters.
  vdb_cursor_extra *x = vdb_extra(c);
  if (!x) return -1;
  const dd_table *t = c->handle->table;
  uint32_t passed = options;
  auto trailer_id = [&] {
    // The delayed-lock id of the current row goes to the driver in the row's trailer.
    uint32_t id = x->old_row ? al_get_be(x->old_row + t->real_len, 4) : 0;
    al_put_be(c->row + t->real_len, 4, id);
  };
  // The role permission of the buffered action (a user of type 'S' may do everything).
  int permission = code == DB_DELETE || code == DB_DELETE_DELAYED || code == DB_DELETE_51 ? BFRD_DELETE
                   : code == DB_INSERT || code == DB_INSERT_51                         ? BFRD_INSERT
                   : code == DB_REPAIR_MLF                                    ? BFRD_REPAIR
                                                                              : BFRD_UPDATE;
  if (code == DB_REFCNT_51) {
    // A counter change skips the permission check, the stamp and the reference work that the other
    // changes go through.
    if (buffer_refcnt(c, options) != 0) return -1;
    c->primary->entry->session->updated = 1;
    return 0;
  }
  if (vdb_action_check(t, c->row, permission, c->company, c->mapped) != 0) return -1;
  // The transaction's stamp goes into the table's stamp column.
  vdb_transaction *trans = c->primary->entry->session->trans;
  if (t->rcd_utc && !(options & ROW_OPT_NO_STAMP) && code != DB_DELETE && code != DB_DELETE_DELAYED && code != 61) {
    // The time is taken at the first stamped change and kept in the transaction, so later rows of
    // it carry the same stamp.
    if (!trans->stamp) trans->stamp = al_time_now();
    al_put_be(c->row + t->rcd_utc->offset, 4, uint32_t(trans->stamp));
  }
  // The references: the driver's bits or the shell's checks before, its counters after.
  int buffered = code == DB_DELETE || code == DB_DELETE_DELAYED || code == 61     ? BFRD_DELETE
                 : code == DB_INSERT || code == 62                               ? BFRD_INSERT
                 : code == DB_UPDATE || code == DB_UPDATE_DELAYED || code == 63 ? BFRD_UPDATE
                                                                                 : 0;
  // Without a saved image the current row serves as the old one.
  const unsigned char *old = x->old_row ? x->old_row : c->row;
  // This is a first choice; vdb_ref_before gets the address of the kind and the options and may
  // change both before the record is queued.
  int kind = buffered == BFRD_DELETE ? BUF_DELETE : BUF_UPDATE_NEW;
  if (buffered && vdb_ref_before(c, buffered, old, c->row, &passed, &kind) != 0) return -1;
  int rc = 0;
  switch (code) {
    case DB_DELETE: case DB_DELETE_DELAYED:
      trailer_id();
      rc = vdb_buffer_action(c, kind, passed, c->row, false);
      break;
    case DB_UPDATE: case DB_UPDATE_DELAYED: case DB_CHECK_ROW_CHANGED: {
      trailer_id();
      // The caller's options are replaced here, and `buffered` is 0 for this code, so no reference
      // work is done for it.
      if (code == DB_CHECK_ROW_CHANGED) passed = 0x20001;
      // An update is queued as two records, the old image and then the new one. The new one is not
      // queued when the old one fails.
      rc = vdb_buffer_action(c, BUF_UPDATE_OLD, passed, old, false);
      if (rc == 0) rc = vdb_buffer_action(c, kind, passed, c->row, false);
      break;
    }
    case DB_INSERT: case 62: rc = vdb_buffer_action(c, BUF_INSERT, passed, c->row, false); break;
    // Unlike the plain delete, this code leaves the trailer of the row as it is, as does 63 below.
    case 61: rc = vdb_buffer_action(c, kind, passed, c->row, false); break;
    case 63:
      rc = vdb_buffer_action(c, BUF_UPDATE_OLD, passed, old, false);
      if (rc == 0) rc = vdb_buffer_action(c, kind, passed, c->row, false);
      break;
    case DB_REPAIR_MLF: rc = vdb_buffer_action(c, BUF_REPAIR, passed, c->row, true); break;
    default:
      vdb_errno = VDB_E_ILLEGAL_STATE;
      Log_mesg(kSource, __LINE__, "Row action", 0, "No buffered form of %s on '%s'", command_name(code), t->name);
      return -1;
  }
  c->primary->entry->session->updated = 1;
  if (rc == 0 && buffered) rc = vdb_ref_after(c, buffered, old, c->row, passed);
  return rc;
}

// Executes a command on the cursor's row: 0 or -1.
int execute(vdb_cursor *c, int code, uint32_t flags, uint32_t options) {
  const dd_table *t = c->handle->table;
  // Bad values are refused before anything is sent or queued, as long as the checks are switched
  // on.
  if ((flags & DB_CMD_SENDS_ROW) && dd_checks_on() && dd_first_bad_column(t, c->row)) {
    vdb_errno = VDB_E_OUT_OF_RANGE;
    return -1;
  }
  if (vdb_command_changes(code, flags)) {
    // The plain changes go to the driver at once and meet their errors here; the second set
    // (61 to 64) keeps the caller's options and waits for the next flush.
    if (code == DB_DELETE || code == DB_INSERT || code == DB_UPDATE || code == DB_DELETE_DELAYED ||
        code == DB_UPDATE_DELAYED)
      options |= ROW_OPT_UNBUFFERED;
    if (buffer_change(c, code, options) != 0) return -1;
    if (c->actions->ssts) ssts_row_action(c, 2, code);  // a cursor without statements has nothing to follow
    return 0;
  }
  if (code == DB_LOCK_REF) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    Log_mesg(kSource, __LINE__, "Row action", 0, "%s on '%s' needs the reference checks", command_name(code), t->name);
    return -1;
  }
  // An equal read on the primary key needs no statement and goes out as one request. The read mode
  // is 1 for the locked form and 0 for the others.
  if (c->key == 1 && (code == DB_EQ || code == DB_EQ_LOCKED || code == DB_EQ_DELAYED || code == DB_CURR_DELAYED)) {
    if (read_by_key(c, code == DB_EQ_LOCKED ? 1 : 0) != 0) return -1;
    if (code == DB_EQ_LOCKED || code == DB_EQ_DELAYED || code == DB_CURR_DELAYED) {
      int32_t id = dlock_put_current(0, c);
      if (id < 0) return -1;
      // The id is put behind the row data, where a later update or delete finds it through the old
      // image.
      al_put_be(c->row + t->real_len, 4, uint32_t(id));
    }
    if (c->actions->ssts) ssts_row_action(c, 2, code);
    return 0;
  }
  // Here the statements run the read themselves; the calls with 2 above tell them of a command
  // already done.
  return ssts_row_action(c, 1, code) == 0 ? 0 : -1;
}

// The three code ranges are brought to one base number: codes 5, 6, 33 and 53 all give 3.
bool is_positioned_read(int code) {
  int base = code > 50 ? code - 50 : code > 30 ? code - 30 : (code + 1) / 2;
  if (code > 30 && code <= 40) return base == 3 || base == 4 || base == 8;  // next, prev, curr (delayed)
  if (code > 50) return base == 3 || base == 4 || base == 8;
  return base == 3 || base == 4 || base == 8;
}

// Runs a command on a company cursor: 0 or -1.
int run(vdb_cursor *c, int code, uint32_t options) {
  if (!vdb_logged_on()) {
    vdb_errno = VDB_E_NOT_LOGGED_ON;
    return -1;
  }
  if (vdb_check_cursor(c) != 0) return -1;
  vdb_cursor_extra *x = vdb_extra(c);
  if (!x) return -1;
  vdb_table *h = c->handle;
  const dd_table *t = h->table;
  // A command word of 0 means that the code is not a known command.
  uint32_t flags = vdb_command_word(code);
  if (!flags) {
    vdb_errno = VDB_E_ILLEGAL_ARGUMENT;
    return -1;
  }
  if (((flags & DB_CMD_NEEDS_CURRENT) && !(x->state & CUR_RECORD)) ||
      ((flags & DB_CMD_NEEDS_POSITION) && !(x->state & CUR_POSITION))) {
    vdb_errno = VDB_E_NO_CURRENT;
    return -1;
  }
  std::vector<dd_req_column> slots = req_columns(h);
  // With no bound slots nothing is moved, and the row is used as the caller filled it through
  // vdb_row_buffer.
  if (!slots.empty() && vars_to_row(int(slots.size()), c->row, slots.data()) != 0) return -1;
  if (code <= 30 && (flags & (DB_CMD_UPDATE | DB_CMD_DELETE))) {
    if ((x->state & CUR_TABLE_LOCKED) && !(x->state & CUR_LOCKED)) {
      // A delayed lock of the current row stands in for the record lock.
      if (read_by_key(c, 0) == 0) {
        int32_t id = dlock_put_current(0, c);
        if (id > 0) al_put_be(c->row + t->real_len, 4, uint32_t(id));
        // The id must be in the row before this copy, because trailer_id later takes it from
        // old_row.
        if (x->old_row) std::memcpy(x->old_row, c->row, size_t(t->int_len));
      }
      // The read has overwritten the row, so the caller's new values are put in again.
      if (!slots.empty()) vars_to_row(int(slots.size()), c->row, slots.data());
    }
    // Neither a record lock nor a table lock is held, so the change is refused before anything is
    // sent.
    if (!(x->state & CUR_LOCKED) && !(x->state & CUR_TABLE_LOCKED)) {
      vdb_trace("%s: record not locked\n", command_name(code));
      vdb_errno = VDB_E_NOT_LOCKED;
      return -1;
    }
  }
  if (code < 31 && code <= 20 && !(flags & DB_CMD_LOCKS) && (x->state & CUR_TABLE_LOCKED)) {
    // On a locked table a plain read becomes its delayed form: codes 7 and 8 both give 34. The
    // flags are read again because they belong to the new code.
    code = 30 + (code + 1) / 2;
    flags = vdb_command_word(code);
  }
  int rc = execute(c, code, flags, options);
  if (rc != 0) {
    int e = vdb_errno;
    // The caller may declare three errors acceptable. A missing record returns at once with the
    // state cleared, since there is no row to hand over; the other two go on as success.
    if ((e == 100 && (options & ROW_OPT_DUPLICATE_OK)) || (e == 111 && (options & ROW_OPT_NO_RECORD_OK)) ||
        (e == 201 && (options & ROW_OPT_CHANGED_OK))) {
      vdb_errno = 0;
      rc = 0;
      if (e == 111) {
        x->state &= ~(CUR_RECORD | CUR_POSITION | CUR_LOCKED);
        return 0;
      }
    }
  }
  bool read = (code >= 1 && code <= 20) || (code >= 31 && code <= 40) || (code >= 51 && code <= 60);
  if (rc == 0 && (flags & DB_CMD_RETURNS_ROW) && read) {
    if (!slots.empty()) row_to_vars(int(slots.size()), c->row, slots.data());
    // The row as read becomes the old image that the next update or delete sends.
    if (x->old_row) std::memcpy(x->old_row, c->row, size_t(t->int_len));
  }
  if (read) {
    // A failed read loses the record and position, except after a permission error or when next,
    // prev or curr meets a locked record; then the caller can try again from the same place.
    if (rc == 0) x->state |= CUR_RECORD | CUR_POSITION;
    else if (vdb_errno != VDB_E_PERMISSION && !(is_positioned_read(code) && vdb_errno == VDB_E_RECORD_LOCKED))
      x->state &= ~(CUR_RECORD | CUR_POSITION);
  } else if (rc == 0 && (code == DB_DELETE || code == DB_DELETE_DELAYED || code == 61)) {
    // CUR_POSITION is left alone, so commands that need a position but no current record still
    // pass the check in run.
    x->state &= ~CUR_RECORD;
  } else if (rc == 0 && (flags & DB_CMD_UPDATE)) {
    x->state |= CUR_RECORD | CUR_POSITION;
    if (x->old_row) std::memcpy(x->old_row, c->row, size_t(t->int_len));
  }
  // A lock lasts until the next command: one that does not lock, or that fails, clears the bit.
  // DB_INSERT and DB_CHECK_ROW_CHANGED leave it as it was.
  if (rc == 0 && locking(flags)) x->state |= CUR_LOCKED;
  else if (code != DB_INSERT && code != DB_CHECK_ROW_CHANGED) x->state &= ~CUR_LOCKED;
  return rc;
}

}  // namespace

void vdb_wire_table_name(char *out, const dd_table *t) {
  // A table of the new dictionary (its ".new" objects) goes to the driver with a capital letter.
  size_t length = strnlen(t->name, DBP_TABLE_MAX);
  std::memcpy(out, t->name, length);
  out[length] = '\0';
  // With DDM_NEW set and DDM_NORMAL not, "ttadv300" goes out as "Ttadv300".
  if ((t->mode & (DDM_NEW | DDM_NORMAL)) == DDM_NEW && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 32);
}

const char *vdb_detail_text() { return detail.c_str(); }
void vdb_set_detail_text(const char *text) {
  if (!text || !*text) detail.clear();  // every row action starts so
  else detail = text;
}

// The record is hung on the cursor only after both allocations succeeded. A cursor without a
// primary statement gets no old_row, which is why users of the field test it for null.
vdb_cursor_extra *vdb_extra_make(vdb_cursor *c) {
  auto *x = static_cast<vdb_cursor_extra *>(al_alloc(int32_t(sizeof(vdb_cursor_extra)), AL_FREEABLE | AL_ZERO | AL_DEFAULT));
  if (!x) {
    vdb_errno = VDB_E_MEMORY;
    return nullptr;
  }
  const dd_table *t = c->primary ? c->primary->entry->instance->table : nullptr;
  if (t) {
    x->old_row = static_cast<unsigned char *>(al_alloc(t->int_len + 2, AL_FREEABLE | AL_ZERO | AL_DEFAULT));
    if (!x->old_row) {
      al_free(x);
      vdb_errno = VDB_E_MEMORY;
      return nullptr;
    }
  }
  c->actions = x;
  return x;
}

void vdb_cursor_extra_free(vdb_cursor *c) {
  if (!c->actions) return;
  // These three work on the cursor while its extra record is still there, so they must run before
  // it is freed. The null set at the end makes a second call harmless.
  dlock_free(c);
  vdb_ref_state_free(c);
  ssts_free_all(c);
  if (c->actions->old_row) al_free(c->actions->old_row);
  al_free(c->actions);
  c->actions = nullptr;
}

// The buffer belongs to the cursor, and the caller must not free it.
unsigned char *vdb_row_buffer(vdb_table *handle, int company) {
  vdb_cursor *c = handle ? vdb_handle_cursor(handle, company) : nullptr;
  return c ? c->row : nullptr;
}

uint32_t vdb_cursor_state(vdb_table *handle, int company) {
  if (!handle) return 0;
  if (company == 65535) company = handle->company;
  // Walks the cursors the handle already has, so asking for a state makes none; a company without
  // one gives 0.
  for (vdb_cursor *c = handle->cursors; c; c = c->next_company)
    if (c->company == company) return c->actions ? c->actions->state : 0;
  return 0;
}

int vdb_row_action(vdb_table *handle, int options, int company, int command) {
  detail.clear();
  if (!handle || !handle->table) {
    vdb_errno = VDB_E_BAD_CURSOR;
    return -1;
  }
  // 65535 stands for the handle's own company. If that is 65535 too, no company is known and the
  // action is refused.
  if (company == 65535) company = handle->company;
  if (company == 65535 || company < 0 || company > 999) {
    Log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", company, command_name(command),
             table_name(handle));
    vdb_errno = VDB_E_COMPNR;
    return -1;
  }
  vdb_cursor *c = vdb_handle_cursor(handle, company);
  if (!c) return -1;
  vdb_transaction *t = handle->trans;
  if (t) {
    // The error of an earlier action is dropped first, so a number found after run belongs to this
    // one.
    if (t->error.extra) al_free(t->error.extra);
    t->error = vdb_update_error{};
    t->error.company = 65535;
  }
  int rc = run(c, command, uint32_t(options));
  // The general buffered-update error is replaced by the number recorded for the change that
  // failed.
  if (rc != 0 && vdb_errno == VDB_E_BUFFERED_UPDATE && t && t->error.number) vdb_errno = t->error.number;
  // For a command that works on the current row, a missing record means that there is no current
  // one.
  if (rc != 0 && vdb_errno == VDB_E_NO_RECORD && (vdb_command_word(command) & DB_CMD_NEEDS_CURRENT))
    vdb_errno = VDB_E_NO_CURRENT;
  const dd_table *tt = handle->table;
  if (handle->company_slot >= 0) {
    const vdb_column_slot &s = handle->slots[handle->company_slot];
    // The company goes to the caller's variable after a failed action too. It is written as 2 or 4
    // bytes, and a shorter variable is left alone.
    if (s.request_class == DD_SHORT && s.length >= 2) {
      int16_t v = int16_t(company);
      std::memcpy(s.buffer, &v, 2);
    } else if (s.length >= 4) {
      int32_t v = company;
      std::memcpy(s.buffer, &v, 4);
    }
  } else {
    vdb_set_row_compnr(tt, c->row, company);
  }
  return rc;
}
