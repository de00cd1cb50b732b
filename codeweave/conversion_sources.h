// The decoders of input units, one per source encoding: native text of the current
// converter, TSS text, UTF-16 code units, UTF-16 byte streams and UTF-8. Each takes the
// units of one character, checks them and reports the first invalid sequence. Sources whose
// units below 0x80 other than NUL are each one plain character of that value show them
// (RunUnits, SkipRun) to the walk's run of plain characters.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codeweave/conversion_stage.h"

namespace codeweave {

// Native bytes of the converter current at entry.
struct NativeSource {
  const uint8_t* p;
  uint32_t left;
  const CDbcs_Converter* converter;
  const char* name;
  bool nulEnds;
  const PairCode* pairs = nullptr;  // the converter's pair table, once a lead byte was met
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

 private:
  bool TakeByte(uint8_t* b);
};

extern template struct Utf16Source<HostUnits>;
extern template struct Utf16Source<ByteUnits>;

}  // namespace codeweave
