// Fuzz target: the locale table ("$VSE/lib/tss_locale<release>"), every line read into the
// table of the process (its character set looked up in the conversion library, its limits
// converted). Errors go to a hook that drops them: a fatal one refuses the file, it is no crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/al_path.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"
#include "text/codeweave_binding.h"
#include "text/tss_error.h"
#include "text/tss_locale.h"

namespace {
void Ignore(int, const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;  // the table's records stay for the life of the process
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    std::filesystem::create_directories(vse.file("lib"));
    unsetenv("TSSABORT");
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    unsetenv("VSE_LIB_PATH");
    CodeweaveInitialize();
    return vse.file(std::string("lib/tss_locale") + al_release_text());
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  TSSlocale_reset_for_test();
  tss_set_error_hook(Ignore);
  TSSread_locales(0, 0);
  TSSforeach_locale([](TssLocale *r) { (void)TSSfind_locale(r->name); });
  return 0;
}
