// Reading lib/audit_cols at logon into the audit-columns table (dbcommon/audit_cols.h), which the
// shell asks and sends to every driver.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "base/al_log.h"
#include "base/al_path.h"
#include "dbc/vdb_config.h"
#include "dbcommon/audit_cols.h"

namespace {
const char kSource[] = "dbc/vdb_audit.cpp";
const char kTitle[] = "Read audit_cols";
}  // namespace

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
  if (fstat(fileno(f), &st) != 0) {
    std::fclose(f);
    Log_mesg(kSource, __LINE__, kTitle, 0, "Cannot determine last modification time of $VSE/lib/audit_cols");
    return -1;
  }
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
  text.push_back('\n');
  // A zero byte would end the text early: such a file is not a text file.
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  const char *cursor = text.c_str();
  AuditLine line;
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
