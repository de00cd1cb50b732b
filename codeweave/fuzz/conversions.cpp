// Fuzz target: the conversions between native code pages, TSS, UTF-8 and UTF-16, and the TSS
// iterator. The first byte picks the conversion, the second the current converter, the third
// and fourth the flags; the rest is the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codeweave/codeweave.h"

namespace {

using Conversion = int32_t (*)(const void *, void *, TssConversionControl *);

struct Entry {
  Conversion fn;
  int in_unit, out_unit;  // bytes per unit
};

const Entry kConversions[] = {
    {CodeweaveNativeToTss, 1, 1},        {CodeweaveNativeToUtf8, 1, 1},
    {CodeweaveNativeToUtf16, 1, 2},      {CodeweaveNativeToUtf16Bytes, 1, 1},
    {CodeweaveTssToNative, 1, 1},        {CodeweaveTssToUtf8, 1, 1},
    {CodeweaveTssToUtf16, 1, 2},         {CodeweaveTssToUtf16Bytes, 1, 1},
    {CodeweaveUtf16BytesToNative, 1, 1}, {CodeweaveUtf16BytesToTss, 1, 1},
    {CodeweaveUtf16BytesToUtf8, 1, 1},   {CodeweaveUtf16ToNative, 2, 1},
    {CodeweaveUtf16ToTss, 2, 1},         {CodeweaveUtf16ToUtf8, 2, 1},
    {CodeweaveUtf8ToNative, 1, 1},       {CodeweaveUtf8ToTss, 1, 1},
    {CodeweaveUtf8ToUtf16, 1, 2},        {CodeweaveUtf8ToUtf16Bytes, 1, 1},
};
constexpr size_t kCount = sizeof kConversions / sizeof kConversions[0];

void Silent(const char *, const char *, va_list) {}

void Iterate(const std::vector<uint8_t> &tss, uint32_t flags) {
  TssConversionControl c = {uint32_t(tss.size()), 0xFFFFFFFF, 0xFFFFFFFF, flags, 0, 0, 0};
  TssIteratorState state;
  TssIteratorTssToUtf32_Initialize(&state, tss.data(), &c);
  for (int guard = 0; guard < 1 << 16 && TssIteratorTssToUtf32_HasNext(&state); guard++)
    TssIteratorTssToUtf32_GetNext(&state);
  TssIteratorTssToUtf32_Finalize(&state, &c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 16384) return 0;
  TssSetConversionErrorHandler(Silent);
  const Entry &e = kConversions[data[0] % kCount];
  uint8_t converters = TssGetConverterCount();
  if (converters) TssSetCurrentConverterIndex(uint8_t(data[1] % converters));
  uint32_t flags = (uint32_t(data[2]) | uint32_t(data[3]) << 8) & 0x1FF;
  // The input in an array of exactly its own size, so that a read past it is seen.
  size_t units = (size - 4) / e.in_unit;
  std::vector<uint8_t> input(data + 4, data + 4 + units * e.in_unit);
  std::vector<uint16_t> wide(units);
  if (e.in_unit == 2 && units) std::memcpy(wide.data(), input.data(), units * 2);
  const void *in = e.in_unit == 2 ? static_cast<const void *>(wide.data()) : input.data();
  uint32_t capacity = uint32_t(units * 4 + 8);
  std::vector<uint8_t> out(size_t(capacity) * e.out_unit);
  TssConversionControl c = {uint32_t(units), 0xFFFFFFFF, capacity, flags, 0, 0, 0};
  e.fn(in, out.data(), &c);
  if (data[0] & 0x80) Iterate(input, flags);
  return 0;
}
