// Sockets against a loopback peer: ports and services, retries of a refused
// connection, connect and receive time-outs, all-or-once receive, whole-count send and its
// time-out, the unique listener and its connect-back, socket options and the peer address.
#include "base/al_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"

namespace {

// A listener on a free loopback port.
int Listen(int *port, int backlog = 4) {
  // The zeroed address leaves sin_port at 0, so bind lets the system pick a free port. That port
  // is known only after bind, which is why getsockname reads it back for the caller.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, backlog) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// A loopback port on which nobody listens.
int FreePort() {
  // Listen finds a port that can be bound, and closing its socket at once leaves the port without
  // a listener. A connect to it is refused for as long as no other program takes it.
  int port;
  int s = Listen(&port);
  close(s);
  return port;
}

// Sends the log to stderr while fn runs and returns what was written, then puts the old mask back
// so later tests log as before. The parameter is a plain function pointer, so only lambdas without
// captures fit; they need their own host variable.
std::string Logged(void (*fn)()) {
  uint32_t old = log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  fn();
  std::string err = testing::internal::GetCapturedStderr();
  log_set_mask(old);
  return err;
}

TEST(SockConnectTest, NegativePortSkipsTheServiceAndUnknownServiceNeedsAPort) {
  int port;
  int l = Listen(&port);
  const char *host = "127.0.0.1";
  int s = SockConnect(&host, "no-such-service-ntv", -port, 0, -1);
  ASSERT_GE(s, 0);
  close(s);
  s = SockConnect(&host, nullptr, port, 0, 5);  // with a time-out: back to blocking mode afterwards
  ASSERT_GE(s, 0);
  EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  close(s);
  close(l);
  std::string err = Logged([] {
    const char *h = "127.0.0.1";
    EXPECT_EQ(SockConnect(&h, "no-such-service-ntv", 0, 0, -1), -1);
    EXPECT_EQ(SockConnect(&h, nullptr, 0, 0, -1), -1);
  });
  EXPECT_NE(err.find("Unknown service \"no-such-service-ntv\" and port not specified"), std::string::npos) << err;
  EXPECT_NE(err.find("Unknown service \"<NULL>\" and port not specified"), std::string::npos) << err;
}

// The canonical name of localhost is expected to read the same as the text passed in, so comparing
// the strings alone would prove nothing. The changed pointer shows that the call replaced the
// host.
TEST(SockConnectTest, CanonicalNameReplacesTheHostText) {
  int port;
  int l = Listen(&port);
  const char *host = "localhost";
  const char *given = host;
  int s = SockConnect(&host, nullptr, port, SOCK_OPT_CANONICAL, -1);
  ASSERT_GE(s, 0);
  EXPECT_NE(host, given);
  EXPECT_STREQ(host, "localhost");
  EXPECT_EQ(std::string(host).find('.'), std::string::npos);
  close(s);
  close(l);
}

TEST(SockConnectTest, RefusedConnectionIsRetriedOnlyWithTheOption) {
  sock_set_retry_pause_ms_for_test(100);
  int port = FreePort();
  const char *host = "127.0.0.1";
  // Cleared first, so that ECONNREFUSED can only come from the call below.
  errno = 0;
  EXPECT_EQ(SockConnect(&host, nullptr, port, 0, -1), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  // A listener that appears after the first refusal is reached by a retry.
  pid_t pid = fork();
  if (pid == 0) {
    // The child stays away for 250 ms, longer than the 100 ms pause set above, so the parent's
    // first attempt still meets a closed port. Its exit code tells the outcomes apart: 2 when it
    // cannot listen, 3 when accept fails, 0 when the parent got through.
    usleep(250000);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0) _exit(2);
    int c = accept(s, nullptr, nullptr);
    _exit(c >= 0 ? 0 : 3);
  }
  int s = SockConnect(&host, nullptr, port, SOCK_OPT_RETRY, -1);
  EXPECT_GE(s, 0);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (s >= 0) close(s);
  // The pause outlives this test, so it is set to 1000 ms for those that follow.
  sock_set_retry_pause_ms_for_test(1000);
}

TEST(SockConnectTest, ConnectTimeOutSetsTheFlag) {
  int port;
  int l = Listen(&port, 0);  // a full accept queue drops further connection requests
  std::vector<int> fill;
  int timed_out = 0;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  int s = -1;
  // Nobody accepts, so each connection that succeeds stays in the queue. How many fit is up to the
  // system, hence up to four tries: the first one left unanswered runs into the 1 second limit and
  // ends the loop.
  for (int i = 0; i < 4 && !timed_out; ++i) {
    s = socket(AF_INET, SOCK_STREAM, 0);
    if (SockConnectSocket(s, &a, 0, 1, &timed_out) == 0) fill.push_back(s);
    else close(s);
  }
  EXPECT_EQ(timed_out, 1);
  for (int f : fill) close(f);
  close(l);
}

// Gives each test a connected loopback pair within one process: client_ is the connecting end,
// server_ the accepted one. No thread is needed, because the system completes the connection in
// the listener's queue before SockAccept is called. A test whose client socket is already closed
// must set client_ to -1, or TearDown would close that number a second time.
class SockPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char host[128];
    listener_ = ListenUnique(host, &port_);
    ASSERT_GE(listener_, 0);
    EXPECT_STREQ(host, "127.0.0.1");
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));  // never on every interface
    client_ = ConnectUniqueSocket(port_, SOCK_OPT_NODELAY, 5, host);
    ASSERT_GE(client_, 0);
    server_ = SockAccept(listener_);
    ASSERT_GE(server_, 0);
  }
  void TearDown() override {
    close(listener_);
    if (client_ >= 0) close(client_);
    close(server_);
  }
  int listener_ = -1, client_ = -1, server_ = -1, port_ = 0;
};

TEST_F(SockPairTest, PeerAddressAndOptions) {
  EXPECT_EQ(SockPeerAddress(server_), 9);
  EXPECT_STREQ(SockPeerAddressText(), "127.0.0.1");
  int on = 0;
  socklen_t len = sizeof on;
  getsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, &len);
  EXPECT_EQ(on, 1);

  ASSERT_EQ(SockSetOptions(server_, SOCK_OPT_LINGER | SOCK_OPT_KEEPALIVE | SOCK_OPT_BLOCKING | SOCK_OPT_NONBLOCKING), 0);
  EXPECT_NE(fcntl(server_, F_GETFL) & O_NONBLOCK, 0);  // non-blocking wins
  linger lg = {};
  // getsockopt reads the buffer size from len and overwrites it; it still holds the size of an int
  // here, too small for a whole linger structure.
  len = sizeof lg;
  getsockopt(server_, SOL_SOCKET, SO_LINGER, &lg, &len);
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 5);
  getsockopt(server_, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
  EXPECT_EQ(on, 1);
  // A negative time switches lingering off, where the option above switched it on with 5 seconds.
  ASSERT_EQ(SockSetLinger(server_, -1), 0);
  getsockopt(server_, SOL_SOCKET, SO_LINGER, &lg, &len);
  EXPECT_EQ(lg.l_onoff, 0);
  EXPECT_EQ(SockPeerAddress(-1), -1);
}

TEST_F(SockPairTest, ReceiveOnceOrAll) {
  ASSERT_EQ(SockSend(client_, "abc", 3, nullptr, -1), 3);
  char buf[16] = {};
  // Starts at a value that is neither outcome, so the 0 expected below must have been written by
  // SockRecv.
  int timed_out = -1;
  EXPECT_EQ(SockRecv(server_, buf, 10, 5, &timed_out, 0), 3);  // the first block only
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(std::string(buf, 3), "abc");

  // The 8 bytes arrive as two blocks of 4, 100 ms apart. A receive that stopped at the first block
  // would return 4; with the last argument 1 it has to go on to the full count.
  pid_t pid = fork();
  if (pid == 0) {
    write(client_, "1234", 4);
    usleep(100000);
    write(client_, "5678", 4);
    _exit(0);
  }
  EXPECT_EQ(SockRecv(server_, buf, 8, 5, &timed_out, 1), 8);
  EXPECT_EQ(std::string(buf, 8), "12345678");
  waitpid(pid, nullptr, 0);

  EXPECT_EQ(SockRecv(server_, buf, 0, 5, &timed_out, 1), 0);
  // Everything sent so far has been read, so this call finds no data and ends after its 1 second
  // limit.
  EXPECT_EQ(SockRecv(server_, buf, 4, 1, &timed_out, 0), -1);
  EXPECT_EQ(timed_out, 1);
}

TEST_F(SockPairTest, SendWritesTheWholeCountOrTimesOutAndCloses) {
  // The 4 MiB message is 64 times the 64 KiB asked for in each buffer, so it cannot fit at once:
  // the send has to continue as the child drains the other end.
  int small = 65536;
  setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(server_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<char> big(4 << 20, 'q');
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char> in(big.size());
    int32_t got = SockRecv(server_, in.data(), int32_t(in.size()), 10, nullptr, 1);
    _exit(got == int32_t(in.size()) ? 0 : 1);
  }
  EXPECT_EQ(SockSend(client_, big.data(), int32_t(big.size()), nullptr, 10), int32_t(big.size()));
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Nobody reads now: the send runs out of room and times out, closing the socket.
  int timed_out = 0;
  // The child has exited, but this process still holds server_ open. The connection therefore
  // stays up, and the send stalls on full buffers instead of failing with a reset.
  EXPECT_EQ(SockSend(client_, big.data(), int32_t(big.size()), &timed_out, 1), -1);
  EXPECT_EQ(timed_out, 1);
  // F_GETFD fails on a descriptor that is not open, which shows that SockSend closed the socket
  // itself.
  EXPECT_EQ(fcntl(client_, F_GETFD), -1);
  client_ = -1;
}

}  // namespace
