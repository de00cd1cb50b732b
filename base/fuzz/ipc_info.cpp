// Fuzz target: the server table "$VSE/lib/ipc_info", read and looked up by a few names (the
// first word of the input among them), with and without shared-library servers.
#include <cstdint>
#include <string>

#include "base/al_path.h"
#include "base/ipc_info.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    return vse.file("lib/ipc_info");
  }();
  std::string text = ntv_fuzz::Text(data, size);
  ntv_test::WriteFile(file, text);
  ipc_info_forget();
  std::string first = text.substr(0, text.find_first_of(" \t\n\r"));
  for (const std::string &name : {first, std::string("db"), std::string("srv@host"), std::string("")}) {
    IpcServerInfo info = {};
    ipc_info_lookup(name.c_str(), &info, 0);
    ipc_info_lookup(name.c_str(), &info, 1);
  }
  ipc_info_forget();
  return 0;
}
