// Fuzz target: a session role file ("$VSE/lib/roles/session/f/fuzz"), loaded as the user's one
// role (its entries, windows and included roles), then looked up at every level.
#include <cstdint>
#include <string>

#include "base/al_path.h"
#include "base/al_user.h"
#include "builtins/bi_roles.h"
#include "builtins/builtins_seam.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static std::string roles = "fuzz";
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    al_user_env().usertype = 'U';
    al_user_env().roles = roles.data();
    return vse.file("lib/roles/session/f/fuzz");
  }();
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  session_roles_reset_for_test();
  if (load_session_roles()) {
    get_session_permission("ttses0001");
    lib_permission("ottlib0001");
    allowed_to_start_session_in_company("ttses0001", 1);
  }
  return 0;
}
