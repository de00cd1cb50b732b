// Form control: the current form and field of a process and the moves between them
// (form.control and its companions), the form and field attributes and their predefined
// variables, the field output built-ins, the domain checks and value limits, occurrence marks,
// key comparison, field defaults, table rounding, the zoom built-ins and the arcs and pies.
#pragma once
#include <cstdint>

struct frm_field;
struct frm_form;
struct proc_header;
struct vm_symbol;
struct YyValue;

// The predefined variables of a form (fattr.*, form.curr/next/prev) and of a field (attr.*,
// attrdf.*) from their records, by the descriptor of the form's format.
void frm_load_form_vars(frm_form *form);
void frm_load_field_vars(const frm_form *form, const frm_field *field);

// The 4GL variable a field shows: its symbol or an element of it (the element's view in
// `view`); null without a symbol, or after the fatal "element %d of (%s) out of dims".
vm_symbol *frm_field_variable(const frm_field *f, vm_symbol *view);

// The screen row and column of a field in occurrence `occ` (1-based) of its form.
void frm_field_position(const frm_form *form, const frm_field *f, int32_t occ, int32_t *row, int32_t *column);

// vm_ui.field_bound: the lower or upper bound of the current form field's domain.
bool frm_field_bound(bool lower, YyValue *out);
// vm_ui.hide_current_form: the current form gets its inactive look before a zoom.
void frm_hide_current_form(proc_header *p);

// form.control's command (for the tests and the debugger's name function): its result.
int32_t frm_form_control(int command, int argc);

void frm_control_install();
