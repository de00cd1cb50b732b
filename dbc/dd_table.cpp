// Tables of the local dictionary: the dictionary object reader, the table hash with its
// one-entry cache, the dd mode, the links between references and referrer entries, and the
// lookups of columns and keys.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "base/strm.h"
#include "base/al_shm_store.h"
#include "dbc/dd_int.h"
#include "dbc/dd_store.h"
#include "dbc/dd_value.h"

using namespace dd_int;

// Finds tables by name, loading and parsing each on first request, and answers column, key and
// reference lookups from the parsed form. A request goes through the one-entry cache, then the
// hash, then the object text, for which a matching copy in the shared store is preferred to the
// file. Each loaded table owns an arena holding its parts, and the current mode bits select which
// of several records of one name is seen. Loading also ties references to referrer entries in both
// directions. dd_init has to run before the first lookup and discards whatever was loaded, so
// table pointers do not survive it.
void dd_domains_reset();

namespace dd_int {

namespace {
std::unique_ptr<DdArena> &life_holder() {
  static std::unique_ptr<DdArena> arena = std::make_unique<DdArena>();
  return arena;
}
}  // namespace

DdArena &life_arena() { return *life_holder(); }
// Replacing the holder destroys the former arena, so pointers into it must be gone by then.
void reset_life_arena() { life_holder() = std::make_unique<DdArena>(); }

namespace {
DdObjectReader object_reader = nullptr;
}

bool read_object(const char *candidates, std::string *text, std::string *resolved) {
  // An installed reader replaces the file access completely. Either way `resolved` receives the
  // name that was really opened, from which get_dd_table tells a .new object from a normal one.
  if (object_reader) return object_reader(candidates, text, resolved);
  STRM *s = sopen(candidates, 0, "r");
  if (!s) return false;
  *resolved = last_explode_fname() ? last_explode_fname() : candidates;
  text->clear();
  char buf[8192];
  for (int32_t n; (n = sread(s, buf, sizeof buf)) > 0;) text->append(buf, size_t(n));
  sclose(s);
  return true;
}

}  // namespace dd_int

void dd_set_object_reader(DdObjectReader reader) { object_reader = reader; }

std::vector<std::string> dd_candidate_names(const char *candidates) {
  std::vector<std::string> out;
  std::string list(candidates ? candidates : "");
  // The bound is inclusive, so an empty list still yields one empty name and a trailing semicolon
  // adds one. "F_VRDD:dx.new;F_VRDD:dx" becomes "dx.new" and "dx".
  for (size_t s = 0; s <= list.size();) {
    size_t e = list.find(';', s);
    if (e == std::string::npos) e = list.size();
    std::string name = list.substr(s, e - s);
    s = e + 1;
    if (name.rfind("{nofdlog}", 0) == 0) name.erase(0, 9);
    if (name.rfind("F_VRDD:", 0) == 0) name.erase(0, 7);
    out.push_back(name);
  }
  return out;
}

namespace {

uint16_t dd_mode = 0;
bool initialised = false;

struct TableRec {
  dd_table *t;
  std::vector<dd_reference *> links;  // parallel to the referrer entries
  std::unique_ptr<DdArena> arena;
};
// One name can have a record for the new mode and another for the normal mode. The records are
// held by pointer, so `cached` and the pointers taken during a load stay valid when a vector
// grows.
std::map<std::string, std::vector<std::unique_ptr<TableRec>>> table_hash;
TableRec *cached = nullptr;

uint16_t mode48() { return dd_mode & (DDM_NEW | DDM_NORMAL); }

TableRec *record_of(const dd_table *t) {
  auto it = table_hash.find(t->name);
  if (it != table_hash.end())
    for (auto &r : it->second)
      if (r->t == t) return r.get();
  return nullptr;
}

TableRec *lookup(const char *name) {
  auto it = table_hash.find(name);
  if (it == table_hash.end()) return nullptr;
  for (auto &r : it->second)
    if ((r->t->mode & (DDM_NEW | DDM_NORMAL)) == mode48()) return r.get();
  return nullptr;
}

}  // namespace

void dd_init() {
  dd_mode = DDM_INIT | DDM_NORMAL;
  initialised = true;
  // Cleared before the hash, whose records it points into.
  cached = nullptr;
  table_hash.clear();
  dd_domains_reset();
  reset_life_arena();
}

uint16_t dd_mode_bits() { return dd_mode; }
void dd_mode_add(uint16_t bits) {
  dd_mode |= bits;
  cached = nullptr;
}
void dd_mode_restore(uint16_t bits) {
  dd_mode = bits;
  cached = nullptr;
}

// Modes 1 and 3 exclude each other and swap two bits, while 4 adds the loading of referrers to
// whichever is set. An unknown mode leaves the bits as they were and returns -1.
int set_dd_mode(int mode) {
  cached = nullptr;
  switch (mode) {
    case 1: dd_mode = uint16_t((dd_mode | DDM_NORMAL) & ~DDM_NEW); return 0;
    case 3: dd_mode = uint16_t((dd_mode | DDM_NEW) & ~DDM_NORMAL); return 0;
    case 4: dd_mode |= DDM_REFERRERS; return 0;
    default:
      Log_mesg(__FILE__, __LINE__, "Illegal DD mode", 0, "\nIllegal dd_mode %d set.", mode);
      return -1;
  }
}

int get_dd_mode() { return (dd_mode & DDM_NORMAL) ? 1 : (dd_mode & DDM_NEW) ? 3 : 0; }

bool dd_table_name_ok(const char *name) {
  return name && name[0] && name[0] != ' ' && std::strlen(name) == 8 && !std::strchr(name, '.');
}

bool dd_column_name_ok(const char *name) {
  if (!name) return false;
  size_t n = std::strlen(name);
  // Eight characters of table name, the dot and two to eight characters of column give 11 to 17.
  if (n < 11 || n > 17 || name[8] != '.') return false;
  char table[9];
  std::memcpy(table, name, 8);
  table[8] = 0;
  if (!dd_table_name_ok(table)) return false;
  const unsigned char *c = reinterpret_cast<const unsigned char *>(name + 9);
  if (!std::isalpha(c[0]) && c[0] != '_') return false;
  for (; *c; c++)
    if (!std::isalnum(*c) && *c != '.' && *c != '_') return false;
  return true;
}

// Copies up to eight characters and stops at a dot, so ttadv304.layo gives ttadv304. The buffer
// needs nine bytes; without one the result sits in a static buffer that the next such call
// overwrites.
const char *dd_table_name(char *buffer, const char *name) {
  static char own[9];
  char *out = buffer ? buffer : own;
  size_t n = 0;
  while (n < 8 && name && name[n] && name[n] != '.') n++;
  std::memcpy(out, name, n);
  out[n] = 0;
  return out;
}

// The column part of a column's full name: the characters behind the table name and its dot.
static const char *column_part_of(const dd_table *t, const dd_column &c) {
  size_t n = std::strlen(t->name);
  return std::strncmp(c.name, t->name, n) == 0 && c.name[n] == '.' ? c.name + n + 1 : c.name;
}

dd_column *find_dd_column(const dd_table *t, const char *column) {
  if (!t || !column) return nullptr;
  // A full name "table.column" of this table is looked up by its column part.
  size_t n = std::strlen(t->name);
  if (std::strncmp(column, t->name, n) == 0 && column[n] == '.') column += n + 1;
  dd_column *end = t->columns + t->ncolumns;
  // The binary search relies on the columns being sorted by column part in strcmp order.
  dd_column *c = std::lower_bound(t->columns, end, column, [t](const dd_column &a, const char *name) {
    return std::strcmp(column_part_of(t, a), name) < 0;
  });
  return c != end && std::strcmp(column_part_of(t, *c), column) == 0 ? c : nullptr;
}

dd_key *get_dd_key(const dd_table *t, int number) {
  if (!t) return nullptr;
  for (int i = 0; i < t->nkeys; i++)
    if (t->keys[i].number == number) return &t->keys[i];
  return nullptr;
}

dd_reference *dd_referrer_link(const dd_table *t, int index) {
  TableRec *r = record_of(t);
  return r && index >= 0 && size_t(index) < r->links.size() ? r->links[size_t(index)] : nullptr;
}

namespace {

// Links the referrer entries of `parent` named `from` to the descriptor.
void link_parent(dd_reference *ref) {
  char pname[9];
  dd_table_name(pname, ref->to);
  TableRec *p = lookup(pname);
  if (!p) return;
  // Entries that already have a link keep it. A parent that is not loaded yet is skipped above and
  // makes the link itself when it is loaded.
  for (int i = 0; i < p->t->nrefs_to; i++)
    if (!p->links[size_t(i)] && std::strcmp(p->t->refs_to[i].name, ref->from) == 0) p->links[size_t(i)] = ref;
}

// Relies on refs_from being sorted by `from` in strcmp order.
dd_reference *find_ref(const dd_table *t, const char *from) {
  dd_reference *end = t->refs_from + t->nrefs_from;
  dd_reference *r = std::lower_bound(t->refs_from, end, from,
                                     [](const dd_reference &a, const char *n) { return std::strcmp(a.from, n) < 0; });
  return r != end && std::strcmp(r->from, from) == 0 ? r : nullptr;
}

// The stored copy of a table object that this process may use: the first alternative whose
// package domain lists are the ones this process has (loading them when needed).
const dd_stored_object *stored_table(const char *file_name) {
  if (!store_in_use()) return nullptr;
  int tries = 0;
  // The limit of 64 ends the walk even if the chain of alternatives loops back on itself.
  for (const dd_stored_object *so = stored_object(ShmOpenAndGetObjectByFN(nullptr, file_name)); so && tries < 64;
       so = stored_object(so->next), tries++) {
    auto *packages = static_cast<const dd_stored_package *>(shm_store_at(so->packages));
    bool same = true;
    for (uint32_t i = 0; same && i < so->npackages; i++) {
      char code[3] = {packages[i].code[0], packages[i].code[1], 0};
      // The list must be loaded before the comparison: a list that is not loaded reports source 0,
      // which would pass for one read from disk.
      load_package_domains(code);
      same = dd_package_store_source(code) == packages[i].dump;
    }
    if (same) return so;
  }
  return nullptr;
}

}  // namespace

dd_table *get_dd_table(const char *name) {
  if (!dd_table_name_ok(name)) return nullptr;
  if (!initialised) {
    std::fprintf(stderr, "local_DD uninitialized (call init_local_dd)\n");
    return nullptr;
  }
  if (cached && std::strcmp(cached->t->name, name) == 0 && (cached->t->mode & (DDM_NEW | DDM_NORMAL)) == mode48())
    return cached->t;
  if (TableRec *r = lookup(name)) {
    cached = r;
    return r->t;
  }
  // With the store in use and loading possible, a table not yet in the hash is not fetched here,
  // and vdb_errno stays as it was.
  if (store_loader()) return nullptr;
  char candidates[64];
  if (dd_mode & DDM_NEW) std::snprintf(candidates, sizeof candidates, "F_VRDD:d%s.new;F_VRDD:d%s", name, name);
  else std::snprintf(candidates, sizeof candidates, "F_VRDD:d%s", name);
  std::string text, resolved;
  if (!read_object(candidates, &text, &resolved)) {
    vdb_errno = VDB_E_DD_MISSING;
    return nullptr;
  }
  bool is_new = resolved.size() >= 4 && resolved.compare(resolved.size() - 4, 4, ".new") == 0;
  auto rec = std::make_unique<TableRec>();
  rec->arena = std::make_unique<DdArena>();
  dd_table *t = rec->arena->make<dd_table>();
  t->mode = mode48();
  std::memcpy(t->name, name, 8);
  // The store is searched under the resolved file name. A usable copy replaces the text just read;
  // otherwise the file's text is parsed.
  const dd_stored_object *so = stored_table(resolved.c_str());
  const char *body = so ? stored_text(so) : text.data();
  size_t size = so ? so->text_size : text.size();
  if (dd_parse_table(body, size, t, *rec->arena) != 0) return nullptr;
  if (vsh_debug_flags & 0x8000) {
    if (so && ShmIsStatic()) std::fprintf(stderr, "Table dump %s load from srdd (no disk check done)\n", resolved.c_str());
    else std::fprintf(stderr, "Table dump %s load from %s\n", resolved.c_str(), so ? "srdd" : "disk");
  }
  // In new mode a table found under its plain name is refused. The record has not entered the hash
  // yet, so it is freed on return together with its arena.
  if ((dd_mode & DDM_NEW) && !is_new) return nullptr;
  rec->t = t;
  rec->links.assign(size_t(t->nrefs_to), nullptr);
  TableRec *r = rec.get();
  // The record enters the hash before the links are made, so that tables referring to each other
  // find it during the nested loads below and the recursion ends.
  table_hash[name].push_back(std::move(rec));
  cached = r;
  for (int i = 0; i < t->nrefs_from; i++) link_parent(&t->refs_from[i]);
  for (int i = 0; i < t->nrefs_to; i++) {
    char child[9];
    dd_table_name(child, t->refs_to[i].name);
    TableRec *c = lookup(child);
    if (!c && (dd_mode & DDM_REFERRERS)) {
      if (!get_dd_table(child)) {
        Log_mesg(__FILE__, __LINE__, "DD", 0, "DD for %s not found", child);
        // A missing referrer does not fail the load of this table, so the error it left is
        // cleared.
        vdb_errno = 0;
      }
      c = lookup(child);
    }
    // A nested load of the child may have set this link already through link_parent.
    if (c && !r->links[size_t(i)]) r->links[size_t(i)] = find_ref(c->t, t->refs_to[i].name);
  }
  // The nested loads above have moved the cache to other tables.
  cached = r;
  return t;
}

dd_table *dd_table_of_name(const char *name) {
  char t[9];
  return get_dd_table(dd_table_name(t, name));
}

dd_column *get_dd_column(const char *full_name) {
  if (!dd_column_name_ok(full_name)) return nullptr;
  dd_table *t = dd_table_of_name(full_name);
  // The name check guarantees eight characters and a dot, so the column part starts at index 9.
  return t ? find_dd_column(t, full_name + 9) : nullptr;
}

std::vector<const dd_table *> dd_loaded_tables() {
  std::vector<const dd_table *> out;
  for (auto &[name, recs] : table_hash)
    for (auto &r : recs) out.push_back(r->t);
  return out;
}
