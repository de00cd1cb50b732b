// A remotely booted server for the remote-boot tests: connects to its parent (the boot handshake
// of flag 0x200 included) and answers zero-terminated requests: "bootpath" (the boot path it
// received and keeps for its own remote starts), "sockopts" (keep-alive, no delay and linger of
// its connection), "echo <text>".
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

#include "base/al_perf_int.h"
#include "base/ipc_chan.h"
#include "base/ipc_remote.h"
#include "base/strm.h"

int main(int argc, char **argv) {
  // The test names the performance-data mapping of its run (the crash path counts in it).
  if (const char *perf = getenv("NTV_TEST_PERF_MAPPING")) al_perf::use_mapping(perf);
  STRM *pair[2];
  if (IpcConnectToParent(argv, pair, argc) != 0) return 3;
  for (;;) {
    char buf[4096];
    if (sgetstr(pair[0], buf, sizeof buf) < 0) return 4;
    std::string answer;
    if (strcmp(buf, "bootpath") == 0)
      answer = ipc_boot_path();
    else if (strcmp(buf, "sockopts") == 0 && argc > 3) {
      int fd = atoi(argv[3]), keep = 0, nodelay = 0;
      linger l{};
      socklen_t n = sizeof keep;
      getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, &n);
      n = sizeof nodelay;
      getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n);
      n = sizeof l;
      getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n);
      answer = "keepalive=" + std::to_string(keep != 0) + " nodelay=" + std::to_string(nodelay != 0) +
               " linger=" + std::to_string(l.l_onoff != 0) + "/" + std::to_string(l.l_linger);
    } else if (strncmp(buf, "echo ", 5) == 0)
      answer = buf + 5;
    swrite(pair[1], answer.c_str(), int32_t(answer.size() + 1));
    sflush(pair[1]);
  }
}
