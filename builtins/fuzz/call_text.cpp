// Fuzz target: the call texts of parse_and_exec_function (the display server sends them) and the
// date and time texts of typed XML values. The input is a call text, a NUL and a date or time text;
// the call text is parsed outside any process (names are not found), the time text read as each
// of its types.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtins/bi_dll.h"
#include "builtins/bi_xml_values.h"
#include "tests/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  auto [call, time] = ntv_fuzz::Split(data, size);
  std::string function;
  int arguments = -1;
  const char *error = bi_dll_parse_call_text(call.c_str(), &function, &arguments);
  if (!error && (function.empty() || arguments < 0)) std::abort();
  for (int type : {XT_DATETIME, XT_DATETIME_TZ, XT_DATE, XT_TIME, XT_TIME_TZ}) {
    int64_t v = xml_read_time_text(time.c_str(), type);
    if (type == XT_DATE && (v < 0 || v > 3652059)) std::abort();
    if ((type == XT_DATETIME || type == XT_DATETIME_TZ) && (v < 0 || v > INT32_MAX)) std::abort();
  }
  return 0;
}
