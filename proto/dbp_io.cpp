// The field reader and writer of the driver-protocol codec (dbp_io.h): every read is bounded and
// checked for the end of the stream, so a lost peer never decodes as values.
#include "proto/dbp_io.h"

#include <algorithm>
#include <cstdint>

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

// take's other cases: a stopped reader, nothing to take, or a read that came up short.
bool Reader::take_short(void *dst, size_t n) {
  if (!stopped_ && n == 0) return true;
  std::memset(dst, 0, n);
  fail(DBP_END);
  return false;
}

namespace {
constexpr uint32_t kPiece = 64 * 1024;
// Room taken at once for a count up to this size (a longer one grows as its bytes arrive, so a
// false count cannot take much memory before the stream ends).
constexpr uint32_t kReserveMax = 16 * 1024 * 1024;
}

template <class Buf>
void Reader::pieces(Buf *dst, uint32_t n) {
  // All of it in the stream's buffer: copied once, with no zero-filling first.
  if (!stopped_ && n > 0 && uint32_t(sbuffered(in_)) >= n) {
    dst->assign(in_->ptr, in_->ptr + n);
    sconsume(in_, int32_t(n));
    return;
  }
  piece_by_piece(dst, n);
}

template <class Buf>
[[gnu::noinline]] void Reader::piece_by_piece(Buf *dst, uint32_t n) {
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

size_t Reader::buffered_text(size_t max) const {
  size_t have = size_t(sbuffered(in_));
  if (have == 0) return SIZE_MAX;
  const void *end = std::memchr(in_->ptr, 0, std::min(have, max + 1));
  return end ? size_t(static_cast<const unsigned char *>(end) - in_->ptr) : SIZE_MAX;
}

bool Reader::text(char *buf, int max, bool cut) {
  if (!stopped_) {
    size_t len = buffered_text(size_t(max));
    if (len != SIZE_MAX) {
      std::memcpy(buf, in_->ptr, len);
      std::memset(buf + len, 0, size_t(max) + 1 - len);
      sconsume(in_, int32_t(len + 1));
      return len > 0;
    }
  }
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
  size_t len = buffered_text(size_t(max));
  if (len != SIZE_MAX) {
    dst->assign(reinterpret_cast<const char *>(in_->ptr), len);
    sconsume(in_, int32_t(len + 1));
    return len > 0;
  }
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
