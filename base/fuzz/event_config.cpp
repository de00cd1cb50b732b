// Fuzz target: the event configuration (the filters of the profile "$VSE/lib/evconf.ini"),
// read and then asked about events of each level.
#include <cstdint>

#include "base/al_event.h"
#include "base/al_path.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    return vse.file("lib/evconf.ini");
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  ev_config_read();
  for (int level = 0; level <= 4; level++)
    for (int32_t id : {0, 1, 1000001, 2500007, INT32_MAX}) EvCnfCheck(level, id);
  return 0;
}
