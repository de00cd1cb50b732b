// The token string: appends, checked reads, the byte-order conversion and the dump.
#include "sql/core/sql_token_string.h"

#include <bit>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/al_num.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

namespace {

struct TokenName {
  int32_t code;
  const char *name;
};
// Each SQLNWT_TOKEN entry of the included list becomes one pair here; the two adjacent string
// literals join, so the stored text is the entry's name with SQLNWT in front.
constexpr TokenName kNames[] = {
#define SQLNWT_TOKEN(code, name) {code, "SQLNWT" #name},
#include "sql/core/sql_nwt_tokens.inc"
};

// The engine's small enumerations and their tokens.
struct Mapping {
  int32_t value;
  int32_t token;
};
// These pairs are read both ways, by value when appending and by token when reading. Value type
// 512 has a name in sql_text.cpp but no token here, so AppendValueType stops the engine for it.
constexpr Mapping kValueTypes[] = {{1, SQLNWTTypeInteger},  {2, SQLNWTTypeString},          {4, SQLNWTTypeReal},
                                   {8, SQLNWTTypeDate},     {16, SQLNWTTypeTimeStamp},      {32, SQLNWTTypeIntervalDays},
                                   {64, SQLNWTTypeIntervalSeconds}, {256, SQLNWTTypeRaw}};
constexpr Mapping kJoinTypes[] = {
    {0, SQLNWTJoinTypeInner}, {1, SQLNWTJoinTypeLeft}, {2, SQLNWTJoinTypeRight}, {3, SQLNWTJoinTypeFull}};
constexpr Mapping kDateTimeFields[] = {{0, SQLNWTDateTimeYear},   {1, SQLNWTDateTimeMonth},
                                       {2, SQLNWTDateTimeDay},    {3, SQLNWTDateTimeHour},
                                       {4, SQLNWTDateTimeMinute}, {5, SQLNWTDateTimeSecond}};

// Null means the table has no such value. The appenders treat that as an internal error, while
// ReadMapped, which searches by token, treats a miss as bad input and throws.
template <size_t N>
const Mapping *ByValue(const Mapping (&table)[N], int32_t value) {
  for (const Mapping &m : table)
    if (m.value == value) return &m;
  return nullptr;
}
template <size_t N>
const Mapping *ByToken(const Mapping (&table)[N], int32_t token) {
  for (const Mapping &m : table)
    if (m.token == token) return &m;
  return nullptr;
}

// Indexed by the type byte, like the sizes below. Type bytes start at 1, so entry 0 only fills the
// place; a new type needs an entry in both tables.
const char *const kTypeNames[] = {nullptr,       "SQLNWTbs1",    "SQLNWTbs2",    "SQLNWTbs4",
                                  "SQLNWTbs8",   "SQLNWTdouble", "SQLNWTmemory", "SQLNWTtoken"};
// Value bytes of the fixed-size types (memory: its count).
constexpr int kValueBytes[] = {0, 1, 2, 4, 8, 8, 2, 2};

// The position is the offset of the token's type byte in the stream, not that of the byte where
// the check failed.
[[noreturn]] void Refuse(const char *what, int32_t position) {
  char text[160];
  std::snprintf(text, sizeof text, "Token string: %s at offset %d", what, int(position));
  throw SQLExUnknownNetWorkToken(text);
}

// The first letter of `what` picks the unit: "value" is counted in bytes, "list" in entries.
// Another word starting with v would be reported in bytes too.
[[noreturn]] void OverLimit(const char *what, size_t n) {
  char text[160];
  std::snprintf(text, sizeof text, "Token string: a %s of %zu %s exceeds the limit of %zu", what, n,
                *what == 'v' ? "bytes" : "entries", SQL_NWT_MEMORY_MAX);
  throw SQLExDEStringDataRightTruncation(text);
}

// The bytes of a number, least significant first: a copy on a machine of that order.
uint64_t Little(const uint8_t *p, int n) {
  // The result is unsigned and zero above the n bytes, so the sign comes from the caller's cast:
  // bytes FE FF give 0xFFFE, which ReadBs2 turns into -2.
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, size_t(n));
    return v;
  }
  // Starts at the most significant byte: for 34 12, v is first 0x12 and then 0x1234.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

const char *SQLNWTTokenName(int32_t code) {
  for (const TokenName &n : kNames)
    if (n.code == code) return n.name;
  return nullptr;
}

SQLTokenString::SQLTokenString() { data_.reserve(20); }

SQLTokenString::SQLTokenString(const void *bytes, int32_t n) {
  const auto *p = static_cast<const uint8_t *>(bytes);
  data_.assign(p, p + (n > 0 ? n : 0));
}

void SQLTokenString::Clear() {
  data_.clear();
  read_ = 0;
}

// The read position is left as it is, unlike in Clear, so a string that was already read goes on
// at its old offset in the new bytes. `bytes` must not point into this string's own data, and a
// negative n counts as 0.
void SQLTokenString::SetContents(const void *bytes, int32_t n) {
  const auto *p = static_cast<const uint8_t *>(bytes);
  data_.assign(p, p + (n > 0 ? n : 0));
}

// Growing adds zero bytes. Zero is not a valid type byte, so the readers refuse the added part
// until real tokens are written over it.
void SQLTokenString::SetLength(int32_t n) { data_.resize(size_t(n > 0 ? n : 0)); }

int SQLTokenString::PeekTokenType() const {
  if (read_ < 0 || read_ >= Length()) Refuse("no token", read_);
  return data_[size_t(read_)];
}

// Writes the type byte and then the low n bytes of v, least significant first on any machine:
// AppendBs4(258) gives the type byte and 02 01 00 00.
void SQLTokenString::Put(uint8_t type, uint64_t v, int n) {
  data_.push_back(type);
  for (int i = 0; i < n; ++i, v >>= 8) data_.push_back(uint8_t(v));
}

void SQLTokenString::AppendBs1(int8_t v) { Put(SQLNWTbs1, uint8_t(v), 1); }
// A bool has no type of its own; in the stream it is a bs1 of 0 or 1, and the reader must know
// which of the two to ask for.
void SQLTokenString::AppendBool(bool b) { Put(SQLNWTbs1, b ? 1 : 0, 1); }
void SQLTokenString::AppendBs2(int16_t v) { Put(SQLNWTbs2, uint16_t(v), 2); }
void SQLTokenString::AppendBs4(int32_t v) { Put(SQLNWTbs4, uint32_t(v), 4); }
void SQLTokenString::AppendBs8(int64_t v) { Put(SQLNWTbs8, uint64_t(v), 8); }
// Only 16 bits of the code are kept, and ReadToken extends the sign, so a code must fit in int16_t
// to come back unchanged: 40000 would be read as -25536.
void SQLTokenString::AppendToken(int32_t code) { Put(SQLNWTtoken, uint16_t(code), 2); }

void SQLTokenString::AppendDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Put(SQLNWTdouble, bits, 8);
}

// The limit is checked before anything is written, so a refused value leaves the string unchanged.
// With n 0 only the header is written and `bytes` is not read. `bytes` must not point into this
// string, as Put may reallocate the data before the copy.
void SQLTokenString::AppendMemory(const void *bytes, size_t n) {
  if (n > SQL_NWT_MEMORY_MAX) OverLimit("value", n);
  Put(SQLNWTmemory, n, 2);
  const auto *p = static_cast<const uint8_t *>(bytes);
  if (n) data_.insert(data_.end(), p, p + n);
}

// The new bytes are zero and carry no header; the caller has to write whole tokens into them. The
// pointer holds only until the string next grows or is assigned.
uint8_t *SQLTokenString::Extend(size_t n) {
  const size_t at = data_.size();
  data_.resize(at + n);
  return data_.data() + at;
}

// One type byte, two count bytes and the value: 5 bytes take 8.
size_t SQLTokenString::MemoryTokenSize(size_t n) {
  if (n > SQL_NWT_MEMORY_MAX) OverLimit("value", n);
  return 3 + n;
}


void SQLTokenString::AppendCount(size_t n) {
  if (n > SQL_NWT_MEMORY_MAX) OverLimit("list", n);
  Put(SQLNWTbs2, n, 2);
}

// The lookup result is used right after the check, which relies on SQLInternalError not returning.
void SQLTokenString::AppendValueType(int32_t type) {
  const Mapping *m = ByValue(kValueTypes, type);
  if (!m) SQLInternalError(__FILE__, __LINE__, "Unexpected type %d", int(type));
  AppendToken(m->token);
}

void SQLTokenString::AppendJoinType(int32_t join_type) {
  const Mapping *m = ByValue(kJoinTypes, join_type);
  if (!m) SQLInternalError(__FILE__, __LINE__, "Unexpected join type %d", int(join_type));
  AppendToken(m->token);
}

void SQLTokenString::AppendDateTimeField(int32_t field) {
  const Mapping *m = ByValue(kDateTimeFields, field);
  if (!m) SQLInternalError(__FILE__, __LINE__, "Unexpected date time field %d", int(field));
  AppendToken(m->token);
}

void SQLTokenString::Append(const SQLTokenString &other) {
  data_.insert(data_.end(), other.data_.begin(), other.data_.end());
}

// The read position and any offsets the caller kept for PutBs2At or PutBs4At are not adjusted; the
// tokens they named now lie further on by the length of `other`. `other` must be a different
// string.
void SQLTokenString::Prepend(const SQLTokenString &other) {
  data_.insert(data_.begin(), other.data_.begin(), other.data_.end());
}

// Returns the first value byte, after checking that the whole token fits and has the type. The sum
// is done in 64 bits so that a large position cannot overflow. With 5 bytes of data, a bs4 at 0
// fits (0 + 1 + 4 = 5) and one at 1 does not.
const uint8_t *SQLTokenString::At(int32_t position, uint8_t type, int n) const {
  if (position < 0 || int64_t(position) + 1 + n > Length()) return nullptr;
  if (data_[size_t(position)] != type) return nullptr;
  return data_.data() + position + 1;
}

// Overwrites the value in place. The position is that of the type byte, and the length stays the
// same, so later offsets remain valid.
void SQLTokenString::PutBs2At(int32_t position, int16_t v) {
  if (!At(position, SQLNWTbs2, 2)) SQLInternalError(__FILE__, __LINE__, "No bs2 token at %d", int(position));
  data_[size_t(position) + 1] = uint8_t(uint16_t(v));
  data_[size_t(position) + 2] = uint8_t(uint16_t(v) >> 8);
}

void SQLTokenString::PutBs4At(int32_t position, int32_t v) {
  if (!At(position, SQLNWTbs4, 4)) SQLInternalError(__FILE__, __LINE__, "No bs4 token at %d", int(position));
  for (int i = 0; i < 4; ++i) data_[size_t(position) + 1 + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// The single test covers the normal case; when it fails, the steps after it find out which error
// to report. The read position moves only on success, so a caller that catches the exception still
// stands at the same token.
const uint8_t *SQLTokenString::Take(uint8_t type, int n) {
  if (read_ >= 0 && size_t(read_) + 1 + size_t(n) <= data_.size() && data_[size_t(read_)] == type) {
    const uint8_t *p = data_.data() + read_ + 1;
    read_ += 1 + n;
    return p;
  }
  if (read_ < 0 || read_ >= Length()) Refuse("token missing", read_);
  if (data_[size_t(read_)] != type) {
    char what[96];
    std::snprintf(what, sizeof what, "%s expected, type byte %d found", kTypeNames[type], int(data_[size_t(read_)]));
    Refuse(what, read_);
  }
  const uint8_t *p = At(read_, type, n);
  if (!p) Refuse("token cut off", read_);
  read_ += 1 + n;
  return p;
}

int8_t SQLTokenString::ReadBs1() { return int8_t(*Take(SQLNWTbs1, 1)); }
bool SQLTokenString::ReadBool() { return *Take(SQLNWTbs1, 1) != 0; }
int16_t SQLTokenString::ReadBs2() { return int16_t(Little(Take(SQLNWTbs2, 2), 2)); }
int32_t SQLTokenString::ReadBs4() { return int32_t(uint32_t(Little(Take(SQLNWTbs4, 4), 4))); }
int64_t SQLTokenString::ReadBs8() { return int64_t(Little(Take(SQLNWTbs8, 8), 8)); }
int32_t SQLTokenString::ReadToken() { return int16_t(Little(Take(SQLNWTtoken, 2), 2)); }

double SQLTokenString::ReadDouble() {
  uint64_t bits = Little(Take(SQLNWTdouble, 8), 8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Reads the token and puts the position back. If ReadToken throws, the position has not moved, so
// there is nothing to restore. The position does change for a moment, so another thread must not
// use the string meanwhile.
int32_t SQLTokenString::PeekToken() const {
  SQLTokenString &self = const_cast<SQLTokenString &>(*this);
  int32_t at = read_;
  int32_t code = self.ReadToken();
  self.read_ = at;
  return code;
}

// Hands out a pointer into the string's own data, not a copy: it has no closing NUL and holds only
// until the data changes.
uint16_t SQLTokenString::ReadMemory(const char **bytes) {
  int32_t at = read_;
  uint16_t n = uint16_t(Little(Take(SQLNWTmemory, 2), 2));
  if (int64_t(read_) + n > Length()) {
    // Take has already passed the header, so step back to the type byte to leave the whole token
    // unread.
    read_ = at;
    Refuse("memory block cut off", at);
  }
  *bytes = reinterpret_cast<const char *>(data_.data()) + read_;
  read_ += n;
  return n;
}

namespace {

template <size_t N>
int32_t ReadMapped(SQLTokenString &s, const Mapping (&table)[N]) {
  int32_t at = s.GetReadPos();
  int32_t code = s.ReadToken();
  const Mapping *m = ByToken(table, code);
  if (!m) {
    // The token was read but has no entry in this table; going back lets the caller try it as
    // something else.
    s.SetReadPos(at);
    char text[64];
    std::snprintf(text, sizeof text, "Unexpected token %d", int(code));
    throw SQLExUnknownNetWorkToken(text);
  }
  return m->value;
}

}  // namespace

int32_t SQLTokenString::ReadValueType() { return ReadMapped(*this, kValueTypes); }

void SQLTokenString::SkipItem() {
  const int type = PeekTokenType();
  if (type == SQLNWTmemory) {
    const char *bytes = nullptr;
    ReadMemory(&bytes);
    return;
  }
  // Must come before the lookup in kValueBytes, which has entries only up to the last type.
  if (type < SQLNWTbs1 || type > SQLNWTtoken) {
    char what[64];
    std::snprintf(what, sizeof what, "Unexpected SQLNWTokenType %d", type);
    Refuse(what, read_);
  }
  Take(uint8_t(type), kValueBytes[type]);
}
int32_t SQLTokenString::ReadJoinType() { return ReadMapped(*this, kJoinTypes); }
int32_t SQLTokenString::ReadDateTimeField() { return ReadMapped(*this, kDateTimeFields); }

// Walks the tokens and converts each value where it lies. Sizes do not change, so offsets and the
// read position stay valid. The bytes inside memory blocks are not touched, only their counts.
void SQLTokenString::ConvertByteOrder(bool swap, int source_format, int target_format, int direction) {
  std::vector<uint8_t> out = data_;  // converted aside: a stream that fails stays as it was
  size_t n = out.size(), at = 0;
  while (at < n) {
    uint8_t type = out[at];
    if (type < 1 || type > 7) {
      char what[64];
      std::snprintf(what, sizeof what, "Unexpected SQLNWTokenType %d", int(type));
      Refuse(what, int32_t(at));
    }
    size_t size = size_t(kValueBytes[type]);
    if (n - at - 1 < size) Refuse("token cut off", int32_t(at));
    uint8_t *v = out.data() + at + 1;
    switch (type) {
      case SQLNWTbs2:
      case SQLNWTtoken:
      case SQLNWTbs4:
      case SQLNWTbs8:
        // Mirrors the value's bytes: 01 02 03 04 becomes 04 03 02 01.
        if (swap)
          for (size_t i = 0; i < size / 2; ++i) std::swap(v[i], v[size - 1 - i]);
        break;
      case SQLNWTdouble:
        // Doubles ignore `swap`; the two formats alone decide whether they are converted.
        if (source_format != target_format) al_convert_double(v, source_format, target_format);
        break;
      case SQLNWTmemory: {
        // The count must be in this machine's order when it is used to find the next token. With
        // direction 0 it arrives swapped, so 00 05 becomes 05 00 and is read as 5; otherwise it is
        // read first and swapped afterwards.
        if (swap && direction == 0) std::swap(v[0], v[1]);
        size_t count = size_t(v[0]) | size_t(v[1]) << 8;  // the converting machine's order
        if (swap && direction != 0) std::swap(v[0], v[1]);
        if (n - at - 3 < count) Refuse("memory block cut off", int32_t(at));
        size += count;
        break;
      }
      default: break;
    }
    at += 1 + size;
  }
  data_.swap(out);
}

// Unlike the readers, this does not throw on malformed data, but shows what it can. The result has
// at least one line, an empty one for an empty string.
std::vector<SQLString> SQLTokenString::DumpLines() const {
  std::vector<SQLString> lines(1);
  char item[96];
  size_t n = data_.size(), at = 0;
  while (at < n) {
    SQLString &line = lines.back();
    uint8_t type = data_[at];
    if (type < 1 || type > 7) {
      std::snprintf(item, sizeof item, "Unimplemented Log(SQLNWTTokenType) %d", int(type));
      line += item;
      lines.emplace_back();
      // The length of an unknown item cannot be known, so only its type byte is skipped and the
      // next byte is tried as a type.
      ++at;
      continue;
    }
    size_t size = size_t(kValueBytes[type]);
    if (n - at - 1 < size) break;  // cut off: nothing of it is shown
    const uint8_t *v = data_.data() + at + 1;
    uint64_t value = Little(v, int(size));
    switch (type) {
      case SQLNWTbs1: std::snprintf(item, sizeof item, "SQLNWTbs1 %d ", int(int8_t(value))); break;
      case SQLNWTbs2: std::snprintf(item, sizeof item, "SQLNWTbs2 %d ", int(int16_t(value))); break;
      case SQLNWTbs4: std::snprintf(item, sizeof item, "SQLNWTbs4 %d ", int(int32_t(uint32_t(value)))); break;
      case SQLNWTbs8: std::snprintf(item, sizeof item, "SQLNWTbs8 %" PRId64 " ", int64_t(value)); break;
      case SQLNWTdouble: {
        double d;
        std::memcpy(&d, &value, 8);
        std::snprintf(item, sizeof item, "SQLNWTdouble %lf ", d);
        break;
      }
      case SQLNWTmemory: {
        if (n - at - 3 < value) {
          // Ends the outer loop; a break would only leave the switch and add the previous item's
          // text again.
          at = n;
          continue;
        }
        std::snprintf(item, sizeof item, "SQLNWTmemory %u '", unsigned(value));
        line += item;
        for (size_t i = 0; i < value; ++i) {
          // Unsigned, because isprint is undefined for negative values other than EOF. Backslashes
          // are doubled so that a literal one cannot be taken for the start of a \x escape.
          unsigned char c = v[2 + i];
          if (c == '\\') line += "\\\\";
          else if (std::isprint(c)) line += char(c);
          else std::snprintf(item, sizeof item, "\\x%02x", unsigned(c)), line += item;
        }
        line += "' ";
        at += 3 + value;
        continue;
      }
      case SQLNWTtoken: {
        const char *name = SQLNWTTokenName(int16_t(value));
        if (name) {
          std::snprintf(item, sizeof item, "SQLNWTtoken %s ", name);
        } else {
          std::snprintf(item, sizeof item, "SQLNWTtoken Unimplemented Log(SQLNWTToken) %d", int(int16_t(value)));
          line += item;
          lines.emplace_back();
          at += 3;
          continue;
        }
        break;
      }
      default: break;
    }
    line += item;
    at += 1 + size;
  }
  // An unknown item at the very end has opened a line that nothing followed.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

void SQLTokenString::Log() const {
  SQLTrace &trace = SQLTrace::Instance();
  // Checked first so that the dump is not built when tracing is off.
  if (trace.Flags() == 0) return;
  for (const SQLString &line : DumpLines()) (trace << line).EndLine();
}
