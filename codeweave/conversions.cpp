// The conversion exports, the TSS iterators and the character utilities.
// Not yet carried out: every conversion and iterator answers TssResultInvalidInput with
// nothing written, and TssFindTss answers -1.
#include "codeweave/library_state.h"

namespace {
int32_t NotCarriedOut(TssConversionControl* control) {
  if (control) control->inputConsumed = control->charactersConverted = control->outputWritten = 0;
  return TssResultInvalidInput;
}
}  // namespace

extern "C" {

#define CODEWEAVE_PENDING(name) \
  int32_t name(const void*, void*, TssConversionControl* control) { return NotCarriedOut(control); }
CODEWEAVE_PENDING(CodeweaveNativeToTss)
CODEWEAVE_PENDING(CodeweaveNativeToUtf8)
CODEWEAVE_PENDING(CodeweaveNativeToUtf16)
CODEWEAVE_PENDING(CodeweaveNativeToUtf16Bytes)
CODEWEAVE_PENDING(CodeweaveTssToNative)
CODEWEAVE_PENDING(CodeweaveTssToUtf8)
CODEWEAVE_PENDING(CodeweaveTssToUtf16)
CODEWEAVE_PENDING(CodeweaveTssToUtf16Bytes)
CODEWEAVE_PENDING(CodeweaveUtf16BytesToNative)
CODEWEAVE_PENDING(CodeweaveUtf16BytesToTss)
CODEWEAVE_PENDING(CodeweaveUtf16BytesToUtf8)
CODEWEAVE_PENDING(CodeweaveUtf16ToNative)
CODEWEAVE_PENDING(CodeweaveUtf16ToTss)
CODEWEAVE_PENDING(CodeweaveUtf16ToUtf8)
CODEWEAVE_PENDING(CodeweaveUtf8ToNative)
CODEWEAVE_PENDING(CodeweaveUtf8ToTss)
CODEWEAVE_PENDING(CodeweaveUtf8ToUtf16)
CODEWEAVE_PENDING(CodeweaveUtf8ToUtf16Bytes)
#undef CODEWEAVE_PENDING

#define CODEWEAVE_ITERATOR_PENDING(prefix, unit)                                              \
  void prefix##Initialize(TssIteratorState*, const uint8_t*, TssConversionControl*) {}        \
  bool prefix##HasNext(TssIteratorState*) { return false; }                                   \
  unit prefix##GetCurrent(TssIteratorState*) { return unit(~unit(0)); }                       \
  unit prefix##GetNext(TssIteratorState*) { return unit(~unit(0)); }                          \
  bool prefix##SkipCurrent(TssIteratorState*) { return false; }                               \
  bool prefix##HasNextInputUnit(TssIteratorState*) { return false; }                          \
  uint8_t prefix##GetCurrentInputUnit(TssIteratorState*) { return 0; }                        \
  uint8_t prefix##GetNextInputUnit(TssIteratorState*) { return 0; }                           \
  bool prefix##SkipCurrentInputUnit(TssIteratorState*) { return false; }                      \
  int32_t prefix##Reset(TssIteratorState*) { return 0; }                                      \
  int32_t prefix##Finalize(TssIteratorState*, TssConversionControl* control) {                \
    return NotCarriedOut(control);                                                            \
  }
CODEWEAVE_ITERATOR_PENDING(TssIteratorTssToUtf16_, uint16_t)
CODEWEAVE_ITERATOR_PENDING(TssIteratorTssToUtf32_, uint32_t)
#undef CODEWEAVE_ITERATOR_PENDING

// Blanks out every byte that is not a valid native character; the 1-based position of the
// first one replaced, or 0.
int32_t TssCleanNative(uint8_t* b, int32_t n) {
  const codeweave::CDbcs_Converter& c = codeweave::CurrentConverter();
  int32_t result = 0, i = 0;
  if (!b) return 0;
  while (i < n && b[i] != 0) {
    bool valid = true;
    int32_t length = 1;
    if (b[i] >= 0x80 && c.IsLeadByte(b + i)) {
      valid = i + 1 < n && b[i + 1] != 0 && c.IsTrailByte(b + i);
      length = 2;
    } else if (b[i] >= 0x80) {
      valid = c.IsValidSingleByte(b + i);
    }
    if (valid) {
      i += length;
      continue;
    }
    b[i++] = ' ';  // only the offending byte: what followed a bad lead is looked at anew
    if (result == 0) result = i;
  }
  return result;
}

// Display columns of a TssWchar under the current converter.
int32_t TssWcLegacyWidth(uint32_t tssChar) {
  using namespace codeweave;
  const CDbcs_Converter& c = CurrentConverter();
  // Native code under c of code index i of converter n.
  auto nativeOf = [&c](const CDbcs_Converter& n, uint16_t i) -> uint16_t {
    if (n.maps == c.maps) return c.IndexToNative(i);
    return c.IndexToNative(c.maps->CodeIndexOfUnified(n.maps->UnifiedOfCodeIndex(i)));
  };
  uint16_t native;
  uint8_t second = uint8_t(tssChar >> 16);
  if (tssChar <= 0xFF) {
    if (tssChar < 0x80) return 1;
    const uint8_t b = uint8_t(tssChar);
    const CDbcs_Converter& n = *c.GetSingleByteTssPeer().nativeConverter;
    native = nativeOf(n, n.SingleByteIndex(&b));
  } else if (second < 0xBC) {
    const uint8_t pair[2] = {uint8_t(tssChar >> 8), uint8_t(tssChar)};
    const CDbcs_Converter& n = *TssSetOfSelector(second, pair[0], c).nativeConverter;
    native = nativeOf(n, n.DoubleByteIndex(pair));
  } else if (second <= 0xBF) {
    uint8_t d = uint8_t(tssChar >> 8), e = uint8_t(tssChar);
    uint32_t cp = ((uint32_t(second & 0x7F) << 14) | (uint32_t(d & 0x7F) << 7) | (e & 0x7F)) -
                  0xF0000;
    native = c.IndexToNative(c.maps->CodeIndexOfUnified(Tables().UnicodeToUnified(cp)));
  } else {
    return 1;
  }
  if (native == 0) native = c.ReplacementChar();
  if (native <= 0xFF) return 1;
  const uint8_t pair[2] = {uint8_t(native >> 8), uint8_t(native)};
  return c.DoubleByteWidth(pair);
}
int32_t TssFindTss(uint32_t, uint8_t) { return -1; }

}  // extern "C"
