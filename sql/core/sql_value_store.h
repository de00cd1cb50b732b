// SQLValueStore: the one value cell of the SQL engine (a typed value that can be null and owns
// its storage), its comparisons, copies, casts and trace output; SQLValueStoreAdd, the addition
// of the sum accumulators. Buffers grow to the exact size a value needs and are kept while later
// values fit, so that a store overwritten row by row allocates nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/core/sql_trace.h"

// The three-valued logic value of the row sources.
enum SQLLogicValue : int32_t { SQL_FALSE = 1, SQL_TRUE = 2, SQL_UNKNOWN = 4 };
// FALSE when either is FALSE, else UNKNOWN when either is UNKNOWN, else TRUE.
SQLLogicValue SQLLogicValueAnd(SQLLogicValue a, SQLLogicValue b);

// The value types (bit values; a store holds one of them, or 0 while undefined).
enum SQLValueType : int32_t {
  SQL_UNDEFINED = 0,
  SQL_INTEGER = 1,
  SQL_STRING = 2,
  SQL_REAL = 4,
  SQL_DATE = 8,  // day number, 1 = 1 January of the year 1
  SQL_TIMESTAMP = 16,  // seconds since 1970-01-01 00:00:00 UTC
  SQL_INTERVAL_DAYS = 32,
  SQL_INTERVAL_SECONDS = 64,
  SQL_ARRAY = 128,  // one element a data language for multi-language values; never null itself
  SQL_RAW = 256,
  SQL_ML_STRING = 512,  // language code and TSS text
};

// The comparison operators of Compare.
enum SQLCompOper : int32_t {
  SQL_EQUAL = 0,
  SQL_NOT_EQUAL = 1,
  SQL_LESS_THAN = 2,
  SQL_GREATER_THAN = 3,
  SQL_LESS_THAN_OR_EQUAL = 4,
  SQL_GREATER_THAN_OR_EQUAL = 5,
};

class SQLValueStore {
 public:
  SQLValueStore() = default;
  SQLValueStore(const SQLValueStore &other);  // the same type, null flag and value
  SQLValueStore(SQLValueStore &&other) noexcept;
  SQLValueStore &operator=(const SQLValueStore &other);
  SQLValueStore &operator=(SQLValueStore &&other) noexcept;
  virtual ~SQLValueStore();

  int32_t GetType() const { return type_; }
  // Changes the type without a value: the storage of the old kind is freed (STRING and ML
  // STRING share theirs); the null flag stays.
  void SetType(int32_t type) {
    if (type_ != type) ChangeType(type);
  }
  void SetNull() { null_ = 1; }
  bool IsNull() const { return null_ != 0 && type_ != SQL_ARRAY; }

  // Scalar setters: the null flag is cleared and the type set.
  void SetInteger(int32_t v) { Become(SQL_INTEGER), value_.i = v; }
  void SetReal(double v) { Become(SQL_REAL), value_.r = v; }
  void SetDate(int32_t day) { Become(SQL_DATE), value_.i = day; }
  void SetTimestamp(int64_t seconds) { Become(SQL_TIMESTAMP), value_.l = seconds; }
  void SetIntervalSeconds(int64_t seconds) { Become(SQL_INTERVAL_SECONDS), value_.l = seconds; }
  void SetIntervalDays(int32_t days) { Become(SQL_INTERVAL_DAYS), value_.i = days; }

  int32_t GetInteger() const { return value_.i; }  // INTEGER, DATE, INTERVAL DAYS
  double GetReal() const { return value_.r; }
  int64_t GetInt64() const { return value_.l; }  // TIMESTAMP, INTERVAL SECONDS
  // STRING and RAW bytes; the text of an ML STRING. Length in bytes.
  const char *GetData() const {
    if (type_ == SQL_ML_STRING) return bytes_ ? bytes_ + kMLHeader : nullptr;
    return bytes_;
  }
  uint32_t GetLength() const { return len_; }
  uint32_t GetCapacity() const;
  const char *GetLanguage() const { return type_ == SQL_ML_STRING ? bytes_ : nullptr; }

  // Text and bytes. A STRING keeps a NUL behind its bytes.
  void SetString(const char *bytes, uint32_t n);
  void SetFilled(char c, uint32_t n);
  void AppendBlanks(uint32_t n);                    // STRING
  void AppendBytes(const char *bytes, uint32_t n);  // STRING or ML STRING
  void TrimTrailingBlanks();                        // STRING
  bool IsPrintable() const;                         // every byte 0x20..0x7F
  void ToUpper();
  void ToLower();
  void SetMLString(const char *language, const char *bytes, uint32_t n);  // 3 bytes of language
  void SetMLFilled(char c, uint32_t n);                                   // language "und"
  void AppendBlanksML(uint32_t n);
  void SetRaw(const void *bytes, uint32_t n);
  void SetRawZeros(uint32_t n);
  void AppendZeros(uint32_t n);  // RAW
  // A STRING converted from n bytes of the native character set, of at most `maximum` bytes
  // (blanks beyond it are cut). On failure SQLSTATE 22001, native 205, "Conversion to TSS
  // failed" and the reason, the store as it was.
  void SetStringFromNative(const char *native, uint32_t n, uint32_t maximum);
  // The same from UTF-16 bytes (a NUL ends the input), without a maximum.
  void SetStringFromUtf16Bytes(const char *bytes, uint32_t n);
  // left followed by right: a STRING when left is one, else a RAW; null when either is.
  void Concatenate(const SQLValueStore &left, const SQLValueStore &right);

  // An ARRAY of n elements: the old elements are kept when n fit in the capacity, else n new
  // undefined ones replace them. The null flag is not touched.
  void SetArray(uint32_t n);
  SQLValueStore &Element(uint32_t i) { return elements_[i]; }
  const SQLValueStore &Element(uint32_t i) const { return elements_[i]; }

  // A copy of type and value; a null source only sets the null flag (the old value stays).
  void Assign(const SQLValueStore &source);
  // A copy converted to `target`. A cast the engine has no rule for throws QP000 (215) with
  // "SQLValueStore::CopyAndCast: Cannot cast type <source> to type <target>" and keeps the store.
  void CopyAndCast(const SQLValueStore &source, int32_t target);
  // The type in which two values compare.
  static int32_t CommonType(int32_t a, int32_t b);
  static SQLLogicValue Compare(const SQLValueStore &a, const SQLValueStore &b, int32_t oper);
  // Equality in which two nulls are equal.
  bool IsEqual(const SQLValueStore &other) const;
  // The value to the SQL trace while any of its flags is set, without a line end.
  void Log() const;

 private:
  friend void SQLValueStoreAdd(SQLValueStore &result, const SQLValueStore &a, const SQLValueStore &b);
  bool IsByteKind() const { return type_ == SQL_STRING || type_ == SQL_ML_STRING || type_ == SQL_RAW; }
  // The bytes in front of an ML STRING's text: three letters of the language code and a NUL.
  static constexpr uint32_t kMLHeader = 4;
  void ChangeType(int32_t type);  // SetType to another type
  void FreeStorage();
  bool Holds(const char *p) const;                     // p lies in this store's buffer
  bool Contains(const SQLValueStore *store) const;  // store is an element, at any depth
  // Makes the store of `type` with the null flag cleared.
  void Become(int32_t type) {
    SetType(type);
    null_ = 0;
  }
  // At least `need` bytes of buffer; the first `keep` bytes survive a new one.
  void Reserve(uint32_t need, uint32_t keep);

  int32_t null_ = 0;
  int32_t type_ = SQL_UNDEFINED;
  union {
    int32_t i;
    double r;
    int64_t l;
  } value_ = {};
  uint32_t len_ = 0;  // STRING, ML STRING and RAW bytes; ARRAY elements in use
  uint32_t cap_ = 0;  // bytes of bytes_
  char *bytes_ = nullptr;
  std::vector<SQLValueStore> elements_;  // ARRAY: its capacity is the vector's size
};

// result = a + b (the sum accumulators pass the accumulator as result and b). An INTEGER sum
// outside 32 bits throws 22003 (native 205) and leaves the result as it was.
void SQLValueStoreAdd(SQLValueStore &result, const SQLValueStore &a, const SQLValueStore &b);
