// The driver process: preparation (signals, base log, error file), init_server (the connection
// back to the shell or the manual-debugging files, the message window, the multiplexer) and the
// orderly end.
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_trace.h"
#include "base/al_user.h"
#include "base/al_window.h"
#include "base/ipc_chan.h"
#include "base/ipc_input.h"
#include "base/strm.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "text/tss_locale.h"

namespace {
const char kSource[] = "dbs_init";
constexpr int kHeapKept = 1 << 20;  // see dbs_prepare_process

dbms_operations g_server;
char g_error_file[512] = "";
bool g_started = false;

// A manual-debugging tag names files: letters, digits, '_', '-' and '.' (no "..").
bool valid_tag(const char *tag) {
  if (!*tag || strstr(tag, "..")) return false;
  for (const char *p = tag; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-' && *p != '.') return false;
  return true;
}

// The peer of a local socket must be the parent: the same user and the process that started us.
bool parent_is_peer(STRM *in, const char *parent_pid) {
  int fd = strm_ipc_fileno ? strm_ipc_fileno(in->handle) : -1;
  if (fd < 0) return true;  // not a socket of ours to check
  sockaddr_storage addr{};
  socklen_t alen = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0 || addr.ss_family != AF_UNIX) return true;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  long want = parent_pid ? strtol(parent_pid, nullptr, 10) : 0;
  return cred.uid == geteuid() && (want <= 0 || cred.pid == pid_t(want));
}

// The process number of the peer of a local socket, -1 for any other stream.
long peer_pid(STRM *in) {
  int fd = strm_ipc_fileno ? strm_ipc_fileno(in->handle) : -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return -1;
  return cred.pid;
}

char g_timing_name[32] = "db.-1";

// SIGTERM is served between requests: its handler only wakes the multiplexer through a pipe.
int g_term_pipe[2] = {-1, -1};
void on_term(int) {
  char b = 1;
  if (g_term_pipe[1] < 0 || write(g_term_pipe[1], &b, 1) < 0) _exit(0);
}

}  // namespace

std::string dbs_private_dir() {
  const char *tmp = al_vse_tmp_dir(0);
  std::string base = tmp && *tmp ? tmp : "/tmp";
  struct stat st{};
  if (lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & 022))
    return base;
  std::string dir = base + "/dbs" + std::to_string(geteuid());
  mkdir(dir.c_str(), 0700);
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))
    return "";
  return dir;
}

int dbs_create_private(const char *path, int access) {
  return open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

const char *dbs_error_file_name() { return g_error_file; }

dbms_operations *dbs_server_record() { return &g_server; }

void dbs_serve_forever() {
  // The files of manual debugging are no channel of the multiplexer: they are read in turn.
  STRM *in = dbs_read_stream();
  if (in && !(in->flags & STRM_IPC))
    for (;;) dbs_handle_next_request();
  for (;;)
    if (IpcHandleInput(-1) < 0) dbs_terminate(0);
}

void dbs_prepare_process(int argc, char **argv) {
  // The heap keeps up to kHeapKept bytes free at its top: each exchange of a long read frees and
  // takes again some hundred KiB (a block of the DBMS's rows, the row set, the reply), which the
  // default threshold hands back to the system a page at a time, to be faulted in again.
  mallopt(M_TRIM_THRESHOLD, kHeapKept);
  signal(SIGINT, SIG_IGN);
  if (g_term_pipe[0] < 0 && pipe2(g_term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_term_pipe[0] = g_term_pipe[1] = -1;
  signal(SIGTERM, on_term);
  // A server that the shell starts has the process descriptor as its first word, as in
  // "sqlite+(user:pid/LSOCKET<set>)": the base library takes the program name and the process set
  // from it (the name before '+', without directories) as from a plain program path.
  log_set_progname(argc > 0 && argv[0] ? argv[0] : "dbserver", 0, 0, 0);
  const char *program = al_program_name()[0] ? al_program_name() : "dbserver";
  std::string dir = dbs_private_dir();
  if (dir.empty()) return;
  snprintf(g_error_file, sizeof g_error_file, "%s/%s%d.err", dir.c_str(), program, int(getpid()));
  int fd = dbs_create_private(g_error_file, O_WRONLY);
  if (fd < 0) {
    g_error_file[0] = '\0';
    return;
  }
  dup2(fd, 2);
  close(fd);
}

void init_server(int mode, char **argv, int do_register) {
  // In-process (mode 0) the shell's base library, log, message window and TSS hook serve both.
  STRM *pair[2] = {nullptr, nullptr};
  const char *manual = getenv("DB_MANUAL");
  if (manual && *manual) {
    std::string dir = dbs_private_dir();
    bool ok = valid_tag(manual) && !dir.empty();
    if (ok) {
      std::string to_client = dir + "/dbs.to.client." + manual;
      std::string from_client = dir + "/client.to.dbs." + manual;
      int wfd = dbs_create_private(to_client.c_str(), O_WRONLY);
      int rfd = open(from_client.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (wfd >= 0) pair[1] = sfdopen(wfd, "w");
      if (rfd >= 0) pair[0] = sfdopen(rfd, "r");
      ok = pair[0] && pair[1];
    }
    if (!ok) {
      fputs("Could not start db driver manually\n", stderr);
      exit(1);
    }
    vlat_init(1);
    fputs("Started db driver manually\n", stderr);
  } else {
    int argc = 0;
    while (argv && argv[argc]) ++argc;
    int rc = IpcConnectToParent(argv, pair, mode == 0 ? 0 : argc);
    if (rc != 0 || !pair[0] || !pair[1]) {
      Log_mesg(kSource, __LINE__, "init_server", 0, "init_server() failed.");
      exit(1);
    }
    if (mode >= 1 && !parent_is_peer(pair[0], argv && argc > 1 ? argv[1] : nullptr)) {
      Log_mesg(kSource, __LINE__, "init_server", 0, "init_server() failed: the peer is not the parent process.");
      exit(1);
    }
    IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(+[](STRM *, void *) { dbs_terminate(0); }), pair[0]);
    if (mode >= 1) vlat_init(1);  // the performance trace, once per process
    if (mode >= 2) {
      char host[128] = "";
      IpcCtl(IPC_CTL_PEER_HOST, host, pair[0]);
      trace_queue_host(host, argc > 1 && argv[1] ? int32_t(atol(argv[1])) : 0);
    }
  }
  dbs_set_streams(pair[0], pair[1]);
  snprintf(g_timing_name, sizeof g_timing_name, "db.%ld", peer_pid(pair[0]));
  dbs_server = &g_server;
  dbs_server_flags = 0x40 | (dbs_server_flags & DBS_SHARED_DD);
  if (!g_started && mode != 0) {
    g_started = true;
    vsh_copydata_handler = dbs_window_message;
    intptr_t window = al_create_msg_window();
    if (window >= 0) IpcSetMsgWindow(window);
  }
  if (do_register && g_term_pipe[0] >= 0)
    IpcAddObject(g_term_pipe[0], nullptr, [](intptr_t, intptr_t) { dbs_terminate(SIGTERM); }, 0);
  if (do_register)
    IpcAddInputStream(pair[0], [](intptr_t in, intptr_t out) {
      dbs_handle_connection_request(reinterpret_cast<STRM *>(in), reinterpret_cast<STRM *>(out));
      if (dbs_sql_road && dbs_sql_road->after_reply) dbs_sql_road->after_reply();
    }, reinterpret_cast<intptr_t>(pair[1]));
  if (mode != 0) TSSset_program_error_hook([](int severity, const char *text) { dbs_tss_error(severity, text); });
}

const char *dbs_timing_trace_name() { return g_timing_name; }

int dbs_tss_error(int severity, const char *text) {
  Log_mesg(kSource, __LINE__, "TSS", 0, "%s", text ? text : "");
  if (severity == 1 && dbs_server && dbs_server->attached) dbs_terminate(0);
  return severity - 1;
}

void dbs_terminate(int) {
  signal(SIGTERM, SIG_IGN);
  dbs_detach_server(dbs_server);
  if (STRM *out = dbs_write_stream()) sclose(out);
  if (STRM *in = dbs_read_stream()) sclose(in);
  dbs_set_streams(nullptr, nullptr);
  fclose(stderr);
  if (g_error_file[0]) {
    struct stat st{};
    if (stat(g_error_file, &st) == 0 && st.st_size == 0) unlink(g_error_file);
  }
  _exit(0);
}
