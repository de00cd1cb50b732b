// SQLTokenString: the binary token stream in which the shell hands queries, parameters and
// statement control to a driver and the driver answers; the only code that writes and reads its
// tokens. A stream is a plain concatenation of tokens, each a type byte and its value, every
// multi-byte value little-endian as the shell writes it. The drivers read the same format.
//
// Reads check: a token whose type byte is not the one asked for, a value that runs past the end
// of the stream or a code outside a mapping throws SQLExUnknownNetWorkToken (QP511, native 511)
// and leaves the read position where it was, so bad input from the other end of a connection is
// an error of the call that reads it.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sql/core/sql_string.h"

// The type bytes.
enum SQLNWTTokenType : uint8_t {
  SQLNWTbs1 = 1,     // signed 8-bit; booleans 0 or 1
  SQLNWTbs2 = 2,     // signed 16-bit
  SQLNWTbs4 = 3,     // 32-bit
  SQLNWTbs8 = 4,     // 64-bit
  SQLNWTdouble = 5,  // IEEE 754 double as the writer keeps it
  SQLNWTmemory = 6,  // unsigned 16-bit count, then that many bytes
  SQLNWTtoken = 7,   // a 16-bit code of the vocabulary
};

// The vocabulary of token codes (sql/core/sql_nwt_tokens.inc).
enum SQLNWTToken : int32_t {
#define SQLNWT_TOKEN(code, name) SQLNWT##name = code,
#include "sql/core/sql_nwt_tokens.inc"
  SQLNWTArrayHeader = 110,  // a bound array value: bs2 count, then its elements
};

// "SQLNWT<name>" of a code of the vocabulary, or null (110 and codes not in it).
const char *SQLNWTTokenName(int32_t code);

// The most bytes a memory token holds.
inline constexpr size_t SQL_NWT_MEMORY_MAX = 65535;

class SQLTokenString {
 public:
  SQLTokenString();  // empty, room for 20 bytes
  SQLTokenString(const void *bytes, int32_t n);

  void Clear();  // length and read position 0
  const uint8_t *GetBuffer() const { return data_.data(); }
  int32_t Length() const { return int32_t(data_.size()); }
  // The n bytes at the start; the read position stays.
  void SetContents(const void *bytes, int32_t n);
  int32_t GetReadPos() const { return read_; }
  void SetReadPos(int32_t p) { read_ = p; }
  void SetLength(int32_t n);  // cuts, or pads with zero bytes
  bool AtEnd() const { return read_ >= Length(); }
  // The type byte at the read position (QP511 at the end).
  int PeekTokenType() const;

  void AppendBs1(int8_t v);
  void AppendBool(bool b);
  void AppendBs2(int16_t v);
  void AppendBs4(int32_t v);
  void AppendBs8(int64_t v);
  void AppendDouble(double d);
  void AppendToken(int32_t code);
  // n bytes as a memory token; above SQL_NWT_MEMORY_MAX throws SQLExDEStringDataRightTruncation
  // (22001, native 307) before anything is written.
  void AppendMemory(const void *bytes, size_t n);
  // A row of tokens laid at once, one growth of the string for all of them: Extend gives n more
  // bytes at the end (zero) and the writers fill them, each returning the byte after its token.
  // MemoryTokenSize is a memory token's size, with AppendMemory's check of n.
  uint8_t *Extend(size_t n);
  static constexpr size_t kBs4TokenSize = 5, kBs8TokenSize = 9, kDoubleTokenSize = 9;
  static size_t MemoryTokenSize(size_t n);
  // (Inline: a row set writes one for each value of each row.)
  static uint8_t *WriteBs4(uint8_t *at, int32_t v) { return WriteNumber(at, SQLNWTbs4, uint32_t(v), 4); }
  static uint8_t *WriteBs8(uint8_t *at, int64_t v) { return WriteNumber(at, SQLNWTbs8, uint64_t(v), 8); }
  static uint8_t *WriteDouble(uint8_t *at, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return WriteNumber(at, SQLNWTdouble, bits, 8);
  }
  static uint8_t *WriteMemory(uint8_t *at, const void *bytes, size_t n) {
    at = WriteNumber(at, SQLNWTmemory, n, 2);
    if (n) std::memcpy(at, bytes, n);
    return at + n;
  }
  // The count of a list as a bs2 token (0 to 65535; a count above reads back negative as a bs2).
  // Above SQL_NWT_MEMORY_MAX throws SQLExDEStringDataRightTruncation naming the limit, before
  // anything is written.
  void AppendCount(size_t n);
  // The tokens of an engine value type (1 INTEGER ... 256 RAW; not ARRAY or ML STRING), join type
  // (0-3) and datetime field (0-5); any other value is the engine's own fault and stops it.
  void AppendValueType(int32_t type);
  void AppendJoinType(int32_t join_type);
  void AppendDateTimeField(int32_t field);
  void Append(const SQLTokenString &other);   // other's bytes as they are
  void Prepend(const SQLTokenString &other);  // other's bytes in front; the read position stays
  // Overwrite the value of a bs2 or bs4 token that begins at a byte position.
  void PutBs2At(int32_t position, int16_t v);
  void PutBs4At(int32_t position, int32_t v);

  int8_t ReadBs1();
  bool ReadBool();
  int16_t ReadBs2();
  int32_t ReadBs4();
  int64_t ReadBs8();
  double ReadDouble();
  int32_t ReadToken();  // the code, sign-extended
  int32_t PeekToken() const;
  // The count of a memory token and, in *bytes, its first byte inside the buffer (valid until
  // the token string changes).
  uint16_t ReadMemory(const char **bytes);
  // The reverse mappings of the appends above; another code throws QP511 "Unexpected token %d".
  int32_t ReadValueType();
  int32_t ReadJoinType();
  int32_t ReadDateTimeField();
  // Steps over the item at the read position, whatever its type; QP511 ("Unexpected
  // SQLNWTokenType <n>", a missing or cut item as the reads say it) leaves the position.
  void SkipItem();

  // The receiving side's conversion of the whole stream to its own byte order (swap) and float
  // format (codes of al_convert_double); direction 0 for a stream received, 1 for one about to be
  // sent (the order in which memory counts are read). A stream that does not walk to its end
  // (a type byte outside 1-7, a token cut off) throws QP511 and stays as it was.
  void ConvertByteOrder(bool swap, int source_format, int target_format, int direction);

  // The dump, on the SQL trace while its mask is not 0, ending the line.
  void Log() const;
  // The dump's text: its lines (an unknown code or type byte ends one).
  std::vector<SQLString> DumpLines() const;

 private:
  // A token's type byte and value bytes, least significant first, from `at` on: the byte after it.
  static uint8_t *WriteNumber(uint8_t *at, uint8_t type, uint64_t v, int n) {
    at[0] = type;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at + 1, &v, size_t(n));
    } else {
      for (int i = 0; i < n; ++i, v >>= 8) at[1 + i] = uint8_t(v);
    }
    return at + 1 + n;
  }
  void Put(uint8_t type, uint64_t v, int n);
  // The n value bytes of a token of `type` at the read position, which moves past them.
  const uint8_t *Take(uint8_t type, int n);
  const uint8_t *At(int32_t position, uint8_t type, int n) const;

  std::vector<uint8_t> data_;
  int32_t read_ = 0;
};
