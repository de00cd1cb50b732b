// GIF data in memory: its size and colour count, the writer of the one layout the pixmap
// built-ins produce (GIF87a, a global table of 256 entries, 8-bit LZW) and a reader of GIF87a and
// GIF89a data (the global or the image's colour table, extension blocks skipped, interlaced
// images put back in row order). Every read and write stays inside its buffer; bad data gives
// false and leaves the outputs as they were.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct GifInfo {
  int32_t colours = 0;  // entries of the image's table (its own, else the global one)
  int32_t width = 0, height = 0;
};

// The signature and the blocks up to the first image descriptor.
bool gif_info(std::span<const uint8_t> data, GifInfo *out);

// GIF data of a width x height image of palette indexes (row by row); the palette's 0x00RRGGBB
// entries fill the 256 entries of the colour table in turn. Empty when the sizes are out of
// range (1 to 65535) or there are fewer pixels than width x height, or the palette is empty.
std::vector<uint8_t> gif_compress(std::span<const int32_t> palette, std::span<const uint8_t> pixels, int32_t width,
                                  int32_t height);

// The first image of GIF data: its colour table into `palette` (refused when it has fewer entries
// than the table) and its width x height pixel bytes into `pixels` (refused when they do not fit).
// The palette and the pixels are written only when the whole image was read.
bool gif_decompress(std::span<const uint8_t> data, std::span<int32_t> palette, std::span<uint8_t> pixels,
                    GifInfo *out = nullptr);
