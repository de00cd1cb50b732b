// Fuzz target of the system codes of EXE_SYSTEM: the first byte picks the code, the rest is the
// request's data. Every answer stays within its buffer and a refusal always carries a code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/dbs_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static const int codes[] = {1, 5, 6, 8, 9, 4};
  int code = codes[data[0] % 6];
  std::vector<uint8_t> buffer(data + 1, data + size);
  uint8_t *p = buffer.data();
  uint16_t length = uint16_t(buffer.size() > 65535 ? 65535 : buffer.size());
  dbs_errno = 0;
  int rc = dbs_system_request(code, &p, &length);
  if (rc < 0 && dbs_errno == 0) std::abort();
  if (rc == 0 && p == buffer.data() && length > buffer.size()) std::abort();
  if (rc == 0 && length > 0 && p[length - 1] == 0 && code == 9) std::abort();  // the text without its zero
  return 0;
}
