// Shared helpers of the fuzz targets (<module>/fuzz/*.cpp): the input as texts and a scratch
// installation for the decoders that read their input from files under $VSE.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "tests/test_util.h"

namespace ntv_fuzz {

// The input as one text (a NUL inside ends it for the C-string interfaces).
inline std::string Text(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

// The input split at its first NUL: two texts (the second empty when there is no NUL).
inline std::pair<std::string, std::string> Split(const uint8_t *data, size_t size) {
  std::string all = Text(data, size);
  size_t nul = all.find('\0');
  if (nul == std::string::npos) return {all, std::string()};
  return {all.substr(0, nul), all.substr(nul + 1)};
}

// One scratch installation ($VSE) for the whole run of a target, removed when it exits.
inline const ntv_test::ScratchVse &Installation() {
  static ntv_test::ScratchVse vse;
  return vse;
}

}  // namespace ntv_fuzz
