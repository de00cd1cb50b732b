// Format tables: reading lib/datecurr into blocks per tag letter, the cached per-block lookup of
// a key's field, the company-keyed entries, and the derived date-format texts.
#include "base/al_fmt.h"

#include <cstdio>
#include <cstring>

#include "base/al_datalang.h"
#include "base/al_log.h"
#include "base/al_user.h"

namespace {

// Cuts the loaded text in place into one string per tag letter and answers field lookups from it.
// The index holds two pointers per letter: the block's first line and, in the next slot, the line
// found last, which is tried first. The company-keyed calls take a missing key from the company's
// A line and then use the same lookup. Until a load succeeds, lookups log a message and return 1.
const char kSource[] = "al_fmt";
const char *format_index[AL_FMT_SLOTS];
const char kLetters[] = "ACDTU";

const char *skip_blanks(const char *p) { return p + std::strspn(p, " \t"); }

// The line of `key` in the block that starts at `line`, or null; notes a C line that shares the
// key's first three characters.
const char *find_line(const char *line, const char *key, bool single, bool *currency_seen) {
  size_t klen = std::strlen(key);
  while (line && *line) {
    line = skip_blanks(line);
    if (!*line) break;
    if (line[0] == 'C' && line[1] == '|' && std::strncmp(line + 2, key, 3) == 0) *currency_seen = true;
    // Both bars must match, so the key EU does not find the line C|EUR|.
    if (line[1] == '|' && std::strncmp(line + 2, key, klen) == 0 && line[2 + klen] == '|') return line;
    if (single) break;
    line = std::strchr(line, '\n');
    if (line) line++;
  }
  return nullptr;
}

}  // namespace

void al_clear_format_index() {
  for (const char *&slot : format_index) slot = nullptr;
}

void al_read_datecurr() {
  char *text = al_read_lib_text("lib/datecurr");
  if (!text) return;
  // The index is cleared only once the new text is there, so a failed read keeps the old tables.
  al_clear_format_index();
  format_index[AL_FMT_TEXT] = text;
  for (char *line = text; *line;) {
    char *p = line + std::strspn(line, " \t");
    char *eol = std::strchr(p, '\n');
    // strchr would also find the terminator of kLetters, so a 0 byte is excluded first.
    const char *letter = *p ? std::strchr(kLetters, *p) : nullptr;
    if (letter && p[1] == '|') {
      // A, C, D, T and U give 1, 3, 5, 7 and 9; only a letter's first line opens a block.
      int slot = 1 + 2 * int(letter - kLetters);
      if (!format_index[slot]) {
        format_index[slot] = p;
        if (p > text) p[-1] = 0;  // the previous block ends here
      }
    } else if (*p && *p != '\n' && *p != '\r' && !letter) {
      Log_mesg(kSource, __LINE__, "user", 0, "Invalid tag in datecurr (%c)", *p);
    }
    if (!eol) break;
    line = eol + 1;
  }
}

int get_format_entry(int slot, int field, const char *key, char *output) {
  if (output) *output = 0;
  // Even slots are caches, so only 1, 3, 5, 7 and 9 are accepted.
  if (slot < 1 || slot >= AL_FMT_SLOTS - 1 || slot % 2 == 0 || !format_index[slot]) {
    Log_mesg(kSource, __LINE__, "currency", 0, "default currency code not filled");
    return 1;
  }
  bool currency_seen = false;
  const char *line = format_index[slot + 1] ? find_line(format_index[slot + 1], key, true, &currency_seen) : nullptr;
  if (!line) line = find_line(format_index[slot], key, false, &currency_seen);
  if (!line) {
    // With hiding on, a miss is still logged unless the walk passed a C line with the same first
    // three characters: EUR2 stays silent after C|EUR|.
    if (!al_user_env().hide_format_errors)
      Log_mesg(kSource, __LINE__, "get_format_entry", 0, "get_format_entry pattern '%s' index %d entry %d not found\n",
               key, slot, field);
    else if (!currency_seen)
      Log_mesg(kSource, __LINE__, "get_format_entry", 0,
               "get_format_entry pattern '%s' index %d entry %d, format code %.3s not found\n", key, slot, field, key);
    return 1;
  }
  format_index[slot + 1] = line;
  // Skips letter, bar, key and bar: in D|01|x|y the key 01 gives offset 5, the x, which is field
  // 0. Field 1 is one bar further; a line end before it gives 1.
  const char *p = line + 2 + std::strlen(key) + 1;
  for (int i = 0; i < field; i++) {
    p += std::strcspn(p, "|\r\n");
    if (*p != '|') return 1;
    p++;
  }
  size_t n = std::strcspn(p, "|\r\n");
  if (n >= AL_FMT_FIELD_MAX) n = AL_FMT_FIELD_MAX - 1;
  if (output) {
    std::memcpy(output, p, n);
    output[n] = 0;
  }
  // An empty field counts as not found, although output then holds the empty text.
  return n > 0 ? 0 : 1;
}

int al_company_format(int company, int field, char *output) {
  char key[16];
  std::snprintf(key, sizeof key, "%03d", company);
  return get_format_entry(AL_FMT_A, field, key, output);
}

namespace {

// The line of `key` (or, without a key, of the company's A-line field `a_field`) in `slot`:
// field 0 into out0 and field `second` into out1, or only a test that the line exists.
int keyed_entry(int slot, int a_field, const char *key, int company, char *out0, int second, char *out1,
                int test_field) {
  char own[AL_FMT_FIELD_MAX];
  // The key then points into own, which therefore has to live until the lookups below are done.
  if (!key) {
    if (al_company_format(company, a_field, own) != 0) return 1;
    key = own;
  }
  if (!out0 && !out1) return get_format_entry(slot, test_field, key, nullptr);
  if (out0 && get_format_entry(slot, 0, key, out0) != 0) return 1;
  if (out1 && get_format_entry(slot, second, key, out1) != 0) return 1;
  return 0;
}

}  // namespace

int al_currency_entry(const char *key, int company, char *out0, char *out1) {
  return keyed_entry(AL_FMT_C, 0, key, company, out0, 1, out1, 0);
}

int al_date_entry(const char *key, int company, char *out0, char *out1) {
  return keyed_entry(AL_FMT_D, 1, key, company, out0, 1, out1, 0);
}

int al_time_entry(const char *key, int field, int company, char *out0, char *outn) {
  return keyed_entry(AL_FMT_T, 2, key, company, out0, field, outn, 0);
}

int al_u_entry(int field_flag, const char *key, int company) {
  return keyed_entry(AL_FMT_U, 3, key, company, nullptr, 0, nullptr, field_flag ? 1 : 0);
}

void al_build_date_formats() {
  AlUserEnv &u = al_user_env();
  char sep = u.datesep;
  char *lng = u.dateformat_long, *ssep = u.dateformat_sep, *lsep = u.dateformat_long_sep;
  for (int part = 0; part < 3; part++) {
    // The letters are read from positions 0, 2 and 4; what stands between them is ignored. D, M
    // and Y with the separator - give DDMMYYYY, DD-MM-YY and DD-MM-YYYY.
    char c = u.dateformat[2 * part];
    if (!c) break;
    int width = c == 'Y' ? 4 : 2;
    if (part) {
      *ssep++ = sep;
      *lsep++ = sep;
    }
    *ssep++ = c;
    *ssep++ = c;
    for (int i = 0; i < width; i++) *lng++ = *lsep++ = c;
  }
  *lng = *ssep = *lsep = 0;
}
