// Starting a server: the pipe child (AF_UNIX socket under the pipe name and a random key the child
// gets in its environment, the peer checked to be the child by SO_PEERCRED) and the local socket child (connect-back over loopback TCP, the peer
// checked to be the child through the kernel's socket table), both started with posix_spawn, and
// the remote boot (ipc_remote.cpp); the server end's connect to its parent, with the boot
// handshake of a remotely booted server.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_socket.h"
#include "base/al_user.h"
#include "base/ipc_chan.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_info.h"
#include "base/ipc_remote.h"
#include "base/strm.h"

extern char **environ;

int ipc_dir_start(const IpcServerInfo &info, STRM *pair[2]);
int ipc_dir_connect(STRM *pair[2]);

namespace {

int pipe_counter = 0;
bool use_socket_diag = true;

// The pipe's name is the process's and the counter's followed by a random key that only the child
// learns (through its environment, which other users cannot read): another local user can no
// longer bind the name before this process does.
constexpr const char *kPipeKey = "NTV_PIPE_KEY";
std::string pipe_key() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) return "";
  char text[24];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}
std::string keyed(const char *name, const char *key) { return key && *key ? std::string(name) + "." + key : name; }

sockaddr_un pipe_address(const char *name, socklen_t *len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  size_t n = strlen(name);
  if (n > sizeof a.sun_path - 2) n = sizeof a.sun_path - 2;
  memcpy(a.sun_path + 1, name, n);  // abstract namespace: the leading byte stays 0
  *len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

std::string descriptor(const char *name, const char *kind, bool always_brackets) {
  const char *set = al_process_set();
  std::string pset = set ? set : "";
  char buf[512];
  if (kind[0] == 'P')
    snprintf(buf, sizeof buf, "%s+(%s:%d/PIPE%s)", name, al_current_user(), int(getpid()),
             (std::string("<") + pset + ">").c_str());
  else
    snprintf(buf, sizeof buf, "%s+(%s:%d/LSOCKET%s)", name, al_current_user(), int(getpid()),
             pset.empty() && !always_brackets ? "" : (std::string("<") + pset + ">").c_str());
  return buf;
}

int spawn(const char *path, const std::vector<std::string> &args, pid_t *pid) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return posix_spawn(pid, path, nullptr, nullptr, argv.data(), environ);
}

std::string join(const std::vector<std::string> &args) {
  std::string s;
  for (const auto &a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// The user and socket inode of the TCP socket whose local end is `local` and remote end `remote`,
// asked of the kernel's socket diagnostics by that exact address pair: one look-up in its table
// instead of the walk of every bucket that a read of /proc/net/tcp makes. False when it has no
// such socket or cannot say (a kernel without diagnostics for TCP answers as for no socket).
bool diag_socket_owner(const sockaddr_in &local, const sockaddr_in &remote, uid_t *uid, unsigned long *inode) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = local.sin_port;
  ask.request.id.idiag_dport = remote.sin_port;
  ask.request.id.idiag_src[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  // The kernel answers while the request is sent: nothing to read then is no answer.
  alignas(nlmsghdr) char reply[1024];
  ssize_t n;
  if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == ssize_t(sizeof ask) &&
      (n = recv(nl, reply, sizeof reply, MSG_DONTWAIT)) > 0) {
    const auto *h = reinterpret_cast<const nlmsghdr *>(reply);
    if (NLMSG_OK(h, size_t(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
      // Without a connection of that pair the kernel may answer with a listener on the port.
      found = m->idiag_family == AF_INET && m->id.idiag_sport == local.sin_port &&
              m->id.idiag_dport == remote.sin_port && m->id.idiag_src[0] == local.sin_addr.s_addr &&
              m->id.idiag_dst[0] == remote.sin_addr.s_addr;
      if (found) {
        *uid = uid_t(m->idiag_uid);
        *inode = m->idiag_inode;
      }
    }
  }
  close(nl);
  return found;
}

// The user and socket inode of the process at the other end of a loopback TCP connection: the
// peer's own socket has our peer address as its local one. Asked of the socket diagnostics; where
// they do not answer, read from the kernel's table of TCP sockets.
bool tcp_peer_owner(int fd, uid_t *uid, unsigned long *inode) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len) != 0 || self.sin_family != AF_INET)
    return false;
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) return false;
  if (use_socket_diag && diag_socket_owner(peer, self, uid, inode)) return true;
  FILE *f = fopen("/proc/net/tcp", "re");
  if (!f) return false;
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    unsigned long local_addr, remote_addr, ino;
    unsigned local_port, remote_port, user;
    // The addresses are the network-order words as the kernel holds them; the ports host order.
    if (sscanf(line, " %*d: %lX:%X %lX:%X %*X %*X:%*X %*X:%*X %*X %u %*d %lu", &local_addr, &local_port,
               &remote_addr, &remote_port, &user, &ino) != 6)
      continue;
    found = local_addr == peer.sin_addr.s_addr && local_port == ntohs(peer.sin_port) &&
            remote_addr == self.sin_addr.s_addr && remote_port == ntohs(self.sin_port);
    if (found) {
      *uid = uid_t(user);
      *inode = ino;
    }
  }
  fclose(f);
  return found;
}

// Whether the socket `inode` is one of the descriptors of process `pid`.
bool process_holds_socket(pid_t pid, unsigned long inode) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool held = false;
  while (dirent *e = readdir(d)) {
    char target[64];
    ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == wanted) {
      held = true;
      break;
    }
  }
  closedir(d);
  return held;
}

// Whether the accepted connection comes from the started child (running as our own user); its
// peer's pid and user for the message when not.
bool from_child(int fd, bool tcp, pid_t child, int *pid, int *uid) {
  *pid = -1;
  *uid = -1;
  if (tcp) {
    uid_t user;
    unsigned long inode;
    if (!tcp_peer_owner(fd, &user, &inode)) return false;
    *uid = int(user);
    return user == geteuid() && process_holds_socket(child, inode);
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *pid = int(cred.pid);
  *uid = int(cred.uid);
  return cred.pid == child && cred.uid == geteuid();
}

// Waits for the child's connect or its end; reaps an ended child. A connection from any other
// process is closed and logged, and the wait goes on. `tcp`: the socket start (loopback TCP,
// `what` the program's path), else the pipe start (`what` its command line).
int wait_connect(int listener, pid_t child, bool tcp, const std::string &what) {
  const char *source = tcp ? "ipc_sock" : "ipc_pipe";
  int pidfd = int(syscall(SYS_pidfd_open, child, 0));
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {pidfd, POLLIN, 0}};
    int r = poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      if (tcp)
        Log_mesg(source, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", what.c_str(), errno);
      else
        Log_mesg(source, __LINE__, "ipc", 0,
                 "WaitForMultipleObjects() after ConnectNamedPipe failed (ret %d, error %d)", r, errno);
      break;
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (fd < 0) {
        if (tcp)
          Log_mesg(source, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", what.c_str(), errno);
        else
          Log_mesg(source, __LINE__, "ipc", 0, "ConnectNamedPipe() failed: error %d", errno);
        break;
      }
      int pid, uid;
      if (from_child(fd, tcp, child, &pid, &uid)) {
        if (pidfd >= 0) close(pidfd);
        return fd;
      }
      close(fd);
      Log_mesg(source, __LINE__, "ipc", 0,
               "Connection of process %d (user %d) refused: not the started server (process %d)", pid, uid,
               int(child));
      continue;
    }
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      if (tcp)
        Log_mesg(source, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", what.c_str(), ECHILD);
      else
        Log_mesg(source, __LINE__, "ipc", 0, "Started process (%s) stopped without connecting to Named Pipe",
                 what.c_str());
      break;
    }
  }
  if (pidfd >= 0) close(pidfd);
  return -1;
}

int start_pipe(const IpcServerInfo &info, uint32_t flags, STRM *pair[2], const char *const *extra, int extra_count) {
  errno = 0;
  ++pipe_counter;
  char name[64];
  ipc_pipe_name(name, sizeof name, int(getpid()), pipe_counter);
  std::string key = pipe_key();
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t alen;
  sockaddr_un addr = pipe_address(keyed(name, key.c_str()).c_str(), &alen);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), alen) != 0 || listen(listener, 1) != 0) {
    Log_mesg("ipc_pipe", __LINE__, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection", errno);
    if (listener >= 0) close(listener);
    return -1;
  }
  std::vector<std::string> args{descriptor(info.name, "PIPE", true), std::to_string(getpid()),
                                std::to_string(flags), std::to_string(pipe_counter), "0"};
  for (int i = 0; i < extra_count; ++i) args.emplace_back(extra[i]);
  pid_t child;
  setenv(kPipeKey, key.c_str(), 1);
  int rc = spawn(info.path, args, &child);
  unsetenv(kPipeKey);
  if (rc != 0) {
    Log_mesg("ipc_pipe", __LINE__, "ipc", 0, "Error %d: cannot start Windows Executable '%s'", rc, info.path);
    close(listener);
    return -1;
  }
  int fd = wait_connect(listener, child, false, join(args));
  close(listener);
  if (fd < 0) return -1;
  IpcChannel *ch = ipc_channel_new(flags, fd, int(child), nullptr, nullptr, nullptr);
  ipc_channel_pair(ch, pair);
  return 0;
}

int start_socket(const IpcServerInfo &info, uint32_t flags, STRM *pair[2], const char *const *extra,
                 int extra_count) {
  char host[128];
  int port = 0;
  int listener = ListenUnique(host, &port);
  if (listener < 0) {
    Log_mesg("ipc_sock", __LINE__, "ipc", 0, "ls_attach: ListenUnique failed: error %d", errno);
    return -1;
  }
  fcntl(listener, F_SETFD, FD_CLOEXEC);
  std::string desc = descriptor(info.name, "LSOCKET", false);
  std::vector<std::string> args{desc, std::to_string(getpid()), std::to_string(flags), host, std::to_string(port)};
  for (int i = 0; i < extra_count; ++i) args.emplace_back(extra[i]);
  setenv("PROCESS_SET_INFO", desc.c_str(), 1);
  pid_t child;
  int rc = spawn(info.path, args, &child);
  if (rc != 0) {
    Log_mesg("ipc_sock", __LINE__, "ipc", 0, "CreateProcess for '%s' failed (error %d)", info.path, rc);
    close(listener);
    return -1;
  }
  // The listener is open to every local user: only the child's own connection is taken.
  int fd = wait_connect(listener, child, true, info.path);
  close(listener);
  if (fd < 0) return -1;
  // A request or an answer larger than the stream's buffer goes out in several writes; without
  // no delay each write after the first waits for the peer's delayed acknowledgement.
  SockSetOptions(fd, SOCK_OPT_NODELAY);
  IpcChannel *ch = ipc_channel_new(flags, fd, int(child), nullptr, nullptr, nullptr);
  ipc_channel_pair(ch, pair);
  return 0;
}

}  // namespace

void ipc_pipe_name(char *out, int size, int pid, int counter) {
  snprintf(out, size_t(size), "\\\\.\\pipe\\VeskX%x.%03d", unsigned(pid), counter);
}

int ipc_pipe_counter() { return pipe_counter; }

#ifdef NTV_TEST_SEAMS
void ipc_use_socket_diag_for_test(bool use) { use_socket_diag = use; }
#endif

void ipc_set_local_host_once() {
  static bool done = false;
  if (done) return;
  done = true;
  char host[128];
  if (al_gethostname(host) == 0) IpcCtl(IPC_CTL_SET_HOSTNAME, host, nullptr);
}

int IpcStartServer(const char *name, uint32_t *flags_out, STRM *pair[2], const char *const *extra, int extra_count,
                   int winsta_mode) {
  (void)winsta_mode;  // one desktop on this platform
  IpcServerInfo info;
  if (ipc_info_lookup(name, &info, 1) != 0) {
    Log_mesg("ipc_glob", __LINE__, "ipc", 0, "cannot get the hostname of the server");
    return -1;
  }
  uint32_t flags = info.flags | IPC_CLIENT;
  if ((flags & IPC_LOCAL) && !(flags & IPC_SHLIB) && access(info.path, X_OK) != 0) {
    Log_mesg("ipc_glob", __LINE__, "ipc", 0, "%s path '%s' not executable", name, info.path);
    return -1;
  }
  int rc;
  if ((flags & IPC_SOCKET) && (flags & IPC_LOCAL) && !(flags & IPC_REMOTE)) {
    rc = start_socket(info, flags, pair, extra, extra_count);
  } else if ((flags & IPC_SOCKET) && (flags & IPC_REMOTE)) {
    rc = ipc_remote_start(info, flags, pair, extra, extra_count);
  } else if (flags & IPC_PIPE) {
    rc = start_pipe(info, flags, pair, extra, extra_count);
  } else if (flags & IPC_SHLIB) {
    rc = ipc_dir_start(info, pair);
  } else {
    char masked[512];
    Log_mesg("ipc_glob", __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", ipc_log_name(name, masked, sizeof masked),
             flags);
    rc = -1;
  }
  explicit_bzero(info.password, sizeof info.password);
  if (flags_out) *flags_out = flags;
  return rc;
}

int IpcConnectToParent(char **argv, STRM *pair[2], int argc) {
  errno = 0;
  (void)al_vse_dir();
  uint32_t flags = argc < 2 ? (IPC_SHLIB | IPC_SERVER)
                            : ((uint32_t(strtoul(argv[2] ? argv[2] : "0", nullptr, 10)) & ~uint32_t(IPC_CLIENT)) |
                               IPC_SERVER);
  if (argc < 3) flags = IPC_SHLIB | IPC_SERVER;
  if ((flags & IPC_SOCKET) && argc >= 5) {
    int peer = atoi(argv[1]);
    int fd;
    if (flags & IPC_LOCAL) {
      int port = atoi(argv[4]);
      fd = ConnectUniqueSocket(port, SOCK_OPT_NODELAY, 10, argv[3]);  // as the parent's end
      if (fd < 0) {
        Log_mesg("ipc_sock", __LINE__, "ipc", 0, "Could not connect to unique socket (address '%s', port %d): error %d",
                 argv[3], port, errno);
        exit(1);
      }
    } else {
      fd = atoi(argv[3]);
    }
    // A booted server's connection: no delay and keep-alive (options 8 and 0x80), and a linger
    // on close.
    if (flags & IPC_REMOTE) SockSetOptions(fd, SOCK_OPT_NODELAY | SOCK_OPT_KEEPALIVE | SOCK_OPT_LINGER);
    fcntl(fd, F_SETFD, 0);
    ipc_set_local_host_once();
    IpcChannel *ch = ipc_channel_new(flags, fd, peer, nullptr, nullptr, nullptr);
    ipc_channel_pair(ch, pair);
    if (flags & IPC_REMOTE) {
      // The boot handshake: confirm, then take the boot path for this process's own remote starts.
      swrite(ch->out, "server oke", 11);
      sflush(ch->out);
      std::string path;
      for (int c; (c = sgetc(ch->in)) > 0;) path += char(c);
      if (!path.empty()) ipc_set_boot_path(path.c_str());
    }
    return 0;
  }
  if ((flags & IPC_PIPE) && argc >= 4) {
    int peer = atoi(argv[1]);
    char name[64];
    ipc_pipe_name(name, sizeof name, peer, atoi(argv[3]));
    std::string keyed_name = keyed(name, getenv(kPipeKey));
    unsetenv(kPipeKey);  // not handed on to this server's own children
    socklen_t alen;
    sockaddr_un addr = pipe_address(keyed_name.c_str(), &alen);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), alen) != 0) {
      Log_mesg("ipc_pipe", __LINE__, "ipc", 0, "%s: CreateFile( \"%s\" ) failed (error %d)", "IpcConnectToParent",
               name, errno);
      close(fd);
      fd = -1;
    }
    IpcChannel *ch = ipc_channel_new(flags, fd, peer, nullptr, nullptr, nullptr);
    ipc_channel_pair(ch, pair);
    return 0;
  }
  if (flags & IPC_SHLIB) return ipc_dir_connect(pair);
  Log_mesg("ipc_glob", __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", "", flags);
  return -1;
}
