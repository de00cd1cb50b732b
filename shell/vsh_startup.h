// The start-up of ntvshell: from the command line to the first 4GL process and the interpreter
// loop. Returns only when "-vse" cannot be put into the environment (-1); every other end goes
// through exit or stop.
#pragma once

int vshell_main(int argc, char **argv);

// The text support's set-up with a default code page. Until the text support installs its own
// (when it initialises), nothing is done.
extern void (*shell_text_setup)(const char *codepage);

// Called after the -delay sleep: a place for a debugger's breakpoint.
void delay_ready();
