// The free index of a group (size classes of its free list, the address set of its settled part),
// the best-fit look-up through it and the changes every block pushed on or taken off the free list
// makes to it: inline, so that al_alloc and al_free run them without calls. Building, clearing and
// compaction through the index are in al_mem_fit.cpp.
#pragma once
#include <bit>
#include <cstring>

#include "base/al_mem.h"
#include "base/al_mem_int.h"

namespace al_fit {

constexpr uint32_t kExactMin = AL_FIT_STAMPED_MIN;
constexpr uint32_t kExactMax = 16384;  // larger blocks share one list
constexpr uint32_t kClasses = kExactMax / AL_MEM_ALIGN + 1;
constexpr uint32_t kWords = (kClasses + 63) / 64;
static_assert(kWords <= 64);

}  // namespace al_fit

struct AlMemAddrIndex;

// Free blocks of at least kExactMin bytes are linked within their class, nearest the free-list
// head first: the next through their tag word, the previous through their first payload word; the
// second payload word holds the block's push stamp (higher = nearer the head). Stamps up to
// `settled` belong to the blocks of the last compaction, which follow all others in ascending
// address order, so compaction does not stamp them afresh. Smaller free blocks are only counted.
struct AlMemFreeIndex {
  AlMemBlockHeader *heads[al_fit::kClasses];  // by size / AL_MEM_ALIGN; sizes above kExactMax: heads[0]
  // The stamp of heads[k] when that was pushed since the last compaction; otherwise any stamp up
  // to `settled`. Best fit compares the heads of two classes by it without reading the blocks.
  uint64_t head_stamps[al_fit::kClasses];
  uint64_t words[al_fit::kWords];             // bit k: heads[k] is not empty (k > 0)
  uint64_t summary;                           // bit w: words[w] is not zero
  uint64_t sum;                               // bytes of all free blocks
  uint64_t stamp;                             // the last stamp given
  uint64_t settled;                           // the last stamp given before the last compaction
  AlMemFreeIndex *next_spare;                 // pool of the indexes of deleted groups
  AlMemAddrIndex *addr;                       // its settled part, null when it has none
  // Where the class links of a missing neighbour are written, so that linking and unlinking
  // need no tests: a block's worth of bytes that nothing reads.
  alignas(AL_MEM_ALIGN) char sink[sizeof(AlMemBlockHeader) + 2 * sizeof(uint64_t)];
};

namespace al_fit {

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

}  // namespace al_fit

// The settled part of a free list: the blocks behind the last compaction, which the list keeps
// in ascending address order behind the blocks pushed since. Only the indexes of the built-in
// array have one; the others always compact in full.
struct AlMemAddrIndex {
  AlMemBlockHeader *first;        // the first settled block, null when there is none
  uint64_t count;                 // blocks on the free list
  bool lost;                      // the set below is incomplete: compact in full
  bool outside;                   // a block outside the window was pushed since the last compaction
  uint64_t set;                   // settled blocks in the set
  uintptr_t base;                 // address of unit 0; 0 until the window is placed
  uint64_t *l0;                   // kWindowUnits bits, mapped when first needed
  uint64_t l1[al_fit::kL1Words];  // bit i: l0[i] is not zero
  // Bit i: l1[i] may not be zero. A block leaving the free list does not clear it, so that it
  // changes two words at most; compaction clears it when l1[i] becomes zero, and so does a search
  // that finds l1[i] zero.
  uint64_t l2[al_fit::kL2Words];
};

namespace al_fit {

inline AlMemAddrIndex *addr_of(const AlMemFreeIndex *ix) { return ix->addr; }

inline bool below(const void *a, const void *b) {
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

inline AlMemBlockHeader *class_next(const AlMemBlockHeader *b) {
  AlMemBlockHeader *next;
  std::memcpy(&next, &b->tag, sizeof next);
  return next;
}

inline void set_class_next(AlMemBlockHeader *b, AlMemBlockHeader *next) {
  std::memcpy(&b->tag, &next, sizeof next);
}

// The two payload words of an indexed free block: the previous block of its class, its stamp.
inline char *link_word(const AlMemBlockHeader *b, size_t i) {
  return const_cast<char *>(reinterpret_cast<const char *>(b + 1)) + i * sizeof(uint64_t);
}

inline AlMemBlockHeader *class_prev(const AlMemBlockHeader *b) {
  AL_MEM_UNPOISON(link_word(b, 0), sizeof(void *));
  AlMemBlockHeader *prev;
  std::memcpy(&prev, link_word(b, 0), sizeof prev);
  AL_MEM_POISON(link_word(b, 0), sizeof(void *));
  return prev;
}

inline void set_class_prev(AlMemBlockHeader *b, AlMemBlockHeader *prev) {
  AL_MEM_UNPOISON(link_word(b, 0), sizeof(void *));
  std::memcpy(link_word(b, 0), &prev, sizeof prev);
  AL_MEM_POISON(link_word(b, 0), sizeof(void *));
}

inline uint64_t stamp_of(const AlMemBlockHeader *b) {
  AL_MEM_UNPOISON(link_word(b, 1), sizeof(uint64_t));
  uint64_t s;
  std::memcpy(&s, link_word(b, 1), sizeof s);
  AL_MEM_POISON(link_word(b, 1), sizeof(uint64_t));
  return s;
}

inline void set_stamp(AlMemBlockHeader *b, uint64_t s) {
  AL_MEM_UNPOISON(link_word(b, 1), sizeof(uint64_t));
  std::memcpy(link_word(b, 1), &s, sizeof s);
  AL_MEM_POISON(link_word(b, 1), sizeof(uint64_t));
}

// Links b into its class list between prev (null: at the head) and next.
inline void class_link(AlMemBlockHeader **head, AlMemBlockHeader *prev, AlMemBlockHeader *b,
                       AlMemBlockHeader *next) {
  set_class_next(b, next);
  set_class_prev(b, prev);
  if (next) set_class_prev(next, b);
  if (prev)
    set_class_next(prev, b);
  else
    *head = b;
}

inline uint32_t class_of(uint32_t size) { return size > kExactMax ? 0 : size / AL_MEM_ALIGN; }

// Bit 0 (the larger blocks) may be set too: no search looks at it.
inline void mark(AlMemFreeIndex *ix, uint32_t k) {
  ix->words[k / 64] |= uint64_t(1) << (k % 64);
  ix->summary |= uint64_t(1) << (k / 64);
}

// Clears the bit of class k when `empty`, without a branch on it.
inline void unmark_if(AlMemFreeIndex *ix, uint32_t k, bool empty) {
  uint64_t w = ix->words[k / 64] & ~(uint64_t(empty) << (k % 64));
  ix->words[k / 64] = w;
  ix->summary &= ~(uint64_t(w == 0) << (k / 64));
}

// The block itself, or the sink for a missing one.
inline AlMemBlockHeader *or_sink(const AlMemFreeIndex *ix, AlMemBlockHeader *b) {
  return b ? b : reinterpret_cast<AlMemBlockHeader *>(const_cast<char *>(ix->sink));
}

// The first non-empty exact class at or above k, 0 when there is none.
inline uint32_t next_class(const AlMemFreeIndex *ix, uint32_t k) {
  if (k >= kClasses) return 0;
  uint32_t w = k / 64;
  if (uint64_t m = ix->words[w] & (~uint64_t(0) << (k % 64))) return w * 64 + uint32_t(std::countr_zero(m));
  uint64_t s = w + 1 < 64 ? ix->summary & (~uint64_t(0) << (w + 1)) : 0;
  if (!s) return 0;
  w = uint32_t(std::countr_zero(s));
  return w * 64 + uint32_t(std::countr_zero(ix->words[w]));
}

inline void index_push(AlMemFreeIndex *ix, AlMemBlockHeader *b, bool fresh = true) {
  ix->sum += b->size;
  if (b->size < kExactMin) return;
  uint32_t k = class_of(b->size);
  uint64_t stamp = fresh ? ++ix->stamp : stamp_of(b);
  set_stamp(b, stamp);
  mark(ix, k);
  ix->head_stamps[k] = stamp;
  AlMemBlockHeader *next = ix->heads[k];
  set_class_next(b, next);
  set_class_prev(b, nullptr);
  set_class_prev(or_sink(ix, next), b);
  ix->heads[k] = b;
}

inline void index_remove(AlMemFreeIndex *ix, AlMemBlockHeader *b) {
  ix->sum -= b->size;
  if (b->size < kExactMin) return;
  uint32_t k = class_of(b->size);
  AlMemBlockHeader *next = class_next(b), *prev = class_prev(b);
  set_class_prev(or_sink(ix, next), prev);
  // The link to b is the previous block's, or the head of its class.
  AlMemBlockHeader **link = prev ? reinterpret_cast<AlMemBlockHeader **>(&prev->tag) : &ix->heads[k];
  *link = next;
  if (!prev) ix->head_stamps[k] = stamp_of(or_sink(ix, next));
  unmark_if(ix, k, !ix->heads[k]);
}

// The unit of an address inside the window, else kWindowUnits.
inline uint64_t unit_of(const AlMemAddrIndex *ax, const void *x) {
  uint64_t off = reinterpret_cast<uintptr_t>(x) - ax->base;
  return off / AL_MEM_ALIGN < kWindowUnits ? off / AL_MEM_ALIGN : kWindowUnits;
}

// Whether the block is in the set is the data's choice, so it is found out without a branch.
inline void addr_erase(AlMemAddrIndex *ax, const AlMemBlockHeader *blk) {
  if (ax->lost || !ax->set) return;
  uint64_t u = unit_of(ax, blk);
  if (u == kWindowUnits) return;
  uint64_t w0 = ax->l0[u / 64], in = (w0 >> (u % 64)) & 1;
  ax->set -= in;
  w0 &= ~(in << (u % 64));
  ax->l0[u / 64] = w0;
  ax->l1[u / 4096] &= ~(uint64_t(w0 == 0) << (u / 64 % 64));
}

// A block leaves the free list, or its settled part (a settled head that a free made larger);
// its own links are still those of the list.
inline void addr_forget(AlMemAddrIndex *ax, AlMemBlockHeader *b) {
  ax->first = b == ax->first ? b->next : ax->first;
  addr_erase(ax, b);
}

// A walk over the list of larger blocks with the rule of the plain walk.
inline AlMemBlockHeader *large_walk(AlMemFreeIndex *ix, uint32_t need, bool *stopped) {
  return al_fit_best(ix->heads[0], need, stopped, class_next, [](uint64_t) {});
}

// Of two blocks that both stop the walk, the one nearer the free-list head, by their stamps sa
// and sb. Either may be missing: it counts as a block settled at the top of the address space.
// Which one is missing is the data's choice, so the choice is made by masks, without branches.
inline AlMemBlockHeader *nearer(const AlMemFreeIndex *ix, AlMemBlockHeader *a, uint64_t sa, AlMemBlockHeader *b,
                                uint64_t sb) {
  auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  sa &= -uint64_t(pa != 0);
  sb &= -uint64_t(pb != 0);
  uint64_t top = sa > sb ? sa : sb;
  // A missing block's address, 0, becomes the highest one.
  uint64_t pushed = top > ix->settled, by_stamp = sa > sb, by_address = pa - 1 < pb - 1;
  uint64_t take_a = (pushed & by_stamp) | (~pushed & by_address);
  return reinterpret_cast<AlMemBlockHeader *>(pb ^ ((pa ^ pb) & -uintptr_t(take_a)));
}

// The nearer of the heads of classes k and k + 1, the two of a stop window.
inline AlMemBlockHeader *nearer_head(const AlMemFreeIndex *ix, uint32_t k) {
  return nearer(ix, ix->heads[k], ix->head_stamps[k], ix->heads[k + 1], ix->head_stamps[k + 1]);
}

}  // namespace al_fit

// The index of a group that has none yet, built from its free list (al_mem_fit.cpp).
AlMemFreeIndex *al_fit_build_index(AlMemGroup *group);

[[gnu::always_inline]] inline AlMemBlockHeader *al_fit_find(AlMemGroup *g, uint32_t need, bool *stopped, uint64_t *sum) {
  using namespace al_fit;
  AlMemFreeIndex *ix = g->free_index;
  if (!ix && g->free_list && need >= kExactMin) ix = al_fit_build_index(g);
  if (!ix || need < kExactMin) return al_fit_walk(g, need, stopped, sum);
  *sum = ix->sum;
  *stopped = false;
  uint32_t k = need / AL_MEM_ALIGN;
  if (need + 16 <= kExactMax) {
    if (AlMemBlockHeader *b = nearer_head(ix, k)) {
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
  return large_stopped ? nearer(ix, exact, ix->head_stamps[k], large, stamp_of(large)) : exact;
}

// Whether an allocation of `need` bytes whose walk did not stop early compacts first: the free
// blocks together (`sum` bytes) exceed a chunk plus the need. Compaction also does nothing before
// the sixth push, and then a second walk would not differ, so that is tested here too.
inline bool al_fit_compaction_due(const AlMemGroup *g, uint64_t sum, uint32_t need) {
  return g->free_pushes > 5 && sum > uint64_t(g->chunk_size) + need;
}

// The pick of al_fit_find in the common case, answered from the class heads alone: a block of the
// stop window, else, when the allocation would not compact, the first block of the next larger
// exact class. Null: al_fit_find must answer (no index, a need beyond the exact classes, no larger
// exact class, or compaction due).
[[gnu::always_inline]] inline AlMemBlockHeader *al_fit_quick(const AlMemGroup *g, uint32_t need) {
  using namespace al_fit;
  const AlMemFreeIndex *ix = g->free_index;
  if (!ix || need < kExactMin || need + 16 > kExactMax) return nullptr;
  uint32_t k = need / AL_MEM_ALIGN;
  if (AlMemBlockHeader *b = nearer_head(ix, k)) return b;
  if (al_fit_compaction_due(g, ix->sum, need)) return nullptr;
  uint32_t above = next_class(ix, k + 2);
  return above ? ix->heads[above] : nullptr;
}

[[gnu::always_inline]] inline void al_fit_pushed(AlMemGroup *g, AlMemBlockHeader *b) {
  using namespace al_fit;
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  index_push(ix, b);
  if (AlMemAddrIndex *ax = addr_of(ix)) {
    ax->count++;
    ax->outside |= reinterpret_cast<uintptr_t>(b) - ax->base >= kWindowUnits * AL_MEM_ALIGN;
  }
}

[[gnu::always_inline]] inline void al_fit_removed(AlMemGroup *g, AlMemBlockHeader *b) {
  using namespace al_fit;
  AlMemFreeIndex *ix = g->free_index;
  if (!ix) return;
  index_remove(ix, b);
  if (AlMemAddrIndex *ax = addr_of(ix)) {
    ax->count--;
    addr_forget(ax, b);  // nothing for a block pushed since the last compaction: it is not in the set
  }
}
