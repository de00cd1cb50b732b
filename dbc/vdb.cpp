// The least database layer: a start without a database. The logon succeeds with no database
// sessions; the logoff ends none; no transaction is known. The local dictionary is the real one.
#include "dbc/vdb.h"

#include "dbc/dd.h"

namespace {
bool logged_on = false;
}

void (*vdb_server_death_hook)() = nullptr;

int vdb_logon(const char *) {
  logged_on = true;
  return 0;
}

void vdb_logoff() { logged_on = false; }
int vdb_logged_on() { return logged_on; }
void init_local_dd() { dd_init(); }
vdb_transaction *vdb_get_transaction(int32_t) { return nullptr; }
