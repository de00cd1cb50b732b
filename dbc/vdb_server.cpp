// Driver servers and driver sessions: a server record made from a group of the table
// definitions, its attach (IPC start, loss handler, EXE_SYSTEM 5 and 6, ATT_SERVER, PERMISSION,
// AUDITCOLS, SEND_COMPNR) and detach, the sessions of transactions on it, the connection-loss
// handler and the server and session dump.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_devtools.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_datalang.h"
#include "base/al_trace.h"
#include "base/db_errors.h"
#include "base/ipc_chan.h"
#include "base/services.h"
#include "base/strm.h"
#include "dbc/dbc_seams.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_layer_int.h"
#include "dbc/vdb_refint.h"
#include "dbc/vdb_tabledef.h"
#include "dbcommon/audit_cols.h"
#include "vm/vm.h"

// Turns a group of table-definition nodes into a working driver connection and takes it down
// again. vdb_create_server tries the group's alternatives in order and puts the first usable one
// at the head of vdb_servers; an audit server is linked without streams and attached later through
// vdb_activate_server, which also attaches the sessions already recorded on it. Non-null in and
// out streams mark a driver as active, and the attach and detach paths leave out the driver
// request when they are null. A session sits in two lists, its server's and its transaction's, and
// must be out of both before vdb_detach_session frees it.
vdb_server *vdb_servers = nullptr;

namespace {

const char kSource[] = "dbc/vdb_server.cpp";
constexpr uint32_t kClientVersion = 1025;  // the version EXE_SYSTEM code 5 tells the driver

int32_t server_counter = 0;
int32_t session_counter = 0;

// N is deduced from the array, so a plain pointer does not compile here. Text that is too long is
// cut to N - 1 characters, the field is terminated in either case, and null gives an empty field.
template <size_t N>
void copy_field(char (&field)[N], const char *text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

// Installed on both streams of an attached server. The shell is asked first: if its server_death
// returns true, the process goes on; otherwise the default below ends it.
void loss_handler(STRM *input, void *argument) {
  if (!dbc_shell.server_death()) server_death(input, argument);
}

// The ATT_SERVER request of a server.
void fill_att_server(const vdb_server *s, dbc_message *m) {
  DbpAttServerRequest &r = m->request.att_server;
  r = DbpAttServerRequest{};
  r.server_number = s->number;
  r.file_format = 2;
  r.format_extra = 2;
  r.sql_protocol = DBP_SQL_PROTOCOL;
  copy_field(r.user, vdb_user());
  copy_field(r.tools_version, dt_release_tag());
  std::string key = compnr_body().key;
  // The key is cut to the protocol's limit before it is copied, and the client identity below is
  // treated the same way.
  if (key.size() > DBP_COMPANY_KEY_MAX) key.resize(DBP_COMPANY_KEY_MAX);
  copy_field(r.company_key, key.c_str());
  r.no_refs = refs_off != 0;
  std::string id = std::string(client_identity()) + " " + s->spec->name + " " + (s->spec->specs ? s->spec->specs : "");
  if (id.size() > DBP_CLIENT_ID_MAX) id.resize(DBP_CLIENT_ID_MAX);
  copy_field(r.client_id, id.c_str());
  // The count only decides whether the table is sent at all. The loop runs to the total, so each
  // entry goes out whatever its status, which travels along in flag.
  if (al_data_lang_count() > 0) {
    const AlDataLang *table = al_data_lang_table();
    for (int i = 0; i < al_data_lang_total(); i++) {
      DbpLanguage l{};
      copy_field(l.code, table[i].code);
      l.flag = uint8_t(table[i].status);
      r.languages.push_back(l);
    }
  }
}

// Detaches after a failed attach step, keeping that step's error.
int fail_attach(vdb_server *s) {
  // The detach sends a request of its own, which can overwrite vdb_errno, so the original error is
  // saved first and put back afterwards.
  int32_t error = vdb_errno;
  vdb_detach_server(s);
  vdb_errno = error;
  return -1;
}

}  // namespace

void vdb_server_counters_reset() { server_counter = session_counter = 0; }

void vdb_trace(const char *format, ...) {
  if (!vdb_traced(VDB_TRACE_PROTOCOL)) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

bool vdb_is_audit_server(const vdb_server *s) { return s && s->spec && td_type(s->spec) == TD_AUDIT; }

// The streams are nulled before std::exit because exit still runs atexit handlers and static
// destructors. A detach started from one of those then takes the "driver not activated" path and
// does not write to the lost connection.
void server_death(STRM *, void *) {
  Log_mesg(kSource, __LINE__, "server_death", 0, "Detected server disconnection");
  vdb_mark_dead();
  std::exit(1);
}

void vdb_mark_dead() {
  // The channels are left as they are: nothing more is written to them, and the process ends.
  for (vdb_server *s = vdb_servers; s; s = s->next) s->in = s->out = nullptr;
}

int vdb_send_compnr(vdb_server *s) {
  vdb_trace("-> SEND_COMPNR\n");
  dbc_message m;
  m.request.type = DBP_SEND_COMPNR;
  m.request.send_compnr = compnr_body();
  if (dbc_request(s, &m) != 0) {
    vdb_trace("<- SEND_COMPNR failed error %d\n", int(vdb_errno));
    return -1;
  }
  vdb_trace("<- SEND_COMPNR ok\n");
  return 0;
}

// s->spec must be set, since it names the driver and its parameters. The order is part of the
// protocol: version and environment go out before ATT_SERVER, and the reply must pass the protocol
// and text-mode checks before roles, audit columns, trace settings and the company-number map
// follow. A later attach overwrites the session and idle limits with those of the reply.
int vdb_attach_server(vdb_server *s) {
  // 1. Start or connect the driver.
  STRM *pair[2] = {nullptr, nullptr};
  uint32_t flags = 0;
  if (IpcStartServer(s->spec->name, &flags, pair, nullptr, 0, 0) != 0) {
    vdb_trace("Client %s failed to connect %d\n", s->spec->name, errno);
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  s->in = pair[0];
  s->out = pair[1];
  // vdb_schedule tests bit 0x1000 of these flags and does not count or detach idle sessions on a
  // server that has it.
  s->ipc_flags = flags;
  // 2. The connection-loss handler.
  IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(loss_handler), s->in);
  IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(loss_handler), s->out);
  // 3. The client version, then the server's name and parameters for its environment.
  unsigned char version[4] = {uint8_t(kClientVersion >> 24), uint8_t(kClientVersion >> 16),
                              uint8_t(kClientVersion >> 8), uint8_t(kClientVersion)};
  // The version goes high byte first whatever the host's byte order: 1025 becomes the bytes 0, 0,
  // 4, 1. The explicit length 4 is needed because the leading zero would otherwise end the string
  // at once.
  if (vdb_exe_system(s, 5, std::string(reinterpret_cast<char *>(version), 4), nullptr) != 0) return fail_attach(s);
  std::string name = s->spec->name;
  if (name.size() > 255) name.resize(255);
  // The name is preceded by its length in one byte, hence the cut at 255 above; the parameters
  // follow without a length. Name "abc" with parameters "-x" gives the byte 3, then "abc-x". A
  // failure here does not stop the attach.
  vdb_exe_system(s, 6, std::string(1, char(name.size())) + name + (s->spec->specs ? s->spec->specs : ""), nullptr);
  // 4. ATT_SERVER.
  dbc_message m;
  fill_att_server(s, &m);
  const DbpAttServerRequest &r = m.request.att_server;
  vdb_trace("-> ATT_SERVER: server_id %d name '%s' type %d fformat %d tools VRC %s SQL protocol %d\n",
            int(r.server_number), s->spec->name, int(td_type(s->spec)), int(r.file_format), r.tools_version,
            int(r.sql_protocol));
  m.request.type = DBP_ATT_SERVER;
  bool no_map = false;
  if (dbc_request(s, &m) != 0) {
    // Code 519 means only that the driver lacks the company-number map. The reply is then used as
    // after a success, and the map is sent as the last step; any other code detaches.
    if (m.code != 519) {
      vdb_trace("<- ATT_SERVER failed error %d => do detach\n", int(vdb_errno));
      return fail_attach(s);
    }
    no_map = true;
  }
  // 5. What the reply tells.
  const DbpAttServerReply &a = m.reply.att_server;
  char host[128] = "";
  IpcCtl(IPC_CTL_PEER_HOST, host, s->in);
  s->host_addr = al_host_addr(host);
  s->max_sessions = a.max_sessions;
  s->pid = a.pid;
  s->level = a.level_word;
  s->idle_limit = a.idle_limit;
  s->sql_protocol = a.sql_protocol;
  // 6. Protocol level and text store mode.
  if (s->sql_protocol != DBP_SQL_PROTOCOL) {
    vdb_trace("<- ATT_SERVER failed; incompatible SQL protocol => do detach\n");
    vdb_errno = VDB_E_VERSION;
    return fail_attach(s);
  }
  int mode = al_text.read_mbstore ? al_text.read_mbstore() : 1;
  // Bit 0x200 of the level must be set exactly when the client's mode is 2. A driver with the bit
  // and a client in mode 1 compares true with false and is refused; without the bit, mode 1
  // passes. A missing read_mbstore hook counts as mode 1.
  if (((s->level & 0x200) != 0) != (mode == 2)) {
    Log_mesg(kSource, __LINE__, "TssMode configuration", 0, "Incompatible TssMode for server %s\n", s->spec->name);
    vdb_errno = VDB_E_CONFIGURATION;
    return fail_attach(s);
  }
  vdb_trace("<- ATT_SERVER ok: id %p pid %d sessions %d level %#o SQL protocol %d\n", static_cast<void *>(s),
            int(s->pid), int(s->max_sessions), unsigned(s->level), int(s->sql_protocol));
  if (vdb_traced(VDB_TRACE_DUMP)) vdb_dump("attach server", s->number);
  // 8. Roles, and the audit columns to an audit server.
  vdb_trace("-> PERMISSION: send permissions to server %p\n", static_cast<void *>(s));
  // The message is reused from here on, which is possible because the reply fields needed were
  // copied into the server record above.
  m.request.type = DBP_PERMISSION;
  m.request.permission = dbc_roles_body();
  dbc_request(s, &m);
  vdb_trace("<- PERMISSION: sending done\n");
  if (audit_cols_loaded()) {
    if (vdb_is_audit_server(s)) {
      vdb_trace("-> AUDITCOLS: send auditcols to server %p\n", static_cast<void *>(s));
      m.request.type = DBP_AUDITCOLS;
      m.request.auditcols = audit_cols_body();
      dbc_request(s, &m);
      vdb_trace("<- AUDITCOLS: sending done\n");
    } else {
      vdb_trace("-- AUDITCOLS: auditcols not sent to server %p (not an audit server)\n", static_cast<void *>(s));
    }
  }
  // The process's trace settings.
  vlat_send_settings(s);
  // 9. The company-number map the driver lacks.
  vdb_errno = 0;
  if (no_map) {
    vdb_trace("<- ATT_SERVER: company number map missing\n");
    if (vdb_send_compnr(s) != 0) return -1;
  }
  return 0;
}

// A server without streams counts as detached and gives 0. If DET_SERVER fails, the streams stay
// open and set. The record itself is not freed here; that is left to the caller.
int vdb_detach_server(vdb_server *s) {
  vdb_trace("-> DET_SERVER %p\n", static_cast<void *>(s));
  if (!s->out || !s->in) {
    vdb_trace("<- DET_SERVER ok (driver not activated)\n");
    return 0;
  }
  dbc_message m;
  m.request.type = DBP_DET_SERVER;
  if (dbc_request(s, &m) != 0) {
    vdb_trace("<- DET_SERVER failed error %d\n", int(vdb_errno));
    return -1;
  }
  vdb_trace("<- DET_SERVER ok\n");
  STRM *out = s->out, *in = s->in;
  // The fields are cleared before the streams are closed, so the record does not point at a closed
  // stream at any moment.
  s->out = s->in = nullptr;
  sclose(out);
  sclose(in);
  return 0;
}

// Remote alternatives are passed over, and a driver that fails to attach gives way to the next
// alternative. The same record is used for each try, with spec naming the current one. On success
// the record belongs to vdb_servers until vdb_remove_server frees it.
vdb_server *vdb_create_server(const TdNode *group) {
  auto *s = static_cast<vdb_server *>(al_alloc(sizeof(vdb_server), AL_FREEABLE | AL_ZERO | AL_DEFAULT));
  if (!s) {
    vdb_errno = VDB_E_MEMORY;
    return nullptr;
  }
  s->number = ++server_counter;
  s->specs = group;
  int32_t first_error = 0;
  for (const TdNode *alt = group; alt; alt = alt->next_alt) {
    if (td_type(alt->server) == TD_REMOTE) continue;
    s->spec = alt->server;
    if (td_type(alt->server) == TD_AUDIT) {
      s->max_sessions = 255;  // attached when a request must go to it
      // These limits hold until an attach reply replaces them. With the zero from the allocation,
      // vdb_schedule would drop a session on its first idle pass, as 1 >= 0.
      s->idle_limit = 255;
    } else if (vdb_attach_server(s) != 0) {
      if (!first_error) first_error = vdb_errno;
      continue;
    }
    s->next = vdb_servers;
    vdb_servers = s;
    return s;
  }
  al_free(s);
  // The first failure is the one reported: if two drivers fail, the caller sees the error of the
  // first. A null group, or one with only remote entries, tries nothing and gives 505.
  vdb_errno = first_error ? first_error : 505;
  return nullptr;
}

namespace {

// ATT_SESSION of a session record on its server (which has streams): 0, or -1 with vdb_errno.
int att_session(vdb_session *sess) {
  vdb_server *s = sess->server;
  vdb_transaction *t = sess->trans;
  vdb_trace("-> ATT_SESSION trans_id %d name '%s' on server %p\n", int(t->id), t->name, static_cast<void *>(s));
  dbc_message m;
  m.request.type = DBP_ATT_SESSION;
  copy_field(m.request.att_session.transaction, t->name);
  if (dbc_request(s, &m) != 0 && m.code != 519) {
    vdb_trace("<- ATT_SESSION on server %p failed, error %d\n", static_cast<void *>(s), int(vdb_errno));
    return -1;
  }
  // As in the server attach, 519 does not fail the session: the number in the reply is valid and
  // the map is sent afterwards.
  bool no_map = m.code == 519;
  sess->id = m.reply.att_session.session;
  vdb_perf_session(3, sess);
  vdb_trace("<- ATT_SESSION ok s_id %d on server %p\n", int(sess->id), static_cast<void *>(s));
  vdb_errno = 0;
  if (no_map && vdb_send_compnr(s) != 0) return -1;
  return 0;
}

}  // namespace

// On a server that is not active the session is only recorded, and its id stays 0 until
// vdb_activate_server attaches it. The record enters the two lists only after a successful attach,
// so a failure has nothing to unlink and just frees it.
vdb_session *vdb_attach_session(vdb_transaction *t, vdb_server *s) {
  auto *sess = static_cast<vdb_session *>(al_alloc(sizeof(vdb_session), AL_FREEABLE | AL_ZERO | AL_DEFAULT));
  if (!sess) {
    vdb_errno = VDB_E_MEMORY;
    return nullptr;
  }
  sess->number = ++session_counter;
  sess->trans = t;
  sess->server = s;
  if (s->in && s->out && att_session(sess) != 0) {
    al_free(sess);
    return nullptr;
  }
  sess->next_in_server = s->sessions;
  s->sessions = sess;
  s->nsessions++;
  sess->next_in_trans = t->sessions;
  t->sessions = sess;
  return sess;
}

// Brings up a server that was linked without streams, then gives each recorded session its driver
// session. Whatever went wrong, the caller sees VDB_E_NO_SERVER.
int vdb_activate_server(vdb_server *s) {
  if (s->in && s->out) return 0;
  if (vdb_attach_server(s) != 0) {
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  for (vdb_session *sess = s->sessions; sess; sess = sess->next_in_server)
    if (att_session(sess) != 0) {
      vdb_errno = VDB_E_NO_SERVER;
      return -1;
    }
  return 0;
}

// The caller must have unlinked the session from both lists. Reference checks, cursors and
// statements are ended first, while the driver session still exists. The record is freed even when
// -1 is returned, so it must not be used after the call.
int vdb_detach_session(vdb_session *sess) {
  vdb_server *s = sess->server;
  vdb_ref_session_end(sess);
  vdb_close_session_cursors(sess);
  vdb_sql_services.client_end_session(sess);
  vdb_sql_services.end_session(sess);
  int rc = 0;
  vdb_trace("-> DET_SESSION t_id %d s_id %d server %p\n", sess->trans ? int(sess->trans->id) : 0, int(sess->id),
            static_cast<void *>(s));
  if (s->in && s->out) {
    vdb_perf_session(4, sess);
    dbc_message m;
    m.request.type = DBP_DET_SESSION;
    m.request.det_session = DbpDetSessionRequest{sess->id, 2};
    if (dbc_request(s, &m) != 0) {
      vdb_trace("<- DET_SESSION s_id %d failed on server %p error %d\n", int(sess->id), static_cast<void *>(s),
                int(vdb_errno));
      rc = -1;
    } else {
      vdb_trace("<- DET_SESSION s_id %d ok on server %p\n", int(sess->id), static_cast<void *>(s));
    }
  } else {
    vdb_trace("<- DET_SESSION ok (driver not activated)\n");
  }
  vdb_free_session_entries(sess);
  // The record is raw al_alloc memory and gets no destructor call, so the object it owns has to be
  // deleted by hand before al_free.
  delete sess->key_read;
  al_free(sess);
  return rc;
}

// p points at the link that leads to the current session, so removing the head needs no special
// case. The session count drops only when the session was found.
bool vdb_unlink_from_server(vdb_session *sess) {
  for (vdb_session **p = &sess->server->sessions; *p; p = &(*p)->next_in_server)
    if (*p == sess) {
      *p = sess->next_in_server;
      sess->next_in_server = nullptr;
      sess->server->nsessions--;
      return true;
    }
  return false;
}

bool vdb_unlink_from_trans(vdb_session *sess) {
  if (!sess->trans) return false;
  for (vdb_session **p = &sess->trans->sessions; *p; p = &(*p)->next_in_trans)
    if (*p == sess) {
      *p = sess->next_in_trans;
      sess->next_in_trans = nullptr;
      return true;
    }
  return false;
}

// The caller must have taken s off vdb_servers first, because the record is freed here even after
// errors. Sessions go before the server, so each DET_SESSION still has a connection; a failure
// only turns the result into -1.
int vdb_remove_server(vdb_server *s) {
  int rc = 0;
  while (vdb_session *sess = s->sessions) {
    vdb_unlink_from_server(sess);
    if (!vdb_unlink_from_trans(sess)) {
      Log_mesg(kSource, __LINE__, "Remove session", 0, "Warning: Session not in transaction's list.");
      vdb_errno = VDB_E_ILLEGAL_STATE;
      rc = -1;
    }
    if (vdb_detach_session(sess) != 0) rc = -1;
  }
  vdb_sql_services.forget_server(s);
  if (vdb_detach_server(s) != 0) rc = -1;
  al_free(s);
  return rc;
}

// The dump is collected in one string and written at the end. The line buffer limits only the
// fixed parts; the cursor text is appended directly and can be of any length.
void vdb_dump(const char *title, int number) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "***************** %s %d **************\n", title, number);
  out += line;
  for (const vdb_server *s = vdb_servers; s; s = s->next) {
    std::snprintf(line, sizeof line, "--- server %p, type %d, sessions %d ---\n", static_cast<const void *>(s),
                  s->spec ? int(td_type(s->spec)) : 0, int(s->nsessions));
    out += line;
    for (const vdb_session *sess = s->sessions; sess; sess = sess->next_in_server) {
      std::snprintf(line, sizeof line, "{[%d] ", int(sess->id));
      out += line;
      out += vdb_session_cursor_text(sess);
      out += "}\n";
    }
  }
  out += "*****************************************************\n";
  std::fputs(out.c_str(), stderr);
}
