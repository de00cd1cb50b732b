// Tests of the remote execution and login clients against loopback peers of our own (threads of
// this program on 127.0.0.1, on free ports passed explicitly): the framing, the crypt methods,
// the daemon port, rexec, the login daemon's request and response blocks, and the security-package
// login, both with GSSAPI (SPNEGO/NTLMSSP through gss-ntlmssp and a user file written here) and
// with the security step replaced, for the protocol's failure paths.
#include "base/al_login.h"

#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <krb5/krb5.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/al_log.h"
#include "base/al_login_int.h"
#include "base/al_path.h"
#include "base/al_socket.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

// gss-ntlmssp leaks a few OpenSSL objects for every credential it acquires and every context it
// accepts (their stacks run through gssntlmssp.so, and with the fast unwinder end in libcrypto);
// this program's own allocations are checked as usual.
extern "C" const char *__lsan_default_suppressions() { return "leak:gssntlmssp.so\nleak:libcrypto.so\n"; }

namespace {

// ---------------------------------------------------------------------------------------------
// Log capture and peer helpers

std::string Logged() { return ntv_test::CapturedText(); }
bool LoggedHas(const std::string &part) { return ntv_test::LogHolds(part); }

// Binds to port 0, so the system picks a free port, which getsockname then reads back in network
// byte order. The caller owns the returned socket, and the port is set only on success.
int ListenLoopback(int *port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// Gives a port on which nobody listens: it is bound once to obtain the number and closed again.
// Tests use it to make a connection fail.
int FreePort() {
  int port;
  close(ListenLoopback(&port));
  return port;
}

// A stream may deliver fewer bytes than asked for, so this loops until n bytes are there. It
// returns false at the end of the stream or on an error, and true at once for n = 0, which is how
// an empty token is read.
bool ReadAll(int fd, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool WriteAll(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a peer that has gone away return an error. Without it SIGPIPE
    // would end the whole test program.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}
bool WriteAll(int fd, const std::string &s) { return WriteAll(fd, s.data(), s.size()); }

// Reads up to a zero byte, which is consumed but not stored. It takes one byte at a time so that
// nothing after the zero is lost to the next read on the same socket.
bool ReadText(int fd, std::string *text) {
  text->clear();
  for (;;) {
    char c;
    if (recv(fd, &c, 1, 0) != 1) return false;
    if (c == '\0') return true;
    *text += c;
  }
}

// Like ReadText, but a newline ends the text. A connection that closes before the newline gives
// false, even if characters have arrived.
bool ReadLine(int fd, std::string *line) {
  line->clear();
  for (;;) {
    char c;
    if (recv(fd, &c, 1, 0) != 1) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

// Numbers travel with the high byte first: the bytes 12 34 become 0x1234.
bool ReadU16(int fd, uint16_t *v) {
  unsigned char b[2];
  if (!ReadAll(fd, b, 2)) return false;
  *v = uint16_t(b[0] << 8 | b[1]);
  return true;
}

// Builds the two bytes of a number in wire order, the counterpart of ReadU16. The result may
// contain zero bytes, so it has to stay a std::string and must not pass through a C string.
std::string U16(unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
// Appends the terminating zero as a real character, so that size() counts it and WriteAll sends
// it.
std::string Text(const std::string &s) { return s + std::string(1, '\0'); }

// One loopback peer: accepts one connection (for at most 10 seconds) and runs the script on it.
class Peer {
 public:
  // The listener exists before the thread starts, so port() is valid and a client can connect as
  // soon as the constructor returns. The script runs on the peer's thread, and the connection is
  // closed when it returns.
  explicit Peer(std::function<void(int)> script) {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this, script] {
      pollfd pf = {listener_, POLLIN, 0};
      // The limit keeps the join from hanging when the client under test never connects.
      if (poll(&pf, 1, 10000) != 1) return;
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      script(c);
      close(c);
    });
  }
  // Waits for the script to end. Variables that a script captures by reference must therefore be
  // declared before the Peer, so that they are destroyed after it.
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  // Tests call this before they look at what the script stored: the join makes the thread's writes
  // visible. The destructor then finds nothing left to join.
  void Join() { thread_.join(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Base of nearly all the tests below: a directory of its own, a captured log and no port setting.
// The more specific fixtures call its SetUp first and its TearDown last.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE", dir_.path().c_str(), 1);
    // Tests that need this setting make it themselves. An inherited value would change the default
    // ports.
    unsetenv(AL_LOGIN_PORT_ENV);
    log_set_mask(0);
    ntv_test::CaptureLog();
    // Keeps the pause between connection attempts short for the tests that connect to a port
    // without a listener.
    sock_set_retry_pause_ms_for_test(1);
  }
  void TearDown() override {
    ntv_test::StopCapturingLog();
    unsetenv(AL_LOGIN_PORT_ENV);
  }
  ntv_test::TempDir dir_;
};

// Wraps a connected socket in an empty receive buffer: count is 0, so the first receive has to
// read from the socket. A timeout of 0 means waiting without a limit.
BlConnection Connection(int fd, int timeout = 0) {
  BlConnection c = {};
  c.socket = fd;
  c.rptr = c.buffer;
  c.timeout = timeout;
  return c;
}

// ---------------------------------------------------------------------------------------------
// Framing

using FramingTest = LoginTest;

TEST_F(FramingTest, ResponseSplitAfterItsFirstByteIsReadWhole) {
  // Runs with and without a timeout, since a short read has to be continued in both modes.
  for (int timeout : {0, 5}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The blocks are version, length, status and text. The length counts what follows it: 2 bytes
    // of status, 5 of "hello" and 1 for the zero, that is 8.
    std::string response = U16(1) + U16(3 + 5) + U16(0) + Text("hello");
    std::thread writer([&] {
      WriteAll(sv[1], response.data(), 1);
      // The pause lets the client receive half of the first 16-bit number by itself, so it has to
      // go on reading instead of taking one byte for the whole value.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      WriteAll(sv[1], response.substr(1));
    });
    BlConnection conn = Connection(sv[0], timeout);
    int status = -1;
    char message[LOGIN_MESSAGE_SIZE];
    EXPECT_EQ(RecvLoginResponseBlock(&status, message, &conn), 0);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(message, "hello");
    // Nothing may be left in the buffer, because the bytes after a response belong to whoever uses
    // the socket next.
    EXPECT_EQ(conn.count, 0);
    writer.join();
    close(sv[0]);
    close(sv[1]);
  }
}

TEST_F(FramingTest, IntegersTextsAndLongTransfers) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  BlConnection out = Connection(sv[0]), in = Connection(sv[1]);
  std::string big(2000, 'x');
  // A repeating alphabet rather than a single letter, so that lost, doubled or shifted bytes at
  // the buffer's borders make the comparison fail.
  for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + i % 26);
  // Sends from a thread of its own, so that the sender does not depend on the socket buffer
  // holding everything before the reading starts.
  std::thread writer([&] {
    SendShort(&out, 0xBEEF);
    SendLong(&out, 0x01020304);
    SendString(&out, "abc");
    SendBytes(&out, big.data(), int(big.size()));
    SendString(&out, "abcdef");
    SendString(&out, "tail");
  });
  uint16_t s = 0;
  uint32_t l = 0;
  char text[4];
  ASSERT_EQ(RecvShort(&in, &s), 0);
  EXPECT_EQ(s, 0xBEEF);
  ASSERT_EQ(RecvLong(&in, &l), 0);
  EXPECT_EQ(l, 0x01020304u);
  ASSERT_EQ(RecvString(&in, text, sizeof text), 0);  // "abc" and its zero fit exactly
  EXPECT_STREQ(text, "abc");
  std::string got(big.size(), '\0');
  ASSERT_EQ(RecvBytes(&in, got.data(), int(got.size())), 0);  // more than the 512-byte buffer
  EXPECT_EQ(got, big);
  // The failed call has consumed the 4 bytes that fit, "abcd". The skip of 3 then removes "ef" and
  // its zero, and the next text is read from its beginning.
  EXPECT_EQ(RecvString(&in, text, sizeof text), -1);  // "abcdef" does not fit into 4 bytes
  ASSERT_EQ(SkipBytes(&in, 3), 0);                    // "ef" and the zero
  char tail[8];
  ASSERT_EQ(RecvString(&in, tail, sizeof tail), 0);
  EXPECT_STREQ(tail, "tail");
  writer.join();
  close(sv[0]);
  EXPECT_EQ(RecvShort(&in, &s), -1);  // the peer is gone
  // The peer closed in an orderly way, so the receive returns 0 without an error code, and the log
  // shows error 0.
  EXPECT_TRUE(LoggedHas("Failed to recieve data, no timeout (error=0)")) << Logged();
  EXPECT_EQ(in.count, 0);
  close(sv[1]);
}

// The failure has to come back as -1 with a log entry. If the send raised SIGPIPE, the test
// program would end here.
TEST_F(FramingTest, SendToAClosedPeerIsLogged) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  BlConnection conn = Connection(sv[0]);
  EXPECT_EQ(SendString(&conn, "x"), -1);
  EXPECT_TRUE(LoggedHas("send() failed, no timeout (")) << Logged();
  close(sv[0]);
}

// ---------------------------------------------------------------------------------------------
// Crypt methods

using CryptMethodTest = LoginTest;

// Method 1 gives 32 characters whatever the length of its input, so the output buffer needs at
// least 33 bytes. The test also checks that the plain text does not appear in the result.
TEST_F(CryptMethodTest, ScramblerRoundTrip) {
  const CryptMethod *m = GetCryptMethod(1);
  ASSERT_NE(m, nullptr);
  char enc[64], dec[64];
  ASSERT_TRUE(m->encrypt("secret", enc, sizeof enc));
  EXPECT_EQ(strlen(enc), 32u);
  EXPECT_EQ(std::string(enc).find("secret"), std::string::npos);
  ASSERT_TRUE(m->decrypt(enc, dec, sizeof dec));
  EXPECT_STREQ(dec, "secret");
  EXPECT_FALSE(m->encrypt("secret", enc, 32));  // no room for 32 characters and the zero
}

// Method 2 moves each character up by one and back again: a becomes b, b becomes c, and z becomes
// the opening brace that follows it in ASCII. The length stays the same, so a buffer of 4 takes
// three characters and the zero.
TEST_F(CryptMethodTest, PlusMinusOne) {
  const CryptMethod *m = GetCryptMethod(2);
  ASSERT_NE(m, nullptr);
  char enc[8], dec[8];
  ASSERT_TRUE(m->encrypt("abz", enc, sizeof enc));
  EXPECT_STREQ(enc, "bc{");
  ASSERT_TRUE(m->decrypt(enc, dec, sizeof dec));
  EXPECT_STREQ(dec, "abz");
  EXPECT_TRUE(m->encrypt("abc", enc, 4));
  EXPECT_FALSE(m->encrypt("abcd", enc, 4));
  EXPECT_FALSE(m->decrypt("abcd", dec, 4));
}

TEST_F(CryptMethodTest, BlockCipherToHexRoundTrip) {
  // The method may take its key from this variable. Without it the round trip does not depend on
  // the environment of the run.
  unsetenv("NTV_CRYPT3_KEY");
  const CryptMethod *m = GetCryptMethod(3);
  ASSERT_NE(m, nullptr);
  char enc[128], dec[128];
  ASSERT_TRUE(m->encrypt("user", enc, sizeof enc));
  ASSERT_EQ(strlen(enc), 32u);
  // The result is upper-case hex. Four characters of input give 32 digits, that is 16 bytes, and
  // 20 characters give 64 digits, that is 32 bytes.
  for (const char *p = enc; *p; p++) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(*p)) && !islower(*p)) << enc;
  ASSERT_TRUE(m->decrypt(enc, dec, sizeof dec));
  EXPECT_STREQ(dec, "user");
  std::string longer(20, 'p');  // two blocks: 64 digits
  ASSERT_TRUE(m->encrypt(longer.c_str(), enc, sizeof enc));
  EXPECT_EQ(strlen(enc), 64u);
  ASSERT_TRUE(m->decrypt(enc, dec, sizeof dec));
  EXPECT_EQ(std::string(dec), longer);
  EXPECT_FALSE(m->encrypt(longer.c_str(), enc, 64));  // 64 digits and no room for the zero
  // The 20 characters need 21 bytes with the zero, so 16 are refused. The next call is refused
  // because its text is not made of hex digits.
  EXPECT_FALSE(m->decrypt(enc, dec, 16));
  EXPECT_FALSE(m->decrypt("XYZ", dec, sizeof dec));
}

// The numbers 1 to 3 name methods. The numbers on either side of them give a null pointer, which
// callers have to check.
TEST_F(CryptMethodTest, UnknownMethodIsLogged) {
  EXPECT_EQ(GetCryptMethod(4), nullptr);
  EXPECT_TRUE(LoggedHas("Unknown crypt-method 4")) << Logged();
  EXPECT_EQ(GetCryptMethod(0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Daemon port

using DaemonPortTest = LoginTest;

TEST_F(DaemonPortTest, DefaultsSettingAndGivenPort) {
  // An entry in the host's service database would take the place of the built-in defaults checked
  // here, so the test is skipped on such a host.
  if (sock_getservbyname("VeskLogin") || sock_getservbyname("VeskASM"))
    GTEST_SKIP() << "this host has a VeskLogin/VeskASM service entry";
  EXPECT_EQ(GetDaemonPort(0, DAEMON_LOGIN), 7150);
  EXPECT_EQ(GetDaemonPort(0, DAEMON_SSPI), 7150);
  // A negative port counts as not given, just like 0.
  EXPECT_EQ(GetDaemonPort(-1, DAEMON_ASM), 7250);
  // Kinds other than the named daemons, here 0, 1 and 5, get 512, the usual port of the exec
  // service.
  EXPECT_EQ(GetDaemonPort(0, 0), 512);
  EXPECT_EQ(GetDaemonPort(0, 1), 512);
  EXPECT_EQ(GetDaemonPort(0, 5), 512);
  EXPECT_EQ(GetDaemonPort(4711, DAEMON_LOGIN), 4711);

  setenv(AL_LOGIN_PORT_ENV, "7777", 1);
  EXPECT_EQ(GetDaemonPort(0, DAEMON_LOGIN), 7777);
  EXPECT_EQ(GetDaemonPort(0, DAEMON_SSPI), 7777);
  EXPECT_EQ(GetDaemonPort(0, DAEMON_ASM), 7250);  // the daemon's configuration is not asked for kind 4
  // A port given by the caller wins over the setting.
  EXPECT_EQ(GetDaemonPort(4711, DAEMON_LOGIN), 4711);

  // Values that are not a whole port number count as no setting: empty, zero, negative, with
  // trailing characters, or above 65535. Each falls back to the default instead of failing.
  for (const char *bad : {"", "0", "-5", "77x", "70000"}) {
    setenv(AL_LOGIN_PORT_ENV, bad, 1);
    EXPECT_EQ(GetDaemonPort(0, DAEMON_LOGIN), 7150) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// rexec

using RexecTest = LoginTest;

TEST_F(RexecTest, SuccessGivesTheCommandsSocket) {
  std::vector<std::string> got;
  Peer peer([&](int c) {
    std::string t;
    // The request is four zero-terminated texts: the port for a separate error stream, empty when
    // none is wanted, then user, password and command.
    for (int i = 0; i < 4 && ReadText(c, &t); i++) got.push_back(t);
    // A single zero byte tells the client that the command has started. From then on the socket
    // carries the command's own input and output.
    WriteAll(c, std::string(1, '\0'));
    std::string line;
    if (ReadLine(c, &line)) WriteAll(c, "echo " + line + "\n");
  });
  // rexec takes the port in network byte order, hence the htons. vesklogin and sspilogin below
  // take it as a plain number.
  int s = rexec(htons(uint16_t(peer.port())), "127.0.0.1", "alice", "pw1", "ipc_boot -x");
  ASSERT_GE(s, 0) << Logged();
  ASSERT_TRUE(WriteAll(s, "hi\n"));
  std::string line;
  ASSERT_TRUE(ReadLine(s, &line));
  EXPECT_EQ(line, "echo hi");
  close(s);
  peer.Join();
  EXPECT_EQ(got, (std::vector<std::string>{"", "alice", "pw1", "ipc_boot -x"}));
}

TEST_F(RexecTest, ErrorByteAndLineAreLogged) {
  Peer peer([](int c) {
    std::string t;
    for (int i = 0; i < 4 && ReadText(c, &t); i++) {
    }
    // A first byte of 1 announces an error line. It ends at the newline, so "rest" must not reach
    // the log. The octal escape takes at most three digits and therefore stops before the P.
    WriteAll(c, "\001Permission denied.\nrest");
  });
  EXPECT_EQ(rexec(htons(uint16_t(peer.port())), "127.0.0.1", "alice", "Pw-Secret-77", "ipc_boot"), -1);
  peer.Join();
  EXPECT_TRUE(LoggedHas("Permission denied.")) << Logged();
  EXPECT_FALSE(LoggedHas("rest"));
  EXPECT_FALSE(LoggedHas("Pw-Secret-77"));
}

// The peer reads the whole request and closes without a reply. The client must report the failed
// receive rather than take the silence for success; the error number is left open in the check.
TEST_F(RexecTest, NoReplyIsLogged) {
  Peer peer([](int c) {
    std::string t;
    for (int i = 0; i < 4 && ReadText(c, &t); i++) {
    }
  });
  EXPECT_EQ(rexec(htons(uint16_t(peer.port())), "127.0.0.1", "alice", "pw", "ipc_boot"), -1);
  EXPECT_TRUE(LoggedHas("recv() failed: error ")) << Logged();
}

TEST_F(RexecTest, NobodyListening) {
  EXPECT_EQ(rexec(htons(uint16_t(FreePort())), "127.0.0.1", "alice", "pw", "ipc_boot"), -1);
}

// ---------------------------------------------------------------------------------------------
// Login daemon

struct LoginRequest {
  // The tag has 10 characters because the terminating zero is sent with the nine letters.
  std::string tag;
  uint16_t version = 0, length = 0, crypt = 0, action = 0;
  std::string user, password, command, release;  // user and password as decrypted by method 1
  std::string enc_user, enc_password;
  bool whole = false;  // the length field covered exactly the fields that follow it
};

// Plays the daemon's part in reading a request: a head of 14 bytes (tag, version, length), then as
// many bytes as the length says, which are split into fields. It returns false when a field would
// run past the body or cannot be decrypted.
bool ReadLoginRequest(int c, LoginRequest *r) {
  char tag[10];
  if (!ReadAll(c, tag, 10) || !ReadU16(c, &r->version) || !ReadU16(c, &r->length)) return false;
  r->tag.assign(tag, 10);
  std::string body(r->length, '\0');
  if (!ReadAll(c, body.data(), body.size())) return false;
  size_t pos = 0;
  auto u16 = [&](uint16_t *v) {
    if (pos + 2 > body.size()) return false;
    *v = uint16_t(uint8_t(body[pos]) << 8 | uint8_t(body[pos + 1]));
    pos += 2;
    return true;
  };
  auto text = [&](std::string *t) {
    // The search covers the body alone, so a text without its zero is refused and pos moves just
    // past the zero of a good one.
    size_t z = body.find('\0', pos);
    if (z == std::string::npos) return false;
    *t = body.substr(pos, z - pos);
    pos = z + 1;
    return true;
  };
  // The fields have to be read in wire order, since each call advances pos: method, user,
  // password, action, command, release. The first failure stops the chain.
  if (!u16(&r->crypt) || !text(&r->enc_user) || !text(&r->enc_password) || !u16(&r->action) ||
      !text(&r->command) || !text(&r->release))
    return false;
  // Bytes left over mean that the client announced a longer request than its fields fill.
  r->whole = pos == body.size();
  // Decrypts with the method the request itself names, taken from the same table the client uses,
  // so the tests can compare user and password in plain text.
  const CryptMethod *m = GetCryptMethod(r->crypt);
  char plain[64];
  if (!m || !m->decrypt(r->enc_user.c_str(), plain, sizeof plain)) return false;
  r->user = plain;
  if (!m->decrypt(r->enc_password.c_str(), plain, sizeof plain)) return false;
  r->password = plain;
  return true;
}

// Builds a response block. Its length counts the 2 bytes of status, the message and its zero:
// "started" has 7 characters and gives 10.
std::string Response(uint16_t status, const std::string &message, uint16_t version = 1) {
  return U16(version) + U16(unsigned(message.size()) + 3) + U16(status) + Text(message);
}

using VeskLoginTest = LoginTest;

TEST_F(VeskLoginTest, RequestBlockForATableOfUsers) {
  struct Case {
    // The cases cover empty texts, spaces, percent signs that must not be taken for a format, and
    // a password of 29 characters, close to the 31 that method 1 accepts.
    const char *user, *password;
  } cases[] = {{"alice", "pw"}, {"", ""}, {"administrator", "S3cr3t!#%d%s"}, {"bob smith", "a b c"},
               {"u", "twenty-nine-characters-long.."}};
  for (const Case &k : cases) {
    LoginRequest req;
    bool parsed = false;
    Peer peer([&](int c) {
      parsed = ReadLoginRequest(c, &req);
      WriteAll(c, Response(0, ""));
    });
    int status = -1;
    char message[LOGIN_MESSAGE_SIZE];
    // With action 0 the call answers whether the login worked and returns 0, not a socket.
    EXPECT_EQ(vesklogin("ipc_boot -s srv", "127.0.0.1", peer.port(), k.user, k.password, 0, &status, message), 0)
        << message;
    peer.Join();
    ASSERT_TRUE(parsed) << k.user;
    EXPECT_EQ(req.tag, std::string("VesKLogin", 10));
    EXPECT_EQ(req.version, 1);
    EXPECT_EQ(req.crypt, 1);
    EXPECT_EQ(req.action, 0);
    EXPECT_EQ(req.enc_user.size(), 32u);
    EXPECT_EQ(req.enc_password.size(), 32u);
    // The 8 stands for the two 16-bit numbers after the length field, method and action, and for
    // the terminating zeros of the four texts.
    EXPECT_EQ(req.length, req.enc_user.size() + req.enc_password.size() + req.command.size() +
                              req.release.size() + 8);
    EXPECT_TRUE(req.whole);
    EXPECT_EQ(req.user, k.user);
    EXPECT_EQ(req.password, k.password);
    EXPECT_EQ(req.command, "ipc_boot -s srv");
    EXPECT_EQ(req.release, al_release_text());
    EXPECT_EQ(status, 0);
  }
  EXPECT_FALSE(LoggedHas("S3cr3t"));
}

TEST_F(VeskLoginTest, ProtocolMismatchSkipsTheAnnouncedBytes) {
  // The block functions directly: after the mismatch the next bytes are those after the skip.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The block claims version 2 and a length of 5, and 5 bytes follow. The number 0x1234 after them
  // shows where reading goes on: it comes out intact only if exactly the announced bytes are
  // skipped.
  ASSERT_TRUE(WriteAll(sv[1], U16(2) + U16(5) + std::string("\1\2\3\4\5", 5) + U16(0x1234)));
  BlConnection conn = Connection(sv[0]);
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  EXPECT_EQ(RecvLoginResponseBlock(&status, message, &conn), -1);
  EXPECT_TRUE(LoggedHas("Protocol mismatch (client: 1, daemon 2)")) << Logged();
  uint16_t next = 0;
  ASSERT_EQ(RecvShort(&conn, &next), 0);
  EXPECT_EQ(next, 0x1234);
  close(sv[0]);
  close(sv[1]);

  // And through vesklogin.
  Peer peer([](int c) {
    LoginRequest req;
    ReadLoginRequest(c, &req);
    WriteAll(c, U16(2) + U16(5) + "abcde");
  });
  EXPECT_EQ(vesklogin("cmd", "127.0.0.1", peer.port(), "alice", "pw", 1, &status, message), -1);
  // The caller gets status 7 and a fixed text, while the two version numbers go to the log.
  EXPECT_EQ(status, 7);
  EXPECT_STREQ(message, "Could not recv response block");
}

// When the daemon refuses, its own status and message reach the caller unchanged, and the password
// stays out of the log.
TEST_F(VeskLoginTest, RefusedLoginKeepsStatusAndMessage) {
  Peer peer([](int c) {
    LoginRequest req;
    ReadLoginRequest(c, &req);
    WriteAll(c, Response(LOGIN_REFUSED, "Logon failure: unknown user name or bad password."));
  });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  EXPECT_EQ(vesklogin("cmd", "127.0.0.1", peer.port(), "alice", "Wrong-Pass-42", 1, &status, message), -1);
  EXPECT_EQ(status, LOGIN_REFUSED);
  EXPECT_STREQ(message, "Logon failure: unknown user name or bad password.");
  EXPECT_FALSE(LoggedHas("Wrong-Pass-42")) << Logged();
}

TEST_F(VeskLoginTest, ActionOneGivesASocketThePeerTalksOver) {
  std::string heard;
  Peer peer([&](int c) {
    LoginRequest req;
    // Without a valid request asking for action 1 the peer leaves at once, and the client's call
    // fails for want of a response.
    if (!ReadLoginRequest(c, &req) || req.action != 1) return;
    WriteAll(c, Response(0, "started"));
    if (ReadLine(c, &heard)) WriteAll(c, "booted " + heard + "\n");
  });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  // With action 1 the connection stays open after the response and is returned. The caller owns
  // the socket and closes it.
  int s = vesklogin("ipc_boot", "127.0.0.1", peer.port(), "alice", "pw", 1, &status, message);
  ASSERT_GT(s, 0) << message;
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(message, "started");
  ASSERT_TRUE(WriteAll(s, "args\n"));
  std::string line;
  ASSERT_TRUE(ReadLine(s, &line));
  EXPECT_EQ(line, "booted args");
  close(s);
}

TEST_F(VeskLoginTest, IllegalActionConnectFailureAndEncryptionFailure) {
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  // Nobody listens on the port, yet the message is about the action: the code is checked before a
  // failed connection could be reported.
  EXPECT_EQ(vesklogin("cmd", "127.0.0.1", FreePort(), "alice", "pw", 2, &status, message), -1);
  EXPECT_STREQ(message, "Illegal action code");
  EXPECT_TRUE(LoggedHas("Illegal action code (2)")) << Logged();

  int port = FreePort();
  EXPECT_EQ(vesklogin("cmd", "127.0.0.1", port, "alice", "pw", 0, &status, message), -1);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(std::string(message), "Could not setup socket connection to port: " + std::to_string(port));

  // The scrambler takes at most 31 characters: the request is not sent.
  const char *long_password = "Much-Too-Long-Password-0123456789";
  // Starts as true so that the check below fails if the script never ran. The script sets it to
  // false when the connection closes without a byte.
  bool got_bytes = true;
  Peer peer([&](int c) {
    char b;
    got_bytes = recv(c, &b, 1, 0) == 1;
  });
  EXPECT_EQ(vesklogin("cmd", "127.0.0.1", peer.port(), "alice", long_password, 0, &status, message), -1);
  peer.Join();
  EXPECT_FALSE(got_bytes);
  EXPECT_EQ(status, 7);
  EXPECT_STREQ(message, "Could not send request block");
  EXPECT_TRUE(LoggedHas("Encryption failure")) << Logged();
  EXPECT_FALSE(LoggedHas("Much-Too-Long"));
}

TEST_F(VeskLoginTest, SettingGivesThePortWhenNoneIsPassed) {
  Peer peer([](int c) {
    LoginRequest req;
    ReadLoginRequest(c, &req);
    WriteAll(c, Response(0, ""));
  });
  // The port is known only after the peer has been made, so the setting follows it. The call
  // passes port 0 and can reach the peer through this setting alone.
  setenv(AL_LOGIN_PORT_ENV, std::to_string(peer.port()).c_str(), 1);
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  EXPECT_EQ(vesklogin("cmd", "127.0.0.1", 0, "alice", "pw", 0, &status, message), 0) << message;
}

// ---------------------------------------------------------------------------------------------
// Security-package login: the daemon side of the exchange

struct SspiMessage {
  std::string package, token;
};

// Reads a client message: the package name as text, a 16-bit length and the token. Client messages
// carry no kind number, unlike the daemon's replies.
bool ReadTokenMessage(int c, SspiMessage *m) {
  uint16_t n;
  if (!ReadText(c, &m->package) || !ReadU16(c, &n)) return false;
  m->token.assign(n, '\0');
  return ReadAll(c, m->token.data(), n);
}

// Builds a daemon reply of kind, length and data. Kind 2 carries a token, kind 1 names another
// package to start again with, and kind 0 ends the exchange. Reply(2, "last") is the numbers 2 and
// 4 followed by the four letters.
std::string Reply(unsigned kind, const std::string &data) { return U16(kind) + U16(unsigned(data.size())) + data; }

// ---------------------------------------------------------------------------------------------
// With the security step replaced

struct FakeStep {
  // Static because the client calls the step through a plain function pointer. SetUp clears the
  // list, so each test sees its own calls in order.
  static std::vector<std::string> calls;  // "package:first" or "package:<input>"
  // The packages whose step succeeds. The others fail at their first call, as if they had no
  // credentials.
  static std::vector<std::string> working;
  static int Step(SspiState *st, const unsigned char *in, int in_len, unsigned char *out, int out_size, int *out_len,
                  int *done, char *message, int message_size) {
    std::string package = sspi_state_package(st);
    // A null input marks the first call for a package, before the daemon has sent anything.
    std::string input = in ? std::string(reinterpret_cast<const char *>(in), size_t(in_len)) : "first";
    calls.push_back(package + ":" + input);
    *done = 0;
    message[0] = '\0';
    bool works = false;
    for (const std::string &w : working) works |= w == package;
    // A package that is not in the list, or the input "bad", gives a failed step: the return value
    // is 0 and the message is filled.
    if (!works || input == "bad") {
      snprintf(message, size_t(message_size), "client: %s", "The logon failed.");
      return 0;
    }
    // The first call gives "T1", "last" gives no token, and other input comes back wrapped, so
    // "final" gives "R(final)". Both "last" and "final" complete the login, but after "final" one
    // more token still has to reach the daemon.
    std::string token = in ? (input == "last" ? "" : "R(" + input + ")") : "T1";
    memcpy(out, token.data(), token.size());
    *out_len = int(token.size());
    *done = in && (input == "last" || input == "final") ? 1 : 0;
    return 1;
  }
};
std::vector<std::string> FakeStep::calls;
std::vector<std::string> FakeStep::working;

class SspiSeamTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    FakeStep::calls.clear();
    FakeStep::working = {"negotiate", "kerberos", "ntlm"};
    // Replaces the security step for the duration of a test. TearDown puts ProcessSecurityContext
    // back, which the GSSAPI tests need.
    sspi_security_step = FakeStep::Step;
  }
  void TearDown() override {
    sspi_security_step = ProcessSecurityContext;
    // Checks after each test that the client has released the states it made, on the failure paths
    // as well.
    EXPECT_EQ(sspi_live_states(), 0);
    LoginTest::TearDown();
  }
};

// A daemon that answers the first token with the given replies (each after reading a token
// message, except that a kind-0/other reply ends it), then reads the command and confirms.
struct ScriptedDaemon {
  // The token messages in the order they arrived. The tag comes once, before the first of them.
  std::vector<SspiMessage> messages;
  std::string tag, command;
  bool got_command = false;
};

TEST_F(SspiSeamTest, FirstTokenNamesTheFirstPackageThatWorks) {
  ScriptedDaemon d;
  Peer peer([&](int c) {
    char tag[9];
    SspiMessage m;
    if (!ReadAll(c, tag, 9) || !ReadTokenMessage(c, &m)) return;
    d.tag.assign(tag, 9);
    d.messages.push_back(m);
    // This reply completes the client's side but leaves it with a token to send. The daemon must
    // therefore see one more token message before the command.
    WriteAll(c, Reply(2, "final"));
    if (!ReadTokenMessage(c, &m)) return;
    d.messages.push_back(m);
    d.got_command = ReadText(c, &d.command);
    // A kind-0 reply without text confirms the start. After it the socket belongs to the caller.
    WriteAll(c, Reply(0, ""));
    std::string line;
    if (ReadLine(c, &line)) WriteAll(c, "ok " + line + "\n");
  });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  int s = sspilogin("ipc_boot -s x", &status, peer.port(), "127.0.0.1", message);
  ASSERT_GE(s, 0) << message;
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(WriteAll(s, "hi\n"));
  std::string line;
  ASSERT_TRUE(ReadLine(s, &line));
  EXPECT_EQ(line, "ok hi");
  close(s);
  peer.Join();
  EXPECT_EQ(d.tag, std::string("VesKSSPI", 9));
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0].package, "negotiate");
  EXPECT_EQ(d.messages[0].token, "T1");
  EXPECT_EQ(d.messages[1].package, "negotiate");
  EXPECT_EQ(d.messages[1].token, "R(final)");
  EXPECT_TRUE(d.got_command);
  EXPECT_EQ(d.command, "ipc_boot -s x");
  EXPECT_EQ(FakeStep::calls, (std::vector<std::string>{"negotiate:first", "negotiate:final"}));
}

TEST_F(SspiSeamTest, OnlyNtlmWorksAfterTheOthersAreTriedAndReleased) {
  // The two packages tried first fail before anything is sent, so the daemon sees a single
  // message, already naming ntlm.
  FakeStep::working = {"ntlm"};
  ScriptedDaemon d;
  Peer peer([&](int c) {
    char tag[9];
    SspiMessage m;
    if (!ReadAll(c, tag, 9) || !ReadTokenMessage(c, &m)) return;
    d.messages.push_back(m);
    WriteAll(c, Reply(2, "last"));  // the client completes without another token
    d.got_command = ReadText(c, &d.command);
    WriteAll(c, Reply(0, ""));
  });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  int s = sspilogin("cmd", &status, peer.port(), "127.0.0.1", message);
  ASSERT_GE(s, 0) << message;
  close(s);
  peer.Join();
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].package, "ntlm");
  EXPECT_TRUE(d.got_command);
  EXPECT_EQ(FakeStep::calls,
            (std::vector<std::string>{"negotiate:first", "kerberos:first", "ntlm:first", "ntlm:last"}));
}

TEST_F(SspiSeamTest, KindOneRestartsWithTheNamedPackageAlone) {
  ScriptedDaemon d;
  Peer peer([&](int c) {
    char tag[9];
    SspiMessage m;
    if (!ReadAll(c, tag, 9) || !ReadTokenMessage(c, &m)) return;
    d.messages.push_back(m);
    // The package name is sent with its zero. The client drops its first state and starts again on
    // the same connection, without sending the tag a second time.
    WriteAll(c, Reply(1, Text("kerberos")));
    if (!ReadTokenMessage(c, &m)) return;
    d.messages.push_back(m);
    WriteAll(c, Reply(2, "last"));
    d.got_command = ReadText(c, &d.command);
    WriteAll(c, Reply(0, ""));
  });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  int s = sspilogin("cmd", &status, peer.port(), "127.0.0.1", message);
  ASSERT_GE(s, 0) << message;
  close(s);
  peer.Join();
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0].package, "negotiate");
  EXPECT_EQ(d.messages[1].package, "kerberos");
  // "T1" is the token of a first step, so the client began a new state instead of feeding the
  // reply to the old one.
  EXPECT_EQ(d.messages[1].token, "T1");
  EXPECT_EQ(FakeStep::calls, (std::vector<std::string>{"negotiate:first", "kerberos:first", "kerberos:last"}));
}

TEST_F(SspiSeamTest, KindOneNamingAPackageThatFails) {
  FakeStep::working = {"negotiate"};
  Peer peer([&](int c) {
    char tag[9];
    SspiMessage m;
    if (!ReadAll(c, tag, 9) || !ReadTokenMessage(c, &m)) return;
    WriteAll(c, Reply(1, Text("ntlm")));
    // Waits for the client. It has no token for the refused package and closes, which ends this
    // read.
    ReadTokenMessage(c, &m);
  });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  EXPECT_EQ(sspilogin("cmd", &status, peer.port(), "127.0.0.1", message), -1);
  EXPECT_EQ(status, 7);
  EXPECT_STREQ(message, "Could not process other security package");
}

TEST_F(SspiSeamTest, NoPackageWorks) {
  FakeStep::working = {};
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  // Status 2 rather than 7, although the port has no listener: the packages are tried before a
  // connection is needed.
  EXPECT_EQ(sspilogin("cmd", &status, FreePort(), "127.0.0.1", message), -1);
  EXPECT_EQ(status, 2);
  EXPECT_STREQ(message, "Could not initialize SSPI");
  EXPECT_EQ(FakeStep::calls, (std::vector<std::string>{"negotiate:first", "kerberos:first", "ntlm:first"}));
}

// Each daemon behaviour after the first token message, with the status and message it gives.
TEST_F(SspiSeamTest, FailurePaths) {
  struct Case {
    std::string reply;  // sent after the first token message ("close": nothing)
    int status;
    std::string message;
  } cases[] = {
      {Reply(0, Text("Access denied for this user")), 2, "Access denied for this user"},
      {Reply(5, "xx"), 7, "Unknown reply from server"},
      {"close", 7, "Server does not respond"},
      {Reply(0, ""), 2, ""},
      {Reply(2, "bad"), 2, "client: The logon failed."},
  };
  for (const Case &k : cases) {
    Peer peer([&](int c) {
      char tag[9];
      SspiMessage m;
      if (!ReadAll(c, tag, 9) || !ReadTokenMessage(c, &m)) return;
      // A reply that ends in "close" sends the bytes before that word and then drops the
      // connection. In the bare "close" there are none, so the client meets a connection that ends
      // without a reply.
      if (k.reply.size() >= 5 && k.reply.compare(k.reply.size() - 5, 5, "close") == 0) {
        WriteAll(c, k.reply.substr(0, k.reply.size() - 5));
        shutdown(c, SHUT_RDWR);
        return;
      }
      WriteAll(c, k.reply);
      char b;
      // Keeps the connection open until the client closes it, so the client's result comes from
      // the reply and not from a connection that broke early.
      while (recv(c, &b, 1, 0) == 1) {
      }
    });
    int status = -1;
    // Starts with other text, so the case with an empty reply shows that the client writes an
    // empty message rather than leaving the buffer alone.
    char message[LOGIN_MESSAGE_SIZE] = "junk";
    EXPECT_EQ(sspilogin("cmd", &status, peer.port(), "127.0.0.1", message), -1) << k.message;
    EXPECT_EQ(status, k.status) << k.message;
    EXPECT_EQ(std::string(message), k.message);
  }
}

TEST_F(SspiSeamTest, InitialCommunicationAndConfirmation) {
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  // Here the packages work and the connection fails, which gives status 7, unlike NoPackageWorks.
  EXPECT_EQ(sspilogin("cmd", &status, FreePort(), "127.0.0.1", message), -1);
  EXPECT_EQ(status, 7);
  EXPECT_STREQ(message, "Initial communication failed");

  // Both runs get as far as the command. A kind-0 reply with text then means that the command
  // failed and gives status 7 with that text; a connection closed without an answer gives status 2
  // and the client's own text.
  for (bool answer : {true, false}) {
    Peer peer([&](int c) {
      char tag[9];
      SspiMessage m;
      std::string command;
      if (!ReadAll(c, tag, 9) || !ReadTokenMessage(c, &m)) return;
      WriteAll(c, Reply(2, "last"));
      if (!ReadText(c, &command)) return;
      if (answer) WriteAll(c, Reply(0, Text("ipc_boot not found")));
    });
    EXPECT_EQ(sspilogin("cmd", &status, peer.port(), "127.0.0.1", message), -1);
    if (answer) {
      EXPECT_EQ(status, 7);
      EXPECT_STREQ(message, "ipc_boot not found");
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_STREQ(message, "Server did not confirm proper initialization");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// With GSSAPI: SPNEGO and NTLMSSP of gss-ntlmssp, credentials from an NTLM_USER_FILE

gss_OID_desc kSpnego = {6, const_cast<char *>("\x2b\x06\x01\x05\x05\x02")};
// The number is the count of encoded bytes. The const_cast is needed because the GSSAPI structure
// holds a pointer to non-const data, although the bytes are never written here.
gss_OID_desc kNtlm = {10, const_cast<char *>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// The daemon: accepts the client's tokens with gss_accept_sec_context for the package the
// client names; optionally first sends a kind-1 reply naming another package.
struct GssDaemon {
  std::vector<std::string> packages;  // of every token message
  std::string command, client_name, error;
  bool complete = false;

  // Accepts one login on connection c. redirect, if not null, names the package to ask for after
  // the first token; corrupt spoils the tokens sent back. The results stay in the members, which a
  // test reads after joining the peer.
  void Run(int c, const char *redirect, bool corrupt) {
    char tag[9];
    SspiMessage m;
    if (!ReadAll(c, tag, 9) || !ReadTokenMessage(c, &m)) return;
    packages.push_back(m.package);
    // The first token is dropped. The message read here replaces it and supplies both the
    // mechanism and the input of the first round.
    if (redirect) {
      WriteAll(c, Reply(1, Text(redirect)));
      if (!ReadTokenMessage(c, &m)) return;
      packages.push_back(m.package);
    }
    gss_OID mech = m.package == "ntlm" ? &kNtlm : &kSpnego;
    // The acceptor's credentials cover the one mechanism the client named, so a token of another
    // kind is not accepted.
    gss_OID_set_desc mechs = {1, mech};
    OM_uint32 minor;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    if (GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &cred, nullptr,
                                   nullptr))) {
      error = "acceptor credentials";
      // Tells the client with a kind-0 text, so its call ends with an error instead of waiting for
      // a token.
      WriteAll(c, Reply(0, Text(error)));
      return;
    }
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    // The context handle carries the state from round to round and is created by the first call.
    // The limit ends an exchange that never completes.
    for (int round = 0; round < 8; round++) {
      gss_buffer_desc in = {m.token.size(), m.token.data()}, out = GSS_C_EMPTY_BUFFER;
      gss_name_t src = GSS_C_NO_NAME;
      OM_uint32 major = gss_accept_sec_context(&minor, &ctx, cred, &in, GSS_C_NO_CHANNEL_BINDINGS, &src, nullptr,
                                               &out, nullptr, nullptr, nullptr);
      if (GSS_ERROR(major)) {
        error = "accept failed";
        WriteAll(c, Reply(0, Text(error)));
        break;
      }
      std::string token(static_cast<char *>(out.value), out.length);
      gss_release_buffer(&minor, &out);
      // Keeps the length and replaces the content, so the framing still holds and the error shows
      // up in the client's security step.
      if (corrupt && !token.empty()) token.assign(token.size(), 'Z');
      // Sent before completion is looked at, because the round that completes the daemon's side
      // can still produce a token the client needs.
      if (!token.empty()) WriteAll(c, Reply(2, token));
      if (major == GSS_S_COMPLETE) {
        complete = true;
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        if (src != GSS_C_NO_NAME && !GSS_ERROR(gss_display_name(&minor, src, &name, nullptr))) {
          client_name.assign(static_cast<char *>(name.value), name.length);
          gss_release_buffer(&minor, &name);
        }
        gss_release_name(&minor, &src);
        // The command is taken only after the context is complete, and confirmed with an empty
        // kind-0 reply.
        if (ReadText(c, &command)) {
          WriteAll(c, Reply(0, ""));
          std::string line;
          if (ReadLine(c, &line)) WriteAll(c, "gss " + line + "\n");
        }
        break;
      }
      // The next token goes into m and becomes the input of the following round.
      if (!ReadTokenMessage(c, &m)) break;
      packages.push_back(m.package);
    }
    // The ways out of the loop meet here, so context and credentials are released after success,
    // failure and a lost connection alike.
    gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    gss_release_cred(&minor, &cred);
  }
};

// Asks GSSAPI which mechanisms it offers. The set belongs to the caller and is released before the
// answer is returned.
bool NtlmMechanismInstalled() {
  OM_uint32 minor;
  gss_OID_set mechs = GSS_C_NO_OID_SET;
  int present = 0;
  if (GSS_ERROR(gss_indicate_mechs(&minor, &mechs))) return false;
  gss_test_oid_set_member(&minor, &kNtlm, mechs, &present);
  gss_release_oid_set(&minor, &mechs);
  return present != 0;
}

class SspiGssTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // A skip here also leaves the rest of SetUp undone, while TearDown still runs. What TearDown
    // does must therefore not depend on the lines below.
    if (!NtlmMechanismInstalled()) GTEST_SKIP() << "gss-ntlmssp is not installed";
    setenv("KRB5CCNAME", dir_.file("no-ccache").c_str(), 1);  // Kerberos has no credentials here
    setenv("KRB5_CONFIG", dir_.file("no-krb5.conf").c_str(), 1);
    // One line of domain, user and password. The file takes effect only when a test points
    // NTLM_USER_FILE at it, so that the first test can run without credentials.
    users_ = dir_.file("ntlm_users");
    ntv_test::WriteFile(users_, "TESTDOM:alice:Ntlm-Pass-93\n");
  }
  void TearDown() override {
    unsetenv("NTLM_USER_FILE");
    EXPECT_EQ(sspi_live_states(), 0);
    LoginTest::TearDown();
  }
  std::string users_;
};

TEST_F(SspiGssTest, NoMechanismCouldBeInitialized) {
  // An inherited user file would supply credentials and let a package start.
  unsetenv("NTLM_USER_FILE");
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  EXPECT_EQ(sspilogin("cmd", &status, FreePort(), "127.0.0.1", message), -1);
  EXPECT_EQ(status, 2);
  EXPECT_STREQ(message, "Could not initialize SSPI");
}

TEST_F(SspiGssTest, NegotiateWithNtlmCredentialsLogsOn) {
  setenv("NTLM_USER_FILE", users_.c_str(), 1);
  GssDaemon d;
  Peer peer([&](int c) { d.Run(c, nullptr, false); });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  int s = sspilogin("ipc_boot -s gss", &status, peer.port(), "127.0.0.1", message);
  ASSERT_GE(s, 0) << message << " / " << d.error;
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(WriteAll(s, "x\n"));
  std::string line;
  ASSERT_TRUE(ReadLine(s, &line));
  EXPECT_EQ(line, "gss x");
  close(s);
  peer.Join();
  ASSERT_FALSE(d.packages.empty());
  // The name in the messages stays "negotiate" throughout, even though NTLM credentials are used
  // inside it.
  for (const std::string &p : d.packages) EXPECT_EQ(p, "negotiate");
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.command, "ipc_boot -s gss");
  // Searches for the user within the name, because the mechanism decides how the domain is written
  // with it.
  EXPECT_NE(d.client_name.find("alice"), std::string::npos) << d.client_name;
  EXPECT_FALSE(LoggedHas("Ntlm-Pass-93"));
}

TEST_F(SspiGssTest, KindOneRestartsWithNtlmAlone) {
  setenv("NTLM_USER_FILE", users_.c_str(), 1);
  GssDaemon d;
  Peer peer([&](int c) { d.Run(c, "ntlm", false); });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  int s = sspilogin("cmd", &status, peer.port(), "127.0.0.1", message);
  ASSERT_GE(s, 0) << message << " / " << d.error;
  close(s);
  peer.Join();
  // One message for negotiate and at least two for ntlm, whose client sends an opening token and
  // then the answer to the daemon's challenge.
  ASSERT_GE(d.packages.size(), 3u);
  EXPECT_EQ(d.packages[0], "negotiate");
  for (size_t i = 1; i < d.packages.size(); i++) EXPECT_EQ(d.packages[i], "ntlm");
  EXPECT_TRUE(d.complete);
  EXPECT_NE(d.client_name.find("alice"), std::string::npos) << d.client_name;
}

TEST_F(SspiGssTest, ACorruptDaemonTokenFailsTheStep) {
  setenv("NTLM_USER_FILE", users_.c_str(), 1);
  GssDaemon d;
  Peer peer([&](int c) { d.Run(c, nullptr, true); });
  int status = -1;
  char message[LOGIN_MESSAGE_SIZE];
  EXPECT_EQ(sspilogin("cmd", &status, peer.port(), "127.0.0.1", message), -1);
  peer.Join();
  EXPECT_EQ(status, 2);
  // A result of 0 means the message begins with "client: ", the mark of an error found on the
  // client's side rather than reported by the daemon.
  EXPECT_EQ(std::string(message).rfind("client: ", 0), 0u) << message;
  // The wording after the mark comes from the security library, so it is recorded with the test
  // result, and the check asks only that it is not empty and also stands in the log.
  RecordProperty("step_message", message);
  EXPECT_GT(strlen(message), strlen("client: "));
  EXPECT_TRUE(LoggedHas(std::string(message).substr(strlen("client: ")))) << Logged();
}

}  // namespace

namespace {

// GSSAPI statuses with a meaning of the client's own status texts get those texts.
TEST(SspiStatusText, GssapiStatusesGetTheClientsTexts) {
  struct {
    // The Kerberos codes in the table are negative numbers, while GSSAPI's minor status is
    // unsigned. The casts give the value that arrives as a minor status.
    OM_uint32 major, minor;
    const char *want;  // null: GSSAPI's own wording
  } cases[] = {
      {GSS_S_BAD_MECH, 0, "The requested security package does not exist"},
      {GSS_S_BAD_NAME, 0, "The target was not recognized."},
      {GSS_S_CREDENTIALS_EXPIRED, 0, "The credentials supplied to the package were not recognized"},
      {GSS_S_UNAUTHORIZED, 0, "The logon failed."},
      {GSS_S_DEFECTIVE_TOKEN | GSS_S_UNSEQ_TOKEN, 0, "The token supplied to the function is invalid"},
      {GSS_S_FAILURE | GSS_S_OLD_TOKEN, 0, "The message supplied for verification is out of sequence"},
      {GSS_S_FAILURE, OM_uint32(KRB5KRB_AP_ERR_SKEW), "The clocks on the client and server machines are skewed."},
      {GSS_S_FAILURE, OM_uint32(KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN), "The target was not recognized."},
      {GSS_S_FAILURE, OM_uint32(KRB5KRB_AP_ERR_MODIFIED), "The target principal name is incorrect."},
      {GSS_S_FAILURE, OM_uint32(KRB5KDC_ERR_PREAUTH_FAILED), "The logon failed."},
      {GSS_S_FAILURE, OM_uint32(KRB5_FCC_NOFILE), "No credentials are available in the security package."},
      {GSS_S_FAILURE, OM_uint32(KRB5KDC_ERR_ETYPE_NOSUPP),
       "The client and server cannot communicate, because they do not possess a common algorithm."},
      {GSS_S_FAILURE, OM_uint32(KRB5_KDC_UNREACH),
       "No authority could be contacted for authentication. The domain name of the authenticating party could be "
       "wrong, the domain could be unreachable, or there might have been a trust relationship failure."},
      {GSS_S_FAILURE, 12345, nullptr},
      {GSS_S_BAD_STATUS, 0, nullptr},
  };
  for (auto &c : cases) {
    // A major status with a text of its own decides alone. For GSS_S_FAILURE the old-token bit or
    // the Kerberos minor code decides, and for an unknown minor such as 12345 the result is null.
    // In the combined case the defective-token error wins over the out-of-sequence bit.
    const char *got = sspi_status_text(c.major, c.minor);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.major << " " << c.minor;
    } else {
      EXPECT_STREQ(got, c.want) << c.major << " " << c.minor;
    }
  }
}

}  // namespace
