// The shell's side of the driver protocol: the one request block, the exchange step over the
// message table of proto/dbp_wire.h, and the table definitions sent to a
// driver that answers 513 (the request is repeated while it does).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "base/al_trace.h"
#include "base/db_errors.h"
#include "base/ipc_dir.h"
#include "base/services.h"
#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/dd_info.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "vm/vm.h"

#ifdef NTV_TEST_SEAMS
void (*dbc_exchange_hook)(const dbc_message &m) = nullptr;
#endif

namespace {

const char kSource[] = "dbc/vdb_protocol.cpp";

// Every type is written and read by the codec; the view form fails with 215.
int encode(dbc_message *m, STRM *out) {
  int rc = dbp_put_request(out, m->request);
  if (rc == DBP_OK) return 0;
  vdb_errno = m->request.type == DBP_VIEW_MESSAGE ? 215 : rc == DBP_TOO_LONG ? DBP_E_TOO_LONG : 215;
  return -1;
}

int decode(const DbpMessage &row, dbc_message *m, STRM *in) {
  if (m->request.type != DBP_EXE_ROW_CNTR) {
    DbpViewReply view = m->reply.view;  // the view form's reader was set by its sender
    row.clear(nullptr, &m->reply);
    if (m->request.type == DBP_VIEW_MESSAGE) m->reply.view = DbpViewReply{0, view.body, view.context};
  }
  // A row's reader sets its whole record (row, code and missing list) and keeps the row's
  // buffer of a block used again.
  int rc = row.get_reply(in, m->request, &m->reply);
  if (rc == DBP_END || rc == DBP_BAD || (rc != DBP_OK && m->request.type == DBP_VIEW_MESSAGE)) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  m->code = row.reply_code(m->reply);
  if (rc != DBP_OK && m->code == 0) m->code = dbp_refusal_code(rc);
  return 0;
}

char trace_name[32];

}  // namespace

int dbc_exchanges = 0;

int dbc_request(vdb_server *server, dbc_message *block) {
  struct Counted {
    Counted() { ++dbc_exchanges; }
    ~Counted() { --dbc_exchanges; }
  } counted;
  dbc_message &m = *block;
  int type = m.request.type;
  m.code = 0;
  const DbpMessage *row = dbp_message(type);
  if (!row || !server || !server->out || !server->in) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  if (encode(&m, server->out) != 0) return -1;
  TimedTraceStamp stamp{};
  timed_trace_start(&stamp);
  sflush(server->out);
  if (void (*dispatch)() = ipc_dir_main_loop(server->out)) dispatch();
  int decoded = decode(*row, &m, server->in);
#ifdef NTV_TEST_SEAMS
  if (dbc_exchange_hook) dbc_exchange_hook(m);
#endif
  if (decoded != 0) return -1;
  if (!trace_name[0]) std::snprintf(trace_name, sizeof trace_name, "db.%d", int(getpid()));
  if (stamp.counter) timed_trace_write(trace_name, &stamp, "DBC request type %2d: retval = %d", type, int(m.code));
  vdb_errno = m.code;
  return m.code == 0 ? 0 : -1;
}

namespace {

// The column groups of a table by offset, from its relation list (positions in the sorted
// column list).
std::vector<std::vector<uint16_t>> group_offsets(const dd_table *t) {
  std::vector<std::vector<uint16_t>> groups;
  if (!t->relations) return groups;
  std::vector<dd_column *> cols = sorted_dd_columns(t);
  const uint16_t *w = t->relations;
  uint16_t n = *w++;
  for (uint16_t g = 0; g < n; g++) {
    uint16_t k = *w++;
    std::vector<uint16_t> offsets;
    for (uint16_t i = 0; i < k; i++, w++)
      if (*w < cols.size()) offsets.push_back(cols[*w]->offset);
    groups.push_back(offsets);
  }
  return groups;
}

void dump_missing(const char *who, const std::vector<DbpMissingTable> &list) {
  std::string text;
  char item[32];
  std::snprintf(item, sizeof item, "%d", int(list.size()));
  text = std::string(who) + ": Some DD missing: " + item + ":\n";
  for (size_t i = 0; i < list.size(); i++) {
    std::snprintf(item, sizeof item, "%-8.8s%03d ", list[i].name, list[i].company);
    text += item;
    if (i % 10 == 9 || i + 1 == list.size()) text += "\n";
  }
  std::fputs(text.c_str(), stderr);
}

// dbc_send_dd with the number of definitions sent.
int send_dd(const DbpMissingTable *list, vdb_session *session, int count, int company, int *sent) {
  vdb_server *server = session->server;
  for (int i = 0; i < count; i++) {
    int comp = company >= 0 ? company : list[i].company;
    char name[DBP_TABLE_MAX + 1];
    std::snprintf(name, sizeof name, "%.8s", list[i].name);
    uint16_t saved = dd_mode_bits();
    bool capital = std::isupper(static_cast<unsigned char>(name[0])) != 0;
    if (capital) {
      set_dd_mode(3);
      name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
    } else {
      set_dd_mode(1);
    }
    dd_table *t = get_dd_table(name);
    if (capital) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
    if (!t) {
      dd_mode_restore(saved);
      vdb_errno = VDB_E_DD_MISSING;
      Log_mesg(kSource, __LINE__, "NO DD", 0, "Tname '%s' not found\n", name);
      return -1;
    }
    if (!vdb_is_audit_server(server) && !td_table_on_server(t->name, comp, server->spec)) {
      vdb_trace("-- DD_INFO_TABLE: no send DD of %s to server %p level %#o\n", name, static_cast<void *>(server),
                unsigned(server->level));
      dd_mode_restore(saved);
      continue;
    }
    vdb_trace("-> DD_INFO_TABLE: send DD of %s compnr %03d to server %p level %#o\n", name, comp,
              static_cast<void *>(server), unsigned(server->level));
    std::vector<std::vector<uint16_t>> groups = group_offsets(t);
    DdInfoTable info;
    int rc = dd_make_info(t, uint16_t(comp), refs_off != 0, groups.empty() ? nullptr : &groups, &info);
    dd_mode_restore(saved);
    dbc_message m;
    if (rc == 0) {
      m.request.type = DBP_DD_INFO_TABLE;
      rc = dd_info_to_wire(info, &m.request.dd_info) ? 0 : (vdb_errno = VDB_E_CORRUPT_DD, -1);
      m.request.dd_info.session = session->id;
    }
    if (rc == 0) rc = dbc_request(server, &m);
    if (rc != 0) {
      Log_mesg(kSource, __LINE__, "Sending DD", 0, "Sending DD '%s' failed\n", name);
      return -1;
    }
    ++*sent;
  }
  return 0;
}

}  // namespace

int dbc_send_dd(const DbpMissingTable *list, vdb_session *session, int count, int company) {
  int sent = 0;
  return send_dd(list, session, count, company, &sent);
}

int dbc_request_dd(vdb_server *server, vdb_session *session, dbc_message *m) {
  // The exchange leaves the request as it was and the definitions go in blocks of their own, so
  // the same request is asked again.
  for (;;) {
    int rc = dbc_request(server, m);
    std::vector<DbpMissingTable> *missing = dbp_message(m->request.type)->resend_list(&m->reply);
    if (rc == 0 || m->code != DBP_E_NO_DD || !missing) return rc;
    std::vector<DbpMissingTable> list = *missing;
    if (vdb_traced(VDB_TRACE_PROTOCOL)) dump_missing(dbp_type_name(m->request.type), list);
    int sent = 0;
    if (send_dd(list.data(), session, int(list.size()), -1, &sent) != 0) return -1;
    if (sent == 0) {
      // Nothing of the list belongs to this server: asking again would get the same answer.
      Log_mesg(kSource, __LINE__, "NO DD", 0, "Server %s asks for tables that the table definitions do not give it",
               server->spec ? server->spec->name : "?");
      vdb_errno = DBP_E_NO_DD;
      return -1;
    }
  }
}
