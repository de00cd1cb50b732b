// A table of a company as every layer names it: the dictionary's table name (at most
// DBP_TABLE_MAX characters) and the company number, with the forms derived from them. The code is
// the name with its first letter in lower case (a capital first letter marks the new dictionary on
// the wire); the key "<name><ccc>" (the company's three digits) names a table definition in the
// driver's stores and caches and the first table a session locked; the physical form
// "<code>_<ccc>" is the database's table, its multi-language shadow "<code>_<ccc>_s" beside it.
// The three digits are those of the company modulo 1000.
#pragma once
#include <cstddef>
#include <cstdint>

#include "proto/dbp_wire.h"

struct DbTableName {
  static constexpr size_t kKeyMax = size_t(DBP_TABLE_MAX) + 3;             // name and digits
  static constexpr size_t kPhysicalMax = size_t(DBP_TABLE_MAX) + 4 + 2;    // "_ccc" and "_s"

  char name[DBP_TABLE_MAX + 1] = {};
  int32_t company = 0;

  DbTableName() = default;
  // The name is cut at DBP_TABLE_MAX characters (null: empty).
  DbTableName(const char *table, int32_t company);

  // The forms, written with their terminating zero into a buffer that holds the longest.
  template <size_t N>
  void Code(char (&out)[N]) const {
    static_assert(N > size_t(DBP_TABLE_MAX));
    WriteCode(out);
  }
  template <size_t N>
  void Key(char (&out)[N]) const {
    static_assert(N > kKeyMax);
    WriteKey(out);
  }
  template <size_t N>
  void Physical(char (&out)[N], bool shadow = false) const {
    static_assert(N > kPhysicalMax);
    WritePhysical(out, shadow);
  }

 private:
  void WriteCode(char *out) const;
  void WriteKey(char *out) const;
  void WritePhysical(char *out, bool shadow) const;
};
