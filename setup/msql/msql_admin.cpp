// The administration layer of setup/msql/msql_admin.h over one ODBC connection through FreeTDS:
// the connection and the server facts read at connection, each operation one or two statements
// of setup/msql/msql_sql.cpp, the last error and the reports to the log.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/al_res.h"
#include "setup/msql/msql_int.h"

namespace {

using odbc_link::Value;

// Passed to the log with every report as the source name, next to the line number that the
// reporting function supplies.
constexpr const char *kSource = "..\\MSQL\\msqladm.cpp";
constexpr int kLoginTimeout = 10;     // seconds
constexpr int kBrowseWaitMs = 2000;   // how long the answers to a server-list broadcast are read

// Only DMOErrorHandler and msqlReport write it, and a later success does not clear it, so its
// contents mean something only right after a failure.
struct LastError {
  std::string source, description;
  long number = 0;
};

// State of the one process-wide connection. The strings and numbers below are facts read once at
// connect and hold only while connected is true; msqlDisconnect resets them together.
struct Connection {
  odbc_link::Link link;
  bool connected = false;
  std::string login;  // the password is not kept
  // Windows paths derived from the path of the data file; all three stay empty when that path
  // could not be read.
  std::string root, data_root, binn;
  std::string version, collation;
  // Both are 0 when not connected or when the product version could not be parsed.
  long major = 0, minor = 0;
};

Connection &conn() {
  static Connection c;
  return c;
}
LastError &last() {
  static LastError e;
  return e;
}

// Filled through the resource table below, which is registered on the first call of
// msqlListServers; until then it is an empty string.
char g_browse_address[64];
AlResource g_resources[] = {
    {"msql_browse_address", g_browse_address, AL_RES_CHARARR | AL_RES_ENV, int32_t(sizeof g_browse_address),
     "255.255.255.255", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// The text goes through "%s", so a percent sign in a server message is printed and not taken as a
// format.
void Report(int line, const std::string &text) {
  Log_mesg(kSource, line, log_progname(), 0, "%s", text.c_str());
}

// The size includes the terminating zero, and longer text is cut: a size of 9 keeps 8 characters.
// The buffer must really have that many bytes, as the public functions pass fixed sizes and cannot
// check the caller's.
void Copy(char *buffer, size_t size, const std::string &text) {
  std::snprintf(buffer, size, "%s", text.c_str());
}

// The checks every operation begins with: connected, and its text built (a name not refused).
int Ready(const char *operation, const std::string &sql, const char *name) {
  // An empty statement is how the text builders say that they refused a name. This is tested
  // before the connection, so a bad name is reported as such even when not connected.
  if (sql.empty()) return msqlReport("%s: the name '%s' is not allowed", operation, name ? name : "");
  if (!conn().connected) return msqlReport("%s: not connected", operation);
  return 0;
}

// For statements whose rows are not needed. A failure leaves the server's diagnostic as the last
// error.
int Run(const char *operation, const std::string &sql, const std::vector<Value> &parameters, const char *name) {
  if (Ready(operation, sql, name)) return 1;
  if (!conn().link.Execute(sql, parameters)) return DMOErrorHandler(1, &conn().link.LastError());
  return 0;
}

// A one-value query: 0 with the value (none when no row), 1 on failure.
int Query(const char *operation, const std::string &sql, const std::vector<Value> &parameters, const char *name,
          Value *value) {
  if (Ready(operation, sql, name)) return 1;
  if (!conn().link.QueryValue(sql, parameters, value)) return DMOErrorHandler(1, &conn().link.LastError());
  return 0;
}

// The object is bound as the query's parameter, while name serves only the message about a refused
// name. The answer 1 covers both "does not exist" and "could not ask"; with report set, the second
// case also leaves a last error and a log record.
int Exists(const char *operation, const std::string &sql, const char *object, const char *name, bool report) {
  Value v;
  // The quiet way does not go through Ready or Query, so an earlier last error stays as it was.
  if (!report) {
    if (!conn().connected || sql.empty()) return 1;
    return conn().link.QueryValue(sql, {Value(object ? object : "")}, &v) && v ? 0 : 1;
  }
  if (Query(operation, sql, {Value(object ? object : "")}, name, &v)) return 1;
  return v ? 0 : 1;
}

// The option value is sent as the text "true" or "false"; any non-zero on counts as true.
int SetOption(const char *operation, const char *database, const char *option, int on) {
  return Run(operation, msql_sql::DatabaseOption(), {Value(database ? database : ""), Value(option), Value(on ? "true" : "false")},
             database);
}

}  // namespace

// ---- Connection and server facts ----------------------------------------------------------------

int msqlComInit() { return 0; }

int msqlServerConnect(const char *server, const char *login, const char *password) {
  // Ends an earlier connection first, so that facts of the former server cannot remain beside
  // those of the new one.
  msqlDisconnect();
  Connection &c = conn();
  std::string host = server ? server : "";
  // rfind at position 0 is a test for a prefix, and substr(7) keeps what follows it: "(local)\ONE"
  // becomes "localhost\ONE" and "(local),1500" becomes "localhost,1500". Only these two spellings
  // are recognised.
  if (host.rfind("(local)", 0) == 0 || host.rfind("(LOCAL)", 0) == 0) host = "localhost" + host.substr(7);
  std::vector<odbc_link::Attribute> attributes = {
      {"DRIVER", "FreeTDS"}, {"SERVER", host}, {"UID", login ? login : ""}, {"PWD", password ? password : ""}};
  if (!c.link.Connect(attributes, kLoginTimeout)) return DMOErrorHandler(1, &c.link.LastError());
  c.connected = true;
  c.login = login ? login : "";
  // The advanced options shown, as the administration objects leave them; not needed further.
  if (c.link.Execute(msql_sql::ShowAdvanced(), {Value("show advanced options"), Value("1")}))
    c.link.Execute(msql_sql::Reconfigure());
  // One row of three columns is required: the version text, the product version and the collation.
  // Without it the connection is given up, since later checks rest on these facts.
  std::vector<Value> row;
  if (!c.link.Execute(msql_sql::ServerFacts()) || !c.link.Fetch(&row) || row.size() != 3) {
    // The diagnostic belongs to the link, so it is copied to the last error before msqlDisconnect
    // works on that same link.
    DMOErrorHandler(1, &c.link.LastError());
    msqlDisconnect();
    return 1;
  }
  c.version = row[0].value_or("");
  c.collation = row[2].value_or("");
  // A version that cannot be parsed does not fail the connection. It leaves 0 and 0, which
  // msqlValidateConnect later refuses because the major version is below 8.
  if (!msql_sql::ParseProductVersion(row[1].value_or(""), &c.major, &c.minor)) c.major = c.minor = 0;
  Value file;
  // The directories are optional: when the query fails or gives no value the connection still
  // succeeds and the paths stay empty.
  if (c.link.QueryValue(msql_sql::DataFile(), {}, &file) && file) {
    c.data_root = msql_sql::DirectoryOf(*file);
    c.root = msql_sql::DirectoryOf(c.data_root);
    c.binn = c.root + "\\Binn";
  }
  return 0;
}

// Also called with nothing connected, as before a first connection or a second time at the end of
// a hook. The last error is not touched, so it can still be read afterwards.
void msqlDisconnect() {
  Connection &c = conn();
  c.link.Disconnect();
  c.connected = false;
  c.login.clear(), c.root.clear(), c.data_root.clear(), c.binn.clear(), c.version.clear(), c.collation.clear();
  c.major = c.minor = 0;
}

// Answers 1 and leaves the buffer alone when not connected or when the version text has no such
// digits.
int msqlVersionDigits(char *buffer) {
  std::string digits;
  if (!conn().connected || !msql_sql::VersionDigits(conn().version, &digits)) return 1;
  Copy(buffer, 9, digits);
  return 0;
}

long msqlVersionMajor() { return conn().major; }
long msqlVersionMinor() { return conn().minor; }

int msqlSortOrderName(char *buffer) {
  if (!conn().connected || conn().collation.empty()) return 1;
  Copy(buffer, 128, msql_sql::SortOrderOf(conn().collation));
  return 0;
}

// The answer 1 means "not known to be binary": it is also given without a connection, for a major
// version below 8 and when the collation is empty.
int msqlIsBinarySort() {
  char name[128] = "";
  if (!conn().connected || conn().major < 8 || msqlSortOrderName(name)) return 1;
  return std::strcmp(name, "binary sort") == 0 ? 0 : 1;
}

// Answers 0 even when no data directory is known; the buffer is then an empty string.
int msqlDataRoot(char *buffer) {
  Copy(buffer, 1024, conn().data_root);
  return 0;
}

char *msqlListInstances() { return nullptr; }

char *msqlListServers() {
  static bool added = false;
  // Registers the resource once. After a failure added stays false, so the next call tries again.
  if (!added) added = al_add_resources(g_resources) >= 0;
  std::vector<std::string> names;
  std::string error;
  // Null has two meanings for the caller: the broadcast failed, which is reported here, or no
  // usable name came back, which is not.
  if (!msql_browse::Browse(g_browse_address, kBrowseWaitMs, &names, &error)) {
    msqlReport("ListAvailableSQLServers failed: %s", error.c_str());
    return nullptr;
  }
  return msql_browse::MakeList(names);
}

// Matches the calloc in MakeList; a null list is allowed.
void msqlListFree(char *list) { std::free(list); }

// ---- Databases, logins, groups and users ------------------------------------------------------------

int msqlDatabaseGet(const char *name, int report) {
  return Exists("msqlDatabaseGet", msql_sql::DatabaseExists(), name, name, report != 0);
}

int msqlDatabaseExists(const char *name) { return msqlDatabaseGet(name, 0); }

int msqlDatabaseCreate(const char *name, const MsqlFileLayout *layout) {
  // The layout must not be null. When setting the option fails the answer is 1 although the
  // database has been created.
  if (Run("msqlDatabaseCreate", msql_sql::DatabaseCreate(name ? name : "", *layout), {}, name)) return 1;
  return msqlTruncateLogSet(name, 1);
}

int msqlDatabaseDrop(const char *name) {
  return Run("msqlDatabaseDrop", msql_sql::DatabaseDrop(name ? name : ""), {}, name);
}

int msqlDatabaseOwnerGet(const char *name, char *buffer) {
  Value v;
  if (Query("msqlDatabaseOwnerGet", msql_sql::OwnerGet(), {Value(name ? name : "")}, name, &v)) return 1;
  // The query itself succeeded here but returned no value, so there is no diagnostic and the
  // reason is written by hand.
  if (!v) return msqlReport("msqlDatabaseOwnerGet: no owner of database %s", name ? name : "");
  Copy(buffer, 129, *v);
  return 0;
}

int msqlDatabaseOwnerSet(const char *name, const char *login) {
  return Run("msqlDatabaseOwnerSet", msql_sql::OwnerSet(name ? name : ""), {Value(login ? login : "")}, name);
}

int msqlLoginExists(const char *name) {
  return Exists("msqlLoginExists", msql_sql::LoginExists(), name, name, false);
}

int msqlLoginAdd(const char *password, const char *name, const char *default_database) {
  // A null or empty name is bound as no value at all, not as an empty string.
  Value db = default_database && *default_database ? Value(default_database) : Value();
  return Run("msqlLoginAdd", msql_sql::LoginAdd(), {Value(name ? name : ""), Value(password ? password : ""), db},
             name);
}

int msqlLoginDrop(const char *name) {
  return Run("msqlLoginDrop", msql_sql::LoginDrop(), {Value(name ? name : "")}, name);
}

int msqlGroupExists(const char *database, const char *group) {
  // The database name is part of the statement text and the group is bound, so the database is the
  // name reported when the text is refused.
  return Exists("msqlGroupExists", msql_sql::GroupExists(database ? database : ""), group, database, false);
}

int msqlGroupAdd(const char *group, const char *database) {
  std::string db = database ? database : "", g = group ? group : "";
  // The group must exist before anything can be granted to it. If a grant fails, the group remains
  // and the answer is 1.
  if (Run("msqlGroupAdd", msql_sql::GroupAdd(db), {Value(g)}, database)) return 1;
  for (int mask : {128, 1024})
    if (Run("msqlGroupAdd", msql_sql::GroupGrant(db, g, mask), {}, group)) return 1;
  return 0;
}

int msqlUserExists(const char *database, const char *user) {
  return Exists("msqlUserExists", msql_sql::UserExists(database ? database : ""), user, database, false);
}

int msqlUserAdd(const char *group, const char *database, const char *user, const char *login) {
  // Without a user name of its own, the user gets the name of the login.
  const char *name = user && *user ? user : login;
  return Run("msqlUserAdd", msql_sql::UserAdd(database ? database : ""),
             {Value(login ? login : ""), Value(name ? name : ""), Value(group ? group : "")}, database);
}

int msqlTruncateLogGet(const char *database, int *on) {
  Value v;
  if (Query("msqlTruncateLogGet", msql_sql::TruncateLogGet(), {Value(database ? database : "")}, database, &v))
    return 1;
  // No value means that the database was not found; the output is written only on success.
  if (!v) return msqlReport("msqlTruncateLogGet: no database %s", database ? database : "");
  *on = *v == "1";
  return 0;
}

int msqlTruncateLogSet(const char *database, int on) {
  return SetOption("msqlTruncateLogSet", database, msql_sql::kTruncateLogOption, on);
}

int msqlLoadOptionSet(const char *database, int on) {
  return SetOption("msqlLoadOptionSet", database, msql_sql::kLoadOption, on);
}

// The buffers need 1025, 1025 and 32 bytes. Reading does not clear the error.
int msqlLastError(char *source, char *description, char *number) {
  Copy(source, 1025, last().source);
  Copy(description, 1025, last().description);
  Copy(number, 32, std::to_string(last().number));
  return 0;
}

// ---- Errors and reports ---------------------------------------------------------------------------------

int DMOErrorHandler(long result, const odbc_link::Diagnostic *error) {
  // Without a diagnostic the last error keeps its former contents and only the log gets a record.
  // A result of 65537 is shown as 1, its low 16 bits.
  if (!error || error->text.empty()) {
    char text[64];
    std::snprintf(text, sizeof text, "DMOErrorHandler(): Error %d", int(result & 0xffff));
    Report(__LINE__, text);
    return 1;
  }
  LastError &e = last();
  e.source = "SQLSTATE " + error->state;
  e.description = error->text;
  e.number = error->native;
  char text[2200];
  std::snprintf(text, sizeof text, "%s returned error %ld: %s", e.source.c_str(), e.number, e.description.c_str());
  Report(__LINE__, text);
  return 1;
}

// The message goes into the source field and the program name into the description, so a caller
// that prints the three fields in order shows the message first. Answering 1 lets callers report
// and fail in one return statement.
int msqlReport(const char *format, ...) {
  char text[1025];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  LastError &e = last();
  e.source = text;
  e.description = log_progname();
  e.number = 0;
  Report(__LINE__, text);
  return 1;
}
