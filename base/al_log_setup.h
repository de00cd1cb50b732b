// The log's set-up: the program's name and log mask, the choice between log files and the event
// log, the log files under the installation, and the user environment that blocks name.
#pragma once
#include <cstdint>

// Sets the program's name and log mask and opens the log (a forced set-up reopens the files).
// In text mode (text_mode != 0, the text store mode it names) no product user is looked for;
// otherwise a program without one ends with "Could not find Vesk user name; exiting.".
void log_set_progname(const char *name, uint32_t mask, int force, int text_mode);
