// The native layer: the client initialised, sessions logged on and off, cursors opened, parsed,
// executed under the statement time-out, fetched and closed, binds and defines, Oracle errors
// mapped to the driver's numbers, the character sets of client and server compared, and the
// statement helpers of the setup actions. Only the OCI calls are used: the older interface is
// refused at logon (resource use_oci7_interface).
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/dbs_error.h"
#include "setup/oracle/ora_layer.h"
#include "text/tss_locale.h"

namespace {

// Runs statements against Oracle through the client library's entry points in `oci`, on the
// environment and error handle that ora_initialize puts into the driver record. That call has to
// come first; ora_logon then fills an OraSession, and a cursor goes through open, parse, optional
// binds and defines, execute, fetch and close. Failed OCI calls on these paths are turned into
// driver numbers by ora_error, and those numbers are what callers compare against. ora_exec and
// the ora_query functions wrap the whole cursor sequence for callers that only have a format
// string. The connect string, last error, last parsed statement and DBA session are static and
// shared by all sessions.
const char kSource[] = "\\ORACLE_2\\ora_native";

// Indexed by the ORA_OP_ numbers, so the order has to match that enum entry for entry; a new
// operation needs its name at the same position.
const char *const kOperations[] = {"logon",        "open cursor", "parse",         "bind",
                                   "define",       "execute",     "fetch",         "commit",
                                   "rollback",     "close cursor", "logoff",       "execute_fetch",
                                   "multi_fetch",  "multi_execute", "cancel",      "set trans readonly"};

// The Oracle number, not the driver's; after an ORA-604 it is the inner error's number.
int last_error = 0;
char last_message[512];
// An expiring password (ORA-28002) is reported once per process, although each logon may raise it
// again.
bool warned_28002 = false;
bool nls_checked = false;
// Atomic because the timer thread reads it in ora_interrupt while the main thread sets it. It
// stays set after a statement ends, until ora_logoff of that session clears it.
std::atomic<OraSession *> remembered{nullptr};  // the session of the running call, for the timer
OraSession *dba = nullptr;
// Filled by the first ora_logon and then reused, so later changes to the service name, SID or
// template resources have no effect on it.
std::string connect;  // the expanded connect string
// The caller's pointer, not a copy: the text must still exist when ora_error dumps it.
const char *parsed = nullptr;  // the statement parsed last, for the dump

const char *text_of(const char *v) { return v ? v : ""; }

bool trace() { return ora_tracing(); }

const char kTemplate[] =
    "(DESCRIPTION =\n  (SDU=8192)(TDU=8192)\n  (ADDRESS =\n    (PROTOCOL = beq) \n    (PROGRAM  = oracle )\n"
    "    (ARGV0    = oracle@ )\n    (ARGS='(DESCRIPTION=(LOCAL=YES)(SDU=8192)(TDU=8192)(ADDRESS=(PROTOCOL=beq)))')\n"
    "    (ENVS='ORACLE_SID=@')\n  )\n  (CONNECT_DATA = (SID = @))\n)";

// The local template expanded: blanks removed, "?" the Oracle home, "@" the SID (both checked by
// the caller: an absolute directory and a plain name).
std::string expand_template() {
  const char *t = *text_of(ora_res.oracle_local_template) ? ora_res.oracle_local_template : kTemplate;
  std::string out;
  for (const char *p = t; *p; p++) {
    // Blanks are dropped from the template only; a blank inside the substituted Oracle home stays.
    // With SID ORCL, "(ARGV0    = oracle@ )" becomes "(ARGV0=oracleORCL)".
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') continue;
    if (*p == '?') out += text_of(ora_res.oracle_home);
    else if (*p == '@') out += text_of(ora_res.oracle_sid);
    else out += *p;
  }
  return out;
}

// Compares just the first six letters after leading white space, ignoring case: "  SELECT 1"
// counts, a statement that starts with a comment does not.
bool is_select(const char *sql) {
  while (*sql && std::isspace(static_cast<unsigned char>(*sql))) sql++;
  return strncasecmp(sql, "select", 6) == 0;
}

// Accepts a half-allocated session, and clears the pointers so that a later ora_logoff sees no
// service context and does nothing.
void free_session_handles(OraSession *s) {
  if (s->session) oci.OCIHandleFree(s->session, OCI_H_SESSION);
  if (s->service) oci.OCIHandleFree(s->service, OCI_H_SVCCTX);
  s->session = s->service = nullptr;
}

// Formats a statement into `buffer`: false (dbs_errno 215, a message) when it does not fit.
bool format_into(char *buffer, int size, const char *format, va_list args) {
  if (!buffer || size <= 0) {
    dbs_errno = 501;
    return false;
  }
  int n = std::vsnprintf(buffer, size_t(size), format, args);
  // vsnprintf returns the length the full text would need, so a result equal to the size is
  // already truncated: a buffer of 1025 takes 1024 characters and the terminator. Refusing keeps a
  // cut-off statement from being executed.
  if (n < 0 || n >= size) {
    dbs_errno = 215;
    dbs_mesg_begin("Oracle Error", kSource, __LINE__);
    dbs_mesg_append("\nStatement of %d characters refused: the buffer holds %d.", n, size - 1);
    dbs_mesg_flush(kSource, __LINE__);
    return false;
  }
  return true;
}

// Runs one statement from open to close, for statements that return no rows. A statement stopped
// by the time-out gives 107, the same number as Oracle's lock errors such as ORA-54.
int run_statement(OraSession *s, const char *sql, int timeout) {
  OraCursor c;
  int rc = ora_open_cursor(s, &c);
  if (rc == 0) {
    rc = ora_parse(sql, &c, s);
    int rows = 0;
    if (rc == 0) rc = ora_multi_execute(1, &c, s, timeout, 107, &rows);
    // Closed also when parse or execute failed, or the handle would leak. The close result counts
    // only if nothing failed before it, so the first error is the one returned.
    int closed = ora_close_cursor(&c, s);
    if (rc == 0) rc = closed;
  }
  // Overwrites what ora_error stored, and sets 0 on success, so dbs_errno agrees with the return
  // value.
  dbs_errno = rc;
  return rc;
}

// The driver's second session, on the DBA account.
OraSession *second_session() {
  OraServerState *st = ora_state();
  if (st->second) return st->second;
  auto *s = new (std::nothrow) OraSession;
  if (!s) {
    dbs_errno = 501;
    return nullptr;
  }
  int rc = ora_logon(s, st->dba_name.c_str(), st->dba_password.c_str());
  // 402 is let through because a character set mismatch leaves the session logged on.
  if (rc != 0 && rc != 402) {
    delete s;
    dbs_errno = rc;
    dbs_mesg_append("\nLogon failed; errno %d", rc);
    dbs_mesg_flush(kSource, __LINE__);
    return nullptr;
  }
  st->second = s;
  return s;
}

}  // namespace

const char *ora_operation_name(int op) {
  return op >= 0 && op < int(sizeof kOperations / sizeof kOperations[0]) ? kOperations[op] : "unknown";
}
int ora_last_error() { return last_error; }
const char *ora_last_message() { return last_message; }
const std::string &ora_connect_string() { return connect; }
OraSession *ora_dba_session() { return dba; }

// Brings up the timer, the library, the environment and the error handle in that order. A failing
// step returns -1 with the timer ended.
int ora_initialize(OraServerState *state) {
  bool started = false;
  // The timer thread is needed only if at least one of the configured time-outs is positive. If it
  // cannot start, initialisation goes on and statements run without a time limit.
  for (int t : ora_timeouts)
    if (t > 0) started = true;
  if (started && ora_timer_start() != 0) started = false;
  // Cleared so that the check after a failure can tell whether the failing step already reported
  // something; oci_load_library, for one, sets 510 and flushes its own message.
  dbs_errno = 0;
  uint16_t charset = 0;
  size_t length = 0;
  int rc = oci_load_library();
  if (rc == 0) rc = oci_get_nls_charset_id(&charset, &length);
  // Threaded mode is required once the timer runs, since its thread calls OCIBreak while the main
  // thread is inside an OCI call on the same environment.
  if (rc == 0) rc = oci_env_create(&state->env, started ? OCI_MODE_THREADED : 0, charset);
  if (rc != 0) {
    if (dbs_errno == 0) {
      dbs_errno = 510;
      dbs_mesg_begin("Oracle initialization", kSource, __LINE__);
      dbs_mesg_append("\nInitialization of the Oracle client libraries failed.");
      dbs_mesg_flush(kSource, __LINE__);
    }
    ora_timer_end();
    return -1;
  }
  if (trace()) {
    const int *v = oci_client_version;
    std::printf("\noracle client version = %d.%d.%d.%d.%d", v[0], v[1], v[2], v[3], v[4]);
  }
  if (oci.OCIHandleAlloc(state->env, &state->error, OCI_H_ERROR, 0, nullptr) != OCI_OK) {
    if (trace()) std::printf("ora_initialize: ERROR Handle allocation failed.\n");
    if (state->error) oci.OCIHandleFree(state->error, OCI_H_ERROR);
    oci.OCIHandleFree(state->env, OCI_H_ENV);
    oci.OCITerminate(0);
    state->env = state->error = nullptr;
    ora_timer_end();
    return -1;
  }
  return 0;
}

// Does nothing beyond ending the timer when the client was not initialised or is already down. The
// session of ora_dba_logon is not ended here, so ora_dba_logoff has to be called before.
void ora_terminate() {
  // Ended first, so that no break can reach a session or error handle that is being freed below.
  ora_timer_end();
  OraServerState *st = ora_state();
  if (!st || !st->env) return;
  if (st->second) {
    ora_logoff(st->second);
    delete st->second;
    st->second = nullptr;
  }
  oci.OCIHandleFree(st->error, OCI_H_ERROR);
  oci.OCIHandleFree(st->env, OCI_H_ENV);
  oci.OCITerminate(0);
  st->env = st->error = nullptr;
}

// Numbers without a case of their own become the Oracle number plus 1000, which is how callers
// recognise them: ORA-1013 (cancelled by a break) is 2013, ORA-1000 (too many open cursors) is
// 2000, ORA-1003 is 2003. Results below 1000 that are not serious, such as 100 for a duplicate
// key, are conditions that ora_error passes back without a message.
int ora_map_error(int ora, int op, bool *serious) {
  *serious = false;
  switch (ora) {
    case 1: return 100;
    case 54: case 60: case 2049: case 30006: return 107;
    case 56: return 113;
    case 942: return 506;
    case 955: return 507;
    case 1403: case 8005: return 110;
    case 1408: return 108;
    case 1418: return 109;
    case 1424: return 325;
    case 1425: return 319;
    case 1427: return 310;
    case 1453: return 203;
    case 1476: return 306;
    case 1489: return 307;
    case 30001: return 317;
    case 904: case 932: case 1400: case 1401: case 1430: case 1722: case 1858: case 12899: case 24345:
      *serious = true;
      return 512;
    case 1012: case 1033: case 1034: case 1041: case 1089: case 1090: case 1092: case 3110: case 3113:
    case 3114: case 6401: case 12154: case 12162: case 12203: case 12545: case 12571: case 12574:
      *serious = true;
      // The same lost or unreachable server is a connection failure (510) during logon and a
      // broken session (522) later.
      return op == ORA_OP_LOGON ? 510 : 522;
    case 1017: case 28000: case 28001: *serious = true; return 540;
    case 1652: case 1653: case 1654: case 1655: case 1658: case 1659: *serious = true; return 523;
    case 28002: return 0;
    default: return ora + 1000;
  }
}

// Records the failure, reports it if it is serious or unmapped, and returns the driver number.
// dbs_errno is set only in those reported cases; for a quiet result like 110 the caller must store
// the return value itself. With a non-zero `code` OCI is not asked and the message text stays
// empty.
int ora_error(int op, OraSession *, int code) {
  int ora = code;
  last_message[0] = 0;
  if (ora == 0 && oci.OCIErrorGet && ora_state() && ora_state()->error) {
    int32_t got = 0;
    oci.OCIErrorGet(ora_state()->error, 1, nullptr, &got, last_message, sizeof last_message, OCI_H_ERROR);
    last_message[sizeof last_message - 1] = 0;
    ora = got;
  }
  if (ora == 604) {  // the inner error of a recursive statement: the second line's number
    const char *second = std::strchr(last_message, '\n');
    // The second line reads like "ORA-00942: table or view does not exist". Skipping the newline
    // and the four characters "ORA-" leaves "00942", which atoi reads as 942, so the caller gets
    // 506 instead of 1604.
    if (second && std::strlen(second + 1) > 4) {
      int inner = std::atoi(second + 1 + 4);
      if (inner != 0) ora = inner;
    }
  }
  last_error = ora;
  if (trace()) std::printf("\nora_error %d ", ora);
  bool serious = false;
  int mapped = ora_map_error(ora, op, &serious);
  if (ora == 28002) {
    if (!warned_28002) {
      warned_28002 = true;
      dbs_mesg_begin("Oracle Warning", kSource, __LINE__);
      dbs_mesg_append("\nError ORA-%d occurred during %s.", ora, ora_operation_name(op));
      dbs_mesg_append("\n%s", last_message);
      dbs_mesg_flush(kSource, __LINE__);
    }
    // Returns 0 so that an expiring password does not stop the logon.
    return 0;
  }
  if (mapped >= 1000 || serious) {
    dbs_errno = mapped;
    dbs_mesg_begin("Oracle Error", kSource, __LINE__);
    dbs_mesg_append("\nError ORA-%d occurred during %s.", ora, ora_operation_name(op));
    dbs_mesg_append("\n%s", last_message);
    dbs_mesg_append("\nError VDB-%d returned.", mapped);
    if (mapped == 510) {
      const char *lang = text_of(ora_res.nls_lang);
      const char *service = text_of(ora_res.oracle_service_name);
      const char *local = std::getenv("LOCAL");
      dbs_mesg_append("\nCheck the Oracle settings:");
      dbs_mesg_append("\nNLS_LANG = '%s'%s", lang, *lang ? "" : " (default US7ASCII)");
      dbs_mesg_append("\nORACLE_HOME = '%s'", text_of(ora_res.oracle_home));
      dbs_mesg_append("\nOracle Service Name = '%s' (resource oracle_service_name --> %s)", service, "LOCAL");
      // A service name is used as the connect string as it stands, so the SID matters only in the
      // other branch, where the expanded template is shown.
      if (*service) {
        dbs_mesg_append("\n%s = '%s'", "LOCAL", local ? local : "");
        dbs_mesg_append("\nORACLE_SID = '%s' (ignored)", text_of(ora_res.oracle_sid));
      } else {
        dbs_mesg_append("\nORACLE_SID = '%s'", text_of(ora_res.oracle_sid));
        dbs_mesg_append("\nConnection used oracle_local_template ( ? = oracle_home, @ = oracle_sid ):");
        dbs_mesg_append("\n%s\n", connect.c_str());
      }
    }
    if (mapped == 512) dbs_mesg_append("\nDD incompatible with table.");
    if (mapped == 2003) dbs_mesg_append("\nMight be caused by an invalidated Oracle cursor due to an earlier error.");
    // These two depend on the statement itself or on the space it needs, so its text is dumped for
    // later study.
    if (mapped == 512 || mapped == 523) {
      ora_dump_fatal_sql(parsed ? parsed : "");
    }
    dbs_mesg_flush(kSource, __LINE__);
  }
  return mapped;
}

// Allocates the handles, attaches the server, checks its version, begins the session and, once per
// process, compares character sets. On a refused version or a failed attach or session begin, the
// handles are freed again, so `s` can be dropped. A character set mismatch also returns 402, but
// with the session open.
int ora_logon(OraSession *s, const char *user, const char *password) {
  // The trace prints the address of the password, not its text.
  if (trace()) std::printf("\nora_logon : name = '%s', pwd = %p, ora_session %p ", user, (const void *)password, (void *)s);
  OraServerState *st = ora_state();
  if (!st || !st->env || !st->error) {  // the client was never initialised
    dbs_errno = 510;
    return 510;
  }
  if (connect.empty()) {
    if (*text_of(ora_res.oracle_service_name)) {
      if (trace()) std::printf("\nusing service name : '%s'", ora_res.oracle_service_name);
      connect = ora_res.oracle_service_name;
    } else {
      if (trace()) std::printf("\nusing resource oracle_local_template");
      connect = expand_template();
    }
  }
  if (ora_res.use_oci7_interface) {
    dbs_errno = 402;
    dbs_mesg_begin("Configuration", kSource, __LINE__);
    dbs_mesg_append("The OCI7 interface calls are not supported\n");
    dbs_mesg_append("Resource use_oci7_interface:1 can not be used.\n");
    dbs_mesg_flush(kSource, __LINE__);
    return 402;
  }
  bool external = ora_is_external_user(user);
  uint32_t credentials = external ? OCI_CRED_EXTERNAL : OCI_CRED_DATABASE;
  int rc = 0;
  if (oci.OCIHandleAlloc(st->env, &s->service, OCI_H_SVCCTX, 0, nullptr) != OCI_OK ||
      oci.OCIHandleAlloc(st->env, &s->session, OCI_H_SESSION, 0, nullptr) != OCI_OK) {
    free_session_handles(s);
    return 501;
  }
  // An external user is authenticated by the operating system, so no name or password is given to
  // OCI.
  if (!external) {
    oci.OCIAttrSet(s->session, OCI_H_SESSION, const_cast<char *>(user), uint32_t(std::strlen(user)), OCI_A_USERNAME,
                   st->error);
    oci.OCIAttrSet(s->session, OCI_H_SESSION, const_cast<char *>(password), uint32_t(std::strlen(password)),
                   OCI_A_PASSWORD, st->error);
  }
  if (oci_link_server(connect.c_str(), s->service) != 0) {
    rc = ora_error(ORA_OP_LOGON, s, 0);
    free_session_handles(s);
    if (trace()) std::printf("\nora_logon error: ora_session %p err %d", (void *)s, rc);
    return rc;
  }
  if (trace()) std::printf("\nora_logon : OCISvcCtx  %p Allocated", s->service);
  const int *v = oci_server_version;
  const char *refusal = nullptr;
  char text[128];
  if (v[0] < 8 || (v[0] == 8 && v[1] < 1)) {
    std::snprintf(text, sizeof text, "Support for Oracle %d.%d has been withdrawn\n", v[0], v[1]);
    refusal = text;
  } else if (TSSstore_mode() == 2 &&
             (v[0] < 9 || (v[0] == 9 && (v[1] < 2 || (v[1] == 2 && v[2] == 0 && v[3] < 7))))) {
    refusal = "TssMode Unicode requires at least Oracle 9i RDBMS (9.2.0.7)\n";
  }
  if (refusal) {
    oci_unlink_server();
    free_session_handles(s);
    dbs_errno = 402;
    dbs_mesg_begin("Configuration", kSource, __LINE__);
    dbs_mesg_append("%s", refusal);
    dbs_mesg_flush(kSource, __LINE__);
    return 402;
  }
  oci_status b = oci.OCISessionBegin(s->service, st->error, s->session, credentials, 0);
  if (b != OCI_OK && b != OCI_OK_INFO) {
    rc = ora_error(ORA_OP_LOGON, s, 0);
  } else {
    if (b == OCI_OK_INFO) rc = ora_error(ORA_OP_LOGON, s, 0);  // a warning (28002 is success)
    // Ties the session to the service context; statements run on that context need it to know
    // which user they act for.
    oci.OCIAttrSet(s->service, OCI_H_SVCCTX, s->session, 0, OCI_A_SESSION, st->error);
  }
  if (rc != 0) {
    // A real failure is undone here. With OCI_OK_INFO the session is open, so whatever number the
    // warning mapped to is reset to 0.
    if (b != OCI_OK && b != OCI_OK_INFO) {
      oci_unlink_server();
      free_session_handles(s);
    } else if (trace()) {
      std::printf("\nora_logon warning returned by Oracle.");
      rc = 0;
    } else {
      rc = 0;
    }
  }
  if (rc == 0 && !nls_checked) {
    // Set before the check, so a mismatch is reported at the first logon only and later logons
    // return 0.
    nls_checked = true;
    rc = ora_check_nls_settings(s);  // 402 keeps the session: the caller decides
  }
  if (rc != 0 && trace()) std::printf("\nora_logon error: ora_session %p err %d", (void *)s, rc);
  return rc;
}

// Returns 0 for a null session or one without a service context, so it can be called after a logon
// that freed its handles. The OraSession object itself remains the caller's.
int ora_logoff(OraSession *s) {
  if (!s || !s->service) return 0;
  // Forgotten before the handles go, or a later ora_interrupt would break on a freed service
  // context.
  if (remembered == s) remembered = nullptr;
  OraServerState *st = ora_state();
  int rc = 0;
  if (oci.OCISessionEnd(s->service, st->error, s->session, 0) != OCI_OK) rc = ora_error(ORA_OP_LOGOFF, s, 0);
  oci_unlink_server();
  if (trace()) std::printf("\nora_logoff: OCISvcCtx  %p Freed", s->service);
  free_session_handles(s);
  return rc;
}

int ora_open_cursor(OraSession *s, OraCursor *c) {
  if (oci.OCIHandleAlloc(ora_state()->env, &c->statement, OCI_H_STMT, 0, nullptr) != OCI_OK) {
    int rc = ora_error(ORA_OP_OPEN_CURSOR, s, 0);
    if (rc == 2000) {
      dbs_mesg_append("\nCurrent open cursors for this session: %d", s->open_cursors);
      dbs_mesg_flush(kSource, __LINE__);
    }
    // Guarantees a non-zero result, since the caller would otherwise go on with a cursor that has
    // no statement.
    return rc ? rc : 501;
  }
  s->open_cursors++;
  return 0;
}

int ora_parse(const char *sql, OraCursor *c, OraSession *s) {
  if (ora_tracing(ORA_TRACE_SQL)) std::printf("\nSQL> ora_parse( \"%s\" ) ", ora_shown_sql(sql).c_str());
  if (trace()) std::printf("\nSQL> ora_parse( %p )", c->statement);
  // Kept for ora_cancel_cursor, which acts on SELECT cursors only.
  c->type = is_select(sql) ? OCI_SELECT_STATEMENT : 0;
  parsed = sql;
  if (oci.OCIStmtPrepare(c->statement, ora_state()->error, sql, uint32_t(std::strlen(sql)), OCI_LANGUAGE_NATIVE,
                         0) != OCI_OK)
    return ora_error(ORA_OP_PARSE, s, 0);
  return 0;
}

// Binds by reference: OCI reads `address`, `indicator` and `length` at execute, so they must stay
// valid until then. The low 12 bits of `type` are the external type and 0x1000 asks for the
// national character set: 0x1005 binds type 5 as NCHAR.
int ora_bind(OraCursor *c, int position, void *address, int size, int type, int mode, void *indicator,
             uint16_t *length) {
  if (trace())
    std::printf("\nora_bind   %p : nr %d, addr %p, size %d, ext_type %d, mode %d, indp %p lenp %p", c->statement,
                position, address, size, type, mode, indicator, (void *)length);
  char placeholder[16];
  // Must match the spelling in the statement: position 3 is ":b3" in mode 1 and ":3" otherwise.
  if (mode == 1) std::snprintf(placeholder, sizeof placeholder, ":%c%d", 'b', position);
  else std::snprintf(placeholder, sizeof placeholder, ":%d", position);
  void *bind = nullptr;
  OraServerState *st = ora_state();
  oci_status rc = oci.OCIBindByName(c->statement, &bind, st->error, placeholder, int32_t(std::strlen(placeholder)),
                                    address, size, uint16_t(type & 0xFFF), indicator, length, nullptr, 0, nullptr, 0);
  if (rc == OCI_OK && (type & 0x1000)) {
    uint8_t form = OCI_FORM_NCHAR;
    uint16_t id = OCI_NCHAR_SET;
    if (trace()) std::printf("\nora_bind   %p : OCI_ATTR_CHARSET_ID %d, OCI_ATTR_CHARSET_FORM %d", c->statement, id, form);
    // The form is set before the character set id, the order OCI expects.
    rc = oci.OCIAttrSet(bind, OCI_H_BIND, &form, 0, OCI_A_CHARSET_FORM, st->error);
    if (rc == OCI_OK) rc = oci.OCIAttrSet(bind, OCI_H_BIND, &id, 0, OCI_A_CHARSET_ID, st->error);
  }
  if (rc != OCI_OK) {
    int mapped = ora_error(ORA_OP_BIND, nullptr, 0);
    dbs_mesg_append("\nCursor %p, nr %d, addr %p, size %d, ext_type %d, mode %d ", c->statement, position, address,
                    size, type, mode);
    dbs_mesg_flush(kSource, __LINE__);
    return mapped;
  }
  return 0;
}

// Names the buffer that fetches write column `position` (counted from 1) into; it must outlive the
// fetches. `type` is split as in ora_bind.
int ora_define(int type, void *address, int size, OraCursor *c, OraSession *s, int position) {
  // Without an indicator, fetching a NULL fails with ORA-1405. One variable serves all columns and
  // its value is not read, so callers cannot tell a NULL from the indicator.
  static int16_t indicator;  // the shared indicator
  if (trace())
    std::printf("\nora_define %p : nr %d, addr %p, size %d, ext_type %d, len %p, rcode %p", c->statement, position,
                address, size, type, nullptr, nullptr);
  void *define = nullptr;
  OraServerState *st = ora_state();
  oci_status rc = oci.OCIDefineByPos(c->statement, &define, st->error, uint32_t(position), address, size,
                                     uint16_t(type & 0xFFF), &indicator, nullptr, nullptr, 0);
  if (rc == OCI_OK && (type & 0x1000)) {
    uint8_t form = OCI_FORM_NCHAR;
    uint16_t id = OCI_NCHAR_SET;
    rc = oci.OCIAttrSet(define, OCI_H_DEFINE, &form, 0, OCI_A_CHARSET_FORM, st->error);
    if (rc == OCI_OK) rc = oci.OCIAttrSet(define, OCI_H_DEFINE, &id, 0, OCI_A_CHARSET_ID, st->error);
  }
  if (rc != OCI_OK) {
    int mapped = ora_error(ORA_OP_DEFINE, s, 0);
    dbs_mesg_append("\nCursor %p, nr %d, addr %p, size %d, ext_type %d ", c->statement, position, address, size, type);
    dbs_mesg_flush(kSource, __LINE__);
    return mapped;
  }
  return 0;
}

// `iterations` is 0 for a SELECT, whose rows come from ora_multi_fetch, and 1 or more for other
// statements. A `timeout` of 0 or less, or a timer that is not running, means no limit. `rows` may
// be null.
int ora_multi_execute(int iterations, OraCursor *c, OraSession *s, int timeout, int timeout_result, int *rows) {
  OraServerState *st = ora_state();
  if (trace()) {
    std::printf("\nSQL> ora_multi_execute( %p ) do %d", c->statement, iterations);
    if (timeout > 0) std::printf(", timeout %d", timeout);
  }
  bool armed = timeout > 0 && ora_timer_running();
  if (armed) {
    // Set before arming, because the timer's break goes to the remembered session and would
    // otherwise miss this one or hit another.
    remembered = s;
    ora_timer_arm(timeout);
  }
  // One row is OCI's own default, so the attribute is set only for other values.
  if (ora_res.vesk_oracle_prefetch != 1) {
    uint32_t prefetch = uint32_t(ora_res.vesk_oracle_prefetch);
    if (trace()) std::printf(", prefetch %d", int(prefetch));
    oci.OCIAttrSet(c->statement, OCI_H_STMT, &prefetch, 0, OCI_A_PREFETCH_ROWS, st->error);
  }
  oci_status rc = oci.OCIStmtExecute(s->service, c->statement, st->error, uint32_t(iterations), 0, nullptr, nullptr, 0);
  if (trace()) std::printf(" --> oci_ret %d ", rc);
  int result = 0;
  if (rc != OCI_OK && rc != OCI_OK_INFO) result = ora_error(ORA_OP_EXECUTE, s, 0);
  if (armed) {
    // Cancelled also after a break: that waits for the timer thread to be done with the session.
    ora_timer_cancel();
    // A break surfaces as ORA-1013, mapped to 2013, and becomes the number the caller chose.
    // ora_error has by then reported it and left 2013 in dbs_errno, so the caller has to store the
    // returned value.
    if (result == 2013) result = timeout_result;
  }
  uint32_t count = 0;
  oci.OCIAttrGet(c->statement, OCI_H_STMT, &count, nullptr, OCI_A_ROW_COUNT, st->error);
  if (rows) *rows = int(count);
  remembered = s;
  if (trace()) std::printf("\nora_multi_execute( %p ) done - rows %d", c->statement, int(count));
  return result;
}

// `rows` carries the number wanted in and the number obtained out. The result 110 marks the end of
// the data and can come together with rows, so callers must look at both.
int ora_multi_fetch(int *rows, OraCursor *c, OraSession *s) {
  OraServerState *st = ora_state();
  if (trace()) std::printf("\nSQL> ora_multi_fetch( %p ) no_rows %d", c->statement, *rows);
  uint32_t before = 0, after = 0;
  // OCI's row count is cumulative over the cursor. Asking for 50 rows with 100 before and 120
  // after gives 20, along with OCI_END and so 110.
  oci.OCIAttrGet(c->statement, OCI_H_STMT, &before, nullptr, OCI_A_ROW_COUNT, st->error);
  oci_status rc = oci.OCIStmtFetch(c->statement, st->error, uint32_t(*rows), OCI_FETCH_NEXT, 0);
  oci.OCIAttrGet(c->statement, OCI_H_STMT, &after, nullptr, OCI_A_ROW_COUNT, st->error);
  *rows = int(after - before);
  int result = 0;
  if (rc == OCI_END) result = 110;
  else if (rc != OCI_OK && rc != OCI_OK_INFO) result = ora_error(ORA_OP_MULTI_FETCH, s, 0);
  // An interrupted fetch has a number of its own, unlike an interrupted execute, which takes the
  // caller's.
  if (result == 2013) result = 313;
  if (trace()) std::printf("\nora_multi_fetch( %p ) done - rows fetched %d %s", c->statement, *rows,
                           result == 110 ? "- End of Fetch" : "");
  return result;
}

// Does nothing for a cursor that was not opened or is already closed, which lets error paths call
// it unconditionally.
int ora_close_cursor(OraCursor *c, OraSession *s) {
  if (!c->statement) return 0;
  int rc = 0;
  if (oci.OCIHandleFree(c->statement, OCI_H_STMT) != OCI_OK) rc = ora_error(ORA_OP_CLOSE_CURSOR, s, 0);
  c->statement = nullptr;
  if (s && s->open_cursors > 0) s->open_cursors--;
  return rc;
}

int ora_cancel_cursor(OraCursor *c, OraSession *s) {
  if (c->type != OCI_SELECT_STATEMENT) {
    if (trace()) std::printf(" - not done (no SELECT)");
    return 0;
  }
  // Fetching zero rows tells OCI to drop the remaining result; the statement handle stays
  // allocated until ora_close_cursor.
  oci_status rc = oci.OCIStmtFetch(c->statement, ora_state()->error, 0, OCI_FETCH_NEXT, 0);
  if (rc == OCI_END) return 110;
  if (rc != OCI_OK && rc != OCI_OK_INFO) return ora_error(ORA_OP_CANCEL, s, 0);
  return 0;
}

// Breaks the call running on the remembered session, which then returns ORA-1013 to the thread
// that made it. With no session remembered, or one without a service context, nothing happens.
void ora_interrupt() {
  OraSession *s = remembered.load();
  OraServerState *st = ora_state();
  if (!s || !s->service || !st) return;
  oci_status rc = oci.OCIBreak(s->service, st->error);
  if (trace()) std::printf("\nora_interrupt called : ret %d.", rc);
  if (rc != OCI_OK) {
    dbs_mesg_begin("Timeout interrupt", kSource, __LINE__);
    dbs_mesg_append("Interruption of statement failed : error %d.", rc);
    dbs_mesg_flush(kSource, __LINE__);
  }
}

// Compares the database character set with the one named in NLS_LANG and returns 402 if the names
// differ. Names are compared as text, in upper case, without regard to compatible sets.
int ora_check_nls_settings(OraSession *s) {
  if (trace()) std::printf("\nora_check_nls_settings ");
  static const char kQuery[] = "select upper(value) from v$nls_parameters where parameter = 'NLS_CHARACTERSET'";
  char server[31] = "";
  OraCursor c;
  int rc = ora_open_cursor(s, &c);
  int rows = 1;
  if (rc == 0) rc = ora_parse(kQuery, &c, s);
  if (rc == 0) rc = ora_define(5, server, sizeof server, &c, s, 1);
  // Run without a time-out, so the 215 passed as its result is not used.
  if (rc == 0) rc = ora_multi_execute(0, &c, s, 0, 215, nullptr);
  if (rc == 0) rc = ora_multi_fetch(&rows, &c, s);
  ora_close_cursor(&c, s);
  // 110 is let through because the single row may arrive with the end mark. If no row came,
  // `server` is still empty and the comparison below reports a mismatch.
  if (rc != 0 && rc != 110) {
    if (rc >= 1000) ora_dump_fatal_sql(kQuery);
    return rc;
  }
  server[sizeof server - 1] = 0;
  if (trace()) std::printf("\nServer characterset: '%s'", server);
  const char *lang = text_of(ora_res.nls_lang);
  const char *dot = std::strchr(lang, '.');
  // The part after the dot counts: "AMERICAN_AMERICA.WE8ISO8859P1" gives WE8ISO8859P1. Without a
  // dot the whole value is taken, and an empty setting means US7ASCII.
  std::string client = *lang ? (dot ? dot + 1 : lang) : "US7ASCII";
  for (char &ch : client) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  if (trace()) std::printf("\nClient characterset: '%s'", client.c_str());
  if (client == server) return 0;
  dbs_mesg_begin("Oracle NLS configuration", kSource, __LINE__);
  dbs_mesg_append("\nIncompatible NLS Characterset settings:");
  dbs_mesg_append("\nClient: NLS_LANG = '%s' --> characterset '%s'", lang, client.c_str());
  dbs_mesg_append("\nServer: NLS_CHARACTERSET = '%s'", server);
  dbs_mesg_flush(kSource, __LINE__);
  dbs_errno = 402;
  return 402;
}

// Formats into the shared ora_sql_buffer, so the arguments must not point into it, and the next
// ora_exec overwrites the text. A null session means the second session, logged on if needed; -1
// says that this logon failed.
int ora_exec(OraSession *s, const char *format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = format_into(ora_sql_buffer, ora_res.max_sql_buffer, format, args);
  va_end(args);
  if (!ok) return dbs_errno;
  if (!s && !(s = second_session())) return -1;
  return run_statement(s, ora_sql_buffer, 0);
}

// As ora_exec, with a limit in seconds; a statement that exceeds it returns 107.
int ora_exec_timeout(int timeout, OraSession *s, const char *format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = format_into(ora_sql_buffer, ora_res.max_sql_buffer, format, args);
  va_end(args);
  if (!ok) return dbs_errno;
  if (!s && !(s = second_session())) return -1;
  return run_statement(s, ora_sql_buffer, timeout);
}

// Leaves an executed query ready for ora_query_fetch, with `q->session` set by the caller
// beforehand. On failure it returns -1 with the number in dbs_errno and the cursor already closed.
// `outputs` may be null; its buffers are filled by each fetch and must live until ora_query_close.
int ora_query_open(OraQuery *q, const OraOutput *outputs, const char *format, ...) {
  // Static because `parsed` still points here after the return, and separate from ora_sql_buffer
  // so that an ora_exec between fetches leaves it alone.
  static char text[1025];
  va_list args;
  va_start(args, format);
  bool ok = format_into(text, sizeof text, format, args);
  va_end(args);
  if (!ok) return -1;
  int rc = ora_open_cursor(q->session, &q->cursor);
  if (rc == 0) rc = ora_parse(text, &q->cursor, q->session);
  for (int i = 0; rc == 0 && outputs && outputs[i].address; i++)
    rc = ora_define(outputs[i].type, outputs[i].address, outputs[i].size, &q->cursor, q->session, i + 1);
  // The limit is the first configured time-out, and exceeding it gives 215.
  if (rc == 0) rc = ora_multi_execute(0, &q->cursor, q->session, ora_timeouts[0], 215, nullptr);
  if (rc != 0) {
    dbs_errno = rc;
    ora_close_cursor(&q->cursor, q->session);
    return -1;
  }
  return 0;
}

int ora_query_fetch(OraQuery *q) {
  int rows = 1;
  int rc = ora_multi_fetch(&rows, &q->cursor, q->session);
  // The last row can arrive together with the end mark; it is delivered as a success, and 110 is
  // returned only when no row came.
  if (rc == 110 && rows > 0) rc = 0;
  if (rc != 0) dbs_errno = rc;
  return rc;
}

void ora_query_close(OraQuery *q) { ora_close_cursor(&q->cursor, q->session); }

// Keeps one session for the setup actions, apart from the second session although both use the DBA
// account. Calling it again while logged on returns 0 without a new logon.
int ora_dba_logon() {
  if (dba) return 0;
  auto *s = new (std::nothrow) OraSession;
  if (!s) return 501;
  OraServerState *st = ora_state();
  int rc = ora_logon(s, st->dba_name.c_str(), st->dba_password.c_str());
  if (rc != 0 && rc != 402) {
    delete s;
    return rc;
  }
  dba = s;
  return 0;
}

void ora_dba_logoff() {
  if (!dba) return;
  ora_logoff(dba);
  delete dba;
  dba = nullptr;
}

// Returns 1 when the logon works and 0 when it does not, the reverse of the other functions here;
// the reason is then in dbs_errno. The trial session is logged off at once.
int ora_test_logon(const char *user, const char *password) {
  OraSession s;
  int rc = ora_logon(&s, user, password);
  if (rc == 0 || rc == 402) {
    ora_logoff(&s);
    return 1;
  }
  dbs_errno = rc;
  return 0;
}

#ifdef NTV_TEST_SEAMS
// Only forgets the state; sessions and handles are not released, so a test has to log off first.
void ora_native_reset_for_test() {
  last_error = 0;
  last_message[0] = 0;
  warned_28002 = false;
  nls_checked = false;
  remembered = nullptr;
  dba = nullptr;
  parsed = nullptr;
  connect.clear();
}
#endif
