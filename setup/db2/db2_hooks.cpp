// The hooks of db2setup: Discovery declares what the installer asks for; ValidateConnect attaches
// to the instance, checks the server, looks for the database and offers the configuration and
// storage parameters; ValidateInput checks the choices; GenerateStorage writes the driver's files;
// DatabaseAdd creates the database with its table spaces, sets its configuration and grants the
// group; DatabaseRemove drops it; the load actions keep and raise the array resources. The
// administrative calls go through setup/db2/db2_admin.h, the statements through the call-level
// interface, an ODBC driver reached through setup/odbc_link.h with the data source named after the
// database. The names statements and paths are built from are checked first.
#include "setup/db2/db2_hooks.h"

#include <string.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/db2/db2_admin.h"
#include "setup/dbadm.h"
#include "setup/dbadm_int.h"
#include "setup/odbc_link.h"
#include "setup/vendor_library.h"

namespace {

// The value of kGroup does more than name a group: it is also the database name, the alias and the
// data source name in the calls below, and the grantee of the final GRANT.
const char kGroup[] = "ttvsi.db2.grp", kInstance[] = "ttvsi.db2.db2insta", kNode[] = "ttvsi.db2.db2node",
           kCurUser[] = "ttvsi.db2.cur_user", kGroupUser[] = "ttvsi.db2.grp_user";

// The result is 1 on every call, so `return report(...)` both puts the message and fails the hook.
// Where the caller's own code must survive, the form `return report(...), r` discards the 1 and
// returns r.
int report(int code, const std::string &text, int severity = 3) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", code);
  dbadmMessagePut(number, text.c_str(), severity);
  return 1;
}

void log_record(const std::string &text) { dbadmMessageLog(text.c_str(), 3); }

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The text is built in a fixed buffer of four DBADM_VALUE_SIZE, and vsnprintf cuts anything longer
// without an error. Statements made here must therefore stay below that length; the index space
// statement grows by appending one formatted piece per container instead.
std::string format(const char *fmt, ...) {
  char text[4 * DBADM_VALUE_SIZE];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// Has to come before a call through the `db2` function table, whose entries may be unresolved. The
// reason goes to standard output and the log only; putting a numbered message is left to the
// caller.
bool need(const char *name) {
  std::string why;
  if (db2_ready(name, &why)) return true;
  std::printf("%s\n", why.c_str());
  log_record(why);
  return false;
}

// The DB2 message of a failed call.
std::string message_of(Db2Sqlca *ca) {
  std::string why;
  if (!db2_ready("sqlaintp_api", &why)) return format("SQLCODE %d", ca->sqlcode);
  char buffer[1025] = "";
  // A result of zero or less means that no text was produced, so the bare SQLCODE is reported
  // instead. The same fallback covers a message function that cannot be resolved.
  int n = db2.sqlaintp_api(buffer, int16_t(sizeof buffer), 0, "db2sql.mo", ca);
  if (n <= 0) return format("SQLCODE %d", ca->sqlcode);
  buffer[sizeof buffer - 1] = 0;
  return buffer;
}

// ---- The configuration record ----------------------------------------------------------------------------

enum { YENO = 1, CHAR = 2, INT = 3, UINT = 4 };
// One row ties a parameter's installer name to its DB2 configuration token, its limits as text and
// its place in the parameter table. `instance` separates tokens of the instance's configuration
// from those of the database's.
struct Row {
  const char *name;
  int token;  // 0: none (resource, buffer pool, extent size, the texts)
  bool instance;
  int type;
  const char *deflt, *minimum, *maximum;
  bool advanced;
};
// The first six rows are addressed by position through BIDI to DBPATH, so they must keep their
// order, and new rows belong after them. Rows with a token are found with row_of and can stand in
// any order.
const Row kRows[] = {
    {"ttvsi.db2.bidi", 0, false, YENO, "TRUE", "FALSE", "TRUE", true},
    {"ttvsi.db2.buffpool", 0, false, UINT, "10000", "1000", "524288", true},
    {"ttvsi.db2.extsize", 0, false, INT, "4", "2", "256", true},
    {"ttvsi.db2.codeset", 0, false, CHAR, "ISO8859-1", "", "", false},
    {"ttvsi.db2.territor", 0, false, CHAR, "en_US", "", "", false},
    {"ttvsi.db2.dbpath", 0, false, CHAR, "", "", "", false},
    {"ttvsi.db2.dlchktm", 9, false, UINT, "600000", "1000", "600000", true},
    {"ttvsi.db2.sortheap", 52, false, UINT, "128", "16", "524288", true},
    {"ttvsi.db2.dbheap", 58, false, UINT, "20000", "32", "524288", true},
    {"ttvsi.db2.ioclean", 37, false, UINT, "4", "0", "255", true},
    {"ttvsi.db2.applheap", 51, false, UINT, "8192", "16", "60000", true},
    {"ttvsi.db2.stmtheap", 53, false, UINT, "4096", "128", "65535", true},
    {"ttvsi.db2.logsecon", 17, false, UINT, "30", "0", "254", true},
    {"ttvsi.db2.logbufsz", 33, false, UINT, "512", "4", "4096", true},
    {"ttvsi.db2.avgappls", 47, false, UINT, "5", "1", "60000", true},
    {"ttvsi.db2.locktime", 34, false, INT, "5", "-1", "30000", true},
    {"ttvsi.db2.locklist", 704, false, UINT, "2500", "4", "524288", true},
    {"ttvsi.db2.sheapthr", 21, true, UINT, "1000", "250", "2097152", true},
    {"ttvsi.db2.intrapar", 306, true, INT, "0", "0", "1", true},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);
enum { BIDI = 0, BUFFPOOL = 1, EXTSIZE = 2, CODESET = 3, TERRITORY = 4, DBPATH = 5 };
// The database tokens in the order they are read and set.
const int kDatabaseTokens[] = {9, 58, 51, 53, 17, 33, 34, 37, 52, 47, 704};

// The single working copy of the parameter values, shared by the hooks and indexed like kRows. It
// outlives a hook, so a hook that uses it calls defaults() first, then overlays what was read from
// the database or from the installer.
struct Record {
  std::string value[kRowCount];
  // Filled by cfg_get from what DB2 returns for each item. A row with bit 1 set is neither offered
  // to the installer nor written back to the configuration.
  uint32_t flags[kRowCount] = {};
  void defaults() {
    for (int i = 0; i < kRowCount; i++) value[i] = kRows[i].deflt, flags[i] = 0;
  }
} record;

// Meant for non-zero tokens: 0 would match the first row without a token, which is BIDI.
// set_configuration uses the result unchecked, so a token listed there or in kDatabaseTokens needs
// a row in kRows.
int row_of(int token) {
  for (int i = 0; i < kRowCount; i++)
    if (kRows[i].token == token) return i;
  return -1;
}

// Which rows the parameter table has: the instance rows on the local set only, the token rows
// below version 9000 only.
bool in_table(int i, int option_set, int version) {
  // The version is the number behind "SQL" in the server's signature: 8020 keeps the token rows,
  // 9050 drops them and leaves the six rows without a token. At 8020 the local set has all 19 rows
  // and the remote set 17, without the two of the instance.
  if (kRows[i].token != 0 && version >= 9000) return false;
  if (kRows[i].instance && option_set != DBADM_OS_LOCAL) return false;
  return true;
}

// ---- Names, the connection values and the instance -------------------------------------------------------

}  // namespace

namespace {

// The installer sees only the general message, while the rejected value and its parameter go to
// the log. Statements and administrative calls use these values as they are, so this check has to
// precede them.
bool checked(const char *value, const char *parameter, size_t longest, int code, const char *message) {
  if (setup_is_name(value, longest)) return true;
  report(code, message);
  log_record(format("'%s' of %s is not a valid name", value, parameter));
  return false;
}

// Holds what a hook needs to attach and connect. Copying is deleted so that no second Values
// carries the password, and the destructor wipes it on each way out of the hook; explicit_bzero is
// used because a plain memset before destruction may be optimized away.
struct Values {
  char group[DBADM_VALUE_SIZE] = "", instance[DBADM_VALUE_SIZE] = "", node[DBADM_VALUE_SIZE] = "",
       user[DBADM_VALUE_SIZE] = "", password[DBADM_VALUE_SIZE] = "";
  Values() = default;
  Values(const Values &) = delete;
  ~Values() { explicit_bzero(password, sizeof password); }
};

// Returns 0 with every field filled and checked, the getter's own code when a read fails, or 1
// when a name is refused. Later steps rely on the limits applied here: 8 characters for group,
// instance and node, 18 for the user. `user_message` lets a hook give its own wording for the
// user's errors.
int common_reads(int option_set, Values *v, const char *user_message = "Error in getting auth_group_user Auth Param") {
  int r;
  if ((r = dbadmConnectParamGet(kGroup, v->group)) != 0) return report(5008, "Error in getting vesk_group connect attribute"), r;
  if (!checked(v->group, kGroup, 8, 5008, "Error in getting vesk_group connect attribute")) return 1;
  if ((r = dbadmConnectParamGet(kInstance, v->instance)) != 0)
    return report(5008, "Error in getting db2instance connect attribute"), r;
  if (!checked(v->instance, kInstance, 8, 5008, "Error in getting db2instance connect attribute")) return 1;
  if (option_set == DBADM_OS_REMOTE) {
    if ((r = dbadmConnectParamGet(kNode, v->node)) != 0) return report(5008, "Error in getting db2node connect attribute"), r;
    if (!checked(v->node, kNode, 8, 5008, "Error in getting db2node connect attribute")) return 1;
  } else {
    // On the local set the instance name stands in as the node, so attach can pass v.node in both
    // cases.
    std::snprintf(v->node, sizeof v->node, "%s", v->instance);
  }
  if ((r = dbadmAuthParamGet(kGroupUser, v->user, v->password, nullptr)) != 0) return report(5007, user_message), r;
  if (!checked(v->user, kGroupUser, 18, 5007, user_message)) return 1;
  return 0;
}

void instance_environment(const Values &v) {
  // A DB2INSTANCE already in the environment wins over the installer's value. Once set here it
  // also stays for later calls in the same process.
  if (!std::getenv("DB2INSTANCE")) setenv("DB2INSTANCE", v.instance, 1);
}

// The attach: 0, or the SQLCODE's report.
int attach(const Values &v, Db2Sqlca *ca, bool mark = false) {
  instance_environment(v);
  *ca = {};
  // `ca` stays with the caller after success, because the server's reply in it is what
  // db2_server_check examines. With `mark`, two SQLCODEs are tied to the installer field
  // concerned: -1390 to the instance, -1403 to the group user.
  if (!need("sqleatin_api")) return report(5400, "DB2 administrative library not usable");
  if (db2.sqleatin_api(v.node, v.user, v.password, ca) == 0 && ca->sqlcode == 0) return 0;
  if (mark && ca->sqlcode == -1390) {
    dbadmSetConnectParamValid(kInstance);
    return report(5400, "Invalid DB2 Instance name");
  }
  if (mark && ca->sqlcode == -1403) dbadmSetAuthParamValid(kGroupUser);
  return report(5400, message_of(ca));
}

// Callers pass false when they have already put a message for the real failure, so that a failed
// detach does not add a second one. The return value is still 1 in that case.
int detach(bool report_failure = true) {
  Db2Sqlca ca{};
  if (!need("sqledtin_api")) return report_failure ? report(5401, "DB2 administrative library not usable") : 1;
  if (db2.sqledtin_api(&ca) == 0 && ca.sqlcode == 0) return 0;
  return report_failure ? report(5401, message_of(&ca)) : 1;
}

// ---- The call-level interface ---------------------------------------------------------------------------------

// A connection of the group user to the database: the interface's library is the driver, the
// data source is named after the database. A failure is put as 5403 when `report_failure`.
bool cli_connect(odbc_link::Link *link, const Values &v, bool report_failure = true) {
  std::string library, why;
  // The driver is given by library path in the DRIVER attribute, next to the data source name.
  // With `report_failure` off nothing is put or logged here, and the caller decides what a missing
  // connection means.
  if (!db2_cli_library(&library, &why)) {
    if (report_failure) {
      report(5403, "DB2 call-level interface not usable");
      log_record(why);
    }
    return false;
  }
  std::vector<odbc_link::Attribute> attributes = {
      {"DRIVER", library}, {"DSN", v.group}, {"UID", v.user}, {"PWD", v.password}};
  if (link->Connect(attributes, 10)) return true;
  if (report_failure) report(5403, link->LastError().text);
  return false;
}

// One statement through its own connection: executed, the transaction ended, disconnected.
int cli_statement(const Values &v, const std::string &statement) {
  odbc_link::Link link;
  if (!cli_connect(&link, v)) return 1;
  bool ok = link.Execute(statement);
  // The diagnostic is copied before the transaction is ended and the link closed, so the message
  // reported is that of the statement and not of a later call. `ok` then decides how the
  // transaction ends.
  odbc_link::Diagnostic failure = link.LastError();
  link.EndTransaction(ok);
  link.Disconnect();
  if (!ok) return report(5403, failure.text);
  return 0;
}

// ---- Configuration reads and writes --------------------------------------------------------------------------

// The values of items into the record, with their flags.
int cfg_get(const char *database, const std::vector<int> &tokens, uint32_t flags) {
  // Each item holds a pointer into `values`, so the vector gets its full size first and must not
  // grow afterwards. DB2 writes the numbers through these pointers and the flags into the items
  // themselves.
  std::vector<int64_t> values(tokens.size(), 0);
  std::vector<Db2CfgItem> items;
  for (size_t i = 0; i < tokens.size(); i++) items.push_back({uint32_t(tokens[i]), &values[i], 0});
  Db2Cfg cfg{uint32_t(items.size()), items.data(), flags, database};
  Db2Sqlca ca{};
  if (!need("db2CfgGet")) return report(5402, "DB2 administrative library not usable");
  if (db2.db2CfgGet(DB2_API_VERSION, &cfg, &ca) != 0 || ca.sqlcode != 0) return report(5402, message_of(&ca));
  for (size_t i = 0; i < tokens.size(); i++) {
    int row = row_of(tokens[i]);
    // A token without a row in kRows is read but not kept. For the others the number is stored as
    // text, the form the installer's values have too.
    if (row < 0) continue;
    record.value[row] = std::to_string(values[i]);
    record.flags[row] = items[i].flags;
  }
  return 0;
}

// The configuration of the existing database (and, on the local set, of the instance) through a
// connection of the group user.
int read_database_config(const Values &v, int option_set) {
  odbc_link::Link link;
  if (!cli_connect(&link, v)) return 1;
  // Callers must have an attachment to the instance as well. Both reads happen while the link is
  // open; 9 goes with the database's tokens and 10 with the two of the instance, which are read on
  // the local set only. A failure in either ends the function with 1, its message already put.
  std::vector<int> tokens(std::begin(kDatabaseTokens), std::end(kDatabaseTokens));
  if (cfg_get(v.group, tokens, 9) != 0) return 1;
  if (option_set == DBADM_OS_LOCAL && cfg_get(v.group, {21, 306}, 10) != 0) return 1;
  link.Disconnect();
  return 0;
}

// Overlays the installer's choices on the record and always returns 0. Since a missing parameter
// is no error, the caller must have run defaults() first, or values from an earlier hook would
// remain.
int read_option_values() {
  for (int i = 0; i < kRowCount; i++) {
    char value[DBADM_VALUE_SIZE] = "";
    if (dbadmConfigParamGet(kRows[i].name, value, nullptr, nullptr, nullptr, nullptr) != 0) {
      // A row the table did not offer keeps the record's value.
      continue;
    }
    record.value[i] = value;
  }
  return 0;
}

// Text without leading digits, the empty string included, yields 0. Callers that need a positive
// number, such as those using EXTSIZE, test for it.
long number(int row) { return std::strtol(record.value[row].c_str(), nullptr, 10); }

// ---- Storage containers ------------------------------------------------------------------------------------------

struct Container {
  std::string path;
  int size;  // MB; 0: SMS
};
// The containers given for one storage parameter. The first one speaks for the whole: its size
// decides between DMS (above 0) and SMS, and its raw flag between device and file. validate_input
// refuses a mixed list before a new database is created.
struct Storage {
  const char *name;
  std::vector<Container> containers;
  bool raw = false;
  bool dms() const { return !containers.empty() && containers[0].size > 0; }
};
// The order must match the enum below, because read_containers pushes one Storage per name and the
// callers index the result with DATA to LOGDIR. A name without containers still gets an entry, so
// these indexes are valid after a successful read.
const char *const kStorageNames[] = {"ttvsi.dba.data", "ttvsi.dba.index", "ttvsi.dba.temporary", "ttvsi.dba.catalog",
                                     "ttvsi.dba.logdir"};
enum { DATA, INDEX, TEMPORARY, CATALOG, LOGDIR };

// Returns 0 with five entries, or 1 with a message put; after a failure `out` may hold only part
// of the list and should not be indexed.
int read_containers(std::vector<Storage> *out) {
  out->clear();
  for (const char *name : kStorageNames) {
    Storage s;
    s.name = name;
    for (int i = 0;; i++) {
      char path[DBADM_VALUE_SIZE] = "", raw[DBADM_VALUE_SIZE] = "";
      int size = 0, is_protected = 0;
      // The count of containers is not known beforehand: the indexes are tried from 0 until the
      // getter returns non-zero, which ends this name and is not an error.
      if (dbadmStorageParamGet(name, i, path, &size, &is_protected, raw) != 0) break;
      if (i == 0) s.raw = std::strcmp(raw, "TRUE") == 0;
      // Indexes 0 to 255 are accepted, so up to 256 containers pass and the 257th is refused.
      if (i == 256) return report(5010, "Too many storage containers specified");
      // Paths are later put between single quotes in the CREATE TABLESPACE statement without
      // escaping, so one with a quote must not get past this point.
      if (!setup_is_path(path)) {
        report(5010, "Storage container not valid");
        log_record(format("The container '%s' of %s is not an absolute path without quotes", path, name));
        return 1;
      }
      s.containers.push_back({path, size});
    }
    out->push_back(s);
  }
  return 0;
}

// ---- Discovery ----------------------------------------------------------------------------------------------------

int discovery(const char *) {
  if (dbadmOptionSetCreate(DBADM_OS_LOCAL, "ttvsi.dba.local") != 0) return report(5000, "Error in adding LOCAL option set");
  if (dbadmOptionSetCreate(DBADM_OS_REMOTE, "ttvsi.dba.remote") != 0)
    return report(5000, "Error in adding REMOTE option set");
  int r;
  if ((r = dbadmConnectParamAdd(kGroup, DBADM_ALL_OPTION_SETS, "")) != 0)
    return report(5002, "Error in adding vesk_group connect attribute"), r;
  if ((r = dbadmConnectParamAdd(kInstance, DBADM_ALL_OPTION_SETS, "")) != 0)
    return report(5002, "Error in adding db2instance connect attribute"), r;
  // The node is asked for on the remote set only; on the local set common_reads fills it from the
  // instance name.
  if ((r = dbadmConnectParamAdd(kNode, DBADM_OS_REMOTE, "")) != 0)
    return report(5002, "Error in adding db2node connect attribute"), r;
  if ((r = dbadmAuthParamAdd(kCurUser, "", 1, "", 1, 0)) != 0) return report(5001, "Error in adding auth_current_user Auth Param"), r;
  if ((r = dbadmAuthParamAdd(kGroupUser, "vesk", 2, "", 1, 0)) != 0)
    return report(5001, "Error in adding auth_group_user Auth Param"), r;
  const struct {
    int kind, id;
    const char *message;
  } help[] = {{0, 5401, "Error in adding OPTIONSET help id"},      {1, 5402, "Error in adding AUTHPARAM help id"},
              {2, 5403, "Error in adding CONNECTPARAM help id"},   {3, 5404, "Error in adding CONFIGPARAM help id"},
              {4, 5405, "Error in adding STORAGEPARAM help id"},   {6, 5406, "Error in adding STORAGEFILE help id"},
              {5, 5407, "Error in adding RESOURCEFILE help id"},   {7, 5408, "Error in adding DRIVERPARAMFILE help id"}};
  // Kind 0, the option sets themselves, is registered for all option sets and the other kinds
  // under the local one. The call takes the id before the kind, the reverse of the fields' order
  // in the table.
  for (const auto &h : help)
    if (dbadmHelpIdPutValue(h.kind == 0 ? DBADM_ALL_OPTION_SETS : DBADM_OS_LOCAL, h.id, h.kind) != 0)
      return report(5005, h.message);
  return 0;
}

// ---- ValidateConnect -------------------------------------------------------------------------------------------------

}  // namespace

// Reads the reply area of a successful attach. The outputs are written only when true is returned:
// platform "1" for NT and "2" for others, and version as the five digits of the signature.
bool db2_server_check(const Db2Sqlca &ca, std::string *platform, std::string *version) {
  std::string signature(ca.sqlerrp, strnlen(ca.sqlerrp, sizeof ca.sqlerrp));
  // The signature must be "SQL0" and four digits. "SQL08020" passes: its last four digits give
  // 8020, not below 8010, and the version kept is "08020". A release that does not start with 0 is
  // refused here as well.
  if (signature.size() != 8 || signature.compare(0, 4, "SQL0") != 0) return false;
  for (size_t i = 3; i < 8; i++)
    if (!std::isdigit(static_cast<unsigned char>(signature[i]))) return false;
  if (std::atoi(signature.c_str() + 4) < 8010) return false;
  std::string tokens(ca.sqlerrmc, strnlen(ca.sqlerrmc, sizeof ca.sqlerrmc));
  size_t at = 0;
  // The reply's tokens are separated by the byte 0xFF. Four passes leave `at` just behind the
  // fourth separator, at the start of the fifth token; with fewer separators it becomes npos and
  // stays there.
  for (int i = 0; i < 4 && at != std::string::npos; i++) {
    at = tokens.find('\xff', at);
    if (at != std::string::npos) at++;
  }
  // The npos test has to come first, because std::string::compare throws for a position beyond the
  // end. "QDB2/NT" in the fifth token then gives platform "1", and "QDB2/LINUX" gives "2".
  if (at == std::string::npos || tokens.compare(at, 5, "QDB2/") != 0) return false;
  *platform = tokens.compare(at + 5, 2, "NT") == 0 ? "1" : "2";
  *version = signature.substr(3);
  return true;
}

namespace {

// Whether the directory holds the database under its name or its alias: 0, 1 (no), or a report.
int find_database(const char *group, bool *found) {
  *found = false;
  std::string wanted;
  // The comparison is made in upper case and over at most 8 characters, the width of the names in
  // a directory entry.
  for (const char *p = group; *p && wanted.size() < 8; p++) wanted += char(std::toupper(static_cast<unsigned char>(*p)));
  if (!need("sqledosd_api") || !need("sqledgne_api") || !need("sqledcls_api"))
    return report(5406, "DB2 administrative library not usable");
  uint16_t handle = 0, count = 0;
  Db2Sqlca ca{};
  db2.sqledosd_api("", &handle, &count, &ca);
  // These two codes are taken as a directory without entries: the call succeeds and `found` stays
  // false. No scan was opened then, so there is none to close.
  if (ca.sqlcode == 1057 || ca.sqlcode == -1031) return 0;
  if (ca.sqlcode != 0) return report(5406, message_of(&ca));
  // Directory names fill a field of 8 characters, padded with blanks and not necessarily
  // terminated. "SAMPLE  " becomes "SAMPLE", while a name of 8 characters without a blank is taken
  // whole.
  auto cut = [](const char *name) {
    std::string s(name, strnlen(name, 8));
    return s.substr(0, s.find(' '));
  };
  int result = 0;
  for (uint16_t i = 0; i < count && !*found; i++) {
    Db2DirEntry *entry = nullptr;
    ca = {};
    db2.sqledgne_api(handle, &entry, &ca);
    // Leaves the loop instead of the function, so that the scan opened above is still closed
    // below.
    if (ca.sqlcode != 0 || !entry) {
      result = report(5406, message_of(&ca));
      break;
    }
    *found = cut(entry->dbname) == wanted || cut(entry->alias) == wanted;
  }
  ca = {};
  db2.sqledcls_api(handle, &ca);
  return result;
}

int add_storage_parameters(int option_set) {
  (void)option_set;
  const char *messages[] = {"Error adding DATA storage attribute", "Error adding INDEX storage attribute",
                            "Error adding TEMPORARY storage attribute", "Error adding CATALOG storage attribute",
                            "Error adding LOG storage attribute"};
  // If the attribute cannot be read the buffer stays empty, which counts as a platform other than
  // "1" and selects 32 rather than 16 in the call for the log directory.
  char platform[DBADM_VALUE_SIZE] = "";
  dbadmPrivateAttributeGet("platform", platform);
  for (int i = 0; i < 5; i++) {
    int r = i < 4 ? dbadmStorageParamAdd(kStorageNames[i], DBADM_ALL_OPTION_SETS, "", 0, 0, 2000, 256, "FALSE")
                  : dbadmStorageParamAdd(kStorageNames[i], DBADM_ALL_OPTION_SETS, "",
                                         std::strcmp(platform, "1") == 0 ? 16 : 32, 1, 260, 1, nullptr);
    // Two messages are put for one failure, first the one naming the storage kind, then the
    // general one.
    if (r != 0) {
      report(5004, messages[i]);
      return report(5004, "Error in adding storage attributes");
    }
  }
  return 0;
}

int validate_connect(int option_set) {
  Values v;
  if (int r = common_reads(option_set, &v)) return r;
  Db2Sqlca ca;
  if (attach(v, &ca, true) != 0) return 1;
  std::string platform, version;
  // Uses the `ca` that attach has just filled, so no other DB2 call may reuse it in between.
  if (!db2_server_check(ca, &platform, &version)) {
    detach(false);
    return report(5013, "Wrong DB2 server version");
  }
  // Platform and version are kept as private attributes because later hooks read them back;
  // add_storage_parameters already needs the platform at the end of this hook.
  if (dbadmPrivateAttributePut("platform", platform.c_str()) != 0)
    return report(5015, "Error in putting platform private attribute");
  if (dbadmPrivateAttributePut("version", version.c_str()) != 0)
    return report(5015, "Error in putting db2_version private attribute");
  // The table's defaults go in first. For an existing database read_database_config then replaces
  // the token rows with the current values, so those are what the installer is shown.
  record.defaults();
  bool found = false;
  if (find_database(v.group, &found) != 0) return 1;
  if (found) {
    if (dbadmDatabaseExists(1) != 0) return report(1300, "Error in setting generic attribute DBEXISTS ");
    // The read has put its own message when it fails, hence the quiet detach.
    if (read_database_config(v, option_set) != 0) {
      detach(false);
      return 1;
    }
    detach();
  } else {
    if (dbadmDatabaseExists(0) != 0) return report(1300, "Error in setting DB_EXISTS generic attribute");
    detach();
  }
  // atoi reads in base ten, so the leading zero does no harm: "08020" becomes 8020, the scale
  // in_table compares with.
  int level = std::atoi(version.c_str());
  for (int i = 0; i < kRowCount; i++) {
    // Rows that DB2 flagged with bit 1 are left out of the table. read_option_values then finds no
    // value for them, and the record's own value stands.
    if (!in_table(i, option_set, level) || (record.flags[i] & 1)) continue;
    if (dbadmConfigParamAdd(kRows[i].name, DBADM_ALL_OPTION_SETS, record.value[i].c_str(), kRows[i].deflt,
                            kRows[i].minimum, kRows[i].maximum, kRows[i].advanced ? 1 : 0, kRows[i].type) != 0)
      return report(5003, "Error in adding config attributes");
  }
  return add_storage_parameters(option_set);
}

int validate_conf(int) { return 1; }

// ---- ValidateInput ---------------------------------------------------------------------------------------------------

// The log directory and those above it that are missing, 0750 each: false when it cannot be had.
bool make_log_directory(const std::string &path) {
  // The search starts at 1 to step over the root's slash. "/db/log" gives "/db" first and then,
  // when no further slash is found, the whole path, after which the loop ends.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string part = path.substr(0, at);
    // A part that exists already is accepted, which also makes a repeated run succeed. The
    // process's umask can still narrow the 0750.
    if (!part.empty() && mkdir(part.c_str(), 0750) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  // mkdir also reports EEXIST for a plain file, so the final path is looked up again and must be a
  // directory.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `position` counts from 1, unlike the container indexes: the callers pass the index plus one. The
// printed lines bracket the call on standard output.
void mark_container(int position, const char *name) {
  std::printf(">>dbadmValidationFailed\n");
  dbadmSetStorageParamValid(position, name);
  std::printf("<<dbadmValidationFailed\n");
}

int validate_input(int option_set) {
  Values v;
  char exists[DBADM_VALUE_SIZE] = "";
  int r;
  if ((r = dbadmConnectParamGet(kGroup, v.group)) != 0) return report(5008, "Error in getting vesk_group connect attribute"), r;
  if (dbadmAttributeGet("DATABASE_EXISTS", exists) != 0) return report(5017, "Error in getting dbexists generic attribute");
  if ((r = dbadmConnectParamGet(kInstance, v.instance)) != 0)
    return report(5008, "Error in getting db2_instance connect attribute"), r;
  // The instance is checked before it goes into the driver string. common_reads below reads it
  // again, together with the remaining connection values.
  if (!checked(v.instance, kInstance, 8, 5008, "Error in getting db2_instance connect attribute")) return 1;
  if (dbadmDriverStringPutValue(format("DB2INSTANCE=%s", v.instance).c_str()) != 0)
    return report(5006, "Error in putting Driver string value");
  if (int c = common_reads(option_set, &v)) return c;
  char platform[DBADM_VALUE_SIZE] = "", version[DBADM_VALUE_SIZE] = "";
  if (dbadmPrivateAttributeGet("platform", platform) != 0) return report(5016, "Error in getting platform private attribute");
  if (dbadmPrivateAttributeGet("version", version) != 0) return report(5016, "Error in getting db2_version private attribute");
  Db2Sqlca ca;
  if (attach(v, &ca) != 0) return 1;
  // Needed before read_option_values, which leaves rows alone that the installer was not offered.
  record.defaults();
  bool existing = std::strcmp(exists, "TRUE") == 0;
  if (existing) {
    int64_t collation = 0;
    Db2CfgItem item{44, &collation, 0};
    Db2Cfg cfg{1, &item, 9, v.group};
    ca = {};
    if (!need("db2CfgGet") || db2.db2CfgGet(DB2_API_VERSION, &cfg, &ca) != 0 || ca.sqlcode != 0) {
      // The null test tells a function that could not be resolved, for which `ca` says nothing,
      // from a call that DB2 refused.
      report(5402, db2.db2CfgGet ? message_of(&ca) : "DB2 administrative library not usable");
      detach(false);
      return 1;
    }
    // An existing database cannot be given another collation by this setup, so any value but 2
    // ends the validation. A new database gets its collation in create_database.
    if (collation != 2) {
      report(1300, "Collating sequence of existing db is invalid");
      dbadmValidationFailed(2, kGroupUser, 0);
      detach(false);
      return 1;
    }
  }
  read_option_values();
  // True when exactly one of the two is empty. create_database relies on this rule: it looks at
  // the territory alone to decide whether to pass the pair.
  if (record.value[CODESET].empty() != record.value[TERRITORY].empty()) {
    report(5402, "Either both territory and codeset must be set or neither should be specified.", 2);
    dbadmValidationFailed(1, kRows[TERRITORY].name, 0);
    detach(false);
    return 1;
  }
  // Only a new database has its containers checked, since create_database is not run for an
  // existing one.
  if (!existing) {
    std::vector<Storage> storage;
    if (read_containers(&storage) != 0) {
      detach(false);
      return 1;
    }
    for (const Storage &s : storage) {
      // Starts at 1 because container 0 sets the kind the others must share. With sizes 100 and 0
      // the second container differs from dms(), and position 2 is marked.
      for (size_t i = 1; i < s.containers.size(); i++)
        if ((s.containers[i].size > 0) != s.dms()) {
          report(1, "Cannot specify SMS and DMS containers for the same tablespace", 2);
          mark_container(int(i) + 1, s.name);
          detach(false);
          return 1;
        }
    }
    const Storage &log = storage[LOGDIR];
    // The directory is made on this machine's file system, which is why it is done for the local
    // set only. Only the first container of the log parameter counts.
    if (option_set == DBADM_OS_LOCAL && !log.containers.empty() &&
        !make_log_directory(log.containers[0].path)) {
      report(1, "Error in creating log directory");
      mark_container(1, log.name);
      detach(false);
      return 1;
    }
  }
  // On this path nothing has been reported yet, so a failed detach puts its message and fails the
  // validation.
  return detach() ? 1 : 0;
}

// ---- GenerateStorage -----------------------------------------------------------------------------------------------------

int generate_storage() {
  std::vector<Storage> storage;
  if (read_containers(&storage) != 0) return 1;
  const Storage &data = storage[DATA], &index = storage[INDEX];
  // Without data containers the line is "T: ARR_SIZE 5". With them it names USERSPACE1, and
  // IDXSPACE is added only when data and index are both DMS: "T:T_SPACE USERSPACE1 I_SPACE
  // IDXSPACE ARR_SIZE 5". database_add_steps creates IDXSPACE under the same storage condition, so
  // the two must change together.
  std::string text = data.containers.empty()                          ? "T:"
                     : !data.dms() || index.containers.empty() || !index.dms() ? format("T:T_SPACE %s", "USERSPACE1")
                                                                   : format("T:T_SPACE %s I_SPACE %s", "USERSPACE1", "IDXSPACE");
  text += " ARR_SIZE 5";
  if (dbadmParamFileWrite(text.c_str(), "db2_storage_param", "*") != 0) return report(5022, "Error in creating storage file");
  if (dbadmParamFileAppend("I:", "db2_storage_param", "*") != 0) return report(5022, "Error in sppending to storage file");
  if (dbadmStorageFilePutValue("db2_storage_param") != 0) return report(5004, "Error in putting storage file attribute");
  if (dbadmParamFileWrite("T:group:0401:05", "db2_driver_param", "*") != 0)
    return report(5022, "Error in creating driver_param file");
  if (dbadmParamFileAppend("I::0401:05", "db2_driver_param", "*") != 0)
    return report(5022, "Error in appending driver_param file");
  char group[DBADM_VALUE_SIZE] = "", user[DBADM_VALUE_SIZE] = "", stored[DBADM_VALUE_SIZE] = "";
  int r;
  if ((r = dbadmConnectParamGet(kGroup, group)) != 0) return report(5008, "Error in getting vesk_group connect attribute"), r;
  if ((r = dbadmAuthParamGet(kGroupUser, user, nullptr, stored)) != 0)
    return report(5007, "Error in getting auth_group_user AUTH PARAM"), r;
  r = dbadmGroupsFileWrite(group, stored);
  // Wiped before the result is tested, so that a failed write does not leave the stored password
  // in the buffer. The same is done after the users file.
  explicit_bzero(stored, sizeof stored);
  if (r != 0) return report(5024, "Error in creating groups file ");
  // Reuses `user` and `stored`: from here on they belong to the current user, while `group` still
  // holds the name read above.
  if ((r = dbadmAuthParamGet(kCurUser, user, nullptr, stored)) != 0)
    return report(5007, "Error in getting auth_current_user Auth attribute"), r;
  r = dbadmUsersFileWrite(user, user, stored, group);
  explicit_bzero(stored, sizeof stored);
  if (r != 0) return report(5024, "Error in creating users file ");
  return 0;
}

// ---- DatabaseAdd ------------------------------------------------------------------------------------------------------------

int drop_database(const Values &v) {
  // Repeated here because a "DROP" run of database_add_steps comes to this function before it
  // attaches.
  instance_environment(v);
  Db2Sqlca ca{};
  if (!need("sqledrpd_api")) return report(5404, "DB2 administrative library not usable");
  if (db2.sqledrpd_api(v.group, "", &ca) == 0 && ca.sqlcode == 0) return 0;
  return report(5404, message_of(&ca));
}

// A table space's descriptor over its containers (none: no descriptor).
struct Space {
  Db2TableSpace descriptor{};
  std::vector<Db2Container> containers;
  Db2TableSpace *build(const Storage &s) {
    if (s.containers.empty()) return nullptr;
    std::memcpy(descriptor.eyecatcher, "SQLTS001", 8);
    descriptor.type = s.dms() ? DB2_TS_DMS : DB2_TS_SMS;
    descriptor.extent = descriptor.prefetch = -1;
    descriptor.overhead = descriptor.transfer = -1;
    // DMS sizes are converted from MB at 256 pages to the MB, that is pages of 4 KB: 100 MB
    // becomes 25600. SMS containers are directories and get 0.
    for (const Container &c : s.containers)
      containers.push_back({s.dms() ? (s.raw ? DB2_CONTAINER_DEVICE : DB2_CONTAINER_FILE) : DB2_CONTAINER_PATH,
                            s.dms() ? c.size * 256 : 0, c.path.c_str()});
    descriptor.count = int32_t(containers.size());
    // Taken after the last push_back, because a growing vector may move its elements.
    descriptor.containers = containers.data();
    return &descriptor;
  }
};

int create_database(const Values &v, const std::vector<Storage> &storage) {
  Db2Database d{};
  std::memcpy(d.eyecatcher, "SQLDBD02", 8);
  d.comment_code_page = 0;
  d.collating = -2;
  d.segments = -1;
  // A missing, zero or negative extent size becomes -1 instead of being passed on.
  d.extent = number(EXTSIZE) > 0 ? int32_t(number(EXTSIZE)) : -1;
  Space catalog, user, temporary;
  d.catalog = catalog.build(storage[CATALOG]);
  d.user = user.build(storage[DATA]);
  d.temporary = temporary.build(storage[TEMPORARY]);
  Db2Territory territory{};
  // The test uses >= to leave room for the terminating zero; without it snprintf would shorten the
  // name silently and another code set or territory would be requested.
  if (record.value[CODESET].size() >= sizeof territory.codeset ||
      record.value[TERRITORY].size() >= sizeof territory.territory)
    return report(5405, "Code set or territory too long");
  std::snprintf(territory.codeset, sizeof territory.codeset, "%s", record.value[CODESET].c_str());
  std::snprintf(territory.territory, sizeof territory.territory, "%s", record.value[TERRITORY].c_str());
  Db2Sqlca ca{};
  if (!need("sqlecrea_api")) return report(5405, "DB2 administrative library not usable");
  // The group name is given as both name and alias, which is why find_database compares the two.
  // An empty territory means that the code set is empty too, and a null pointer is passed for the
  // pair.
  if (db2.sqlecrea_api(v.group, v.group, record.value[DBPATH].c_str(), &d,
                       record.value[TERRITORY].empty() ? nullptr : &territory, 0, nullptr, &ca) == 0 &&
      ca.sqlcode == 0)
    return 0;
  return report(5405, message_of(&ca));
}

int set_configuration(const Values &v, int option_set, const std::vector<Storage> &storage) {
  std::vector<int64_t> values;
  std::vector<Db2CfgItem> items;
  // The items keep pointers to elements of `values`, so push_back must not reallocate. The 11
  // database tokens fit into 16; a longer token list needs a larger reserve.
  values.reserve(16);
  for (int token : kDatabaseTokens) {
    int row = row_of(token);
    if (record.flags[row] & 1) continue;
    values.push_back(number(row));
    items.push_back({uint32_t(token), &values.back(), 0});
  }
  std::string log_path;
  if (!storage[LOGDIR].containers.empty()) {
    log_path = storage[LOGDIR].containers[0].path;
    // Token 20 takes a pointer to text, where the other items point to 64-bit numbers. `log_path`
    // is declared outside the block so that it still exists when db2CfgSet runs.
    items.push_back({20, log_path.data(), 0});
  }
  if (items.empty()) return 0;
  // Without a connection the database's configuration is left as it is.
  odbc_link::Link link;
  Db2Sqlca ca{};
  if (cli_connect(&link, v, false)) {
    // 1 goes with the database's name here; the instance's values below are set with 2 and no
    // database.
    Db2Cfg cfg{uint32_t(items.size()), items.data(), 1, v.group};
    if (!need("db2CfgSet") || db2.db2CfgSet(DB2_API_VERSION, &cfg, &ca) != 0 || ca.sqlcode != 0)
      return report(5402, db2.db2CfgSet ? message_of(&ca) : "DB2 administrative library not usable");
    if (!link.Disconnect()) {
      report(5403, link.LastError().text);
      return report(5402, message_of(&ca));
    }
  }
  // The rest changes and restarts the instance itself, which is done on the local set only.
  if (option_set != DBADM_OS_LOCAL) return 0;
  std::vector<int64_t> instance_values;
  std::vector<Db2CfgItem> instance_items;
  // Same rule as for the database's values: two tokens, so the two pointers stay valid.
  instance_values.reserve(2);
  for (int token : {21, 306}) {
    int row = row_of(token);
    if (record.flags[row] & 1) continue;
    instance_values.push_back(number(row));
    instance_items.push_back({uint32_t(token), &instance_values.back(), 0});
  }
  Db2Cfg instance{uint32_t(instance_items.size()), instance_items.data(), 2, nullptr};
  ca = {};
  if (!instance_items.empty() &&
      (!need("db2CfgSet") || db2.db2CfgSet(DB2_API_VERSION, &instance, &ca) != 0 || ca.sqlcode != 0))
    return report(5402, message_of(&ca));
  ca = {};
  // The instance is stopped and started so that it runs with the new configuration. The order
  // rests on short-circuit evaluation: the start is reached only after a clean stop, and the comma
  // expression resets `ca` in between so that the stop's code is not taken for the start's.
  if (!need("db2InstanceStop") || !need("db2InstanceStart") || db2.db2InstanceStop(DB2_API_VERSION, nullptr, &ca) != 0 ||
      ca.sqlcode != 0 || (ca = {}, db2.db2InstanceStart(DB2_API_VERSION, nullptr, &ca) != 0) || ca.sqlcode != 0)
    return report(5408, message_of(&ca));
  // The restart ends the earlier attachment. A new one is made because database_add_steps still
  // detaches after this function.
  Db2Sqlca again;
  return attach(v, &again);
}

int database_add_steps(const Values &v, int option_set, const char *exists, bool *created) {
  bool existing = std::strcmp(exists, "TRUE") == 0;
  // "DROP" replaces a database: `existing` is false for it, so after the drop it goes through the
  // creation below like a new one.
  if (std::strcmp(exists, "DROP") == 0 && drop_database(v) != 0) return 1;
  Db2Sqlca ca;
  if (attach(v, &ca) != 0) return 1;
  std::vector<Storage> storage;
  if (read_containers(&storage) != 0) return 1;
  if (!existing) {
    if (create_database(v, storage) != 0) return 1;
    *created = true;
  }
  // The values the installer chose are kept: the database's own only fill what was not offered.
  Record chosen = record;
  // Overwrites values and flags of the token rows with those of the database, which is why the
  // chosen values were copied just before.
  if (read_database_config(v, option_set) != 0) return 1;
  // With logsecon chosen as 60 and read back as 30, the record returns to 60 when bit 1 is clear.
  // When the bit is set it stays at 30, and set_configuration, which looks at the same flags,
  // leaves the item out.
  for (int i = 0; i < kRowCount; i++)
    if (!(record.flags[i] & 1)) record.value[i] = chosen.value[i];
  if (set_configuration(v, option_set, storage) != 0) return 1;
  if (dbadmResourcePut("01", "dbsinit") != 0) return report(5021, "Error in setting dbsinit resource");
  if (record.value[BIDI] == "TRUE" && dbadmResourcePut("1", "db2_bidi") != 0)
    return report(5021, "Error in setting db2_bidi resource");
  // The administrative work ends here; the statements below each use a connection of their own.
  detach();
  const Storage &data = storage[DATA], &index = storage[INDEX];
  // The index space is made only in a database this run created, and only if data and index are
  // both DMS, the case in which generate_storage names IDXSPACE.
  if (*created && !data.containers.empty() && !index.containers.empty() && data.dms() && index.dms()) {
    std::vector<std::pair<std::string, int>> containers;
    for (const Container &c : index.containers) containers.push_back({c.path, c.size});
    if (cli_statement(v, db2_index_space_statement(containers, index.raw, number(EXTSIZE))) != 0) return 1;
  }
  // The pool size passes through number() and is printed as an integer, so no other text from the
  // installer can enter the statement.
  if (cli_statement(v, format("ALTER BUFFERPOOL IBMDEFAULTBP SIZE %ld", number(BUFFPOOL))) != 0) return 1;
  // The group name goes in unquoted; common_reads has checked it as a name of at most 8
  // characters.
  if (cli_statement(v, format("GRANT CONNECT,CREATETAB ON DATABASE TO GROUP %s", v.group)) != 0) return 1;
  return 0;
}

}  // namespace

// For /db/i1 with 100 and /db/i2 with 200, not raw, extent 4, the result is: CREATE TABLESPACE
// IDXSPACE MANAGED BY DATABASE USING ( FILE '/db/i1' 100M, FILE '/db/i2' 200M) EXTENTSIZE 4. Paths
// are quoted but not escaped, so the caller must pass paths that setup_is_path accepts.
std::string db2_index_space_statement(const std::vector<std::pair<std::string, int>> &containers, bool raw,
                                      long extent) {
  std::string statement = format("CREATE TABLESPACE %s ", "IDXSPACE") + "MANAGED BY DATABASE USING ( ";
  for (size_t i = 0; i < containers.size(); i++)
    statement += std::string(i ? ", " : "") + (raw ? "DEVICE " : "FILE ") +
                 format("'%s' %dM", containers[i].first.c_str(), containers[i].second);
  statement += ") ";
  // An extent of zero or less leaves the clause out.
  if (extent > 0) statement += format("EXTENTSIZE %ld ", extent);
  return statement;
}

namespace {

// The active option set's id (the hooks without an argument need it too).
int db2_active_option_set() { return dbadm_state().option_set; }

int database_add() {
  int option_set = db2_active_option_set();
  Values v;
  if (int r = common_reads(option_set, &v, "Error in getting auth_group_user AUTH PARAM ")) return r;
  char version[DBADM_VALUE_SIZE] = "", exists[DBADM_VALUE_SIZE] = "";
  if (dbadmPrivateAttributeGet("version", version) != 0)
    return report(5016, "Error in getting db2_version attribute from configuration data");
  // The record is rebuilt from the installer's parameters, whatever an earlier hook left in it.
  record.defaults();
  read_option_values();
  if (dbadmAttributeGet("DATABASE_EXISTS", exists) != 0) return report(5018, "Error in getting generic dbexists attribute");
  bool created = false;
  int r = database_add_steps(v, option_set, exists, &created);
  // `created` is set only after a successful create_database, so a database that was there before
  // is not dropped here. Any later failure, even of the final GRANT, undoes the new one.
  if (r != 0 && created) {
    std::printf("Dropping the database created by this run\n");
    Db2Sqlca ca{};
    // The outcome of this drop is ignored and `r` keeps the code of the failure that led here.
    if (db2.sqledrpd_api) db2.sqledrpd_api(v.group, "", &ca);
  }
  return r;
}

int database_remove() {
  Values v;
  if (int r = common_reads(db2_active_option_set(), &v)) return r;
  Db2Sqlca ca;
  if (attach(v, &ca) != 0) return 1;
  // The drop has already put its message, so the detach stays quiet.
  if (drop_database(v) != 0) {
    detach(false);
    return 1;
  }
  detach();
  return 0;
}

// ---- Load start and complete ----------------------------------------------------------------------------------------------

int load_complete() {
  char bidi[DBADM_VALUE_SIZE] = "";
  if (dbadmConfigParamGet(kRows[BIDI].name, bidi, nullptr, nullptr, nullptr, nullptr) != 0)
    return report(5009, "Error in getting db2_bidi config value");
  // Writes "0" as well as "1", so a value left from an earlier setting is cleared;
  // database_add_steps writes the resource only for "TRUE".
  if (dbadmResourcePut(std::strcmp(bidi, "TRUE") == 0 ? "1" : "0", "db2_bidi") != 0)
    return report(5021, "Error in setting db2_bidi resource");
  if (dbadmResourcePut("01", "dbsinit") != 0) return report(5021, "Error in setting dbsinit resource");
  return 0;
}

// Runs in two passes: the current values of all four resources are first kept as private
// attributes, then those below their minimum are raised. A failure in the first pass leaves the
// resources unchanged.
int load_start() {
  const struct {
    const char *name;
    long least;
  } resources[] = {{"rds_full", 100}, {"db2_array_insert", 0}, {"db2_array_fetch", 0}, {"db2_max_array_size", 20}};
  long kept[4];
  for (int i = 0; i < 4; i++) {
    char value[DBADM_VALUE_SIZE] = "";
    int r = dbadmResourceValueGet(resources[i].name, value);
    // A result of 1 is taken as a resource without a value and kept as "-1". That is below every
    // minimum, so an unset rds_full becomes 100 and an unset db2_array_insert becomes 0, while a
    // db2_max_array_size of 50 is left alone.
    if (r == 1) std::snprintf(value, sizeof value, "-1");
    else if (r != 0) return report(5020, "Error getting resource");
    if (dbadmPrivateAttributePut(resources[i].name, value) != 0) return report(5015, "Error adding private attribute");
    kept[i] = std::strtol(value, nullptr, 10);
  }
  for (int i = 0; i < 4; i++)
    if (kept[i] < resources[i].least &&
        dbadmResourcePut(std::to_string(resources[i].least).c_str(), resources[i].name) != 0)
      return report(5019, "Error adding resource");
  return load_complete();
}

int initialize() { return 0; }

// The entries are positional and must follow the member order of DbadmProgram. Several hooks share
// a signature, such as the three validation hooks, so the compiler would accept two of them
// swapped.
const DbadmProgram kProgram = {"db2",           "db2",           initialize,     discovery,
                               validate_connect, validate_conf, validate_input, generate_storage,
                               database_add,    database_remove, load_start,    load_complete};

}  // namespace

const DbadmProgram &db2_program() { return kProgram; }
