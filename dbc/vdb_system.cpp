// The layer's system requests (EXE_SYSTEM): one to a server, the per-transaction request to every
// server that has a session of a transaction, the server details by position for the built-ins,
// and the trace settings the drivers are sent.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_role.h"
#include "base/al_trace.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/vdb.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"

int vdb_exe_system(vdb_server *s, int32_t code, const std::string &message, std::string *answer) {
  dbc_message m;
  m.request.type = DBP_EXE_SYSTEM;
  m.request.exe_system = DbpExeSystemRequest{code, message};
  int rc = dbc_request(s, &m);
  if (answer) *answer = rc == 0 ? m.reply.answer.answer : std::string();
  return rc;
}

void vlat_send_settings(vdb_server *s) {
  if (!vlat_active() || !s || !s->in || !s->out) return;
  char text[1200];
  std::snprintf(text, sizeof text, "VLAT='log \"%s\" %s'", vlat_logfile(), vlat_settings());
  int32_t kept = vdb_errno;
  vdb_exe_system(s, 1, text, nullptr);
  vdb_errno = kept;
}

namespace {

VdbTraceHooks previous_hooks{};

// One resource command to every attached server, between exchanges only (a trace record written
// inside one must not start another on its channel); the error number stays as it was.
void send_to_servers(const char *format, const char *value) {
  if (dbc_exchanges > 0) return;
  char text[1200];
  std::snprintf(text, sizeof text, format, value);
  int32_t kept_errno = vdb_errno;
  for (vdb_server *s = vdb_servers; s; s = s->next)
    if (s->in && s->out) vdb_exe_system(s, 1, text, nullptr);
  vdb_errno = kept_errno;
}

void trace_opened() {
  if (previous_hooks.open) previous_hooks.open();
  send_to_servers("VLATLOG='%s'", vlat_logfile());
}

void trace_configured() {
  if (previous_hooks.config) previous_hooks.config();
  send_to_servers("VLAT='%s'", vlat_settings());
}

void trace_marked(const char *text) {
  if (previous_hooks.mark) previous_hooks.mark(text);
  send_to_servers("VLAT='\"%s\"'", text ? text : "");
}

}  // namespace

void vdb_install_trace_hooks() {
  // The base library's role lines go where the layer's own role trace goes.
  al_role_set_printer(vlat_trace_print);
  if (vdb_trace_hooks.config == trace_configured) return;
  previous_hooks = vdb_trace_hooks;
  vdb_trace_hooks = {trace_opened, trace_configured, trace_marked};
}

int vdb_trans_system_request(int32_t trans_id, int32_t code, const std::string &message,
                             std::vector<std::string> *answers) {
  vdb_transaction *t = vdb_get_transaction(trans_id);
  if (!t) return -1;
  if (answers) answers->clear();
  std::vector<vdb_server *> done;
  int first_error = 0;
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) {
    vdb_server *srv = s->server;
    if (!srv->in || !srv->out) continue;  // not activated: nothing of it to ask
    bool seen = false;
    for (vdb_server *d : done) seen |= d == srv;
    if (seen) continue;
    done.push_back(srv);
    std::string answer;
    if (vdb_exe_system(srv, code, message, &answer) != 0) {
      if (!first_error) first_error = vdb_errno;
      continue;
    }
    if (answers) answers->push_back(answer);
  }
  vdb_errno = first_error;
  return first_error ? -1 : 0;
}

int vdb_server_count() {
  int n = 0;
  for (const vdb_server *s = vdb_servers; s; s = s->next) n++;
  return n;
}

int vdb_server_detail(int position, int32_t code, std::string *out) {
  out->clear();
  vdb_server *s = vdb_servers;
  for (int i = 1; s && i < position; i++) s = s->next;
  if (position < 1 || !s) {
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  if (code == 103) {
    *out = s->spec ? s->spec->name : "";
    return 0;
  }
  if (code == 104) {
    *out = s->spec && s->spec->specs ? s->spec->specs : "";
    for (char &c : *out)
      if (c == '\x01') c = ',';
    return 0;
  }
  if (vdb_activate_server(s) != 0) return -1;
  char query[4] = {char(uint32_t(code) >> 24), char(uint32_t(code) >> 16), char(uint32_t(code) >> 8), char(code)};
  return vdb_exe_system(s, 9, std::string(query, 4), out);
}
