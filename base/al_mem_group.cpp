// Allocator groups: creation from the spare-record pool, look-up with a one-entry cache, delete,
// reset, usage figures and the classification of an address; also the string areas
// (al_strdup_in) and al_memdup_in. The block and chunk operations are in al_mem.cpp.
#include <cstring>

#include "base/al_mem.h"
#include "base/al_mem_int.h"

namespace {

// The first 14 groups take their records from this array, so creating them needs no allocation for
// the record itself.
constexpr int kSpareRecords = 14;
AlMemGroup spare_records[kSpareRecords];
AlMemGroup *spare_pool;  // linked through `next`
bool spare_pool_ready;
int32_t last_group_id;
AlMemGroup *group_cache;  // the group last found by id
// Handed out for many empty texts at once; it is not a block of any group, so callers must neither
// write to it nor free it.
char shared_empty_string[1];

// The range is half open, and comparing the distance a - s avoids forming start + length, which
// could wrap. A length of 0 contains nothing.
bool inside(const void *address, const void *start, uint64_t length) {
  auto a = reinterpret_cast<uintptr_t>(address), s = reinterpret_cast<uintptr_t>(start);
  return a >= s && a - s < length;
}

// Once the pool is empty, records come from the static group. Deleted groups put theirs back in
// the pool, whichever source they had. A pooled record still carries its pool link, so the caller
// must overwrite it.
AlMemGroup *take_record() {
  if (!spare_pool_ready) {
    spare_pool_ready = true;
    for (AlMemGroup &r : spare_records) {
      r.next = spare_pool;
      spare_pool = &r;
    }
  }
  if (AlMemGroup *r = spare_pool) {
    spare_pool = r->next;
    return r;
  }
  return static_cast<AlMemGroup *>(al_alloc(sizeof(AlMemGroup), AL_STATIC | AL_ZERO));
}

// A created group, unlinked from the chain of groups; null for id 0 or an unknown id.
AlMemGroup *unlink_group(int32_t id) {
  // Id 0 is refused here because al_group_find would answer with the default group, which the walk
  // below, starting after it, would never meet.
  AlMemGroup *g = id ? al_group_find(id) : nullptr;
  if (!g) return nullptr;
  AlMemGroup **pp = &al_default_group.next;
  while (*pp != g) pp = &(*pp)->next;
  *pp = g->next;
  return g;
}

}  // namespace

AlMemGroup *al_group_find(int32_t id) {
  if (id == 0) return &al_default_group;
  if (group_cache && group_cache->id == id) return group_cache;
  for (AlMemGroup *g = al_default_group.next; g; g = g->next)
    if (g->id == id) return group_cache = g;
  return nullptr;
}

int32_t al_group_create(uint32_t chunk_size, int32_t id) {
  // Rounds up to whole KiB in 64 bits: 1500 becomes 2048, and 0 selects 4096. A result beyond 32
  // bits is cut to 4294966272, the largest multiple of 1024 that fits.
  uint64_t size = chunk_size ? (uint64_t(chunk_size) + 1023) / 1024 * 1024 : 4096;
  if (size > UINT32_MAX - 1023) size = (UINT32_MAX / 1024) * 1024;
  if (id == 0) {
    // Counting in unsigned arithmetic makes the wrap well defined; 0 and ids still in use are
    // skipped.
    do last_group_id = int32_t(uint32_t(last_group_id) + 1);
    while (last_group_id == 0 || al_group_find(last_group_id));
    id = last_group_id;
  } else if (al_group_find(id)) {
    return 0;
  }
  AlMemGroup *g = take_record();
  *g = AlMemGroup{};
  g->id = id;
  g->chunk_size = uint32_t(size);
  g->used_bytes = -1;
  // Linking behind the default group keeps the static and default groups first in the chain, as
  // the look-ups expect.
  g->next = al_default_group.next;
  al_default_group.next = g;
  group_cache = g;
  return id;
}

int al_group_delete(int32_t id) {
  al_group_compact(&al_default_group);
  AlMemGroup *g = unlink_group(id);
  if (!g) return -1;
  g->id = 0;
  al_fit_release(g);
  for (AlMemChunk *c = g->chunks, *next; c; c = next) {
    // The link is read first, because al_chunk_free takes over the chunk and its header.
    next = c->next;
    al_chunk_free(c);
  }
  *g = AlMemGroup{};
  g->next = spare_pool;
  spare_pool = g;
  // The cache must not keep a record that is back in the pool; the first created group, or null,
  // is a valid replacement.
  if (group_cache == g) group_cache = al_default_group.next;
  return 0;
}

int al_group_reset(int32_t id) {
  AlMemGroup *g = id ? al_group_find(id) : nullptr;
  if (!g) return -1;
  AlMemChunk *oldest = nullptr;
  for (AlMemChunk *c = g->chunks, *next; c; c = next) {
    next = c->next;
    // Only the last chunk of the list is kept, rewound to just behind its header.
    if (next) al_chunk_free(c);
    else oldest = c;
  }
  g->chunks = oldest;
  g->chunk_cursor = nullptr;
  g->chunk_left = 0;
  // The kept chunk has been handed out before, so its bytes no longer count as zero.
  g->zero_from = g->zero_end = nullptr;
  if (oldest) {
    g->chunk_cursor = reinterpret_cast<char *>(oldest) + AL_CHUNK_HDR;
    g->chunk_left = uint32_t(oldest->size - AL_CHUNK_HDR);
    AL_MEM_POISON(g->chunk_cursor, g->chunk_left);
  }
  g->str_cursor = nullptr;
  g->str_left = 0;
  g->used_list = nullptr;
  g->free_list = nullptr;
  al_fit_clear(g);
  g->free_pushes = 0;
  g->used_bytes = -1;
  return 0;
}

int al_group_in_use(int32_t id) {
  AlMemGroup *g = al_group_find(id);
  return g && g->used_list ? 1 : 0;
}

int32_t al_group_used_bytes(int32_t id) {
  AlMemGroup *g = al_group_find(id);
  if (!g) return -1;
  if (g->used_bytes == -1) {
    // Chunk sizes less the unused tail and the free blocks: one 4096-byte chunk with 1000 left and
    // a free block of 96 gives 3000. Headers and the unused string area count as used.
    int64_t sum = -int64_t(g->chunk_left);
    for (AlMemChunk *c = g->chunks; c; c = c->next) sum += int64_t(c->size);
    for (AlMemBlockHeader *b = g->free_list; b; b = b->next) sum -= b->size;
    g->used_bytes = int32_t(sum);
  }
  return g->used_bytes;
}

// Returns 1 for the exact start of a used block, 2 for another address in a chunk, such as the
// middle of a block, and 3 for free or foreign memory. The size is set only with 1.
int al_mem_classify(const void *address, int32_t *size, int32_t *group_id) {
  for (AlMemGroup *g = &al_static_group; g; g = g->next) {
    for (AlMemChunk *c = g->chunks; c; c = c->next) {
      if (!inside(address, c, c->size)) continue;
      for (AlMemBlockHeader *b = g->used_list; b; b = b->next) {
        if (address != b + 1) continue;
        if (size) *size = int32_t(b->size - AL_BLOCK_HDR);
        if (group_id) *group_id = g->id;
        return 1;
      }
      for (AlMemBlockHeader *b = g->free_list; b; b = b->next)
        if (inside(address, b, b->size)) return 3;
      if (g->chunk_cursor && inside(address, g->chunk_cursor, g->chunk_left)) return 3;
      if (g->str_cursor && inside(address, g->str_cursor, g->str_left)) return 3;
      if (group_id) *group_id = g->id;
      return 2;
    }
  }
  return 3;
}

char *al_strdup_in(int32_t group_id, const char *text, int32_t flags) {
  if (!text) text = "";
  if (!*text && !((flags & AL_FREEABLE) && !(flags & AL_STATIC))) return shared_empty_string;
  AlMemGroup *g = nullptr;
  // When several flags are set the last test wins: by id over default over static.
  if (flags & AL_STATIC) g = &al_static_group;
  if (flags & AL_DEFAULT) g = &al_default_group;
  if (flags & AL_BY_ID) g = al_group_find(group_id);
  if (!g) return shared_empty_string;
  size_t len = std::strlen(text) + 1;
  if (len > INT32_MAX - 1024) return nullptr;
  char *copy;
  if (flags & AL_FREEABLE) {
    copy = static_cast<char *>(al_alloc(int32_t(len), AL_BY_GROUP | AL_FREEABLE, 0, g));
  } else {
    if (g->str_left < len) {
      // Always leaves room for the text: 10 bytes ask for 256, and 256 bytes ask for 512.
      uint32_t piece = uint32_t((len / 256 + 1) * 256);
      char *area = static_cast<char *>(al_alloc(int32_t(piece), AL_BY_GROUP, 0, g));
      AL_MEM_POISON(area, piece);
      // A piece that directly follows the old remainder extends it: 40 bytes left plus 256 make
      // 296, and the text starts in the old part. Otherwise the remainder goes back to the group.
      if (g->str_cursor && area == g->str_cursor + g->str_left) {
        g->str_left += piece;
      } else {
        al_group_give_back(g, g->str_cursor, g->str_left);
        g->str_cursor = area;
        g->str_left = piece;
      }
    }
    copy = g->str_cursor;
    g->str_cursor += len;
    g->str_left -= uint32_t(len);
    g->used_bytes = -1;
    AL_MEM_UNPOISON(copy, len);
  }
  std::memcpy(copy, text, len);
  return copy;
}

char *al_strdup(const char *text) { return al_strdup_in(0, text, AL_DEFAULT | AL_FREEABLE); }

void *al_memdup_in(const void *src, int32_t size, int32_t flags, int32_t group_id) {
  if (size <= 0) return nullptr;
  void *copy = al_alloc(size, flags, group_id);
  if (copy) std::memcpy(copy, src, size_t(size));
  return copy;
}
