// The character utilities of the current converter: TssCleanNative (blank out bytes that
// are no native character), TssWcLegacyWidth (display width of a TSS character) and
// TssFindTss (find a converter that can hold a TSS character).
#include "codeweave/library_state.h"

namespace {
// The registry index found by the last TssFindTss; -1 for none.
int gLastFoundTss = -1;

// Converts the TSS character under row k to native and, with roundTrip, back to TSS in
// legacy mode, requiring no error, no replacement and the same first (two) bytes.
bool HoldsTss(uint8_t k, const uint8_t* tss, bool roundTrip) {
  TssSetCurrentConverterIndex(k);
  uint8_t native[8] = {}, back[8] = {};
  TssConversionControl c{0xFFFFFFFF, 1, 0xFFFFFFFF, TssFlagNoTerminator, 0, 0, 0};
  if (CodeweaveTssToNative(tss, native, &c) != int32_t(c.outputWritten)) return false;
  if (!roundTrip) return true;
  TssConversionControl r{0xFFFFFFFF, 1, 0xFFFFFFFF, TssFlagNoTerminator, 0, 0, 0};
  if (CodeweaveNativeToTss(native, back, &r) != int32_t(r.outputWritten)) return false;
  return back[0] == tss[0] && (r.outputWritten <= 1 || back[1] == tss[1]);
}

int LegacyMode() { return 0; }
}  // namespace

extern "C" {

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

// A registry index whose converter holds the TssWchar, or -1.
int32_t TssFindTss(uint32_t tssChar, uint8_t hint) {
  uint8_t tss[5] = {};
  bool roundTrip = true;
  if (tssChar <= 0xFF) {
    tss[0] = uint8_t(tssChar);
  } else {
    for (int k = 0; k < 4; ++k) tss[k] = uint8_t(tssChar >> (24 - 8 * k));
    if (tss[1] >= 0xC0) return -1;  // a code point above U+FFFF: no native form anywhere
    roundTrip = tss[1] < 0xBC;
  }
  codeweave::LibraryState& state = codeweave::State();
  const uint8_t saved = state.currentIndex;
  const TssConversionErrorHandler savedError = state.conversionError;
  const TssUtftModeHandler savedMode = state.utftMode;
  state.conversionError = nullptr;
  state.utftMode = LegacyMode;

  int found = -1;
  int candidates[2 + codeweave::kConverterCount];
  int n = 0;
  if (gLastFoundTss >= 0) candidates[n++] = gLastFoundTss;
  if (hint != gLastFoundTss) candidates[n++] = hint;
  for (int k = 0; k < codeweave::kConverterCount; ++k) candidates[n++] = k;
  for (int i = 0; i < n && found < 0; ++i) {
    gLastFoundTss = candidates[i];
    if (HoldsTss(uint8_t(candidates[i]), tss, roundTrip)) found = candidates[i];
  }
  gLastFoundTss = found;

  TssSetCurrentConverterIndex(saved);
  state.conversionError = savedError;
  state.utftMode = savedMode;
  return found;
}

}  // extern "C"
