// Start-up of the shell server: command line, environment, the connection to the shell that
// started it, the request loop in the input multiplexer, and the end hook of a lost connection.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_clock.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_opt.h"
#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_info.h"
#include "base/ipc_input.h"
#include "base/services.h"
#include "base/strm.h"
#include "cmdhost/cmdhost.h"

// Runs the shell server from start to exit. cmdhost_main reads the options, settles the debug
// flag, exports CLASSPATH, connects to the parent shell and announces that it is ready; after
// that, requests reach HandleRequest through IpcHandleInput until the loop flag is cleared or the
// wait fails. The flags and streams defined here are globals shared with the rest of the server:
// stream 0 brings requests in, stream 1 takes replies out. A lost connection leaves by another
// way, cmdhost_terminated, which ends the process with status 1.
unsigned char cmdhost_loop_running;
int cmdhost_debug;
int cmdhost_bad_requests;
STRM *cmdhost_streams[2];

namespace {

const char *program_name = "cmdhost";

void show_version() {
  std::fprintf(stderr, "%s\n", port_version_item(10, "unknown"));
  std::fprintf(stderr, "Product version %s\n", port_version_item(8, "unknown"));
  std::fprintf(stderr, "Port number     %s\n", port_version_item(0, "unknown"));
}

void cmdhost_usage() {
  std::fprintf(stderr, "Usage: %s [-uUvV]\n", program_name);
  std::fprintf(stderr, "\t-uU             : show program usage\n");
  std::fprintf(stderr, "\t-vV             : show program version\n");
  std::fprintf(stderr, "\t-debug=1        : debug cmdhost\n");
  std::fprintf(stderr, "\t-set=<name>     : set environment variable\n");
}

uint32_t debug_option;

}  // namespace

// Does not return: it closes both streams, which the request loop still refers to, so it must end
// the process itself. The log is closed after its last line is written.
void cmdhost_terminated(STRM *, void *) {
  cmdhost_log("Shell server terminated");
  Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "Shell server terminated");
  cmdhost_close_log();
  sclose(cmdhost_streams[1]);
  sclose(cmdhost_streams[0]);
  exit(1);
}

int cmdhost_main(int argc, char **argv) {
  program_name = argv[0];
  log_set_progname(argv[0], 1, 0, 0);

  // The four connection arguments of a started server come before the options.
  int opt_argc = argc, skip = 0;
  char **opt_argv = IpcSkipArgs(argv, &opt_argc, &skip);
  static const AlOption options[] = {
      {"v", AL_OPT_CALL, reinterpret_cast<void *>(&show_version), 1},
      {"V", AL_OPT_CALL, reinterpret_cast<void *>(&show_version), 1},
      {"u", AL_OPT_CALL, reinterpret_cast<void *>(&cmdhost_usage), 0},
      {"U", AL_OPT_CALL, reinterpret_cast<void *>(&cmdhost_usage), 0},
      {"debug", AL_OPT_FLAGS, &debug_option, 1},
      {nullptr, 0, nullptr, 0},
  };
  int parsed = al_parse_args(opt_argc, opt_argv, options);
  if (parsed < 0) {
    Log_mesg("cmdhost", __LINE__, "fs", 0, "Bad argument\n");
    return 1;
  }
  if (debug_option) cmdhost_debug |= 1;

  const char *base = std::strrchr(argv[0], '/');
  base = base ? base + 1 : argv[0];
  // A program name that starts with d switches debugging on without any option: "/opt/dhost" gives
  // the base "dhost". For other names SH_DEBUG does it when its value begins with 1.
  if (base[0] == 'd' || base[0] == 'D') {
    cmdhost_debug = 1;
  } else if (const char *env = al_getenv("SH_DEBUG", 0); env && env[0] == '1') {
    cmdhost_debug = 1;
    cmdhost_log("progname is '%s'", base);
  }

  static char class_path[8192];
  std::snprintf(class_path, sizeof class_path, "%s/%s", al_vse_dir(), "java");
  PrependJavaFilesToClassPath(class_path);
  cmdhost_log("set CLASSPATH to %s", class_path);
  al_putenv("CLASSPATH", class_path);

  // The connection makes nothing that others should write to: a closed mask while it is made.
  mode_t old_mask = umask(077);
  int rc = IpcConnectToParent(argv, cmdhost_streams, argc);
  umask(old_mask);
  if (rc != 0) {
    cmdhost_log("init_server() failed, terminate");
    cmdhost_close_log();
    return 1;
  }
  STRM *in = cmdhost_streams[0];
  // The loss hook and the input handler are in place before the ready message goes out, because
  // the parent may send its first request as soon as it reads that message.
  if ((in->flags & STRM_IPC) && in->handle) IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(&cmdhost_terminated), in);
  IpcAddInputStream(in, HandleRequest, 0);
  shsrv_write_ready(cmdhost_streams[1]);

  cmdhost_loop_running = 1;
  while (cmdhost_loop_running) {
    cmdhost_log("--- waiting for command ---");
    int n = IpcHandleInput(-1);
    // A signal such as SIGCHLD can cut the wait short, so EINTR goes round again like a handled
    // input; any other result below 1 ends the loop.
    if (n >= 1 || errno == EINTR) continue;
    // Copied at once, since the logging calls below may change errno.
    int e = errno;
    cmdhost_log("No more data available (errno %d)", e);
    Log_mesg("cmdhost", __LINE__, "cmdhost", 0, "No more data available (errno %d)", e);
    break;
  }
  cmdhost_close_log();
  al_sleep_ms(1000);
  // The stream leaves the multiplexer before it is closed, so that no closed stream is still being
  // watched.
  IpcRemoveInputStream(cmdhost_streams[0]);
  sclose(cmdhost_streams[1]);
  sclose(cmdhost_streams[0]);
  return 0;
}

int main(int argc, char **argv) { return cmdhost_main(argc, argv); }
