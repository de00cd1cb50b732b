// The database layer as the shell calls it: logon and logoff, the local data dictionary and the
// hook for a database server's termination. This is the seam; the database layer replaces the
// bodies in vdb.cpp.
#pragma once
#include <cstdint>

// Logs the shell on to the database: 0, or -1 (vdb_errno tells why; 217 a corrupt role).
int vdb_logon(const char *user);
void vdb_logoff();
int vdb_logged_on();
void init_local_dd();
// Called by the layer when a database-driver server ends; the shell sets it before logon.
extern void (*vdb_server_death_hook)();

// A transaction of the layer as the query processor reads it: its name for the traces and its
// time-out in seconds (0 none).
struct vdb_transaction {
  const char *name;
  int32_t timeout;
};
// The transaction of an id, or null when the layer knows none.
vdb_transaction *vdb_get_transaction(int32_t id);
