// The older query processor as the mini SQL calls it: the call-back vector, the trace writer and
// the break of a running query; and its members of the database layer's services.
#pragma once

using QpFunction = void (*)();
// Installs one call-back by function code; returns the previous one.
QpFunction sql_init_func(int code, QpFunction function);
// Writes 3 x level blanks and the text to the trace (standard error); level 0 writes no indent.
void qp_trace_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SqlBreak(void *query);
// Installs the processor's members of the database layer's vdb_sql_services (its trace at the
// logon, the schedule point's in-use test, the end of a driver session, the DBV writer and
// reader): by the shell's wiring before the logon, and by the first SqlParse of a program
// without it.
void qp_install_layer_services();
