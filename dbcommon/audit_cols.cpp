// The audit-columns table: parsing the lines of lib/audit_cols, the keys they give, the lookups of
// both ends over the ten key levels, the AUDITCOLS body in both directions and the dump.
#include "dbcommon/audit_cols.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "proto/dbp_wire.h"

namespace {

// Answers whether a table or column of a company is audited, from one process-wide hash of text
// keys. Writers fill it through store, either from parsed lines (dbs_audit_parse_line, then
// audit_cols_apply_line) or from a received body (audit_cols_take), and create the table when it
// is still absent. Questions go through highest, which builds keys with audit_key from narrow to
// wide and keeps the largest value found.
const char kSource[] = "dbcommon/audit_cols.cpp";
const char kReceiving[] = "Receiving auditcols file";

struct AuditEntry {
  AuditEntry *link;
  char *key;
  int32_t value;
};

struct State {
  AlHashTable *table = nullptr;
  uint32_t mtime = 0;
  bool loaded = false;
};
State g;

bool make_table(const char *title, const char *text) {
  if (g.table) return true;
  AuditEntry sample{};
  g.table = al_hash_create(AL_HASH_PTR_KEY, &sample.link, &sample.key, &sample, 221, nullptr);
  if (!g.table) Log_mesg(kSource, __LINE__, title, 0, "%s", text);
  return g.table != nullptr;
}

AuditEntry *find(const char *key) {
  return g.table ? static_cast<AuditEntry *>(al_hash_find(g.table, key)) : nullptr;
}

// Inserts or changes an entry: replace true sets the value, else the higher one stays.
int store(const char *key, int32_t value, bool replace) {
  if (AuditEntry *e = find(key)) {
    if (replace || value > e->value) e->value = value;
    return 0;
  }
  auto *e = static_cast<AuditEntry *>(al_alloc(sizeof(AuditEntry), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  // The key is copied because callers pass the text of temporary strings, which is gone after the
  // call.
  char *copy = e ? al_strdup(key) : nullptr;
  if (!copy) {
    if (e) al_free(e);
    return -1;
  }
  e->key = copy;
  e->value = value;
  al_hash_insert(g.table, e);
  return 0;
}

// Empty pieces are kept: "a::b" gives "a", "" and "b". The line parser needs this to notice empty
// fields.
std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// Exactly three digits, since audit_key writes the company with %03d: an entry for "7" would not
// equal the "007" of a lookup.
bool company_ok(const std::string &c) {
  return c == "*" || (c.size() == 3 && std::isdigit(uint8_t(c[0])) && std::isdigit(uint8_t(c[1])) &&
                      std::isdigit(uint8_t(c[2])));
}

const char *value_text(int32_t v) {
  switch (v) {
    case AUDIT_LOG_NEVER: return "log never";
    case AUDIT_SOME_COLUMN: return "some column logged";
    case AUDIT_LOG_CHANGED: return "log when changed";
    case AUDIT_LOG_ALWAYS: return "log always";
    default: return "?";
  }
}

// The highest value over the levels from..10, stopping at "log always"; 0 when none.
int32_t highest(int from, const char *table, int company, const char *column) {
  int32_t best = 0;
  // The largest value wins, not the narrowest key: 2 at level 3 and 3 at level 9 give 3, and a
  // stored 0 does not switch off a wider entry.
  for (int level = from; level <= 10 && best < AUDIT_LOG_ALWAYS; level++) {
    AuditEntry *e = find(audit_key(level, table, company, column).c_str());
    if (e && e->value > best) best = e->value;
  }
  return best;
}

}  // namespace

int dbs_audit_parse_line(const char **cursor, AuditLine *entry) {
  for (;;) {
    const char *p = *cursor;
    if (!p || !*p) return -1;
    const char *end = std::strchr(p, '\n');
    std::string line(p, end ? size_t(end - p) : std::strlen(p));
    *cursor = end ? end + 1 : p + line.size();
    // Blank and comment lines count too, so the number matches the line's place in the text.
    entry->number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    entry->text = line;
    entry->table.clear();
    entry->companies.clear();
    entry->columns.clear();
    entry->mode = 0;
    // For "tabcd001:100,200:C:colA" this gives table tabcd001, companies 100 and 200, mode
    // AUDIT_LOG_CHANGED and column colA. Without the fourth field the columns stay empty, which
    // audit_cols_apply_line takes as the whole table.
    std::vector<std::string> fields = split(line, ':');
    if (fields.size() < 3 || fields.size() > 4) return 0;
    for (const std::string &f : fields)
      if (f.empty()) return 0;
    if (fields[2] != "A" && fields[2] != "C") return 0;
    entry->table = fields[0];
    entry->companies = split(fields[1], ',');
    entry->mode = fields[2] == "A" ? AUDIT_LOG_ALWAYS : AUDIT_LOG_CHANGED;
    if (fields.size() == 4) entry->columns = split(fields[3], ',');
    return 1;
  }
}

int audit_cols_apply_line(const AuditLine &line) {
  static const char title[] = "Reading audit_cols file";
  if (line.table.empty() || line.table.size() > 8) {
    Log_mesg(kSource, __LINE__, title, 0, "Warning tablename '%s' invalid", line.table.c_str());
    return 0;
  }
  std::vector<std::string> columns;
  bool whole = line.columns.empty();
  // A "*" anywhere in the list selects the whole table. Bad names are dropped one by one; if none
  // is left and there was no "*", the line stores nothing.
  for (const std::string &c : line.columns) {
    if (c == "*") {
      whole = true;
    } else if (c.empty() || c.size() > 8) {
      Log_mesg(kSource, __LINE__, title, 0, "Warning columnname '%s' invalid", c.c_str());
    } else {
      columns.push_back(c);
    }
  }
  // Column keys exist only at levels 1 and 2, which use the table name uncut; the shortened names
  // of levels 5 to 8 have no column part. The whole line is refused, even if it also holds "*".
  if (!columns.empty() && line.table.size() < 8) {
    Log_mesg(kSource, __LINE__, title, 0, "Warning no columns allowed with partial table specification");
    return 0;
  }
  if (!make_table("Read audit_cols", "Cannot create hash structure")) return -1;
  for (const std::string &company : line.companies) {
    if (!company_ok(company)) {
      Log_mesg(kSource, __LINE__, title, 0, "Warning company number '%s' invalid", company.c_str());
      continue;
    }
    std::string key = line.table + ":" + company;
    if (whole) {
      store(key.c_str(), line.mode, false);
      continue;
    }
    if (columns.empty()) continue;
    // Table lookups start at level 3 and do not see column keys, so the table key needs a mark of
    // its own. Company 100 with colA in mode "C" stores "tabcd001:100" as 1 and
    // "tabcd001:100:colA" as 2.
    if (!find(key.c_str())) store(key.c_str(), AUDIT_SOME_COLUMN, false);
    for (const std::string &c : columns) store((key + ":" + c).c_str(), line.mode, false);
  }
  return 0;
}

void dbs_audit_free_entries(void *entry) { al_free(static_cast<AuditEntry *>(entry)->key); }

void audit_cols_reset() {
  if (g.table) al_hash_destroy(g.table, dbs_audit_free_entries);
  g = State{};
}

void audit_cols_set_loaded(uint32_t mtime) {
  g.mtime = mtime;
  g.loaded = true;
}

// A file without usable lines creates no table and so does not count as loaded, whereas
// audit_cols_take makes the table first and counts even with an empty body.
int audit_cols_loaded() { return g.loaded && g.table ? 1 : 0; }

int audit_cols_put(const char *key, int32_t value) {
  if (!make_table("Read audit_cols", "Cannot create hash structure")) return -1;
  return store(key, value, false);
}

int32_t audit_cols_get(const char *key) {
  AuditEntry *e = find(key);
  return e ? e->value : -1;
}

DbpAuditCols audit_cols_body() {
  DbpAuditCols body;
  body.mtime = g.mtime;
  int32_t index = 0;
  for (void *r = g.table ? al_hash_next(g.table, nullptr, &index) : nullptr; r; r = al_hash_next(g.table, r, &index)) {
    auto *e = static_cast<AuditEntry *>(r);
    body.entries.push_back({e->key, uint32_t(e->value)});
  }
  return body;
}

int audit_cols_send(STRM *out) { return dbp_put_auditcols_body(out, audit_cols_body()); }

int audit_cols_receive(STRM *in) {
  DbpAuditCols body;
  // Read in full before the table is touched, so a body that cannot be read leaves the present
  // entries as they were.
  int rc = dbp_get_auditcols_body(in, &body);
  if (rc != DBP_OK) {
    Log_mesg(kSource, __LINE__, kReceiving, 0, "The auditcols request cannot be read (%d)", rc);
    return -1;
  }
  return audit_cols_take(body);
}

// Entries already present are not removed: keys in the body replace their values, even by lower
// ones, and other keys stay. The table is marked loaded even if some entry could not be stored.
int audit_cols_take(const DbpAuditCols &body) {
  const char *title = kReceiving;
  if (!make_table(title, "Cannot create auditcols hash structure")) return -1;
  for (const DbpAuditCol &c : body.entries)
    if (store(c.key.c_str(), int32_t(c.value), true) != 0)
      Log_mesg(kSource, __LINE__, title, 0, "Cannot create auditcols hash structure entry");
  audit_cols_set_loaded(body.mtime);
  return 0;
}

std::string audit_cols_dump_text() {
  std::string out = "Auditcols entries:\n";
  for (const DbpAuditCol &c : audit_cols_body().entries) {
    char line[600];
    std::snprintf(line, sizeof line, "  Key: %-*s  %s\n", 20, c.key.c_str(), value_text(int32_t(c.value)));
    out += line;
  }
  return out;
}

void audit_cols_dump() { std::fputs(audit_cols_dump_text().c_str(), stdout); }

std::string audit_key(int level, const char *table, int company, const char *column) {
  char key[600];
  const char *t = table ? table : "", *c = column ? column : "";
  // Odd levels name the company and even ones take "*", while the table part shrinks from the full
  // name to 5, then 2 characters, then "*". For table "Tabcd001", company 7 and column "colA",
  // level 1 gives "tabcd001:007:colA", level 3 "tabcd001:007", level 5 "tabcd:007", level 7
  // "ta:007" and level 9 "*:007".
  switch (level) {
    case 1: std::snprintf(key, sizeof key, "%s:%03d:%s", t, company, c); break;
    case 2: std::snprintf(key, sizeof key, "%s:*:%s", t, c); break;
    case 3: std::snprintf(key, sizeof key, "%s:%03d", t, company); break;
    case 4: std::snprintf(key, sizeof key, "%s:*", t); break;
    case 5: std::snprintf(key, sizeof key, "%.*s:%03d", 5, t, company); break;
    case 6: std::snprintf(key, sizeof key, "%.*s:*", 5, t); break;
    case 7: std::snprintf(key, sizeof key, "%.*s:%03d", 2, t, company); break;
    case 8: std::snprintf(key, sizeof key, "%.*s:*", 2, t); break;
    case 9: std::snprintf(key, sizeof key, "*:%03d", company); break;
    case 10: std::snprintf(key, sizeof key, "*:*"); break;
    default:
      Log_mesg(kSource, __LINE__, "audit_cols", 0, "Wrong level ('%d') specified\n table %s, compnr %03d, column %s",
               level, t, company, c);
      return "";
  }
  key[0] = char(std::tolower(uint8_t(key[0])));
  return key;
}

int audit_table_logged(const char *table, int company) { return highest(3, table, company, nullptr) > 0; }

int audit_column_mode(const char *table, const char *column, int company) {
  int32_t v = highest(1, table, company, column);
  // AUDIT_SOME_COLUMN counts as 0 here: it only says that some column of the table is logged,
  // perhaps another one.
  return v == AUDIT_LOG_ALWAYS ? 2 : v == AUDIT_LOG_CHANGED ? 1 : 0;
}

int dbs_audit_table_mode(const char *table, int company) {
  int32_t v = highest(3, table, company, nullptr);
  // Unlike in audit_column_mode, AUDIT_SOME_COLUMN gives 1, since for the table one logged column
  // is enough.
  return v == AUDIT_LOG_ALWAYS ? 2 : v > 0 ? 1 : 0;
}

bool dbs_audit_column(const char *table_column, int company) {
  const char *dot = table_column ? std::strchr(table_column, '.') : nullptr;
  if (!dot) return false;
  std::string table(table_column, size_t(dot - table_column));
  return audit_column_mode(table.c_str(), dot + 1, company) > 0;
}
