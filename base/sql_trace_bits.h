// The bits of the SQL trace mask (TT_SQL_TRACE), one table (sql_trace_bits.inc) for the older
// query processor of the shell and of the drivers and for the row store's packet trace.
#pragma once
#include <cstdint>

enum : uint32_t {
#define SQL_TRACE_BIT(name, mask) name = mask,
#include "base/sql_trace_bits.inc"
#undef SQL_TRACE_BIT
};
