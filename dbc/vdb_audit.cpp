// Reading lib/audit_cols at logon into the audit-columns table (dbcommon/audit_cols.h), which the
// shell asks and sends to every driver; the transaction notifications written into ttaud110.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/al_devtools.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer_int.h"
#include "dbcommon/audit_cols.h"

namespace {
// Loads the audit-column settings from a text file into the shared audit-columns table, and writes
// one ttaud110 row per table that a transaction notified. The load clears the table first, then
// reads the whole file into memory and applies it line by line; a rejected line clears the table
// again, so no partial settings remain. The notification path builds each row image from the
// dictionary's column layout and hands it to an open, insert and close trio that test builds can
// replace.
const char kSource[] = "dbc/vdb_audit.cpp";
const char kTitle[] = "Read audit_cols";
}  // namespace

// Returns 0 when the file was applied or does not exist, and -1 after any other failure. The reset
// comes first, so settings of an earlier load never survive a failed one.
int audit_cols_load() {
  audit_cols_reset();
  std::string path = std::string(al_vse_dir()) + "/lib/audit_cols";
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno != ENOENT) {
      Log_mesg(kSource, __LINE__, kTitle, 0, "Cannot determine last modification time of $VSE/lib/audit_cols");
      return -1;
    }
    audit_cols_set_loaded(0);  // nothing is audited
    return 0;
  }
  struct stat st;
  // Asking the open handle rather than the path ties size and time to the very file being read,
  // even if the path is replaced meanwhile.
  if (fstat(fileno(f), &st) != 0) {
    std::fclose(f);
    Log_mesg(kSource, __LINE__, kTitle, 0, "Cannot determine last modification time of $VSE/lib/audit_cols");
    return -1;
  }
  // The upper bound keeps the size within an int, which the read-error message below relies on.
  if (st.st_size < 0 || st.st_size > 0x7fffffff) {
    std::fclose(f);
    Log_mesg(kSource, __LINE__, kTitle, 0, "Cannot determine size of $VSE/lib/audit_cols file");
    return -1;
  }
  std::string text(size_t(st.st_size), '\0');
  size_t got = text.empty() ? 0 : std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (got != text.size()) {
    Log_mesg(kSource, __LINE__, kTitle, 0, "Error in reading %d bytes from $VSE/lib/audit_cols file", int(text.size()));
    return -1;
  }
  // Ends the last line with a newline even when the file lacks one; an empty file becomes a single
  // newline.
  text.push_back('\n');
  // A zero byte would end the text early: such a file is not a text file.
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  const char *cursor = text.c_str();
  AuditLine line;
  // The parser moves the cursor on at each call: -1 ends the loop, 0 reports a bad line, and any
  // other result is a line to apply.
  for (int rc; (rc = dbs_audit_parse_line(&cursor, &line)) != -1;) {
    if (rc == 0) {
      Log_mesg(kSource, __LINE__, kTitle, 0, "Error in processing $VSE/lib/audit_cols file at line #%d [%s]",
               line.number, line.text.c_str());
      audit_cols_reset();
      return -1;
    }
    if (audit_cols_apply_line(line) != 0) {
      audit_cols_reset();
      return -1;
    }
  }
  audit_cols_set_loaded(uint32_t(st.st_mtime));
  return 0;
}

// ---- Transaction notifications -----------------------------------------------------------------

namespace {

// Pads with blanks to the column size and cuts longer text; no terminator is stored.
void put_text(unsigned char *at, const dd_column *c, const std::string &text) {
  std::memset(at, ' ', c->size);
  std::memcpy(at, text.data(), std::min<size_t>(text.size(), c->size));
}
// Stores the low bytes big-endian: 258 in a two-byte column becomes 01 02. A type wider than four
// bytes is left untouched.
void put_int(unsigned char *at, const dd_column *c, int32_t v) {
  int width = dd_type_width(c->type);
  for (int i = 0; i < width && width <= 4; i++) at[i] = uint8_t(uint32_t(v) >> (8 * (width - 1 - i)));
}

int fail(int line, const char *text) {
  Log_mesg(kSource, line, "audit_write_tnr", 0, "%s", text);
  vdb_errno = VDB_E_AUDIT_COMMIT;
  return -1;
}

}  // namespace

#ifdef NTV_TEST_SEAMS
AuditTnrServices audit_tnr_services = {vdb_tnr_open, vdb_tnr_insert, vdb_tnr_close};
#endif

namespace {

const AuditTnrServices &tnr() {
#ifdef NTV_TEST_SEAMS
  return audit_tnr_services;
#else
  static constexpr AuditTnrServices kRowActions = {vdb_tnr_open, vdb_tnr_insert, vdb_tnr_close};
  return kRowActions;
#endif
}

}  // namespace

// Starts from the table's default row, or zeros without one, then fills columns by their position
// in the sorted list, not by name. A text value meeting a non-text column leaves the default
// there.
std::vector<unsigned char> audit_tnr_row(const dd_table *t, const AuditTransaction &tr, size_t index) {
  std::vector<unsigned char> row(size_t(std::max<int16_t>(t->int_len, 0)), 0);
  if (t->default_row) std::memcpy(row.data(), t->default_row, row.size());
  const AuditNotifiedTable &n = tr.tables[index];
  char key[32];
  // Twenty characters for numbers of up to ten: 12 and 345 give eight blanks, "12", then
  // "0000000345".
  std::snprintf(key, sizeof key, "%10d%010d", tr.key[0], tr.key[1]);
  char name[16];
  std::snprintf(name, sizeof name, "%-*.*s", 13, 13, tr.name.c_str());
  std::string table = n.table.substr(0, 8);
  if (!table.empty()) table[0] = char(std::tolower(uint8_t(table[0])));
  int field = 0;
  for (const dd_column *c : sorted_dd_columns(t)) {
    const char *dot = std::strchr(c->name, '.');
    // Skipped before the position counter advances, so these columns do not shift the fields after
    // them.
    if (dot && dot[1] == '_') continue;  // the layer's own columns
    if (size_t(c->offset) + c->size > row.size()) continue;
    unsigned char *at = row.data() + c->offset;
    bool text = c->type == DD_STRING || c->type == DD_MBSTRING;
    switch (field++) {
      case 0: text ? put_text(at, c, key) : void(); break;
      case 1: put_int(at, c, int32_t(index + 1)); break;
      case 2: text ? put_text(at, c, name) : void(); break;
      case 3: text ? put_text(at, c, tr.user) : void(); break;
      case 4: put_int(at, c, tr.value); break;
      case 5: text ? put_text(at, c, table) : void(); break;
      case 6: put_int(at, c, n.company); break;
      case 7: put_int(at, c, n.value16); break;
      case 8: put_int(at, c, n.value32); break;
      default: break;
    }
  }
  return row;
}

// Returns 1 when all rows were inserted or there was nothing to write, and -1 with vdb_errno set
// to VDB_E_AUDIT_COMMIT otherwise.
int audit_write_tnr(const AuditTransaction &tr) {
  if (tr.tables.empty() || dt_at_least_71()) return 1;  // newer tools keep no notifications
  if (vdb_debug_word & 2) std::fprintf(stderr, "write transaction-notifications\n");
  const dd_table *t = get_dd_table("ttaud110");
  if (!t) return fail(__LINE__, "DD of ttaud110 not found;\nCan't create transaction notification; ABORT");
  void *handle = tnr().open("ttaud110", tr);
  if (!handle) return fail(__LINE__, "Open ttaud110 failed\nCan't create transaction notification; ABORT");
  int rc = 1;
  // The first failed insert ends the loop through rc, yet control still reaches the close below.
  for (size_t i = 0; i < tr.tables.size() && rc == 1; i++) {
    int company = audit_per_compnr ? tr.tables[i].company : 0;
    if (tnr().insert(handle, audit_tnr_row(t, tr, i).data(), company) != 0) {
      char text[160];
      std::snprintf(text, sizeof text, "Insert into ttaud110 compnr %03d failed\nCan't create transaction notification; ABORT",
                    company);
      rc = fail(__LINE__, text);
    }
  }
  tnr().close(handle);
  return rc;
}
