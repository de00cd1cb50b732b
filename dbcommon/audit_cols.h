// The audit-columns table that both ends keep: which tables and columns are audited and how, as
// the shell reads it from lib/audit_cols and a driver receives it in the AUDITCOLS request. One
// table per process (a hash table of 221 buckets keyed by text); its line parser, the keys of the
// ten lookup levels, the lookups of the shell and of the drivers, the body and the dump.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/dbp_bodies.h"

struct STRM;

// Values of an entry.
enum : int32_t {
  AUDIT_LOG_NEVER = 0,
  AUDIT_SOME_COLUMN = 1,   // a table key of which some column is logged
  AUDIT_LOG_CHANGED = 2,   // mode "C"
  AUDIT_LOG_ALWAYS = 3,    // mode "A"
};

// One line of the file: table, companies, mode and columns as written.
struct AuditLine {
  int number = 0;  // of the line in the text (kept by the caller between calls)
  std::string text;
  std::string table;
  std::vector<std::string> companies;
  int32_t mode = 0;  // AUDIT_LOG_CHANGED or AUDIT_LOG_ALWAYS
  std::vector<std::string> columns;
};

// Reads the next line that is neither empty nor a comment ('#') from *cursor and moves the cursor
// past it: 1 with the entry, 0 on a syntax error (entry->text and ->number name the line: fewer
// than three fields, an empty field, a mode other than "A" and "C"), -1 at the end of the text.
int dbs_audit_parse_line(const char **cursor, AuditLine *entry);
// Puts the keys of a parsed line into the table; items that break the rules are logged (title
// "Reading audit_cols file") and skipped. 0, or -1 when the table cannot be made.
int audit_cols_apply_line(const AuditLine &line);

// The table.
void audit_cols_reset();                         // no table, not loaded
void audit_cols_set_loaded(uint32_t mtime);      // the file's time; marks the table loaded
int audit_cols_loaded();                         // 1 when loaded and the table exists
int audit_cols_put(const char *key, int32_t value);  // a present key keeps the higher value; 0 or -1
int32_t audit_cols_get(const char *key);         // -1 when absent
DbpAuditCols audit_cols_body();                  // the entries in bucket order
int audit_cols_send(STRM *out);                  // the AUDITCOLS body: a result of dbp_wire.h
int audit_cols_receive(STRM *in);                // rebuilds the table from the body: 0 or -1
int audit_cols_take(const DbpAuditCols &body);   // the same from a body the codec read
// What an entry of the table owns besides its record (the hash frees the records): the callback
// with which the table is destroyed.
void dbs_audit_free_entries(void *entry);
std::string audit_cols_dump_text();              // "Auditcols entries:\n" and a line per entry
void audit_cols_dump();                          // the same on standard output

// The lookup key of a level 1 to 10 ("%s:%03d:%s" ... "*:*"), the table's first character in
// lower case; another level is logged and gives an empty key.
std::string audit_key(int level, const char *table, int company, const char *column);

// The shell's questions: any entry above 0 over levels 3 to 10; the column's mode over levels 1
// to 10 (0 not logged, 1 logged when changed, 2 logged always).
int audit_table_logged(const char *table, int company);
int audit_column_mode(const char *table, const char *column, int company);
// The drivers' questions over the same levels: the table's mode (0 none, 1 as "C", 2 as "A"),
// and whether a column ("table.column") is audited.
int dbs_audit_table_mode(const char *table, int company);
bool dbs_audit_column(const char *table_column, int company);
