// The least bodies of the layer's services to the older query processor (the read driver, the
// view connection and exchange, the dictionary sender, the flush), until the sessions and the row
// actions replace them; and the defaults of the processor's side, which it installs.
#include "dbc/vdb_qp.h"

#include "base/al_log.h"
#include "base/services.h"

VdbQpStandIn vdb_qp_stand_in{};

namespace {
int no_writer(STRM *, void *, QpDbView *) { return -1; }
int no_reader(STRM *, QpDbView *, void *) { return -1; }
void nothing_to_end(vdb_session *) {}
int not_in_use(vdb_session *) { return 0; }

int illegal_state() {
  vdb_errno = 215;
  return -1;
}
}  // namespace

VdbQpServices vdb_qp_services{no_writer, no_reader, nothing_to_end, not_in_use};

vdb_server_node *get_read_driver(const char *table, int company) {
  if (vdb_qp_stand_in.read_driver) return vdb_qp_stand_in.read_driver(table, company);
  Log_mesg("c_tabledef", __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'", table ? table : "",
           company);
  vdb_errno = 505;
  return nullptr;
}

vdb_server_node *dd_single_driver_session(const dd_table *table) {
  return vdb_qp_stand_in.single_driver ? vdb_qp_stand_in.single_driver(table) : nullptr;
}

int vdb_find_view(int32_t trans, vdb_session **session, vdb_server **server, const vdb_server_node *specs) {
  if (vdb_qp_stand_in.find_view) return vdb_qp_stand_in.find_view(trans, session, server, specs);
  return illegal_state();
}

int dbc_view_message(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests, void *reply) {
  if (vdb_qp_stand_in.view_message) return vdb_qp_stand_in.view_message(view, view_id, session, requests, reply);
  return illegal_state();
}

int dbc_send_dd(const uint8_t *entries, vdb_session *session, int count, int company) {
  if (vdb_qp_stand_in.send_dd) return vdb_qp_stand_in.send_dd(entries, session, count, company);
  return illegal_state();
}

int dbc_flush_updates(vdb_session *session) {
  if (vdb_qp_stand_in.flush_updates) return vdb_qp_stand_in.flush_updates(session);
  return 0;  // no row action is buffered before the row actions exist
}
