// Fuzz target: the LZW expander over a .Z file (header check, then the code stream) and over a
// raw code stream of a width taken from the first byte.
#include <cstdint>
#include <vector>

#include "base/al_lzw.h"
#include "base/al_lzw_int.h"
#include "base/strm.h"

namespace {

void Expand(std::vector<uint8_t> &bytes, bool raw, uint32_t raw_mode) {
  STRM *in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
  STRM *out = smemopen_grow("w", 4096, 4096);
  if (!in || !out) return;
  uint32_t mode = raw_mode;
  if (raw || lzw_read_header(in, "fuzz", &mode) == 0) lzw_decompress(out, in, mode);
  sclose(in);
  sclose(out);
  lzw_tables_release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  if (data[0] & 0x80) {
    // Raw stream: width 9..16 and block mode from the first byte.
    uint32_t mode = LZW_NOHEADER | (LZW_INIT_BITS + (data[0] & 7)) | ((data[0] & 0x40) ? uint32_t(LZW_BLOCK) : 0u);
    std::vector<uint8_t> rest(bytes.begin() + 1, bytes.end());
    Expand(rest, true, mode);
  } else {
    Expand(bytes, false, 0);
  }
  return 0;
}
