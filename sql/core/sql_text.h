// The SQL engine's small text conversions: 64-bit integers to decimal, bytes to and from
// hexadecimal, and the names of value types, join types, trim specifications and datetime fields.
// A result that points into a buffer of the routine lasts until the routine's next call.
#pragma once
#include <cstddef>
#include <cstdint>

// Decimal text of v (the most negative value too).
const char *SQLInt64ToString(int64_t v);
const char *SQLIntToString(int v);
// Eight lowercase hexadecimal digits of the four bytes of v in memory order, low byte first, into
// `out`; returns out. (Declared for its callers in sql/sql_classic.h as well.)
const char *SQLIntToHex(int32_t v, char out[9]);
// The n hexadecimal digits of `text` (either case) as bytes into out, high nibble first; an odd
// last digit gives a byte with low nibble 0. out holds (n + 1) / 2 bytes. 0, with out untouched,
// when a character is not a hexadecimal digit; else 1.
int SQLHexToRaw(const char *text, size_t n, unsigned char *out);
// Two uppercase digits a byte of at most the first 5000 bytes (at most 10000 digits).
const char *SQLRawToHex(const unsigned char *bytes, size_t n);

// Names of the value types (1 INTEGER ... 512 ML STRING); any other code stops the engine.
const char *SQLTypeToString(int type);
// Names of the join types 0-3 (INNER JOIN ... FULL OUTER JOIN); others stop the engine.
const char *SQLJoinTypeToString(int join_type);
// LEADING, TRAILING, BOTH for 0-2; others stop the engine.
const char *SQLTrimSpecToString(int trim_spec);
// YEAR ... SECOND for 0-5; any other value "<?>".
const char *SQLDateTimeFieldToString(int field);
