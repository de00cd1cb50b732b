// Fuzz target: an NLS case table ("$VSE/lib/nlsinf/<locale>"): its directives, case pairs and
// space and digit characters in the escape notation, read into the process's tables.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/al_path.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"
#include "text/tss_error.h"

namespace {
void Ignore(int, const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    std::filesystem::create_directories(vse.file("lib/nlsinf"));
    unsetenv("TSSABORT");
    tss_set_error_hook(Ignore);
    return vse.file("lib/nlsinf/fuzz");
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  TSSread_nlsinf("fuzz");
  char text[] = "Hello \xe9\xc9 123";
  TSSstrupper(text);
  TSSstrlower(text);
  return 0;
}
