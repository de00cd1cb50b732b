// The encoders of output units, one per target: UTF-8, UTF-16 code units, UTF-16 byte
// streams, UTF-32 (the iterator), the current native code page and TSS. Each turns one
// character into its units (or its replacement) and hands them to the output stage.
// kWritesPlainAsUnit: a plain character (U+0001 to U+007F) is written as one unit of its own
// value and is a blank exactly when it is U+0020, except U+007F when StopsRunsAtDelete().
#pragma once

#include <cstdint>
#include <cstring>

#include "codeweave/conversion_stage.h"
#include "codeweave/library_state.h"

namespace codeweave {

constexpr uint32_t kReplacementCodePoint = 0x26A0;  // Unicode targets' replacement

// The code point to write: an unmappable character becomes the replacement.
template <class Stage>
uint32_t WrittenCodePoint(const Character& ch, Stage& s) {
  if (ch.codePoint != kNoCodePoint) return ch.codePoint;
  s.Substituted();
  return kReplacementCodePoint;
}

// UTF-16 units of a code point (one, or a surrogate pair).
inline int Utf16Units(uint32_t cp, uint16_t u[2]) {
  if (cp <= 0xFFFF) {
    u[0] = uint16_t(cp);
    return 1;
  }
  u[0] = uint16_t(0xD800 | ((cp - 0x10000) >> 10));
  u[1] = uint16_t(0xDC00 | (cp & 0x3FF));
  return 2;
}

inline int ThreeByteUtf8(uint32_t cp, uint8_t* b) {
  b[0] = uint8_t(0xE0 | (cp >> 12));
  b[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
  b[2] = uint8_t(0x80 | (cp & 0x3F));
  return 3;
}

struct Utf8Target {
  using Unit = uint8_t;
  static constexpr bool kWritesPlainAsUnit = true;
  bool StopsRunsAtDelete() const { return false; }
  bool modified;
  bool TakesCombiningQueue() const { return true; }
  UnitForm<Unit> Blank() const { return {{0x20, 0}, 1}; }
  UnitForm<Unit> Terminator() const { return modified ? UnitForm<Unit>{{0xC0, 0x80}, 2}
                                                      : UnitForm<Unit>{{0, 0}, 1}; }
  template <class Stage>
  void Encode(const Character& ch, Stage& s) const {
    if (!EncodeInline(ch, s)) EncodeOther(ch, s);
  }
  // The forms of most characters beyond ASCII: two or three bytes, never a blank. False
  // (nothing written) for the others.
  template <class Stage>
  [[gnu::always_inline]] bool EncodeInline(const Character& ch, Stage& s) const {
    if (ch.codePoint >= 0x80 && ch.codePoint < 0x800) {
      const uint8_t two[2] = {uint8_t(0xC0 | (ch.codePoint >> 6)), uint8_t(0x80 | (ch.codePoint & 0x3F))};
      s.Write(two, 2, false);
      return true;
    }
    if (ch.codePoint >= 0x800 && ch.codePoint < 0x10000) {
      uint8_t three[3];
      ThreeByteUtf8(ch.codePoint, three);
      s.Write(three, 3, false);
      return true;
    }
    return false;
  }

 private:
  template <class Stage>
  [[gnu::noinline]] void EncodeOther(const Character& ch, Stage& s) const {
    uint32_t cp = WrittenCodePoint(ch, s);
    uint8_t b[6];
    int n;
    if (cp == 0 && modified) {
      b[0] = 0xC0, b[1] = 0x80, n = 2;
    } else if (cp < 0x80) {
      b[0] = uint8_t(cp), n = 1;
    } else if (cp < 0x800) {
      b[0] = uint8_t(0xC0 | (cp >> 6)), b[1] = uint8_t(0x80 | (cp & 0x3F)), n = 2;
    } else if (cp < 0x10000) {
      n = ThreeByteUtf8(cp, b);
    } else if (modified) {
      uint16_t u[2];
      Utf16Units(cp, u);
      n = ThreeByteUtf8(u[0], b) + ThreeByteUtf8(u[1], b + 3);
    } else {
      b[0] = uint8_t(0xF0 | (cp >> 18)), b[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
      b[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F)), b[3] = uint8_t(0x80 | (cp & 0x3F)), n = 4;
    }
    s.Write(b, n, cp == 0x20);
  }
};

struct Utf16Target {
  using Unit = uint16_t;
  static constexpr bool kWritesPlainAsUnit = true;
  bool StopsRunsAtDelete() const { return false; }
  bool TakesCombiningQueue() const { return true; }
  UnitForm<Unit> Blank() const { return {{0x20, 0}, 1}; }
  UnitForm<Unit> Terminator() const { return {{0, 0}, 1}; }
  template <class Stage>
  void Encode(const Character& ch, Stage& s) const {
    uint32_t cp = WrittenCodePoint(ch, s);
    uint16_t u[2];
    int n = Utf16Units(cp, u);
    s.Write(u, n, cp == 0x20);
  }
};

struct Utf16BytesTarget {
  using Unit = uint8_t;
  static constexpr bool kWritesPlainAsUnit = false;
  bool StopsRunsAtDelete() const { return false; }
  bool bigEndian;
  bool TakesCombiningQueue() const { return true; }
  UnitForm<Unit> Blank() const { return bigEndian ? UnitForm<Unit>{{0, 0x20}, 2}
                                                  : UnitForm<Unit>{{0x20, 0}, 2}; }
  UnitForm<Unit> Terminator() const { return {{0, 0}, 2}; }
  template <class Stage>
  void Encode(const Character& ch, Stage& s) const {
    uint32_t cp = WrittenCodePoint(ch, s);
    uint16_t u[2];
    int n = Utf16Units(cp, u);
    uint8_t b[4];
    for (int k = 0; k < n; ++k) {
      b[2 * k + (bigEndian ? 0 : 1)] = uint8_t(u[k] >> 8);
      b[2 * k + (bigEndian ? 1 : 0)] = uint8_t(u[k]);
    }
    s.Write(b, 2 * n, cp == 0x20);
  }
};

// Whole code points (the UTF-32 iterator).
struct Utf32Target {
  using Unit = uint32_t;
  static constexpr bool kWritesPlainAsUnit = true;
  bool StopsRunsAtDelete() const { return false; }
  bool TakesCombiningQueue() const { return true; }
  UnitForm<Unit> Blank() const { return {{0x20, 0}, 1}; }
  UnitForm<Unit> Terminator() const { return {{0, 0}, 1}; }
  template <class Stage>
  void Encode(const Character& ch, Stage& s) const {
    uint32_t cp = WrittenCodePoint(ch, s);
    s.Write(&cp, 1, cp == 0x20);
  }
};

// Where a character comes from matters to the native and TSS targets: Unicode input has the
// meta-max characters U+007F and U+FFFD, native and TSS input carry code indexes.
enum class SourceKind { UNICODE, NATIVE, TSS };

// Native code under converter c of a character: 0 when it has none, 1 for the non-ISO
// marker, else one byte or a double-byte code.
inline uint16_t NativeCodeOf(const CDbcs_Converter& c, const Character& ch) {
  if (ch.decoder && ch.decoder->maps == c.maps) return c.IndexToNative(ch.codeIndex);
  if (!ch.decoder && ch.codePoint <= 0xFFFF && c.unicodeCodes) {
    if (int32_t code = c.unicodeCodes->Find(c, ch.codePoint); code >= 0) return uint16_t(code);
  }
  uint16_t unified = ch.decoder ? ch.decoder->maps->UnifiedOfCodeIndex(ch.codeIndex)
                                : Tables().UnicodeToUnified(ch.codePoint);
  return c.IndexToNative(c.maps->CodeIndexOfUnified(unified));
}

struct NativeTarget {
  using Unit = uint8_t;
  static constexpr bool kWritesPlainAsUnit = true;
  bool StopsRunsAtDelete() const { return source == SourceKind::UNICODE; }
  const CDbcs_Converter* converter;
  SourceKind source;
  bool TakesCombiningQueue() const { return false; }
  UnitForm<Unit> Blank() const { return {{0x20, 0}, 1}; }
  UnitForm<Unit> Terminator() const { return {{0, 0}, 1}; }
  template <class Stage>
  void Encode(const Character& ch, Stage& s) const {
    if (!EncodeInline(ch, s)) EncodeOther(ch, s);
  }
  // A character beyond ASCII that has a single byte of the converter's own (no meta-max
  // character, no replacement). False (nothing written) for the others.
  template <class Stage>
  [[gnu::always_inline]] bool EncodeInline(const Character& ch, Stage& s) const {
    if (ch.plain || (source == SourceKind::UNICODE && ch.codePoint == 0xFFFD)) return false;
    const uint16_t code = NativeCodeOf(*converter, ch);
    if (code < 2 || code > 0xFF) return false;
    const uint8_t b = uint8_t(code);
    s.Write(&b, 1, b == 0x20);
    return true;
  }

 private:
  template <class Stage>
  [[gnu::noinline]] void EncodeOther(const Character& ch, Stage& s) const {
    const bool unicode = source == SourceKind::UNICODE;
    if (ch.plain) {
      uint8_t b = uint8_t(ch.codePoint);
      if (unicode && b == 0x7F) {
        TssSingleByteMetaMaxHandler hook = State().singleByteMetaMaxToNative;
        b = hook ? uint8_t(hook()) : '?';
      }
      return s.Write(&b, 1, b == 0x20);
    }
    uint16_t code;
    if (unicode && ch.codePoint == 0xFFFD) {
      TssMetaMaxToNativeHandler hook = State().metaMaxToNative;
      code = hook ? hook() : '?';
    } else {
      code = NativeCodeOf(*converter, ch);
    }
    if (code == 0) {
      code = converter->ReplacementChar();
      s.Substituted();
    } else if (code == 1) {
      code = ' ';
      s.Substituted();
    }
    if (code <= 0xFF) {
      uint8_t b = uint8_t(code);
      return s.Write(&b, 1, b == 0x20);
    }
    const uint8_t pair[2] = {uint8_t(code >> 8), uint8_t(code)};
    s.Write(pair, 2, false);
  }
};

struct TssTarget {
  using Unit = uint8_t;
  static constexpr bool kWritesPlainAsUnit = true;
  bool StopsRunsAtDelete() const { return source == SourceKind::UNICODE; }
  const CDbcs_Converter* converter;
  SourceKind source;
  bool utft;
  bool noBoxDrawing;
  // Native input is reordered in UTF-T mode only; Unicode input has no combining marks.
  bool TakesCombiningQueue() const { return utft; }
  UnitForm<Unit> Blank() const { return {{0x20, 0}, 1}; }
  UnitForm<Unit> Terminator() const { return {{0, 0}, 1}; }
  template <class Stage>
  void Encode(const Character& ch, Stage& s) const {
    if (!EncodeInline(ch, s)) EncodeOther(ch, s);
  }
  // Most characters beyond ASCII. Of Unicode input, all but the box-drawing characters, the
  // private-use bytes and the meta-max character: always their UTF-T form in UTF-T mode, and
  // in legacy mode, up to U+FFFF, those that have a form under the current converter's TSS
  // peer. Of native input in UTF-T mode, those with a code point beyond ASCII (their UTF-T
  // form). False (nothing written) for the others.
  template <class Stage>
  [[gnu::always_inline]] bool EncodeInline(const Character& ch, Stage& s) const {
    const uint32_t cp = ch.codePoint;
    uint8_t b[4];
    if (source != SourceKind::UNICODE) {
      const InlineForm f = FormOf(cp);
      if (f.length == 0) return false;
      std::memcpy(b, &f.word, 4);
      s.Write(b, 4, false);
      return true;
    }
    if (cp < 0x80 || cp > 0x10FFFF || (cp >= 0x2500 && cp <= 0x253C) ||
        (cp >= kTssPrivateUseFirst && cp < kTssPrivateUseFirst + 16) || cp == 0xFFFD)
      return false;
    if (utft) {
      TssUtftForm(cp, b);
      s.Write(b, 4, false);
      return true;
    }
    if (cp > 0xFFFF) return false;
    const CTss_Converter& peer = *converter->tssPeer;
    int n = peer.unicodeForms ? peer.unicodeForms->Find(peer, cp, b) : -1;
    if (n <= 0) return false;
    s.Write(b, n, n == 1 && b[0] == 0x20);
    return true;
  }
  // Whether FormOf gives forms: of native input in UTF-T mode.
  bool FormsInLine() const { return utft && source != SourceKind::UNICODE; }
  // The form that EncodeInline writes for a native character with code point cp (plain
  // characters have one below 0x80): in UTF-T mode its UTF-T form when it has a code point
  // beyond ASCII, else none.
  [[gnu::always_inline]] InlineForm FormOf(uint32_t cp) const {
    return {TssUtftWord(cp), 4 * (uint32_t(utft) & (cp - 0x80 <= 0x10FFFF - 0x80))};
  }

 private:
  template <class Stage>
  [[gnu::noinline]] void EncodeOther(const Character& ch, Stage& s) const {
    uint8_t b[4];
    int n = source == SourceKind::UNICODE ? FromUnicode(ch.codePoint, b) : FromNative(ch, s, b);
    if (n == 0) {
      const CTss_Converter& peer =
          source == SourceKind::UNICODE ? *converter->tssPeer : *ch.decoder->tssPeer;
      peer.TssReplacement(b);
      n = TssFormLength(b[0]);
      s.Substituted();
    }
    s.Write(b, n, n == 1 && b[0] == 0x20);
  }

  int FromUnicode(uint32_t cp, uint8_t b[4]) const {
    if (cp == 0x7F) {
      TssSingleByteMetaMaxHandler hook = State().singleByteMetaMaxToTss;
      b[0] = hook ? uint8_t(hook()) : '?';
      return 1;
    }
    if (cp == 0xFFFD) {
      TssMetaMaxToTssHandler hook = State().metaMaxToTss;
      uint32_t v = hook ? hook() : '?';
      if (v <= 0xFF) {
        b[0] = uint8_t(v);
        return 1;
      }
      for (int k = 0; k < 4; ++k) b[k] = uint8_t(v >> (24 - 8 * k));
      return 4;
    }
    return TssUnicodeForm(cp, *converter, utft, noBoxDrawing, b);
  }

  template <class Stage>
  int FromNative(const Character& ch, Stage& s, uint8_t b[4]) const {
    if (ch.plain) {
      b[0] = uint8_t(ch.codePoint);
      return 1;
    }
    if (!utft) return TssLegacyForm(*ch.decoder, ch.codeIndex, b);
    uint32_t cp = WrittenCodePoint(ch, s);
    if (cp < 0x80) {
      b[0] = uint8_t(cp);
      return 1;
    }
    TssUtftForm(cp, b);
    return 4;
  }
};

}  // namespace codeweave
