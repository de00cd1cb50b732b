// The PostgreSQL layer's dialect and its part in the driver's table definitions: column types, the physical
// table names and the layer's column limits.
#pragma once

struct dbms_operations;

// Fills the dialect, the table-definition slots and the capabilities of the server record.
void pg_dd_install(dbms_operations *server);
