// The PostgreSQL layer of the driver: fills the operation slots and capability words of the
// server record over libpq (server, sessions, transactions). driver/postgres/pg_int.h holds what
// the layer's files share.
#pragma once

struct dbms_operations;

// The driver resource with libpq's connection text (keyword=value pairs or a postgresql:// URI);
// empty: libpq's environment (PGHOST, PGDATABASE ...). The login is peer authentication or a
// password file: a connection text holding a password is refused.
inline constexpr const char *PG_CONNINFO_RESOURCE = "pg_conninfo";

// Fills the slots of `server` and adds the layer's resources to the driver resource set; called
// by the driver program before init_server.
void pg_layer_install(dbms_operations *server);
