// Quick sort and search: a pointer array sorted by the field comparison, the records then moved
// into that order by following the permutation's cycles with one record buffer; the linear and
// bisecting search modes.
#include "builtins/bi_qss.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_memory.h"
#include "text/tss_compare.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Orders fixed-size records by a list of key fields and finds records by the same ordering. The
// built-ins first turn their arguments into a layout: record size, record count, data pointer and
// checked key fields with byte offsets. Sorting and searching then work on raw bytes through one
// comparison, so a bisecting search agrees with a sort made with the same key fields. A search key
// is first laid out as a record of its own, which lets that comparison serve for it too. Indexes
// count from 0 inside and from 1 in the 4GL result.
int32_t be32(const unsigned char *p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

int cmp_num(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// Compares one field and gives a result of which only the sign counts. The offset must already be
// checked against the record size, as nothing is checked here.
int cmp_field(const qss_field &f, const unsigned char *a, const unsigned char *b) {
  a += f.offset;
  b += f.offset;
  switch (f.type) {
    case 1:
    case 11: return int(a[0]) - int(b[0]);
    // Stored high byte first and signed: the bytes FF FE make 0xFFFE, which is -2.
    case 2: return cmp_num(int16_t(uint16_t(a[0] << 8 | a[1])), int16_t(uint16_t(b[0] << 8 | b[1])));
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12: {
      int32_t x = be32(a), y = be32(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 4: {
      // The bits are put together high byte first and then copied into a float, so the result does
      // not depend on the machine's byte order or on alignment.
      uint32_t x = uint32_t(be32(a)), y = uint32_t(be32(b));
      float fx, fy;
      std::memcpy(&fx, &x, 4);
      std::memcpy(&fy, &y, 4);
      return cmp_num(fx, fy);
    }
    case 5: {
      uint64_t x = 0, y = 0;
      for (int i = 0; i < 8; ++i) x = x << 8 | a[i], y = y << 8 | b[i];
      double dx, dy;
      std::memcpy(&dx, &x, 8);
      std::memcpy(&dy, &y, 8);
      return cmp_num(dx, dy);
    }
    case 6:
    case 14:
      // Flag bit 2 selects the TSS text comparison; without it the bytes are compared as they are.
      if (f.flags & 2)
        return TSSstrnncmp(reinterpret_cast<const char *>(a), f.length, reinterpret_cast<const char *>(b),
                           f.length, f.type == 14 ? 1 : 0);
      return std::memcmp(a, b, size_t(f.length));
    case 15: return std::memcmp(a, b, size_t(f.length));
    // Types 18 and 19 are the elements of numeric arrays, held in the machine's own byte order,
    // unlike the types before them. qss_parse_spec assigns them itself and refuses them in a
    // string array's layout.
    case 18: {
      int32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 19: {
      double x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return cmp_num(x, y);
    }
    default: return 0;  // passed over
  }
}

// Types of fixed width ignore the length given in the layout; only 6, 14 and 15 use it. Type 13
// passes the range check but gets length 0 and compares as equal.
int32_t type_length(int32_t type, int32_t length) {
  switch (type) {
    case 1:
    case 11: return 1;
    case 2: return 2;
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 18: return 4;
    case 5:
    case 19: return 8;
    case 6:
    case 14:
    case 15: return length;
    default: return 0;
  }
}

}  // namespace

// Turns rows of four numbers into key fields and stops at the first row whose start is 0 or less.
// Returns 0, or -14 for too many rows, -16 for a bad type, -15 for a field outside the record and
// -18 for no field at all. After an error the fields read so far remain in out.
int qss_parse_spec(const int32_t *rows, int nrows, qss_data_kind kind, int32_t record_size,
                   qss_key_spec *out) {
  out->count = 0;
  if (nrows > QSS_MAX_FIELDS) return -14;
  for (int r = 0; r < nrows; ++r) {
    const int32_t *row = rows + 4 * r;
    if (row[0] <= 0) break;
    qss_field f{row[0] - 1, row[1], row[2], row[3]};
    if (kind == QSS_STRING) {
      if (f.type < 1 || f.type > 15) return -16;
      f.length = type_length(f.type, f.length);
      if (f.length < 0) return -15;
    } else {
      // In a numeric array the start counts elements, and the row's own type and length are
      // replaced. Start 3 in a long array gives byte offset 8 and length 4.
      int32_t es = kind == QSS_LONG ? 4 : 8;
      f.type = kind == QSS_LONG ? 18 : 19;
      f.offset *= es;
      f.length = es;
    }
    // The sum is made in 64 bits so that it cannot wrap. With a record of 20 bytes, start 17 and
    // length 4 end exactly at 20 and pass; start 18 gives -15.
    if (int64_t(f.offset) + f.length > record_size) return -15;
    out->fields[out->count++] = f;
  }
  return out->count ? 0 : -18;
}

// The number of bytes from the record's start that the keys reach; qss_search uses it to refuse a
// key record that is too short.
int32_t qss_spec_extent(const qss_key_spec &spec) {
  int32_t e = 0;
  for (int i = 0; i < spec.count; ++i) e = std::max(e, spec.fields[i].offset + spec.fields[i].length);
  return e;
}

// The first field that differs decides. Flag bit 1 turns its order round, so in the search "less"
// means earlier in the sort order, not smaller in value. The result is brought to -1 or 1,
// whatever size the field comparison returned.
int qss_compare(const qss_key_spec &spec, const unsigned char *a, const unsigned char *b) {
  for (int i = 0; i < spec.count; ++i) {
    int c = cmp_field(spec.fields[i], a, b);
    if (c) return (spec.fields[i].flags & 1) ? (c < 0 ? 1 : -1) : (c < 0 ? -1 : 1);
  }
  return 0;
}

// Sorts in place. std::sort is not stable, so records with equal keys may change their order among
// themselves.
void qss_sort_records(unsigned char *data, int32_t count, int32_t size, const qss_key_spec &spec) {
  if (count < 2 || size < 1) return;
  std::vector<unsigned char *> order(static_cast<size_t>(count));
  // Only the pointers are sorted; the records stay put meanwhile, so each pointer still tells the
  // index its record came from.
  for (int32_t i = 0; i < count; ++i) order[size_t(i)] = data + int64_t(i) * size;
  std::sort(order.begin(), order.end(),
            [&](const unsigned char *a, const unsigned char *b) { return qss_compare(spec, a, b) < 0; });
  // Position i receives the record order[i]: follow each cycle with one buffer.
  std::vector<unsigned char> buffer(static_cast<size_t>(size));
  // Marks positions that already hold their final record, so that a cycle is not walked again from
  // another of its members.
  std::vector<bool> placed(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (placed[size_t(i)]) continue;
    int32_t src = int32_t((order[size_t(i)] - data) / size);
    if (src == i) {
      placed[size_t(i)] = true;
      continue;
    }
    // Saves the record that the first move of the cycle overwrites. For records C A B the order is
    // 1, 2, 0: C is saved, A moves to 0, B to 1, and C goes from the buffer to 2.
    std::memcpy(buffer.data(), data + int64_t(i) * size, size_t(size));
    int32_t at = i;
    while (true) {
      placed[size_t(at)] = true;
      int32_t from = int32_t((order[size_t(at)] - data) / size);
      if (from == i) {
        std::memcpy(data + int64_t(at) * size, buffer.data(), size_t(size));
        break;
      }
      std::memcpy(data + int64_t(at) * size, data + int64_t(from) * size, size_t(size));
      at = from;
    }
  }
}

// Returns an index from 0, or -1 when nothing fits. The low four bits of mode choose the relation:
// 1 first in order, 2 last, 5 after the key, 6 equal or after, 7 equal, 8 before, 9 equal or
// before, 10 different from the key. Bit 64 bisects and requires records already sorted by the
// same key fields.
int32_t qss_search_records(int32_t mode, const unsigned char *key, const unsigned char *data, int32_t count,
                           int32_t size, const qss_key_spec &spec) {
  int m = mode & 0xF;
  if (count < 1) return -1;
  auto rec = [&](int32_t i) { return data + int64_t(i) * size; };
  auto c_key = [&](int32_t i) { return qss_compare(spec, key, rec(i)); };  // key against record i
  // Handled before the bisecting branch, so this mode goes through the records one by one even
  // with bit 64 set.
  if (m == 10) {
    for (int32_t i = 0; i < count; ++i)
      if (c_key(i) != 0) return i;
    return -1;
  }
  if (!(mode & 64)) {
    int32_t best = -1;
    for (int32_t i = 0; i < count; ++i) {
      int c = c_key(i);  // >0: record less than the key
      switch (m) {
        case 1:
          // The strict comparison keeps the earliest of equal candidates, here and in the modes
          // below.
          if (best < 0 || qss_compare(spec, rec(i), rec(best)) < 0) best = i;
          break;
        case 2:
          if (best < 0 || qss_compare(spec, rec(i), rec(best)) > 0) best = i;
          break;
        case 5:
          if (c < 0 && (best < 0 || qss_compare(spec, rec(i), rec(best)) < 0)) best = i;
          break;
        case 6:
        case 7:
          // An equal record ends the scan at once; for mode 6 the nearest one after the key counts
          // only if there is none.
          if (c == 0) return i;
          if (m == 6 && c < 0 && (best < 0 || qss_compare(spec, rec(i), rec(best)) < 0)) best = i;
          break;
        case 8:
        case 9:
          if (m == 9 && c == 0) return i;
          if (c > 0 && (best < 0 || qss_compare(spec, rec(i), rec(best)) > 0)) best = i;
          break;
        default: return -1;
      }
    }
    return best;
  }
  // Sorted data has its first and last records at the ends, so no comparison is needed.
  if (m == 1) return 0;
  if (m == 2) return count - 1;
  if (m < 5 || m > 9) return -1;
  // There is at least one record here, so the loop runs and leaves probe and c from its last
  // comparison, which the choice below relies on.
  int32_t low = 0, high = count - 1, probe = 0;
  int c = 0;
  while (low <= high) {
    probe = low + (high - low) / 2;
    c = c_key(probe);
    if (c > 0)
      low = probe + 1;
    else if (c < 0)
      high = probe - 1;
    else
      break;
  }
  int32_t r;
  // Without an equal record the key belongs just before probe if c is below 0 and just after it if
  // above. For 10, 20, 30 and key 25 the loop ends with probe 2 and c below 0: mode 5 gives index
  // 2, mode 8 index 1 and mode 7 nothing.
  switch (m) {
    case 5: r = c < 0 ? probe : probe + 1; break;
    case 6: r = c <= 0 ? probe : probe + 1; break;
    case 7: r = c == 0 ? probe : -2; break;
    case 8: r = c <= 0 ? probe - 1 : probe; break;
    default: r = c == 0 ? probe : c < 0 ? probe - 1 : probe; break;  // 9
  }
  if (r == -2) return -1;
  // Bisecting may stop anywhere in a run of equal records. This bit steps on to the run's edge:
  // for 10, 20, 20, 20, 30 and key 20 probe is 2, so mode 5 goes from 3 to 4, mode 8 from 1 to 0,
  // and mode 7 back from 2 to 1.
  if (mode & 0x100) {
    auto same = [&](int32_t i) { return qss_compare(spec, rec(i), rec(probe)) == 0; };
    if (r > probe)
      while (r < count && same(r)) ++r;
    else if (r < probe)
      while (r >= 0 && same(r)) --r;
    else if (c == 0)
      while (r > 0 && same(r - 1)) --r;
  }
  // A neighbour beyond either end means that no record fits, such as mode 8 with a key before the
  // first record.
  return r < 0 || r >= count ? -1 : r;
}

// ---- the built-ins ------------------------------------------------------------------------

namespace {

// The checked form of the data, key-layout and count arguments' data side; data points into the
// array itself, so a sort changes the variable directly.
struct Layout {
  qss_data_kind kind;
  int32_t record_size;
  int32_t records;
  unsigned char *data;
  qss_key_spec spec;
  int32_t header = 0;  // a multi-language element's language header before its text
};

// The data and key-layout arguments: 0, or the error code.
int layout(const char *fn, vm_symbol *data, vm_symbol *spec, Layout *out) {
  if ((data->flags & SYM_STRING) && !(data->flags & SYM_ARRAY)) return -12;
  if (!(data->flags & SYM_ARRAY) ||
      (spec->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY)) != (SYM_LONG | SYM_ARRAY))
    return -11;
  if (!data->contents) {
    zero_pointer_error(data, fn);
    return -1;
  }
  if (!spec->contents) {
    zero_pointer_error(spec, fn);
    return -1;
  }
  const sym_dim *sd = sym_dims(spec);
  // The key layout must be a table of rows by 4 columns, as qss_parse_spec steps through it four
  // numbers at a time.
  if (spec->ndims != 2 || sd[1].extent != 4) return -14;
  int32_t rows = int32_t(sd[0].extent);
  if (rows > QSS_MAX_FIELDS) return -14;
  const sym_dim *dd = sym_dims(data);
  out->kind = (data->flags & SYM_STRING) ? QSS_STRING : (data->flags & SYM_LONG) ? QSS_LONG : QSS_DOUBLE;
  int32_t es = out->kind == QSS_STRING ? 1 : out->kind == QSS_LONG ? 4 : 8;
  int32_t inner = int32_t(dd[data->ndims - 1].extent);
  if (inner < 1) return -14;
  // A STRING array: one element a record; a numeric one: a block of the last dimension (a
  // one-dimensional array: one element).
  out->record_size = out->kind == QSS_STRING ? inner : (data->ndims == 1 ? es : inner * es);
  // The record count comes from the whole storage: a long array of 10 by 5 has 200 bytes and
  // records of 20, so 10 records.
  int32_t bytes = bi_storage_bytes(data);
  out->records = bytes / out->record_size;
  out->data = static_cast<unsigned char *>(data->contents);
  std::vector<int32_t> cells(size_t(rows) * 4);
  std::memcpy(cells.data(), spec->contents, cells.size() * 4);
  // A multi-language array: the records are its elements, the keys lie in the current language's
  // text after each element's language header.
  bool ml = out->kind == QSS_STRING && mlsym_is_ml(data);
  // Key positions are checked against the text without its header and moved behind the header
  // afterwards, so position 1 means the first byte of the text.
  int32_t header = ml ? MLSYM_HEADER : 0;
  if (out->record_size <= header) return -14;
  int e = qss_parse_spec(cells.data(), rows, out->kind, out->record_size - header, &out->spec);
  if (e != 0 || !ml) return e;
  for (int i = 0; i < out->spec.count; ++i) out->spec.fields[i].offset += header;
  out->header = header;
  mlsym_select_language(data);
  return 0;
}

// The count argument: all records when absent; -13 when negative or more than the array holds.
int32_t count_arg(int argc, int i, const Layout &l) {
  if (argc < i) return l.records;
  int32_t n = get_lval(bi_arg(i));
  return n < 0 || n > l.records ? -13 : n;
}

// The layout of the key-layout and data arguments at `spec_at` and `spec_at + 1` and the
// count after them; false (the error already the result) when either is wrong.
bool layout_and_count(const char *name, int argc, int spec_at, Layout *l, int32_t *n) {
  // The argument at spec_at is the data array and the next one the key layout, in the order layout
  // takes them.
  int e = layout(name, bi_arg(spec_at), bi_arg(spec_at + 1), l);
  *n = e == 0 ? count_arg(argc, spec_at + 2, *l) : 0;
  if (e == 0 && *n < 0) e = *n;
  if (e != 0) result_lval(e);
  return e == 0;
}

int qss_sort(int argc) {
  if (bi_too_few(argc, 2, -11)) return BI_DONE;
  Layout l;
  int32_t n;
  if (!layout_and_count("qss.sort", argc, 1, &l, &n)) return BI_DONE;
  // A count below the number of records sorts only the first ones; the rest stay where they are.
  qss_sort_records(l.data, n, l.record_size, l.spec);
  if (l.kind == QSS_STRING && mlsym_is_ml(bi_arg(1))) mlsym_invalidate(bi_arg(1), 0);
  result_lval(0);
  return BI_DONE;
}

// Takes mode, key, data array, key layout and an optional count. The result is a record number
// from 1, -1 for none, or another negative code for bad arguments.
int qss_search(int argc) {
  if (bi_too_few(argc, 4, -11)) return BI_DONE;
  int32_t mode = get_lval(bi_arg(1));
  vm_symbol *key = bi_arg(2);
  Layout l;
  int32_t n;
  if (!layout_and_count("qss.search", argc, 3, &l, &n)) return BI_DONE;
  // The key is built as a zeroed record of the data's size, so its fields lie at the same offsets
  // as in the data.
  std::vector<unsigned char> record(size_t(l.record_size));
  // Bit 0x80 says that the key is already a record image, not a row of key values.
  if (mode & 0x80) {
    if (!(key->flags & SYM_STRING)) return result_lval(-21), BI_DONE;
    const char *t;
    int32_t len;
    // The key fields' offsets include the language header but the given text has none, so the
    // header is taken off the required length.
    if (get_sval(&t, key, &len, 0) != 0 || len < qss_spec_extent(l.spec) - l.header)
      return result_lval(-22), BI_DONE;
    std::memcpy(record.data() + l.header, t, size_t(std::min(len, l.record_size - l.header)));
  } else if (l.kind == QSS_STRING) {
    if (!(key->flags & SYM_STRING)) return result_lval(-23), BI_DONE;
    const char *t;
    int32_t len;
    if (get_sval(&t, key, &len, 0) != 0) len = 0;
    // The key's text fills the fields one after another; text fields are blank-padded.
    int32_t at = 0;
    // For text fields of 3 and 2 bytes, the key ABCDE puts ABC in the first and DE in the second,
    // wherever they lie in the record. A key AB leaves the rest of both blank.
    for (int i = 0; i < l.spec.count; ++i) {
      const qss_field &f = l.spec.fields[i];
      bool text = f.type == 6 || f.type == 14 || f.type == 15;
      for (int32_t k = 0; k < f.length; ++k, ++at)
        record[size_t(f.offset + k)] = at < len ? uint8_t(t[at]) : text ? ' ' : 0;
    }
  } else {
    uint32_t want = l.kind == QSS_LONG ? SYM_LONG : SYM_DOUBLE;
    if ((key->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING)) != want) return result_lval(-23), BI_DONE;
    int32_t es = l.kind == QSS_LONG ? 4 : 8;
    // An array key gives one value for each key field in turn, a single value only the first.
    // Fields left over stay 0 and still take part: key 7 with three fields searches for 7, 0, 0.
    int32_t values = (key->flags & SYM_ARRAY) ? bi_storage_bytes(key) / es : 1;
    const void *src = (key->flags & SYM_ARRAY) ? key->contents : nullptr;
    for (int i = 0; i < l.spec.count && i < values; ++i) {
      unsigned char *d = record.data() + l.spec.fields[i].offset;
      if (src)
        std::memcpy(d, static_cast<const char *>(src) + int64_t(i) * es, size_t(es));
      else if (es == 4) {
        int32_t v = get_lval(key);
        std::memcpy(d, &v, 4);
      } else {
        double v = get_dval(key);
        std::memcpy(d, &v, 8);
      }
    }
  }
  int32_t r = qss_search_records(mode, record.data(), l.data, n, l.record_size, l.spec);
  result_lval(r < 0 ? -1 : r + 1);
  return BI_DONE;
}

constexpr bi_row QSS_ROWS[] = {
    {"qss.sort", qss_sort},
    {"qss.search", qss_search},
};

}  // namespace

void bi_qss_install() { bi_install("builtins", QSS_ROWS); }
