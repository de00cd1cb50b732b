// The form built-ins (read.form, read.fast.form, and those of options and keys), installed by
// frm_install from the module's install function, and the vm_ui members of the forms: whether a
// process has a current form, the process dump's lines of the forms read ("%-14s %s %c\n":
// name, description, '*' for the current form).
#pragma once
#include <string>

#include "vm/vm_seams.h"

void frm_install();
// A file's bytes by its logical name (the path layer's), the alternatives separated by ';'. A
// missing file is reported ("Error %d when opening '%s'") unless its name begins with "{nofdlog}".
bool frm_read_logical(const std::string &names, std::string *bytes);
bool frm_has_form(proc_header *p);
void frm_dump_forms(proc_header *p, VmDumpWriter out);
