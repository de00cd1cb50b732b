// The shared cache of table definitions in the installation's shared-memory segment: the header
// under its slot, one directory per database, entries keyed by the key of table and physical
// company (DbTableName) holding a flat image of a dbs_dd and its shadow whose links are offsets
// within the image, the invalidated table names, the size limit and the cache lock (owner process id, taken back from a
// process that died). Readers take no lock: every record is complete before a release store links
// it. The changed-row check of delayed locks is at the end.
#include "driver/dbs_ddcache.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_log.h"
#include "base/al_shm.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "proto/db_table_name.h"

namespace {

// Shares finished table definitions between processes, so that one process can copy what another
// has built. dbs_shm_usable attaches to the segment, creating the header and this database's
// directory when needed. dbs_shm_store flattens a definition and links it under the cache lock;
// dbs_shm_lookup follows the chains without a lock, checks the image and turns a private copy into
// a dbs_dd in the local store. An invalidated table name overrides any entry for it in both
// directions. The functions at the end compare and merge rows by the columns of a definition.
struct CacheHeader {
  uint32_t magic;
  int32_t n_langs;
  int32_t owner;  // the lock's owner process, 0 free
  // Entries that were linked and their bytes; memory taken for an entry that was never linked
  // counts only in alloc_bytes.
  int32_t n_dd, dd_bytes;
  int32_t n_inval;
  int32_t hits, inval_hits, misses;
  // What shm_alloc has handed out, measured against size_limit. Memory taken directly with brk,
  // such as the header, is not included.
  int32_t n_alloc, alloc_bytes;
  int32_t size_limit;
  // full stops further use of shm_alloc in every process; full_reported makes sure that only the
  // first process to hit the limit writes the message.
  int32_t full, full_reported;
  uint32_t inval;  // u32[DBS_SHM_INVAL_BUCKETS] of InvalEntry
  uint32_t dirs;   // Directory
};
// One per database id, so that databases sharing the segment keep their definitions apart. The
// hash table is created only when the first definition is stored.
struct Directory {
  uint32_t text;
  uint32_t next;
  uint32_t hash;  // u32[DBS_SHM_DIR_BUCKETS] of Entry
};
// Key, place and size of one image. The fields are filled before the entry is linked, because
// readers take no lock.
struct Entry {
  uint32_t next;
  char key[16];
  uint32_t image;
  uint32_t size;
};
struct InvalEntry {
  uint32_t next;
  char name[12];
};

// What this process remembers about the cache; nothing in it is seen by other processes.
struct State {
  int patience_ms = 5000;
  bool traced_usable = false, traced_unusable = false, reset_tried = false;
  uint32_t dir = 0;  // this database's directory
  int alloc_failures = 0;
  bool nomem_logged = false;
};
State g;

char *base() { return static_cast<char *>(shm_address()); }
template <class T>
T *at(uint32_t off) {
  return off ? reinterpret_cast<T *>(base() + off) : nullptr;
}

// Any process of the installation's group can write the segment: every offset read from it is
// checked before it is followed. A record (or `bytes` from it) at an offset inside the segment
// and past its header, aligned for its type; null for 0 or a damaged offset (with a logged
// message naming what was refused, once a process).
void damaged(const char *what, uint32_t off) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  Log_mesg("dbs_shm", __LINE__, "DD cache", 0,
           "Damaged %s at offset %u of the shared DD cache refused; the definition is built again", what, off);
}
template <class T>
T *within(uint32_t off, const char *what, size_t bytes = sizeof(T)) {
  size_t size = base() ? shm_size() : 0;
  if (off == 0) return nullptr;
  // The offset is compared with the size first, so size - off cannot wrap. In a segment of 1000
  // bytes a record of 16 bytes at 992 is refused, since only 8 bytes are left.
  if (off < sizeof(ShmSegmentHeader) || off % alignof(T) != 0 || off > size || bytes > size - off) {
    damaged(what, off);
    return nullptr;
  }
  return at<T>(off);
}
// The next record of a chain: records are linked to older ones, which lie below them (the
// segment is allocated upwards), so a chain cannot come back to itself.
template <class T>
T *next_below(uint32_t next, const void *current, const char *what) {
  uint32_t here = uint32_t(static_cast<const char *>(current) - base());
  // 0 is the normal end of a chain. Any other offset has to be lower than the current one, so each
  // step goes down and the walk must end, whatever the segment holds.
  if (next >= here) {
    if (next) damaged(what, next);
    return nullptr;
  }
  return within<T>(next, what);
}
// A text of the segment that ends inside it.
const char *text_within(uint32_t off, const char *what) {
  const char *t = within<const char>(off, what, 1);
  // The search is limited to the rest of the segment, so later string functions can rely on the
  // terminator.
  if (t && !std::memchr(t, '\0', shm_size() - off)) return damaged(what, off), nullptr;
  return t;
}
uint32_t off_of(const void *p) { return p ? uint32_t(static_cast<const char *>(p) - base()) : 0; }

int32_t *word(int where) {
  char *b = base();
  return b ? reinterpret_cast<int32_t *>(reinterpret_cast<ShmSegmentHeader *>(b)->user_area + where) : nullptr;
}

// Signal 0 only tests whether the process exists. Every error but ESRCH counts as alive, because a
// process of another user answers with a permission error.
bool alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

uint32_t load(const uint32_t &w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
// Pairs with load: a reader that sees the new offset also sees everything written to the record
// before it.
void publish(uint32_t &w, uint32_t v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }
void count(int32_t &w, int32_t by = 1) { __atomic_fetch_add(&w, by, __ATOMIC_RELAXED); }

CacheHeader *header() {
  int32_t *slot = word(DBS_SHM_SLOT_AT);
  int32_t v = slot ? __atomic_load_n(slot, __ATOMIC_ACQUIRE) : 0;
  // Only a value above 0 is an offset. Zero means no cache has been made yet, so callers get null
  // until the creator has published the header.
  if (v <= 0) return nullptr;
  auto *h = within<CacheHeader>(uint32_t(v), "cache header");
  return h && h->magic == DBS_SHM_MAGIC ? h : nullptr;
}

// A cache made with another number of data languages is not used; attaching and invalidating both
// stop here.
bool same_langs(const CacheHeader *h) { return h && h->n_langs == al_data_lang_count(); }

// All processes have to compute the same bucket, so a change here would hide entries linked by a
// process with the old function.
uint32_t hash_of(const char *text, uint32_t buckets) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) h = (h ^ *p) * 16777619u;
  return h % buckets;
}

// The hook is set only around this one call; it logs the shortage once in this process, and the
// caller has to handle null.
void *brk(int32_t size) {
  shm_set_nomem_hook([] {
    if (!g.nomem_logged) Log_mesg("dbs_shm", __LINE__, "DD cache", 0, "dbs_shm: non_fatal: no more shared memory available");
    g.nomem_logged = true;
    return true;
  });
  void *p = shm_brk(size);
  shm_set_nomem_hook(nullptr);
  return p;
}

// Shared memory under the cache's size limit.
void *shm_alloc(int32_t size) {
  CacheHeader *h = header();
  if (!h || h->full) return nullptr;
  // Widened to 64 bits so that the subtraction cannot overflow. With a limit of 1000 and 900 in
  // use, 100 bytes still fit and 101 do not.
  if (int64_t(h->size_limit) - h->alloc_bytes >= size) {  // both read from the segment
    void *p = brk(size);
    if (p) {
      count(h->alloc_bytes, size);
      count(h->n_alloc);
    }
    return p;
  }
  // One request that is too large closes the cache for new memory, even for smaller requests
  // later. Entries already linked can still be read.
  h->full = 1;
  if (__atomic_fetch_add(&h->full_reported, 1, __ATOMIC_RELAXED) == 0) {
    // The message needs an error code, but a full cache is no failure of the caller's work, so the
    // old code is put back afterwards.
    int32_t saved = dbs_errno;
    dbs_errno = DBS_E_MEMORY;
    dbs_mesg_begin("DD cache", "dbs_shm", __LINE__);
    dbs_mesg_append("Error is not fatal.");
    dbs_mesg_append("Cache size limit reached. (resource shm_max_dd_cache_size)");
    dbs_mesg_append("\nAllocated %d bytes. (# dbs_dd: %d)\n", h->alloc_bytes, h->n_dd);
    dbs_mesg_flush("dbs_shm", __LINE__);
    dbs_errno = saved;
  }
  return nullptr;
}

uint32_t *inval_buckets(const CacheHeader *h) {
  return within<uint32_t>(load(h->inval), "invalidation table", sizeof(uint32_t) * DBS_SHM_INVAL_BUCKETS);
}
uint32_t *dir_buckets(const Directory *d) {
  return within<uint32_t>(load(d->hash), "directory table", sizeof(uint32_t) * DBS_SHM_DIR_BUCKETS);
}

// A damaged chain counts as invalidated: nothing of the table is taken from the cache.
bool invalidated(const CacheHeader *h, const char *table) {
  const uint32_t *buckets = inval_buckets(h);
  // Offset 0 means that no name was ever invalidated, which gives false. A table that is there but
  // was refused gives true, so the cache is passed by.
  if (!buckets) return load(h->inval) != 0;
  const uint32_t first = load(buckets[hash_of(table, DBS_SHM_INVAL_BUCKETS)]);
  for (const InvalEntry *e = within<InvalEntry>(first, "invalidation entry"); e;
       e = next_below<InvalEntry>(load(e->next), e, "invalidation entry"))
    if (std::strncmp(e->name, table, sizeof e->name) == 0) return true;
  return false;
}

// The entry of a key; null when there is none or the way to it is damaged.
Entry *find_entry(const char *key) {
  Directory *d = within<Directory>(g.dir, "directory");
  const uint32_t *buckets = d ? dir_buckets(d) : nullptr;
  if (!buckets) return nullptr;
  const uint32_t first = load(buckets[hash_of(key, DBS_SHM_DIR_BUCKETS)]);
  for (Entry *e = within<Entry>(first, "directory entry"); e; e = next_below<Entry>(load(e->next), e, "directory entry")) {
    // The terminator is checked before strcmp, which would otherwise read on past the 16 bytes of
    // the key.
    if (!std::memchr(e->key, '\0', sizeof e->key)) return damaged("directory entry", off_of(e)), nullptr;
    if (std::strcmp(e->key, key) == 0) return e;
  }
  return nullptr;
}

// ---- Flat images of a definition ------------------------------------------------------------

// The bytes of a column in a row: all its parts and elements, for an MLF column all its slots.
int span(const dbs_column *c) {
  int n = dbs_column_total_length(c);
  if (c->flags & DBS_COL_MULTILANG) n += (c->elem + 1) * (c->dept - 1) + 1;
  return n;
}

// What a link of a definition points at: a block of `bytes` aligned to `align`, a text, a list of
// shorts ending in -1, one record of the definition or its shadow (a column, a combined column,
// the definition itself), or nothing (links to memory of the DBMS layer are never in an image).
enum class To { kBlock, kText, kShorts, kColumn, kCombined, kDd, kNothing };
// What unflatten demands of a link before it becomes a pointer: the kind of target, the bytes that
// must follow and the alignment.
struct Need {
  To to;
  size_t bytes;
  size_t align;
};
// `n` records of `each` bytes; a count below 0 needs more than any image holds.
Need records(int64_t n, size_t each, size_t align = 8) { return {To::kBlock, n < 0 ? SIZE_MAX : size_t(n) * each, align}; }
constexpr Need kText{To::kText, 1, 1}, kShorts{To::kShorts, 2, 2}, kNames{To::kBlock, 18, 1};
constexpr Need kColumn{To::kColumn, sizeof(dbs_column), alignof(dbs_column)};
constexpr Need kCombined{To::kCombined, sizeof(dbs_combined_column), alignof(dbs_combined_column)};
constexpr Need kDd{To::kDd, sizeof(dbs_dd), alignof(dbs_dd)}, kNothing{To::kNothing, SIZE_MAX, 1};
Need list(int64_t n) { return records(n + 1, sizeof(void *)); }  // n pointers and the null after them

// Every link of a definition and its shadow, visited before it is followed: `f(void **field,
// Need)`. A link that f leaves null is not followed.
template <class F>
void each_link(dbs_dd *dd, F &&f, bool with_shadow = true) {
  // Hands every typed pointer field to f by address as a void pointer, so f can both read and
  // replace it.
  auto link = [&](auto *&p, Need need) { f(reinterpret_cast<void **>(&p), need); };
  link(dd->columns, records(dd->n_columns, sizeof(dbs_column)));
  // The pointer is tested again after link, because f may just have set it to null. The order
  // matters too: the array comes first, then the links inside its records.
  for (int i = 0; dd->columns && i < dd->n_columns; i++) {
    dbs_column &c = dd->columns[i];
    link(c.DbName, kText);
    link(c.mlf_shadow, kColumn);
    link(c.mlf_trin, kColumn);
  }
  link(dd->combined, records(dd->n_combined, sizeof(dbs_combined_column)));
  for (int i = 0; dd->combined && i < dd->n_combined; i++) {
    link(dd->combined[i].parts, list(dd->combined[i].n_parts));
    for (int p = 0; dd->combined[i].parts && p < dd->combined[i].n_parts; p++) link(dd->combined[i].parts[p], kColumn);
  }
  link(dd->sorted, list(dd->n_base));
  for (int i = 0; dd->sorted && i < dd->n_base; i++) link(dd->sorted[i], kColumn);
  link(dd->refcntd, kColumn), link(dd->refcntu, kColumn), link(dd->rcd_utc, kColumn), link(dd->uuid, kColumn);
  link(dd->lang, kColumn);
  link(dd->indexes, records(dd->n_indexes, sizeof(dbs_index)));
  for (int i = 0; dd->indexes && i < dd->n_indexes; i++) {
    link(dd->indexes[i].parts, list(dd->indexes[i].n_parts));
    for (int p = 0; dd->indexes[i].parts && p < dd->indexes[i].n_parts; p++) link(dd->indexes[i].parts[p], kColumn);
    link(dd->indexes[i].custdef_name, kText);
  }
  link(dd->relations, records(dd->n_relations, sizeof(dbs_relation)));
  for (int i = 0; dd->relations && i < dd->n_relations; i++) {
    link(dd->relations[i].columns, list(dd->relations[i].n_columns));
    for (int p = 0; dd->relations[i].columns && p < dd->relations[i].n_columns; p++)
      link(dd->relations[i].columns[p], kColumn);
  }
  link(dd->conversions, list(dd->n_conversions));
  for (int i = 0; dd->conversions && i < dd->n_conversions; i++) link(dd->conversions[i], kColumn);
  link(dd->incoming, records(dd->n_incoming, sizeof(dbs_reference)));
  link(dd->outgoing, records(dd->n_outgoing, sizeof(dbs_reference)));
  for (int n : {0, 1}) {
    dbs_reference *refs = n ? dd->outgoing : dd->incoming;
    for (int i = 0; refs && i < (n ? dd->n_outgoing : dd->n_incoming); i++) {
      dbs_reference &r = refs[i];
      // The state decides what kind of record the untyped pointer leads to, so it has to match
      // what the resolving functions stored.
      link(r.names, kNames), link(r.target, r.state == DBS_REF_COMBINED ? kCombined : kColumn), link(r.other, kDd);
      link(r.target_names, kNames), link(r.own, r.own_state == DBS_REF_COMBINED ? kCombined : kColumn);
    }
  }
  link(dd->float_keys, kShorts), link(dd->float_nonkeys, kShorts), link(dd->compnrs, records(dd->n_compnrs, 2, 2));
  link(dd->physical_name, kText);
  // No block ever meets kNothing, so unflatten refuses an image in which this link is set. flatten
  // writes 0 for it as long as it points outside the definition's blocks.
  link(dd->dbms_table, kNothing), link(dd->hash_link, kDd);
  link(dd->shadow, kDd);
  // The shadow is visited with with_shadow false, so its own shadow link is handled but not
  // followed and the recursion ends after one level.
  if (with_shadow && dd->shadow) each_link(dd->shadow, f, false);
}

struct Placed {
  const char *from;
  size_t size;
  size_t at;
};

// The image: every block of the definition one after the other, links as offset + 1.
std::string flatten(const dbs_dd *dd) {
  // Works in three steps: list the blocks and give each a place, copy them, then overwrite each
  // pointer in the copy with an offset. The original is only read.
  std::vector<Placed> blocks;
  size_t size = 0;
  auto place = [&](const void *p, size_t n) {
    if (!p || n == 0) return;
    // A block reached twice, such as a name shared by a base index and its shadow index, is placed
    // once, and both links lead to the same copy.
    for (const Placed &b : blocks)
      if (b.from == p) return;
    blocks.push_back({static_cast<const char *>(p), n, size});
    // Rounding up to 16 keeps every block aligned: a name pair of 18 bytes takes 32.
    size += (n + 15) & ~size_t(15);
  };
  auto place_dd = [&](const dbs_dd *d) {
    // The definition itself goes first, because unflatten takes the start of the image for the
    // dbs_dd.
    place(d, sizeof *d);
    place(d->columns, sizeof(dbs_column) * size_t(d->n_columns));
    // A DbName that is the column's own name already lies in the columns block. It needs no block
    // of its own, as image_of also finds addresses inside a block.
    for (int i = 0; i < d->n_columns; i++)
      if (d->columns[i].DbName && d->columns[i].DbName != d->columns[i].name)
        place(d->columns[i].DbName, std::strlen(d->columns[i].DbName) + 1);
    place(d->combined, sizeof(dbs_combined_column) * size_t(d->n_combined));
    for (int i = 0; i < d->n_combined; i++) place(d->combined[i].parts, sizeof(void *) * size_t(d->combined[i].n_parts + 1));
    place(d->sorted, sizeof(void *) * size_t(d->n_base + 1));
    place(d->indexes, sizeof(dbs_index) * size_t(d->n_indexes));
    for (int i = 0; i < d->n_indexes; i++) {
      place(d->indexes[i].parts, sizeof(void *) * size_t(d->indexes[i].n_parts + 1));
      if (d->indexes[i].custdef_name) place(d->indexes[i].custdef_name, std::strlen(d->indexes[i].custdef_name) + 1);
    }
    place(d->relations, sizeof(dbs_relation) * size_t(d->n_relations));
    for (int i = 0; i < d->n_relations; i++)
      place(d->relations[i].columns, sizeof(void *) * size_t(d->relations[i].n_columns + 1));
    place(d->conversions, sizeof(void *) * size_t(d->n_conversions + 1));
    place(d->incoming, sizeof(dbs_reference) * size_t(d->n_incoming));
    place(d->outgoing, sizeof(dbs_reference) * size_t(d->n_outgoing));
    for (const dbs_reference *r = d->incoming; r && r < d->incoming + d->n_incoming; r++) place(r->names, 18);
    for (const dbs_reference *r = d->outgoing; r && r < d->outgoing + d->n_outgoing; r++)
      place(r->names, 18), place(r->target_names, 18);
    for (int16_t *list : {d->float_keys, d->float_nonkeys}) {
      // The list has no count, so its length is found from the -1, which is copied along because
      // unflatten looks for it.
      size_t n = 0;
      while (list && list[n] != -1) n++;
      if (list) place(list, 2 * (n + 1));
    }
    place(d->compnrs, 2 * size_t(d->n_compnrs));
    if (d->physical_name) place(d->physical_name, std::strlen(d->physical_name) + 1);
  };
  place_dd(dd);
  if (dd->shadow) place_dd(dd->shadow);
  // Filled with zeros, so the gaps between blocks have a fixed content.
  std::string image(size, '\0');
  for (const Placed &b : blocks) std::memcpy(&image[b.at], b.from, b.size);
  auto image_of = [&](const void *p) -> size_t {  // offset + 1 of an address inside a block; 0 none
    // With a block placed at 64, an address 8 bytes into it gives 73. The 1 keeps offset 0 apart
    // from null, and an address in no block, such as a link to another table's definition, becomes
    // 0.
    const char *c = static_cast<const char *>(p);
    for (const Placed &b : blocks)
      if (c >= b.from && c < b.from + b.size) return b.at + size_t(c - b.from) + 1;
    return 0;
  };
  // Links are visited in the original; each is written into the image at the field's place.
  each_link(const_cast<dbs_dd *>(dd), [&](void **field, Need) {
    // The field itself lies in a placed block, so taking off the 1 gives its position in the
    // image.
    size_t where = image_of(field) - 1;
    uintptr_t v = *field ? image_of(*field) : 0;
    std::memcpy(&image[where], &v, sizeof v);
  });
  return image;
}

// Whether a record of a definition is one of its own or its shadow's.
template <class T>
bool one_of(const void *p, const T *first, int64_t n) {
  // The distance has to be a whole number of records; an address in the middle of one is not
  // accepted.
  auto *c = static_cast<const char *>(p), *f = reinterpret_cast<const char *>(first);
  return first && c >= f && c < f + n * int64_t(sizeof(T)) && (c - f) % int64_t(sizeof(T)) == 0;
}
bool record_of(const dbs_dd *dd, const void *p, To to) {
  for (const dbs_dd *d : {dd, static_cast<const dbs_dd *>(dd->shadow)}) {
    if (!d) continue;
    if (to == To::kColumn && one_of(p, d->columns, d->n_columns)) return true;
    if (to == To::kCombined && one_of(p, d->combined, d->n_combined)) return true;
    if (to == To::kDd && p == d) return true;
  }
  return false;
}

// Counts without their records, and columns that do not lie in the row.
bool sound_counts(const dbs_dd *d) {
  // A count of 0 may go with a null pointer; a positive one may not, and a negative one is
  // refused.
  auto held = [](int64_t n, const void *p) { return n >= 0 && (n == 0 || p); };
  if (!held(d->n_columns, d->columns) || !held(d->n_combined, d->combined) || !held(d->n_base, d->sorted) ||
      !held(d->n_indexes, d->indexes) || !held(d->n_relations, d->relations) ||
      !held(d->n_conversions, d->conversions) || !held(d->n_incoming, d->incoming) ||
      !held(d->n_outgoing, d->outgoing) || !held(d->n_compnrs, d->compnrs) || d->n_base > d->n_columns ||
      d->row_len < 0 || d->row_len_mula < 0)
    return false;
  // Columns may reach to the end of the longer of the two row lengths. With a row of 100, a column
  // at 96 with a span of 8 ends at 104 and is refused.
  int row = std::max(d->row_len, d->row_len_mula);
  for (int i = 0; i < d->n_columns; i++) {
    const dbs_column &c = d->columns[i];
    if (c.offset < 0 || c.size < 0 || span(&c) < 0 || c.offset + span(&c) > row) return false;
  }
  for (int i = 0; i < d->n_indexes; i++)
    if (d->indexes[i].n_parts > DBS_MAX_KEY_PARTS) return false;
  return true;
}

// A private copy of an image with its links made pointers again; null when a link, count or size
// of it does not hold (the image comes from the shared segment, which other processes write).
dbs_dd *unflatten(const char *image, size_t size) {
  // Checks the image in two passes and then the counts. A bad part only sets a mark, so the passes
  // run to the end before null is returned.
  if (size < sizeof(dbs_dd)) return nullptr;
  dbs_dd_store *store = dbs_dd_current_store();
  // The copy is made before any check, so another process that writes to the segment meanwhile
  // cannot change what was checked.
  char *copy = static_cast<char *>(dbs_dd_alloc(store, size));
  if (!copy) return nullptr;
  std::memcpy(copy, image, size);
  auto *dd = reinterpret_cast<dbs_dd *>(copy);
  bool bad = false;
  // Links as offset + 1 made pointers: each to a block that lies in the copy with room for what
  // the link's kind needs.
  each_link(dd, [&](void **field, Need need) {
    // The offset is saved and the field cleared first; if a test fails the link stays null and
    // each_link does not follow it.
    uintptr_t v = reinterpret_cast<uintptr_t>(*field);
    *field = nullptr;
    if (v == 0) return;
    size_t at = v - 1;
    // v <= size means at is below size, so size - at cannot wrap.
    bool fits = v <= size && at % need.align == 0 && need.bytes <= size - at;
    if (fits && need.to == To::kText) fits = std::memchr(copy + at, '\0', size - at) != nullptr;
    // The list counts as complete only if a -1 is found before the end of the image, in steps of
    // one short.
    if (fits && need.to == To::kShorts) {
      fits = false;
      for (size_t k = at; !fits && k + 2 <= size; k += 2) fits = reinterpret_cast<const int16_t *>(copy + k)[0] == -1;
    }
    if (!fits) {
      bad = true;
      return;
    }
    *field = copy + at;
  });
  // Links to records: records of this definition, not bytes that happen to lie in it.
  each_link(dd, [&](void **field, Need need) {
    // This waits until the first pass has turned all links into pointers, because record_of reads
    // the column arrays and the shadow link.
    if (*field && (need.to == To::kColumn || need.to == To::kCombined || need.to == To::kDd) &&
        !record_of(dd, *field, need.to))
      bad = true, *field = nullptr;
  });
  if (!sound_counts(dd) || (dd->shadow && !sound_counts(dd->shadow))) bad = true;
  if (bad) return nullptr;
  for (dbs_dd *d : {dd, dd->shadow}) {
    if (!d) continue;
    // The group belongs to this process's store, not to the process that made the image.
    d->pool = uint32_t(store->group);
    // A target in another table became 0 in the image, so the reference is marked unresolved and
    // can be resolved again here.
    for (int i = 0; i < d->n_outgoing; i++)
      if (!d->outgoing[i].target) d->outgoing[i].state = DBS_REF_UNRESOLVED;
    d->state = 0;
  }
  return dd;
}


void trace_statistics(const CacheHeader *h) {
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nShared database driver cache:");
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n\tno_data_langs    = %d", h->n_langs);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n\tmax_cache_size   = %d", h->size_limit);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n\tn_alloc_dd       = %d", h->n_dd);
  dbs_dd_trace(DBS_TRACE_DEBUG, ", # bytes = %d", h->dd_bytes);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n\ttotal allocs     = %d", h->n_alloc);
  dbs_dd_trace(DBS_TRACE_DEBUG, ", # bytes = %d", h->alloc_bytes);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n\tn_inval_dd       = %d", h->n_inval);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nCache efficiency:");
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n\tfound = %d, invalidated = %d, not found = %d", h->hits, h->inval_hits, h->misses);
}

}  // namespace

void dbs_shm_set_patience(int milliseconds) { g.patience_ms = milliseconds; }

// Forgets the directory and the messages already given but keeps the patience that was set.
void dbs_shm_reset() { g = State{g.patience_ms}; }

// The owner field is the real lock; shm_lock is held only for the moment it is read or changed. A
// process that already owns the lock gets it again, but nothing counts this, so the first unlock
// frees it.
int dbs_shm_lock() {
  CacheHeader *h = header();
  if (!h) return -1;
  int32_t me = int32_t(getpid());
  for (int tries = 0, waited = 0;; tries++) {
    shm_lock();
    int32_t owner = h->owner;
    if (owner == 0 || owner == me) {
      h->owner = me;
      shm_unlock();
      return 0;
    }
    // Tested on every tenth try, so about every 200 ms. After taking the lock back the loop goes
    // round at once and competes for it like any other process.
    if (tries % 10 == 9 && !alive(owner)) {
      h->owner = 0;  // the owner died holding the lock
      shm_unlock();
      Log_mesg("dbs_shm", __LINE__, "DD cache", 0, "Process %d died holding the DD cache lock; taken back", int(owner));
      continue;
    }
    shm_unlock();
    // With the default of 5000 ms and steps of 20 this is reached after 250 waits. The caller then
    // does without the cache.
    if (waited >= g.patience_ms) {
      Log_mesg("dbs_shm", __LINE__, "DD cache", 0, "Process %d keeps the DD cache lock; the cache is passed by", int(owner));
      return -1;
    }
    usleep(20000);
    waited += 20;
  }
}

// Clears the owner without asking who it is, so it may be called only after dbs_shm_lock returned
// 0.
void dbs_shm_unlock() {
  if (CacheHeader *h = header()) __atomic_store_n(&h->owner, 0, __ATOMIC_RELEASE);
}

// The slot leads through the states: 0 is not made yet, CREATING means one process is at work,
// DISABLED is final here, and any other value is the header's offset. The loop reads it again
// after each change until the header is there, then finds or adds this database's directory.
int dbs_shm_attach() {
  int32_t *slot = word(DBS_SHM_SLOT_AT), *maker = word(DBS_SHM_MAKER_AT);
  if (!slot) return -1;
  for (int waited = 0;;) {
    int32_t v = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (v == DBS_SHM_DISABLED) return -1;
    if (v == DBS_SHM_CREATING) {
      int32_t who = __atomic_load_n(maker, __ATOMIC_ACQUIRE);
      if (!alive(who)) {  // the maker died: start again
        shm_lock();
        // Tested again under the lock, because another process may already have reset the slot and
        // become the new maker.
        if (*slot == DBS_SHM_CREATING && *maker == who) *maker = 0, __atomic_store_n(slot, 0, __ATOMIC_RELEASE);
        shm_unlock();
        continue;
      }
      if (waited >= g.patience_ms) return -1;
      usleep(10000);
      waited += 10;
      continue;
    }
    if (v == 0) {
      shm_lock();
      bool mine = *slot == 0;
      // The maker is written before the state, so a process that sees CREATING also finds the
      // process id to test.
      if (mine) *maker = int32_t(getpid()), __atomic_store_n(slot, DBS_SHM_CREATING, __ATOMIC_RELEASE);
      shm_unlock();
      if (!mine) continue;
      auto *h = static_cast<CacheHeader *>(brk(sizeof(CacheHeader)));
      if (h) {
        h->magic = DBS_SHM_MAGIC;
        h->n_langs = al_data_lang_count();
        int32_t limit = dbs_server ? dbs_server->res.shm_max_dd_cache_size : DBS_SHM_DEFAULT_SIZE;
        // A configured limit of 0 stands for no limit of its own and is replaced by the constant.
        h->size_limit = limit == 0 ? DBS_SHM_UNLIMITED_SIZE : limit;
      }
      shm_lock();
      *maker = 0;
      // The offset appears only after the fields were filled. If there was no memory the slot
      // becomes DISABLED, so the waiting processes stop instead of each trying again.
      __atomic_store_n(slot, h ? int32_t(off_of(h)) : DBS_SHM_DISABLED, __ATOMIC_RELEASE);
      shm_unlock();
      if (!h) return -1;
      continue;
    }
    break;
  }
  CacheHeader *h = header();
  if (!same_langs(h)) return -1;
  // The directory is looked up once in a process; later calls end here.
  if (g.dir) return 0;
  const char *id = dbs_server && dbs_server->database_id ? dbs_server->database_id : "";
  if (dbs_shm_lock() != 0) return -1;
  // Search and creation happen under one lock, so two processes cannot both add a directory for
  // the same database.
  for (Directory *d = within<Directory>(load(h->dirs), "directory"); d && !g.dir;
       d = next_below<Directory>(load(d->next), d, "directory")) {
    const char *text = text_within(d->text, "directory name");
    if (text && std::strcmp(text, id) == 0) g.dir = off_of(d);
  }
  if (!g.dir) {
    auto *d = static_cast<Directory *>(shm_alloc(int32_t(sizeof(Directory))));
    char *text = d ? static_cast<char *>(shm_alloc(int32_t(std::strlen(id) + 1))) : nullptr;
    if (text) {
      std::strcpy(text, id);
      d->text = off_of(text);
      d->next = h->dirs;
      // Linked only when the text and the next offset are in place; before that the new directory
      // cannot be reached.
      publish(h->dirs, off_of(d));
      g.dir = off_of(d);
    }
  }
  dbs_shm_unlock();
  return g.dir ? 0 : -1;
}

// Returns 0 when the cache can be used and 1 when not. The setting decides: below 0 switches the
// cache off for all processes, 0 for this one, and above 0 tries to attach.
int dbs_shm_usable() {
  if ((dbs_server_flags & DBS_SHARED_DD) || !dbs_server) return 1;
  int32_t &use = dbs_server->res.use_shm_info;
  int32_t *slot = word(DBS_SHM_SLOT_AT);
  for (;;) {
    bool disabled = slot && __atomic_load_n(slot, __ATOMIC_ACQUIRE) == DBS_SHM_DISABLED;
    if (slot && !disabled) {
      if (use < 0) {
        __atomic_store_n(slot, DBS_SHM_DISABLED, __ATOMIC_RELEASE);
        use = 0;
        dbs_dd_trace(DBS_TRACE_DEBUG, "\nShared DBS_DD's: disable future use (all processes)");
      } else if (use > 0) {
        // A failed attach sets the setting to 0, so this process does not try again on each
        // lookup.
        if (dbs_shm_attach() != 0) use = 0;
        else if (dbs_server->no_refs) use = 0;
        else {
          if (!g.traced_usable) trace_statistics(header());
          g.traced_usable = true;
          return 0;
        }
      }
      disabled = __atomic_load_n(slot, __ATOMIC_ACQUIRE) == DBS_SHM_DISABLED;
    }
    // With the variable set, a disabled slot goes back to 0 and the loop runs again, which may
    // create a new cache. reset_tried limits this to once, so the loop cannot repeat it endlessly.
    if (disabled && !g.reset_tried && std::getenv("DBS_DD_RESET")) {
      g.reset_tried = true;
      __atomic_store_n(slot, 0, __ATOMIC_RELEASE);
      continue;
    }
    if (!g.traced_unusable) {
      g.traced_unusable = true;
      dbs_dd_trace(DBS_TRACE_DEBUG, "\nShared DBS_DD's: Shared memory can not be used");
      if (disabled) dbs_dd_trace(DBS_TRACE_DEBUG, " : disabled for all processes");
      else if (use <= 0) dbs_dd_trace(DBS_TRACE_DEBUG, dbs_server->no_refs ? " : client ignores all references" : " : resource disabled");
    }
    return 1;
  }
}

// Null means that the caller has to build the definition itself, whether it was missing,
// invalidated or damaged. A hit is already in the local store when it is returned.
dbs_dd *dbs_shm_lookup(const char *table, int company) {
  if (dbs_shm_usable() != 0) return nullptr;
  CacheHeader *h = header();
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nSearch DBS_DD in shared memory for '%s%03d' ", table, company);
  if (invalidated(h, table)) {
    dbs_dd_trace(DBS_TRACE_DEBUG, " - Found but invalidated ");
    count(h->inval_hits);
    return nullptr;
  }
  char code[DBP_TABLE_MAX + 1], key[DbTableName::kKeyMax + 1];
  dbs_lower_code(table, code);
  // Entries are kept under the company that holds the data, so companies sharing a table share one
  // image.
  int physical = dbs_data_compnr(code, company);
  DbTableName(table, physical).Key(key);
  dbs_dd_store *store = dbs_dd_current_store();
  // If the definition of the physical company is already in the local store, a duplicate for this
  // company is enough and the segment is not searched.
  if (dbs_dd *here = physical != company ? dbs_dd_lookup(store, key) : nullptr) return dbs_duplicate_dd(here, company);
  Entry *e = find_entry(key);
  if (!e) {
    dbs_dd_trace(DBS_TRACE_DEBUG, " - Not found ");
    count(h->misses);
    return nullptr;
  }
  dbs_dd_trace(DBS_TRACE_DEBUG, " - Found ");
  // A damaged image is no error for the caller, so the code from before the attempt is put back.
  int32_t saved = dbs_errno;
  const char *image = within<const char>(e->image, "definition image", e->size);
  dbs_dd *dd = image ? unflatten(image, e->size) : nullptr;
  if (!dd) {
    if (image) damaged("definition image", e->image);
    dbs_dd_trace(DBS_TRACE_DEBUG, " - Converting failed ");
    // Keeps other processes from trying the same image again; the table then stays out of the
    // cache.
    dbs_shm_invalidate(table);
    dbs_errno = saved;
    return nullptr;
  }
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nBegin repair dbs_dd");
  // The definition of the physical company goes into the store before it is duplicated for the
  // requested one.
  dbs_dd_insert(store, dd);
  dbs_dd *result = dd;
  if (physical != company) {
    result = dbs_duplicate_dd(dd, company);
    if (!result) dbs_dd_trace(DBS_TRACE_DEBUG, "\nDuplication error %d.", dbs_errno);
  }
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nEnd repair dbs_dd");
  if (!result) return nullptr;
  dbs_dd_dump(result);
  count(h->hits);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nRetrieving DBS_DD from shared memory completed successfully");
  return result;
}

// Returns 0 also when nothing was stored because the cache is off, full, or already has the key.
// -1 means that memory, the lock or the directory was not available.
int dbs_shm_store(const dbs_dd *dd) {
  if (dbs_shm_usable() != 0) return 0;
  CacheHeader *h = header();
  if (h->full || invalidated(h, dd->table_name)) return 0;
  char key[DbTableName::kKeyMax + 1];
  DbTableName(dd->table_name, dd->data_compnr).Key(key);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nStore dbs_dd in shared memory, key = '%s'", key);
  if (find_entry(key)) return 0;
  Directory *d = within<Directory>(g.dir, "directory");
  if (!d) return -1;
  if (!load(d->hash)) {
    if (dbs_shm_lock() != 0) return -1;
    // Tested again under the lock, since another process may have made the table between the first
    // test and the lock.
    if (!d->hash) {
      void *buckets = shm_alloc(int32_t(sizeof(uint32_t) * DBS_SHM_DIR_BUCKETS));
      if (buckets) {
        publish(d->hash, off_of(buckets));
        dbs_dd_trace(DBS_TRACE_DEBUG, " - hash created");
      }
    }
    dbs_shm_unlock();
    if (!load(d->hash)) return -1;
  }
  // Flattening and copying are done before the lock is taken, so other processes wait only for the
  // linking.
  std::string image = flatten(dd);
  auto *e = static_cast<Entry *>(shm_alloc(int32_t(sizeof(Entry))));
  char *copy = e ? static_cast<char *>(shm_alloc(int32_t(image.size()))) : nullptr;
  if (!copy) return -1;
  std::memcpy(copy, image.data(), image.size());
  std::snprintf(e->key, sizeof e->key, "%s", key);
  e->image = off_of(copy);
  e->size = uint32_t(image.size());
  if (dbs_shm_lock() != 0) return -1;
  int rc = 0;
  // The earlier tests ran without the lock. Meanwhile another process may have stored the same key
  // or invalidated the table.
  if (find_entry(key) || invalidated(h, dd->table_name)) {
    dbs_dd_trace(DBS_TRACE_DEBUG, " - not saved (already done)");
  } else {
    if (uint32_t *buckets = dir_buckets(d)) {
      uint32_t &head = buckets[hash_of(key, DBS_SHM_DIR_BUCKETS)];
      // The link to the old head has to be set before the entry is published, or a reader could
      // lose the rest of the chain.
      e->next = head;
      publish(head, off_of(e));
      count(h->n_dd);
      count(h->dd_bytes, int32_t(image.size() + sizeof(Entry)));
    } else {
      rc = -1;
    }
  }
  dbs_shm_unlock();
  return rc;
}

// Adds the name to a list and leaves the entries where they are, since readers may be using them.
// From then on lookups of the table return null and dbs_shm_store passes over it. It returns 0 if
// there is no cache to invalidate.
int dbs_shm_invalidate(const char *table) {
  if ((dbs_server_flags & DBS_SHARED_DD) || !shm_address()) return 0;
  CacheHeader *h = header();
  if (!same_langs(h)) return 0;
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nInvalidate DBS_DD in shared memory. tname = '%s'", table);
  if (dbs_shm_lock() != 0) return -1;
  if (!h->inval) {
    void *buckets = shm_alloc(int32_t(sizeof(uint32_t) * DBS_SHM_INVAL_BUCKETS));
    if (!buckets) {
      dbs_shm_unlock();
      dbs_dd_trace(DBS_TRACE_DEBUG, " - failed (no hash table)");
      return -1;
    }
    publish(h->inval, off_of(buckets));
  }
  int rc = 0;
  if (invalidated(h, table)) {
    dbs_dd_trace(DBS_TRACE_DEBUG, " - already invalidated before");
  } else if (auto *e = static_cast<InvalEntry *>(brk(int32_t(sizeof(InvalEntry))))) {
    // The record comes from brk, not shm_alloc, so a name can still be added to an existing table
    // after the size limit was reached.
    std::snprintf(e->name, sizeof e->name, "%.8s", table);
    uint32_t *buckets = inval_buckets(h);
    if (buckets) {
      uint32_t &head = buckets[hash_of(e->name, DBS_SHM_INVAL_BUCKETS)];
      e->next = head;
      publish(head, off_of(e));
      count(h->n_inval);
      dbs_dd_trace(DBS_TRACE_DEBUG, " - invalidated");
    } else {
      rc = -1;
    }
  } else {
    rc = -1;
  }
  dbs_shm_unlock();
  return rc;
}

void dbs_dd_built(dbs_dd *dd) { dbs_shm_store(dd); }

// ---- The changed-row check -------------------------------------------------------------------

namespace {

// Compares raw bytes over the whole span, so for an array or multi-language column one changed
// element is enough.
bool differs(const dbs_column *c, const uint8_t *a, const uint8_t *b) {
  return std::memcmp(a + c->offset, b + c->offset, size_t(span(c))) != 0;
}
bool counter(const dbs_column *c) { return std::strcmp(c->name, "Refcntd") == 0 || std::strcmp(c->name, "Refcntu") == 0; }

const dbs_relation *relation_of(const dbs_dd *dd, const dbs_column *c) {
  for (int i = 0; i < dd->n_relations; i++)
    for (int p = 0; p < dd->relations[i].n_columns; p++)
      if (dd->relations[i].columns[p] == c) return &dd->relations[i];
  return nullptr;
}

// Reports the column, sets the error code and returns -1 for the caller to pass on. A message
// buffer needs 64 bytes; null means none is wanted.
int refuse(const dbs_dd *dd, const dbs_column *c, const uint8_t *locked, const uint8_t *database, char *message) {
  if (dbs_dd_tracing(DBS_TRACE_DEBUG)) {
    dbs_log_printf("\nColumn %s%03d.%s changed:", dd->table_name, dd->compnr, c->name);
    dbs_log_printf("\nDelayed lock value:");
    dbs_log_value(dbs_column_element_type(c), locked + c->offset, span(c));
    dbs_log_printf("\nDatabase value:");
    dbs_log_value(dbs_column_element_type(c), database + c->offset, span(c));
  }
  if (message) std::snprintf(message, 64, "Column %s%03d.%s changed", dd->table_name, dd->compnr, c->name);
  dbs_errno = DBS_E_RECORD_CHANGED;
  return -1;
}

}  // namespace

// Compares three rows: as locked, as now in the database, and as wanted. With a=1, b=2 locked, a=5
// wanted and b=9 in the database, the result is a=5, b=9. Had the database a=3, the update would
// be refused.
int dbs_row_changed(const dbs_dd *dd, const uint8_t *locked, uint8_t *database, const uint8_t *new_row, char *message) {
  std::vector<const dbs_column *> merge;
  for (int i = 0; i < dd->n_base; i++) {
    const dbs_column *c = dd->sorted[i];
    // Columns the update leaves alone keep the database value. The reference counters are passed
    // over, so they are not compared and not overwritten unless a relation includes them.
    if (counter(c) || !differs(c, new_row, locked)) continue;
    const dbs_relation *r = relation_of(dd, c);
    if (!r) {
      if (differs(c, database, locked)) return refuse(dd, c, locked, database, message);
      merge.push_back(c);
      continue;
    }
    // One changed column brings in its whole relation: each member must still have its locked
    // value, even one the update does not touch.
    for (int p = 0; p < r->n_columns; p++) {
      const dbs_column *g = r->columns[p];
      if (differs(g, database, locked)) {
        dbs_dd_trace(DBS_TRACE_DEBUG, "\nRow changed by other user (error 201)");
        dbs_dd_trace(DBS_TRACE_DEBUG, "\nColumn %s changed:", g->name);
        return refuse(dd, g, locked, database, message);
      }
      merge.push_back(g);
    }
  }
  // Copied only after all tests have passed, so a refused update leaves the database row as it
  // was. A column listed twice is simply copied twice.
  for (const dbs_column *c : merge) std::memcpy(database + c->offset, new_row + c->offset, size_t(span(c)));
  return 0;
}

// Returns 1 as soon as a part of index 1 differs; without an index 1 it returns 0.
int dbs_key_changed(const dbs_dd *dd, const uint8_t *a, const uint8_t *b) {
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  for (int p = 0; primary && p < primary->n_parts; p++) {
    const dbs_column *c = primary->parts[p];
    if (std::memcmp(a + c->offset, b + c->offset, size_t(c->size)) != 0) return 1;
  }
  return 0;
}

// Each error has its own bit: 0x10 for 100, 0x4 for DBS_E_NO_RECORD and 0x40 for
// DBS_E_RECORD_CHANGED. If the bit is set the error is cleared and 0 returned; otherwise dbs_errno
// stays and the result is -1, also when there was no error.
int dbs_tolerate_error(uint32_t flags) {
  bool tolerated = (dbs_errno == 100 && (flags & 0x10)) || (dbs_errno == DBS_E_NO_RECORD && (flags & 0x4)) ||
                   (dbs_errno == DBS_E_RECORD_CHANGED && (flags & 0x40));
  if (!tolerated) return -1;
  dbs_errno = 0;
  return 0;
}
