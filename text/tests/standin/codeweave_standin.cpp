// A stand-in of the conversion library for the binding tests: every one of the 69 names is
// there (its version script may hide some), each answering 0.
#include "text/codeweave_binding.h"

#define STANDIN(name)                                                                  \
  extern "C" __attribute__((visibility("default"))) long standin_##name() asm(#name); \
  extern "C" long standin_##name() { return 0; }
CODEWEAVE_EXPORTS(STANDIN)
