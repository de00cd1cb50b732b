// Measuring and cutting label texts: the number of lines and the widest line of a TSS text, and
// one line of it, blank-padded, for the label resolution.
#pragma once
#include <cstdint>

// Lines (LF-separated) and the widest line's display width of the first `len` bytes; the trailing
// blanks of the last line do not count, extended characters count by their display width.
void text_extent(const char *text, int32_t len, int32_t *lines, int32_t *width);
// Copies line m (from 1) of the text blank-padded into `out` (out_len bytes, not terminated) and
// stores its display width; without a line m (or beyond `nlines`) the output is blanks, width 0.
void text_line_extract(const char *text, int32_t len, int m, char *out, int32_t out_len, int nlines, int32_t *width);
