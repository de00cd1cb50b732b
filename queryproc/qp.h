// The older query processor as the mini SQL calls it: the call-back vector, the trace writer and
// the break of a running query. This is the seam; the query processor replaces the bodies.
#pragma once

using QpFunction = void (*)();
// Installs one call-back by function code; returns the previous one.
QpFunction sql_init_func(int code, QpFunction function);
void qp_trace_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SqlBreak(void *query);
