// Store images: the empty image, random packed, split and fixed stores round-tripping in
// 3096-byte pieces through a stream and through the in-process channel's pending source to
// identical bytes (the library's end of that channel writing the bytes itself), and damaged
// images from a peer refused without a trace left in the store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_dir.h"
#include "base/ipc_info.h"
#include "base/strm.h"
#include "rds/rds.h"
#include "rds/tests/rds_test_util.h"
#include "tests/test_util.h"

using namespace rds_test;

namespace {

struct Kind {
  const char *name;
  int32_t flags;
};
const Kind kKinds[] = {{"packed", RDS_PACKED}, {"split", RDS_FIXED | RDS_SPLIT}, {"fixed", RDS_FIXED}};

RDS *Store(int32_t flags, const std::vector<rds_col> &cols, int32_t row_size) {
  int32_t reduce =
      (flags & RDS_PACKED) ? rds_packed_bound(row_size, int32_t(cols.size()), cols.data()) : row_size;
  return rds_create(flags, 0, reduce, row_size, int32_t(cols.size()), cols.data());
}

RDS *Filled(int32_t flags, const std::vector<rds_col> &cols, int32_t row_size, int rows, unsigned seed) {
  RDS *rds = Store(flags, cols, row_size);
  for (const Row &r : RandomRows(cols, row_size, rows, seed)) {
    SetStates(rds, r);
    EXPECT_EQ(rds_append_row(rds, r.bytes.data()), 0);
  }
  return rds;
}

std::vector<unsigned char> Image(RDS *rds) { return ImageOf(rds); }

TEST(RdsImage, AnEmptyStoreWritesOneZero) {
  int32_t row_size;
  std::vector<rds_col> cols = MixedLayout(&row_size);
  RDS *empty = Store(RDS_PACKED, cols, row_size);
  EXPECT_EQ(Image(empty), std::vector<unsigned char>(4, 0));
  RDS *full = Filled(RDS_PACKED, cols, row_size, 3, 1);
  STRM *in = smemopen(const_cast<char *>("\0\0\0\0"), 4, "r");
  EXPECT_EQ(rds_read_image(full, in), 0);
  EXPECT_EQ(full->tot_entry, 0);
  EXPECT_EQ(full->tot_bytes, 0);
  sclose(in);
  rds_free(empty);
  rds_free(full);
}

TEST(RdsImage, StoresRoundTripThroughAStream) {
  ntv_test::TempDir dir;
  ntv_test::SavedEnv tmp("VSE_TMP", dir.path().c_str());
  int32_t row_size;
  std::vector<rds_col> cols = MixedLayout(&row_size);
  for (const Kind &k : kKinds) {
    RDS *src = Filled(k.flags, cols, row_size, 8000, 11);  // past 131072 bytes: the overflow file too
    ASSERT_NE(src->overflow_stream, nullptr) << k.name;
    Caught &caught = Catch();
    caught.trace.clear();
    // the items traced: counts and pieces
    std::optional<ntv_test::Saved<uint32_t (*)()>> traced(std::in_place, rds_services.trace_mask,
                                                          [] { return 0x4000u; });
    std::vector<unsigned char> image = Image(src);
    const std::string written = caught.trace;
    caught.trace.clear();
    ASSERT_EQ(image.size(), size_t(8 + src->tot_bytes)) << k.name;
    EXPECT_EQ(image[0] << 24 | image[1] << 16 | image[2] << 8 | image[3], src->tot_bytes) << k.name;
    EXPECT_EQ(image[4] << 24 | image[5] << 16 | image[6] << 8 | image[7], 8000) << k.name;

    RDS *dst = Store(k.flags | RDS_GROWING, cols, row_size);
    STRM *in = smemopen(image.data(), int32_t(image.size()), "r");
    ASSERT_EQ(rds_read_image(dst, in), 0) << k.name;
    sclose(in);
    traced.reset();
    auto pieces = [](const std::string &trace, const std::string &tag) {
      size_t n = 0;
      for (size_t at = trace.find(tag); at != std::string::npos; at = trace.find(tag, at + 1)) ++n;
      return n;
    };
    const std::string counts = std::to_string(src->tot_bytes) + " (bu4)8000 ";
    EXPECT_EQ(written.rfind("(bu4)" + counts, 0), 0u) << k.name;
    EXPECT_EQ(caught.trace.rfind("(Bu4)" + std::to_string(src->tot_bytes) + " (Bu4)8000 ", 0), 0u) << k.name;
    const std::string last = "(m" + std::to_string(src->tot_bytes % 3096) + ")";
    EXPECT_EQ(pieces(written, "(m3096)"), size_t(src->tot_bytes / 3096)) << k.name;
    EXPECT_EQ(pieces(caught.trace, "(M3096)"), size_t(src->tot_bytes / 3096)) << k.name;
    EXPECT_NE(written.find(last), std::string::npos) << k.name;
    EXPECT_EQ(dst->tot_entry, 8000) << k.name;
    EXPECT_EQ(Space(dst), Space(src)) << k.name;
    RDS *mem = Store(k.flags, cols, row_size);
    ASSERT_EQ(rds_unpack(mem, image.data(), int64_t(image.size())), 0) << k.name;
    EXPECT_EQ(Space(mem), Space(src)) << k.name;
    EXPECT_EQ(Image(mem), image) << k.name;
    rds_free(src);
    rds_free(dst);
    rds_free(mem);
  }
}

TEST(RdsImage, StoresRoundTripThroughTheInProcessPendingSource) {
  ipc_dir_reset();
  IpcChannel *ch =
      ipc_channel_new(IPC_SHLIB | IPC_CLIENT, -1, int(getpid()), dir_fd_read, dir_fd_write, dir_fd_close);
  ch->main_loop = +[] {};  // the shell's end of a loaded driver library
  ASSERT_TRUE(ch->out->flags & STRM_IPC_SHLIB);
  int32_t row_size;
  std::vector<rds_col> cols = MixedLayout(&row_size);
  std::vector<RDS *> sources;
  for (const Kind &k : kKinds) sources.push_back(Filled(k.flags | RDS_GROWING, cols, row_size, 400, 5));
  // Entries one after another, as in a message with several update blocks.
  int32_t total = 0;
  for (RDS *src : sources) {
    ASSERT_EQ(sput16(ch->out, 0x4242), 0);
    ASSERT_EQ(rds_dump_items(ch->out, src), 0);
    total += 2 + 8 + src->tot_bytes;
  }
  ASSERT_EQ(sput32(ch->out, 0xC0FFEE), 0);
  ASSERT_EQ(sflush(ch->out), 0);
  EXPECT_EQ(ipc_dir_unread(), total + 4);
  for (size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(sget16(ch->in), 0x4242u) << kKinds[i].name;
    RDS *dst = Store(kKinds[i].flags | RDS_GROWING, cols, row_size);
    ASSERT_EQ(rds_read_image(dst, ch->in), 0) << kKinds[i].name;
    EXPECT_EQ(dst->tot_entry, 400) << kKinds[i].name;
    EXPECT_EQ(Space(dst), Space(sources[i])) << kKinds[i].name;
    rds_free(dst);
  }
  EXPECT_EQ(sget32(ch->in), 0xC0FFEEu);
  EXPECT_EQ(ipc_dir_unread(), 0);
  for (RDS *src : sources) rds_free(src);
}

// The driver library's end of the channel answers with the rows written into the buffer: the
// store is emptied right after the reply, which ends with the image, before the shell reads it.
TEST(RdsImage, TheLibrarysEndWritesTheRowsItself) {
  ipc_dir_reset();
  IpcChannel *ch =
      ipc_channel_new(IPC_SHLIB | IPC_SERVER, -1, int(getpid()), dir_fd_read, dir_fd_write, dir_fd_close);
  ASSERT_TRUE(ch->out->flags & STRM_IPC_SHLIB);
  int32_t row_size;
  std::vector<rds_col> cols = MixedLayout(&row_size);
  RDS *src = Filled(RDS_PACKED | RDS_GROWING, cols, row_size, 400, 5);
  std::vector<unsigned char> space = Space(src);
  int32_t bytes = src->tot_bytes;
  ASSERT_EQ(rds_dump_items(ch->out, src), 0);
  ASSERT_EQ(sflush(ch->out), 0);
  rds_reset(src, 1);
  EXPECT_EQ(ipc_dir_unread(), 8 + bytes);
  RDS *dst = Store(RDS_PACKED | RDS_GROWING, cols, row_size);
  ASSERT_EQ(rds_read_image(dst, ch->in), 0);
  EXPECT_EQ(dst->tot_entry, 400);
  EXPECT_EQ(Space(dst), space);
  EXPECT_EQ(ipc_dir_unread(), 0);
  rds_free(dst);
  rds_free(src);
  sclose(ch->out);
  sclose(ch->in);
}

std::vector<unsigned char> Be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

TEST(RdsImage, DamagedImagesAreRefusedAndLeaveTheStoreEmpty) {
  Caught &caught = Catch();
  int32_t row_size;
  std::vector<rds_col> cols = Layout({{3, 4}, {7, 6}, {1, 1}}, &row_size);
  // Packed rows: row 1 with all three columns, row 2 unchanged, row 3 a new text.
  const std::vector<unsigned char> rows = {0,    0, 0,   1,   0, 1, 1,    0,    0, 0, 5,   0,   2,  1,
                                           0,    2, 'a', 'b', 0, 3, 0x11, 9,    0, 0, 0,   2,   0,  1,
                                           0x30, 0, 0,   0,   3, 0, 2,    0x11, 0, 3, 'x', 'y', 'z'};
  auto image = [&](uint32_t bytes, uint32_t count, std::vector<unsigned char> body) {
    std::vector<unsigned char> out = Be32(bytes);
    std::vector<unsigned char> c = Be32(count);
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  auto with = [&](size_t at, unsigned char v) {
    std::vector<unsigned char> r = rows;
    r[at] = v;
    return r;
  };
  const uint32_t n = uint32_t(rows.size());
  struct Case {
    const char *name;
    std::vector<unsigned char> image;
  } cases[] = {
      {"byte count above the limit", image(uint32_t(RDS_IMAGE_MAX) + 1, 3, rows)},
      {"byte count beyond the image", image(n + 1, 3, rows)},
      {"more rows than found", image(n, 4, rows)},
      {"fewer rows than found", image(n, 2, rows)},
      {"column 0", image(n, 3, with(5, 0))},
      {"column beyond the layout", image(n, 3, with(5, 4))},
      {"columns not ascending", image(n, 3, with(12, 1))},
      {"text longer than its column", image(n, 3, with(37, 7))},
      {"row without its last item", image(n, 3, with(35, 0x01))},
      {"counts cut short", std::vector<unsigned char>{0, 0, 0, 9, 0}},
  };
  std::vector<unsigned char> good = image(n, 3, rows);
  RDS *neighbour = Store(RDS_PACKED, cols, row_size);
  ASSERT_EQ(rds_unpack(neighbour, good.data(), int64_t(good.size())), 0);
  const std::vector<unsigned char> neighbour_space = Space(neighbour);
  for (const Case &c : cases) {
    for (int via_stream = 0; via_stream < 2; ++via_stream) {
      RDS *rds = Store(RDS_PACKED, cols, row_size);
      ASSERT_EQ(rds_unpack(rds, good.data(), int64_t(good.size())), 0);
      caught.error.clear();
      int r;
      if (via_stream) {
        STRM *in = smemopen(const_cast<unsigned char *>(c.image.data()), int32_t(c.image.size()), "r");
        r = rds_read_image(rds, in);
        sclose(in);
      } else {
        r = rds_unpack(rds, c.image.data(), int64_t(c.image.size()));
      }
      EXPECT_EQ(r, -1) << c.name << " " << via_stream;
      EXPECT_EQ(rds->tot_entry, 0) << c.name;
      EXPECT_EQ(rds->tot_bytes, 0) << c.name;
      EXPECT_NE(caught.error.find("Row store image refused"), std::string::npos) << c.name;
      rds_free(rds);
    }
  }
  EXPECT_EQ(Space(neighbour), neighbour_space);
  unsigned char row[11];
  rds_rewind(neighbour);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rds_next_row(neighbour, row), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(row) + 4, 6), "xyz   ");
  rds_free(neighbour);

  RDS *fixed = Store(RDS_FIXED, cols, row_size);
  std::vector<unsigned char> two(size_t(2 * row_size), 1);
  std::vector<unsigned char> short_image = image(uint32_t(two.size()), 3, two);
  EXPECT_EQ(rds_unpack(fixed, short_image.data(), int64_t(short_image.size())), -1);
  std::vector<unsigned char> fits = image(uint32_t(two.size()), 2, two);
  EXPECT_EQ(rds_unpack(fixed, fits.data(), int64_t(fits.size())), 0);
  EXPECT_EQ(fixed->tot_entry, 2);
  rds_free(fixed);
}

TEST(RdsImage, ImageBlocksKeepTheCountsInFront) {
  int32_t row_size;
  std::vector<rds_col> cols = MixedLayout(&row_size);
  RDS *src = Filled(RDS_PACKED, cols, row_size, 50, 2);
  std::vector<unsigned char> image = Image(src);
  image.insert(image.end(), image.begin(), image.end());  // the same image twice
  STRM *in = smemopen(image.data(), int32_t(image.size()), "r");
  EXPECT_EQ(rds_read_image_block(0, in, 1), nullptr);  // skipped
  unsigned char *block = rds_read_image_block(0, in, 0);
  ASSERT_NE(block, nullptr);
  size_t half = image.size() / 2;
  EXPECT_EQ(std::vector<unsigned char>(block, block + half),
            std::vector<unsigned char>(image.begin(), image.begin() + long(half)));
  RDS *dst = Store(RDS_PACKED, cols, row_size);
  ASSERT_EQ(rds_unpack(dst, block, int64_t(half)), 0);
  EXPECT_EQ(Space(dst), Space(src));
  al_free(block);
  sclose(in);
  rds_free(src);
  rds_free(dst);
}

}  // namespace
