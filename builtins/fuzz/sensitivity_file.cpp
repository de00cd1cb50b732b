// Fuzz target: the sensitivity files ("$VSE/lib/sensitivity_sessions", "..._reports",
// "..._tables"). The input is the text of all three; each kind's table is read afresh and
// looked up by a name of its kind.
#include <cstdint>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "builtins/bi_sensitivity.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::vector<std::string> files = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    return std::vector<std::string>{vse.file("lib/sensitivity_sessions"), vse.file("lib/sensitivity_reports"),
                                    vse.file("lib/sensitivity_tables")};
  }();
  std::string text = ntv_fuzz::Text(data, size);
  for (const std::string &file : files) ntv_test::WriteFile(file, text);
  sensitivity_reset_for_test();
  sensitivity_level(1, "ttses");
  sensitivity_level(2, "rtcrep001");
  sensitivity_level(3, "tccom001.name");
  sensitivity_level(3, "tccom001");
  return 0;
}
