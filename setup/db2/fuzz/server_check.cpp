// Fuzz target of what an attach hands back from the server: the input fills the communication
// area (its product signature and message tokens among it). A server that passes has a level of
// five digits of at least 08010 and the platform "1" or "2".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setup/db2/db2_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Db2Sqlca ca;
  std::memset(&ca, 0, sizeof ca);
  std::memcpy(&ca, data, size < sizeof ca ? size : sizeof ca);
  std::string platform, version;
  if (db2_server_check(ca, &platform, &version)) {
    if (version.size() != 5 || std::atoi(version.c_str()) < 8010 || (platform != "1" && platform != "2")) std::abort();
  }
  return 0;
}
