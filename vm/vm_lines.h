// The running object's line tables, which the debugger keeps per process, and the LINE
// instruction's note that the debugger ended the slice.
#pragma once

// The line tables of the running object: for the current process's debugging record (none: 0),
// the debug version's table when one is loaded, else the plain object's; one accessor for each
// of the record's two tables.
const void *current_line_table();
const void *current_line_table_2();

// Set by LINE when the debugger ended the slice there (the slice end then gives no bonus
// warning); read and cleared by the loop at the slice end.
extern bool slice_end_at_line;
