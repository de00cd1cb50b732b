// Private helpers of the table-definition files (dbs_dd*.cpp, dbs_compnr.cpp, dbs_ddcache.cpp,
// dbs_keys.cpp): their traces into the driver log, and the build steps the files share.
#pragma once
#include <cstdint>
#include <string>

// Log bits of the traces: 0x200 the debug traces, 0x1 the dictionary dumps.
inline constexpr uint32_t DBS_TRACE_DEBUG = 0x200;
inline constexpr uint32_t DBS_TRACE_DICT = 0x1;

// Writes a trace when every bit of `bits` is set in the driver's log mode.
void dbs_dd_trace(uint32_t bits, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool dbs_dd_tracing(uint32_t bits);
