// Element tables: a fixed number of equal elements in one block with a chain of free elements
// kept inside the elements themselves (a 1-byte link up to 255 elements, else 2 bytes, high
// byte first); when the table is full, elements come from the allocator.
#include <cstring>

#include "base/al_mem.h"
#include "base/al_mem_int.h"

namespace {

const char kSrc[] = "al_mem_elem.cpp";

int link_of(const AlElemTable *t, const unsigned char *e) {
  return t->count <= 255 ? e[0] : (e[0] << 8) | e[1];
}

void set_link(const AlElemTable *t, unsigned char *e, int link) {
  if (t->count <= 255) {
    e[0] = uint8_t(link);
  } else {
    e[0] = uint8_t(link >> 8);
    e[1] = uint8_t(link);
  }
}

// Poisons a free element behind its link, where the shadow memory can express that: elements
// that start on an 8-byte boundary and fill whole 8-byte units.
void poison_free_elem(const AlElemTable *t, unsigned char *e) {
  if (t->elem_size % 8 == 0 && reinterpret_cast<uintptr_t>(e) % 8 == 0)
    AL_MEM_POISON(e + 2, size_t(t->elem_size) - 2);
}

unsigned char *elem_at(const AlElemTable *t, int index) {
  return reinterpret_cast<unsigned char *>(t->first) + size_t(index - 1) * size_t(t->elem_size);
}

// Builds the free chain at the first use; a table whose indexes do not fit its links is a
// memory error.
void build_chain(AlElemTable *t) {
  if (t->elem_size < 1 || (t->count > 255 && t->elem_size < 2) || t->count > 65535)
    al_mem_error(kSrc, __LINE__, -1, "bad memory %p id %ld in free.\n", nullptr, long(t->group_id));
  for (int i = 1; i <= t->count; i++) {
    unsigned char *e = elem_at(t, i);
    set_link(t, e, i < t->count ? i + 1 : 0);
    poison_free_elem(t, e);
  }
  t->first_free = t->count ? 1 : 0;
}

}  // namespace

AlElemTable *al_elem_table_create(int32_t count, int32_t elem_size, int32_t group_id) {
  if (count < 0 || elem_size < 0) return nullptr;
  int64_t bytes = int64_t(sizeof(AlElemTable)) + int64_t(count) * elem_size;
  if (bytes > INT32_MAX - 1024) return nullptr;
  // The static group is reached by flag only; its tables live as long as the process.
  void *block = group_id == -1 ? al_alloc(int32_t(bytes), AL_STATIC | AL_ZERO)
                               : al_alloc(int32_t(bytes), AL_BY_ID | AL_FREEABLE | AL_ZERO, group_id);
  if (!block) return nullptr;
  auto *t = static_cast<AlElemTable *>(block);
  t->first = reinterpret_cast<char *>(t + 1);
  t->count = count;
  t->elem_size = elem_size;
  t->first_free = -1;
  t->group_id = group_id;
  return t;
}

void *al_elem_alloc(AlElemTable *t) {
  if (t->first_free == -1) build_chain(t);
  if (t->first_free > 0) {
    unsigned char *e = elem_at(t, t->first_free);
    t->first_free = link_of(t, e);
    AL_MEM_UNPOISON(e, size_t(t->elem_size));
    std::memset(e, 0, size_t(t->elem_size));
    return e;
  }
  if (t->group_id == -1) return al_alloc(t->elem_size, AL_STATIC | AL_ZERO);
  if (t->group_id == 0) return al_alloc(t->elem_size, AL_DEFAULT | AL_FREEABLE | AL_ZERO);
  return al_alloc(t->elem_size, AL_BY_ID | AL_FREEABLE | AL_ZERO, t->group_id);
}

int al_elem_free(AlElemTable *t, void *elem) {
  auto offset = uint64_t(reinterpret_cast<uintptr_t>(elem) - reinterpret_cast<uintptr_t>(t->first));
  if (reinterpret_cast<uintptr_t>(elem) >= reinterpret_cast<uintptr_t>(t->first) &&
      offset < uint64_t(t->count) * uint64_t(t->elem_size)) {
    if (t->first_free == -1) return 0;  // nothing handed out yet: every element is free
    int index = int(offset / uint64_t(t->elem_size)) + 1;
    unsigned char *e = elem_at(t, index);  // the element's start, also for a pointer into it
    set_link(t, e, t->first_free);
    poison_free_elem(t, e);
    t->first_free = index;
    return 0;
  }
  if (t->group_id == -1) {
    al_mem_error(kSrc, __LINE__, -1, "bad memory %p id %ld in free.\n", elem, -1L);
    return -1;
  }
  al_free(elem);
  return 0;
}
