// The index session: the root item, the key search through the levels of the hash directory with
// the check of the stored key remainder, the choice of the label variant that fits the room, and
// the reading of the chosen texts per ".lab" file. Every read of a record is checked against its
// section, so a damaged file gives "not found", never a read outside the file.
#include <cstdio>
#include <cstring>

#include "base/debug_bits.h"
#include "base/services.h"
#include "base/strm.h"
#include "text/label_index.h"
#include "text/label_key.h"
#include "text/label_text.h"

namespace {

constexpr int MAX_LEVELS = 64;              // a damaged file cannot make the search loop

timing_sample t_root{"ReadIdxdRootItem"}, t_find{"FindLabelHeaderItems"}, t_select{"SelectLabelHeaderItem"},
    t_dump{"read_labels_from_dump"};

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

bool read_exact(STRM *s, void *buf, int32_t n) { return n == 0 || (sread(s, buf, n) == n && !(s->flags & STRM_ERR)); }

// Reads n bytes at `off` inside a section.
bool section_read(IdxSession &s, int sec, uint64_t off, uint64_t n, void *buf) {
  const SectionHeader *h = s.header->table[sec];
  // The sum is taken in 64 bits, so large 32-bit fields from the file cannot wrap round and pass
  // the check. The second limit keeps n within the int32_t that sread gets.
  if (off + n > h->section_size || n > 0x7fffffff) return false;
  return sseek(s.stream, int64_t(h->offset + off), 0) >= 0 && read_exact(s.stream, buf, int32_t(n));
}

// Reads `count` records from `first` on; their size must hold the bytes the reader uses.
bool records_read(IdxSession &s, int sec, uint64_t first, uint64_t count, std::vector<unsigned char> &buf) {
  const SectionHeader *h = s.header->table[sec];
  if (h->record_size < IDX_RECORD_BYTES[sec] || first + count > h->record_count) return false;
  buf.resize(size_t(count * h->record_size));
  return section_read(s, sec, first * h->record_size, count * h->record_size, buf.data());
}

uint32_t bits_value(const unsigned char *p, uint32_t bit, int w) {
  uint32_t v = 0;
  for (int k = 0; k < w; k++, bit++) v |= uint32_t(p[bit / 8] >> (bit % 8) & 1) << k;
  return v;
}

std::string key_text(const char *key) {
  std::string k;
  for (int i = 0; i < LOOKUPKEY_MAX && key[i] && key[i] != ' '; i++) k += key[i];
  return k;
}

}  // namespace

void bitstream_split(const char *key, int width, std::string &prefix, std::string &tail) {
  prefix.clear();
  tail.clear();
  std::string k = key_text(key);
  size_t i = 0;
  int w = width;
  while (w >= 5 && i < k.size()) prefix += char(0x40 | (k[i++] & 31)), w -= 5;
  uint32_t acc = 0;
  int bits = 0;
  // A width that is no multiple of 5 cuts a symbol: its low w bits end the prefix, the others
  // start the tail. Key "AG" at width 7 gives the prefix "AC" (1, then 7 & 3 = 3) and the tail
  // bits 7 >> 2 = 1, stored as 0x81.
  if (w > 0 && w < 5 && i < k.size()) {
    unsigned v = k[i++] & 31, low = v & ((1u << w) - 1);
    if (low) prefix += char(0x40 | low);
    acc = v >> w;
    bits = 5 - w;
  }
  while (!prefix.empty() && (prefix.back() & 31) == 0) prefix.pop_back();
  for (; i < k.size(); i++) {
    acc |= uint32_t(k[i] & 31) << bits;
    bits += 5;
    for (; bits >= 7; bits -= 7, acc >>= 7) tail += char(acc & 127);
  }
  if (acc) tail += char(acc);
  while (!tail.empty() && tail.back() == 0) tail.pop_back();
  // The mark on the last byte shows where a part ends, so parts can be joined without lengths. An
  // empty tail is the mark alone.
  if (tail.empty())
    tail.assign(1, '\x80');
  else
    tail.back() = char(tail.back() | 0x80);
}

uint32_t bitstream_divmod(std::string &number, uint32_t d) {
  if (d == 0) return 0;
  uint64_t r = 0;
  bool digits = false;
  // Long division in base 32 from the last symbol, the most significant, down. r stays below d, so
  // q is at most 31 and fits a symbol. "AB" is 1 + 2 * 32 = 65; divided by 10 it becomes "F" (6)
  // and 5 is returned.
  for (size_t j = number.size(); j-- > 0;) {
    r = r * 32 + (number[j] & 31);
    uint64_t q = r / d;
    r %= d;
    if (q || digits) digits = true, number[j] = char(0x40 | q);
    else number[j] = 0;
  }
  while (!number.empty() && number.back() == 0) number.pop_back();
  return uint32_t(r);
}

void IdxItemDecode(const unsigned char *p, IdxItem &item) {
  item.slot_offset = be32(p);
  item.prefix_width = p[4];
  item.slot_count = be32(p + 5);
  item.slot_width = p[9];
  item.first_child = be16(p + 10);
  item.child_count = be16(p + 12);
  item.first_leaf = be32(p + 14);
  item.leaf_count = be32(p + 18);
  item.high_leaf_count = be16(p + 22);
}

IdxSession::~IdxSession() { CloseIndexSession(*this); }

// Clearing the stream pointer lets this run again without a second close. work and buckets stay,
// because read_labels_from_dump still walks them after closing the session.
void CloseIndexSession(IdxSession &s) {
  if (s.header) SectFileFree(s.set, s.header);
  s.root_slots.clear();
  if (s.stream) sclose(s.stream);
  s.stream = nullptr;
}

bool ReadIdxdRootItem(IdxSession &s, STRM *stream) {
  LabelTimed timed(t_root);
  // An earlier index is released first. The session then owns the new stream at once, so after a
  // failure below the destructor still closes it.
  CloseIndexSession(s);
  s.stream = stream;
  s.set = IdxDescriptorSet(stream);
  s.header = SectFileRead(s.set);
  if (!SectFileRequire(s.set, s.header)) return false;
  // One bucket per record of label file names: records too small for a name would let their count
  // (and the buckets) grow without the file growing.
  if (s.header->table[IDX_VRCH]->record_size < IDX_RECORD_BYTES[IDX_VRCH]) return false;
  std::vector<unsigned char> rec;
  if (!records_read(s, IDX_IDXH, 0, 1, rec)) return false;
  IdxItemDecode(rec.data(), s.root);
  if (s.root.slot_width > 32) return false;
  // 100 slots of 3 bits need (300 + 7) / 8 = 38 bytes. The size is held against the section before
  // the resize, so a damaged slot_count cannot ask for more memory than that.
  uint64_t bytes = (uint64_t(s.root.slot_count) * s.root.slot_width + 7) / 8;
  if (bytes > s.header->table[IDX_IDXD]->section_size) return false;
  s.root_slots.resize(size_t(bytes));
  if (!section_read(s, IDX_IDXD, s.root.slot_offset, bytes, s.root_slots.data())) return false;
  s.buckets.assign(s.header->table[IDX_VRCH]->record_count, -1);
  s.work.clear();
  return true;
}

// Each level divides the key's prefix, read as a number, by slot_count: the remainder picks the
// slot and the quotient is the key for the next level. The bits cut off at each level are kept in
// tails and compared at the leaf, which tells apart keys that share a path. The header fields of
// the session change on success alone.
bool FindLabelHeaderItems(IdxSession &s, const char *key) {
  LabelTimed timed(t_find);
  if (!s.header) return false;
  std::string k = key_text(key), prefix, tail;
  std::vector<std::string> tails;
  IdxItem item = s.root;
  bool root = true;
  for (int level = 0; level < MAX_LEVELS; level++) {
    if (item.slot_count == 0 || item.slot_width == 0 || item.slot_width > 32) return false;
    bitstream_split(k.c_str(), item.prefix_width, prefix, tail);
    tails.push_back(tail);
    uint32_t slot = bitstream_divmod(prefix, item.slot_count);
    k = prefix;
    uint64_t bit = uint64_t(slot) * item.slot_width;
    uint32_t v;
    if (root) {
      v = bits_value(s.root_slots.data(), uint32_t(bit), item.slot_width);
    } else {
      uint64_t array = (uint64_t(item.slot_count) * item.slot_width + 7) / 8;
      unsigned char b[5] = {};
      // The widest case is a 32-bit slot starting at bit 7 of a byte: (7 + 32 + 7) / 8 = 5 bytes,
      // the size of b.
      uint64_t span = (bit % 8 + item.slot_width + 7) / 8;
      if (uint64_t(item.slot_offset) + array > s.header->table[IDX_IDXD]->section_size ||
          !section_read(s, IDX_IDXD, item.slot_offset + bit / 8, span, b))
        return false;
      v = bits_value(b, uint32_t(bit % 8), item.slot_width);
    }
    // A slot value of 0 is empty; higher values count through the children, then the leaves. With
    // child_count 3, value 2 is record first_child + 1 and value 5 is first_leaf + 1.
    if (v == 0) return false;
    if (v <= item.child_count) {
      std::vector<unsigned char> rec;
      if (!records_read(s, IDX_IDXH, uint64_t(item.first_child) + v - 1, 1, rec)) return false;
      IdxItemDecode(rec.data(), item);
      root = false;
      continue;
    }
    uint64_t u = uint64_t(v) - 1 - item.child_count;
    if (u >= item.leaf_count) return false;
    std::vector<unsigned char> rec;
    if (!records_read(s, IDX_LKPH, uint64_t(item.first_leaf) + u, 1, rec)) return false;
    uint32_t stored_offset = be32(rec.data());
    uint8_t stored_length = rec[4];
    std::string stored(stored_length, '\0');
    if (!section_read(s, IDX_LKPD, stored_offset, stored_length, stored.data())) return false;
    std::string final_part;
    bitstream_split(k.c_str(), 0, prefix, final_part);
    tails.push_back(final_part);
    size_t at = 0;
    // The stored remainder begins with the part made last, so tails is walked backwards. The size
    // test keeps the compare within stored.
    for (size_t i = tails.size(); i-- > 0;) {
      const std::string &part = tails[i];
      if (part.size() > stored.size() - at || stored.compare(at, part.size(), part) != 0) return false;
      at += part.size();
    }
    s.header_first = be32(rec.data() + 5);
    s.header_count = rec[9];
    // An item's leaves with high variants come first, so the leaf number alone decides between
    // IDX_HLBH and IDX_LLBH.
    s.header_high = u < item.high_leaf_count;
    return true;
  }
  return false;
}

// Call it only after a successful FindLabelHeaderItems, since it uses the record range that the
// search left in the session. The text is queued, not read, so the pointers in e must stay valid
// until read_labels_from_dump has run.
bool SelectLabelHeaderItem(IdxSession &s, const LabelEntry &e) {
  LabelTimed timed(t_select);
  int sec = s.header_high ? IDX_HLBH : IDX_LLBH;
  std::vector<unsigned char> r;
  if (!s.header || s.header_count == 0 || !records_read(s, sec, s.header_first, s.header_count, r)) return false;
  const size_t size = s.header->table[sec]->record_size;
  const int n = s.header_count, H = e.height, L = e.length, m = (e.flags >> 3) & 3;
  const bool f0 = e.flags & 1, f1 = e.flags & 2;
  LabelWork w;
  w.text = e.text;
  w.text_length = e.text_length;
  w.length_out = e.length_out;
  unsigned file;
  if (!s.header_high) {
    auto len = [&](int i) { return int(r[i * size]); };
    int start = 0;
    if (L < len(0)) {
      // Lengths are expected in ascending order, so if the first is too long all are; f0 accepts
      // that shortest one.
      if (!f0) return false;
    } else if (L != len(0)) {
      // Finds the last record no longer than L; len(start) <= L holds throughout. With lengths 5,
      // 10, 20, 30 and L = 25, the first probe rejects 30, then start moves to 10 and to 20, where
      // probe reaches 0.
      int count = n, probe = count - 1;
      while (probe > 0) {
        if (L < len(start + probe)) {
          count = probe;
        } else {
          start += probe;
          count = len(start) == L ? 1 : count - probe;
        }
        probe = count / 2;
      }
    }
    const unsigned char *p = &r[start * size];
    *e.height_out = 1;
    if (m <= 1) *e.length_out = p[0];
    w.line = uint8_t(m <= 1 ? 0 : m);
    w.lines = 1;
    file = p[1], w.offset = be32(p + 2), w.size = be16(p + 6);
  } else {
    // Class 0 fits, 1 is too long, 2 too high, 3 both. With H = 1 and L = 10, a variant of height
    // 2 and length 8 has class 2.
    auto cls = [&](int h, int l) { return 2 * (h > H) + (l > L); };
    auto rec = [&](int i) { return &r[i * size]; };
    int best = 0, bc = cls(rec(0)[0], rec(0)[1]);
    int bh = rec(0)[0], bl = rec(0)[1], bt = rec(0)[2];
    bool found, more;
    // Record 0 is the first candidate: found says whether the flags permit it, more whether the
    // scan goes on. Heights are expected in ascending order, so a first record that is too high
    // ends the scan when f1 is off.
    switch (bc) {
      case 0: found = true, more = bh < H || bl < L; break;
      case 1: found = f0, more = bh < H || (!f0 && f1); break;
      case 2: found = f1, more = bl < L && f1; break;
      default: found = f0 && f1, more = bh < 3 && f1; break;
    }
    for (int i = 1; more && i < n; i++) {
      int h = rec(i)[0], l = rec(i)[1], c = rec(i)[2], k = cls(h, l);
      bool big_best = bc == 2 || bc == 3 || (bc == 1 && !f0), take = false;
      switch (k) {
        case 0: take = bc == 1 || bt <= c, more = h < H || l < L; break;
        case 1: take = bc == 1 && f0 && (l < bl || (l == bl && bt <= c)), more = h < H || (!f0 && f1); break;
        case 2:
          take = (bc == 2 && f1 && h == bh && bt <= c) || (bc == 1 && !f0) || (bc == 3 && f1);
          more = big_best && l < L && f1;
          break;
        default: more = big_best && h < 3 && f1; break;
      }
      if (take) best = i, bc = k, bh = h, bl = l, bt = c, found = true;
    }
    if (!found) return false;
    const unsigned char *p = rec(best);
    if (m == 0) {
      *e.height_out = p[0];
      *e.length_out = p[1];
    } else {
      *e.height_out = 1;
    }
    w.line = uint8_t(m);
    w.lines = p[0];
    file = p[3], w.offset = be32(p + 4), w.size = be16(p + 8);
  }
  // The file number comes from the index and must name a bucket. Entries are chained by index, not
  // by pointer, because work may move its elements as it grows.
  if (file >= s.buckets.size()) return false;
  w.next = s.buckets[file];
  s.buckets[file] = int(s.work.size());
  s.work.push_back(w);
  return true;
}

// Goes bucket by bucket, so a bucket's label file is opened once for all its texts. After the
// first failure ok stays false: delivered texts stay, the rest are blanked and no further file is
// opened. Run it once per ReadIdxdRootItem, which resets the bucket heads.
bool read_labels_from_dump(IdxSession &s) {
  LabelTimed timed(t_dump);
  std::vector<unsigned char> vrc;
  // The name records and their size are fetched before CloseIndexSession, which releases the
  // header and the stream they come from.
  bool ok = s.header && records_read(s, IDX_VRCH, 0, s.header->table[IDX_VRCH]->record_count, vrc);
  size_t vrch_size = ok ? s.header->table[IDX_VRCH]->record_size : 0;
  CloseIndexSession(s);
  std::string failed_file;
  std::vector<char> buf;
  for (size_t i = 0; i < s.buckets.size(); i++) {
    if (s.buckets[i] < 0) continue;
    STRM *lab = nullptr;
    std::string path;
    if (ok) {
      const char *name = reinterpret_cast<const char *>(&vrc[i * vrch_size]);
      std::string base(name, strnlen(name, 12));
      path = s.label_dir + "/" + base + ".lab";
      // The name comes from the file: it names a file of the label directory, nothing else.
      if (base.empty() || base.find('/') != std::string::npos || base.find('\\') != std::string::npos ||
          base[0] == '.' || !(lab = sopen(path.c_str(), 4096, "rb"))) {
        ok = false;
        failed_file = path;
      }
    }
    for (int j = s.buckets[i]; j >= 0; j = s.work[j].next) {
      LabelWork &w = s.work[j];
      if (ok) {
        buf.resize(w.size);
        if (sseek(lab, w.offset, 0) < 0 || !read_exact(lab, buf.data(), w.size)) {
          ok = false;
          failed_file = path;
        }
      }
      if (!ok) {
        std::memset(w.text, ' ', size_t(w.text_length));
        if (w.length_out) *w.length_out = 0;
        continue;
      }
      timed.event();
      if (w.line == 0) {
        int32_t n = w.size < w.text_length ? w.size : w.text_length;
        if (n > 0) std::memcpy(w.text, buf.data(), size_t(n));
        std::memset(w.text + n, ' ', size_t(w.text_length - n));
      } else {
        int32_t width = 0;
        text_line_extract(buf.data(), w.size, w.line, w.text, w.text_length, w.lines, &width);
        if (w.length_out) *w.length_out = width;
      }
      if ((vsh_debug_flags & DBG_LTS) && w.size > 0 && w.text_length > 0 &&
          static_cast<unsigned char>(w.text[0]) != 0x9B)
        w.text[0] = 'X';
    }
    if (lab) sclose(lab);
  }
  s.work.clear();
  if (!ok) {
    // No path is set if the session had no header or its name records could not be read, so the
    // directory is reported.
    if (failed_file.empty()) failed_file = s.label_dir;
    std::fprintf(stderr, "Cannot read label texts from \"%s\"\n", failed_file.c_str());
  }
  return ok;
}
