// Peers of the network built-ins' tests, on 127.0.0.1, started by a test and ended with it: a
// free loopback port, a wait until a peer listens, a peer program; vsftpd with a throw-away root,
// the scripted FTP server (tests/ftp_peer.py on pyftpdlib), a throw-away slapd, the scripted
// application service manager (tests/asm_peer.py). A peer that cannot start says so through up().
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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

// A shell command's exit code (-1 when it did not exit), its standard output in *out.
inline int Command(const std::string &cmd, std::string *out) {
  FILE *p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// vsftpd on a free port, anonymous users writing below "pub" of a root of its own in `dir`.
class Vsftpd {
 public:
  explicit Vsftpd(const std::string &dir) : root_(dir + "/root"), port_(FreePort()) {
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/pub").c_str(), 0777);
    chmod((root_ + "/pub").c_str(), 0777);
    std::string conf = dir + "/vsftpd.conf";
    std::ofstream(conf) << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_
                        << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
                           "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
                           "anon_root="
                        << root_
                        << "\nno_anon_password=YES\nanon_umask=022\nseccomp_sandbox=NO\nisolate=NO\n"
                           "isolate_network=NO\nsecure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\n";
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"/usr/sbin/vsftpd", conf});
    up_ = Listening(port_, 60);
  }
  bool up() const { return up_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string file(const std::string &name) const { return root_ + "/pub/" + name; }

 private:
  std::string root_;
  int port_;
  bool up_ = false;
  std::unique_ptr<Peer> peer_;
};

// The scripted FTP server: user "user", password "secret", root `dir`/`kind`; every command line
// it reads goes into its journal.
class ScriptedFtp {
 public:
  ScriptedFtp(const std::string &dir, const std::string &kind) : root_(dir + "/" + kind), journal_(root_ + ".journal") {
    mkdir(root_.c_str(), 0755);
    std::string script = std::string(NTV_SOURCE_DIR) + "/tests/ftp_peer.py";
    // Debian's interpreter, which has pyftpdlib.
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"/usr/bin/python3", script, root_, journal_, kind}, &port_);
  }
  bool up() const { return port_ > 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string file(const std::string &name) const { return root_ + "/" + name; }
  std::string journal() const { return FileText(journal_); }

 private:
  std::string root_, journal_;
  int port_ = 0;
  std::unique_ptr<Peer> peer_;
};

// A throw-away slapd in `dir` for the suffix, its administrator's password "secret", with the
// core, cosine and inetOrgPerson schemas and the test's own schema lines.
class Slapd {
 public:
  Slapd(const std::string &dir, const std::string &suffix, const std::string &admin, const std::string &schema)
      : dir_(dir), admin_(admin), port_(FreePort()) {
    mkdir((dir + "/db").c_str(), 0700);
    std::ofstream(dir + "/slapd.conf")
        << "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/inetorgperson.schema\n"
        << schema << "pidfile " << dir << "/slapd.pid\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\ndatabase mdb\n"
        << "suffix \"" << suffix << "\"\nrootdn \"" << admin << "\"\nrootpw secret\ndirectory " << dir
        << "/db\nmaxsize 10485760\n";
    peer_ = std::make_unique<Peer>(std::vector<std::string>{
        "/usr/sbin/slapd", "-f", dir + "/slapd.conf", "-h", "ldap://127.0.0.1:" + std::to_string(port_) + "/", "-d", "0"});
    up_ = Listening(port_, 60);
  }
  bool up() const { return up_; }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string uri() const { return "ldap://" + server(); }
  // ldapadd of an LDIF text: its exit code.
  int Add(const std::string &ldif) const {
    std::ofstream(dir_ + "/add.ldif") << ldif;
    return Command("ldapadd -x -H " + uri() + " -D " + admin_ + " -w secret -f " + dir_ + "/add.ldif >/dev/null", nullptr);
  }
  // ldapsearch's LDIF below the base (its further arguments: scope, filter, attributes).
  std::string Search(const std::string &base, const std::string &more = "") const {
    std::string out;
    Command("ldapsearch -x -LLL -o ldif-wrap=no -H " + uri() + " -b '" + base + "' " + more + " 2>&1", &out);
    return out;
  }

 private:
  std::string dir_, admin_;
  int port_;
  bool up_ = false;
  std::unique_ptr<Peer> peer_;
};

// The scripted service manager: every response is the hex of the answer file (Answer), every
// request goes into the journal as hex (Requests).
class AsmPeer {
 public:
  explicit AsmPeer(const std::string &dir) : answer_(dir + "/answer"), journal_(dir + "/journal") {
    Answer("0003" "00000004" "0000" "0000");
    std::string script = std::string(NTV_SOURCE_DIR) + "/tests/asm_peer.py";
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"python3", script, answer_, journal_}, &port_);
  }
  int port() const { return port_; }
  void Answer(const std::string &hex) const { std::ofstream(answer_) << hex << "\n"; }
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::istringstream in(FileText(journal_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string answer_, journal_;
  int port_ = 0;
  std::unique_ptr<Peer> peer_;
};

}  // namespace net_peers
