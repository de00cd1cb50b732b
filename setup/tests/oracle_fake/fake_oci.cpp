// A fake of the Oracle client library for orasetup's tests, built in variants: every entry point
// (ORA_FAKE_FULL), without OCIClientVersion, vsnnum and OCIPing (ORA_FAKE_92), or without the
// required OCIBreak (ORA_FAKE_NO_BREAK). Its answers come from the script that ORA_FAKE_SCRIPT
// names (setup/tests/script_fake.h):
//   [server]  the lines of the server's version text
//   [attach]  an ORA number OCIServerAttach fails with
//   [logon]   user password [ORA number]: the accounts that log on (28002 logs on with a warning)
//   [sql]     "text" rows "a|b" ...  /  "text" error <ORA number> "message"  /  "text" sleep <seconds>:
//             the first line whose text is in the statement answers it; none: success, no rows
// A sleeping statement waits in PostgreSQL (pg_sleep on the cluster ORA_FAKE_PG_HOST names) and
// OCIBreak cancels it, which fails the statement with ORA-01013. Every call with its arguments goes
// into the journal (SCRIPT_FAKE_JOURNAL), every parsed text among them.
#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "setup/tests/script_fake.h"

namespace {

// One struct backs every handle and descriptor the fake gives out, so each entry point can cast
// its void pointer to Handle whatever kind it was given. Which fields matter depends on the role.
// The server and session pointers are borrowed: deleting a service context frees neither.
struct Handle {
  explicit Handle(uint32_t t) : type(t) {}
  uint32_t type;
  // error
  int32_t code = 0;
  std::string message;
  // session
  std::string user, password;
  // service context
  Handle *server = nullptr, *session = nullptr;
  // statement
  std::string text;
  // The caller's output buffer for one column. Only the address is kept, so the buffer has to live
  // until the last OCIStmtFetch that writes to it.
  struct Define {
    void *address;
    int32_t size;
    uint16_t type;
  };
  // Indexed by position minus one. A slot that was never defined has a null address, and the fetch
  // skips it.
  std::vector<Define> defines;
  std::vector<std::vector<std::string>> rows;
  size_t next = 0;
  // Rows fetched since the last execute, or the iteration count for a successful statement that
  // yields no rows. OCIAttrGet hands it out.
  uint32_t row_count = 0;
};

// Guards journal and running. It must not be held while a statement sleeps, because OCIBreak needs
// it to reach the cancel object.
std::mutex lock;
script_fake::Journal *journal = nullptr;
script_fake::Script *script = nullptr;
PGcancel *running = nullptr;  // the sleeping statement's cancel

// Loaded on first use and kept for the life of the process, so ORA_FAKE_SCRIPT has to be set
// before the first call that asks for a section; a later change is not seen.
const script_fake::Script &Script() {
  if (!script) {
    script = new script_fake::Script;
    std::string error;
    const char *path = std::getenv("ORA_FAKE_SCRIPT");
    if (path) script->Load(path, &error);
  }
  return *script;
}

// Takes the lock itself, and std::mutex is not recursive, so a caller has to release it first. The
// answer is normally the return code; OCIErrorGet passes the ORA number instead.
void Record(const std::string &call, const std::vector<std::string> &args, int answer) {
  std::lock_guard<std::mutex> held(lock);
  if (!journal) journal = new script_fake::Journal;
  journal->Record(call, args, std::to_string(answer));
}

// An absent or null word reads as an empty string, so optional words need no length check: a logon
// line without a number gives atoi("") = 0, which means success.
std::string Word(const script_fake::Line &l, size_t i) { return i < l.size() && l[i] ? *l[i] : ""; }

// Leaves the error in the handle for a later OCIErrorGet and returns -1, so a caller can fail and
// set its result in one expression. With a null handle the call still fails, but the details are
// lost.
int Fail(Handle *error, int32_t code, const std::string &message) {
  if (error) {
    error->code = code;
    error->message = message;
  }
  return -1;
}

// "SYSTEM|PERMANENT" gives two columns, "a|" gives "a" and an empty one, and an empty row gives
// one empty column. A bar cannot be escaped.
std::vector<std::string> Split(const std::string &row) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = row.find('|', start);
    out.push_back(row.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// pg_sleep on the cluster: 0 when it slept to the end, 1013 when it was cancelled, -1 otherwise.
int Sleep(const std::string &seconds) {
  const char *host = std::getenv("ORA_FAKE_PG_HOST");
  // A missing setting becomes a host that cannot be reached, so the connection fails instead of
  // libpq choosing its default server.
  std::string conninfo = std::string("host=") + (host ? host : "/nonexistent") + " dbname=postgres";
  PGconn *conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    return -1;
  }
  {
    // The cancel object is published before the query is sent, so a break that comes during the
    // wait finds it.
    std::lock_guard<std::mutex> held(lock);
    running = PQgetCancel(conn);
  }
  int result = -1;
  // Going through atoi leaves nothing but a number in the SQL. "600" becomes "select
  // pg_sleep(600)", the exact text ora_timer_test.cpp looks for in pg_stat_activity.
  std::string sql = "select pg_sleep(" + std::to_string(std::atoi(seconds.c_str())) + ")";
  if (PQsendQuery(conn, sql.c_str())) {
    result = 0;
    // PQgetResult blocks here without the lock and has to be called until it returns null. A
    // cancelled query arrives as a fatal result with SQLSTATE 57014; an error without a SQLSTATE,
    // such as a lost connection, leaves state null and counts as -1.
    while (PGresult *r = PQgetResult(conn)) {
      const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      if (PQresultStatus(r) == PGRES_FATAL_ERROR) result = state && std::strcmp(state, "57014") == 0 ? 1013 : -1;
      PQclear(r);
    }
  }
  {
    // Freed and cleared under the lock, so OCIBreak can never pass a freed object to PQcancel.
    std::lock_guard<std::mutex> held(lock);
    PQfreeCancel(running);
    running = nullptr;
  }
  PQfinish(conn);
  return result;
}

}  // namespace

extern "C" {

#ifdef ORA_FAKE_FULL
__attribute__((visibility("default"))) uint32_t vsnnum = 0x0A201000;  // 10.2.1.0.0
__attribute__((visibility("default"))) void OCIClientVersion(int *major, int *minor, int *update, int *patch,
                                                             int *port) {
  *major = 10, *minor = 2, *update = 0, *patch = 1, *port = 0;
}
__attribute__((visibility("default"))) int OCIPing(void *, void *, uint32_t) { return 0; }
#endif

// Keeps an entry point visible to a lookup by name even when the library is built with hidden
// visibility.
#define EXPORT __attribute__((visibility("default")))

EXPORT int OCIEnvNlsCreate(void **env, uint32_t mode, void *, void *, void *, void *, size_t, void **,
                           uint16_t charset, uint16_t ncharset) {
  *env = new Handle(1);
  Record("OCIEnvNlsCreate", {std::to_string(mode), std::to_string(charset), std::to_string(ncharset)}, 0);
  return 0;
}
EXPORT int OCINlsEnvironmentVariableGet(void *value, size_t size, uint16_t item, uint16_t charset, size_t *length) {
  uint16_t id = 31;
  // The id is returned as two raw bytes, not as text. A buffer shorter than that is left
  // untouched.
  if (size >= 2) std::memcpy(value, &id, 2);
  if (length) *length = 2;
  Record("OCINlsEnvironmentVariableGet", {std::to_string(item), std::to_string(charset)}, 0);
  return 0;
}
EXPORT int OCITerminate(uint32_t mode) {
  Record("OCITerminate", {std::to_string(mode)}, 0);
  return 0;
}
EXPORT int OCIEnvCreate(void **env, uint32_t mode, void *, void *, void *, void *, size_t, void **) {
  *env = new Handle(1);
  Record("OCIEnvCreate", {std::to_string(mode)}, 0);
  return 0;
}
EXPORT int OCIHandleAlloc(const void *, void **handle, uint32_t type, size_t, void **) {
  *handle = new Handle(type);
  return 0;
}
EXPORT int OCIHandleFree(void *handle, uint32_t) {
  delete static_cast<Handle *>(handle);
  return 0;
}
EXPORT int OCIServerAttach(void *, void *error, const char *link, int32_t length, uint32_t mode) {
  std::string target(link, size_t(length));
  int rc = 0;
  for (const script_fake::Line &l : Script().Section("attach"))
    rc = Fail(static_cast<Handle *>(error), std::atoi(Word(l, 0).c_str()), "ORA-" + Word(l, 0) + ": no listener");
  Record("OCIServerAttach", {target, std::to_string(mode)}, rc);
  return rc;
}
EXPORT int OCIServerDetach(void *, void *, uint32_t mode) {
  Record("OCIServerDetach", {std::to_string(mode)}, 0);
  return 0;
}
EXPORT int OCISessionBegin(void *service, void *error, void *session, uint32_t credentials, uint32_t mode) {
  auto *s = static_cast<Handle *>(session);
  // Refusal is the starting point, and the first account that matches user and password replaces
  // it. For 28002 the comma operator drops Fail's -1 and answers 1, success with information,
  // while the warning stays in the error handle.
  int rc = Fail(static_cast<Handle *>(error), 1017, "ORA-01017: invalid username/password; logon denied");
  for (const script_fake::Line &l : Script().Section("logon")) {
    if (Word(l, 0) != s->user || Word(l, 1) != s->password) continue;
    int code = std::atoi(Word(l, 2).c_str());
    if (code == 0) rc = 0;
    else if (code == 28002) rc = (Fail(static_cast<Handle *>(error), code, "ORA-28002: the password will expire"), 1);
    else rc = Fail(static_cast<Handle *>(error), code, "ORA-" + Word(l, 2) + ": refused");
    break;
  }
  // Both success and the warning attach the session to the service context. Without it
  // OCIStmtExecute answers ORA-03114.
  if (rc >= 0) static_cast<Handle *>(service)->session = s;
  Record("OCISessionBegin", {s->user, std::to_string(credentials), std::to_string(mode)}, rc);
  return rc;
}
EXPORT int OCISessionEnd(void *, void *, void *session, uint32_t mode) {
  Record("OCISessionEnd", {static_cast<Handle *>(session)->user, std::to_string(mode)}, 0);
  return 0;
}
EXPORT int OCIStmtPrepare(void *statement, void *, const char *text, uint32_t length, uint32_t language,
                          uint32_t mode) {
  auto *s = static_cast<Handle *>(statement);
  // The text is copied, so the caller's buffer may go away after the call. Defines of the previous
  // statement are dropped, or a fetch would write to its buffers.
  s->text.assign(text, length);
  s->defines.clear();
  Record("OCIStmtPrepare", {s->text, std::to_string(language), std::to_string(mode)}, 0);
  return 0;
}
EXPORT int OCIBindByName(void *, void **bind, void *, const char *placeholder, int32_t length, void *, int32_t size,
                         uint16_t type, void *, uint16_t *, uint16_t *, uint32_t, uint32_t *, uint32_t mode) {
  *bind = new Handle(5);
  Record("OCIBindByName", {std::string(placeholder, size_t(length)), std::to_string(size), std::to_string(type),
                           std::to_string(mode)},
         0);
  return 0;
}
EXPORT int OCIStmtExecute(void *service, void *statement, void *error, uint32_t iterations, uint32_t offset,
                          const void *, void *, uint32_t mode) {
  auto *s = static_cast<Handle *>(statement);
  auto *svc = static_cast<Handle *>(service);
  // Clearing the old result lets a prepared statement be executed again without leftover rows or
  // counts.
  s->rows.clear();
  s->next = 0;
  s->row_count = 0;
  int rc = 0;
  if (!svc || !svc->session) {
    rc = Fail(static_cast<Handle *>(error), 3114, "ORA-03114: not connected to ORACLE");
  } else {
    for (const script_fake::Line &l : Script().Section("sql")) {
      // Matching is by substring and stops at the first hit, so a specific script line has to
      // stand before a more general one.
      if (s->text.find(Word(l, 0)) == std::string::npos) continue;
      std::string kind = Word(l, 1);
      if (kind == "rows") {
        // Each word after "rows" is one row, its columns parted by bars.
        for (size_t i = 2; i < l.size(); i++) s->rows.push_back(Split(Word(l, i)));
      } else if (kind == "error") {
        rc = Fail(static_cast<Handle *>(error), std::atoi(Word(l, 2).c_str()), Word(l, 3));
      } else if (kind == "sleep") {
        int slept = Sleep(Word(l, 2));
        if (slept == 1013) rc = Fail(static_cast<Handle *>(error), 1013, "ORA-01013: user requested cancel of current operation");
        else if (slept != 0) rc = Fail(static_cast<Handle *>(error), 3113, "ORA-03113: end-of-file on communication channel");
      }
      break;
    }
    // A statement run once without rows reports one row processed. A query executed with 0
    // iterations starts at 0 and counts up in the fetch.
    if (rc == 0 && iterations > 0 && s->rows.empty()) s->row_count = iterations;
  }
  Record("OCIStmtExecute", {s->text, std::to_string(iterations), std::to_string(offset), std::to_string(mode)}, rc);
  return rc;
}
EXPORT int OCIDefineByPos(void *statement, void **define, void *, uint32_t position, void *value, int32_t size,
                          uint16_t type, void *, uint16_t *, uint16_t *, uint32_t) {
  auto *s = static_cast<Handle *>(statement);
  // Positions start at 1 and may come in any order: defining 3 first makes three slots, the first
  // two with null addresses.
  if (s->defines.size() < position) s->defines.resize(position);
  s->defines[position - 1] = {value, size, type};
  *define = new Handle(6);
  return 0;
}
EXPORT int OCIDescriptorAlloc(const void *, void **descriptor, uint32_t type, size_t, void **) {
  *descriptor = new Handle(type);
  return 0;
}
EXPORT int OCIDescriptorFree(void *descriptor, uint32_t) {
  delete static_cast<Handle *>(descriptor);
  return 0;
}
EXPORT int OCIIntervalGetDaySecond(void *, void *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *,
                                   const void *) {
  return 0;
}
EXPORT int OCIIntervalSetDaySecond(void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, void *) { return 0; }
EXPORT int OCIStmtFetch(void *statement, void *, uint32_t rows, uint16_t orientation, uint32_t mode) {
  auto *s = static_cast<Handle *>(statement);
  uint32_t fetched = 0;
  for (; fetched < rows && s->next < s->rows.size(); fetched++, s->next++) {
    const std::vector<std::string> &row = s->rows[s->next];
    for (size_t c = 0; c < s->defines.size() && c < row.size(); c++) {
      const Handle::Define &d = s->defines[c];
      if (!d.address) continue;
      // Type 3 with size 4 is a binary integer, copied with memcpy so the address need not be
      // aligned. Other types get text, cut to size minus one characters and terminated.
      if (d.type == 3 && d.size == 4) {
        int32_t n = std::atoi(row[c].c_str());
        std::memcpy(d.address, &n, 4);
      } else if (d.size > 0) {
        std::snprintf(static_cast<char *>(d.address), size_t(d.size), "%s", row[c].c_str());
      }
    }
  }
  s->row_count += fetched;
  // 100 is OCI's "no data". With two rows in store, a fetch of five delivers two and answers 100;
  // fetches of one answer 0, 0, 100.
  int rc = fetched < rows || (rows == 0 && s->next >= s->rows.size()) ? 100 : 0;
  Record("OCIStmtFetch", {std::to_string(rows), std::to_string(orientation), std::to_string(mode)}, rc);
  return rc;
}
EXPORT int OCITransStart(void *, void *, uint32_t, uint32_t) { return 0; }
EXPORT int OCITransCommit(void *, void *, uint32_t) { return 0; }
EXPORT int OCITransRollback(void *, void *, uint32_t) { return 0; }
EXPORT int OCIErrorGet(void *handle, uint32_t record, char *, int32_t *code, char *text, uint32_t size,
                       uint32_t type) {
  auto *e = static_cast<Handle *>(handle);
  *code = e->code;
  // Reading does not clear the error, and whichever record is asked for gives the same one. A long
  // message is cut to the caller's buffer.
  std::snprintf(text, size, "%s", e->message.c_str());
  Record("OCIErrorGet", {std::to_string(record), std::to_string(size), std::to_string(type)}, e->code);
  return 0;
}
#ifndef ORA_FAKE_NO_BREAK
EXPORT int OCIBreak(void *, void *) {
  char why[256] = "";
  int rc = 0;
  {
    std::lock_guard<std::mutex> held(lock);
    // With nothing asleep the break succeeds and does nothing. PQcancel only sends the request;
    // the statement ends when Sleep receives the cancelled result.
    if (running && !PQcancel(running, why, sizeof why)) rc = -1;
  }
  Record("OCIBreak", {}, rc);
  return rc;
}
#endif
EXPORT int OCIServerVersion(void *, void *, char *text, uint32_t size, uint8_t type) {
  std::string version;
  for (const script_fake::Line &l : Script().Section("server")) version += Word(l, 0) + "\n";
  std::snprintf(text, size, "%s", version.c_str());
  Record("OCIServerVersion", {std::to_string(size), std::to_string(type)}, 0);
  return 0;
}
EXPORT int OCIAttrGet(const void *handle, uint32_t, void *value, uint32_t *, uint32_t attribute, void *) {
  auto *h = static_cast<const Handle *>(handle);
  // Attribute 9 is the row count. Any other attribute succeeds and leaves the caller's value as it
  // was.
  if (attribute == 9) std::memcpy(value, &h->row_count, 4);
  return 0;
}
EXPORT int OCIAttrSet(void *handle, uint32_t type, void *value, uint32_t size, uint32_t attribute, void *) {
  auto *h = static_cast<Handle *>(handle);
  if (attribute == 22) h->user.assign(static_cast<const char *>(value), size);
  if (attribute == 23) h->password.assign(static_cast<const char *>(value), size);
  if (attribute == 6) h->server = static_cast<Handle *>(value);
  // Setting the password leaves no line in the journal.
  if (attribute != 23) Record("OCIAttrSet", {std::to_string(type), std::to_string(attribute)}, 0);
  return 0;
}
EXPORT int OCIConnectionPoolCreate() { return 0; }

}  // extern "C"
