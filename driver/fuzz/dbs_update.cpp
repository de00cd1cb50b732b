// Fuzz target of the buffered updates: the input is an EXE_UPDATE body as a driver reads it off
// the wire (its session id replaced by the target's own); the blocks are read into the DUBs of a
// defined table (or deferred), and every entry runs as a row action over a layer of memory whose
// selects find a row for keys beginning with an even byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"
#include "base/strm.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_main.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_update.h"
#include "proto/dbp_wire.h"

namespace {

struct Cursor : dbms_statement_state {
  bool row = false;
};

int open(int, dbs_statement *st) {
  st->dbms = new Cursor;
  return 0;
}
int exec(dbs_statement *st, int *) {
  auto *c = static_cast<Cursor *>(st->dbms);
  c->row = !st->condition.empty() && st->condition[0].value && (st->condition[0].value[0] % 2) == 0;
  st->rows_affected = 1;
  return 0;
}
int fetch(dbs_statement *st) {
  auto *c = static_cast<Cursor *>(st->dbms);
  if (!c->row) {
    dbs_errno = 110;
    return -1;
  }
  c->row = false;
  for (const dbs_bind &b : st->output) std::memset(b.value, ' ', size_t(b.column->size));
  return 0;
}
int close(dbs_statement *st) {
  delete static_cast<Cursor *>(st->dbms);
  st->dbms = nullptr;
  return 0;
}

DbpDdColumn column(const char *name, uint16_t size, uint16_t offset, uint8_t type) {
  DbpDdColumn c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.size = size, c.offset = offset, c.type = type;
  return c;
}

// The server with its one table "ttfuzz" (code, qty, amount, the counters; key code) and a session.
int32_t setup() {
  static dbms_operations server;
  server.slots.open_sql_cursor = open;
  server.slots.exec_sql_cursor = exec;
  server.slots.fetch_sql_cursor = fetch;
  server.slots.close_sql_cursor = close;
  server.caps.array_mode = 2;
  server.caps.array_separator = server.caps.split_separator = server.caps.internal_prefix = '_';
  server.dd_store = dbs_dd_store_create();
  server.compnr_text = strdup("fuzz");
  dbs_server = &server;
  int32_t session = dbs_attach_session(&server, "fuzz");
  DbpDdInfoTable info{};
  std::snprintf(info.table, sizeof info.table, "ttfuzz");
  info.company = 100;
  info.columns = {column("code", 6, 0, 6), column("qty", 2, 6, 2), column("amount", 8, 8, 5),
                  column("Refcntd", 4, 16, 3), column("Refcntu", 4, 20, 3)};
  info.keys = {{1, 0, 1, {0}}};
  dbs_handle_ddinfo(dbs_find_session(session), info);
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int32_t session = [] {
    log_suppress();
    return setup();
  }();
  STRM *in = smemopen(const_cast<uint8_t *>(data), int32_t(size), "r");
  dbs_message m;
  m.type = DBP_EXE_UPDATE;
  int rc = dbp_get_exe_update_request(in, &m.request.exe_update);
  sclose(in);
  if (rc != DBP_OK) return 0;
  m.request.exe_update.session = session;
  dbs_errno = 0;
  if (dbs_read_update_blocks(&m) == 0) dbs_exec_update(&m);
  dbs_session *s = dbs_find_session(session);
  dbs_transaction_event(3, s);
  dbs_drop_deferred_blocks(s);
  return 0;
}
