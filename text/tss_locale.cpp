// TSS locales and the text store mode: the locale file and its table (in process memory, or in
// the installation's shared memory as an object of the store), the current and the default
// locale, the store file, the limits of every locale and the set-up with the hooks installed in
// the conversion library.
#include "text/tss_locale.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <sys/stat.h>

#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_shm.h"
#include "base/al_shm_store.h"
#include "base/al_split.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "base/strm.h"
#include "text/codeweave_binding.h"
#include "text/text_services.h"
#include "text/tss_error.h"

namespace {

constexpr int kBuckets = 19;
constexpr uint32_t kShmStamp = 0x54535331;  // "TSS1": the layout of the shared table below

bool debugging() { return (vsh_debug_flags & DBG_TSS) != 0; }

// The table in shared memory: records of offsets from the segment's start.
struct ShmLocaleTable {
  uint32_t stamp;
  uint32_t count;
  uint32_t records;  // offset of `count` ShmLocaleRecord
};
struct ShmLocaleRecord {
  uint32_t name, nls_locale, tss_charset;  // offsets of the texts
  uint8_t set;
  // Padding written out: the three offsets take 12 bytes and set one more, so these 3 bytes bring
  // internal_factor to offset 16 without a gap chosen by the compiler.
  uint8_t pad[3];
  int32_t internal_factor, database_factor;
  uint32_t tss[8];
  uint32_t flags;
  uint16_t ext[8];
};

// The set stays 0 from the empty initialiser. The factors of 1 are only a start:
// TSSset_default_locale sets them again from the store mode before the record becomes current.
TssLocale make_default() {
  TssLocale d = {};
  d.name = "ISO-8859-1";
  d.nls_locale = "NULL";
  d.tss_charset = "ISO88591";
  d.internal_factor = d.database_factor = 1;
  // In index order: database minimum and maximum, forms minimum and maximum, first for multi-byte
  // and then for single-byte strings, the order in which TSSdump_locale prints them.
  const uint32_t limits[8] = {1, 0xFF, 0x20, 0x7A, 1, 0xFF, 0x20, 0x7A};
  for (int i = 0; i < 8; i++) {
    d.tss[i] = limits[i];
    d.ext[i] = uint16_t(limits[i]);
  }
  return d;
}

// The module's state sits in one object, so that TSSlocale_reset_for_test can put it all back by
// building the object again.
struct State {
  TssLocale default_record = make_default();
  // A copy of a record, not a pointer into the table: TSSadjust_limits and TSSselect_converter
  // change its limits and flags, while the table keeps what the locale file gave.
  TssLocale current = make_default();
  bool latin1 = false;
  bool default_current = false;
  bool initialized = false;
  AlHashTable *table = nullptr;
  // The value 2 is set once the records were taken from shared memory; a reading from the file
  // leaves it clear.
  int table_flags = 0;
  bool keep_hook_for_limits = false;
  bool use_shm = false;
  // Store mode.
  int mode = 0;  // 0: the store file is not read yet
  bool mbstore_read = false;
  // What the store file said, kept apart from mode, utft_n and store_charset, so that
  // TSSread_mbstore can apply it again after these were changed.
  int file_mode = 1, file_n = 0;
  char file_charset[256] = "";
  int utft_n = 0;
  char store_charset[256] = "ISO-8859-1";
  // -1 until TSSstore_set looks it up, and again whenever the charset name changes.
  int store_set = -1;
  int high_ascii = -1;
  TssNormalizeHook normalize = nullptr;
  TssErrorHook program_hook = nullptr;
  bool generic_point_read = false;
  char generic_point[64] = "";
};

State &st() {
  // Built at the first call, so the state is ready even for a caller that runs during static
  // initialisation.
  static State s;
  return s;
}

const char *suffix() { return al_release_text(); }

// ---- Conversion-library hooks -------------------------------------------------------------------

int utft_hook() { return TSSstore_mode() == 2; }

void conversion_error_hook(const char *conversion, const char *format, va_list args) {
  char text[TSS_ERROR_TEXT_MAX];
  int n = std::snprintf(text, sizeof text, "%s:\n", conversion ? conversion : "");
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not what it wrote. When the conversion's name alone
  // fills the buffer the message is left out; otherwise the subtraction below would wrap round to
  // a huge size.
  if (size_t(n) < sizeof text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text + n, sizeof text - size_t(n), format, args);
#pragma GCC diagnostic pop
  }
  tss_error(nullptr, TSS_ERROR, 21, text);
}

// These four read the current locale at the time of the call, so the conversion library sees a new
// locale without the handlers being installed again. The native pair takes the external limits,
// the other pair the TSS ones.
char sb_max_native() { return char(st().current.ext[TSS_SB_DB_MAX] & 0xFF); }
uint16_t mb_max_native() { return st().current.ext[TSS_MB_DB_MAX]; }
char sb_max_tss() { return char(st().current.tss[TSS_SB_DB_MAX] & 0xFF); }
uint32_t mb_max_tss() { return st().current.tss[TSS_MB_DB_MAX]; }

// ---- Allocation -------------------------------------------------------------------------------

void *static_alloc(size_t size) { return al_alloc(int32_t(size), AL_STATIC | AL_ZERO); }

// ---- Limits -------------------------------------------------------------------------------------

// While the limits are computed a fatal report does not end the program (the locale table is
// read by every program that starts): its text is kept, and the line is skipped afterwards.
bool limits_failed = false;
void limits_hook(int severity, const char *text) {
  // While this hook is in place, reports that are not fatal are dropped without a trace.
  if (!(severity & TSS_FATAL)) return;
  std::fputs(text, stderr);
  limits_failed = true;
}

// The TSS limits of a record from its external ones: false when a fatal error came up.
bool compute_limits(TssLocale *r) {
  // The converter index, the error hook and the prefix are switched to this record for the
  // conversion and put back before the result is looked at, so both ways out leave them as they
  // were found.
  uint8_t before = codeweave.TssGetCurrentConverterIndex();
  codeweave.TssSetCurrentConverterIndex(r->set);
  // When the caller's hook is kept, limits_hook does not run, limits_failed stays false and the
  // record counts as good whatever was reported.
  bool replace = !st().keep_hook_for_limits && !tss_error_hook_kept();
  TssErrorHook saved = tss_get_error_hook();
  if (replace) tss_set_error_hook(limits_hook);
  limits_failed = false;
  const char *prefix = tss_error_prefix();
  tss_set_error_prefix(r->name);
  for (int i = 0; i < 8; i++)
    if (r->ext[i]) r->tss[i] = TSSext2wc(r->ext[i]);
  if (replace) tss_set_error_hook(saved);
  tss_set_error_prefix(prefix);
  codeweave.TssSetCurrentConverterIndex(before);
  if (limits_failed) return false;
  static const uint32_t defaults[8] = {1, 0xFF, 0x20, 0x7A, 1, 0xFF, 0x20, 0x7A};
  // A limit that is still 0, because the line had no such field or the conversion gave 0, takes
  // its default in both forms. A line with six fields gives only the multi-byte limits, so its
  // single-byte ones become 1, 0xFF, 0x20 and 0x7A.
  for (int i = 0; i < 8; i++) {
    if (r->tss[i]) continue;
    r->tss[i] = defaults[i];
    r->ext[i] = uint16_t(defaults[i]);
  }
  return true;
}

// ---- The table ---------------------------------------------------------------------------------

bool ensure_table() {
  if (st().table) return true;
  // The sample is there for its addresses: they show the hash where the link and the name pointer
  // lie within a record.
  TssLocale sample{};
  st().table = al_hash_create(AL_HASH_PTR_KEY | AL_HASH_OWN_ALLOC, &sample.link, &sample.name, &sample, kBuckets,
                              static_alloc);
  return st().table != nullptr;
}

const char *shm_text(uint32_t offset) { return static_cast<const char *>(shm_store_at(offset)); }

// Takes the table found in shared memory: records of this process whose texts stay in the segment.
bool adopt_shared(uint32_t data) {
  auto *t = static_cast<const ShmLocaleTable *>(shm_store_at(data));
  // A segment whose table has another layout is refused here, and TSSread_locales goes on to read
  // the file.
  if (!t || t->stamp != kShmStamp) return false;
  auto *records = static_cast<const ShmLocaleRecord *>(shm_store_at(t->records));
  if (!records && t->count) return false;
  if (!ensure_table()) return false;
  for (uint32_t i = 0; i < t->count; i++) {
    const ShmLocaleRecord &s = records[i];
    // The record itself is in process memory because it carries the hash link, which is a pointer
    // and has no place in the shared record. Each process so builds its own hash over the shared
    // texts.
    auto *r = static_cast<TssLocale *>(static_alloc(sizeof(TssLocale)));
    if (!r) return false;
    r->set = s.set;
    r->name = shm_text(s.name);
    r->nls_locale = shm_text(s.nls_locale);
    r->tss_charset = shm_text(s.tss_charset);
    if (!r->name || !r->nls_locale || !r->tss_charset) return false;
    r->internal_factor = s.internal_factor;
    r->database_factor = s.database_factor;
    std::memcpy(r->tss, s.tss, sizeof r->tss);
    r->flags = s.flags;
    std::memcpy(r->ext, s.ext, sizeof r->ext);
    al_hash_insert(st().table, r);
  }
  return true;
}

// Writes the table into the segment: the offset of its ShmLocaleTable, 0 when it failed.
uint32_t publish_shared() {
  // Needs TSSuse_shm_alloc(1) to be in force, both now and when read_line copied the texts: the
  // offsets stored below only exist for memory inside the segment, and one text without an offset
  // makes the whole table fail.
  int32_t count = al_hash_count(st().table);
  auto *t = static_cast<ShmLocaleTable *>(TSSlocale_alloc(sizeof(ShmLocaleTable)));
  // An empty table still asks for one record, so that the null check below means a failed
  // allocation and not a size of 0.
  auto *records = static_cast<ShmLocaleRecord *>(TSSlocale_alloc(sizeof(ShmLocaleRecord) * size_t(count ? count : 1)));
  if (!t || !records) return 0;
  int32_t index = 0;
  uint32_t i = 0;
  for (void *p = al_hash_next(st().table, nullptr, &index); p; p = al_hash_next(st().table, p, &index)) {
    auto *r = static_cast<TssLocale *>(p);
    ShmLocaleRecord &s = records[i++];
    s.name = shm_store_offset(r->name);
    s.nls_locale = shm_store_offset(r->nls_locale);
    s.tss_charset = shm_store_offset(r->tss_charset);
    if (!s.name || !s.nls_locale || !s.tss_charset) return 0;
    s.set = r->set;
    s.internal_factor = r->internal_factor;
    s.database_factor = r->database_factor;
    std::memcpy(s.tss, r->tss, sizeof s.tss);
    s.flags = r->flags;
    std::memcpy(s.ext, r->ext, sizeof s.ext);
  }
  t->count = i;
  t->records = shm_store_offset(records);
  // The stamp goes in last, after the count and the offset are known. A table given up at one of
  // the returns above is not stamped.
  t->stamp = kShmStamp;
  return shm_store_offset(t);
}

// Decimal only, and text that is no number gives 0: "0xFF" reads as 0. For a limit this means the
// default, for a factor it ends the reading of the file.
int parse_int(const char *text) { return int(std::strtol(text, nullptr, 10)); }

// One line of the locale file: 0 read or skipped, -1 the reading ends. A line longer than the
// reader's 255 bytes is a bad line (its record would be cut).
int read_line(char *line, bool too_long, const char *file) {
  char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  size_t n = std::strlen(p);
  while (n && (p[n - 1] == '\r' || p[n - 1] == '\n')) p[--n] = 0;
  if (!*p || *p == '#' || *p == '!') return 0;
  char *colon = std::strchr(p, ':');
  if (!colon) return 0;
  *colon = 0;
  const char *name = p;
  if (debugging()) std::fprintf(stderr, "%s ... ", name);
  if (too_long) {
    tss_error("TSSread_locales", TSS_ERROR, 27, file, name);
    return 0;
  }
  // The first line for a name wins; a later one with the same name is skipped without an error.
  if (al_hash_lookup(st().table, name, 0)) {
    if (debugging()) std::fputs("already loaded.\n", stderr);
    return 0;
  }
  // Field 0 is the TSS character set and 1 the NLS locale; 2 to 5 are the multi-byte limits, 6 to
  // 9 the single-byte ones, 10 the BIDI mark, 11 and 12 the factors. A group counts only when it
  // is complete: with 8 fields the single-byte limits are ignored and take their defaults later.
  char *fields[51];
  char buffer[513];
  int count = 0;
  const char *rest = colon + 1;
  if (std::strlen(rest) >= sizeof buffer ||
      !al_split_into(const_cast<char *>(rest), fields, 51, buffer, sizeof buffer, ",:;", " \t", 0, &count))
    count = 0;
  // A line that is too long for the buffer or cannot be split has had its count set to 0, so it is
  // reported here together with the lines that lack one of the two required fields.
  if (count < 2) {
    tss_error("TSSread_locales", TSS_ERROR, 27, file, name);
    return 0;
  }
  int set = codeweave.TssFindConverter(fields[0]);
  // The number of converters, one past the last valid index, is the answer for a name that was not
  // found.
  if (set == codeweave.TssGetConverterCount()) {
    tss_error("TSSread_locales", TSS_ERROR, 25, fields[0], name);
    return 0;
  }
  if (debugging())
    std::fprintf(stderr, "set %d (%s: %s) ...", set, fields[0], codeweave.TssGetConverterDescription(uint8_t(set)));
  TssLocale r{};
  r.set = uint8_t(set);
  if (count >= 6)
    for (int i = 0; i < 4; i++) r.ext[TSS_MB_DB_MIN + i] = uint16_t(parse_int(fields[2 + i]));
  if (count >= 10)
    for (int i = 0; i < 4; i++) r.ext[TSS_SB_DB_MIN + i] = uint16_t(parse_int(fields[6 + i]));
  if (count >= 11 && fields[10][0] == '1') r.flags |= TSS_LOCALE_BIDI;
  r.internal_factor = r.database_factor = 1;
  if (count >= 13) {
    r.internal_factor = parse_int(fields[11]);
    r.database_factor = parse_int(fields[12]);
  }
  // In the UTF-T mode the factors of the file are overruled for every locale. This stands before
  // the checks, so a bad factor in the file does no harm in that mode.
  if (TSSstore_mode() == 2) r.internal_factor = r.database_factor = TSSutft_factor();
  if (r.internal_factor < 1) {
    tss_error("TSSread_locales", TSS_FATAL, 48, r.internal_factor);
    return -1;
  }
  if (r.database_factor < 1) {
    tss_error("TSSread_locales", TSS_FATAL, 49, r.database_factor);
    return -1;
  }
  auto *record = static_cast<TssLocale *>(static_alloc(sizeof(TssLocale)));
  if (!record) return -1;
  *record = r;
  // The record is allocated in process memory, but its texts go through TSSlocale_alloc: when the
  // table is being loaded into shared memory they must lie in the segment for publish_shared to
  // find their offsets.
  record->name = TSSlocale_strdup(name);
  record->tss_charset = TSSlocale_strdup(fields[0]);
  record->nls_locale = TSSlocale_strdup(fields[1]);
  if (!record->name || !record->tss_charset || !record->nls_locale) return -1;
  if (!compute_limits(record)) {
    tss_error("TSSread_locales", TSS_ERROR, 32, name);  // the line is skipped
    return 0;
  }
  // Inserted only now, with its texts and limits complete, so a lookup cannot meet a record that
  // was skipped.
  al_hash_insert(st().table, record);
  if (debugging()) {
    std::fputs("stored.\n", stderr);
    TSSdump_locale(record);
  }
  return 0;
}

bool have_shm() { return shm_attached_count() > 0; }

void set_resource_value(const char *name, const char *value) {
  log_suppress();
  al_set_resource(name, value, 0);
  log_resume();
}

}  // namespace

char *TSSread_text_line(STRM *s, char *buf, int size, bool *too_long) {
  *too_long = false;
  if (!sgets_lf(s, buf, size)) return nullptr;
  // With a size of 256, a text of up to 254 bytes ends here; one of 255 fills the buffer and needs
  // the reads below.
  if (std::strlen(buf) + 1 < size_t(size)) return buf;
  // The buffer is full: the line goes on (or ends just here, which the next read shows).
  char rest[256];
  // The rest of a long line is read and dropped, so that the next call starts at a new line and
  // not in the middle of this one.
  while (sgets_lf(s, rest, sizeof rest)) {
    if (rest[0]) *too_long = true;
    if (std::strlen(rest) + 1 < sizeof rest) break;
  }
  return buf;
}

// ---- Allocation hook ------------------------------------------------------------------------------

void *TSSlocale_alloc(size_t size) {
  // TSSread_locales turns the segment on only while it loads the table into shared memory; at
  // other times the memory belongs to the process.
  if (st().use_shm) return shm_brk(int32_t(size));
  return static_alloc(size);
}

char *TSSlocale_strdup(const char *text) {
  size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(TSSlocale_alloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void TSSuse_shm_alloc(int on) { st().use_shm = on != 0; }

// ---- Store mode ------------------------------------------------------------------------------------

int TSSread_mbstore() {
  State &s = st();
  // The file is read once, but the lines after this block run at every call and put the file's
  // charset and number back over values set since.
  if (!s.mbstore_read) {
    s.mbstore_read = true;
    s.file_mode = 1;
    s.file_n = 0;
    s.file_charset[0] = 0;
    STRM *f = al_vse_sopen_flags("lib/tss_mbstore%s", "r", 1, suffix());
    char line[256];
    if (f && sgets_lf(f, line, sizeof line)) {
      // The first line decides. "UTF-T:1:ISO-8859-1" gives mode 2, the number 1 and the charset
      // ISO-8859-1; "*:1" gives the number and stays in mode 1. A missing file or any other text
      // means mode 1 and the number 0.
      if (std::strncmp(line, "UTF-T", 5) == 0) {
        s.file_mode = 2;
        if (char *colon = std::strchr(line, ':')) {
          s.file_n = parse_int(colon + 1);
          // The charset is taken only after a number of exactly one character, as its colon is
          // looked for at that fixed place.
          if (colon[1] && colon[2] == ':') {
            std::snprintf(s.file_charset, sizeof s.file_charset, "%s", colon + 3);
            size_t n = std::strlen(s.file_charset);
            while (n && (s.file_charset[n - 1] == '\r' || s.file_charset[n - 1] == ' ')) s.file_charset[--n] = 0;
          }
        }
      } else if (std::strncmp(line, "*:", 2) == 0) {
        s.file_n = parse_int(line + 2);
      }
      if (s.file_n < 0) s.file_n = 0;
      // Held between 0 and 6, which keeps TSSutft_factor between 4 and 28.
      if (s.file_n > 6) s.file_n = 6;
    }
    if (f) sclose(f);
  }
  s.utft_n = s.file_n;
  const char *name = s.file_charset[0] ? s.file_charset : "ISO-8859-1";
  // Compared before the name is overwritten, since a changed charset makes the cached set number
  // stale.
  if (std::strcmp(name, s.store_charset) != 0) s.store_set = -1;
  std::snprintf(s.store_charset, sizeof s.store_charset, "%s", name);
  return s.file_mode;
}

int TSSstore_mode() {
  if (!st().mode) st().mode = TSSread_mbstore();
  return st().mode;
}

int TSSset_store_mode(int mode) {
  // Asking for the old mode first makes sure the store file has been read. Setting the mode to 0
  // makes the next TSSstore_mode take the file's mode again.
  int previous = TSSstore_mode();
  st().mode = mode;
  return previous;
}

int TSSutft_n() {
  // Called for its effect: utft_n is filled in when the store file is read.
  TSSstore_mode();
  return st().utft_n;
}
// With the numbers 0, 1 and 6 the factor is 4, 8 and 28.
int TSSutft_factor() { return 4 * TSSutft_n() + 4; }
const char *TSSstore_charset() {
  TSSstore_mode();
  return st().store_charset;
}

const char *TSSset_store_charset(const char *name) {
  static char previous[256];
  TSSstore_mode();
  std::snprintf(previous, sizeof previous, "%s", st().store_charset);
  if (std::strcmp(name, st().store_charset) != 0) st().store_set = -1;
  std::snprintf(st().store_charset, sizeof st().store_charset, "%s", name);
  return previous;
}

int TSSstore_set() {
  TSSstore_mode();
  // Call this after the locale table was read: without a table the lookup finds nothing, and the 0
  // that stands for an unknown charset is kept until the charset name changes.
  if (st().store_set < 0) {
    TssLocale *r = TSSfind_locale(st().store_charset);
    st().store_set = r ? r->set : 0;
  }
  return st().store_set;
}

// ---- The table ---------------------------------------------------------------------------------------

TssLocale *TSSfind_locale(const char *name) {
  if (!st().table || !name) return nullptr;
  return static_cast<TssLocale *>(al_hash_lookup(st().table, name, 0));
}

int TSSread_locales(int into_shm, int verbose) {
  char file[256];
  std::snprintf(file, sizeof file, "lib/tss_locale%s", suffix());
  STRM *f = al_vse_sopen_flags("%s", "r", 1, file);
  if (!f) {
    tss_error("TSSread_locales", TSS_ERROR, 23, file);
    return -1;
  }
  // A table already published under this file's name is preferred, even when the caller asked to
  // load into shared memory; then the file is not parsed and nothing is published again.
  if (have_shm()) {
    struct stat sb = {};
    uint32_t data = ShmSearchTssObject(&sb, file, &f);
    if (data && adopt_shared(data)) {
      TSSmark_locale_table_shared();
      if (debugging()) std::fputs("Found locales in shared memory\n", stderr);
      if (verbose) std::fputs("TSS: locales already loaded\n", stderr);
      if (f) sclose(f);
      return 0;
    }
  }
  if (into_shm && !have_shm()) {
    if (verbose) std::fputs("TSS: no shared memory\n", stderr);
    if (f) sclose(f);
    return -1;
  }
  if (!f) f = al_vse_sopen_flags("%s", "r", 1, file);  // the lookup closed a stream that failed
  if (!f) {
    tss_error("TSSread_locales", TSS_ERROR, 23, file);
    return -1;
  }
  if (verbose) std::fputs("TSS: loading locales...\n", stderr);
  if (into_shm) {
    TSSuse_shm_alloc(1);
    if (debugging()) std::fputs("Loading locales in shared memory\n", stderr);
  }
  int result = ensure_table() ? 0 : -1;
  char line[256];
  bool too_long = false;
  // A failure ends the loop through result and not by a return, so that the switch to shared
  // allocation is always undone and the stream closed below.
  while (result == 0 && TSSread_text_line(f, line, sizeof line, &too_long))
    if (read_line(line, too_long, file) < 0) result = -1;
  if (result == 0 && into_shm) {
    struct stat sb = {};
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s", al_vse_dir(), file);
    stat(path, &sb);
    uint32_t data = publish_shared();
    // Registered under the same name that ShmSearchTssObject looks for above; this is how other
    // processes find the table.
    if (!data || ShmAddOrReplaceObject(data, nullptr, file, nullptr, SHM_KIND_FILE_ONLY, &sb) < 0) result = -1;
  }
  if (into_shm) TSSuse_shm_alloc(0);
  sclose(f);
  return result;
}

int TSSload_locales_shm(int verbose) {
  // Needed here because this way in does not pass through TSSinitialize, which otherwise installs
  // the handler before the locales are read.
  codeweave.TssSetUtftModeHandler(utft_hook);
  // The first reading goes into process memory, so a file that ends with an error is noticed
  // before the segment is written to.
  if (TSSread_locales(0, verbose) != 0) return -1;
  // With the old table still in place read_line would skip each name as already loaded, and the
  // texts would lie outside the segment, where publish_shared finds no offset for them.
  st().table = nullptr;  // forgotten: the next reading fills shared memory
  st().table_flags = 0;
  return TSSread_locales(1, verbose);
}

void TSSforeach_locale(void (*fn)(TssLocale *record)) {
  if (!st().table) return;
  int32_t index = 0;
  for (void *p = al_hash_next(st().table, nullptr, &index); p; p = al_hash_next(st().table, p, &index))
    fn(static_cast<TssLocale *>(p));
}

int TSSlocale_table_flags() { return st().table_flags; }
void TSSmark_locale_table_shared() { st().table_flags |= 2; }

// ---- Current and default locale -----------------------------------------------------------------------

TssLocale *TSScurrent_locale() { return &st().current; }
int TSSis_latin1() { return st().latin1; }
int TSSis_default_locale() { return st().default_current; }
void TSSkeep_hook_for_limits(int keep) { st().keep_hook_for_limits = keep != 0; }

int TSSset_default_locale() {
  State &s = st();
  int factor = TSSstore_mode() == 2 ? TSSutft_factor() : 1;
  s.default_record.internal_factor = s.default_record.database_factor = factor;
  // Returns 1 when the locale was switched and 0 when the default was current already. In that
  // case only default_record has the new factor; the current copy is left alone.
  if (s.default_current) return 0;
  s.default_current = true;
  s.latin1 = TSSstore_mode() == 1;
  set_resource_value("locale", "ISO-8859-1");
  s.current = s.default_record;
  tss_set_locale_prefix(s.current.name);
  TSSnls_defaults();
  return 1;
}

int TSSuse_default_locale() {
  int r = TSSset_default_locale();
  // Done even when the default was current already, because another converter may have been
  // selected in between.
  TSSselect_converter(st().current.set);
  return r;
}

int TSSrelease_default_locale() {
  bool was = st().default_current;
  // Only the marks are cleared: the current record stays in use until another locale is set. The
  // result is -1 when the default was not current.
  st().default_current = false;
  st().latin1 = false;
  return was ? 0 : -1;
}

void TSSdump_locale(const TssLocale *r) {
  std::FILE *f = stderr;
  std::fprintf(f, "TSS locale         : %s\n", r->name);
  std::fprintf(f, "TSS characterset   : %s\n", r->tss_charset);
  std::fprintf(f, "NLS locale         : %s\n", r->nls_locale);
  std::fprintf(f, "Internal Factor    : %d\n", r->internal_factor);
  std::fprintf(f, "Database Factor    : %d\n", r->database_factor);
  auto four = [f](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    std::fprintf(f, " Database min.     : 0x%x\n", a);
    std::fprintf(f, " Database max.     : 0x%x\n", b);
    std::fprintf(f, " Forms min.        : 0x%x\n", c);
    std::fprintf(f, " Forms max.        : 0x%x\n", d);
  };
  std::fputs("Multi byte strings (external):\n", f);
  four(r->ext[0], r->ext[1], r->ext[2], r->ext[3]);
  std::fputs("Single byte strings (external):\n", f);
  four(r->ext[4], r->ext[5], r->ext[6], r->ext[7]);
  std::fputs("Multi byte strings (tss):\n", f);
  four(r->tss[0], r->tss[1], r->tss[2], r->tss[3]);
  std::fputs("Single byte strings (tss):\n", f);
  four(r->tss[4], r->tss[5], r->tss[6], r->tss[7]);
  std::fprintf(f, " BIDI              : %d\n", int(r->flags & TSS_LOCALE_BIDI));
  std::fputs("-------------------------------------\n", f);
}

int tss_high_ascii_tolerance() {
  // Settled once and then kept. A setting other than exactly "0" or "1", or none, leaves the
  // choice to the store mode: tolerant in mode 1, not in the others.
  if (st().high_ascii < 0) {
    char value[64];
    int r = al_get_resource("high_ascii_tolerance", value, sizeof value);
    if (r > 0 && std::strcmp(value, "0") == 0)
      st().high_ascii = 0;
    else if (r > 0 && std::strcmp(value, "1") == 0)
      st().high_ascii = 1;
    else
      st().high_ascii = TSSstore_mode() == 1 ? 1 : 0;
  }
  return st().high_ascii;
}

int TSShigh_ascii_compatible() {
  if (TSSstore_mode() == 1)
    return !codeweave.TssIsMultibyte() && tss_high_ascii_tolerance() == 1 ? 1 : 0;
  // Outside mode 1 the question is about the charset of the store, not about the converter that is
  // current.
  if (tss_high_ascii_tolerance() == 1) return codeweave.TssIsHighAsciiCompatible(uint8_t(TSSstore_set())) ? 1 : 0;
  return 0;
}

void TSSadjust_limits() {
  TssLocale &c = st().current;
  if (TSSstore_mode() == 2) {
    // In the UTF-T mode the limits of the locale file do not count: the minimums become 32, the
    // blank, and the single-byte maximums 90, the letter Z.
    for (int i : {TSS_MB_DB_MIN, TSS_MB_FORMS_MIN, TSS_SB_DB_MIN, TSS_SB_FORMS_MIN}) {
      c.tss[i] = 32;
      c.ext[i] = 32;
    }
    c.tss[TSS_MB_DB_MAX] = c.tss[TSS_MB_FORMS_MAX] = TSS_UTFT_MAX;
    for (int i : {TSS_SB_DB_MAX, TSS_SB_FORMS_MAX}) {
      c.tss[i] = 90;
      c.ext[i] = 90;
    }
  } else if (TSShigh_ascii_compatible() != 1) {
    // Without high ASCII the single-byte maximums end at 126, the last printable ASCII character,
    // so a database maximum of 0xFF becomes 126. When it is compatible, the limits of the locale
    // stay as they are.
    for (int i : {TSS_SB_DB_MAX, TSS_SB_FORMS_MAX}) {
      c.tss[i] = 126;
      c.ext[i] = 126;
    }
  }
}

int TSSdebugging() { return debugging() ? 1 : 0; }

int TSSlocale_is_bidi() { return (st().current.flags & TSS_LOCALE_BIDI) ? 1 : 0; }

// ---- Set-up ------------------------------------------------------------------------------------------------

void TSSselect_converter(int index) {
  // The index must be set first: TssIsMultibyte, and TSSadjust_limits by way of
  // TSShigh_ascii_compatible, ask about the converter that is current.
  codeweave.TssSetCurrentConverterIndex(uint8_t(index));
  if (codeweave.TssIsMultibyte())
    st().current.flags &= ~uint32_t(TSS_LOCALE_SINGLE_BYTE);
  else
    st().current.flags |= TSS_LOCALE_SINGLE_BYTE;
  TSSadjust_limits();
}

void TSSset_program_error_hook(TssErrorHook hook) { st().program_hook = hook; }

int TSSinitialize() {
  State &s = st();
  text_install_services();
  // Stands before the early return, so every call puts the program's hook in force again, even
  // when the set-up was done long ago.
  tss_set_error_hook(s.program_hook);
  if (s.initialized) return 0;
  // The highest collating point of each ISO 8859 set, from the settings.
  uint8_t before = codeweave.TssGetCurrentConverterIndex();
  for (int i = codeweave.TssGetConverterCount() - 1; i >= 0; i--) {
    const char *name = codeweave.TssGetConverterName(uint8_t(i));
    if (!name || std::strncmp(name, "ISO8859", 7) != 0) continue;
    char resource[128], value[64];
    // The rest of the name goes into the resource: for ISO88591 it is
    // MaximallyCollatingIso88591Point. The setting without a number serves the sets that have none
    // of their own.
    std::snprintf(resource, sizeof resource, "MaximallyCollatingIso8859%sPoint", name + 7);
    const char *text = nullptr;
    if (al_get_resource(resource, value, sizeof value) > 0 && value[0]) {
      text = value;
    } else {
      // Read at the first set that needs it and then kept, an absent setting as an empty text.
      if (!s.generic_point_read) {
        s.generic_point_read = true;
        if (al_get_resource("MaximallyCollatingIso8859Point", s.generic_point, sizeof s.generic_point) <= 0)
          s.generic_point[0] = 0;
      }
      if (s.generic_point[0]) text = s.generic_point;
    }
    if (!text) continue;
    // The point is set for the converter that is current, so each one is selected in turn and the
    // caller's is put back after the loop.
    codeweave.TssSetCurrentConverterIndex(uint8_t(i));
    codeweave.TssSetMaximallyCollatingSingleByteTssPoint(uint8_t(parse_int(text) & 0xFF));
  }
  codeweave.TssSetCurrentConverterIndex(before);

  // The handlers must be in place before TSSread_locales below, as computing the limits of each
  // locale already runs conversions.
  codeweave.TssSetUtftModeHandler(utft_hook);
  codeweave.TssSetConversionErrorHandler(conversion_error_hook);
  codeweave.TssSetSingleByteMetaMaxToNativeHandler(sb_max_native);
  codeweave.TssSetMetaMaxToNativeHandler(mb_max_native);
  codeweave.TssSetSingleByteMetaMaxToTssHandler(sb_max_tss);
  codeweave.TssSetMetaMaxToTssHandler(mb_max_tss);

  if (!have_shm()) {
    if (debugging()) {
      std::fputs("TSSinitialize: no shared memory available\n", stderr);
      std::fputs("\tCharactersets and locales will be loaded in process memory\n", stderr);
    }
  } else {
    ShmInitGlobals();
  }
  s.default_current = false;
  s.latin1 = false;
  if (TSSread_locales(0, 0) == -1) return -1;
  // Set only after the locales were read, so that a failed call can be repeated in full.
  s.initialized = true;
  return 0;
}

int TSSsetlocale(const char *name) {
  State &s = st();
  // Cleared first, so that a fall back to the default below copies the default record afresh
  // instead of returning early.
  s.default_current = false;
  s.latin1 = false;
  if (!name) {
    TSSset_default_locale();
    return 0;
  }
  TSSread_nlsinf(name);
  s.latin1 = TSSstore_mode() == 1 && (std::strcmp(name, "ISO88591") == 0 || std::strcmp(name, "ISO-8859-1") == 0);
  TssLocale *r = TSSfind_locale(name);
  if (!r) {
    TSSset_default_locale();
    return 0;
  }
  s.current = *r;
  tss_set_locale_prefix(s.current.name);
  // The text "NULL" in the locale file means that the environment chooses the C locale. A failure
  // is then only an error, while a locale named by the file that cannot be set is fatal.
  if (std::strcmp(r->nls_locale, "NULL") == 0) {
    if (!std::setlocale(LC_ALL, "")) {
      char text[512];
      const char *all = std::getenv("LC_ALL"), *lang = std::getenv("LANG");
      std::snprintf(text, sizeof text, "LC_ALL=%s, LANG=%s", all ? all : "", lang ? lang : "");
      tss_error("TSSsetlocale", TSS_ERROR, 26, text);
    }
  } else {
    if (!std::setlocale(LC_ALL, r->nls_locale)) {
      tss_error("TSSsetlocale", TSS_FATAL, 26, r->nls_locale);
      return -1;
    }
    al_putenv("LANG", r->nls_locale);
  }
  // Must come after the LC_ALL calls, which would undo it: number formatting and parsing keep the
  // decimal point in every locale.
  std::setlocale(LC_NUMERIC, "C");
  if (debugging()) std::fprintf(stderr, "Current locale = %s\n", r->name);
  return 0;
}

int TSSsetup(const char *name) {
  int r = TSSinitialize() == 0 ? TSSsetlocale(name) : -1;
  // Has to follow TSSsetlocale, which copies a whole record over the current one and so wipes the
  // single-byte flag and the adjusted limits. It runs after a failure too, with whatever record is
  // current then.
  TSSselect_converter(st().current.set);
  return r;
}

// ---- Normalisation hook ----------------------------------------------------------------------------------

void TSSset_normalize_hook(TssNormalizeHook hook) { st().normalize = hook; }

int TSSnormalize(char *text, int length, int capacity, int *needed) {
  // Without a hook the text is left alone and its length is the result, as for a text that needed
  // no change.
  if (!st().normalize) return length;
  return st().normalize(text, length, capacity, needed);
}

void TSSlocale_reset_for_test() {
  State &s = st();
  // Destroyed and rebuilt in the same place, because the static in st() is constructed only once.
  // The memory of the old table is not given back, only forgotten; the two prefixes are kept
  // outside the state and are cleared separately.
  s.~State();
  new (&s) State();
  tss_set_locale_prefix(nullptr);
  tss_set_error_prefix(nullptr);
}
