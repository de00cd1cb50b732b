// Trace dumps of a store on the query-processor trace: its header, columns, sort and group
// description, the reduction figures of packed rows, the rows in full and the packed items.
// Reading for a dump leaves the store's cursor, row buffer and column states as they were.
#include <cstring>
#include <string>
#include <vector>

#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/rds_int.h"

namespace {

// Lists a store's rows on the trace by two separate paths. The full listing in rows_in_full uses
// the store's own reader, which moves the cursor and rewrites the column states, so it saves both
// first and puts them back; row_in_full prints each row by the states just read. The listing in
// rows_short decodes the packed bytes itself through rds_read and uses only column types and
// sizes. Either listing stops without a message at a row it cannot read or decode.
std::string hex(const unsigned char *p, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// One element of a column as the dumps print it.
void element(const RDS *rds, const rds_col &c, const unsigned char *p, bool short_form) {
  switch (c.type) {
    case RDS_CHR: rds_tracef(rds, "[chr]%d ", p[0]); break;
    // The cast restores the sign: the bytes FF FE print as -2, not 65534.
    case RDS_SHT: rds_tracef(rds, "[sht]%d ", int16_t(rds_get_be16(p))); break;
    case RDS_LNG:
      if (short_form)
        rds_tracef(rds, "[lng]%ld ", long(int32_t(rds_get_be32(p))));
      else
        rds_tracef(rds, "[lng]%d ", int32_t(rds_get_be32(p)));
      break;
    case RDS_FLT: {
      float f;
      std::memcpy(&f, p, sizeof f);
      rds_tracef(rds, "[flt]%f ", double(f));
      break;
    }
    case RDS_DBL: {
      double d;
      std::memcpy(&d, p, sizeof d);
      rds_tracef(rds, "[dbl]%f ", d);
      break;
    }
    case RDS_STR:
    case RDS_VSTR:
      rds_tracef(rds, short_form ? "[str(%d)]%.*s" : "[str(%d)]%.*s ", c.size, int(c.size),
                 reinterpret_cast<const char *>(p));
      break;
    default: rds_tracef(rds, "[raw(%d)]%s ", c.size, hex(p, c.size).c_str());
  }
}

void row_in_full(const RDS *rds, const unsigned char *row) {
  for (int i = 0; i < rds->nr_cols; ++i) {
    const rds_col &c = rds->cols[i];
    // The mask removes the packed-item bits, so a state of 17 (VALUE with LAST_ITEM) becomes 1 and
    // prints as a value. For the other states the loop goes straight to the next column without
    // looking at the row bytes.
    switch (c.state & RDS_STATE_MASK) {
      case RDS_UNREF: rds_tracef(rds, "<unref> "); continue;
      case RDS_CLEAR: rds_tracef(rds, "<clear> "); continue;
      case RDS_NULL: rds_tracef(rds, "<null> "); continue;
      default: break;
    }
    for (int e = 0; e < c.dept; ++e) element(rds, c, row + c.offset + e * c.size, false);
  }
  rds_tracef(rds, "\n");
}

// Every row in full: packed from the start, indexed in index order, fixed from the start.
void rows_in_full(RDS *rds) {
  int32_t cur = rds->cur_entry, pos = rds->byte_pos;
  // Unpacking a row rewrites state and last_state in the descriptors, so the column array is
  // copied along with the cursor.
  std::vector<rds_col> cols(rds->cols, rds->cols + rds->nr_cols);
  // What must survive in row_buf depends on the format: a packed store keeps a whole row image
  // there, which the next delta-coded row builds on, a split store only its state bytes, other
  // stores nothing.
  int32_t keep = (rds->flags & RDS_PACKED)  ? rds->row_size
                 : (rds->flags & RDS_SPLIT) ? rds_state_bytes(rds)
                                            : 0;
  std::vector<unsigned char> saved(rds->row_buf ? rds->row_buf : nullptr,
                                   rds->row_buf ? rds->row_buf + keep : nullptr);
  std::vector<unsigned char> row(size_t(rds->row_size) + 1);
  rds_rewind(rds);
  while (rds_next_row(rds, row.data()) == 0) row_in_full(rds, row.data());
  rds->cur_entry = cur;
  rds->byte_pos = pos;
  if (keep) std::memcpy(rds->row_buf, saved.data(), size_t(keep));
  std::memcpy(rds->cols, cols.data(), sizeof(rds_col) * cols.size());
}

// The items of the packed rows, each row behind its number.
void rows_short(RDS *rds) {
  int32_t want = rds->packed_bound;
  std::vector<unsigned char> buf(static_cast<size_t>(want));
  for (int64_t pos = 0; pos < rds->tot_bytes;) {
    int32_t got = rds_read(rds, pos, buf.data(), want);
    // The read is cut at tot_bytes, so a short count is normal near the end. The header holds the
    // row number plus 1, which leaves 0 free to mark that no row follows.
    if (got < 4 || rds_get_be32(buf.data()) == 0) break;
    rds_tracef(rds, "[%ld]", long(rds_get_be32(buf.data())) - 1);
    int32_t n = 4;
    for (;;) {
      // An item opens with a two-byte column number, counted from 1, and a state byte. A failed
      // length check ends the whole listing, because the start of the next row is then unknown.
      if (got - n < 3) return;
      int col = rds_get_be16(&buf[size_t(n)]);
      uint8_t state = buf[size_t(n) + 2];
      n += 3;
      if (col < 1 || col > rds->nr_cols) return;
      const rds_col &c = rds->cols[col - 1];
      if (state & RDS_VALUE) {
        int32_t len = int32_t(c.size) * c.dept;
        if (c.type == RDS_VSTR || c.type == RDS_VRAW) {
          if (got - n < 2) return;
          // Trimmed columns carry their own length: 5 bytes kept of a 12-byte text take 3 + 2 + 5
          // = 10 bytes in the row.
          int kept = rds_get_be16(&buf[size_t(n)]);
          n += 2;
          if (kept > len || got - n < kept) return;
          const char *text = reinterpret_cast<const char *>(&buf[size_t(n)]);
          if (c.type == RDS_VSTR)
            rds_tracef(rds, "[vstr(%d)]%.*s", kept, kept, text);
          else
            rds_tracef(rds, "[vraw(%d)]%s", kept, hex(&buf[size_t(n)], kept).c_str());
          n += kept;
        } else {
          if (got - n < len) return;
          for (int e = 0; e < c.dept; ++e) element(rds, c, &buf[size_t(n + e * c.size)], true);
          n += len;
        }
      } else if (state & RDS_UNREF) {
        rds_tracef(rds, "UNREF");
      } else if (state & RDS_NULL) {
        rds_tracef(rds, "NULL");
      } else if (state & RDS_CLEAR) {
        rds_tracef(rds, "CLEAR");
      }
      // A filler item has none of the value or state bits tested above, so it prints nothing but
      // still ends its row here.
      if (state & RDS_LAST_ITEM) break;
    }
    rds_tracef(rds, "\n");
    pos += n;
  }
}

void reduction(const RDS *rds) {
  if (!(rds->flags & RDS_PACKED) || rds->tot_entry == 0) return;
  rds_tracef(rds, "Reduction at entry %d, total used %ld (row size %d, reduce size %d)\n", rds->tot_entry,
             long(rds->tot_bytes), rds->row_size, rds->reduce_size);
  // The ratios set the bytes used against rows at full length: 250 bytes for 10 rows with a reduce
  // size of 50 give 250 / 500 = 0.50.
  double used = rds->tot_bytes;
  if (rds->reduce_size)
    rds_tracef(rds, "Total unreduced: %2.2f\n", used / (double(rds->reduce_size) * rds->tot_entry));
  if (rds->row_size)
    rds_tracef(rds, "Without reduction: %2.2f\n", used / (double(rds->row_size) * rds->tot_entry));
}

}  // namespace

// Level 2 and above adds the packed items after the rows in full.
void rds_dump(RDS *rds, int level) {
  if (!rds) return;
  rds_tracef(rds, "Dump Info on RDS:\n");
  rds_tracef(rds, "MalId %ld - Size %d %d - Flag %d\n", long(rds->pool), rds->row_size, rds->reduce_size,
             rds->flags);
  reduction(rds);
  for (int i = 0; i < rds->nr_cols; ++i) {
    const rds_col &c = rds->cols[i];
    rds_tracef(rds, "[%2d] type %3d dept %3d size %3d offset %3d\n", i, c.type, c.dept, c.size, c.offset);
  }
  if (rds->sort_spec) {
    rds_tracef(rds, "Index:");
    for (const int16_t *s = rds->sort_spec; *s; ++s) rds_tracef(rds, " %d", *s);
    rds_tracef(rds, "\n");
  }
  if (rds->group) {
    rds_tracef(rds, "Group Index:");
    // Key columns count from 1, while the aggregate pairs printed below count from 0.
    for (const int16_t *k = rds->group->key_cols; k && *k; ++k) rds_tracef(rds, " %d", *k);
    rds_tracef(rds, "\nGroup Func: ");
    for (int32_t i = 0; i < rds->group->nr_funcs; ++i)
      rds_tracef(rds, " %d (%s)", rds->group->funcs[2 * i], rds_func_name(rds->group->funcs[2 * i + 1]));
    rds_tracef(rds, "\n");
  }
  rows_in_full(rds);
  if (level >= 2 && (rds->flags & RDS_PACKED)) rows_short(rds);
  rds_tracef(rds, "End of RDS\n");
}

void rds_info(RDS *rds) {
  if (!rds) return;
  rds_tracef(rds, "Info on RDS:\n");
  reduction(rds);
  rows_in_full(rds);
}

void rds_dump_rows(RDS *rds) {
  if (rds) rows_in_full(rds);
}
