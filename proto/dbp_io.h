// Private to the driver-protocol codec: the field reader and writer every message is built from.
// A reader keeps the worst thing it met: an ended stream or a count it cannot follow stops it
// (every later field reads as nothing), an over-long text or an unusable column is noted and
// reading goes on, so the message is consumed whole and the stream stays in step.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/strm.h"
#include "proto/dbp_wire.h"

namespace dbp {

class Reader {
 public:
  explicit Reader(STRM *in) : in_(in) {}
  bool ok() const { return !stopped_; }
  // The reader's DbpResult.
  int result() const;
  // Stops the reader: DBP_BAD (a count or length it cannot follow) or DBP_END.
  void fail(int result);
  void corrupt() { corrupt_ = true; }

  // The fixed-width fields, big-endian.
  uint8_t u8() {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
  uint16_t u16() {
    uint8_t b[2];
    take(b, 2);
    return uint16_t(b[0] << 8 | b[1]);
  }
  int32_t i32() {
    uint8_t b[4];
    take(b, 4);
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
  }
  uint32_t u32() { return uint32_t(i32()); }
  // n raw bytes into dst (zero-filled when the stream ends).
  void bytes(void *dst, size_t n) { take(dst, n); }
  // n raw bytes appended to a vector, in pieces, so memory follows the data that arrives.
  void bytes(std::vector<uint8_t> *dst, uint32_t n);
  void bytes(std::string *dst, uint32_t n);
  // A text of at most max characters into buf (max + 1 bytes, zero-filled): longer is noted as
  // too long and leaves buf empty. With cut, a longer text is cut at max instead. True when the
  // text on the wire was not empty (lists that an empty text ends test this, not the field).
  bool text(char *buf, int max, bool cut = false);
  bool text(std::string *dst, int max);
  // The 8-byte table name of the missing-table and update entries, and a missing-table list of
  // i32 n entries (n at most DBP_MISSING_MAX).
  void name8(char *buf9);
  void missing_list(std::vector<DbpMissingTable> *list);
  void store_image(DbpStoreImage *image);

 private:
  // n bytes into dst; false (dst zero-filled, the reader stopped) when they are not all there.
  bool take(void *dst, size_t n) {
    if (!stopped_ && n > 0 && sread(in_, dst, int32_t(n)) == int32_t(n)) return true;
    return take_short(dst, n);
  }
  bool take_short(void *dst, size_t n);
  // The length of a text of at most max characters whose end the stream's buffer holds, or
  // SIZE_MAX when it must be read byte by byte (not all there, or longer than max).
  size_t buffered_text(size_t max) const;
  template <class Buf>
  void pieces(Buf *dst, uint32_t n);
  template <class Buf>
  void piece_by_piece(Buf *dst, uint32_t n);
  STRM *in_;
  bool stopped_ = false;
  int stop_result_ = DBP_OK;
  bool too_long_ = false;
  bool corrupt_ = false;
};

class Writer {
 public:
  explicit Writer(STRM *out) : out_(out) {}
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    bytes(b, 2);
  }
  void i32(int32_t v) {
    uint32_t u = uint32_t(v);
    uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
    bytes(b, 4);
  }
  void u32(uint32_t v) { i32(int32_t(v)); }
  void bytes(const void *src, size_t n) {
    if (!failed_ && n > 0 && swrite(out_, src, int32_t(n)) != int32_t(n)) failed_ = true;
  }
  void text(const char *s);
  void text(const std::string &s) { text(s.c_str()); }
  void name8(const char *name);  // 8 bytes, zero-padded
  void missing_entry(const DbpMissingTable &m);
  void store_image(const DbpStoreImage &image);
  // DBP_OK, or DBP_END when a write failed.
  int result() const { return failed_ ? DBP_END : DBP_OK; }

 private:
  STRM *out_;
  bool failed_ = false;
};

// Bound checks of the writers.
inline bool fits(const char *s, int max) { return strnlen(s, size_t(max) + 1) <= size_t(max); }
inline bool fits(const std::string &s, int max) {
  return s.size() <= size_t(max) && s.find('\0') == std::string::npos;
}
bool missing_fits(const std::vector<DbpMissingTable> &list);
// The checks of the body writers (dbp_bodies.h), run before anything is written.
int check_compnr_body(const DbpCompnrMap &map);
int check_permission_body(const DbpPermissions &perms);
int check_auditcols_body(const DbpAuditCols &cols);

}  // namespace dbp
