// libgif as the GIF codec's peer in tests: pictures and palettes to write, libgif's reading and
// writing of GIF data in memory.
#pragma once
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace gif_peer {

// Gives tests an independent check of GIF data: generated pictures and palettes go through libgif
// to bytes in memory and back. giflib_write encodes a picture into a byte vector through
// write_mem, and giflib_read decodes such bytes through read_mem. Both callbacks find their buffer
// in the UserData pointer handed to libgif at opening. Pixels are one-byte palette indexes stored
// row by row without padding, and palette entries are 0xRRGGBB.
struct Picture {
  int32_t width, height;
  std::vector<uint8_t> pixels;
};

// Smooth bands with noise: long runs and many distinct strings, so the table fills and clears.
inline Picture make_picture(int32_t width, int32_t height, int colours, unsigned seed) {
  // The fixed seed makes the picture repeatable; colours must be 1 to 256, since 0 divides by zero
  // and larger indexes do not fit a byte.
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // With 4 colours, x=20 and y=12 give (2 + 2) % 4 = 0; about a quarter of the pixels are then
      // replaced by a random index.
      int v = (x / 7 + y / 5) % colours;
      if (rng() % 4 == 0) v = int(rng() % unsigned(colours));
      p.pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(v);
    }
  return p;
}

inline std::vector<int32_t> make_palette(int n) {
  std::vector<int32_t> pal(static_cast<size_t>(n));
  // Entry 3 is 111, 273 & 0xFF = 17 and 252, so 0x6F11FC. Past n = 256 the blue term turns
  // negative and spoils the upper bits.
  for (int i = 0; i < n; ++i) pal[size_t(i)] = int32_t(((i * 37) & 0xFF) << 16 | ((i * 91) & 0xFF) << 8 | (255 - i));
  return pal;
}

struct MemIn {
  const std::vector<uint8_t> *data;
  size_t at;
};
inline int read_mem(GifFileType *g, GifByteType *buf, int n) {
  auto *m = static_cast<MemIn *>(g->UserData);
  // Clamping keeps at within the data, so the subtraction cannot wrap; at the end 0 is returned,
  // which libgif takes as a failed read.
  size_t k = std::min(size_t(n), m->data->size() - m->at);
  std::memcpy(buf, m->data->data() + m->at, k);
  m->at += k;
  return int(k);
}
inline int write_mem(GifFileType *g, const GifByteType *buf, int n) {
  static_cast<std::vector<uint8_t> *>(g->UserData)->insert(static_cast<std::vector<uint8_t> *>(g->UserData)->end(),
                                                            buf, buf + n);
  return n;
}

// libgif's reading: the first image's pixels in row order and the colour table in force.
inline bool giflib_read(const std::vector<uint8_t> &data, Picture *p, std::vector<int32_t> *pal) {
  MemIn in{&data, 0};
  int err = 0;
  GifFileType *g = DGifOpen(&in, read_mem, &err);
  if (!g) return false;
  bool ok = DGifSlurp(g) == GIF_OK && g->ImageCount >= 1;
  if (ok) {
    const SavedImage &im = g->SavedImages[0];
    p->width = im.ImageDesc.Width;
    p->height = im.ImageDesc.Height;
    // Copied now because DGifCloseFile frees the saved images and their maps.
    p->pixels.assign(im.RasterBits, im.RasterBits + size_t(p->width) * size_t(p->height));
    const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    pal->clear();
    for (int i = 0; map && i < map->ColorCount; ++i)
      pal->push_back(map->Colors[i].Red << 16 | map->Colors[i].Green << 8 | map->Colors[i].Blue);
  }
  DGifCloseFile(g, &err);
  return ok;
}

// libgif's writing, a line at a time (interlaced lines in the passes' order).
inline std::vector<uint8_t> giflib_write(const Picture &p, const std::vector<int32_t> &pal, bool gif89, bool interlaced,
                                  bool local_table) {
  std::vector<uint8_t> out;
  int err = 0;
  // libgif keeps the address of out, so the vector must stay in place until the file is closed.
  GifFileType *g = EGifOpen(&out, write_mem, &err);
  EXPECT_NE(g, nullptr);
  std::vector<GifColorType> colours(pal.size());
  for (size_t i = 0; i < pal.size(); ++i)
    colours[i] = {GifByteType(pal[i] >> 16), GifByteType(pal[i] >> 8), GifByteType(pal[i])};
  // The palette size must be a power of two up to 256; GifMakeMapObject returns null for other
  // counts.
  ColorMapObject *map = GifMakeMapObject(int(pal.size()), colours.data());
  // Must precede EGifPutScreenDesc, which writes the version stamp.
  EGifSetGifVersion(g, gif89);
  EXPECT_EQ(EGifPutScreenDesc(g, p.width, p.height, 8, 0, local_table ? nullptr : map), GIF_OK);
  if (gif89) {
    GraphicsControlBlock gcb{0, false, 10, 1};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EXPECT_EQ(EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
    EXPECT_EQ(EGifPutComment(g, "made by the test"), GIF_OK);
  }
  EXPECT_EQ(EGifPutImageDesc(g, 0, 0, p.width, p.height, interlaced, local_table ? map : nullptr), GIF_OK);
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  std::vector<GifPixelType> line(size_t(p.width));
  auto put = [&](int32_t y) {
    // EGifPutLine wants a writable line and may mask it in place, so the const picture is copied.
    std::memcpy(line.data(), &p.pixels[size_t(y) * size_t(p.width)], size_t(p.width));
    EXPECT_EQ(EGifPutLine(g, line.data(), p.width), GIF_OK);
  };
  if (interlaced) {
    // For height 10 the rows go out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int pass = 0; pass < 4; ++pass)
      for (int32_t y = kStart[pass]; y < p.height; y += kStep[pass]) put(y);
  } else {
    for (int32_t y = 0; y < p.height; ++y) put(y);
  }
  EXPECT_EQ(EGifCloseFile(g, &err), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

}  // namespace gif_peer
