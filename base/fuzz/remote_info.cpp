// Fuzz target: the remote-info file of the current user ("$VSE/lib/user/r<user>"), read and
// looked up by a few host names (the first word of the input among them).
#include <cstdint>
#include <string>

#include "base/al_path.h"
#include "base/al_user.h"
#include "base/ipc_remote.h"
#include "tests/fuzz_util.h"
#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = [] {
    const auto &vse = ntv_fuzz::Installation();
    al_set_vse_dir(vse.path().c_str());
    return vse.file(std::string("lib/user/r") + al_current_user());
  }();
  std::string text = ntv_fuzz::Text(data, size);
  ntv_test::WriteFile(file, text);
  ipc_remote_info_forget();
  std::string first = text.substr(0, text.find_first_of(" \t\n\r"));
  for (const std::string &host : {first, std::string("h"), std::string("")}) {
    IpcRemoteInfo info = {};
    ipc_remote_info_lookup(host.c_str(), &info);
  }
  ipc_remote_info_forget();
  return 0;
}
