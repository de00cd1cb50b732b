// The hooks of ifxsetup: Discovery writes the defaults file and declares what the installer asks
// for; ValidateConnect checks the server (mode, version, the administrator) and offers the
// configuration and storage parameters; ValidateInput and GenerateStorage write the driver string
// and the driver's files; DatabaseAdd reconfigures the server (onconfig, dbspaces, logs, a
// restart) and creates the database with its role and grants; DatabaseRemove drops it. All server
// work goes through the administration library (setup/informix/onw_link.h); the names statements
// are built from are checked before anything reaches it, and paths must be absolute and free of
// quotes. Passwords go to the library as arguments only.
#include "setup/informix/inf_hooks.h"

#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/dbadm.h"
#include "setup/dbadm_int.h"
#include "setup/informix/inf_config.h"
#include "setup/informix/onw_link.h"
#include "setup/vendor_library.h"

namespace {

// Supplies the Informix side of the setup run as a table of hooks, which inf_program returns to
// the framework. The hooks share no variables: parameters are read anew through the dbadm calls in
// each hook, and the defaults file written by discovery is read again by validate_connect and
// database_add. Server work passes through numbered library entries, each asked for with need
// before it is called, and SQL goes through sql, which returns a Reply. A failing step calls
// report and ends its hook with a nonzero result, leaving earlier steps in place.
const char kPort[] = "ttvsi.inf.port", kDbloc[] = "ttvsi.inf.dbloc", kClloc[] = "ttvsi.inf.clloc",
           kHost[] = "ttvsi.inf.host", kInfdir[] = "ttvsi.inf.infdir", kInfsvr[] = "ttvsi.inf.infsvr",
           kSysadm[] = "ttvsi.inf.sysadm", kCurUser[] = "ttvsi.inf.cur_user", kDbgrp[] = "ttvsi.inf.dbgrp";
constexpr int kSeverity = 3;

// Returns 1 so that a caller can report and fail in one return statement. Where the framework's
// own code should survive, callers write "return report(...), r", which reports and then yields r.
int report(int code, const char *text) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", code);
  dbadmMessagePut(number, text, kSeverity);
  return 1;
}
int report(int code, const std::string &text) { return report(code, text.c_str()); }

void log_record(const std::string &text) { dbadmMessageLog(text.c_str(), kSeverity); }

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 4 * DBADM_VALUE_SIZE - 1 characters. Longer texts, such as the storage
// file, are therefore put together from separately formatted lines.
std::string format(const char *fmt, ...) {
  char text[4 * DBADM_VALUE_SIZE];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// The entry point of that number, or a log record naming what is missing.
bool need(int number) {
  std::string why;
  if (onw_ready(number, &why)) return true;
  std::printf("%s\n", why.c_str());
  log_record(why);
  return false;
}

// ---- Names and paths ------------------------------------------------------------------------------------

}  // namespace

// Accepts 1 to 128 characters: a letter first, then letters, digits, '_' or '-'. For example
// "ifx-01" passes, while "1ifx", "ifx 01" and the empty string do not.
bool inf_is_server_name(const char *text) {
  size_t n = std::strlen(text);
  if (n == 0 || n > 128 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < n; i++)
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '_' && text[i] != '-') return false;
  return true;
}

// Adds a tenth, rounded to the nearest multiple of 8 with a remainder of 4 going down. 300 MB is
// 307200; the tenth is 30720, (30720 + 3) / 8 * 8 is 30720 again, and the result is 337920.
long inf_log_dbspace_kilobytes(long kilobytes) { return kilobytes + ((long(kilobytes * 0.1) + 3) / 8) * 8; }

namespace {

// A name read from the action file that must be a name: the read's message and a log record when
// it is not.
bool checked(const char *value, const char *parameter, int code, const char *message, bool server = false) {
  // Server names follow their own rule, which allows 128 characters and '-'; other names go
  // through setup_is_name with 18 as its second argument.
  if (server ? inf_is_server_name(value) : setup_is_name(value, 18)) return true;
  report(code, message);
  log_record(format("'%s' of %s is not a valid name", value, parameter));
  return false;
}

// The connection parameters and the record handed to every call; the password is cleared when the
// hook ends, on every path.
struct Connection {
  char db[DBADM_VALUE_SIZE] = "", server[DBADM_VALUE_SIZE] = "", port[DBADM_VALUE_SIZE] = "",
       host[DBADM_VALUE_SIZE] = "", login[DBADM_VALUE_SIZE] = "", password[DBADM_VALUE_SIZE] = "",
       infdir[DBADM_VALUE_SIZE] = "";
  // Refers to the buffers above, so it can be set up while they are still empty and shows whatever
  // read_connection puts into them later. The buffers have to be declared before it and live as
  // long as it is used.
  OnwConnection record{server, host, port, login, password};
  Connection() = default;
  // A copy would hold the password a second time, and its record would still refer to the buffers
  // of the first object.
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  // explicit_bzero is used because a plain memset on memory about to go out of scope may be
  // dropped by the optimizer.
  ~Connection() { explicit_bzero(password, sizeof password); }
};

// Stops at the first failure, with a message already reported: the framework's code for a failed
// read, 1 for a refused name. The database, server and login are checked as names because later
// hooks put them into SQL text; the port, host and directory are not used that way. The group
// parameter doubles as the database name.
int read_connection(Connection *c) {
  int r;
  if ((r = dbadmAuthParamGet(kDbgrp, c->db, nullptr, nullptr)) != 0)
    return report(5007, "Error in Getting Vesk Group ID/Database Name"), r;
  if (!checked(c->db, kDbgrp, 5007, "Error in Getting Vesk Group ID/Database Name")) return 1;
  if ((r = dbadmConnectParamGet(kInfsvr, c->server)) != 0) return report(5008, "Error in Getting Informix Server"), r;
  if (!checked(c->server, kInfsvr, 5008, "Error in Getting Informix Server", true)) return 1;
  if ((r = dbadmConnectParamGet(kPort, c->port)) != 0) return report(5008, "Error in Getting Port number"), r;
  if ((r = dbadmConnectParamGet(kHost, c->host)) != 0) return report(5008, "Error in Getting Host Name"), r;
  if ((r = dbadmAuthParamGet(kSysadm, c->login, c->password, nullptr)) != 0)
    return report(5007, "Error in Getting Informix Admin login/passwd"), r;
  if (!checked(c->login, kSysadm, 5007, "Error in Getting Informix Admin login/passwd")) return 1;
  if ((r = dbadmConnectParamGet(kInfdir, c->infdir)) != 0) return report(5008, "Error in Getting Informix Path"), r;
  return 0;
}

// The connection of a hook: read, or reported with the hook's own message.
int connect_step(Connection *c) {
  // A failure leaves two messages: the specific one from read_connection, then the general one
  // from here.
  int r = read_connection(c);
  if (r != 0) report(5008, "Error in Getting Connection Parameters");
  return r;
}

// One statement: whether it ran (the entry exists), the error flag and text, the reply.
struct Reply {
  bool ran = false;
  bool failed = false;
  std::string error;
  std::string text;
  // Both parts are needed: when the library entry is not available, failed stays false although
  // nothing was executed.
  bool ok() const { return ran && !failed; }
  // A plain, case-sensitive substring search in the reply text; the error text is not searched.
  bool holds(const std::string &what) const { return text.find(what) != std::string::npos; }
};

// Runs a statement against the given database through entry 31. Failure is taken from the error
// flag, not from the returned text, and null texts become empty strings. Both texts are copied, so
// a Reply does not depend on what the library does with its buffers afterwards.
Reply sql(const Connection &c, const char *database, const std::string &statement) {
  Reply reply;
  if (!need(31)) {
    reply.error = "Informix administration library not usable";
    return reply;
  }
  reply.ran = true;
  OnwError e{};
  const char *text = onw.onw_31(&c.record, database, statement.c_str(), &e);
  reply.failed = e.flag != 0;
  reply.error = e.text ? e.text : "";
  reply.text = text ? text : "";
  return reply;
}

// ---- Discovery -------------------------------------------------------------------------------------------

int discovery(const char *) {
  // Written first because validate_connect and database_add fail when the defaults file cannot be
  // opened. inf_config_path gives "" for a VSE that is unset or not absolute, and that ends the
  // hook here.
  std::string path = inf_config_path();
  if (path.empty() || dbadm_replace_file(path, inf_config_text(), false) != 0)
    return report(5209, "Error in generating inf_config.dat file ");
  if (dbadmOptionSetCreate(DBADM_OS_LOCAL, "ttvsi.dba.local") != 0)
    return report(5000, "Error in exposing Local option set");
  if (dbadmOptionSetCreate(DBADM_OS_REMOTE, "ttvsi.dba.remote") != 0)
    return report(5000, "Error in exposing Remote option set");
  struct Param {
    const char *name, *value;
    int type;  // 0 connect, else the authentication type
    int code;
    const char *message;
  };
  // Each row carries its own message and code, so the loop below needs no case per parameter. Type
  // 0 goes to the connect parameters; another value is passed on as the authentication type.
  const Param params[] = {
      {kPort, "", 0, 5002, "Error in exposing Port number"},
      {kDbloc, "en_US.819", 0, 5002, "Error in exposing DB_LOCALE"},
      {kClloc, "en_US.819", 0, 5002, "Error in exposing CLIENT_LOCALE"},
      {kSysadm, "informix", 4, 5001, "Error in exposing Informix Admin LoginID"},
      {kCurUser, "", 1, 5002, "Error in adding connect attribute"},
      {kDbgrp, "vesk", 2, 5001, "Error in exposing Vesk Group Auth param"},
      {kHost, "", 0, 5002, "Error in exposing Host Name param"},
      {kInfdir, "", 0, 5002, "Error in exposing Informix Dir Param"},
      {kInfsvr, "", 0, 5002, "Error in exposing Informix Server Param"},
  };
  for (const Param &p : params) {
    int r = p.type == 0 ? dbadmConnectParamAdd(p.name, DBADM_ALL_OPTION_SETS, p.value)
                        : dbadmAuthParamAdd(p.name, p.value, p.type, "", 0, 1);
    if (r != 0) return report(p.code, p.message), r;
  }
  // Pairs of help kind and message number. Kind 0 is stored for all option sets, the others for
  // the local one. On failure the same number is reported, so {3, 5204} fails with message 5204.
  const int help[][2] = {{0, 5201}, {1, 5202}, {2, 5203}, {3, 5204}, {4, 5205}, {6, 5206}, {5, 5207}, {7, 5208}};
  for (const auto &[kind, id] : help) {
    if (dbadmHelpIdPutValue(kind == 0 ? DBADM_ALL_OPTION_SETS : DBADM_OS_LOCAL, id, kind) != 0) {
      dbadmMessageNumber(id);
      return 1;
    }
  }
  return 0;
}

// ---- ValidateConnect ---------------------------------------------------------------------------------------

int server_mode(const Connection &c) {
  if (!need(8)) return report(5200, "Error in getting server Mode");
  int mode = 0;
  OnwError e{};
  // Two separate failures: the error flag, and a return of 0 with the flag clear, which means that
  // no mode was obtained. The mode is looked at only after both tests.
  int r = onw.onw_8(&c.record, &mode, &e);
  if (e.flag) return report(5200, "Error in getting server Mode");
  if (r == 0) return report(5204, "Error: Can't get Informix Server Mode - check your ISA configuration ");
  if (mode > 7 || mode < 0) return report(5204, "Error: Invalid Server Mode");
  if (mode == 0) return report(5201, "Server Mode Unknown");
  // Mode 7 needs no change. Modes 1 to 6 go on to entry 14, which is asked to bring the server up;
  // 1 and 6 get the offline message, 2 to 5 the intermediate one.
  if (mode == 7) return 0;
  const char *message = mode == 1 || mode == 6 ? "Mode Change Error: From Offline to Online"
                                               : "Mode Change Error: From Intermediate to Online";
  if (!need(14)) return report(5202, message);
  // Cleared so that the flag of the call before cannot be taken for a result of the next one.
  e = {};
  if (onw.onw_14(&c.record, 0, 20, &e) != 0) return report(5202, message);
  return 0;
}

int server_version(const Connection &c) {
  int numbers[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    const char *message = i == 0 ? "Error in getting Major version" : "Error in getting Minor version";
    // Entry 6 gives the major number and entry 7 the minor, so 6 + i has to stay in step with the
    // function chosen below.
    if (!need(6 + i)) return report(5206, message);
    OnwError e{};
    numbers[i] = (i == 0 ? onw.onw_6 : onw.onw_7)(&c.record, &e);
    if (e.flag) return report(5206, message);
  }
  // major + minor / 100 in decimal, below 7.24 refused.
  if (long(numbers[0]) * 100 + numbers[1] < 724) return report(5207, "Invalid Informix Version");
  return 0;
}

int expose_configuration(int option_set) {
  std::vector<std::string> lines;
  if (!inf_config_lines(&lines)) return report(5209, "Error in opening Config User-Data file");
  // Declared outside the loop on purpose: a line with fewer than seven fields keeps the kind of
  // the line before it. In the default file logtype gets its kind 1 from dbasetype this way.
  InfRecord record;
  for (const std::string &line : lines) {
    bool parsed = inf_parse_record(line, &record);
    bool offered = parsed && record.kind == "C" && record.type == "B";
    // A line that does not parse ends the hook, whatever its type. The range 1 to 6 is tested for
    // offered records alone, since the kind of the others is not used here.
    if (!parsed || (offered && (record.param_kind < 1 || record.param_kind > 6))) {
      report(5209, "Error in Parsing Config Data File record");
      return report(5209, "Error in Reading from inf_config.dat file");
    }
    if (offered && dbadmConfigParamAdd(record.name.c_str(), option_set, "", record.value.c_str(), "", "", 1,
                                       record.param_kind) != 0)
      return report(5209, "Error in Reading from inf_config.dat file");
  }
  return 0;
}

// One storage area: its parameter name, its default and limits in megabytes (create_dbspaces
// multiplies by 1024 to get kilobytes), the dbspace made for it, and the messages of the steps
// that can fail.
struct Storage {
  const char *name;
  int size, minimum, maximum;
  const char *dbspace;
  const char *expose_message, *get_message, *create_message;
};
// The order matters: create_dbspaces recognises the temporary, logical log and physical log rows
// by their positions 2, 3 and 4. A new row belongs at the end, or those positions must change too.
// The largest physical log, 1843, grows by a tenth to about 2027 and so stays under the 2047 of
// the data row.
const Storage kStorage[] = {
    {"ttvsi.dba.data", 2000, 850, 2047, "vsi_dbs", "Error in Exposing Data Storage Param", "Error getting Data storage file",
     "Error creating Data storage space"},
    {"ttvsi.dba.index", 2000, 300, 2047, "vsi_idx", "Error in Exposing Index Storage Param",
     "Error getting Index storage file", "Error creating Index storage space"},
    {"ttvsi.dba.temporary", 300, 5, 2047, "vsi_tmp", "Error in Exposing Tempdbspace Storage Param",
     "Error getting Temp storage file", "Error creating temp storage space"},
    {"ttvsi.dba.log_logic", 300, 30, 300, "vsi_log", "Error in Exposing Logical Log Storage Param",
     "Error getting Logical Log storage file", "Error creating Logical logs storage space"},
    {"ttvsi.dba.log_physi", 300, 5, 1843, "vsi_phy", "Error in Exposing Physical Log Storage Param",
     "Error getting Physical Storage file", "Error creating Physical Storage space"},
};

int validate_connect(int option_set) {
  Connection c;
  if (int r = connect_step(&c)) return r;
  // Comes before the first statement, because the SQL checks below need a server that is on-line.
  if (server_mode(c) != 0) return 1;
  Reply connected = sql(c, "sysutils", format("connect to 'sysmaster@%s'", c.server));
  if (!connected.ok()) return report(5205, connected.error);
  Reply found = sql(c, c.db, format("database sysmaster; select name from sysdatabases where name='%s'", c.db));
  if (int r = dbadmDatabaseExists(found.holds(c.db) ? 1 : 0)) return report(5017, "Error in calling dbadmDatabaseExists"), r;
  if (server_version(c) != 0) return 1;
  // The query filters on both the DBA type and the login, so finding the login in the reply shows
  // that this user has the privilege. A statement that fails and a reply without the name get
  // different messages.
  Reply dba = sql(c, "sysmaster",
                  format("select username from sysusers where usertype='D' and username='%s'", c.login));
  if (!dba.ok()) return report(5205, "Error in getting Username from SMI tables");
  if (!dba.holds(c.login)) return report(5208, "User does not have DBA privileges");
  // The parameters are offered last, after the server has passed its checks, so a refused
  // connection exposes none of them.
  if (expose_configuration(option_set) != 0) return 1;
  for (const Storage &s : kStorage)
    if (dbadmStorageParamAdd(s.name, option_set, "", s.size, s.minimum, s.maximum, 1, nullptr) != 0)
      return report(5004, s.expose_message);
  return 0;
}

int validate_conf(int) { return 1; }

// ---- ValidateInput and GenerateStorage -----------------------------------------------------------------------

int validate_input(int) {
  char server[DBADM_VALUE_SIZE] = "", infdir[DBADM_VALUE_SIZE] = "", dbloc[DBADM_VALUE_SIZE] = "",
       clloc[DBADM_VALUE_SIZE] = "";
  int r;
  if ((r = dbadmConnectParamGet(kInfsvr, server)) != 0) return report(5008, "Error in Getting Informix Server"), r;
  if ((r = dbadmConnectParamGet(kInfdir, infdir)) != 0) return report(5008, "Error in Getting Informix Path"), r;
  if ((r = dbadmConnectParamGet(kDbloc, dbloc)) != 0) return report(5008, "Error in Getting DB_LOCALE"), r;
  if ((r = dbadmConnectParamGet(kClloc, clloc)) != 0) return report(5008, "Error in Getting CLIENT_LOCALE"), r;
  // The two locales are optional, and an empty one is left out together with its comma. With both
  // set the result looks like
  // "INFORMIXDIR=/opt/ifx,INFORMIXSERVER=srv,DB_LOCALE=en_US.819,CLIENT_LOCALE=en_US.819".
  std::string text = format("INFORMIXDIR=%s,INFORMIXSERVER=%s", infdir, server);
  if (*dbloc) text += format(",%s", format("DB_LOCALE=%s", dbloc).c_str());
  if (*clloc) text += format(",%s", format("CLIENT_LOCALE=%s", clloc).c_str());
  if (dbadmDriverStringPutValue(text.c_str()) != 0) return report(5006, "Error in Putting Informix Driver string Value");
  return 0;
}

struct Extent {
  const char *table;
  int initial;
};
// The initial extent per table; the next extent is derived from it in inf_storage_text. Each row
// becomes one line of the storage file, in this order.
const Extent kExtents[] = {
    {"ttadv060", 96}, {"ttadv111", 96}, {"ttadv115", 96}, {"ttadv130", 3024}, {"ttadv140", 38832},
    {"ttadv150", 608}, {"ttadv160", 58320}, {"ttadv163", 23760}, {"ttadv200", 2928}, {"ttadv211", 720},
    {"ttadv212", 352}, {"ttadv213", 224}, {"ttadv230", 11280}, {"ttadv231", 224}, {"ttadv232", 5824},
    {"ttadv233", 8256}, {"ttadv234", 4800}, {"ttadv235", 416}, {"ttadv237", 704}, {"ttadv239", 1344},
    {"ttadv240", 2368}, {"ttadv243", 3648}, {"ttadv244", 4800}, {"ttadv260", 432}, {"ttadv300", 14640},
    {"ttadv301", 45456}, {"ttadv302", 21696}, {"ttadv303", 13888}, {"ttadv304", 1104}, {"ttadv306", 13008},
    {"ttadv308", 2640}, {"ttadv312", 1200}, {"ttadv315", 720}, {"ttadv316", 3392}, {"ttadv330", 2160},
    {"ttadv331", 6848}, {"ttadv332", 12736}, {"ttadv333", 21440}, {"ttadv334", 82880}, {"ttadv335", 17344},
    {"ttadv336", 736}, {"ttadv343", 352}, {"ttadv360", 912}, {"ttadv361", 1776}, {"ttadv365", 96},
    {"ttadv400", 2928}, {"ttadv401", 720}, {"ttadv402", 1296}, {"ttadv420", 624}, {"ttadv421", 2064},
    {"ttadv422", 14928}, {"ttadv423", 624}, {"ttadv450", 10512}, {"ttadv460", 288}, {"ttadv461", 432},
    {"ttadv470", 96}, {"ttadv700", 160}, {"ttadv701", 96}, {"ttadv705", 224}, {"ttadv706", 352},
    {"ttadv710", 416}, {"ttadv720", 96}, {"ttadv749", 96}, {"ttadv995", 16544}, {"ttadv996", 18464},
    {"ttadv999", 1680}, {"ttchm240", 96}, {"ttdsk355", 96}, {"ttdsk903", 224}, {"ttfds010", 96},
    {"ttfds020", 224}, {"ttfds021", 96}, {"ttfds030", 432}, {"ttiex185", 544}, {"ttiex186", 6176},
    {"ttiex330", 288}, {"ttpmc100", 2016}, {"ttpmc120", 8416}, {"ttpmc140", 3488}, {"ttpmc201", 1248},
    {"tttss001", 160}, {"tttxt001", 16944}, {"tttxt002", 26064}, {"tttxt010", 82992},
};
// Stops the build when a row is lost or added by accident; an intended change has to adjust the
// number as well.
static_assert(sizeof kExtents / sizeof kExtents[0] == 84);

}  // namespace

// Produces one line for indexes, one for each table in kExtents and a closing wildcard line for
// other tables. Indexes go to vsi_idx and tables to vsi_dbs, which must stay the names kStorage
// gives to create_dbspaces.
std::string inf_storage_text() {
  std::string text = format("%s:%s:%s\n", "*", "*", format("I:DBSPACE %s", "vsi_idx").c_str());
  for (const Extent &e : kExtents) {
    // Half the initial extent, but at least 128. ttadv060 with 96 would get 48 and is raised to
    // 128; ttadv130 with 3024 gets 1512.
    int next = e.initial / 2 < 128 ? 128 : e.initial / 2;
    text += format("%s:%s:%s\n", e.table, "000",
                   format("T:INITIAL %d NEXT %d DBSPACE %s", e.initial, next, "vsi_dbs").c_str());
  }
  text += format("%s:%s:%s\n", "*", "*", format("T:INITIAL 32 NEXT 128 DBSPACE %s", "vsi_dbs").c_str());
  return text;
}

namespace {

int generate_storage() {
  // The storage parameter file, written whole: a failed write leaves the file as it was.
  std::string root;
  // The short circuit keeps the directory from being made without a VSE root. An empty path then
  // carries the failure on to the write below.
  bool written = dbadm_vse_root(&root) && dbadmLibDirEnsure("informix") == 0;
  std::string path = written ? dbadm_lib_path(root, "informix", "inf_storage_param") : "";
  written = !path.empty() && dbadm_replace_file(path, inf_storage_text(), false) == 0;
  if (!written) report(5022, "Error in creating storage file");
  // The attribute is set only once the file is in place, so the document does not name a file that
  // was not written. A failed write leaves both messages, 5022 and 5004.
  if (!written || dbadmStorageFilePutValue("inf_storage_param") != 0)
    return report(5004, "Error in creating storage file attribute");
  // The first call starts the file with the table entry and the second adds the index entry, so
  // their order has to stay.
  if (dbadmParamFileWrite("T:group:0200:05", "inf_driver_param", "*") != 0 ||
      dbadmParamFileAppend("I::0200:05", "inf_driver_param", "*") != 0)
    return report(5022, "Error in creating driver_param file");
  char group[DBADM_VALUE_SIZE] = "", group_stored[DBADM_VALUE_SIZE] = "";
  if (int r = dbadmAuthParamGet(kDbgrp, group, nullptr, group_stored))
    return report(5007, "Error in getting database group user"), r;
  int failed = dbadmGroupsFileWrite(group, group_stored);
  // Cleared before the result is tested, so the stored password is wiped whether or not the groups
  // file was written. The users file below is handled the same way.
  explicit_bzero(group_stored, sizeof group_stored);
  if (failed) return report(5024, "Error in creating groups file ");
  char user[DBADM_VALUE_SIZE] = "", user_stored[DBADM_VALUE_SIZE] = "";
  if (int r = dbadmAuthParamGet(kCurUser, user, nullptr, user_stored))
    return report(5007, "Error in getting current user"), r;
  failed = dbadmUsersFileWrite(user, user, user_stored, group);
  explicit_bzero(user_stored, sizeof user_stored);
  if (failed) return report(5024, "Error in creating groups file ");
  return 0;
}

// ---- DatabaseAdd -----------------------------------------------------------------------------------------------

// Step 3: the installer's configuration values; the tape devices set on the server when changed.
int apply_configuration(const Connection &c, std::string *database_type, std::string *log_mode) {
  std::vector<std::string> lines;
  if (!inf_config_lines(&lines)) return report(5209, "Error in opening Config User-Data file");
  // Shared by all lines, as in expose_configuration, so that short lines inherit the kind.
  InfRecord record;
  for (const std::string &line : lines) {
    if (!inf_parse_record(line, &record)) return report(5209, "Error in Parsing Config Data File record");
    if (record.kind != "C" || record.type != "B") continue;
    char value[DBADM_VALUE_SIZE] = "", current[DBADM_VALUE_SIZE] = "", deflt[DBADM_VALUE_SIZE] = "",
         minimum[DBADM_VALUE_SIZE] = "", maximum[DBADM_VALUE_SIZE] = "";
    if (dbadmConfigParamGet(record.name.c_str(), value, current, deflt, minimum, maximum) != 0)
      return report(5009, "Error in getting config param value");
    // Just the two tape devices have an onconfig name. The other offered values are not sent to
    // the server here; they decide how the database is created.
    const char *onconfig = record.name == "ttvsi.inf.tapedev"    ? "TAPEDEV"
                           : record.name == "ttvsi.inf.ltapedev" ? "LTAPEDEV"
                                                                 : nullptr;
    if (onconfig && std::strcmp(value, current) != 0) {
      OnwError e{};
      // need runs first, so the entry is not called when it is not available. The comma drops the
      // return value and lets the error flag decide; the calls below use the same form.
      if (!need(18) || (onw.onw_18(&c.record, onconfig, value, &e), e.flag))
        return report(5210, "Error in Adding onconfig Param");
    }
    // FALSE selects an ANSI database, and another value leaves the type empty. For the log type
    // FALSE means unbuffered, and another value means buffered.
    if (record.name == "ttvsi.inf.dbasetype") *database_type = std::strcmp(value, "FALSE") == 0 ? "ANSI" : "";
    if (record.name == "ttvsi.inf.logtype") *log_mode = std::strcmp(value, "FALSE") == 0 ? "UNBUFFERED" : "BUFFERED";
    // Repeated for each offered record, so ANSI wins whichever of the two settings comes first.
    // With dbasetype FALSE and logtype TRUE the mode is briefly BUFFERED and then UNBUFFERED
    // again.
    if (*database_type == "ANSI") *log_mode = "UNBUFFERED";
  }
  return 0;
}

// Step 4: every onconfig record set to its default.
int apply_onconfig(const Connection &c) {
  std::vector<std::string> lines;
  if (!inf_config_lines(&lines)) return report(5209, "Error in opening Config User-Data file");
  InfRecord record;
  for (const std::string &line : lines) {
    if (!inf_parse_record(line, &record)) return report(5209, "Error in Parsing Config Data File record");
    // Type A records are set straight from the file, without asking the installer:
    // "C|LOGSMAX|100|A|7|31|3|" sets LOGSMAX to 100. Type B belongs to apply_configuration.
    if (record.type != "A") continue;
    OnwError e{};
    if (!need(18) || (onw.onw_18(&c.record, record.name.c_str(), record.value.c_str(), &e), e.flag))
      return report(5210, "Error in Changing onconfig Param");
  }
  return 0;
}

// Step 5: the five dbspaces; the kilobytes of the logical and the physical log kept.
int create_dbspaces(const Connection &c, long *logical, long *physical) {
  for (const Storage &s : kStorage) {
    char path[DBADM_VALUE_SIZE] = "", raw[DBADM_VALUE_SIZE] = "";
    int size = 0, is_protected = 0;
    if (dbadmStorageParamGet(s.name, 0, path, &size, &is_protected, raw) != 0) return report(5010, s.get_message);
    // The path comes from the action file and is handed to the server library, so anything but an
    // absolute path without quotes ends the step before a dbspace is made from it.
    if (!setup_is_path(path)) {
      report(5010, s.get_message);
      log_record(format("The storage file '%s' of %s is not an absolute path without quotes", path, s.name));
      return 1;
    }
    // Megabytes to kilobytes: 2000 becomes 2048000. At the largest limit, 2047, the result is
    // 2096128, which still fits the int passed below.
    long k = long(size) * 1024;
    // The two log spaces are made a tenth larger than asked for; the other three get exactly the
    // requested size.
    bool log = &s == &kStorage[3] || &s == &kStorage[4];
    long kilobytes = log ? inf_log_dbspace_kilobytes(k) : k;
    // Keeps the size asked for, without the added tenth, so the logs that move_logs creates leave
    // that tenth of the dbspace free.
    if (&s == &kStorage[3]) *logical = k;
    if (&s == &kStorage[4]) *physical = kilobytes;
    if (!need(22)) return report(5211, s.create_message);
    OnwError e{};
    // The argument that is 1 for the third row and 0 for the others marks the temporary dbspace.
    onw.onw_22(&c.record, s.dbspace, path, int(kilobytes), 0, 0, 0, &s == &kStorage[2] ? 1 : 0, 1, 0, &e);
    // A dbspace that already exists is accepted, so a run repeated after a later failure gets past
    // this step. The match depends on the exact wording of the library's text.
    if (e.flag && !(e.text && std::strstr(e.text, "Space already exists."))) return report(5211, s.create_message);
  }
  return 0;
}

bool log_info(const Connection &c, OnwLogInfo *info) {
  *info = {};
  OnwError e{};
  // False when the entry is not available or the error flag is set; in the first case info stays
  // zeroed.
  return need(30) && (onw.onw_30(&c.record, info, &e), !e.flag);
}

// Steps 6 to 8: quiescent mode, the physical log moved, the logical logs added, the old ones dropped.
int move_logs(const Connection &c, long logical, long physical) {
  // The order carries the work: quiescent mode first, then the physical log, then new logical
  // logs, and the old ones are dropped only after their replacements exist. vsi_phy and vsi_log
  // must have been made by create_dbspaces.
  OnwError e{};
  if (!need(15) || (onw.onw_15(&c.record, 0, 20, 0, &e), e.flag))
    return report(5212, "Error in starting server in quiscent mode");
  e = {};
  if (!need(26) || (onw.onw_26(&c.record, "vsi_phy", int(physical), 300, &e), e.flag))
    return report(5213, "Error in moving physical log from rootdbs to specified DBSPACE");
  OnwLogInfo info;
  if (!log_info(c, &info)) return report(5216, "Error getting Log info");
  // One log per 10240 kilobytes, at least three. 300 MB gives 307200 / 10240 = 30 logs; the 30 MB
  // minimum gives exactly 3, and anything smaller is raised to 3.
  long logs = logical / 10240 < 3 ? 3 : logical / 10240;
  for (long i = 0; i < logs; i++) {
    e = {};
    if (!need(27) || (onw.onw_27(&c.record, "vsi_log", 10240, &e), e.flag))
      return report(5214, "Error in adding Logical Log");
  }
  e = {};
  if (!need(29) || (onw.onw_29(&c.record, &e), e.flag)) return report(5215, "Error in releasing old logical logs");
  // Read again because the steps above have changed the logs; the drop loop needs the present
  // first, current and count.
  if (!log_info(c, &info)) return report(5216, "Error getting Log info");
  // Looks at no more than the first three logs, or fewer when the count is smaller.
  for (int j = 0; j < (info.count < 3 ? info.count : 3); j++) {
    // The log in use is left alone. With first 1 and current 2, logs 1 and 3 are dropped.
    if (info.first + j == info.current) continue;
    e = {};
    if (!need(28) || (onw.onw_28(&c.record, info.first + j, &e), e.flag)) return report(5217, "Error dropping Logs");
  }
  return 0;
}

// Steps 9 and 10: the restart, then the wait until the server answers without "27002" (one try a
// second, up to the setting onw_online_wait).
int restart(const Connection &c) {
  OnwError e{};
  // Fully down before it comes up again: if the shutdown fails, no start is attempted.
  if (!need(17) || onw.onw_17(&c.record, 120, &e) != 0) return report(5202, "Error in bringing server to Offline mode");
  e = {};
  if (!need(14) || (onw.onw_14(&c.record, 0, 120, &e), e.flag))
    return report(5202, "Error in bringing server to On-Line mode");
  int bound = onw_online_wait();
  // The server is asked before the bound is tested, so a bound of 0 still gives one try. A bound
  // of 10 gives up to 11 tries with 10 pauses between them.
  for (int waited = 0;; waited++) {
    Reply r = sql(c, "sysmaster", "select * from sysusers");
    // The library entry is not available, and waiting would not change that, so the loop ends at
    // once.
    if (!r.ran) return report(5202, "Error in bringing server to On-Line mode");
    if (!r.holds("27002")) return 0;
    if (waited >= bound) {
      log_record(format("The server did not come on-line within %d seconds", bound));
      return report(5202, "Error in bringing server to On-Line mode");
    }
    sleep(1);
  }
}

int system_table_extents(const Connection &c) {
  // The mere presence of the variable skips the step, even with an empty value; the result then
  // counts as success.
  if (std::getenv("DISABLE_ALTER_SYSTABLES")) return 0;
  const std::pair<const char *, int> tables[] = {{"syscoldepend", 5856}, {"syscolumns", 6720},
                                                 {"sysconstraints", 26528}, {"sysdistrib", 6944},
                                                 {"sysfragments", 4352}, {"sysindices", 17600},
                                                 {"sysobjstate", 23328}, {"systabauth", 2720},
                                                 {"systables", 1472}};
  std::string statement;
  // Joins the nine changes with ';' into one text, "ALTER TABLE syscoldepend MODIFY NEXT SIZE
  // 5856;ALTER TABLE syscolumns ...", sent in a single call. One failure is therefore reported for
  // the whole batch.
  for (const auto &[table, size] : tables)
    statement += (statement.empty() ? "" : ";") + format("ALTER TABLE %s MODIFY NEXT SIZE %d", table, size);
  Reply r = sql(c, c.db, statement);
  // Entry 3 receives the reply text, also after a failed statement. Its absence is logged but does
  // not fail the step; the reply alone decides.
  if (r.ran && need(3)) onw.onw_3(r.text.c_str());
  if (!r.ok()) return report(5205, "Error in alter systables");
  return 0;
}

int database_add() {
  char exists[DBADM_VALUE_SIZE] = "", user[DBADM_VALUE_SIZE] = "";
  if (dbadmAttributeGet("DATABASE_EXISTS", exists) != 0) return report(5018, "Error in getting DB_EXISTS param");
  if (int r = dbadmAuthParamGet(kCurUser, user, nullptr, nullptr)) return report(5007, "Error in getting current user"), r;
  // Checked because the user name is placed in the grant statements at the end.
  if (!checked(user, kCurUser, 5007, "Error in getting current user")) return 1;
  Connection c;
  if (int r = connect_step(&c)) return r;
  // TRUE keeps the existing database and goes straight to the role and grants. Otherwise the
  // server is reconfigured first, then FALSE creates the database, and DROP removes the old one
  // before creating it anew.
  if (std::strcmp(exists, "TRUE") != 0) {
    std::string database_type, log_mode;
    long logical = 0, physical = 0;
    // The || chain runs the steps in order and stops at the first failure. Each builds on those
    // before it: the logs move into dbspaces made earlier, and the restart comes after the
    // configuration changes. Nothing already done is undone.
    if (apply_configuration(c, &database_type, &log_mode) != 0 || apply_onconfig(c) != 0 ||
        create_dbspaces(c, &logical, &physical) != 0 || move_logs(c, logical, physical) != 0 || restart(c) != 0)
      return 1;
    bool drop = std::strcmp(exists, "DROP") == 0;
    if (drop && !sql(c, c.db, format("DROP DATABASE '%s'", c.db)).ok()) return report(5205, "Error in Dropping database");
    if (drop || std::strcmp(exists, "FALSE") == 0) {
      // ANSI is tested first and overrides the log mode. A log mode that is empty, because the
      // file had no such record, falls through to plain WITH LOG.
      const char *mode = database_type == "ANSI" ? "WITH LOG MODE ANSI" : log_mode == "BUFFERED" ? "WITH BUFFERED LOG"
                                                                                                  : "WITH LOG";
      // Sent through sysmaster because the new database does not exist yet; the later statements
      // run inside it.
      if (!sql(c, "sysmaster", format("CREATE DATABASE '%s' IN %s %s", c.db, "vsi_dbs", mode)).ok())
        return report(5205, "Error in Creating Database");
      if (system_table_extents(c) != 0) return 1;
    }
  }
  // The role must exist before it is granted, so the order is fixed. For database "vesk" and user
  // "u1" the role is "veskr", and the third statement reads "grant 'veskr' to 'u1';".
  const std::pair<std::string, const char *> grants[] = {
      {format("create role '%sr';", c.db), "Error in Creating Role"},
      {format("grant dba to '%s';", c.db), "Error in granting dba  to the group user"},
      {format("grant '%sr' to '%s';", c.db, user), "Error in granting role to user"},
      {format("grant connect to '%s';", user), "Error in granting connect to user "},
      {format("grant resource to '%s';", user), "Error in granting resource to user "},
  };
  for (const auto &[statement, message] : grants)
    if (!sql(c, c.db, statement).ok()) return report(5205, message);
  // Stored last, so a run that failed on the server does not add these resources.
  if (dbadmResourcePut("01", "dbsinit") != 0 || dbadmResourcePut("0", "lock_retry") != 0 ||
      dbadmResourcePut("60", "infenv_lock_timeout") != 0)
    return report(5019, "Error in adding resource");
  return 0;
}

// ---- DatabaseRemove and the rest ------------------------------------------------------------------------------

int database_remove() {
  Connection c;
  if (int r = connect_step(&c)) return r;
  // Confirms that the database can be reached before the drop; otherwise the library's own error
  // text is reported.
  Reply connected = sql(c, "sysmaster", format("connect to '%s@%s'", c.db, c.server));
  if (!connected.ok()) return report(5205, connected.error);
  // Sent through sysmaster, not through the database being removed. Success is read from the
  // reply's wording instead of the error flag, so it depends on the exact text "Database
  // dropped.".
  if (sql(c, "sysmaster", format("drop database '%s'", c.db)).holds("Database dropped.")) return 0;
  return report(5205, "Error in dropping database");
}

int initialize() {
  // An unusable library is printed but does not fail the run here; hooks that need the server
  // report it when they ask for an entry.
  std::string why;
  if (onw_ready(1, &why))
    onw.onw_1(1);
  else
    std::printf("%s\n", why.c_str());
  return 0;
}

int nothing() { return 0; }

// Filled by position, so the entries must keep the order in which DbadmProgram declares them.
// Several hooks share a signature, and the compiler would not notice if two of them were swapped.
const DbadmProgram kProgram = {"informix",        "inf",           initialize,     discovery,
                               validate_connect,  validate_conf,   validate_input, generate_storage,
                               database_add,      database_remove, nothing,        nothing};

}  // namespace

const DbadmProgram &inf_program() { return kProgram; }
