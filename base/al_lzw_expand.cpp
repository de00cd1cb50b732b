// LZW expander of the .Z format: reads the codes group by group with the coder's widths, rebuilds
// the dictionary and unwinds each code's string back to front straight into the output chunk (the
// length of each code's string is kept beside it). Codes beyond the next free code and streams
// cut inside a code are corrupt input. With -D it lists the codes instead of expanding them.
#include <cerrno>
#include <cstring>

#include "base/al_lzw_int.h"
#include "base/al_log.h"
#include "base/strm.h"

namespace {

// Reads codes from the input in chunks; positions count bits from the start of the codes.
struct CodeReader {
  STRM *in;
  unsigned char *buf;
  int64_t buf_start = 0;  // byte position of buf[0]
  int32_t len = 0;        // valid bytes in buf
  bool eof = false;
  bool error = false;
  uint64_t pos = 0;       // bit position of the next code
  uint64_t group = 0;     // bit position where the current group began

  // Makes at least `need` bytes from byte position `at` available, as far as the input has them.
  void fill(int64_t at, int need) {
    while (!eof && at + need > buf_start + len) {
      int64_t keep_from = at < buf_start + len ? at : buf_start + len;
      int32_t keep = int32_t(buf_start + len - keep_from);
      std::memmove(buf, buf + (keep_from - buf_start), size_t(keep));
      buf_start = keep_from;
      len = keep;
      int32_t got = sread(in, buf + len, LZW_CHUNK - len);
      if (got <= 0) {
        eof = true;
        if (got < 0 || (in->flags & STRM_ERR)) error = true;
      } else {
        len += got;
      }
    }
  }
  int64_t end_bits() const { return (buf_start + len) * 8; }
  // The next code of `n_bits`, or -1 when the input holds no whole code any more.
  [[gnu::always_inline]] int32_t get(int n_bits) {
    int64_t at = int64_t(pos >> 3) - buf_start;
    if (at + 4 <= len) [[likely]] {  // a word of the chunk holds the whole code
      uint32_t v;
      std::memcpy(&v, buf + at, sizeof v);
      int32_t code = int32_t((v >> (pos & 7)) & ((1u << n_bits) - 1));
      pos += uint64_t(n_bits);
      return code;
    }
    return get_near_end(n_bits);
  }
  // get() where fewer than 4 bytes of the chunk are left.
  [[gnu::noinline]] int32_t get_near_end(int n_bits) {
    int64_t byte = int64_t(pos >> 3);
    if (byte + 3 > buf_start + len) fill(byte, 3);
    if (int64_t(pos) + n_bits > end_bits()) return -1;
    const unsigned char *p = buf + (byte - buf_start);
    uint32_t v = p[0];
    int64_t avail = buf_start + len - byte;
    if (avail > 1) v |= uint32_t(p[1]) << 8;
    if (avail > 2) v |= uint32_t(p[2]) << 16;
    int32_t code = int32_t((v >> (pos & 7)) & ((1u << n_bits) - 1));
    pos += uint64_t(n_bits);
    return code;
  }
  // Skips to the end of the current group of `n_bits` codes; a new group begins there.
  void end_group(int n_bits) {
    uint64_t size = uint64_t(n_bits) * 8;
    uint64_t used = (pos - group) % size;
    if (used) pos += size - used;
    group = pos;
  }
  // True when the input goes on past the last whole code with more than zero padding.
  bool cut_inside_code() {
    fill(int64_t(pos >> 3), 8);
    int64_t left = end_bits() - int64_t(pos);
    if (left <= 0) return false;
    if (left >= 8) return true;
    return (buf[(pos >> 3) - uint64_t(buf_start)] >> (pos & 7)) != 0;
  }
};

struct ByteWriter {
  STRM *out;
  unsigned char *buf;
  int32_t fill = 0;
  bool failed = false;

  void flush() {
    if (fill > 0 && out && !failed && swrite(out, buf, fill) != fill) failed = true;
    fill = 0;
  }
};

int corrupt() {
  Log_mesg("al_lzw_expand", __LINE__, "lzw_decompress", 0, "%s: corrupt input\n", lzw_state.ifname);
  return LZW_CORRUPT;
}

}  // namespace

int lzw_decompress(STRM *out, STRM *in, uint32_t mode) {
  LzwTables *t = lzw_tables(mode);
  if (!t) return LZW_WRITE_FAILED;
  const int maxbits = int(mode & LZW_BITS_TEST);
  if (maxbits < LZW_INIT_BITS || maxbits > LZW_MAXBITS) return corrupt();
  const int32_t maxmaxcode = int32_t(1) << maxbits;
  const bool block = mode & LZW_BLOCK;
  const bool listing = mode & LZW_DEBUG;

  // Per code: the prefix code in the low 16 bits of its entry and the last character above
  // them, and the length of its string, so a string is unwound straight into the output chunk.
  auto *entries = reinterpret_cast<uint32_t *>(t->htab);
  uint16_t *lengths = t->codetab;
  for (int c = 0; c < 256; c++) {
    entries[c] = uint32_t(c) << 16;
    lengths[c] = 1;
  }

  CodeReader r{in, t->inbuf};
  ByteWriter w{out, t->outbuf};
  int n_bits = LZW_INIT_BITS;
  int32_t maxcode = LZW_INIT_MAXCODE;
  int32_t free_ent = block ? LZW_FIRST : 256;
  bool clear_flg = false;
  int32_t oldcode = -1;  // -1: the next code starts the table afresh
  int finchar = 0;
  long listed = 0;
  int result = LZW_OK;

  for (;;) {
    if (clear_flg || free_ent > maxcode) {
      r.end_group(n_bits);
      lzw_next_width(n_bits, maxcode, clear_flg, maxbits);
      if (listing) std::fprintf(stderr, "\nChange to %d bits\n", n_bits);
    }
    int32_t code = r.get(n_bits);
    if (code < 0) break;
    if (listing) {
      std::fprintf(stderr, "%5ld%c", long(code), ++listed % 8 == 0 ? '\n' : ' ');
    }
    if (code == LZW_CLEAR && block) {
      free_ent = LZW_FIRST;
      clear_flg = true;
      oldcode = -1;
      if (listing) std::fprintf(stderr, "clear\n");
      continue;
    }
    if (oldcode < 0) {
      if (code >= 256) {
        result = corrupt();
        break;
      }
      oldcode = code;
      finchar = code;
      if (!listing) {
        w.buf[w.fill++] = uint8_t(code);
        if (w.fill >= LZW_CHUNK) w.flush();
      }
      continue;
    }
    if (code > free_ent) {
      result = corrupt();
      break;
    }
    int32_t incode = code;
    // With at most 65536 codes no string is as long as the chunk: one flush makes room.
    int32_t n = code == free_ent ? lengths[oldcode] + 1 : lengths[code];
    if (w.fill + n > LZW_CHUNK) w.flush();
    unsigned char *sp = w.buf + w.fill + n;
    if (code == free_ent) {
      *--sp = uint8_t(finchar);
      code = oldcode;
    }
    while (code >= 256) {
      uint32_t e = entries[code];
      *--sp = uint8_t(e >> 16);
      code = int32_t(e & 0xFFFF);
    }
    finchar = code;
    *--sp = uint8_t(code);
    if (free_ent < maxmaxcode) {
      entries[free_ent] = uint32_t(oldcode) | uint32_t(finchar) << 16;
      lengths[free_ent] = uint16_t(lengths[oldcode] + 1);
      free_ent++;
    }
    oldcode = incode;
    if (listing) continue;
    w.fill += n;
    if (w.failed) break;
  }
  if (listing) std::fprintf(stderr, "\n");
  if (result == LZW_OK && !r.error && r.cut_inside_code()) result = corrupt();
  w.flush();
  if (w.failed) {
    lzw_logerr();
    return LZW_WRITE_FAILED;
  }
  if (r.error) {
    int e = errno;
    Log_mesg("al_lzw_expand", __LINE__, "lzw_decompress", 0, "Error in reading %s. errno = %d (%s)\n", lzw_state.ifname, e,
             std::strerror(e));
    return LZW_CORRUPT;
  }
  return result;
}
