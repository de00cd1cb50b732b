// The form built-ins (read.form, read.fast.form, and those of options and keys), installed by
// frm_install from the module's install function, and the vm_ui members of the forms: whether a
// process has a current form, the process dump's lines of the forms read ("%-14s %s %c\n":
// name, description, '*' for the current form).
#pragma once
#include "vm/vm_seams.h"

void frm_install();
bool frm_has_form(proc_header *p);
void frm_dump_forms(proc_header *p, VmDumpWriter out);
