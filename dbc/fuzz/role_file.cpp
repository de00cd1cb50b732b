// Fuzz target of the role-file reader: the input is role file "fuzzrole" (the text before a NUL)
// and the role "fuzzinc" it may include (the rest); the roles loaded are asked about a table and
// sent as the PERMISSION body.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/vdb_config.h"
#include "tests/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  static std::string root;
  if (!ready) {
    log_suppress();
    root = ntv_fuzz::Installation().path();
    al_set_vse_dir(root.c_str());
    std::filesystem::create_directories(root + "/lib/roles/db/f");
    dd_set_object_reader([](const char *, std::string *, std::string *) { return false; });
    ready = true;
  }
  auto [role, included] = ntv_fuzz::Split(data, size);
  ntv_test::WriteFile(root + "/lib/roles/db/f/fuzzrole", role);
  ntv_test::WriteFile(root + "/lib/roles/db/f/fuzzinc", included);
  db_roles_reset_for_test();
  if (load_db_role("fuzzrole") == 0) {
    static dd_table table{};
    std::snprintf(table.name, sizeof table.name, "xyabc001");
    get_table_permission(&table, 100, 200, nullptr);
    for (int command : {101, 102, 103, 6}) check_action_allowed(&table, nullptr, command, 100, 100);
    STRM *out = smemopen_grow("w", 0, 256);
    dbc_send_roles(out);
    sclose(out);
  }
  db_roles_reset_for_test();
  return 0;
}
