// Command-line options: the table-driven option parser, with the built-in option "set"
// VAR=VALUE. The environment for shared libraries and child processes is in al_env.h, the
// floating-point masks in al_fpmask.h, the 4GL's clock and sleeping in al_clock.h.
#pragma once
#include <cstdint>

// Option types of AlOption::type.
enum : int32_t {
  AL_OPT_CHAR = 1,      // target char = the argument's first character
  AL_OPT_SHORT = 2,     // int16_t, may be negative
  AL_OPT_USHORT = 3,    // uint16_t
  AL_OPT_LONG = 4,      // int32_t, may be negative
  AL_OPT_ULONG = 5,     // uint32_t
  AL_OPT_INT = 6,       // as AL_OPT_LONG
  AL_OPT_UINT = 7,      // as AL_OPT_ULONG
  AL_OPT_TEXT = 8,      // copied into the char buffer target of `extra` bytes (0: AL_OPT_TEXT_SIZE)
  AL_OPT_TEXTPTR = 9,   // target const char * = the argument itself
  AL_OPT_FLAGS = 10,    // no argument: target uint32_t |= extra
  AL_OPT_CALL = 11,     // no argument: target() is called; extra non-zero: exit 0 afterwards
  AL_OPT_CALLARG = 12,  // target(argument) is called; extra non-zero: exit 0 afterwards
  AL_OPT_SETENV = 13,   // VAR=VALUE into the process environment
};
inline constexpr int32_t AL_OPT_TEXT_SIZE = 256;
// The longest joined text of a quoted -set value.
inline constexpr int32_t AL_OPT_JOIN_SIZE = 4096;

struct AlOption {
  const char *name;  // without the leading '-'; a null name ends the table
  int32_t type;
  void *target;
  int32_t extra;
};

// The index of the first argument that is not an option, or -1 after an error.
int al_parse_args(int argc, char **argv, const AlOption *table);
