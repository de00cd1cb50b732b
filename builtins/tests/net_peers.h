// Peers of the network built-ins' tests: a free loopback port, a wait until a peer listens, and
// a peer program started for a test and ended with it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace net_peers {

// A port nobody listens on now (the kernel's choice of a free one, given back).
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// True once something accepts connections on the loopback port (a peer that has started).
inline bool Listening(int port, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (up) return true;
    usleep(100000);
  }
  return false;
}

// A peer program started for a test and ended with it.
class Peer {
 public:
  // With `port_out` the peer's first line of output is read as its port (60 s at most).
  explicit Peer(const std::vector<std::string> &argv, int *port_out = nullptr) {
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (port_out && (pipe(out) != 0 || pipe(in) != 0)) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (port_out) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
      }
      std::vector<char *> args;
      for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (!port_out) return;
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 60000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    *port_out = std::atoi(line.c_str());
  }
  ~Peer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // The peer's exit code once it ends by itself (-1 when it did not exit normally).
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;  // closing it ends a peer that serves until its input ends
};

}  // namespace net_peers
