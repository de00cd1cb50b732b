// The PostgreSQL layer's part in the driver's table definitions: column types, the physical
// table names and the layer's column limits.
#pragma once

struct dbms_operations;

// Fills the table-definition slots and capabilities of the server record.
void pg_dd_install(dbms_operations *server);
