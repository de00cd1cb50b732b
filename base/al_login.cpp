// The login clients over plain sockets: the daemon port, BSD rexec (module VeskRexec), and the
// login daemon's request and response blocks (module VeskLogin). Passwords are never logged.
#include "base/al_login.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "base/al_login_int.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_socket.h"

namespace {

// The volatile pointer keeps the compiler from dropping the zeroing of a buffer that is not read
// again.
void Wipe(void *p, size_t n) {
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}

// Does nothing for a null message; a longer text is cut to 255 characters and a zero.
void SetMessage(char *message, const char *text) {
  if (message) std::snprintf(message, LOGIN_MESSAGE_SIZE, "%s", text);
}

// The port of the login daemon's configuration (in place of rexeccfg.dll's
// GetDaemonPortFromRegistry): a positive decimal number in the setting, else 0.
int ConfiguredDaemonPort() {
  const char *text = al_getenv0(AL_LOGIN_PORT_ENV);
  if (!text || !*text) return 0;
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  // "7150" gives 7150, while "7150x" fails the end check and "70000" the range; the 0 makes
  // GetDaemonPort go on to its next source.
  if (*end != '\0' || v <= 0 || v > 65535) return 0;
  return int(v);
}

// Sends the text with its terminating zero, which separates the fields of a rexec request. It
// loops because send may take only a part: "abc" is done after 4 bytes.
bool SendText(int sock, const char *text) {
  size_t n = std::strlen(text) + 1;
  const char *p = text;
  while (n > 0) {
    // With MSG_NOSIGNAL a connection closed by the other end gives an error here instead of
    // raising SIGPIPE.
    ssize_t w = send(sock, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// High byte first, the order RecvShort reads: 0x0102 goes out as 01 02.
void AppendU16(std::vector<unsigned char> &out, unsigned v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void AppendText(std::vector<unsigned char> &out, const char *text) {
  out.insert(out.end(), text, text + std::strlen(text) + 1);
}

}  // namespace

int login_connect(const char *host, int port) {
  const char *h = host;
  int sock = SockConnect(&h, nullptr, port, SOCK_OPT_CANONICAL | SOCK_OPT_RETRY, -1);
  // SockConnect may point h at another string, which is freed here; the caller's host is left
  // alone.
  if (h != host) al_free(const_cast<char *>(h));
  return sock;
}

int GetDaemonPort(int port, int kind) {
  if (port > 0) return port;
  // DAEMON_ASM skips the configured port, since that setting belongs to the login daemon; it goes
  // straight to the services database.
  if (kind != DAEMON_ASM) {
    int configured = ConfiguredDaemonPort();
    if (configured > 0) return configured;
  }
  if (const servent *se = sock_getservbyname(kind == DAEMON_ASM ? "VeskASM" : "VeskLogin")) return ntohs(uint16_t(se->s_port));
  if (kind == DAEMON_LOGIN || kind == DAEMON_SSPI) return 7150;
  if (kind == DAEMON_ASM) return 7250;
  return 512;
}

int rexec(uint16_t port_net, const char *host, const char *user, const char *password, const char *command) {
  int sock = login_connect(host, ntohs(port_net));
  if (sock < 0) return -1;
  ssize_t w;
  do {
    // The single byte is the empty literal's terminating zero: an empty first field tells a rexec
    // server that no separate error connection is wanted.
    w = send(sock, "", 1, MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w != 1) {
    Log_mesg("rexec", __LINE__, "VeskRexec", 0, "send() failed: error %d", errno);
    close(sock);
    return -1;
  }
  if (!SendText(sock, user) || !SendText(sock, password) || !SendText(sock, command)) {
    Log_mesg("rexec", __LINE__, "VeskRexec", 0, "send() failed: error %d", errno);
    close(sock);
    return -1;
  }
  unsigned char c;
  ssize_t r;
  do {
    // Only the status byte is read, so what the command writes after it stays in the socket for
    // the caller.
    r = recv(sock, &c, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r != 1) {
    Log_mesg("rexec", __LINE__, "VeskRexec", 0, "recv() failed: error %d", r == 0 ? 0 : errno);
    close(sock);
    return -1;
  }
  if (c == 0) return sock;
  char line[256];
  int n = 0;
  // A nonzero status is followed by an error line, taken up to a newline, the end of the
  // connection or 255 characters, which leaves room for the zero.
  while (n < 255) {
    char ch;
    do {
      r = recv(sock, &ch, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r != 1 || ch == '\n') break;
    line[n++] = ch;
  }
  line[n] = '\0';
  Log_mesg("rexec", __LINE__, "VeskRexec", 0, "%s", line);
  close(sock);
  return -1;
}

int SendLoginRequestBlock(const char *user, const char *password, int action, const char *command,
                          BlConnection *conn) {
  const CryptMethod *method = GetCryptMethod(1);
  char enc_user[2048], enc_password[2048];
  if (!method || !method->encrypt(user, enc_user, sizeof enc_user) ||
      !method->encrypt(password, enc_password, sizeof enc_password)) {
    Wipe(enc_password, sizeof enc_password);
    Log_mesg("SendLoginRequestBlock", __LINE__, "VeskLogin", 0, "Encryption failure");
    return -1;
  }
  const char *release = al_release_text();
  // The 8 covers four terminating zeros and two 16-bit numbers, the one before the user and the
  // action: texts of 10, 10, 2 and 3 bytes give 33. The tag, the version and the length field
  // itself are not counted.
  size_t length = std::strlen(enc_user) + std::strlen(enc_password) + std::strlen(command) + std::strlen(release) + 8;
  if (length > 0xFFFF) {
    Wipe(enc_password, sizeof enc_password);
    Log_mesg("SendLoginRequestBlock", __LINE__, "VeskLogin", 0, "Request block too long (%zu bytes)", length);
    return -1;
  }
  std::vector<unsigned char> block;
  // Tag, version and length take 10 + 2 + 2 = 14 bytes, so the vector never reallocates and leaves
  // no copy of the encrypted password that the Wipe below would miss.
  block.reserve(16 + length);
  static constexpr char kTag[] = "VesKLogin";
  block.insert(block.end(), kTag, kTag + sizeof kTag);
  AppendU16(block, 1);
  AppendU16(block, unsigned(length));
  AppendU16(block, 1);
  AppendText(block, enc_user);
  AppendText(block, enc_password);
  AppendU16(block, unsigned(action));
  AppendText(block, command);
  AppendText(block, release);
  int rc = SendBytes(conn, block.data(), int(block.size()));
  Wipe(block.data(), block.size());
  Wipe(enc_password, sizeof enc_password);
  return rc;
}

int RecvLoginResponseBlock(int *status, char *message, BlConnection *conn) {
  uint16_t version, length, st;
  if (RecvShort(conn, &version) != 0 || RecvShort(conn, &length) != 0) return -1;
  // The length serves only to skip the body of an unknown version; a version 1 body is read field
  // by field.
  if (version != 1) {
    Log_mesg("RecvLoginResponseBlock", __LINE__, "VeskLogin", 0, "Protocol mismatch (client: %d, daemon %d)", 1,
             int(version));
    SkipBytes(conn, length);
    return -1;
  }
  if (RecvShort(conn, &st) != 0) return -1;
  // The status is stored only after the whole text has arrived, so vesklogin sets its own status
  // when this fails.
  if (RecvString(conn, message, LOGIN_MESSAGE_SIZE) != 0) return -1;
  *status = st;
  return 0;
}

// Status 7 marks failures found on this side; otherwise status and message are the daemon's own.
// The socket is closed on every path except a successful action 1, where it passes to the caller.
int vesklogin(const char *boot_command, const char *host, int port, const char *user, const char *password,
              int action, int *status, char *message) {
  SetMessage(message, "");
  if (action != 0 && action != 1) {
    Log_mesg("vesklogin", __LINE__, "VeskLogin", 0, "Illegal action code (%d)", action);
    SetMessage(message, "Illegal action code");
    *status = 7;
    return -1;
  }
  port = GetDaemonPort(port, DAEMON_LOGIN);
  BlConnection conn = {};
  conn.rptr = conn.buffer;
  conn.socket = login_connect(host, port);
  if (conn.socket < 0) {
    char text[LOGIN_MESSAGE_SIZE];
    std::snprintf(text, sizeof text, "Could not setup socket connection to port: %d", port);
    SetMessage(message, text);
    *status = 7;
    return -1;
  }
  if (SendLoginRequestBlock(user, password, action, boot_command, &conn) != 0) {
    SetMessage(message, "Could not send request block");
    *status = 7;
    // SendBytes sets the socket to -1 when a time-out has already closed it, so it must not be
    // closed again.
    if (conn.socket >= 0) close(conn.socket);
    return -1;
  }
  int st = 0;
  char text[LOGIN_MESSAGE_SIZE] = "";
  if (RecvLoginResponseBlock(&st, text, &conn) != 0) {
    SetMessage(message, "Could not recv response block");
    *status = 7;
    if (conn.socket >= 0) close(conn.socket);
    return -1;
  }
  *status = st;
  SetMessage(message, text);
  if (st != 0) {
    close(conn.socket);
    return -1;
  }
  if (action == 1) return conn.socket;
  close(conn.socket);
  return 0;
}
