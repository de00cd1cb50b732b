// Fuzz target of the table-definition and audit-hosts readers: the input is a file's text, read
// as lib/tabledef (conditions, patterns, companies, driver specifications and the audit part)
// and as lib/audit_hosts. Host names resolve to nothing, so no name reaches the network.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/al_log.h"
#include "dbc/vdb_tabledef.h"
#include "tests/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    log_suppress();
    td_set_resolver_for_test([](const char *) -> uint32_t { return 0; });
    ready = true;
  }
  std::string text = ntv_fuzz::Text(data, size);
  td_reset_for_test();
  td_parse_for_test(text);
  td_server_list_dump();
  td_audit_hosts_parse(text);
  return 0;
}
