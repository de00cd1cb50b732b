// What the files of setup/msql/ share: the T-SQL text of each operation (pure functions, one per
// operation; a text holding a name is empty when the name is refused), the reader of the answers
// to a server-list broadcast, and the name rules of the hooks.
#pragma once
#include <string>
#include <vector>

#include "setup/msql/msql_admin.h"

namespace msql_sql {

// A name that may stand in brackets: 1 to 30 letters, digits or '_'.
bool NameValid(const std::string &name);
// An N'' literal of any text, quotes doubled.
std::string Literal(const std::string &text);

// Statements with '?' for the bound values, in the order the comments give.
std::string ServerFacts();                           // @@VERSION, product version, collation
std::string DataFile();                              // master's first file
std::string ShowAdvanced();                          // @configname, @configvalue
std::string Reconfigure();
std::string DatabaseExists();                        // name
std::string DatabaseCreate(const std::string &name, const MsqlFileLayout &layout);
std::string DatabaseDrop(const std::string &name);
std::string OwnerGet();                              // database
std::string OwnerSet(const std::string &database);   // login
std::string LoginExists();                           // login
std::string LoginAdd();                              // login, password, default database
std::string LoginDrop();                             // login
std::string GroupExists(const std::string &database);  // group
std::string GroupAdd(const std::string &database);     // group
// The grant of a privilege mask (128 CREATE TABLE, 1024 CREATE PROCEDURE) to the group.
std::string GroupGrant(const std::string &database, const std::string &group, int mask);
std::string UserExists(const std::string &database);   // user
std::string UserAdd(const std::string &database);      // login, user, group
std::string TruncateLogGet();                          // database
std::string DatabaseOption();                          // database, option name, "true"/"false"

inline constexpr const char *kTruncateLogOption = "trunc. log on chkpt.";
inline constexpr const char *kLoadOption = "select into/bulkcopy";

// The directory of a file path: the text before its last backslash (the whole path without one).
std::string DirectoryOf(const std::string &path);
// The sort order name of a collation: "binary sort" for a binary one (ending "_BIN" or "_BIN2"),
// else the collation's name.
std::string SortOrderOf(const std::string &collation);
// Major and minor version of a product version "8.00.2039" (false when it is not one).
bool ParseProductVersion(const std::string &text, long *major, long *minor);
// The digits after "8.00." or else "9.00." in a version text, at most 8; false when neither.
bool VersionDigits(const std::string &text, std::string *digits);

}  // namespace msql_sql

namespace msql_browse {

// The server names of one answer to the broadcast (byte 5, a little-endian length, then
// "ServerName;H;InstanceName;I;...;;" records): "H" for the default instance, else "H\I".
// False when the answer is not one; names of 128 bytes or more, or holding control characters,
// are refused with it.
bool ParseReply(const unsigned char *data, size_t size, std::vector<std::string> *names);
// Broadcasts the request to `address` ("a.b.c.d" or "a.b.c.d:port", port 1434 by default) and
// gathers the names answered within `wait_ms`; false with the reason when nothing could be sent.
bool Browse(const std::string &address, int wait_ms, std::vector<std::string> *names, std::string *error);
// A list of msqlListServers from names (duplicates dropped): null when there are none.
char *MakeList(const std::vector<std::string> &names);

}  // namespace msql_browse

namespace msql_hooks {

// The names the hooks put into statements, checked before any statement: the group (also the
// database and its login; "vesk" and upper case refused with their own texts; at most 29, since
// its group adds a "g") and the user. The failing text, or empty when both are fine.
std::string CheckNames(const std::string &group, const std::string &user);

}  // namespace msql_hooks
