// LZW coder of the .Z format: adaptive dictionary in an open-addressing hash table, codes of
// growing width packed least significant bit first in groups of one width's bytes, table reset
// (CLEAR) when the compression ratio falls. Statistics and the table listing of -D at the end.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/al_lzw_int.h"
#include "base/al_log.h"
#include "base/strm.h"

namespace {

// Packs codes into the output chunk, in groups of 8 codes of one width; a group left unfinished
// by a width change is padded with zero bytes. The pending bits are stored a word at a time: the
// chunk has 8 bytes of slack, and only whole bytes count as written.
struct CodeWriter {
  STRM *out;
  unsigned char *buf;
  int32_t fill = 0;
  uint64_t acc = 0;       // pending bits (fewer than 8 between codes), least significant first
  int accbits = 0;
  int group_codes = 0;    // codes in the current group
  int64_t flushed = 0;    // bytes handed to the stream, header included
  bool failed = false;

  int64_t bytes_out() const { return flushed + fill; }
  [[gnu::always_inline]] void flush_chunk() {
    if (fill > 0 && !failed && swrite(out, buf, fill) != fill) failed = true;
    flushed += fill;
    fill = 0;
  }
  [[gnu::always_inline]] void put(int32_t code, int n_bits) {
    acc |= uint64_t(uint32_t(code)) << accbits;
    accbits += n_bits;
    std::memcpy(buf + fill, &acc, sizeof acc);
    fill += accbits >> 3;
    acc >>= accbits & ~7;
    accbits &= 7;
    if (++group_codes == 8) {
      group_codes = 0;
      if (fill >= LZW_CHUNK - 32) [[unlikely]]
        flush_chunk();
    }
  }
  [[gnu::always_inline]] void end_group(int n_bits) {
    if (group_codes == 0) return;
    int written = (group_codes * n_bits + 7) / 8;
    if (accbits > 0) buf[fill++] = uint8_t(acc);
    for (int i = written; i < n_bits; i++) buf[fill++] = 0;
    acc = 0;
    accbits = 0;
    group_codes = 0;
    if (fill >= LZW_CHUNK - 32) flush_chunk();
  }
  [[gnu::always_inline]] void finish() {
    if (accbits > 0) buf[fill++] = uint8_t(acc);
    acc = 0;
    accbits = 0;
    group_codes = 0;
    flush_chunk();
  }
};

// Ratio of the input to the output as the reset check computes it.
int64_t check_ratio(int64_t in_count, int64_t bytes_out) {
  if (in_count > 0x7FFFFF) {
    int64_t d = bytes_out >> 8;
    return d == 0 ? 0x7FFFFFFF : in_count / d;
  }
  return bytes_out > 0 ? (in_count << 8) / bytes_out : 0x7FFFFFFF;
}

// The dictionary is an open-addressing table of (character << maxbits) + prefix keys (24 bits at
// most) with the codes beside them. The first probe is the prefix XOR a scrambled character of as
// many bits as the table's largest power of two; the others step back by the table size minus
// that slot (the table sizes are prime, so a probe sequence visits every slot). The output
// depends only on which strings have codes, not on where they live.
//
// Bits 24-30 of an entry tell which keys went on past it: a key sets its bit (one of 7, chosen by
// another hash of the key) in each slot its insertion passed. A search that meets an entry
// without its bit ends there, which keeps the search for a missing string short when the table
// is almost full (once it is full, most input bytes that end a string are such searches).
inline constexpr int32_t KEY_MASK = int32_t(0x80FFFFFF);  // the key and the empty-slot sign
// Strings of two characters are not in the hash table but in a table of their own, indexed by
// the two characters.
inline constexpr int32_t kPairs = 256 * 256;
static_assert(kPairs <= LZW_HSIZE, "the pair table lives in the code table");

// `cshift` leaves as many bits of the scrambled character as the codes a table is chosen for
// have; small tables can see larger codes when the input outgrows their size.
inline int32_t first_slot(int32_t c, int32_t ent, int cshift, int32_t hsize) {
  int32_t i = int32_t((uint32_t(c) * 0x9E3779B1u) >> cshift) ^ ent;
  if (i >= hsize) [[unlikely]]
    i %= hsize;
  return i;
}

// The character shift of a table of `hsize` entries: 32 minus the bits of its largest power of two.
inline int char_shift(int32_t hsize) {
  int bits = 0;
  while ((int32_t(2) << bits) <= hsize) bits++;
  return 32 - bits;
}

// The bit a key sets in the slots its insertion passed.
inline int32_t passed_bit(int32_t key) {
  return int32_t(1) << (24 + int((uint64_t(uint32_t(key) * 0x85EBCA6Bu) * 7) >> 32));
}

inline int32_t probe_step(int32_t i, int32_t hsize) { return i == 0 ? 1 : hsize - i; }

// Adds `key` with `code` to a table that does not hold it; `i` is its first probe.
void table_add(LzwSlot *tab, int32_t hsize, int32_t i, int32_t key, uint32_t code) {
  const int32_t step = probe_step(i, hsize), bit = passed_bit(key);
  while (tab[i].key >= 0) {
    tab[i].key |= bit;
    if ((i -= step) < 0) i += hsize;
  }
  tab[i] = {key, code};
}

void table_clear(LzwSlot *tab, int32_t hsize) { std::memset(static_cast<void *>(tab), 0xFF, size_t(hsize) * sizeof *tab); }

// The input outgrew the table chosen by its size (a FIFO, a growing file): moves the entries of
// the table of `hsize` entries to the largest table, which holds every code.
[[gnu::noinline]] void grow_table(LzwSlot *tab, int32_t hsize, int maxbits) {
  std::vector<LzwSlot> entries;
  for (int32_t k = 0; k < hsize; k++)
    if (tab[k].key >= 0) entries.push_back({tab[k].key & KEY_MASK, tab[k].code});
  table_clear(tab, LZW_HSIZE);
  const int cshift = char_shift(LZW_HSIZE);
  for (auto [key, code] : entries) {
    int32_t i = first_slot(key >> maxbits, key & ((1 << maxbits) - 1), cshift, LZW_HSIZE);
    table_add(tab, LZW_HSIZE, i, key, code);
  }
}

// Number of codes at which a table of `hsize` entries is replaced by the largest one, which holds
// every code of 16 bits.
inline int32_t grow_limit(int32_t hsize) { return hsize >= LZW_HSIZE ? INT32_MAX : hsize - hsize / 8; }

// Appends `c` to the listing in printable form (at most 4 bytes and a NUL, within `room`):
// the bytes written, 0 when they do not fit.
int printable(char *p, size_t room, int c) {
  if (std::isprint(c) && c != '\\') {
    if (room < 2) return 0;
    p[0] = char(c);
    return 1;
  }
  int n = std::snprintf(p, room, "\\%03o", c);
  return n >= 0 && size_t(n) < room ? n : 0;
}

// The string of a code, into `out` of `size` bytes (4 bytes per character of the longest string
// and a NUL hold any string).
int code_string(char *out, size_t size, int32_t code, const uint16_t *prefix, const unsigned char *suffix,
                int32_t first) {
  unsigned char stack[1024];
  int n = 0;
  while (code >= first && n < int(sizeof stack) - 1) {
    stack[n++] = suffix[code];
    code = prefix[code];
  }
  stack[n++] = uint8_t(code);
  size_t len = 0;
  while (n > 0) {
    int put = printable(out + len, size - len, stack[--n]);
    if (put == 0) break;
    len += size_t(put);
  }
  out[len] = 0;
  return int(len);
}

// The -D listing of the coder: every code of the last block with its prefix, last character and
// string, collected from the hash table.
void dump_table(const LzwSlot *tab, int32_t hsize, const uint16_t *pairs, int maxbits, int32_t free_ent, int32_t first,
                LzwTables *t) {
  auto *prefix = reinterpret_cast<uint16_t *>(t->listing);
  auto *suffix = reinterpret_cast<unsigned char *>(t->listing) + 2 * 65536;
  for (int32_t i = 0; i < hsize; i++) {
    if (tab[i].key < 0) continue;
    uint32_t code = tab[i].code;
    int32_t key = tab[i].key & KEY_MASK;
    prefix[code] = uint16_t(key & ((1 << maxbits) - 1));
    suffix[code] = uint8_t(key >> maxbits);
  }
  for (int32_t k = 0; k < kPairs; k++) {
    if (!pairs[k]) continue;
    prefix[pairs[k]] = uint16_t(k >> 8);
    suffix[pairs[k]] = uint8_t(k);
  }
  char text[4 * 1024 + 16];
  for (int32_t code = first; code < free_ent; code++) {
    char ch[8];
    int c = suffix[code];
    if (std::isprint(c))
      std::snprintf(ch, sizeof ch, "'%c'", c);
    else
      std::snprintf(ch, sizeof ch, "\\%03o", c);
    code_string(text, sizeof text, code, prefix, suffix, first);
    std::fprintf(stderr, "%5ld%5ld %s \"%s\"\n", long(code), long(prefix[code]), ch, text);
  }
}

}  // namespace

int32_t lzw_hash_size(int64_t size) {
  if (size < 0) return LZW_HSIZE;
  if (size < 1 << 12) return 5003;
  if (size < 1 << 13) return 9001;
  if (size < 1 << 14) return 18013;
  if (size < 1 << 15) return 35023;
  if (size < 47000) return 50021;
  return LZW_HSIZE;
}

void lzw_prratio(FILE *f, int64_t num, int64_t den) {
  int64_t q;
  if (den == 0)
    q = 0;
  else if (num > 214748)
    q = den / 10000 ? num / (den / 10000) : 0;
  else
    q = 10000 * num / den;
  if (q < 0) {
    std::fputc('-', f);
    q = -q;
  }
  std::fprintf(f, "%d.%02d%%", int(q / 100), int(q % 100));
}

int lzw_compress(STRM *out, STRM *in, int32_t hsize, uint32_t mode) {
  LzwTables *t = lzw_tables(mode);
  if (!t) return LZW_WRITE_FAILED;
  // The probes need one of the (prime) sizes that lzw_hash_size gives.
  bool known_size = false;
  for (int32_t size : {5003, 9001, 18013, 35023, 50021}) known_size |= hsize == size;
  if (!known_size) hsize = LZW_HSIZE;
  const int maxbits = int(mode & LZW_BITS_TEST) > LZW_MAXBITS ? LZW_MAXBITS : int(mode & LZW_BITS_TEST);
  const int32_t maxmaxcode = int32_t(1) << maxbits;
  const bool block = mode & LZW_BLOCK;
  const int32_t first = block ? LZW_FIRST : 256;

  CodeWriter w{out, t->outbuf};
  if (!(mode & LZW_NOHEADER)) {
    const unsigned char header[3] = {0x1F, 0x9D, uint8_t(mode & 0xFF & ~LZW_FORCE)};
    if (swrite(out, header, 3) != 3) {
      lzw_logerr();
      return LZW_WRITE_FAILED;
    }
    w.flushed = 3;
  }

  auto *tab = reinterpret_cast<LzwSlot *>(t->htab);
  uint16_t *pairs = t->codetab;  // the codes of two-character strings, by their characters; 0: none
  table_clear(tab, hsize);
  std::memset(pairs, 0, kPairs * sizeof *pairs);
  int32_t grow_at = grow_limit(hsize);
  int cshift = char_shift(hsize);

  int n_bits = LZW_INIT_BITS;
  int32_t maxcode = LZW_INIT_MAXCODE;
  int32_t free_ent = first;
  int64_t in_count = 0, out_count = 0, checkpoint = LZW_CHECK_GAP, ratio = 0;
  bool clear_flg = false;
  int32_t ent = -1;
  bool read_error = false;

  // Writes a code and then changes the width when the next code needs it (or after CLEAR).
  auto output = [&](int32_t code) __attribute__((always_inline)) {
    w.put(code, n_bits);
    if (free_ent > maxcode || clear_flg) [[unlikely]] {
      w.end_group(n_bits);
      lzw_next_width(n_bits, maxcode, clear_flg, maxbits);
    }
  };

  unsigned char *ibuf = t->inbuf;
  int64_t chunk_start = 0;  // input bytes before the current chunk
  for (;;) {
    int32_t got = sread(in, ibuf, LZW_CHUNK);
    if (got <= 0) {
      if (got < 0 || (in->flags & STRM_ERR)) read_error = true;
      break;
    }
    const unsigned char *ip = ibuf, *const iend = ibuf + got;
    if (ent < 0) ent = *ip++;
    // The input count is the position in the chunk; it is needed only at the checkpoints.
    while (ip < iend) {
      int32_t c = *ip++;
      uint16_t *pair = nullptr;
      int32_t fcode = 0, first_i = 0, i = 0, h = -1;
      if (ent < 256) {
        // A string of two characters: its slot depends on the input alone, so its look-up does
        // not wait for the one before.
        pair = &pairs[ent << 8 | c];
        if (*pair) {
          ent = *pair;
          continue;
        }
      } else {
        fcode = (c << maxbits) + ent;
        first_i = first_slot(c, ent, cshift, hsize);
        i = first_i;
        h = tab[i].key;
        if ((h & KEY_MASK) == fcode) {
          ent = int32_t(tab[i].code);
          continue;
        }
        if (h >= 0) {
          const int32_t step = probe_step(i, hsize), bit = passed_bit(fcode);
          // On while the slot holds an entry that a key of this bit went past; an empty slot
          // ends the search too, and then every slot passed has the bit already.
          while ((h & (bit | INT32_MIN)) == bit) {
            if ((i -= step) < 0) i += hsize;
            h = tab[i].key;
            if ((h & KEY_MASK) == fcode) break;
          }
          if ((h & KEY_MASK) == fcode) {
            ent = int32_t(tab[i].code);
            continue;
          }
        }
      }
      output(ent);
      out_count++;
      ent = c;
      if (free_ent < maxmaxcode) {
        if (pair)
          *pair = uint16_t(free_ent);
        else if (h < 0)
          tab[i] = {fcode, uint32_t(free_ent)};
        else
          table_add(tab, hsize, first_i, fcode, uint32_t(free_ent));
        free_ent++;
        if (free_ent - first >= grow_at) [[unlikely]] {
          grow_table(tab, hsize, maxbits);
          hsize = LZW_HSIZE;
          cshift = char_shift(hsize);
          grow_at = grow_limit(hsize);
        }
        if (free_ent < maxmaxcode) continue;
      }
      // Once the table is full (also on the miss that fills it) the ratio is checked at every
      // checkpoint; a ratio that holds its best keeps the table.
      in_count = chunk_start + (ip - ibuf);
      if (in_count >= checkpoint && block) {
        checkpoint = in_count + LZW_CHECK_GAP;
        int64_t rat = check_ratio(in_count, w.bytes_out());
        if (rat >= ratio) {
          ratio = rat;
        } else {
          if (mode & LZW_DEBUG) {
            std::fprintf(stderr, "count: %ld, ratio: ", long(in_count));
            lzw_prratio(stderr, in_count, w.bytes_out());
            std::fprintf(stderr, "\nclear\n");
          }
          ratio = 0;
          table_clear(tab, hsize);
          std::memset(pairs, 0, kPairs * sizeof *pairs);
          free_ent = first;
          clear_flg = true;
          output(LZW_CLEAR);
        }
      }
    }
    chunk_start += got;
    in_count = chunk_start;
    if (w.failed) break;
  }
  if (ent >= 0) {
    output(ent);
    out_count++;
  }
  w.finish();
  if (w.failed) {
    lzw_logerr();
    return LZW_WRITE_FAILED;
  }
  if (read_error) {
    int e = errno;
    Log_mesg("al_lzw_coder", __LINE__, "lzw_compress", 0, "Error in reading %s. errno = %d (%s)\n", lzw_state.ifname, e,
             std::strerror(e));
    return LZW_OPEN_FAILED;
  }

  if (mode & LZW_DEBUG) {
    std::fprintf(stderr, "%ld chars in, %ld codes (%ld bytes) out, compression factor: ", long(in_count),
                 long(out_count), long(w.bytes_out()));
    lzw_prratio(stderr, in_count, w.bytes_out());
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "\tCompression as in compact: ");
    lzw_prratio(stderr, in_count - w.bytes_out(), in_count);
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "\tLargest code (of last block) was %ld (%d bits)\n", long(free_ent - 1), n_bits);
    dump_table(tab, hsize, pairs, maxbits, free_ent, first, t);
  } else if ((mode & LZW_VERBOSE) && !(mode & LZW_STDOUT)) {
    std::fprintf(stderr, "Compression: ");
    lzw_prratio(stderr, in_count - w.bytes_out(), in_count);
  }
  return w.bytes_out() > in_count && !(mode & LZW_FORCE) ? LZW_NOT_SMALLER : LZW_OK;
}
