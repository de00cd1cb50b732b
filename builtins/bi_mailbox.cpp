// Mailboxes: the layer over AF_UNIX datagram sockets and the key registry, and the built-ins
// open.message, send.message, recv.message and close.message.
#include "builtins/bi_mailbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/os/os_mutex.h"
#include "builtins/bi_files.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Passes short typed texts between shells of one user over datagram sockets. The built-ins read
// the 4GL arguments and call the mslot functions, which report failures by errno or an error
// number. Opening takes a key from the registry file, binds a socket at a path made from that key
// and enters it in the shell's list of boxes; a sender needs just the key, since the path follows
// from it. Receiving works on boxes of this shell alone. Closing frees key, path and list entry.
constexpr const char *kSource = "al_mslot";
constexpr int kSection = 7;
// Keys are registry slots from kFirstKey on, as the numbers of the names.
constexpr int32_t kFirstKey = 0xC000;
constexpr int32_t kSlots = 4096;
constexpr size_t kNameSize = 256;
// A datagram longer than the largest message is cut by the kernel; room for a little more lets
// the reader see that it was longer and cut it to the text's limit itself.
constexpr size_t kReadRoom = 4 + 8192 + 1;

struct Kept {
  int32_t type;
  std::string text;
};

// One open mailbox of this shell. The entry owns fd; kept holds, in order of arrival, messages
// read while a receiver wanted another type.
struct Box {
  int32_t key;
  int fd;
  std::deque<Kept> kept;
};

std::vector<Box> boxes;  // the mailboxes of this shell; cleared entries (fd -1) are reused
std::string directory_root;

// The user's mailbox directory, made when missing; refused (EPERM) when it is a link, of another
// owner or open to others.
bool user_directory(std::string *dir) {
  const char *root = directory_root.empty() ? al_vse_tmp() : directory_root.c_str();
  *dir = std::string(root && *root ? root : "/tmp") + "/PostB." + std::to_string(geteuid());
  // The umask can take bits from mkdir's mode, so a directory just made is set to 0700 again.
  if (mkdir(dir->c_str(), 0700) == 0) chmod(dir->c_str(), 0700);
  struct stat st;
  if (lstat(dir->c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    Log_mesg(kSource, __LINE__, "MSltOpen", 0, "Directory %s of the mailboxes is not the user's own (mode 0700): not used",
             dir->c_str());
    errno = EPERM;
    return false;
  }
  return true;
}

socklen_t box_address(const std::string &dir, int32_t key, sockaddr_un *addr) {
  std::string path = dir + "/mb" + std::to_string(key);
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path and its zero must fit sun_path. A longer one gives length 0, for which the callers
  // open no socket.
  if (path.size() >= sizeof addr->sun_path) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// True when a socket bound to the key's address still has a reader.
bool box_alive(const std::string &dir, int32_t key) {
  sockaddr_un addr;
  socklen_t len = box_address(dir, key, &addr);
  int fd = len ? socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0) return false;
  // Connecting a datagram socket sends nothing. It fails when the path is missing or the file was
  // left behind by a socket now closed, which tells a dead box from a living one.
  bool alive = connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
  close(fd);
  return alive;
}

// The key registry: kSlots records of kNameSize bytes (the name, "" for a free slot) in the
// file "keys" of the directory, changed under the named mutex.
class Registry {
 public:
  // Takes the mutex before opening the file, so that a search and the write after it are one step
  // to other shells. Either part can fail, so ok() must be asked before the slots are used.
  explicit Registry(const std::string &dir) {
    std::string mutex = "PostB." + std::to_string(geteuid());
    lock_ = os_mutex_create(mutex.c_str(), nullptr);
    if (lock_ >= 0) os_mutex_wait(lock_);
    fd_ = open((dir + "/keys").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  ~Registry() {
    if (fd_ >= 0) close(fd_);
    if (lock_ >= 0) os_mutex_close(lock_);
  }
  bool ok() const { return fd_ >= 0 && lock_ >= 0; }
  std::string name(int32_t key) {
    char buf[kNameSize] = "";
    if (key < kFirstKey || key >= kFirstKey + kSlots) return "";
    // A short read counts as a free slot, so the file needs no filling beforehand: it starts
    // empty, and a slot past its end reads as "". Key 0xC002 lies at offset 2 * 256 = 512.
    if (pread(fd_, buf, sizeof buf, off_t(key - kFirstKey) * off_t(kNameSize)) != ssize_t(sizeof buf)) return "";
    buf[kNameSize - 1] = 0;
    return buf;
  }
  // The key must be in range; it is not checked here. Zeros after the name wipe out a longer
  // earlier one.
  bool set(int32_t key, const std::string &name) {
    char buf[kNameSize] = "";
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    return pwrite(fd_, buf, sizeof buf, off_t(key - kFirstKey) * off_t(kNameSize)) == ssize_t(sizeof buf);
  }
  int32_t find(const std::string &name) {
    for (int32_t k = kFirstKey; k < kFirstKey + kSlots; ++k)
      if (this->name(k) == name) return k;
    return -1;
  }

 private:
  int lock_ = -1, fd_ = -1;
};

// The registry's name of a mailbox: '/' and '\' become '_', ':' is dropped (242 characters of
// the name at most), the id follows.
std::string box_name(const char *name, int32_t id) {
  std::string n;
  // 242 characters, an id of up to 11 ("-2147483648") and the zero fit a 256-byte record. The id
  // keeps the result from being "", the mark of a free slot. "a/b:c" with id 7 gives "a_bc7".
  for (const char *p = name; *p && n.size() < 242; ++p) {
    if (*p == ':') continue;
    n.push_back(*p == '/' || *p == '\\' ? '_' : *p);
  }
  return n + std::to_string(id);
}

Box *own_box(int32_t key) {
  for (Box &b : boxes)
    if (b.fd >= 0 && b.key == key) return &b;
  return nullptr;
}

int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads one datagram: 1 with its type and text, 2 when one of another user (or one not of this
// form) was dropped, 0 when none was there, -1 on failure.
int read_message(int fd, int32_t *type, std::string *text) {
  std::vector<unsigned char> buf(kReadRoom);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  iovec iov = {buf.data(), buf.size()};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  // Starts with a user id that matches nobody, so a datagram without credentials is dropped too.
  // The kernel attaches them because mslot_open sets SO_PASSCRED.
  ucred cred{0, uid_t(-1), gid_t(-1)};
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
  if (cred.uid != geteuid()) return 2;
  return mslot_decode(buf.data(), size_t(n), type, text) ? 1 : 2;
}

int32_t deliver(const Kept &m, char *buffer, int32_t *length) {
  std::memcpy(buffer, m.text.data(), m.text.size());
  buffer[m.text.size()] = 0;
  *length = int32_t(m.text.size());
  return m.type;
}

// ---- the built-ins --------------------------------------------------------------------------

int open_message(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  int32_t id = get_lval(bi_arg(1));
  int32_t mode = get_lval(bi_arg(3));
  char name[256] = "";
  // Mode 1 makes up a name from the temporary directory and the process id (process 42 gives
  // "PostB00042"). Mode 0 creates with the caller's name, and other modes look up an existing
  // mailbox.
  if (mode == 1) {
    const char *tmp = al_vse_tmp();
    std::snprintf(name, sizeof name, "%s/PostB%.5d", tmp && *tmp ? tmp : "/tmp", int(getpid()));
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(name);
    }
  } else if (_get_sval(bi_arg(2), name, sizeof name, 0x3) < 0) {
    name[0] = 0;
  }
  errno = 0;
  int32_t key = mslot_open(name, id, mode == 0 || mode == 1);
  sio_set_error(key < 0 ? errno : 0);
  result_lval(key);
  return BI_DONE;
}

int send_message(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  const char *t;
  int32_t n = 0;
  if (get_sval(&t, bi_arg(3), &n, 0) != 0) n = 0;
  const void *zero = n ? std::memchr(t, 0, size_t(n)) : nullptr;
  if (zero) n = int32_t(static_cast<const char *>(zero) - t);
  vm_debugger.sys_s_auto_on(kSection);
  int r = mslot_send(get_lval(bi_arg(1)), get_lval(bi_arg(2)), t, n);
  vm_debugger.sys_s_auto_off("pbx_m_se", "pbx_m_se", kSection, "message.send");
  // A text over the limit gives result -1 with EINVAL as the error. Other failures give the
  // positive error number as both result and error, and success gives 0 for both.
  if (r == EINVAL) r = -1;
  sio_set_error(r < 0 ? EINVAL : r);
  result_lval(r);
  return BI_DONE;
}

int recv_message(int argc) {
  if (bi_too_few(argc, 4, -1)) return BI_DONE;
  int32_t timeout = get_lval(bi_arg(3));
  // The argument is in seconds and goes on in milliseconds, so 2147483 is the largest that still
  // fits 32 bits after the multiplication by 1000.
  if (timeout < 0 || timeout > INT32_MAX / 1000) {
    sio_set_error(EINVAL);
    result_lval(-1);
    return BI_DONE;
  }
  char buffer[MSLOT_TEXT_MAX + 1];
  int32_t length = 0;
  vm_debugger.sys_s_auto_on(kSection);
  errno = 0;
  int32_t type = mslot_recv(get_lval(bi_arg(1)), get_lval(bi_arg(2)), timeout * 1000, buffer, &length);
  // Saved at once, as the debugger call that follows may change errno.
  int err = errno;
  vm_debugger.sys_s_auto_off("pbx_m_re", "pbx_m_re", kSection, "message.receive");
  if (type >= 0) put_sval(bi_arg(4), buffer, length);
  else sio_set_error(err);
  result_lval(type);
  return BI_DONE;
}

int close_message(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  mslot_close(get_lval(bi_arg(1)));
  return BI_DONE;
}

constexpr bi_row MAILBOX_ROWS[] = {
    {"open.message", open_message},
    {"send.message", send_message},
    {"recv.message", recv_message},
    {"close.message", close_message},
};

}  // namespace

// Holds the registry from the search to the return, so two shells can't claim one name or slot at
// the same time. A registered name whose box is dead gets its old key again; a new name gets a
// free slot or, failing that, one with a dead box.
int32_t mslot_open(const char *name, int32_t id, bool create) {
  std::string dir;
  if (!user_directory(&dir)) return -1;
  Registry reg(dir);
  if (!reg.ok()) {
    Log_mesg(kSource, __LINE__, "MSltOpen", 0, "Failed to open the mailbox key registry in '%s' (error %d)",
             dir.c_str(), errno);
    return -1;
  }
  std::string n = box_name(name, id);
  int32_t key = reg.find(n);
  if (!create) {
    if (key < 0) errno = ENOENT;
    return key;
  }
  if (key >= 0 && (own_box(key) || box_alive(dir, key))) {
    errno = EEXIST;
    return -1;
  }
  if (key < 0)
    for (int32_t k = kFirstKey; k < kFirstKey + kSlots && key < 0; ++k)
      if (reg.name(k).empty()) key = k;
  // No free slot: one whose mailbox has no reader any more (its shell ended without a close).
  if (key < 0)
    for (int32_t k = kFirstKey; k < kFirstKey + kSlots && key < 0; ++k)
      if (!own_box(k) && !box_alive(dir, k)) key = k;
  if (key < 0) {
    errno = ENOSPC;
    return -1;
  }
  sockaddr_un addr;
  socklen_t len = box_address(dir, key, &addr);
  int fd = len ? socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  int on = 1;
  bool made = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
  if (made) {
    unlink(addr.sun_path);  // a socket of an ended shell
    // bind fails on an existing path, hence the unlink before it, and the new file's mode depends
    // on the umask, hence the chmod. The name is entered last, when the socket can already take
    // messages.
    made = bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 && chmod(addr.sun_path, 0600) == 0 &&
           reg.set(key, n);
  }
  if (!made) {
    int err = errno;
    Log_mesg(kSource, __LINE__, "MSltOpen", 0, "Failed to create Mailslot named '%s' (error %d)", n.c_str(), err);
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
  }
  Box *slot = nullptr;
  for (Box &b : boxes)
    if (b.fd < 0 && !slot) slot = &b;
  if (!slot) slot = &boxes.emplace_back();
  *slot = Box{key, fd, {}};
  return key;
}

int mslot_send(int32_t key, int32_t type, const char *text, int32_t length) {
  if (length < 0 || length > MSLOT_TEXT_MAX) return EINVAL;
  std::string dir;
  if (!user_directory(&dir)) return ENOENT;
  sockaddr_un addr;
  socklen_t len = box_address(dir, key, &addr);
  int fd = len ? socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0) return len ? EIO : ENOENT;
  // Four bytes of type word, the text and a zero: type 3 with "hi" makes 7 bytes that start with
  // the word 4.
  std::vector<char> msg(size_t(length) + 5);
  uint32_t word = uint32_t(type) + 1;
  std::memcpy(msg.data(), &word, 4);
  if (length) std::memcpy(msg.data() + 4, text, size_t(length));
  msg[size_t(length) + 4] = 0;
  int r = 0;
  // A full queue of a living receiver is waited for, a little at a time.
  for (int tries = 0;; ++tries) {
    if (sendto(fd, msg.data(), msg.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&addr), len) >= 0) break;
    int err = errno;
    // Up to 1000 waits of 10 ms, about ten seconds, before a full queue is reported as EIO.
    if ((err == EAGAIN || err == EINTR) && tries < 1000) {
      poll(nullptr, 0, 10);
      continue;
    }
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK) {
      Log_mesg(kSource, __LINE__, "MSltSend", 0, "WriteFile to mailslot failed, because server stopped (error %d)", err);
      r = ENOENT;
    } else {
      Log_mesg(kSource, __LINE__, "MSltSend", 0, "WriteFile to mailslot failed (error %d)", err);
      r = EIO;
    }
    break;
  }
  close(fd);
  return r;
}

int32_t mslot_recv(int32_t key, int32_t type, int32_t timeout_ms, char *buffer, int32_t *length) {
  Box *b = own_box(key);
  if (!b || timeout_ms < 0) {
    errno = EINVAL;
    return -1;
  }
  // Messages set aside are older than those still in the socket, so they are searched first to
  // keep the order within a type. The text is copied out before erase destroys it.
  for (auto it = b->kept.begin(); it != b->kept.end(); ++it)
    if (type == 0 || it->type == type) {
      int32_t t = deliver(*it, buffer, length);
      b->kept.erase(it);
      return t;
    }
  int64_t deadline = now_ms() + timeout_ms;
  // The socket is read before the time is checked, so a timeout of 0 still takes what is waiting.
  // Kept and dropped messages lead straight to the next read.
  for (;;) {
    Kept m;
    int r = read_message(b->fd, &m.type, &m.text);
    if (r < 0) {
      Log_mesg(kSource, __LINE__, "MSltRecv", 0, "ReadFile failed (error %d)", errno);
      return -1;
    }
    if (r == 1) {
      if (type == 0 || m.type == type) return deliver(m, buffer, length);
      b->kept.push_back(std::move(m));
      continue;
    }
    if (r == 2) continue;
    int64_t left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p = {b->fd, POLLIN, 0};
    poll(&p, 1, int(left));
  }
  errno = EINTR;  // 4: the time ran out
  return -1;
}

void mslot_close(int32_t key) {
  Box *b = own_box(key);
  if (!b) return;
  std::string dir;
  if (user_directory(&dir)) {
    // The slot is cleared and the path removed under one hold of the registry, so no other shell
    // can take the key in between and lose its new socket file to this unlink.
    Registry reg(dir);
    if (reg.ok()) reg.set(key, "");
    sockaddr_un addr;
    if (box_address(dir, key, &addr)) unlink(addr.sun_path);
  }
  close(b->fd);
  *b = Box{0, -1, {}};
}

bool mslot_decode(const unsigned char *data, size_t size, int32_t *type, std::string *text) {
  // Four bytes are enough and give an empty text. The subtraction is done unsigned, so word 0
  // wraps round and gives type -1.
  if (size < 4) return false;
  uint32_t word;
  std::memcpy(&word, data, 4);
  *type = int32_t(word - 1);
  size_t length = strnlen(reinterpret_cast<const char *>(data + 4), size - 4);
  if (length > size_t(MSLOT_TEXT_MAX)) length = size_t(MSLOT_TEXT_MAX);
  text->assign(reinterpret_cast<const char *>(data + 4), length);
  return true;
}

// Leaves the socket files and registry names in the old directory as they are. Null or "" brings
// back the default.
void mslot_set_directory_root(const char *path) {
  for (Box &b : boxes)
    if (b.fd >= 0) close(b.fd);
  boxes.clear();
  directory_root = path ? path : "";
}

void bi_mailbox_install() { bi_install("builtins", MAILBOX_ROWS); }
