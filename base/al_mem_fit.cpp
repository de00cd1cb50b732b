// Best fit on a group's free list through a size-class index: one doubly linked list per exact
// block size up to kExactMax (found through a two-level bitmap) and one list of larger blocks, each
// in free-list order, with push stamps ordering blocks of different classes. The pick is the one the plain
// walk over the free list makes (al_fit_walk, still used for the smallest requests). Compaction
// through the index merges only the blocks pushed since the last compaction into the settled,
// address-ordered rest (found through a bitmap of their addresses), with the result of the full
// compaction in al_mem.cpp.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "base/al_mem.h"
#include "base/al_mem_int.h"
#include "base/os/os.h"

namespace {

constexpr uint32_t kExactMin = AL_FIT_STAMPED_MIN;
constexpr uint32_t kExactMax = 16384;   // larger blocks share one list
constexpr uint32_t kClasses = kExactMax / AL_MEM_ALIGN + 1;
constexpr uint32_t kWords = (kClasses + 63) / 64;
static_assert(kWords <= 64);

}  // namespace

struct AlMemAddrIndex;

// Free blocks of at least kExactMin bytes are linked within their class, nearest the free-list head
// first: the next through their tag word, the previous through their first payload word; the
// second payload word holds the block's push stamp (higher = nearer the head). Stamps up to `settled` belong to the blocks of the last compaction, which
// follow all others in ascending address order, so compaction does not stamp them afresh.
// Smaller free blocks are only counted.
struct AlMemFreeIndex {
  AlMemBlockHeader *heads[kClasses];  // by size / AL_MEM_ALIGN; sizes above kExactMax: heads[0]
  uint64_t words[kWords];             // bit k: heads[k] is not empty (k > 0)
  uint64_t summary;                   // bit w: words[w] is not zero
  uint64_t sum;                       // bytes of all free blocks
  uint64_t stamp;                     // the last stamp given
  uint64_t settled;                   // the last stamp given before the last compaction
  AlMemFreeIndex *next_spare;         // pool of the indexes of deleted groups
  AlMemAddrIndex *addr;               // its settled part, null when it has none
};

namespace {

// Indexes for the two built-in groups and the statically provided group records, so that the
// first groups never take memory for them; further ones come from the static group.
AlMemFreeIndex builtin_indexes[16];
size_t builtin_used;
AlMemFreeIndex *spare_indexes;

constexpr size_t kMaxHead = 64;       // more blocks in front of the settled part: full compaction
constexpr uint64_t kMaxCompact = 2048;  // more blocks: the full compaction takes a heap array

// The settled blocks by address: a bitmap of 16-byte units over a window of the address space,
// with two levels of summary words, so that adding and dropping a block and finding the settled
// block below an address each take a few word operations. The bitmap is mapped when first needed
// and placed around the first settled block, mostly below it, where the system puts later
// mappings. A block outside the window loses the set: the group compacts in full until its next
// full compaction builds the set again.
constexpr uint64_t kWindowUnits = uint64_t(1) << 22;  // 64 MB of 16-byte units
constexpr uint64_t kWindowBelow = uint64_t(48) << 20;
constexpr uint32_t kL1Words = uint32_t(kWindowUnits / 64 / 64);
constexpr uint32_t kL2Words = kL1Words / 64;

}  // namespace

// The settled part of a free list: the blocks behind the last compaction, which the list keeps
// in ascending address order behind the blocks pushed since. Only the indexes of the built-in
// array have one; the others always compact in full.
struct AlMemAddrIndex {
  AlMemBlockHeader *first;  // the first settled block, null when there is none
  uint64_t count;           // blocks on the free list
  bool lost;                // the set below is incomplete: compact in full
  uint64_t set;             // settled blocks in the set
  uintptr_t base;           // address of unit 0; 0 until the window is placed
  uint64_t *l0;             // kWindowUnits bits, mapped when first needed
  uint64_t l1[kL1Words];    // bit i: l0[i] is not zero
  uint64_t l2[kL2Words];    // bit i: l1[i] is not zero
};

namespace {

AlMemAddrIndex builtin_addr[std::size(builtin_indexes)];
AlCompactMode compact_mode = AlCompactMode::kChosen;
uint64_t incremental_compactions;

AlMemAddrIndex *addr_lookup(const AlMemFreeIndex *ix) {
  auto a = reinterpret_cast<uintptr_t>(ix), lo = reinterpret_cast<uintptr_t>(builtin_indexes);
  if (a < lo || a >= lo + sizeof builtin_indexes) return nullptr;
  return &builtin_addr[(a - lo) / sizeof(AlMemFreeIndex)];
}

AlMemAddrIndex *addr_of(const AlMemFreeIndex *ix) { return ix->addr; }

bool below(const void *a, const void *b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); }

AlMemBlockHeader *class_next(const AlMemBlockHeader *b) {
  AlMemBlockHeader *next;
  std::memcpy(&next, &b->tag, sizeof next);
  return next;
}

void set_class_next(AlMemBlockHeader *b, AlMemBlockHeader *next) { std::memcpy(&b->tag, &next, sizeof next); }

// The two payload words of an indexed free block: the previous block of its class, its stamp.
char *link_word(const AlMemBlockHeader *b, size_t i) {
  return const_cast<char *>(reinterpret_cast<const char *>(b + 1)) + i * sizeof(uint64_t);
}

AlMemBlockHeader *class_prev(const AlMemBlockHeader *b) {
  AL_MEM_UNPOISON(link_word(b, 0), sizeof(void *));
  AlMemBlockHeader *prev;
  std::memcpy(&prev, link_word(b, 0), sizeof prev);
  AL_MEM_POISON(link_word(b, 0), sizeof(void *));
  return prev;
}

void set_class_prev(AlMemBlockHeader *b, AlMemBlockHeader *prev) {
  AL_MEM_UNPOISON(link_word(b, 0), sizeof(void *));
  std::memcpy(link_word(b, 0), &prev, sizeof prev);
  AL_MEM_POISON(link_word(b, 0), sizeof(void *));
}

uint64_t stamp_of(const AlMemBlockHeader *b) {
  AL_MEM_UNPOISON(link_word(b, 1), sizeof(uint64_t));
  uint64_t s;
  std::memcpy(&s, link_word(b, 1), sizeof s);
  AL_MEM_POISON(link_word(b, 1), sizeof(uint64_t));
  return s;
}

void set_stamp(AlMemBlockHeader *b, uint64_t s) {
  AL_MEM_UNPOISON(link_word(b, 1), sizeof(uint64_t));
  std::memcpy(link_word(b, 1), &s, sizeof s);
  AL_MEM_POISON(link_word(b, 1), sizeof(uint64_t));
}

// Links b into its class list between prev (null: at the head) and next.
void class_link(AlMemBlockHeader **head, AlMemBlockHeader *prev, AlMemBlockHeader *b, AlMemBlockHeader *next) {
  set_class_next(b, next);
  set_class_prev(b, prev);
  if (next) set_class_prev(next, b);
  if (prev) set_class_next(prev, b);
  else *head = b;
}

uint32_t class_of(uint32_t size) { return size > kExactMax ? 0 : size / AL_MEM_ALIGN; }

void mark(AlMemFreeIndex *ix, uint32_t k) {
  ix->words[k / 64] |= uint64_t(1) << (k % 64);
  ix->summary |= uint64_t(1) << (k / 64);
}

void unmark(AlMemFreeIndex *ix, uint32_t k) {
  if (!(ix->words[k / 64] &= ~(uint64_t(1) << (k % 64)))) ix->summary &= ~(uint64_t(1) << (k / 64));
}

// The first non-empty exact class at or above k, 0 when there is none.
uint32_t next_class(const AlMemFreeIndex *ix, uint32_t k) {
  if (k >= kClasses) return 0;
  uint32_t w = k / 64;
  if (uint64_t m = ix->words[w] & (~uint64_t(0) << (k % 64))) return w * 64 + uint32_t(std::countr_zero(m));
  uint64_t s = w + 1 < 64 ? ix->summary & (~uint64_t(0) << (w + 1)) : 0;
  if (!s) return 0;
  w = uint32_t(std::countr_zero(s));
  return w * 64 + uint32_t(std::countr_zero(ix->words[w]));
}

void index_push(AlMemFreeIndex *ix, AlMemBlockHeader *b, bool fresh = true) {
  ix->sum += b->size;
  if (b->size < kExactMin) return;
  uint32_t k = class_of(b->size);
  if (fresh) set_stamp(b, ++ix->stamp);
  if (k && !ix->heads[k]) mark(ix, k);
  class_link(&ix->heads[k], nullptr, b, ix->heads[k]);
}

void index_remove(AlMemFreeIndex *ix, AlMemBlockHeader *b) {
  ix->sum -= b->size;
  if (b->size < kExactMin) return;
  uint32_t k = class_of(b->size);
  AlMemBlockHeader *next = class_next(b), *prev = class_prev(b);
  if (next) set_class_prev(next, prev);
  if (prev) {
    set_class_next(prev, next);
  } else {
    ix->heads[k] = next;
    if (k && !next) unmark(ix, k);
  }
}

// A block of the settled part into its class at its address, when all the blocks of the index
// are settled (their classes then keep ascending addresses).
void index_settle(AlMemFreeIndex *ix, AlMemBlockHeader *b) {
  ix->sum += b->size;
  if (b->size < kExactMin) return;
  set_stamp(b, 0);  // any stamp up to `settled` would do; a grown block may have none yet
  uint32_t k = class_of(b->size);
  AlMemBlockHeader *prev = nullptr, *cur = ix->heads[k];
  while (cur && below(cur, b)) {
    prev = cur;
    cur = class_next(cur);
  }
  if (k && !ix->heads[k]) mark(ix, k);
  class_link(&ix->heads[k], prev, b, cur);
}

void addr_reset(AlMemAddrIndex *ax) {
  ax->lost = false;
  if (!ax->set) return;
  for (uint32_t w2 = 0; w2 < kL2Words; w2++)
    for (uint64_t m2 = ax->l2[w2]; m2; m2 &= m2 - 1) {
      uint32_t w1 = w2 * 64 + uint32_t(std::countr_zero(m2));
      for (uint64_t m1 = ax->l1[w1]; m1; m1 &= m1 - 1) ax->l0[w1 * 64 + uint32_t(std::countr_zero(m1))] = 0;
      ax->l1[w1] = 0;
    }
  std::memset(ax->l2, 0, sizeof ax->l2);
  ax->set = 0;
}

// The unit of an address inside the window, else kWindowUnits.
uint64_t unit_of(const AlMemAddrIndex *ax, const void *x) {
  uint64_t off = reinterpret_cast<uintptr_t>(x) - ax->base;
  return off / AL_MEM_ALIGN < kWindowUnits ? off / AL_MEM_ALIGN : kWindowUnits;
}

void addr_insert(AlMemAddrIndex *ax, AlMemBlockHeader *blk) {
  // Mapped at the first settled block even while the set is not kept, so that whether it is
  // kept does not change where the system places later memory.
  if (!ax->l0) {
    ax->l0 = static_cast<uint64_t *>(os_vmem_alloc(kWindowUnits / 8));
    if (!ax->l0) {
      ax->lost = true;
      return;
    }
  }
  if (ax->lost) return;
  if (!ax->set) {  // an empty set may move its window
    uintptr_t at = reinterpret_cast<uintptr_t>(blk);
    ax->base = at > kWindowBelow ? (at - kWindowBelow) & ~uintptr_t(AL_MEM_ALIGN - 1) : 0;
  }
  uint64_t u = unit_of(ax, blk);
  if (u == kWindowUnits) {
    addr_reset(ax);
    ax->lost = true;
    return;
  }
  ax->l0[u / 64] |= uint64_t(1) << (u % 64);
  ax->l1[u / 4096] |= uint64_t(1) << (u / 64 % 64);
  ax->l2[u / 262144] |= uint64_t(1) << (u / 4096 % 64);
  ax->set++;
}

void addr_erase(AlMemAddrIndex *ax, const AlMemBlockHeader *blk) {
  if (ax->lost || !ax->set) return;
  uint64_t u = unit_of(ax, blk);
  if (u == kWindowUnits || !(ax->l0[u / 64] & (uint64_t(1) << (u % 64)))) return;
  ax->set--;
  if (ax->l0[u / 64] &= ~(uint64_t(1) << (u % 64))) return;
  if (ax->l1[u / 4096] &= ~(uint64_t(1) << (u / 64 % 64))) return;
  ax->l2[u / 262144] &= ~(uint64_t(1) << (u / 4096 % 64));
}

// The highest set bit of m below bit b (b may be 64), -1 when there is none.
int highest_below(uint64_t m, uint64_t b) {
  if (b < 64) m &= (uint64_t(1) << b) - 1;
  return m ? 63 - std::countl_zero(m) : -1;
}

// A block leaves the free list, or its settled part (a settled head that a free made larger);
// its own links are still those of the list.
void addr_forget(AlMemAddrIndex *ax, AlMemBlockHeader *b) {
  if (b == ax->first) ax->first = b->next;
  addr_erase(ax, b);
}

// The settled block with the highest address below `x`, null when there is none.
AlMemBlockHeader *settled_below(AlMemAddrIndex *ax, const void *x, AlMemBlockHeader * = nullptr) {
  if (!ax->set) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(x);
  if (at <= ax->base) return nullptr;
  uint64_t u = (at - ax->base + AL_MEM_ALIGN - 1) / AL_MEM_ALIGN;  // the units below x: below u
  if (u > kWindowUnits) u = kWindowUnits;
  auto found = [&](uint64_t unit) {
    return reinterpret_cast<AlMemBlockHeader *>(ax->base + unit * AL_MEM_ALIGN);
  };
  uint64_t w0 = u / 64;
  if (w0 < kWindowUnits / 64)
    if (int k = highest_below(ax->l0[w0], u % 64); k >= 0) return found(w0 * 64 + uint64_t(k));
  uint64_t w1 = w0 / 64;  // l0 words below w0
  int k1 = w1 < kL1Words ? highest_below(ax->l1[w1], w0 % 64) : -1;
  if (k1 < 0) {
    uint64_t w2 = w1 / 64;
    int k2 = w2 < kL2Words ? highest_below(ax->l2[w2], w1 % 64) : -1;
    while (k2 < 0) {
      if (!w2) return nullptr;
      k2 = highest_below(ax->l2[--w2], 64);
    }
    w1 = w2 * 64 + uint64_t(k2);
    k1 = highest_below(ax->l1[w1], 64);
  }
  w0 = w1 * 64 + uint64_t(k1);
  return found(w0 * 64 + uint64_t(highest_below(ax->l0[w0], 64)));
}

// A walk over the list of larger blocks with the rule of the plain walk.
AlMemBlockHeader *large_walk(AlMemFreeIndex *ix, uint32_t need, bool *stopped) {
  AlMemBlockHeader *best = nullptr;
  uint64_t best_size = 999999999;
  for (AlMemBlockHeader *b = ix->heads[0]; b; b = class_next(b)) {
    if (b->size >= need && b->size < best_size) {
      best = b;
      best_size = b->size;
      if (b->size <= need + 16) {
        *stopped = true;
        return b;
      }
    }
  }
  return best;
}

// Of two blocks that both stop the walk, the one nearer the free-list head.
AlMemBlockHeader *nearer(const AlMemFreeIndex *ix, AlMemBlockHeader *a, AlMemBlockHeader *b) {
  if (!a || !b) return a ? a : b;
  uint64_t sa = stamp_of(a), sb = stamp_of(b);
  if (sa > ix->settled || sb > ix->settled) return sa > sb ? a : b;
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? a : b;
}

AlMemFreeIndex *build_index(AlMemGroup *g) {
  AlMemFreeIndex *ix = spare_indexes;
  if (ix) {
    spare_indexes = ix->next_spare;
  } else if (builtin_used < std::size(builtin_indexes)) {
    ix = &builtin_indexes[builtin_used++];
  } else {
    // Taking the memory may put a block on the static group's free list, before it has an index.
    ix = reinterpret_cast<AlMemFreeIndex *>(al_group_brk(&al_static_group, sizeof(AlMemFreeIndex)));
    AL_MEM_UNPOISON(ix, sizeof(AlMemFreeIndex));
  }
  std::memset(static_cast<void *>(ix), 0, sizeof *ix);
  ix->addr = addr_lookup(ix);
  AlMemBlockHeader *last = g->free_list;
  while (last && last->next) last = last->next;
  uint64_t count = 0;
  for (AlMemBlockHeader *b = last; b; b = b->prev, count++) index_push(ix, b);
  if (AlMemAddrIndex *ax = addr_of(ix)) {  // nothing is settled yet
    ax->first = nullptr;
    ax->count = count;
    addr_reset(ax);
  }
  g->free_index = ix;
  return ix;
}

}  // namespace

AlMemBlockHeader *al_fit_walk(AlMemGroup *g, uint32_t need, bool *stopped, uint64_t *sum) {
  AlMemBlockHeader *best = nullptr;
  uint64_t best_size = 999999999;
  *stopped = false;
  *sum = 0;
  for (AlMemBlockHeader *b = g->free_list; b; b = b->next) {
    *sum += b->size;
    if (b->size >= need && b->size < best_size) {
      best = b;
      best_size = b->size;
      if (b->size <= need + 16) {
        *stopped = true;
        return b;
      }
    }
  }
  return best;
}

AlMemBlockHeader *al_fit_find(AlMemGroup *g, uint32_t need, bool *stopped, uint64_t *sum) {
  AlMemFreeIndex *ix = g->free_index;
  if (!ix && g->free_list && need >= kExactMin) ix = build_index(g);
  if (!ix || need < kExactMin) return al_fit_walk(g, need, stopped, sum);
  *sum = ix->sum;
  *stopped = false;
  uint32_t k = need / AL_MEM_ALIGN;
  if (need + 16 <= kExactMax) {
    if (AlMemBlockHeader *b = nearer(ix, ix->heads[k], ix->heads[k + 1])) {
      *stopped = true;
      return b;
    }
    if (uint32_t above = next_class(ix, k + 2)) return ix->heads[above];
    return large_walk(ix, need, stopped);  // every larger block is above need + 16
  }
  // The sizes that stop the walk reach into the larger blocks.
  AlMemBlockHeader *exact = need <= kExactMax ? ix->heads[k] : nullptr;
  bool large_stopped = false;
  AlMemBlockHeader *large = large_walk(ix, need, &large_stopped);
  if (!exact) {
    *stopped = large_stopped;
    return large;
  }
  *stopped = true;
  return large_stopped ? nearer(ix, exact, large) : exact;
}

void al_fit_pushed(AlMemGroup *g, AlMemBlockHeader *b) {
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  index_push(ix, b);
  if (AlMemAddrIndex *ax = addr_of(ix)) ax->count++;
}

void al_fit_settled(AlMemGroup *g, AlMemBlockHeader *run, bool stamped) {
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  if (!stamped && run->size >= kExactMin) set_stamp(run, 0);
  index_push(ix, run, false);
  if (AlMemAddrIndex *ax = addr_of(ix)) {  // the runs come from the highest address down
    ax->count++;
    ax->first = run;
    addr_insert(ax, run);
  }
}

void al_fit_removed(AlMemGroup *g, AlMemBlockHeader *b) {
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  index_remove(ix, b);
  if (AlMemAddrIndex *ax = addr_of(ix)) {
    ax->count--;
    // A block pushed since the last compaction is not among the settled ones.
    if (b->size >= kExactMin && stamp_of(b) > ix->settled) return;
    addr_forget(ax, b);
  }
}

void al_fit_clear(AlMemGroup *g) {
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  for (uint64_t s = ix->summary; s; s &= s - 1) {
    uint32_t w = uint32_t(std::countr_zero(s));
    for (uint64_t m = ix->words[w]; m; m &= m - 1) ix->heads[w * 64 + uint32_t(std::countr_zero(m))] = nullptr;
    ix->words[w] = 0;
  }
  ix->heads[0] = nullptr;
  ix->summary = 0;
  ix->sum = 0;
  ix->settled = ix->stamp;
  if (AlMemAddrIndex *ax = addr_of(ix)) {
    ax->first = nullptr;
    ax->count = 0;
    addr_reset(ax);
  }
}

void al_fit_clear_for_compaction(AlMemGroup *g) { al_fit_clear(g); }

void al_fit_release(AlMemGroup *g) {
  if (AlMemFreeIndex *ix = g->free_index) {
    if (AlMemAddrIndex *ax = addr_of(ix)) addr_reset(ax);
    ix->next_spare = spare_indexes;
    spare_indexes = ix;
    g->free_index = nullptr;
  }
}

bool al_fit_compact(AlMemGroup *g) {
  AlMemFreeIndex *ix = g->free_index;
  AlMemAddrIndex *ax = ix ? addr_of(ix) : nullptr;
  if (!ax || ax->lost || ax->count > kMaxCompact || compact_mode == AlCompactMode::kFull) return false;
  enum State : uint8_t { kHead, kSettled, kGrown };  // kGrown: still on the list, out of the index
  struct Part {
    AlMemBlockHeader *b;
    State state;
    AlMemBlockHeader *lower;  // of a pushed block: the settled block right below it
  };
  AlMemBlockHeader *heads[kMaxHead];
  size_t count = 0;
  for (AlMemBlockHeader *b = g->free_list; b != ax->first; b = b->next) {
    if (count == kMaxHead) return false;
    heads[count++] = b;
  }
  g->used_bytes = -1;
  // The list keeps the settled part alone; the pushed blocks go back into it as runs.
  for (size_t i = 0; i < count; i++) index_remove(ix, heads[i]);
  ax->count -= count;
  g->free_list = ax->first;
  if (g->free_list) g->free_list->prev = nullptr;
  for (size_t i = 1; i < count; i++) {  // by address
    AlMemBlockHeader *cur = heads[i];
    size_t k = i;
    for (; k > 0 && below(cur, heads[k - 1]); k--) heads[k] = heads[k - 1];
    heads[k] = cur;
  }
  // Settled blocks never touch each other (compaction merged them and their sizes stay), so every
  // merge has a pushed block on one side, and a chain of blocks given back to the chunk starts at
  // the block right below the cursor and goes on only through pushed blocks. So the pushed
  // blocks, their settled neighbours and the settled block below the cursor are all that change.
  // Each pushed block goes between its settled neighbours; the pushed blocks between the same two
  // settled ones share them. So the parts come out in ascending order, each once.
  Part parts[3 * kMaxHead + 1];
  size_t n = 0;
  AlMemBlockHeader *lower = nullptr, *upper = nullptr;  // around the last pushed block
  for (size_t i = 0; i < count; i++) {
    // No settled block between this pushed block and the last one: the same neighbours.
    bool same = i && (!upper || below(heads[i], upper));
    AlMemBlockHeader *below_it = same ? lower : settled_below(ax, heads[i], lower);
    if (!i || below_it != lower) {
      // Behind the last pushed block, upper <= below_it: both go in, once.
      if (upper && upper != below_it) parts[n++] = {upper, kSettled, nullptr};
      if (below_it) parts[n++] = {below_it, kSettled, nullptr};
      lower = below_it;
      upper = lower ? lower->next : ax->first;
    }
    parts[n++] = {heads[i], kHead, lower};
  }
  if (upper) parts[n++] = {upper, kSettled, nullptr};
  if (g->chunk_cursor)
    if (AlMemBlockHeader *top = settled_below(ax, g->chunk_cursor, lower)) {
      size_t k = n;
      while (k > 0 && below(top, parts[k - 1].b)) k--;
      if (!k || parts[k - 1].b != top) {
        std::copy_backward(parts + k, parts + n, parts + n + 1);
        parts[k] = {top, kSettled, nullptr};
        n++;
      }
    }
  auto take_off = [&](Part &p) {  // a settled block merged away or given back to the chunk
    AlMemBlockHeader *b = p.b;
    addr_forget(ax, b);
    if (b->prev) b->prev->next = b->next;
    else g->free_list = b->next;
    if (b->next) b->next->prev = b->prev;
    if (p.state == kSettled) index_remove(ix, b);
    ax->count--;
  };
  auto settle = [&](Part &p) {  // a finished run
    AlMemBlockHeader *r = p.b;
    if (p.state == kSettled) return;
    if (p.state == kHead) {
      // Still the highest block of the list below it: the blocks below are not taken off before
      // the walk passes them, and the runs put back so far lie above.
      AlMemBlockHeader *lower = p.lower;
      r->prev = lower;
      r->next = lower ? lower->next : g->free_list;
      if (r->next) r->next->prev = r;
      if (lower) lower->next = r;
      else g->free_list = r;
      ax->first = g->free_list;
      ax->count++;
      addr_insert(ax, r);
    }
    index_settle(ix, r);
  };
  // From the highest address down, as the full compaction goes.
  Part *run = nullptr;
  for (size_t i = n; i-- > 0;) {
    Part &p = parts[i];
    AlMemBlockHeader *b = p.b;
    char *start = reinterpret_cast<char *>(b);
    if (start + b->size == g->chunk_cursor) {
      // A run above the cursor can take in nothing more; it is finished while the block below it
      // is still on the list.
      if (run) settle(*run);
      run = nullptr;
      if (p.state != kHead) take_off(p);
      g->chunk_cursor = start;
      g->chunk_left += b->size;
      AL_MEM_POISON(b, AL_BLOCK_HDR);
    } else if (run && start + b->size == reinterpret_cast<char *>(run->b)) {
      if (run->state != kHead) take_off(*run);
      if (p.state == kSettled) {
        index_remove(ix, b);
        p.state = kGrown;
      }
      b->size += run->b->size;
      AL_MEM_POISON(run->b, AL_BLOCK_HDR);
      run = &p;
    } else {
      if (run) settle(*run);
      run = &p;
    }
  }
  if (run) settle(*run);
  ix->settled = ix->stamp;
  incremental_compactions++;
  return true;
}

#ifdef NTV_TEST_SEAMS
void al_fit_compact_mode_for_test(AlCompactMode mode) { compact_mode = mode; }
#endif
uint64_t al_fit_incremental_compactions() { return incremental_compactions; }
