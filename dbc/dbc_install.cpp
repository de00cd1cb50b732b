// The database layer's members of vm_dbc.
#include "dbc/dbc_install.h"

#include "dbc/vdb.h"
#include "vm/vm_seams.h"

void dbc_install_services() { vm_dbc.logoff = vdb_logoff; }
