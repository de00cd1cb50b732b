// The plain table definition for a driver: sorted columns, combined columns, keys, column
// groups and references as positions in the column list.
#include "dbc/dd_info.h"

#include <cctype>
#include <cstring>

#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"

namespace {

// Builds a table description in which combined columns, keys and groups refer to columns by index
// into the sorted column list. dd_make_info sorts the columns, turns offsets into indexes through
// Positions and hands over the result only when all of them were found. dd_info_to_wire then
// copies such a description into records with fixed-size name fields and reports whether the names
// fitted.
bool case_mode3() { return (dd_mode_bits() & (DDM_NEW | DDM_NORMAL)) == DDM_NEW; }

std::string upper_first(std::string s) {
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// True when the update or the delete mode lies in 2 to 4. Mode 1 is reported through ref_flags
// instead.
bool passes(uint16_t mode) {
  int u = dd_ref_update_mode(mode), d = dd_ref_delete_mode(mode);
  return (u >= 2 && u <= 4) || (d >= 2 && d <= 4);
}

// Keeps a reference to the column vector, which therefore has to outlive it and stay in the same
// order.
class Positions {
 public:
  explicit Positions(const std::vector<dd_column *> &cols) : cols_(cols) {}
  bool of(uint16_t offset, std::vector<uint16_t> *out) {
    for (size_t i = 0; i < cols_.size(); i++)
      if (cols_[i]->offset == offset) {
        out->push_back(uint16_t(i));
        return true;
      }
    Log_mesg(__FILE__, __LINE__, "DD corrupt", 0, "Cannot find column with offset %d", offset);
    // This code is in place only for the second message; the caller is left with
    // VDB_E_ILLEGAL_STATE.
    vdb_errno = VDB_E_CORRUPT_DD;
    Log_mesg(__FILE__, __LINE__, "Column", 0, "Search of column on offset failed");
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return false;
  }
  // Stops at the first part that is not found, and the positions added before it stay in the
  // output.
  bool of_parts(dd_column *const *list, std::vector<uint16_t> *out) {
    for (dd_column *c : dd_column_parts(list))
      if (!of(c->offset, out)) return false;
    return true;
  }

 private:
  const std::vector<dd_column *> &cols_;
};

// N counts the terminator, so a text may have at most N - 1 bytes. A longer one is refused and
// leaves the field as it was.
template <size_t N>
bool put(char (&field)[N], const std::string &text) {
  if (text.size() >= N) return false;
  // Clears the whole field, so the bytes after the text are zero as well and not leftovers.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}

}  // namespace

// Returns -1 when an offset has no column. The work is done on a local copy, so the caller's table
// is then unchanged.
int dd_make_info(const dd_table *t, uint16_t company, bool no_references,
                 const std::vector<std::vector<uint16_t>> *group_offsets, DdInfoTable *out) {
  DdInfoTable info;
  info.table = case_mode3() ? upper_first(t->name) : std::string(t->name);
  info.company = company;
  // This order defines the positions stored below, so info.columns has to be filled in the same
  // order.
  std::vector<dd_column *> cols = sorted_dd_columns(t);
  Positions pos(cols);
  for (dd_column *c : cols) {
    const dd_domain *d = c->u.domain;
    info.columns.push_back({c->name + 9, c->size, c->offset, c->type, c->flags, c->depth, d ? d->digv : uint8_t(0),
                            d ? d->diga : uint8_t(0)});
  }
  for (int i = 0; i < t->ncolumns; i++) {
    const dd_column &c = t->columns[i];
    if (c.type != DD_COMBINED || !c.u.children || !c.u.children[0]) continue;
    DdInfoCombined m{c.name + 9, {}};
    if (!pos.of_parts(c.u.children, &m.children)) return -1;
    info.combined.push_back(m);
  }
  for (int k = 0; k < t->nkeys; k++) {
    const dd_key &key = t->keys[k];
    DdInfoKey ik{uint8_t(key.number), uint8_t(key.duplicates), uint8_t(key.active), {}};
    if (!pos.of_parts(key.parts, &ik.parts)) return -1;
    info.keys.push_back(ik);
  }
  if (group_offsets)
    for (const std::vector<uint16_t> &g : *group_offsets) {
      std::vector<uint16_t> p;
      for (uint16_t off : g)
        if (!pos.of(off, &p)) return -1;
      info.groups.push_back(p);
    }
  if (!no_references) {
    bool upper = case_mode3();
    for (int i = 0; i < t->nrefs_to; i++) {
      const dd_referrer &r = t->refs_to[i];
      if (passes(r.mode)) info.referrers.push_back({upper ? upper_first(r.name) : std::string(r.name), r.mode});
      const dd_reference *link = dd_referrer_link(t, i);
      // A link to something other than the primary key does not count for the flags; a referrer
      // without a link does.
      if (link && t->primary && std::strcmp(link->to, t->primary->name) != 0) continue;
      // Bit 1 stands for an update mode of 1 and bit 2 for a delete mode of 1, so 3 means that
      // both occur, possibly through different referrers.
      if (dd_ref_update_mode(r.mode) == 1) info.ref_flags |= 1;
      if (dd_ref_delete_mode(r.mode) == 1) info.ref_flags |= 2;
    }
    for (int i = 0; i < t->nrefs_from; i++) {
      const dd_reference &r = t->refs_from[i];
      info.references.push_back({upper ? upper_first(r.from) : std::string(r.from),
                                 upper ? upper_first(r.to) : std::string(r.to), r.mode});
    }
  }
  *out = std::move(info);
  return 0;
}

// A name that is too long makes the result false but does not stop the copying. Records are
// appended, so the output should start out empty.
bool dd_info_to_wire(const DdInfoTable &in, DbpDdInfoTable *out) {
  bool ok = put(out->table, in.table);
  out->company = in.company;
  out->ref_flags = in.ref_flags;
  for (const DdInfoColumn &c : in.columns) {
    DbpDdColumn w{};
    ok &= put(w.name, c.name);
    w.size = c.size, w.offset = c.offset, w.type = c.type, w.flags = c.flags;
    w.depth = c.depth, w.digv = c.digv, w.diga = c.diga;
    out->columns.push_back(w);
  }
  for (const DdInfoCombined &c : in.combined) {
    DbpDdCombined w{};
    ok &= put(w.name, c.name);
    w.children = c.children;
    out->combined.push_back(w);
  }
  for (const DdInfoKey &k : in.keys) out->keys.push_back({k.number, k.duplicates, k.active, k.parts});
  out->groups = in.groups;
  for (const DdInfoReferrer &r : in.referrers) {
    DbpDdReferrer w{};
    ok &= put(w.name, r.name);
    w.mode = r.mode;
    out->referrers.push_back(w);
  }
  for (const DdInfoReference &r : in.references) {
    DbpDdReference w{};
    // If the first name does not fit, the second is not copied either and stays empty.
    ok &= put(w.from, r.from) && put(w.to, r.to);
    w.mode = r.mode;
    out->references.push_back(w);
  }
  return ok;
}
