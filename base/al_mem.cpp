// Memory allocator core: address space from the system, the global free-chunk list, carving of
// a group's current chunk, freeable blocks (best fit, split, merge, compaction), al_realloc and
// the low-memory check. The best-fit search is in al_mem_fit.cpp, groups, strings and
// classification in al_mem_group.cpp, element tables in al_mem_elem.cpp, the memory log and heap
// report in al_mem_report.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "base/al_mem.h"
#include "base/al_mem_fit.h"
#include "base/al_mem_int.h"
#include "base/os/os.h"

namespace {
void warn_on_stderr(const char *, int, const char *, uint32_t, const char *text) { std::fputs(text, stderr); }
void fatal_on_stderr(const char *, int, const char *text) { std::fprintf(stderr, "%s\n", text); }
const char *no_text() { return nullptr; }
}  // namespace

AlMemServices al_mem_services = {warn_on_stderr, fatal_on_stderr, no_text, no_text};

void al_mem_fatal(const char *source, int line, const char *text) {
  al_mem_services.fatal(source, line, text);
  std::exit(1);
}

namespace {

const char kSrc[] = "al_mem.cpp";

// Puts a chunk whose body is poisoned already on the free-chunk list (al_chunk_free poisons it).
void link_free_chunk(AlMemChunk *c);

size_t granularity;            // of the system's allocation, read before the first allocation
bool vmem_seen;                // the first allocation has succeeded
uint64_t estimated_end;        // bytes the process may have obtained in all; 0 = no check
AlMemHook low_memory_hook;     // called at the second low-memory event
AlMemHook low_memory_warning;  // called (once) at the first

uint64_t round16(uint64_t n) { return (n + AL_MEM_ALIGN - 1) & ~uint64_t(AL_MEM_ALIGN - 1); }
// The next multiple of 1024 strictly above n.
uint64_t round1024_above(uint64_t n) { return n + 1024 - n % 1024; }

// Takes the back link a missing neighbour would get, so that the lists change without tests on
// their neighbours, whose presence the data decide.
AlMemBlockHeader list_sink;

inline AlMemBlockHeader *or_sink(AlMemBlockHeader *b) { return b ? b : &list_sink; }

void list_push(AlMemBlockHeader **head, AlMemBlockHeader *b) {
  AlMemBlockHeader *next = *head;
  b->prev = nullptr;
  b->next = next;
  or_sink(next)->prev = b;
  *head = b;
}

void list_unlink(AlMemBlockHeader **head, AlMemBlockHeader *b) {
  AlMemBlockHeader *next = b->next, *prev = b->prev;
  *(prev ? &prev->next : head) = next;
  or_sink(next)->prev = prev;
}

// Makes [b, b + size) a free block at the head of the group's free list.
[[gnu::always_inline]] inline void push_free_block(AlMemGroup *g, AlMemBlockHeader *b, uint64_t size) {
  AL_MEM_UNPOISON(b, AL_BLOCK_HDR);
  b->id = g->id;
  b->size = uint32_t(size);
  b->tag = AL_TAG_FREE;
  list_push(&g->free_list, b);
  g->free_pushes++;
  g->used_bytes = -1;
  AL_MEM_POISON(b + 1, size - AL_BLOCK_HDR);
  al_fit_pushed(g, b);
}

// Makes `size` bytes at p usable; `room` bytes are the caller's (zeroed for AL_ZERO), the bytes
// behind `size` stay poisoned.
void hand_out(char *p, uint64_t size, uint64_t room, bool zero) {
  AL_MEM_UNPOISON(p, room);
  if (zero) std::memset(p, 0, room);
  AL_MEM_POISON(p + size, room - size);
}

// Takes the first free chunk of at least `want` bytes off the list; a rest of 1024 bytes or
// more goes back to the list.
AlMemChunk *take_free_chunk(uint64_t want) {
  for (AlMemChunk **pp = &al_free_chunks; *pp; pp = &(*pp)->next) {
    AlMemChunk *c = *pp;
    if (c->size < want) continue;
    *pp = c->next;
    al_mem_free_bytes -= c->size;
    if (c->size - want >= 1024) {
      auto *rest = reinterpret_cast<AlMemChunk *>(reinterpret_cast<char *>(c) + want);
      AL_MEM_UNPOISON(rest, AL_CHUNK_HDR);
      rest->size = c->size - want;
      c->size = want;
      link_free_chunk(rest);  // its body lay in c's, which is poisoned already
    }
    return c;
  }
  return nullptr;
}

// Extends the current chunk by the free chunk that starts right behind it, when that covers
// the request.
bool grow_in_place(AlMemGroup *g, uint64_t req) {
  if (!g->chunk_cursor) return false;
  char *end = g->chunk_cursor + g->chunk_left;
  AlMemChunk **pp = &al_free_chunks;
  while (*pp && reinterpret_cast<uintptr_t>(*pp) < reinterpret_cast<uintptr_t>(end)) pp = &(*pp)->next;
  AlMemChunk *f = *pp;
  if (!f || reinterpret_cast<char *>(f) != end || f->size + g->chunk_left < req) return false;
  uint64_t t = round1024_above(req - g->chunk_left);
  uint64_t taken;
  if (f->size < t + 1024) {
    taken = f->size;
    *pp = f->next;
  } else {
    auto *rest = reinterpret_cast<AlMemChunk *>(end + t);
    AL_MEM_UNPOISON(rest, AL_CHUNK_HDR);
    rest->next = f->next;
    rest->size = f->size - t;
    *pp = rest;
    taken = t;
  }
  AL_MEM_POISON(f, AL_CHUNK_HDR);  // now part of the unused tail
  al_mem_free_bytes -= taken;
  g->chunks->size += taken;
  g->chunk_left += uint32_t(taken);
  return true;
}

// Makes c the group's current chunk; the old chunk's unused tail becomes a free block. A chunk
// `fresh` from the system is zero behind its header.
void new_current_chunk(AlMemGroup *g, AlMemChunk *c, bool fresh) {
  if (g->chunk_cursor) al_group_give_back(g, g->chunk_cursor, g->chunk_left);
  c->next = g->chunks;
  g->chunks = c;
  g->chunk_cursor = reinterpret_cast<char *>(c) + AL_CHUNK_HDR;
  g->chunk_left = uint32_t(c->size - AL_CHUNK_HDR);
  g->zero_from = fresh ? g->chunk_cursor : nullptr;
  g->zero_end = fresh ? g->chunk_cursor + g->chunk_left : nullptr;
  AL_MEM_POISON(g->chunk_cursor, g->chunk_left);
}

// Best fit on the group's free list, compacting once when the free blocks together are large.
AlMemBlockHeader *best_fit(AlMemGroup *g, uint32_t need) {
  for (int pass = 0;; pass++) {
    bool stopped;
    uint64_t sum;
    AlMemBlockHeader *best = al_fit_find(g, need, &stopped, &sum);
    if (stopped || pass || !al_fit_compaction_due(g, sum, need)) return best;
    al_group_compact(g);
  }
}

// A merged run of compaction onto the rebuilt free list.
void push_run(AlMemGroup *g, AlMemBlockHeader *run, bool stamped) {
  list_push(&g->free_list, run);
  al_fit_settled(g, run, stamped);
}

// Whether p may be the user pointer of a freeable block: aligned, not in the first page, its
// header readable.
inline bool may_be_block(const void *p) {
  auto at = reinterpret_cast<uintptr_t>(p);
  return !(at % AL_MEM_ALIGN) && at >= 4096 && !AL_MEM_IS_POISONED(static_cast<const AlMemBlockHeader *>(p) - 1, AL_BLOCK_HDR);
}

// The header of a user pointer handed to al_free or al_realloc, and its group; anything else
// is reported as bad memory.
AlMemBlockHeader *checked_block(void *p, AlMemGroup **group) {
  if (!may_be_block(p)) al_mem_bad_pointer(p, 0);
  auto *b = static_cast<AlMemBlockHeader *>(p) - 1;
  AlMemGroup *g = b->tag == AL_TAG_USED          ? (b->id ? al_group_find(b->id) : &al_default_group)
                  : b->tag == AL_TAG_USED_STATIC ? &al_static_group
                                                 : nullptr;
  if (!g) al_mem_bad_pointer(p, b->id);
  *group = g;
  return b;
}

}  // namespace

uint32_t low_memory_threshold = 0;

// id, chunk_left, chunk_cursor, str_cursor, next, chunks, chunk_size, used_list, free_list,
// str_left, free_pushes, used_bytes, free_index
AlMemGroup al_default_group = {0, 0, nullptr, nullptr, nullptr, nullptr, 32768, nullptr, nullptr, 0, 0, -1, nullptr,
                                nullptr, nullptr};
AlMemGroup al_static_group = {0, 0, nullptr, nullptr, &al_default_group, nullptr, 32768, nullptr, nullptr, 0, 0, -1, nullptr,
                               nullptr, nullptr};
AlMemChunk *al_free_chunks;
size_t al_mem_free_bytes;
size_t al_mem_current_bytes;
size_t al_mem_total_bytes;

// ---------------------------------------------------------------------------------------------
// Address space and chunks

void *mal_own_sbrk(size_t *size) {
  if (!vmem_seen && !granularity) granularity = os_vmem_granularity();
  if (!size || !*size) al_mem_fatal(kSrc, __LINE__, "mal_own_sbrk called with parameter '0'");
  size_t rounded = (*size + granularity - 1) / granularity * granularity;
  char *p = static_cast<char *>(os_vmem_alloc(rounded));
  if (!p) al_mem_fatal(kSrc, __LINE__, "Can't reserve & commit virtual memory");
  // Linux places mappings anywhere, so the estimate counts bytes obtained, not addresses.
  al_mem_current_bytes += rounded;
  al_mem_total_bytes = std::max(al_mem_total_bytes, al_mem_current_bytes);
  if (!vmem_seen) {
    vmem_seen = true;
    estimated_end = al_mem_current_bytes + os_vmem_available();
  }
  if (al_low_memory_check(p, rounded) == -1) estimated_end = 0;
  if (rounded - *size > AL_MEM_ALIGN) {
    auto *rest = reinterpret_cast<AlMemChunk *>(p + *size);
    rest->size = rounded - *size;
    al_chunk_free(rest);
  } else {
    *size = rounded;
  }
  return p;
}

#ifdef NTV_TEST_SEAMS
void al_mem_set_available_for_test(uint64_t bytes) {
  vmem_seen = true;
  if (!granularity) granularity = os_vmem_granularity();
  estimated_end = al_mem_current_bytes + bytes;
}
#endif

int al_low_memory_check(void *address, size_t size) {
  if (!estimated_end || !low_memory_threshold) return 0;
  uint64_t threshold = uint64_t(low_memory_threshold) << 20;
  if (al_mem_current_bytes <= estimated_end && estimated_end - al_mem_current_bytes >= threshold) return 0;
  al_mem_services.warn(kSrc, __LINE__, "malloc", 0x40, "WARNING: Running low on memory\n");
  if (AlMemHook warn = low_memory_warning) {
    low_memory_warning = nullptr;
    warn();
    return 0;
  }
  if (low_memory_hook) low_memory_hook();
  return -1;
}

AlMemHook al_set_low_memory_hook(AlMemHook fn) { return std::exchange(low_memory_hook, fn); }
AlMemHook al_set_low_memory_warning_hook(AlMemHook fn) { return std::exchange(low_memory_warning, fn); }

void al_chunk_free(AlMemChunk *c) {
  AL_MEM_POISON(reinterpret_cast<char *>(c) + AL_CHUNK_HDR, c->size - AL_CHUNK_HDR);
  link_free_chunk(c);
}

namespace {
void link_free_chunk(AlMemChunk *c) {
  al_mem_free_bytes += c->size;
  AlMemChunk **pp = &al_free_chunks;
  while (AlMemChunk *f = *pp) {
    char *c_start = reinterpret_cast<char *>(c), *f_start = reinterpret_cast<char *>(f);
    if (f_start == c_start + c->size) {  // f follows c: c takes it in
      *pp = f->next;
      c->size += f->size;
      AL_MEM_POISON(f, AL_CHUNK_HDR);
      continue;
    }
    if (f_start + f->size == c_start) {  // c follows f: f takes it in and goes on being inserted
      *pp = f->next;
      f->size += c->size;
      AL_MEM_POISON(c, AL_CHUNK_HDR);
      c = f;
      continue;
    }
    if (reinterpret_cast<uintptr_t>(f) > reinterpret_cast<uintptr_t>(c)) break;
    pp = &f->next;
  }
  c->next = *pp;
  *pp = c;
}
}  // namespace

void al_chunk_release(AlMemGroup *g, char *block) {
  for (AlMemChunk **pp = &g->chunks; *pp; pp = &(*pp)->next) {
    AlMemChunk *c = *pp;
    char *start = reinterpret_cast<char *>(c);
    if (start + AL_CHUNK_HDR != block || c->size != uint64_t(g->chunk_left) + AL_CHUNK_HDR) continue;
    *pp = c->next;
    if (g->chunk_cursor >= start && g->chunk_cursor < start + c->size) {
      g->chunk_cursor = nullptr;
      g->chunk_left = 0;
      g->zero_from = g->zero_end = nullptr;
    }
    g->used_bytes = -1;
    al_chunk_free(c);
    return;
  }
}

char *al_group_brk(AlMemGroup *g, int64_t size, bool *zero) {
  if (size < 0) al_mem_fatal(kSrc, __LINE__, "Negative memory allocation");
  uint64_t req = round16(uint64_t(size));
  g->used_bytes = -1;
  if (!g->chunk_cursor || req > g->chunk_left) {
    if (!grow_in_place(g, req)) {
      uint64_t want = g->chunk_size;
      if (req + AL_CHUNK_HDR > want) want = round1024_above(req + AL_CHUNK_HDR);
      AlMemChunk *c = take_free_chunk(want);
      if (!c) {
        size_t got = want;
        char *p = static_cast<char *>(mal_own_sbrk(&got));
        // The group is read only now: the low-memory warning may have allocated meanwhile.
        if (g->chunk_cursor && p == g->chunk_cursor + g->chunk_left) {
          g->chunks->size += got;
          g->chunk_left += uint32_t(got);
          if (g->zero_end == p) g->zero_end = p + got;
          AL_MEM_POISON(p, got);
        } else {
          c = reinterpret_cast<AlMemChunk *>(p);
          c->size = got;
          new_current_chunk(g, c, true);
          c = nullptr;
        }
      }
      if (c) new_current_chunk(g, c, false);
    }
  }
  char *p = g->chunk_cursor;
  g->chunk_cursor += req;
  g->chunk_left -= uint32_t(req);
  // Below zero_from lies all that was ever handed out, so a cursor moved back by a free never
  // reaches zero memory.
  bool untouched = p >= g->zero_from && g->chunk_cursor <= g->zero_end;
  if (g->chunk_cursor > g->zero_from) g->zero_from = g->chunk_cursor;
  if (zero) *zero = untouched;
  return p;
}

void al_group_give_back(AlMemGroup *g, char *address, uint64_t length) {
  if (!address) return;
  char *start = reinterpret_cast<char *>(round16(reinterpret_cast<uintptr_t>(address)));
  uint64_t skip = uint64_t(start - address);
  if (length <= skip) return;
  length = (length - skip) & ~uint64_t(AL_MEM_ALIGN - 1);
  if (length > 32) push_free_block(g, reinterpret_cast<AlMemBlockHeader *>(start), length);
}

// ---------------------------------------------------------------------------------------------
// Blocks

namespace {

// The fast paths below run without calls; what needs one (compaction, a walk, a new chunk, a
// group looked up by id, an error) goes through a function of its own.

// A freeable block taken from the free list or the chunk made the caller's: linked in use,
// `size` bytes usable (zeroed for AL_ZERO).
[[gnu::always_inline]] inline void *hand_out_block(AlMemGroup *g, AlMemBlockHeader *b, int32_t size, bool zero) {
  b->id = g->id;
  b->tag = g == &al_static_group ? AL_TAG_USED_STATIC : AL_TAG_USED;
  list_push(&g->used_list, b);
  g->used_bytes = -1;
  hand_out(reinterpret_cast<char *>(b + 1), uint64_t(size), b->size - AL_BLOCK_HDR, zero);
  return b + 1;
}

// The free block best fit chose, off the free list, the part behind `need` split off when it is
// large enough to be a block of its own.
[[gnu::always_inline]] inline void take_free_block(AlMemGroup *g, AlMemBlockHeader *b, uint32_t need) {
  list_unlink(&g->free_list, b);
  al_fit_removed(g, b);
  if (b->size > need + 32) {
    push_free_block(g, reinterpret_cast<AlMemBlockHeader *>(reinterpret_cast<char *>(b) + need), b->size - need);
    b->size = need;
  }
}

// Non-freeable memory, carved from the group's current chunk.
[[gnu::always_inline]] inline void *alloc_plain(AlMemGroup *g, int32_t size, bool zero) {
  if (size <= 0) return nullptr;
  bool untouched = false;
  char *p = al_group_brk(g, size, &untouched);
  hand_out(p, uint64_t(size), round16(uint64_t(size)), zero && !untouched);
  return p;
}

// A freeable block the class heads alone did not answer (`quick` null), or one to be zeroed.
[[gnu::noinline]] void *alloc_block(AlMemGroup *g, int32_t size, uint32_t need, bool zero, AlMemBlockHeader *quick) {
  AlMemBlockHeader *b = quick ? quick : best_fit(g, need);
  bool untouched = false;
  if (b) {
    take_free_block(g, b, need);
  } else {
    b = reinterpret_cast<AlMemBlockHeader *>(al_group_brk(g, need, &untouched));
    AL_MEM_UNPOISON(b, AL_BLOCK_HDR);
    b->size = need;
  }
  return hand_out_block(g, b, size, zero && !untouched);
}

// An allocation in the chosen group: the common freeable case here, the others in the functions
// above.
[[gnu::always_inline]] inline void *alloc_in(AlMemGroup *g, int32_t size, int32_t flags) {
  bool zero = flags & AL_ZERO;
  if (!(flags & AL_FREEABLE)) return alloc_plain(g, size, zero);
  if (size < 0) return nullptr;
  uint32_t need = uint32_t(round16(uint64_t(size)) + AL_BLOCK_HDR);
  AlMemBlockHeader *b = al_fit_quick(g, need);
  if (!b || zero) return alloc_block(g, size, need, zero, b);
  take_free_block(g, b, need);
  return hand_out_block(g, b, size, false);
}

[[gnu::noinline]] void *alloc_by_id(int32_t size, int32_t flags, int32_t group_id) {
  AlMemGroup *g = al_group_find(group_id);
  return g ? alloc_in(g, size, flags) : nullptr;
}

}  // namespace

void *al_alloc(int32_t size, int32_t flags, int32_t group_id, AlMemGroup *group) {
  if (flags & AL_STATIC) return alloc_in(&al_static_group, size, flags);
  if (flags & AL_DEFAULT) return alloc_in(&al_default_group, size, flags);
  if (flags & AL_BY_ID) return alloc_by_id(size, flags, group_id);
  if (flags & AL_BY_GROUP && group) return alloc_in(group, size, flags);
  return nullptr;
}

namespace {

// The block's bytes given back to the chunk it ends at the cursor of.
[[gnu::noinline]] void free_to_cursor(AlMemGroup *g, char *start, uint32_t size) {
  g->chunk_cursor = start;
  g->chunk_left += size;
  AL_MEM_POISON(start, size);
  if (g->chunk_left >= g->chunk_size - AL_CHUNK_HDR) al_chunk_release(g, start);
}

[[gnu::always_inline]] inline void free_block(AlMemGroup *g, AlMemBlockHeader *b) {
  // The block must be on the group's used list: both neighbours point back at it.
  if ((b->next && b->next->prev != b) || (b->prev ? b->prev->next != b : g->used_list != b))
    al_mem_bad_pointer(b + 1, b->id);
  list_unlink(&g->used_list, b);
  b->tag = AL_TAG_FREE;
  g->used_bytes = -1;
  char *start = reinterpret_cast<char *>(b);
  uint32_t size = b->size;
  if (start + size == g->chunk_cursor) return free_to_cursor(g, start, size);
  AlMemBlockHeader *old = g->free_list;
  g->free_pushes++;
  if (old && reinterpret_cast<char *>(old) + old->size == start) {  // the head takes it in
    al_fit_removed(g, old);
    old->size += size;
    AL_MEM_POISON(start, size);
    al_fit_pushed(g, old);
    return;
  }
  if (old && start + size == reinterpret_cast<char *>(old)) {  // it takes the head in
    list_unlink(&g->free_list, old);
    al_fit_removed(g, old);
    b->size += old->size;
  }
  list_push(&g->free_list, b);
  AL_MEM_POISON(b + 1, b->size - AL_BLOCK_HDR);
  al_fit_pushed(g, b);
}

// A block of the static group or of a group known by its id.
[[gnu::noinline]] void free_in_group(void *p) {
  AlMemGroup *g;
  AlMemBlockHeader *b = checked_block(p, &g);
  free_block(g, b);
}

}  // namespace

void al_free(void *p) {
  if (!p) return;
  auto *b = static_cast<AlMemBlockHeader *>(p) - 1;
  // The default group's blocks, the most common, are checked here without a call.
  if (!may_be_block(p) || b->tag != AL_TAG_USED || b->id) return free_in_group(p);
  free_block(&al_default_group, b);
}

namespace {

// Sorts the blocks by address: behind the first `unsorted` ones they are sorted already.
void sort_blocks(AlMemBlockHeader **blocks, size_t unsorted, size_t n) {
  std::less<AlMemBlockHeader *> lower;
  constexpr size_t kFew = 64;
  if (unsorted > kFew) {
    std::sort(blocks, blocks + n, lower);
    return;
  }
  AlMemBlockHeader *head[kFew];
  std::copy(blocks, blocks + unsorted, head);
  std::sort(head, head + unsorted, lower);
  // Merge from the front: the output never overtakes the sorted part still to be read.
  size_t out = 0, h = 0, t = unsorted;
  while (h < unsorted) blocks[out++] = t < n && lower(blocks[t], head[h]) ? blocks[t++] : head[h++];
}

}  // namespace

void al_group_compact(AlMemGroup *g) {
  if (g->free_pushes <= 5) return;
  g->free_pushes = 0;
  if (al_fit_compact(g)) return;  // through the free index when that pays, with the same result
  AlMemBlockHeader *stack_array[2048];
  size_t count = 0;
  for (AlMemBlockHeader *b = g->free_list; b; b = b->next, count++)
    if (count < 2048) stack_array[count] = b;
  if (!count) return;
  AlMemBlockHeader **blocks = stack_array;
  size_t n = count;
  void *heap_array = nullptr;
  if (count > 2048) {
    // Taking the array may itself push a block or two; the 32 spare bytes hold them.
    heap_array = al_alloc(int32_t(count * 8 + 32), AL_DEFAULT | AL_FREEABLE);
    blocks = static_cast<AlMemBlockHeader **>(heap_array);
    n = 0;
    for (AlMemBlockHeader *b = g->free_list; b && n < count + 4; b = b->next) blocks[n++] = b;
  }
  g->free_list = nullptr;
  al_fit_clear(g);  // the runs pushed below make up the settled blocks' address set
  g->used_bytes = -1;
  // Since the last compaction the list has kept its ascending order behind the few blocks
  // pushed at its head: sort those and merge them in.
  size_t sorted_from = n - 1;
  while (sorted_from > 0 && std::less<AlMemBlockHeader *>()(blocks[sorted_from - 1], blocks[sorted_from]))
    sorted_from--;
  sort_blocks(blocks, sorted_from, n);
  AlMemBlockHeader *run = nullptr;  // the lowest block of the run being gathered
  bool stamped = false;             // it had a stamp of its own before it grew
  for (size_t i = n; i-- > 0;) {
    AlMemBlockHeader *b = blocks[i];
    char *start = reinterpret_cast<char *>(b);
    if (start + b->size == g->chunk_cursor) {
      g->chunk_cursor = start;
      g->chunk_left += b->size;
      AL_MEM_POISON(b, AL_BLOCK_HDR);
    } else if (run && start + b->size == reinterpret_cast<char *>(run)) {
      stamped = b->size >= AL_FIT_STAMPED_MIN;
      b->size += run->size;
      AL_MEM_POISON(run, AL_BLOCK_HDR);
      run = b;
    } else {
      if (run) push_run(g, run, stamped);
      run = b;
      stamped = true;  // as far as its size needs one
    }
  }
  if (run) push_run(g, run, stamped);
  if (heap_array) al_free(heap_array);
  g->free_pushes = 0;
}

void *al_realloc(void *p, int32_t size) {
  if (!p) return al_alloc(size, AL_BY_GROUP | AL_FREEABLE | AL_ZERO, 0, &al_default_group);
  AlMemGroup *g;
  AlMemBlockHeader *b = checked_block(p, &g);
  if (size < 0) return nullptr;  // the block stays as it is
  uint32_t need = uint32_t(round16(uint64_t(size)) + AL_BLOCK_HDR);
  uint32_t old_payload = b->size - AL_BLOCK_HDR;
  if (b->size < need) {
    void *fresh = al_alloc(size, AL_BY_GROUP | AL_FREEABLE | AL_ZERO, 0, g);
    AL_MEM_UNPOISON(p, old_payload);
    std::memcpy(fresh, p, old_payload);
    al_free(p);
    return fresh;
  }
  if (b->size > need + 32) {
    push_free_block(g, reinterpret_cast<AlMemBlockHeader *>(reinterpret_cast<char *>(b) + need), b->size - need);
    b->size = need;
  }
  g->used_bytes = -1;
  AL_MEM_UNPOISON(p, size);
  AL_MEM_POISON(static_cast<char *>(p) + size, b->size - AL_BLOCK_HDR - uint32_t(size));
  return p;
}

void al_mem_big_chunks() { al_default_group.chunk_size = 65536; }

AlMemStats al_mem_stats() { return {al_mem_free_bytes, al_mem_current_bytes, al_mem_total_bytes}; }
