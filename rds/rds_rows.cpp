// Rows of a store: packing and unpacking, appending, reading in order or through the index,
// index inserts (sorted, distinct), the binary search, deletion marks and compaction.
#include <cstdlib>
#include <cstring>

#include "base/al_mem.h"
#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/rds_int.h"

// ---- Packed rows ----

int32_t rds_pack_row(RDS *rds, int32_t row_number, const void *row, unsigned char *out) {
  const auto *in = static_cast<const unsigned char *>(row);
  // The header holds the row number plus one, so row 0 is written as 1 and no packed row starts
  // with a zero header. scan_row takes a zero header as the end of the rows.
  rds_put_be32(out, uint32_t(row_number) + 1);
  // Row 0 writes an item for each column. Later rows write only the columns that differ from the
  // row before, so they can be read only in order from the first.
  bool delta = row_number != 0;
  int32_t n = 4;
  int32_t last = -1;  // offset of the last state byte written
  // The store's fields in locals: the bytes written through out could otherwise be the store's
  // own, and every column would read them again.
  rds_col *cols = rds->cols;
  unsigned char *row_buf = rds->row_buf;
  const int nr_cols = rds->nr_cols;
  for (int i = 0; i < nr_cols; ++i) {
    rds_col &c = cols[i];
    // scan_row can leave RDS_LAST_ITEM in a column's state. It is removed here, because only the
    // item written last may carry it.
    const uint8_t state = uint8_t(c.state & ~RDS_LAST_ITEM);
    const uint8_t last_state = c.last_state;
    const int32_t type = c.type;
    const int32_t len = rds_col_bytes(c);
    const unsigned char *value = in + c.offset;
    unsigned char *prev = row_buf + c.offset;
    c.state = state;
    uint8_t proper = state & RDS_STATE_MASK;
    if (proper == RDS_VALUE) {
      if (delta && last_state == RDS_VALUE && rds_same(value, prev, len)) continue;
      rds_put_be16(out + n, uint32_t(i + 1));
      last = n + 2;
      out[last] = RDS_VALUE;
      n += 3;
      // Trailing padding is not stored. A 10-byte RDS_VSTR holding "ab" and eight blanks takes 7
      // bytes: column number 2, state 1, length 2 and the two characters.
      if (type == RDS_VSTR || type == RDS_VRAW) {
        unsigned char pad = type == RDS_VSTR ? ' ' : 0;
        int32_t kept = len;
        while (kept > 0 && value[kept - 1] == pad) --kept;
        rds_put_be16(out + n, uint32_t(kept));
        std::memcpy(out + n + 2, value, size_t(kept));
        n += 2 + kept;
      } else {
        rds_copy(out + n, value, len);
        n += len;
      }
      // row_buf gets the full value with its padding, because the next row is compared with it
      // over the whole column length.
      rds_copy(prev, value, len);
      c.last_state = RDS_VALUE;
    } else {
      // An item without a value leaves the old bytes in row_buf. The changed last_state makes a
      // later value go out again even when it equals those bytes: for 5, null, 5 the second 5 is
      // written.
      if (delta && last_state == proper) continue;
      rds_put_be16(out + n, uint32_t(i + 1));
      last = n + 2;
      out[last] = state;
      n += 3;
      c.last_state = proper;
    }
  }
  if (last >= 0) {
    out[last] = uint8_t(out[last] | RDS_LAST_ITEM);
  } else {
    // A row equal to the one before has no item to carry the end flag. A filler item for column 1
    // takes it, so such a row is 7 bytes long.
    rds_put_be16(out + n, 1);
    out[n + 2] = RDS_LAST_ITEM | RDS_FILLER;
    n += 3;
  }
  return n;
}

namespace {

// Walks one packed row of `len` bytes: the bytes it takes, 0 for a zero header, -1 when the row
// is damaged (runs past `len`, columns out of order or range, a value longer than its column).
// With apply the items go into row_buf and the column states.
int32_t scan_row(RDS *rds, const unsigned char *p, int32_t len, bool apply) {
  // Each length is checked before the bytes are read, as `len` may end in the middle of a row.
  if (len < 4) return -1;
  if (rds_get_be32(p) == 0) return 0;
  int32_t n = 4;
  int prev = 0;
  rds_col *cols = rds->cols;  // in locals, as in rds_pack_row
  unsigned char *row_buf = rds->row_buf;
  const int nr_cols = rds->nr_cols;
  for (;;) {
    if (len - n < 3) return -1;
    int col = rds_get_be16(p + n);
    uint8_t state = p[n + 2];
    n += 3;
    // Column numbers are 1-based and must rise, so 1, 3 passes and 2, 2 does not. This also bounds
    // the loop to nr_cols items.
    if (col <= prev || col > nr_cols) return -1;
    prev = col;
    rds_col &c = cols[col - 1];
    if (state & RDS_VALUE) {
      const int32_t type = c.type;
      int32_t size = rds_col_bytes(c);
      int32_t kept = size;
      if (type == RDS_VSTR || type == RDS_VRAW) {
        if (len - n < 2) return -1;
        // The stored length comes from the data and is held against the column size before
        // anything is copied into row_buf.
        kept = rds_get_be16(p + n);
        n += 2;
        if (kept > size) return -1;
      }
      if (len - n < kept) return -1;
      if (apply) {
        unsigned char *to = row_buf + c.offset;
        rds_copy(to, p + n, kept);
        // Puts back the padding that rds_pack_row left out, so row_buf holds the full column
        // again.
        if (size > kept) std::memset(to + kept, type == RDS_VSTR ? ' ' : 0, size_t(size - kept));
      }
      n += kept;
    }
    if (apply) {
      // An item with none of the state bits leaves the column its state and adds only its flags.
      // Columns without an item keep state and value from the row before.
      if (state & RDS_STATE_MASK)
        c.state = state;
      else
        c.state = uint8_t(c.state | state);
    }
    if (state & RDS_LAST_ITEM) return n;
  }
}

// Reads the packed row at byte_pos into row_buf: 0, 1 at the end, -1 when damaged.
int next_packed(RDS *rds) {
  if (rds->byte_pos >= rds->tot_bytes) return 1;
  // The length of the row is not known yet, so enough is asked for to hold the longest packed row.
  // Near the end fewer bytes arrive, and scan_row works with the number in `got`.
  int32_t want = rds->packed_bound;
  if (want < rds->reduce_size) want = rds->reduce_size;
  int32_t got = 0;
  const unsigned char *buf = rds_bytes_in_place(rds, rds->byte_pos, want, &got);
  if (!buf) {
    // A row that crosses a block border or lies in the overflow file has no single address and is
    // gathered in scratch buffer 0.
    unsigned char *gathered = rds_scratch(0, want);
    if ((got = rds_read(rds, rds->byte_pos, gathered, want)) < 0) return -1;
    buf = gathered;
  }
  int32_t used = scan_row(rds, buf, got, true);
  if (used < 0) {
    RDS_ILLEGAL();
    return -1;
  }
  if (used == 0) return 1;
  // The position moves only after the whole row was accepted. A damaged row is met again by the
  // next call.
  rds->byte_pos += used;
  return 0;
}

}  // namespace

// The items are applied on top of the current row_buf and column states, so rows must be passed in
// their packed order, starting with row 0. The result is that of scan_row: bytes taken, 0 or -1.
int32_t rds_unpack_row(RDS *rds, const unsigned char *packed, int32_t len) {
  return scan_row(rds, packed, len, true);
}

// Checks the packed rows of a filled byte space against the layout: the rows found, -1 when one
// is damaged or a read fails.
int32_t rds_count_packed_rows(RDS *rds) {
  int32_t want = rds->packed_bound;
  // Scratch buffer 1 is used here. The scan runs without apply, so row_buf, the column states and
  // the read position stay as they are.
  unsigned char *gathered = rds_scratch(1, want);
  int32_t rows = 0;
  for (int64_t pos = 0; pos < rds->tot_bytes;) {
    int32_t got = 0;
    const unsigned char *buf = rds_bytes_in_place(rds, pos, want, &got);
    if (!buf && (got = rds_read(rds, pos, gathered, want)) < 0) return -1;
    if (!buf) buf = gathered;
    int32_t used = scan_row(rds, buf, got, false);
    if (used < 0) return -1;
    if (used == 0) break;
    pos += used;
    ++rows;
  }
  return rows;
}

// ---- Fixed and split rows ----

int rds_write_fixed_row(RDS *rds, int32_t row_number, const void *row, const unsigned char *state_bytes) {
  int32_t stored = rds_stored_row(rds);
  if (stored <= 0) {
    RDS_ILLEGAL();
    return -1;
  }
  // Fixed rows are found by multiplication: with 22 stored bytes, row 3 starts at 66. The product
  // is taken in 64 bits so that it cannot overflow before rds_write checks it.
  int64_t at = int64_t(row_number) * stored;
  if (!(rds->flags & RDS_SPLIT)) return rds_write(rds, at, row, rds->row_size);
  // In a split store the state bytes follow the row directly. Both are joined first and go out in
  // one write, so tot_bytes never covers a row without its states.
  unsigned char *buf = rds_scratch(2, stored);
  std::memcpy(buf, row, size_t(rds->row_size));
  std::memcpy(buf + rds->row_size, state_bytes, size_t(stored - rds->row_size));
  return rds_write(rds, at, buf, stored);
}

// Reads a row by its number, which packed rows do not allow since they depend on the rows before
// them. In a split store the read also replaces the column states and the state bytes in row_buf,
// so a caller that still needs the old ones must save them first.
int rds_read_row(RDS *rds, void *destination, int32_t row_number) {
  if (rds->flags & RDS_PACKED) {
    RDS_ILLEGAL();
    return -1;
  }
  int32_t stored = rds_stored_row(rds);
  if (row_number < 0 || stored <= 0) {
    RDS_ILLEGAL();
    return -1;
  }
  int64_t at = int64_t(row_number) * stored;
  if (!(rds->flags & RDS_SPLIT))
    return rds_read(rds, at, destination, rds->row_size) == rds->row_size ? 0 : -1;
  unsigned char *buf = rds_scratch(2, stored);
  if (rds_read(rds, at, buf, stored) != stored) return -1;
  std::memcpy(destination, buf, size_t(rds->row_size));
  std::memcpy(rds->row_buf, buf + rds->row_size, size_t(stored - rds->row_size));
  rds_bitmap_to_states(rds, rds->row_buf);
  return 0;
}

// ---- Appending and reading ----

int rds_append_row(RDS *rds, const void *row) {
  // An appended row would get no index entry, so indexed stores must use the insert functions. The
  // row is written at the current position, which therefore has to stand behind the last row.
  if (rds->flags & RDS_INDEXED) {
    RDS_ILLEGAL();
    return -1;
  }
  if (rds->flags & RDS_PACKED) {
    // Packed where it goes when the block has room for the longest packed row, else gathered
    // and written.
    if (unsigned char *room = rds_room_in_place(rds, rds->byte_pos, rds->packed_bound)) {
      int32_t n = rds_pack_row(rds, rds->cur_entry, row, room);
      // The row was packed straight into the block without rds_write, so tot_bytes has to be moved
      // here.
      if (rds->byte_pos + n > rds->tot_bytes) rds->tot_bytes = rds->byte_pos + n;
      rds->byte_pos += n;
    } else {
      unsigned char *out = rds_scratch(3, rds->packed_bound);
      int32_t n = rds_pack_row(rds, rds->cur_entry, row, out);
      if (rds_write(rds, rds->byte_pos, out, n) != 0) return -1;
      rds->byte_pos += n;
    }
  } else {
    // The caller sets the states in the columns, while the row is stored with the bitmap, so the
    // bitmap is built from them just before the write.
    if (rds->flags & RDS_SPLIT) rds_states_to_bitmap(rds, rds->row_buf);
    if (rds_write_fixed_row(rds, rds->cur_entry, row, rds->row_buf) != 0) return -1;
  }
  rds->cur_entry++;
  rds->tot_entry++;
  return 0;
}

// Gives 0 for a row, 1 at the end and -1 on failure. Packed rows are always built in row_buf and
// then copied out. With a null destination the row stays there.
int rds_next_row(RDS *rds, void *destination) {
  if (!rds) return -1;
  if (rds->cur_entry >= rds->tot_entry) return 1;
  if (rds->flags & RDS_PACKED) {
    int r = next_packed(rds);
    if (r != 0) return r;
    if (destination && destination != rds->row_buf)
      std::memcpy(destination, rds->row_buf, size_t(rds->row_size));
  } else {
    // With an index, cur_entry counts index entries, and the entry gives the number of the stored
    // row.
    int32_t row = rds->index ? rds->index[rds->cur_entry] : rds->cur_entry;
    if (!destination) destination = rds_scratch(1, rds->row_size + 1);  // moved past, states read
    if (rds_read_row(rds, destination, row) != 0) return -1;
  }
  rds->cur_entry++;
  return 0;
}

int rds_rewind(RDS *rds) {
  if (!rds) return -1;
  // Both positions go back together, as packed rows are read by byte_pos and counted by cur_entry.
  // Row 0 holds each column, so reading can start afresh there.
  rds->cur_entry = rds->byte_pos = 0;
  return 0;
}

int rds_skip_rows(RDS *rds, int32_t n) {
  if (rds->flags & RDS_PACKED) {
    // Packed rows must be unpacked one by one even when skipped, because later rows rely on their
    // values. If this fails midway, the rows already passed stay passed.
    for (int32_t i = 0; i < n; ++i)
      if (rds_next_row(rds, nullptr) != 0) return -1;
    return 0;
  }
  // With 10 rows and the position at 8, skipping 2 reaches the end and skipping 3 is refused. The
  // 64-bit sum keeps a large n from wrapping.
  if (n < 0 || int64_t(rds->cur_entry) + n > rds->tot_entry) {
    rds_tracef(rds, "Skip to high (skip %d total %d cur %d)\n", n, rds->tot_entry, rds->cur_entry);
    return -1;
  }
  rds->cur_entry += n;
  return 0;
}

bool rds_at_end(const RDS *rds) { return rds->cur_entry >= rds->tot_entry; }

// Only a packed store holds a whole row in row_buf, the one last packed or unpacked. Other stores,
// and an empty one, give a row of zero bytes.
void rds_last_row(const RDS *rds, void *destination) {
  if (rds->tot_entry == 0 || !rds->row_buf || !(rds->flags & RDS_PACKED))
    std::memset(destination, 0, size_t(rds->row_size));
  else
    std::memcpy(destination, rds->row_buf, size_t(rds->row_size));
}

// Only the row counts are cleared. Blocks, tot_bytes and byte_pos stay, unlike in rds_reset.
void rds_clear_counts(RDS *rds) { rds->cur_entry = rds->tot_entry = 0; }

// ---- The index ----

int rds_insert_index(RDS *rds, const void *row, int32_t position, int replace) {
  if (!rds->index || (rds->flags & RDS_PACKED)) {
    RDS_ILLEGAL();
    return -1;
  }
  // With 3 entries a new row may go to positions 0 to 3, where 3 appends, but a replacement needs
  // an existing entry, 0 to 2.
  if (position < 0 || position > rds->tot_entry || (replace && position >= rds->tot_entry)) {
    rds_errorf(rds, "InsIdx too large (rds->tot_entry %d ins_idx %d)\n", rds->tot_entry, position);
    return -1;
  }
  int32_t row_number;
  if (replace) {
    // A replacement overwrites the stored row under its own number and leaves the index untouched.
    row_number = rds->index[position];
    if (row_number < 0 || row_number == RDS_DELETED) {
      RDS_ILLEGAL();
      return -1;
    }
  } else {
    row_number = rds->tot_entry;
    // The row goes in first, so a failed write leaves the index as it was.
    if (rds_write_fixed_row(rds, row_number, row, rds->row_buf) != 0) return -1;
    if (rds->tot_entry < rds->tot_idx) {
      std::memmove(rds->index + position + 1, rds->index + position,
                   sizeof(int32_t) * size_t(rds->tot_entry - position));
    } else {
      // The index is full, so a longer one is filled in two parts that leave a gap at the
      // position. Inserting at 1 into 5, 2, 7 puts 5 at 0 and 2, 7 at 2 and 3.
      int32_t cap = rds->tot_idx + RDS_INDEX_STEP;
      auto *index = static_cast<int32_t *>(
          al_alloc(int32_t(sizeof(int32_t)) * cap, AL_BY_ID | AL_ZERO | AL_FREEABLE, rds->pool));
      if (!index) return -1;
      std::memcpy(index, rds->index, sizeof(int32_t) * size_t(position));
      std::memcpy(index + position + 1, rds->index + position,
                  sizeof(int32_t) * size_t(rds->tot_entry - position));
      al_free(rds->index);
      rds->index = index;
      rds->tot_idx = cap;
    }
    rds->index[position] = row_number;
    rds->tot_entry++;
    rds->cur_entry++;
    return 0;
  }
  return rds_write_fixed_row(rds, row_number, row, rds->row_buf);
}

// Only index entries shift; the stored rows stay where they are.
int rds_insert_first(RDS *rds, const void *row) { return rds_insert_index(rds, row, 0, 0); }

// Needs an index already sorted by the same sort_spec. Returns 1 with the position of an equal
// row, which need not be the first of several, or 0 with the position where the key belongs.
int rds_search(RDS *rds, const void *key, int32_t *position, void *rowbuf, const unsigned char *key_states,
               const int16_t *sort_spec) {
  *position = 0;
  if (rds->tot_entry == 0) return 0;
  if (!rds->index) {
    RDS_ILLEGAL();
    return -1;
  }
  // Each rds_read_row below refills row_buf with the states of the row just read, so key_states
  // must not point to row_buf.
  const unsigned char *stored_states = (rds->flags & RDS_SPLIT) ? rds->row_buf : nullptr;
  int32_t low = 0, high = rds->tot_entry - 1, mid = 0;
  int cmp = 0;
  while (low <= high) {
    mid = low + (high - low) / 2;
    if (rds_read_row(rds, rowbuf, rds->index[mid]) != 0) return -1;
    cmp = rds_compare_rows(rds, sort_spec, key, rowbuf, key_states, stored_states);
    if (cmp == 0) {
      *position = mid;
      return 1;
    }
    if (cmp < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  *position = cmp > 0 ? mid + 1 : mid;
  // For 25 among 10, 20, 30 the search tries 20, then 30, and stops with mid 1 step past 20, so
  // the position is 2, just before 30.
  return 0;
}

int rds_search_key(RDS *rds, const int16_t *sort_spec, const void *key, const unsigned char *key_states,
                   void *rowbuf, int32_t *position) {
  return rds_search(rds, key, position, rowbuf, key_states, sort_spec);
}

namespace {

// The sorted and distinct inserts: the new row's states are saved before the search (whose
// reads replace the column states) and put back for the insert, so the row keeps its own.
int insert_searched(RDS *rds, const void *row, bool distinct) {
  const int16_t *spec = rds->sort_spec;
  bool split = rds->flags & RDS_SPLIT;
  int32_t nb = rds_state_bytes(rds);
  // rds_create admits at most RDS_MAX_SIZE columns, and four of them share a byte, so the bitmap
  // fits.
  unsigned char saved[RDS_MAX_SIZE / 4 + 1];
  if (split) rds_states_to_bitmap(rds, saved);
  // Without a sort order there is no place to search for, so the row is traced and goes to the
  // end.
  if (!spec && !distinct) {
    RDS_ILLEGAL();
    if (split) std::memcpy(rds->row_buf, saved, size_t(nb));
    return rds_insert_index(rds, row, rds->tot_entry, 0);
  }
  // The extra byte keeps the size above zero, as malloc may return null for zero bytes and that
  // would look like a failure.
  unsigned char *rowbuf = static_cast<unsigned char *>(std::malloc(size_t(rds->row_size) + 1));
  if (!rowbuf) return -1;
  int32_t position;
  int found = rds_search(rds, row, &position, rowbuf, split ? saved : nullptr, spec);
  std::free(rowbuf);
  if (split) {
    // rds_insert_index stores the state bytes found in row_buf, while the caller sees the column
    // states, so both are put back.
    std::memcpy(rds->row_buf, saved, size_t(nb));
    rds_bitmap_to_states(rds, saved);
  }
  if (found < 0) return -1;
  // A duplicate also returns 0. The caller can tell it from an insert only by the unchanged
  // tot_entry.
  if (found && distinct) return 0;
  return rds_insert_index(rds, row, position, 0);
}

}  // namespace

// Equal rows are kept; a new one goes in front of the equal row the search met.
int rds_insert_sorted(RDS *rds, const void *row) { return insert_searched(rds, row, false); }

int rds_insert_distinct(RDS *rds, const void *row) { return insert_searched(rds, row, true); }

int rds_insert_distinct_value(RDS *rds, const void *row) {
  // A store without state bytes could not tell a missing value from a real one, so a row whose
  // first column has no value is left out and 0 is returned.
  if (!(rds->flags & RDS_SPLIT) && rds->nr_cols > 0 && (rds->cols[0].state & RDS_STATE_MASK) != RDS_VALUE)
    return 0;
  return insert_searched(rds, row, true);
}

// The current row is the one last read, at cur_entry - 1, as rds_next_row has already moved past
// it. The entry keeps its position, so the new row must sort to the same place if the store is
// searched later.
int rds_replace_current(RDS *rds, const void *row) {
  if (!rds->index || rds->cur_entry < 1) {
    RDS_ILLEGAL();
    return -1;
  }
  if (rds->flags & RDS_SPLIT) rds_states_to_bitmap(rds, rds->row_buf);
  return rds_insert_index(rds, row, rds->cur_entry - 1, 1);
}

int rds_delete_current(RDS *rds) {
  if (!rds->index || rds->cur_entry < 1 || rds->cur_entry > rds->tot_entry) {
    RDS_ILLEGAL();
    return -1;
  }
  // The entry is only marked and tot_entry stays, so the positions of a running read do not shift.
  // rds_compact_index removes the marks afterwards.
  rds->index[rds->cur_entry - 1] = RDS_DELETED;
  return 0;
}

int rds_delete_index_entry(RDS *rds, int32_t position) {
  if (!rds->index || position < 0 || position >= rds->tot_entry) {
    RDS_ILLEGAL();
    return -1;
  }
  rds->index[position] = RDS_DELETED;
  // Compacting at once moves later entries down and also drops entries marked earlier by
  // rds_delete_current. cur_entry is not adjusted.
  rds_compact_index(rds);
  return 0;
}

void rds_compact_index(RDS *rds) {
  if (!rds->index) return;
  // Entries 4, RDS_DELETED, 6 become 4, 6 and tot_entry becomes 2. The order is kept and the
  // stored rows are not moved.
  int32_t kept = 0;
  for (int32_t i = 0; i < rds->tot_entry; ++i)
    if (rds->index[i] != RDS_DELETED) rds->index[kept++] = rds->index[i];
  rds->tot_entry = kept;
}
