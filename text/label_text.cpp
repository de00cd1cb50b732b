// Measuring and cutting label texts by lines; widths come from the text layer's display width.
#include "text/label_text.h"

#include <cstring>

#include "base/services.h"

namespace {

// Splits a text at its line feeds and measures the pieces through line_width, which can drop
// trailing blanks first and gives 0 for an empty piece.
int32_t line_width(const char *p, int32_t n, bool strip) {
  if (strip)
    while (n > 0 && p[n - 1] == ' ') n--;
  return n > 0 ? al_text.mbswidth(size_t(n), 0, p) : 0;
}

}  // namespace

void text_extent(const char *text, int32_t len, int32_t *lines, int32_t *width) {
  int32_t count = 1, widest = 0, start = 0;
  // Runs one step past the text so that the last line is measured too: "Order\nnumber" gives 2
  // lines, width 6, and an empty text 1 line, width 0.
  for (int32_t i = 0; i <= len; i++) {
    if (i < len && text[i] != '\n') continue;
    int32_t w = line_width(text + start, i - start, i == len);
    if (w > widest) widest = w;
    if (i < len) count++;
    start = i + 1;
  }
  *lines = count;
  *width = widest;
}

void text_line_extract(const char *text, int32_t len, int m, char *out, int32_t out_len, int nlines, int32_t *width) {
  if (out_len > 0) std::memset(out, ' ', size_t(out_len));
  *width = 0;
  if (m < 1 || m > nlines) return;
  int32_t start = 0, line = 1;
  for (int32_t i = 0; i < len && line < m; i++)
    if (text[i] == '\n') line++, start = i + 1;
  if (line < m) return;
  int32_t end = start;
  while (end < len && text[end] != '\n') end++;
  // The line is cut in bytes, and the width stored below is that of the cut piece.
  int32_t n = end - start < out_len ? end - start : out_len;
  if (n > 0) std::memcpy(out, text + start, size_t(n));
  *width = line_width(text + start, n, true);
}
