// The hooks of mssetup: Discovery declares what the installer asks for; ValidateConnect,
// ValidateInput and GenerateStorage check the server and the files and write the driver's files;
// DatabaseAdd, DatabaseRemove, DatabaseLoadStart and DatabaseLoadComplete change the server. Every
// hook of an action run begins with the connection step; all server work goes through the layer
// of setup/msql/msql_admin.h, all reports to the action file.
#include "setup/msql/msql_hooks.h"

#include <string.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "setup/dbadm.h"
#include "setup/msql/msql_int.h"

namespace {

constexpr const char *kSa = "ttvsi.msql.sa";
constexpr const char *kGroup = "ttvsi.msql.grp";
constexpr const char *kUser = "ttvsi.msql.user";
constexpr const char *kServer = "ttvsi.msql.server";
constexpr const char *kTlogchk = "ttvsi.msql.tlogchk";
constexpr const char *kAutogrow = "ttvsi.msql.autogrow";
constexpr const char *kData = "ttvsi.dba.data";
constexpr const char *kLog = "ttvsi.dba.log";
// Private attribute that carries the database's own truncate log setting from
// msqlDatabaseLoadStart to msqlDatabaseLoadComplete, which are separate hooks.
constexpr const char *kSaved = "TRUNCATELOGONCHECKPOINT";
constexpr int kSeverity = 3;

// What the connection step read: the logins, their decoded passwords (cleared at the end) and
// the server.
struct Logins {
  char sa[DBADM_VALUE_SIZE] = "", sa_password[DBADM_VALUE_SIZE] = "";
  char group[DBADM_VALUE_SIZE] = "", group_password[DBADM_VALUE_SIZE] = "";
  char user[DBADM_VALUE_SIZE] = "", user_password[DBADM_VALUE_SIZE] = "";
  char server[DBADM_VALUE_SIZE] = "";
  // Runs on every return of a hook, and explicit_bzero is used because the compiler may drop a
  // plain memset of memory that is about to die.
  ~Logins() {
    explicit_bzero(sa_password, sizeof sa_password);
    explicit_bzero(group_password, sizeof group_password);
    explicit_bzero(user_password, sizeof user_password);
  }
};

// Closes the layer's connection when the hook ends, on every path.
struct Connected {
  // Declared in a hook only after msqlConnect succeeded, since msqlConnect closes a failed
  // connection itself. A hook may also disconnect earlier; the second call then finds nothing to
  // close.
  ~Connected() { msqlDisconnect(); }
};

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  // Text longer than this buffer is cut, not refused.
  char text[4 * DBADM_VALUE_SIZE];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return text;
}

// Always answers 1, as do Coded and CodedWithError, so a hook can report and fail in one return
// statement.
int Number(int number) {
  dbadmMessageNumber(number);
  return 1;
}

int Coded(const char *code, const std::string &text) {
  dbadmMessagePut(code, text.c_str(), kSeverity);
  return 1;
}

// A coded message followed by the layer's last error as three log records.
int CodedWithError(const char *code, const std::string &text) {
  // The last error is read after the coded message, so this must be called before another
  // operation of the layer fails and replaces it.
  Coded(code, text);
  char source[1025] = "", description[1025] = "", number[32] = "";
  msqlLastError(source, description, number);
  dbadmMessageLog(source, kSeverity);
  dbadmMessageLog(description, kSeverity);
  dbadmMessageLog(number, kSeverity);
  return 1;
}

// The last part of a path after a backslash; the whole path without one.
std::string LogicalName(const char *path) {
  // Only the backslash separates, as the paths are those of the Windows server:
  // "D:\data\erpdb.mdf" gives "erpdb.mdf", with the extension kept.
  const char *slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

// Takes over the list and frees it whether or not the parameter could be added. A null list is
// allowed and declares the parameter with an empty default and no choices.
int AddServer(int option_set, char *list) {
  std::vector<const char *> choices;
  // The choices point into the cells of the list and are not copies, so the list may be freed only
  // after the call that uses them.
  for (char *cell = list; cell && *cell; cell += MSQL_LIST_CELL) choices.push_back(cell);
  choices.push_back(nullptr);
  int r = _dbadmConnectParamAdd(kServer, option_set, choices[0] ? choices[0] : "", choices[0] ? 5 : 2,
                                choices[0] ? choices.data() : nullptr);
  msqlListFree(list);
  return r ? Number(5002) : 0;
}

const char *OnOffText(int on) {
  return on ? "Setting truncate log on checkpoint to true failed" : "Setting truncate log on checkpoint to false failed";
}

// The connection step of every hook of an action run: the logins and the server read, the names
// checked, connected with the administrator's login. 0 when connected.
int msqlConnect(Logins *l) {
  // A non-zero result of any of the three ends the step before the server is contacted.
  if (dbadmAuthParamGet(kSa, l->sa, l->sa_password, nullptr) ||
      dbadmAuthParamGet(kGroup, l->group, l->group_password, nullptr) ||
      dbadmAuthParamGet(kUser, l->user, l->user_password, nullptr))
    return Number(5007);
  if (msqlServerName(l->server)) return Number(5008);
  // The group and user stand in statements: checked before anything reaches the server.
  std::string refused = msql_hooks::CheckNames(l->group, l->user);
  // CheckNames answers with the text of the refusal, and an empty string means that both names are
  // accepted.
  if (!refused.empty()) return Coded("5112", refused);
  msqlComInit();
  if (msqlServerConnect(l->server, l->sa, l->sa_password) == 0) return 0;
  // The reason is logged first, while the last error is still that of the failed connection.
  CodedWithError("5012", Format("Connect to database server %s failed", l->server));
  dbadmSetAuthParamValid(kSa);
  dbadmSetConnectParamValid(kServer);
  msqlDisconnect();
  return 1;
}

}  // namespace

// ---- Discovery and validation ---------------------------------------------------------------------------

int msqlDiscovery(const char *environment) {
  if (dbadmAttributeSet("UNICODE_SUPPORTED", "TRUE")) return Number(5000);
  if (dbadmOptionSetCreate(DBADM_OS_LOCAL, "ttvsi.dba.local") || dbadmOptionSetCreate(DBADM_OS_REMOTE, "ttvsi.dba.remote"))
    return Number(5000);
  // The proposed group is the environment name with "db" added: "erp" gives "erpdb". Without an
  // environment it is left empty.
  std::string group = environment && *environment ? std::string(environment) + "db" : "";
  if (dbadmAuthParamAdd(kSa, "sa", 4, "", 1, 1) || dbadmAuthParamAdd(kGroup, group.c_str(), 2, "", 1, 0) ||
      dbadmAuthParamAdd(kUser, "", 1, "", 1, 0))
    return Number(5001);
  // The help ids: (target, id, kind) in the order they are put.
  static const int kHelp[][3] = {{DBADM_ALL_OPTION_SETS, 5101, 0}, {0, 5102, 1},
                                 {0, 5103, 2}, {0, 5104, 3},
                                 {0, 5106, 4}, {0, 5107, 5},
                                 {0, 5105, 6}, {0, 5108, 7}};
  for (const auto &h : kHelp)
    if (dbadmHelpIdPutValue(h[0], h[1], h[2])) return Number(5005);
  char *instances = msqlListInstances();
  char *servers = msqlListServers();
  // Settled before the calls of AddServer, which free the lists.
  bool none = !instances && !servers;
  // The first list is already freed when this fails, but the second has not been handed over yet
  // and must be released here.
  if (AddServer(DBADM_OS_LOCAL, instances)) {
    msqlListFree(servers);
    return 1;
  }
  if (AddServer(DBADM_OS_REMOTE, servers)) return 1;
  // Finding no server still declares both parameters, with an empty default; the message and the
  // answer 1 come only after that.
  return none ? Number(5012) : 0;
}

// Everything that needs the server is read first, then the connection is closed and the parameters
// are declared from local copies.
int msqlValidateConnect(int option_set) {
  Logins l;
  if (msqlConnect(&l)) return 1;
  Connected connected;
  char digits[16] = "";
  int no_digits = msqlVersionDigits(digits);
  long major = msqlVersionMajor(), minor = msqlVersionMinor();
  std::string rdbms = Format("MSQL %ld %ld %s", major, minor, digits);
  // With digits found, 8.0 and 9.0 pass, while 7.0 and 8.1 are refused. An unparsed version counts
  // as 0.0 and is refused as well.
  if (major < 8 || no_digits || minor == 1) return Coded("5013", Format("Wrong or erroneous version of MSQL: %s", rdbms.c_str()));
  dbadmRdbmsPutValue(rdbms.c_str());
  char unicode[DBADM_VALUE_SIZE] = "";
  dbadmAttributeGet("UNICODE_ENABLED", unicode);
  // A binary sort order is demanded only when UNICODE_ENABLED is not "TRUE". msqlIsBinarySort
  // answers 0 for binary, so a non-zero answer is the failure.
  if (std::strcmp(unicode, "TRUE") != 0 && msqlIsBinarySort()) {
    char sort[128] = "";
    msqlSortOrderName(sort);
    return Coded("5100", Format("Sort order should be binary. Wrong sort order configured: %s", sort));
  }
  // Turns the layer's convention round: 0 for "exists" becomes 1. A query that failed is passed on
  // as "does not exist".
  dbadmDatabaseExists(msqlDatabaseExists(l.group) == 0 ? 1 : 0);
  char root[1024] = "";
  msqlDataRoot(root);
  msqlDisconnect();
  if (dbadmConfigParamAdd(kTlogchk, option_set, "FALSE", "FALSE", "", "", 1, 1) ||
      dbadmConfigParamAdd(kAutogrow, option_set, "FALSE", "FALSE", "", "", 1, 1))
    return Number(5003);
  // The proposed files lie in the server's data directory and bear the group's name:
  // "D:\MSSQL\Data" and "erpdb" give "D:\MSSQL\Data\erpdb.mdf" and "D:\MSSQL\Data\erpdb.ldf".
  std::string data = Format("%s\\%s.mdf", root, l.group), log = Format("%s\\%s.ldf", root, l.group);
  if (dbadmStorageParamAdd(kData, option_set, data.c_str(), 1000, 800, 0, 1, nullptr) ||
      dbadmStorageParamAdd(kLog, option_set, log.c_str(), 200, 100, 1000, 1, nullptr))
    return Number(5004);
  // Unlike the other failures, this one passes on the result of the call itself.
  if (int r = dbadmResourcePut("01", "dbsinit")) {
    Coded("5021", "Error in setting dbsinit resource");
    return r;
  }
  return 0;
}

// Checks only what was entered and does not connect to the server. The option set is not used.
int msqlValidateInput(int) {
  char server[DBADM_VALUE_SIZE] = "";
  if (msqlServerName(server)) return Number(5008);
  for (const char *name : {kData, kLog}) {
    char file[DBADM_VALUE_SIZE] = "", raw[32] = "";
    int size = 0, is_protected = 0;
    int r = dbadmStorageParamGet(name, 0, file, &size, &is_protected, raw);
    std::printf("\tfile info: %s number %d at %s with size %d, status %d\n", name, 0, file, size, r);
    // Comparing the pointers is enough, since the loop takes its names from these same constants.
    // An empty path fails just like a failed read.
    if (r || !file[0]) return Coded("5014", name == kData ? "data" : "log");
  }
  std::string host;
  // The local server is written to the driver string as a single dot.
  if (!server[0] || std::strcmp(server, "(local)") == 0 || std::strcmp(server, "(LOCAL)") == 0) {
    host = ".";
  } else {
    host = server;
    // Doubles the first backslash, so "HOST\ONE" is put as "HOST\\ONE".
    if (size_t slash = host.find('\\'); slash != std::string::npos) host.insert(slash, "\\");
  }
  if (dbadmDriverStringPutValue(Format("%s=%s", "MSQL_SERVERHOST", host.c_str()).c_str())) return Number(5006);
  return 0;
}

int msqlGenerateStorage() {
  // (file, tables, value, appended) in the order written.
  static const struct {
    // The order of the rows matters: the first row of each file has append false and starts the
    // file, and the later ones add to it. A row moved before its file's first one would be
    // overwritten.
    const char *file, *tables, *value;
    bool append;
  } kLines[] = {
      {"msql_storage_param", "*", "T:", false},         {"msql_storage_param", "*", "I:", true},
      {"msql_driver_param", "*", "T:group:0400:5", false}, {"msql_driver_param", "*", "I:group:0400:5", true},
      {"msql_binarycolumns", "ttadv304", "layo", false}, {"msql_binarycolumns", "ttadv335", "layo", true},
      {"msql_binarycolumns", "ttadv364", "layo", true},  {"msql_binarycolumns", "tttxt010", "text", true},
  };
  for (const auto &line : kLines) {
    int r = line.append ? dbadmParamFileAppend(line.value, line.file, line.tables)
                        : dbadmParamFileWrite(line.value, line.file, line.tables);
    if (r)
      return Coded("1300", Format(line.append ? "Could not append to file $VSE\\lib\\%s\\%s"
                                              : "Could not open or write to file $VSE\\lib\\%s\\%s",
                                  "msql", line.file));
    // Names the storage file to the installer once its last row is written; msql_storage_param has
    // a single appended row, so this happens once.
    if (line.append && std::strcmp(line.file, "msql_storage_param") == 0 &&
        dbadmStorageFilePutValue("msql_storage_param"))
      return Number(5011);
  }
  return 0;
}

// ---- Database add and remove, load start and completion -------------------------------------------------

int msqlDatabaseRemove() {
  Logins l;
  if (msqlConnect(&l)) return 1;
  Connected connected;
  // A database that is not there is no failure, so the hook can be repeated after a partial run.
  // The database goes before the login because msqlDatabaseAdd makes that login its owner, and SQL
  // Server does not drop a login that owns a database.
  if (msqlDatabaseExists(l.group) == 0 && msqlDatabaseDrop(l.group))
    return CodedWithError("5102", Format("Drop failed for database %s on server %s\n", l.group, l.server));
  // Only the login named after the group is dropped; the user's login stays.
  if (msqlLoginExists(l.group) == 0 && msqlLoginDrop(l.group))
    return CodedWithError("5107", Format("Drop failed for login %s in database %s on server %s\n", l.group, l.group,
                                         l.server));
  return 0;
}

int msqlDatabaseAdd() {
  char exists[DBADM_VALUE_SIZE] = "";
  dbadmAttributeGet("DATABASE_EXISTS", exists);
  // The removal opens and closes the process-wide connection itself, so it must be finished before
  // this hook connects.
  if (std::strcmp(exists, "DROP") == 0 && msqlDatabaseRemove()) return 1;
  Logins l;
  if (msqlConnect(&l)) return 1;
  Connected connected;
  const char *g = l.group, *u = l.user, *server = l.server;
  // An existing database is kept with its files and options. The steps below each look first and
  // add only what is missing, so a run that stopped halfway can be repeated.
  if (msqlDatabaseExists(g) != 0) {
    char tlogchk[DBADM_VALUE_SIZE] = "", autogrow[DBADM_VALUE_SIZE] = "";
    // Each pair holds a pointer to one of the buffers above, so value fills tlogchk in the first
    // round and autogrow in the second.
    for (auto [name, value] : {std::pair{kTlogchk, tlogchk}, std::pair{kAutogrow, autogrow}}) {
      char current[DBADM_VALUE_SIZE] = "", deflt[DBADM_VALUE_SIZE] = "", low[DBADM_VALUE_SIZE] = "",
           high[DBADM_VALUE_SIZE] = "";
      if (dbadmConfigParamGet(name, value, current, deflt, low, high)) return Number(5009);
      std::printf("\tConfig param: %s gets value %s\n", name, value);
    }
    char data[DBADM_VALUE_SIZE] = "", log[DBADM_VALUE_SIZE] = "";
    int data_size = 0, log_size = 0;
    // The same pattern with three parts: the path and the size are written through pointers to the
    // variables above.
    for (auto [name, file, size] : {std::tuple{kData, data, &data_size}, std::tuple{kLog, log, &log_size}}) {
      char raw[32] = "";
      int is_protected = 0;
      int r = dbadmStorageParamGet(name, 0, file, size, &is_protected, raw);
      std::printf("\tfile info: %s file number %d at %s with size %d, status %d\n", name, 0, file, *size, r);
      if (r) return Number(5010);
    }
    // The layout keeps only pointers, so these strings must live until the database has been
    // created.
    std::string data_name = LogicalName(data), log_name = LogicalName(log);
    MsqlFileLayout layout = {data_name.c_str(), data,     data_size, log_name.c_str(),
                             log,               log_size, std::strcmp(autogrow, "FALSE") != 0};
    if (msqlDatabaseCreate(g, &layout)) return CodedWithError("5101", Format("Create database %s failed", g));
    // msqlDatabaseCreate leaves the option on; this brings it to the value that was asked for.
    // Anything but "FALSE" counts as on.
    int on = std::strcmp(tlogchk, "FALSE") != 0;
    if (msqlTruncateLogSet(g, on)) return CodedWithError("5104", OnOffText(on));
  }
  // The login bears the name of the database and has it as its default. It must exist before it
  // can be made the owner below.
  if (msqlLoginExists(g) != 0 && msqlLoginAdd(l.group_password, g, g))
    return CodedWithError("5103", Format("Add failed for login %s in database %s on server %s \n", g, g, server));
  char owner[256] = "";
  if (msqlDatabaseOwnerGet(g, owner))
    return CodedWithError("5109", Format("Get owner failed for database %s on server %s \n", g, server));
  if (std::strcmp(owner, g) != 0 && msqlDatabaseOwnerSet(g, g))
    return CodedWithError("5105", Format("Set owner %s failed for database %s on server %s \n", g, g, server));
  // The group inside the database is the database name with "g" added: "erpdb" gives "erpdbg".
  std::string group = Format("%s%s", g, "g");
  if (msqlGroupExists(g, group.c_str()) != 0 && msqlGroupAdd(group.c_str(), g))
    return CodedWithError("5108",
                          Format("Add failed for group %s in database %s on server %s \n", group.c_str(), g, server));
  if (msqlLoginExists(u) != 0 && msqlLoginAdd(l.user_password, u, "master"))
    return CodedWithError("5103", Format("Add failed for login %s in database %s on server %s \n", u, "master", server));
  // Comes last on the server because it needs both the group and the login created above.
  if (msqlUserExists(g, u) != 0 && msqlUserAdd(group.c_str(), g, u, u))
    return CodedWithError("5106", Format("Add failed for user %s in database %s on server %s \n", u, g, server));
  char value[DBADM_VALUE_SIZE] = "", group_stored[DBADM_VALUE_SIZE] = "", user_stored[DBADM_VALUE_SIZE] = "";
  // Reads both parameters again, this time for the stored form of the password and not the decoded
  // one. The files are written from it only after all server work has succeeded.
  if (dbadmAuthParamGet(kGroup, value, nullptr, group_stored) || dbadmAuthParamGet(kUser, value, nullptr, user_stored))
    return Number(5007);
  dbadmGroupsFileWrite(g, group_stored);
  dbadmUsersFileWrite(u, u, user_stored, g);
  explicit_bzero(group_stored, sizeof group_stored);
  explicit_bzero(user_stored, sizeof user_stored);
  return 0;
}

int msqlDatabaseLoadStart() {
  Logins l;
  if (msqlConnect(&l)) return 1;
  Connected connected;
  char saved[DBADM_VALUE_SIZE] = "";
  // A non-zero answer means that no setting is saved yet. One left by an earlier start is kept,
  // because by now the option has been switched on for the load and reading it again would lose
  // the original value.
  if (dbadmPrivateAttributeGet(kSaved, saved) != 0) {
    int on = 0;
    if (msqlTruncateLogGet(l.group, &on)) return CodedWithError("5104", "Getting truncate log on checkpoint to true failed");
    // Saved before the option is changed: if saving fails, the database still has its own setting.
    if (dbadmPrivateAttributePut(kSaved, on ? "TRUE" : "FALSE")) return Number(5015);
    if (!on && msqlTruncateLogSet(l.group, 1)) return CodedWithError("5104", OnOffText(1));
  }
  if (msqlLoadOptionSet(l.group, 1)) return Number(5110);
  return 0;
}

// The counterpart of msqlDatabaseLoadStart: puts back the saved truncate log setting and switches
// the load option off.
int msqlDatabaseLoadComplete() {
  Logins l;
  if (msqlConnect(&l)) return 1;
  Connected connected;
  char saved[DBADM_VALUE_SIZE] = "";
  // Without a saved setting there is nothing to restore, and the truncate log option is left as it
  // is.
  if (dbadmPrivateAttributeGet(kSaved, saved) == 0) {
    int on = std::strcmp(saved, "FALSE") != 0;
    if (msqlTruncateLogSet(l.group, on)) return CodedWithError("5104", OnOffText(on));
    // Deleted only after the setting is back, so a completion that failed can be repeated with the
    // saved value.
    dbadmPrivateAttributeDelete(kSaved);
  }
  if (msqlLoadOptionSet(l.group, 0)) return Number(5111);
  return 0;
}

int msqlInitialize() { return 0; }
int msqlValidateConf(int) { return 1; }

// The entries are matched by position, so their order must be that of the fields of DbadmProgram.
// The table is static, and the reference stays valid after the return.
const DbadmProgram &msqlProgram() {
  static const DbadmProgram kProgram = {"msql",          "msql",
                                        msqlInitialize,  msqlDiscovery,
                                        msqlValidateConnect, msqlValidateConf,
                                        msqlValidateInput,   msqlGenerateStorage,
                                        msqlDatabaseAdd,     msqlDatabaseRemove,
                                        msqlDatabaseLoadStart, msqlDatabaseLoadComplete};
  return kProgram;
}
