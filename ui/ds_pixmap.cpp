/*
 * Three built-ins that check their 4GL arguments, run the GIF codec and put the outcome into the
 * caller's variables. Strings are taken as byte spans over the variables' own buffers, so an
 * output string must already be large enough for what is stored in it. A failed conversion gives
 * result 0 and a successful one gives 1.
 */
#include "ui/ds_pixmap.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "ui/ds_bi_args.h"
#include "ui/gif_codec.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

using ds_bi::long_array;
using ds_bi::result;

// The bytes of a plain string argument (its whole buffer): false for any other kind.
bool string_bytes(vm_symbol *s, std::span<const uint8_t> *out) {
  if (!(s->flags & SYM_STRING) || (s->flags & (SYM_ARRAY | SYM_TSS_STRING))) return false;
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, s, &n, 0) != 0 || !t) return false;
  *out = {reinterpret_cast<const uint8_t *>(t), size_t(n)};
  return true;
}

// Bytes into a string variable's buffer (which holds them), as they are: zero bytes included.
void store_bytes(vm_symbol *s, std::span<const uint8_t> room, const std::vector<uint8_t> &bytes) {
  // The caller must have compared the sizes first, as nothing here limits the copy into the
  // variable's own buffer.
  std::memcpy(const_cast<uint8_t *>(room.data()), bytes.data(), bytes.size());
  // The copy bypasses the usual store calls, so an ml symbol has to be invalidated by hand.
  if (mlsym_is_ml(s)) mlsym_invalidate(s, 0);
}

// get.pixmap.info(gif, colours, width, height)
int get_pixmap_info(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  std::span<const uint8_t> gif;
  GifInfo info;
  if (!string_bytes(bi_arg(1), &gif) || !gif_info(gif, &info)) return result(0);
  put_lval(bi_arg(2), info.colours);
  put_lval(bi_arg(3), info.width);
  put_lval(bi_arg(4), info.height);
  return result(1);
}

// compress.pixmap(palette(), palette size, pixels, width, height, gif, length)
int compress_pixmap(int argc) {
  if (bi_too_few(argc, 7, 0)) return BI_DONE;
  std::span<int32_t> palette;
  std::span<const uint8_t> pixels, room;
  vm_symbol *target = bi_arg(6);
  if (!long_array(bi_arg(1), &palette) || !string_bytes(bi_arg(3), &pixels) || !string_bytes(target, &room))
    return result(0);
  int32_t entries = get_lval(bi_arg(2));
  if (entries < 1) return result(0);
  // The size argument can only shorten the palette: 16 with a 256-element array leaves 16 entries,
  // while 300 leaves all 256.
  if (size_t(entries) < palette.size()) palette = palette.first(size_t(entries));
  std::vector<uint8_t> gif = gif_compress(palette, pixels, get_lval(bi_arg(4)), get_lval(bi_arg(5)));
  if (gif.empty() || gif.size() > room.size()) return result(0);
  store_bytes(target, room, gif);
  put_lval(bi_arg(7), int32_t(gif.size()));
  return result(1);
}

// decompress.pixmap(pixels, palette(), gif)
int decompress_pixmap(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  vm_symbol *target = bi_arg(1);
  std::span<const uint8_t> room, gif;
  std::span<int32_t> palette;
  if (!string_bytes(target, &room) || !long_array(bi_arg(2), &palette) || !string_bytes(bi_arg(3), &gif))
    return result(0);
  GifInfo info;
  if (!gif_info(gif, &info)) return result(0);
  // Decoding goes to a separate vector, so a GIF that fails halfway leaves the target string as it
  // was. A 320 by 200 image needs 64000 bytes in the target.
  std::vector<uint8_t> pixels(size_t(info.width) * size_t(info.height));
  if (pixels.size() > room.size() || !gif_decompress(gif, palette, pixels)) return result(0);
  store_bytes(target, room, pixels);
  return result(1);
}

constexpr bi_row kRows[] = {
    {"get.pixmap.info", get_pixmap_info},
    {"compress.pixmap", compress_pixmap},
    {"decompress.pixmap", decompress_pixmap},
};

}  // namespace

void ds_pixmap_install() { bi_install("ui", kRows); }
