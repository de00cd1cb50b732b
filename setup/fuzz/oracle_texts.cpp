// Fuzz target of the texts orasetup reads from outside: the input is the statement time-out string
// of the resource ora_timeout and the version text a server answers. A time-out string sets each
// value to one at or above its minimum, or leaves it as it was; a version text sets five numbers
// or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/al_log.h"
#include "setup/oracle/ora_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    log_suppress();
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  for (int &t : ora_timeouts) t = 0;
  ora_parse_timeout(text.c_str());
  static const int kMinimum[5] = {0, 1, 1, 1, 0};
  for (int i = 0; i < 5; i++)
    if (ora_timeouts[i] != 0 && ora_timeouts[i] < kMinimum[i]) std::abort();
  int version[5] = {-1, -1, -1, -1, -1};
  oci_read_server_version(text.c_str(), version);
  return 0;
}
