// The character maps: the unified index shared by all converters (`unifiedToUnicode`,
// `unicodeToUnified`) and one TssCharacterMaps object per code-page family, over the constant
// tables that gen/gen_tables.cpp derives from character_map_data.cpp at build time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeweave/character_map_data.h"

namespace codeweave {

constexpr uint16_t kNoIndex = 0xFFFF;  // "no such character" for code and unified indexes

struct TssCharacterMaps {
  const uint16_t* codeIndexToUnified = nullptr;
  const uint16_t* unifiedToCodeIndex = nullptr;  // null for the two non-ISO sets
  uint16_t firstUnified = 0;
  uint16_t lastUnified = 0;
  uint8_t maxCollatingPoint = 0x5A;
  const data::CombiningRange* combiningRanges = nullptr;
  uint8_t combiningRangeCount = 0;
  const data::CombiningClass* combiningClasses = nullptr;
  uint8_t combiningClassCount = 0;
  uint16_t codeIndexCount = 0;  // size of codeIndexToUnified
  // The code point of each code index's unified index (UnifiedToUnicode of
  // codeIndexToUnified), one lookup for the decoders.
  const uint16_t* codeIndexToUnicode = nullptr;

  // codeIndexToUnified with the bound checked (0xFFFF in, 0xFFFF out).
  uint16_t UnifiedOfCodeIndex(uint16_t codeIndex) const {
    return codeIndex < codeIndexCount ? codeIndexToUnified[codeIndex] : kNoIndex;
  }
  // Tables().UnifiedToUnicode(UnifiedOfCodeIndex(codeIndex)) in one step.
  uint16_t UnicodeOfCodeIndex(uint16_t codeIndex) const {
    return codeIndex < codeIndexCount ? codeIndexToUnicode[codeIndex] : kNoIndex;
  }
  // unifiedToCodeIndex within firstUnified..lastUnified, else 0xFFFF.
  uint16_t CodeIndexOfUnified(uint16_t unified) const {
    if (!unifiedToCodeIndex || unified == kNoIndex || unified < firstUnified ||
        unified > lastUnified)
      return kNoIndex;
    return unifiedToCodeIndex[unified - firstUnified];
  }
};

// ORDER: the single-byte families of data::kSingleByteFamilies, then the rest.
enum class MapsFamily : uint8_t {
  ISO8859_1, ISO8859_2, ISO8859_5, ISO8859_6, ISO8859_7, ISO8859_8, ISO8859_9, ISO8859_11,
  ISO8859_13, NON_ISO, NON_ISO_ALTERNATIVE, GBK, UHC, JOHAB, BIG5, JAPANESE, COUNT
};

namespace data {
// The derived tables of one family (character_tables_data.cpp, generated).
struct FamilyTables {
  const uint16_t* codeIndexToUnified;
  const uint16_t* codeIndexToUnicode;
  const uint16_t* unifiedToCodeIndex;  // null for the two non-ISO sets
  uint16_t codeIndexCount;
  uint16_t firstUnified;
  uint16_t lastUnified;
};
extern const size_t kUnifiedCount;
extern const uint16_t kUnifiedToUnicode[];  // kUnifiedCount entries and three zeros
extern const uint16_t kUnicodeFirst[4096];
extern const size_t kUnicodeLeavesSize;
extern const uint16_t kUnicodeLeaves[];
extern const FamilyTables kFamilyTables[];  // ORDER: MapsFamily
}  // namespace data

class CharacterTables {
 public:
  CharacterTables();
  TssCharacterMaps& Maps(MapsFamily f) { return maps_[static_cast<size_t>(f)]; }
  // Unicode code point of a unified index; 0xFFFF for 0xFFFF or an index out of use.
  uint16_t UnifiedToUnicode(uint16_t unified) const {
    return unified < unifiedCount_ ? unifiedToUnicode_[unified] : kNoIndex;
  }
  // Unified index of a code point; 0xFFFF when no converter has it (always above U+FFFF).
  uint16_t UnicodeToUnified(uint32_t cp) const {
    if (cp > 0xFFFF) return kNoIndex;
    return unicodeLeaves_[unicodeFirst_[cp >> 4] + (cp & 0x0F)];
  }
  size_t UnifiedCount() const { return unifiedCount_; }
  size_t LeafCount() const { return data::kUnicodeLeavesSize / 16; }
  size_t MappedCodePointCount() const;

 private:
  size_t unifiedCount_ = data::kUnifiedCount;
  const uint16_t* unifiedToUnicode_ = data::kUnifiedToUnicode;
  const uint16_t* unicodeFirst_ = data::kUnicodeFirst;
  const uint16_t* unicodeLeaves_ = data::kUnicodeLeaves;
  TssCharacterMaps maps_[static_cast<size_t>(MapsFamily::COUNT)];
};

// The tables of the process, set up on first use (the library does so at load).
CharacterTables& Tables();

}  // namespace codeweave
