// A fake ODBC driver standing for DB2's call-level interface in db2setup's tests: the driver
// manager loads it by path as it loads any driver. It records the calls that matter to the setup
// program in the journal (SCRIPT_FAKE_JOURNAL) — handles allocated and freed, the statements,
// the end of each transaction, the disconnect — and answers from the [cli] section of the script
// that DB2_FAKE_SCRIPT names (setup/tests/script_fake.h):
//   refuse <start of a statement> <SQLSTATE> <message>   the statement fails with that diagnostic
//   disconnect <SQLSTATE> <message>                       SQLDisconnect fails with it
// The connection string is never recorded (it holds the password); only its UID is.
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/tests/script_fake.h"

namespace {

// state holds the SQLSTATE and text the message, both taken word for word from the script. An
// empty pair is a valid value and stands for no particular diagnostic.
struct Diag {
  std::string state, text;
};

// One struct serves environments, connections and statements, so every entry point can cast any
// SQLHANDLE to it without asking for its kind first. The diagnostic sits on the handle whose call
// failed, which is where ODBC callers look for it.
struct Handle {
  SQLSMALLINT type;
  Diag diag;
  // This flag, not the content of diag, decides whether there is a diagnostic to read: Succeed
  // clears the flag and leaves the old text in place.
  bool failed = false;
};

struct Rule {
  std::string start, state, text;
};

// Built once, at the first call of fake(), so DB2_FAKE_SCRIPT must be set before the driver first
// reaches it; a later change of the variable has no effect.
struct Fake {
  std::vector<Rule> refusals;
  bool disconnect_fails = false;
  Diag disconnect;
  script_fake::Journal journal;
  Fake() {
    const char *path = std::getenv("DB2_FAKE_SCRIPT");
    script_fake::Script script;
    std::string why;
    // With no script or one that does not load, the rules stay empty and every statement and
    // disconnect succeeds.
    if (!path || !script.Load(path, &why)) return;
    // A word that is missing or null reads as an empty string, so a short script line never
    // indexes past its end.
    auto word = [](const script_fake::Line &l, size_t i) { return i < l.size() && l[i] ? *l[i] : std::string(); };
    for (const script_fake::Line &line : script.Section("cli")) {
      // Rules keep the order of the script, and SQLExecDirect takes the first that fits. A bare
      // "refuse" has an empty start, which fits every statement.
      if (word(line, 0) == "refuse") refusals.push_back({word(line, 1), word(line, 2), word(line, 3)});
      if (word(line, 0) == "disconnect") disconnect_fails = true, disconnect = {word(line, 1), word(line, 2)};
    }
  }
};

Fake &fake() {
  static Fake f;
  return f;
}

const char *TypeName(SQLSMALLINT type) {
  return type == SQL_HANDLE_ENV ? "env" : type == SQL_HANDLE_DBC ? "dbc" : type == SQL_HANDLE_STMT ? "stmt" : "other";
}

// Returns SQL_ERROR so that an entry point can store the diagnostic and fail in one expression.
// The handle must not be null, unlike in Succeed.
SQLRETURN Fail(Handle *h, const Diag &d) {
  h->diag = d;
  h->failed = true;
  return SQL_ERROR;
}

// Clears the mark of an earlier failure, so a diagnostic can be read only until the next call on
// that handle that ends here.
SQLRETURN Succeed(Handle *h) {
  if (h) h->failed = false;
  return SQL_SUCCESS;
}

// A text argument of the given length (SQL_NTS: up to its terminator).
std::string Text(const SQLCHAR *text, SQLINTEGER length) {
  // The null test comes first because a std::string cannot be built from a null pointer. With an
  // explicit length the bytes need no terminator.
  if (!text) return "";
  const char *t = reinterpret_cast<const char *>(text);
  return length == SQL_NTS ? std::string(t) : std::string(t, size_t(length));
}

}  // namespace

// C linkage keeps the plain names by which the driver manager looks the functions up, and default
// visibility exports them even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// The caller owns the new Handle until SQLFreeHandle deletes it. Environments are left out of the
// journal both here and there, so the recorded allocations and frees still pair up.
EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE, SQLHANDLE *out) {
  *out = new Handle{type, {}};
  if (type != SQL_HANDLE_ENV) fake().journal.Record("cli.SQLAllocHandle", {TypeName(type)}, "0");
  return SQL_SUCCESS;
}

EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (type != SQL_HANDLE_ENV) fake().journal.Record("cli.SQLFreeHandle", {TypeName(type)}, "0");
  delete static_cast<Handle *>(handle);
  return SQL_SUCCESS;
}

// These four accept whatever they are given and write no journal line. They do not go through
// Succeed, so a diagnostic waiting on the handle survives them.
EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT, SQLUSMALLINT) { return SQL_SUCCESS; }
EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

EXPORT SQLRETURN SQLGetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT *length) {
  const char *text = type == SQL_DRIVER_ODBC_VER ? "03.00" : "";
  if (value && size > 0) {
    // Zeroing the buffer and copying at most size - 1 characters guarantees a terminator: with
    // size 4, "03.00" arrives as "03." while the length still says 5.
    std::memset(value, 0, size_t(size));
    std::strncpy(static_cast<char *>(value), text, size_t(size) - 1);
  }
  if (length) *length = SQLSMALLINT(std::strlen(text));
  return SQL_SUCCESS;
}

EXPORT SQLRETURN SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR *in, SQLSMALLINT in_length, SQLCHAR *out,
                                  SQLSMALLINT out_size, SQLSMALLINT *out_length, SQLUSMALLINT) {
  std::string text = Text(in, in_length), uid;
  size_t at = text.find("UID=");
  // Takes what lies between "UID=" and the next semicolon. In "DSN=x;UID=bob;PWD=y" at is 6 and
  // the semicolon is at 13, so 13 - 6 - 4 = 3 characters remain, "bob". If no semicolon follows,
  // the count becomes huge and substr stops at the end of the string.
  if (at != std::string::npos) uid = text.substr(at + 4, text.find(';', at) - at - 4);
  fake().journal.Record("cli.SQLDriverConnect", {"UID=" + uid}, "0");
  if (out && out_size > 0) out[0] = 0;
  if (out_length) *out_length = 0;
  return Succeed(static_cast<Handle *>(dbc));
}

EXPORT SQLRETURN SQLDisconnect(SQLHDBC dbc) {
  Handle *h = static_cast<Handle *>(dbc);
  // The outcome is settled before the journal line is written, so the recorded result and the
  // returned one agree. The handle is not freed here, whether the disconnect fails or not.
  bool fails = fake().disconnect_fails;
  fake().journal.Record("cli.SQLDisconnect", {}, fails ? "-1" : "0");
  return fails ? Fail(h, fake().disconnect) : Succeed(h);
}

EXPORT SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length) {
  Handle *h = static_cast<Handle *>(stmt);
  std::string sql = Text(text, length);
  // A rule compares only as many characters as its start has: "CREATE" refuses "CREATE TABLE T"
  // but not "create table t", as case counts. A refused statement is journalled with -1 before the
  // loop is left.
  for (const Rule &r : fake().refusals)
    if (sql.compare(0, r.start.size(), r.start) == 0) {
      fake().journal.Record("cli.SQLExecDirect", {sql}, "-1");
      return Fail(h, {r.state, r.text});
    }
  fake().journal.Record("cli.SQLExecDirect", {sql}, "0");
  return Succeed(h);
}

EXPORT SQLRETURN SQLEndTran(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT completion) {
  // Any completion other than SQL_COMMIT is recorded as a rollback.
  fake().journal.Record("cli.SQLEndTran", {completion == SQL_COMMIT ? "commit" : "rollback"}, "0");
  return Succeed(static_cast<Handle *>(handle));
}

// Zero columns tells the caller that the statement gave no result set, so there is nothing to
// fetch.
EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT, SQLSMALLINT *columns) {
  *columns = 0;
  return SQL_SUCCESS;
}

EXPORT SQLRETURN SQLRowCount(SQLHSTMT, SQLLEN *rows) {
  *rows = 0;
  return SQL_SUCCESS;
}

EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR *state, SQLINTEGER *native,
                               SQLCHAR *text, SQLSMALLINT size, SQLSMALLINT *length) {
  Handle *h = static_cast<Handle *>(handle);
  // A handle has at most one diagnostic, so record 2 and above give SQL_NO_DATA, which ends a
  // caller's loop over the records.
  if (!h || !h->failed || record != 1) return SQL_NO_DATA;
  // Six bytes are the five characters of an SQLSTATE and the terminator.
  if (state) std::snprintf(reinterpret_cast<char *>(state), 6, "%s", h->diag.state.c_str());
  if (native) *native = -1;
  if (text && size > 0) std::snprintf(reinterpret_cast<char *>(text), size_t(size), "%s", h->diag.text.c_str());
  // The length is that of the whole message, even when the buffer took only part of it.
  if (length) *length = SQLSMALLINT(h->diag.text.size());
  return SQL_SUCCESS;
}

EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                                 SQLPOINTER value, SQLSMALLINT, SQLSMALLINT *) {
  Handle *h = static_cast<Handle *>(handle);
  // Record 0 is the header, whose only field answered here is the number of records. It is 1 or 0
  // by the same flag that SQLGetDiagRec tests, so the two agree.
  if (record == 0 && field == SQL_DIAG_NUMBER && value) {
    *static_cast<SQLINTEGER *>(value) = h && h->failed ? 1 : 0;
    return SQL_SUCCESS;
  }
  return SQL_NO_DATA;
}
