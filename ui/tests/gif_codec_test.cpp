// The GIF codec against giflib: what it writes is read back by libgif and by the command-line
// tools, what libgif writes (GIF87a and GIF89a, 2 to 256 colours, interlaced) is read pixel for
// pixel; bad data is refused without touching the outputs.
#include "ui/gif_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "ui/tests/gif_peer.h"

namespace {

using namespace gif_peer;

std::string write_file(const std::string &name, const std::vector<uint8_t> &data) {
  std::string path = testing::TempDir() + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement; the file
  // is complete before the returned path is handed to a command-line tool.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  return path;
}

// Checks the written bytes at fixed offsets: 6 of signature, 7 of screen descriptor, 768 of colour
// table from 13, the image descriptor from 781, and the data from 792. A two-colour palette shows
// the repetition, as entry 5 must equal pal[5 % 2], the second colour.
TEST(GifCodec, WrittenLayoutRepeatsASmallPaletteThroughTheTable) {
  const std::vector<int32_t> pal = {0x102030, 0xA0B0C0};
  const Picture p = make_picture(3, 2, 2, 1);
  std::vector<uint8_t> gif = gif_compress(pal, p.pixels, 3, 2);
  // The offsets add up to 791, so passing this assertion guarantees at least 792 bytes and keeps
  // the ranges and indexes below inside the vector.
  ASSERT_GT(gif.size(), 13u + 768u + 10u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF87a");
  // Width 3 and height 2 are little-endian 16-bit values. In 0xE7 the top bit announces a global
  // table and the low three bits, 7, give its size as 2^(7+1) = 256 entries.
  const std::vector<uint8_t> screen = {3, 0, 2, 0, 0xE7, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + 6, gif.begin() + 13), screen);
  for (int i = 0; i < 256; ++i) {
    const uint8_t *c = &gif[13 + 3 * size_t(i)];
    const int32_t want = pal[size_t(i % 2)];
    ASSERT_EQ(c[0] << 16 | c[1] << 8 | c[2], want) << "entry " << i;
  }
  // Ten bytes of image descriptor, with no local table or interlacing in its flags, then the LZW
  // minimum code size 8, which matches a table of 256 entries even though the picture uses two
  // colours.
  const std::vector<uint8_t> descriptor = {',', 0, 0, 0, 0, 3, 0, 2, 0, 0, 8};
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + 781, gif.begin() + 792), descriptor);
  EXPECT_EQ(gif.back(), ';');
  EXPECT_EQ(gif[gif.size() - 2], 0);  // the end block
}

// Every block chain of sub-blocks of at most 254 bytes.
TEST(GifCodec, SubBlocksHoldAtMost254Bytes) {
  const Picture p = make_picture(300, 300, 256, 2);
  std::vector<uint8_t> gif = gif_compress(make_palette(256), p.pixels, 300, 300);
  // The first sub-block's length byte follows the minimum code size at 791. Each step skips the
  // length byte and the data it counts; at() throws if a wrong length leads past the end, so the
  // walk cannot read outside the vector.
  size_t at = 792, blocks = 0;
  while (gif.at(at) != 0) {
    ASSERT_LE(gif[at], 254);
    at += size_t(gif[at]) + 1;
    ++blocks;
  }
  EXPECT_GT(blocks, 10u);
  // The walk stops on the zero-length end block, after which only the trailer may follow: at is
  // size - 2.
  EXPECT_EQ(at + 2, gif.size());
}

struct RoundTrip {
  int32_t width, height;
  int colours;
};

// Each case is written by gif_compress and then decoded twice, by libgif and by gif_decompress. An
// error that the writer and reader here have in common would still show up in libgif's result.
class GifRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(GifRoundTrip, WrittenDataReadsBackInLibgifAndHere) {
  const RoundTrip c = GetParam();
  const Picture p = make_picture(c.width, c.height, c.colours, unsigned(c.width * 7 + c.height));
  const std::vector<int32_t> pal = make_palette(c.colours);
  std::vector<uint8_t> gif = gif_compress(pal, p.pixels, c.width, c.height);
  ASSERT_FALSE(gif.empty());
  Picture back;
  std::vector<int32_t> back_pal;
  ASSERT_TRUE(giflib_read(gif, &back, &back_pal));
  EXPECT_EQ(back.width, c.width);
  EXPECT_EQ(back.height, c.height);
  EXPECT_TRUE(back.pixels == p.pixels);
  ASSERT_EQ(back_pal.size(), 256u);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(back_pal[i], pal[i % pal.size()]);

  std::vector<uint8_t> mine(p.pixels.size());
  // Room for 256 entries is needed whatever the case's palette size, because the written table is
  // filled up by repetition; info.colours therefore reports 256 even for a two-colour case.
  std::vector<int32_t> mine_pal(256);
  GifInfo info;
  ASSERT_TRUE(gif_decompress(gif, mine_pal, mine, &info));
  EXPECT_TRUE(mine == p.pixels);
  EXPECT_EQ(info.colours, 256);
}

// The sizes run from a single pixel to 65535, the largest width a 16-bit field can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, GifRoundTrip,
                         testing::Values(RoundTrip{1, 1, 2}, RoundTrip{1, 1, 256}, RoundTrip{17, 3, 2},
                                         RoundTrip{640, 480, 16}, RoundTrip{2000, 2000, 256},
                                         RoundTrip{65535, 1, 256}));

// A run of one colour: the longest strings the table holds, many clear codes.
TEST(GifCodec, OneColourRunsAcrossClearCodes) {
  // Index 7 is the last one in a palette of eight, and the picture has 2,250,000 equal pixels.
  Picture p{1500, 1500, std::vector<uint8_t>(1500 * 1500, 7)};
  std::vector<uint8_t> gif = gif_compress(make_palette(8), p.pixels, 1500, 1500);
  Picture back;
  std::vector<int32_t> pal;
  ASSERT_TRUE(giflib_read(gif, &back, &pal));
  EXPECT_TRUE(back.pixels == p.pixels);
}

struct Foreign {
  int colours;
  bool gif89, interlaced, local_table;
  int32_t width, height;
};

// Here libgif writes and this codec reads. The colour counts are powers of two, as GIF tables
// require, so the count read back and the whole palette can be compared with no padding entries.
class GifForeign : public testing::TestWithParam<Foreign> {};

TEST_P(GifForeign, LibgifDataDecodesPixelForPixel) {
  const Foreign c = GetParam();
  const Picture p = make_picture(c.width, c.height, c.colours, unsigned(c.colours));
  const std::vector<int32_t> pal = make_palette(c.colours);
  const std::vector<uint8_t> gif = giflib_write(p, pal, c.gif89, c.interlaced, c.local_table);
  // Confirms that the helper produced the version the case asks for, so both signatures really
  // reach the decoder.
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), c.gif89 ? "GIF89a" : "GIF87a");

  GifInfo info;
  ASSERT_TRUE(gif_info(gif, &info));
  EXPECT_EQ(info.colours, c.colours);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);

  std::vector<uint8_t> pixels(p.pixels.size());
  // The palette has exactly as many entries as the table, the smallest room gif_decompress
  // accepts; one entry fewer is refused in the bad data test.
  std::vector<int32_t> palette(size_t(c.colours));
  ASSERT_TRUE(gif_decompress(gif, palette, pixels));
  EXPECT_TRUE(pixels == p.pixels);
  EXPECT_EQ(palette, pal);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GifForeign,
                         testing::Values(Foreign{2, false, false, false, 1, 1}, Foreign{2, true, false, false, 31, 9},
                                         Foreign{4, true, true, false, 13, 21}, Foreign{16, false, true, false, 100, 3},
                                         Foreign{128, true, false, true, 77, 55},
                                         Foreign{256, true, true, false, 2000, 2000},
                                         Foreign{256, false, false, false, 1000, 700}));

// giftext reads the structure and gif2rgb the colours of every pixel.
TEST(GifCodec, CommandLineToolsReadWrittenData) {
  // Missing tools fail the test instead of skipping it, so an incomplete setup cannot pass
  // unnoticed.
  if (std::system("command -v gif2rgb >/dev/null && command -v giftext >/dev/null") != 0)
    GTEST_FAIL() << "giflib-tools (gif2rgb, giftext) are not installed";
  const Picture p = make_picture(61, 23, 5, 3);
  const std::vector<int32_t> pal = make_palette(5);
  const std::string path = write_file("codec_tools.gif", gif_compress(pal, p.pixels, 61, 23));
  const std::string rgb = testing::TempDir() + "codec_tools.rgb", text = testing::TempDir() + "codec_tools.txt";
  ASSERT_EQ(std::system(("giftext " + path + " > " + text).c_str()), 0);
  std::ifstream t(text);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("Width = 61, Height = 23"), std::string::npos) << all;
  EXPECT_NE(all.find("BitsPerPixel = 8"), std::string::npos) << all;
  ASSERT_EQ(std::system(("gif2rgb -1 -o " + rgb + " " + path).c_str()), 0);
  std::ifstream f(rgb, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // With -1 gif2rgb writes one file of interleaved red, green and blue bytes: 61 * 23 * 3 = 4209
  // here.
  ASSERT_EQ(bytes.size(), p.pixels.size() * 3);
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    const int32_t c = pal[p.pixels[i]];
    ASSERT_EQ(bytes[3 * i] << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2], c) << "pixel " << i;
  }
}

TEST(GifCodec, CompressRefusesWhatItCannotWrite) {
  const std::vector<int32_t> pal = {1, 2};
  // Twelve pixels fit 3 by 4 exactly, and the last check accepts that size, so pixels and palette
  // are valid in themselves.
  const std::vector<uint8_t> px(12, 1);
  EXPECT_TRUE(gif_compress({}, px, 3, 4).empty());
  EXPECT_TRUE(gif_compress(pal, px, 0, 4).empty());
  EXPECT_TRUE(gif_compress(pal, px, 3, -1).empty());
  EXPECT_TRUE(gif_compress(pal, px, 65536, 1).empty());
  EXPECT_TRUE(gif_compress(pal, px, 4, 4).empty());  // fewer pixels than the image
  EXPECT_FALSE(gif_compress(pal, px, 3, 4).empty());
}

// Bad data of every kind: false, and neither the palette nor the pixels are touched.
TEST(GifCodec, BadDataIsRefusedAndLeavesTheOutputs) {
  const Picture p = make_picture(40, 30, 4, 5);
  const std::vector<uint8_t> good = giflib_write(p, make_palette(4), true, false, false);
  // Fills both outputs with values a decode of these images could not store: 0xEE is beyond their
  // few colour indexes and -5 is no 24-bit colour. A partial write before the refusal would
  // therefore be seen.
  auto refused = [&](const std::vector<uint8_t> &data, size_t pixel_room, size_t palette_room, const char *what) {
    std::vector<uint8_t> pixels(pixel_room, 0xEE);
    std::vector<int32_t> palette(palette_room, -5);
    EXPECT_FALSE(gif_decompress(data, palette, pixels)) << what;
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0xEE; })) << what;
    EXPECT_TRUE(std::all_of(palette.begin(), palette.end(), [](int32_t v) { return v == -5; })) << what;
  };
  // Every truncation short of the end block.
  for (size_t n = 0; n + 2 < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
    // 1200 pixels (40 * 30) and 4 colours are exactly enough, so the refusal comes from the
    // missing bytes and not from lack of room.
    refused(cut, 1200, 4, "truncated");
    GifInfo info;
    // The sum is 62, reaching the end of the 10-byte image descriptor. Shorter data must fail in
    // gif_info too; from 62 on only gif_decompress is required to refuse.
    if (n < 13 + 12 + 8 + 19 + 10) EXPECT_FALSE(gif_info(cut, &info)) << n;
  }
  refused(good, 1199, 4, "frame larger than the buffer");
  refused(good, 1200, 3, "palette smaller than the table");
  std::vector<uint8_t> sig = good;
  // Turns GIF89a into GIF88a, leaving the rest of the data valid.
  sig[4] = '8';
  refused(sig, 1200, 4, "signature");
  GifInfo info;
  EXPECT_FALSE(gif_info(sig, &info));

  // A 2x1 image (codes clear, 0, 1, end of 3 bits) whose first pixel code is 7, past the table.
  const std::vector<uint8_t> past = {'G', 'I', 'F', '8', '7', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                     ',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x3C, 0x0A, 0, ';'};
  refused(past, 2, 2, "code past the table");
  // The same image with the code 0: read.
  std::vector<uint8_t> fine = past;
  // Codes are packed from the low bit up. Bytes 0x3C 0x0A read as 4 (clear), 7, 0, 5 (end), while
  // 6 is the first free code after a clear. With 0x44 they read as 4, 0, 1, 5, giving pixels 0 and
  // 1.
  fine[31] = 0x44;
  std::vector<uint8_t> px(2);
  std::vector<int32_t> pal(2);
  EXPECT_TRUE(gif_decompress(fine, pal, px));
  EXPECT_EQ(px, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(pal, (std::vector<int32_t>{0, 0xFFFFFF}));
}

TEST(GifCodec, InfoSkipsExtensionsAndPrefersTheImageTable) {
  const Picture p = make_picture(5, 9, 2, 6);
  GifInfo info;
  ASSERT_TRUE(gif_info(giflib_write(p, make_palette(2), true, false, false), &info));
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 9);
  EXPECT_EQ(info.colours, 2);
  // The picture uses two colours but its table has 32, so the count must come from the table and
  // not from the pixels.
  ASSERT_TRUE(gif_info(giflib_write(p, make_palette(32), true, true, true), &info));
  EXPECT_EQ(info.colours, 32);
  // A trailer before any image.
  const std::vector<uint8_t> empty = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  // The header gives a 1 by 1 screen, but that is not enough: gif_info needs an image descriptor
  // before the trailer.
  EXPECT_FALSE(gif_info(empty, &info));
}

}  // namespace
