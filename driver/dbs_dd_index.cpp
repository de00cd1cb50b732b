// The keys and links of a table definition: indexes with their key parts (and the indexes the
// driver adds for rcd_utc and the MLF uuid), the indexes of the MLF shadow table, combined
// columns, column relations, float conversion candidates, the reference counters and the
// references in and out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_server.h"
#include "proto/dbp_wire.h"

namespace {

// Turns the keys, combined columns, relations and references the shell sends for a table into
// records of one shared dbs_dd, with column positions replaced by pointers to driver columns. The
// steps build on each other: get_index_info marks the columns of index 1 with DBS_COL_KEY, which
// dbs_float_columns reads, and its indexes are the source for get_shadow_index_info and for the
// incoming references. Outgoing references get their own side here and their target later, through
// dbs_resolve_ref_target. All memory comes from the current server's store, and a failure leaves
// its code in dbs_errno and returns -1.
bool has_mlf_part(const dbs_index *x) {
  for (int i = 0; i < x->n_parts; i++)
    if (x->parts[i]->flags & DBS_COL_MULTILANG) return true;
  return false;
}

// The driver column of a shell column position (its BASE column, by name), or null.
dbs_column *column_at(dbs_dd *dd, const DbpDdInfoTable &info, uint16_t position) {
  // A position past the end of the list gives null, which the callers report as a corrupt
  // definition.
  if (position >= info.columns.size()) return nullptr;
  return dbs_dict_find_column(dd, info.columns[position].name);
}

// Expands each key column into its driver columns, so n_parts can exceed the number of shell
// parts: a key of two columns, the first held in three driver columns, gives four parts. They are
// collected in a vector first because the count is known only after the expansion.
int get_keyparts(dbs_dd *dd, const DbpDdInfoTable &info, const DbpDdKey &key, dbs_index *x) {
  dbs_dd_store *store = dbs_dd_current_store();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting keyparts index %d : ", key.number);
  std::vector<dbs_column *> parts;
  for (uint16_t position : key.parts) {
    dbs_column *c = column_at(dd, info, position);
    if (!c)
      return dbs_dd_fail(DBS_E_CORRUPT_DD, "illegal index", "Column [%d] of index %d of table %s not found", position,
                         key.number, dd->table_name);
    for (;;) {
      // A column with DBS_COL_CONT goes on in the next record of the column array, so c++ relies
      // on the pieces lying side by side. The first piece without the flag is the last one and
      // ends the loop.
      parts.push_back(c);
      if (!(c->flags & DBS_COL_CONT)) break;
      c++;
    }
  }
  if (parts.size() > size_t(DBS_MAX_KEY_PARTS))
    return dbs_dd_fail(DBS_E_CORRUPT_DD, "illegal index", "Index %d of table %s has %d key parts; at most %d are allowed",
                       key.number, dd->table_name, int(parts.size()), DBS_MAX_KEY_PARTS);
  // The spare zeroed slot leaves a null after the last pointer; the image for the shared cache
  // copies n_parts + 1 pointers of this list.
  x->parts = dbs_dd_new<dbs_column *>(store, parts.size() + 1);
  if (!x->parts) return -1;
  for (dbs_column *c : parts) {
    x->parts[x->n_parts++] = c;
    dbs_dd_trace(DBS_TRACE_DEBUG, "%s ", c->name);
    // One multi-language part marks the whole index, and the uniqueness check and the shadow
    // indexes go by that mark. In index 1 such a part is an error.
    if (c->flags & DBS_COL_MULTILANG) {
      x->Status |= DBS_IDX_MLF;
      if (x->number == 1)
        return dbs_dd_fail(DBS_E_CORRUPT_DD, "illegal index",
                           "%san MLF (%s.%s) is keypart of the primary index, which is not allowed", "", dd->table_name,
                           c->name);
    }
    // Only index 1 sets this flag on the column itself, so dbs_float_columns has to run after the
    // indexes are built.
    if (x->number == 1) c->flags |= DBS_COL_KEY;
  }
  return 0;
}

// An index of the driver's own on one column.
int add_custom_index(dbs_dd *dd, dbs_index *x, int number, int dupl, uint32_t opt, const char *name, dbs_column *c) {
  dbs_dd_store *store = dbs_dd_current_store();
  // The number is cut to 8 bits here; get_index_info tests the uncut value once all indexes are in
  // place.
  x->number = uint8_t(number);
  x->Dupl = uint8_t(dupl);
  x->Opt = opt;
  x->Status = DBS_IDX_DEFINED | DBS_IDX_CUSTOM;
  x->custdef_name = dbs_dd_strdup(store, name);
  x->parts = dbs_dd_new<dbs_column *>(store, 2);
  if (!x->custdef_name || !x->parts) return -1;
  x->parts[0] = c;
  x->n_parts = 1;
  (void)dd;
  return 0;
}

// Splits "table.column" into a block of 18 bytes: two halves of 9, each at most 8 characters and a
// terminator. "abc.def" puts "abc" at 0 and "def" at 9; without a dot the second half stays empty.
void split_pair(const char *full, char *pair) {
  std::memset(pair, 0, 18);
  const char *dot = std::strchr(full, '.');
  size_t t = dot ? size_t(dot - full) : std::strlen(full);
  std::memcpy(pair, full, std::min<size_t>(t, 8));
  if (dot) std::snprintf(pair + 9, 9, "%.8s", dot + 1);
}

// A column or combined column of the table by the name in the second half of a pair.
int resolve_named(dbs_dd *dd, const char *pair, void **out, uint32_t *state) {
  char name[10];
  std::snprintf(name, sizeof name, "%.8s", pair + 9);
  // A plain column wins over a combined column of the same name.
  if (dbs_column *c = dbs_dict_find_column(dd, name)) {
    *out = c;
    *state = DBS_REF_SINGLE;
    return 0;
  }
  if (dbs_combined_column *cc = dbs_find_combined_column(dd, name)) {
    // A combined column of one part is reduced to that part. The state must match what is stored,
    // since it is the only sign whether the untyped pointer leads to a column or to a combined
    // column.
    if (cc->n_parts == 1) {
      *out = cc->parts[0];
      *state = DBS_REF_SINGLE;
    } else {
      *out = cc;
      *state = DBS_REF_COMBINED;
    }
    return 0;
  }
  return dbs_dd_fail(DBS_E_CORRUPT_DD, "Corrupt DD", "Column %s not found for dd %s", name, dd->key_name);
}

}  // namespace

// Tells whether only multi-language parts make the index unique. If a unique index without such
// parts has all its columns in x, x is unique anyway: with a unique index on (a), an x on (a, mlf)
// gives false; with only (a, b) unique it gives true. The function does not look at x->Dupl, the
// caller does.
bool dbs_index_depends_on_mlf(const dbs_dd *dd, const dbs_index *x) {
  if (x->n_parts == 0 || !has_mlf_part(x)) return false;
  for (int i = 0; i < dd->n_indexes; i++) {
    const dbs_index *other = &dd->indexes[i];
    // Indexes without parts must be skipped: the loop below would find nothing missing and count
    // them as covered.
    if (other == x || other->Dupl || other->n_parts == 0 || has_mlf_part(other)) continue;
    bool covered = true;
    for (int p = 0; p < other->n_parts && covered; p++)
      covered = std::find(x->parts, x->parts + x->n_parts, other->parts[p]) != x->parts + x->n_parts;
    if (covered) return false;
  }
  return true;
}

// Builds the shell's indexes first and then the driver's own. Options are matched by position in
// the key list, not by index number, and missing ones are 0.
int get_index_info(dbs_dd *dd, const DbpDdInfoTable &info, const uint32_t *options, int n_options) {
  dbs_dd_store *store = dbs_dd_current_store();
  int n = dbs_plain_tables() ? std::min<int>(1, int(info.keys.size())) : int(info.keys.size());
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting index info (%d indexes).", n);
  if (dd->shadow) dd->shadow->idxopt = dd->idxopt;
  bool plain = dbs_plain_tables();
  int extra = (!plain && dd->rcd_utc ? 1 : 0) + (!plain && dd->uuid ? 1 : 0);
  // Room for the driver's own indexes is taken at once, because the array is not enlarged later.
  dd->indexes = dbs_dd_new<dbs_index>(store, size_t(n + extra));
  if (!dd->indexes) return -1;
  int highest = 0;
  uint32_t opt1 = 0;
  for (int i = 0; i < n; i++) {
    const DbpDdKey &key = info.keys[size_t(i)];
    dbs_index *x = &dd->indexes[dd->n_indexes++];
    x->number = key.number;
    x->Dupl = key.duplicates ? 1 : 0;
    x->Opt = i < n_options ? options[i] : 0;
    // Kept for the uuid index, which gets the same options as index 1.
    if (key.number == 1) opt1 = x->Opt;
    // Shell numbers may have gaps, so the driver's own indexes go on from the highest: with 1, 2
    // and 5 the rcd_utc index becomes 6 and the uuid index 7.
    highest = std::max(highest, int(key.number));
    // An inactive key keeps its record and number but has status 0 and no parts, so later steps
    // pass over it.
    if (key.active && !key.parts.empty()) {
      x->Status = DBS_IDX_DEFINED;
      if (get_keyparts(dd, info, key, x) != 0) return -1;
    }
  }
  if (!plain && dd->rcd_utc) {
    if (add_custom_index(dd, &dd->indexes[dd->n_indexes++], ++highest, 1, 0, dd->rcd_utc->name, dd->rcd_utc) != 0)
      return -1;
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nAdded index '%s' on column '%s'", dd->rcd_utc->name, dd->rcd_utc->name);
  }
  if (!plain && dd->uuid) {
    if (add_custom_index(dd, &dd->indexes[dd->n_indexes++], ++highest, 0, opt1, "uuid", dd->uuid) != 0) return -1;
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nAdded index '%s' as index %d", "uuid", highest);
  }
  if (highest > 255)
    return dbs_dd_fail(DBS_E_CORRUPT_DD, "illegal index", "Index number %d of table %s is above 255", highest,
                       dd->table_name);
  // This needs a pass of its own: the unique index that covers an MLF index may come after it in
  // the list, or be one the driver added.
  for (int i = 0; i < dd->n_indexes; i++) {
    dbs_index *x = &dd->indexes[i];
    if (!x->Dupl && (x->Status & DBS_IDX_MLF) && dbs_index_depends_on_mlf(dd, x))
      return dbs_dd_fail(DBS_E_CORRUPT_DD, "illegal index",
                         "%sthe uniqueness of records in index %d of table %s depends on MLF(s), which is not allowed", "",
                         x->number, dd->table_name);
  }
  return 0;
}

// Derives the indexes of the shadow table from the finished indexes of the base table, so
// get_index_info has to come first. Candidates are the uuid index and the indexes with MLF parts;
// redundant ones are dropped before any record is filled. Without a shadow there is nothing to do.
int get_shadow_index_info(dbs_dd *dd) {
  dbs_dd *sh = dd->shadow;
  if (!sh) return 0;
  dbs_dd_store *store = dbs_dd_current_store();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting index info for shadow table");
  struct Candidate {
    const dbs_index *base;
    std::string key;
    bool uuid;
    bool dropped = false;
  };
  std::vector<Candidate> cands;
  for (int i = 0; i < dd->n_indexes; i++) {
    const dbs_index *x = &dd->indexes[i];
    if (x->n_parts == 1 && x->parts[0] == dd->uuid) {
      dbs_dd_trace(DBS_TRACE_DEBUG, "\nDefining UUID,LANG index (on shadow table)");
      cands.push_back({x, "UUID", true});
      continue;
    }
    if (!(x->Status & DBS_IDX_MLF)) continue;
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting keyparts index %d (on shadow table) :", x->number);
    // The key joins the names of the MLF columns in index order. The "-" after each name keeps
    // "ab" from passing as a prefix of "abc", as "ab-" does not begin "abc-".
    std::string key;
    for (int p = 0; p < x->n_parts; p++)
      if ((x->parts[p]->flags & DBS_COL_MULTILANG) && (x->parts[p]->flags & DBS_COL_BASE))
        key += std::string(x->parts[p]->name) + "-";
    cands.push_back({x, key, false});
  }
  for (size_t i = 0; i < cands.size(); i++)
    for (size_t j = 0; j < cands.size(); j++) {
      Candidate &a = cands[i], &b = cands[j];
      if (i == j || a.dropped || b.dropped) continue;
      // Two candidates clash when one key begins the other. "x-" is dropped beside "x-y-", because
      // the longer index starts with the same columns.
      size_t len = std::min(a.key.size(), b.key.size());
      if (a.key.compare(0, len, b.key, 0, len) != 0) continue;
      // The shorter goes; of two equal ones the later.
      Candidate &gone = a.key.size() != b.key.size() ? (a.key.size() < b.key.size() ? a : b) : (i < j ? b : a);
      Candidate &kept = &gone == &a ? b : a;
      gone.dropped = true;
      dbs_dd_trace(DBS_TRACE_DEBUG, "\nIndex %d (on shadow table) removed because it is redundant (see index %d)",
                   gone.base->number, kept.base->number);
    }
  // Sized for every candidate; dropped ones leave unused records at the end, outside n_indexes.
  sh->indexes = dbs_dd_new<dbs_index>(store, cands.size());
  if (!sh->indexes) return -1;
  // The (uuid, lang) index first: it is the shadow table's index 1.
  std::stable_partition(cands.begin(), cands.end(), [](const Candidate &c) { return c.uuid; });
  for (const Candidate &c : cands) {
    if (c.dropped) continue;
    dbs_index *x = &sh->indexes[sh->n_indexes++];
    // The name is shared with the base index, not copied; both definitions live in the same store.
    x->custdef_name = c.base->custdef_name;
    x->Opt = c.base->Opt;
    if (c.uuid) {
      x->number = 1;
      x->Dupl = 0;
      x->Status = uint8_t(c.base->Status & ~DBS_IDX_MLF);
      x->parts = dbs_dd_new<dbs_column *>(store, 3);
      if (!x->parts) return -1;
      x->parts[0] = sh->uuid;
      x->parts[1] = sh->lang;
      x->n_parts = 2;
      // These flags do for the shadow table what get_keyparts does for index 1 of the base table.
      sh->uuid->flags |= DBS_COL_KEY;
      sh->lang->flags |= DBS_COL_KEY;
      continue;
    }
    // The base number is kept, so an index can be matched between the two tables. Duplicates are
    // allowed because the parts without MLF are left out below, and the rest need not be unique.
    x->number = c.base->number;
    x->Dupl = 1;
    x->Status = uint8_t(c.base->Status & ~DBS_IDX_MLF);
    x->parts = dbs_dd_new<dbs_column *>(store, size_t(c.base->n_parts) + 1);
    if (!x->parts) return -1;
    // Each MLF part is replaced by its column in the shadow table, so the mlf_shadow links have to
    // be set before this runs. Other parts are skipped and n_parts may end below that of the base
    // index.
    for (int p = 0; p < c.base->n_parts; p++)
      if (c.base->parts[p]->flags & DBS_COL_MULTILANG) x->parts[x->n_parts++] = c.base->parts[p]->mlf_shadow;
  }
  return 0;
}

// Stops at the first position that has no column; the entries of out before it are already filled.
// The caller provides room for count pointers.
int dbs_search_columns(dbs_column **out, const uint16_t *positions, dbs_dd *dd, const DbpDdInfoTable &info, int count) {
  for (int i = 0; i < count; i++) {
    out[i] = column_at(dd, info, positions[i]);
    if (!out[i])
      return dbs_dd_fail(DBS_E_CORRUPT_DD, "search_column", "\nColumn '%s' [%d] in table '%s' not found.",
                         positions[i] < info.columns.size() ? info.columns[positions[i]].name : "", positions[i],
                         dd->table_name);
  }
  return 0;
}

// Fills the combined columns, among them "_index1" if the shell sends it, which
// dbs_get_reference_nodes looks up by name. It therefore has to run before the references.
int dbs_get_combined_info(dbs_dd *dd, const DbpDdInfoTable &info) {
  dbs_dd_store *store = dbs_dd_current_store();
  dd->combined = dbs_dd_new<dbs_combined_column>(store, info.combined.size());
  if (!dd->combined) return -1;
  for (size_t i = 0; i < info.combined.size(); i++) {
    const DbpDdCombined &src = info.combined[i];
    dbs_combined_column *cc = &dd->combined[i];
    std::snprintf(cc->name, sizeof cc->name, "%.8s", src.name);
    cc->n_parts = int32_t(src.children.size());
    cc->parts = dbs_dd_new<dbs_column *>(store, src.children.size() + 1);
    if (!cc->parts) return -1;
    if (dbs_search_columns(cc->parts, src.children.data(), dd, info, cc->n_parts) != 0) {
      // The code set by dbs_search_columns is passed on unchanged; this second message only adds
      // which combined column failed.
      return dbs_dd_fail(dbs_errno, "combined info", "\nError %d in combined info : [%d, %d, %d] ", dbs_errno, int(i),
                         cc->n_parts, int(info.combined.size()));
    }
  }
  // The count is set last, so a failure above does not announce half-filled records.
  dd->n_combined = int16_t(info.combined.size());
  return 0;
}

// A relation is a group of columns that dbs_row_changed treats as one unit: a change to one of
// them by another user blocks an update of the others.
int dbs_get_relation_info(dbs_dd *dd, const DbpDdInfoTable &info) {
  if (dbs_plain_tables() || info.groups.empty()) {
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nNo relations specified.");
    return 0;
  }
  dbs_dd_store *store = dbs_dd_current_store();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting column relation info (%d relations).", int(info.groups.size()));
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nRelations : %d ", int(info.groups.size()));
  dd->relations = dbs_dd_new<dbs_relation>(store, info.groups.size());
  if (!dd->relations) return -1;
  for (size_t i = 0; i < info.groups.size(); i++) {
    const std::vector<uint16_t> &g = info.groups[i];
    dbs_relation *r = &dd->relations[i];
    dbs_dd_trace(DBS_TRACE_DEBUG, "{%d}", int(g.size()));
    r->n_columns = int32_t(g.size());
    r->columns = dbs_dd_new<dbs_column *>(store, g.size() + 1);
    if (!r->columns) return -1;
    if (dbs_search_columns(r->columns, g.data(), dd, info, r->n_columns) != 0) {
      return dbs_dd_fail(dbs_errno, "relation info", "\nError %d in relation info : [%d, %d, %d] ", dbs_errno, int(i),
                         r->n_columns, int(info.groups.size()));
    }
  }
  dd->n_relations = int16_t(info.groups.size());
  return 0;
}

// Lists float and double columns by their own type, while dbs_float_columns goes by the element
// type. Both need the sorted list.
int dbs_get_float_conversions(dbs_dd *dd) {
  if (dbs_plain_tables() || (dbs_server && dbs_server->caps.dbms_kind == 2)) return 0;
  dbs_dd_store *store = dbs_dd_current_store();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting float conversion candidates : ");
  // Room for the worst case, in which every base column is a float, and a closing null.
  dd->conversions = dbs_dd_new<dbs_column *>(store, size_t(dd->n_base) + 1);
  if (!dd->conversions) return -1;
  for (int i = 0; i < dd->n_base; i++) {
    dbs_column *c = dd->sorted[i];
    if (c->type != DBS_T_FLOAT && c->type != DBS_T_DOUBLE) continue;
    dd->conversions[dd->n_conversions++] = c;
    dbs_dd_trace(DBS_TRACE_DEBUG, "%s ", c->name);
  }
  return 0;
}

// With floats at sorted positions 0 (in index 1) and 3 (not in it), float_keys becomes 0, -1 and
// float_nonkeys 3, -1. The -1 is the only length these lists have.
int dbs_float_columns(dbs_dd *dd) {
  dbs_dd_store *store = dbs_dd_current_store();
  dd->float_keys = dbs_dd_new<int16_t>(store, size_t(dd->n_base) + 1);
  dd->float_nonkeys = dbs_dd_new<int16_t>(store, size_t(dd->n_base) + 1);
  if (!dd->float_keys || !dd->float_nonkeys) return -1;
  int keys = 0, others = 0;
  for (int i = 0; i < dd->n_base; i++) {
    const dbs_column *c = dd->sorted[i];
    int type = dbs_column_element_type(c);
    if (type != DBS_T_FLOAT && type != DBS_T_DOUBLE) continue;
    if (c->flags & DBS_COL_KEY)
      dd->float_keys[keys++] = int16_t(i);
    else
      dd->float_nonkeys[others++] = int16_t(i);
  }
  dd->float_keys[keys] = dd->float_nonkeys[others] = -1;
  return 0;
}

int get_refcount_info(dbs_dd *dd, const DbpDdInfoTable &info) {
  dd->refcnt_mode = uint8_t(info.ref_flags);
  // Both counters are required. The seventh letter of the name, u or d, selects the field that
  // gets the column.
  for (const char *name : {"Refcntu", "Refcntd"}) {
    dbs_column *c = dbs_dict_find_column(dd, name);
    if (!c)
      return dbs_dd_fail(DBS_E_CORRUPT_DD, "Reference", "\nReference column %s not found table '%s', mode %d.", name,
                         dd->table_name, dd->refcnt_mode);
    (name[6] == 'u' ? dd->refcntu : dd->refcntd) = c;
  }
  if (dd->shadow) dd->shadow->refcnt_mode = dd->refcnt_mode;
  return 0;
}

// Sets up both directions. An incoming reference aims at the primary key of this table, so it is
// resolved at once; an outgoing one aims at another table, whose definition need not exist yet.
int dbs_get_reference_nodes(dbs_dd *dd, const DbpDdInfoTable &info) {
  if (dbs_plain_tables()) return 0;
  dbs_dd_store *store = dbs_dd_current_store();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting reference nodes.");
  dd->incoming = dbs_dd_new<dbs_reference>(store, info.referrers.size());
  dd->outgoing = dbs_dd_new<dbs_reference>(store, info.references.size());
  if (!dd->incoming || !dd->outgoing) return -1;
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  for (const DbpDdReferrer &src : info.referrers) {
    dbs_reference *r = &dd->incoming[dd->n_incoming++];
    r->names = dbs_dd_new<char>(store, 18);
    if (!r->names) return -1;
    split_pair(src.name, r->names);
    r->kind = src.mode;
    int base_parts = 0;
    // Only parts with DBS_COL_BASE count, so a key column followed by its continuation pieces is
    // still a single target. Any other count, including 0 when there is no index 1, needs the
    // combined column "_index1".
    for (int p = 0; primary && p < primary->n_parts; p++)
      if (primary->parts[p]->flags & DBS_COL_BASE) base_parts++;
    if (base_parts == 1) {
      r->target = primary->parts[0];
      r->state = DBS_REF_SINGLE;
    } else if (dbs_combined_column *cc = dbs_find_combined_column(dd, "_index1")) {
      r->target = cc;
      r->state = DBS_REF_COMBINED;
    } else {
      return dbs_dd_fail(DBS_E_CORRUPT_DD, "Corrupt DD", "Column %s not found for dd %s", "_index1", dd->key_name);
    }
  }
  for (const DbpDdReference &src : info.references) {
    dbs_reference *r = &dd->outgoing[dd->n_outgoing++];
    r->names = dbs_dd_new<char>(store, 18);
    r->target_names = dbs_dd_new<char>(store, 18);
    if (!r->names || !r->target_names) return -1;
    split_pair(src.from, r->names);
    split_pair(src.to, r->target_names);
    r->kind = src.mode;
    // The state describes the target only; the next call resolves this table's own side and
    // records it in own_state.
    r->state = DBS_REF_UNRESOLVED;
    if (dbs_resolve_ref_source(r, dd) != 0) return -1;
  }
  return 0;
}

int dbs_resolve_ref_source(dbs_reference *ref, dbs_dd *dd) { return resolve_named(dd, ref->names, &ref->own, &ref->own_state); }

// Finishes an outgoing reference once the definition of the other table is at hand. The link to
// that definition is set only after the column was found.
int dbs_resolve_ref_target(dbs_dd *other, dbs_reference *ref) {
  if (resolve_named(other, ref->target_names, &ref->target, &ref->state) != 0) return -1;
  ref->other = other;
  return 0;
}
