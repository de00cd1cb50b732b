// The dictionary checks of column values against their domains, with the texts of the broken
// domain properties, and the error-text collector of the database layer.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_datalang.h"
#include "base/al_expr.h"
#include "base/al_log.h"
#include "base/al_mlv.h"
#include "base/al_num.h"
#include "dbc/dd_value.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"

namespace {

// Tests column values in a row buffer against their domain and gathers error texts. dd_check_value
// splits a column into elements or language slots, and check_element picks the test by type,
// handing texts to check_text. The first broken property ends the check: its code is returned and
// its message is left in the shared domain_msg, which the next check overwrites. The row and child
// checks go through dd_check_column, which obeys the checks_on switch and logs. The collector at
// the end keeps separate state, error_text, which grows until cleared.
const char *const kErrorTexts[] = {"No domain errors", "FILL", "RANG", "ILCH", "LECH", "CONV:u",
                                   "CONV:l", "DIGV", "PLEN", "NOHI", "MULA"};
bool checks_on = false;
char domain_msg[500];

// Row integers are stored high byte first. Bytes and enums stay unsigned while shorts are
// sign-extended: the bytes FF FE read as a short give -2.
int32_t get_int(const unsigned char *p, int type) {
  switch (type) {
    case DD_BYTE: case DD_ENUM: return p[0];
    case DD_SHORT: return int16_t(uint16_t(p[0] << 8 | p[1]));
    default: return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  }
}

// Single-byte Latin-1 ranges; 0xF7 here and 0xD7 below are the division and multiplication signs,
// which sit among the letters without being any.
bool lower_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 0xDF && c != 0xF7); }
bool upper_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }

int fail_int(const dd_column *c, int code, int32_t v) {
  std::snprintf(domain_msg, sizeof domain_msg, "%s not according to %s (value %d)", c->name, kErrorTexts[code], v);
  return code;
}
int fail_real(const dd_column *c, int code, double v) {
  std::snprintf(domain_msg, sizeof domain_msg, "%s not according to %s (value %f)", c->name, kErrorTexts[code], v);
  return code;
}
int fail_text(const dd_column *c, int code, const unsigned char *p, int n) {
  std::snprintf(domain_msg, sizeof domain_msg, "%s not according to %s (value '%.*s')", c->name, kErrorTexts[code], n,
                reinterpret_cast<const char *>(p));
  return code;
}

// A plain text column takes characters above 127 only when its domain lists one among its legal
// characters; a multibyte text column always does.
bool accepts_high(const char *lechar) {
  for (const unsigned char *q = reinterpret_cast<const unsigned char *>(lechar); *q; q++)
    if (*q > 127) return true;
  return false;
}

// Checks one text of n bytes (one element or one language slot).
int check_text(const dd_column *c, const dd_domain *d, const unsigned char *p, int n) {
  bool filled = false;
  for (int i = 0; i < n; i++) filled |= p[i] != ' ' && p[i] != 0;
  // A text of only blanks and zero bytes breaks FILL on a DDC_F column and otherwise passes here,
  // so the range and character tests never see an empty value.
  if (!filled) return (c->flags & DDC_F) ? fail_text(c, DDE_FILL, p, n) : 0;
  int len = n;
  while (len && (p[len - 1] == ' ' || p[len - 1] == 0)) len--;
  if (d->range) {
    // The column's bytes need not end in NUL, so the trimmed text is copied to give the evaluator
    // a terminated string.
    std::string text(reinterpret_cast<const char *>(p), size_t(len));
    if (!yy_expr_eval_bool(d->range, YY_TEXT, text.c_str())) return fail_text(c, DDE_RANG, p, n);
  }
  const char *lechar, *ilchar;
  get_domain_texts(d, &lechar, &ilchar, nullptr, nullptr, nullptr);
  bool mb = c->type == DD_MBSTRING;
  if (!mb && !accepts_high(lechar) && tss_high_ascii_tolerance() != 1)
    for (int i = 0; i < len; i++)
      if (p[i] > 127) return fail_text(c, DDE_NOHI, p, n);
  char conv = d->word.convert;
  for (int i = 0; i < len; i++) {
    unsigned char ch = p[i];
    // 0x9B opens a four-byte sequence in a multibyte text. With the loop's own step, i moves from
    // 5 to 9, so the sequence's bytes are not taken for single characters by the tests below.
    if (mb && ch == 0x9B) {
      i += 3;
      continue;
    }
    if (*ilchar && std::strchr(ilchar, ch)) return fail_text(c, DDE_ILCH, p, n);
    // A blank passes even when the legal characters do not list it, though the illegal list above
    // can still refuse it.
    if (*lechar && ch != ' ' && !std::strchr(lechar, ch)) return fail_text(c, DDE_LECH, p, n);
    if (conv == 'u' && lower_letter(ch) && ch != 0xAA && ch != 0xBA) return fail_text(c, DDE_CONV_U, p, n);
    if (conv == 'l' && upper_letter(ch)) return fail_text(c, DDE_CONV_L, p, n);
  }
  // The limit applies to the width TSSmbswidth computes for the trimmed text, not to its byte
  // count.
  if (mb && d->plen > 0 && TSSmbswidth(reinterpret_cast<const char *>(p), len) > d->plen)
    return fail_text(c, DDE_PLEN, p, n);
  return 0;
}

int check_element(const dd_column *c, const unsigned char *p, int elem) {
  const dd_domain *d = c->u.domain;
  // Without a domain nothing is tested, not even FILL on a DDC_F column.
  if (!d) return 0;
  bool must = c->flags & DDC_F;
  switch (c->type) {
    case DD_BYTE: case DD_SHORT: case DD_LONG: case DD_ENUM: {
      int32_t v = get_int(p, c->type);
      // The range comes before FILL, so a zero outside the range is reported as RANG even on a
      // DDC_F column.
      if (d->range && !yy_expr_eval_bool(d->range, YY_LONG, v)) return fail_int(c, DDE_RANG, v);
      if (must && v == 0) return fail_int(c, DDE_FILL, v);
      return 0;
    }
    case DD_DATE: case DD_UTC: {
      int32_t v = get_int(p, c->type);
      return must && v == 0 ? fail_int(c, DDE_FILL, v) : 0;
    }
    case DD_FLOAT: case DD_DOUBLE: {
      double v = c->type == DD_FLOAT ? al_get_float(p) : al_get_double(p);
      if (d->range && !yy_expr_eval_bool(d->range, YY_REAL, v)) return fail_real(c, DDE_RANG, v);
      // With digv 3, 999.9 passes and 1000 fails. The negated comparison also makes NaN fail,
      // since any comparison with it is false.
      if (d->digv > 0 && !(std::fabs(v) < std::pow(10.0, d->digv))) return fail_real(c, DDE_DIGV, v);
      return 0;
    }
    case DD_STRING: case DD_MBSTRING: return check_text(c, d, p, elem);
    case DD_RAW: {
      bool zero = true;
      for (int i = 0; i < elem; i++) zero &= p[i] == 0;
      if (must && zero) {
        // Raw bytes may not be printable, so the message shows them as two hex digits each.
        std::string hex;
        char b[3];
        for (int i = 0; i < elem; i++) std::snprintf(b, sizeof b, "%02X", p[i]), hex += b;
        return fail_text(c, DDE_FILL, reinterpret_cast<const unsigned char *>(hex.data()), int(hex.size()));
      }
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

const char *dd_domain_error_text(int code) { return code >= 0 && code <= DDE_MULA ? kErrorTexts[code] : ""; }
void dd_set_checks(bool on) { checks_on = on; }
bool dd_checks_on() { return checks_on; }
void domain_msg_clear() { domain_msg[0] = 0; }
const char *domain_msg_text() { return domain_msg; }

int dd_check_value(const dd_column *c, const unsigned char *row) {
  domain_msg_clear();
  // A combined column holds its children in the union where other types hold the domain, so going
  // on would read the wrong member.
  if (c->type == DD_COMBINED) return 0;
  const unsigned char *p = row + c->offset;
  // A depth of 0 counts as one element, which also keeps the division below from dividing by zero.
  int depth = c->depth ? c->depth : 1;
  int elem = c->size / depth;
  if (c->flags & DDC_MULTILANG) {
    // The last byte of each language slot is left out of the checks, while slots still lie elem
    // apart: size 44 and depth 4 give slots of 11 bytes, 10 of them checked.
    int w = elem - 1;
    if (MLVStatus st = mlvbuf_has_error_und(p, w)) {
      std::snprintf(domain_msg, sizeof domain_msg, " %s is not a correct MLV: %s", c->name, mlv_status_text(st));
      return DDE_MULA;
    }
    for (int l = 0; l < depth; l++)
      if (int r = check_element(c, p + l * elem, w)) {
        // The language is appended to the message check_element has just written, cut off where
        // the buffer ends.
        size_t n = std::strlen(domain_msg);
        const char *name = al_data_lang_name(l);
        std::snprintf(domain_msg + n, sizeof domain_msg - n, " language: %s", name ? name : "");
        return r;
      }
    return 0;
  }
  int n = (c->flags & DDC_ARRAY) ? depth : 1;
  for (int e = 0; e < n; e++)
    if (int r = check_element(c, p + e * elem, elem)) return r;
  return 0;
}

int dd_check_column(const dd_column *c, const unsigned char *row) {
  // With checks off, domain_msg is not cleared either and may still hold an earlier message.
  if (!checks_on) return 0;
  int r = dd_check_value(c, row);
  if (r) Log_mesg(__FILE__, __LINE__, "Check dd", 0, "%s\n", domain_msg);
  return r;
}

int dd_check_row(int count, const dd_column *columns, const unsigned char *row) {
  for (int i = 0; i < count; i++)
    if (int r = dd_check_column(&columns[i], row)) return r;
  return 0;
}

int dd_check_children(dd_column *const *children, const unsigned char *row) {
  // A null list passes, as does an empty one.
  for (; children && *children; children++)
    if (int r = dd_check_column(*children, row)) return r;
  return 0;
}

const char *dd_first_bad_column(const dd_table *t, const unsigned char *row) {
  // Calls dd_check_value directly, so it works whatever the checks_on switch says and logs
  // nothing; domain_msg keeps the reason for the column returned.
  for (int i = 0; i < t->ncolumns; i++)
    if (dd_check_value(&t->columns[i], row)) return t->columns[i].name;
  return nullptr;
}

// Takes a pointer to the value itself, not to the row, so the column's offset is not added here.
bool dd_value_filled(const dd_column *c, const unsigned char *value) {
  int n = c->size;
  switch (c->type) {
    case DD_STRING: case DD_MBSTRING:
      for (int i = 0; i < n; i++)
        if (value[i] != ' ' && value[i] != 0) return true;
      return false;
    // Comparing as a number makes negative zero count as unfilled, although its sign bit is set.
    case DD_FLOAT: return al_get_float(value) != 0 || std::isnan(al_get_float(value));
    case DD_DOUBLE: return al_get_double(value) != 0 || std::isnan(al_get_double(value));
    default:
      for (int i = 0; i < n; i++)
        if (value[i]) return true;
      return false;
  }
}

// --- the error-text collector ----------------------------------------------------------------

namespace {
std::string error_text;
}

void error_text_add(int log, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[2048];
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  std::string piece;
  // vsnprintf returns the full length without the NUL, so 2047 characters still fit in buf and
  // 2048 take the second pass.
  if (size_t(n) < sizeof buf) {
    piece.assign(buf, size_t(n));
  } else {
    // The first pass used up the argument list, hence the new va_start. The extra byte makes room
    // for the NUL and is cut off again afterwards.
    piece.resize(size_t(n) + 1);
    va_start(ap, format);
    std::vsnprintf(piece.data(), piece.size(), format, ap);
    va_end(ap);
    piece.resize(size_t(n));
  }
  error_text += piece;
  if (log == 1) Log_mesg("c_func", 0, "domain_check", 0, "%s", piece.c_str());
}

void error_text_clear() { error_text.clear(); }
// The pointer refers to the collector's own string, so use or copy it before the next add or
// clear.
const char *error_text_get() { return error_text.c_str(); }
