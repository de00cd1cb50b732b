// The request step: one message read by the reader of its type, run by its exec handler under
// the dbs_errno contract, answered by its reply writer; and the dispatch table over the
// message list of proto/dbp_messages.inc.
#include <strings.h>

#include <array>
#include <cctype>
#include <cstring>

#include "base/al_datalang.h"
#include "base/al_log.h"
#include "base/al_trace.h"
#include "base/strm.h"
#include "dbcommon/audit_cols.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_alter.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_role.h"
#include "driver/dbs_session.h"
#include "driver/dbs_update.h"
#include "driver/dbs_road.h"

namespace {

const char kSource[] = "dbs_request";
STRM *g_in = nullptr;
STRM *g_out = nullptr;
std::unique_ptr<dbs_message> g_kept;  // the connection's request block

// ---- Readers: the codec's, then what the framework keeps of the fields ----------------------

int read_fields(dbs_message *m, STRM *in) {
  const DbpMessage *row = dbp_message(m->type);
  m->request.type = m->type;
  return row->get_request(in, &m->request);
}

// Whether the base library's language table takes the list: codes of 3 letters, not "und",
// a known status, exactly one base language, no code twice, at most 63 languages.
bool valid_languages(const std::vector<DbpLanguage> &languages) {
  int bases = 0;
  for (size_t i = 0; i < languages.size(); ++i) {
    const DbpLanguage &l = languages[i];
    bool letters = strlen(l.code) == 3;
    for (const char *c = l.code; *c; ++c) letters = letters && isalpha(static_cast<unsigned char>(*c));
    if (!letters || strcasecmp(l.code, "und") == 0 || l.flag == '\0' || !strchr("ba+-", l.flag)) return false;
    bases += l.flag == 'b';
    for (size_t j = 0; j < i; ++j)
      if (strcasecmp(languages[j].code, l.code) == 0) return false;
  }
  return bases == 1 && languages.size() <= 63;
}

// The data languages go to the base library's table once per process. A list the table would not
// take is refused (102) instead of ending the process.
int read_att_server(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  static bool languages_set = false;
  const std::vector<DbpLanguage> &languages = m->request.att_server.languages;
  if (r != DBP_OK || languages_set || languages.empty()) return r;
  if (!valid_languages(languages)) {
    Log_mesg(kSource, __LINE__, "Data languages", 0, "Invalid list of %d data languages received.",
             int(languages.size()));
    return DBP_TOO_LONG;  // answered 102 "Illegal argument"
  }
  languages_set = true;
  al_parse_data_langs(dbp_language_lines(languages).c_str());
  return r;
}

int read_det_session(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  if (dbs_server) dbs_server->session_id = m->request.det_session.session;
  return r;
}

// SEND_COMPNR: the mapping is read, published and, when the process has none, made current.
int read_send_compnr(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  if (r == DBP_OK) dbs_handle_send_compnr(dbs_server, m->request.send_compnr);
  return r;
}

// DD_INFO_TABLE: the definition is built for the session as soon as it is read.
int read_dd_info(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  if (r != DBP_OK) return r;
  const DbpDdInfoTable &info = m->request.dd_info;
  if (dbs_server) dbs_server->session_id = info.session;
  dbs_session *s = dbs_find_session(info.session);
  if (!s) {
    Log_mesg(kSource, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", info.session);
    dbs_errno = DBS_E_SESSION_ID;
    return r;
  }
  dbs_handle_ddinfo(s, info);
  return r;
}

// EXE_UPDATE: the blocks go into the DUBs of their tables (or wait for their definitions).
int read_exe_update(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  if (r == DBP_OK) dbs_read_update_blocks(m);
  return r;
}

// PERMISSION: the roles replace those of the request before; one the codec refuses leaves none.
int read_permission(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  if (r == DBP_OK) dbs_read_permissions(m->request.permission);
  else dbs_permissions_refused();
  return r;
}

// AUDITCOLS: the list the shell sent replaces the process's audit-column table, which the
// definitions ask for their audited columns; a list that cannot be read or kept gives 254.
int read_auditcols(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  if (r == DBP_END || r == DBP_BAD) return r;
  audit_cols_reset();
  if (r != DBP_OK || audit_cols_take(m->request.auditcols) != 0) {
    audit_cols_reset();
    dbs_errno = DBS_E_AUDIT_COMMIT;
  }
  return DBP_OK;
}

// The exec handler of the types whose work is done while reading.
int exec_done_while_reading(dbs_message *) { return 0; }

int read_exe_session(dbs_message *m, STRM *in) {
  int r = read_fields(m, in);
  if (dbs_server) dbs_server->session_id = m->request.exe_session.session;
  return r;
}

// The view form of SQL_MESSAGE: the query processor's request stream is read and carried out by
// its reader; the reply is the current query's.
int read_view_body(STRM *in, void *context) {
  auto *m = static_cast<dbs_message *>(context);
  if (dbs_server) dbs_server->session_id = m->request.view.session;
  int32_t handle = m->request.view.view_id;
  if (dbs_query_road_table.read_requests(m->request.view.session, in, &handle) != 0) return -1;
  m->reply.view.view_id = handle;
  return 0;
}

int read_view(dbs_message *m, STRM *in) {
  m->request.view.body = read_view_body;
  m->request.view.context = m;
  m->request.type = m->type;
  return dbp_get_view_request(in, &m->request.view);
}

int write_view_body(STRM *out, void *) { return dbs_query_road_table.send_reply(out); }

// After a protocol-error reply the driver cannot stay in step with its peer: it ends.
int write_view(dbs_message *m, STRM *out) {
  m->reply.view.body = write_view_body;
  int rc = dbp_put_view_reply(out, m->reply.view);
  if (dbs_query_road_table.protocol_ended()) {
    sflush(out);
    dbs_terminate(0);
  }
  return rc;
}

// ---- Exec handlers ---------------------------------------------------------------------------

int exec_att_server(dbs_message *m) {
  return dbs_attach_server(dbs_server, m->request.att_server, &m->reply.att_server);
}

int exec_det_server(dbs_message *) { return dbs_detach_server(dbs_server); }

int exec_att_session(dbs_message *m) {
  int32_t id = dbs_attach_session(dbs_server, m->request.att_session.transaction);
  m->reply.att_session.session = id < 0 ? 0 : id;
  return id < 0 ? -1 : 0;
}

int exec_det_session(dbs_message *m) {
  return dbs_det_session(m->request.det_session.session, m->request.det_session.mode);
}

int exec_exe_session(dbs_message *m) {
  const DbpExeSessionRequest &r = m->request.exe_session;
  char answer[16];
  int n = dbs_exe_session(r.session, r.code, r.message.data(), int(r.message.size()), answer);
  m->reply.answer.answer.assign(answer, n < 0 ? 0 : size_t(n));
  return n < 0 ? -1 : 0;
}

int exec_exe_system(dbs_message *m) {
  std::string &data = m->request.exe_system.message;
  uint8_t *p = reinterpret_cast<uint8_t *>(data.data());
  uint16_t length = uint16_t(data.size());
  int rc = 0;
  if (dbs_server->slots.system_request)
    rc = dbs_server->slots.system_request(dbs_server, m->request.exe_system.code, &p, &length);
  m->reply.answer.answer.assign(reinterpret_cast<const char *>(p), length);
  return rc;
}

// Types whose work belongs to parts of the driver not linked into this build.
int exec_not_served(dbs_message *m) {
  Log_mesg(kSource, __LINE__, "Not served", 0, "Request type %d (%s) is not served by this driver.", m->type,
           dbp_type_name(m->type));
  dbs_errno = DBS_E_ILLEGAL_STATE;
  return -1;
}

// SQL_MESSAGE on the SQL road, when the driver program installed one.
int exec_sql_message(dbs_message *m) {
  if (!dbs_sql_road) return exec_not_served(m);
  const std::vector<uint8_t> &in = m->request.sql_message.packets;
  return dbs_sql_road->message(in.data(), in.size(), &m->reply.sql_message.packets);
}

// ---- Writers: the reply code goes into the member of the type, then the codec writes --------

int write_reply(dbs_message *m, STRM *out) {
  const DbpMessage *row = dbp_message(m->type);
  row->set_reply_code(&m->reply, m->code);
  if (m->type == DBP_EXE_UPDATE) dbs_trace_update_reply(m->reply.exe_update);
  return row->put_reply(out, m->request, m->reply);
}

// The dispatch table by type: a row of proto/dbp_messages.inc each.
constexpr std::array<dbs_dispatch, DBP_TYPE_LIMIT> served() {
  std::array<dbs_dispatch, DBP_TYPE_LIMIT> rows{};
#define DBP_MESSAGE(type, NAME, text, request, Request, reply, resend, read, exec, write) \
  rows[type] = {read, exec, write};
#include "proto/dbp_messages.inc"
  return rows;
}
constexpr std::array<dbs_dispatch, DBP_TYPE_LIMIT> kServed = served();

}  // namespace

const dbs_sql_road_hooks *dbs_sql_road = nullptr;

const dbs_dispatch *dbs_dispatch_entry(int type) {
  if (type < 0 || type >= DBP_TYPE_LIMIT || !kServed[type].read) return nullptr;
  return &kServed[type];
}

STRM *dbs_read_stream() { return g_in; }
STRM *dbs_write_stream() { return g_out; }
void dbs_set_streams(STRM *in, STRM *out) {
  g_in = in;
  g_out = out;
  g_kept.reset();
}

void dbs_exec_XXX(dbs_message *m) {
  dbs_log_debug_printf("\nlocal_server type %d", m->type);
  if (dbs_errno != 0) {
    dbs_log_debug_printf("(not called, dbs_errno = %d)", dbs_errno);
  } else {
    int rc = dbs_dispatch_entry(m->type)->exec(m);
    if (rc < 0 && dbs_errno == 0) {
      Log_mesg(kSource, __LINE__, "dbs_exec_XXX()", 0, "Msg type = %d returned error without setting dbs_errno",
               m->type);
      dbs_errno = DBS_E_ILLEGAL_STATE;
    }
  }
  m->code = dbs_errno;
}

void dbs_handle_request(STRM *in, STRM *out, std::unique_ptr<dbs_message> *kept) {
  uint8_t type;
  if (sread(in, &type, 1) < 1) dbs_terminate(0);
  dbs_log_debug_printf("\nMsg_type %d received.", type);
  const dbs_dispatch *row = dbs_dispatch_entry(type);
  if (!row) {
    // Nothing tells where an unknown message ends: the connection cannot go on.
    Log_mesg(kSource, __LINE__, "Message type", 0, "Unknown message type %d received; the connection ends.", type);
    dbs_terminate(0);
  }
  // The message is the caller's kept block, taken for the request and given back after the
  // reply; a request that finds it taken (or a caller without one) gets a new one. A kept block
  // holds the members of no type but a key read's: its reader sets every field of the request
  // and its reply is emptied here, so that the buffers of the key and the row stay from one read
  // to the next. Every other type's members are emptied once its reply is written.
  const bool key_read = type == DBP_EXE_ROW_CNTR;
  std::unique_ptr<dbs_message> m = kept && *kept ? std::move(*kept) : std::make_unique<dbs_message>();
  m->code = 0;
  if (key_read) {
    m->reply.row_cntr.row.clear();
    m->reply.row_cntr.missing.clear();
    m->reply.row_cntr.code = 0;
  }
  auto done = [&] {
    if (!kept) return;
    if (!key_read) dbp_message(type)->clear(&m->request, &m->reply);
    *kept = std::move(m);
  };
  m->type = type;
  dbs_errno = 0;
  int r = row->read(m.get(), in);
  if (r == DBP_END || r == DBP_BAD) {
    Log_mesg(kSource, __LINE__, "Message type", 0, "Message type %d (%s) could not be read; the connection ends.",
             type, dbp_type_name(type));
    done();
    dbs_terminate(0);
  }
  if (r != DBP_OK) dbs_errno = dbp_refusal_code(r);
  TimedTraceStamp stamp;
  timed_trace_start(&stamp);
  dbs_exec_XXX(m.get());
  dbs_end_walk();  // no walk stays open beyond its request
  timed_trace_write(dbs_timing_trace_name(), &stamp, "DBS request type %2d: retval = %d", type, m->code);
  row->write(m.get(), out);
  sflush(out);
  done();
}

void dbs_handle_connection_request(STRM *in, STRM *out) { dbs_handle_request(in, out, &g_kept); }

void dbs_handle_next_request() { dbs_handle_connection_request(g_in, g_out); }
