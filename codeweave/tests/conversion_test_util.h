// Helpers of the conversion tests: running one conversion on a byte or unit vector with a
// chosen control block, and capturing the conversion-error reports as formatted texts.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codeweave/codeweave.h"

namespace cwtest {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<uint16_t>;
using Conversion = int32_t (*)(const void*, void*, TssConversionControl*);

struct Report {
  std::string name, message;
};
inline std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}
inline void CaptureReport(const char* name, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  Reports().push_back({name, text});
}

// Installs the capturing hook for the life of the object and restores the previous one.
struct CaptureReports {
  TssConversionErrorHandler previous;
  CaptureReports() : previous(TssSetConversionErrorHandler(CaptureReport)) { Reports().clear(); }
  ~CaptureReports() { TssSetConversionErrorHandler(previous); }
};

template <typename Out>
struct Outcome {
  int32_t result;
  std::vector<Out> out;  // the units written, up to the terminator or padding included
  TssConversionControl control;
};

// Runs f on the input with the given control values. The buffer is one larger than the
// capacity (or than 8 units per input unit when unbounded); the conversion runs twice over
// buffers of two different fillings, so that `out` is exactly what was written: the units
// up to the first one in which the two buffers differ.
template <typename Out, typename In>
Outcome<Out> RunConversion(Conversion f, const std::vector<In>& in, uint32_t flags = 0,
                           uint32_t capacity = 0xFFFFFFFF, uint32_t maxCharacters = 0xFFFFFFFF,
                           uint32_t inputLength = 0xFFFFFFFE) {
  size_t size = capacity == 0xFFFFFFFF ? 8 * in.size() + 8 : size_t(capacity) + 1;
  std::vector<Out> buffers[2] = {std::vector<Out>(size), std::vector<Out>(size)};
  std::memset(buffers[0].data(), 0xEE, size * sizeof(Out));
  std::memset(buffers[1].data(), 0x11, size * sizeof(Out));
  Outcome<Out> o{};
  for (std::vector<Out>& buffer : buffers) {
    o.control = {inputLength == 0xFFFFFFFE ? uint32_t(in.size()) : inputLength, maxCharacters,
                 capacity, flags, 0, 0, 0};
    Reports().clear();  // the reports of the last run only
    o.result = f(in.data(), buffer.data(), &o.control);
  }
  size_t n = 0;
  while (n < size && buffers[0][n] == buffers[1][n]) ++n;
  o.out.assign(buffers[0].begin(), buffers[0].begin() + n);
  return o;
}

}  // namespace cwtest
