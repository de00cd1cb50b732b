// What the older query processor and the database layer ask of each other: the read driver of a
// table, the driver connection of a db_view, the view form of SQL_MESSAGE, the dictionary sender
// and the flush of buffered updates (the layer's side); the processor's writer and reader of the
// DBV stream, the end of a driver session and the session-in-use test (the processor's side).
// The layer's bodies here are the least ones (dbc/vdb_qp_seam.cpp); docs/ARCHITECTURE.md lists
// who replaces them.
#pragma once
#include <cstdint>

struct STRM;
struct dd_table;
struct QpDbView;      // a db_view of the older query processor (opaque to the layer)
struct vdb_session;   // a driver session of a transaction (the layer's connection)
struct vdb_server;    // an attached driver server

// A server record of the table definitions: one per distinct driver specification.
struct vdb_server_spec {
  uint32_t flags;     // low 6 bits the driver type (8 audit, 16 database driver, 32 remote);
                      // 0x40 the name carries a host; 0x200 preferred read driver
  const char *name;   // the driver name, "host!driver" with a host
  const char *specs;  // the arguments, separated by 0x01
  vdb_server_spec *next;
};
// A group of the table definitions: its server, the next group (a copy server), the next
// alternative. The older query processor calls the read group of a table its "db session".
struct vdb_server_node {
  vdb_server_spec *server;
  vdb_server_node *next_group;
  vdb_server_node *next_alt;
};

// The 220 reply's missing dictionaries as the layer's buffer holds them: a 4-byte big-endian
// count, then per entry 8 bytes of table name and a 2-byte big-endian company number.
inline constexpr int VDB_MISSING_DD_MAX = 256;
inline constexpr int VDB_MISSING_DD_ENTRY = 10;
inline constexpr int VDB_MISSING_DD_BYTES = 4 + VDB_MISSING_DD_ENTRY * VDB_MISSING_DD_MAX;

// ---- The layer's side ------------------------------------------------------------------------
// The read group of a table for a (mapped) company; null with "No ReadDriver defined for
// '%s%03d'" and vdb_errno 505 when there is none.
vdb_server_node *get_read_driver(const char *table, int company);
// The one read group that serves every company of a table, or null.
vdb_server_node *dd_single_driver_session(const dd_table *table);
// The driver connection of a transaction that serves a read group: 0 with both out, or -1 with
// vdb_errno.
int vdb_find_view(int32_t trans, vdb_session **session, vdb_server **server, const vdb_server_node *specs);
// One exchange of the view form of SQL_MESSAGE (type 17) on a driver connection: the header
// (view id, driver session id), the processor's requests (`requests`: its pending-request record;
// `view` null sends only the queued breaks and closes), then the reply's header (the driver's view
// id, stored in *view_id when it was 0) and the processor's reply (`reply`: a buffer of
// VDB_MISSING_DD_BYTES for a 220 reply). 0, or -1 with vdb_errno (215 when the processor's
// writer or reader fails).
int dbc_view_message(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests, void *reply);
// Sends DD_INFO_TABLE for `count` 10-byte missing-table entries on the connection; a company
// of 0 or more replaces the entries' own. 0, or -1 with vdb_errno.
int dbc_send_dd(const uint8_t *entries, vdb_session *session, int count, int company);
// Sends the buffered row actions of the connection's transaction (EXE_UPDATE): 0, or -1.
int dbc_flush_updates(vdb_session *session);

// Until the sessions and the row actions are built, the bodies above call these when a test
// installs them (null: the least body: get_read_driver and vdb_find_view fail with 505 and 215,
// dd_single_driver_session answers null, the exchanges fail with 215, the flush has nothing to
// send).
struct VdbQpStandIn {
  vdb_server_node *(*read_driver)(const char *table, int company);
  vdb_server_node *(*single_driver)(const dd_table *table);
  int (*find_view)(int32_t trans, vdb_session **session, vdb_server **server, const vdb_server_node *specs);
  int (*view_message)(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests, void *reply);
  int (*send_dd)(const uint8_t *entries, vdb_session *session, int count, int company);
  int (*flush_updates)(vdb_session *session);
};
extern VdbQpStandIn vdb_qp_stand_in;

// ---- The processor's side, installed by the older query processor ----------------------------
// write_dbv_requests and read_dbv_reply give 0, or non-zero when the stream cannot be written or
// the reply not read (the layer then fails with 215); end_session_views closes what a driver
// session that ends still holds; session_in_use is 1 while a query of the processor uses it.
struct VdbQpServices {
  int (*write_dbv_requests)(STRM *stream, void *requests, QpDbView *view);
  int (*read_dbv_reply)(STRM *stream, QpDbView *view, void *reply);
  void (*end_session_views)(vdb_session *session);
  int (*session_in_use)(vdb_session *session);
};
// Defaults: nothing can be written or read (-1), nothing to end, no session in use.
extern VdbQpServices vdb_qp_services;
