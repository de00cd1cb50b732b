// Fuzz target of the store image reader: the first byte picks the row format, the rest is an
// image read from memory and from a stream. An image the reader accepts must read row by row
// and write back as the same image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/strm.h"
#include "rds/fuzz/fuzz_layout.h"
#include "rds/rds.h"
#include "rds/tests/rds_test_util.h"

namespace {

void ReadAll(RDS *rds) {
  unsigned char row[rds_fuzz::kRowSize];
  rds_rewind(rds);
  for (int i = 0; i < 100000 && rds_next_row(rds, row) == 0; ++i) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  rds_fuzz::Silence();
  std::vector<unsigned char> image(data + 1, data + size);
  RDS *mem = rds_fuzz::Store(data[0]);
  if (rds_unpack(mem, image.data(), int64_t(image.size())) == 0) {
    ReadAll(mem);
    std::vector<unsigned char> again = rds_test::ImageOf(mem);
    size_t used = again.size();
    if (used > image.size() || std::memcmp(again.data(), image.data(), used) != 0) __builtin_trap();
  }
  RDS *streamed = rds_fuzz::Store(data[0]);
  STRM *in = smemopen(image.data(), int32_t(image.size()), "r");
  if (rds_read_image(streamed, in) == 0) ReadAll(streamed);
  sclose(in);
  rds_free(mem);
  rds_free(streamed);
  return 0;
}
