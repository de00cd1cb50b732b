// Best fit on a group's free list through a size-class index: one list per exact block size up to
// kExactMax (found through a two-level bitmap) and one list of larger blocks, each in free-list
// order, with push stamps ordering blocks of different classes. The pick is the one the plain
// walk over the free list makes (al_fit_walk, still used for the smallest requests).
#include <bit>
#include <iterator>
#include <cstring>

#include "base/al_mem.h"
#include "base/al_mem_int.h"

namespace {

constexpr uint32_t kExactMin = AL_FIT_STAMPED_MIN;
constexpr uint32_t kExactMax = 16384;   // larger blocks share one list
constexpr uint32_t kClasses = kExactMax / AL_MEM_ALIGN + 1;
constexpr uint32_t kWords = (kClasses + 63) / 64;
static_assert(kWords <= 64);

}  // namespace

// Free blocks of at least kExactMin bytes are linked through their tag word within their class,
// nearest the free-list head first; the first payload word holds the block's push stamp (higher =
// nearer the head). Stamps up to `settled` belong to the blocks of the last compaction, which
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
};

namespace {

// Indexes for the two built-in groups and the statically provided group records, so that the
// first groups never take memory for them; further ones come from the static group.
AlMemFreeIndex builtin_indexes[16];
size_t builtin_used;
AlMemFreeIndex *spare_indexes;

AlMemBlockHeader *class_next(const AlMemBlockHeader *b) {
  AlMemBlockHeader *next;
  std::memcpy(&next, &b->tag, sizeof next);
  return next;
}

void set_class_next(AlMemBlockHeader *b, AlMemBlockHeader *next) { std::memcpy(&b->tag, &next, sizeof next); }

uint64_t stamp_of(const AlMemBlockHeader *b) {
  AL_MEM_UNPOISON(b + 1, sizeof(uint64_t));
  uint64_t s;
  std::memcpy(&s, b + 1, sizeof s);
  AL_MEM_POISON(b + 1, sizeof(uint64_t));
  return s;
}

void set_stamp(AlMemBlockHeader *b, uint64_t s) {
  AL_MEM_UNPOISON(b + 1, sizeof(uint64_t));
  std::memcpy(b + 1, &s, sizeof s);
  AL_MEM_POISON(b + 1, sizeof(uint64_t));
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
  set_class_next(b, ix->heads[k]);
  ix->heads[k] = b;
  if (k) mark(ix, k);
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
  AlMemBlockHeader *last = g->free_list;
  while (last && last->next) last = last->next;
  for (AlMemBlockHeader *b = last; b; b = b->prev) index_push(ix, b);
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
  if (AlMemFreeIndex *ix = g->free_index) index_push(ix, b);
}

void al_fit_settled(AlMemGroup *g, AlMemBlockHeader *run, bool stamped) {
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  if (!stamped && run->size >= kExactMin) set_stamp(run, 0);
  index_push(ix, run, false);
}

void al_fit_removed(AlMemGroup *g, AlMemBlockHeader *b) {
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  ix->sum -= b->size;
  if (b->size < kExactMin) return;
  uint32_t k = class_of(b->size);
  if (ix->heads[k] == b) {
    ix->heads[k] = class_next(b);
  } else {
    AlMemBlockHeader *p = ix->heads[k];
    while (class_next(p) != b) p = class_next(p);
    set_class_next(p, class_next(b));
  }
  if (k && !ix->heads[k]) unmark(ix, k);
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
}

void al_fit_release(AlMemGroup *g) {
  if (AlMemFreeIndex *ix = g->free_index) {
    ix->next_spare = spare_indexes;
    spare_indexes = ix;
    g->free_index = nullptr;
  }
}
