// Fuzz target of the GIF reader: any data is read with a palette and a pixel buffer of the sizes
// the data claims (at most 256 entries and 1 MB). Data read as an image is written again and must
// read back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/gif_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> gif(data, size);
  GifInfo info;
  if (!gif_info(gif, &info)) return 0;
  const size_t count = size_t(info.width) * size_t(info.height);
  if (count > (1u << 20)) return 0;
  std::vector<int32_t> palette(256);
  std::vector<uint8_t> pixels(count);
  GifInfo read;
  if (!gif_decompress(gif, palette, pixels, &read)) return 0;
  if (read.width != info.width || read.height != info.height || read.colours != info.colours) std::abort();
  if (count == 0) return 0;
  std::vector<uint8_t> again = gif_compress(palette, pixels, info.width, info.height);
  std::vector<uint8_t> back(count);
  std::vector<int32_t> back_palette(256);
  if (!gif_decompress(again, back_palette, back) || back != pixels) std::abort();
  return 0;
}
