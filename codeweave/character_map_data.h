// Declarations of the generated code-page tables (character_map_data.cpp, written by
// gen/gen_maps.py). character_maps.cpp turns them into the unified index and the
// per-family TssCharacterMaps at load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codeweave::data {

struct CombiningRange {
  uint16_t low, high;
};
struct CombiningClass {
  uint16_t codeIndex;
  uint8_t combiningClass;
};
struct CodePageBytes {
  const uint8_t* byteToIndex;  // native byte 0x80..0xFF -> code index
  const uint8_t* indexToByte;  // code index 0..127 -> native byte (0: none)
};

// An ISO-8859 family: 256 code indexes (the ISO bytes, then the non-ISO positions + 128)
// and the byte tables of its Windows code page.
struct SingleByteFamily {
  const uint16_t* toUnicode;
  CodePageBytes codePage;
  const CombiningRange* ranges;
  size_t rangeCount;
  const CombiningClass* classes;
  size_t classCount;
};

// A double-byte family: code index -> code point as records {start, count, values...};
// a count with bit 15 set is a run of consecutive code points given by its first value.
// `secondary` lists the code indexes that share their code point with a preferred one.
struct DoubleByteFamily {
  size_t codeIndexCount;
  const uint16_t* segments;
  size_t segmentCount;
  const uint16_t* secondary;
  size_t secondaryCount;
};

// ORDER: Iso8859_1, _2, _5, _6, _7, _8, _9, _11, _13.
constexpr size_t kSingleByteFamilyCount = 9;
// ORDER: Gbk, Uhc, Johab, Big5, Japanese.
constexpr size_t kDoubleByteFamilyCount = 5;

extern const uint16_t kNonIsoToUnicode[128];
extern const uint16_t kNonIsoAlternativeToUnicode[128];
extern const SingleByteFamily kSingleByteFamilies[kSingleByteFamilyCount];
extern const DoubleByteFamily kDoubleByteFamilies[kDoubleByteFamilyCount];
// Pairs {compatibility code point, code point it stands for}.
extern const uint16_t kFolds[];
extern const size_t kFoldCount;

}  // namespace codeweave::data
