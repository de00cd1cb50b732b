// Shared-memory object store: the store type, the trace, the Shm* functions that choose the form
// and trace every step, and the node form (a root with two hash arrays of nodes, by file name and
// by object name with package combination). The directory form is al_shm_store_dir.cpp.
//
// Publication: a node is completely written (names, package combination, time, data, next) before
// one release store links it at the head of its bucket; the root's bucket count is stored last
// (release) by srddInitNodeArrays, after the arrays and the multiplier. Readers load every link
// with acquire and never see a half-written node. Nodes are never changed after publication.
#include "base/al_shm_store.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/al_clock.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_remote.h"
#include "base/al_shm.h"
#include "base/al_shm_store_int.h"
#include "base/al_user.h"
#include "base/strm.h"

using shm_store_int::load;
using shm_store_int::store;

namespace {

// Keeps a 32-bit data value for each stored object in the shared segment and finds it again by
// file or object name. A loading process hands in an allocator, binds with ShmInitGlobals, builds
// the hash arrays with ShmInitNodes, adds objects and then drops the allocator through
// ShmSetAlloc; other processes just bind and look up. The Shm* functions ask ShmGetType for the
// form and pass the work to the node functions below or to the sds_* functions. Process-wide state
// sits in g, and each offset read from the segment is bounds-checked before it is followed.
constexpr const char *kSource = "al_shm_store";

// Process-local state, valid for one attachment: base and anchor are addresses in this process's
// mapping, so a new attachment needs ShmInitGlobals again. The value -1 in load_possible and
// trace, and 0 in type, mean "not determined yet".
struct State {
  char *base = nullptr;  // the segment this process is bound to
  ShmCheckFn check = nullptr;
  // Doubles as the role flag: non-null marks this process as a loader (shmIamSrddInit), and
  // without it nothing can be allocated in the node form.
  ShmAllocFn alloc = nullptr;   // node form
  uint32_t *anchor = nullptr;   // the anchor word that holds the root
  uint32_t stamp = 0;           // expected stamp of the root
  char pacc[9] = "";            // the package combination set for loading
  int type = 0;
  int load_possible = -1;
  int trace = -1;
};
State g;

// Used for %p in the trace; the value is printed and not followed.
const void *as_ptr(uint32_t data) { return reinterpret_cast<const void *>(uintptr_t(data)); }

// Typed view of an offset, null when the offset is 0, not a multiple of 4, or leaves too little
// room for a whole T. The result is an address in this process's mapping and must not be stored in
// the segment.
template <class T>
T *rec(uint32_t offset) {
  return static_cast<T *>(shm_store_int::record(offset, sizeof(T)));
}

// A text of the segment: null unless it ends inside the segment.
const char *text_at(uint32_t offset) {
  uint32_t size = 0;
  char *base = shm_store_int::segment(&size);
  if (!base || offset == 0 || offset >= size) return nullptr;
  // The search for the terminator stops at the segment's end, so a text with no zero byte gives
  // null instead of a read past the mapping.
  return std::memchr(base + offset, 0, size - offset) ? base + offset : nullptr;
}

// The package combination in its record form: up to 8 characters, zero-filled.
void pacc9(char out[9], const char *pacc) {
  // All nine bytes are cleared first because node_matches compares nine bytes with memcmp;
  // leftovers behind a short name would make equal combinations differ. The ninth byte stays 0 as
  // terminator.
  std::memset(out, 0, 9);
  if (pacc) std::strncpy(out, pacc, 8);
}

// Trial division up to the square root. The result is strictly above n: 0 gives 2, 7 gives 11, 100
// gives 101.
uint32_t next_prime(uint32_t n) {  // the smallest prime above n
  for (uint32_t c = n + 1;; ++c) {
    if (c < 2) continue;
    bool prime = true;
    for (uint32_t d = 2; d * d <= c; ++d)
      if (c % d == 0) {
        prime = false;
        break;
      }
    if (prime) return c;
  }
}

// Sum over positions i = 1, 2, ... of i x multiplier x character (32-bit products, wrapping).
uint32_t position_sum(const char *s, size_t max, uint32_t multiplier, bool lower) {
  uint32_t h = 0;
  for (size_t i = 0; s && s[i] && i < max; ++i) {
    uint32_t c = static_cast<unsigned char>(s[i]);
    if (lower) c = uint32_t(std::tolower(int(c)));
    h += uint32_t(i + 1) * multiplier * c;
  }
  return h;
}

// Splits the modification time into the two 32-bit halves that a node stores. Returns 0 and leaves
// both halves unset when the file can't be examined, so callers must test the result first.
uint32_t stat_time(const char *file_name, uint32_t *high, uint32_t *low) {
  struct stat st;
  if (stream_stat(file_name, &st) != 0) return 0;
  uint64_t t = uint64_t(int64_t(st.st_mtime));
  *high = uint32_t(t >> 32);
  *low = uint32_t(t);
  return 1;
}

// The root when it may be used for lookups and additions: bound, checked, stamped, with buckets.
ShmStoreRoot *ready_root(uint32_t *buckets) {
  // The anchor word is read again on each call, so a root that another process creates after this
  // one has bound is picked up without a new ShmInitGlobals.
  if (!g.anchor || !shm_store_int::segment(nullptr) || !shm_store_int::check_ok()) return nullptr;
  ShmStoreRoot *root = rec<ShmStoreRoot>(load(*g.anchor));
  if (!root) return nullptr;
  // Must stay the first read of the root: its acquire pairs with the release store that publishes
  // the bucket count, which is why stamp and multiplier can be read relaxed afterwards.
  uint32_t n = load(root->buckets);
  if (n == 0 || g.stamp == 0 || load(root->stamp, std::memory_order_relaxed) != g.stamp) return nullptr;
  *buckets = n;
  return root;
}

uint32_t *bucket_array(uint32_t offset, uint32_t buckets) {
  // Without this test 0x40000000 buckets times 4 would wrap to 0, and a zero-byte record would
  // pass the bounds check.
  if (uint64_t(buckets) * 4 > UINT32_MAX) return nullptr;
  return static_cast<uint32_t *>(shm_store_int::record(offset, buckets * 4));
}

// Guard against a damaged chain: no chain is longer than the segment holds nodes.
uint32_t max_chain() {
  uint32_t size = 0;
  shm_store_int::segment(&size);
  return size / sizeof(ShmObjectNode) + 1;
}

// The first node of the file name's bucket whose file name equals it without regard to case.
const ShmObjectNode *find_by_file(const ShmStoreRoot *root, uint32_t buckets, const char *file_name) {
  uint32_t *array = bucket_array(load(root->by_file), buckets);
  if (!array) return nullptr;
  uint32_t h = shm_hash_file(file_name, load(root->multiplier, std::memory_order_relaxed), buckets);
  uint32_t guard = max_chain();
  // The guard also ends a chain that loops back on itself, which would otherwise keep the reader
  // here forever.
  for (uint32_t off = load(array[h]); off && guard--;) {
    const ShmObjectNode *node = rec<ShmObjectNode>(off);
    if (!node) return nullptr;
    const char *name = text_at(node->file_name);
    // A node whose name can't be read is passed over, while an offset that yields no node ends the
    // search, because there is no next link to follow.
    if (name && strcasecmp(name, file_name) == 0) return node;
    off = load(node->next);
  }
  return nullptr;
}

// Object names are compared with regard to case, unlike file names. With t_name set the package
// combination is ignored, in step with shm_hash_object, which leaves it out of the hash for such
// names.
bool node_matches(const ShmObjectNode *node, const char *object_name, const char pacc[9], bool t_name) {
  const char *name = text_at(node->object_name);
  if (!name || std::strcmp(name, object_name) != 0) return false;
  return t_name || std::memcmp(node->pacc, pacc, 9) == 0;
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

char *shm_store_int::segment(uint32_t *size) {
  char *base = static_cast<char *>(shm_address());
  if (!base || base != g.base) return nullptr;
  if (size) *size = reinterpret_cast<ShmSegmentHeader *>(base)->piece_size;
  return base;
}

// Without a check function the segment counts as accepted; with one, 0 means accepted.
bool shm_store_int::check_ok() { return !g.check || g.check() == 0; }

void *shm_store_int::record(uint32_t offset, uint32_t size) {
  uint32_t seg = 0;
  char *base = segment(&seg);
  // Compares size with the room left instead of adding offset and size, which could wrap. With
  // 1000 bytes, offset 996 and size 8, the room is 4 and the record is refused. The subtraction
  // relies on the offset > seg test before it.
  if (!base || offset == 0 || offset % 4 != 0 || offset > seg || size > seg - offset) return nullptr;
  return base + offset;
}

// Returns an offset, or 0 on failure. Memory that the allocator returns outside the bound segment,
// or not aligned to 4 bytes, is refused. The block is zeroed here, so callers can rely on empty
// links and counts whatever allocator is set.
uint32_t shm_store_int::allocate(ShmAllocFn fn, uint32_t size) {
  if (!fn) return 0;
  void *p = fn(int32_t(size));
  uint32_t off = shm_store_offset(p);
  if (!off || !record(off, size)) return 0;
  std::memset(p, 0, size);
  return off;
}

void shm_store_set_check(ShmCheckFn fn) { g.check = fn; }

// Returns to the state before any binding, including the cached type, trace level and load answer,
// which are then determined afresh. The check function and the allocator are dropped too and must
// be set again before the next ShmInitGlobals.
void shm_store_reset() {
  g = State{};
  al_time_set_override_lookup(nullptr);
  shm_store_int::sds_reset();
}

// The two anchor words lie 4 and 16 bytes into the user area, at segment offsets 52 and 64. The
// address comes from the current mapping and is void after a detach.
uint32_t *shm_store_anchor(int which) {
  auto *h = static_cast<ShmSegmentHeader *>(shm_address());
  if (!h) return nullptr;
  return reinterpret_cast<uint32_t *>(h->user_area + (which ? 16 : 4));
}

// Installed by ShmInitGlobals as the clock's lookup. An offset of 0 in the user area fails the
// record check, so null then means that no override is present.
AlTimeOverride *shm_store_time_override() {
  auto *h = static_cast<ShmSegmentHeader *>(shm_address());
  if (!h || !shm_store_int::check_ok()) return nullptr;
  uint32_t at = load(*reinterpret_cast<uint32_t *>(h->user_area + SHM_STORE_TIME_OVERRIDE_AT));
  return static_cast<AlTimeOverride *>(shm_store_int::record(at, sizeof(AlTimeOverride)));
}

// Checks just the start of the range; a caller that writes more than one byte must know the length
// fits, as shmAddObjectToShm does from its allocations.
void *shm_store_at(uint32_t offset) {
  uint32_t size = 0;
  char *base = shm_store_int::segment(&size);
  return base && offset && offset < size ? base + offset : nullptr;
}

// Inverse of shm_store_at. The segment's very start gives 0 as well, because offset 0 stands for
// "nothing" throughout the store.
uint32_t shm_store_offset(const void *address) {
  uint32_t size = 0;
  char *base = shm_store_int::segment(&size);
  const char *p = static_cast<const char *>(address);
  if (!base || !p || p <= base || p >= base + size) return 0;
  return uint32_t(p - base);
}

// ---- Type and trace ----------------------------------------------------------------------------

int ShmGetType() {
  if (!g.type) {
    const char *type = al_getenv("SHMTYPE", 0);
    const char *sds = al_getenv("SHMSDS", 0);
    g.type = (type && std::strcmp(type, "static") == 0 ? SHM_TYPE_STATIC : SHM_TYPE_DYNAMIC) |
             (sds && std::strcmp(sds, "1") == 0 ? SHM_TYPE_SDS : SHM_TYPE_NODES);
  }
  return g.type;
}
int ShmIsStatic() { return (ShmGetType() & SHM_TYPE_STATIC) != 0; }
int ShmIsDynamic() { return (ShmGetType() & SHM_TYPE_DYNAMIC) != 0; }
int ShmIsSds() { return (ShmGetType() & SHM_TYPE_SDS) != 0; }
int ShmIsNodes() { return (ShmGetType() & SHM_TYPE_NODES) != 0; }

// A message appears when the configured level is at least its own: level 1 shows the steps, level
// 2 also the finer notes, 0 nothing. The level is read once, and text beyond 2047 characters is
// cut.
void shm_trace(int level, const char *format, ...) {
  if (g.trace < 0) {
    const char *v = al_getenv("SHMTRACE", 0);
    g.trace = v ? std::atoi(v) : 0;
  }
  if (g.trace == 0 || g.trace < level) return;
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fprintf(stderr, "shm: %s", text);
}

// ---- The Shm* interface ------------------------------------------------------------------------

int ShmInitGlobals() {
  shm_trace(1, "ShmInitGlobals\n");
  // Comes before the version test below, which resolves offsets through segment() and would see no
  // root while g.base is unset.
  g.base = static_cast<char *>(shm_address());
  uint32_t *first = shm_store_anchor(0), *second = shm_store_anchor(1);
  if (!g.base || !first) return -1;
  // The first anchor is taken when it already leads to something with a non-zero version;
  // otherwise the second is used, and a new node root is created there.
  uint32_t *anchor = ShmGetVersion(load(*first)) ? first : second;
  if (ShmIsSds())
    sds_set_head(anchor, SHM_STORE_STAMP);
  else
    shm_init_root(anchor);
  al_time_set_override_lookup(shm_store_time_override);
  return 0;
}

// The byte size of the srddtab stream serves as the estimate for the number of buckets. A null
// stream gives size 0 and so the smallest table, 2 buckets.
int ShmInitNodes(STRM *srddtab) {
  shm_trace(1, "ShmInitNodes\n");
  if (!ShmIsNodes()) return 0;
  int32_t size = 0;
  if (srddtab) {
    struct stat st;
    errno = 0;
    if (stream_fstat(srddtab, &st) != 0) {
      // Saved at once because the trace call may change errno before it is logged.
      int err = errno;
      shm_trace(1, "\tCan't stat srddtab\n");
      Log_mesg(kSource, __LINE__, "ShmInitNodes", 0, "stream_fstat failed with errno %d\n", err);
      return -1;
    }
    size = int32_t(st.st_size);
  }
  shm_trace(1, "\tcall srddInitNodeArrays(%d)\n", size);
  srddInitNodeArrays(size);
  return 0;
}

// Takes the value held in an anchor word, not the anchor's address. In the node form the result is
// the root's stamp, or 0 when the value leads to no root.
uint32_t ShmGetVersion(uint32_t anchor_value) {
  shm_trace(1, "ShmGetVersion\n");
  uint32_t v;
  if (ShmIsSds()) {
    v = sds_get_version(anchor_value);
    shm_trace(1, "\tsds_get_version returns %x\n", v);
  } else {
    v = shmGetVersion(anchor_value);
    shm_trace(1, "\tshmGetVersion returns %x\n", v);
  }
  return v;
}

// Fixed at first use: a later ShmSetAlloc ends the additions, not this answer.
int ShmLoadPossible() {
  shm_trace(1, "ShmLoadPossible\n");
  bool sds = ShmIsSds();
  if (g.load_possible < 0) g.load_possible = sds ? sds_load_possible() : shmIamSrddInit();
  shm_trace(1, sds ? "\tsds_load_possible returns %d\n" : "\tshmIamSrddInit returns %d\n", g.load_possible);
  return g.load_possible;
}

void ShmSetPacComb(const char *name) {
  shm_trace(1, "ShmSetPacComb\n");
  pacc9(g.pacc, name);
}

const char *ShmGetPacComb() {
  shm_trace(1, "ShmGetPacComb\n");
  // A loader uses the combination set with ShmSetPacComb, so it can add objects for combinations
  // other than its own; other processes use the one they run under.
  const char *p = ShmLoadPossible() ? g.pacc : al_package_comb();
  if (!p) p = "";
  shm_trace(1, "\tShmGetPacComb returns %s\n", p);
  return p;
}

// Takes no allocator: it removes the current one. Later node additions return -1, and from then on
// a static process accepts nodes without comparing file times.
void ShmSetAlloc() {
  shm_trace(1, "ShmSetAlloc\n");
  if (ShmIsSds())
    sds_clear_alloc();
  else
    shm_clear_alloc();
}

// In the node form the results are those of shmAddObjectToShm; a missing file name is replaced by
// the object name under al_vse_dir(). The directory form passes on the result of sds_add and uses
// neither pacc nor kind.
int ShmAddObject(uint32_t data, const char *file_name, const char *object_name, const char *pacc, int kind,
                 const struct stat *st) {
  shm_trace(1, "ShmAddObject\n");
  int r;
  if (ShmIsSds()) {
    const char *name = file_name ? file_name : object_name;
    r = sds_add(name, st, data);
    shm_trace(1, "\tsds_add(%s) returns %d\n", name ? name : "", r);
  } else {
    std::string path = file_name ? file_name : std::string(al_vse_dir()) + "/" + (object_name ? object_name : "");
    r = shmAddObjectToShm(pacc, path.c_str(), object_name, kind, data);
    shm_trace(1, "\tshmAddObjectToShm(%s) returns %d\n", path.c_str(), r);
  }
  return r;
}

int ShmAddOrReplaceObject(uint32_t data, const char *file_name, const char *object_name, const char *pacc,
                          int kind, const struct stat *st) {
  shm_trace(1, "ShmAddOrReplaceObject\n");
  int r = ShmAddObject(data, file_name, object_name, pacc, kind, st);
  shm_trace(1, "\tShmAddObject returns %d\n", r);
  // Result 3 is turned into a change of the entry just in the dynamic directory form: 1 when
  // sds_change succeeds, -2 when it fails. In the static form the caller receives the 3 itself.
  if (r == 3 && ShmIsSds() && ShmIsDynamic()) {
    const char *name = file_name ? file_name : object_name;
    int c = sds_change(data, st, name);
    shm_trace(1, "\tsds_change(%s) returns %d\n", name ? name : "", c);
    r = c == 0 ? 1 : -2;
  }
  return r;
}

// The node form needs just the object name. The directory form searches by stat data and file
// name, and fills the stat data from the open stream when the caller has not done so.
uint32_t ShmGetObject(struct stat *st, const char *file_name, STRM **holder, const char *object_name) {
  shm_trace(1, "ShmGetObject\n");
  if (ShmIsNodes()) return object_name ? shm_get_by_object(object_name, ShmGetPacComb()) : 0;
  if (!st || !file_name) return 0;
  // An inode number of 0 marks the buffer as unfilled, so callers must zero it before the first
  // call; random contents would be taken for real file data.
  if (st->st_ino == 0) {
    shm_trace(2, "ShmGetObject: StatBuffer not yet filled\n");
    STRM *s = holder ? *holder : nullptr;
    if (!s) return 0;
    errno = 0;
    if (stream_fstat(s, st) != 0) {
      Log_mesg(kSource, __LINE__, "ShmGetObject", 0, "stream_fstat on %s failed with errno %d\n", file_name, errno);
      // The stream is closed and the caller's holder cleared together, so that nobody uses or
      // closes it a second time.
      sclose(s);
      *holder = nullptr;
      return 0;
    }
  } else {
    shm_trace(2, "ShmGetObject: StatBuffer already filled\n");
  }
  return sds_search(st, file_name);
}

uint32_t ShmGetObjectbyFN(const char *file_name, struct stat *st) {
  shm_trace(1, "ShmGetObjectbyFN: %s\n", file_name ? file_name : "");
  if (ShmIsNodes()) return file_name ? shmGetObjectByFN(file_name) : 0;
  // No stream is passed, so in the directory form st must already be filled; with inode number 0
  // the result is 0.
  return ShmGetObject(st, file_name, nullptr, nullptr);
}

uint32_t ShmOpenAndGetObject(STRM **holder, const char *file_name, struct stat *st) {
  shm_trace(1, "ShmOpenAndGetObject\n");
  if (!file_name) return 0;
  if (ShmIsSds()) {
    char found[256];
    const char *name = file_name;
    // Opens a stream just when the caller offers an empty holder, and leaves it open there for the
    // caller to close. The search then uses the resolved name, not the one asked for. If the open
    // fails, the given name is kept.
    if (holder && !*holder && (*holder = sopen(file_name, -1, "r"))) {
      get_last_explode_fname(sizeof found, found);
      shm_trace(1, "\topen() returns %s\n", found);
      name = found;
    }
    return ShmGetObject(st, name, holder, nullptr);
  }
  // The node form opens nothing: a name without any slash or backslash is taken as an object name,
  // anything else as a file name.
  if (!std::strchr(file_name, '/') && !std::strchr(file_name, '\\'))
    return shm_get_by_object(file_name, ShmGetPacComb());
  return shmGetObjectByFN(file_name);
}

uint32_t ShmOpenAndGetObjectByFN(STRM **holder, const char *file_name) {
  shm_trace(1, "ShmOpenAndGetObjectByFN\n");
  if (!file_name) return 0;
  uint32_t r;
  if (ShmIsSds()) {
    STRM *own = nullptr;
    STRM **h = holder ? holder : &own;
    if (!*h && !(*h = sopen(file_name, -1, "r"))) {
      shm_trace(1, "\tCan't open %s\n", file_name);
      return 0;
    }
    struct stat st;
    // Zeroes the inode number, which makes ShmGetObject read the data from the stream.
    std::memset(&st, 0, sizeof st);
    r = ShmGetObject(&st, file_name, h, nullptr);
    shm_trace(1, "\tShmGetObjectByFN(%s) returns %p\n", file_name, as_ptr(r));
    // own is set just when the caller gave no holder. If ShmGetObject closed the stream after a
    // failure, it cleared own through h, so there is no second close.
    if (own) sclose(own);
  } else {
    r = shmGetObjectByFN(file_name);
    shm_trace(1, "\tshmGetObjectByFN(%s) returns %p\n", file_name, as_ptr(r));
  }
  return r;
}

uint32_t ShmSearchTssObject(struct stat *st, const char *name, STRM **holder) {
  shm_trace(1, "ShmSearchTssObject\n");
  if (!name) return 0;
  uint32_t r;
  if (ShmIsNodes()) {
    r = ShmGetTssObject(name);
    shm_trace(1, "\tShmGetTssObject returns %p\n", as_ptr(r));
    return r;
  }
  struct stat own;
  // st is optional and serves as output: unlike in ShmGetObject, it is filled from the stream on
  // each call, whatever it held before.
  struct stat *sp = st ? st : &own;
  STRM *s = holder ? *holder : nullptr;
  errno = 0;
  if (!s || stream_fstat(s, sp) != 0) {
    int err = errno;
    shm_trace(1, "\tCan't stat %s\n", name);
    Log_mesg(kSource, __LINE__, "ShmSearchTssObject", 0, "stream_fstat on %s failed with errno %d\n", name, err);
    if (s) {
      sclose(s);
      *holder = nullptr;
    }
    return 0;
  }
  r = sds_search(sp, name);
  shm_trace(1, "\tsds_search returns %p\n", as_ptr(r));
  return r;
}

// ---- Node form -------------------------------------------------------------------------------

uint32_t shm_hash_file(const char *file_name, uint32_t multiplier, uint32_t buckets) {
  return buckets ? position_sum(file_name, 255, multiplier, true) % buckets : 0;
}

// True for names such as "tta" or "att", false for "tat". The tests run left to right, so a short
// name ends them at its terminator.
bool shm_is_t_name(const char *n) { return n && n[0] && n[1] == 't' && (n[0] == 't' || n[2] == 't'); }

// Example with combination "A", object "ab", multiplier 3 and 7 buckets: 195 % 7 = 6, then (6 +
// 879) % 7 = 3. For t names the combination is left out, so a lookup under any combination reaches
// the same bucket.
uint32_t shm_hash_object(const char *object_name, const char *pacc, uint32_t multiplier, uint32_t buckets) {
  if (!buckets) return 0;
  uint32_t h = 0;
  if (!shm_is_t_name(object_name)) h = position_sum(pacc, 8, multiplier, false) % buckets;
  return (h + position_sum(object_name, SIZE_MAX, multiplier, false)) % buckets;
}

bool shm_node_time_ok(const char *file_name, const ShmObjectNode *node) {
  // A static store is taken as unchanging, which saves readers a stat per lookup. A loader still
  // compares, so that it notices changed files and adds them again.
  if (ShmIsStatic() && !shmIamSrddInit()) return true;
  uint32_t high, low;
  if (!stat_time(file_name, &high, &low)) return false;
  // Tests for equality, not for newer: a file replaced by an older copy also makes the node
  // outdated.
  return node->time_high == high && node->time_low == low;
}

uint32_t shmGetObjectByFN(const char *file_name) {
  uint32_t buckets;
  ShmStoreRoot *root = file_name ? ready_root(&buckets) : nullptr;
  if (!root) return 0;
  const ShmObjectNode *node = find_by_file(root, buckets, file_name);
  return node && shm_node_time_ok(file_name, node) ? node->data : 0;
}

uint32_t ShmGetTssObject(const char *name) {
  std::string path = std::string(al_vse_dir()) + "/" + (name ? name : "");
  return shmGetObjectByFN(path.c_str());
}

// The first node that matches decides: if its file time no longer fits, the result is 0 and older
// nodes behind it are not tried.
uint32_t shm_get_by_object(const char *object_name, const char *pacc) {
  uint32_t buckets;
  ShmStoreRoot *root = object_name ? ready_root(&buckets) : nullptr;
  if (!root) return 0;
  uint32_t *array = bucket_array(load(root->by_object), buckets);
  if (!array) return 0;
  char want[9];
  pacc9(want, pacc);
  bool t_name = shm_is_t_name(object_name);
  uint32_t h = shm_hash_object(object_name, want, load(root->multiplier, std::memory_order_relaxed), buckets);
  uint32_t guard = max_chain();
  for (uint32_t off = load(array[h]); off && guard--;) {
    const ShmObjectNode *node = rec<ShmObjectNode>(off);
    if (!node) return 0;
    if (node_matches(node, object_name, want, t_name)) {
      const char *file = text_at(node->file_name);
      return file && shm_node_time_ok(file, node) ? node->data : 0;
    }
    off = load(node->next);
  }
  return 0;
}

// Returns 0 for a new file or one whose newest node is outdated, 1 when a current node exists
// under another combination and one more is added, 2 when nothing needs adding, and -1 on failure.
// An empty combination is accepted just for SHM_KIND_FILE_ONLY.
int shmAddObjectToShm(const char *pacc, const char *file_name, const char *object_name, int kind, uint32_t data) {
  if (kind < 0) return -1;
  if ((!pacc || !*pacc) && kind != SHM_KIND_FILE_ONLY) return -1;
  if (!file_name || !*file_name || !object_name || !*object_name) return -1;
  if (!shm_store_int::check_ok()) return -1;
  uint32_t buckets;
  ShmStoreRoot *root = ready_root(&buckets);
  if (!root || !g.alloc) return -1;
  char want[9];
  pacc9(want, pacc);
  int result = 0;
  if (const ShmObjectNode *old = find_by_file(root, buckets, file_name); old && shm_node_time_ok(file_name, old)) {
    if (kind == SHM_KIND_FILE_ONLY || std::memcmp(old->pacc, want, 9) == 0) return 2;
    result = 1;
  }
  uint32_t high, low;
  if (!stat_time(file_name, &high, &low)) return -1;
  uint32_t *by_file = bucket_array(load(root->by_file), buckets);
  uint32_t *by_object = bucket_array(load(root->by_object), buckets);
  if (!by_file || !by_object) return -1;

  size_t file_len = std::strlen(file_name) + 1, object_len = std::strlen(object_name) + 1;
  uint32_t file_off = shm_store_int::allocate(g.alloc, uint32_t(file_len));
  uint32_t object_off = shm_store_int::allocate(g.alloc, uint32_t(object_len));
  uint32_t node_off = shm_store_int::allocate(g.alloc, sizeof(ShmObjectNode));
  // All three blocks must exist before anything is linked, so a failure up to here leaves the
  // chains as they were.
  if (!file_off || !object_off || !node_off) return -1;
  std::memcpy(shm_store_at(file_off), file_name, file_len);
  std::memcpy(shm_store_at(object_off), object_name, object_len);
  ShmObjectNode *node = rec<ShmObjectNode>(node_off);
  node->file_name = file_off;
  node->object_name = object_off;
  std::memcpy(node->pacc, want, 9);
  node->data = data;
  node->kind = uint32_t(kind);
  node->time_high = high;
  node->time_low = low;
  uint32_t multiplier = load(root->multiplier, std::memory_order_relaxed);
  uint32_t hf = shm_hash_file(file_name, multiplier, buckets);
  // The old head goes into the node before the node becomes the head; the other order would
  // briefly cut off the rest of the chain. Reading and replacing the head are two separate steps,
  // so additions must not run at the same time.
  node->next = load(by_file[hf]);
  store(by_file[hf], node_off);  // published complete
  if (kind == SHM_KIND_FILE_ONLY) return result;

  // A node has a single next link and can sit in one chain only, so the object-name chain gets a
  // copy. Both copies share the same two texts.
  uint32_t twin_off = shm_store_int::allocate(g.alloc, sizeof(ShmObjectNode));
  if (!twin_off) return -1;
  ShmObjectNode *twin = rec<ShmObjectNode>(twin_off);
  *twin = *node;
  uint32_t ho = shm_hash_object(object_name, want, multiplier, buckets);
  twin->next = load(by_object[ho]);
  store(by_object[ho], twin_off);
  return result;
}

// Returns the number of nodes unlinked: normally 2 for an object present in both arrays, 1 for a
// file-only one, 0 if none matches, and -1 when the store or an array can't be used. The memory
// stays allocated.
int shm_remove_object(const char *pacc, const char *object_name, const char *file_name) {
  uint32_t buckets;
  ShmStoreRoot *root = object_name && file_name ? ready_root(&buckets) : nullptr;
  if (!root) return -1;
  char want[9];
  pacc9(want, pacc);
  uint32_t multiplier = load(root->multiplier, std::memory_order_relaxed);
  int removed = 0;
  for (int which = 0; which < 2; ++which) {
    uint32_t *array = bucket_array(load(which ? root->by_object : root->by_file), buckets);
    if (!array) return -1;
    uint32_t h = which ? shm_hash_object(object_name, want, multiplier, buckets)
                       : shm_hash_file(file_name, multiplier, buckets);
    // link points to the word that leads to the current node, either the bucket head or a
    // predecessor's next, so both cases are unlinked the same way.
    uint32_t *link = &array[h];
    uint32_t guard = max_chain();
    for (uint32_t off = load(*link); off && guard--; off = load(*link)) {
      ShmObjectNode *node = rec<ShmObjectNode>(off);
      if (!node) break;
      const char *file = text_at(node->file_name);
      if (file && strcasecmp(file, file_name) == 0 && node_matches(node, object_name, want, false)) {
        // The removed node keeps its own next, so a reader standing on it still reaches the rest
        // of the chain.
        store(*link, load(node->next));  // readers see the list with or without the node
        ++removed;
        // link stays where it is, because the word now leads to the successor, which must be
        // tested too.
        continue;
      }
      link = &node->next;
    }
  }
  return removed;
}

// Walks the file-name array, since each added object is linked there, file-only ones included, and
// twins would be counted twice otherwise. Outdated nodes are reported too. With a null fn it just
// counts.
int shm_walk_nodes(ShmNodeWalkFn fn) {
  uint32_t buckets;
  ShmStoreRoot *root = ready_root(&buckets);
  uint32_t *array = root ? bucket_array(load(root->by_file), buckets) : nullptr;
  if (!array) return 0;
  int n = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    uint32_t guard = max_chain();
    for (uint32_t off = load(array[b]); off && guard--;) {
      const ShmObjectNode *node = rec<ShmObjectNode>(off);
      if (!node) break;
      const char *file = text_at(node->file_name), *object = text_at(node->object_name);
      char pacc[9];
      std::memcpy(pacc, node->pacc, 9);
      pacc[8] = '\0';
      if (fn) fn(file ? file : "", object ? object : "", pacc, node->data, int(node->kind));
      ++n;
      off = load(node->next);
    }
  }
  return n;
}

int srddInitNodeArrays(int32_t size) {
  ShmStoreRoot *root = g.anchor && shm_store_int::segment(nullptr) ? rec<ShmStoreRoot>(load(*g.anchor)) : nullptr;
  if (!root) return -1;
  // Arrays that already exist are kept, which makes repeated calls harmless and lets a process
  // without an allocator succeed here.
  if (load(root->buckets)) return 0;
  if (!g.alloc) return -1;
  // One bucket per three bytes of size: 300 gives next_prime(100) = 101 buckets, two arrays of 404
  // bytes, and below the multiplier next_prime(50) = 53.
  uint32_t buckets = next_prime(uint32_t(size > 0 ? size : 0) / 3);
  uint32_t by_file = shm_store_int::allocate(g.alloc, buckets * 4);
  uint32_t by_object = shm_store_int::allocate(g.alloc, buckets * 4);
  if (!by_file || !by_object) return -1;
  store(root->stamp, g.stamp, std::memory_order_relaxed);
  store(root->multiplier, next_prime(buckets / 2), std::memory_order_relaxed);
  store(root->by_file, by_file, std::memory_order_relaxed);
  store(root->by_object, by_object, std::memory_order_relaxed);
  store(root->buckets, buckets);  // last: readers that see buckets see the arrays
  return 0;
}

// Returns 1 when a root is present or was created, 0 when there is none, and -1 when the check
// refuses the segment. Anchor and stamp are remembered even without a root, so that one created
// later by another process is found.
int shm_init_root(uint32_t *anchor) {
  if (!shm_store_int::check_ok()) return -1;
  g.stamp = SHM_STORE_STAMP;
  g.anchor = anchor;
  if (!anchor || !shm_store_int::segment(nullptr)) return 0;
  if (rec<ShmStoreRoot>(load(*anchor))) return 1;
  uint32_t off = shm_store_int::allocate(g.alloc, sizeof(ShmStoreRoot));
  if (!off) return 0;
  // Stamped before the anchor leads to it, so no process can reach a root without a stamp.
  rec<ShmStoreRoot>(off)->stamp = g.stamp;  // 0 buckets, no arrays
  store(*anchor, off);
  return 1;
}

// Leaves the root as shm_init_root creates it, so srddInitNodeArrays can build new arrays. The old
// arrays and nodes are unlinked but not released.
void shm_reset_root() {
  ShmStoreRoot *root = g.anchor && shm_store_int::segment(nullptr) ? rec<ShmStoreRoot>(load(*g.anchor)) : nullptr;
  if (!root) return;
  store(root->buckets, 0u);  // first: readers stop using the arrays
  store(root->by_file, 0u);
  store(root->by_object, 0u);
  store(root->stamp, g.stamp);
}

// Drops the root itself from the anchor, where shm_reset_root keeps it; a later shm_init_root with
// an allocator then creates a new one.
void shm_clear_anchor(uint32_t *anchor) {
  if (anchor) store(*anchor, 0u);
}

// Depends on g.base being bound; before that rec yields null and the version reads as 0.
uint32_t shmGetVersion(uint32_t anchor_value) {
  ShmStoreRoot *root = rec<ShmStoreRoot>(anchor_value);
  return root ? load(root->stamp, std::memory_order_relaxed) : 0;
}

void shm_set_alloc(ShmAllocFn fn) { g.alloc = fn; }
int shmIamSrddInit() { return g.alloc != nullptr; }
void shm_clear_alloc() { g.alloc = nullptr; }

// Opens the file just to learn the name that sopen resolved it to, and looks that up, because
// nodes are found by the file name they were added under. The name is fetched right after the
// open, before another one can replace it.
uint32_t shm_resolve_and_get(const char *file_name) {
  STRM *s = file_name ? sopen(file_name, -1, "r") : nullptr;
  if (!s) return 0;
  char found[256];
  get_last_explode_fname(sizeof found, found);
  sclose(s);
  return shmGetObjectByFN(found);
}
