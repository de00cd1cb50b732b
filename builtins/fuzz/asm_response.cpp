// Fuzz target: a response block of the service manager as the client reads it. What it takes
// keeps its strings within the length it read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "builtins/bi_asm.h"

namespace {

struct Bytes {
  const uint8_t *data;
  size_t size, at;
};

bool read_bytes(void *context, void *buffer, size_t n) {
  auto *b = static_cast<Bytes *>(context);
  if (n > b->size - b->at) return false;
  std::memcpy(buffer, b->data + b->at, n);
  b->at += n;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes b{data, size, 0};
  asm_block response;
  int r = asm_read_response(read_bytes, &b, &response);
  if (r != 0 && r != ASM_VERSION_MISMATCH && r != ASM_COMMUNICATION_FAILED && r != ASM_INVALID_DATA) std::abort();
  if (r == 0) {
    size_t total = 4;
    for (const std::string &s : response.strings) total += s.size() + 1;
    if (total != response.length || total > b.at) std::abort();
  }
  return 0;
}
