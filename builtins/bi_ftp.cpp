// The ftp. built-ins: the shell's 25 control connections of ftplib, each process's five
// connection numbers onto them, the built-ins' result codes, chmod through SITE, the command
// exchange of ftp.command, and the transfers (blocks of 8192 bytes; mode '3' translated between
// ISO 8859-1 and code page 1047). Every call waits inside the library, so the shell waits with it;
// a data connection silent for a minute ends its transfer.
#include "builtins/bi_ftp.h"

#include <dirent.h>
#include <ftplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/os/os_library.h"
#include "base/al_scramble.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

#include "builtins/bi_ftp_tables.inc"

namespace {

// ftplib, loaded with the first ftp. built-in that needs it (ftp.init, ftp.connect): few programs
// transfer files, and every library linked with the shell costs each start a little.
struct Ftplib {
  decltype(&::FtpAccess) FtpAccess = nullptr;
  decltype(&::FtpChdir) FtpChdir = nullptr;
  decltype(&::FtpClose) FtpClose = nullptr;
  decltype(&::FtpConnect) FtpConnect = nullptr;
  decltype(&::FtpDelete) FtpDelete = nullptr;
  decltype(&::FtpInit) FtpInit = nullptr;
  decltype(&::FtpLastResponse) FtpLastResponse = nullptr;
  decltype(&::FtpLogin) FtpLogin = nullptr;
  decltype(&::FtpMkdir) FtpMkdir = nullptr;
  decltype(&::FtpQuit) FtpQuit = nullptr;
  decltype(&::FtpRead) FtpRead = nullptr;
  decltype(&::FtpRename) FtpRename = nullptr;
  decltype(&::FtpRmdir) FtpRmdir = nullptr;
  decltype(&::FtpSetCallback) FtpSetCallback = nullptr;
  decltype(&::FtpSite) FtpSite = nullptr;
  decltype(&::FtpWrite) FtpWrite = nullptr;
};
Ftplib ftplib;
const OsLibraryEntry kFtplibEntries[] = {
    os_library_entry("FtpAccess", &ftplib.FtpAccess),
    os_library_entry("FtpChdir", &ftplib.FtpChdir),
    os_library_entry("FtpClose", &ftplib.FtpClose),
    os_library_entry("FtpConnect", &ftplib.FtpConnect),
    os_library_entry("FtpDelete", &ftplib.FtpDelete),
    os_library_entry("FtpInit", &ftplib.FtpInit),
    os_library_entry("FtpLastResponse", &ftplib.FtpLastResponse),
    os_library_entry("FtpLogin", &ftplib.FtpLogin),
    os_library_entry("FtpMkdir", &ftplib.FtpMkdir),
    os_library_entry("FtpQuit", &ftplib.FtpQuit),
    os_library_entry("FtpRead", &ftplib.FtpRead),
    os_library_entry("FtpRename", &ftplib.FtpRename),
    os_library_entry("FtpRmdir", &ftplib.FtpRmdir),
    os_library_entry("FtpSetCallback", &ftplib.FtpSetCallback),
    os_library_entry("FtpSite", &ftplib.FtpSite),
    os_library_entry("FtpWrite", &ftplib.FtpWrite),
};
OsLazyLibrary ftplib_library(FTPLIB_SONAME, kFtplibEntries, sizeof kFtplibEntries / sizeof kFtplibEntries[0]);

constexpr const char *kSource = "ftp_fun";
constexpr int kNodes = 25;
constexpr int kSlots = 5;
constexpr int kBlock = 8192;
constexpr int kIdleMs = 60000;          // a silent server ends a transfer or a command after this
constexpr size_t kReplyLimit = 65536;   // a longer reply is refused
constexpr int32_t kNoConnection = -1, kNoResponse = -2, kNoLocalFile = -3;

struct Node {
  netbuf *control;
  int fd;               // the control connection's socket, for ftp.command's own exchange
  std::string reply;    // the reply of that exchange, or the local failure of a transfer
  bool own_reply;       // that text is newer than the library's last response
  bool timed_out;       // the idle call-back ended the transfer
  bool held;            // a test's stand-in
};

Node nodes[kNodes];
bool initialised = false;
// By process id: a record that goes leaves nothing for the next one at its address.
std::map<int32_t, std::array<uint8_t, kSlots>> process_slots;

uint8_t *slots_of(const proc_header *p) { return process_slots[p ? p->pid : 0].data(); }

int node_of_connection(int32_t connection, const uint8_t *slots) {
  if (connection < 0 || connection >= kSlots || !slots || !slots[connection]) return -1;
  int n = slots[connection] - 1;
  return n >= 0 && n < kNodes ? n : -1;
}

int findfree_ctrlnode() {
  for (int i = 0; i < kNodes; ++i)
    if (!nodes[i].control) return i;
  Log_mesg(kSource, __LINE__, "findfree_ctrlnode", 0, "Maximum number (%d) of ftp connections exceeded", kNodes);
  return -1;
}

uint8_t *findfree_ftpconnection(int *index) {
  uint8_t *slots = slots_of(cur_proc);
  for (int i = 0; i < kSlots; ++i)
    if (!slots[i]) {
      *index = i;
      return &slots[i];
    }
  Log_mesg(kSource, __LINE__, "findfree_ftpconnection", 0, "Maximum number (%d) of ftp connections per process", kSlots);
  return nullptr;
}

int release_connection(int32_t connection, uint8_t *slots) {
  int n = node_of_connection(connection, slots);
  if (n < 0) return -1;
  Node &node = nodes[n];
  if (!node.control || node.held) {
    Log_mesg(kSource, __LINE__, "release_connection", 0,
             "Corrupt administration in vshell. Ftp node (node=%d) not in use, which is not expected.", n);
    return 18;
  }
  ftplib.FtpQuit(node.control);
  node = Node{};
  slots[connection] = 0;
  return 0;
}

void ftp_release_process_connections(proc_header *p) {
  auto it = process_slots.find(p->pid);
  if (it == process_slots.end()) return;
  for (int i = 0; i < kSlots; ++i)
    if (it->second[i]) release_connection(i, it->second.data());
  process_slots.erase(it);
}

// The socket a call of the library opened: the one socket among the descriptors that were not
// open before.
std::set<int> open_descriptors() {
  std::set<int> fds;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) fds.insert(std::atoi(e->d_name));
    closedir(d);
  }
  return fds;
}

// The control connection's socket: the one new TCP socket connected to the server's port (a
// second one, made meanwhile by another thread, leaves it unknown: ftp.command then fails).
int new_socket(const std::set<int> &before, const std::string &host) {
  size_t colon = host.rfind(':');
  int port = colon == std::string::npos ? 21 : std::atoi(host.c_str() + colon + 1);
  int found = -1, count = 0;
  for (int fd : open_descriptors()) {
    struct stat st;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (before.count(fd) || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
      continue;
    int peer_port = peer.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port)
                    : peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port)
                                                 : -1;
    if (peer_port == port) {
      found = fd;
      ++count;
    }
  }
  return count == 1 ? found : -1;
}

int idle_callback(netbuf *, fsz_t, void *argument) {
  static_cast<Node *>(argument)->timed_out = true;
  return 0;
}

// ---- arguments --------------------------------------------------------------------------

// A text argument; false when it holds a carriage return or a line feed, which would end the
// command line and start another.
bool plain_arg(int i, std::string *out) {
  const char *t = nullptr;
  int32_t n = 0;
  out->clear();
  if (get_sval(&t, bi_arg(i), &n, 0) == 0 && t) out->assign(t, strnlen(t, size_t(n)));
  return out->find_first_of("\r\n") == std::string::npos;
}

// The node of the connection argument i of the calling process.
Node *node_arg(int i) {
  int n = node_of_connection(get_lval(bi_arg(i)), slots_of(cur_proc));
  return n >= 0 && nodes[n].control && !nodes[n].held ? &nodes[n] : nullptr;
}

int done(int32_t code) {
  result_lval(code);
  return BI_DONE;
}

// Texts first .. first + count - 1 and the connection after them, or the result -1.
bool texts_and_node(int argc, int count, std::string *texts, Node **node) {
  if (bi_too_few(argc, count + 1, kNoConnection)) return false;
  for (int i = 0; i < count; ++i)
    if (!plain_arg(i + 1, &texts[i])) {
      done(kNoConnection);
      return false;
    }
  *node = node_arg(count + 1);
  if (!*node) {
    done(kNoConnection);
    return false;
  }
  (*node)->own_reply = false;
  return true;
}

// ---- the command exchange ---------------------------------------------------------------

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, kIdleMs);
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

// Sends one command line and reads the whole reply: true when it begins with `expect`.
bool command_exchange(Node &node, const std::string &command, char expect) {
  std::string line = command + "\r\n", reply;
  node.own_reply = true;
  node.reply = "";
  for (size_t done_bytes = 0; done_bytes < line.size();) {
    if (!wait_for(node.fd, POLLOUT)) return false;
    ssize_t w = send(node.fd, line.data() + done_bytes, line.size() - done_bytes, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done_bytes += size_t(w);
  }
  long length = 0;
  while ((length = ftp_reply_length(reply.data(), reply.size())) == 0) {
    char buf[1024];
    if (reply.size() > kReplyLimit || !wait_for(node.fd, POLLIN)) return false;
    ssize_t r = recv(node.fd, buf, sizeof buf, 0);
    if (r <= 0) return false;
    reply.append(buf, size_t(r));
  }
  if (length < 0) return false;
  node.reply = reply.substr(0, size_t(length));
  return node.reply[0] == expect;
}

// ---- transfers --------------------------------------------------------------------------

// The local file's name expanded, or -3.
bool local_name(const std::string &name, char (&out)[512]) {
  return !name.empty() && al_expand_env(name.c_str(), out, 0, sizeof out) != 0 && out[0];
}

mode_t process_umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

void local_failure(Node &node) {
  node.reply = std::strerror(errno);
  node.own_reply = true;
}

// One transfer of the data connection between the remote path and the local file: 0, or the
// built-in's failure code. A download goes into a file beside the local one that takes its place
// only when the transfer succeeded.
int32_t transfer(Node &node, const char *local, const std::string &remote, int type, char mode, int32_t code) {
  bool upload = type == FTPLIB_FILE_WRITE;
  std::string temp;
  FILE *f = nullptr;
  if (upload) {
    f = std::fopen(local, "rb");
  } else {
    temp = std::string(local) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd >= 0) {
      fchmod(fd, 0666 & ~process_umask());
      f = fdopen(fd, "wb");
    }
  }
  if (!f) {
    local_failure(node);
    return code;
  }
  netbuf *data = nullptr;
  node.timed_out = false;
  const char *path = remote.empty() ? nullptr : remote.c_str();
  if (!ftplib.FtpAccess(path, type, mode == '3' ? FTPLIB_IMAGE : mode, node.control, &data)) {
    std::fclose(f);
    if (!upload) std::remove(temp.c_str());
    return code;
  }
  const uint8_t *table = mode != '3' ? nullptr : upload ? ftp_latin1_to_ebcdic : ftp_ebcdic_to_latin1;
  unsigned char buf[kBlock];
  bool ok = true;
  if (upload) {
    size_t k;
    while (ok && (k = std::fread(buf, 1, sizeof buf, f)) > 0) {
      if (table)
        for (size_t i = 0; i < k; ++i) buf[i] = table[buf[i]];
      int w = ftplib.FtpWrite(buf, int(k), data);
      if (w != int(k)) {
        std::printf("short write: passed %d, wrote %d\n", int(k), w);
        ok = false;
      }
    }
    ok = ok && !std::ferror(f);
  } else {
    int k;
    while (ok && (k = ftplib.FtpRead(buf, sizeof buf, data)) > 0) {
      if (table)
        for (int i = 0; i < k; ++i) buf[i] = table[buf[i]];
      ok = std::fwrite(buf, 1, size_t(k), f) == size_t(k);
    }
    ok = ok && k == 0;
  }
  ok = ftplib.FtpClose(data) && ok && !node.timed_out;
  ok = std::fclose(f) == 0 && ok;
  if (!upload) {
    if (ok && std::rename(temp.c_str(), local) != 0) {
      local_failure(node);
      ok = false;
    }
    if (!ok) std::remove(temp.c_str());
  }
  return ok ? 0 : code;
}

// ---- the built-ins ----------------------------------------------------------------------

// The library loaded and set up once; false (logged) when it cannot be loaded.
bool ftplib_ready() {
  std::string why;
  if (!ftplib_library.load(&why)) {
    Log_mesg(kSource, __LINE__, "ftp.init", 0, "The FTP client cannot start: %s", why.c_str());
    return false;
  }
  if (!initialised) {
    ftplib.FtpInit();
    initialised = true;
  }
  return true;
}

int ftp_init(int) {
  ftplib_ready();
  return done(0);
}

int ftp_connect(int argc) {
  if (bi_too_few(argc, 2, 3)) return BI_DONE;
  std::string host;
  if (!plain_arg(1, &host)) return done(3);
  int n = findfree_ctrlnode();
  if (n < 0) return done(3);
  int index = 0;
  uint8_t *slot = findfree_ftpconnection(&index);
  if (!slot) return done(3);
  std::set<int> before = open_descriptors();
  netbuf *control = nullptr;
  // A failed connection keeps nothing: the node stays free.
  if (!ftplib_ready() || !ftplib.FtpConnect(host.c_str(), &control) || !control) return done(3);
  Node &node = nodes[n];
  node = Node{control, new_socket(before, host), "", false, false, false};
  FtpCallbackOptions options{idle_callback, &node, 0, kIdleMs};
  ftplib.FtpSetCallback(&options, control);
  // The library waits on its control connection without a limit: the socket's own time-outs
  // end a reply that never comes.
  if (node.fd >= 0) {
    timeval limit{kIdleMs / 1000, 0};
    setsockopt(node.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(node.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  *slot = uint8_t(n + 1);
  put_lval(bi_arg(2), index);
  return done(0);
}

int ftp_login(int argc) {
  if (bi_too_few(argc, 3, kNoConnection)) return BI_DONE;
  std::string texts[2];
  Node *node = nullptr;
  if (!plain_arg(1, &texts[0]) || !plain_arg(2, &texts[1])) return done(kNoConnection);
  if (!(node = node_arg(3))) return done(kNoConnection);
  node->own_reply = false;
  std::string password = texts[1];
  if (argc >= 4 && (get_lval(bi_arg(4)) & 1)) {
    char plain[AL_SCRAMBLED_LEN] = {};
    if (al_descramble(password.c_str(), plain) != 0) return done(2);
    password = plain;
    std::memset(plain, 0, sizeof plain);
  }
  bool ok = ftplib.FtpLogin(texts[0].c_str(), password.c_str(), node->control);
  // No copy of the password outlives the call.
  std::fill(password.begin(), password.end(), '\0');
  std::fill(texts[1].begin(), texts[1].end(), '\0');
  return done(ok ? 0 : 2);
}

int ftp_command(int argc) {
  std::string t[1];
  Node *node;
  if (!texts_and_node(argc, 1, t, &node)) return BI_DONE;
  if (node->fd < 0) return done(4);
  return done(command_exchange(*node, t[0], '2') ? 0 : 4);
}

// The built-ins that are one call of the library on one text.
template <decltype(&::FtpSite) Ftplib::*Call, int32_t Code>
int one_path(int argc) {
  std::string t[1];
  Node *node;
  if (!texts_and_node(argc, 1, t, &node)) return BI_DONE;
  return done((ftplib.*Call)(t[0].c_str(), node->control) ? 0 : Code);
}

int ftp_rename(int argc) {
  std::string t[2];
  Node *node;
  if (!texts_and_node(argc, 2, t, &node)) return BI_DONE;
  return done(ftplib.FtpRename(t[0].c_str(), t[1].c_str(), node->control) ? 0 : 15);
}

// A path the fallback may put into the remote command: letters, digits and "._-/" only.
bool plain_path(const std::string &path) {
  for (char c : path)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("._-/", c)) return false;
  return !path.empty();
}

int ftp_chmod(int argc) {
  if (bi_too_few(argc, 3, kNoConnection)) return BI_DONE;
  int32_t mode = get_lval(bi_arg(1));
  std::string path;
  if (!plain_arg(2, &path)) return done(kNoConnection);
  Node *node = node_arg(3);
  if (!node || path.empty()) return done(kNoConnection);
  node->own_reply = false;
  char command[1100];
  std::snprintf(command, sizeof command, "chmod %o %s", unsigned(mode), path.c_str());
  if (ftplib.FtpSite(command, node->control)) return done(0);
  if (!plain_path(path)) return done(kNoConnection);
  std::snprintf(command, sizeof command, "EXEC chmod %o %s", unsigned(mode), path.c_str());
  return done(ftplib.FtpSite(command, node->control) ? 0 : 6);
}

template <int Type, int32_t Code>
int listing(int argc) {
  std::string t[2];
  Node *node;
  if (!texts_and_node(argc, 2, t, &node)) return BI_DONE;
  char local[512];
  if (!local_name(t[0], local)) return done(kNoLocalFile);
  return done(transfer(*node, local, t[1], Type, FTPLIB_ASCII, Code));
}

template <int Type, int32_t Code>
int file_transfer(int argc) {
  if (bi_too_few(argc, 4, kNoConnection)) return BI_DONE;
  std::string local_text, remote, mode;
  if (!plain_arg(1, &local_text) || !plain_arg(2, &remote) || !plain_arg(3, &mode)) return done(kNoConnection);
  char local[512];
  if (!local_name(local_text, local)) return done(kNoLocalFile);
  Node *node = node_arg(4);
  if (!node) return done(kNoConnection);
  node->own_reply = false;
  return done(transfer(*node, local, remote, Type, mode.empty() ? FTPLIB_ASCII : mode[0], Code));
}

int ftp_quit(int argc) {
  if (bi_too_few(argc, 1, kNoConnection)) return BI_DONE;
  return done(release_connection(get_lval(bi_arg(1)), slots_of(cur_proc)));
}

int ftp_close(int) { return done(0); }

int ftp_last_response(int argc) {
  if (bi_too_few(argc, 2, kNoConnection)) return BI_DONE;
  int n = node_of_connection(get_lval(bi_arg(1)), slots_of(cur_proc));
  if (n < 0) return done(kNoConnection);
  Node &node = nodes[n];
  const char *text = !node.control || node.held ? nullptr : node.own_reply ? node.reply.c_str() : ftplib.FtpLastResponse(node.control);
  if (!text) {
    put_sval(bi_arg(2), "", 0);
    return done(kNoResponse);
  }
  put_sval(bi_arg(2), text, -1);
  return done(0);
}

constexpr bi_row kRows[] = {
    {"ftp.init", ftp_init},
    {"ftp.connect", ftp_connect},
    {"ftp.login", ftp_login},
    {"ftp.command", ftp_command},
    {"ftp.site", one_path<&Ftplib::FtpSite, 5>},
    {"ftp.chmod", ftp_chmod},
    {"ftp.mkdir", one_path<&Ftplib::FtpMkdir, 7>},
    {"ftp.rmdir", one_path<&Ftplib::FtpRmdir, 8>},
    {"ftp.chdir", one_path<&Ftplib::FtpChdir, 9>},
    {"ftp.nlst", listing<FTPLIB_DIR, 10>},
    {"ftp.dir", listing<FTPLIB_DIR_VERBOSE, 11>},
    {"ftp.get", file_transfer<FTPLIB_FILE_READ, 12>},
    {"ftp.put", file_transfer<FTPLIB_FILE_WRITE, 13>},
    {"ftp.del", one_path<&Ftplib::FtpDelete, 14>},
    {"ftp.rename", ftp_rename},
    {"ftp.quit", ftp_quit},
    {"ftp.close", ftp_close},
    {"ftp.last.response", ftp_last_response},
};

}  // namespace

long ftp_reply_length(const char *data, size_t size) {
  auto digits = [&](size_t at) {
    return at + 3 <= size && std::isdigit(static_cast<unsigned char>(data[at])) &&
           std::isdigit(static_cast<unsigned char>(data[at + 1])) && std::isdigit(static_cast<unsigned char>(data[at + 2]));
  };
  const char *end = static_cast<const char *>(std::memchr(data, '\n', size));
  if (size >= 4 || end) {
    if (!digits(0) || (size > 3 && data[3] != ' ' && data[3] != '-' && data[3] != '\r' && data[3] != '\n')) return -1;
  }
  if (!end) return 0;
  size_t first = size_t(end - data) + 1;
  if (first <= 4 || data[3] != '-') return long(first);
  // A reply of several lines ends with the line that has the code and a blank.
  for (size_t at = first; at < size;) {
    const char *next = static_cast<const char *>(std::memchr(data + at, '\n', size - at));
    if (!next) return 0;
    size_t after = size_t(next - data) + 1;
    if (digits(at) && after - at > 3 && data[at + 3] == ' ' && std::memcmp(data + at, data, 3) == 0) return long(after);
    at = after;
  }
  return 0;
}

void bi_ftp_install() {
  bi_install("builtins", kRows);
  bi_register_process_release(2, "ftp", ftp_release_process_connections);
}

#ifdef NTV_TEST_SEAMS
void ftp_hold_nodes_for_test(int free_nodes) {
  int free = 0;
  for (const Node &n : nodes) free += n.control ? 0 : 1;
  for (Node &n : nodes)
    if (!n.control && free > free_nodes) {
      n = Node{reinterpret_cast<netbuf *>(&n), -1, "", false, false, true};
      --free;
    }
}
void ftp_release_held_nodes_for_test() {
  for (Node &n : nodes)
    if (n.held) n = Node{};
}
#endif
