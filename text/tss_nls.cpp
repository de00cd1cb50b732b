// The national-language tables of the plain store mode (case pairs, space and digit sets; ISO
// 8859-1 built in, replaced per locale from "lib/nlsinf/<locale>") and the case operations on
// TSS text built on them; in UTF-T store mode the Unicode operations take over.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/al_esc.h"
#include "base/al_path.h"
#include "base/strm.h"
#include "text/codeweave_binding.h"
#include "text/tss_error.h"
#include "text/tss_locale.h"

// These hooks stay null until code elsewhere fills them, so each use here tests the pointer first.
// Without a hook, TSSwc_isspace answers 0 for extended characters in UTF-T mode, tss_islower and
// tss_isupper fall back to the byte tables, and TSSstrncase uses its own loop.
TssUnicodeOps tss_unicode_ops = {nullptr, nullptr, nullptr, nullptr};

namespace {

// A 0 in upper or lower means that the byte has no mapping and stands for itself, so readers must
// test for 0 before using an entry. The space and digit members are sets of 256 bits, one per byte
// value.
struct NlsTables {
  unsigned char upper[256];
  unsigned char lower[256];
  uint32_t space[8];
  uint32_t digit[8];
  NlsTables() : upper(), lower(), space(), digit() {
    // Each capital fills four entries: its own two and those of the small letter 32 above it, so
    // 0xC4 pairs with 0xE4. Leaving out 0xD7 also leaves out 0xF7, since neither sign is a letter.
    for (int c = 0; c < 256; c++) {
      bool big = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
      if (big) {
        upper[c] = static_cast<unsigned char>(c);
        lower[c] = static_cast<unsigned char>(c + 32);
        upper[c + 32] = static_cast<unsigned char>(c);
        lower[c + 32] = static_cast<unsigned char>(c + 32);
      }
    }
    // These two small letters have no capital within ISO 8859-1. Mapped to themselves, they
    // survive case changes, and TSSislower_byte does not count them as lower case.
    upper[0xDF] = lower[0xDF] = 0xDF;
    upper[0xFF] = lower[0xFF] = 0xFF;
  }
};

// The one set of tables for the whole process, built on first use, so callers need no set-up
// before it.
NlsTables &tables() {
  static NlsTables t;
  return t;
}

// Bits 5 to 7 of c pick the word and the low five bits the position in it: '0' is 48, so word 1,
// bit 16. The mask by 7 keeps the index inside the eight words.
bool in_set(const uint32_t *set, int c) { return (set[(c >> 5) & 7] >> (c & 31)) & 1; }
void add_to(uint32_t *set, int c) { set[(c >> 5) & 7] |= 1u << (c & 31); }

// Lets TSSread_nlsinf add the default spaces and digits once only, so a later read does not put
// back what an earlier file took out with "(clear)".
bool defaults_added = false;

// A locale name names one file of lib/nlsinf: no directories, no list separators, no variables.
bool plain_file_name(const char *name) {
  return name && *name && !std::strpbrk(name, "/\\;$!") && !std::strstr(name, "..");
}

// The section of the table file being read; data lines met under kNone are skipped.
enum Mode { kNone, kShift, kSpace, kDigit };

// One character in the escape notation of the system's text files: its byte, or -1.
int one_char(const char *word) {
  // The length is tested before unescaping because out has a fixed size.
  char out[512];
  if (std::strlen(word) >= sizeof out) return -1;
  al_unescape(word, out, 0);
  // An escaped zero byte leaves an empty string, which the length test below would refuse. A word
  // such as "\x00" is therefore recognised by its spelling and gives 0.
  if (word[0] == '\\' && (word[1] == '0' || word[1] == 'x') && !out[0] && word[2] != 0) return 0;
  return std::strlen(out) == 1 ? static_cast<unsigned char>(out[0]) : -1;
}

// Changes the shared tables in place: entries the file does not mention keep their values unless
// "(clear)" empties the section first. With shift_mode set, pairs are accepted from the first
// line, without a "(shift)" heading. Directives are compared by prefix, so text after them is
// ignored.
void read_file(STRM *s, const char *file, bool shift_mode) {
  NlsTables &t = tables();
  Mode mode = shift_mode ? kShift : kNone;
  bool debug = false;
  char line[1024];
  int number = 0;
  bool too_long = false;
  while (TSSread_text_line(s, line, sizeof line, &too_long)) {
    // Blank and comment lines are counted too, so the number in an error message is the real line
    // of the file.
    number++;
    char *p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r') p++;
    // Blanks at both ends are cut before the line is looked at. A space character as data must
    // thus be written as an escape, and so must a leading '#', which would make the line a
    // comment.
    size_t n = std::strlen(p);
    while (n && (p[n - 1] == '\r' || p[n - 1] == ' ' || p[n - 1] == '\t')) p[--n] = 0;
    if (!*p || *p == '#') continue;
    if (std::strncmp(p, "(debug on)", 10) == 0) {
      if (!debug) std::fprintf(stderr, "Debug set on for %s\n", file);
      debug = true;
      continue;
    }
    if (std::strncmp(p, "(debug off)", 11) == 0) {
      if (debug) std::fprintf(stderr, "Debug set off for %s\n", file);
      debug = false;
      continue;
    }
    if (std::strncmp(p, "(shift)", 7) == 0) {
      mode = kShift;
      if (debug) std::fputs("Reading shift table...\n", stderr);
      continue;
    }
    if (std::strncmp(p, "(space)", 7) == 0) {
      mode = kSpace;
      if (debug) std::fputs("Reading space table...\n", stderr);
      continue;
    }
    if (std::strncmp(p, "(digit)", 7) == 0) {
      mode = kDigit;
      if (debug) std::fputs("Reading digit table...\n", stderr);
      continue;
    }
    // Empties only the tables of the section now open, so it has to follow that section's heading;
    // outside a section it does nothing.
    if (std::strncmp(p, "(clear)", 7) == 0) {
      if (debug) std::fputs("Clearing...\n", stderr);
      if (mode == kShift) {
        std::memset(t.upper, 0, sizeof t.upper);
        std::memset(t.lower, 0, sizeof t.lower);
      } else if (mode == kDigit) {
        std::memset(t.digit, 0, sizeof t.digit);
      } else if (mode == kSpace) {
        std::memset(t.space, 0, sizeof t.space);
      }
      continue;
    }
    if (std::strncmp(p, "(end)", 5) == 0) {
      mode = kNone;
      continue;
    }
    if (mode == kNone) continue;
    if (too_long) {  // a data line of that length gives no single character
      tss_error("read_iso_tables", TSS_ERROR, 34, number, file);
      continue;
    }
    if (mode == kShift) {
      // The count runs on past the three stored words, so a line of one word or of three and more
      // fails the test for exactly two and is reported.
      char *words[3] = {};
      int count = 0;
      for (char *w = std::strtok(p, " \t"); w; w = std::strtok(nullptr, " \t")) {
        if (count < 3) words[count] = w;
        count++;
      }
      // A pair is written upper-case form first ("A a").
      int u = count == 2 ? one_char(words[0]) : -1;
      int l = count == 2 ? one_char(words[1]) : -1;
      if (l < 0 || u < 0) {
        tss_error("read_iso_tables", TSS_ERROR, 34, number, file);
        continue;
      }
      // A character paired with itself loses its mapping: with 0 in both tables it is neither
      // upper nor lower case, and conversion leaves it alone.
      if (l == u) {
        t.upper[l] = t.lower[l] = 0;
        if (debug) std::fprintf(stderr, "L=%3d, U=%3d (clearing entry)\n", l, u);
      } else {
        // Both directions and both self-entries are set. "A a" gives upper[97] = 65, lower[65] =
        // 97, upper[65] = 65 and lower[97] = 97.
        t.upper[l] = static_cast<unsigned char>(u);
        t.lower[u] = static_cast<unsigned char>(l);
        t.upper[u] = static_cast<unsigned char>(u);
        t.lower[l] = static_cast<unsigned char>(l);
        if (debug) std::fprintf(stderr, "L=%3d, U=%3d\n", l, u);
      }
      continue;
    }
    // The whole trimmed line must stand for one character; several characters on a line are
    // reported as an error.
    int c = one_char(p);
    if (c < 0) {
      tss_error("read_iso_tables", TSS_ERROR, 34, number, file);
      continue;
    }
    if (mode == kDigit) {
      add_to(t.digit, c);
      if (debug) std::fprintf(stderr, "D=%3d\n", c);
    } else {
      add_to(t.space, c);
      if (debug) std::fprintf(stderr, "S=%3d\n", c);
    }
  }
  // Printed only if debugging is still on when the file ends; a "(debug off)" before that
  // suppresses the table.
  if (debug) {
    std::fputs("Final result after loading the tables:\n", stderr);
    std::fputs("----+---------+--------+---\n", stderr);
    std::fputs("CH# | LOWER   | UPPER  + SD\n", stderr);
    std::fputs("----+---------+--------+---\n", stderr);
    for (int c = 0; c < 256; c++)
      std::fprintf(stderr, "%3d | %3d (%c) | %3d (%c) | %c%c\n", c, t.lower[c], t.lower[c] ? t.lower[c] : ' ',
                   t.upper[c], t.upper[c] ? t.upper[c] : ' ', in_set(t.space, c) ? 's' : ' ',
                   in_set(t.digit, c) ? 'd' : ' ');
  }
}

// Values below 256 index the table directly. An extended character can be mapped only under a
// single-byte code page: it is turned into its native byte, looked up, and converted back.
// Wherever a conversion fails, the character is returned unchanged.
TssWchar case_wc(TssWchar c, const unsigned char *table) {
  if (c < 256) return table[c] ? table[c] : c;
  if (!(TSScurrent_locale()->flags & TSS_LOCALE_SINGLE_BYTE)) return c;
  uint32_t code = TSSwc2ext(c);
  if (!code) return c;
  unsigned char byte = static_cast<unsigned char>(code);
  unsigned char mapped = table[byte] ? table[byte] : byte;
  unsigned char in[2] = {mapped, 0};
  unsigned char out[8] = {};
  TssConversionControl ctl = {0xFFFFFFFFu, 1, 0xFFFFFFFFu, TssFlagNoTerminator, 0, 0, 0};
  int32_t r = codeweave.CodeweaveNativeToTss(in, out, &ctl);
  if (r <= 0) return c;
  // An extended result counts only if all four bytes were delivered; otherwise the original
  // character is kept.
  if (out[0] == TSS_EXT) return r >= 4 ? TSSmbs2wc(reinterpret_cast<char *>(out)) : c;
  return out[0];
}

}  // namespace

// Adds to the sets without clearing them, so calling it again does no harm.
void TSSnls_defaults() {
  NlsTables &t = tables();
  for (int c : {' ', '\t', '\r', '\n', '\v', '\f'}) add_to(t.space, c);
  for (int c = '0'; c <= '9'; c++) add_to(t.digit, c);
}

#ifdef NTV_TEST_SEAMS
// The fresh tables have empty space and digit sets, so the flag must go back as well, or the next
// TSSread_nlsinf would not fill them.
void TSSnls_reset_for_test() {
  tables() = NlsTables();
  defaults_added = false;
  tss_unicode_ops = {nullptr, nullptr, nullptr, nullptr};
}
#endif

// Tries the locale's own file, then the table named by SH_TABLE, then shift.tab, and reads the
// first that opens. Nothing is reset between calls, so the mappings of successive locales add up
// unless a file clears them.
void TSSread_nlsinf(const char *locale) {
  if (!defaults_added) {
    TSSnls_defaults();
    defaults_added = true;
  }
  STRM *s = nullptr;
  char file[512];
  if (plain_file_name(locale)) {
    std::snprintf(file, sizeof file, "lib/nlsinf/%s", locale);
    s = al_vse_sopen_flags("lib/nlsinf/%s", "r", 1, locale);
  }
  bool shift = false;
  if (!s) {
    // The table named by SH_TABLE, else shift.tab; read in shift mode.
    shift = true;
    const char *table = al_getenv("SH_TABLE", 0);
    // The name is changed to that of SH_TABLE only once that file is open, so messages name the
    // file really read.
    std::snprintf(file, sizeof file, "lib/nlsinf/shift.tab");
    if (table && *table) {
      s = al_vse_sopen_flags("lib/nlsinf/%s", "r", 1, table);
      if (s) std::snprintf(file, sizeof file, "lib/nlsinf/%s", table);
    }
    if (!s) s = al_vse_sopen_flags("lib/nlsinf/shift.tab", "r", 1);
  }
  // With no file at all, the tables stay as they are.
  if (!s) return;
  read_file(s, file, shift);
  sclose(s);
}

// Lower case means having a capital other than itself, so unmapped bytes and self-mapped ones such
// as 0xDF do not count. TSSisupper_byte mirrors this with the other table.
int TSSislower_byte(int c) {
  unsigned char u = tables().upper[c & 0xFF];
  return u && u != (c & 0xFF);
}
int TSSisupper_byte(int c) {
  unsigned char l = tables().lower[c & 0xFF];
  return l && l != (c & 0xFF);
}
int TSSisspace_byte(int c) { return in_set(tables().space, c & 0xFF); }
int TSSisdigit_byte(int c) { return in_set(tables().digit, c & 0xFF); }
// The mask accepts a plain char that is negative where char is signed: -28 becomes 0xE4.
int TSStoupper(int c) {
  unsigned char u = tables().upper[c & 0xFF];
  return u ? u : (c & 0xFF);
}
int TSStolower(int c) {
  unsigned char l = tables().lower[c & 0xFF];
  return l ? l : (c & 0xFF);
}
int TSStoupper_fn(int c) { return TSStoupper(c); }
int TSStolower_fn(int c) { return TSStolower(c); }
// Sets one direction only; a full pair also needs TSSset_lower. A value of 0 removes the mapping.
void TSSset_upper(int c, int v) { tables().upper[c & 0xFF] = static_cast<unsigned char>(v); }
void TSSset_lower(int c, int v) { tables().lower[c & 0xFF] = static_cast<unsigned char>(v); }
void TSSadd_space(int c) { add_to(tables().space, c & 0xFF); }
void TSSadd_digit(int c) { add_to(tables().digit, c & 0xFF); }
// Hands out the live table, so later reads and changes show through the pointer, and 0 entries
// have to be treated as unmapped.
const unsigned char *TSSlower_table() { return tables().lower; }
const unsigned char *TSSupper_table() { return tables().upper; }

namespace {
// Maps each byte by itself, without regard to extended characters, which TSSstrncase handles
// whole. Returns the place where it stopped, not the start of the text.
char *map_bytes(char *text, int n, const unsigned char *table) {
  unsigned char *p = reinterpret_cast<unsigned char *>(text);
  for (int i = 0; i < n && *p; i++, p++)
    if (table[*p]) *p = table[*p];
  return reinterpret_cast<char *>(p);
}
}  // namespace

char *TSSstrlower(char *text) { return map_bytes(text, 0x7FFFFFFF, tables().lower); }
char *TSSstrupper(char *text) { return map_bytes(text, 0x7FFFFFFF, tables().upper); }
char *TSSstrnlower(char *text, int n) { return map_bytes(text, n, tables().lower); }
char *TSSstrnupper(char *text, int n) { return map_bytes(text, n, tables().upper); }

// Bytes use the space set; extended characters ask the Unicode hook in UTF-T mode, or are looked
// up by native byte under a single-byte code page other than Latin-1. In other cases they are no
// space.
int TSSwc_isspace(TssWchar c) {
  if (c < 256) return TSSisspace_byte(int(c));
  if (TSSstore_mode() == 2) {
    if (!tss_unicode_ops.is_space) return 0;
    // The fifth byte stays zero, so the hook receives a terminated string.
    char bytes[5] = {};
    TSSwctomb(c, bytes);
    return tss_unicode_ops.is_space(bytes) == 1;
  }
  if ((TSScurrent_locale()->flags & TSS_LOCALE_SINGLE_BYTE) && !TSSis_latin1() && (c >> 8) != 0x9B9C9Du)
    return TSSisspace_byte(int(TSSwc2ext(c) & 0xFF));
  return 0;
}

TssWchar TSSwc_tolower(TssWchar c) { return case_wc(c, tables().lower); }
TssWchar TSSwc_toupper(TssWchar c) { return case_wc(c, tables().upper); }

// Shortens the string in place; one made only of spaces becomes empty.
TssWchar *TSSwcs_rtrim(TssWchar *wide) {
  int n = TSSwcslen(wide);
  while (n > 0 && TSSwc_isspace(wide[n - 1])) wide[--n] = 0;
  return wide;
}

// Works in two stages: a quick pass over bytes that can be mapped singly, then, from the first
// byte that cannot, the Unicode hook or the loop below. Only the hook can make the result other
// than 0.
int TSSstrncase(char *text, int n, int upper) {
  if (n <= 0 || !text || !*text) return 0;
  unsigned char *p = reinterpret_cast<unsigned char *>(text);
  int (*byte_case)(int) = upper ? TSStoupper_fn : TSStolower_fn;
  bool high_ok = TSShigh_ascii_compatible() == 1;
  int i = 0;
  for (; i < n && p[i]; i++) {
    if (!(p[i] < 0x80 || (p[i] != TSS_EXT && high_ok))) break;
    p[i] = static_cast<unsigned char>(byte_case(p[i]));
  }
  if (i >= n || !p[i]) return 0;
  // The hook gets just the part not yet converted, with the length reduced to match.
  if (TSSstore_mode() == 2 && tss_unicode_ops.convert_case)
    return tss_unicode_ops.convert_case(text + i, n - i, upper);
  // Character by character; w is where the next converted character goes. A four-byte character
  // whose counterpart is a single byte (possible with single-byte code pages) gives up three
  // bytes: the characters after it move up and blanks fill the bytes left over, so the range
  // keeps its length and nothing outside it is touched.
  int w = i;
  // Example: a four-byte character that maps to one byte, followed by 'b', with upper set. After
  // the first, w is 1 and i is 4; 'B' goes to offset 1, and offsets 2 to 4 become blanks.
  while (i < n && p[i]) {
    if (p[i] != TSS_EXT) {
      p[w++] = static_cast<unsigned char>(byte_case(p[i++]));
      continue;
    }
    if (i + 4 > n || !p[i + 1] || !p[i + 2] || !p[i + 3]) break;  // a cut character stays as it is
    // The character is read completely before anything is written at w. No character grows, so w
    // never passes i and unread text is not overwritten.
    TssWchar c = TSSmbs2wc(text + i);
    TssWchar mapped = upper ? TSSwc_toupper(c) : TSSwc_tolower(c);
    if (mapped > 0xFF && TSSis_valid_wc(mapped)) {
      w += TSSwctomb(mapped, text + w);
    } else if (mapped >= 1 && mapped <= 0xFF && mapped != TSS_EXT) {
      p[w++] = static_cast<unsigned char>(mapped);
    } else {
      // Source and target may overlap once w lags behind i, hence memmove.
      std::memmove(p + w, p + i, 4);  // no usable counterpart: the character as it is
      w += 4;
    }
    i += 4;
  }
  // The bytes given up become blanks: at the end of the range, or before a character cut by the
  // range's end, which keeps its place.
  if (w < i) std::memset(p + w, ' ', size_t(i - w));
  return 0;
}

// ASCII is judged by the C library, so loaded tables have no effect below 0x80.
int tss_islower(const char *p) {
  unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) return std::islower(c) ? 1 : 0;
  if (TSSstore_mode() == 2 && tss_unicode_ops.is_lower) return tss_unicode_ops.is_lower(p) == 1;
  return TSSislower_byte(c);
}

int tss_isupper(const char *p) {
  unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) return std::isupper(c) ? 1 : 0;
  if (TSSstore_mode() == 2 && tss_unicode_ops.is_upper) return tss_unicode_ops.is_upper(p) == 1;
  return TSSisupper_byte(c);
}
