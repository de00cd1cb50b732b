// Fuzz target: a resource file (lines of "name: value", class lines, comments), loaded into
// the process's resources.
#include <cstdint>
#include <string>

#include "base/al_path.h"
#include "base/al_res.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    return vse.file("lib/defaults/fuzz");
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  al_load_resfile(("@" + file).c_str(), nullptr);
  return 0;
}
