// The SQL statement interface's part of the shell's wiring.
#pragma once

// Fills vm_sql (vm/vm_seams.h) with the interface's services (the query being processed, the
// retry-point records of the performance trace), the
// layer's record of the classic interface (vdb_classic_sql, dbc/vdb_ssts.h) and the network
// client's members of vdb_sql_services (client_end_session, forget_server), and the role
// members and the text lookup of sql_services (sql/core/sql_services.h).
// Called once by the shell's wiring.
void sql_install_services();
