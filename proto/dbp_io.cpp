// The field reader and writer of the driver-protocol codec (dbp_io.h): every read is bounded and
// checked for the end of the stream, so a lost peer never decodes as values.
#include "proto/dbp_io.h"

#include <algorithm>

#include "base/strm.h"

namespace dbp {

int Reader::result() const {
  if (stopped_) return stop_result_;
  if (corrupt_) return DBP_CORRUPT;
  return too_long_ ? DBP_TOO_LONG : DBP_OK;
}

void Reader::fail(int result) {
  if (stopped_) return;
  stopped_ = true;
  stop_result_ = result;
}

bool Reader::take(void *dst, size_t n) {
  if (stopped_) {
    std::memset(dst, 0, n);
    return false;
  }
  if (n == 0) return true;
  int32_t got = sread(in_, dst, int32_t(n));
  if (got != int32_t(n)) {
    std::memset(dst, 0, n);
    fail(DBP_END);
    return false;
  }
  return true;
}

uint8_t Reader::u8() {
  uint8_t b = 0;
  take(&b, 1);
  return b;
}

uint16_t Reader::u16() {
  uint8_t b[2];
  take(b, 2);
  return uint16_t(b[0] << 8 | b[1]);
}

int32_t Reader::i32() {
  uint8_t b[4];
  take(b, 4);
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

void Reader::bytes(void *dst, size_t n) { take(dst, n); }

namespace {
constexpr uint32_t kPiece = 64 * 1024;
// Room taken at once for a count up to this size (a longer one grows as its bytes arrive, so a
// false count cannot take much memory before the stream ends).
constexpr uint32_t kReserveMax = 16 * 1024 * 1024;
}

template <class Buf>
void Reader::pieces(Buf *dst, uint32_t n) {
  dst->clear();
  if (!stopped_) dst->reserve(std::min(n, kReserveMax));
  for (uint32_t done = 0; done < n && !stopped_;) {
    uint32_t piece = std::min(kPiece, n - done);
    dst->resize(done + piece);
    if (!take(dst->data() + done, piece)) break;
    done += piece;
  }
  if (stopped_) dst->clear();
}

void Reader::bytes(std::vector<uint8_t> *dst, uint32_t n) { pieces(dst, n); }
void Reader::bytes(std::string *dst, uint32_t n) { pieces(dst, n); }

bool Reader::text(char *buf, int max, bool cut) {
  std::memset(buf, 0, size_t(max) + 1);
  if (stopped_) return false;
  int n = 0;
  bool over = false;
  for (;;) {
    int c = sgetc(in_);
    if (c < 0) {
      std::memset(buf, 0, size_t(max) + 1);
      fail(DBP_END);
      return false;
    }
    if (c == 0) break;
    if (n < max)
      buf[n++] = char(c);
    else
      over = true;
  }
  if (over && !cut) {
    std::memset(buf, 0, size_t(max) + 1);
    too_long_ = true;
  }
  return n > 0;
}

bool Reader::text(std::string *dst, int max) {
  dst->clear();
  if (stopped_) return false;
  bool over = false;
  for (;;) {
    int c = sgetc(in_);
    if (c < 0) {
      dst->clear();
      fail(DBP_END);
      return false;
    }
    if (c == 0) break;
    if (dst->size() < size_t(max))
      dst->push_back(char(c));
    else
      over = true;
  }
  bool any = over || !dst->empty();
  if (over) {
    dst->clear();
    too_long_ = true;
  }
  return any;
}

void Reader::name8(char *buf9) {
  take(buf9, DBP_TABLE_MAX);
  buf9[DBP_TABLE_MAX] = 0;
  // What follows the name's end is padding: keep the record as the writer made it.
  size_t len = strnlen(buf9, DBP_TABLE_MAX);
  std::memset(buf9 + len, 0, DBP_TABLE_MAX + 1 - len);
}

void Reader::missing_list(std::vector<DbpMissingTable> *list) {
  list->clear();
  int32_t n = i32();
  if (!ok()) return;
  if (n < 0 || n > DBP_MISSING_MAX) return fail(DBP_BAD);
  for (int32_t i = 0; i < n && ok(); ++i) {
    DbpMissingTable m;
    name8(m.name);
    m.company = u16();
    list->push_back(m);
  }
  if (!ok()) list->clear();
}

void Reader::store_image(DbpStoreImage *image) {
  image->rows = 0;
  image->bytes.clear();
  uint32_t n = u32();
  if (!ok() || n == 0) return;
  if (n > DBP_IMAGE_MAX) return fail(DBP_BAD);
  image->rows = u32();
  bytes(&image->bytes, n);
}

void Writer::bytes(const void *src, size_t n) {
  if (failed_ || n == 0) return;
  if (swrite(out_, src, int32_t(n)) != int32_t(n)) failed_ = true;
}

void Writer::u8(uint8_t v) { bytes(&v, 1); }

void Writer::u16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  bytes(b, 2);
}

void Writer::i32(int32_t v) {
  uint32_t u = uint32_t(v);
  uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  bytes(b, 4);
}

void Writer::text(const char *s) { bytes(s, std::strlen(s) + 1); }

void Writer::name8(const char *name) {
  char b[DBP_TABLE_MAX] = {};
  std::memcpy(b, name, strnlen(name, DBP_TABLE_MAX));
  bytes(b, DBP_TABLE_MAX);
}

void Writer::missing_entry(const DbpMissingTable &m) {
  name8(m.name);
  u16(m.company);
}

void Writer::store_image(const DbpStoreImage &image) {
  if (image.write) {
    if (!failed_ && image.write(out_, image.store) != 0) failed_ = true;
    return;
  }
  u32(uint32_t(image.bytes.size()));
  if (image.bytes.empty()) return;
  u32(image.rows);
  bytes(image.bytes.data(), image.bytes.size());
}

bool missing_fits(const std::vector<DbpMissingTable> &list) { return list.size() <= size_t(DBP_MISSING_MAX); }

}  // namespace dbp
