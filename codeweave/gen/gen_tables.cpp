// Build-time generator of the derived character tables (character_tables_data.cpp): the
// unified index of all mapped code points, its two-level inverse with shared leaves, and each
// family's code-index, code-point and inverse tables, computed from character_map_data.cpp so
// that the library carries them as constant data instead of building them at load.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codeweave/character_maps.h"

namespace codeweave {
namespace {

constexpr size_t kFamilies = static_cast<size_t>(MapsFamily::COUNT);

struct Family {
  std::vector<uint16_t> toUnified, toCodePoint, inverse;
  uint16_t first = 0, last = 0;
};

struct Built {
  std::vector<uint16_t> unifiedToUnicode;  // the unified indexes and three zeros
  size_t unifiedCount = 0;
  std::vector<uint16_t> unicodeFirst = std::vector<uint16_t>(4096);
  std::vector<uint16_t> unicodeLeaves;
  Family families[kFamilies];
};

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

bool Build(Built& b) {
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
      flat[cp] = uint16_t(b.unifiedToUnicode.size());
      b.unifiedToUnicode.push_back(uint16_t(cp));
    }
  b.unifiedCount = b.unifiedToUnicode.size();
  // kNoIndex must stay outside the unified indexes (UnicodeOfCodeIndex relies on it).
  if (b.unifiedCount >= kNoIndex) return std::fputs("too many unified indexes\n", stderr), false;
  b.unifiedToUnicode.insert(b.unifiedToUnicode.end(), 3, 0);
  for (size_t k = 0; k < data::kFoldCount; ++k)
    flat[data::kFolds[2 * k]] = flat[data::kFolds[2 * k + 1]];
  auto unifiedToUnicode = [&](uint16_t u) {
    return u < b.unifiedCount ? b.unifiedToUnicode[u] : kNoIndex;
  };

  // Two-level table with shared leaves.
  std::map<std::array<uint16_t, 16>, uint16_t> leaves;
  for (size_t block = 0; block < 4096; ++block) {
    std::array<uint16_t, 16> leaf;
    std::copy_n(flat.begin() + block * 16, 16, leaf.begin());
    auto [it, added] = leaves.emplace(leaf, uint16_t(b.unicodeLeaves.size()));
    if (added) {
      if (b.unicodeLeaves.size() + 16 > 0x10000)
        return std::fputs("leaf table too large\n", stderr), false;
      b.unicodeLeaves.insert(b.unicodeLeaves.end(), leaf.begin(), leaf.end());
    }
    b.unicodeFirst[block] = it->second;
  }

  for (size_t f = 0; f < kFamilies; ++f) {
    Family& m = b.families[f];
    m.toUnified.assign(toUnicode[f].size(), kNoIndex);
    uint16_t lo = kNoIndex, hi = 0;
    for (size_t i = 0; i < m.toUnified.size(); ++i) {
      uint16_t cp = toUnicode[f][i];
      if (cp == kNoIndex) continue;
      m.toUnified[i] = flat[cp];
      lo = std::min(lo, m.toUnified[i]);
      hi = std::max(hi, m.toUnified[i]);
    }
    for (uint16_t u : m.toUnified) m.toCodePoint.push_back(unifiedToUnicode(u));
    bool nonIso = f == size_t(MapsFamily::NON_ISO) || f == size_t(MapsFamily::NON_ISO_ALTERNATIVE);
    if (!nonIso && lo <= hi) {
      m.inverse.assign(hi - lo + 1, kNoIndex);
      const auto& sec = secondary[f];
      for (size_t i = 0; i < m.toUnified.size(); ++i) {
        uint16_t u = m.toUnified[i];
        if (u == kNoIndex || m.inverse[u - lo] != kNoIndex) continue;
        if (std::binary_search(sec.begin(), sec.end(), uint16_t(i))) continue;
        m.inverse[u - lo] = uint16_t(i);
      }
      m.first = lo;
      m.last = hi;
    }
  }
  return true;
}

void Array(FILE* out, const std::string& name, const std::vector<uint16_t>& v) {
  std::fprintf(out, "const uint16_t %s[%zu] = {", name.c_str(), std::max<size_t>(v.size(), 1));
  for (size_t i = 0; i < v.size(); ++i)
    std::fprintf(out, "%s0x%04X,", i % 16 ? "" : "\n", v[i]);
  std::fputs("\n};\n", out);
}

bool Write(FILE* out, const Built& b) {
  std::fputs("// Generated by codeweave/gen/gen_tables.cpp at build time: do not edit.\n"
             "#include \"codeweave/character_maps.h\"\n\n"
             "namespace codeweave::data {\n",
             out);
  std::fprintf(out, "extern const size_t kUnifiedCount = %zu;\n", b.unifiedCount);
  Array(out, "kUnifiedToUnicode", b.unifiedToUnicode);
  Array(out, "kUnicodeFirst", b.unicodeFirst);
  std::fprintf(out, "extern const size_t kUnicodeLeavesSize = %zu;\n", b.unicodeLeaves.size());
  Array(out, "kUnicodeLeaves", b.unicodeLeaves);
  for (size_t f = 0; f < kFamilies; ++f) {
    const Family& m = b.families[f];
    Array(out, "kToUnified" + std::to_string(f), m.toUnified);
    Array(out, "kToCodePoint" + std::to_string(f), m.toCodePoint);
    if (!m.inverse.empty()) Array(out, "kInverse" + std::to_string(f), m.inverse);
  }
  std::fputs("extern const FamilyTables kFamilyTables[] = {\n", out);
  for (size_t f = 0; f < kFamilies; ++f) {
    const Family& m = b.families[f];
    std::string inverse = m.inverse.empty() ? "nullptr" : "kInverse" + std::to_string(f);
    std::fprintf(out, "    {kToUnified%zu, kToCodePoint%zu, %s, %u, 0x%04X, 0x%04X},\n", f, f,
                 inverse.c_str(), unsigned(uint16_t(m.toUnified.size())), m.first, m.last);
  }
  std::fputs("};\n}  // namespace codeweave::data\n", out);
  return std::ferror(out) == 0;
}

}  // namespace
}  // namespace codeweave

int main(int argc, char** argv) {
  if (argc != 2) return std::fputs("usage: gen_tables <output.cpp>\n", stderr), 2;
  static codeweave::Built built;
  if (!codeweave::Build(built)) return 1;
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return std::perror(argv[1]), 1;
  bool ok = codeweave::Write(out, built);
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
