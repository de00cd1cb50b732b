// Company-number map records: their layout in one block, the lookups over them, the dump, and the
// shared environments in the shell's shared-memory segment (root, busy flag, owners that died).
#include "dbcommon/compnr_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_shm.h"

namespace {

// Translates company numbers by table name, from environments laid out in one block each, whose
// links are distances from the linking field, so a block reads the same wherever a process has it
// mapped. compnr_build fills such a block through the allocator it is given; compnr_find_in picks
// the map of a table and map_compnr applies it. For sharing, compnr_shm_init must have made the
// root before compnr_shm_store adds an environment under the busy flag. compnr_shm_envs reads
// without a lock, relying on atomically published links and checking each environment before
// handing it out.
const char kSource[] = "dbcommon/compnr_map.cpp";

// Stores the distance from the field itself, 0 meaning no target: a field at offset 8 that leads
// to offset 40 holds 32. A link must therefore not be copied to another field as it is.
void link_to(int32_t &field, const void *target) {
  field = target ? int32_t(static_cast<const char *>(target) - reinterpret_cast<const char *>(&field)) : 0;
}

int32_t round4(size_t n) { return int32_t((n + 3) & ~size_t(3)); }

// A bump allocator over one block.
struct Bump {
  char *next;
  template <class T>
  T *take(size_t bytes) {
    T *p = reinterpret_cast<T *>(next);
    next += round4(bytes);
    return p;
  }
  char *text(const std::string &s) {
    char *p = take<char>(s.size() + 1);
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
  }
};

const compnr_map default_map = {COMPNR_MAP_TAG, 0, 0, 0, 0, 0};

}  // namespace

const compnr_env *compnr_build(const std::string &key, const std::vector<CompnrSpecData> &specs,
                               void *(*alloc)(int32_t size)) {
  // Must add up to what the takes below consume, because Bump checks no bound. Pairs need 4 bytes
  // each and so no rounding, but three logical numbers need 6 bytes and take 8.
  size_t size = round4(sizeof(compnr_env)) + round4(key.size() + 1);
  for (const CompnrSpecData &s : specs) {
    size += sizeof(compnr_spec) + round4(s.name.size() + 1) + sizeof(compnr_map) + 4 * s.pairs.size();
    for (const DbpCompnrEntry &e : s.entries) size += sizeof(compnr_phys) + round4(2 * e.logical.size());
  }
  if (size > 0x7fffff00 || specs.size() > 0xffff) return nullptr;
  // The allocator has to give zeroed memory: the last next of a list and the links of empty arrays
  // are not written below.
  char *block = static_cast<char *>(alloc(int32_t(size)));
  if (!block) return nullptr;
  Bump b{block};
  auto *env = b.take<compnr_env>(sizeof(compnr_env));
  link_to(env->key, b.text(key));
  // prev is the link to fill next, so specs keep their order and lie at rising addresses, which
  // sound_env insists on.
  int32_t *prev = &env->specs;
  for (const CompnrSpecData &s : specs) {
    auto *spec = b.take<compnr_spec>(sizeof(compnr_spec));
    link_to(*prev, spec);
    prev = &spec->next;
    link_to(spec->name, b.text(s.name));
    auto *map = b.take<compnr_map>(sizeof(compnr_map));
    link_to(spec->map, map);
    map->tag = COMPNR_MAP_TAG;
    map->capacity = map->count = uint16_t(std::min<size_t>(s.pairs.size(), 0xffff));
    auto *pairs = b.take<uint16_t>(4 * s.pairs.size());
    for (size_t i = 0; i < map->count; i++) pairs[2 * i] = s.pairs[i].first, pairs[2 * i + 1] = s.pairs[i].second;
    // With no pairs, take returned the place of the next record, so the link must stay 0.
    if (map->count) link_to(map->pairs, pairs);
    int32_t *prev_phys = &map->phys;
    for (const DbpCompnrEntry &e : s.entries) {
      auto *ph = b.take<compnr_phys>(sizeof(compnr_phys));
      link_to(*prev_phys, ph);
      prev_phys = &ph->next;
      ph->physical = e.physical;
      ph->capacity = ph->count = uint16_t(std::min<size_t>(e.logical.size(), 0xffff));
      auto *logicals = b.take<uint16_t>(2 * e.logical.size());
      std::copy_n(e.logical.begin(), ph->count, logicals);
      if (ph->count) link_to(ph->logicals, logicals);
    }
  }
  return env;
}

const compnr_map *compnr_default_map() { return &default_map; }

const compnr_map *compnr_find_in(const compnr_spec *specs, const char *table) {
  size_t len = table ? std::strlen(table) : 0;
  // "tabcd001" is tried in full, then as "tabcd", then as "ta", and the first spec found is used
  // alone. For parsed files that suffices, because compnr_parse_lines has already folded the pairs
  // of wider specs into the narrower ones. With no match the caller gets default_map, not null.
  for (size_t cut : {8, 5, 2}) {
    std::string name(table ? table : "", std::min(len, cut));
    for (const compnr_spec *s = specs; s; s = compnr_at<compnr_spec>(s->next))
      if (name == compnr_at<char>(s->name)) return compnr_at<compnr_map>(s->map);
  }
  return &default_map;
}

int map_compnr(int company, const compnr_map *map) {
  const uint16_t *pairs = map ? compnr_at<uint16_t>(map->pairs) : nullptr;
  // A company without a pair is its own physical number: with the single pair (200, 100), 200
  // gives 100 and 300 gives 300. The loop starts at -1 when there are no pairs, so the count of a
  // null map is not read.
  for (int i = pairs ? map->count - 1 : -1; i >= 0; i--)
    if (pairs[2 * i] == company) return pairs[2 * i + 1];
  return company;
}

// The numbers are not copied: *out points into the map's block. For parsed files the lists omit a
// company mapped to itself, since add_pair records such a pair without an entry.
int compnr_logicals_of(const compnr_map *map, int physical, const uint16_t **out) {
  *out = nullptr;
  for (const compnr_phys *p = map ? compnr_at<compnr_phys>(map->phys) : nullptr; p; p = compnr_at<compnr_phys>(p->next))
    if (p->physical == physical) {
      *out = compnr_at<uint16_t>(p->logicals);
      return *out ? p->count : 0;
    }
  return 0;
}

int compnr_is_identity(const compnr_map *map, int company) { return map_compnr(company, map) == company; }

DbpCompnrMap compnr_body_of(const compnr_env *env) {
  DbpCompnrMap body;
  if (!env) return body;
  body.key = compnr_at<char>(env->key);
  for (const compnr_spec *s = compnr_at<compnr_spec>(env->specs); s; s = compnr_at<compnr_spec>(s->next)) {
    DbpCompnrSpec spec{compnr_at<char>(s->name), {}};
    const compnr_map *m = compnr_at<compnr_map>(s->map);
    // Only the physical-to-logical lists go into the body, so a pair that maps a company to itself
    // is not carried.
    for (const compnr_phys *p = compnr_at<compnr_phys>(m->phys); p; p = compnr_at<compnr_phys>(p->next)) {
      const uint16_t *l = compnr_at<uint16_t>(p->logicals);
      spec.entries.push_back({p->physical, l ? std::vector<uint16_t>(l, l + p->count) : std::vector<uint16_t>{}});
    }
    body.specs.push_back(std::move(spec));
  }
  return body;
}

namespace {

void append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *format, ...) {
  char buf[600];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  out += buf;
}

// Follows links without checking them; shared environments come here through compnr_shm_envs,
// which has checked them.
void dump_specs(std::string &out, const compnr_env *env) {
  for (const compnr_spec *s = compnr_at<compnr_spec>(env->specs); s; s = compnr_at<compnr_spec>(s->next)) {
    append(out, "\n\t-- spec: '%s'", compnr_at<char>(s->name));
    const compnr_map *m = compnr_at<compnr_map>(s->map);
    out += "\n\t   Logic to Physic:";
    const uint16_t *pairs = compnr_at<uint16_t>(m->pairs);
    for (int i = 0; pairs && i < m->count; i++) append(out, "\n\t\t%03d --> %03d", pairs[2 * i], pairs[2 * i + 1]);
    for (const compnr_phys *p = compnr_at<compnr_phys>(m->phys); p; p = compnr_at<compnr_phys>(p->next)) {
      append(out, "\n\t   Physic to Logic:\n\t\t%03d <--", p->physical);
      const uint16_t *l = compnr_at<uint16_t>(p->logicals);
      for (int i = 0; l && i < p->count; i++) append(out, " %03d", l[i]);
    }
  }
}

}  // namespace

std::string compnr_dump_text(const compnr_env *used, const compnr_env *local) {
  std::string out = "\n==== company numbers: internal data ====\n** SHARED MEMORY **";
  bool shared_used = false;
  for (const compnr_env *e : compnr_shm_envs()) {
    append(out, "\n-- compnr environment = '%s'", compnr_at<char>(e->key));
    if (e == used) out += "\n\t<<< USED BY THIS PROCESS >>>\n", shared_used = true;
    dump_specs(out, e);
  }
  if (!shared_used) {
    out += "\n** PROCESS USES LOCAL DATA  **";
    if (local) {
      append(out, "\n-- compnr environment = '%s'", compnr_at<char>(local->key));
      dump_specs(out, local);
    }
  }
  return out + "\n";
}

// ---- Shared memory ---------------------------------------------------------------------------

namespace {

int patience_ms = 5000;

char *segment() { return static_cast<char *>(shm_address()); }
uint32_t *header_word(int at) {
  char *base = segment();
  return base ? reinterpret_cast<uint32_t *>(reinterpret_cast<ShmSegmentHeader *>(base)->user_area + at) : nullptr;
}

// Signal 0 only tests for the process, and EPERM means that it exists under another user. Zero and
// negative numbers are ruled out first, as kill would take them for process groups.
bool alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Any process of the installation's group can write the segment: every link read from it is
// checked against the segment before it is followed, and a damaged record is refused with a
// logged message (once a process); the file is read instead.
void damaged(const char *what, const void *p) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  Log_mesg(kSource, __LINE__, "shared memory", 0,
           "Damaged company-number %s at offset %ld of shared memory refused; the file is read instead", what,
           long(static_cast<const char *>(p) - segment()));
}
// `bytes` at p lie in the segment past its header, aligned for T.
template <class T>
bool fits(const T *p, size_t bytes = sizeof(T)) {
  const char *c = reinterpret_cast<const char *>(p), *base = segment();
  size_t size = shm_size();
  // The upper bound is tested before the subtraction, so the remaining length cannot go negative
  // and wrap. A null pointer already fails at the lower bound.
  return base && c >= base + sizeof(ShmSegmentHeader) && c <= base + size && bytes <= size_t(base + size - c) &&
         reinterpret_cast<uintptr_t>(c) % alignof(T) == 0;
}
bool text_fits(const char *t) { return fits(t, 1) && std::memchr(t, '\0', size_t(segment() + shm_size() - t)); }

// One environment of the segment: every link of it in the segment, and each list running forward
// through its block (it was laid out in that order), so no list comes back to itself.
bool sound_env(const compnr_env *e) {
  if (!fits(e) || !text_fits(compnr_at<char>(e->key))) return false;
  const char *last = reinterpret_cast<const char *>(e);
  for (const compnr_spec *s = compnr_at<compnr_spec>(e->specs); s; s = compnr_at<compnr_spec>(s->next)) {
    // Strictly rising addresses within a bounded segment force the loop to end, and a record is
    // read only after fits has accepted it.
    if (reinterpret_cast<const char *>(s) <= last || !fits(s)) return false;
    last = reinterpret_cast<const char *>(s);
    const compnr_map *m = compnr_at<compnr_map>(s->map);
    if (!text_fits(compnr_at<char>(s->name)) || !m || !fits(m) || m->tag != COMPNR_MAP_TAG) return false;
    const uint16_t *pairs = compnr_at<uint16_t>(m->pairs);
    if (m->count && (!pairs || !fits(pairs, 4 * size_t(m->count)))) return false;
    const char *phys_last = reinterpret_cast<const char *>(m);
    for (const compnr_phys *p = compnr_at<compnr_phys>(m->phys); p; p = compnr_at<compnr_phys>(p->next)) {
      if (reinterpret_cast<const char *>(p) <= phys_last || !fits(p)) return false;
      phys_last = reinterpret_cast<const char *>(p);
      const uint16_t *logicals = compnr_at<uint16_t>(p->logicals);
      if (p->count && (!logicals || !fits(logicals, 2 * size_t(p->count)))) return false;
    }
  }
  return true;
}

compnr_root *root() {
  uint32_t *slot = header_word(COMPNR_ROOT_SLOT_AT);
  // The slot has three states: 0 for no root, 0xFFFFFFFF while one is being made, otherwise the
  // root's offset from the segment's start. The acquire load pairs with the release store in
  // compnr_shm_init, so the header is visible once the offset is.
  uint32_t at = slot ? __atomic_load_n(slot, __ATOMIC_ACQUIRE) : 0;
  if (at == 0 || at == 0xFFFFFFFFu) return nullptr;
  auto *r = reinterpret_cast<compnr_root *>(segment() + at);
  if (!fits(r)) return damaged("root", r), nullptr;
  return r->header == COMPNR_ROOT_HEADER ? r : nullptr;
}

void *brk_or_null(int32_t size) {
  shm_set_nomem_hook([] { return true; });  // a full segment gives null, the private copy serves
  void *p = shm_brk(size);
  shm_set_nomem_hook(nullptr);
  return p;
}

}  // namespace

void compnr_shm_set_patience(int milliseconds) { patience_ms = milliseconds; }

int compnr_shm_init() {
  uint32_t *slot = header_word(COMPNR_ROOT_SLOT_AT), *maker = header_word(COMPNR_ROOT_MAKER_AT);
  if (!slot) return -1;
  for (int waited = 0;;) {
    uint32_t at = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (at == 0xFFFFFFFFu) {
      // Another process is making the root; one that died while doing so leaves the marker,
      // which is then taken back.
      int32_t who = int32_t(__atomic_load_n(maker, __ATOMIC_ACQUIRE));
      if (!alive(who)) {
        shm_lock();
        // Looked at again under the lock: the maker may have finished since, clearing its number,
        // or another process may have taken the marker back. Only an unchanged marker is reset;
        // either way the loop starts over.
        bool same = *slot == 0xFFFFFFFFu && int32_t(*maker) == who;
        if (same) *maker = 0, __atomic_store_n(slot, 0u, __ATOMIC_RELEASE);
        shm_unlock();
        if (same)
          Log_mesg(kSource, __LINE__, "shared memory", 0,
                   "Process %d died while making the company-number root; made again", int(who));
        continue;
      }
      // Counts only the sleeps: 10 ms each, so the preset 5000 allows 500 of them.
      if (waited >= patience_ms) {
        Log_mesg(kSource, __LINE__, "shared memory", 0,
                 "Process %d keeps making the company-number root; the private copy is used", int(who));
        return -1;
      }
      usleep(10000);
      waited += 10;
      continue;
    }
    if (at != 0) return root() ? 0 : -1;
    shm_lock();
    bool mine = *slot == 0;
    // The maker's number is written before the marker is released, so a process that sees the
    // marker can find out who set it.
    if (mine) *maker = uint32_t(getpid()), __atomic_store_n(slot, 0xFFFFFFFFu, __ATOMIC_RELEASE);
    shm_unlock();
    if (!mine) continue;
    auto *r = static_cast<compnr_root *>(brk_or_null(sizeof(compnr_root)));
    if (r) r->header = COMPNR_ROOT_HEADER;
    // Publishing 0 after a failed allocation removes the marker, so a later caller can try again.
    uint32_t off = r ? uint32_t(reinterpret_cast<char *>(r) - segment()) : 0;
    shm_lock();
    *maker = 0;
    __atomic_store_n(slot, off, __ATOMIC_RELEASE);
    shm_unlock();
    return r ? 0 : -1;
  }
}

std::vector<const compnr_env *> compnr_shm_envs() {
  std::vector<const compnr_env *> out;
  compnr_root *r = root();
  if (!r) return out;
  int32_t first = __atomic_load_n(&r->envs, __ATOMIC_ACQUIRE);
  // Newer environments lie above older ones: the list runs downwards; it ends at a damaged one.
  const char *above = segment() + shm_size();
  for (const compnr_env *e = first ? compnr_at<compnr_env>(r->envs) : nullptr; e; e = compnr_at<compnr_env>(e->next)) {
    // The address is tested first: each environment must lie below the one before, so a damaged
    // list cannot loop. Older environments behind a damaged one are not reached.
    if (reinterpret_cast<const char *>(e) >= above || !sound_env(e)) {
      damaged("environment", e);
      break;
    }
    above = reinterpret_cast<const char *>(e);
    out.push_back(e);
  }
  return out;
}

const compnr_env *compnr_shm_find(const std::string &key) {
  for (const compnr_env *e : compnr_shm_envs())
    if (key == compnr_at<char>(e->key)) return e;
  return nullptr;
}

int compnr_shm_store(const std::string &key, const std::vector<CompnrSpecData> &specs, const compnr_env **out) {
  *out = nullptr;
  compnr_root *r = root();
  if (!r) return -1;
  int32_t me = int32_t(getpid());
  for (int waited = 0;;) {
    shm_lock();
    int32_t who = r->busy ? r->owner : 0;
    bool taken = !r->busy || !alive(who);
    // The lock covers only the change of the flag; building and linking are guarded by busy
    // itself. A flag whose owner is dead is taken over, and who then names that owner for the log.
    if (taken) r->busy = 1, r->owner = me;
    shm_unlock();
    if (taken) {
      if (who)
        Log_mesg(kSource, __LINE__, "shared memory", 0,
                 "Process %d died while storing a company-number map; its busy flag is taken over", int(who));
      break;
    }
    if (waited >= patience_ms) {
      Log_mesg(kSource, __LINE__, "shared memory", 0,
               "Process %d keeps the company-number map busy; the private copy is used", int(who));
      return -1;
    }
    usleep(2000);
    waited += 2;
  }
  int rc = 0;
  // Searched again while holding the flag, because another process may have stored this key in the
  // meantime; its environment is then used.
  if (const compnr_env *found = compnr_shm_find(key)) {
    *out = found;
  } else if (auto *env = const_cast<compnr_env *>(compnr_build(key, specs, brk_or_null))) {
    // The link is recomputed, not copied, as it counts from its own field: with envs at 100 and
    // the old environment at 300, envs holds 200, but a next field at 504 needs -204.
    if (r->envs) link_to(env->next, compnr_at<compnr_env>(r->envs));
    int32_t link = int32_t(reinterpret_cast<char *>(env) - reinterpret_cast<char *>(&r->envs));
    __atomic_store_n(&r->envs, link, __ATOMIC_RELEASE);  // linked once fully built
    *out = env;
  } else {
    // Nothing could be built, for instance in a full segment: the list is unchanged, and the flag
    // is still released below.
    rc = -1;
  }
  shm_lock();
  r->busy = 0;
  r->owner = 0;
  shm_unlock();
  return rc;
}
