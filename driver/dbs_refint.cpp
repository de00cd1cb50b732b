// Reference integrity, the parent side: a new or changed reference must point at an existing
// row, whose reference counters the driver keeps (counter rows of 2 x delta, an odd value set
// absolutely); the sides, keys and companies of a reference; the other table of a reference;
// the caches of internal selects per session. The referencing side (run-time checks, cascades,
// nullification) is driver/dbs_refint_cascade.cpp.
#include "driver/dbs_refint.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"
#include "driver/dbs_refint_int.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_update.h"
#include "driver/dbs_road.h"

namespace refint {

// While this is set, a reference with the same names is passed over by the counter updates and the
// parent checks in this file; null means none is passed over.
const dbs_reference *under_work = nullptr;
int depth = 0;

namespace {
const char kSource[] = "dbs_refint";
}

// ---- Sides and keys --------------------------------------------------------------------------

void Side::take(void *column, uint32_t state) {
  // A column may span several neighbouring entries of the column array, each but the last flagged
  // DBS_COL_CONT. All of them are taken: entries of 4, 4 and 2 bytes add three columns and 10 to
  // the length. The run must end with an unflagged entry, or the walk leaves the array.
  auto expand = [&](dbs_column *c) {
    for (dbs_column *p = c;; p++) {
      columns.push_back(p);
      length += p->size;
      if (!(p->flags & DBS_COL_CONT)) break;
    }
  };
  // A missing column, like a state that is neither single nor combined, leaves the side empty with
  // length 0, which sides_agree later refuses.
  if (!column) return;
  if (state == DBS_REF_COMBINED) {
    auto *cc = static_cast<dbs_combined_column *>(column);
    for (int i = 0; i < cc->n_parts; i++) expand(cc->parts[i]);
  } else if (state == DBS_REF_SINGLE) {
    expand(static_cast<dbs_column *>(column));
  }
}

// Joins the column bytes in the order of the side, wherever they lie in the row. This makes a key
// independent of the table: a key of the referencing row can be scattered into a row of the
// referenced table, whose offsets differ.
std::vector<uint8_t> Side::key(const uint8_t *row) const {
  std::vector<uint8_t> key;
  key.reserve(size_t(length));
  for (const dbs_column *c : columns) key.insert(key.end(), row + c->offset, row + c->offset + c->size);
  return key;
}

// The reverse of key(): the bytes go to the offsets of this side's columns and the rest of the row
// stays untouched. It stops at the first column the key cannot fill whole, so a short key is not
// read past its end.
void Side::scatter(const std::vector<uint8_t> &key, uint8_t *row) const {
  size_t at = 0;
  for (const dbs_column *c : columns) {
    if (at + size_t(c->size) > key.size()) break;
    std::memcpy(row + c->offset, key.data() + at, size_t(c->size));
    at += size_t(c->size);
  }
}

// The length is tested first, because the key test walks all the columns and would read beyond a
// key that is too short.
bool Side::filled(const std::vector<uint8_t> &key) const {
  return int(key.size()) >= length && dbs_key_is_filled(key.data(), columns.data(), int(columns.size())) != 0;
}

std::string Side::text(const std::vector<uint8_t> &key) const {
  int end = 0;
  for (const dbs_column *c : columns) end = std::max(end, c->offset + c->size);
  // A scratch row just long enough for the furthest column, plus one byte so that it is not empty
  // for a side without columns. The key is laid out in it because dbs_index_key_text takes a row
  // and an index, and the index is made up from this side's columns.
  std::vector<uint8_t> row(size_t(end) + 1);
  scatter(key, row.data());
  dbs_index parts{};
  parts.parts = const_cast<dbs_column **>(columns.data());
  parts.n_parts = int16_t(columns.size());
  return dbs_index_key_text(row.data(), &parts);
}

Side own_side(const dbs_reference &r) {
  Side s;
  s.take(r.own, r.own_state);
  return s;
}
Side target_side(const dbs_reference &r) {
  Side s;
  s.take(r.target, r.state);
  return s;
}
Side key_side(const dbs_reference &r) { return target_side(r); }
Side referencing_side(const dbs_reference &r) { return own_side(r); }

// The pair holds two names of up to eight characters, the second starting at byte 9. The precision
// of 8 stops each at its field, so the result has at most 17 characters and fits the buffer.
std::string pair_name(const char *pair) {
  char text[20];
  std::snprintf(text, sizeof text, "%.8s.%.8s", pair, pair + 9);
  return text;
}

std::vector<uint8_t> row_buffer(const dbs_dd *dd) {
  // The longer of the two lengths is taken, so the buffer serves both uses of the row. Text
  // columns start as blanks and the others as zero bytes.
  int length = dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len;
  std::vector<uint8_t> row(size_t(length) + 1);
  for (int i = 0; i < dd->n_columns; i++) {
    const dbs_column &c = dd->columns[i];
    if (c.type == DBS_T_STRING || c.type == DBS_T_MBSTRING) std::memset(&row[size_t(c.offset)], ' ', size_t(c.size));
  }
  return row;
}

// ---- Companies and cursors -------------------------------------------------------------------

std::vector<int> companies(const dbs_dd *dd, const dbs_reference &r, const char *other_table) {
  char own[9], other[9];
  dbs_lower_code(dd->table_name, own);
  dbs_lower_code(other_table, other);
  std::vector<int> list;
  // Maps a company to the one that holds the other table's data and adds it once. Two companies
  // sharing that data give one entry, and a negative mapping is left out. The list keeps the order
  // of first appearance.
  auto add = [&](int company) {
    int mapped = dbs_data_compnr(other, company);
    if (mapped < 0) return;
    for (int c : list)
      if (c == mapped) return;
    list.push_back(mapped);
  };
  add(dd->data_compnr);
  std::vector<int> sharing{dd->compnr};
  for (int i = 0; i < dd->n_compnrs; i++) sharing.push_back(dd->compnrs[i]);
  for (int company : sharing) {
    // For a cross-company reference, a company counts only if this table's data for it lies in the
    // same data company as the present table.
    if ((r.kind & DBS_REF_CROSS_COMPANY) && dbs_data_compnr(own, company) != dd->data_compnr) continue;
    add(company);
  }
  return list;
}

// Finds or makes a cursor on another table in the session of `of` and prepares it. `out` is set
// only when both steps succeed; after -1 the callers read dbs_errno to tell a missing table from
// other failures.
int internal_cursor(dbs_cursor *of, const char *table, int company, dbs_cursor **out) {
  dbs_session *s = of->table->session;
  dbs_cursor *c = nullptr;
  if (dbs_attach_dub_cursor(s, table, company, &c) < 0) return -1;
  if (dbs_prepare_cursor(s, c, true) < 0) return -1;
  *out = c;
  return 0;
}

// ---- Messages --------------------------------------------------------------------------------

void detail(const char *format, ...) {
  // Texts longer than the buffer are cut at 2047 characters. Each call replaces the detail set
  // before, so the last one stands.
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  dbs_dub_detail() = text;
}

// Returns -1 in every case, so a caller can log and fail in one statement. Its format arguments
// must be valid C strings where %s is used.
int report(int32_t code, const char *keyword, const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  dbs_errno = code;
  dbs_mesg_begin(keyword, kSource, __LINE__);
  dbs_mesg_append("\n%s", text);
  dbs_mesg_flush(kSource, __LINE__);
  // Set a second time because the message calls may change dbs_errno, and the callers decide on
  // this code.
  dbs_errno = code;
  return -1;
}

// Compares the 18 bytes that hold both names of the pair, not the addresses, so a second
// description of the same reference matches too. A reference without names never matches.
bool is_under_work(const dbs_reference &outgoing) {
  return under_work && outgoing.names && under_work->names && std::memcmp(outgoing.names, under_work->names, 18) == 0;
}

}  // namespace refint

using namespace refint;

namespace {

int32_t be32(const uint8_t *p) { return dbs_part_integer(p, 4); }

// Index number 1 is taken as the primary one; when it is absent the error is already reported, and
// callers just return -1.
const dbs_index *primary_of(const dbs_dd *dd) {
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  if (!primary) report(DBS_E_ILLEGAL_STATE, "Key description", "Table %s%03d has no primary index", dd->table_name, dd->compnr);
  return primary;
}

// The two sides of an outgoing reference must hold keys of one length.
bool sides_agree(const dbs_reference &r, const Side &a, const Side &b) {
  // Two empty sides have equal lengths as well, so a length above 0 is asked for; without it an
  // unresolved column would pass as a reference.
  if (a.length == b.length && a.length > 0) return true;
  report(DBS_E_ILLEGAL_STATE, "Reference", "Reference %s->%s joins keys of %d and %d bytes", pair_name(r.names).c_str(),
         pair_name(r.target_names ? r.target_names : r.names).c_str(), a.length, b.length);
  return false;
}

// The counter bits applied to the referenced row of a key, through a counter row of its table.
int apply_bits(dbs_cursor *referenced, const Side &target, const std::vector<uint8_t> &key, int bits) {
  const dbs_dd *dd = referenced->table->dd;
  if (!dd->refcntd || !dd->refcntu) return report(DBS_E_CORRUPT_DD, "Reference", "No reference counter(s) in table %s", dd->table_name);
  // The row carries only the key and the two counters; that is enough, as dbs_apply_counter_row
  // finds the row by its primary key and writes just the counters.
  std::vector<uint8_t> row = row_buffer(dd);
  target.scatter(key, row.data());
  // A step of one is written as 2, because the lowest bit is the mark for an absolute value: +1
  // becomes 2 and -1 becomes -2. If both bits of a counter were given, up would win.
  int32_t d = (bits & DBS_CNT_D_UP) ? 2 : (bits & DBS_CNT_D_DOWN) ? -2 : 0;
  int32_t u = (bits & DBS_CNT_U_UP) ? 2 : (bits & DBS_CNT_U_DOWN) ? -2 : 0;
  dbs_put_be32(&row[size_t(dd->refcntd->offset)], uint32_t(d));
  dbs_put_be32(&row[size_t(dd->refcntu->offset)], uint32_t(u));
  return dbs_apply_counter_row(referenced, row.data());
}

// A cross-company reference is followed in the company that holds the data, another in the company
// the table was opened for.
int company_of(const dbs_dd *dd, const dbs_reference &r) {
  return (r.kind & DBS_REF_CROSS_COMPANY) ? dd->data_compnr : dd->compnr;
}

}  // namespace

// ---- The other table of a reference ----------------------------------------------------------

int dbs_resolve_referencing_table(dbs_dd *dd, dbs_reference *r) {
  // The third argument picks the side: true finds the table that refers, false in the next
  // function the table referred to.
  return dbs_resolve_reference_table(dd, r, true, false) ? 0 : -1;
}

int dbs_resolve_referenced_table(dbs_dd *dd, dbs_reference *r) {
  return dbs_resolve_reference_table(dd, r, false, false) ? 0 : -1;
}

// ---- Counter rows ----------------------------------------------------------------------------

int dbs_apply_counter_row(dbs_cursor *c, const uint8_t *row) {
  const dbs_dd *dd = c->table->dd;
  const dbs_column *d = dd->refcntd, *u = dd->refcntu;
  if (!d || !u) return report(DBS_E_CORRUPT_DD, "Reference", "No reference counter(s) in table %s", dd->table_name);
  const dbs_index *primary = primary_of(dd);
  if (!primary) return -1;
  int32_t vd = be32(row + d->offset), vu = be32(row + u->offset);
  // An odd value in either counter makes both absolute. 7 and 5 set the counters to 3 and 2, while
  // 2 and -2 raise the first by one and lower the second by one.
  bool absolute = (vd & 1) || (vu & 1);
  int32_t delta_d = vd / 2, delta_u = vu / 2;
  // The changed counters go into a copy, because the row passed in is constant and still supplies
  // the key of the statement.
  std::vector<uint8_t> values(row, row + (dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len));
  dbs_put_be32(&values[size_t(d->offset)], uint32_t(delta_d));
  dbs_put_be32(&values[size_t(u->offset)], uint32_t(delta_u));
  std::string key = dbs_index_key_text(row, primary);
  dbs_column *counters[] = {const_cast<dbs_column *>(d), const_cast<dbs_column *>(u)};
  int rc;
  bool selected = false;
  // With two relative zeros there is nothing to write. The row is then selected with a lock
  // instead, so the call still proves that it exists and fails if another holds it.
  if (absolute || delta_d || delta_u) {
    // DBS_SO_RELATIVE makes the values deltas to the stored counters; it is left out for absolute
    // values, which replace them.
    uint32_t options = DBS_SO_BY_KEY | DBS_SO_KEY | (absolute ? 0u : uint32_t(DBS_SO_RELATIVE));
    dbs_statement *st = dbs_statement_get(c, DBS_STMT_UPDATE, options, primary->parts, primary->n_parts, counters, 2);
    rc = st ? dbs_exec_with_retry(row, c, st, values.data()) : -1;
  } else {
    selected = true;
    dbs_statement *st = dbs_statement_get(c, DBS_STMT_SELECT, DBS_SO_BY_KEY | DBS_SO_ALL | DBS_SO_KEY | DBS_SO_LOCK,
                                          primary->parts, primary->n_parts, nullptr, 0);
    std::vector<uint8_t> fetched = row_buffer(dd);
    rc = st ? dbs_exec_with_retry(row, c, st) : -1;
    if (rc >= 0) rc = dbs_fetch_with_retry(fetched.data(), c, st);
    if (st) {
      // The statement is closed after failures too, and the code of the failed step must survive
      // that, since the tests below depend on it.
      int32_t kept = dbs_errno;
      dbs_stmt_break(st);
      dbs_errno = kept;
    }
  }
  if (rc >= 0) return 0;
  int32_t e = dbs_errno;
  bool missing = e == 110 || e == DBS_E_NO_RECORD || e == DBS_E_NO_TABLE;
  // Lowering a counter on a row that is gone counts as done. A raise, an absolute value or the
  // locking select on a missing row stays an error: deltas of -1 and 0 pass, +1 and 0 do not.
  if (missing && !absolute && !selected && delta_d <= 0 && delta_u <= 0) {
    dbs_errno = 0;  // a counter lowered on a row that went
    return 0;
  }
  // This code from the statement is reported as a locked reference, with the primary key in the
  // detail text for the user's message.
  if (e == 107) {
    detail("primary key: %s ; value %s", primary->n_parts ? primary->parts[0]->name : "?", key.c_str());
    return selected ? report(DBS_E_REF_LOCKED, "Reference", "Reference in %s%03d locked, key [%s]", dd->table_name, dd->compnr,
                             key.c_str())
                    : report(DBS_E_REF_LOCKED, "Reference", "Reference in %s locked, key `%s`", dd->table_name, key.c_str());
  }
  if (missing)
    return selected ? report(DBS_E_REF_MISSING, "Reference", "Reference in %s%03d does not exist [%s]", dd->table_name,
                             dd->compnr, key.c_str())
                    : report(DBS_E_REF_MISSING, "Reference", "Reference in %s does not exist [%s]", dd->table_name, key.c_str());
  // Other errors are passed on with dbs_errno as the statement left it.
  return -1;
}

int update_p_refcnt(dbs_cursor *c, dbs_reference *r, const uint8_t *row, int bits) {
  dbs_log_debug_printf("function : update_p_refcnt\n");
  dbs_dd *dd = c->table->dd;
  if (check_kind(*r) == DBS_REF_NO_CHECK) return 0;
  if (dbs_resolve_referenced_table(dd, r) < 0) return -1;
  Side own = own_side(*r), target = target_side(*r);
  if (!sides_agree(*r, own, target)) return -1;
  std::vector<uint8_t> key = own.key(row);
  // A reference checked only when filled points at no row while its key is empty, so no counter
  // belongs to it.
  if (check_kind(*r) == DBS_REF_CHECK_FILLED && !own.filled(key)) return 0;
  int company = company_of(dd, *r);
  dbs_cursor *referenced = nullptr;
  if (internal_cursor(c, r->other->table_name, company, &referenced) < 0) {
    if (dbs_errno != DBS_E_NO_TABLE) return -1;
    // If the referenced table does not exist, a lowering has nothing left to lower and succeeds. A
    // raise fails, since the new reference would point at nothing.
    if (!(bits & (DBS_CNT_D_UP | DBS_CNT_U_UP))) {
      dbs_errno = 0;
      return 0;
    }
    detail("Reference does not exist: %s->%s [%s]", pair_name(r->names).c_str(), pair_name(r->target_names).c_str(),
           own.text(key).c_str());
    dbs_errno = DBS_E_REF_MISSING;
    return -1;
  }
  return apply_bits(referenced, target, key, bits);
}

int dbs_update_outgoing_counters(dbs_cursor *c, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags) {
  dbs_dd *dd = c->table->dd;
  for (int i = 0; i < dd->n_outgoing; i++) {
    dbs_reference &r = dd->outgoing[i];
    // The reference under work is left out here, as its own counters must not be changed again
    // through this path.
    if (!takes_part(r, flags) || is_under_work(r)) continue;
    bool on_delete = dbs_ref_on_delete(r.kind) == 1, on_update = dbs_ref_on_update(r.kind) == 1;
    if (!on_delete && !on_update) continue;
    int down = (on_delete ? DBS_CNT_D_DOWN : 0) | (on_update ? DBS_CNT_U_DOWN : 0);
    // Either row may be null: with only an old row the counters go down, with only a new one up,
    // and with both the old reference is released before the new one is counted.
    if (old_row && update_p_refcnt(c, &r, old_row, down) < 0) return -1;
    // The shift turns each down bit into its up bit, which holds only while each UP constant is
    // twice its DOWN constant.
    if (new_row && update_p_refcnt(c, &r, new_row, down << 1) < 0) return -1;
  }
  return 0;
}

// ---- Outgoing references of a new or changed row ---------------------------------------------

int check_and_update_reference(dbs_cursor *c, const uint8_t *old_row, const uint8_t *new_row, int action,
                               uint32_t flags) {
  dbs_log_debug_printf("function : check_and_update_reference\n");
  dbs_dd *dd = c->table->dd;
  // Without the old row an update is treated like an insert: the new key is checked and counted,
  // and nothing is lowered.
  bool update = action == DBS_REF_UPDATE && old_row;
  for (int i = 0; i < dd->n_outgoing; i++) {
    dbs_reference &r = dd->outgoing[i];
    if (!takes_part(r, flags) || check_kind(r) == DBS_REF_NO_CHECK || is_under_work(r)) continue;
    if (dbs_resolve_referenced_table(dd, &r) < 0) return -1;
    int up = 0, down = 0;
    // Counters are kept only for the rules whose value is 1. A reference with neither rule leaves
    // `up` at 0, and the parent row is then checked by a read instead.
    if (dbs_ref_on_delete(r.kind) == 1) up |= DBS_CNT_D_UP, down |= update ? DBS_CNT_D_DOWN : 0;
    if (dbs_ref_on_update(r.kind) == 1) up |= DBS_CNT_U_UP, down |= update ? DBS_CNT_U_DOWN : 0;
    Side own = own_side(r), target = target_side(r);
    if (!sides_agree(r, own, target)) return -1;
    std::vector<uint8_t> new_key = own.key(new_row);
    bool checked = true;
    if (check_kind(r) == DBS_REF_CHECK_FILLED && !own.filled(new_key)) {
      // An insert with an empty reference has nothing to check. An update goes on, because the row
      // that the old key pointed at must still get its counter lowered.
      if (!update) continue;
      checked = false;  // the new reference is empty
    }
    std::vector<uint8_t> old_key;
    if (update) {
      old_key = own.key(old_row);
      // An unchanged key leaves the counters right and its parent already accepted, so the table
      // is not even opened.
      if (old_key == new_key) continue;
    }
    int company = company_of(dd, r);
    const char *other = r.other->table_name;
    dbs_cursor *referenced = nullptr;
    if (internal_cursor(c, other, company, &referenced) < 0) {
      if (dbs_errno == DBS_E_NO_TABLE)
        return report(DBS_E_REF_MISSING, "No table", "Reference table %s[%03d] does not exist", other, company);
      return -1;
    }
    std::string from = pair_name(r.names), to = pair_name(r.target_names);
    // Raising the counter is the existence check as well: it fails with DBS_E_REF_MISSING when the
    // parent row is not there, so no separate read is needed.
    if (checked && up) {
      if (apply_bits(referenced, target, new_key, up) < 0) {
        if (dbs_errno == DBS_E_REF_MISSING)
          detail("Reference does not exist: %s->%s [%s]", from.c_str(), to.c_str(), own.text(new_key).c_str());
        return -1;
      }
    } else if (checked) {
      const dbs_dd *rd = referenced->table->dd;
      // The command takes its key from the cursor's own row, so that row is saved, overwritten
      // with the key and put back afterwards, whatever the result.
      std::vector<uint8_t> saved(referenced->row, referenced->row + rd->row_len);
      target.scatter(new_key, referenced->row);
      int rc = dbs_row_command_with_retry(24, referenced, 0);
      // Kept at once, since the work before the tests below could replace it.
      int32_t e = dbs_errno;
      std::memcpy(referenced->row, saved.data(), saved.size());
      std::string text = own.text(new_key);
      if (rc < 0 && e == DBS_E_NO_TABLE)
        return report(DBS_E_REF_MISSING, "No table", "Reference table %s[%03d] does not exist", other, company);
      if (rc < 0 && e == DBS_E_NO_RECORD) {
        detail("Reference does not exist: %s->%s [%s]", from.c_str(), to.c_str(), text.c_str());
        return report(DBS_E_REF_MISSING, "Reference", "Reference does not exist:\n   FROM %s[%03d] TO %s[%03d] [%s]",
                      dd->table_name, dd->compnr, other, company, text.c_str());
      }
      if (rc < 0 && e == 107) {
        const dbs_index *primary = dbs_find_index_by_number(referenced->table->dd, 1);
        detail("primary key: %s ; value %s", primary && primary->n_parts ? primary->parts[0]->name : "?", text.c_str());
        return report(DBS_E_REF_LOCKED, "Reference", "Reference locked: table %s[%03d] key [%s]", other, company,
                      text.c_str());
      }
      dbs_errno = 0;  // any other answer: the reference stands
    }
    // The old parent is lowered last, after the new one was found or counted, so a refused change
    // returns before this reference's old counter is touched. An old key that was empty was not
    // counted and is skipped.
    if (update && down && (check_kind(r) != DBS_REF_CHECK_FILLED || own.filled(old_key))) {
      // An old parent that no longer exists is no obstacle to leaving it.
      if (apply_bits(referenced, target, old_key, down) < 0 && dbs_errno != DBS_E_REF_MISSING) return -1;
      dbs_errno = 0;
    }
  }
  return 0;
}

// ---- Caches of internal selects ----------------------------------------------------------------

namespace {
std::map<int32_t, qs_select_cache> caches;
}

// Makes the cache on the first call for a session id. The pointer stays valid while other sessions
// come and go, because a std::map does not move its elements; dbs_ref_session_end ends it.
qs_select_cache *dbs_ref_select_cache(dbs_session *s) {
  qs_select_cache &cache = caches[s->id];
  cache.session = s->id;
  return &cache;
}

// Must run before the session id is used for another session, or that one would find the old
// selects. A session that never asked for a cache has nothing to free.
void dbs_ref_session_end(dbs_session *s) {
  auto it = caches.find(s->id);
  if (it == caches.end()) return;
  for (qs_select_entry *e = it->second.first; e;) {
    // Read before the delete, since the link lies in the entry being freed. The select handle is
    // released first, as the entry holds the reference to it.
    qs_select_entry *next = e->next;
    dbs_query_road_table.select_free(e->handle);
    delete e;
    e = next;
  }
  caches.erase(it);
}
