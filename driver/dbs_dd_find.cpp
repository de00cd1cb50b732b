// Finding table definitions: by key in the store, in the shared cache, or duplicated from the
// same table of another company; the completeness of the tables reached through references and
// the pending list; columns, combined columns and indexes of one definition; the binary-column
// list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_path.h"
#include "base/strm.h"
#include "dbcommon/driver_params.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "proto/db_table_name.h"

namespace {

// At most ten characters count, so longer names that agree in the first ten are equal. dd->sorted
// must be in this same order, or the binary search misses columns.
int compare_names(const char *a, const char *b) {
  return std::strncmp(a, b, 10);  // strncmp compares as unsigned bytes
}

// Copies the index records of a definition (their parts stay shared: the columns are).
dbs_index *copy_indexes(dbs_dd_store *store, const dbs_dd *from) {
  dbs_index *x = dbs_dd_new<dbs_index>(store, size_t(from->n_indexes));
  if (x && from->n_indexes) std::memcpy(x, from->indexes, sizeof(dbs_index) * size_t(from->n_indexes));
  return x;
}

// The copies lose their link to the other table, because it leads to a definition of the source's
// company. Outgoing ones also lose the target column and become unresolved;
// dbs_resolve_reference_table fills them again on demand.
dbs_reference *copy_references(dbs_dd_store *store, const dbs_reference *from, int n, bool outgoing) {
  dbs_reference *r = dbs_dd_new<dbs_reference>(store, size_t(n));
  if (!r) return nullptr;
  for (int i = 0; i < n; i++) {
    r[i] = from[i];
    r[i].other = nullptr;
    if (outgoing) r[i].target = nullptr, r[i].state = DBS_REF_UNRESOLVED;
  }
  return r;
}

// Nesting level of complete_recursive, used only to indent its trace lines.
int walk_depth = 0;

}  // namespace

dbs_column *dbs_dict_find_column(const dbs_dd *dd, const char *name) {
  // Only the first n_base entries of sorted are searched; with none, hi starts at -1 and the
  // result is null.
  int lo = 0, hi = dd->n_base - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = compare_names(dd->sorted[mid]->name, name);
    if (c == 0) return dd->sorted[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

dbs_combined_column *dbs_find_combined_column(const dbs_dd *dd, const char *name) {
  for (int i = 0; i < dd->n_combined; i++)
    if (std::strcmp(dd->combined[i].name, name) == 0) return &dd->combined[i];
  return nullptr;
}

dbs_index *dbs_find_index_by_number(const dbs_dd *dd, int number) {
  for (int i = 0; i < dd->n_indexes; i++)
    if (dd->indexes[i].number == number) return &dd->indexes[i];
  return nullptr;
}

// Takes a position counted from 1, not an index number. With three indexes, positions 1 to 3
// answer 0 or 1, while 0 and 4 give -1.
int dbs_index_allows_duplicates(const dbs_dd *dd, int position) {
  if (position < 1 || position > dd->n_indexes) return -1;
  return dd->indexes[position - 1].Dupl ? 1 : 0;
}

// out needs room for count + 1 pointers, since a null closes the list.
int dbs_base_columns(dbs_column *const *columns, int count, dbs_column **out) {
  int n = 0;
  for (int i = 0; i < count; i++)
    if (columns[i]->flags & DBS_COL_BASE) out[n++] = columns[i];
  out[n] = nullptr;
  return n;
}

// Compares the list with the index's base parts from the front. For an index on a, b, c the list
// a, b gives LIST; a, x agrees in one column and gives LEADING; a, b, c, d covers the index and
// gives UNIQUE or DUPLICATE by Dupl; b, a gives NONE, as does an empty list.
int dbs_index_match(const dbs_index *x, dbs_column *const *columns, int count) {
  dbs_column *base[DBS_MAX_KEY_PARTS + 1];
  int n = dbs_base_columns(x->parts, x->n_parts, base);
  int agree = 0;
  while (agree < n && agree < count && base[agree] == columns[agree]) agree++;
  if (agree == 0) return DBS_MATCH_NONE;
  if (agree == n) return x->Dupl ? DBS_MATCH_DUPLICATE : DBS_MATCH_UNIQUE;
  return agree == count ? DBS_MATCH_LIST : DBS_MATCH_LEADING;
}

// columns must end with a null pointer. When nothing matches, the result is index 1 with kind NONE
// and count 0, or null if there is no index 1, so the kind has to be looked at before the index is
// relied on.
dbs_index *dbs_dict_find_index(const dbs_dd *dd, dbs_column *const *columns, int *kind, int *count) {
  int length = 0;
  while (columns[length]) length++;
  dbs_index *best = dbs_find_index_by_number(dd, 1);
  int best_kind = DBS_MATCH_NONE, best_count = 0;
  for (int i = 0; i < dd->n_indexes; i++) {
    dbs_index *x = &dd->indexes[i];
    int k = dbs_index_match(x, columns, length);
    if (k == DBS_MATCH_NONE) continue;
    int agree = length;
    if (k == DBS_MATCH_LIST || k == DBS_MATCH_LEADING) {
      dbs_column *base[DBS_MAX_KEY_PARTS + 1];
      int n = dbs_base_columns(x->parts, x->n_parts, base);
      agree = 0;
      while (agree < n && agree < length && base[agree] == columns[agree]) agree++;
    }
    // This needs the DBS_MATCH values in order of quality, lowest best and NONE highest. On a tie
    // a later unique index replaces the earlier one, a duplicate index does not, and a partial
    // match must agree in more columns.
    bool better = k < best_kind || (k == best_kind && k == DBS_MATCH_UNIQUE) ||
                  (k == best_kind && (k == DBS_MATCH_LIST || k == DBS_MATCH_LEADING) && agree > best_count);
    if (better) best = x, best_kind = k, best_count = agree;
  }
  *kind = best_kind;
  *count = best_count;
  return best;
}

void dbs_index_options(const uint8_t *numbers, dbs_table_options *out, const char *table, int company, int count) {
  char code[9];
  dbs_lower_code(table, code);
  qdb_read_driver_params(code, company, "T", &out->idxopt);
  for (int i = 0; i < count && i < 64; i++) {
    char name[8];
    std::snprintf(name, sizeof name, "I%d", numbers[i]);
    // The table's word goes in first, so it stands for the index if the read leaves the value
    // alone. Results are stored by position in numbers, not by index number.
    out->index[i] = out->idxopt;
    qdb_read_driver_params(code, company, name, &out->index[i]);
  }
}

void dbs_table_index_options(const dbs_dd *dd, dbs_table_options *out) {
  uint8_t numbers[64];
  int count = std::min<int>(dd->n_indexes, 64);
  for (int i = 0; i < count; i++) numbers[i] = dd->indexes[i].number;
  out->idxopt = dd->idxopt;
  dbs_index_options(numbers, out, dd->table_name, dd->compnr, count);
}

// Builds the same table's definition for another company. The columns stay shared with the source
// and must outlive the copy; indexes and references get their own records, because options and
// links differ by company. The copy is inserted last, so a failure before that returns null
// without replacing an entry.
dbs_dd *dbs_duplicate_dd(dbs_dd *dd, int company) {
  dbs_dd_store *store = dbs_dd_current_store();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nDuplicating '%s' to compnr %03d.", dd->key_name, company);
  if (!store || company < 0 || company > 999) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return nullptr;
  }
  dbs_dd *copy = dbs_dd_new<dbs_dd>(store);
  dbs_dd *sh = dd->shadow ? dbs_dd_new<dbs_dd>(store) : nullptr;
  if (!copy || (dd->shadow && !sh)) return nullptr;
  *copy = *dd;
  // The chain link is the source's place in a bucket and the state bits tell of references in the
  // source's company, so neither may carry over.
  copy->hash_link = nullptr;
  copy->dbms_table = nullptr;
  copy->physical_name = nullptr;
  copy->state = 0;
  copy->shadow = sh;
  if (sh) {
    *sh = *dd->shadow;
    sh->hash_link = nullptr;
    sh->dbms_table = nullptr;
    sh->physical_name = nullptr;
    sh->shadow = copy;
  }
  copy->compnr = int16_t(company);
  if (sh) sh->compnr = int16_t(company);
  dbs_dd_set_companies(copy, company);
  dbs_dd_set_key(copy, company);
  // The shadow takes the base's key; only the base is inserted below, and the shadow is reached
  // through it.
  if (sh) std::memcpy(sh->key_name, copy->key_name, sizeof sh->key_name);
  copy->indexes = copy_indexes(store, dd);
  if (!copy->indexes) return nullptr;
  if (sh && !(sh->indexes = copy_indexes(store, dd->shadow))) return nullptr;
  copy->incoming = copy_references(store, dd->incoming, dd->n_incoming, false);
  copy->outgoing = copy_references(store, dd->outgoing, dd->n_outgoing, true);
  if (!copy->incoming || !copy->outgoing) return nullptr;
  // The option words of the new company's storage parameters, the shadow's from the base index
  // of the same number.
  dbs_table_options options{};
  dbs_table_index_options(copy, &options);
  copy->idxopt = options.idxopt;
  for (int i = 0; i < copy->n_indexes && i < 64; i++) copy->indexes[i].Opt = options.index[i];
  if (sh) {
    sh->idxopt = copy->idxopt;
    // Indexes are matched by number and not by position; one without a counterpart in the base
    // keeps the Opt it was copied with.
    for (int i = 0; i < sh->n_indexes; i++)
      if (const dbs_index *b = dbs_find_index_by_number(copy, sh->indexes[i].number)) sh->indexes[i].Opt = b->Opt;
  }
  // The driver's own step runs before the insertion, so when it refuses, the replacement below
  // does not take place.
  if (dbs_server && dbs_server->slots.dd_duplicate && dbs_server->slots.dd_duplicate(copy, &options) < 0) {
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nDuplication error %d.", dbs_errno);
    return nullptr;
  }
  if (dbs_dd *old = dbs_dd_lookup(store, copy->key_name)) dbs_dd_remove(store, old);
  dbs_dd_insert(store, copy);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nDuplication done.");
  return copy;
}

int dbs_duplicate_for_companies(dbs_dd *dd) {
  dbs_dd_store *store = dbs_dd_current_store();
  // Succeeds without work for dd's own company or one already in the store, and duplicates
  // otherwise. The first failure ends the run with -1, but the copies made before it stay.
  auto ensure = [&](int company) {
    char key[DbTableName::kKeyMax + 1];
    DbTableName(dd->table_name, company).Key(key);
    return company == dd->compnr || dbs_dd_lookup(store, key) || dbs_duplicate_dd(dd, company) ? 0 : -1;
  };
  if (ensure(dd->data_compnr) != 0) return -1;
  for (int i = 0; i < dd->n_compnrs; i++)
    if (ensure(dd->compnrs[i]) != 0) return -1;
  return 0;
}

namespace {

// The last definition the store gave, by table and company: requests on one table follow each
// other, and it holds as long as no store changed.
struct LastFound {
  dbs_dd_store *store = nullptr;
  // Counter value when the answer was kept. dbs_find_dd uses the pointer only while the counter is
  // the same, so a change to a store must move it.
  uint64_t changes = 0;
  int company = -1;
  char table[9] = {};
  dbs_dd *dd = nullptr;
};
LastFound last_found;

}  // namespace

// Tries the remembered answer, the store, the shared cache and last a copy from another company,
// so a mere search may add definitions to the store. With no store, or no definition of the table
// for any company, dbs_errno is DBS_E_DD_MISSING.
dbs_dd *dbs_find_dd(const char *table, int company) {
  dbs_dd_store *store = dbs_dd_current_store();
  if (dbs_dd_tracing(DBS_TRACE_DEBUG))
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nSearching for DD '%s%03d'", table ? table : "", company);
  size_t length = table ? std::strlen(table) : 0;
  if (!table || length > 8 || company < 0 || company > 999) {
    dbs_internal_exception("dbs_find_dd", __LINE__, DBS_EXC_ILLEGAL, 2, DBS_ARG_TEXT, table ? table : "(null)",
                           DBS_ARG_DECIMAL, company);
    return nullptr;
  }
  if (!store) {
    dbs_errno = DBS_E_DD_MISSING;
    return nullptr;
  }
  LastFound &last = last_found;
  // length + 1 brings the terminator into the comparison, so a name that is only the beginning of
  // the remembered one is no hit.
  if (last.dd && last.store == store && last.changes == dbs_dd_store_changes() && last.company == company &&
      std::memcmp(last.table, table, length + 1) == 0)
    return last.dd;
  // The store's key.
  char key[DbTableName::kKeyMax + 1];
  DbTableName(table, company).Key(key);
  if (dbs_dd *dd = dbs_dd_lookup(store, key)) {
    last.store = store;
    last.changes = dbs_dd_store_changes();
    last.company = company;
    std::memcpy(last.table, table, length + 1);
    last.dd = dd;
    return dd;
  }
  if (dbs_dd *dd = dbs_shm_lookup(table, company)) {
    dbs_duplicate_for_companies(dd);
    return dd;
  }
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nSearching for DD with other compnr: ");
  for (dbs_dd *head : store->buckets)
    for (dbs_dd *dd = head; dd; dd = dd->hash_link) {
      // The first definition of the table decides: its copy is returned, or null if copying fails.
      // Leaving the loop at once matters because dbs_duplicate_dd inserts into the very buckets
      // being walked.
      if (std::strncmp(dd->table_name, table, 8) != 0) continue;
      dbs_dd_trace(DBS_TRACE_DEBUG, "found: '%s'; copying: ", dd->key_name);
      dbs_dd *copy = dbs_duplicate_dd(dd, company);
      if (copy) dbs_dd_trace(DBS_TRACE_DEBUG, "dd '%s' created.", copy->key_name);
      else dbs_dd_trace(DBS_TRACE_DEBUG, "Error during copy.");
      return copy;
    }
  dbs_dd_trace(DBS_TRACE_DEBUG, "not found");
  dbs_errno = DBS_E_DD_MISSING;
  return nullptr;
}

// ---- References complete ---------------------------------------------------------------------

dbs_dd *dbs_resolve_reference_table(dbs_dd *dd, dbs_reference *ref, bool incoming, bool quiet) {
  // A resolved link is kept in the reference, so later calls do no search. It is set only when
  // both the table and the column in it were found.
  if (ref->other) return ref->other;
  char table[9];
  std::snprintf(table, sizeof table, "%.8s", incoming ? ref->names : ref->target_names);
  int32_t saved = dbs_errno;
  dbs_dd *other = dbs_find_dd(table, dd->compnr);
  // An incoming reference's column is the referencing one of the other table; an outgoing one's
  // target the referenced column there.
  if (other && (incoming ? dbs_resolve_ref_source(ref, other) : dbs_resolve_ref_target(other, ref)) != 0) other = nullptr;
  if (other) {
    ref->other = other;
  } else if (!quiet && dbs_errno == DBS_E_DD_MISSING) {
    dbs_mesg_begin("Incomplete DD", "dbs_dd_find", __LINE__);
    dbs_mesg_append("dbs_dd %s not complete, missing dbs_dd %s", dd->key_name, table);
    dbs_mesg_flush("dbs_dd_find", __LINE__);
  }
  if (quiet) dbs_errno = saved;
  return other;
}

namespace {

bool complete_recursive(dbs_dd *dd) {
  int d = walk_depth;
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n%-*scheck_dd_references_complete_for_update_recursive(%s%03d)", d, "", dd->table_name,
               dd->compnr);
  // complete says whether dd's own references resolve, while result also takes in the tables
  // reached through incoming ones. If only a deeper table lacks something, dd is marked
  // REFERENCES_COMPLETE and still goes on the pending list.
  bool result = true, complete = true;
  if (!(dd->state & REFERENCES_COMPLETE_FOR_UPDATE)) {
    for (int i = 0; i < dd->n_incoming; i++) {
      dbs_reference *r = &dd->incoming[i];
      dbs_dd *from = dbs_resolve_reference_table(dd, r, true, true);
      if (!from) {
        if (!(dd->state & REFERENCES_COMPLETE)) {
          dbs_dd_trace(DBS_TRACE_DEBUG, "\n%-*smissing ref %.8s -> %s", d, "", r->names, dd->table_name);
          complete = result = false;
        }
        continue;
      }
      int upd = dbs_ref_on_update(r->kind), del = dbs_ref_on_delete(r->kind);
      // The walk goes on into the referencing table only if the update or delete code is 2 or 3;
      // otherwise finding the table is enough.
      if (upd != 2 && upd != 3 && del != 2 && del != 3) continue;
      if (r->kind & DBS_REF_VISITED) {
        dbs_dd_trace(DBS_TRACE_DEBUG, "\n%-*scheck_dd_references_complete_for_update_recursive(%s%03d): ref %.8s -> %s already visited",
                     d, "", dd->table_name, dd->compnr, r->names, dd->table_name);
        continue;
      }
      // The mark lasts while the walk is below this reference and cuts cycles. If A and B refer to
      // each other with code 2, the walk goes from A to B and back to A, meets the marked
      // reference and turns back.
      r->kind |= DBS_REF_VISITED;
      walk_depth++;
      if (!complete_recursive(from)) result = false;
      walk_depth--;
      r->kind &= uint16_t(~DBS_REF_VISITED);
    }
    if (!(dd->state & REFERENCES_COMPLETE))
      for (int i = 0; i < dd->n_outgoing; i++) {
        dbs_reference *r = &dd->outgoing[i];
        if (dbs_resolve_reference_table(dd, r, false, true)) continue;
        dbs_dd_trace(DBS_TRACE_DEBUG, "\n%-*smissing ref %.8s", d, "", r->target_names);
        complete = result = false;
      }
  }
  if (complete && !(dd->state & REFERENCES_COMPLETE)) {
    dd->state |= REFERENCES_COMPLETE;
    dbs_dd_trace(DBS_TRACE_DEBUG, "(REFERENCES_COMPLETE)");
  }
  if (!result) {
    dbs_dd_trace(DBS_TRACE_DEBUG, "no");
    add_dd_to_pending(dd);
  } else {
    dbs_dd_trace(DBS_TRACE_DEBUG, "yes");
  }
  return result;
}

}  // namespace

bool check_dd_references_complete_for_update(dbs_dd *dd) {
  dbs_dd_trace(DBS_TRACE_DEBUG, "\ncheck_dd_references_complete_for_update(%s%03d)", dd->table_name, dd->compnr);
  if (dd->state & REFERENCES_COMPLETE_FOR_UPDATE) return true;
  walk_depth = 1;
  bool ok = complete_recursive(dd);
  walk_depth = 0;
  if (ok) {
    // Only the table the walk started from gets this flag, since a yes for a nested table may rest
    // on a reference passed over as visited.
    dd->state |= REFERENCES_COMPLETE_FOR_UPDATE;
    dbs_dd_trace(DBS_TRACE_DEBUG, "\ncheck_dd_references_complete_for_update(%s%03d): REFERENCES_COMPLETE_FOR_UPDATE",
                 dd->table_name, dd->compnr);
  } else {
    dbs_dd_trace(DBS_TRACE_DEBUG, "\ncheck_dd_references_complete_for_update(%s%03d): _not_ REFERENCES_COMPLETE_FOR_UPDATE",
                 dd->table_name, dd->compnr);
  }
  return ok;
}

// Returns 0 when added, 1 when already listed and -1 without a store or memory. Entries are
// compared by pointer, and new ones go to the front.
int add_dd_to_pending(dbs_dd *dd) {
  dbs_dd_store *store = dbs_dd_current_store();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nadd_dd_to_pending(%s%03d)", dd->table_name, dd->compnr);
  if (!store) return -1;
  for (dbs_pending *p = store->pending; p; p = p->next)
    if (p->dd == dd) {
      dbs_dd_trace(DBS_TRACE_DEBUG, " (already present)");
      return 1;
    }
  dbs_pending *p = dbs_dd_new<dbs_pending>(store);
  if (!p) return -1;
  p->dd = dd;
  p->next = store->pending;
  store->pending = p;
  dbs_dd_trace(DBS_TRACE_DEBUG, " (added)");
  return 0;
}

// ---- Binary columns ----------------------------------------------------------------------------

namespace {

// Null means not yet read. Once built, the text is kept until dbs_binary_columns_reset, and
// references returned by binary_columns end with it.
std::string *binary_list = nullptr;

const std::string &binary_columns() {
  if (binary_list) return *binary_list;
  binary_list = new std::string;
  std::string path = std::string(al_vse_dir()) + "/lib/binarycolumns";
  if (STRM *in = sopen(path.c_str(), 0, "r")) {
    char buf[4096];
    for (int32_t n; (n = sread(in, buf, sizeof buf)) > 0;) binary_list->append(buf, size_t(n));
    sclose(in);
  }
  // The file's last line keeps its last character when it has no final newline.
  if (!binary_list->empty() && binary_list->back() != '\n') *binary_list += '\n';
  *binary_list += "ttadv304.layo\nttadv335.layo\nttadv364.layo\ntttxt010.text\n";
  if (dbs_server && dbs_server->caps.binary_columns_extra) *binary_list += dbs_server->caps.binary_columns_extra;
  return *binary_list;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool dbs_is_binary_column(const char *column, const char *table) {
  if (!dbs_server || !dbs_server->caps.binary_columns) return false;
  char code[9];
  dbs_lower_code(table, code);
  std::string want = std::string(code) + "." + column;
  const std::string &list = binary_columns();
  // A hit counts only as a whole word. Looking for ttadv304.lay finds the start of ttadv304.layo,
  // sees the o behind it and goes on from the next character.
  for (size_t at = list.find(want); at != std::string::npos; at = list.find(want, at + 1)) {
    size_t end = at + want.size();
    if ((at == 0 || blank(list[at - 1])) && (end == list.size() || blank(list[end]))) return true;
  }
  return false;
}

void dbs_binary_columns_reset() {
  delete binary_list;
  // Without this the next call would use the deleted string instead of reading the file again.
  binary_list = nullptr;
}
