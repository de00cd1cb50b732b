// Column values in row images: comparison, defaults as text and back, the kept-text columns,
// the dictionary checks of values against their domains, the conversion between a caller's
// variables and a row, the text form of rows and the error-text collector.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbc/dd.h"

// Compares two keys laid out as the columns of the list follow each other: -1, 0, 1; when all
// are equal both positions move past the compared bytes.
int _compare_cols(const unsigned char **a, const unsigned char **b, dd_column *const *list);
int dd_compare_column(const unsigned char *row_a, const unsigned char *row_b, const dd_column *c);
int dd_compare_columns(const unsigned char *row_a, const unsigned char *row_b, dd_column *const *list);
void fill_default(unsigned char *row, const dd_column *c, const char *text);
// The column's default from the table's default row, as text.
const char *_defa_domain(const dd_table *t, const dd_column *c, char *buffer, size_t size);
bool dd_kept_text_column(const char *full_name);

// --- dictionary checks -------------------------------------------------------------------------
enum DdDomainError {
  DDE_NONE, DDE_FILL, DDE_RANG, DDE_ILCH, DDE_LECH, DDE_CONV_U, DDE_CONV_L, DDE_DIGV, DDE_PLEN, DDE_NOHI,
  DDE_MULA,
};
const char *dd_domain_error_text(int code);
void dd_set_checks(bool on);
bool dd_checks_on();
// 0 when every element (and language) of the column's value is valid, else the error code with
// the message in the domain-message buffer.
int dd_check_value(const dd_column *c, const unsigned char *row);
int dd_check_column(const dd_column *c, const unsigned char *row);  // only while checks are on; logs
int dd_check_row(int count, const dd_column *columns, const unsigned char *row);
int dd_check_children(dd_column *const *children, const unsigned char *row);
const char *dd_first_bad_column(const dd_table *t, const unsigned char *row);
bool dd_value_filled(const dd_column *c, const unsigned char *value);
void domain_msg_clear();
const char *domain_msg_text();

// --- requested columns ---------------------------------------------------------------------------
struct dd_req_column {
  void *var;
  int32_t var_size;
  uint16_t offset;
  uint8_t var_type;   // 1, 2, 3 integers of that many bytes (3: four), 4 float, 5 double, 6 text
  uint8_t col_type;
  uint16_t count;     // elements
  uint16_t col_size;  // bytes of the column
  uint8_t digits;
};
// 0, or -1 with vdb_errno 205 when a value does not fit its column (nothing more is written then).
int vars_to_row(int count, unsigned char *row, const dd_req_column *slots);
int row_to_vars(int count, const unsigned char *row, const dd_req_column *slots);
int vdb_row_compnr(const dd_table *t, const unsigned char *row);
void vdb_set_row_compnr(const dd_table *t, unsigned char *row, int company);

// --- column hooks of single-table statements -------------------------------------------------
// Request kind 1: the column of the table named by its column part; other kinds: the empty text.
const void *dd_hook_column(const dd_table *t, const char *name, int kind);
// Stores a fetched value into the row at the column's place: texts and raw (source types 6, 14,
// 15, 17) as they are, at most the column's size; integers (1 and 11 signed bytes, 2 and 3, 7,
// 8, 9, 10, 12 big-endian) into every element of an integer column; floats and doubles into
// float and double columns. 0; 1 when the pairing stores nothing; -1 with vdb_errno 205 when an
// integer does not fit the column.
int dd_hook_store(unsigned char *row, const dd_column *c, const void *source, int source_type, int length);

// --- text forms ----------------------------------------------------------------------------------
std::string row_text(dd_column *const *columns, const unsigned char *row);
void row_dump(const dd_table *t, const unsigned char *row, const char *title);
void row_send_dump(const dd_table *t, const unsigned char *row);

// --- error texts ----------------------------------------------------------------------------------
void error_text_add(int log, const char *format, ...) __attribute__((format(printf, 2, 3)));
void error_text_clear();
const char *error_text_get();
