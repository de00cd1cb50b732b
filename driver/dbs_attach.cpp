// ATT_SERVER and DET_SERVER: attaching the server record to a shell (shared memory, resources,
// character set, driver log, DD store, the layer's attach, the company-number mapping) and
// detaching it again with every session.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/al_crash.h"
#include "base/al_devtools.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_shm.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_resources.h"
#include "driver/dbs_session.h"
#include "text/tss.h"
#include "text/tss_locale.h"

namespace {
// Builds up a server record in dependent steps and releases it through one shared routine.
// Resources are loaded before the locale and session limits that come from them, and the log and
// DD store are opened before the layer's attach slot runs. A failure before `attached` is set goes
// through fail_attach, which dbs_detach_server also uses for its own release. The attach count and
// the shared-memory link are kept per process, not per record.
const char kSource[] = "dbs_attach";
int g_attach_count = 0;
bool g_shm_linked = false;

void free_text(char **p) {
  al_free(*p);
  *p = nullptr;
}

// What a failed ATT_SERVER had made, given back so that the next one starts clean.
int fail_attach(dbms_operations *server, int32_t code) {
  // Code 0 keeps the dbs_errno already set, for example by the layer's slot, and is also what a
  // normal detach passes.
  if (code) dbs_errno = code;
  // Each resource is tested and then reset, so a record that got only part of the way can be
  // released, and a second call does not release the same thing again.
  if (server->dd_store) {
    dbs_dd_store_free(server->dd_store);
    server->dd_store = nullptr;
  }
  if (server->group) {
    al_group_delete(server->group);
    server->group = 0;
  }
  // These two texts are allocated in group 0, not in the server's group, so deleting that group
  // does not free them.
  free_text(&server->database_id);
  free_text(&server->server_name);
  if (g_shm_linked) {
    unlink_shm();
    g_shm_linked = false;
  }
  return -1;
}

// Run-time change of "dbslog": opens the log again through the same call that attaching uses.
int changed_dbslog() { return dbs_log_open(); }
int changed_sql_trace() { return 0; }
}  // namespace

int dbs_attach_count() { return g_attach_count; }

int dbs_attach_server(dbms_operations *server, const DbpAttServerRequest &rq, DbpAttServerReply *reply) {
  // Counted before anything can fail, so the value 1 further down means the first call in this
  // process, whatever its outcome.
  ++g_attach_count;
  if (getenv("CORE")) al_install_fault_filter();
  // A record still attached is taken down first, with its sessions, before its fields are filled
  // again.
  if (server->attached) dbs_detach_server(server);
  int shm = link_shm();
  g_shm_linked = shm == 0;
  // Missing shared memory is fatal only when the DD is shared; otherwise attaching goes on and
  // g_shm_linked stays false, so that no unlink follows.
  if (!g_shm_linked && (dbs_server_flags & DBS_SHARED_DD)) {
    Log_mesg(kSource, __LINE__, "Shared memory", 0,
             "Cannot access shared memory for this VSE (errno %d). Verify that Shared Memory is active.\n", errno);
    return fail_attach(server, DBS_E_SHARED_MEMORY);
  }
  server->server_id = rq.server_number;
  server->database_id = al_strdup_in(0, rq.client_id, 18);
  server->server_name = al_strdup_in(0, rq.user, 18);
  if (!server->database_id || !server->server_name) return fail_attach(server, DBS_E_MEMORY);
  server->no_refs = rq.no_refs ? 1 : 0;
  server->client_type = rq.file_format;
  server->fformat = rq.format_extra;
  server->sql_protocol = rq.sql_protocol;
  server->group = al_group_create(32768, 0);
  if (server->group <= 0) return fail_attach(server, DBS_E_MEMORY);
  server->pid = int32_t(getpid());
  // The versions must be equal; a newer client is refused just like an older one.
  if (rq.sql_protocol != DBP_SQL_PROTOCOL) {
    Log_mesg(kSource, __LINE__, "version", 0, "Different SQL protocol versions of client (%d) and server (%d)",
             rq.sql_protocol, DBP_SQL_PROTOCOL);
    return fail_attach(server, DBS_E_VERSION);
  }
  // The resource set exists once it is loaded; the two run-time changeable resources follow.
  dbs_load_resources();
  if (AlResourceSet *set = dbs_resource_set()) {
    if (al_change_resource(changed_sql_trace, "tt_sql_trace", set) < 0)
      dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, "tt_sql_trace");
    if (al_change_resource(changed_dbslog, "dbslog", set) < 0)
      dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, "dbslog");
    // Discards any error number left by loading and registering, so that it is not mistaken for a
    // failure of this attach.
    dbs_errno = 0;
  }
  const char *locale = server->res.locale && *server->res.locale ? server->res.locale : "ISO-8859-1";
  // Character-set names are taken as written or without their dashes ("ISO-8859-1": ISO88591).
  int converter = TSSfind_converter(locale);
  if (converter < 0) {
    char compact[64];
    size_t n = 0;
    // Keeps at most 63 characters, leaving room for the terminating zero in the 64-byte buffer.
    for (const char *p = locale; *p && n + 1 < sizeof compact; ++p)
      if (*p != '-') compact[n++] = *p;
    compact[n] = '\0';
    converter = TSSfind_converter(compact);
  }
  if (converter < 0) return fail_attach(server, DBS_E_LOCALE);
  TSSselect_converter(converter);
  // Without a positive resource value the schedule is 3; it goes back to the shell as idle_limit.
  server->schedule = uint8_t(server->res.vdb_max_session_schedule > 0 ? server->res.vdb_max_session_schedule : 3);
  // The resource wins; otherwise a positive limit already in the record is kept, and the default
  // applies only when there is none.
  if (server->res.vdb_max_sessions > 0) server->max_sessions = server->res.vdb_max_sessions;
  else if (server->max_sessions <= 0) server->max_sessions = DBS_MAX_SESSIONS_DEFAULT;
  dbs_log_open();
  server->dd_store = dbs_dd_store_create();
  if (!server->dd_store) return fail_attach(server, DBS_E_MEMORY);
  // Done on the first attach call alone; later calls keep the flags as they are, whatever tools
  // version they send.
  if (g_attach_count == 1 && !dt_set_flags(rq.tools_version)) {
    Log_mesg(kSource, __LINE__, "Tools version", 0, "Can not set tolvane mode belonging to tools version '%s'\n",
             rq.tools_version);
    return fail_attach(server, DBS_E_CONFIGURATION);
  }
  if (server->slots.attach_server && server->slots.attach_server(server) < 0) return fail_attach(server, 0);
  if (dbs_measuring_attach() < 0) return fail_attach(server, 0);
  dbs_dbcall_trace_hooks();
  dbs_list_resources();
  // From here on failures return -1 without fail_attach: the record counts as attached, and
  // dbs_detach_server, also called by the next attach, does the release.
  server->attached = true;
  bool unicode = TSSread_mbstore() == 2;
  // Bit 0x200 tells the shell that multibyte store mode 2 is in use, on top of the server's own
  // flags.
  reply->level_word = int32_t(dbs_server_flags | (unicode ? 0x200u : 0u));
  reply->pid = server->pid;
  reply->max_sessions = server->max_sessions;
  reply->idle_limit = server->schedule;
  reply->sql_protocol = DBP_SQL_PROTOCOL;
  // A shared DD exempts the driver from needing the Unicode capability.
  if (unicode && !(dbs_server_flags & DBS_SHARED_DD) && !(server->caps.flags[0] & DBS_CAP_UNICODE)) {
    Log_mesg(kSource, __LINE__, "Unicode support", 0, "This database driver does not support TssMode Unicode\n");
    dbs_errno = DBS_E_CONFIGURATION;
    return -1;
  }
  if (unicode && !dt_at_least_76()) {
    Log_mesg(kSource, __LINE__, "Unicode support", 0, "Tools version '%s' does not support TssMode Unicode\n",
             rq.tools_version);
    dbs_errno = DBS_E_CONFIGURATION;
    return -1;
  }
  // The text is stored only after the mapping was built, so a non-null value means the mapping
  // exists and is not built again. Detaching clears it, and the next attach builds from the new
  // key.
  if (!server->compnr_text) {
    if (dbs_compnr_build(server, rq.company_key) < 0) {
      dbs_errno = DBS_E_COMPNR;
      return -1;
    }
    server->compnr_text = strdup(rq.company_key);  // malloc'd, as SEND_COMPNR keeps it
    if (!server->compnr_text) {
      dbs_errno = DBS_E_MEMORY;
      return -1;
    }
  }
  return 0;
}

int dbs_detach_server(dbms_operations *server) {
  dbs_log_debug_printf("\nIn detach server ");
  if (!server || !server->attached) return 0;
  // Takes the head of the list on each pass, so the loop depends on these calls removing the
  // session from the active list. A failure stops here with the server still attached.
  while (server->active) {
    dbs_session *s = server->active;
    if (dbs_detach_session(s) < 0 || dbs_close_session(s) < 0) return -1;
  }
  while (server->free)
    if (dbs_close_session(server->free) < 0) return -1;
  int rc = 0;
  // Runs after the sessions are closed but before the store and group are released, so the layer
  // can still use them. Its failure is remembered while the release goes on.
  if (server->slots.detach_server && server->slots.detach_server(server) < 0) rc = -1;
  // Used purely for its release; its -1 is ignored and `rc` is returned.
  fail_attach(server, 0);
  dbs_measuring_detach();
  server->attached = false;
  free(server->compnr_text);
  server->compnr_text = nullptr;
  return rc;
}
