// Data languages: parsing lib/data_langs into one table (first list: base and available
// languages; second list: '+' and '-' languages), the lookups by index and code, and the current
// data language.
#include "base/al_datalang.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/strm.h"

namespace {

// Loads the data language list into one table that the rest of the program queries by index or
// code. al_read_data_langs fetches the text through al_read_lib_text and passes it to
// al_parse_data_langs, which collects two lists and joins them in the table, with the base
// language at index 0. The two counts and the current index are shared by all lookups; the first
// count also records whether reading has happened. Of the queries, al_data_lang_count alone
// triggers the reading, so others see an empty table until that or al_read_data_langs has run.
const char kSource[] = "al_dlang";
constexpr int kMax = 63;  // indices 0 to 62; 63 stands for "und"

AlDataLang table[kMax];
int first_count = 0;   // 0 not read yet, -1 none defined
// These entries follow the first list directly in the table, starting at index first_count.
int second_count = 0;
int current = -1;

[[noreturn]] void fail() { std::abort(); }

}  // namespace

char *al_read_lib_text(const char *name) {
  STRM *s = al_vse_sopen_rt("%s", name);
  if (!s) return nullptr;
  int64_t size = sseek(s, 0, SEEK_END);
  char *text = nullptr;
  if (size >= 0 && size < INT32_MAX && sseek(s, 0, SEEK_SET) == 0) {
    text = static_cast<char *>(al_alloc(int32_t(size + 1), AL_STATIC | AL_ZERO));
    int32_t got = text ? sread(s, text, int32_t(size)) : -1;
    // Ends the text at the bytes actually read, which may be fewer than the size; a failed read
    // yields an empty text.
    if (text) text[got > 0 ? got : 0] = 0;
  }
  sclose(s);
  return text;
}

void al_parse_data_langs(const char *text) {
  // With null or empty text these values stay. Being -1 rather than 0, the first count keeps
  // al_read_data_langs from trying again.
  first_count = second_count = current = -1;
  if (!text || !*text) return;
  AlDataLang first[kMax], second[kMax];
  // Slot 0 is held for the base language, which may stand on any line, so the count starts at 1.
  int nfirst = 1, nsecond = 0;
  bool have_base = false;
  int lineno = 0;
  for (const char *line = text; *line;) {
    const char *eol = std::strchr(line, '\n');
    size_t len = eol ? size_t(eol - line) : std::strlen(line);
    lineno++;
    char buf[256];
    // A line over 255 characters is cut in the buffer, while the step to the next line below uses
    // its full length.
    std::snprintf(buf, sizeof buf, "%.*s", int(len < sizeof buf ? len : sizeof buf - 1), line);
    line += len + (eol ? 1 : 0);
    const char *p = buf + std::strspn(buf, " \t");
    if (*p == '#') continue;
    char code[4] = {}, status = 0;
    // "deu:b" gives code "deu" and status 'b'; text after the status is ignored. A two-letter
    // "de:b" fails, since %3s also takes the colon. Blank lines fail as well; just lines starting
    // with '#' are skipped.
    if (std::sscanf(p, "%3s:%c", code, &status) != 2) {
      Log_mesg(kSource, __LINE__, "user", 0, "Invalid line in data_langs (format=lll:s) line# %d:[%s]", lineno, text);
      fail();
    }
    for (char *c = code; *c; c++) *c = char(std::tolower(static_cast<unsigned char>(*c)));
    if (std::strcmp(code, "und") == 0) {
      Log_mesg(kSource, __LINE__, "user", 0, "Data Language 'und' not allowed");
      fail();
    }
    AlDataLang entry = {};
    std::memcpy(entry.code, code, sizeof code);
    entry.status = status;
    // Unlike the other errors, an unknown status drops the line and parsing goes on.
    if (status != 'b' && status != 'a' && status != '+' && status != '-') {
      Log_mesg(kSource, __LINE__, "user", 0, "Invalid status %c at language %s in data_langs", status, code);
      continue;
    }
    // The base fills its reserved slot and needs no room. Otherwise the sum counts that slot too,
    // so both lists together never exceed the table.
    if ((status == 'b' ? 0 : nfirst + nsecond) >= kMax) {
      Log_mesg(kSource, __LINE__, "user", 0, "Too many data languages in data_langs (at most %d)", kMax);
      fail();
    }
    if (status == 'b') {
      if (have_base) {
        Log_mesg(kSource, __LINE__, "user", 0, "Multiple base data languages defined in data_langs");
        fail();
      }
      have_base = true;
      first[0] = entry;
    } else if (status == 'a') {
      first[nfirst++] = entry;
    } else {
      second[nsecond++] = entry;
    }
  }
  if (!have_base) {
    Log_mesg(kSource, __LINE__, "user", 0, "no base data language defined");
    fail();
  }
  std::memcpy(table, first, sizeof(AlDataLang) * size_t(nfirst));
  std::memcpy(table + nfirst, second, sizeof(AlDataLang) * size_t(nsecond));
  int total = nfirst + nsecond;
  // Runs over the joined table, so a code listed in both lists is caught too.
  for (int i = 0; i < total; i++)
    for (int j = i + 1; j < total; j++)
      if (strcasecmp(table[i].code, table[j].code) == 0) {
        Log_mesg(kSource, __LINE__, "user", 0, "duplicate data language [%s]", table[i].code);
        fail();
      }
  first_count = nfirst;
  second_count = nsecond;
  current = -1;
}

void al_data_langs_reset_for_test() {
  first_count = second_count = 0;
  current = -1;
}

void al_read_data_langs() {
  if (first_count != 0) return;
  al_parse_data_langs(al_read_lib_text("lib/data_langs"));
  // Selects the base language. This is also set when no languages are defined, which is why
  // al_data_lang_index checks the first count before returning it.
  current = 0;
}

int al_data_lang_count() {
  if (first_count == 0) al_read_data_langs();
  return first_count;
}

bool al_data_langs_defined() { return first_count > 0; }

// Turns the marker -1 into 0, so index checks against the total reject everything when no
// languages are defined.
int al_data_lang_total() {
  return (first_count > 0 ? first_count : 0) + (second_count > 0 ? second_count : 0);
}

const AlDataLang *al_data_lang_table() { return table; }

const AlDataLang *al_data_lang_current() {
  return current >= 0 && current < al_data_lang_total() ? &table[current] : nullptr;
}

int al_data_lang_index() { return first_count == -1 ? -1 : current; }

const char *al_data_lang_name(int index) {
  if (index == AL_DATA_LANG_UND) return "und";
  if (index < 0 || index >= al_data_lang_total()) return "<erroneous language index>";
  return table[index].code;
}

int al_data_lang_by_name(const char *code) {
  if (!code) return -1;
  if (strcasecmp(code, "und") == 0) return AL_DATA_LANG_UND;
  // Searches the base and available languages; a code marked '+' or '-' gives -1 although it has
  // an index.
  for (int i = 0; i < first_count; i++)
    if (strcasecmp(table[i].code, code) == 0) return i;
  return -1;
}

int al_data_lang_select(const char *code) {
  if (!code) return 1;
  // A miss leaves the current language as it was. "und" has no table entry and cannot be selected
  // here.
  for (int i = 0; i < first_count; i++)
    if (strcasecmp(table[i].code, code) == 0) {
      current = i;
      return 0;
    }
  return 1;
}

void al_data_lang_set_index(int index) { current = index; }

// For a walk over both lists, start with *index at 0 and call until the result is no longer 1.
int al_data_lang_next(const AlDataLang **entry, char *status, int *index) {
  if (first_count == -1) return -1;
  if (*index < 0 || *index >= al_data_lang_total()) return 0;
  if (entry) *entry = &table[*index];
  if (status) *status = table[*index].status;
  ++*index;
  return 1;
}
