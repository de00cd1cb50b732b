// Fuzz target: the text store mode file ("$VSE/lib/tss_mbstore<release>"): the mode, the
// UTF-T width and the store character set of its first line.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/al_path.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"
#include "text/tss_locale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    std::filesystem::create_directories(vse.file("lib"));
    return vse.file(std::string("lib/tss_mbstore") + al_release_text());
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  TSSlocale_reset_for_test();
  TSSread_mbstore();
  (void)TSSutft_factor();
  (void)TSSstore_charset();
  return 0;
}
