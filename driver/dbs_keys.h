// Keys and rows of a table definition: the lengths of a column and its parts, copying keys out
// of rows and back, comparing keys by the types of their parts, whether a key is filled, and
// whether two rows differ (with a tolerance for rounded floats).
//
// A key built from a list of columns holds each column whole (all its split parts, all array
// elements); a key built from an index holds its parts one after the other, which are the same
// bytes. The comparisons go part by part, each part by its driver type: integers big-endian and
// signed (type 1 unsigned), floats native, text of types 6 and 9 and binary data bytewise.
#pragma once
#include <cstdint>
#include <string>

struct dbs_column;
struct dbs_dd;
struct dbs_index;

// A 32-bit big-endian value written into a row or an entry.
inline void dbs_put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The integer a part of 1 (unsigned), 2 or 4 bytes holds (big-endian, signed).
inline int32_t dbs_part_integer(const uint8_t *v, int n) {
  uint32_t x = 0;
  for (int i = 0; i < n; i++) x = x << 8 | v[i];
  return n == 2 ? int32_t(int16_t(uint16_t(x))) : int32_t(x);
}

// Lengths.
int dbs_column_length(const dbs_column *c);        // one element, with its split parts
int dbs_column_total_length(const dbs_column *c);  // all elements
int dbs_column_full_length(const dbs_column *c);
int dbs_column_element_count(const dbs_column *c);
int dbs_column_element_type(const dbs_column *c);
void dbs_column_info(const dbs_column *c, int *element_type, int *full_length, int *element_count);
// The offset of an element (1..dept) inside the column and its length: 0, or -1 out of range.
int dbs_array_element_position(const dbs_column *c, int element, int *offset, int *length);
// The longest key (bytes) and the most parts over the indexes of a definition.
void dbs_index_maxima(const dbs_dd *dd, int *max_length, int *max_parts);

// Keys from columns (each whole) and back: the key's length.
int dbs_extract_key(uint8_t *key, const uint8_t *row, dbs_column *const *columns, int count);
int dbs_scatter_key(uint8_t *row, const uint8_t *key, dbs_column *const *columns, int count);
// The same over the parts of an index.
int dbs_extract_index_key(uint8_t *key, const uint8_t *row, const dbs_index *index);
int dbs_scatter_index_key(uint8_t *row, const uint8_t *key, const dbs_index *index);
void dbs_copy_key_parts(const dbs_index *index, const uint8_t *from, uint8_t *to);
void dbs_copy_column(const dbs_column *c, const uint8_t *from, uint8_t *to);

// -1 when A sorts before B, 1 after, 0 equal.
int dbs_compare_keys(const dbs_index *index, const uint8_t *a, const uint8_t *b);
// Over the parts of a list, each by its own size, with the opposite sign: 1 when X sorts before Y.
int _compare_cols(const uint8_t *x, const uint8_t *y, dbs_column *const *columns, int count);
// 0 when every part is empty (zero numbers, blank text, zero bytes), else 1.
int dbs_key_is_filled(const uint8_t *key, dbs_column *const *columns, int count);

// 1 when some column of the list differs between the rows (translation indicators and uuid not
// compared; floats within rounding equal), else 0.
int dbs_rows_differ(int count, const uint8_t *a, const uint8_t *b, dbs_column *const *columns);
// 1 when two float or double values (by the column's element type) differ beyond rounding.
int dbs_floats_differ(const dbs_column *c, const uint8_t *a, const uint8_t *b);

// Key texts of messages: the parts, each by its type (integers "%d", reals "%f", texts as they
// stand, raw bytes in hexadecimal, dates and times with their calendar form), joined by tabs.
// Over a key of dbs_extract_key, and over the parts of an index in a row.
std::string dbs_key_text(const uint8_t *key, dbs_column *const *columns, int count);
std::string dbs_index_key_text(const uint8_t *row, const dbs_index *index);
