// The status line of a process's main window: five fields of 60 characters each (the texts
// fitted to a display width of 60), the process's switch, the fields sent again when the process
// takes the main window over; the built-ins status.on, status.off, status.mess and status.field.
#pragma once
#include <cstdint>

struct proc_header;

inline constexpr int DS_STATUS_FIELDS = 5;
inline constexpr int DS_STATUS_FIELD_BYTES = 61;

// Flags of a process's status line.
enum : uint32_t {
  DS_STATUS_ON = 2,       // the line is on
  DS_STATUS_HIDDEN = 4,   // another process of the same main window shows its line (status_flags)
  DS_STATUS_CHANGED = 8,  // a field changed
};

// Field 1..5 of the process: the text (null: the empty one) or, when null, the status text of the
// number. Field 1 takes the process's name. Stored and sent only while the line is on and only
// when it differs in its first 60 characters.
void status_show(proc_header *p, int field, const char *text, int32_t number);
// Every field sent to the main window again (field 1 filled first when empty); the other processes
// of the main window marked as not showing their line.
void status_resend(proc_header *p);
// vm_ui.resend_status, as p becomes running or blocks: status_resend when p's main window shows
// another process's line, or when p holds fields that never reached this window; else nothing
// is sent (a process alone in its main window costs a lookup).
void status_resend_if_hidden(proc_header *p);
// The stored text of field 1..5 and the flags (tests and the process dump).
const char *status_field_text(proc_header *p, int field);
uint32_t status_flags(proc_header *p);

void ds_status_install();
