/*
 * Reads and writes GIF images held wholly in memory. Both readers take the same path: a
 * bounds-checked position walks the header, then any extension blocks, up to the first image
 * descriptor. Asking for the size stops there, while decompressing goes on from that position into
 * the LZW data. The writer emits a fixed layout and feeds its codes through a bit packer that cuts
 * them into sub-blocks. Writer and reader each rebuild the same string table from the codes alone,
 * so both must widen and reset their codes at the same points.
 */
#include "ui/gif_codec.h"

#include <array>
#include <cstring>

namespace {

constexpr int kMaxCodes = 4096;
// Prime and well above the 3838 strings (codes 258 to 4095) the table can hold, so a probe with
// any step from 1 to 5002 reaches a free slot.
constexpr int kHashSize = 5003;

// A reading position that never passes the end of its data.
struct Reader {
  // Once false, ok stays false, and reads past the end give 0, so callers may read several fields
  // and test it once. The position never exceeds data.size(), which keeps the subtraction in skip
  // from wrapping.
  std::span<const uint8_t> data;
  size_t at = 0;
  bool ok = true;

  uint8_t byte() {
    if (at >= data.size()) {
      ok = false;
      return 0;
    }
    return data[at++];
  }
  uint16_t word() {
    // The low byte comes first. It needs its own statement because C++ does not fix the order in
    // which the two operands of | are evaluated.
    uint8_t lo = byte();
    return uint16_t(lo | (byte() << 8));
  }
  void skip(size_t n) {
    if (data.size() - at < n) {
      ok = false;
      at = data.size();
    } else {
      at += n;
    }
  }
  // Sub-blocks up to their zero-length end.
  void skip_blocks() {
    for (uint8_t n = byte(); ok && n != 0; n = byte()) skip(n);
  }
};

struct Header {
  bool global_table = false;
  int global_bits = 0;  // the size field plus one
  size_t global_at = 0;
};

struct Image {
  int32_t width = 0, height = 0;
  bool interlaced = false;
  int bits = 0;          // of the table in force
  size_t table_at = 0;   // its first byte; 0 when the data has none
};

bool read_header(Reader &r, Header *h) {
  uint8_t sig[6];
  for (uint8_t &c : sig) c = r.byte();
  if (!r.ok || (std::memcmp(sig, "GIF87a", 6) != 0 && std::memcmp(sig, "GIF89a", 6) != 0)) return false;
  // The screen's size, and below it the background and aspect bytes, are read over; the image
  // descriptor gives the size that counts.
  r.word();
  r.word();
  uint8_t flags = r.byte();
  r.byte();
  r.byte();
  h->global_table = (flags & 0x80) != 0;
  h->global_bits = (flags & 7) + 1;
  h->global_at = r.at;
  // Three bytes per entry: a size field of 7 gives 8 bits, 256 entries and 768 bytes. The skip
  // also proves that the table lies inside the data.
  if (h->global_table) r.skip(size_t(3) << h->global_bits);
  return r.ok;
}

// Up to and over the first image descriptor (and its local table).
bool read_image(Reader &r, const Header &h, Image *im) {
  for (;;) {
    uint8_t c = r.byte();
    if (!r.ok) return false;
    if (c == '!') {
      r.byte();
      r.skip_blocks();
      if (!r.ok) return false;
    } else if (c == ',') {
      r.word();
      r.word();
      im->width = r.word();
      im->height = r.word();
      uint8_t flags = r.byte();
      if (!r.ok) return false;
      im->interlaced = (flags & 0x40) != 0;
      if (flags & 0x80) {
        im->bits = (flags & 7) + 1;
        im->table_at = r.at;
        r.skip(size_t(3) << im->bits);
      } else {
        im->bits = h.global_bits;
        // 0 can stand for "no table" because a real one starts after the 13 header bytes. The bits
        // still come from the header then, so a colour count is reported even without a table.
        im->table_at = h.global_table ? h.global_at : 0;
      }
      return r.ok;
    } else {
      return false;  // the trailer or a stray byte before any image
    }
  }
}

// The LZW data of an image into out (exactly out.size() pixels), in the order written.
bool decode_lzw(Reader &r, std::span<uint8_t> out) {
  int min_size = r.byte();
  // 11 is the largest size whose first codes, one bit wider, still fit the 4096-entry tables.
  if (!r.ok || min_size < 1 || min_size > 11) return false;
  const int clear = 1 << min_size, end = clear + 1;
  // A string is stored as the code of all but its last byte (prefix) plus that byte (suffix);
  // first keeps its opening byte, so a new entry needs no walk down the chain. Prefixes always
  // point to lower codes, so the walk ends and fits the stack.
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint8_t, kMaxCodes> suffix{}, first{};
  std::array<uint8_t, kMaxCodes> stack{};
  for (int i = 0; i < clear; ++i) suffix[size_t(i)] = first[size_t(i)] = uint8_t(i);
  int width = min_size + 1, next = end + 1, prev = -1;
  uint32_t bits = 0;
  int nbits = 0;
  size_t n = 0, block = 0;
  bool ended = false;
  for (;;) {
    // Fill the bit buffer from the sub-blocks.
    while (!ended && nbits < width) {
      if (block == 0) {
        block = r.byte();
        if (!r.ok) return false;
        if (block == 0) {
          ended = true;
          break;
        }
      }
      bits |= uint32_t(r.byte()) << nbits;
      if (!r.ok) return false;
      nbits += 8;
      --block;
    }
    if (nbits < width) break;  // the data ran out without an end code
    int code = int(bits & ((1u << width) - 1));
    bits >>= width;
    nbits -= width;
    if (code == clear) {
      width = min_size + 1;
      next = end + 1;
      prev = -1;
      continue;
    }
    if (code == end) break;
    // A code equal to next is legal only after another code, as it names the entry about to be
    // made from that one.
    if (code > next || (code == next && prev < 0)) return false;  // past the table
    if (prev >= 0 && next < kMaxCodes) {
      prefix[size_t(next)] = uint16_t(prev);
      first[size_t(next)] = first[size_t(prev)];
      // When the code is the entry being made, its last byte is the previous string's first.
      // Pixels 7 7 7 arrive as codes 7 and 258: at 258 the entry becomes 7 followed by 7.
      suffix[size_t(next)] = code == next ? first[size_t(prev)] : first[size_t(code)];
      ++next;
      // Adding entry 511 makes next 512, so the following code is read with 10 bits. At 12 bits
      // the width stays, and a full table goes on being used until a clear code.
      if (next == (1 << width) && width < 12) ++width;
    }
    // The code's string, last byte first.
    size_t depth = 0;
    for (int c = code;; c = prefix[size_t(c)]) {
      stack[depth++] = suffix[size_t(c)];
      if (c < clear) break;
    }
    // Tested before copying, so n never passes out.size() and the subtraction cannot wrap.
    if (out.size() - n < depth) return false;  // more than the frame holds
    while (depth > 0) out[n++] = stack[--depth];
    prev = code;
  }
  if (!ended) r.skip_blocks();
  return r.ok && n == out.size();
}

// Interlaced rows (every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1) in
// row order.
void deinterlace(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height) {
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  // Counts the stored rows across all four passes. With height 10 they go to rows 0 8, 4, 2 6,
  // then 1 3 5 7 9.
  size_t row = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t y = kStart[pass]; y < height; y += kStep[pass], ++row)
      std::memcpy(&out[size_t(y) * size_t(width)], &in[row * size_t(width)], size_t(width));
}

// Codes of varying width into sub-blocks of at most 254 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t> &out) : out_(out) {}
  void put(int code, int width) {
    // Codes are packed from the lowest bit up. Code 256 in 9 bits writes byte 0 and leaves one bit
    // set; code 5 in 9 bits then makes 11, written as the next byte, with two bits left over.
    bits_ |= uint32_t(code) << nbits_;
    nbits_ += width;
    while (nbits_ >= 8) {
      byte(uint8_t(bits_));
      bits_ >>= 8;
      nbits_ -= 8;
    }
  }
  // Must be the last call: it pads the final byte with zero bits, writes the partial block and
  // adds the zero length that ends the sub-blocks.
  void finish() {
    if (nbits_ > 0) byte(uint8_t(bits_));
    flush();
    out_.push_back(0);
  }

 private:
  void byte(uint8_t b) {
    block_[count_++] = b;
    if (count_ == 254) flush();
  }
  void flush() {
    // An empty block must not be written, since its zero length would read as the end of the data.
    if (count_ == 0) return;
    out_.push_back(uint8_t(count_));
    out_.insert(out_.end(), block_, block_ + count_);
    count_ = 0;
  }
  std::vector<uint8_t> &out_;
  uint32_t bits_ = 0;
  int nbits_ = 0;
  uint8_t block_[254];
  int count_ = 0;
};

void put_word(std::vector<uint8_t> &out, int32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

// Checks only the structure up to the descriptor; the pixel data may still prove bad when
// decompressed.
bool gif_info(std::span<const uint8_t> data, GifInfo *out) {
  Reader r{data};
  Header h;
  Image im;
  if (!read_header(r, &h) || !read_image(r, h, &im)) return false;
  out->colours = 1 << im.bits;
  out->width = im.width;
  out->height = im.height;
  return true;
}

std::vector<uint8_t> gif_compress(std::span<const int32_t> palette, std::span<const uint8_t> pixels, int32_t width,
                                  int32_t height) {
  std::vector<uint8_t> out;
  if (palette.empty() || width < 1 || width > 65535 || height < 1 || height > 65535 ||
      pixels.size() / size_t(width) < size_t(height))
    return out;
  const size_t count = size_t(width) * size_t(height);
  out.reserve(800 + count / 2);
  out.insert(out.end(), {'G', 'I', 'F', '8', '7', 'a'});
  put_word(out, width);
  put_word(out, height);
  // The top bit announces a global table and the low three bits, 7, give it 256 entries, as
  // read_header takes them.
  out.insert(out.end(), {0xE7, 0, 0});
  for (size_t i = 0; i < 256; ++i) {
    uint32_t c = uint32_t(palette[i % palette.size()]);
    out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  }
  out.push_back(',');
  put_word(out, 0);
  put_word(out, 0);
  put_word(out, width);
  put_word(out, height);
  out.push_back(0);
  out.push_back(8);

  // The string table: a code and its key (prefix code and byte) per open-addressed slot.
  constexpr int kClear = 256, kEnd = 257;
  std::vector<int32_t> keys(kHashSize, -1);
  std::vector<uint16_t> codes(kHashSize);
  CodeWriter w(out);
  int width_bits = 9, next = kEnd + 1;
  w.put(kClear, width_bits);
  // ent is the code of the longest string matched so far and not yet written; it is put out only
  // when the next pixel does not extend it.
  int ent = pixels[0];
  for (size_t i = 1; i < count; ++i) {
    const int c = pixels[i];
    // For c = 3 and ent = 258 the key is 12546 and the slot 306; a collision steps back by 4697
    // and wraps to slot 612.
    const int32_t key = (int32_t(c) << 12) | ent;
    int slot = (c << 4) ^ ent;
    // Slot 0 needs its own step, as kHashSize - 0 would wrap back to slot 0 for ever.
    const int step = slot == 0 ? 1 : kHashSize - slot;
    while (keys[size_t(slot)] >= 0 && keys[size_t(slot)] != key) {
      slot -= step;
      if (slot < 0) slot += kHashSize;
    }
    if (keys[size_t(slot)] == key) {
      ent = codes[size_t(slot)];
      continue;
    }
    w.put(ent, width_bits);
    // Tested before the new string is added because the reader makes each entry one code later; at
    // this point its next equals this one.
    if (next > (1 << width_bits) - 1 && width_bits < 12) ++width_bits;
    ent = c;
    if (next < kMaxCodes) {
      keys[size_t(slot)] = key;
      codes[size_t(slot)] = uint16_t(next++);
    } else {
      // The clear code goes out at the old width, before the reset. ent already holds the current
      // pixel, which opens the first string of the new table.
      w.put(kClear, width_bits);
      std::fill(keys.begin(), keys.end(), -1);
      next = kEnd + 1;
      width_bits = 9;
    }
  }
  w.put(ent, width_bits);
  // The reader widens after the last string too, so the end code must follow the same rule.
  if (next > (1 << width_bits) - 1 && width_bits < 12) ++width_bits;
  w.put(kEnd, width_bits);
  w.finish();
  out.push_back(';');
  return out;
}

bool gif_decompress(std::span<const uint8_t> data, std::span<int32_t> palette, std::span<uint8_t> pixels,
                    GifInfo *out) {
  Reader r{data};
  Header h;
  Image im;
  if (!read_header(r, &h) || !read_image(r, h, &im)) return false;
  const size_t count = size_t(im.width) * size_t(im.height);
  const size_t entries = size_t(1) << im.bits;
  // Refused before anything is allocated, so the claimed size is bounded by the caller's buffer.
  if (count > pixels.size() || (im.table_at != 0 && entries > palette.size())) return false;
  // Decoding goes to a separate buffer so that a failure halfway leaves the caller's pixels and
  // palette untouched.
  std::vector<uint8_t> decoded(count);
  if (!decode_lzw(r, decoded)) return false;
  // An empty image must not reach deinterlace, which would index rows that do not exist when only
  // the width is 0.
  if (im.interlaced && count > 0) {
    deinterlace(decoded, pixels, im.width, im.height);
  } else {
    std::copy(decoded.begin(), decoded.end(), pixels.begin());
  }
  if (im.table_at != 0)
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t *p = &data[im.table_at + 3 * i];
      palette[i] = int32_t((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
    }
  if (out) *out = {int32_t(entries), im.width, im.height};
  return true;
}
