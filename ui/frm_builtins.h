// The form built-ins (read.form, read.fast.form, and those of options and keys), installed by
// frm_install from the module's install function, and the vm_ui members of the forms: whether a
// process has a current form, the process dump's lines of the forms read ("%-14s %s %c\n":
// name, description, '*' for the current form).
#pragma once
#include <cstdint>
#include <string>

#include "vm/vm_seams.h"

void frm_install();
// A file's bytes by its logical name (the path layer's), the alternatives separated by ';'. A
// missing file is reported ("Error %d when opening '%s'") unless its name begins with "{nofdlog}".
bool frm_read_logical(const std::string &names, std::string *bytes);
// The reader the forms and menus use (frm_read_logical unless a test puts its files in place).
extern bool (*frm_file_reader)(const std::string &names, std::string *bytes);
// The name function of form.control: with 1 the last name built, with -1 "form.control", else
// "form.control." and the running command's name (padded to 18) for commands 1..41.
const char *form_control_name(int32_t argument);
// A form.control command's name as the table has it ("first.form" and eight blanks; "?(13)"), or
// null outside 1..41.
const char *frm_control_command_name(int command);
// vm_ui.group_of: the debugger context's group under VM flag 0x200, else the process's own.
int32_t frm_group_of(proc_header *p);
// A field's dictionary column (its name "table.column") or its domain (attr.domain$): the kind,
// the domain's texts, lengths and digits (attr.maxlen the domain's length under attr.difl, else
// with keep_length attr.digv); "field '%s' has an unknown domain '%s'" and "unknown formfield
// '%s'" reported. True for a column.
struct frm_field;
struct frm_form;
bool frm_resolve_field(frm_field *f, frm_form *form, bool keep_length);
// A field's variable as the reading of a form finds or makes it (without the report of an
// unknown field), its display length and previous-value buffer; false when the process stopped.
bool frm_make_field_symbol(frm_field *f);
bool frm_has_form(proc_header *p);
// The description of form n (from 1) of the process's table when it is named `name` ("" while
// the form is not read); null when the process has no such form (vm_ui.form_description).
const char *frm_form_description(proc_header *p, int32_t n, const char *name);
void frm_dump_forms(proc_header *p, VmDumpWriter out);
