// Builds the unified index and the per-family character maps from the generated tables:
// the unified indexes number all mapped code points in ascending order, `unicodeToUnified`
// is a two-level table with shared leaves, and each family gets its inverse table.
#include "codeweave/character_maps.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace codeweave {
namespace {

constexpr uint8_t kDefaultMaxCollating[] = {0x5A, 0xAF, 0xCF, 0xFF, 0xBF, 0xFA, 0x5A, 0xED, 0xDD};

std::vector<uint16_t> DecodeSegments(const data::DoubleByteFamily& f) {
  std::vector<uint16_t> out(f.codeIndexCount, kNoIndex);
  for (size_t k = 0; k < f.segmentCount;) {
    uint16_t start = f.segments[k], count = f.segments[k + 1];
    k += 2;
    if (count & 0x8000) {
      for (uint16_t j = 0; j < (count & 0x7FFF); ++j) out[start + j] = f.segments[k] + j;
      k += 1;
    } else {
      for (uint16_t j = 0; j < count; ++j) out[start + j] = f.segments[k + j];
      k += count;
    }
  }
  return out;
}

}  // namespace

CharacterTables::CharacterTables() {
  constexpr size_t kFamilies = static_cast<size_t>(MapsFamily::COUNT);
  // Code index -> code point of every family, and the code indexes without an inverse.
  std::vector<std::vector<uint16_t>> toUnicode(kFamilies);
  std::vector<std::vector<uint16_t>> secondary(kFamilies);
  for (size_t f = 0; f < data::kSingleByteFamilyCount; ++f) {
    const uint16_t* t = data::kSingleByteFamilies[f].toUnicode;
    toUnicode[f].assign(t, t + 256);
  }
  toUnicode[size_t(MapsFamily::NON_ISO)].assign(data::kNonIsoToUnicode, data::kNonIsoToUnicode + 128);
  toUnicode[size_t(MapsFamily::NON_ISO_ALTERNATIVE)].assign(
      data::kNonIsoAlternativeToUnicode, data::kNonIsoAlternativeToUnicode + 128);
  for (size_t k = 0; k < data::kDoubleByteFamilyCount; ++k) {
    const data::DoubleByteFamily& d = data::kDoubleByteFamilies[k];
    size_t f = size_t(MapsFamily::GBK) + k;
    toUnicode[f] = DecodeSegments(d);
    secondary[f].assign(d.secondary, d.secondary + d.secondaryCount);
  }

  // Unified index: the rank of a code point among all mapped code points.
  std::vector<uint16_t> flat(0x10000, kNoIndex);
  std::vector<bool> used(0x10000, false);
  for (const auto& t : toUnicode)
    for (uint16_t cp : t)
      if (cp != kNoIndex) used[cp] = true;
  for (uint32_t cp = 0; cp < 0x10000; ++cp)
    if (used[cp]) {
      flat[cp] = uint16_t(unifiedToUnicode_.size());
      unifiedToUnicode_.push_back(uint16_t(cp));
    }
  unifiedCount_ = unifiedToUnicode_.size();
  // kNoIndex must stay outside the unified indexes (UnicodeOfCodeIndex relies on it).
  if (unifiedCount_ >= kNoIndex) throw std::logic_error("too many unified indexes");
  unifiedToUnicode_.insert(unifiedToUnicode_.end(), 3, 0);
  for (size_t k = 0; k < data::kFoldCount; ++k)
    flat[data::kFolds[2 * k]] = flat[data::kFolds[2 * k + 1]];

  // Two-level table with shared leaves.
  std::map<std::array<uint16_t, 16>, uint16_t> leaves;
  for (size_t block = 0; block < 4096; ++block) {
    std::array<uint16_t, 16> leaf;
    std::copy_n(flat.begin() + block * 16, 16, leaf.begin());
    auto [it, added] = leaves.emplace(leaf, uint16_t(unicodeLeaves_.size()));
    if (added) {
      if (unicodeLeaves_.size() + 16 > 0x10000) throw std::logic_error("leaf table too large");
      unicodeLeaves_.insert(unicodeLeaves_.end(), leaf.begin(), leaf.end());
    }
    unicodeFirst_[block] = it->second;
  }

  storage_.reserve(3 * kFamilies);
  for (size_t f = 0; f < kFamilies; ++f) {
    TssCharacterMaps& m = maps_[f];
    std::vector<uint16_t>& toUnified = storage_.emplace_back(toUnicode[f].size(), kNoIndex);
    uint16_t lo = kNoIndex, hi = 0;
    for (size_t i = 0; i < toUnified.size(); ++i) {
      uint16_t cp = toUnicode[f][i];
      if (cp == kNoIndex) continue;
      toUnified[i] = flat[cp];
      lo = std::min(lo, toUnified[i]);
      hi = std::max(hi, toUnified[i]);
    }
    m.codeIndexToUnified = toUnified.data();
    m.codeIndexCount = uint16_t(toUnified.size());
    std::vector<uint16_t>& toCodePoint = storage_.emplace_back(toUnified.size());
    for (size_t i = 0; i < toUnified.size(); ++i) toCodePoint[i] = UnifiedToUnicode(toUnified[i]);
    m.codeIndexToUnicode = toCodePoint.data();
    bool nonIso = f == size_t(MapsFamily::NON_ISO) || f == size_t(MapsFamily::NON_ISO_ALTERNATIVE);
    if (!nonIso && lo <= hi) {
      std::vector<uint16_t>& inverse = storage_.emplace_back(hi - lo + 1, kNoIndex);
      const auto& sec = secondary[f];
      for (size_t i = 0; i < toUnified.size(); ++i) {
        uint16_t u = toUnified[i];
        if (u == kNoIndex || inverse[u - lo] != kNoIndex) continue;
        if (std::binary_search(sec.begin(), sec.end(), uint16_t(i))) continue;
        inverse[u - lo] = uint16_t(i);
      }
      m.unifiedToCodeIndex = inverse.data();
      m.firstUnified = lo;
      m.lastUnified = hi;
    }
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
