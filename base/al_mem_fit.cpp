// The free index's building, clearing and release, the plain best-fit walk, and compaction
// through the index: it merges only the blocks pushed since the last compaction into the settled,
// address-ordered rest (found through a bitmap of their addresses), with the result of the full
// compaction in al_mem.cpp. The index itself and its per-block changes are in al_mem_fit.h.
#include <bit>
#include <cstring>
#include <iterator>

#include "base/al_mem.h"
#include "base/al_mem_fit.h"
#include "base/al_mem_int.h"
#include "base/os/os.h"

using namespace al_fit;

namespace {

// Indexes for the two built-in groups and the statically provided group records, so that the
// first groups never take memory for them; further ones come from the static group.
AlMemFreeIndex builtin_indexes[16];
size_t builtin_used;
AlMemFreeIndex *spare_indexes;

constexpr size_t kMaxHead = 256;      // more blocks in front of the settled part: full compaction
constexpr uint64_t kMaxCompact = 2048;  // more blocks: the full compaction takes a heap array

AlMemAddrIndex builtin_addr[std::size(builtin_indexes)];
AlCompactMode compact_mode = AlCompactMode::kChosen;
uint64_t incremental_compactions;

AlMemAddrIndex *addr_lookup(const AlMemFreeIndex *ix) {
  auto a = reinterpret_cast<uintptr_t>(ix), lo = reinterpret_cast<uintptr_t>(builtin_indexes);
  if (a < lo || a >= lo + sizeof builtin_indexes) return nullptr;
  return &builtin_addr[(a - lo) / sizeof(AlMemFreeIndex)];
}

// A block of the settled part into its class at its address, when all the blocks of its class
// are settled (the class then keeps ascending addresses).
void class_settle(AlMemFreeIndex *ix, AlMemBlockHeader *b) {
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
  ax->outside = false;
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

// Unit u of the window into the set. The summary bits are set whether or not they were: the words
// below them are not zero now.
inline void addr_add(AlMemAddrIndex *ax, uint64_t u) {
  ax->l0[u / 64] |= uint64_t(1) << (u % 64);
  ax->l1[u / 4096] |= uint64_t(1) << (u / 64 % 64);
  ax->l2[u / 262144] |= uint64_t(1) << (u / 4096 % 64);
  ax->set++;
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
  addr_add(ax, u);
}

// The highest set bit of m below bit b (b may be 64), -1 when there is none.
int highest_below(uint64_t m, uint64_t b) {
  if (b < 64) m &= (uint64_t(1) << b) - 1;
  return m ? 63 - std::countl_zero(m) : -1;
}

// The highest non-zero level-1 word below word w1 (which may be kL1Words), kL1Words when there is
// none. Level-2 bits over level-1 words that became zero are cleared on the way.
uint64_t l1_word_below(AlMemAddrIndex *ax, uint64_t w1) {
  uint64_t w2 = w1 / 64, m2 = w2 < kL2Words ? ax->l2[w2] & ((uint64_t(1) << (w1 % 64)) - 1) : 0;
  for (;;) {
    while (!m2) {
      if (!w2) return kL1Words;
      m2 = ax->l2[--w2];
    }
    uint64_t w = w2 * 64 + uint64_t(63 - std::countl_zero(m2));
    if (ax->l1[w]) return w;
    m2 &= ax->l2[w2] &= ~(uint64_t(1) << (w % 64));
  }
}

// The settled block with the highest address below `x`, null when there is none.
AlMemBlockHeader *settled_below(AlMemAddrIndex *ax, const void *x) {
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
    w1 = l1_word_below(ax, w1);
    if (w1 == kL1Words) return nullptr;
    k1 = highest_below(ax->l1[w1], 64);
  }
  w0 = w1 * 64 + uint64_t(k1);
  return found(w0 * 64 + uint64_t(highest_below(ax->l0[w0], 64)));
}

const char *end_of(const AlMemBlockHeader *b) { return reinterpret_cast<const char *>(b) + b->size; }

// Whether the block b, which lies inside the window, is in the set.
bool addr_has(const AlMemAddrIndex *ax, const AlMemBlockHeader *b) {
  uint64_t u = (reinterpret_cast<uintptr_t>(b) - ax->base) / AL_MEM_ALIGN;
  return ax->l0[u / 64] >> (u % 64) & 1;
}

// Out of its class, the free bytes staying the same: merged blocks keep them.
void class_remove(AlMemFreeIndex *ix, AlMemBlockHeader *b) {
  index_remove(ix, b);
  ix->sum += b->size;
}

// The stamp of a block that compaction took out of its class because it grew.
constexpr uint64_t kOutOfClass = ~uint64_t(0);

// Compaction through the index. The settled part of the list holds no two blocks that touch
// (compaction merged them, and their sizes stay), but for a pair that meets at the cursor, which
// the full compaction keeps apart. Each pushed block goes into the list at its address and merges
// there with the block right below and the one right above that it touches, which keeps the list
// so; the address set follows the list throughout, so it finds where each pushed block goes. Then
// the run that ends at the cursor goes back to the chunk, and the blocks that grew go into their
// classes.
struct IndexCompaction {
  AlMemGroup *g;
  AlMemFreeIndex *ix;
  AlMemAddrIndex *ax;
  const char *cursor;
  uintptr_t base;  // of the window, and its bitmap, which stay as they are meanwhile
  uint64_t *l0;
  AlMemBlockHeader *grown[kMaxHead];  // blocks that took in others: out of the classes
  size_t grown_count = 0;

  IndexCompaction(AlMemGroup *g, AlMemAddrIndex *ax)
      : g(g), ix(g->free_index), ax(ax), cursor(g->chunk_cursor), base(ax->base), l0(ax->l0) {}

  // a ends where b begins, and not at the cursor (there the full compaction gives a back and keeps b).
  bool touch(const AlMemBlockHeader *a, const AlMemBlockHeader *b) const {
    return end_of(a) == reinterpret_cast<const char *>(b) && end_of(a) != cursor;
  }

  // A block of kExactMin bytes or more is in its class unless it grew here.
  bool in_class(const AlMemBlockHeader *b) const {
    return b->size >= kExactMin && stamp_of(b) != kOutOfClass;
  }

  // The pushed blocks go in from the oldest on, so that the older ones of a class are in place
  // when a newer one moves among the settled blocks of the class.
  void insert(AlMemBlockHeader *h) {
    uint64_t u = (reinterpret_cast<uintptr_t>(h) - base) / AL_MEM_ALIGN;
    AlMemBlockHeader *lower = block_below(h, u);
    AlMemBlockHeader *run = h, *upper;
    if (lower && touch(lower, h)) {
      upper = lower->next;
      if (h->size >= kExactMin) class_remove(ix, h);
      merge(lower, h);
      run = lower;
    } else {
      upper = lower ? lower->next : g->free_list;
      h->prev = lower;
      h->next = upper;
      if (upper) upper->prev = h;
      if (lower)
        lower->next = h;
      else
        g->free_list = h;
      addr_add(ax, u);
    }
    if (upper && touch(run, upper)) {
      take_off(upper);
      merge(run, upper);
    } else if (run == h && h->size >= kExactMin) {
      settle_pushed(h);
    }
  }

  // The block of the list with the highest address below h, at unit u, null when there is none.
  AlMemBlockHeader *block_below(const AlMemBlockHeader *h, uint64_t u) const {
    if (below(h, g->free_list)) return nullptr;
    uint64_t w0 = u / 64, m0 = l0[w0] & ((uint64_t(1) << (u % 64)) - 1);
    if (!m0) {
      uint64_t w1 = w0 / 64, m1 = ax->l1[w1] & ((uint64_t(1) << (w0 % 64)) - 1);
      if (!m1) {
        w1 = l1_word_below(ax, w1);  // there is one: the list has a block below h
        m1 = ax->l1[w1];
      }
      w0 = w1 * 64 + top_bit(m1);
      m0 = l0[w0];
    }
    return reinterpret_cast<AlMemBlockHeader *>(base + (w0 * 64 + top_bit(m0)) * AL_MEM_ALIGN);
  }

  // The highest set bit of m, which is not zero.
  static uint64_t top_bit(uint64_t m) { return uint64_t(63 ^ __builtin_clzll(m)); }

  // Unit u out of the set, and the summary bits that cover no unit then, without branches on
  // whether the words became empty.
  void drop_unit(uint64_t u) {
    ax->set--;
    uint64_t w0 = l0[u / 64] & ~(uint64_t(1) << (u % 64));
    l0[u / 64] = w0;
    uint64_t w1 = ax->l1[u / 4096] & ~(uint64_t(w0 == 0) << (u / 64 % 64));
    ax->l1[u / 4096] = w1;
    ax->l2[u / 262144] &= ~(uint64_t(w1 == 0) << (u / 4096 % 64));
  }

  // a takes in b, the block right above it, which is off the list and out of its class.
  void merge(AlMemBlockHeader *a, AlMemBlockHeader *b) {
    if (a->size < kExactMin || stamp_of(a) != kOutOfClass) {
      if (a->size >= kExactMin) class_remove(ix, a);
      grown[grown_count++] = a;
    }
    a->size += b->size;
    set_stamp(a, kOutOfClass);
    AL_MEM_POISON(b, AL_BLOCK_HDR);
    ax->count--;
  }

  // Off the list, the address set and its class.
  void take_off(AlMemBlockHeader *b) {
    if (in_class(b)) class_remove(ix, b);
    if (b->prev)
      b->prev->next = b->next;
    else
      g->free_list = b->next;
    if (b->next) b->next->prev = b->prev;
    drop_unit((reinterpret_cast<uintptr_t>(b) - base) / AL_MEM_ALIGN);
  }

  // A pushed block that kept its size, still in its class in front of the settled blocks: all the
  // blocks behind it in the class are settled (the older pushed ones went first), so it moves
  // back among them to its address, if it is not there already. The block of the class right
  // below it is looked for from both sides at once, up the class from its first settled block and
  // down the list from h, whose reads do not wait for each other; the shorter walk ends the search.
  void settle_pushed(AlMemBlockHeader *h) {
    AlMemBlockHeader *next = class_next(h);
    if (!next || below(h, next)) return;
    uint32_t k = class_of(h->size);
    AlMemBlockHeader *prev = class_prev(h);
    set_class_prev(next, prev);
    if (prev)
      set_class_next(prev, next);
    else
      ix->heads[k] = next;
    // next, a block of the class below h, is on the list below h: the walk down meets it at the latest.
    AlMemBlockHeader *after = next, *cur = class_next(next), *down = h->prev;
    while (cur && below(cur, h)) {
      if (class_of(down->size) == k && stamp_of(down) != kOutOfClass) {
        after = down;
        cur = class_next(down);
        break;
      }
      after = cur;
      cur = class_next(cur);
      down = down->prev;
    }
    class_link(&ix->heads[k], after, h, cur);
  }

  void finish() {
    // The full compaction, walking down from the cursor, gives back block by block the chain of
    // touching blocks that ends there; here that chain is one run by now. The set holds the list.
    if (cursor)
      if (AlMemBlockHeader *top = settled_below(ax, cursor); top && end_of(top) == cursor) {
        take_off(top);
        ix->sum -= top->size;
        ax->count--;
        g->chunk_cursor = reinterpret_cast<char *>(top);
        g->chunk_left += top->size;
        AL_MEM_POISON(top, AL_BLOCK_HDR);
      }
    // All the pushed blocks in the classes are in place now, so the classes keep ascending addresses.
    for (size_t i = 0; i < grown_count; i++)
      if (addr_has(ax, grown[i])) class_settle(ix, grown[i]);
  }
};

}  // namespace

AlMemFreeIndex *al_fit_build_index(AlMemGroup *g) {
  AlMemFreeIndex *ix = spare_indexes;
  if (ix) {
    spare_indexes = ix->next_spare;
  } else if (builtin_used < std::size(builtin_indexes)) {
    ix = &builtin_indexes[builtin_used++];
  } else {
    // Taking the memory may put a block on the static group's free list, before it has an index.
    ix = reinterpret_cast<AlMemFreeIndex *>(al_group_brk(&al_static_group, sizeof(AlMemFreeIndex)));
  }
  AL_MEM_UNPOISON(ix, sizeof(AlMemFreeIndex));  // also the sink, which the class links poison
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

AlMemBlockHeader *al_fit_walk(AlMemGroup *g, uint32_t need, bool *stopped, uint64_t *sum) {
  *stopped = false;
  *sum = 0;
  return al_fit_best(g->free_list, need, stopped, [](AlMemBlockHeader *b) { return b->next; },
                     [sum](uint64_t size) { *sum += size; });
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
  // Without settled blocks the full compaction costs no more, and it places the address window.
  if (!ax || ax->lost || !ax->first || ax->count > kMaxCompact || compact_mode == AlCompactMode::kFull)
    return false;
  // The blocks in front of the settled part, the pushed ones, are those not in the set. A pushed
  // block outside the window would lose the set: the full compaction places it afresh.
  if (ax->count - ax->set > kMaxHead || ax->outside) return false;
  g->used_bytes = -1;
  AlMemBlockHeader *oldest = ax->first->prev;
  g->free_list = ax->first;
  ax->first->prev = nullptr;
  IndexCompaction c(g, ax);
  // From the oldest pushed block to the newest, the head of the list; each one's links change.
  for (AlMemBlockHeader *h = oldest, *newer; h; h = newer) {
    newer = h->prev;
    c.insert(h);
  }
  c.finish();
  ax->first = g->free_list;
  ax->outside = false;
  ix->settled = ix->stamp;
  incremental_compactions++;
  return true;
}

#ifdef NTV_TEST_SEAMS
void al_fit_compact_mode_for_test(AlCompactMode mode) { compact_mode = mode; }
#endif
uint64_t al_fit_incremental_compactions() { return incremental_compactions; }
