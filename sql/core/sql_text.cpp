// The SQL engine's text conversions and names (sql/core/sql_text.h). The names are tables in the
// order of the engine's codes; a code that no table holds is a state no input reaches.
#include "sql/core/sql_text.h"

#include "sql/core/sql_trace.h"

namespace {

struct CodeName {
  int code;
  const char *name;
};

// The value types of the value stores (128, the array flag, is not a type of its own).
constexpr CodeName kValueTypes[] = {
    {1, "INTEGER"}, {2, "STRING"}, {4, "REAL"}, {8, "DATE"}, {16, "TIMESTAMP"},
    {32, "INTERVAL DAYS"}, {64, "INTERVAL SECONDS"}, {256, "RAW"}, {512, "ML STRING"},
};
// Indexed by the code.
constexpr const char *kJoinTypes[] = {"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", "FULL OUTER JOIN"};
constexpr const char *kTrimSpecs[] = {"LEADING", "TRAILING", "BOTH"};
constexpr const char *kDateTimeFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

template <size_t N> const char *Indexed(const char *const (&names)[N], int code) {
  return code >= 0 && size_t(code) < N ? names[code] : nullptr;
}

constexpr size_t kRawToHexBytes = 5000;

// The digit's value, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char *SQLInt64ToString(int64_t v) {
  thread_local char buffer[22];  // a sign, 20 digits, the NUL
  char *p = buffer + sizeof buffer - 1;
  *p = 0;
  uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  do {
    *--p = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (v < 0) *--p = '-';
  return p;
}

const char *SQLIntToString(int v) { return SQLInt64ToString(int64_t(v)); }

const char *SQLIntToHex(int32_t v, char out[9]) {
  static const char digits[] = "0123456789abcdef";
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) {
    unsigned byte = (u >> (8 * i)) & 0xFF;
    out[2 * i] = digits[byte >> 4];
    out[2 * i + 1] = digits[byte & 0xF];
  }
  out[8] = 0;
  return out;
}

int SQLHexToRaw(const char *text, size_t n, unsigned char *out) {
  for (size_t i = 0; i < n; ++i)
    if (HexDigit(text[i]) < 0) return 0;
  for (size_t i = 0; i + 1 < n; i += 2) *out++ = (unsigned char)(HexDigit(text[i]) << 4 | HexDigit(text[i + 1]));
  if (n % 2) *out = (unsigned char)(HexDigit(text[n - 1]) << 4);
  return 1;
}

const char *SQLRawToHex(const unsigned char *bytes, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  thread_local char buffer[2 * kRawToHexBytes + 1];
  if (n > kRawToHexBytes) n = kRawToHexBytes;
  for (size_t i = 0; i < n; ++i) {
    buffer[2 * i] = digits[bytes[i] >> 4];
    buffer[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  buffer[2 * n] = 0;
  return buffer;
}

const char *SQLTypeToString(int type) {
  for (const CodeName &t : kValueTypes)
    if (t.code == type) return t.name;
  SQLInternalError(__FILE__, __LINE__, "Unexpected type %d", type);
}

const char *SQLJoinTypeToString(int join_type) {
  if (const char *name = Indexed(kJoinTypes, join_type)) return name;
  SQLInternalError(__FILE__, __LINE__, "Unexpected JoinType %d", join_type);
}

const char *SQLTrimSpecToString(int trim_spec) {
  if (const char *name = Indexed(kTrimSpecs, trim_spec)) return name;
  SQLInternalError(__FILE__, __LINE__, "Unknown trim spec %d", trim_spec);
}

const char *SQLDateTimeFieldToString(int field) {
  const char *name = Indexed(kDateTimeFields, field);
  return name ? name : "<?>";
}
