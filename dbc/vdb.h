// The database layer as the shell calls it: logon and logoff, the 4GL database sessions and the
// schedule point, the local data dictionary, and the hook for a database server's termination.
// The layer's records and its exchange with the drivers are in dbc/vdb_layer.h.
#pragma once
#include <cstdint>

#include "dbc/vdb_layer.h"

// Logs the shell on to the database: 0, or -1 (vdb_errno tells why; 217 a corrupt role).
int vdb_logon(const char *user);
// Ends every database session and detaches every driver server: 0, or -1 (508 not logged on).
int vdb_logoff();
int vdb_logged_on();
void init_local_dd();

// A 4GL database session: the id of the session of that name (reused by name while free), or 0
// with vdb_errno (525: all 255 in use).
int32_t vdb_start_session(const char *name);
// Ends a session: 0, or -1 with 518 for an id that is not in use.
int vdb_end_session(int32_t id);
// The schedule point: detaches idle driver sessions and servers; 0 or -1.
int vdb_schedule();
// The transaction of an id in use (its record made on first use), or null with 518.
vdb_transaction *vdb_get_transaction(int32_t id);
