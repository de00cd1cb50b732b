// The older query processor's call-back vector and its trace writer, and its members of the
// database layer's services. The classic interface's sql_init_func (sql/sql_classic.h) installs
// its call-backs here too.
#pragma once

using QpFunction = void (*)();
// Installs one call-back of the older processor by function code; returns the previous one
// (null: the processor's own default).
QpFunction qp_init_func(int code, QpFunction function);
// Writes 3 x level blanks and the text to the trace (standard error); level 0 writes no indent.
void qp_trace_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Installs the processor's members of the database layer's vdb_sql_services (its trace at the
// logon, the schedule point's in-use test, the end of a driver session, the DBV writer and
// reader), and makes the processor's store services those of the process (rds_services, for
// stores created without an owner). Called once by the shell's wiring, before the logon (a tool
// program calls it itself).
void queryproc_install_services();
