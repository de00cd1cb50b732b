// Fuzz target: the time-zone engine over a TZif file (first byte even) or a POSIX TZ string
// (first byte odd), then local times around the years the rules cover.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/al_path.h"
#include "base/al_tz.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  static const std::string root = [] {
    const auto &vse = ntv_fuzz::Installation();
    std::filesystem::copy_file("/usr/share/zoneinfo/America/New_York", vse.file("lib/zoneinfo/posixrules"));
    al_set_vse_dir(vse.path().c_str());
    return vse.path();
  }();
  static unsigned serial = 0;
  std::string name;
  if (data[0] & 1) {
    name = ntv_fuzz::Text(data + 1, size - 1);
  } else {
    // A fresh name each time, so that no cached zone stands in for the file.
    name = "fuzz" + std::to_string(serial++ % 2);
    ntv_test::WriteFile(root + "/lib/zoneinfo/" + name, ntv_fuzz::Text(data + 1, size - 1));
  }
  al_settz(name.c_str());
  al_tzset();
  for (int32_t t : {INT32_MIN, -1, 0, 1000000000, 1700000000, INT32_MAX}) {
    struct tm *tm = al_localtime(&t);
    if (tm) al_mktime(tm);
  }
  al_settz("UTC");
  al_tzset();
  return 0;
}
