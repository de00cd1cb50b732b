// The store as a whole: the services of its owner, creation, column states, the fullness
// threshold, and the lifecycle (reset, free, the chains of a query).
#include <cerrno>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/strm.h"
#include "rds/rds.h"
#include "rds/rds_int.h"

namespace {

// Head of the chain for stores whose owner brings no chain of its own, linked through RDS::next.
RDS *process_chain;

void default_print(const char *text) { std::fputs(text, stderr); }
void default_errno(int) {}
void default_errmsg(const char *) {}
RDS **default_chain() { return &process_chain; }
uint32_t default_mask() { return 0; }
int32_t default_pool() {
  // The group is created at the first call and then shared by all later callers.
  static int32_t pool = al_group_create(1024, 0);
  return pool;
}

int32_t full_resource;   // what the owner handed in, 0 for none
int32_t full_threshold;  // 0 until computed

// Text beyond 4095 bytes is cut off, and the sink gets one finished string.
void vformat(void (*out)(const char *), const char *format, va_list ap) {
  char text[4096];
  std::vsnprintf(text, sizeof text, format, ap);
  out(text);
}

// Declared apart from its body to carry the attribute, which lets the compiler check the arguments
// against the format.
void print(void (*out)(const char *), const char *format, ...) __attribute__((format(printf, 2, 3)));
void print(void (*out)(const char *), const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vformat(out, format, ap);
  va_end(ap);
}

}  // namespace

RdsServices rds_services = {default_print, default_print, default_errno, default_errmsg,
                            default_chain, default_mask,  default_pool};

void rds_tracef(const RDS *rds, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vformat(rds_services_of(rds).trace, format, ap);
  va_end(ap);
}

void rds_errorf(const RDS *rds, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vformat(rds_services_of(rds).error, format, ap);
  va_end(ap);
}

// Passes no store, so the message goes to the trace of the process and not to that of an owner.
void rds_illegal(int line) { rds_tracef(nullptr, "Illegal condition at %s:%d\n", "qp_rds", line); }

// Each slot is one buffer that only grows. A pointer holds until the next call for the same slot,
// which may move the buffer or fill it anew, so code that needs two buffers at once must use
// different slots.
unsigned char *rds_scratch(int slot, int32_t n) {
  static std::vector<unsigned char> buffers[4];
  std::vector<unsigned char> &b = buffers[slot & 3];
  if (b.size() < size_t(n)) b.resize(size_t(n));
  return b.data();
}

// The worst case is a row in which each column is written: 3 bytes an item, 2 more for the length
// of an RDS_VSTR or RDS_VRAW, and 4 for the header. A 30-byte row of 3 columns, one of them
// RDS_VSTR, gives 30 + 9 + 2 + 4 = 45.
int32_t rds_packed_bound(int32_t row_size, int32_t nr_cols, const rds_col *cols) {
  int32_t extra = 0;
  for (int32_t i = 0; i < nr_cols; ++i)
    if (cols[i].type == RDS_VSTR || cols[i].type == RDS_VRAW) extra += 2;
  return row_size + 3 * nr_cols + extra + 4;
}

RDS *rds_create(int32_t flags, int32_t pool, int32_t reduce_size, int32_t row_size, int32_t nr_cols,
                const rds_col *cols, const RdsServices *owner) {
  const RdsServices &services = owner ? *owner : rds_services;
  int32_t form = flags & 14;
  // An unexpected form is only traced, and the creation goes on.
  if (form != RDS_PACKED && form != RDS_FIXED && form != (RDS_FIXED | RDS_INDEXED))
    print(services.trace, "Illegal flag for RDS: %o (%o)\n", unsigned(form), unsigned(flags));
  if (reduce_size > RDS_MAX_SIZE || row_size > RDS_MAX_SIZE) {
    Log_mesg("qp_rds", __LINE__, "rds", 0, "Rds size (%d,%d) exceeds internal limit (%d)\n", reduce_size,
             row_size, RDS_MAX_SIZE);
    return nullptr;
  }
  if (row_size < 0 || reduce_size < 0 || nr_cols < 0 || nr_cols > RDS_MAX_SIZE || (nr_cols > 0 && !cols)) {
    RDS_ILLEGAL();
    return nullptr;
  }
  // A column must lie inside the row: every reader trusts offset and size.
  for (int32_t i = 0; i < nr_cols; ++i) {
    const rds_col &c = cols[i];
    // All elements count: a column at offset 8 with size 4 and dept 3 needs a row of at least 20
    // bytes.
    if (c.size < 0 || c.dept < 1 || c.offset < 0 || int32_t(c.offset) + int32_t(c.size) * c.dept > row_size) {
      RDS_ILLEGAL();
      return nullptr;
    }
  }
  bool own = pool == 0;
  if (own) {
    pool = al_group_create(1024, 0);
    flags |= RDS_OWN_POOL;
  }
  // Deleting an own group takes everything allocated so far with it. In a caller's pool the pieces
  // stay until that pool goes.
  auto fail = [&]() -> RDS * {
    if (own) al_group_delete(pool);
    return nullptr;
  };
  auto *rds = static_cast<RDS *>(al_alloc(sizeof(RDS), AL_BY_ID | AL_ZERO, pool));
  if (!rds) return fail();
  // Only the pointer is kept, so the owner's services must live as long as the store.
  rds->services = owner;
  rds->pool = pool;
  rds->flags = flags;
  rds->reduce_size = int16_t(reduce_size);
  rds->row_size = int16_t(row_size);
  rds->nr_cols = int16_t(nr_cols);
  rds->nr_slots = RDS_SLOTS;
  rds->slots = static_cast<unsigned char **>(
      al_alloc(int32_t(sizeof(unsigned char *)) * RDS_SLOTS, AL_BY_ID | AL_ZERO | AL_FREEABLE, pool));
  if (!rds->slots) return fail();
  if (flags & RDS_PACKED) {
    // row_buf has two uses: a packed store keeps a whole row in it, a split store only the state
    // bytes.
    rds->row_buf =
        static_cast<unsigned char *>(al_alloc(row_size > 0 ? row_size : 1, AL_BY_ID | AL_ZERO, pool));
    if (!rds->row_buf) return fail();
  } else if (flags & RDS_SPLIT) {
    int32_t n = (nr_cols + 3) / 4;
    rds->row_buf = static_cast<unsigned char *>(al_alloc(n > 0 ? n : 1, AL_BY_ID | AL_ZERO, pool));
    if (!rds->row_buf || row_size + n > RDS_MAX_SIZE) return fail();
    // The stored length covers the state bytes: a 20-byte row with 5 columns needs 2 of them,
    // which makes 22.
    rds->reduce_size = int16_t(row_size + n);
  }
  if (flags & RDS_INDEXED) {
    rds->tot_idx = RDS_INDEX_STEP;
    rds->index = static_cast<int32_t *>(
        al_alloc(int32_t(sizeof(int32_t)) * RDS_INDEX_STEP, AL_BY_ID | AL_ZERO | AL_FREEABLE, pool));
    if (!rds->index) return fail();
  }
  if (nr_cols > 0) {
    rds->cols = static_cast<rds_col *>(al_alloc(int32_t(sizeof(rds_col)) * nr_cols, AL_BY_ID, pool));
    if (!rds->cols) return fail();
    std::memcpy(rds->cols, cols, sizeof(rds_col) * size_t(nr_cols));
    // Columns start out with a value, so a caller that never sets a state stores plain values.
    for (int32_t i = 0; i < nr_cols; ++i) rds->cols[i].state = RDS_VALUE;
  }
  rds->packed_bound = rds_packed_bound(row_size, nr_cols, rds->cols);
  // Only stores in a caller's pool join the query's chain, at its head. One with its own pool is
  // not found through the chain, and its creator has to free it.
  if (!own) {
    if (RDS **head = services.query_chain()) {
      rds->next = *head;
      *head = rds;
    }
  }
  return rds;
}

RDS *rds_create_packed(int32_t flags, int32_t pool, int32_t reduce_size, int32_t row_size, int32_t nr_cols,
                       const rds_col *cols, const RdsServices *owner) {
  return rds_create(flags | RDS_PACKED, pool, reduce_size, row_size, nr_cols, cols, owner);
}

// ---- Column states ----

void rds_set_col_state(rds_col *col, uint8_t state) {
  // Flag bits outside RDS_STATE_MASK survive the change; only the state bits are replaced.
  if (col->state & state) return;
  col->state = uint8_t((col->state & ~RDS_STATE_MASK) | state);
}

int32_t rds_state_bytes(const RDS *rds) { return (rds->nr_cols + 3) / 4; }

namespace {
// Indexed by the 2-bit code, so the order must remain the inverse of state_code.
constexpr uint8_t code_state[4] = {RDS_VALUE, RDS_UNREF, RDS_CLEAR, RDS_NULL};

int state_code(uint8_t state) {
  switch (state & RDS_STATE_MASK) {
    case RDS_UNREF: return RDS_CODE_UNREF;
    case RDS_CLEAR: return RDS_CODE_CLEAR;
    case RDS_NULL: return RDS_CODE_NULL;
    // A state with no known bit counts as a value.
    default: return RDS_CODE_VALUE;
  }
}
}  // namespace

int rds_col_state(const RDS *rds, int column, const unsigned char *state_bytes) {
  if (column < 0 || column >= rds->nr_cols) {
    rds_errorf(rds, "RdsId out of range: %d (nr_cols %d)\n", column, rds->nr_cols);
    return -1;
  }
  // Four columns share a byte, the lowest bits first: column 5 is in byte 1, shifted by 2.
  return (state_bytes[column / 4] >> (2 * (column % 4))) & 3;
}

int rds_col_id(const RDS *rds, const rds_col *col) {
  // The number is the distance from the start of the array, so the pointer must be into this
  // store's own columns, not into the array given to rds_create.
  int id = rds->cols ? int(col - rds->cols) : -1;
  if (id < 0 || id >= rds->nr_cols) {
    rds_errorf(rds, "RdsId out of range: %d (nr_cols %d)\n", id, rds->nr_cols);
    return -1;
  }
  return id;
}

void rds_states_to_bitmap(const RDS *rds, unsigned char *state_bytes) {
  // Cleared first, because the codes are then merged in with OR.
  std::memset(state_bytes, 0, size_t(rds_state_bytes(rds)));
  for (int i = 0; i < rds->nr_cols; ++i)
    state_bytes[i / 4] = uint8_t(state_bytes[i / 4] | state_code(rds->cols[i].state) << (2 * (i % 4)));
}

void rds_bitmap_to_states(RDS *rds, const unsigned char *state_bytes) {
  for (int i = 0; i < rds->nr_cols; ++i)
    rds_set_col_state(&rds->cols[i], code_state[(state_bytes[i / 4] >> (2 * (i % 4))) & 3]);
}

int32_t rds_row_size(const RDS *rds) { return rds->row_size; }

// ---- Fullness ----

void rds_set_full_resource(int32_t value) {
  full_resource = value;
  // Makes the next rds_full_threshold compute the value again.
  full_threshold = 0;
}

int32_t rds_full_threshold() {
  if (full_threshold) return full_threshold;
  const char *env = std::getenv("RDS_FULL");
  // The environment comes first, then the owner's value, then 5. atoi gives 0 for text that is no
  // number, so such a setting falls through to the next source.
  int32_t v = env && *env ? int32_t(std::atoi(env)) : 0;
  if (v < 1) v = full_resource;
  if (v < 1) v = 5;
  // Kept from here on, so a later change of RDS_FULL has no effect until rds_set_full_resource is
  // called.
  full_threshold = v;
  rds_tracef(nullptr, "RDS_FULL: %d\n", v);
  return v;
}

bool rds_full(const RDS *rds, int32_t n) { return rds->tot_entry >= (n ? n : rds_full_threshold()); }

// ---- Lifecycle ----

void rds_close_overflow(RDS *rds) {
  // Stream and name are tested apart and cleared after use, so calling this again does nothing.
  if (rds->overflow_stream) {
    sclose(rds->overflow_stream);
    rds->overflow_stream = nullptr;
  }
  if (rds->overflow_name) {
    unlink(rds->overflow_name);
    al_free(rds->overflow_name);
    rds->overflow_name = nullptr;
  }
}

void rds_free_blocks(RDS *rds) {
  for (int32_t i = 0; i < rds->nr_slots; ++i) {
    if (rds->slots[i]) {
      rds_block_put(rds->slots[i]);
      // Cleared so that a second call does not put the same block on the free list twice.
      rds->slots[i] = nullptr;
    }
  }
}

// Empties the store but leaves it usable: columns, index array and pool stay. A kept store is
// emptied only with force.
void rds_reset(RDS *rds, int force) {
  if (!rds || ((rds->flags & RDS_KEEP) && !force)) return;
  if (rds->tot_entry > 0 || rds->tot_bytes > 0) {
    rds_close_overflow(rds);
    rds_free_blocks(rds);
  }
  // With cur_entry at 0 the next packed row is written in full again, so the old contents of
  // row_buf do not matter.
  rds->byte_pos = rds->tot_entry = rds->cur_entry = rds->tot_bytes = 0;
}

void rds_reset_list(RDS *first) {
  for (RDS *r = first; r; r = r->next)
    if (!(r->flags & RDS_KEEP)) rds_reset(r, 0);
}

void rds_free(RDS *rds) {
  if (!rds) return;
  // Blocks and overflow file must go before the group: the slot array, the file name and the RDS
  // itself may all lie in it. Afterwards a store with its own pool must not be touched. The store
  // is not taken off any chain here.
  rds_free_blocks(rds);
  rds_close_overflow(rds);
  rds->tot_entry = rds->cur_entry = rds->tot_bytes = rds->byte_pos = 0;
  if (rds->flags & RDS_OWN_POOL) al_group_delete(rds->pool);
}

void rds_free_list(RDS *first) {
  for (RDS *r = first, *next; r; r = next) {
    // Read before the free, which may release the memory of r.
    next = r->next;
    rds_free(r);
  }
}

void rds_free_list_unkept(RDS **head) {
  for (RDS **link = head; *link;) {
    RDS *r = *link;
    if (r->flags & RDS_KEEP) {
      // `link` points to the pointer that leads to r, so the head and the inner links are handled
      // alike. It moves on only past a store that stays.
      link = &r->next;
      continue;
    }
    *link = r->next;
    rds_free(r);
  }
}

// The stores lie in the pool themselves, so this must run before the pool is deleted. Otherwise
// the chain would still lead into released memory.
void rds_free_by_pool(RDS **head, int32_t pool) {
  for (RDS **link = head; *link;) {
    RDS *r = *link;
    if (r->pool != pool) {
      link = &r->next;
      continue;
    }
    *link = r->next;
    rds_free(r);
  }
}
