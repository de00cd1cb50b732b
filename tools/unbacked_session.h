// A transaction whose driver session for a table is a record of the database layer that no driver
// process backs, over the table definitions in force: for programs that write the layer's
// messages to drivers without sending them (ntvdbvwrite, the evaluation's fuzz target).
#pragma once
#include <cstdint>

#include "dbc/vdb.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"

// Starts the transaction `name` and gives it one driver session on the read group of `table` in
// `company`: the transaction's id, or 0 when either cannot be made. One per process.
inline int32_t unbacked_driver_session(const char *name, const char *table, int company) {
  static vdb_server server;
  static vdb_session session;
  int32_t trans = vdb_start_session(name);
  vdb_transaction *t = trans ? vdb_get_transaction(trans) : nullptr;
  TdNode *group = t ? get_read_driver(table, company) : nullptr;
  if (!group) return 0;
  server.specs = group;
  server.spec = group->server;
  server.max_sessions = 1;
  server.nsessions = 1;
  server.sessions = &session;
  session.server = &server;
  session.trans = t;
  session.id = 1;
  t->sessions = &session;
  return trans;
}
