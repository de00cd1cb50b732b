// Record buffers and field compatibility: how field symbols move into and out of a table's
// record buffer (storage of each column type), the check that a symbol fits a column, and the
// assignments between record buffers and strings.
#pragma once
#include <cstdint>

#include "vm/vm_symbol.h"

// A column of the data dictionary as this layer reads it.
struct vm_dd_column {
  uint32_t offset;         // in the record buffer
  uint32_t size;           // bytes of the field
  uint32_t count;          // elements (arrays), language slots (multi-language fields)
  uint8_t type;            // column type 1..15
  const char *name;
  uint32_t flags;          // 0x1 array, 0x200 multi-language field
  uint16_t domain_chars;   // the domain's maximum number of characters
};
// What this layer reads of a process's table record and its data-dictionary table.
struct vm_table_view {
  const char *code;        // 8-character table code
  int32_t int_len;
  bool mlf;                // the table has multi-language fields
  int ncols;
  const vm_dd_column *cols;
  char *record;            // the record buffer
  vm_symbol **fields;      // one per column, null when the column has none
};
// The table layer fills the view of a table record: vm_builtins.table_view (vm/vm_seams.h).

int check_field_symbol(const vm_dd_column *c, const vm_symbol *s);
int put_field_from_symbol(char *record, const vm_dd_column *c, const vm_symbol *s, int skip_check);
int get_field_into_symbol(const char *record, const vm_dd_column *c, vm_symbol *s, int skip_check);
// Every column of a table between its field symbols and its record buffer, as the unchecked
// put_field_from_symbol / get_field_into_symbol move each (a symbol without storage is left out
// of fields_to_record and stops record_to_fields at -1).
int fields_to_record(const table_info *t);
int record_to_fields(const table_info *t);
int record_to_string(vm_symbol *d, const vm_symbol *s);
int string_to_record(vm_symbol *d, const vm_symbol *s);
int record_to_record(vm_symbol *d, const vm_symbol *s);

// set.symbol.strip.mode: -1 for a symbol that is not a string, else 0.
int set_symbol_strip_mode(vm_symbol *s, int mode);
int set_table_strip_mode(const table_info *t, int on);
// The handlers of the built-ins set.strip.mode (table, mode) and set.symbol.strip.mode
// (symbol, mode): a LONG result, 0 or -1.
int bi_set_strip_mode(int argc);
int bi_set_symbol_strip_mode(int argc);
