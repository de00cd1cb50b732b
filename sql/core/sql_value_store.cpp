// The value store (sql/core/sql_value_store.h) and the sum accumulators' addition. Impossible
// types and operators stop the engine; conversions, casts and sums that data can make fail throw,
// leaving the store as it was.
#include "sql/core/sql_value_store.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "base/al_datalang.h"
#include "base/al_date.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "text/codeweave_binding.h"
#include "text/tss_compare.h"
#include "text/tss_error.h"

// A macro, so that __LINE__ is the line of the stop itself. SQLInternalError does not return,
// which is why no return statement follows a use.
#define VS_STOP(...) SQLInternalError("ValueStore\\SQLValueStore", __LINE__, __VA_ARGS__)

// FALSE outweighs UNKNOWN, so it is tested first: FALSE with UNKNOWN gives FALSE, TRUE with
// UNKNOWN gives UNKNOWN.
SQLLogicValue SQLLogicValueAnd(SQLLogicValue a, SQLLogicValue b) {
  if (a == SQL_FALSE || b == SQL_FALSE) return SQL_FALSE;
  if (a == SQL_UNKNOWN || b == SQL_UNKNOWN) return SQL_UNKNOWN;
  return SQL_TRUE;
}

namespace {

constexpr char kUnd[] = "und";

SQLLogicValue Truth(bool b) { return b ? SQL_TRUE : SQL_FALSE; }

SQLLogicValue Negate(SQLLogicValue v) {
  if (v == SQL_TRUE) return SQL_FALSE;
  if (v == SQL_FALSE) return SQL_TRUE;
  // UNKNOWN stays UNKNOWN when negated.
  return v;
}

template <class T> int ThreeWay(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

// Orders by the bytes both values have, as unsigned values, and then by length: 01 02 comes before
// 01 02 00. With no common byte memcmp is skipped, since an empty value may have a null pointer.
int CompareRaw(const char *a, uint32_t la, const char *b, uint32_t lb) {
  uint32_t n = la < lb ? la : lb;
  int c = n ? std::memcmp(a, b, n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return ThreeWay(la, lb);
}

// The text of a failed conversion into TSS text.
[[noreturn]] void ConversionFailed(int32_t result) {
  // Every failure carries the same SQLSTATE and native code; only the text tells the results
  // apart. SetStringFromNative also passes -2 itself for a text above its maximum.
  SQLString text = "Conversion to TSS failed";
  if (result == -1) text += "; Illegal sequence";
  else if (result == -2) text += "; Buffer overflow";
  else if (result == -3) text += "; Replacement character used";
  throw SQLException("22001", 205, text);
}

// Looks at types only, so a NULL needs a rule for its type too. An array passes when each of its
// elements does, and an empty array passes for any target.
bool CastKnown(const SQLValueStore &source, int32_t target) {
  int32_t type = source.GetType();
  if (type == SQL_ARRAY) {
    for (uint32_t i = 0; i < source.GetLength(); ++i)
      if (!CastKnown(source.Element(i), target)) return false;
    return true;
  }
  return type == target || (type == SQL_INTEGER && target == SQL_REAL) ||
         (type == SQL_STRING && target == SQL_ML_STRING);
}

// The names of a cast that has no rule: the first element type that has none.
const SQLValueStore &UncastElement(const SQLValueStore &source, int32_t target) {
  // Descends through nested arrays to the innermost element without a rule. The reference returned
  // points into source, so the error text has to be built before source changes.
  if (source.GetType() == SQL_ARRAY)
    for (uint32_t i = 0; i < source.GetLength(); ++i)
      if (!CastKnown(source.Element(i), target)) return UncastElement(source.Element(i), target);
  return source;
}

const char *TypeName(int32_t type) {
  return type == SQL_ARRAY ? "ARRAY" : type == SQL_UNDEFINED ? "UNDEFINED" : SQLTypeToString(type);
}

}  // namespace

SQLValueStore::SQLValueStore(const SQLValueStore &other) { *this = other; }

SQLValueStore::SQLValueStore(SQLValueStore &&other) noexcept { *this = std::move(other); }

SQLValueStore &SQLValueStore::operator=(const SQLValueStore &other) {
  if (this == &other) return *this;
  // Assign passes on only the mark of a NULL source, not its type, and stops the engine on
  // SQL_UNDEFINED. Both cases are therefore handled here, where the type is taken over as well.
  if (other.type_ == SQL_UNDEFINED || other.IsNull()) {
    SetType(other.type_);
    if (other.type_ == SQL_UNDEFINED) value_ = other.value_;
  } else {
    Assign(other);
  }
  null_ = other.null_;
  return *this;
}

// Takes over the buffer and the elements without copying. The source is left undefined, not NULL
// and without a buffer, so its destructor does not delete the bytes that now belong here.
SQLValueStore &SQLValueStore::operator=(SQLValueStore &&other) noexcept {
  if (this == &other) return *this;
  FreeStorage();
  null_ = other.null_;
  type_ = other.type_;
  value_ = other.value_;
  len_ = other.len_;
  cap_ = other.cap_;
  bytes_ = other.bytes_;
  elements_ = std::move(other.elements_);
  other.bytes_ = nullptr;
  other.len_ = other.cap_ = 0;
  other.type_ = SQL_UNDEFINED;
  other.null_ = 0;
  return *this;
}

SQLValueStore::~SQLValueStore() { FreeStorage(); }

// Releases the buffer and the elements but leaves type_, null_ and value_ alone; callers set
// those. bytes_ must become null, because the next Reserve or the destructor deletes it again.
void SQLValueStore::FreeStorage() {
  delete[] bytes_;
  bytes_ = nullptr;
  len_ = cap_ = 0;
  elements_.clear();
  elements_.shrink_to_fit();
}

void SQLValueStore::ChangeType(int32_t type) {
  // STRING and ML STRING both live in bytes_, so going from one to the other keeps the buffer for
  // reuse. The bytes are not rearranged for the ML header; the setter that changes the type writes
  // them anew.
  bool text_kinds = (type_ == SQL_STRING || type_ == SQL_ML_STRING) && (type == SQL_STRING || type == SQL_ML_STRING);
  if (!text_kinds) FreeStorage();
  type_ = type;
}

// True for a pointer anywhere in the allocated buffer, including the part beyond len_; false when
// there is no buffer.
bool SQLValueStore::Holds(const char *p) const {
  return bytes_ && p >= bytes_ && p < bytes_ + cap_;
}

// Searches nested arrays to any depth, but does not count the store itself. Methods ask this
// before they change type, because that can destroy the elements an operand refers to.
bool SQLValueStore::Contains(const SQLValueStore *store) const {
  for (const SQLValueStore &e : elements_)
    if (&e == store || e.Contains(store)) return true;
  return false;
}

// Allocates exactly need bytes, with no spare room, and carries over only the first keep bytes.
// Growth frees the old buffer, so pointers into it end here. len_ is left to the caller, and need
// must include any header and terminator.
void SQLValueStore::Reserve(uint32_t need, uint32_t keep) {
  if (cap_ >= need) return;
  char *fresh = new char[need];
  if (keep) std::memcpy(fresh, bytes_, keep);
  delete[] bytes_;
  bytes_ = fresh;
  cap_ = need;
}

// For an array this can exceed the length, since SetArray may keep surplus elements. For text it
// counts the terminator and any ML header too.
uint32_t SQLValueStore::GetCapacity() const { return type_ == SQL_ARRAY ? uint32_t(elements_.size()) : cap_; }


void SQLValueStore::SetString(const char *bytes, uint32_t n) {
  Become(SQL_STRING);
  Reserve(n + 1, 0);
  // The ranges may overlap when bytes is a piece of the text held here. Such a piece fits with its
  // terminator, so Reserve has not replaced the buffer under it.
  if (n) std::memmove(bytes_, bytes, n);
  bytes_[n] = '\0';
  len_ = n;
}

void SQLValueStore::SetFilled(char c, uint32_t n) {
  Become(SQL_STRING);
  Reserve(n + 1, 0);
  std::memset(bytes_, c, n);
  bytes_[n] = '\0';
  len_ = n;
}

// For a STRING only: the blanks start at bytes_ + len_, over the old terminator, and a new one is
// written. AppendBlanksML does the same behind a language header.
void SQLValueStore::AppendBlanks(uint32_t n) {
  Reserve(len_ + n + 1, len_);
  std::memset(bytes_ + len_, ' ', n);
  len_ += n;
  bytes_[len_] = '\0';
}

void SQLValueStore::AppendBytes(const char *bytes, uint32_t n) {
  uint32_t header = type_ == SQL_ML_STRING ? kMLHeader : 0;
  // len_ counts the text alone, so the header is added to both the size and the part kept.
  // Appending 3 bytes to an ML STRING of 2 needs 4 + 2 + 3 + 1 = 10 bytes and keeps 6. As growth
  // frees the old buffer, bytes must not point into it.
  Reserve(header + len_ + n + 1, header + len_);
  if (n) std::memcpy(bytes_ + header + len_, bytes, n);
  len_ += n;
  bytes_[header + len_] = '\0';
}

void SQLValueStore::TrimTrailingBlanks() {
  while (len_ > 0 && bytes_[len_ - 1] == ' ') --len_;
  // Trimming only shortens len_ and keeps the capacity; a text of nothing but blanks ends with
  // length 0. A store that never had a buffer has no terminator to move.
  if (bytes_) bytes_[len_] = '\0';
}

// An empty value counts as printable, and the accepted range includes both 0x20 and 0x7F.
bool SQLValueStore::IsPrintable() const {
  for (uint32_t i = 0; i < len_; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes_[i]);
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

void SQLValueStore::ToUpper() {
  // Changes the bytes in place, the last argument choosing upper case (1) or lower case (0). The
  // length test also covers a store without a buffer.
  if (len_) TSSstrncase(bytes_, int(len_), 1);
}

void SQLValueStore::ToLower() {
  if (len_) TSSstrncase(bytes_, int(len_), 0);
}

void SQLValueStore::SetMLString(const char *language, const char *bytes, uint32_t n) {
  char code[3];
  std::memcpy(code, language, 3);  // the source may be this store's own header
  // Writing the header would overwrite the start of a text that lies in this buffer, as when a
  // STRING becomes an ML STRING from its own bytes. The copy lies outside the buffer, so the inner
  // call does not come this way again.
  if (Holds(bytes)) {
    SQLString text(bytes, n);  // a text out of this store's own buffer
    SetMLString(code, text.data(), n);
    return;
  }
  Become(SQL_ML_STRING);
  // The layout is three language letters, a NUL, the text from kMLHeader on and a final NUL. Only
  // the text counts in len_.
  Reserve(n + kMLHeader + 1, 0);
  std::memcpy(bytes_, code, 3);
  bytes_[3] = '\0';
  if (n) std::memcpy(bytes_ + kMLHeader, bytes, n);
  bytes_[kMLHeader + n] = '\0';
  len_ = n;
}

void SQLValueStore::SetMLFilled(char c, uint32_t n) {
  Become(SQL_ML_STRING);
  Reserve(n + kMLHeader + 1, 0);
  // kUnd ends in its own NUL, so this one copy writes the whole header.
  std::memcpy(bytes_, kUnd, kMLHeader);
  std::memset(bytes_ + kMLHeader, c, n);
  bytes_[kMLHeader + n] = '\0';
  len_ = n;
}

void SQLValueStore::AppendBlanksML(uint32_t n) {
  // The kept part includes the header; without it, growth would lose the language code and the end
  // of the text.
  Reserve(len_ + n + kMLHeader + 1, len_ + kMLHeader);
  std::memset(bytes_ + kMLHeader + len_, ' ', n);
  len_ += n;
  bytes_[kMLHeader + len_] = '\0';
}

// RAW has no terminator, so the buffer needs just n bytes. With n of 0 there may be no buffer at
// all, and the move is skipped.
void SQLValueStore::SetRaw(const void *bytes, uint32_t n) {
  Become(SQL_RAW);
  Reserve(n, 0);
  if (n) std::memmove(bytes_, bytes, n);
  len_ = n;
}

void SQLValueStore::SetRawZeros(uint32_t n) {
  Become(SQL_RAW);
  Reserve(n, 0);
  if (n) std::memset(bytes_, 0, n);
  len_ = n;
}

void SQLValueStore::AppendZeros(uint32_t n) {
  // Keeps the old bytes and, unlike the text appends, reserves nothing for a terminator.
  Reserve(len_ + n, len_);
  if (n) std::memset(bytes_ + len_, 0, n);
  len_ += n;
}

// Converts into a separate buffer with room for four bytes per input byte, and touches the store
// only when all has succeeded. A failure therefore leaves the old value in place, and native may
// even lie in this store's buffer.
void SQLValueStore::SetStringFromNative(const char *native, uint32_t n, uint32_t maximum) {
  uint32_t room = 4 * n;
  std::unique_ptr<char[]> out(new char[room + 1]);
  TssConversionControl control = {n, 0xFFFFFFFFu, room, 0, 0, 0, 0};
  int32_t written = codeweave.CodeweaveNativeToTss(native, out.get(), &control);
  if (written < 0) ConversionFailed(written);
  uint32_t length = uint32_t(written);
  // The maximum applies to the converted length. Trailing blanks above it are dropped, any other
  // character there is an overflow: with a maximum of 3, "abc" and two blanks becomes "abc", while
  // "abcd" throws.
  while (length > maximum) {
    if (out[length - 1] != ' ') ConversionFailed(-2);
    --length;
  }
  SetString(out.get(), length);
}

void SQLValueStore::SetStringFromUtf16Bytes(const char *bytes, uint32_t n) {
  // Two output bytes per input byte, which is four for each 16-bit unit. There is no maximum to
  // trim to, unlike in SetStringFromNative.
  uint32_t room = 2 * n;
  std::unique_ptr<char[]> out(new char[room + 1]);
  TssConversionControl control = {n, 0xFFFFFFFFu, room, TssFlagNulEndsInput, 0, 0, 0};
  int32_t written = codeweave.CodeweaveUtf16BytesToTss(bytes, out.get(), &control);
  if (written < 0) ConversionFailed(written);
  SetString(out.get(), uint32_t(written));
}

void SQLValueStore::Concatenate(const SQLValueStore &left, const SQLValueStore &right) {
  // A NULL operand makes the result NULL and leaves its type and storage as they were.
  if (left.IsNull() || right.IsNull()) {
    null_ = 1;
    return;
  }
  // Become and Reserve could destroy the bytes of an operand that is this store or lies inside it.
  // The result is built in a separate store and moved in afterwards.
  if (&left == this || &right == this || Contains(&left) || Contains(&right)) {
    SQLValueStore copy;  // an operand that is this store
    copy.Concatenate(left, right);
    *this = std::move(copy);
    return;
  }
  // The left operand alone decides the result: STRING, with a terminator, or else RAW without one.
  // The right operand has to be of the same kind.
  bool text = left.type_ == SQL_STRING;
  uint32_t total = left.len_ + right.len_;
  Become(text ? SQL_STRING : SQL_RAW);
  Reserve(total + (text ? 1 : 0), 0);
  if (left.len_) std::memcpy(bytes_, left.GetData(), left.len_);
  if (right.len_) std::memcpy(bytes_ + left.len_, right.GetData(), right.len_);
  if (text) bytes_[total] = '\0';
  len_ = total;
}

void SQLValueStore::SetArray(uint32_t n) {
  SetType(SQL_ARRAY);
  // Elements already present in sufficient number are kept with their former values, so callers
  // must set each one up to len_. With 5 present, a request for 3 leaves two surplus elements
  // beyond len_; a request for 7 starts again with fresh ones.
  if (elements_.size() < n) {
    elements_.clear();
    elements_.resize(n);
  }
  len_ = n;
}

void SQLValueStore::Assign(const SQLValueStore &source) {
  if (this == &source) return;
  // The type stays the receiver's own here; copy assignment is the way to take over a NULL
  // together with its type.
  if (source.IsNull()) {
    null_ = 1;
    return;
  }
  if (Contains(&source)) {
    SQLValueStore copy(source);  // an element of this store, gone once this changes its type
    Assign(copy);
    return;
  }
  switch (source.type_) {
    case SQL_INTEGER: SetInteger(source.value_.i); return;
    case SQL_REAL: SetReal(source.value_.r); return;
    case SQL_DATE: SetDate(source.value_.i); return;
    case SQL_TIMESTAMP: SetTimestamp(source.value_.l); return;
    case SQL_INTERVAL_DAYS: SetIntervalDays(source.value_.i); return;
    case SQL_INTERVAL_SECONDS: SetIntervalSeconds(source.value_.l); return;
    case SQL_STRING: SetString(source.bytes_, source.len_); return;
    case SQL_RAW: SetRaw(source.bytes_, source.len_); return;
    case SQL_ML_STRING: SetMLString(source.bytes_, source.bytes_ + kMLHeader, source.len_); return;
    case SQL_ARRAY: {
      SetArray(source.len_);
      // Each element follows the same rules, so a NULL element arrives as the NULL mark without
      // its type.
      for (uint32_t i = 0; i < source.len_; ++i) elements_[i].Assign(source.elements_[i]);
      return;
    }
    default: VS_STOP("Unexpected type %d", source.type_);
  }
}

void SQLValueStore::CopyAndCast(const SQLValueStore &source, int32_t target) {
  // The whole source, nested elements included, is checked before anything changes, so a missing
  // rule throws with the store untouched.
  if (!CastKnown(source, target)) {
    const SQLValueStore &bad = UncastElement(source, target);
    throw SQLException("QP000", 215,
                       SQLString("SQLValueStore::CopyAndCast: Cannot cast type ") + TypeName(bad.type_) +
                           " to type " + TypeName(target));
  }
  if (&source == this || Contains(&source)) {
    SQLValueStore copy(source);
    CopyAndCast(copy, target);
  } else if (source.type_ == SQL_ARRAY) {
    SetArray(source.len_);
    // Casts each element on its own, so a STRING inside an array becomes an inner array when the
    // target is ML STRING.
    for (uint32_t i = 0; i < source.len_; ++i) elements_[i].CopyAndCast(source.elements_[i], target);
  } else if (source.type_ == target) {
    Assign(source);
  } else if (target == SQL_REAL) {
    if (source.IsNull()) {
      // The result is a NULL of type REAL, so the type is set first and the mark after it.
      SetType(SQL_REAL);
      null_ = 1;
    } else {
      SetReal(double(source.value_.i));
    }
  } else {
    // STRING to ML STRING: the text in every active data language, under the language "und".
    int count = al_data_lang_count();
    // One element for each active language: with three languages a STRING becomes an array of
    // three equal texts. A count of 0 or less gives an empty array.
    SetArray(count > 0 ? uint32_t(count) : 0);
    for (uint32_t i = 0; i < len_; ++i) {
      elements_[i].SetMLString(kUnd, source.bytes_ ? source.bytes_ : "", source.bytes_ ? source.len_ : 0);
      // A NULL source makes each element NULL, after SetMLString has given it its type.
      if (source.IsNull()) elements_[i].SetNull();
    }
  }
}

// INTEGER with REAL is the one mixture allowed, in either order; any other pair of different types
// stops the engine.
int32_t SQLValueStore::CommonType(int32_t a, int32_t b) {
  if (a == b) return a;
  if ((a == SQL_INTEGER && b == SQL_REAL) || (a == SQL_REAL && b == SQL_INTEGER)) return SQL_REAL;
  VS_STOP("Unexpected types %d and %d", a, b);
}

SQLLogicValue SQLValueStore::Compare(const SQLValueStore &a, const SQLValueStore &b, int32_t oper) {
  if (oper < SQL_EQUAL || oper > SQL_GREATER_THAN_OR_EQUAL) VS_STOP("Unexpected compOper %d", oper);
  // Comes before the types are looked at, so a NULL against a value of an unrelated type is
  // UNKNOWN and does not stop the engine.
  if (a.IsNull() || b.IsNull()) return SQL_UNKNOWN;
  if (a.type_ == SQL_ARRAY) {
    // Element by element as far as a goes; an element that b lacks counts as NULL.
    SQLLogicValue result = SQL_TRUE;
    // UNKNOWN does not end the loop, because a later FALSE still decides the result. Comparing
    // [1,2] with [1] gives UNKNOWN, while [1,2] with [3] is FALSE at the first element.
    for (uint32_t i = 0; i < a.len_ && result != SQL_FALSE; ++i) {
      bool present = b.type_ == SQL_ARRAY && i < b.len_;
      result = SQLLogicValueAnd(result, present ? Compare(a.elements_[i], b.elements_[i], SQL_EQUAL) : SQL_UNKNOWN);
    }
    return oper == SQL_NOT_EQUAL ? Negate(result) : result;
  }
  int32_t type = CommonType(a.type_, b.type_);
  int c = 0;
  switch (type) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: c = ThreeWay(a.value_.i, b.value_.i); break;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: c = ThreeWay(a.value_.l, b.value_.l); break;
    case SQL_REAL: {
      // A 32-bit integer converts to double exactly, so 2 against 2.5 gives -1 without rounding.
      // If either side is NaN both tests fail and c is 1.
      double x = a.type_ == SQL_INTEGER ? double(a.value_.i) : a.value_.r;
      double y = b.type_ == SQL_INTEGER ? double(b.value_.i) : b.value_.r;
      c = x == y ? 0 : x < y ? -1 : 1;
      break;
    }
    case SQL_STRING:
      // Here c is 0 or 1 and says nothing about order, which is enough because SQL_EQUAL only
      // tests it for zero. The other operators take the collating result.
      if (oper == SQL_EQUAL) c = str_equal_blank_padded(a.bytes_, b.bytes_, int(a.len_), int(b.len_)) ? 0 : 1;
      else c = TSSstrncoll_blank(a.bytes_ ? a.bytes_ : "", int(a.len_), b.bytes_ ? b.bytes_ : "", int(b.len_));
      break;
    case SQL_RAW: c = CompareRaw(a.bytes_, a.len_, b.bytes_, b.len_); break;
    default: VS_STOP("Unexpected type %d", type);
  }
  switch (oper) {
    case SQL_EQUAL: return Truth(c == 0);
    case SQL_NOT_EQUAL: return Truth(c != 0);
    case SQL_LESS_THAN: return Truth(c < 0);
    case SQL_GREATER_THAN: return Truth(c > 0);
    case SQL_LESS_THAN_OR_EQUAL: return Truth(c <= 0);
    default: return Truth(c >= 0);
  }
}

bool SQLValueStore::IsEqual(const SQLValueStore &other) const {
  // Unlike Compare, this treats two NULLs as equal, whatever their types, and a NULL as different
  // from any value.
  if (IsNull() || other.IsNull()) return IsNull() && other.IsNull();
  if (type_ == SQL_ARRAY) {
    for (uint32_t i = 0; i < len_; ++i)
      if (other.type_ != SQL_ARRAY || i >= other.len_ || !elements_[i].IsEqual(other.elements_[i])) return false;
    return true;
  }
  // Compare has no case for ML STRING and would stop the engine, so a pair of them is settled
  // here: the same three language letters and texts equal under blank padding.
  if (type_ == SQL_ML_STRING && other.type_ == SQL_ML_STRING)
    return std::memcmp(bytes_, other.bytes_, 3) == 0 &&
           str_equal_blank_padded(GetData(), other.GetData(), int(len_), int(other.len_));
  return Compare(*this, other, SQL_EQUAL) == SQL_TRUE;
}

void SQLValueStore::Log() const {
  SQLTrace &trace = SQLTrace::Instance();
  // Skips all formatting while the trace mask is 0. Otherwise the value is written without ending
  // the line, so that callers and nested elements can go on in it.
  if (trace.Flags() == 0) return;
  char buf[128];
  if (IsNull()) {
    trace << "NULL";
    return;
  }
  switch (type_) {
    case SQL_UNDEFINED: trace << "<Undefined>"; break;
    case SQL_INTEGER: trace << "Int:" << SQLIntToString(value_.i); break;
    case SQL_REAL:
      // A very large REAL can print more than 300 digits; snprintf cuts it to the buffer.
      std::snprintf(buf, sizeof buf, "Real:%lf", value_.r);
      trace << buf;
      break;
    case SQL_STRING:
      trace << "Str(" << SQLIntToString(int(len_)) << "):'" << SQLString(bytes_ ? bytes_ : "", len_) << "'";
      break;
    case SQL_DATE: {
      int y, m, d;
      trace << "Date:" << SQLIntToString(value_.i) << "<";
      if (al_num_to_date(value_.i, &y, &m, &d) == 0) {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", y, m, d);
        trace << buf;
      } else {
        trace << "Invalid";
      }
      trace << ">";
      break;
    }
    case SQL_TIMESTAMP: {
      time_t t = time_t(value_.l);
      struct tm fields = {};
      trace << "Time:" << SQLInt64ToString(value_.l) << "<";
      // The value is taken as seconds since 1970 in UTC, so 0 prints as "Time:0<1970/01/01
      // 00:00:00>". The call gives null when the year cannot be represented.
      if (gmtime_r(&t, &fields)) {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                      fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
        trace << buf;
      } else {
        trace << "Invalid";
      }
      trace << ">";
      break;
    }
    case SQL_INTERVAL_DAYS: trace << "IntDays:" << SQLIntToString(value_.i); break;
    case SQL_INTERVAL_SECONDS: trace << "IntSecs:" << SQLInt64ToString(value_.l); break;
    case SQL_ARRAY:
      trace << "Arr:[";
      // Each element is preceded by its index, so an array of 5 and NULL prints as
      // "Arr:[0:Int:5,1:NULL]".
      for (uint32_t i = 0; i < len_; ++i) {
        if (i) trace << ",";
        trace << SQLIntToString(int(i)) << ":";
        elements_[i].Log();
      }
      trace << "]";
      break;
    case SQL_RAW: trace << "Raw:" << SQLRawToHex(reinterpret_cast<const unsigned char *>(bytes_), len_); break;
    case SQL_ML_STRING:
      trace << "MLStr(" << SQLIntToString(int(len_)) << "):[" << SQLString(bytes_, 3) << "]'"
            << SQLString(GetData(), len_) << "'";
      break;
    default: trace << "?:???"; break;
  }
}

void SQLValueStoreAdd(SQLValueStore &result, const SQLValueStore &a, const SQLValueStore &b) {
  // The line is a parameter because __LINE__ inside the lambda would always name the lambda.
  auto stop = [](int line, int32_t type) {
    SQLInternalError("ValueStore\\SQLValueStoreAdd", line, "Unexpected type %d", type);
  };
  if (a.IsNull() || b.IsNull()) {
    result.null_ = 1;
    return;
  }
  // 32- and 64-bit sums other than INTEGER wrap, carrying from the low into the high word.
  auto wrap32 = [](int32_t x, int32_t y) { return int32_t(uint32_t(x) + uint32_t(y)); };
  // Adding as unsigned avoids the undefined overflow of signed addition; the largest value plus 1
  // becomes the smallest.
  auto wrap64 = [](int64_t x, int64_t y) { return int64_t(uint64_t(x) + uint64_t(y)); };
  int32_t ta = a.type_, tb = b.type_;
  switch (ta) {
    case SQL_INTEGER:
      if (tb == SQL_INTEGER) {
        int32_t sum;
        // 2147483647 + 1 throws here, before result is touched. In each case the sum is complete
        // before the setter runs, so result may be a or b itself.
        if (__builtin_add_overflow(a.value_.i, b.value_.i, &sum)) throw SQLException("22003");
        result.SetInteger(sum);
      } else if (tb == SQL_REAL) {
        result.SetReal(double(a.value_.i) + b.value_.r);
      } else {
        stop(__LINE__, tb);
      }
      return;
    case SQL_REAL:
      // Any b that is not REAL is read as an INTEGER; the caller must pass one of the two.
      result.SetReal(a.value_.r + (tb == SQL_REAL ? b.value_.r : double(b.value_.i)));
      return;
    // The type of b is not checked for a DATE or TIMESTAMP on the left, so the caller must pass
    // one that keeps its value in the same member, such as INTERVAL DAYS for a DATE.
    case SQL_DATE: result.SetDate(wrap32(a.value_.i, b.value_.i)); return;
    case SQL_TIMESTAMP: result.SetTimestamp(wrap64(a.value_.l, b.value_.l)); return;
    case SQL_INTERVAL_DAYS:
      // With the interval on the left, b decides the result type: 30 days plus date number 1000 is
      // date number 1030, while two intervals give an interval.
      if (tb == SQL_DATE) result.SetDate(wrap32(a.value_.i, b.value_.i));
      else if (tb == SQL_INTERVAL_DAYS) result.SetIntervalDays(wrap32(a.value_.i, b.value_.i));
      else stop(__LINE__, tb);
      return;
    case SQL_INTERVAL_SECONDS:
      if (tb == SQL_TIMESTAMP) result.SetTimestamp(wrap64(a.value_.l, b.value_.l));
      else if (tb == SQL_INTERVAL_SECONDS) result.SetIntervalSeconds(wrap64(a.value_.l, b.value_.l));
      else stop(__LINE__, tb);
      return;
    default: stop(__LINE__, ta);
  }
}
