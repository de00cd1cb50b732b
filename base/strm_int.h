// Private to the stream files: the mode table and the helpers that the opening functions share
// with the stream core.
#pragma once
#include <cstdint>

#include "base/strm.h"

// One row of the mode table: the mode text, its open flags and its stream flags.
struct StrmMode {
  const char *mode;
  uint32_t open_flags;
  uint16_t stream_flags;
};

// The row of a mode text (compared as a whole), or null for an unknown mode.
const StrmMode *strm_mode_find(const char *mode);

// Writes out everything pending; -1 (STRM_ERR set) when the write function fails or stops taking
// bytes. Used wherever the buffer leaves write use, so that no pending byte is dropped.
int strm_drain(STRM *s);

// Flags of the streams that are not local files.
inline constexpr uint16_t STRM_NOT_LOCAL = STRM_MEM | STRM_REMOTE | STRM_IPC;
