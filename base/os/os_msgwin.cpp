// Platform layer: message windows over AF_UNIX datagram sockets in a directory of the user's own
// (a window's name in a shared namespace could be taken by another user first, who would then
// receive what is sent to it). A sender's answer socket is unnamed (autobound) and connected to
// the receiver, so that nothing but the receiver's answer reaches it.
// Wire form of a message (host byte order, local only): int32 kind (1 data, 2 answer), uint32
// data word (the result in an answer), uint32 size, then the data bytes.
#include "base/os/os_msgwin.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/os/os.h"

namespace {

struct MsgHeader {
  int32_t kind;
  uint32_t word;
  uint32_t size;
};
enum : int32_t { MSG_DATA = 1, MSG_ANSWER = 2 };
constexpr size_t MSG_MAX = sizeof(MsgHeader) + OS_MSGWIN_MAX_DATA;

struct Window {
  int fd;
  OsMsgWinProc proc;
  pid_t owner;  // a window inherited through fork belongs to the parent
  char path[sizeof(sockaddr_un{}.sun_path)];
};
int64_t dispatch_uid = -1;  // the sender of the message being dispatched
Window windows[4] = {{-1, nullptr, 0, ""}, {-1, nullptr, 0, ""}, {-1, nullptr, 0, ""}, {-1, nullptr, 0, ""}};
int timeout_ms = 10000;
std::string directory_root = "/tmp";

bool own(const Window &w) { return w.fd >= 0 && w.owner == getpid(); }

int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The milliseconds left until `deadline`, at least 0.
int left_ms(int64_t deadline) {
  int64_t left = deadline - now_ms();
  return left > 0 ? int(left) : 0;
}

void log_refused_directory(const std::string &dir) {
  std::string text =
      "Directory " + dir + " of the message windows is not the user's own (mode 0700): not used\n";
  os_log("al_wutil", __LINE__, "wutil", text.c_str());
}

// The directory of this user's windows; with `create` made when missing. Only a directory that
// is not a link, is owned by this user and is closed to everybody else is taken: -1 with errno
// (EPERM for one that is not the user's own) otherwise.
int user_directory(bool create, std::string *dir) {
  *dir = directory_root + "/VeskWnd." + std::to_string(geteuid());
  if (create && mkdir(dir->c_str(), 0700) == 0 && chmod(dir->c_str(), 0700) != 0) return -1;
  struct stat st;
  if (lstat(dir->c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    log_refused_directory(*dir);
    errno = EPERM;
    return -1;
  }
  return 0;
}

// The address of window `name` of this user: its length, or 0 with errno.
socklen_t window_address(bool create, const char *name, sockaddr_un *addr, std::string *path) {
  std::string dir;
  if (user_directory(create, &dir) != 0) return 0;
  *path = dir + "/" + name;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path->size() >= sizeof addr->sun_path) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(addr->sun_path, path->c_str(), path->size() + 1);
  return socklen_t(offsetof(sockaddr_un, sun_path) + path->size() + 1);
}

// The socket files of the windows this process still has at its end.
void remove_own_windows() {
  for (const Window &w : windows)
    if (own(w)) unlink(w.path);
}

int new_socket() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Receives one message with its sender's credentials: the byte count, 0 when none is queued, -1.
ssize_t receive(int fd, unsigned char *buf, size_t cap, sockaddr_un *from, socklen_t *fromlen, ucred *cred) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  iovec iov = {buf, cap};
  msghdr msg = {};
  msg.msg_name = from;
  msg.msg_namelen = sizeof *from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  *fromlen = msg.msg_namelen;
  cred->pid = 0;
  cred->uid = uid_t(-1);
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) std::memcpy(cred, CMSG_DATA(c), sizeof *cred);
  if (msg.msg_flags & MSG_TRUNC) return -2;  // longer than any message of ours: dropped
  return n;
}

int send_to(int fd, const sockaddr_un *to, socklen_t tolen, int32_t kind, uint32_t word, const void *data,
            uint32_t size) {
  MsgHeader h = {kind, word, size};
  iovec iov[2] = {{&h, sizeof h}, {const_cast<void *>(data), size}};
  msghdr msg = {};
  msg.msg_name = const_cast<sockaddr_un *>(to);
  msg.msg_namelen = tolen;
  msg.msg_iov = iov;
  msg.msg_iovlen = size ? 2 : 1;
  // A receiver whose queue is full gets until the time-out to take the message.
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    if (sendmsg(fd, &msg, MSG_DONTWAIT) >= 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -1;
    if (errno == EAGAIN) {
      if (left_ms(deadline) == 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      // A connected socket is told when the receiver has room; an answer's socket is not.
      pollfd p = {fd, POLLOUT, 0};
      if (to)
        poll(nullptr, 0, 10);
      else
        poll(&p, 1, left_ms(deadline));
    }
  }
}

OsMsgWinProc proc_of(int fd) {
  for (const Window &w : windows)
    if (own(w) && w.fd == fd) return w.proc;
  return nullptr;
}

}  // namespace

int os_msgwin_create(const char *name, OsMsgWinProc proc) {
  Window *slot = nullptr;
  for (Window &w : windows)
    if (!own(w) && !slot) slot = &w;
  if (!slot) {
    errno = EMFILE;
    return -1;
  }
  sockaddr_un addr;
  std::string path;
  socklen_t len = window_address(true, name, &addr, &path);
  int fd = len ? new_socket() : -1;
  int err = fd >= 0 ? 0 : errno;
  for (const Window &w : windows)
    if (fd >= 0 && own(w) && path == w.path) err = EADDRINUSE;
  if (fd >= 0 && err != EADDRINUSE) {
    // The name holds the process id: a socket left under it is of an ended process of this user.
    unlink(path.c_str());
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
    if (bound && chmod(path.c_str(), 0600) == 0) {
      static bool removal_registered = false;
      if (!removal_registered) removal_registered = std::atexit(remove_own_windows) == 0;
      *slot = Window{fd, proc, getpid(), ""};
      std::memcpy(slot->path, path.c_str(), path.size() + 1);
      return fd;
    }
    err = errno;
    if (bound) unlink(path.c_str());
  }
  if (fd >= 0) close(fd);
  errno = err;
  os_set_last_error(err);
  return -1;
}

int os_msgwin_close(int handle) {
  for (Window &w : windows)
    if (w.fd == handle) {
      if (own(w)) unlink(w.path);
      w = Window{-1, nullptr, 0, ""};
    }
  return close(handle);
}

int64_t os_msgwin_sender_uid() { return dispatch_uid; }

int os_msgwin_dispatch(int handle) {
  auto *buf = static_cast<unsigned char *>(std::malloc(MSG_MAX));
  if (!buf) return 0;
  int dispatched = 0;
  for (;;) {
    sockaddr_un from;
    socklen_t fromlen = 0;
    ucred cred;
    ssize_t n = receive(handle, buf, MSG_MAX, &from, &fromlen, &cred);
    if (n == 0 || n == -1) break;
    if (n == -2 || size_t(n) < sizeof(MsgHeader)) continue;
    MsgHeader h;
    std::memcpy(&h, buf, sizeof h);
    if (h.kind != MSG_DATA || h.size != size_t(n) - sizeof h) continue;
    int32_t result = -1;
    if (cred.uid != geteuid()) {
      char text[80];
      std::snprintf(text, sizeof text, "Message from process %d of another user refused\n", int(cred.pid));
      os_log("al_wutil", __LINE__, "wutil", text);
    } else if (OsMsgWinProc proc = proc_of(handle)) {
      int64_t outer = dispatch_uid;
      dispatch_uid = int64_t(cred.uid);
      result = proc(int32_t(cred.pid), h.word, h.size ? buf + sizeof h : nullptr, h.size);
      dispatch_uid = outer;
    } else {
      result = 0;
    }
    ++dispatched;
    if (fromlen > offsetof(sockaddr_un, sun_path)) send_to(handle, &from, fromlen, MSG_ANSWER, uint32_t(result), nullptr, 0);
  }
  std::free(buf);
  return dispatched;
}

int os_msgwin_send(const char *name, int32_t pid, uint32_t data_word, uint32_t size, const void *data,
                   int32_t *result) {
  if (size > OS_MSGWIN_MAX_DATA) {
    errno = EMSGSIZE;
    return -2;
  }
  sockaddr_un to;
  std::string path;
  socklen_t tolen = window_address(false, name, &to, &path);
  if (!tolen) return errno == ENOENT ? -1 : -2;
  // Only a window of this user's own is spoken to.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    errno = ENOENT;
    return -1;
  }
  int fd = new_socket();
  if (fd < 0) return -2;
  sockaddr_un self = {};
  self.sun_family = AF_UNIX;
  // Binding only the family gives the socket a unique abstract name, so the answer can find it;
  // connected to the receiver, it takes datagrams from the receiver alone.
  if (bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof(sa_family_t)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&to), tolen) != 0 ||
      send_to(fd, nullptr, 0, MSG_DATA, data_word, data, size) != 0) {
    int err = errno;
    close(fd);
    errno = err == ECONNREFUSED ? ENOENT : err;
    return errno == ENOENT ? -1 : -2;
  }
  int rc = -2;
  errno = ETIMEDOUT;
  int64_t deadline = now_ms() + timeout_ms;
  unsigned char buf[sizeof(MsgHeader) + 16];
  while (left_ms(deadline) > 0) {
    // Wait for the answer; messages sent to this process meanwhile are dispatched, as the
    // receiver may call back before it answers.
    pollfd fds[1 + sizeof windows / sizeof windows[0]];
    int nfds = 0;
    fds[nfds++] = pollfd{fd, POLLIN, 0};
    for (const Window &w : windows)
      if (own(w)) fds[nfds++] = pollfd{w.fd, POLLIN, 0};
    int n = poll(fds, nfds, left_ms(deadline) < 1000 ? left_ms(deadline) : 1000);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) {
      if (kill(pid, 0) != 0 && errno == ESRCH) {
        errno = ECONNRESET;
        break;
      }
      errno = ETIMEDOUT;
      continue;
    }
    for (int i = 1; i < nfds; ++i)
      if (fds[i].revents) os_msgwin_dispatch(fds[i].fd);
    errno = ETIMEDOUT;
    if (!fds[0].revents) continue;
    sockaddr_un from;
    socklen_t fromlen;
    ucred cred;
    ssize_t got = receive(fd, buf, sizeof buf, &from, &fromlen, &cred);
    if (got < ssize_t(sizeof(MsgHeader)) || cred.pid != pid) continue;  // not the answer of the receiver
    MsgHeader h;
    std::memcpy(&h, buf, sizeof h);
    if (h.kind != MSG_ANSWER) continue;
    *result = int32_t(h.word);
    rc = 0;
    break;
  }
  int err = errno;
  close(fd);
  errno = err;
  return rc;
}

void os_msgwin_set_timeout_ms(int milliseconds) { timeout_ms = milliseconds > 0 ? milliseconds : 1; }

void os_msgwin_set_directory_root(const char *path) { directory_root = path; }
