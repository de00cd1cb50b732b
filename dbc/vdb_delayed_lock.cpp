// Delayed locks: each row image a table cursor reads for a later change gets an id per cursor
// that only grows, and its image is kept under that id (blocks of 10 entries, block slots doubled
// when full) with an index by the CRC-32 of the key-1 columns, so that a row read again keeps
// its id. Runs end at commit and abort; the current row's id is carried over at commit.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_bytes.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_hash.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"

namespace {

// Hands out and looks up delayed-lock ids from one vdb_dlock_hdr per cursor, created on first need
// and reached through the cursor's row-action state. dlock_put writes a row image into the next
// free place of a block and hangs a Node on a hash chain; dlock_get goes from an id straight to
// its place by arithmetic, dlock_find from a row through the chains. dlock_end_run drops images
// and nodes but keeps the header, so the next put or dlock_set_start reopens it. The functions
// near the end take rows from callers and move ids to and from the four bytes behind the row's
// real_len.
const char kSource[] = "dbc/vdb_delayed_lock.cpp";
constexpr int kPerBlock = 10;
constexpr int kOwnSlots = 8;

// A link of a hash chain. It doesn't own its entry: the entry lies in a block, which free_blocks
// releases, while clear_index deletes the node.
struct Node {
  vdb_dlock_entry *entry;
  Node *next;
};

}  // namespace

struct vdb_dlock_hdr {
  // The id before the run's first one, so valid ids are start + 1 to start + count. With start 7
  // and count 3 these are 8, 9 and 10.
  int32_t start;
  int32_t count;
  int32_t capacity;
  uint16_t image_length;
  int32_t entry_size;
  // Set once dlock_end_run has freed the images. Lookups then find nothing, and the next put or
  // dlock_set_start clears it.
  bool closed;
  int32_t current;
  // Copy of the current row's image, taken before the blocks go. The buffer is allocated once,
  // reused by later runs and released in dlock_free.
  unsigned char *saved;
  // The row index.
  std::vector<dd_column *> key;
  int size_index;
  uint32_t entries;
  std::vector<Node *> buckets;
  // The blocks of the run.
  unsigned char **slots;
  unsigned char *own_slots[kOwnSlots];
  const dd_table *table;
};

namespace {

const dd_table *table_of(vdb_cursor *c) { return c->primary->entry->instance->table; }

// Each column's CRC seeds the next, so the order of the key columns counts. Columns outside the
// key have no influence: a row with changed data but the same key hashes alike.
uint32_t image_crc(const vdb_dlock_hdr *h, const unsigned char *image) {
  uint32_t crc = 0;
  for (const dd_column *col : h->key) crc = al_crc32(crc, image + col->offset, col->size);
  return crc;
}

// Different keys can share a CRC, so lookups confirm a match byte by byte here.
bool same_key(const vdb_dlock_hdr *h, const unsigned char *a, const unsigned char *b) {
  for (const dd_column *col : h->key)
    if (std::memcmp(a + col->offset, b + col->offset, col->size) != 0) return false;
  return true;
}

// Keeps each chain in ascending id order, so when two entries have come to hold the same key, a
// lookup returns the lower id.
void link(vdb_dlock_hdr *h, Node *n) {
  Node **p = &h->buckets[n->entry->crc % h->buckets.size()];
  while (*p && (*p)->entry->id < n->entry->id) p = &(*p)->next;
  n->next = *p;
  *p = n;
}

void clear_index(vdb_dlock_hdr *h) {
  for (Node *&b : h->buckets)
    while (Node *n = b) {
      b = n->next;
      delete n;
    }
  h->entries = 0;
}

// Moves to the next prime size. At the last prime it returns without change, and the chains simply
// get longer.
void grow_index(vdb_dlock_hdr *h) {
  if (h->size_index + 1 >= int(al_hash_prime_count)) return;
  std::vector<Node *> nodes;
  for (Node *&b : h->buckets)
    while (Node *n = b) {
      // The nodes must be off their chains before assign below overwrites the chain heads, or they
      // would be lost.
      b = n->next;
      nodes.push_back(n);
    }
  std::sort(nodes.begin(), nodes.end(), [](Node *a, Node *b) { return a->entry->id < b->entry->id; });
  h->buckets.assign(al_hash_primes[++h->size_index], nullptr);
  for (Node *n : nodes) link(h, n);
}

// Frees the blocks but keeps the slot array and its capacity for the next run. Entry pointers held
// by nodes or callers are dead afterwards.
void free_blocks(vdb_dlock_hdr *h) {
  for (int i = 0; i < h->capacity; i++)
    if (h->slots[i]) {
      al_free(h->slots[i]);
      h->slots[i] = nullptr;
    }
}

vdb_dlock_hdr *header(vdb_cursor *c) {
  vdb_cursor_extra *x = vdb_extra(c);
  if (!x) return nullptr;
  if (x->dlocks) return x->dlocks;
  auto *h = new (std::nothrow) vdb_dlock_hdr{};
  if (!h) {
    Log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock_hdr failed (%d)", int(sizeof(vdb_dlock_hdr)));
    vdb_errno = VDB_E_DELAYED_LOCK;
    return nullptr;
  }
  h->table = table_of(c);
  h->image_length = uint16_t(h->table->real_len);
  // The image length plus 9, rounded up to a multiple of 4 so that entries stay aligned within a
  // block: 21 gives 33 & ~3 = 32.
  h->entry_size = (h->image_length + 12) & ~3;
  h->capacity = kOwnSlots;
  h->slots = h->own_slots;
  for (dd_column *col : dd_key1_parts(h->table)) h->key.push_back(col);
  h->buckets.assign(al_hash_primes[0], nullptr);
  x->dlocks = h;
  return h;
}

// Takes a position counted from 0, not an id. Position 23 is place 3 of block 2.
vdb_dlock_entry *entry_at(vdb_dlock_hdr *h, int32_t index) {
  unsigned char *block = h->slots[index / kPerBlock];
  if (!block) {
    std::fprintf(stderr, "Undefined block found (%d)\n", int(index / kPerBlock));
    return nullptr;
  }
  return reinterpret_cast<vdb_dlock_entry *>(block + size_t(index % kPerBlock) * size_t(h->entry_size));
}

bool dlock_traced() { return vdb_traced(4); }

}  // namespace

// Gives the same value as image_crc does for a row of the same table, but needs no cursor or
// store.
uint32_t dlock_key_crc(const dd_table *t, const unsigned char *row) {
  uint32_t crc = 0;
  for (const dd_column *col : dd_key1_parts(t)) crc = al_crc32(crc, row + col->offset, col->size);
  return crc;
}

// Returns the row's id, or -1 with vdb_errno set. The row is first written to the next free place
// and only then looked up; if its key is already there, count stays as it was and the next put
// overwrites that place.
int32_t dlock_put(vdb_cursor *c, const unsigned char *row) {
  vdb_dlock_hdr *h = header(c);
  if (!h) return -1;
  if (h->closed) {
    h->count = 0;
    h->closed = false;
  }
  // 2.
  int32_t block = h->count / kPerBlock, place = h->count % kPerBlock;
  // A guard on the bookkeeping: count grows by one per new row, so one doubling is enough. With 8
  // slots, row 81 needs block 8 and the array goes to 16.
  if (block >= 2 * h->capacity) {
    Log_mesg(kSource, __LINE__, "dlock", 0, "Illegal blocknr %d, nr_block %d.", int(block), int(h->capacity));
    vdb_errno = VDB_E_DELAYED_LOCK;
    return -1;
  }
  if (block >= h->capacity) {
    int32_t wider = h->capacity * 2;
    auto **slots = static_cast<unsigned char **>(al_alloc(int32_t(sizeof(unsigned char *)) * wider, AL_FREEABLE | AL_ZERO | AL_DEFAULT));
    if (!slots) {
      Log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock array failed (%d)", int(wider));
      vdb_errno = VDB_E_DELAYED_LOCK;
      return -1;
    }
    // Only block pointers move, so entries keep their addresses and the nodes stay valid. The new
    // upper half must be null, since null marks a block not yet allocated.
    std::memcpy(slots, h->slots, sizeof(unsigned char *) * size_t(h->capacity));
    // The first array is part of the header itself and must not go to al_free.
    if (h->slots != h->own_slots) al_free(h->slots);
    h->slots = slots;
    h->capacity = wider;
  }
  if (!h->slots[block]) {
    h->slots[block] = static_cast<unsigned char *>(al_alloc(h->entry_size * kPerBlock, AL_FREEABLE | AL_ZERO | AL_DEFAULT));
    if (!h->slots[block]) {
      Log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock block failed (%d)", int(h->entry_size * kPerBlock));
      vdb_errno = VDB_E_DELAYED_LOCK;
      return -1;
    }
  }
  // 3.
  auto *e = reinterpret_cast<vdb_dlock_entry *>(h->slots[block] + size_t(place) * size_t(h->entry_size));
  std::memcpy(e->image, row, h->image_length);
  e->id = uint32_t(h->start + h->count + 1);
  e->flags = 0;
  e->crc = image_crc(h, e->image);
  // 4.
  if (double(h->entries + 1) / double(h->buckets.size()) >= 1.0) grow_index(h);
  for (Node *n = h->buckets[e->crc % h->buckets.size()]; n; n = n->next)
    if (n->entry->crc == e->crc && same_key(h, n->entry->image, e->image)) {
      // 5. A row of this run already: the newer image under its id.
      std::memcpy(n->entry->image, row, h->image_length);
      return int32_t(n->entry->id);
    }
  auto *node = new Node{e, nullptr};
  link(h, node);
  h->entries++;
  h->count++;
  if (dlock_traced()) {
    std::fprintf(stderr, "Put dlock id %ld (start %ld) for %s%03d table %p\n", long(e->id), long(h->start),
                 h->table->name, int(c->company), static_cast<void *>(c));
    row_dump(h->table, row, "Dlock row : ");
  }
  return int32_t(e->id);
}

// Also remembers the id as the current one, which dlock_transaction_end can carry into the next
// run. A failed refresh leaves the former current id in place.
int32_t dlock_put_current(int32_t id, vdb_cursor *c) {
  int32_t got = dlock_refresh(id, c, c->row);
  if (got > 0) vdb_extra(c)->dlocks->current = got;
  return got;
}

// Accepts only ids of the open run; others give null with VDB_E_NOT_LOCKED. The entry returned
// lies in the store and is valid until the run ends.
vdb_dlock_entry *dlock_get(int32_t id, vdb_cursor *c) {
  vdb_cursor_extra *x = vdb_extra(c);
  vdb_dlock_hdr *h = x ? x->dlocks : nullptr;
  if (!h || h->closed || id - h->start < 1 || id - h->start > h->count) {
    vdb_errno = VDB_E_NOT_LOCKED;
    return nullptr;
  }
  vdb_dlock_entry *e = entry_at(h, id - h->start - 1);
  if (!e) {
    vdb_errno = VDB_E_NOT_LOCKED;
    return nullptr;
  }
  if (dlock_traced()) {
    std::fprintf(stderr, "Get dlock id %ld (start %ld) from %s%03d table %p\n", long(id), long(h->start),
                 h->table->name, int(c->company), static_cast<void *>(c));
    row_dump(h->table, e->image, "Dlock row : ");
  }
  return e;
}

// Replaces an entry's image under the same id. The cursor must already have a store, and e must be
// one of its entries; an entry not found on its chain gives -1.
int dlock_update(vdb_cursor *c, vdb_dlock_entry *e, const unsigned char *row) {
  vdb_dlock_hdr *h = vdb_extra(c)->dlocks;
  Node **p = &h->buckets[e->crc % h->buckets.size()];
  while (*p && (*p)->entry != e) p = &(*p)->next;
  if (!*p) {
    Log_mesg(kSource, __LINE__, "dlock", 0, "Failed to update dlock_row");
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  // Taken off while e->crc still names the old chain. The new image may have another key, so the
  // node is linked again under the new CRC.
  Node *n = *p;
  *p = n->next;
  std::memcpy(e->image, row, h->image_length);
  e->crc = image_crc(h, e->image);
  link(h, n);
  e->flags |= 1;
  if (dlock_traced()) {
    std::fprintf(stderr, "Dlock after copy on table %s%03d\n", h->table->name, int(c->company));
    row_dump(h->table, row, "Dlock row : ");
  }
  return 0;
}

// An id of 0 or below means the row has none yet and is put. Otherwise the id must belong to the
// open run, and its image is replaced.
int32_t dlock_refresh(int32_t id, vdb_cursor *c, const unsigned char *row) {
  if (id <= 0) return dlock_put(c, row);
  vdb_dlock_entry *e = dlock_get(id, c);
  if (!e || dlock_update(c, e, row) != 0) return -1;
  // dlock_update has just set this bit; clearing it keeps a refresh distinct from an update made
  // directly.
  e->flags &= uint8_t(~1);
  return id;
}

// Returns 0 for a row not in the open run. It only looks and creates no store.
int32_t dlock_find(vdb_cursor *c, const unsigned char *row) {
  vdb_dlock_hdr *h = c->actions ? c->actions->dlocks : nullptr;
  if (!h || h->closed) return 0;
  uint32_t crc = image_crc(h, row);
  for (Node *n = h->buckets[crc % h->buckets.size()]; n; n = n->next)
    if (n->entry->crc == crc && same_key(h, n->entry->image, row)) return int32_t(n->entry->id);
  return 0;
}

// Makes `first` the id of the next row put: 8 sets start to 7, and the first put returns 7 + 0 +
// 1. Refused with -1 once the open run holds rows, since their ids are derived from start.
int dlock_set_start(vdb_cursor *c, int32_t first) {
  vdb_dlock_hdr *h = header(c);
  if (!h) return -1;
  if (h->closed) {
    h->count = 0;
    h->closed = false;
  }
  if (h->count > 0) return -1;
  h->start = first - 1;
  return 0;
}

void dlock_end_run(vdb_cursor *c) {
  vdb_dlock_hdr *h = c->actions ? c->actions->dlocks : nullptr;
  if (!h || h->closed) return;
  if (h->current > 0 && h->current - h->start >= 1 && h->current - h->start <= h->count) {
    // The current image has to be copied before free_blocks releases the block it lies in.
    if (!h->saved) h->saved = static_cast<unsigned char *>(al_alloc(h->image_length, AL_FREEABLE | AL_DEFAULT));
    if (vdb_dlock_entry *e = h->saved ? entry_at(h, h->current - h->start - 1) : nullptr)
      std::memcpy(h->saved, e->image, h->image_length);
  }
  clear_index(h);
  free_blocks(h);
  // The next run continues after the ids used here: start 0 with 3 rows becomes start 3, and the
  // next id is 4.
  h->start += h->count;
  h->count = 0;
  h->closed = true;
}

// Ending the run first releases nodes and blocks while the slot array that leads to them still
// exists.
void dlock_free(vdb_cursor *c) {
  vdb_dlock_hdr *h = c->actions ? c->actions->dlocks : nullptr;
  if (!h) return;
  dlock_end_run(c);
  if (h->slots != h->own_slots) al_free(h->slots);
  if (h->saved) al_free(h->saved);
  delete h;
  c->actions->dlocks = nullptr;
}

void dlock_transaction_end(vdb_transaction *t, int mode) {
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans)
    for (vdb_table_entry *e = s->tables; e; e = e->next)
      for (vdb_server_cursor *sc = e->open; sc; sc = sc->next_in_entry) {
        vdb_cursor *c = sc->shared;
        // One shared cursor can be reached through several server cursors; handling it only at its
        // primary keeps it from being processed twice.
        if (c->primary != sc || !c->actions || !c->actions->dlocks) continue;
        vdb_dlock_hdr *h = c->actions->dlocks;
        // Mode 0 leaves the run open and only forgets the current id. Other modes end the run, and
        // mode 1 alone then tries to carry the current row over.
        if (mode != 0) dlock_end_run(c);
        if (mode == 1 && h->current > 0 && h->saved) {
          int32_t id = h->current;
          // The new run is numbered from the old id: for id 3, start becomes 2 and the put into
          // the empty run returns 3 again. The continue skips the reset of current below.
          if (dlock_set_start(c, id) == 0 && dlock_put(c, h->saved) == id) continue;
        }
        h->current = 0;
      }
}

// The id is stored big-endian behind the real_len bytes, outside the kept image; bytes 0, 0, 1, 2
// are id 258. Returns 1 on failure, with the field left unchanged.
int dlock_store_in_row(vdb_cursor *c, unsigned char *row) {
  const dd_table *t = table_of(c);
  unsigned char *field = row + t->real_len;
  int32_t id = int32_t(uint32_t(field[0]) << 24 | uint32_t(field[1]) << 16 | uint32_t(field[2]) << 8 | field[3]);
  int32_t got = dlock_refresh(id, c, row);
  if (got < 0) {
    std::fprintf(stderr, "put dlock failed (id %ld)\n", long(id));
    return 1;
  }
  field[0] = uint8_t(got >> 24), field[1] = uint8_t(got >> 16), field[2] = uint8_t(got >> 8), field[3] = uint8_t(got);
  return 0;
}

// Reports the store's slot capacity, numbering and allocated blocks; false when the cursor has no
// store.
bool dlock_shape(vdb_cursor *c, vdb_dlock_shape *out) {
  vdb_dlock_hdr *h = c->actions ? c->actions->dlocks : nullptr;
  if (!h) return false;
  int blocks = 0;
  for (int i = 0; i < h->capacity; i++) blocks += h->slots[i] ? 1 : 0;
  *out = vdb_dlock_shape{h->capacity, h->start, h->count, blocks};
  return true;
}

namespace {

// The handle's cursor for a delayed-lock row's company (65535: the handle's default), or null
// with vdb_errno.
vdb_cursor *dlock_row_cursor(vdb_table *handle, int company, const unsigned char *row) {
  if (!handle || !handle->table || !row) {
    vdb_errno = VDB_E_BAD_CURSOR;
    return nullptr;
  }
  if (company == 65535) company = handle->company;
  if (company == 65535) {
    Log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr for dlock on '%s'.", handle->table->name);
    vdb_errno = VDB_E_COMPNR;
    return nullptr;
  }
  return vdb_handle_cursor(handle, company);
}

}  // namespace

// Three outcomes: the row's id, 0 when the open run doesn't hold its key, or -1 when no cursor
// could be had.
int32_t vdb_dlock_stamp(vdb_table *handle, int company, const unsigned char *row) {
  vdb_cursor *c = dlock_row_cursor(handle, company, row);
  return c ? dlock_find(c, row) : -1;
}

int32_t vdb_dlock_take_row(vdb_table *handle, int company, unsigned char *row) {
  vdb_cursor *c = dlock_row_cursor(handle, company, row);
  if (!c || !vdb_extra(c)) return -1;
  const dd_table *t = handle->table;
  // dlock_take_current works on the cursor's own row buffer, so the caller's row has to be there
  // first.
  std::memcpy(c->row, row, size_t(t->int_len));
  int32_t id = dlock_take_current(c, true);
  if (id < 0) return -1;
  al_put_be(row + t->real_len, 4, uint32_t(id));
  c->actions->state &= ~CUR_LOCKED;
  return id;
}

// Registers the row in c->row and writes its id into that buffer. With as_current it also becomes
// the row carried over at commit.
int32_t dlock_take_current(vdb_cursor *c, bool as_current) {
  vdb_cursor_extra *x = vdb_extra(c);
  if (!x) return -1;
  const dd_table *t = table_of(c);
  x->state |= CUR_RECORD;
  int32_t id = as_current ? dlock_put_current(0, c) : dlock_put(c, c->row);
  if (id > 0) al_put_be(c->row + t->real_len, 4, uint32_t(id));
  // The old half of the next delayed change.
  if (x->old_row) std::memcpy(x->old_row, c->row, size_t(t->int_len));
  return id;
}
