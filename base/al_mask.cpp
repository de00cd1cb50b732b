// Edit masks: the value text is split into integer and fraction digits, the mask at its decimal
// alignment; the fraction part is filled left to right and the integer part right to left, with
// a sign state that floating signs, parentheses and the fill character share.
#include <cstring>

#include "base/al_mask.h"
#include "base/al_res.h"
#include "base/al_user.h"

namespace {

constexpr int kDigitArea = 512;  // digits of a value text, with the terminator

char Setting(const char *name, char dflt) {
  const char *v = al_user_setting(name);
  return v && *v ? *v : dflt;
}

bool IsDigitPos(char c) { return c == '9' || c == 'Z'; }

struct Pass {
  const char *digits;  // integer digits (taken from the end) or fraction digits (from the start)
  int left;            // digits not yet placed
  bool fraction;
};

}  // namespace

char *al_edit(char *out, const char *mask, const char *value) {
  char overflow = Setting("overflow_ch", '!');
  // A mask of no output position (say "", "*" or "V") has room for the NUL alone.
  auto overflow_alone = [&]() -> char * {
    const char *m = *mask == '*' ? mask + 1 : mask;
    while (*m == 'V') ++m;
    out[0] = *m ? overflow : 0;
    out[*m ? 1 : 0] = 0;
    return nullptr;
  };
  // The value: blanks and zeros in front, '-' anywhere, up to a blank after the first digit.
  char digits[kDigitArea];
  int n = 0;
  bool negative = false, started = false;
  for (const char *p = value; *p; ++p) {
    if (*p == '-') {
      negative = true;
      continue;
    }
    if (*p == ' ') {
      if (started) break;
      continue;
    }
    if (!started && *p == '0') continue;
    started = true;
    if (n == kDigitArea - 1) return overflow_alone();  // longer than the work area: it cannot be shown
    digits[n++] = *p;
  }
  digits[n] = 0;
  char *sep = std::strpbrk(digits, ".,");
  const char *int_digits = digits, *frac_digits = "";
  if (sep) {
    *sep = 0;
    frac_digits = sep + 1;
    char *end = sep + 1 + std::strlen(sep + 1);
    while (end > sep + 1 && end[-1] == '0') *--end = 0;
  }
  if (std::strspn(int_digits, "0123456789") != std::strlen(int_digits) ||
      std::strspn(frac_digits, "0123456789") != std::strlen(frac_digits))
    return overflow_alone();

  char fill = ' ';
  if (*mask == '*') {
    fill = '*';
    ++mask;
  }
  char sign = negative ? '-' : ' ';
  if (!negative && std::strchr(mask, '+')) sign = '+';
  int len = int(std::strlen(mask));
  bool ends_in_sign = len > 0 && (mask[len - 1] == '+' || mask[len - 1] == '-');

  // The split point between integer and fraction part of the mask.
  int split = len;
  bool parens = false, seen_digit = false;
  for (int i = 0; i < len; ++i) {
    char c = mask[i];
    if (c > 'Z') continue;
    if (c == ')') {
      parens = true;
      split = i;
      break;
    }
    if (c == 'V') {
      split = i + 1;
      break;
    }
    if ((c == '+' || c == '-') && seen_digit) {
      split = i;
      break;
    }
    if (c == '(') parens = true;
    if (IsDigitPos(c)) seen_digit = true;
  }
  int frac_positions = 0;
  for (int i = split; i < len; ++i)
    if (IsDigitPos(mask[i]) || mask[i] == '+' || mask[i] == '-') ++frac_positions;
  if (ends_in_sign && split < len) --frac_positions;
  int frac_len = int(std::strlen(frac_digits));
  if (frac_len > frac_positions) frac_len = frac_positions < 0 ? 0 : frac_positions;

  int width = 0;  // V takes no output position
  for (int i = 0; i < len; ++i)
    if (mask[i] != 'V') ++width;

  char radix = Setting("radixchar", 'D'), thousep = Setting("thousep", 'T');
  auto place = [&](int i, Pass &pass, char &state) -> char {
    char c = mask[i];
    if (state == ' ' && fill == '*') state = '*';
    // Do digits or 9 positions remain in the pass's direction?
    auto remain = [&]() {
      if (pass.left > 0) return true;
      if (pass.fraction) {
        for (int j = i + 1; j < len; ++j)
          if (mask[j] == '9') return true;
      } else {
        for (int j = i - 1; j >= 0; --j)
          if (mask[j] == '9') return true;
      }
      return false;
    };
    auto next_digit = [&]() -> char {
      if (pass.left <= 0) return 0;
      return pass.fraction ? pass.digits[frac_len - pass.left--] : pass.digits[--pass.left];
    };
    auto sign_out = [&]() {
      char s = state;
      state = fill;
      return s;
    };
    switch (c) {
      case '9': {
        char d = next_digit();
        return d ? d : '0';
      }
      case 'Z':
      case '+':
      case '-':
      case '(':
      case ')': {
        char d = next_digit();
        if (d) return d;
        if (pass.fraction && c == 'Z' && (state == '+' || state == '-') && !ends_in_sign) return fill;
        return sign_out();
      }
      case ',':
      case '.':
        if (remain()) return c;
        if (state == '-' && pass.fraction && !ends_in_sign) return fill;
        return sign_out();
      case 'D':
      case 'T':
        if (remain()) return c == 'D' ? radix : thousep;
        if (pass.fraction && !ends_in_sign) return fill;
        return sign_out();
      default:
        return c;
    }
  };

  // Map mask index to output index.
  auto out_index = [&](int i) {
    int k = 0;
    for (int j = 0; j < i; ++j)
      if (mask[j] != 'V') ++k;
    return k;
  };
  char state = negative && parens ? ')' : sign;
  Pass frac{frac_digits, frac_len, true};
  for (int i = split; i < len; ++i)
    if (mask[i] != 'V') out[out_index(i)] = place(i, frac, state);
  if (negative && parens) state = '(';
  int int_len = int(std::strlen(int_digits));
  Pass integer{int_digits, int_len, false};
  for (int i = split - 1; i >= 0; --i)
    if (mask[i] != 'V') out[out_index(i)] = place(i, integer, state);
  out[width] = 0;

  bool over = false;
  for (int i = 0; i < integer.left; ++i)
    if (int_digits[i] != '0') over = true;
  if (negative && parens && (!std::strchr(out, '(') || !std::strchr(out, ')'))) over = true;
  if (negative && !parens && !std::strchr(out, '-')) over = true;
  if (over) {
    std::memset(out, overflow, size_t(width));
    return nullptr;
  }
  return out;
}

int al_edit_positions(char *mask, int *integer_count, int *fraction_count) {
  al_strip_space(mask);
  const char *m = mask;
  while (*m == ' ' || *m == '\t' || *m == '\n' || *m == '\r') ++m;
  int len = int(std::strlen(m));
  bool after_v = false;
  for (int i = 0; i < len; ++i) {
    char c = m[i];
    if (c == 'V') {
      after_v = true;
      continue;
    }
    if (IsDigitPos(c) || c == '+' || c == '-') ++*(after_v ? fraction_count : integer_count);
  }
  if (len > 0 && (m[len - 1] == '+' || m[len - 1] == '-'))
    --*(after_v ? fraction_count : integer_count);
  else if (len > 0 && (m[0] == '+' || m[0] == '-'))
    --*integer_count;
  return *integer_count + *fraction_count;
}

int al_edit_width(const char *mask) {
  int len = int(std::strlen(mask));
  return std::strchr(mask, 'V') ? len - 1 : len;
}
