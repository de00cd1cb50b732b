// The TSS converters (CTss_Converter and its derived classes), which write the TSS form of
// a native character, and the TSS forms themselves: the fixed single bytes, the 0x9B set
// forms, the UTF-T code-point form, and the decoder of one TSS character.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "codeweave/native_converters.h"

namespace codeweave {

class CTss_Converter;
class UnicodeTssForms;

constexpr uint8_t kTssExtended = 0x9B;  // first byte of every four-byte TSS form

struct TssEncodedChar {
  uint8_t bytes[4] = {0, 0, 0, 0};  // a first byte of 0: the character has no TSS form
  const CTss_Converter* converter = nullptr;
};

class CTss_Converter {
 public:
  CTss_Converter(const CDbcs_Converter* native, const char* desc)
      : nativeConverter(native), description(desc) {}
  virtual ~CTss_Converter() = default;
  const CDbcs_Converter* nativeConverter;
  const char* description;
  // Set at load: the forms of this converter's characters by code point; null: encode each.
  const UnicodeTssForms* unicodeForms = nullptr;

  virtual void EncodeTss(const uint16_t* codeIndex, TssEncodedChar* out) const {}
  virtual void TssReplacement(uint8_t* out) const { out[0] = '?'; }
  virtual bool IsCompatibleWith(const CDbcs_Converter* converter) const { return false; }
};

class CTss_Unassigned_Converter : public CTss_Converter {
 public:
  using CTss_Converter::CTss_Converter;
};

class CTss_Iso8859n_Converter : public CTss_Converter {
 public:
  CTss_Iso8859n_Converter() : CTss_Converter(nullptr, ""), codePageVariant(nullptr) {}
  CTss_Iso8859n_Converter(const CDbcs_Converter* native, const char* desc,
                          const CDbcs_Converter* variant)
      : CTss_Converter(native, desc), codePageVariant(variant) {}
  const CDbcs_Converter* codePageVariant;
  void EncodeTss(const uint16_t* codeIndex, TssEncodedChar* out) const override;
  bool IsCompatibleWith(const CDbcs_Converter* converter) const override {
    return converter == nativeConverter || converter == codePageVariant;
  }
};

// The double-byte sets: 0x9B, the set selector, then the native pair.
class CTss_DoubleByteSet_Converter : public CTss_Converter {
 public:
  CTss_DoubleByteSet_Converter(const CDbcs_Converter* native, const char* desc, uint8_t sel)
      : CTss_Converter(native, desc), selector(sel) {}
  const uint8_t selector;
  void EncodeTss(const uint16_t* codeIndex, TssEncodedChar* out) const override;
};

class CTss_SimplifiedChinese_Converter : public CTss_DoubleByteSet_Converter {
 public:
  CTss_SimplifiedChinese_Converter(const CDbcs_Converter* n, const char* d)
      : CTss_DoubleByteSet_Converter(n, d, 0x25) {}
};
class CTss_TraditionalChinese_Converter : public CTss_DoubleByteSet_Converter {
 public:
  CTss_TraditionalChinese_Converter(const CDbcs_Converter* n, const char* d)
      : CTss_DoubleByteSet_Converter(n, d, 0x27) {}
};
class CTss_Korean_Converter : public CTss_DoubleByteSet_Converter {
 public:
  CTss_Korean_Converter(const CDbcs_Converter* n, const char* d)
      : CTss_DoubleByteSet_Converter(n, d, 0x31) {}
};
class CTss_Johab_Converter : public CTss_DoubleByteSet_Converter {
 public:
  CTss_Johab_Converter(const CDbcs_Converter* n, const char* d)
      : CTss_DoubleByteSet_Converter(n, d, 0x32) {}
};

class CTss_Kanji_Converter : public CTss_Converter {
 public:
  CTss_Kanji_Converter(const CDbcs_Converter* kanji, const char* desc,
                       const CDbcs_Converter* halfWidth)
      : CTss_Converter(kanji, desc), halfWidthConverter(halfWidth) {}
  const CDbcs_Converter* halfWidthConverter;
  void EncodeTss(const uint16_t* codeIndex, TssEncodedChar* out) const override;
  void TssReplacement(uint8_t* out) const override;
};

class CTss_HalfWidthJapanese_Converter : public CTss_Converter {
 public:
  using CTss_Converter::CTss_Converter;
};

// The TSS forms that converter t gives the code points U+0080 to U+FFFF through their
// unified index (the last step of TssUnicodeForm), tabled a page of 256 code points at a
// time on first use (std::call_once, published through an atomic pointer, as the converters
// are shared by all threads). Without memory for a page its code points are encoded each.
class UnicodeTssForms {
 public:
  constexpr UnicodeTssForms() = default;
  UnicodeTssForms(const UnicodeTssForms&) = delete;
  // The length (0, 1 or 4) of the form of cp (0x80 to 0xFFFF) put in out, or -1 when its
  // page could not be built.
  int Find(const CTss_Converter& t, uint32_t cp, uint8_t out[4]) const {
    const uint32_t* page = published_[cp >> 8].load(std::memory_order_acquire);
    if (!page && !(page = Build(t, cp >> 8))) return -1;
    uint32_t form = page[cp & 0xFF];
    std::memcpy(out, &form, 4);
    return out[0] == 0 ? 0 : out[0] == 0x9B ? 4 : 1;
  }

 private:
  const uint32_t* Build(const CTss_Converter& t, uint32_t page) const;
  mutable std::once_flag once_[256];
  mutable std::atomic<const uint32_t*> published_[256] = {};
};

// --- TSS forms ----------------------------------------------------------------------------

constexpr uint32_t kNoCodePoint = 0xFFFFFFFF;
constexpr uint32_t kUtftReplacement = 0x26A0;  // written for characters without a form

// TssBoxDrawingBytes: the code points of the TSS bytes 0x80 to 0x8A.
extern const uint16_t kTssBoxDrawing[11];
constexpr uint32_t kTssPrivateUseFirst = 0xF8E0;  // TSS bytes 0x8B to 0x9A
constexpr uint8_t kTssPrivateUseByte = 0x8B;

// Number of bytes of the TSS character that begins with `first` (1 or 4).
inline int TssFormLength(uint8_t first) { return first == kTssExtended ? 4 : 1; }

// The single TSS byte of a box-drawing character, or 0.
uint8_t TssBoxDrawingByte(uint32_t cp);

// UTF-T form of a code point from U+0080 to U+10FFFF: 0x9B and three bytes of 0x80 | seven
// bits of cp + 0xF0000, high bits first; as a word of the four bytes in memory order.
inline uint32_t TssUtftWord(uint32_t cp) {
  const uint32_t x = cp + 0xF0000;
  if constexpr (std::endian::native == std::endian::little)
    return (0x80808000u | kTssExtended) | ((x >> 6) & 0x7F00) | ((x << 9) & 0x7F0000) |
           ((x << 24) & 0x7F000000);
  return (uint32_t(kTssExtended) << 24 | 0x808080) | ((x << 2) & 0x7F0000) | ((x << 1) & 0x7F00) |
         (x & 0x7F);
}

// The same as four bytes.
inline void TssUtftForm(uint32_t cp, uint8_t out[4]) {
  const uint32_t form = TssUtftWord(cp);
  std::memcpy(out, &form, 4);
}

// The value of the UTF-T form 0x9B c d e (c of 0xBC or above).
inline uint32_t TssUtftCodePoint(uint8_t c, uint8_t d, uint8_t e) {
  return ((uint32_t(c & 0x7F) << 14) | (uint32_t(d & 0x7F) << 7) | (e & 0x7F)) - 0xF0000;
}

// Encodes through a unified index with TSS converter `t` (Part of the legacy mode).
void TssEncodeUnified(const CTss_Converter& t, uint16_t unified, TssEncodedChar* out);

// Legacy-mode TSS form of the character with code index `codeIndex` of converter `c`.
// Returns the length written to out (1 or 4), or 0 when the character has no form.
int TssLegacyForm(const CDbcs_Converter& c, uint16_t codeIndex, uint8_t out[4]);

// TSS form of a Unicode character under `current`: the ASCII bytes, the box-drawing bytes
// (unless noBoxDrawing), the private-use bytes, then the UTF-T form or, in legacy mode, the
// form of the current converter's TSS peer. The meta-max characters U+007F and U+FFFD are
// the caller's (their hooks). Returns the length (1 or 4), or 0 when there is no form.
int TssUnicodeForm(uint32_t cp, const CDbcs_Converter& current, bool utft, bool noBoxDrawing,
                   uint8_t out[4]);

// The TSS set named by the bytes c and d after 0x9B (c below 0xBC).
const CTss_Converter& TssSetOfSelector(uint8_t c, uint8_t d, const CDbcs_Converter& current);

// One decoded TSS character: either a code point carried by the form itself, or a code
// index of the native converter that decodes it.
struct TssDecoded {
  int length = 0;                          // bytes taken
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint32_t codePoint = kNoCodePoint;       // for ASCII, fixed bytes and UTF-T forms
  const CDbcs_Converter* decoder = nullptr;  // otherwise: the decoding converter ...
  const CTss_Converter* set = nullptr;     // ... of this TSS set
  uint16_t codeIndex = kNoIndex;           // ... and the code index it gives
  bool isPair = false;                     // decoded as a pair (d, e) of a four-byte form
};

enum class TssDecodeStatus { OK, MISSING_BYTE, ZERO_BYTE };

// Decodes the TSS character at p (avail bytes available) under `current`. On an error the
// bytes taken so far (the zero byte included) are in out->length and out->bytes.
TssDecodeStatus TssDecodeChar(const uint8_t* p, size_t avail, const CDbcs_Converter& current,
                              TssDecoded* out);

// Code point of a decoded character, or kNoCodePoint when it has no Unicode form.
uint32_t TssDecodedCodePoint(const TssDecoded& d);

}  // namespace codeweave
