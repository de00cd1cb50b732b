// The pixmap built-ins called by assembled programs: palettes and GIF data are put into the
// program's variables and taken out again by a test built-in, the GIF data is read and written
// by libgif; refused calls leave every output as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/tests/text_fixture.h"
#include "ui/ds_pixmap.h"
#include "ui/tests/gif_peer.h"

namespace {

using text_test::Call;
using namespace gif_peer;

// What the test built-in moves: set.debug.cpu.opts(1, v) fills v (a string's buffer or a LONG
// array) from Source(), set.debug.cpu.opts(0, v) appends v's bytes or entries to Taken().
std::vector<uint8_t> &Source() {
  static std::vector<uint8_t> s;
  return s;
}
std::vector<int32_t> &SourceLongs() {
  static std::vector<int32_t> s;
  return s;
}
std::vector<std::vector<uint8_t>> &Taken() {
  static std::vector<std::vector<uint8_t>> t;
  return t;
}
std::vector<std::vector<int32_t>> &TakenLongs() {
  static std::vector<std::vector<int32_t>> t;
  return t;
}

int Move(int argc) {
  const bool fill = get_lval(bi_arg(1)) == 1;
  vm_symbol *v = bi_arg(2);
  if (v->flags & SYM_ARRAY) {
    void *contents = nullptr;
    int32_t sizes[1] = {0};
    if (check_array_dims(v, 1, &contents, SYM_LONG, sizes) < 0) return BI_DONE;
    auto *e = static_cast<int32_t *>(contents);
    if (fill) {
      for (size_t i = 0; i < SourceLongs().size() && i < size_t(sizes[0]); ++i) e[i] = SourceLongs()[i];
    } else {
      TakenLongs().emplace_back(e, e + sizes[0]);
    }
    return BI_DONE;
  }
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, v, &n, 0) != 0) return BI_DONE;
  if (fill) {
    std::memcpy(const_cast<char *>(t), Source().data(), std::min(Source().size(), size_t(n)));
  } else {
    Taken().emplace_back(reinterpret_cast<const uint8_t *>(t), reinterpret_cast<const uint8_t *>(t) + n);
  }
  return BI_DONE;
}

class Pixmap : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    ds_pixmap_install();
    builtin_install(text_test::kFeed, Move);
    Taken().clear();
    TakenLongs().clear();
  }
  static Call Fill(const char *v) { return {"!set.debug.cpu.opts", {"1", std::string("[") + v + "]"}}; }
  static Call Take(const char *v) { return {"!set.debug.cpu.opts", {"0", std::string("[") + v + "]"}}; }
};

constexpr const char *kVars =
    "symbol pal LONG|ARRAY|EXTERN 3\nsymbol big LONG|ARRAY|EXTERN 256\nsymbol px STRING|EXTERN 45\n"
    "symbol gif STRING|EXTERN 1000\nsymbol small STRING|EXTERN 700\nsymbol row STRING|EXTERN 44\n";

TEST_F(Pixmap, CompressWritesGifThatLibgifReads) {
  const Picture p = make_picture(9, 5, 2, 1);
  Source() = p.pixels;
  SourceLongs() = {0x112233, 0xCCDDEE, 0x777777};
  // The palette size (2) is below the array's 3 entries: two colours, each 128 times in the table.
  RunText(text_test::Program({Fill("px"), Fill("pal"),
                              {"compress.pixmap", {"[pal]", "2", "[px]", "9", "5", "[gif]", "@len"}}, Take("gif"),
                              {"compress.pixmap", {"[pal]", "3", "[px]", "9", "5", "[small]", "@len2"}},
                              Take("small"), {"compress.pixmap", {"[pal]", "3", "[px]", "9", "6", "[gif]", "@len2"}},
                              {"compress.pixmap", {"[px]", "3", "[px]", "9", "5", "[gif]", "@len2"}}},
                             kVars));
  ASSERT_EQ(Taken().size(), 2u);
  ASSERT_EQ(text_test::Lines().size(), 4u) << AllMessages();
  size_t len = std::stoul(text_test::Lines()[0].substr(2));
  EXPECT_EQ(text_test::Lines()[0], "1|" + std::to_string(len));
  std::vector<uint8_t> gif(Taken()[0].begin(), Taken()[0].begin() + std::ptrdiff_t(len));
  Picture back;
  std::vector<int32_t> pal;
  ASSERT_TRUE(giflib_read(gif, &back, &pal));
  EXPECT_TRUE(back.pixels == p.pixels);
  ASSERT_EQ(pal.size(), 256u);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(pal[i], i % 2 ? 0xCCDDEE : 0x112233) << i;
  // A buffer below the header's 792 bytes, too few pixels, a palette that is no array: 0, and
  // neither the GIF variable nor the length changed.
  EXPECT_EQ(text_test::Lines()[1], "0|0");
  EXPECT_TRUE(std::all_of(Taken()[1].begin(), Taken()[1].end(), [](uint8_t b) { return b == 0 || b == ' '; }));
  EXPECT_EQ(text_test::Lines()[2], "0|0");
  EXPECT_EQ(text_test::Lines()[3], "0|0");
}

TEST_F(Pixmap, InfoAndDecompressReadLibgifData) {
  const Picture p = make_picture(11, 4, 4, 2);
  const std::vector<int32_t> colours = {0x010203, 0xFF0000, 0x00FF00, 0x0000FF};
  Source() = giflib_write(p, colours, true, true, false);  // GIF89a, a control extension, interlaced
  ASSERT_LE(Source().size(), 1000u);
  RunText(text_test::Program({Fill("gif"), {"get.pixmap.info", {"[gif]", "@n", "@w", "@h"}},
                              {"decompress.pixmap", {"[px]", "[big]", "[gif]"}}, Take("px"), Take("big"),
                              {"decompress.pixmap", {"[row]", "[big]", "[gif]"}}, Take("row"),
                              {"decompress.pixmap", {"[px]", "[pal]", "[gif]"}},
                              {"get.pixmap.info", {"5", "@n", "@w", "@h"}},
                              {"get.pixmap.info", {"[row]", "@n", "@w", "@h"}}},
                             kVars));
  ASSERT_EQ(text_test::Lines().size(), 6u) << AllMessages();
  EXPECT_EQ(text_test::Lines()[0], "1|4|11|4");
  EXPECT_EQ(text_test::Lines()[1], "1");
  ASSERT_EQ(Taken().size(), 2u);
  EXPECT_TRUE(std::vector<uint8_t>(Taken()[0].begin(), Taken()[0].begin() + 44) == p.pixels);
  ASSERT_EQ(TakenLongs().size(), 1u);
  EXPECT_EQ(std::vector<int32_t>(TakenLongs()[0].begin(), TakenLongs()[0].begin() + 4), colours);
  // Pixels that do not fit (44 bytes of 44 do, one more row would not: a string of 44 holds
  // them), a palette smaller than the table, GIF data that is no string or not GIF.
  EXPECT_EQ(text_test::Lines()[2], "1");
  EXPECT_TRUE(Taken()[1] == p.pixels);
  EXPECT_EQ(text_test::Lines()[3], "0");
  EXPECT_EQ(text_test::Lines()[4], "0|4|11|4");
  EXPECT_EQ(text_test::Lines()[5], "0|4|11|4");
}

TEST_F(Pixmap, DecompressRefusesPixelsThatDoNotFit) {
  const Picture p = make_picture(9, 5, 2, 3);
  Source() = giflib_write(p, {0, 0xFFFFFF}, false, false, false);
  RunText(text_test::Program({Fill("gif"), {"=", {"[row]", "\"unchanged\""}},
                              {"decompress.pixmap", {"[row]", "[big]", "[gif]"}}, Take("row")},
                             kVars));
  ASSERT_EQ(text_test::Lines().size(), 1u) << AllMessages();
  EXPECT_EQ(text_test::Lines()[0], "0");
  EXPECT_EQ(std::string(Taken()[0].begin(), Taken()[0].begin() + 9), "unchanged");
}

}  // namespace
