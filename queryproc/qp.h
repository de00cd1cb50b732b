// The older query processor as the mini SQL calls it: the call-back vector, the trace writer and
// the break of a running query.
#pragma once

using QpFunction = void (*)();
// Installs one call-back by function code; returns the previous one.
QpFunction sql_init_func(int code, QpFunction function);
// Writes 3 x level blanks and the text to the trace (standard error); level 0 writes no indent.
void qp_trace_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SqlBreak(void *query);
