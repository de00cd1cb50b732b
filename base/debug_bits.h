// The bits of the shell's debug word (vsh_debug_flags), one table (debug_bits.inc) for the
// command line's option table and every reader, and the combinations the readers test.
#pragma once
#include <cstdint>

enum : uint32_t {
#define DEBUG_BIT(name, option, mask) name = mask,
#include "base/debug_bits.inc"
#undef DEBUG_BIT
};

// The "Call Point" and "Build Stack" traces and the link traces: -dbgflow, -dbgsym and -dbgobj
// all set.
inline constexpr uint32_t DBG_CALL_POINT = DBG_FLOW | DBG_SYM | DBG_OBJ;
// Symbol and object traces together (-dbgobj -dbgsym).
inline constexpr uint32_t DBG_OBJ_SYM = DBG_OBJ | DBG_SYM;
// True when every bit of `bits` is set in the word.
inline constexpr bool debug_all(uint32_t word, uint32_t bits) { return (word & bits) == bits; }

// The table: option name (without '-') and bit, ending with a null name.
struct debug_bit {
  const char *option;
  uint32_t mask;
};
inline constexpr debug_bit debug_bit_table[] = {
#define DEBUG_BIT(name, option, mask) {option, mask},
#include "base/debug_bits.inc"
#undef DEBUG_BIT
    {nullptr, 0},
};
