// A display-server session over a socket pair, as a parent hands one to the shell: the shell's
// end connected by DsConnect in mode 2 with the server type given, the far end left to the test.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ui/ds_client.h"

namespace ds_pair {

// The far end, which the test reads and writes; -1 when the session did not start (both ends
// closed then).
inline int ConnectOverSocketPair(int type) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  std::string fd = std::to_string(sv[1]);
  std::vector<std::string> args = {"ntvshell", "32", "32", fd, fd};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (DsConnect(2, type, 5, argv.data(), 0) != 1) {
    close(sv[0]);
    close(sv[1]);
    return -1;
  }
  return sv[0];
}

}  // namespace ds_pair
