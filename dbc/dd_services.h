// The services the dictionary gives the virtual machine: domains for the object loader, the
// table-field name form, and the bounds of a table field's domain for fmin/fmax. `dbc_install_services` puts them
// into `vm_dbc`.
#pragma once

struct vm_domain;
struct vm_symbol;
struct YyValue;

const vm_domain *dd_vm_find_domain(const char *name);
void dd_vm_load_package_domains(const char *package);
bool is_table_field_name(const char *name);
bool dd_vm_bound(const vm_symbol *s, bool lower, YyValue *out);
