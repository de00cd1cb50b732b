// msqladm: mssetup's administration layer of SQL Server. One process-wide connection to one
// server (T-SQL over TDS through unixODBC and FreeTDS's driver), a small set of operations on
// databases, files, logins, groups and users, two database options, and the last error. The
// hooks use only these operations. Functions answer 0 for success (an existence check: 0 when
// it exists) and 1 for failure; a failure leaves its reason as the last error and in the log.
// Names reaching a statement are checked (letters, digits and '_', at most 30) and quoted with
// brackets; every other value is bound or, for file paths, an N'' literal with quotes doubled.
#pragma once
#include "setup/odbc_link.h"

// ---- Connection and server facts ----------------------------------------------------------------

int msqlComInit();  // nothing to initialise here: answers 0
// Connects with a login time-out of 10 s; "(local)" is this host, "host,port" a port,
// "host\instance" an instance. The password goes only into the connection string, cleared after.
int msqlServerConnect(const char *server, const char *login, const char *password);
void msqlDisconnect();
// The connect parameter "ttvsi.msql.server"; empty or "." gives "(local)". DBADM_VALUE_SIZE bytes.
int msqlServerName(char *buffer);
// The digits after "8.00." or "9.00." of the version text (at most 8; buffer of 9 bytes or more).
int msqlVersionDigits(char *buffer);
long msqlVersionMajor();
long msqlVersionMinor();
int msqlSortOrderName(char *buffer);  // up to 128 bytes
int msqlIsBinarySort();               // 0 for the sort order "binary sort"
int msqlDataRoot(char *buffer);       // up to 1024 bytes

// Lists of server names: 128-byte cells ended by an empty one; null when none was found.
inline constexpr int MSQL_LIST_CELL = 128;
char *msqlListInstances();  // none on this platform
char *msqlListServers();    // the answers to a UDP 1434 broadcast (resource msql_browse_address)
void msqlListFree(char *list);

// ---- Databases, logins, groups and users ------------------------------------------------------------

// The files of a new database: logical names, physical paths and sizes in megabytes.
struct MsqlFileLayout {
  const char *data_name;
  const char *data_path;
  int data_size;
  const char *log_name;
  const char *log_path;
  int log_size;
  int autogrow;  // 0: both files without growth
};

int msqlDatabaseGet(const char *name, int report);  // 0 when it exists; failures reported when `report`
int msqlDatabaseExists(const char *name);
int msqlDatabaseCreate(const char *name, const MsqlFileLayout *layout);  // leaves truncate log on
int msqlDatabaseDrop(const char *name);
int msqlDatabaseOwnerGet(const char *name, char *buffer);  // up to 129 bytes
int msqlDatabaseOwnerSet(const char *name, const char *login);
int msqlLoginExists(const char *name);
int msqlLoginAdd(const char *password, const char *name, const char *default_database);
int msqlLoginDrop(const char *name);
int msqlGroupExists(const char *database, const char *group);
int msqlGroupAdd(const char *group, const char *database);  // with CREATE TABLE and CREATE PROCEDURE
int msqlUserExists(const char *database, const char *user);
int msqlUserAdd(const char *group, const char *database, const char *user, const char *login);
int msqlTruncateLogGet(const char *database, int *on);
int msqlTruncateLogSet(const char *database, int on);
int msqlLoadOptionSet(const char *database, int on);  // "select into/bulkcopy"
// The last error: source and description (up to 1025 bytes each) and the number in decimal.
int msqlLastError(char *source, char *description, char *number);

// ---- Errors and reports ---------------------------------------------------------------------------------

// Keeps a failed statement's diagnostic as the last error and reports it; without one (null or
// empty), reports "DMOErrorHandler(): Error %d" with the result's low 16 bits. Answers 1.
int DMOErrorHandler(long result, const odbc_link::Diagnostic *error);
// Formats into the last error's source (at most 1024 characters), sets the description to the
// program name and the number to 0, and reports the text. Answers 1.
int msqlReport(const char *format, ...) __attribute__((format(printf, 1, 2)));
