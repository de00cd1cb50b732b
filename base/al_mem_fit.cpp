// The free index's building, clearing and release, the plain best-fit walk, and compaction
// through the index: it merges only the blocks pushed since the last compaction into the settled,
// address-ordered rest (found through a bitmap of their addresses), with the result of the full
// compaction in al_mem.cpp. The index itself and its per-block changes are in al_mem_fit.h.
#include <algorithm>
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

constexpr size_t kMaxHead = 64;       // more blocks in front of the settled part: full compaction
constexpr uint64_t kMaxCompact = 2048;  // more blocks: the full compaction takes a heap array

AlMemAddrIndex builtin_addr[std::size(builtin_indexes)];
AlCompactMode compact_mode = AlCompactMode::kChosen;
uint64_t incremental_compactions;

AlMemAddrIndex *addr_lookup(const AlMemFreeIndex *ix) {
  auto a = reinterpret_cast<uintptr_t>(ix), lo = reinterpret_cast<uintptr_t>(builtin_indexes);
  if (a < lo || a >= lo + sizeof builtin_indexes) return nullptr;
  return &builtin_addr[(a - lo) / sizeof(AlMemFreeIndex)];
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

// The highest set bit of m below bit b (b may be 64), -1 when there is none.
int highest_below(uint64_t m, uint64_t b) {
  if (b < 64) m &= (uint64_t(1) << b) - 1;
  return m ? 63 - std::countl_zero(m) : -1;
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

// Sorts the blocks pushed since the last compaction by address. Their order is random, so the
// tests of a sort by insertion go wrong about half the time; up to eight blocks (the usual case)
// go through a fixed network of compare-exchanges instead, which needs no tests.
void sort_by_address(AlMemBlockHeader **heads, size_t count) {
  if (count <= 8) {
    uintptr_t k[8];
    for (size_t i = 0; i < 8; i++) k[i] = i < count ? reinterpret_cast<uintptr_t>(heads[i]) : UINTPTR_MAX;
    uintptr_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7];
    auto exchange = [](uintptr_t &a, uintptr_t &b) {
      uintptr_t lo = std::min(a, b), hi = std::max(a, b);
      a = lo;
      b = hi;
    };
    exchange(k0, k2), exchange(k1, k3), exchange(k4, k6), exchange(k5, k7);
    exchange(k0, k4), exchange(k1, k5), exchange(k2, k6), exchange(k3, k7);
    exchange(k0, k1), exchange(k2, k3), exchange(k4, k5), exchange(k6, k7);
    exchange(k2, k4), exchange(k3, k5);
    exchange(k1, k4), exchange(k3, k6);
    exchange(k1, k2), exchange(k3, k4), exchange(k5, k6);
    k[0] = k0, k[1] = k1, k[2] = k2, k[3] = k3, k[4] = k4, k[5] = k5, k[6] = k6, k[7] = k7;
    for (size_t i = 0; i < count; i++) heads[i] = reinterpret_cast<AlMemBlockHeader *>(k[i]);
    return;
  }
  for (size_t i = 1; i < count; i++) {
    AlMemBlockHeader *cur = heads[i];
    size_t k = i;
    for (; k > 0 && below(cur, heads[k - 1]); k--) heads[k] = heads[k - 1];
    heads[k] = cur;
  }
}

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
  sort_by_address(heads, count);
  // Settled blocks never touch each other (compaction merged them and their sizes stay), so every
  // merge has a pushed block on one side, and a chain of blocks given back to the chunk starts at
  // the block right below the cursor and goes on only through pushed blocks. So the pushed
  // blocks, the settled neighbours they touch and the settled block below the cursor are all that
  // change. Each pushed block goes between its settled neighbours; the pushed blocks between the
  // same two settled ones share them, and only the lowest of them can touch the lower one, only
  // the highest the upper one. A settled block that touches no pushed block stays out of the
  // walk: it merges with nothing, and the pushed blocks on its two sides cannot touch each other.
  // So the parts come out in ascending order, each once.
  Part parts[3 * kMaxHead + 1];
  size_t n = 0;
  AlMemBlockHeader *lower = nullptr, *upper = nullptr;  // around the last pushed block
  auto touches = [](const AlMemBlockHeader *a, const AlMemBlockHeader *b) {  // a ends where b begins
    return reinterpret_cast<const char *>(a) + a->size == reinterpret_cast<const char *>(b);
  };
  for (size_t i = 0; i < count; i++) {
    // No settled block between this pushed block and the last one: the same neighbours.
    bool same = i && (!upper || below(heads[i], upper));
    AlMemBlockHeader *below_it = same ? lower : settled_below(ax, heads[i]);
    if (!i || below_it != lower) {
      // Behind the last pushed block, upper <= below_it: each goes in once, if it touches.
      bool upper_touches = upper && touches(heads[i - 1], upper);
      if (upper_touches && upper != below_it) parts[n++] = {upper, kSettled, nullptr};
      if (below_it && ((below_it == upper && upper_touches) || touches(below_it, heads[i])))
        parts[n++] = {below_it, kSettled, nullptr};
      lower = below_it;
      upper = lower ? lower->next : ax->first;
    }
    parts[n++] = {heads[i], kHead, lower};
  }
  if (upper && touches(heads[count - 1], upper)) parts[n++] = {upper, kSettled, nullptr};
  if (g->chunk_cursor)
    if (AlMemBlockHeader *top = settled_below(ax, g->chunk_cursor)) {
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
