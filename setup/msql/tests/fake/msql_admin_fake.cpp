// A recording fake of the administration layer (setup/msql/msql_admin.h) for the hooks' tests:
// the program mssetup_fake is mssetup over it. The script (environment MSQL_FAKE_SCRIPT) has a
// section [layer] of lines "<call> <answer> [<value>]" (answers queued per call, the last one
// kept; the value is what the call hands out: a text, a number, a list "a,b"), "lasterror
// <source> <description> <number>" and "password <login> <text>", which the connect and the
// login additions compare their password with. Every call goes to the journal (environment
// MSQL_FAKE_JOURNAL) with its arguments, never a password ("password ok", "password differs" or
// "password -"); a database creation with the text the real layer would send.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "setup/msql/msql_int.h"
#include "setup/tests/script_fake.h"

namespace {

// Everything is read from the script once, on construction. Without MSQL_FAKE_SCRIPT nothing is
// queued, so the calls give the fallbacks written beside them and the last error number stays "0".
struct Fake {
  script_fake::Answers answers;
  script_fake::Journal journal{"MSQL_FAKE_JOURNAL"};
  std::map<std::string, std::string> passwords;
  std::string source, description, number = "0";
  Fake() {
    const char *path = std::getenv("MSQL_FAKE_SCRIPT");
    if (!path) return;
    script_fake::Script script;
    std::string error;
    // A script that cannot be loaded ends the program with 120, so a test does not carry on with
    // fallback answers.
    if (!script.Load(path, &error)) {
      std::fprintf(stderr, "msql fake: %s\n", error.c_str());
      std::exit(120);
    }
    for (const script_fake::Line &line : script.Section("layer")) {
      // A missing or unset word reads as empty text, so short lines such as an answer without a
      // value are accepted.
      auto word = [&](size_t i) { return i < line.size() && line[i] ? *line[i] : std::string(); };
      if (word(0) == "lasterror") {
        source = word(1), description = word(2), number = word(3);
      } else if (word(0) == "password") {
        passwords[word(1)] = word(2);
      } else {
        // Result and value are joined by a tab, which Answer splits again; an answer without a
        // value ends in the tab.
        answers.Add(word(0), word(1) + "\t" + word(2));
      }
    }
  }
};

Fake &fake() {
  // Built on the first call that needs it and kept until exit, so queued answers are used up
  // across the whole run.
  static Fake f;
  return f;
}

// The scripted answer of a call: its result (the fallback when none) and its value.
int Answer(const char *call, const char *fallback, std::string *value = nullptr) {
  std::string a = fake().answers.Next(call, std::string(fallback) + "\t");
  size_t tab = a.find('\t');
  // The caller's default survives when the script gives no value: "0" alone for msqlVersionDigits
  // still hands out "2039", while "0 1399" replaces it.
  if (value && tab != std::string::npos && tab + 1 < a.size()) *value = a.substr(tab + 1);
  return std::atoi(a.substr(0, tab).c_str());
}

// Hands the result back so that a fake call can journal and return in one expression.
int Record(const char *call, const std::vector<std::string> &args, int result) {
  fake().journal.Record(call, args, std::to_string(result));
  return result;
}

std::string Text(const char *s) { return s ? s : "-"; }

// Only the verdict leaves this function, never the password. A login without a scripted password
// gives "password -", and a null password is compared as "-".
std::string Password(const char *login, const char *password) {
  auto it = fake().passwords.find(Text(login));
  if (it == fake().passwords.end()) return "password -";
  return it->second == Text(password) ? "password ok" : "password differs";
}

// The scripted result number is ignored; the value alone decides the list. For "a,b" the first
// pass takes "a" and moves to 2, the second takes "b" and stops.
char *List(const char *call) {
  std::string value;
  Answer(call, "0", &value);
  std::vector<std::string> names;
  // The condition only guards against an empty value, which would otherwise yield one empty name;
  // the loop ends by the break after the last comma.
  for (size_t at = 0; !value.empty();) {
    size_t comma = value.find(',', at);
    names.push_back(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  Record(call, {value.empty() ? "-" : value}, 0);
  // The real list builder is used, so callers get the true cell layout, duplicates dropped and
  // null for no names.
  return msql_browse::MakeList(names);
}

// The buffer is written only when the result is 0, and the value is cut to size - 1 characters.
// The value is not journaled, only the arguments and the result.
int Copied(const char *call, const std::vector<std::string> &args, char *buffer, size_t size, const char *deflt) {
  std::string value = deflt;
  int r = Answer(call, "0", &value);
  if (r == 0) std::snprintf(buffer, size, "%s", value.c_str());
  return Record(call, args, r);
}

}  // namespace

int msqlComInit() { return Record("msqlComInit", {}, 0); }
int msqlServerConnect(const char *server, const char *login, const char *password) {
  return Record("msqlServerConnect", {Text(server), Text(login), Password(login, password)},
                Answer("msqlServerConnect", "0"));
}
void msqlDisconnect() { Record("msqlDisconnect", {}, 0); }
// Nine bytes hold the eight digits that VersionDigits yields at most, plus the terminator.
int msqlVersionDigits(char *buffer) { return Copied("msqlVersionDigits", {}, buffer, 9, "2039"); }
long msqlVersionMajor() {
  return Record("msqlVersionMajor", {}, Answer("msqlVersionMajor", "8"));
}
long msqlVersionMinor() { return Record("msqlVersionMinor", {}, Answer("msqlVersionMinor", "0")); }
int msqlSortOrderName(char *buffer) { return Copied("msqlSortOrderName", {}, buffer, 128, "binary sort"); }
int msqlIsBinarySort() { return Record("msqlIsBinarySort", {}, Answer("msqlIsBinarySort", "0")); }
int msqlDataRoot(char *buffer) { return Copied("msqlDataRoot", {}, buffer, 1024, "C:\\MSSQL\\Data"); }
char *msqlListInstances() { return List("msqlListInstances"); }
char *msqlListServers() { return List("msqlListServers"); }
void msqlListFree(char *list) { std::free(list); }

// The lookups of databases, logins, groups and users fall back to 1, while the calls that change
// something fall back to 0. A script must therefore name a lookup to make it answer 0.
int msqlDatabaseGet(const char *name, int report) {
  return Record("msqlDatabaseGet", {Text(name), std::to_string(report)}, Answer("msqlDatabaseGet", "1"));
}
int msqlDatabaseExists(const char *name) {
  return Record("msqlDatabaseExists", {Text(name)}, Answer("msqlDatabaseExists", "1"));
}
int msqlDatabaseCreate(const char *name, const MsqlFileLayout *layout) {
  // The statement comes from the real text builder, so the journal shows the exact files and
  // sizes, or an empty text for a refused name. The layout is dereferenced and must not be null.
  return Record("msqlDatabaseCreate", {Text(name), msql_sql::DatabaseCreate(Text(name), *layout)},
                Answer("msqlDatabaseCreate", "0"));
}
int msqlDatabaseDrop(const char *name) {
  return Record("msqlDatabaseDrop", {Text(name)}, Answer("msqlDatabaseDrop", "0"));
}
int msqlDatabaseOwnerGet(const char *name, char *buffer) {
  return Copied("msqlDatabaseOwnerGet", {Text(name)}, buffer, 129, "sa");
}
int msqlDatabaseOwnerSet(const char *name, const char *login) {
  return Record("msqlDatabaseOwnerSet", {Text(name), Text(login)}, Answer("msqlDatabaseOwnerSet", "0"));
}
int msqlLoginExists(const char *name) {
  return Record("msqlLoginExists", {Text(name)}, Answer("msqlLoginExists", "1"));
}
int msqlLoginAdd(const char *password, const char *name, const char *default_database) {
  // The password comes first in this signature, but it is looked up under the login name in the
  // second argument.
  return Record("msqlLoginAdd", {Password(name, password), Text(name), Text(default_database)},
                Answer("msqlLoginAdd", "0"));
}
int msqlLoginDrop(const char *name) { return Record("msqlLoginDrop", {Text(name)}, Answer("msqlLoginDrop", "0")); }
int msqlGroupExists(const char *database, const char *group) {
  return Record("msqlGroupExists", {Text(database), Text(group)}, Answer("msqlGroupExists", "1"));
}
int msqlGroupAdd(const char *group, const char *database) {
  return Record("msqlGroupAdd", {Text(group), Text(database)}, Answer("msqlGroupAdd", "0"));
}
int msqlUserExists(const char *database, const char *user) {
  return Record("msqlUserExists", {Text(database), Text(user)}, Answer("msqlUserExists", "1"));
}
int msqlUserAdd(const char *group, const char *database, const char *user, const char *login) {
  return Record("msqlUserAdd", {Text(group), Text(database), Text(user), Text(login)}, Answer("msqlUserAdd", "0"));
}
int msqlTruncateLogGet(const char *database, int *on) {
  std::string value = "1";
  int r = Answer("msqlTruncateLogGet", "0", &value);
  // The flag is set only on result 0, and only the exact text "1" counts as on. The journal gets
  // the value even when the call fails.
  if (r == 0) *on = value == "1";
  return Record("msqlTruncateLogGet", {Text(database), value}, r);
}
int msqlTruncateLogSet(const char *database, int on) {
  return Record("msqlTruncateLogSet", {Text(database), std::to_string(on)}, Answer("msqlTruncateLogSet", "0"));
}
int msqlLoadOptionSet(const char *database, int on) {
  return Record("msqlLoadOptionSet", {Text(database), std::to_string(on)}, Answer("msqlLoadOptionSet", "0"));
}
// The buffers must hold 1025, 1025 and 32 bytes. The texts come from the script's lasterror line
// and do not change with failing calls; this call leaves no journal entry.
int msqlLastError(char *source, char *description, char *number) {
  std::snprintf(source, 1025, "%s", fake().source.c_str());
  std::snprintf(description, 1025, "%s", fake().description.c_str());
  std::snprintf(number, 32, "%s", fake().number.c_str());
  return 0;
}
int DMOErrorHandler(long result, const odbc_link::Diagnostic *) { return Record("DMOErrorHandler", {std::to_string(result)}, 1); }
// Journals the formatted text, cut at 1024 characters, and returns 1. It leaves the scripted last
// error as it is, whereas the real layer makes the report the last error.
int msqlReport(const char *format, ...) {
  char text[1025];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return Record("msqlReport", {text}, 1);
}
