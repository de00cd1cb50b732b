// Quick sort and search of packed records (bi_qss.cpp): the key layout of a 4GL LONG array,
// the typed field comparison, the in-place sort of a record array and the search modes; and the
// built-ins qss.sort and qss.search over 4GL arrays.
#pragma once
#include <cstdint>

inline constexpr int QSS_MAX_FIELDS = 32;

struct qss_field {
  int32_t offset;  // 0-based byte offset in the record
  int32_t flags;   // 1 descending, 2 TSS text comparison
  int32_t type;    // 1 .. 15, 18 native LONG, 19 native DOUBLE
  int32_t length;  // bytes
};

struct qss_key_spec {
  qss_field fields[QSS_MAX_FIELDS];
  int count;
};

// The kinds of data array.
enum qss_data_kind : int { QSS_STRING = 0, QSS_LONG = 1, QSS_DOUBLE = 2 };

// The key layout's rows {offset, flags, type, length} (nrows of them) parsed for records of
// record_size bytes: 0, or -14 (more than 32 rows), -15 (a field past the record), -16 (a type
// outside 1 .. 15 for a STRING array), -18 (no key field).
int qss_parse_spec(const int32_t *rows, int nrows, qss_data_kind kind, int32_t record_size,
                   qss_key_spec *out);
// The bytes the fields reach (the least key record).
int32_t qss_spec_extent(const qss_key_spec &spec);
// <0, 0, >0 as a orders before, equal to or after b.
int qss_compare(const qss_key_spec &spec, const unsigned char *a, const unsigned char *b);
// Sorts count records of record_size bytes in place.
void qss_sort_records(unsigned char *data, int32_t count, int32_t record_size, const qss_key_spec &spec);
// The 0-based record that the mode finds for the key record, -1 for none.
int32_t qss_search_records(int32_t mode, const unsigned char *key, const unsigned char *data, int32_t count,
                           int32_t record_size, const qss_key_spec &spec);

void bi_qss_install();
