// What the window, graphic, menu and object built-ins read from their arguments and leave as
// results: longs, texts cut to a limit, one- and two-dimensional LONG arrays, and the re-entrant
// wait's answer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace ds_bi {

inline int32_t arg(int i) { return get_lval(bi_arg(i)); }
inline int16_t arg16(int i) { return int16_t(get_lval(bi_arg(i))); }

// A text argument up to its zero byte, cut to `limit` bytes.
inline std::string text(int i, size_t limit) {
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, bi_arg(i), &n, 0) != 0 || !t) return {};
  std::string s(t, size_t(n));
  s.resize(std::min(s.find('\0'), std::min(s.size(), limit)));
  return s;
}

// After a re-entrant request: true (the call made to run again) while its reply is awaited.
inline bool waiting() {
  if (!(vm_regs.vm_flags & VM_DS_RETRY)) return false;
  bi_wait(0);
  return true;
}

inline int result(int32_t v) {
  result_lval(v);
  return BI_DONE;
}

// A LONG array of one dimension: its entries (false for anything else, without a message).
inline bool long_array(vm_symbol *s, std::span<int32_t> *out) {
  if (!s || !(s->flags & SYM_ARRAY) || !(s->flags & SYM_LONG) || s->ndims != 1) return false;
  void *contents = nullptr;
  int32_t sizes[1] = {0};
  if (check_array_dims(s, 1, &contents, SYM_LONG, sizes) < 0 || !contents || sizes[0] < 0) return false;
  *out = {static_cast<int32_t *>(contents), size_t(sizes[0])};
  return true;
}

// A LONG array of two dimensions: its rows, columns and elements by row and column.
struct Matrix {
  int32_t *base = nullptr;
  int32_t rows = 0, columns = 0;
  uint32_t row_stride = 0, column_stride = 0;
  int32_t &at(int32_t r, int32_t c) const { return base[size_t(r) * row_stride + size_t(c) * column_stride]; }
};
inline bool long_matrix(vm_symbol *s, Matrix *out) {
  if (!s || !(s->flags & SYM_ARRAY) || !(s->flags & SYM_LONG) || s->ndims != 2 || !s->contents) return false;
  const sym_dim *d = sym_dims(s);
  out->base = static_cast<int32_t *>(s->contents);
  out->rows = int32_t(d[0].extent);
  out->columns = int32_t(d[1].extent);
  out->row_stride = d[0].stride;
  out->column_stride = d[1].stride;
  return true;
}

}  // namespace ds_bi
