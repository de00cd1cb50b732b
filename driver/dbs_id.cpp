// The id table of sessions and cursors: blocks of 128 record pointers with a count of used slots.
#include <cstdlib>

#include "driver/dbs_error.h"
#include "driver/dbs_session.h"

namespace {

// An id is its position in the table: block number times DBS_ID_BLOCK, plus slot, plus one. Id 129
// is thus slot 0 of the second block, and 0 is left to mean failure. A null slot counts as free,
// so a record must not be null. Blocks stay linked until dbs_id_reset, since unlinking one would
// shift the ids behind it.
struct IdBlock {
  IdBlock *next;
  void *slots[DBS_ID_BLOCK];
  uint8_t kinds[DBS_ID_BLOCK];
  uint16_t used;
};

IdBlock *g_first = nullptr;

}  // namespace

// Takes the first free slot, so a released id is soon given out again. Only when all blocks are
// full is one appended through `link`.
int32_t dbs_id_alloc(void *record, int kind) {
  IdBlock **link = &g_first;
  int32_t base = 0;
  for (IdBlock *b = g_first; b; b = b->next) {
    if (b->used < DBS_ID_BLOCK) {
      for (int i = 0; i < DBS_ID_BLOCK; ++i) {
        if (!b->slots[i]) {
          b->slots[i] = record;
          b->kinds[i] = static_cast<uint8_t>(kind);
          b->used++;
          return base + i + 1;
        }
      }
    }
    base += DBS_ID_BLOCK;
    link = &b->next;
  }
  auto *b = static_cast<IdBlock *>(calloc(1, sizeof(IdBlock)));
  if (!b) {
    dbs_errno = DBS_E_MEMORY;
    return 0;
  }
  b->slots[0] = record;
  b->kinds[0] = static_cast<uint8_t>(kind);
  b->used = 1;
  *link = b;
  return base + 1;
}

static IdBlock *id_block(int32_t id) {
  if (id <= 0) return nullptr;
  IdBlock *b = g_first;
  for (int32_t block = (id - 1) / DBS_ID_BLOCK; b && block > 0; --block) b = b->next;
  return b;
}

int dbs_id_release(int32_t id) {
  IdBlock *b = id_block(id);
  if (!b || !b->slots[(id - 1) % DBS_ID_BLOCK]) return 1;
  b->slots[(id - 1) % DBS_ID_BLOCK] = nullptr;
  b->used--;
  return 0;
}

void *dbs_id_lookup(int32_t id, int kind) {
  IdBlock *b = id_block(id);
  if (!b) return nullptr;
  int slot = (id - 1) % DBS_ID_BLOCK;
  // A released slot keeps its old kind, but its null pointer still makes the lookup fail.
  if (kind != DBS_ID_ANY && b->kinds[slot] != kind) return nullptr;
  return b->slots[slot];
}

// Frees the blocks only; the records remain their owners' business.
void dbs_id_reset() {
  while (g_first) {
    IdBlock *next = g_first->next;
    free(g_first);
    g_first = next;
  }
}

int dbs_id_blocks() {
  int n = 0;
  for (IdBlock *b = g_first; b; b = b->next) ++n;
  return n;
}
