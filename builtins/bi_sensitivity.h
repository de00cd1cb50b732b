// Sensitivity levels of sessions, reports and table fields: the three files under $VSE/lib, each
// read once into a table of keys and levels, and the built-ins rdi.session.sensitivity,
// rdi.report.sensitivity and rdi.tablefield.sensitivity (all 0 while sens_labeling_enabled is 0).
#pragma once

// Kinds: 1 session, 2 report, 3 table field.
// The highest level of the kind's keys for a name in the process's company: 0 when none
// matches, -1 for an empty name or a file that cannot be read (looked for again next time).
int sensitivity_level(int kind, const char *name);

void bi_sensitivity_install();
void sensitivity_reset_for_test();  // forgets the tables and the processes' table-field levels
