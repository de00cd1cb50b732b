// Multi-language shadow rows: the uuid and translation indicators of a new row, the shadow rows of
// an insert, an update (per language, only the languages that changed) and a delete, the select
// that joins the shadow rows of every language, and the repair of the shadow table after data
// languages were added or removed.
#include "driver/dbs_mlf.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_datalang.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_update.h"
#include "driver/dbs_uuid.h"

namespace {

const char kSource[] = "dbs_mlf";
// Uuids are copied and compared as exactly this many characters without a terminator, which is why
// the traces print them with a precision.
constexpr int kUuidLength = DBS_UUID_CHARS;

// Takes the larger of the two row lengths of the definition, so that one buffer holds the row in
// either form.
size_t buffer_length(const dbs_dd *dd) { return size_t(dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len); }

// Records the error in dbs_errno and as a message. Most callers hand its result on as their own;
// those with an older error to keep restore dbs_errno afterwards.
int illegal(const char *text) {
  dbs_errno = DBS_E_ILLEGAL_STATE;
  dbs_mesg_begin("MLF", kSource, __LINE__);
  dbs_mesg_append("\n%s", text);
  return dbs_mesg_flush(kSource, __LINE__);
}

// The language slots that the rows of a table carry: the data languages, as far as every MLF
// column has slots for them.
int language_slots(const dbs_dd *dd) {
  // The smallest number wins: with 4 data languages and two columns of depth 3 and 5 the result is
  // 3. Callers use it as the upper limit of the slot numbers they read from a row.
  int n = al_data_lang_count();
  for (int i = 0; i < dd->n_columns; i++) {
    const dbs_column &c = dd->columns[i];
    if ((c.flags & DBS_COL_MULTILANG) && (c.flags & DBS_COL_BASE) && c.dept < n) n = c.dept;
  }
  // Slot 0 holds the values of the base row itself, so there is at least one slot.
  return n < 1 ? 1 : n;
}

// Where the value of slot `slot` of an MLF column part lies in a row, and its status byte (after
// the value of the column's last part; `base` is the column's BASE part).
int slot_offset(const dbs_column *part, int slot) { return part->offset + slot * (part->elem + 1); }
int status_offset(const dbs_column *base, int slot) { return slot_offset(base, slot) + base->elem; }

// The status byte of a slot read back from its indicator: the language of the code, or the slot
// itself as a fallback when the indicator is blank.
uint8_t status_of(const uint8_t *indicator, int slot) {
  // Bit 0x80 marks the fallback, and dbs_mlf_indicator turns it back into blanks. A blank
  // indicator in slot 2 gives 0xC2; the code of language 3 gives 0x43.
  if (std::memcmp(indicator, "   ", 3) == 0) return uint8_t(0xC0 | (slot & 0x3F));
  // The indicator in the row has no terminator, which the lookup by name needs.
  char code[4] = {char(indicator[0]), char(indicator[1]), char(indicator[2]), 0};
  int index = al_data_lang_by_name(code);
  // The index has six bits in the status byte. A code that the language table does not know is
  // stored as AL_DATA_LANG_UND.
  return uint8_t(0x40 | ((index < 0 ? AL_DATA_LANG_UND : index) & 0x3F));
}

// Codes in a row are three characters padded with blanks and not terminated: "en" is stored as
// "en" and one blank, and a longer code is cut.
void put_code(uint8_t *to, const char *code) {
  std::memset(to, ' ', 3);
  std::memcpy(to, code, std::min<size_t>(3, std::strlen(code)));
}

// The BASE part of the MLF column of a translation indicator (base table).
const dbs_column *mlf_of(const dbs_column *trin) { return trin->mlf_trin; }

// Writes every translation indicator of a base row from the status bytes of slot 0.
void set_base_indicators(const dbs_dd *dd, uint8_t *row) {
  for (int i = 0; i < dd->n_columns; i++) {
    const dbs_column *t = &dd->columns[i];
    if (!(t->flags & DBS_COL_TRIN) || !mlf_of(t)) continue;
    char text[3];
    dbs_mlf_indicator(row[status_offset(mlf_of(t), 0)], text);
    std::memcpy(row + t->offset, text, 3);
  }
}

// The shadow row of a base row for one language: uuid, code, then the values of slot `slot` of
// every MLF column and the indicator of that slot's status. With `plain` the row is one read
// without its languages: the values at the columns' places and the base row's own indicators.
std::vector<uint8_t> shadow_row(const dbs_dd *dd, const uint8_t *row, const uint8_t *uuid, const char *code, int slot,
                                bool plain = false) {
  const dbs_dd *sh = dd->shadow;
  // The row starts as blanks, so a shadow column without a counterpart in the base table holds
  // blanks and not chance bytes.
  std::vector<uint8_t> out(buffer_length(sh), ' ');
  // The uuid is passed apart from the row, because an update takes it from the stored record and
  // not from the row with the new values.
  std::memcpy(out.data() + sh->uuid->offset, uuid, kUuidLength);
  put_code(out.data() + sh->lang->offset, code);
  for (int i = 0; i < sh->n_columns; i++) {
    const dbs_column *s = &sh->columns[i];
    if (s == sh->uuid || s == sh->lang || !s->mlf_shadow) continue;
    const dbs_column *b = s->mlf_shadow;
    if (s->flags & DBS_COL_TRIN) {
      // A plain row has no status bytes to work out the indicator from, so the finished one is
      // copied.
      if (plain) {
        std::memcpy(out.data() + s->offset, row + b->offset, 3);
      } else {
        char text[3];
        dbs_mlf_indicator(row[status_offset(mlf_of(b), slot)], text);
        std::memcpy(out.data() + s->offset, text, 3);
      }
    } else {
      // For slot 0 both offsets are the same, so there `plain` makes a difference only for the
      // indicators.
      std::memcpy(out.data() + s->offset, row + (plain ? b->offset : slot_offset(b, slot)), size_t(s->size));
    }
  }
  return out;
}

// The values of a shadow row other than its key.
bool same_values(const dbs_dd *sh, const uint8_t *a, const uint8_t *b) {
  // Compares the bytes column by column and leaves out uuid and language: an update of a language
  // being added is needed only when one of the others differs.
  for (int i = 0; i < sh->n_columns; i++) {
    const dbs_column *s = &sh->columns[i];
    if (s == sh->uuid || s == sh->lang) continue;
    if (std::memcmp(a + s->offset, b + s->offset, size_t(s->size)) != 0) return false;
  }
  return true;
}

// The dedicated cursor of the shadow table, its table open and the transaction started.
dbs_cursor *shadow_cursor(dbs_cursor *c) {
  // Both the open shadow table and its definition are needed, since the callers build rows from
  // the definition. Null means failure, which every caller turns into -1.
  dbs_session_table *t = c->table->shadow;
  if (!t || !c->table->dd->shadow) {
    illegal("No shadow table for a table with multi-language columns");
    return nullptr;
  }
  dbs_cursor *sc = dbs_table_cursor(t);
  if (!sc || dbs_prepare_cursor(t->session, sc, true) < 0) return nullptr;
  dbs_touch_table(t);
  return sc;
}

std::vector<dbs_column *> all_columns(const dbs_dd *dd) {
  std::vector<dbs_column *> columns;
  for (int i = 0; i < dd->n_columns; i++) columns.push_back(&dd->columns[i]);
  return columns;
}
// The columns to set when a whole translation is rewritten. The two left out form the key and stay
// as they are.
std::vector<dbs_column *> value_columns(const dbs_dd *sh) {
  std::vector<dbs_column *> columns;
  for (int i = 0; i < sh->n_columns; i++)
    if (&sh->columns[i] != sh->uuid && &sh->columns[i] != sh->lang) columns.push_back(&sh->columns[i]);
  return columns;
}
dbs_index *shadow_key(const dbs_dd *sh) { return dbs_find_index_by_number(sh, 1); }

int insert_shadow(dbs_cursor *sc, const std::vector<uint8_t> &row, uint32_t flags) {
  std::vector<dbs_column *> columns = all_columns(sc->table->dd);
  dbs_statement *st = dbs_statement_get(sc, DBS_STMT_INSERT, 0, nullptr, 0, columns.data(), int(columns.size()));
  int rc = st ? dbs_exec_with_retry(nullptr, sc, st, row.data()) : -1;
  // With DBS_AF_DUPLICATE_OK, error 100 counts as success. dbs_errno is cleared as well, so that
  // no old error is left for the caller to find.
  if (rc < 0 && dbs_errno == 100 && (flags & DBS_AF_DUPLICATE_OK)) rc = 0, dbs_errno = 0;
  return rc;
}

// An update of a shadow row by (uuid, lang).
int update_shadow(dbs_cursor *sc, const std::vector<uint8_t> &row, std::vector<dbs_column *> set) {
  const dbs_index *key = shadow_key(sc->table->dd);
  if (!key) return illegal("The shadow table has no key");
  dbs_statement *st =
      dbs_statement_get(sc, DBS_STMT_UPDATE, DBS_SO_BY_KEY | DBS_SO_KEY, key->parts, key->n_parts, set.data(), int(set.size()));
  // The same row serves twice, for the key values and for the new values. That works because uuid
  // and language are not among the columns the callers set.
  return st ? dbs_exec_with_retry(row.data(), sc, st, row.data()) : -1;
}

// Deletes the shadow rows whose columns `key` equal those of `row` ("No record found" is none).
int delete_shadow(dbs_cursor *sc, std::vector<dbs_column *> key, const std::vector<uint8_t> &row) {
  // The key columns decide how much goes: uuid and language remove one translation, the uuid alone
  // all translations of a record, the language alone its rows for every record.
  dbs_statement *st = dbs_statement_get(sc, DBS_STMT_DELETE, DBS_SO_KEY, key.data(), int(key.size()), nullptr, 0);
  int rc = st ? dbs_exec_with_retry(row.data(), sc, st) : -1;
  // Nothing to delete is the wanted end state, so it is turned into success.
  if (rc < 0 && dbs_errno == DBS_E_NO_RECORD) rc = 0, dbs_errno = 0;
  return rc;
}

// Reads the shadow row of `key_row`'s (uuid, lang) into `out`: 0, 1 none, -1 failure.
int read_shadow(dbs_cursor *sc, const std::vector<uint8_t> &key_row, std::vector<uint8_t> *out) {
  const dbs_index *key = shadow_key(sc->table->dd);
  if (!key) return illegal("The shadow table has no key");
  dbs_statement *st =
      dbs_statement_get(sc, DBS_STMT_SELECT, DBS_SO_BY_KEY | DBS_SO_ALL | DBS_SO_KEY, key->parts, key->n_parts, nullptr, 0);
  if (!st) return -1;
  out->assign(key_row.size(), 0);
  int rc = dbs_exec_with_retry(key_row.data(), sc, st);
  if (rc >= 0) rc = dbs_fetch_with_retry(out->data(), sc, st);
  // The code of the fetch is saved around the break, so that the decision below and the caller see
  // the fetch error and not one the break may leave.
  int32_t kept = dbs_errno;
  dbs_stmt_break(st);
  dbs_errno = kept;
  // Both codes mean that the row is not there. That is an answer, not a failure, so dbs_errno is
  // cleared and 1 returned.
  if (rc < 0 && (kept == 110 || kept == DBS_E_NO_RECORD)) {
    dbs_errno = 0;
    return 1;
  }
  return rc;
}

// ---- Changed columns ------------------------------------------------------------------------

struct Changes {
  std::vector<dbs_column *> base;    // columns of the base update
  std::vector<dbs_column *> shadow;  // their shadow copies (MLF parts and indicators)
  // Not the same as a filled `base`: a column that changed only in slot 2 is listed there too,
  // while this stays false, and the base update is then left out.
  bool base_changed = false;
  // Slot 0 is the base language; the others say which shadow rows have to be updated.
  std::vector<bool> languages;       // per language slot
};

void set_changed_per_lang(const dbs_column *c, const uint8_t *a, const uint8_t *b, Changes *ch) {
  // Limited by the depth of the column and by the slots that all columns share, so neither the row
  // nor the vector is overrun.
  for (int i = 0; i < c->dept && i < int(ch->languages.size()); i++) {
    int at = slot_offset(c, i), stat = status_offset(c, i);
    dbs_log_debug_printf("\nset_changed_per_lang(col=%s, row1=%p, row2=%p): for lang %d (%s) compare of MLF at off %d",
                         c->name, static_cast<const void *>(a), static_cast<const void *>(b), i, al_data_lang_name(i), at);
    dbs_log_debug_printf(" (STAT at off %d)", stat);
    // A changed status byte counts as a change even when the text is the same, because the
    // indicator stored with the text is derived from it.
    if (a[stat] == b[stat] && std::memcmp(a + at, b + at, size_t(c->elem)) == 0) continue;
    dbs_log_debug_printf(" : different");
    ch->languages[size_t(i)] = true;
    // The values of slot 0 are stored in the base table itself, so only they call for a base
    // update.
    if (i == 0) ch->base_changed = true;
  }
}

Changes collect_changed_columns(const dbs_dd *dd, const uint8_t *a, const uint8_t *b) {
  Changes ch;
  ch.languages.assign(size_t(language_slots(dd)), false);
  for (int i = 0; i < dd->n_columns; i++) {
    dbs_column *c = &dd->columns[i];
    // The reference counts and the uuid are not treated as changes of the user's data. Indicators
    // are added below, together with the column they describe.
    if (c == dd->refcntd || c == dd->refcntu || c == dd->uuid || (c->flags & DBS_COL_TRIN)) continue;
    if (!(c->flags & DBS_COL_MULTILANG)) {
      if (std::memcmp(a + c->offset, b + c->offset, size_t(c->size)) == 0) continue;
      ch.base.push_back(c);
      ch.base_changed = true;
      continue;
    }
    if (!(c->flags & DBS_COL_BASE)) continue;  // the parts go with their first
    // All slots with their status bytes are compared in one go: depth 3 and elem 30 give 3 * 31 =
    // 93 bytes. Only when they differ is each language looked at.
    size_t span = size_t(c->dept) * size_t(c->elem + 1);
    if (std::memcmp(a + c->offset, b + c->offset, span) == 0) continue;
    // Relies on the parts of a column standing next to each other in the definition; the first one
    // without DBS_COL_CONT is the last part.
    for (dbs_column *p = c;; p++) {
      ch.base.push_back(p);
      if (p->mlf_shadow) ch.shadow.push_back(p->mlf_shadow);
      if (!(p->flags & DBS_COL_CONT)) break;
    }
    if (c->mlf_trin) {
      // The indicator depends on the status of the same slot, so it is written whenever the value
      // is, in the base table and in the shadow table.
      ch.base.push_back(c->mlf_trin);
      if (c->mlf_trin->mlf_shadow) ch.shadow.push_back(c->mlf_trin->mlf_shadow);
    }
    set_changed_per_lang(c, a, b, &ch);
  }
  return ch;
}

// ---- The repair's summary ------------------------------------------------------------------

class Summary {
 public:
  // The limit applies to the collected text; the mark "...[truncated]" comes on top of it, so the
  // result can reach 1934 characters.
  static constexpr size_t kSize = 1920;
  void reset() {
    text_.clear();
    full_ = false;
  }
  void append(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    // After the cut nothing more is added, which keeps the mark at the end of the text.
    if (full_) return;
    // One addition is limited to 511 characters; vsnprintf cuts a longer one.
    char buffer[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    text_ += buffer;
    if (text_.size() > kSize) {
      text_.resize(kSize);
      text_ += "...[truncated]";
      full_ = true;
    }
  }
  const std::string &text() const { return text_; }

 private:
  std::string text_;
  bool full_ = false;
};

// The select of every row of the base table that a repair walks through, kept across calls.
struct Repair {
  // Not null while a walk is under way. It stays open between calls, so that a continuation goes
  // on with the next row.
  dbs_statement *select = nullptr;
  // Rows read since the walk was started, over all its calls.
  int count = 0;
  // The row read last; blanks until the first one.
  char uuid[kUuidLength + 1] = {};
  Summary summary;
};
// There is one walk per process: starting a repair closes the select of an earlier one, whatever
// its table.
Repair repair;

void close_repair_select() {
  if (!repair.select) return;
  // Freeing the statement must not hide the error for which the caller closes it.
  int32_t kept = dbs_errno;
  dbs_stmt_free(repair.select);
  repair.select = nullptr;
  dbs_errno = kept;
}

struct Language {
  const char *code;
  char status;
  // Set when the record turns out to have a shadow row in this language.
  bool seen;
};

// Locks the base row of the record by its uuid: 0, 1 when it stays locked, -1.
int lock_record(dbs_cursor *c, const uint8_t *row, bool *locked) {
  // The lock is taken just before the first change of a record, so records with nothing to repair
  // are not locked. Further changes of the same record find the flag set.
  if (*locked) return 0;
  const dbs_dd *dd = c->table->dd;
  dbs_log_debug_printf("\nMLF repair: lock record (UUID=%.*s) (table=%s)", kUuidLength,
                       reinterpret_cast<const char *>(row + dd->uuid->offset), dd->table_name);
  dbs_column *key = dd->uuid;
  // The uuid is both the condition and the only column read: the row is fetched for its lock, not
  // for its contents.
  dbs_statement *st = dbs_statement_get(c, DBS_STMT_SELECT, DBS_SO_LIST | DBS_SO_LOCK | DBS_SO_KEY, &key, 1, &key, 1);
  if (!st) return -1;
  std::vector<uint8_t> out(buffer_length(dd));
  int rc = dbs_exec_with_retry(row, c, st);
  if (rc >= 0) rc = dbs_fetch_with_retry(out.data(), c, st);
  int32_t kept = dbs_errno;
  dbs_stmt_break(st);
  dbs_errno = kept;
  // Code 107 is taken as a record that stays locked. It is noted in the summary and cleared, and
  // the 1 goes up to repair_group, so the record is left unchanged.
  if (rc < 0 && kept == 107) {
    dbs_log_debug_printf("\nMLF repair: skip record because LOCKED (uuid=%.*s)", kUuidLength,
                         reinterpret_cast<const char *>(row + dd->uuid->offset));
    repair.summary.append(" skip record because LOCKED");
    dbs_errno = 0;
    return 1;
  }
  if (rc < 0) return -1;
  *locked = true;
  return 0;
}

int add_record(dbs_cursor *c, dbs_cursor *sc, const uint8_t *row, const char *code) {
  const dbs_dd *dd = c->table->dd;
  dbs_log_debug_printf("\nMLF repair: Add a record for UUID %.*s LANG %s in table %s", kUuidLength,
                       reinterpret_cast<const char *>(row + dd->uuid->offset), code, dd->table_name);
  // A new translation starts as a copy of the base values with the base row's indicators. The row
  // comes from a select without languages, hence `plain`.
  return insert_shadow(sc, shadow_row(dd, row, row + dd->uuid->offset, code, 0, true), DBS_AF_DUPLICATE_OK);
}

int delete_record(dbs_cursor *c, dbs_cursor *sc, const uint8_t *row, const uint8_t *lang) {
  const dbs_dd *dd = c->table->dd, *sh = dd->shadow;
  dbs_log_debug_printf("\nMLF repair: Del a record for UUID %.*s LANG %.*s in table %s", kUuidLength,
                       reinterpret_cast<const char *>(row + dd->uuid->offset), 3, reinterpret_cast<const char *>(lang),
                       dd->table_name);
  // Only the two key columns are filled, the rest stays blank, since the delete looks at nothing
  // else. The language comes from the row found, so codes missing from the language table work
  // too.
  std::vector<uint8_t> key(buffer_length(sh), ' ');
  std::memcpy(key.data() + sh->uuid->offset, row + dd->uuid->offset, kUuidLength);
  std::memcpy(key.data() + sh->lang->offset, lang, 3);
  return delete_shadow(sc, {sh->uuid, sh->lang}, key);
}

int repair_one_record(dbs_cursor *c, const uint8_t *row, uint32_t mode) {
  const dbs_dd *dd = c->table->dd, *sh = dd->shadow;
  dbs_log_debug_printf("\nMLF repair: do_act_repair_mlf_one_record(table = %s, uuid = %.*s)", dd->table_name,
                       kUuidLength, reinterpret_cast<const char *>(row + dd->uuid->offset));
  dbs_cursor *sc = shadow_cursor(c);
  if (!sc) return -1;
  std::vector<Language> languages;
  const AlDataLang *table = al_data_lang_table();
  // The base language is left out, because its values stand in the base row and it has no shadow
  // row.
  for (int i = 0; i < al_data_lang_total(); i++)
    if (table[i].status != 'b') languages.push_back({table[i].code, table[i].status, false});
  bool locked = false;
  // With 0x1 a row is inserted for each language being added without looking whether it exists.
  // Without 0x8 the repair changes nothing and only reports.
  if ((mode & 0x1) && (mode & 0x8))
    for (const Language &l : languages) {
      if (l.status != '+') continue;
      if (int r = lock_record(c, row, &locked); r != 0) return r;
      if (add_record(c, sc, row, l.code) < 0) return -1;
    }
  // Only 0x4 asks for the comparison of the stored translations with the language table.
  if (!(mode & 0x4)) return 0;
  // The record's translations.
  dbs_column *key = sh->uuid;
  dbs_statement *st = dbs_statement_get(sc, DBS_STMT_SELECT, DBS_SO_ALL | DBS_SO_KEY, &key, 1, nullptr, 0);
  std::vector<uint8_t> probe(buffer_length(sh), ' ');
  std::memcpy(probe.data() + sh->uuid->offset, row + dd->uuid->offset, kUuidLength);
  if (!st) return illegal("FATAL ERROR: cannot get sql statement to select translations from shadow table");
  if (dbs_exec_with_retry(probe.data(), sc, st) < 0) {
    // illegal sets dbs_errno to its own code; the error of the statement is put back, as it names
    // the cause.
    int32_t kept = dbs_errno;
    illegal("FATAL ERROR: cannot execute sql statement to select translations from shadow table");
    dbs_errno = kept;
    return -1;
  }
  // All rows are collected first, so that the select is finished before deletes and inserts run on
  // the same cursor.
  std::vector<std::vector<uint8_t>> found;
  std::vector<uint8_t> got(buffer_length(sh));
  int rc;
  while ((rc = dbs_fetch_with_retry(got.data(), sc, st)) >= 0) found.push_back(got);
  int32_t kept = dbs_errno;
  dbs_stmt_break(st);
  // Running out of rows is the normal end of the loop and sets one of these two codes; anything
  // else ends the repair of the record.
  if (kept != 110 && kept != DBS_E_NO_RECORD) {
    dbs_log_debug_printf("\nFATAL ERROR: error retrieving records from shadow table (dbs_errno = %d)", int(kept));
    dbs_errno = kept;
    return -1;
  }
  dbs_errno = 0;
  // With rows deu, fra and xxx, where deu is active, fra being deleted, spa being added and xxx
  // unknown, the summary gets " del [fra] del unknown [xxx] add [spa]".
  for (const std::vector<uint8_t> &f : found) {
    const uint8_t *lang = f.data() + sh->lang->offset;
    Language *known = nullptr;
    for (Language &l : languages)
      if (std::strncmp(l.code, reinterpret_cast<const char *>(lang), 3) == 0) known = &l;
    if (known) {
      known->seen = true;
      if (known->status != '-') continue;
      repair.summary.append(" del [%s]", known->code);
    } else {
      repair.summary.append(" del unknown [%.*s]", 3, reinterpret_cast<const char *>(lang));
    }
    // The summary is written before this test, so a run without 0x8 tells what would be done.
    if (!(mode & 0x8)) continue;
    if (int r = lock_record(c, row, &locked); r != 0) return r;
    if (delete_record(c, sc, row, lang) < 0) return -1;
  }
  for (const Language &l : languages) {
    // A missing row of a language being deleted is as it should be; for every other language it
    // has to be added.
    if (l.seen || l.status == '-') continue;
    repair.summary.append(l.status == '+' ? " add [%s]" : " add missing [%s]", l.code);
    if (!(mode & 0x8)) continue;
    if (int r = lock_record(c, row, &locked); r != 0) return r;
    if (add_record(c, sc, row, l.code) < 0) return -1;
  }
  return 0;
}

// The start of a repair: the rows of languages being deleted go, the select of every row opens.
// 1 when languages are being deleted or added, 0, or -1.
int start_repair(dbs_cursor *c, uint32_t mode) {
  const dbs_dd *dd = c->table->dd, *sh = dd->shadow;
  dbs_session *s = c->table->session;
  if (repair.select) {
    dbs_log_debug_printf("\nMLF repair: closing previous sql_statement");
    close_repair_select();
  }
  const AlDataLang *table = al_data_lang_table();
  int deleting = 0, adding = 0;
  for (int i = 0; i < al_data_lang_total(); i++) {
    if (table[i].status != '-') continue;
    if (mode & 0x8) {
      // From the second language on, the deletion of the one before is committed first, so each
      // language goes in a transaction of its own. The flags are cleared because the session has
      // no started transaction after the commit.
      if (deleting > 0 && (s->status & DBS_TRANS_STARTED)) {
        if (dbs_transaction_event(DBS_TRANS_COMMIT, s) < 0) return -1;
        s->status &= ~uint32_t(DBS_TRANS_FLAGS);
      }
      dbs_log_debug_printf("\nMLF repair: deleting all records for 'being deleted' language %s", table[i].code);
      dbs_cursor *sc = shadow_cursor(c);
      std::vector<uint8_t> key(buffer_length(sh), ' ');
      put_code(key.data() + sh->lang->offset, table[i].code);
      // Keyed by the language alone, this removes the language's rows of all records in one
      // statement.
      if (!sc || delete_shadow(sc, {sh->lang}, key) < 0) return -1;
    }
    // Counts the language and chooses the text by the count before it. Two languages give " delete
    // data language [fra] [spa]".
    repair.summary.append(deleting++ ? " [%s]" : " delete data language [%s]", table[i].code);
  }
  for (int i = 0; i < al_data_lang_total(); i++)
    if (table[i].status == '+') repair.summary.append(adding++ ? " [%s]" : " add data language [%s]", table[i].code);
  // The statement is made for this walk alone and outlives the call; close_repair_select frees it.
  repair.select = dbs_stmt_new(c->table, DBS_STMT_SELECT, DBS_SO_ALL, nullptr, 0, nullptr, 0);
  if (!repair.select) return -1;
  if (dbs_stmt_open(repair.select) < 0 || dbs_exec_with_retry(nullptr, c, repair.select) < 0) {
    close_repair_select();
    return -1;
  }
  repair.count = 0;
  std::memset(repair.uuid, ' ', kUuidLength);
  // With 1 the caller handles no records in this call. The select is already open, so a
  // continuation can begin with the first row.
  return deleting || adding ? 1 : 0;
}

int repair_group(dbs_cursor *c, int group, uint32_t mode) {
  const dbs_dd *dd = c->table->dd;
  std::vector<uint8_t> row(buffer_length(dd));
  // A group size of 0 has no limit: the loop then runs until the select ends, a record stays
  // locked or an error occurs.
  for (int n = 0; n < group || group <= 0; n++) {
    if (dbs_fetch_with_retry(row.data(), c, repair.select) < 0) {
      int32_t kept = dbs_errno;
      close_repair_select();
      // The end of the rows, code 110, also leaves with -1 and a closed select, so the caller
      // tells it from a failure by the code; only other codes are traced.
      if (kept != 110)
        dbs_log_debug_printf(
            "\nMLF repair: returning from do_act_repair_mlf. unexpected error during fetch (dbs_errno =%d)", int(kept));
      dbs_errno = kept;
      return -1;
    }
    // Uuid and count are set before the record is worked on, so the report names the record at
    // which the repair stopped.
    std::memcpy(repair.uuid, row.data() + dd->uuid->offset, kUuidLength);
    repair.count++;
    int rc = repair_one_record(c, row.data(), mode);
    if (rc < 0) {
      close_repair_select();
      return -1;
    }
    // A locked record ends the group early. The select stays open behind it, so a continuation
    // goes on with the next row.
    if (rc == 1) return 1;
  }
  return 0;
}

}  // namespace

// ---- Indicators and uuids -------------------------------------------------------------------

void dbs_mlf_indicator(uint8_t status, char out[3]) {
  // The reverse of status_of: a fallback such as 0xC2 gives three blanks, while 0x43 gives the
  // code of language 3. Exactly three characters are written, without a terminator.
  if (status & 0x80) {
    std::memcpy(out, "   ", 3);
    return;
  }
  const char *code = al_data_lang_name(status & 0x3F);
  std::memset(out, ' ', 3);
  std::memcpy(out, code, std::min<size_t>(3, std::strlen(code)));
}

int dbs_mlf_prepare_insert_row(const dbs_dd *dd, uint8_t *row) {
  // A table without a uuid column has nothing to prepare and counts as success.
  if (!dd->uuid) return 0;
  uint8_t random[16] = {};
  if (getrandom(random, 16, 0) != 16) return illegal("No random bytes for the uuid of a new row");
  // Has to happen before the shadow rows are inserted, because they take the uuid from this row as
  // the link to their record.
  dbs_uuid_text(random, row + dd->uuid->offset);
  set_base_indicators(dd, row);
  return 0;
}

// ---- Insert and delete ----------------------------------------------------------------------

int dbs_mlf_insert_shadow_rows(dbs_cursor *c, const uint8_t *row, uint32_t flags) {
  const dbs_dd *dd = c->table->dd;
  dbs_cursor *sc = shadow_cursor(c);
  if (!sc) return -1;
  const AlDataLang *table = al_data_lang_table();
  int slots = language_slots(dd);
  for (int i = 0; i < al_data_lang_total(); i++) {
    const AlDataLang &l = table[i];
    // Only active languages and those being added get a row. A status that is none of the four
    // ends the insert with an error.
    switch (l.status) {
      case 'b':
        dbs_log_debug_printf("\nInsert into the shadow table for language [%s] ('%c') -- skip base language", l.code, l.status);
        continue;
      case '-':
        dbs_log_debug_printf("\nInsert into the shadow table for language [%s] ('%c') -- skip being deleted", l.code, l.status);
        continue;
      case 'a':
      case '+':
        break;
      default:
        dbs_log_debug_printf("\nIllegal status [%c] encountered for data language [%s]", l.status, l.code);
        dbs_errno = DBS_E_ILLEGAL_STATE;
        return -1;
    }
    dbs_log_debug_printf("\nInsert into the shadow table for language [%s] ('%c')", l.code, l.status);
    // A language being added, or one beyond the slots of the row, has no value of its own and
    // takes the base values. With 3 slots, language 2 uses slot 2 and language 4 uses slot 0.
    int slot = l.status == '+' || i >= slots ? 0 : i;
    // The first failure ends the loop, and rows already inserted for earlier languages are not
    // taken back here.
    if (insert_shadow(sc, shadow_row(dd, row, row + dd->uuid->offset, l.code, slot), flags) < 0) return -1;
    dbs_log_debug_printf("\nDone inserting into the shadow table");
  }
  return 0;
}

int dbs_mlf_delete_shadow_rows(dbs_cursor *c, const uint8_t *row, uint32_t) {
  const dbs_dd *dd = c->table->dd, *sh = dd->shadow;
  dbs_cursor *sc = shadow_cursor(c);
  if (!sc) return -1;
  std::vector<uint8_t> key(buffer_length(sh), ' ');
  std::memcpy(key.data() + sh->uuid->offset, row + dd->uuid->offset, kUuidLength);
  // With the uuid as the only key, one statement removes the record's rows in all languages,
  // whatever the language table says of them.
  return delete_shadow(sc, {sh->uuid}, key);
}

// ---- Update ---------------------------------------------------------------------------------

int dbs_mlf_sql_update(dbs_cursor *c, const uint8_t *database, const uint8_t *old_row, const uint8_t *new_row,
                       uint8_t *target, uint32_t flags) {
  const dbs_dd *dd = c->table->dd;
  Changes ch = collect_changed_columns(dd, old_row, new_row);
  dbs_log_debug_printf("\ndo_act_sql_update: update in language 0 (%s) no_upd_cols=%d no_shadow_upd_cols=%d%s",
                       al_data_lang_name(0), ch.base_changed ? int(ch.base.size()) : 0, int(ch.shadow.size()),
                       ch.base_changed ? "" : " SKIPPED");
  // Neither the base row nor a translation differs, so no statement is run.
  if (!ch.base_changed && ch.shadow.empty()) return 0;
  set_base_indicators(dd, target);
  const uint8_t *uuid = database + dd->uuid->offset;
  // The uuid of the stored record replaces the one in the target row, so an update cannot cut the
  // link to the shadow rows.
  std::memcpy(target + dd->uuid->offset, uuid, kUuidLength);
  // The first error of the shadow updates. The languages after it are still tried, and the code is
  // returned at the end.
  int32_t remembered = 0;
  if (ch.base_changed) {
    const dbs_index *primary = dbs_find_index_by_number(dd, 1);
    if (!primary) return illegal("A table without a primary index");
    dbs_statement *st = dbs_statement_get(c, DBS_STMT_UPDATE, DBS_SO_BY_KEY | DBS_SO_KEY, primary->parts,
                                          primary->n_parts, ch.base.data(), int(ch.base.size()));
    // The old row gives the primary key that finds the record, the target the new values, so the
    // key columns themselves may change.
    int rc = st ? dbs_exec_with_retry(old_row, c, st, target) : -1;
    // An error that the flags tolerate does not end the update; the shadow rows are still brought
    // up to date.
    if (rc < 0 && dbs_tolerate_error(flags) < 0) return -1;
  }
  dbs_cursor *sc = shadow_cursor(c);
  if (!sc) return -1;
  const AlDataLang *table = al_data_lang_table();
  // Begins at 1, because slot 0 belongs to the base row. The number serves both as the slot in the
  // row and as the index into the language table.
  for (int m = 1; m < int(ch.languages.size()); m++) {
    if (!ch.languages[size_t(m)]) {
      dbs_log_debug_printf("\ndo_act_sql_update: update in language %d (%s) SKIPPED (no net change)", m, table[m].code);
      continue;
    }
    dbs_log_debug_printf("\ndo_act_sql_update: update in language %d (%s)", m, table[m].code);
    // Each changed language gets the same list of columns, with the values from its own slot.
    if (update_shadow(sc, shadow_row(dd, target, uuid, table[m].code, m), ch.shadow) < 0 && !remembered)
      remembered = dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE;
  }
  // Rows of a language being added are copies of the base values, so they follow the base row when
  // it changes.
  if (ch.base_changed) {
    for (int m = 0; m < al_data_lang_total(); m++) {
      if (table[m].status != '+') continue;
      std::vector<uint8_t> wanted = shadow_row(dd, target, uuid, table[m].code, 0), stored;
      int found = read_shadow(sc, wanted, &stored);
      if (found < 0) {
        if (!remembered) remembered = dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE;
        continue;
      }
      // The row is not there yet, and the repair inserts it when it comes to this record.
      if (found == 1) {
        dbs_log_debug_printf("\ndo_act_sql_update: update in language %d (%s) BEING ADDED: SKIPPED -> record not yet present",
                             m, table[m].code);
        continue;
      }
      dbs_log_debug_printf("\ndo_act_sql_update: update in language %d (%s) BEING ADDED", m, table[m].code);
      if (same_values(dd->shadow, wanted.data(), stored.data())) {
        dbs_log_debug_printf("\ndo_act_sql_update: update in language %d (%s) BEING ADDED SKIPPED, due to"
                             "unexpected equality of old and new row for shadow table",
                             m, table[m].code);
        continue;
      }
      // All value columns are written, not only the changed ones, so that the row becomes a full
      // copy of the base values again.
      if (update_shadow(sc, wanted, value_columns(dd->shadow)) < 0 && !remembered)
        remembered = dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE;
    }
  }
  // Sets the first shadow error, or clears what a tolerated base error may have left.
  dbs_errno = remembered;
  return remembered ? -1 : 0;
}

// ---- The repair -----------------------------------------------------------------------------

int do_act_repair_mlf(dbs_cursor *c, uint32_t flags) {
  const dbs_dd *dd = c->table->dd;
  // The upper 16 bits hold the group size, the lower 16 the mode: 0x0064000D means 100 records
  // with mode 0xD, that is 0x8, 0x4 and 0x1.
  int group = int(flags >> 16);
  uint32_t mode = flags & 0xFFFF;
  dbs_log_debug_printf("\nfunction: do_act_repair_mlf(table = %s groupsize = %d mode = 0%o)", dd->table_name, group,
                       unsigned(mode));
  repair.summary.reset();
  int rc;
  if (!dd->shadow || !dd->uuid) {
    rc = illegal("MLF repair of a table without multi-language columns");
  } else if (!(mode & 0x10)) {
    // Without 0x10 a new walk begins. When languages are being added or deleted, this call ends
    // after the start and the records follow in continuations.
    rc = start_repair(c, mode);
    if (rc == 0) rc = repair_group(c, group, mode);
  } else if (!repair.select || repair.select->table != c->table) {
    dbs_log_debug_printf("MLF repair: ILLEGAL STATE: continuation requested, but no statement open");
    // A continuation needs the open select of the same table; without it there is no place to go
    // on from.
    dbs_errno = DBS_E_ILLEGAL_STATE;
    rc = -1;
  } else {
    rc = repair_group(c, group, mode);
  }
  dbs_dub_error &record = dbs_dub_error_record();
  // The true outcome is passed on in this record: the error code on failure, 600 otherwise. It has
  // to be read before dbs_errno is overwritten below.
  record.code = rc < 0 ? dbs_errno : 600;
  char head[64];
  std::snprintf(head, sizeof head, "%-10d %.*s -", repair.count, kUuidLength, repair.uuid);
  record.text = head + repair.summary.text();
  dbs_dub_detail() = record.text;
  std::snprintf(record.table, sizeof record.table, "%.8s", dd->table_name);
  record.company = dd->compnr;
  dbs_log_debug_printf("\nMLF repair: returning from do_act_repair_mlf. ret = %d, dbs_errno = %d, detail_error.extra = %s",
                       rc, int(dbs_errno), record.text.c_str());
  // On every path the caller finds this code in dbs_errno, also on success, and has to look into
  // the record for the result.
  dbs_errno = DBS_E_BUFFERED_UPDATE;
  return rc;
}

void dbs_mlf_table_released(dbs_session_table *t) {
  // The open select points to the session table, so it must be freed before the table goes. A walk
  // over another table is left alone.
  if (repair.select && repair.select->table == t) close_repair_select();
}

// ---- The select of the languages ------------------------------------------------------------

std::string dbs_mlf_alias(int slot, const char *alias) {
  // Slot 0 keeps the alias of the base table. For another slot up to three characters of the
  // language code go between: code "deu" and alias "a" give "s_deu_a".
  if (slot <= 0) return alias;
  std::string out = "s_";
  for (const char *p = al_data_lang_name(slot); *p && out.size() < 5; ++p)
    out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out + "_" + alias;
}

std::string dbs_mlf_joins(const dbs_dd *dd, const char *alias) {
  int n = language_slots(dd);
  // One bit per slot without bit 0: four slots give 16 - 2 = 14, the bits 1 to 3. A shift by 64 is
  // not defined, so 64 slots or more take the fixed mask.
  return dbs_mlf_language_joins(dd, alias, n >= 64 ? ~uint64_t(1) : (uint64_t(1) << n) - 2);
}

std::string dbs_mlf_language_joins(const dbs_dd *dd, const char *alias, uint64_t languages) {
  const dbs_dd *sh = dd->shadow;
  std::string out;
  if (!sh) return out;
  dbs_log_debug_printf("generate_ml_inner_join: table '%s' langs %ld\n", dd->table_name, long(languages));
  // Starts at 1, because language 0 is read from the base table, and stops as soon as no higher
  // bit is set.
  for (int i = 1; i < 64 && (languages >> i); i++) {
    if (!(languages >> i & 1)) continue;
    std::string s = dbs_mlf_alias(i, alias);
    // An inner join drops a base row that lacks the shadow row of a joined language, so every
    // record needs its full set of shadow rows.
    out += " INNER JOIN ";
    dbs_sql_name(&out, sh->physical_name ? sh->physical_name : sh->table_name);
    out += " " + s + " ON " + dbs_mlf_shadow_of(dd, s, alias, i);
  }
  return out;
}

std::string dbs_mlf_shadow_of(const dbs_dd *dd, const std::string &shadow, const std::string &owner,
                              int slot) {
  // Builds the condition that ties one shadow row to its owner: equal uuids, and the language of
  // the slot as a literal.
  const dbs_dd *sh = dd->shadow;
  std::string out = shadow + ".";
  dbs_sql_name(&out, dbs_column_db_name(sh->uuid));
  out += " = " + owner + ".";
  dbs_sql_name(&out, dbs_column_db_name(dd->uuid));
  out += " AND " + shadow + ".";
  dbs_sql_name(&out, dbs_column_db_name(sh->lang));
  out += " = '";
  // A quote within the code is doubled, so that it does not end the SQL literal.
  for (const char *p = al_data_lang_name(slot); *p; ++p)
    out += *p == '\'' ? std::string("''") : std::string(1, *p);
  return out + "'";
}

int dbs_mlf_select_languages(dbs_statement *st) {
  dbs_dd *dd = dbs_stmt_dd(st);
  // These statements keep their output list as it is, and the call counts as success.
  if (!dd || !dd->shadow || !dd->uuid || (st->options & DBS_SO_SINGLE)) return 0;
  int n = language_slots(dd);
  std::vector<dbs_bind> output;
  // Runs in step with `output`: the entry at the same index says where the fetched value goes.
  std::vector<int32_t> at;
  int indicators = 0;
  for (dbs_column *c : st->row) {
    if (c->flags & DBS_COL_TRIN) continue;  // read with its column
    if (!(c->flags & DBS_COL_MULTILANG)) {
      output.push_back(dbs_bind{nullptr, DBS_BIND_PLAIN, c, 0});
      at.push_back(c->offset);
      continue;
    }
    if (!(c->flags & DBS_COL_BASE)) continue;
    for (int slot = 0; slot < n; slot++) {
      for (dbs_column *p = c;; p++) {
        // The value of slot 0 comes from the base table, that of another slot from the shadow
        // column. The slot travels along in the bind, and dbs_mlf_languages_fetched reads it back.
        output.push_back(dbs_bind{nullptr, DBS_BIND_PLAIN, slot ? p->mlf_shadow : p, slot});
        at.push_back(slot_offset(p, slot));
        if (!(p->flags & DBS_COL_CONT)) break;
      }
      if (!c->mlf_trin) continue;
      output.push_back(dbs_bind{nullptr, DBS_BIND_PLAIN, slot ? c->mlf_trin->mlf_shadow : c->mlf_trin, slot});
      // A base row has room for one indicator only. Those of the other slots get -1, -2 and so on,
      // counting three-byte places in st->indicators.
      at.push_back(slot ? -(++indicators) : c->mlf_trin->offset);
    }
  }
  // A part without its shadow column left a null above. This is found before the statement is
  // changed, so on failure its old lists stay whole.
  for (const dbs_bind &b : output)
    if (!b.column) return illegal("A multi-language column without its shadow column");
  st->output = std::move(output);
  st->language_offsets = std::move(at);
  st->indicators.assign(size_t(indicators) * 3, ' ');
  return 0;
}

void dbs_mlf_languages_fetched(dbs_statement *st, uint8_t *row) {
  if (!row) return;
  for (size_t i = 0; i < st->output.size(); i++) {
    const dbs_bind &b = st->output[i];
    // Only indicators need work after the fetch.
    if (!(b.column->flags & DBS_COL_TRIN)) continue;
    int slot = b.spare;
    // The MLF column of the indicator in the base table.
    const dbs_column *trin = slot ? b.column->mlf_shadow : b.column;
    const dbs_column *base = trin ? mlf_of(trin) : nullptr;
    if (!base) continue;
    // The status bytes are not columns of the select, so they are rebuilt from the indicators.
    // Later updates compare them and derive new indicators from them.
    row[status_offset(base, slot)] = status_of(b.value, slot);
  }
}
