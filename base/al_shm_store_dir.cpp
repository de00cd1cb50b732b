// Shared-memory object store, directory form: per host and device (rising device numbers) a chain
// of blocks of 256 entries, the entries sorted by inode number within and across the blocks.
//
// Readers look entries up without a lock while the loading process adds. A new device is
// published by one release store once it is complete (with its empty block). Blocks change in
// place (sds_add shifts entries and moves them between neighbouring blocks, sds_change replaces
// an entry's time and data), so each block carries a sequence counter in its padding (a seqlock):
// the writer makes it odd before it changes any block of an addition and even again after the
// whole addition, for every block it touched (a new block is odd before it is linked). A lookup
// notes the counter of every block on its path before reading it, the device's first block too,
// and retries when any of them changed or was odd: it never uses a half-moved block, a torn
// entry or a path that a concurrent addition made stale. A lookup that cannot get a stable view
// within two seconds (a writer that died in the middle of a change) gives "not found".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <utility>
#include <vector>

#include "base/al_log.h"
#include "base/al_shm_store.h"
#include "base/al_shm_store_int.h"

using shm_store_int::load;
using shm_store_int::store;

namespace {

struct SdsState {
  ShmAllocFn alloc = nullptr;
  uint32_t *head = nullptr;  // the anchor word holding the first device
  uint32_t stamp = 0;
  uint64_t retries = 0;
};
SdsState s;

constexpr uint32_t kEntryWords = sizeof(SdsEntry) / 4;
static_assert(sizeof(SdsEntry) % 4 == 0);
using alias_u32 = uint32_t __attribute__((may_alias));

SdsBlock *block(uint32_t off) { return static_cast<SdsBlock *>(shm_store_int::record(off, sizeof(SdsBlock))); }
SdsDevice *device(uint32_t off) { return static_cast<SdsDevice *>(shm_store_int::record(off, sizeof(SdsDevice))); }

// Entries are copied word by word with relaxed atomic accesses: inside a seqlock section.
SdsEntry get_entry(const SdsBlock *b, int i) {
  SdsEntry e;
  auto *src = reinterpret_cast<const alias_u32 *>(&b->entries[i]);
  auto *dst = reinterpret_cast<alias_u32 *>(&e);
  for (uint32_t w = 0; w < kEntryWords; ++w) dst[w] = __atomic_load_n(&src[w], __ATOMIC_RELAXED);
  return e;
}
void put_entry(SdsBlock *b, int i, const SdsEntry &e) {
  auto *dst = reinterpret_cast<alias_u32 *>(&b->entries[i]);
  auto *src = reinterpret_cast<const alias_u32 *>(&e);
  for (uint32_t w = 0; w < kEntryWords; ++w) __atomic_store_n(&dst[w], src[w], __ATOMIC_RELAXED);
}
uint16_t entry_inode(const SdsBlock *b, int i) { return load(b->entries[i].inode, std::memory_order_relaxed); }
int count_of(const SdsBlock *b) {
  int n = load(b->count, std::memory_order_relaxed);
  return n > SDS_BLOCK_ENTRIES ? SDS_BLOCK_ENTRIES : n;
}
uint16_t highest_of(const SdsBlock *b) { return load(b->highest, std::memory_order_relaxed); }

// n entries from src[si] to dst[di] (the same block allowed, overlapping either way).
void move_entries(SdsBlock *dst, int di, const SdsBlock *src, int si, int n) {
  if (dst == src && di > si)
    for (int i = n - 1; i >= 0; --i) put_entry(dst, di + i, get_entry(src, si + i));
  else
    for (int i = 0; i < n; ++i) put_entry(dst, di + i, get_entry(src, si + i));
}
void set_count(SdsBlock *b, int n) {
  store(b->count, uint16_t(n), std::memory_order_relaxed);
  store(b->highest, n ? entry_inode(b, n - 1) : uint16_t(0), std::memory_order_relaxed);
}

// The blocks that one change touches: each is made odd once before its first change and even
// again when the whole change is done.
class Change {
 public:
  void touch(SdsBlock *b) {
    for (int i = 0; i < n_; ++i)
      if (blocks_[i] == b) return;
    if (n_ == kMax) finish();  // not reached: an addition touches at most five blocks
    uint32_t seq = load(b->seq, std::memory_order_relaxed);
    store(b->seq, seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    blocks_[n_++] = b;
  }
  void finish() {
    for (int i = 0; i < n_; ++i) store(blocks_[i]->seq, load(blocks_[i]->seq, std::memory_order_relaxed) + 1);
    n_ = 0;
  }
  ~Change() { finish(); }

 private:
  static constexpr int kMax = 8;
  SdsBlock *blocks_[kMax];
  int n_ = 0;
};

struct SdsName {
  char host[32];
  char base[32];
};

void split_name(const char *file_name, SdsName *n) {
  std::memset(n, 0, sizeof *n);
  const char *rest = file_name;
  if (const char *bang = std::strchr(file_name, '!')) {
    size_t len = size_t(bang - file_name);
    std::memcpy(n->host, file_name, len < 31 ? len : 31);
    rest = bang + 1;
  }
  for (const char *p = rest; *p; ++p)
    if (*p == '/' || *p == '\\') rest = p + 1;
  std::strncpy(n->base, rest, 31);
}

struct Key {
  SdsName name;
  uint32_t device;
  uint16_t inode;
  uint16_t inode_high;
};

Key make_key(const struct stat *st, const char *file_name) {
  Key k;
  split_name(file_name, &k.name);
  k.device = uint32_t(st->st_dev);
  k.inode = uint16_t(st->st_ino);
  k.inode_high = uint16_t(uint64_t(st->st_ino) >> 16);
  return k;
}

bool ok() {
  return shm_store_int::check_ok() && s.head && shm_store_int::segment(nullptr) && s.stamp == SHM_STORE_STAMP;
}

uint32_t max_chain() {
  uint32_t size = 0;
  shm_store_int::segment(&size);
  return size / sizeof(SdsDevice) + 1;
}

// The device of host and number: 1 found, 0 not there, -1 a device with a wrong stamp.
int find_device(const Key &k, SdsDevice **out) {
  uint32_t guard = max_chain();
  for (uint32_t off = load(*s.head); off && guard--;) {
    SdsDevice *d = device(off);
    if (!d || d->stamp != s.stamp) return -1;
    if (std::strcmp(d->host, k.name.host) == 0 && d->device >= k.device) {
      *out = d->device == k.device ? d : nullptr;
      return *out ? 1 : 0;
    }
    off = load(d->next);
  }
  return 0;
}

struct Hit {
  uint32_t block;
  int index;
  SdsEntry entry;
};

// The first entry of the block not below the inode.
int lower_bound(const SdsBlock *b, int count, uint16_t inode) {
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (entry_inode(b, mid) < inode)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

using Path = std::vector<std::pair<uint32_t, uint32_t>>;  // block and the counter seen

// One attempt: 1 found, 0 not found, -1 overlapped a change (retry).
int try_lookup(const Key &k, SdsDevice *d, Hit *hit, Path &path) {
  path.clear();
  uint32_t first = load(d->first_block);
  uint32_t guard = max_chain();
  SdsBlock *b = nullptr;
  uint32_t off = first;
  while (off && guard--) {
    b = block(off);
    if (!b) return 0;
    uint32_t seq = load(b->seq);
    if (seq & 1) return -1;
    path.emplace_back(off, seq);
    uint32_t next = load(b->next);
    if (highest_of(b) >= k.inode) break;
    b = nullptr;
    off = next;
  }
  int found = 0;
  if (b) {
    int count = count_of(b);
    // The entries of the inode start here; they may go on in the next blocks.
    for (int i = lower_bound(b, count, k.inode); guard--;) {
      if (i >= count) {
        uint32_t next = load(b->next);
        if (!next || !(b = block(next))) break;
        uint32_t seq = load(b->seq);
        if (seq & 1) return -1;
        path.emplace_back(next, seq);
        off = next, count = count_of(b), i = 0;
        continue;
      }
      SdsEntry e = get_entry(b, i);
      if (e.inode != k.inode) break;
      if (e.inode_high == k.inode_high && std::strncmp(e.name, k.name.base, sizeof e.name) == 0) {
        *hit = {off, i, e};
        found = 1;
        break;
      }
      ++i;
    }
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  if (load(d->first_block, std::memory_order_relaxed) != first) return -1;
  for (const auto &[o, seq] : path)
    if (load(block(o)->seq, std::memory_order_relaxed) != seq) return -1;
  return found;
}

int64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// 1 and the entry, or 0.
int lookup(const Key &k, Hit *hit) {
  SdsDevice *d = nullptr;
  if (find_device(k, &d) != 1) return 0;
  thread_local Path path;
  int64_t start = 0;
  for (int tries = 0;; ++tries) {
    int r = try_lookup(k, d, hit, path);
    if (r >= 0) return r;
    ++s.retries;
    if (tries >= 16) sched_yield();
    if (tries % 256 == 255) {
      if (!start) start = now_ms();
      else if (now_ms() - start > 2000) return 0;
    }
  }
}

uint32_t new_block() { return shm_store_int::allocate(s.alloc, sizeof(SdsBlock)); }

// A new device with one empty block, linked in its place (rising numbers per host).
SdsDevice *add_device(const Key &k) {
  uint32_t *link = s.head;
  uint32_t guard = max_chain();
  for (uint32_t off = load(*link); off && guard--; off = load(*link)) {
    SdsDevice *d = device(off);
    if (!d) return nullptr;
    if (std::strcmp(d->host, k.name.host) == 0 && d->device > k.device) break;
    link = &d->next;
  }
  uint32_t dev_off = shm_store_int::allocate(s.alloc, sizeof(SdsDevice));
  uint32_t blk_off = new_block();
  if (!dev_off || !blk_off) return nullptr;
  SdsDevice *d = device(dev_off);
  d->first_block = blk_off;
  d->device = k.device;
  std::memcpy(d->host, k.name.host, sizeof d->host);
  d->stamp = s.stamp;
  d->next = load(*link);
  store(*link, dev_off);  // published complete
  if (link == s.head) {
    uint32_t *first = shm_store_anchor(0);
    if (first && first != s.head) store(*first, dev_off);
  }
  return d;
}

}  // namespace

void shm_store_int::sds_reset() { s = SdsState{}; }

void sds_set_alloc(ShmAllocFn fn) { s.alloc = fn; }
int sds_load_possible() { return s.alloc != nullptr; }
void sds_clear_alloc() { s.alloc = nullptr; }
uint64_t sds_retry_count() { return s.retries; }

void sds_set_head(uint32_t *anchor, uint32_t stamp) {
  s.head = anchor;
  s.stamp = stamp;
}

uint32_t sds_get_version(uint32_t anchor_value) {
  SdsDevice *d = device(anchor_value);
  return d ? d->stamp : 0;
}

int sds_add(const char *file_name, const struct stat *st, uint32_t data) {
  if (!s.alloc) return -1;
  if (!st || st->st_ino == 0) {
    Log_mesg("al_sds", __LINE__, "sds_add", 0, "can't determine inode of %s", file_name ? file_name : "");
    return -1;
  }
  if (!file_name || !ok()) return -1;
  Key k = make_key(st, file_name);
  SdsDevice *d = nullptr;
  int r = find_device(k, &d);
  if (r < 0) return -1;
  if (!d && !(d = add_device(k))) return -1;

  // The block for the inode: the first whose highest inode is not below it, else the last.
  uint32_t off = load(d->first_block);
  for (SdsBlock *b = block(off); b; b = block(off)) {
    uint32_t next = load(b->next);
    if (highest_of(b) >= k.inode || !next) break;
    off = next;
  }
  SdsBlock *full = block(off);
  if (!full) return -1;

  Change change;
  uint32_t target = off;
  // Relief of a full block.
  while (count_of(full) == SDS_BLOCK_ENTRIES) {
    SdsBlock *prev = block(load(full->prev)), *next = block(load(full->next));
    if (prev && count_of(prev) < SDS_BLOCK_ENTRIES - 1) {
      target = load(full->prev);
      if (k.inode < entry_inode(full, 0)) break;
      int pc = count_of(prev), share = (pc + SDS_BLOCK_ENTRIES + 1) / 2, moved = share - pc;
      change.touch(prev);
      change.touch(full);
      move_entries(prev, pc, full, 0, moved);
      set_count(prev, share);
      move_entries(full, 0, full, moved, SDS_BLOCK_ENTRIES - moved);
      set_count(full, SDS_BLOCK_ENTRIES - moved);
      if (k.inode > highest_of(prev)) target = off;
      break;
    }
    if (next && count_of(next) < SDS_BLOCK_ENTRIES - 1) {
      target = load(full->next);
      if (k.inode > highest_of(full)) break;
      int nc = count_of(next), share = (nc + SDS_BLOCK_ENTRIES + 1) / 2, moved = share - nc;
      change.touch(next);
      change.touch(full);
      move_entries(next, moved, next, 0, nc);
      move_entries(next, 0, full, SDS_BLOCK_ENTRIES - moved, moved);
      set_count(next, share);
      set_count(full, SDS_BLOCK_ENTRIES - moved);
      if (k.inode <= highest_of(full)) target = off;
      break;
    }
    // A new empty block after the full one (inode above its highest) or before it; again.
    uint32_t fresh_off = new_block();
    SdsBlock *fresh = block(fresh_off);
    if (!fresh) return -1;
    change.touch(fresh);
    change.touch(full);
    if (k.inode > highest_of(full)) {
      fresh->prev = off;
      fresh->next = load(full->next);
      if (next) {
        change.touch(next);
        store(next->prev, fresh_off, std::memory_order_relaxed);
      }
      store(full->next, fresh_off);
    } else {
      fresh->next = off;
      fresh->prev = load(full->prev);
      if (prev) {
        change.touch(prev);
        store(prev->next, fresh_off);
      } else {
        store(d->first_block, fresh_off);
      }
      store(full->prev, fresh_off, std::memory_order_relaxed);
    }
  }

  SdsBlock *b = block(target);
  int count = count_of(b), pos = lower_bound(b, count, k.inode);
  // The same inode and base name: already there (the entries of the inode may go on in the next
  // blocks).
  {
    const SdsBlock *c = b;
    int n = count;
    for (int i = pos;;) {
      if (i >= n) {
        if (!(c = block(load(c->next)))) break;
        n = count_of(c), i = 0;
        continue;
      }
      SdsEntry e = get_entry(c, i++);
      if (e.inode != k.inode) break;
      if (e.inode_high == k.inode_high && std::strncmp(e.name, k.name.base, sizeof e.name) == 0) return 3;
    }
  }
  SdsEntry e;
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.name, k.name.base, sizeof e.name);
  e.data = data;
  e.inode = k.inode;
  e.inode_high = k.inode_high;
  e.mtime = uint32_t(st->st_mtime);
  change.touch(b);
  move_entries(b, pos + 1, b, pos, count - pos);
  put_entry(b, pos, e);
  set_count(b, count + 1);
  return 0;
}

int sds_lookup(const struct stat *st, const char *file_name, SdsEntry *out) {
  if (!st || !file_name || !ok()) return 0;
  Hit hit;
  if (!lookup(make_key(st, file_name), &hit)) return 0;
  if (out) *out = hit.entry;
  return 1;
}

uint32_t sds_search(const struct stat *st, const char *file_name) {
  if (!st || !file_name || !ok()) return 0;
  Key k = make_key(st, file_name);
  Hit hit;
  if (!lookup(k, &hit)) return 0;
  if (hit.entry.mtime != uint32_t(st->st_mtime)) return 0;
  if (std::strncmp(hit.entry.name, k.name.base, sizeof hit.entry.name) != 0) return 0;
  return hit.entry.data;
}

int sds_change(uint32_t data, const struct stat *st, const char *file_name) {
  if (!s.alloc || !ok()) return 0;
  if (!st || !file_name) return -1;
  Key k = make_key(st, file_name);
  Hit hit;
  if (!lookup(k, &hit) || std::strncmp(hit.entry.name, k.name.base, sizeof hit.entry.name) != 0) return -1;
  SdsBlock *b = block(hit.block);
  hit.entry.mtime = uint32_t(st->st_mtime);
  hit.entry.data = data;
  Change change;
  change.touch(b);
  put_entry(b, hit.index, hit.entry);
  return 0;
}

int sds_walk(void *arg, SdsWalkFn fn) {
  if (!ok()) return 0;
  int n = 0;
  uint32_t guard = max_chain();
  thread_local SdsBlock copy;  // 11 KB: not on the stack
  for (uint32_t doff = load(*s.head); doff && guard--;) {
    SdsDevice *d = device(doff);
    if (!d || d->stamp != s.stamp) break;
    for (uint32_t boff = load(d->first_block); boff && guard--;) {
      SdsBlock *b = block(boff);
      if (!b) break;
      // A stable copy of the block (a change in between: again).
      for (int64_t start = 0, tries = 0;; ++tries) {
        uint32_t seq = load(b->seq);
        if (!(seq & 1)) {
          auto *src = reinterpret_cast<const alias_u32 *>(b);
          auto *dst = reinterpret_cast<alias_u32 *>(&copy);
          for (size_t w = 0; w < sizeof copy / 4; ++w) dst[w] = __atomic_load_n(&src[w], __ATOMIC_RELAXED);
          std::atomic_thread_fence(std::memory_order_acquire);
          if (load(b->seq, std::memory_order_relaxed) == seq) break;
        }
        if (tries >= 16) sched_yield();
        if (tries % 256 == 255) {
          if (!start) start = now_ms();
          else if (now_ms() - start > 2000) return n;
        }
      }
      int count = copy.count > SDS_BLOCK_ENTRIES ? SDS_BLOCK_ENTRIES : copy.count;
      for (int i = 0; i < count; ++i) {
        const SdsEntry &e = copy.entries[i];
        char name[80];
        char base[32];
        std::memcpy(base, e.name, sizeof base);
        base[31] = '\0';
        if (d->host[0])
          std::snprintf(name, sizeof name, "%s!%s", d->host, base);
        else
          std::snprintf(name, sizeof name, "%s", base);
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = ino_t(e.inode) | ino_t(e.inode_high) << 16;
        st.st_mtime = time_t(e.mtime);
        st.st_dev = dev_t(d->device);
        if (fn) fn(arg, name, &st, e.data);
        ++n;
      }
      boff = copy.next;
    }
    doff = load(d->next);
  }
  return n;
}
