// Load-time set-up of the library (tables, converter objects, row 0 current) and the
// exported getters and setters of the six hooks.
#include "codeweave/library_state.h"

namespace codeweave {

namespace {
// Everything is built when the library is loaded, before any export is called.
const bool kLoaded = [] {
  State().current = Registry()[0].converter;
  return true;
}();

template <typename Hook>
Hook Exchange(Hook& slot, Hook hook) {
  Hook previous = slot;
  slot = hook;
  return previous;
}
}  // namespace

}  // namespace codeweave

using codeweave::Exchange;
using codeweave::State;

extern "C" {

TssConversionErrorHandler TssSetConversionErrorHandler(TssConversionErrorHandler h) {
  return Exchange(State().conversionError, h);
}
TssConversionErrorHandler TssGetConversionErrorHandler(void) { return State().conversionError; }

TssSingleByteMetaMaxHandler TssSetSingleByteMetaMaxToNativeHandler(TssSingleByteMetaMaxHandler h) {
  return Exchange(State().singleByteMetaMaxToNative, h);
}
TssSingleByteMetaMaxHandler TssGetSingleByteMetaMaxToNativeHandler(void) {
  return State().singleByteMetaMaxToNative;
}

TssMetaMaxToNativeHandler TssSetMetaMaxToNativeHandler(TssMetaMaxToNativeHandler h) {
  return Exchange(State().metaMaxToNative, h);
}
TssMetaMaxToNativeHandler TssGetMetaMaxToNativeHandler(void) { return State().metaMaxToNative; }

TssSingleByteMetaMaxHandler TssSetSingleByteMetaMaxToTssHandler(TssSingleByteMetaMaxHandler h) {
  return Exchange(State().singleByteMetaMaxToTss, h);
}
TssSingleByteMetaMaxHandler TssGetSingleByteMetaMaxToTssHandler(void) {
  return State().singleByteMetaMaxToTss;
}

TssMetaMaxToTssHandler TssSetMetaMaxToTssHandler(TssMetaMaxToTssHandler h) {
  return Exchange(State().metaMaxToTss, h);
}
TssMetaMaxToTssHandler TssGetMetaMaxToTssHandler(void) { return State().metaMaxToTss; }

TssUtftModeHandler TssSetUtftModeHandler(TssUtftModeHandler h) {
  return Exchange(State().utftMode, h);
}
TssUtftModeHandler TssGetUtftModeHandler(void) { return State().utftMode; }

}  // extern "C"
