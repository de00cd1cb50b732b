// Package domains: the domain dump reader, the package lists of the local dictionary and the
// enumeration questions (texts of values, values of keywords and of a user's text, ranges).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <vector>

#include "base/al_expr.h"
#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "base/al_shm_store.h"
#include "dbc/dd_int.h"
#include "dbc/dd_store.h"
#include "text/tss_locale.h"

using namespace dd_int;

namespace dd_int {

// Turns the text dump of a package's domains into name-sorted arrays of dd_domain and answers
// questions about them. dd_parse_domains reads lines through Lines, gathers each domain in a
// DomainBuild and sorts the result, because find_domain searches it by halving.
// load_package_domains builds a list per package code and mode and keeps it in packages, while
// find_package_domains looks only there. Results live in a DdArena, and compile_arena names the
// arena the range compiler draws from while a parse runs. The enumeration functions work on the
// dd_enum lists, one per language.
DdArena *compile_arena = nullptr;
// Allocation callback for yy_expr_compile. It yields null unless compile_arena is set, so a range
// has to be compiled inside a running parse.
void *compile_alloc(size_t n) { return compile_arena ? compile_arena->alloc(n) : nullptr; }
// Five empty strings back to back, the layout get_domain_texts walks; domains without texts share
// it instead of taking arena memory.
const char kEmptyTexts[5] = {0, 0, 0, 0, 0};

// Reads ahead with next() and then puts the position back, so the parser can see whose line it is
// before consuming it.
bool Lines::peek(std::string_view *line) {
  const char *save = p_;
  bool ok = ok_, r = next(line);
  p_ = save;
  ok_ = ok;
  return r;
}

// The view points into the dump text and lives no longer than that. An empty line is a success
// with an empty view, and the last line needs no newline.
bool Lines::next(std::string_view *line) {
  if (!ok_ || p_ >= end_) return false;
  const char *e = static_cast<const char *>(std::memchr(p_, '\n', size_t(end_ - p_)));
  const char *stop = e ? e : end_;
  size_t n = size_t(stop - p_);
  // The carriage return goes before the length check, so a line of exactly kLineMax characters
  // passes with either line ending.
  if (n && p_[n - 1] == '\r') n--;
  if (n > kLineMax) {
    ok_ = false;
    return false;
  }
  *line = std::string_view(p_, n);
  p_ = e ? e + 1 : end_;
  return true;
}

std::string_view rtrim(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A view has no terminator, so at most 31 bytes are copied into a closed buffer for atoi. Empty or
// non-numeric text gives 0, and "012ab" gives 12.
int to_int(std::string_view v) {
  char buf[32];
  size_t n = std::min(v.size(), sizeof buf - 1);
  if (n) std::memcpy(buf, v.data(), n);
  buf[n] = 0;
  return std::atoi(buf);
}

void set_errno_logged(int code) { vdb_errno = code; }

}  // namespace dd_int

// Each request gets its own zeroed block, so earlier pointers stay valid when blocks_ grows. A
// request for 0 bytes still takes one and so has an address of its own.
void *DdArena::alloc(size_t n) {
  blocks_.push_back(std::make_unique<char[]>(n ? n : 1));
  std::memset(blocks_.back().get(), 0, n ? n : 1);
  return blocks_.back().get();
}

// Writes no terminator itself: the extra byte is zero because arena memory starts zeroed.
char *DdArena::strdup(const char *text, size_t n) {
  char *p = make<char>(n + 1);
  if (n) std::memcpy(p, text, n);
  return p;
}

namespace {

// One row ties a type letter of the dump to the type code and the length that goes into clen. For
// 's' and 'r' the length column is not used, as attribute() leaves their clen to the CL line.
struct TypeLetter {
  char letter;
  uint8_t type;
  int16_t size;
};
const TypeLetter kLetters[] = {{'b', 1, 1},  {'B', 1, 1},  {'i', 2, 2},  {'l', 3, 4}, {'f', 4, 4},
                               {'d', 5, 8},  {'s', 6, 0},  {'t', 7, 4},  {'k', 8, 4}, {'u', 9, 4},
                               {'v', 10, 4}, {'e', 11, 1}, {'p', 12, 4}, {'c', 13, 0}, {'m', 14, 4},
                               {'r', 15, 0}};

// One field of an enumeration line from `*pos`: up to '~' or the end, escapes resolved, at most
// `limit` bytes kept (an extended character whole or not at all), trailing blanks removed.
std::string enum_field(std::string_view l, size_t *pos, size_t limit) {
  std::string out;
  size_t i = *pos;
  while (i < l.size() && l[i] != '~') {
    unsigned char c = static_cast<unsigned char>(l[i]);
    // Only "\~" and "\\" are escapes; a backslash before anything else stays an ordinary
    // character. Bytes beyond the limit are still consumed, so the position ends at the next
    // field.
    if (c == '\\' && i + 1 < l.size() && (l[i + 1] == '~' || l[i + 1] == '\\')) {
      if (out.size() < limit) out += l[i + 1];
      i += 2;
    } else if (c == 0x9B) {
      // An extended character takes 4 bytes; the count is cut at the end of the line so that an
      // incomplete one does not run past it.
      size_t n = std::min<size_t>(4, l.size() - i);
      if (out.size() + 4 <= limit) out.append(l.substr(i, n));
      i += n;
    } else {
      if (out.size() < limit) out += char(c);
      i++;
    }
  }
  if (i < l.size()) i++;  // the '~'
  *pos = i;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Gathers one domain until finish() hands it over. The texts stand in the order get_domain_texts
// returns them: lechar, ilchar, oformat, iformat, dom_err. Each character of langs names the
// language of one description column, and bad makes finish() drop the domain.
struct DomainBuild {
  dd_domain d{};
  std::string texts[5];
  std::string langs;
  std::string range;
  bool bad = false;
  // The word's three readings, kept apart until the domain is complete: its lines may come in
  // any order, and only the final type says which one the word holds.
  dd_enum *enums = nullptr;
  char convert = 0;
  int32_t value = 0;
};

// Keeps one arena copy of each distinct string within one read_enums call, so keywords repeated
// for several languages share memory. The search is linear, which the limit of 255 rows keeps
// bounded.
const char *pool_text(DdArena &arena, std::vector<const char *> &seen, const std::string &s) {
  if (s.empty()) return "";
  for (const char *p : seen)
    if (s == p) return p;
  const char *p = arena.strdup(s.data(), s.size());
  seen.push_back(p);
  return p;
}

// Takes the n lines that follow the B line. Type and languages are read from the build here, so
// the T line has to come before the B line.
void read_enums(DomainBuild &b, Lines &lines, int n, DdArena &arena, bool *unordered_logged) {
  std::vector<std::string_view> rows;
  std::string_view l;
  for (int i = 0; i < n && lines.next(&l); i++) rows.push_back(l);
  // The rows are already consumed at this point; otherwise the caller would go on to read them as
  // attributes of the domain.
  if (b.d.type != DD_ENUM && b.d.type != DD_SET) return;
  // The count is kept in a uint8_t, hence the limit.
  if (rows.size() > 255) {
    Log_mesg(__FILE__, __LINE__, "enumeration", 0, "domain %.2s%s has %zu values, at most 255 are kept",
             b.d.package, b.d.name, rows.size());
    rows.resize(255);
  }
  // Without a language list there is still one description column, filed under the language ' '.
  std::string langs = b.langs.empty() ? std::string(1, ' ') : b.langs;
  std::vector<const char *> seen;
  dd_enum *head = nullptr, **tail = &head;
  std::vector<std::string> keywords(rows.size());
  std::vector<int32_t> values(rows.size());
  std::vector<std::vector<std::string>> descr(langs.size(), std::vector<std::string>(rows.size()));
  for (size_t r = 0; r < rows.size(); r++) {
    // Characters 1 to 3 hold the number and the fields start at 4: "E005red~Red~" gives 5, keyword
    // "red" and description "Red" for the first language. The min() keeps substr from throwing on
    // an empty row.
    int num = to_int(rows[r].substr(std::min<size_t>(1, rows[r].size()), 3));
    // For a set the number is a bit position from 1: 3 becomes 4, and 32 becomes the sign bit, a
    // negative int32_t. A number outside 1 to 32 becomes 0, which names no bit.
    values[r] = b.d.type == DD_SET ? (num >= 1 && num <= 32 ? int32_t(uint32_t(1) << (num - 1)) : 0) : num;
    size_t pos = 4;
    keywords[r] = enum_field(rows[r], &pos, 16);
    for (size_t k = 0; k < langs.size(); k++) descr[k][r] = enum_field(rows[r], &pos, 256);
  }
  // Equal neighbours still count as ascending. The result decides whether entry_of may search by
  // halving or has to scan.
  bool ascending = true;
  for (size_t r = 1; r < rows.size(); r++)
    if (values[r] < values[r - 1]) ascending = false;
  // The flag belongs to the whole parse, so one dump logs this at most once however many domains
  // are out of order.
  if (!ascending && b.d.type == DD_ENUM && !*unordered_logged) {
    *unordered_logged = true;
    Log_mesg(__FILE__, __LINE__, "enumeration", 0, "values of domain %.2s%s are not in ascending order",
             b.d.package, b.d.name);
  }
  // Keywords and values are repeated in each language's list, which is why get_enum_value can use
  // the first list alone.
  for (size_t k = 0; k < langs.size(); k++) {
    dd_enum *e = arena.make<dd_enum>();
    e->language = langs[k];
    e->count = uint8_t(rows.size());
    e->unordered = !ascending;
    e->entries = arena.make<dd_enum_entry>(rows.size());
    for (size_t r = 0; r < rows.size(); r++) {
      e->entries[r].keyword = pool_text(arena, seen, keywords[r]);
      e->entries[r].descr = pool_text(arena, seen, descr[k][r]);
      e->entries[r].value = values[r];
      // enum_field lets through 256 bytes, one more than max_descr can hold, so the length is
      // capped at 255.
      e->max_descr = uint8_t(std::max<size_t>(e->max_descr, std::min<size_t>(255, descr[k][r].size())));
    }
    *tail = e;
    tail = &e->next;
  }
  b.enums = head;
}

// A range that does not compile is logged, but the domain stays in the list together with its
// range text. compile_arena is put back after the call, so the rest of the parse keeps its arena.
void compile_range(DomainBuild &b) {
  expr_err = 0;
  DdArena *arena = compile_arena;
  b.d.range = yy_expr_compile(b.range.c_str(), compile_alloc);
  compile_arena = arena;
  if (expr_err) {
    // The corrupt-dictionary code is in place only while the message is logged; the caller gets
    // its own vdb_errno back.
    int saved = vdb_errno;
    vdb_errno = VDB_E_CORRUPT_DD;
    Log_mesg(__FILE__, __LINE__, "Invalid range expression", 0, "domain: %c%c%s, range expression: %s, error %d",
             b.d.package[0], b.d.package[1], b.d.name, b.range.c_str(), int(expr_err));
    vdb_errno = saved;
  }
}

// Completes a domain: its texts in one block.
void finish(DomainBuild &b, DdArena &arena, std::vector<dd_domain> &out) {
  if (b.bad) return;
  // The type decides which member of word is set, and readers have to check the type before they
  // touch word.
  if (b.d.type == DD_ENUM || b.d.type == DD_SET) b.d.word.enums = b.enums;
  else if (b.d.type == DD_STRING || b.d.type == DD_MBSTRING) b.d.word.convert = b.convert;
  else b.d.word.value = b.value;
  size_t total = 0;
  for (auto &t : b.texts) total += t.size() + 1;
  // A multibyte text stored as UTF-T takes up to (n + 1) x 4 bytes a character.
  if (b.d.type == DD_MBSTRING && TSSstore_mode() == 2 && b.d.clen < b.d.plen * TSSutft_factor())
    Log_mesg(__FILE__, __LINE__, "CLEN", 0, "WARNING: invalid string len for %c%c%s (CLEN): %d", b.d.package[0],
             b.d.package[1], b.d.name, b.d.clen);
  // Five terminators and nothing else means that no text was given.
  if (total == 5) {
    b.d.texts = kEmptyTexts;
  } else {
    // All five slots are present even when empty, since readers find a text by counting
    // terminators. Lengths 3, 0, 0, 2, 0 take 10 bytes and start at 0, 4, 5, 6 and 9. The
    // terminators are not written but rely on zeroed arena memory.
    char *p = arena.make<char>(total);
    b.d.texts = p;
    for (auto &t : b.texts) {
      if (!t.empty()) std::memcpy(p, t.data(), t.size());
      p += t.size() + 1;
    }
  }
  out.push_back(b.d);
}

// Applies one attribute line, chosen by the letters after its first character. The reader is
// passed in because a B line takes further lines with it. Unknown letters are skipped without a
// message.
void attribute(DomainBuild &b, std::string_view l, Lines &lines, DdArena &arena, bool *logged) {
  char c1 = at(l, 1), c2 = at(l, 2), c3 = at(l, 3), c4 = at(l, 4);
  std::string_view v = value(l);
  switch (c1) {
    case 'N': {
      // The first two characters are the package and the rest is the name: "abcolor" gives "ab"
      // and "color".
      std::string_view pk = v.substr(0, std::min<size_t>(2, v.size()));
      std::string_view name = rtrim(v.size() > 2 ? v.substr(2) : std::string_view());
      if (!pk.empty()) std::memcpy(b.d.package, pk.data(), pk.size());
      if (name.size() > 12) {
        Log_mesg(__FILE__, __LINE__, "domain name", 0, "domain name '%.*s' is longer than 12 characters",
                 int(v.size()), v.data());
        b.bad = true;
        break;
      }
      if (!name.empty()) std::memcpy(b.d.name, name.data(), name.size());
      break;
    }
    case 'T': {
      char letter = v.empty() ? 0 : v[0];
      // A letter that is not in the table leaves type 0.
      b.d.type = 0;
      for (const TypeLetter &t : kLetters)
        if (t.letter == letter) b.d.type = t.type;
      // For 's' and 'r' clen is left alone, so a CL line counts whether it comes before or after
      // the T line. Other types get their length from the table.
      if (letter != 's' && letter != 'r') {
        b.d.clen = 0;
        for (const TypeLetter &t : kLetters)
          if (t.letter == letter) b.d.clen = t.size;
      }
      if (b.d.type == 1) b.d.adjust = letter == 'B';
      // The languages follow the type letter directly: "eDE" gives 'D' and 'E', in the order of
      // the description columns.
      if (letter == 'e' || letter == 'p') b.langs = std::string(rtrim(v.substr(1)));
      break;
    }
    case 'C':
      if (c2 == 'L') {
        b.d.clen = int16_t(to_int(v));
        if (b.d.clen <= 0)
          Log_mesg(__FILE__, __LINE__, "CLEN", 0, "WARNING: invalid string len for %c%c%s (CLEN): %d", b.d.package[0],
                   b.d.package[1], b.d.name, b.d.clen);
      } else if (c2 == 'O' && (b.d.type == DD_STRING || b.d.type == DD_MBSTRING)) {
        // Taken only when the type is already known to be a string, so this line has to follow the
        // T line.
        b.convert = v.empty() ? 0 : v[0];
      }
      break;
    case 'A': b.d.adjust = v.empty() ? 0 : uint8_t(v[0]); break;
    case 'D':
      if (c2 == 'I' && c3 == 'G' && c4 == 'A') b.d.diga = uint8_t(to_int(v));
      else if (c2 == 'I' && c3 == 'G' && c4 == 'V') b.d.digv = uint8_t(to_int(v));
      else if (c2 == 'I' && c3 == 'V') b.value = to_int(v);
      else if (c2 == 'M') b.texts[4] = std::string(v);
      break;
    case 'L': b.texts[0] = std::string(v); break;
    case 'I':
      if (c2 == 'L') b.texts[1] = std::string(v);
      else if (c2 == 'F') b.texts[3] = std::string(v);
      break;
    case 'O': b.texts[2] = std::string(v); break;
    case 'P': b.d.plen = int16_t(to_int(v)); break;
    case 'R':
      if (c2 == 'A') {
        b.range = std::string(v);
        b.d.range_text = arena.strdup(v.data(), v.size());
        compile_range(b);
      } else if (c2 == 'N') {
        b.d.number = uint8_t(to_int(v));
      }
      break;
    case 'B': read_enums(b, lines, to_int(v), arena, logged); break;
    default: break;
  }
}

// The package lists of the local dictionary.
std::vector<dd_package_domains *> packages;
// The list of the latest successful lookup, tried first. It points at an element of packages, so
// both have to be cleared together.
dd_package_domains *last_package = nullptr;

// These two mode bits are part of a list's identity: one package can be loaded once for each
// combination of them.
uint16_t mode48() { return dd_mode_bits() & (DDM_NEW | DDM_NORMAL); }

void print_enums(const dd_package_domains *p) {
  for (int i = 0; i < p->count; i++) {
    const dd_domain &d = p->domains[i];
    if (d.type != DD_ENUM && d.type != DD_SET) continue;
    std::fprintf(stderr, "%s %.2s%s\n", d.type == DD_ENUM ? "ENUM" : "BSET", d.package, d.name);
    for (const dd_enum *e = d.word.enums; e; e = e->next) {
      std::fprintf(stderr, "\tKeyword: %-20s, lang %c\n", e->count ? e->entries[0].keyword : "", e->language);
      // Printed unsigned, so bit 32 of a set shows as 2147483648 and not as a negative number.
      for (int k = 0; k < e->count; k++)
        std::fprintf(stderr, "\t%lu: %s\n", static_cast<unsigned long>(uint32_t(e->entries[k].value)), e->entries[k].descr);
    }
  }
}

}  // namespace

// A line starting with 'D' opens a domain, and the lines attr() accepts after it belong to that
// domain. The first line that is neither ends the parse. Returns the number of domains kept.
int dd_parse_domains(const char *text, size_t length, dd_package_domains *out, DdArena &arena) {
  Lines lines(text, length);
  std::vector<dd_domain> got;
  std::string_view l;
  DdArena *saved = compile_arena;
  compile_arena = &arena;
  bool logged = false;
  while (lines.peek(&l) && !l.empty() && l[0] == 'D') {
    lines.next(&l);
    DomainBuild b;
    while (lines.peek(&l) && attr(l)) {
      lines.next(&l);
      attribute(b, l, lines, arena, &logged);
    }
    finish(b, arena, got);
  }
  if (!lines.ok())
    Log_mesg(__FILE__, __LINE__, "domain dump", 0, "domain dump of %s has a line longer than %zu characters",
             out->code, kLineMax);
  compile_arena = saved;
  // Uses the strcmp order that find_domain's binary search expects. The sort is stable, so of two
  // domains with the same name the one first in the dump is found.
  std::stable_sort(got.begin(), got.end(), [](const dd_domain &a, const dd_domain &b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  out->domains = arena.make<dd_domain>(got.size());
  std::copy(got.begin(), got.end(), out->domains);
  out->count = uint16_t(got.size());
  return out->count;
}

// The stored dump each package list was built from (lists read from disk are absent).
static std::map<const dd_package_domains *, uint32_t> &store_sources() {
  static std::map<const dd_package_domains *, uint32_t> sources;
  return sources;
}

// The stored copy of a package's domain dump, or null.
static const dd_stored_object *stored_dump(const char *file_name, const char *code, uint32_t *data) {
  if (!store_in_use()) return nullptr;
  struct stat st;
  // A file that cannot be examined does not stop the lookup; the store is then asked with a zeroed
  // stat.
  if (::stat(file_name, &st) != 0) std::memset(&st, 0, sizeof st);
  *data = ShmGetObject(&st, file_name, nullptr, code);
  // An object with a non-zero npackages is not accepted as a domain dump, and the caller then
  // parses the text it has read.
  const dd_stored_object *so = stored_object(*data);
  return so && so->npackages == 0 ? so : nullptr;
}

// The three go together, because the map and last_package hold addresses of lists in packages. No
// memory is released here.
void dd_domains_reset() {
  store_sources().clear();
  packages.clear();
  last_package = nullptr;
}

const std::vector<dd_package_domains *> &dd_loaded_packages() { return packages; }

// Looks only among the loaded lists. The result is 0 when the package is not loaded or its list
// was not built from a stored dump.
uint32_t dd_package_store_source(const char *code) {
  dd_package_domains *p = find_package_domains(code);
  auto it = p ? store_sources().find(p) : store_sources().end();
  return it == store_sources().end() ? 0 : it->second;
}

// Never loads anything. The result can be a list with count 0, left by a package that was not
// found, so callers have to check the count.
dd_package_domains *find_package_domains(const char *code) {
  if (!code || std::strlen(code) < 2) return nullptr;
  uint16_t m = mode48();
  if (last_package && std::strncmp(last_package->code, code, 2) == 0 && last_package->mode == m) return last_package;
  for (dd_package_domains *p : packages)
    if (std::strncmp(p->code, code, 2) == 0 && p->mode == m) return last_package = p;
  return nullptr;
}

// Reads a package at most once per mode. A missing or empty package is remembered as an empty list
// and gives null from then on.
dd_package_domains *load_package_domains(const char *code) {
  if (!code || std::strlen(code) < 2) return nullptr;
  if (dd_package_domains *p = find_package_domains(code)) return p->count ? p : nullptr;
  // Returns before anything is recorded, so a later call can still load the package.
  if (store_loader()) return nullptr;
  DdArena &arena = life_arena();
  auto *p = arena.make<dd_package_domains>();
  std::memcpy(p->code, code, 2);
  p->mode = mode48();
  char name[64];
  std::snprintf(name, sizeof name, (dd_mode_bits() & DDM_NEW) ? "{nofdlog}F_VRDD:d%.2s.pd.new" : "{nofdlog}F_VRDD:d%.2s.pd",
                code);
  std::string text, resolved;
  bool found = read_object(name, &text, &resolved);
  if (found) {
    uint32_t data = 0;
    const dd_stored_object *so = stored_dump(resolved.c_str(), p->code, &data);
    // Noted only when the stored copy is what gets parsed; lists built from the file have no
    // entry.
    if (so) store_sources()[p] = data;
    dd_parse_domains(so ? stored_text(so) : text.data(), so ? so->text_size : text.size(), p, arena);
    if (vsh_debug_flags & 0x1000) print_enums(p);
    if (vsh_debug_flags & 0x8000)
      std::fprintf(stderr, "Domain dump %s load from %s\n", resolved.c_str(), so ? "srdd" : "disk");
  }
  packages.push_back(p);
  last_package = p;
  return found && p->count ? p : nullptr;
}

// The loader decides whether an absent package is read or merely looked up; the search is the
// same. A name needs at least 3 characters, two for the package and one for the domain.
const dd_domain *find_domain(const char *full_name, DdPackageLoader loader) {
  if (!full_name || std::strlen(full_name) < 3 || !loader) return nullptr;
  char code[3] = {full_name[0], full_name[1], 0};
  dd_package_domains *p = loader(code);
  if (!p) return nullptr;
  const char *name = full_name + 2;
  dd_domain *end = p->domains + p->count;
  dd_domain *d = std::lower_bound(p->domains, end, name,
                                  [](const dd_domain &a, const char *n) { return std::strcmp(a.name, n) < 0; });
  return d != end && std::strcmp(d->name, name) == 0 ? d : nullptr;
}

const dd_domain *find_domain_load(const char *full_name) { return find_domain(full_name, load_package_domains); }
const dd_domain *find_domain_loaded(const char *full_name) { return find_domain(full_name, find_package_domains); }

// Finds the package by checking which list's array holds the address, so a copied dd_domain gets
// its bare name. A given buffer needs 16 bytes; without one, the result stands in a static buffer
// that the next such call overwrites.
const char *domain_full_name(char *buffer, const dd_domain *d) {
  static char own[16];
  char *out = buffer ? buffer : own;
  const dd_package_domains *owner = nullptr;
  for (dd_package_domains *p : packages)
    if (d >= p->domains && d < p->domains + p->count) owner = p;
  if (owner) std::snprintf(out, 16, "%.2s%s", owner->code, d->name);
  else std::snprintf(out, 16, "%s", d->name);
  return out;
}

void get_domain_texts(const dd_domain *d, const char **lechar, const char **ilchar, const char **oformat,
                      const char **iformat, const char **dom_err) {
  const char *p = d->texts ? d->texts : kEmptyTexts;
  const char **outs[5] = {lechar, ilchar, oformat, iformat, dom_err};
  for (const char **o : outs) {
    if (o) *o = p;
    // Steps over texts the caller did not ask for as well, or the later ones would be read from
    // the wrong place.
    p += std::strlen(p) + 1;
  }
}

// A domain of another type and a language without a list both end in the log message and null.
dd_enum *get_enum_def(const dd_domain *d, char language) {
  if (d->type == DD_ENUM || d->type == DD_SET)
    for (dd_enum *e = d->word.enums; e; e = e->next)
      if (e->language == language) return e;
  char full[16];
  Log_mesg(__FILE__, __LINE__, "get_enum_def", 0, "Language %c error in domain '%s'", language, domain_full_name(full, d));
  return nullptr;
}

namespace {

// Both ways return the first entry when a value occurs twice.
const dd_enum_entry *entry_of(const dd_enum *e, int32_t value) {
  if (e->unordered) {
    for (int i = 0; i < e->count; i++)
      if (e->entries[i].value == value) return &e->entries[i];
    return nullptr;
  }
  const dd_enum_entry *begin = e->entries, *end = e->entries + e->count;
  const dd_enum_entry *x = std::lower_bound(begin, end, value,
                                            [](const dd_enum_entry &a, int32_t v) { return a.value < v; });
  return x != end && x->value == value ? x : nullptr;
}

void put(char *buffer, size_t size, const std::string &s) {
  if (buffer && size) std::snprintf(buffer, size, "%s", s.c_str());
}

}  // namespace

// Returns 1 when the value is known, even without a buffer, so it also serves as a check. Text
// that does not fit is cut.
int get_enum_descr(const dd_domain *d, int32_t value, char *buffer, size_t size, char language) {
  const dd_enum *e = get_enum_def(d, language);
  if (!e) return 0;
  if (d->type == DD_ENUM) {
    const dd_enum_entry *x = entry_of(e, value);
    if (!x) return 0;
    put(buffer, size, x->descr);
    return 1;
  }
  // A set value is valid only if each of its bits is defined. With Red = 1 and Blue = 4, 5 gives
  // "Red/Blue", 2 gives result 0, and 0 succeeds with an empty text.
  uint32_t defined = 0;
  for (int i = 0; i < e->count; i++) defined |= uint32_t(e->entries[i].value);
  if (uint32_t(value) & ~defined) return 0;
  std::string text;
  for (int i = 0; i < e->count; i++)
    if (e->entries[i].value && (uint32_t(value) & uint32_t(e->entries[i].value))) {
      if (!text.empty()) text += '/';
      text += e->entries[i].descr;
    }
  put(buffer, size, text);
  return 1;
}

// Compares with regard to case. A result of 0 can mean a keyword with that value or no match.
int32_t get_enum_value(const dd_domain *d, const char *keyword) {
  if ((d->type != DD_ENUM && d->type != DD_SET) || !d->word.enums) return 0;
  const dd_enum *e = d->word.enums;
  for (int i = 0; i < e->count; i++)
    if (std::strcmp(e->entries[i].keyword, keyword) == 0) return e->entries[i].value;
  return 0;
}

const dd_domain *resolve_enum_constant(int32_t *value, const char *name) {
  std::string n(name ? name : "");
  // Tries the dots from the right: "abx.y.red" is read as keyword "red" of domain "abx.y", then as
  // "y.red" of "abx". The first domain found settles the answer, and only loaded packages are
  // searched.
  for (size_t cut = n.rfind('.'); cut != std::string::npos && cut > 0; cut = n.rfind('.', cut - 1)) {
    const dd_domain *d = find_domain_loaded(n.substr(0, cut).c_str());
    if (!d) continue;
    if (d->type != DD_ENUM && d->type != DD_SET) return nullptr;
    // Without a place for the value only the domain is wanted, and the keyword is not checked.
    if (!value) return d;
    int32_t v = get_enum_value(d, n.c_str() + cut + 1);
    if (!v) return nullptr;
    *value = v;
    return d;
  }
  return nullptr;
}

// Leaves both outputs untouched when there are no values.
void get_enum_range(const dd_domain *d, int32_t *lowest, int32_t *highest) {
  if ((d->type != DD_ENUM && d->type != DD_SET) || !d->word.enums || !d->word.enums->count) return;
  const dd_enum *e = d->word.enums;
  int32_t lo = e->entries[0].value, hi = e->entries[0].value;
  if (d->type == DD_SET) {
    hi = 0;
    // The highest value of a set has all its bits on: 1, 2 and 4 give 7.
    for (int i = 0; i < e->count; i++) hi |= e->entries[i].value;
  } else {
    for (int i = 0; i < e->count; i++) {
      lo = std::min(lo, e->entries[i].value);
      hi = std::max(hi, e->entries[i].value);
    }
  }
  if (lowest) *lowest = lo;
  if (highest) *highest = hi;
}

namespace {

// The list is a string whose bytes are the permitted values themselves; a null or empty one
// permits everything. Because 0 ends the string, only 1 to 255 can be listed.
bool allowed_value(const char *allowed, int32_t v) {
  if (!allowed || !*allowed) return true;
  for (const char *p = allowed; *p; p++)
    if (static_cast<unsigned char>(*p) == uint32_t(v)) return true;
  return false;
}

std::string lower128(const char *s) {
  std::string out(s, std::min<size_t>(128, std::strlen(s)));
  for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Stops early when both strings end together. The bytes are made unsigned first because tolower is
// undefined for negative values other than EOF.
bool equal_n(const char *a, const char *b, size_t n, bool fold) {
  for (size_t i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (fold) {
      x = static_cast<unsigned char>(std::tolower(x));
      y = static_cast<unsigned char>(std::tolower(y));
    }
    if (x != y) return false;
    if (!x) return true;
  }
  return true;
}

}  // namespace

int32_t dd_enum_of_text(const dd_domain *d, const char *allowed, const char *text, char language) {
  const dd_enum *e = get_enum_def(d, language);
  if (!e || !text) return 0;
  size_t tl = std::strlen(text);
  // Each word between slashes adds the bits of the descriptions it begins: with Red = 1 and Blue =
  // 4, "Re/Blue" gives 5. Empty and unknown words add nothing.
  if (d->type == DD_SET) {
    int32_t v = 0;
    std::string t(text);
    for (size_t s = 0; s <= t.size();) {
      size_t c = t.find('/', s);
      if (c == std::string::npos) c = t.size();
      std::string word = t.substr(s, c - s);
      s = c + 1;
      if (word.empty()) continue;
      for (int i = 0; i < e->count; i++)
        if (std::strncmp(e->entries[i].descr, word.c_str(), word.size()) == 0) v |= e->entries[i].value;
    }
    return v;
  }
  // The first pass respects case, the second ignores it. Within a pass a full match returns at
  // once while a prefix waits for the end, so with "Redish" = 1 and "Red" = 2 the text "Red" gives
  // 2. A prefix in the right case still beats a full match in another case.
  for (bool fold : {false, true}) {
    const dd_enum_entry *prefix = nullptr;
    for (int i = 0; i < e->count; i++) {
      const dd_enum_entry &x = e->entries[i];
      if (!allowed_value(allowed, x.value)) continue;
      if (std::strlen(x.descr) == tl && equal_n(x.descr, text, tl, fold)) return x.value;
      // An empty text is a prefix of any description, so it selects the first permitted entry
      // unless a permitted description is itself empty.
      if (!prefix && std::strlen(x.descr) >= tl && equal_n(x.descr, text, tl, fold)) prefix = &x;
    }
    if (prefix) return prefix->value;
  }
  // Last resort: the text may start at any word of a description, so "Red" finds "Dark Red". The
  // second round ignores case and compares the first 128 bytes only.
  for (bool lower : {false, true}) {
    std::string t = lower ? lower128(text) : std::string(text);
    for (int i = 0; i < e->count; i++) {
      const dd_enum_entry &x = e->entries[i];
      if (!allowed_value(allowed, x.value)) continue;
      std::string ds = lower ? lower128(x.descr) : std::string(x.descr);
      // A hit inside a word does not end the search: in "infrared red" the "red" at 5 is passed
      // over and the one at 9 counts.
      for (size_t p = 0; (p = ds.find(t, p)) != std::string::npos; p++)
        if (p == 0 || ds[p - 1] == ' ') return x.value;
    }
  }
  return 0;
}
