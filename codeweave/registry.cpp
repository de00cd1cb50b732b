// Exported registry functions: counting, finding by name (a direct test of row 0, then a
// binary search over the sorted rows 1 to 28), selecting the current converter, and the
// properties of the current converter.
#include <cstring>

#include "codeweave/library_state.h"

using namespace codeweave;

namespace {
const char kUnknown[] = "unknown";

uint8_t RowOrZero(uint8_t index) { return index < kConverterCount ? index : 0; }
}  // namespace

extern "C" {

uint8_t TssGetConverterCount(void) { return kConverterCount; }

uint8_t TssFindConverter(const char* name) {
  const TssRegistryEntry* rows = Registry();
  if (!name) return kConverterCount;
  // Row 0 first. Compared as a string: a fixed nine-byte compare would read past the end
  // of a shorter name.
  if (std::strcmp(name, rows[0].name) == 0) return 0;
  uint8_t base = 1, count = kConverterCount - 1;
  while (count != 0) {
    uint8_t half = count / 2;
    int cmp = std::strcmp(rows[base + half].name, name);  // compares as unsigned bytes
    if (cmp < 0) {
      base = uint8_t(base + half + 1);
      count = uint8_t(count - half - 1);
    } else if (cmp > 0) {
      count = half;
    } else {
      return uint8_t(base + half);
    }
  }
  return kConverterCount;
}

uint8_t TssSetCurrentConverterIndex(uint8_t index) {
  LibraryState& s = State();
  uint8_t previous = s.currentIndex;
  s.currentIndex = RowOrZero(index);
  s.current = Registry()[s.currentIndex].converter;
  return previous;
}

uint8_t TssGetCurrentConverterIndex(void) { return State().currentIndex; }

const char* TssGetConverterName(uint8_t index) {
  return index < kConverterCount ? Registry()[index].name : kUnknown;
}

const char* TssGetConverterDescription(uint8_t index) {
  return index < kConverterCount ? Registry()[index].converter->description : kUnknown;
}

const char* TssGetCurrentConverterName(void) { return Registry()[State().currentIndex].name; }

const char* TssGetCurrentConverterDescription(void) { return CurrentConverter().description; }

int32_t TssGetEbcdicCCSID(void) { return CurrentConverter().ebcdicCcsid; }

uint8_t TssGetWidthOfAmbiguousEastAsianWidth(void) { return CurrentConverter().ambiguousWidth; }

int TssIsMultibyte(void) { return CurrentConverter().isMultibyte ? 1 : 0; }

int TssIsHighAsciiCompatible(uint8_t index) {
  return CurrentConverter().IsCompatibleWith(Registry()[RowOrZero(index)].converter) ? 1 : 0;
}

uint8_t TssGetMaximallyCollatingSingleByteTssPoint(void) {
  return CurrentConverter().maps->maxCollatingPoint;
}

void TssSetMaximallyCollatingSingleByteTssPoint(uint8_t point) {
  CurrentConverter().maps->maxCollatingPoint = point;
}

}  // extern "C"
