// The dictionary object reader: header, D, F, I, L, R, A and S sections of one table's text
// become its dd_table (columns sorted by name, special and index columns, keys, references,
// relations, row ranges and the default row).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_log.h"
#include "base/services.h"
#include "dbc/dd_int.h"
#include "dbc/dd_value.h"

using namespace dd_int;

namespace {

// Turns one table's text into a filled dd_table in two passes. Parser::run first gathers names and
// settings into build records, since a line may name a column that is read later. It then sorts
// the columns into their final array and only after that resolves names to pointers for children,
// keys, relations, references and row ranges; the order matters because sorting moves the columns.
// The table's arrays come from the caller's arena, and a failure is logged, sets vdb_errno and
// ends the parse with the table partly filled.
dd_domain make_special(const char *name, uint8_t type, int16_t clen, uint8_t digits) {
  dd_domain d{};
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.type = type;
  d.clen = clen;
  d.digv = digits;
  d.plen = digits;
  d.package[0] = d.package[1] = '_';
  d.texts = kEmptyTexts;
  return d;
}
// Both objects last for the whole process because columns of every parsed table point to them.
// Their lengths 4 and 2 are the 6 bytes added after the stored row.
const dd_domain dom_dlock = make_special("Dom.dlock", DD_LONG, 4, 11);
const dd_domain dom_compnr = make_special("Dom.compnr", DD_SHORT, 2, 6);

struct ColBuild {
  dd_column c{};
  std::string domain, defval;
  bool has_default = false, combined = false, mula = false;
  int depth = 0;
  std::vector<std::string> children;
};
// The column is kept as an index because cols_ may move its elements as it grows.
struct RefBuild {
  dd_reference r{};
  size_t column;  // index into the columns as read
};
struct KeyBuild {
  int number = 0, active = 0, dup = 0;
  std::vector<std::string> parts;
  std::string primary;
};

// The names of a list value (17-character slots, trailing blanks removed, empty ones left out).
std::vector<std::string> slots(std::string_view v) {
  // A value of 40 characters gives slots at 0, 17 and 34, the last one only 6 characters long.
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); i += 17) {
    std::string_view s = rtrim(v.substr(i, 17));
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

// Serves one parse only. `t->name` must be set before run(), because column names are checked
// against it and no step here fills it.
class Parser {
 public:
  Parser(const char *text, size_t length, dd_table *t, DdArena &arena) : lines_(text, length), t_(t), a_(arena) {}
  int run();

 private:
  // The format is argument 4 because the hidden `this` counts as argument 1.
  bool fail(const char *keyword, int code, const char *format, ...) __attribute__((format(printf, 4, 5)));
  bool copy_text(char *field, size_t cap, std::string_view v, const char *what);
  bool header();
  bool column_attr(ColBuild &cb, std::string_view l);
  bool finish_column(ColBuild &cb);
  bool build_columns();
  bool settle(dd_column *c, int depth);
  bool build_keys();
  bool build_relations();
  void build_ranges();
  bool check_rcd_utc();
  std::vector<dd_column *> named(const std::vector<std::string> &names) const;
  dd_column *column(const std::string &full) const;

  Lines lines_;
  dd_table *t_;
  DdArena &a_;
  std::vector<ColBuild> cols_;
  std::vector<RefBuild> refs_;
  std::vector<KeyBuild> keys_;
  std::vector<std::vector<std::string>> relations_;
  std::vector<std::pair<std::string, std::string>> referrers_;
  std::vector<std::string> a_names_, s_names_;
  bool have_a_ = false, have_s_ = false;
  // Offset for the next column. Columns outside the database take room here too.
  int running_ = 0;
  // By column position: 0 not visited, 1 children being settled, 2 done.
  std::vector<uint8_t> settled_;
};

bool Parser::fail(const char *keyword, int code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  Log_vmesg(__FILE__, __LINE__, keyword, 0, format, ap);
  va_end(ap);
  if (code) vdb_errno = code;
  return false;
}

// `cap` includes the closing zero, so 18 allows 17 characters once trailing blanks are removed. A
// longer text fails rather than being cut.
bool Parser::copy_text(char *field, size_t cap, std::string_view v, const char *what) {
  v = rtrim(v);
  if (v.size() >= cap)
    return fail("DD text", 512, "%s '%.*s' of table %s is longer than %zu characters", what, int(v.size()), v.data(),
                t_->name, cap - 1);
  if (!v.empty()) std::memcpy(field, v.data(), v.size());
  field[v.size()] = 0;
  return true;
}

// Needs the eight characters of this table's name, a dot and at least one more character, hence
// 10. A name from another table gives null.
dd_column *Parser::column(const std::string &full) const {
  if (full.size() < 10 || full.compare(0, 8, t_->name) != 0 || full[8] != '.') return nullptr;
  return find_dd_column(t_, full.c_str() + 9);
}

// Names that cannot be resolved are left out silently; a caller that must have them all compares
// the two sizes, as build_relations does.
std::vector<dd_column *> Parser::named(const std::vector<std::string> &names) const {
  std::vector<dd_column *> out;
  for (const std::string &n : names)
    if (dd_column *c = column(n)) out.push_back(c);
  return out;
}

// Stops in front of the first F line without consuming it, so that run() opens the first column
// from it. An object without columns is therefore an error.
bool Parser::header() {
  std::string_view l;
  while (lines_.peek(&l) && attr(l)) {
    lines_.next(&l);
    if (at(l, 1) == 'R' && at(l, 4) == 'D' && !copy_text(t_->del_restrict, 14, value(l), "message code")) return false;
    if (at(l, 1) == 'R' && at(l, 4) == 'U' && !copy_text(t_->upd_restrict, 14, value(l), "message code")) return false;
  }
  while (lines_.peek(&l) && !l.empty() && (l[0] == 'D' || l[0] == ':')) lines_.next(&l);
  if (!lines_.peek(&l) || l.empty() || l[0] != 'F')
    return fail("DD", 512, "dictionary object of %s has no F section", t_->name);
  return true;
}

// `cb` must be the last element of cols_. Unknown letters are accepted and ignored. The default
// text keeps its trailing blanks, while the domain name loses them.
bool Parser::column_attr(ColBuild &cb, std::string_view l) {
  char c1 = at(l, 1), c2 = at(l, 2), c3 = at(l, 3), c4 = at(l, 4);
  std::string_view v = value(l);
  switch (c1) {
    case 'N': return copy_text(cb.c.name, 18, v, "column name");
    case 'D':
      if (c2 == 'O') cb.domain = std::string(rtrim(v));
      else if (c2 == 'E' && c3 == 'F') cb.defval = std::string(v), cb.has_default = true;
      else if (c2 == 'E' && c3 == 'P') cb.depth = to_int(v);
      else if (c2 == 'B') cb.c.flags |= DDC_NOT_IN_DB;
      return true;
    case 'F': cb.c.flags |= DDC_F; return true;
    case 'M': cb.mula = !v.empty() && v[0] == '1'; return true;
    case 'C': cb.combined = true, cb.children = slots(v); return true;
    case 'T': cb.combined = true, cb.children.clear(); return true;
    case 'R':
      if (c2 == 'E' && c4 != 'M') {
        RefBuild rb;
        if (!copy_text(rb.r.to, 18, v.substr(0, std::min<size_t>(17, v.size())), "reference")) return false;
        // Ties the reference to the current column. The mode and message lines below apply only
        // while the last reference belongs to this column, so they cannot alter one of an earlier
        // column.
        rb.column = cols_.size() - 1;
        cb.c.flags |= DDC_REFERS;
        refs_.push_back(rb);
      } else if (c2 == 'E' && c4 == 'M' && !refs_.empty() && refs_.back().column == cols_.size() - 1) {
        refs_.back().r.mode = dd_ref_mode(std::string(rtrim(v)).c_str());
      } else if (c2 == 'F' && !refs_.empty() && refs_.back().column == cols_.size() - 1) {
        return copy_text(refs_.back().r.err, 14, v, "message code");
      }
      return true;
    default: return true;
  }
}

// Runs once per column, in reading order, when its attribute lines have ended, because each offset
// depends on the sizes before it.
bool Parser::finish_column(ColBuild &cb) {
  dd_column &c = cb.c;
  if (std::strlen(c.name) < 10 || std::strncmp(c.name, t_->name, 8) != 0 || c.name[8] != '.')
    return fail("DD", 512, "column name '%s' does not name a column of %s", c.name, t_->name);
  int size = 0;
  if (cb.combined) {
    c.type = DD_COMBINED;
    c.depth = 1;
  } else if (!cb.domain.empty()) {
    const dd_domain *d = find_domain_load(cb.domain.c_str());
    if (!d && (dd_mode_bits() & DDM_NEW)) {
      // Retries the search under mode 1 when the domain is not found with DDM_NEW on. The mode is
      // switched back before the result is tested, so a failed search does not leave mode 1 in
      // force; DDM_REFERRERS is saved and added again separately.
      uint16_t saved = dd_mode_bits();
      set_dd_mode(1);
      d = find_domain_load(cb.domain.c_str());
      set_dd_mode(3);
      dd_mode_add(saved & DDM_REFERRERS);
    }
    if (!d) return fail("search domain", 512, "search domain '%s' failed\n", cb.domain.c_str());
    c.u.domain = d;
    c.type = d->type;
    size = d->clen;
    int width = dd_type_width(c.type);
    if (size < 0 || (width && size != width))
      return fail("DD", 512, "column %s of %s: length %d does not fit type 0%o", c.name, t_->name, size, c.type);
  }
  int depth = cb.combined ? 1 : cb.depth;
  if (cb.mula && !cb.combined && al_data_lang_count() > 0) {
    if (c.type != DD_STRING && c.type != DD_MBSTRING) {
      Log_mesg(__FILE__, __LINE__, "MLF setup", 0, "column %s.%s has MULA set but is not a STRING type.", t_->name,
               c.name + 9);
    } else {
      t_->mode |= DDM_MULTILANG;
      c.flags |= DDC_MULTILANG;
      // One text per language, each with one extra byte: length 30 and 4 languages give (30 + 1) *
      // 4 = 124. This replaces any depth given for the column.
      depth = al_data_lang_count();
      size = (size + 1) * depth;
    }
  }
  if (!(c.flags & DDC_MULTILANG) && !cb.combined) {
    // A missing or negative depth counts as 1, and only 2 or more makes an array: length 4 at
    // depth 3 takes 12 bytes.
    if (depth <= 0) depth = 1;
    if (depth >= 2) c.flags |= DDC_ARRAY, size *= depth;
  }
  // Offset and size are stored in 16 bits and depth in 8. The 6 bytes held back leave room for
  // _dlock and _compnr.
  if (depth > 255 || size < 0 || size > 0xFFFF || running_ + size > 0xFFFF - 6)
    return fail("DD", 512, "column %s of %s is too large (depth %d, size %d)", c.name, t_->name, depth, size);
  c.depth = uint8_t(depth);
  c.size = uint16_t(size);
  // Combined columns have size 0 at this point, so they take no room; settle() later gives them
  // their real offset and size.
  c.offset = uint16_t(running_);
  running_ += size;
  if (!(c.flags & DDC_NOT_IN_DB)) t_->real_len = int16_t(running_);
  return true;
}

// Combined columns take the offset of their first element and the sum of the sizes.
bool Parser::settle(dd_column *c, int depth) {
  // Index columns have no children yet; build_keys gives them their size and offset.
  if (c->type != DD_COMBINED || (c->flags & DDC_INDEX)) return true;
  size_t i = size_t(c - t_->columns);
  if (settled_[i] == 2) return true;
  // State 1 means the column was reached again from among its own children, which would otherwise
  // recurse without end.
  if (settled_[i] == 1 || depth > 32)
    return fail("fill_child_column", 512, "combined column %s of %s contains itself", c->name, t_->name);
  settled_[i] = 1;
  int size = 0;
  for (dd_column **ch = c->u.children; ch && *ch; ch++) {
    if (!settle(*ch, depth + 1)) return false;
    (*ch)->flags |= (c->flags & DDC_REFERS) ? (DDC_CHILD | DDC_REF_CHILD) : DDC_CHILD;
    size += (*ch)->size;
  }
  if (size > 0xFFFF) return fail("DD", 512, "combined column %s of %s is too large", c->name, t_->name);
  // Children of 8 and 4 bytes, the first at offset 20, give offset 20 and size 12. Without
  // children the offset from finish_column stays.
  if (c->u.children && c->u.children[0]) c->offset = c->u.children[0]->offset;
  c->size = uint16_t(size);
  settled_[i] = 2;
  return true;
}

bool Parser::build_columns() {
  int n = int(cols_.size() + keys_.size() + 2);
  t_->ncolumns = int16_t(n);
  t_->columns = a_.make<dd_column>(size_t(n));
  t_->int_len = int16_t(t_->real_len + 6);
  t_->default_row = a_.make<unsigned char>(size_t(running_ + 6));
  const size_t count = size_t(n);
  std::vector<std::vector<std::string>> children(count);
  struct Default {
    std::string name, text;
    bool given;  // by the column's DEF line
  };
  std::vector<Default> defaults;
  for (size_t i = 0; i < cols_.size(); i++) {
    t_->columns[i] = cols_[i].c;
    children[i] = cols_[i].children;
    defaults.push_back({cols_[i].c.name, cols_[i].defval, cols_[i].has_default});
  }
  dd_column *dl = &t_->columns[cols_.size()], *cn = dl + 1;
  std::snprintf(dl->name, sizeof dl->name, "%s._dlock", t_->name);
  dl->type = DD_LONG, dl->size = 4, dl->depth = 1, dl->offset = uint16_t(t_->real_len), dl->flags = DDC_NOT_IN_DB;
  dl->u.domain = &dom_dlock;
  std::snprintf(cn->name, sizeof cn->name, "%s._compnr", t_->name);
  cn->type = DD_SHORT, cn->size = 2, cn->depth = 1, cn->offset = uint16_t(t_->real_len + 4), cn->flags = DDC_NOT_IN_DB;
  cn->u.domain = &dom_compnr;
  for (size_t k = 0; k < keys_.size(); k++) {
    dd_column *ix = cn + 1 + k;
    std::snprintf(ix->name, sizeof ix->name, "%s.%s%d", t_->name, "_index", keys_[k].number);
    ix->type = DD_COMBINED, ix->depth = 1, ix->flags = DDC_INDEX;
  }
  // Sort by column name, keeping the children's names with their columns.
  std::vector<size_t> order(count);
  // Sorting positions rather than columns lets the same order be applied to the children's names.
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::strcmp(t_->columns[a].name + 9, t_->columns[b].name + 9) < 0;
  });
  std::vector<dd_column> sorted(count);
  std::vector<std::vector<std::string>> sorted_children(count);
  for (size_t i = 0; i < order.size(); i++) sorted[i] = t_->columns[order[i]], sorted_children[i] = children[order[i]];
  std::copy(sorted.begin(), sorted.end(), t_->columns);
  // After sorting, equal names are neighbours. This also catches a column from the text that has
  // the name of an added one, such as _dlock.
  for (int i = 1; i < n; i++)
    if (std::strcmp(t_->columns[i - 1].name + 9, t_->columns[i].name + 9) == 0)
      return fail("DD", 512, "column %s is defined twice in %s", t_->columns[i].name, t_->name);
  for (int i = 0; i < n; i++) {
    dd_column &c = t_->columns[i];
    if (c.type != DD_COMBINED || (c.flags & DDC_INDEX)) continue;
    const auto &names = sorted_children[size_t(i)];
    // The extra entry is the null that ends the list. It is never written here, so the arena must
    // hand it out cleared.
    c.u.children = a_.make<dd_column *>(names.size() + 1);
    for (size_t k = 0; k < names.size(); k++) {
      dd_column *ch = column(names[k]);
      if (!ch)
        return fail("fill_child_column", 512,
                    "Can't find child column - dictionary may contain conflicting versions or could be corrupted");
      c.u.children[k] = ch;
    }
  }
  settled_.assign(count, 0);
  for (int i = 0; i < n; i++)
    if (!settle(&t_->columns[i], 0)) return false;
  // Every column has its default in the row: its text, else the empty text, which a text column
  // holds as blanks (the zeros of the other types are there already).
  for (const Default &d : defaults) {
    dd_column *c = column(d.name);
    bool text_column = c && (c->type == DD_STRING || c->type == DD_MBSTRING);
    if (c && (d.given || text_column)) fill_default(t_->default_row, c, d.given ? d.text.c_str() : "");
  }
  // _compnr starts as -1: both bytes are 0xFF, so byte order does not matter.
  t_->default_row[t_->real_len + 4] = 0xFF;
  t_->default_row[t_->real_len + 5] = 0xFF;
  std::vector<dd_reference> refs;
  for (RefBuild &rb : refs_) {
    const ColBuild &cb = cols_[rb.column];
    std::memcpy(rb.r.from, cb.c.name, sizeof rb.r.from);
    rb.r.column = column(cb.c.name);
    rb.r.table = t_;
    refs.push_back(rb.r);
  }
  std::stable_sort(refs.begin(), refs.end(),
                   [](const dd_reference &a, const dd_reference &b) { return std::strcmp(a.from, b.from) < 0; });
  t_->nrefs_from = int16_t(refs.size());
  t_->refs_from = a_.make<dd_reference>(refs.size());
  std::copy(refs.begin(), refs.end(), t_->refs_from);
  return true;
}

// Needs the sorted columns with their offsets and sizes from build_columns, including the _index
// columns added there.
bool Parser::build_keys() {
  t_->nkeys = uint8_t(keys_.size());
  t_->keys = a_.make<dd_key>(keys_.size());
  for (size_t k = 0; k < keys_.size(); k++) {
    KeyBuild &kb = keys_[k];
    dd_key &key = t_->keys[k];
    key.number = int8_t(kb.number), key.active = int8_t(kb.active), key.duplicates = int8_t(kb.dup);
    key.parts = a_.make<dd_column *>(kb.parts.size() + 1);
    for (size_t i = 0; i < kb.parts.size(); i++) {
      dd_column *c = column(kb.parts[i]);
      if (!c) return fail("column", 512, "column %s not found in DD", kb.parts[i].c_str());
      key.parts[i] = c;
    }
    int length = dd_key_length(key.parts);
    if (length > DD_MAX_KEY_LENGTH)
      return fail("key length", 512, "table %s exceeds max indexlength (=%d) for index %d (length %d)", t_->name,
                  DD_MAX_KEY_LENGTH, kb.number, length);
    char ixname[16];
    std::snprintf(ixname, sizeof ixname, "%s%d", "_index", kb.number);
    dd_column *ix = find_dd_column(t_, ixname);
    if (!ix) return fail("key column", 512, "table %s has no column %s for index %d", t_->name, ixname, kb.number);
    bool any_combined = false;
    for (dd_column **p = key.parts; *p; p++) any_combined |= (*p)->type == DD_COMBINED;
    // The index column lists elementary columns. When no part is combined it shares the key's own
    // parts array; otherwise it gets a flattened copy, which also drops parts outside the
    // database.
    if (any_combined) {
      std::vector<dd_column *> flat = dd_column_parts(key.parts);
      ix->u.children = a_.make<dd_column *>(flat.size() + 1);
      std::copy(flat.begin(), flat.end(), ix->u.children);
    } else {
      ix->u.children = key.parts;
    }
    ix->size = uint16_t(length);
    if (ix->u.children[0]) ix->offset = ix->u.children[0]->offset;
    if (kb.number == 1) {
      // Key 1 names the primary column; an absent or unresolvable name falls back to the key's
      // first part.
      t_->primary = kb.primary.empty() ? nullptr : column(kb.primary);
      if (!t_->primary) t_->primary = key.parts[0];
    }
  }
  return true;
}

// Writes a count, then for each group its size and the positions of its columns. A group at
// positions (2, 5) with 7 left over gives 2, 2, 2, 5, 1, 7. Without L sections no list is made.
bool Parser::build_relations() {
  if (relations_.empty()) return true;
  std::vector<uint16_t> words{0};
  std::vector<uint8_t> seen(size_t(t_->ncolumns), 0);
  uint16_t count = 0;
  for (auto &names : relations_) {
    std::vector<dd_column *> list = named(names);
    // A name that gives no position in the column array.
    if (list.size() != names.size()) return fail("Compute column offset", 512, "Column offset too large or too small.\n");
    list.push_back(nullptr);
    std::vector<uint16_t> pos;
    for (dd_column *c : dd_column_parts(list.data())) {
      size_t p = size_t(c - t_->columns);
      seen[p] = 1;
      pos.push_back(uint16_t(p));
    }
    words.push_back(uint16_t(pos.size()));
    words.insert(words.end(), pos.begin(), pos.end());
    count++;
  }
  // Stored columns that no group mentions become groups of one, so every stored elementary column
  // appears.
  for (int i = 0; i < t_->ncolumns; i++) {
    const dd_column &c = t_->columns[i];
    if (c.type == DD_COMBINED || (c.flags & DDC_NOT_IN_DB) || seen[size_t(i)]) continue;
    words.push_back(1);
    words.push_back(uint16_t(i));
    count++;
  }
  words[0] = count;
  t_->relations = a_.make<uint16_t>(words.size());
  std::copy(words.begin(), words.end(), t_->relations);
  return true;
}

// Makes offset and length pairs, closed by 0, 0, and joins neighbours: columns at 0 (4 bytes), 4
// (2 bytes) and 10 (8 bytes) give 0, 6, 10, 8, 0, 0. refcnt_u and refcnt_d must be set before, as
// they are left out when there is no A section.
void Parser::build_ranges() {
  std::vector<dd_column *> cols;
  if (have_a_) {
    cols = named(a_names_);
    for (dd_column *c : cols) c->flags |= DDC_ROWRANGE;
    std::stable_sort(cols.begin(), cols.end(), [](dd_column *a, dd_column *b) { return a->offset < b->offset; });
  } else {
    for (dd_column *c : sorted_dd_columns(t_))
      if (c != t_->refcnt_u && c != t_->refcnt_d) cols.push_back(c);
  }
  if (cols.empty()) return;
  std::vector<uint16_t> pairs;
  for (dd_column *c : cols) {
    if (!pairs.empty() && pairs[pairs.size() - 2] + pairs.back() == c->offset) {
      pairs.back() = uint16_t(pairs.back() + c->size);
    } else {
      pairs.push_back(c->offset);
      pairs.push_back(c->size);
    }
  }
  pairs.push_back(0);
  pairs.push_back(0);
  t_->row_ranges = a_.make<uint16_t>(pairs.size());
  std::copy(pairs.begin(), pairs.end(), t_->row_ranges);
}

bool Parser::check_rcd_utc() {
  dd_column *c = find_dd_column(t_, "rcd_utc");
  if (!c) return true;
  if (c->type != DD_UTC) return fail("rcd_utc", 512, "rcd_utc column must be of type VDB_TIME");
  if (c->flags & DDC_ARRAY) return fail("rcd_utc", 512, "rcd_utc column cannot be an array column");
  if (c->flags & DDC_NOT_IN_DB) return fail("rcd_utc", 512, "rcd_utc column must be active in the database");
  t_->rcd_utc = c;
  return true;
}

int Parser::run() {
  if (!header()) return -1;
  std::string_view l;
  char section = 0;
  while (lines_.next(&l)) {
    if (attr(l)) {
      switch (section) {
        case 'F':
          if (!column_attr(cols_.back(), l)) return -1;
          break;
        case 'I': {
          KeyBuild &kb = keys_.back();
          char c1 = at(l, 1);
          if (c1 == 'I') kb.number = to_int(value(l));
          else if (c1 == 'A') kb.active = value(l).empty() ? 0 : value(l)[0] - '0';
          else if (c1 == 'D' && at(l, 2) == 'U') kb.dup = value(l).empty() ? 0 : value(l)[0] - '0';
          else if (c1 == 'K' && at(l, 4) == 'F') {
            auto more = slots(value(l));
            kb.parts.insert(kb.parts.end(), more.begin(), more.end());
          } else if (c1 == 'K' && at(l, 4) == 'L') kb.primary = std::string(rtrim(value(l).substr(0, 17)));
          break;
        }
        case 'L': {
          auto more = slots(value(l));
          relations_.back().insert(relations_.back().end(), more.begin(), more.end());
          break;
        }
        case 'R':
          if (at(l, 1) == 'R') {
            // Fixed positions: the name in 6 to 22 and the mode in 23 to 27. A shorter line gives
            // empty texts, and an empty mode becomes 0.
            std::string_view name = l.size() > 6 ? rtrim(l.substr(6, 17)) : std::string_view();
            std::string_view mode = l.size() > 23 ? rtrim(l.substr(23, 5)) : std::string_view();
            referrers_.emplace_back(std::string(name), std::string(mode));
          }
          break;
        case 'A': {
          auto more = slots(value(l));
          a_names_.insert(a_names_.end(), more.begin(), more.end());
          break;
        }
        case 'S': {
          auto more = slots(value(l));
          s_names_.insert(s_names_.end(), more.begin(), more.end());
          break;
        }
        default: break;
      }
      continue;
    }
    // A column has no end mark, so the next line that is not an attribute completes it; the last
    // one can only be completed after the loop.
    if (section == 'F' && !finish_column(cols_.back())) return -1;
    section = l.empty() ? 0 : l[0];
    switch (section) {
      case 'F': cols_.emplace_back(); break;
      case 'I':
        keys_.emplace_back();
        keys_.back().number = int(keys_.size());
        break;
      case 'L': relations_.emplace_back(); break;
      case 'A': have_a_ = true; break;
      case 'S': have_s_ = true; break;
      default: break;
    }
  }
  if (!lines_.ok()) {
    fail("DD", 512, "dictionary object of %s has a line longer than %zu characters", t_->name, kLineMax);
    return -1;
  }
  if (section == 'F' && !finish_column(cols_.back())) return -1;
  // Numbers must be unique because they form the _index names, and they are stored in a signed
  // byte, hence the limit of 127.
  for (size_t i = 0; i < keys_.size(); i++) {
    bool twice = false;
    for (size_t j = 0; j < i; j++) twice |= keys_[i].number == keys_[j].number;
    if (twice || keys_[i].number < 1 || keys_[i].number > 127) {
      std::fprintf(stderr, "Illegal key %d nr %d\n", int(i + 1), keys_[i].number);
      fail("key", 512, "key %d of %s has the number %d", int(i + 1), t_->name, keys_[i].number);
      return -1;
    }
  }
  // build_columns must come first, since the other two look names up in the sorted array.
  if (!build_columns() || !build_keys() || !build_relations()) return -1;
  t_->nrefs_to = int16_t(referrers_.size());
  t_->refs_to = a_.make<dd_referrer>(referrers_.size());
  for (size_t i = 0; i < referrers_.size(); i++) {
    std::snprintf(t_->refs_to[i].name, sizeof t_->refs_to[i].name, "%s", referrers_[i].first.c_str());
    t_->refs_to[i].mode = dd_ref_mode(referrers_[i].second.c_str());
  }
  char name[16];
  std::snprintf(name, sizeof name, "%s%c", "Refcnt", 'u');
  t_->refcnt_u = find_dd_column(t_, name);
  std::snprintf(name, sizeof name, "%s%c", "Refcnt", 'd');
  t_->refcnt_d = find_dd_column(t_, name);
  if (!check_rcd_utc()) return -1;
  build_ranges();
  if (have_s_) {
    std::vector<dd_column *> seq = named(s_names_);
    t_->sequence = a_.make<dd_column *>(seq.size() + 1);
    std::copy(seq.begin(), seq.end(), t_->sequence);
  }
  // Comes last because settling the columns and building the ranges still add flags. Only the low
  // 8 bits are copied.
  for (int i = 0; i < t_->ncolumns; i++) t_->columns[i].flags_copy = uint8_t(t_->columns[i].flags);
  return 0;
}

}  // namespace

// Returns 0 or -1; after -1 the table may be partly filled. The arena must live as long as the
// table, whose arrays lie in it.
int dd_parse_table(const char *text, size_t length, dd_table *t, DdArena &arena) {
  return Parser(text, length, t, arena).run();
}
