// The subquery select of a converted condition (operand kind 65): the query-road part at its head
// (output operands and their count, the table chain, the WHERE list, the hints) that the SQL text
// prints, and its flags.
#pragma once
#include <cstdint>

#include "driver/qs_query.h"

inline constexpr uint32_t QPS_SUBQ_PROJECTED = 0x100000;  // reduced to one output operand
inline constexpr uint32_t QPS_SUBQ_ONE_ROW = 0x200000;    // a scalar aggregate: exactly one row
inline constexpr uint32_t QPS_SUBQ_CONST_OUTER = 0x400000; // a constant outer join: its WHERE is the join's
inline constexpr uint32_t QPS_SUBQ_OUTER = 0x800000;       // an outer join's NULLs among its rows

struct QPSSubquery {
  QsQueryPart part;
  uint32_t flags;
};
