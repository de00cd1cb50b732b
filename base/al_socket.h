// Sockets: TCP over IPv4. Connecting by host name or dotted address and service or port (with
// retries and a time-out), listening on a free loopback port and connecting back to it, socket
// options, the peer's address, and sending and receiving with time-outs in whole seconds.
#pragma once
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>

// Option bits of SockSetOptions and of the connect functions.
enum : int {
  SOCK_OPT_CANONICAL = 0x01,  // connect only: replace the host text with its canonical name up to the first "."
  SOCK_OPT_RETRY = 0x02,      // connect only: retry a refused connection
  SOCK_OPT_LINGER = 0x04,     // linger on close for 5 seconds
  SOCK_OPT_NODELAY = 0x08,
  SOCK_OPT_BLOCKING = 0x10,
  SOCK_OPT_NONBLOCKING = 0x20,  // wins over SOCK_OPT_BLOCKING
  SOCK_OPT_KEEPALIVE = 0x80,
};

// The service entry of the name for protocol "tcp" (cached; a failed look-up is cached too).
const servent *sock_getservbyname(const char *service);
// `host` is a name or dotted address; with SOCK_OPT_CANONICAL *host is replaced by a copy of the
// canonical name (a freeable block). A negative port is used as it is, without the service.
int SockConnect(const char **host, const char *service, int port, int options, int timeout);
int SockConnectSocket(int sock, const sockaddr_in *address, int options, int timeout, int *timed_out);
// A listening socket on a free port of the loopback address, with that address in `host` (128 bytes).
int ListenUnique(char *host, int *port);
int ConnectUniqueSocket(int port, int options, int timeout, const char *address);
int SockAccept(int sock);
int SockSetOptions(int sock, int options);
// The local host name into a 128-byte buffer: 0, or -1 (logged) with the buffer emptied.
int al_gethostname(char *buf);
int SockSetLinger(int sock, int seconds);
// The length of the peer's dotted address, placed in SockPeerAddressText(); -1 when unavailable.
int SockPeerAddress(int sock);
const char *SockPeerAddressText();
int32_t SockSend(int sock, const void *buf, int32_t count, int *timed_out, int timeout);
int32_t SockRecv(int sock, void *buf, int32_t count, int timeout, int *timed_out, int all_or_once);

// Test seams: the number of look-ups that reached the services database, and the pause between
// retries of a refused connection (1000 ms).
int sock_servbyname_lookups();
#ifdef NTV_TEST_SEAMS
void sock_set_retry_pause_ms_for_test(int ms);
#endif
