// Text blocks: the display width of TSS text lines (escape sequences without width, an extended
// character as one measured group), the size of a block of lines and the cut of one line.
#include <algorithm>
#include <cstring>

#include "base/al_split.h"
#include "base/services.h"

namespace {

// Walks the display columns of a text up to `length` bytes, a zero byte or an incomplete
// extended character. fn(offset, bytes, width, is_blank) is called for each character; a line
// feed is reported with width -1.
template <class F>
void walk(const char *text, int length, F fn) {
  int esc = 0, attribute = 0;
  for (int i = 0; i < length && text[i];) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (al_text.esc_step(&esc, c, &attribute)) {
      fn(i, 1, 0, false);
      i++;
    } else if (c == '\n') {
      fn(i, 1, -1, false);
      i++;
    } else if (c == 0x9B) {
      if (length - i < 4 || !text[i + 1] || !text[i + 2] || !text[i + 3]) return;
      fn(i, 4, al_text.mbswidth(4, 0, text + i), false);
      i += 4;
    } else if (c == ' ') {
      fn(i, 1, 1, true);
      i++;
    } else {
      fn(i, 1, al_text.mbswidth(1, 0, text + i), false);
      i++;
    }
  }
}

}  // namespace

int al_text_width_n(int n, int, const char *text, int mode) {
  return mode == 1 ? n : al_text.mbswidth(size_t(n), 0, text);
}

void al_text_block_size(const char *text, int length, int *lines, int *width) {
  int count = 1, widest = 0, full = 0, trimmed = 0;
  walk(text, length, [&](int, int, int w, bool blank) {
    if (w < 0) {  // earlier lines count with their trailing blanks
      widest = std::max(widest, full);
      full = trimmed = 0;
      count++;
      return;
    }
    full += w;
    if (!blank) trimmed = full;
  });
  widest = std::max(widest, trimmed);
  if (lines) *lines = count;
  if (width) *width = widest;
}

void al_text_block_line(const char *text, int length, int line, char *output, int size, int line_count, int *width) {
  if (size > 0) std::memset(output, ' ', size_t(size));
  int w = 0;
  if (length > 0 && line >= 1 && line <= line_count) {
    int current = 1, full = 0, copied = 0;
    walk(text, length, [&](int at, int bytes, int cw, bool blank) {
      if (current > line) return;
      if (cw < 0) {
        current++;
        return;
      }
      if (current != line) return;
      // The output must hold the line; what does not fit is left out rather than overrun.
      if (copied + bytes <= size) {
        std::memcpy(output + copied, text + at, size_t(bytes));
        copied += bytes;
      }
      full += cw;
      if (!blank) w = full;
    });
  }
  if (width) *width = w;
}
