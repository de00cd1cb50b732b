// Fuzz target of the SQL scanner: the first byte's low bit picks the parse mode, the rest is the
// statement text. Every token must lie inside the text after the one before it, its text being
// the bytes it stands on, the line counter must never pass the newlines, and the scan must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sql/parse/sql_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::vector<char> text(data + 1, data + size);  // exactly the text's size, no terminator
  SQLScanState state;
  state.parse_mode = (data[0] & 1) ? SQL_PARSE_MODE_ANSI : 0;
  sql_scan_set_text(state, text.data(), text.size());
  size_t newlines = 0;
  for (char c : text) newlines += c == '\n';
  size_t end = 0, calls = 0;
  for (;;) {
    int code = sql_yylex(state);
    if (++calls > text.size() + 1) std::abort();  // each token takes at least one byte
    if (code < 0 || code > 411 || (code > 255 && code < 258)) std::abort();
    if (state.lineno < 1 || size_t(state.lineno) > newlines + 1) std::abort();
    if (code == 0 && state.position >= text.size()) break;  // a NUL byte is its own code, 0
    size_t n = state.token.size();
    if (n == 0 || state.token_offset < end || state.token_offset + n > text.size()) std::abort();
    if (std::memcmp(state.token.data(), text.data() + state.token_offset, n) != 0) std::abort();
    end = state.token_offset + n;
  }
  if (sql_yylex(state) != 0 || state.token.size() != 0) std::abort();
  return 0;
}
