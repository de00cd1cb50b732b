// The T-SQL of every operation of the administration layer, and the name rules of the hooks.
// Names stand in brackets only once checked; values travel bound ('?'); file paths and logical
// names are N'' literals with quotes doubled. Object lookups read the catalogue of SQL Server
// 2000 (master.dbo.sysdatabases, syslogins, and sysusers of the database), which 2005 keeps.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "setup/msql/msql_int.h"

namespace msql_sql {

// Both ']' and the single quote are outside the accepted set, so a passing name needs no escaping
// in brackets or in a literal. The builders below rely on that and return an empty text for any
// other name. The cast to unsigned char matters because isalnum is undefined for negative char
// values.
bool NameValid(const std::string &name) {
  if (name.empty() || name.size() > 30) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Only the quote needs care, since a backslash is plain text in T-SQL: it's becomes N'it''s'.
std::string Literal(const std::string &text) {
  std::string out = "N'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

namespace {

std::string Bracket(const std::string &name) { return "[" + name + "]"; }

// A null name or path becomes the empty literal N''. With autogrow the growth clause is left out
// and the server's own default applies; without it FILEGROWTH = 0 fixes the file at its first
// size.
std::string File(const char *name, const char *path, int size, bool autogrow) {
  return "(NAME = " + Literal(name ? name : "") + ", FILENAME = " + Literal(path ? path : "") +
         ", SIZE = " + std::to_string(size) + "MB" + (autogrow ? "" : ", FILEGROWTH = 0") + ")";
}

}  // namespace

std::string ServerFacts() {
  // SERVERPROPERTY returns a sql_variant, so both properties are converted to plain text before
  // they are fetched.
  return "SELECT @@VERSION, CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')), "
         "CONVERT(nvarchar(128), SERVERPROPERTY('Collation'))";
}
std::string DataFile() { return "SELECT RTRIM(filename) FROM master.dbo.sysfiles WHERE fileid = 1"; }
std::string ShowAdvanced() { return "EXEC master.dbo.sp_configure @configname = ?, @configvalue = ?"; }
std::string Reconfigure() { return "RECONFIGURE"; }
std::string DatabaseExists() { return "SELECT name FROM master.dbo.sysdatabases WHERE name = ?"; }

// Only the database name is checked, because it stands in brackets; file names and paths go
// through Literal and may hold quotes or spaces. The one autogrow flag governs both the data file
// and the log file.
std::string DatabaseCreate(const std::string &name, const MsqlFileLayout &layout) {
  if (!NameValid(name)) return "";
  return "CREATE DATABASE " + Bracket(name) + " ON PRIMARY " +
         File(layout.data_name, layout.data_path, layout.data_size, layout.autogrow) + " LOG ON " +
         File(layout.log_name, layout.log_path, layout.log_size, layout.autogrow);
}

std::string DatabaseDrop(const std::string &name) { return NameValid(name) ? "DROP DATABASE " + Bracket(name) : ""; }
std::string OwnerGet() { return "SELECT SUSER_SNAME(sid) FROM master.dbo.sysdatabases WHERE name = ?"; }
// Naming the database in front of the procedure makes it run in that database whatever the
// connection's current one is. An identifier cannot be bound, hence the check.
std::string OwnerSet(const std::string &database) {
  return NameValid(database) ? "EXEC " + Bracket(database) + ".dbo.sp_changedbowner @loginame = ?" : "";
}
std::string LoginExists() { return "SELECT name FROM master.dbo.syslogins WHERE name = ?"; }
std::string LoginAdd() { return "EXEC master.dbo.sp_addlogin @loginame = ?, @passwd = ?, @defdb = ?"; }
std::string LoginDrop() { return "EXEC master.dbo.sp_droplogin @loginame = ?"; }
// sysusers keeps users and roles in one table, so the issqlrole filter stops a user of the same
// name from passing as the group.
std::string GroupExists(const std::string &database) {
  return NameValid(database) ? "SELECT name FROM " + Bracket(database) + ".dbo.sysusers WHERE name = ? AND issqlrole = 1"
                             : "";
}
std::string GroupAdd(const std::string &database) {
  return NameValid(database) ? "EXEC " + Bracket(database) + ".dbo.sp_addgroup @grpname = ?" : "";
}

// The mask must be exactly one of the two values: 128 + 1024 = 1152 matches neither and gives an
// empty text, so two privileges take two calls.
std::string GroupGrant(const std::string &database, const std::string &group, int mask) {
  const char *privilege = mask == 128 ? "CREATE TABLE" : mask == 1024 ? "CREATE PROCEDURE" : nullptr;
  if (!privilege || !NameValid(database) || !NameValid(group)) return "";
  // GRANT takes no parameters; the checked name stands in brackets inside the literal.
  return "EXEC " + Bracket(database) + ".dbo.sp_executesql " +
         Literal(std::string("GRANT ") + privilege + " TO " + Bracket(group));
}

std::string UserExists(const std::string &database) {
  return NameValid(database) ? "SELECT name FROM " + Bracket(database) + ".dbo.sysusers WHERE name = ? AND issqluser = 1"
                             : "";
}
std::string UserAdd(const std::string &database) {
  return NameValid(database)
             ? "EXEC " + Bracket(database) + ".dbo.sp_adduser @loginame = ?, @name_in_db = ?, @grpname = ?"
             : "";
}
std::string TruncateLogGet() { return "SELECT DATABASEPROPERTY(?, 'IsTruncLog')"; }
std::string DatabaseOption() { return "EXEC master.dbo.sp_dboption @dbname = ?, @optname = ?, @optvalue = ?"; }

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string SortOrderOf(const std::string &collation) {
  auto ends = [&](const char *tail) {
    std::string t = tail;
    // The size test comes first because the subtraction would wrap around for a collation shorter
    // than the tail, and compare would then throw.
    return collation.size() >= t.size() && collation.compare(collation.size() - t.size(), t.size(), t) == 0;
  };
  return ends("_BIN") || ends("_BIN2") ? "binary sort" : collation;
}

bool ParseProductVersion(const std::string &text, long *major, long *minor) {
  const char *p = text.c_str();
  char *end = nullptr;
  // strtol alone would accept leading blanks or a sign, so a digit is demanded first. For
  // "8.00.2039" it stops at the first dot with major 8, then reads "00" as minor 0.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  *major = std::strtol(p, &end, 10);
  // Looking at end[1] stays inside the text, since *end is a dot here and at worst the terminator
  // follows. On this failure *major has already been written.
  if (*end != '.' || !std::isdigit(static_cast<unsigned char>(end[1]))) return false;
  *minor = std::strtol(end + 1, &end, 10);
  return true;
}

bool VersionDigits(const std::string &text, std::string *digits) {
  size_t at = text.find("8.00.");
  if (at == std::string::npos) at = text.find("9.00.");
  if (at == std::string::npos) return false;
  digits->clear();
  // Both prefixes are five characters long, hence at + 5. In "9.00.1399.06" the copy stops at the
  // next dot and gives "1399"; when no digit follows the prefix, the result is true with empty
  // digits.
  for (size_t i = at + 5; i < text.size() && digits->size() < 8 && std::isdigit(static_cast<unsigned char>(text[i]));
       i++)
    *digits += text[i];
  return true;
}

}  // namespace msql_sql

namespace msql_hooks {

// The two group texts are tested before the general rule, which would otherwise catch upper case
// first. An upper-case letter in the user gets the general text.
std::string CheckNames(const std::string &group, const std::string &user) {
  if (group == "vesk") return "Vesk database group cannot be 'vesk'";
  for (char c : group)
    if (std::isupper(static_cast<unsigned char>(c))) return "Uppercase characters are not allowed in Vesk database group name";
  for (const std::string *name : {&group, &user}) {
    // Comparing addresses tells which name is being checked. A group of 29 plus the added "g" just
    // reaches the 30 that NameValid accepts.
    size_t limit = name == &group ? 29 : 30;
    bool fine = !name->empty() && name->size() <= limit;
    for (char c : *name)
      fine = fine && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!fine) return "Vesk database group may hold only a-z, 0-9 and _";
  }
  return "";
}

}  // namespace msql_hooks
