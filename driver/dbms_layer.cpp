// What the database layers share: the program's unload, the expected answers, the report of a
// refusal, their resources, the information files and the logon mapping of a session, the dialect's type map (column mapping, alignment, column SQL, the
// table-definition slots) and the values of a row as numbers and bytes.
#include "driver/dbms.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_path.h"
#include "base/al_res.h"
#include "base/services.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_resources.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "proto/dbp_wire.h"

// Gives each server record the functions its database layer has in common, and holds the helpers
// those layers use for column types and row values. dbms_install_engine and dbms_install_dialect
// fill the record's slots; the functions behind the engine slots then reach the actual database
// through the server's engine pointer. The engine must be installed first, attaching creates the
// server state, opening a session needs that state, and transaction commands need the session
// state that opening creates. Refusals made here go through dbms_refuse, which sets dbs_errno and
// logs the text.
void dbms_driver_unload() {
  dbs_dbcall_trace_release_hooks();
  dbs_release_resources();
}

// port_version_item itself is tested first, so where it is null each item answers "unknown".
const char *dbms_version_item(int item) { return port_version_item ? port_version_item(item, "unknown") : "unknown"; }

const char *dbms_install_dir() { return al_vse_dir(); }

namespace {
const char kSource[] = "dbms_layer";
}  // namespace

bool dbms_expected_answer(int32_t code) {
  return code == 100 || code == 107 || code == DBS_E_NO_TABLE || code == DBS_E_TABLE_EXISTS;
}

int dbms_refuse(int32_t code, const char *keyword, const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  // Text beyond 511 bytes is cut off, not refused.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  dbs_errno = code;
  dbs_mesg_begin(keyword, kSource, __LINE__);
  // The finished text is passed as an argument, so a percent sign from a name or value in it is
  // not read as a format again.
  dbs_mesg_append("%s", text);
  return dbs_mesg_flush(kSource, __LINE__);
}

int dbms_layer_resource(char **variable, const char *name) {
  // A later attach finds the name already in the set and returns here, without adding it or
  // loading the set again.
  if (!dbs_resource_set() || al_find_resource(name, 0)) return 0;
  if (dbs_add_resource(variable, AL_RES_STRING | AL_RES_ENV, "", name, nullptr) < 0) return -1;
  return dbs_load_resources();
}

// ---- The layer's skeleton ----------------------------------------------------------------------

namespace {

std::string keyword(const dbms_engine *e, const char *what) { return std::string(e->name) + " " + what; }

int detach_server(dbms_operations *server) {
  // Deleting null does nothing and the pointer is cleared afterwards, so a repeated detach is
  // harmless; attach_server relies on this to drop an earlier state.
  delete server->dbms;
  server->dbms = nullptr;
  return 0;
}

int attach_server(dbms_operations *server) {
  detach_server(server);
  const dbms_engine *e = server->engine;
  if (dbms_layer_resource(e->resource, e->resource_name) < 0) return -1;
  dbms_server_state *state = nullptr;
  // The state is stored only on success. After a failure server->dbms stays null, and open_session
  // refuses sessions.
  if (e->attach(&state) < 0) return -1;
  server->dbms = state;
  return 0;
}

// The framework's standard system codes are all a layer answers.
int system_request(dbms_operations *, int code, uint8_t **data, uint16_t *length) {
  return dbs_system_request(code, data, length);
}

// A session starts with the logon mapping when the installation has a users file.
int open_session(dbs_session *session) {
  const dbms_engine *e = session->server->engine;
  if (!session->server->dbms)
    return dbms_refuse(DBS_E_ILLEGAL_STATE, keyword(e, "session").c_str(),
                       "\nSession %d opened while the server is not attached", session->id);
  const char *login = nullptr;
  // Without a users file the login stays null and the engine is opened with that.
  if (qdb_users_file_present()) {
    if (qdb_logon_user(&session->logon) < 0) return -1;
    // The name points into session->logon, so the mapping may be freed only once the engine's open
    // has returned.
    login = session->logon.user->name;
  }
  dbms_session_state *state = nullptr;
  if (e->open(session->server->dbms, login, &state) < 0) {
    qdb_free_info(&session->logon);
    return -1;
  }
  session->dbms = state;
  return 0;
}

// The framework aborts a running transaction before it detaches; what is left (a transaction
// the framework did not know of) must not reach the next user of the session.
int detach_session(dbs_session *session) {
  // Only the running transaction ends here; the session state stays until close_session deletes
  // it. A session that was never opened answers 0.
  return session->dbms ? session->server->engine->end_transaction(session->dbms) : 0;
}

int close_session(dbs_session *session) {
  delete session->dbms;
  session->dbms = nullptr;
  qdb_free_info(&session->logon);
  return 0;
}

// ---- The information files -------------------------------------------------------------------

void info_begin(const char *category, const char *source, int line) { dbs_mesg_begin(category, source, line); }
void info_append(const char *text) { dbs_mesg_append("%s", text); }
void info_flush(const char *source, int line) { dbs_mesg_flush(source, line); }
void info_errno(int code) { dbs_errno = code; }
void info_trace(const char *text) { dbs_log_printf("%s", text); }
const char *info_user() { return dbs_server ? dbs_server->server_name : nullptr; }
uint32_t info_flags() { return uint32_t(dbs_log_sections); }

void configure_info_files(const char *word) {
  // The configuration holds pointers into these strings, so they are static to outlive the call. A
  // second call with another word reassigns them. The word "abc" gives "lib/abc/abc_users" as the
  // first name.
  static std::string names[4];
  static const char *const kSuffixes[4] = {"_users", "_groups", "_storage_param", "_driver_param"};
  for (int i = 0; i < 4; i++) names[i] = std::string("lib/") + word + "/" + word + kSuffixes[i];
  static const qdb_info_sink sink = {info_begin, info_append, info_flush, info_errno, info_trace};
  qdb_info_config config = {nullptr,          names[0].c_str(), names[1].c_str(), nullptr, names[2].c_str(),
                            names[3].c_str(), info_user,        info_flags};
  qdb_info_configure(&config, &sink);
}

int transaction_event(dbs_session *session, uint32_t command) {
  const dbms_engine *e = session->server->engine;
  // Only the low byte selects the command. Other commands answer 0 before the session is checked,
  // so they succeed even on one that is not open.
  uint32_t op = command & 0xFF;
  if (op != DBS_TRANS_START && op != DBMS_TRANS_READ_ONLY && op != DBS_TRANS_COMMIT && op != DBS_TRANS_ABORT)
    return 0;
  if (!session->dbms)
    return dbms_refuse(DBS_E_ILLEGAL_STATE, keyword(e, "transaction").c_str(),
                       "\nTransaction command %u on session %d, which is not open", op, session->id);
  switch (op) {
    case DBS_TRANS_START: return e->begin(session->dbms, false);
    case DBMS_TRANS_READ_ONLY: return e->begin(session->dbms, true);
    case DBS_TRANS_COMMIT: return e->commit(session->dbms, session->id);
    // Only DBS_TRANS_ABORT gets here, since the test above lets just four commands through.
    default: return e->end_transaction(session->dbms);
  }
}

}  // namespace

void dbms_install_engine(dbms_operations *server, const dbms_engine *engine) {
  // The pointer is kept, not a copy, so the engine record must live as long as the server uses it.
  server->engine = engine;
  if (engine->file_word) configure_info_files(engine->file_word);
  dbms_slots &slots = server->slots;
  slots.attach_server = attach_server;
  slots.detach_server = detach_server;
  slots.system_request = system_request;
  slots.open_session = open_session;
  slots.detach_session = detach_session;
  slots.close_session = close_session;
  slots.transaction_event = transaction_event;
}

// ---- The dialect's type map ------------------------------------------------------------------

namespace {

const dbms_type_form &form_of_type(const dbms_dialect &d, int type) {
  // Entry 0 is the fallback, both for a type outside the table and for an entry without an SQL
  // type.
  const dbms_type_form &f = type > 0 && type <= DBMS_MAX_DRIVER_TYPE ? d.types[type] : d.types[0];
  return f.sql_type ? f : d.types[0];
}

// A form's text with "%d" the length, "%b" the blanks and "%z" the zero digits of a column.
std::string expand(const char *form, const dbs_column *c) {
  std::string out;
  for (const char *p = form ? form : ""; *p; ++p) {
    // A percent sign at the very end has no letter to select by and is copied as it stands.
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    switch (*++p) {
      // "CHAR(%d)" with a DbSz of 10 becomes "CHAR(10)"; a size of 0 or less is written as 1.
      case 'd': out += std::to_string(c->DbSz > 0 ? c->DbSz : 1); break;
      case 'b': out.append(size_t(c->size), ' '); break;
      // Two hex digits stand for one byte, so a size of 4 gives eight zeros.
      case 'z': out.append(size_t(c->size) * 2, '0'); break;
      default: out += '%', out += *p;
    }
  }
  return out;
}

int pre_build(dbs_session *, const DbpDdInfoTable *, dbs_table_options *) { return 0; }
// Until this has named the table, dbms_physical_name falls back to the definition's table name.
int post_build(dbs_session *, dbs_dd *dd, dbs_table_options *) { return dbs_dd_name_physical(dd); }
int duplicate(dbs_dd *dd, dbs_table_options *) { return dbs_dd_name_physical(dd); }

}  // namespace

void dbms_install_dialect(dbms_operations *server, const dbms_dialect &dialect) {
  server->dialect = dialect;
  server->slots.dd_pre_build = pre_build;
  server->slots.dd_post_build = post_build;
  server->slots.dd_duplicate = duplicate;
}

int dbms_map_column(const dbms_dialect &d, const DbpDdColumn *shell, dbs_column *c, int request) {
  // The first two requests only answer a number and leave the column untouched; the mapping below
  // fills the DbTp and DbSz that dbms_alter_compare_columns later compares.
  if (request == DBS_MAP_LENGTH) return shell->size;  // TSS text is stored as its bytes
  if (request == DBS_MAP_CHAR_BYTES) return 1;
  c->DbTp = form_of_type(d, c->type).dbms_type;
  c->DbSz = c->size;
  return 0;
}

// Looks up by DBMS type, not driver type, and the first form with that type decides. With an
// alignment of 4, offset 6 needs 2 bytes of padding and offset 8 none; an unknown type gets 0.
int dbms_align(const dbms_dialect &d, int dbms_type, int offset) {
  for (const dbms_type_form &f : d.types)
    if (f.sql_type && f.dbms_type == dbms_type) return f.alignment > 1 ? dbms_align_padding(offset, f.alignment) : 0;
  return 0;
}

std::string dbms_column_definition(const dbms_dialect &d, const dbs_column *c) {
  const dbms_type_form &f = form_of_type(d, c->type);
  // The alter-table code cuts this text at " NOT NULL" and after " DEFAULT ", so the wording,
  // spacing and order must stay as they are.
  return expand(f.sql_type, c) + " NOT NULL DEFAULT " + expand(f.sql_default, c);
}

// ---- Values of a row ------------------------------------------------------------------------


int dbms_put_integer(const dbs_column *c, uint8_t *v, int64_t n) {
  int64_t low = c->type == DBS_T_BYTE ? 0 : c->type == DBS_T_SHORT ? -32768 : INT32_MIN;
  int64_t high = c->type == DBS_T_BYTE ? 255 : c->type == DBS_T_SHORT ? 32767 : INT32_MAX;
  // Refused before anything is written, so the row keeps its old value.
  if (n < low || n > high)
    return dbms_refuse(205, "Out of range", "\nValue %lld of column %s does not fit its type %d",
                       static_cast<long long>(n), c->name, int(c->type));
  // Negative numbers wrap to two's complement: -2 in a short column is stored as FF FE, which
  // dbms_get_integer reads back as -2.
  auto u = uint32_t(n);
  switch (c->type) {
    case DBS_T_BYTE: v[0] = uint8_t(u); break;
    case DBS_T_SHORT: v[0] = uint8_t(u >> 8), v[1] = uint8_t(u); break;
    default: v[0] = uint8_t(u >> 24), v[1] = uint8_t(u >> 16), v[2] = uint8_t(u >> 8), v[3] = uint8_t(u);
  }
  return 0;
}

double dbms_get_real(const dbs_column *c, const uint8_t *v) {
  if (c->type == DBS_T_FLOAT) {
    float f;
    // Copying the bytes works at any offset in the row, where a cast pointer could be misaligned.
    std::memcpy(&f, v, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, v, sizeof d);
  return d;
}

void dbms_put_real(const dbs_column *c, uint8_t *v, double n) {
  if (c->type == DBS_T_FLOAT) {
    // Narrowing loses digits: 0.1 reads back as about 0.1000000015.
    auto f = float(n);
    std::memcpy(v, &f, sizeof f);
  } else {
    std::memcpy(v, &n, sizeof n);
  }
}

int dbms_put_bytes(const dbs_column *c, uint8_t *v, const void *data, size_t length) {
  size_t size = size_t(c->size);
  if (length > size)
    return dbms_refuse(DBS_E_CORRUPT_DD, "Column size", "\nA value of %zu bytes for column %s of %zu bytes", length,
                       c->name, size);
  // With length 0 the data pointer may be null, and the whole column becomes padding.
  if (length) std::memcpy(v, data, length);
  // "abc" in a text column of 5 gets two blanks, in a bytes column two zero bytes; a value of full
  // length gets none.
  std::memset(v + length, dbms_is_text(c) ? ' ' : 0, size - length);
  return 0;
}
