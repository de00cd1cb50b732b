// The database layer's members of vm_dbc.
#include "dbc/dbc_install.h"

#include "dbc/dd_services.h"
#include "dbc/vdb.h"
#include "dbc/vdb_config.h"
#include "vm/vm_seams.h"

// Assigns the layer's functions into the shared vm_dbc, so calls through those members depend on
// this having run; the logoff lambda discards anything vdb_logoff returns.
void dbc_install_services() {
  vm_dbc.find_domain = dd_vm_find_domain;
  vm_dbc.load_package_domains = dd_vm_load_package_domains;
  vm_dbc.domain_bound = dd_vm_bound;
  vm_dbc.is_table_field_name = is_table_field_name;
  vm_dbc.logoff = [] { vdb_logoff(); };
  vm_dbc.mark_dead = vdb_mark_dead;
  vm_dbc.resources = db_resource_set;
}
