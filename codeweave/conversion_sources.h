// The decoders of input units, one per source encoding: native text of the current
// converter, TSS text, UTF-16 code units, UTF-16 byte streams and UTF-8. Each takes the
// units of one character, checks them and reports the first invalid sequence. Sources whose
// units below 0x80 other than NUL are each one plain character of that value show them
// (RunUnits, SkipRun) to the walk's run of plain characters.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codeweave/conversion_stage.h"
#include "codeweave/library_state.h"

namespace codeweave {

// Native bytes of the converter current at entry.
struct NativeSource {
  const uint8_t* p;
  uint32_t left;
  const CDbcs_Converter* converter;
  const char* name;
  bool nulEnds;
  const PairCode* pairs = nullptr;  // the converter's pair table, once a lead byte was met
  const HighByte* highBytes = converter->HighByteTable();  // (held here, read once per character)
  uint32_t Left() const { return left; }
  const uint8_t* RunUnits() const { return p; }
  void SkipRun(uint32_t n) { p += n, left -= n; }
  // A pair of the table here, everything else in Decode.
  Decoded Next(Character* ch) {
    if (pairs && left >= 2 && p[0] >= 0x80) {
      const PairCode e = pairs[PairCodes::At(p[0], p[1])];
      if (e.codeIndex != kNoIndex) {
        p += 2, left -= 2;
        ch->decoder = converter;
        ch->codeIndex = e.codeIndex;
        ch->codePoint = e.unicode == kNoIndex || e.unicode == 0 ? kNoCodePoint : e.unicode;
        return Decoded::CHARACTER;
      }
    }
    return Decode(ch);
  }
  Decoded Decode(Character* ch);
  // The common characters beyond ASCII, taken as Next takes them: a pair of the table, a byte
  // of a single-byte page. False (nothing taken) for everything else.
  bool TakeCommon(Character* ch) {
    if (left == 0 || p[0] < 0x80) return false;
    if (pairs && left >= 2) {
      const PairCode e = pairs[PairCodes::At(p[0], p[1])];
      if (e.codeIndex != kNoIndex) {
        p += 2, left -= 2;
        ch->decoder = converter;
        ch->codeIndex = e.codeIndex;
        ch->codePoint = e.unicode == kNoIndex || e.unicode == 0 ? kNoCodePoint : e.unicode;
        return true;
      }
    }
    if (!highBytes) return false;
    const HighByte& h = highBytes[p[0] - 0x80];
    if (h.kind != HighByte::SINGLE) return false;
    ++p, --left;
    ch->decoder = converter;
    ch->codeIndex = h.codeIndex;
    ch->combining = h.combining;
    ch->combiningClass = h.combiningClass;
    ch->codePoint = h.unicode == kNoIndex || h.unicode == 0 ? kNoCodePoint : h.unicode;
    return true;
  }
  // The byte b (the next input unit) as TakeCommon would take it, for converters without lead
  // bytes: one unit for a byte of the single-byte page that is no combining character, else
  // none (a byte below 0x80 among them).
  bool GlancesInLine() const { return highBytes && !converter->Pairs(); }
  [[gnu::always_inline]] Glance GlanceUnit(uint32_t b) const {
    const HighByte& h = highBytes[b & 0x7F];
    // (Masks, not conditions, which the compiler would turn into branches.)
    const uint32_t taken = (b >= 0x80) & (h.kind == HighByte::SINGLE) & !h.combining;
    const uint32_t none = uint32_t(h.unicode) - 1 >= 0xFFFE;  // kNoIndex or 0
    return {h.unicode | (0 - none), taken};
  }
};

// TSS bytes, decoded under the converter current when each character is read.
struct TssSource {
  const uint8_t* p;
  uint32_t left;
  const char* name;
  bool nulEnds;
  uint32_t Left() const { return left; }
  const uint8_t* RunUnits() const { return p; }
  void SkipRun(uint32_t n) { p += n, left -= n; }
  Decoded Next(Character* ch);
  // A single byte of the current single-byte set or a whole UTF-T form, as Next takes them.
  bool TakeCommon(Character* ch) { return left != 0 && *p >= kTssExtended && TakeCommonForm(ch); }
  // The native converter of the single-byte set of `seen`, the current converter when a
  // single byte was last read.
  const CDbcs_Converter* seen = nullptr;
  const CDbcs_Converter* singleBytesOf = nullptr;
  const HighByte* singleBytes = nullptr;  // its HighByteTable

 private:
  bool TakeCommonForm(Character* ch);
};

enum class UnitTaken { OK, NONE, BROKEN };

// 16-bit code units in host order.
struct HostUnits {
  const uint16_t* p;
  uint32_t left;
  UnitTaken Take(uint16_t* u, const char*) {
    if (left == 0) return UnitTaken::NONE;
    --left;
    *u = *p++;
    return UnitTaken::OK;
  }
};

// Code units assembled from two bytes each; an odd last byte is reported here.
struct ByteUnits {
  const uint8_t* p;
  uint32_t left;
  bool bigEndian;
  UnitTaken Take(uint16_t* u, const char* name);
};

template <class Units>
struct Utf16Source {
  Units in;
  const char* name;
  bool nulEnds;
  uint32_t Left() const { return in.left; }
  // Members of their own template, so that only the host-order source instantiates them.
  template <class U = Units>
    requires std::is_same_v<U, HostUnits>
  const uint16_t* RunUnits() const {
    return in.p;
  }
  template <class U = Units>
    requires std::is_same_v<U, HostUnits>
  void SkipRun(uint32_t n) {
    in.p += n, in.left -= n;
  }
  Decoded Next(Character* ch);
  // A unit 0x80 or above that is no surrogate, as Next takes it.
  bool TakeCommon(Character* ch) requires std::is_same_v<Units, HostUnits> {
    if (in.left == 0 || in.p[0] < 0x80 || (in.p[0] >= 0xD800 && in.p[0] <= 0xDFFF)) return false;
    ch->codePoint = *in.p++;
    --in.left;
    return true;
  }
};

struct Utf8Source {
  const uint8_t* p;
  uint32_t left;
  const char* name;
  bool nulEnds;
  bool modified;
  uint32_t Left() const { return left; }
  const uint8_t* RunUnits() const { return p; }
  void SkipRun(uint32_t n) { p += n, left -= n; }
  Decoded Next(Character* ch);
  // A well-formed two-byte sequence, or a three-byte one with a lead other than E0 and ED, as
  // Next takes them.
  bool TakeCommon(Character* ch) {
    auto continuation = [](uint8_t b) { return b >= 0x80 && b <= 0xBF; };
    if (left < 2 || p[0] < 0xC2 || !continuation(p[1])) return false;
    if (p[0] <= 0xDF) {
      ch->codePoint = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2, left -= 2;
      return true;
    }
    if (p[0] > 0xEF || p[0] == 0xE0 || p[0] == 0xED || left < 3 || !continuation(p[2])) return false;
    ch->codePoint = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    p += 3, left -= 3;
    return true;
  }

 private:
  bool TakeByte(uint8_t* b);
};

// The two forms most TSS text is made of beyond ASCII, decoded as TssDecodeChar and Next
// would: a single byte of the current single-byte set, and a whole UTF-T form.
inline bool TssSource::TakeCommonForm(Character* ch) {
  const uint8_t b = *p;
  if (b > kTssExtended) {
    if (const CDbcs_Converter* current = &CurrentConverter(); current != seen) {
      seen = current;
      singleBytesOf = current->GetSingleByteTssPeer().nativeConverter;
      singleBytes = singleBytesOf->HighByteTable();
    }
    const CDbcs_Converter& c = *singleBytesOf;
    if (!singleBytes) return false;
    const HighByte& h = singleBytes[b - 0x80];
    ch->decoder = &c;
    ch->codeIndex = h.codeIndex;
    ch->codePoint = h.unicode == kNoIndex ? kNoCodePoint : h.unicode;
    ch->combining = h.combining;
    ch->combiningClass = h.combiningClass;
    ++p;
    --left;
    return true;
  }
  if (b == kTssExtended && left >= 4) {
    // The three bytes as words: bytes kept apart would be spilled and read back wider,
    // which the processor cannot forward from the narrow stores. Nothing is read past a
    // zero byte (an input without a length ends at its NUL).
    const uint32_t c = p[1];
    if (c < 0xBC) return false;
    const uint32_t d = p[2];
    if (d == 0) return false;
    const uint32_t e = p[3];
    if (e == 0) return false;
    uint32_t cp = (((c & 0x7F) << 14) | ((d & 0x7F) << 7) | (e & 0x7F)) - 0xF0000;
    // A code-point form of value 0 stands for a character without a code point.
    ch->codePoint = cp == 0 ? kNoCodePoint : cp;
    p += 4;
    left -= 4;
    return true;
  }
  return false;
}

extern template struct Utf16Source<HostUnits>;
extern template struct Utf16Source<ByteUnits>;

}  // namespace codeweave
