// Fuzz target of the shell-server codec: arbitrary bytes read as a stream of requests (as the
// server reads them) and as a stream of replies after the ready text (as the shell reads them).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/strm.h"
#include "proto/shsrv_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  {
    STRM *in = smemopen(copy.data(), int32_t(copy.size()), "r");
    static ShellServerRequest request;
    for (int i = 0; i < 1000 && shsrv_read_request(in, &request) != SHSRV_END; ++i) {
    }
    sclose(in);
  }
  {
    STRM *in = smemopen(copy.data(), int32_t(copy.size()), "r");
    if (shsrv_read_ready(in)) {
      ShellServerReply reply;
      for (int i = 0; i < 1000 && shsrv_read_reply(in, &reply) == SHSRV_OK; ++i) {
      }
    }
    sclose(in);
  }
  return 0;
}
