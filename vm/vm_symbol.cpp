// Symbols: flag and type texts, the trace text, new symbols and their dimension pairs, and the
// lookups by name (table fields, the '$' retry of the form reader).
#include "vm/vm_symbol.h"
#include "vm/vm_seams.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "vm/vm_process.h"

// Turns symbols into trace text, creates symbols and their dimension pairs, and finds them by
// name. The flag text goes into the longer trace text, and both are returned in static buffers
// that later calls overwrite. A new symbol starts without flags, and SYM_STRING must be set before
// its dimensions because it decides how the size is computed. One lookup may open a table through
// vm_dbc and search again, while the other just tries a second spelling.
const char *sym_flags_text(uint32_t flags) {
  // With all 22 names present the text takes 175 characters and a terminator, so the unchecked
  // strcat calls fit; new names must stay within the 400.
  static char buf[400];
  struct Name {
    uint32_t bit;
    const char *name;
  };
  // The order of this table, not the value of the bits, sets the order of the names: LONG with
  // EXTERN gives "|LONG|EXTERN".
  static const Name order[] = {
      {SYM_BOOLEAN, "BOOLEAN"},   {SYM_LONG, "LONG"},         {SYM_DOUBLE, "DOUBLE"},
      {SYM_STRING, "STRING"},     {SYM_POINTER, "POINTER"},   {SYM_ARRAY, "ARRAY"},
      {SYM_EXT_SYM, "EXT_SYM"},   {SYM_FIXED, "FIXED"},       {SYM_DD_NAME, "DD_NAME"},
      {SYM_FUNCTION, "FUNCTION"}, {SYM_EXTERN, "EXTERN"},     {SYM_BASED, "BASED"},
      {SYM_COMMON, "COMMON"},     {SYM_COMBINED, "COMBINED"}, {SYM_TSS_STRING, "TSS_STRING"},
      {SYM_TABLE, "TABLE"},       {SYM_EXPR, "EXPR"},         {SYM_NOT_FIXED, "NOT_FIXED"},
      {SYM_TABLE, "ALLOCATED"},   {SYM_STRIP_SYM, "STRIP_SYM"}, {SYM_DIRTY_SYM, "DIRTY_SYM"},
      {SYM_GLOBALSCOPE, "GLOBALSCOPE"},
  };
  buf[0] = 0;
  for (const Name &n : order)
    if (flags & n.bit) {
      std::strcat(buf, "|");
      std::strcat(buf, n.name);
    }
  return buf;
}

const char *symbol_type_name(uint32_t flags) {
  // Other flags are masked away first, so an array of strings is still "string". The rest must
  // match a case exactly: LONG together with DOUBLE, or BOOLEAN without LONG, is unknown.
  switch (flags & (SYM_BOOLEAN | SYM_TSS_STRING | SYM_STRING | SYM_DOUBLE | SYM_LONG)) {
    case SYM_LONG: return "long";
    case SYM_DOUBLE: return "double";
    case SYM_STRING: return "string";
    case SYM_STRING | SYM_TSS_STRING: return "mb string";
    case SYM_LONG | SYM_BOOLEAN: return "boolean";
    default: return "!!!unknown!!!";
  }
}

// A string's value is printed with sym_size as its precision, so contents that fill their field
// need no terminator.
const char *symbol_trace_text(const vm_symbol *s, int slot) {
  static char bufs[8][356];
  // Up to eight texts can be used in one print if their slots differ. The unsigned cast keeps a
  // negative slot in range: -1 gives buffer 7.
  char *b = bufs[unsigned(slot) % 8];
  const char *name = s->name && *s->name ? s->name : "<no name>";
  int n = std::snprintf(b, 356, "0x%p name '%s' flags %s value: ", static_cast<const void *>(s), name,
                        sym_flags_text(s->flags));
  // snprintf returns the length it wanted, so 356 or more means the head was cut. Stopping here
  // also keeps 356 - n at least 1 for the value.
  if (n < 0 || n >= 356) {
    std::snprintf(b, 356, "error in sprintf()??");
    return b;
  }
  // The debugger's formatter gives the value text once it is there; the plain forms until then.
  if (!(s->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_BOOLEAN)) || !s->contents || (s->flags & SYM_ARRAY))
    std::snprintf(b + n, size_t(356 - n), "<no value>");
  else if (s->flags & SYM_LONG)
    std::snprintf(b + n, size_t(356 - n), "%d", *static_cast<const int32_t *>(s->contents));
  else if (s->flags & SYM_DOUBLE)
    std::snprintf(b + n, size_t(356 - n), "%f", *static_cast<const double *>(s->contents));
  else
    std::snprintf(b + n, size_t(356 - n), "'%.*s'", s->sym_size > 0 ? s->sym_size : 0,
                  static_cast<const char *>(s->contents));
  return b;
}

vm_symbol *new_symbol(proc_header *p) {
  auto *s = static_cast<vm_symbol *>(al_alloc(int32_t(sizeof(vm_symbol)), (p ? AL_BY_ID : AL_DEFAULT) | AL_ZERO, p ? p->mem_group : 0));
  if (!s) return nullptr;
  // The zeroed block would leave a null name; an empty one can be compared or printed directly.
  s->name = "";
  s->language = -1;
  s->slot_word = 0xFFFF;  // the 16-bit slot word: no quick-access row, no query id
  return s;
}

// Needs at least one dimension. Extents {10, 3} give the pairs (3, stride 10) and (10, stride 1),
// with size 30, or 10 for a string. The symbol is changed only on success.
bool symbol_set_dims(proc_header *p, vm_symbol *s, const uint32_t *innermost_first, int ndims) {
  auto *d = static_cast<sym_dim *>(al_alloc(int32_t(sizeof(sym_dim) * size_t(ndims)), (p ? AL_BY_ID : AL_DEFAULT) | AL_ZERO,
                                            p ? p->mem_group : 0));
  if (!d) return false;
  // The pairs run outermost first; the last is the innermost with stride 1.
  uint64_t stride = 1;
  for (int i = 0; i < ndims; ++i) {
    sym_dim &pair = d[ndims - 1 - i];
    pair.extent = innermost_first[i];
    pair.stride = uint32_t(stride);
    stride *= innermost_first[i];
    // Testing after each multiplication keeps the 64-bit product from wrapping and the stored
    // strides exact: 65536 by 65536 is refused.
    if (stride > 0x7FFFFFFF) return false;
  }
  s->ndims = uint16_t(ndims);
  // Points one past the innermost pair, so the pairs are reached by stepping back, ndims of them.
  s->value.dims_end = d + ndims;
  s->sym_size = (s->flags & SYM_STRING) ? int32_t(innermost_first[0]) : int32_t(stride);
  return true;
}

vm_symbol *find_table_field_symbol(proc_header *p, const char *name) {
  AlHashTable *h = proc_regs(p).proc_externs;
  if (!h) return nullptr;
  if (auto *s = static_cast<vm_symbol *>(al_hash_lookup(h, name, 0))) return s;
  char code[9];
  // The table code is at most eight characters: "rcd.tabcde123" gives "abcde123", and so does a
  // field name such as "abcde123.item" below.
  if (std::strncmp(name, "rcd.t", 5) == 0) {
    std::snprintf(code, sizeof code, "%.8s", name + 5);
  } else {
    if (!vm_dbc.is_table_field_name(name)) return nullptr;
    std::snprintf(code, sizeof code, "%.8s", name);
  }
  if (!vm_dbc.find_or_create_pr_table(code, p, 1)) return nullptr;
  // Opening the table enters its symbols in this same hash, so the search is repeated with the
  // full name; it is still null if the table lacks that field.
  return static_cast<vm_symbol *>(al_hash_lookup(h, name, 0));
}

// The exact name wins; otherwise the trailing '$' is toggled once, so "descr$" tries "descr" and
// "descr" tries "descr$".
vm_symbol *find_symbol_dollar(AlHashTable *hash, const char *name) {
  if (!hash) return nullptr;
  if (auto *s = static_cast<vm_symbol *>(al_hash_lookup(hash, name, 0))) return s;
  std::string other(name);
  if (!other.empty() && other.back() == '$')
    other.pop_back();
  else
    other += '$';
  return static_cast<vm_symbol *>(al_hash_lookup(hash, other.c_str(), 0));
}
