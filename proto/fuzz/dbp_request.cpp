// Fuzz target of the driver's request reader: arbitrary bytes read as a stream of requests, as a
// driver reads its channel, until the stream ends or a message cannot be followed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/strm.h"
#include "proto/dbp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  STRM *in = smemopen(copy.data(), int32_t(copy.size()), "r");
  static DbpRequest request;
  for (int i = 0; i < 1000; ++i) {
    int r = dbp_get_request(in, &request);
    if (r == DBP_END || r == DBP_BAD) break;
  }
  sclose(in);
  return 0;
}
