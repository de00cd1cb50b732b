// Fuzz target of the packed-row unpacker: the input is a run of packed rows, unpacked one
// after another into a store's row buffer until a zero header, a damaged row or the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rds/fuzz/fuzz_layout.h"
#include "rds/rds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  rds_fuzz::Silence();
  std::vector<unsigned char> rows(data, data + size);  // exactly the input: reads past it are caught
  RDS *rds = rds_fuzz::Store(0);
  size_t at = 0;
  while (at < rows.size()) {
    int32_t used = rds_unpack_row(rds, rows.data() + at, int32_t(rows.size() - at));
    if (used <= 0) break;
    at += size_t(used);
  }
  rds_free(rds);
  return 0;
}
