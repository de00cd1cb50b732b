// Fuzz target of the shell's reply decoder: the first byte picks the request type the reply
// answers (and the database command of EXE_DB_CNTR), the rest is read as a stream of replies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/strm.h"
#include "proto/dbp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static DbpRequest request;
  request.type = data[0] % DBP_TYPE_LIMIT;
  if (!dbp_message(request.type)) return 0;
  request.db_cntr.command = data[0] & 0x80 ? 1 : 3;
  std::vector<uint8_t> copy(data + 1, data + size);
  STRM *in = smemopen(copy.data(), int32_t(copy.size()), "r");
  static DbpReply reply;
  for (int i = 0; i < 1000; ++i) {
    int r = dbp_get_reply(in, request, &reply);
    if (r == DBP_END || r == DBP_BAD) break;
  }
  sclose(in);
  return 0;
}
