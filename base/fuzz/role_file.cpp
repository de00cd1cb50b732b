// Fuzz target: a role file ("$VSE/lib/roles/db/<c>/<name>"), its header line and every entry.
#include <cstdint>
#include <string>

#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_role.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

// Each input becomes the role file's contents, which are opened, searched for one name and then
// walked entry by entry; the walk is skipped when the open does not answer 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    return vse.file("lib/roles/db/f/fuzz");
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  if (al_role_file_open(AL_ROLE_FILE_DB, "fuzz") != 1) return 0;
  char *description = nullptr;
  al_role_file_find("fuzz", &description);
  if (description) al_free(description);
  char *entry[3] = {};
  // The first call uses mode 1 and the later ones mode 2; the cap bounds the walk.
  for (int mode = 1, n = 0; n < 100000 && al_role_file_next(mode, entry) == 1; mode = 2, n++)
    for (char *&e : entry)
      if (e) al_free(e), e = nullptr;
  al_role_file_close();
  return 0;
}
