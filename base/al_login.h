// Remote execution and login clients: the BSD rexec protocol, the login daemon's request and
// response blocks, and the security-package login (GSSAPI here) over the same daemon port; the
// framing of the daemon protocols and the table of crypt methods.
#pragma once
#include <cstdint>

// The client side of one daemon connection.
struct BlConnection {
  int32_t socket;
  unsigned char buffer[512];  // received and not yet consumed
  unsigned char *rptr;        // the unread bytes are count bytes at rptr
  int32_t count;
  int32_t timeout;            // seconds; 0 or less: plain send and recv
};

using CryptFn = bool (*)(const char *input, char *output, int output_size);

struct CryptMethod {
  int number;  // 0 ends the table
  CryptFn encrypt;
  CryptFn decrypt;
};

// Daemon kinds of GetDaemonPort.
enum : int { DAEMON_LOGIN = 2, DAEMON_SSPI = 3, DAEMON_ASM = 4 };

// The setting that stands in for the login daemon's configuration library (rexeccfg.dll and its
// GetDaemonPortFromRegistry): the environment variable NTV_LOGIN_DAEMON_PORT (through al_getenv0),
// a decimal port, used by GetDaemonPort for every kind but DAEMON_ASM.
inline constexpr const char *AL_LOGIN_PORT_ENV = "NTV_LOGIN_DAEMON_PORT";

// Login response status of a refused login.
inline constexpr int LOGIN_REFUSED = 3;
inline constexpr int LOGIN_MESSAGE_SIZE = 256;

// A connected socket whose other end is the command's standard input and output, or -1.
// port is in network byte order.
int rexec(uint16_t port_net, const char *host, const char *user, const char *password, const char *command);
// Action 1: the connected socket of the running command; action 0: 0 after a successful check;
// -1 on failure with status and message (LOGIN_MESSAGE_SIZE bytes) filled in.
int vesklogin(const char *boot_command, const char *host, int port, const char *user, const char *password,
              int action, int *status, char *message);
// The connected socket, or -1 with status and message (LOGIN_MESSAGE_SIZE bytes).
int sspilogin(const char *boot_command, int *status, int port, const char *host, char *message);

int SendLoginRequestBlock(const char *user, const char *password, int action, const char *command,
                          BlConnection *conn);
int RecvLoginResponseBlock(int *status, char *message, BlConnection *conn);

// The port for a daemon of a kind: a positive port given by the caller, the daemon's
// configuration, the services database, or the built-in default.
int GetDaemonPort(int port, int kind);
const CryptMethod *GetCryptMethod(int number);

// Framing over a BlConnection: 0 or -1.
int SendBytes(BlConnection *conn, const void *buf, int size);
int RecvBytes(BlConnection *conn, void *buf, int size);
int SkipBytes(BlConnection *conn, int size);
int SendString(BlConnection *conn, const char *text);
int RecvString(BlConnection *conn, char *buf, int size);
int SendShort(BlConnection *conn, uint16_t value);
int RecvShort(BlConnection *conn, uint16_t *value);
int SendLong(BlConnection *conn, uint32_t value);
int RecvLong(BlConnection *conn, uint32_t *value);
