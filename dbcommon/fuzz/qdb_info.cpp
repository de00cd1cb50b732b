// Fuzz target of the driver's information files: the input split at NUL bytes is the driver
// parameter file, the storage parameter file, the users file and the groups file, read as their
// copies are; every lookup and the logon mapping run over them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbcommon/qdb_info.h"

namespace {
const char *user() { return "u1"; }
uint32_t flags() { return QDB_TRACE_LOGON | QDB_TRACE_PARAMS; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const qdb_info_sink quiet = {nullptr, nullptr, nullptr, nullptr, nullptr};
  static const qdb_info_config config = {"/nonexistent", "users",  "groups", nullptr,
                                         "storage",      "driver", user,     flags};
  std::string all(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> parts(4);
  size_t at = 0;
  for (int k = 0; k < 4 && at <= all.size(); k++) {
    size_t nul = all.find('\0', at);
    parts[size_t(k)] = all.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
    at = nul == std::string::npos ? all.size() + 1 : nul + 1;
  }
  qdb_info_configure(&config, &quiet);
  qdb_info_load_text(QDB_DRIVER, parts[0].data(), parts[0].size());
  qdb_info_load_text(QDB_STORAGE, parts[1].data(), parts[1].size());
  qdb_info_load_text(QDB_USERS, parts[2].data(), parts[2].size());
  qdb_info_load_text(QDB_GROUPS, parts[3].data(), parts[3].size());
  for (const char *table : {"ttadv100", "Ttadv", "tt", ""})
    for (int company : {0, 100, 999})
      for (const char *type : {"T", "I1", "I12"}) {
        uint32_t word = 0;
        bool found = false;
        qdb_read_driver_params(type, table, company, &word, &found);
        char location[64];
        qdb_read_storage_params(type, table, company, location, sizeof location);
      }
  char location[256];
  qdb_default_table_location(location, sizeof location);
  char name[QDB_NAME_MAX + 1];
  for (int which : {QDB_USERS, QDB_GROUPS})
    for (int first = 1, n = 0; n < 1000 && qdb_next_name(which, first, name, sizeof name) == 1;
         first = 0, n++) {}
  qdb_session_info session{};
  qdb_logon_user(&session);
  qdb_free_info(&session);
  return 0;
}
