// Fuzz target of the answers to the server-list broadcast: any datagram is read without fault,
// and the names it gives make a list whose every cell ends within its 128 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "setup/msql/msql_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> names;
  bool ok = msql_browse::ParseReply(data, size, &names);
  if (ok == names.empty()) std::abort();
  char *list = msql_browse::MakeList(names);
  if (ok != (list != nullptr)) std::abort();
  for (char *cell = list; cell && *cell; cell += MSQL_LIST_CELL)
    if (!std::memchr(cell, '\0', MSQL_LIST_CELL)) std::abort();
  std::free(list);
  return 0;
}
