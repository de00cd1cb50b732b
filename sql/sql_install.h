// The SQL statement interface's part of the shell's wiring.
#pragma once

// Fills vm_sql (vm/vm_seams.h) with the interface's services (the query being processed).
// Called once by the shell's wiring.
void sql_install_services();
