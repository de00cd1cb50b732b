// A server for the channel tests: connects to its parent and answers zero-terminated requests:
// "argv" (its command line, PROCESS_SET_INFO and the arguments after IpcSkipArgs, one per line),
// "echo <text>" (the text) and "die" (ends at once with code 7, as a server that crashes); when
// booted remotely also "bootpath" (the boot path it received and keeps for its own remote starts)
// and "sockopts" (keep-alive, no delay and linger of its connection).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ipc_chan.h"
#include "base/al_perf_int.h"
#include "base/ipc_info.h"
#include "base/ipc_remote.h"
#include "base/strm.h"

namespace {

void reply(STRM *out, const std::string &text) {
  swrite(out, text.c_str(), int32_t(text.size() + 1));
  sflush(out);
}

}  // namespace

int main(int argc, char **argv) {
  // The test names the performance-data mapping of its run (the crash path counts in it).
  if (const char *perf = getenv("NTV_TEST_PERF_MAPPING")) al_perf::use_mapping(perf);
  // A test that plays another local process connecting first: the port goes to the first
  // descriptor of NTV_TEST_HOLD_FDS, and the connect waits for a byte on the second.
  if (const char *hold = getenv("NTV_TEST_HOLD_FDS"); hold && argc > 4) {
    int tell = -1, wait = -1;
    char go;
    std::string port = std::string(argv[4]) + "\n";
    if (sscanf(hold, "%d,%d", &tell, &wait) != 2 ||
        write(tell, port.data(), port.size()) != ssize_t(port.size()) || read(wait, &go, 1) != 1)
      return 5;
  }
  STRM *pair[2];
  if (IpcConnectToParent(argv, pair, argc) != 0) return 3;
  for (;;) {
    char buf[4096];
    if (sgetstr(pair[0], buf, sizeof buf) < 0) return 4;
    if (strcmp(buf, "argv") == 0) {
      std::string text;
      for (int i = 0; i < argc; ++i) text += (i ? " " : "") + std::string(argv[i]);
      const char *psi = getenv("PROCESS_SET_INFO");
      text += "\n" + std::string(psi ? psi : "");
      int n = argc, skip = 0;
      char **rest = IpcSkipArgs(argv, &n, &skip);
      for (int i = 0; i < n; ++i) text += "\n" + std::string(rest[i]);
      reply(pair[1], text);
    } else if (strncmp(buf, "echo ", 5) == 0) {
      reply(pair[1], buf + 5);
    } else if (strcmp(buf, "bootpath") == 0) {
      reply(pair[1], ipc_boot_path());
    } else if (strcmp(buf, "sockopts") == 0 && argc > 3) {
      int fd = strm_ipc_fileno(pair[0]->handle), keep = 0, nodelay = 0;
      linger l{};
      socklen_t n = sizeof keep;
      getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, &n);
      n = sizeof nodelay;
      getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n);
      n = sizeof l;
      getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n);
      reply(pair[1], "keepalive=" + std::to_string(keep != 0) + " nodelay=" + std::to_string(nodelay != 0) +
                         " linger=" + std::to_string(l.l_onoff != 0) + "/" + std::to_string(l.l_linger));
    } else if (strcmp(buf, "die") == 0) {
      _exit(7);
    }
  }
}
