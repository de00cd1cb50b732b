// Fuzz target: the registry store (the text file named by NTV_REGISTRY), read through key
// look-ups and written back through a value change.
#include <cstdint>
#include <cstdlib>

#include "base/os/os_registry.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    std::string f = ntv_fuzz::Installation().scratch("registry");
    setenv("NTV_REGISTRY", f.c_str(), 1);
    return f;
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  for (const char *path : {"SOFTWARE\\Vesk\\Vse", "SOFTWARE", "", "SOFTWARE\\Vesk\\Vse\\Sub"}) {
    OsRegKey key;
    os_reg_open(OsRegRoot::LOCAL_MACHINE, path, &key);
    os_reg_open(OsRegRoot::CURRENT_USER, path, &key);
  }
  const char value[] = "fuzz";
  os_reg_set(OsRegRoot::LOCAL_MACHINE, "SOFTWARE\\Vesk\\Vse", "Fuzz", REG_SZ, value, sizeof value);
  os_reg_delete_value(OsRegRoot::LOCAL_MACHINE, "SOFTWARE\\Vesk\\Vse", "Fuzz");
  return 0;
}
