// compress.pixmap's and decompress.pixmap's codec on a 2000x2000 image of 256 colours, beside
// libgif writing and reading the same image line by line (EGifPutLine / DGifGetLine) in the same
// run. The goal: within twice libgif's time each way.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <random>
#include <vector>

#include "ui/gif_codec.h"

namespace {

// Times four jobs on one generated image: packing and unpacking it with the project's codec, and
// the same two with libgif working through memory callbacks. The image and the colours are the
// same for both sides, so the times can be compared. Each reading benchmark first makes its own
// file, with the writer of its own side, before the timed loop starts.
constexpr int kSide = 2000;

const std::vector<uint8_t> &image() {
  // Built once, on the first call, and shared by reference afterwards. The fixed seed gives the
  // same noise in every run: about one pixel in five gets a random value added to the slanted
  // bands, and sums wrap at 256.
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(size_t(kSide) * kSide);
    std::mt19937 rng(7);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) p[size_t(y) * kSide + size_t(x)] = uint8_t((x / 9 + y / 13) + (rng() % 5 == 0 ? rng() : 0));
    return p;
  }();
  return pixels;
}

std::vector<int32_t> palette() {
  std::vector<int32_t> pal(256);
  // Packs red, green and blue from the high byte down; entry 100 is 100, 155 and 300 & 255 = 44,
  // or 0x649B2C. libgif_write builds the same colours.
  for (int i = 0; i < 256; ++i) pal[size_t(i)] = i << 16 | (255 - i) << 8 | (i * 3 & 255);
  return pal;
}

int write_mem(GifFileType *g, const GifByteType *buf, int n) {
  auto *out = static_cast<std::vector<uint8_t> *>(g->UserData);
  out->insert(out->end(), buf, buf + n);
  return n;
}
// A read position over bytes it does not own; the vector must outlive the GIF handle that reads
// through it.
struct In {
  const std::vector<uint8_t> *data;
  size_t at;
};
int read_mem(GifFileType *g, GifByteType *buf, int n) {
  auto *in = static_cast<In *>(g->UserData);
  // Capped at what is left, so with 10 bytes remaining a request for 256 returns 10, and at the
  // end 0.
  size_t k = std::min(size_t(n), in->data->size() - in->at);
  std::memcpy(buf, in->data->data() + in->at, k);
  in->at += k;
  return int(k);
}

std::vector<uint8_t> libgif_write() {
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType *g = EGifOpen(&out, write_mem, &err);
  std::vector<GifColorType> c(256);
  for (int i = 0; i < 256; ++i) c[size_t(i)] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 3)};
  ColorMapObject *map = GifMakeMapObject(256, c.data());
  EGifPutScreenDesc(g, kSide, kSide, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, kSide, kSide, false, nullptr);
  std::vector<GifPixelType> line(kSide);
  for (int y = 0; y < kSide; ++y) {
    // EGifPutLine takes a writable line and may mask its pixels in place, so it gets a copy and
    // the shared image stays unchanged.
    std::memcpy(line.data(), &image()[size_t(y) * kSide], kSide);
    EGifPutLine(g, line.data(), kSide);
  }
  // Closing writes the GIF trailer and releases the handle, so the output is complete only after
  // this call.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

void BM_CompressPixmap(benchmark::State &state) {
  const std::vector<int32_t> pal = palette();
  for (auto _ : state) benchmark::DoNotOptimize(gif_compress(pal, image(), kSide, kSide));
}
void BM_LibgifPutLine(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(libgif_write());
}
void BM_DecompressPixmap(benchmark::State &state) {
  const std::vector<uint8_t> gif = gif_compress(palette(), image(), kSide, kSide);
  std::vector<int32_t> pal(256);
  std::vector<uint8_t> pixels(image().size());
  for (auto _ : state)
    if (!gif_decompress(gif, pal, pixels)) state.SkipWithError("not read");
}
void BM_LibgifGetLine(benchmark::State &state) {
  const std::vector<uint8_t> gif = libgif_write();
  std::vector<GifPixelType> pixels(image().size());
  for (auto _ : state) {
    In in{&gif, 0};
    int err = 0;
    GifFileType *g = DGifOpen(&in, read_mem, &err);
    GifRecordType type;
    // Each record has to be consumed before the next type is read, so extensions are read through
    // to their last block until the image descriptor comes up.
    do {
      DGifGetRecordType(g, &type);
      if (type == EXTENSION_RECORD_TYPE) {
        int code;
        GifByteType *ext;
        DGifGetExtension(g, &code, &ext);
        while (ext) DGifGetExtensionNext(g, &ext);
      }
    } while (type != IMAGE_DESC_RECORD_TYPE);
    DGifGetImageDesc(g);
    for (int y = 0; y < kSide; ++y) DGifGetLine(g, &pixels[size_t(y) * kSide], kSide);
    DGifCloseFile(g, &err);
  }
}

BENCHMARK(BM_CompressPixmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgifPutLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressPixmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgifGetLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
