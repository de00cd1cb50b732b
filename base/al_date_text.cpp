// Date texts: day numbers formatted and read by patterns of the letter pairs DD, MM, YY and
// YYYY, the DDMMYY week helpers, and the last position of a part in a text.
#include <cstdio>
#include <cstring>

#include "base/al_date.h"

// Lays the fields over a line of blanks, so out needs the pattern's length plus a NUL. When
// al_num_to_date refuses the day number, the fields stay blank and the other characters remain:
// "DD-MM" gives "  -  ".
int al_format_date_num(const char *pattern, int32_t n, char *out) {
  int len = int(std::strlen(pattern));
  std::memset(out, ' ', size_t(len));
  out[len] = 0;
  int y = 0, m = 0, d = 0;
  bool valid = al_num_to_date(n, &y, &m, &d) == 0;
  char field[8];
  for (int i = 0; i < len;) {
    int width = 0;
    // The four-letter year is tested first; "YY" would otherwise match its first half.
    if (std::strncmp(pattern + i, "YYYY", 4) == 0) {
      width = 4;
      std::snprintf(field, sizeof field, "%04d", y);
    } else if (std::strncmp(pattern + i, "YY", 2) == 0) {
      width = 2;
      std::snprintf(field, sizeof field, "%02d", y % 100);
    } else if (std::strncmp(pattern + i, "MM", 2) == 0) {
      width = 2;
      std::snprintf(field, sizeof field, "%02d", m);
    } else if (std::strncmp(pattern + i, "DD", 2) == 0) {
      width = 2;
      std::snprintf(field, sizeof field, "%02d", d);
    }
    if (width == 0) {
      out[i] = pattern[i];
      ++i;
      continue;
    }
    if (valid) std::memcpy(out + i, field, size_t(width));
    i += width;
  }
  return len;
}

// Only the letters of the pattern consume text. "DD-MM-YYYY" reads "31121999", while a separator
// in the text gives -1.
int32_t al_parse_date(const char *pattern, const char *text) {
  if (!*text || std::strcmp(text, "0") == 0) return 0;
  int len = int(std::strlen(text));
  int day = 1, month = 1, year = 1900;
  const struct tm *now = nullptr;
  const char *p = text;
  for (const char *q = pattern; *q;) {
    char letter = *q;
    if (letter != 'D' && letter != 'M' && letter != 'Y') {
      ++q;
      continue;
    }
    q += q[1] == letter ? 2 : 1;
    if (letter == 'Y')
      while (*q == 'Y') ++q;  // YYYY is one field
    // The length of the text, not the number of Ys, sets the year's width: six characters mean two
    // digits counted from 1900, any other length four.
    int width = letter == 'Y' && len != 6 ? 4 : 2;
    int value = 0;
    if (!*p) {
      if (!now) now = al_getdate();
      value = letter == 'D' ? now->tm_mday : letter == 'M' ? now->tm_mon : now->tm_year + 1900;
    } else {
      for (int i = 0; i < width && *p; ++i, ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
      }
      if (letter == 'Y' && len == 6) value += 1900;
    }
    if (letter == 'D')
      day = value;
    else if (letter == 'M')
      month = value;
    else
      year = value;
  }
  return al_date_to_num(year, month, day);
}

void al_ddmmyy_week(const char *text, char *out, int *weekday, int *yday, int *week) {
  al_ddmmyy_week_n(text, out, AL_DDMMYY_SIZE, weekday, yday, week);
}

void al_ddmmyy_week_n(const char *text, char *out, size_t size, int *weekday, int *yday, int *week) {
  int d, m, yy;
  *weekday = *yday = *week = 0;
  if (std::sscanf(text, "%2d%2d%2d", &d, &m, &yy) != 3 || yy < 0) return;
  // 79 becomes 2079 and 80 becomes 1980.
  int year = yy < 80 ? 2000 + yy : 1900 + yy;
  int32_t n = al_date_to_num(year, m, d);
  if (n < 0) return;
  int end = al_week1_end(year);
  if (size) std::snprintf(out, size, "%02d01%02d", end, yy % 100);
  int wk;
  // The week from this call is dropped because it follows the chosen first weekday. The ISO week
  // is counted from the end of week 1: with end 4, day 4 gives 13 / 7 = 1 and day 5 gives 14 / 7 =
  // 2.
  al_num_to_week(n, weekday, yday, &wk, nullptr);
  *week = (*yday - end + 13) / 7;
}

void al_week_ddmmyy(int weekday, int week, int year, char *out) {
  al_format_date_num("DDMMYY", al_week_to_num(weekday, week, year), out);
}

// Positions count from 1, so 0 is free to mean not found, an empty part or a part longer than the
// text.
int al_strrpos(const char *text, const char *part) {
  size_t n = std::strlen(part), len = std::strlen(text);
  if (n == 0 || n > len) return 0;
  // The test comes before the decrement, so the unsigned index runs from len - n down to 0 without
  // wrapping.
  for (size_t i = len - n + 1; i-- > 0;)
    if (std::memcmp(text + i, part, n) == 0) return int(i + 1);
  return 0;
}
