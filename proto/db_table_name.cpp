// The forms of a table name (proto/db_table_name.h).
#include "proto/db_table_name.h"

#include <cctype>
#include <cstring>

namespace {

// The company's three digits, modulo 1000.
char *put_digits(char *at, int32_t company) {
  // The cast comes before the modulo, so a negative company still yields three digits: -1 becomes
  // 4294967295 and prints as 295.
  unsigned n = unsigned(company) % 1000u;
  at[0] = char('0' + n / 100);
  at[1] = char('0' + n / 10 % 10);
  at[2] = char('0' + n % 10);
  return at + 3;
}

}  // namespace

DbTableName::DbTableName(const char *table, int32_t company) : company(company) {
  if (!table) return;
  size_t n = strnlen(table, size_t(DBP_TABLE_MAX));
  std::memcpy(name, table, n);
  name[n] = '\0';
}

void DbTableName::WriteCode(char *out) const {
  size_t n = std::strlen(name);
  std::memcpy(out, name, n + 1);
  // tolower takes an unsigned char's value, so a name byte above 127 must not reach it negative.
  if (n) out[0] = char(std::tolower(static_cast<unsigned char>(out[0])));
}

void DbTableName::WriteKey(char *out) const {
  size_t n = std::strlen(name);
  std::memcpy(out, name, n);
  *put_digits(out + n, company) = '\0';
}

void DbTableName::WritePhysical(char *out, bool shadow) const {
  // WriteCode leaves a terminated text to append to: "Tabc", company 7, shadow, gives
  // "tabc_007_s".
  WriteCode(out);
  char *at = out + std::strlen(out);
  *at++ = '_';
  at = put_digits(at, company);
  if (shadow) {
    *at++ = '_';
    *at++ = 's';
  }
  *at = '\0';
}
