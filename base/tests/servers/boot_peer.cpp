// A remote host of our own for the remote-boot tests, on loopback: a login daemon or an rexec
// daemon that accepts one connection on an inherited listening socket, reads the login request,
// then acts as ipc_boot: reads "debug" (optional), the count and the arguments (last first),
// writes all it received to a report file, answers "ipc_boot oke" and becomes the server (exec)
// with the connection as its inherited socket and the received flags (with 0x200), so that the
// server answers "server oke" itself.
//
//   boot_peer <vesk|rexec> <listening fd> <report file> <behaviour> <server program>
//
// Behaviours: ok; refuse (the login is refused); badboot (answers "ipc_boot nok"); badserver
// (answers "ipc_boot oke" and "server nok" itself); drop (closes the connection after reading the
// arguments, without an answer). Exit codes: 0 (or the server's), 2 a failure of the peer, 3 the
// client closed the connection before the peer had read all it expected.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/al_scramble.h"

namespace {

int conn = -1;
std::string report;

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "boot_peer: %s\n", what);
  _exit(2);
}

void read_exact(void *buf, size_t n) {
  auto *p = static_cast<unsigned char *>(buf);
  while (n > 0) {
    ssize_t r = recv(conn, p, n, 0);
    if (r <= 0) _exit(3);  // the client closed the connection
    p += r;
    n -= size_t(r);
  }
}

std::string read_text() {
  std::string s;
  for (;;) {
    char c;
    read_exact(&c, 1);
    if (c == 0) return s;
    s += c;
  }
}

uint16_t read_u16() {
  unsigned char b[2];
  read_exact(b, 2);
  return uint16_t(b[0] << 8 | b[1]);
}

void send_all(const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    ssize_t w = send(conn, p, n, MSG_NOSIGNAL);
    if (w <= 0) fail("send failed");
    p += w;
    n -= size_t(w);
  }
}
void send_text(const std::string &s) { send_all(s.c_str(), s.size() + 1); }
void send_u16(uint16_t v) {
  unsigned char b[2] = {uint8_t(v >> 8), uint8_t(v)};
  send_all(b, 2);
}

std::string descrambled(const std::string &s) {
  char out[64];
  if (al_descramble(s.c_str(), out) != 0) return "<not scrambled: " + s + ">";
  return out;
}

void write_report(const char *path) {
  FILE *f = fopen(path, "w");
  if (!f) fail("cannot write the report");
  fputs(report.c_str(), f);
  fclose(f);
}

// Waits for the client to close the connection.
[[noreturn]] void drain() {
  char c;
  while (recv(conn, &c, 1, 0) > 0) {
  }
  _exit(0);
}

// The login request; false when the behaviour refuses it (the refusal is sent).
bool login(const std::string &kind, bool refuse) {
  if (kind == "vesk") {
    char tag[10];
    read_exact(tag, sizeof tag);
    uint16_t version = read_u16(), length = read_u16(), method = read_u16();
    std::string user = read_text(), password = read_text();
    uint16_t action = read_u16();
    std::string command = read_text(), release = read_text();
    report += "tag=" + std::string(tag, strnlen(tag, sizeof tag)) + "\nversion=" + std::to_string(version) +
              "\nlength=" + std::to_string(length) + "\nmethod=" + std::to_string(method) + "\nuser=" +
              descrambled(user) + "\npassword=" + descrambled(password) + "\naction=" + std::to_string(action) +
              "\ncommand=" + command + "\nrelease=" + release + "\n";
    std::string message = refuse ? "Login refused" : "";
    send_u16(1);
    send_u16(uint16_t(message.size() + 3));
    send_u16(refuse ? 3 : 0);
    send_text(message);
    return !refuse;
  }
  std::string err_port = read_text(), user = read_text(), password = read_text(), command = read_text();
  report += "errport=" + err_port + "\nuser=" + user + "\npassword=" + password + "\ncommand=" + command + "\n";
  if (refuse) {
    const char bad[] = "\001Permission denied.\n";
    send_all(bad, sizeof bad - 1);
    return false;
  }
  char ok = 0;
  send_all(&ok, 1);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) fail("usage: boot_peer <vesk|rexec> <listening fd> <report> <behaviour> <server>");
  alarm(60);  // a safety net: nothing of a test lives longer
  std::string kind = argv[1], behaviour = argv[4];
  int listener = atoi(argv[2]);
  conn = accept(listener, nullptr, nullptr);  // inherited by the server (no close-on-exec)
  if (conn < 0) fail("accept failed");
  close(listener);
  if (!login(kind, behaviour == "refuse")) {
    write_report(argv[3]);
    drain();
  }
  std::string first = read_text();
  if (first == "debug") {
    report += "debug\n";
    first = read_text();
  }
  int count = atoi(first.c_str());
  report += "count=" + first + "\n";
  std::vector<std::string> args;  // as received: last first
  for (int i = 0; i < count; ++i) {
    args.push_back(read_text());
    report += "arg=" + args.back() + "\n";
  }
  write_report(argv[3]);
  if (behaviour == "drop") {
    close(conn);
    _exit(0);
  }
  if (behaviour == "badboot") {
    send_text("ipc_boot nok");
    drain();
  }
  send_text("ipc_boot oke");
  if (behaviour == "badserver") {
    send_text("server nok");
    drain();
  }
  // The arguments in their order: name, pid, flags, root, user, remote user, options, descriptor,
  // extra arguments. The server: descriptor, client pid, flags, the socket twice, the extras.
  std::vector<std::string> in_order(args.rbegin(), args.rend());
  if (in_order.size() < 9) fail("too few arguments");
  std::string fd = std::to_string(conn);
  std::vector<std::string> sargs{in_order[8], in_order[1], in_order[2], fd, fd};
  for (size_t i = 9; i < in_order.size(); ++i) sargs.push_back(in_order[i]);
  std::vector<char *> sv;
  for (auto &a : sargs) sv.push_back(a.data());
  sv.push_back(nullptr);
  execv(argv[5], sv.data());
  fail("exec of the server failed");
}
