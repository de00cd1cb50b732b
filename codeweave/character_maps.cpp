// Sets up the per-family character maps over the constant derived tables (the unified
// indexes number all mapped code points in ascending order, `unicodeToUnified` is a two-level
// table with shared leaves, each family has its inverse table) and the combining tables.
#include "codeweave/character_maps.h"

namespace codeweave {
namespace {

constexpr uint8_t kDefaultMaxCollating[] = {0x5A, 0xAF, 0xCF, 0xFF, 0xBF, 0xFA, 0x5A, 0xED, 0xDD};

}  // namespace

CharacterTables::CharacterTables() {
  for (size_t f = 0; f < static_cast<size_t>(MapsFamily::COUNT); ++f) {
    TssCharacterMaps& m = maps_[f];
    const data::FamilyTables& d = data::kFamilyTables[f];
    m.codeIndexToUnified = d.codeIndexToUnified;
    m.codeIndexCount = d.codeIndexCount;
    m.codeIndexToUnicode = d.codeIndexToUnicode;
    m.unifiedToCodeIndex = d.unifiedToCodeIndex;
    m.firstUnified = d.firstUnified;
    m.lastUnified = d.lastUnified;
    if (f < data::kSingleByteFamilyCount) {
      const data::SingleByteFamily& s = data::kSingleByteFamilies[f];
      m.maxCollatingPoint = kDefaultMaxCollating[f];
      m.combiningRanges = s.ranges;
      m.combiningRangeCount = uint8_t(s.rangeCount);
      m.combiningClasses = s.classes;
      m.combiningClassCount = uint8_t(s.classCount);
    }
  }
}

size_t CharacterTables::MappedCodePointCount() const {
  size_t n = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) n += UnicodeToUnified(cp) != kNoIndex;
  return n;
}

CharacterTables& Tables() {
  static CharacterTables tables;
  return tables;
}

}  // namespace codeweave
