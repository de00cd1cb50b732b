// The caller-owned state of one name resolution (the candidates of a file name along the file
// definitions and ";"-separated lists), shared by the paths module that fills it and the streams
// that walk the candidates.
#pragma once
#include <cstdint>

// Caller-owned state of one resolution; the caller clears `options` before the first call.
struct ExplodeState {
  uint8_t started;
  uint8_t tries;     // directory entries tried for the current alternative
  uint8_t altdone;   // the current alternative is used up
  uint8_t kindseen;  // some alternative carried a kind
  uint8_t options;
  const void *kind;  // kind-table row of the current alternative
  const char *rest;  // the rest of the ';'-separated list
  char path[256];    // the last candidate
  const void *defs;  // definition file in use
  int32_t cnum;      // company number, -1 for none
  char package[32];  // package combination of a {package=} context
};
