// Inside the database layer's server, session and cursor files: what they share beyond
// dbc/vdb_layer.h.
#pragma once
#include <string>

#include "dbc/vdb_layer.h"

struct AuditTransaction;

// The user name kept at logon (at most 8 characters).
const char *vdb_user();
// Unlinks a driver session from its server's list (the count goes down) or its transaction's:
// false when it is not there.
bool vdb_unlink_from_server(vdb_session *s);
bool vdb_unlink_from_trans(vdb_session *s);
// Closes every cursor still open or pending on a session (buffered updates are not kept).
void vdb_close_session_cursors(vdb_session *s);
// Frees the per-session table entries of a session.
void vdb_free_session_entries(vdb_session *s);
// Whether a cursor of the session is open.
bool vdb_session_has_cursors(const vdb_session *s);
// The dump's text of a session's tables: "<table>(<company>...) " per entry.
std::string vdb_session_cursor_text(const vdb_session *s);
// Closes the pending cursors of a per-session table entry (after its updates went out).
void vdb_close_pending(vdb_table_entry *e);
// Empties the buffered-update stores of a transaction's cursors.
void vdb_discard_updates(vdb_transaction *t);
// The running numbers of servers and sessions start again (the tests).
void vdb_server_counters_reset();
// The transaction notifications' table actions (dbc/vdb_config.h, AuditTnrServices): ttaud110
// opened in the committing transaction (null outside a commit), a row inserted as a buffered
// insert in a company, closed.
void *vdb_tnr_open(const char *table, const AuditTransaction &transaction);
int vdb_tnr_insert(void *handle, const unsigned char *row, int company);
void vdb_tnr_close(void *handle);
