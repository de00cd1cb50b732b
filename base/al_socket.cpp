// Sockets: the service cache, connecting with retries and time-outs, the unique listener and its
// connect-back, socket options and the peer address (source sock_client); sending and receiving
// with time-outs (source sock_io).
#include "base/al_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/os/os.h"

namespace {

// Opens, connects and configures IPv4 TCP sockets and moves bytes over them. SockConnect turns
// host and service into an address, and SockConnectSocket does the connecting for it and for
// ConnectUniqueSocket. ListenUnique, SockAccept and ConnectUniqueSocket form the connect-back: the
// listener's port is passed to the other side, which connects to it. Failing calls return -1, and
// keep_errno carries the system error past the clean-up. The service cache and the last peer
// address are state shared by the whole process.
constexpr int SERVICE_CACHE = 64;
// One remembered answer, with `found` false for a service the system does not know, so that a miss
// is not asked again either. `entry` points at this object's own `aliases`, so entries must stay
// where they are and not be copied or moved.
struct ServiceEntry {
  char *name;
  bool found;
  servent entry;
  char *aliases[1];
};
ServiceEntry services[SERVICE_CACHE];
// Slots are filled in order and never given up, so a pointer to a cached entry stays good.
int service_count = 0;
// Counts questions put to the system, not calls: a name answered from the cache leaves it
// unchanged.
int lookups = 0;
// Pause before each repeated connect; with 11 retries the pauses add up to about 11 seconds.
int retry_pause_ms = 1000;
char peer_address[32];

// On a signal nanosleep writes the time left into ts, so the loop sleeps only the remainder. 1500
// ms becomes 1 s and 500000000 ns.
void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// errno is read before close, which could overwrite it, then put back and copied to the os layer.
// A negative fd means there is nothing to close. The fixed -1 lets callers return the call
// directly.
int keep_errno(int fd) {
  int err = errno;
  if (fd >= 0) close(fd);
  errno = err;
  os_set_last_error(err);
  return -1;
}

// Reading SO_ERROR also clears it, so the value must be kept from this one call.
int socket_error(int sock) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// The first IPv4 address of a name or dotted address, with its canonical name when asked.
int resolve(const char *host, in_addr *out, char *canonical, size_t size) {
  if (canonical) canonical[0] = '\0';
  if (inet_pton(AF_INET, host, out) == 1) return 0;  // a dotted address keeps its text
  addrinfo hints = {};
  // Asking for IPv4 only is what allows the first result to be read as a sockaddr_in.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = canonical ? AI_CANONNAME : 0;
  addrinfo *res = nullptr;
  // The failure code is getaddrinfo's own and not an errno value; the callers only log it.
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0) return rc;
  *out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  if (canonical) std::snprintf(canonical, size, "%s", res->ai_canonname ? res->ai_canonname : host);
  freeaddrinfo(res);
  return 0;
}

// Makes one attempt and returns 0, or -1 with the reason in errno, which the retry loop in
// SockConnectSocket tests. A negative timeout means no poll: connect's own result stands.
int connect_once(int sock, const sockaddr_in *address, int timeout, int *timed_out) {
  // EISCONN means an earlier attempt on this socket has completed, which is success.
  if (connect(sock, reinterpret_cast<const sockaddr *>(address), sizeof *address) == 0 || errno == EISCONN) return 0;
  // These codes say the connect is still under way on a non-blocking socket; other errors are
  // final for this attempt.
  if (timeout < 0 || (errno != EINPROGRESS && errno != EWOULDBLOCK && errno != EALREADY)) return -1;
  pollfd p = {sock, POLLOUT, 0};
  int rc;
  while ((rc = poll(&p, 1, timeout * 1000)) < 0 && errno == EINTR) {
  }
  if (rc == 0) {
    if (timed_out) *timed_out = 1;
    // poll returning 0 sets no error, so the caller's reason has to be set by hand.
    errno = ETIMEDOUT;
    return -1;
  }
  if (rc < 0) {
    // Held across the log call, which could change errno before the caller reads it.
    int err = errno;
    Log_mesg("sock_client", __LINE__, "ipc", 0, "Unexpected result while waiting for reply: error %i (connect: error %i)",
             err, EINPROGRESS);
    errno = err;
    return -1;
  }
  // poll reports the socket writable when a connect fails as well as when it succeeds; only
  // SO_ERROR tells the two apart.
  if (int err = socket_error(sock)) {  // the refusal of a pending connect
    errno = err;
    return -1;
  }
  return 0;
}

}  // namespace

// Looks in the cache first and asks the system only for a new name. Returns null for an unknown
// service. The port in the result is in network byte order.
const servent *sock_getservbyname(const char *service) {
  for (int i = 0; i < service_count; ++i)
    if (std::strcmp(services[i].name, service) == 0) return services[i].found ? &services[i].entry : nullptr;
  ++lookups;
  servent se, *found = nullptr;
  char buf[1024];
  if (getservbyname_r(service, "tcp", &se, buf, sizeof buf, &found) != 0) found = nullptr;
  // Reached by a new name once 64 are stored. The answer goes to one static entry that the next
  // such lookup overwrites, so the caller must use it at once.
  if (service_count >= SERVICE_CACHE) {
    if (!found) return nullptr;
    static servent uncached;  // the cache is full: the latest answer only
    static char uncached_name[256];
    static char *no_aliases[1] = {nullptr};
    std::snprintf(uncached_name, sizeof uncached_name, "%s", service);
    uncached = servent{uncached_name, no_aliases, found->s_port, const_cast<char *>("tcp")};
    return &uncached;
  }
  ServiceEntry &e = services[service_count++];
  e.name = al_strdup_in(0, service, AL_STATIC);
  e.found = found != nullptr;
  e.aliases[0] = nullptr;
  // The system's strings live in the local buf, so the entry is built from its own name and alias
  // list, and only the port is taken over.
  e.entry = servent{e.name, e.aliases, found ? found->s_port : 0, const_cast<char *>("tcp")};
  return e.found ? &e.entry : nullptr;
}

int sock_servbyname_lookups() { return lookups; }
#ifdef NTV_TEST_SEAMS
// A pause of 0 lets a test run through all the retries without waiting.
void sock_set_retry_pause_ms_for_test(int ms) { retry_pause_ms = ms; }
#endif

// Connects an existing socket and then applies the options. On failure the socket stays open, and
// the callers here close it through keep_errno.
int SockConnectSocket(int sock, const sockaddr_in *address, int options, int timeout, int *timed_out) {
  if (timed_out) *timed_out = 0;
  int after = options;
  // poll can bound the wait only if connect returns at once, so the socket is made non-blocking
  // first. Blocking mode is added to the later options unless the caller asked for non-blocking.
  if (timeout >= 0) {
    if (SockSetOptions(sock, SOCK_OPT_NONBLOCKING) != 0) return -1;
    if (!(options & SOCK_OPT_NONBLOCKING)) after |= SOCK_OPT_BLOCKING;
  }
  int rc = connect_once(sock, address, timeout, timed_out);
  // Only a refusal is retried, as when the server is not listening yet. That makes up to 12
  // attempts, each with the full timeout; any other error ends the loop.
  for (int retry = 0; rc != 0 && errno == ECONNREFUSED && (options & SOCK_OPT_RETRY) && retry < 11; ++retry) {
    sleep_ms(retry_pause_ms);
    rc = connect_once(sock, address, timeout, timed_out);
  }
  if (rc != 0) return -1;
  // A connected socket still yields -1 if an option cannot be set.
  return SockSetOptions(sock, after);
}

// Returns a connected socket that the caller must close, or -1. With SOCK_OPT_CANONICAL, *host may
// be pointed at a new string; the old one is not freed here.
int SockConnect(const char **host, const char *service, int port, int options, int timeout) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  char canonical[256];
  bool want_canonical = (options & SOCK_OPT_CANONICAL) != 0;
  if (int rc = resolve(*host, &addr.sin_addr, want_canonical ? canonical : nullptr, sizeof canonical)) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "gethostbyname( %s ) failed: error %d\n", *host, rc);
    return -1;
  }
  if (want_canonical && canonical[0]) {
    // Only the first label is kept: "alpha.beta.gamma" becomes "alpha". A dotted address never
    // gets here, since resolve leaves its canonical name empty.
    if (char *dot = std::strchr(canonical, '.')) *dot = '\0';
    *host = al_strdup(canonical);
  }
  // A negative port is binding and skips the service: -5000 connects to 5000. A port of 0 or more
  // is only the fallback for a service that is null or unknown, and 0 then means failure.
  if (port < 0) {
    addr.sin_port = htons(uint16_t(-port));
  } else if (const servent *se = service ? sock_getservbyname(service) : nullptr) {
    // Already in network byte order, so htons must not be applied here.
    addr.sin_port = uint16_t(se->s_port);
  } else if (port == 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "Unknown service \"%s\" and port not specified",
             service ? service : "<NULL>");
    return -1;
  } else {
    addr.sin_port = htons(uint16_t(port));
  }
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "Create Tcp socket( ) failed: error %d", errno);
    return keep_errno(-1);
  }
  if (SockConnectSocket(sock, &addr, options, timeout, nullptr) != 0) return keep_errno(sock);
  return sock;
}

// Opens a listener on a port the system picks and reports where it is. `host` must have room for
// 128 bytes. The results count only when a socket is returned, and the caller closes it.
int ListenUnique(char *host, int *port) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "socket() failed: error %d", errno);
    return keep_errno(-1);
  }
  // The listener serves a child on this host only: it listens on the loopback address.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which asks the system for a free one; getsockname below finds out
  // which it chose.
  if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "bind() failed: error %d", errno);
    return keep_errno(sock);
  }
  socklen_t len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "getsockname() failed: error %d", errno);
    return keep_errno(sock);
  }
  *port = ntohs(addr.sin_port);
  std::snprintf(host, 128, "%s", "127.0.0.1");
  // A backlog of 1 suits a listener that waits for a single child.
  if (listen(sock, 1) != 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "listen() failed: error %d", errno);
    return keep_errno(sock);
  }
  return sock;
}

// The connecting side of ListenUnique: `port` is the number it reported, in host byte order.
// Returns a socket the caller closes, or -1.
int ConnectUniqueSocket(int port, int options, int timeout, const char *address) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  if (int rc = resolve(address, &addr.sin_addr, nullptr, 0)) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "gethostbyname for address '%s': error %d", address, rc);
    return -1;
  }
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "socket() for ConnectUniqueSocket failed, error %d", errno);
    return keep_errno(-1);
  }
  if (SockConnectSocket(sock, &addr, options, timeout, nullptr) != 0) return keep_errno(sock);
  return sock;
}

// The accepted socket is closed on exec, so a program started later does not inherit it. The
// listener stays open and remains the caller's to close.
int SockAccept(int sock) {
  int s;
  while ((s = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (s < 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "accept() failed: error %d", errno);
    return keep_errno(-1);
  }
  return s;
}

// Each bit switches something on and a missing bit leaves the setting as it was. Work stops at the
// first failure, with the earlier settings kept.
int SockSetOptions(int sock, int options) {
  if (options & (SOCK_OPT_BLOCKING | SOCK_OPT_NONBLOCKING)) {
    // If both mode bits are given, non-blocking wins.
    int on = (options & SOCK_OPT_NONBLOCKING) ? 1 : 0;
    if (ioctl(sock, FIONBIO, &on) != 0) {
      Log_mesg("sock_client", __LINE__, "ipc", 0, "ioctlsocket: error %d", errno);
      return keep_errno(-1);
    }
  }
  if ((options & SOCK_OPT_LINGER) && SockSetLinger(sock, 5) != 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "setsockopt SO_LINGER: error %d", errno);
    return keep_errno(-1);
  }
  int on = 1;
  if ((options & SOCK_OPT_NODELAY) && setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    return keep_errno(-1);
  if ((options & SOCK_OPT_KEEPALIVE) && setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    Log_mesg("sock_client", __LINE__, "ipc", 0, "setsockopt SO_KEEPALIVE: error %d", errno);
    return keep_errno(-1);
  }
  return 0;
}

// -1 switches lingering off. 0 switches it on with no wait, so close drops unsent data and resets
// the connection.
int SockSetLinger(int sock, int seconds) {
  linger l = {seconds == -1 ? 0 : 1, seconds == -1 ? 0 : seconds};
  return setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : keep_errno(-1);
}

// Stores the peer's IPv4 address as text for SockPeerAddressText and returns its length. On
// failure it returns -1 and the text of the last success remains.
int SockPeerAddress(int sock) {
  sockaddr_in addr = {};
  socklen_t len = sizeof addr;
  char text[INET_ADDRSTRLEN + 16];
  if (getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
      !inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
    return -1;
  size_t n = std::strlen(text);
  if (n >= sizeof peer_address) return -1;
  std::memcpy(peer_address, text, n + 1);
  return int(n);
}

// Points at the shared buffer, which the next successful SockPeerAddress overwrites; empty before
// the first.
const char *SockPeerAddressText() { return peer_address; }

// Returns count once everything is sent, else -1. *timed_out is written only on a time-out, so the
// caller must clear it first.
int32_t SockSend(int sock, const void *buf, int32_t count, int *timed_out, int timeout) {
  // The whole count goes out as one write; a time-out bounds the wait for room.
  const char *p = static_cast<const char *>(buf);
  int32_t done = 0;
  struct timespec start;
  // The monotonic clock keeps the limit right when the system time is changed.
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (done < count) {
    // MSG_DONTWAIT makes even a blocking socket return when its buffer is full, so the waiting
    // happens in poll, where it can be limited. MSG_NOSIGNAL turns a lost peer into EPIPE instead
    // of a signal that would end the process.
    ssize_t n = send(sock, p + done, size_t(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += int32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      int err = errno;
      os_set_last_error(err);
      if (err != EPIPE) Log_mesg("sock_io", __LINE__, "IPC", 0, "WriteFile() failed, error %d\n", err);
      errno = err;
      return -1;
    }
    int wait_ms = -1;
    if (timeout >= 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The limit covers the whole send, not each wait: with 5 seconds allowed and 1200 ms spent,
      // poll gets 3800.
      int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      wait_ms = int(timeout * 1000 - spent);
      // A negative value would make poll wait without limit; 0 makes it a last check for room.
      if (wait_ms < 0) wait_ms = 0;
    }
    pollfd pf = {sock, POLLOUT, 0};
    int rc = poll(&pf, 1, wait_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) {
      Log_mesg("sock_io", __LINE__, "ipc", LOG_FILE, "SockSend: timeout after %d seconds.", timeout);
      // Part of the data may already be out, so the stream cannot be resumed. The socket is closed
      // here, and the caller must neither use nor close it again. errno is set after the close so
      // that it survives.
      close(sock);
      if (timed_out) *timed_out = 1;
      errno = ETIMEDOUT;
      return -1;
    }
  }
  return done;
}

// With all_or_once 1 it reads on until count bytes are in; otherwise one receive is enough and the
// result may be shorter. The timeout applies to each wait, not to the whole call, and a negative
// one leaves the waiting to recv.
int32_t SockRecv(int sock, void *buf, int32_t count, int timeout, int *timed_out, int all_or_once) {
  if (timed_out) *timed_out = 0;
  if (count <= 0) return 0;
  char *p = static_cast<char *>(buf);
  int32_t total = 0;
  int interruptions = 0;
  do {
    if (timeout >= 0) {
      pollfd pf = {sock, POLLIN, 0};
      int rc = poll(&pf, 1, timeout * 1000);
      // Unlike SockSend, a time-out here leaves the socket open. Bytes already placed in the
      // buffer are not reported.
      if (rc == 0) {
        if (timed_out) *timed_out = 1;
        errno = ETIMEDOUT;
        return -1;
      }
      if (rc < 0) {
        if ((errno == EINTR || errno == EAGAIN) && ++interruptions <= 5) continue;
        Log_mesg("sock_io", __LINE__, "ipc", LOG_FILE, "SockRecv: select failed (error %d)", errno);
        return keep_errno(-1);
      }
    }
    ssize_t n = recv(sock, p + total, size_t(count - total), 0);
    if (n < 0 && errno == EINTR && ++interruptions <= 5) continue;
    if (n <= 0) {
      // A peer that closed the connection also gives -1, but with errno 0, which is how the caller
      // can tell it from an error.
      int err = n == 0 ? 0 : errno;
      Log_mesg("sock_io", __LINE__, "ipc", LOG_FILE, "SockRecv: recv failed (error %d)", err);
      errno = err;
      return -1;
    }
    total += int32_t(n);
  } while (all_or_once == 1 && total < count);
  return total;
}

// `buf` must hold 128 bytes. On failure it is set to an empty text.
int al_gethostname(char *buf) {
  if (gethostname(buf, 128) == 0) {
    // A truncated name may come back without a terminator, so the last byte is set in any case.
    buf[127] = 0;
    return 0;
  }
  Log_mesg("ipc_name", __LINE__, "ipc", 0, "gethostname() and GetComputerName() failed (error %d)", errno);
  buf[0] = 0;
  return -1;
}
