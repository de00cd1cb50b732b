// The process-wide state of the library: the current converter with its registry index and
// the six hooks installed by the caller. Conversions read it at entry.
#pragma once

#include <cstdint>

#include "codeweave/codeweave.h"
#include "codeweave/converter_objects.h"

namespace codeweave {

struct LibraryState {
  uint8_t currentIndex = 0;
  const CDbcs_Converter* current = nullptr;  // set to row 0 at load
  TssConversionErrorHandler conversionError = nullptr;
  TssSingleByteMetaMaxHandler singleByteMetaMaxToNative = nullptr;
  TssMetaMaxToNativeHandler metaMaxToNative = nullptr;
  TssSingleByteMetaMaxHandler singleByteMetaMaxToTss = nullptr;
  TssMetaMaxToTssHandler metaMaxToTss = nullptr;
  TssUtftModeHandler utftMode = nullptr;
};

// Constant-initialised, so that reading it needs no guard.
inline LibraryState& State() {
  static constinit LibraryState state;
  return state;
}

// The current converter (row 0 until the caller selects another).
inline const CDbcs_Converter& CurrentConverter() { return *State().current; }

}  // namespace codeweave
