// Allocator internals shared by its own files: the chunk record, the built-in groups, the
// free-chunk list and counters, block tags, the internal operations and the AddressSanitizer
// poisoning helpers. Not for use outside the allocator and its tests.
#pragma once
#include "base/al_mem.h"

// AL_MEM_ASAN: built with AddressSanitizer (gcc names it one way, clang the other).
#if defined(__SANITIZE_ADDRESS__)
#define AL_MEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AL_MEM_ASAN 1
#endif
#endif

#if defined(AL_MEM_ASAN)
#include <sanitizer/asan_interface.h>
#define AL_MEM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define AL_MEM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#define AL_MEM_IS_POISONED(p, n) (__asan_region_is_poisoned((void *)(p), (n)) != nullptr)
#else
#define AL_MEM_POISON(p, n) ((void)(p), (void)(n))
#define AL_MEM_UNPOISON(p, n) ((void)(p), (void)(n))
#define AL_MEM_IS_POISONED(p, n) false
#endif

// A region of address space: on a group's chunk list or on the global free-chunk list.
struct AlMemChunk {
  AlMemChunk *next;
  size_t size;  // bytes including this header
};
inline constexpr size_t AL_CHUNK_HDR = sizeof(AlMemChunk);  // group data starts this far in
inline constexpr uint32_t AL_BLOCK_HDR = sizeof(AlMemBlockHeader);
static_assert(AL_CHUNK_HDR == AL_MEM_ALIGN);

// Block tags: a freeable block in use (in a group found by its id, or in the static group, whose
// id 0 is shared with the default group), and a block on a free list.
inline constexpr uint64_t AL_TAG_USED = 0x6b6c62646573752bULL;
inline constexpr uint64_t AL_TAG_USED_STATIC = 0x6b6c626465737553ULL;
inline constexpr uint64_t AL_TAG_FREE = 0x6b6c62656572662dULL;

extern AlMemGroup al_static_group;   // head of the chain of all groups
extern AlMemGroup al_default_group;  // second in the chain; the created groups follow it
extern AlMemChunk *al_free_chunks;   // ascending addresses, neighbours always merged
extern size_t al_mem_free_bytes;     // bytes on the free-chunk list
extern size_t al_mem_current_bytes;  // bytes obtained from the system
extern size_t al_mem_total_bytes;    // highest value of the current bytes

void *mal_own_sbrk(size_t *size);
int al_low_memory_check(void *address, size_t size);
// `size` bytes from the group's current chunk; *zero (when given) tells whether they are zero,
// fresh from the system and never handed out.
char *al_group_brk(AlMemGroup *group, int64_t size, bool *zero = nullptr);
void al_chunk_free(AlMemChunk *chunk);
void al_chunk_release(AlMemGroup *group, char *block);
void al_group_give_back(AlMemGroup *group, char *address, uint64_t length);
void al_group_compact(AlMemGroup *group);

// Best fit (al_mem_fit.cpp): the free block the walk over the free list in list order picks (the
// first within 16 bytes of the need, else the first of the smallest sizes that cover it), whether
// the walk stopped at it early, and the bytes of all free blocks when it did not. al_fit_walk is
// that walk itself; al_fit_find gives its result through the group's free index, which follows
// every change of the free list: a block pushed at its head (with its final size), a block taken
// off it (before its size changes), the list emptied, the group gone.
AlMemBlockHeader *al_fit_walk(AlMemGroup *group, uint32_t need, bool *stopped, uint64_t *sum);
// The walk's rule over any list of free blocks, in its order: `next` follows the list, `seen` is
// given the size of every block passed; *stopped is set only when the walk stops early.
template <class Next, class Seen>
inline AlMemBlockHeader *al_fit_best(AlMemBlockHeader *first, uint32_t need, bool *stopped, Next next, Seen seen) {
  AlMemBlockHeader *best = nullptr;
  uint64_t best_size = 999999999;  // a free block of this size or more is never chosen
  for (AlMemBlockHeader *b = first; b; b = next(b)) {
    seen(b->size);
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
// al_fit_find, al_fit_pushed and al_fit_removed are inline in al_mem_fit.h.
// A merged run of compaction (which empties the list first, then pushes the runs from the highest
// address down); `stamped`: the run's lowest block was itself large enough to carry a stamp.
void al_fit_settled(AlMemGroup *group, AlMemBlockHeader *run, bool stamped);
inline constexpr uint32_t AL_FIT_STAMPED_MIN = 48;  // a 32-byte free block has no room for one
void al_fit_clear(AlMemGroup *group);
void al_fit_release(AlMemGroup *group);
// Compaction through the index: the free list is merged only where it changed since the last
// compaction, with the result of the full compaction. False when the group needs the full one:
// no index or no address set, too many blocks, too many pushed.
bool al_fit_compact(AlMemGroup *group);
// Test switch: compactions as chosen, always full, or through the index whenever it can.
enum class AlCompactMode { kChosen, kFull, kIncremental };
#ifdef NTV_TEST_SEAMS
void al_fit_compact_mode_for_test(AlCompactMode mode);
#endif
uint64_t al_fit_incremental_compactions();  // done so far

// Reports a pointer that is not a block of the allocator and ends the process.
[[noreturn, gnu::cold]] void al_mem_bad_pointer(const void *p, long id);
