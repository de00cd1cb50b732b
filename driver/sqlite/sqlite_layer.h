// The SQLite layer of the driver: fills the operation slots and capability words of the server
// record with SQLite's own (server, sessions, transactions), over one database file shared by
// every company. driver/sqlite/sqlite_int.h holds what the layer's files share.
#pragma once

struct dbms_operations;

// The driver resource that names the database file; empty: "$VSE/db/ntv.sqlite".
inline constexpr const char *SQLITE_DATABASE_RESOURCE = "sqlite_database";

// Fills the slots of `server` and adds the layer's resources to the driver resource set; called
// by the driver program before init_server.
void sqlite_layer_install(dbms_operations *server);
