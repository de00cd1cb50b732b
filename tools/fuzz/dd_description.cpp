// Fuzz target of the dictionary writer's description reader: the input is a description; what
// it translates to is loaded into a fresh local dictionary and dumped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "tests/fuzz_util.h"
#include "tools/ddasm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    log_suppress();
    ready = true;
  }
  std::vector<DdasmObject> objects;
  std::string error;
  if (ddasm_translate(ntv_fuzz::Text(data, size), false, &objects, &error)) (void)ddasm_dump(objects, false);
  return 0;
}
