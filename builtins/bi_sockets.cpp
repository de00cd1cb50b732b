// The socket built-ins: TCP connections and listening sockets in the file table (kinds SIO_SOCKET
// and SIO_LISTEN). A process that must wait for a connection or for data sleeps; the input
// multiplexer calls back here when the socket is ready, and the callback wakes the sleeper or, for
// a process that selected socket events, posts an event (34, code, handle) to it.
#include "builtins/bi_sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"
#include "base/al_socket.h"
#include "base/debug_bits.h"
#include "base/ipc_chan.h"
#include "base/ipc_input.h"
#include "base/strm.h"
#include "builtins/bi_files.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

struct sock_server {
  int fd;
  sio_entry *entry;
};

namespace {

constexpr const char *kSource = "sio_sock";
// wait_on opens this debugger section and done_waiting closes it, so both must pass the same
// number.
constexpr int kSection = 7;
constexpr int kInvalid = 22;    // EINVAL: a wrong kind, a foreign owner, a bad size
constexpr int kTableFull = 11;
constexpr uint32_t kSocketEvents = 0x800;  // the process flag of select.event.input's 0x20000
// Applied alike to connections made, connections accepted and the listening socket itself.
constexpr int kOptions = SOCK_OPT_LINGER | SOCK_OPT_NODELAY;
constexpr int32_t kIoError = -1;  // the event code of a connection found lost

#define TRACE(...) al_file_trace(DBG_SOCK, __VA_ARGS__)

bool wants_events(const proc_header *p) { return p && (p->sig_mask & kSocketEvents); }

int32_t handle_of(const sio_entry *e) { return sio_handle_of_entry(e); }

// This cast and the one in server_of are unchecked: `first` is a stream only while the kind is
// SIO_SOCKET, and a server record only while it is SIO_LISTEN.
STRM *read_stream(sio_entry *e) { return static_cast<STRM *>(e->first); }
sock_server *server_of(sio_entry *e) { return static_cast<sock_server *>(e->first); }

// Data on handle 5 goes out as the longs (DsNioEvent, 2, 5). The handle must stay third, where
// event_of_handle looks for it. Without an owner there is no target, and nothing is posted.
void post(sio_entry *e, int32_t code) {
  int32_t longs[DS_EVENT_LONGS] = {DsNioEvent, code, handle_of(e)};
  DsEvent ev{};
  if (!longs_to_event(longs, &ev) || !e->owner) return;
  ev.target = e->owner->pid;
  post_event(&ev);
}

// ---- the multiplexer's callbacks --------------------------------------------------------

void listen_ready(intptr_t, intptr_t argument) {
  auto *e = reinterpret_cast<sio_entry *>(argument);
  int32_t h = handle_of(e);
  // A sleeper comes first: an owner in event mode that is blocked in sock.accept is woken and gets
  // no event for the same request.
  if (e->state & SIO_WAITING) {
    e->state &= ~SIO_WAITING;
    TRACE("sock.listen( %d ): awaking process %d\n", int(h), e->owner->pid);
    make_running(e->owner);
  } else if (e->state & SIO_EVENTS) {
    TRACE("Send ConnectionRequest event for socket %d\n", int(h));
    post(e, 1);
  } else {
    Log_mesg(kSource, __LINE__, kSource, 0, "Listen callback for proc %d, lsocket %d called without need.",
             e->owner ? e->owner->pid : 0, int(h));
  }
  // The registration serves one report. It is made again by the next wait or, in event mode, at
  // the end of sock.accept, so a request not yet taken is not reported over and over.
  sock_server_disarm(server_of(e));
  // Set even when nobody was waiting, so that the next sock.accept goes straight to the accept
  // instead of sleeping.
  e->state = (e->state & ~SIO_ARMED) | SIO_PENDING;
}

// `code` is 2 for data and kIoError for a lost connection, and both end the same way. A loss sets
// SIO_PENDING too, so the woken sock.recv goes on to its read and meets the failure there.
void socket_ready(sio_entry *e, int32_t code) {
  int32_t h = handle_of(e);
  if (e->state & SIO_WAITING) {
    e->state &= ~SIO_WAITING;
    TRACE("sock.recv( %d ): awaking process %d\n", int(h), e->owner->pid);
    make_running(e->owner);
  } else if (e->state & SIO_EVENTS) {
    TRACE("Send %s event for socket %d\n", code == 2 ? "data" : "IoError", int(h));
    post(e, code);
  } else if (code == 2) {
    Log_mesg(kSource, __LINE__, kSource, 0, "Data callback for proc %d, socket %d called without need.",
             e->owner ? e->owner->pid : 0, int(h));
  }
  IpcRemoveInputStream(read_stream(e));
  e->state = (e->state & ~SIO_ARMED) | SIO_PENDING;
}

void data_ready(intptr_t, intptr_t argument) { socket_ready(reinterpret_cast<sio_entry *>(argument), 2); }

// A read found the connection gone. Only a registered socket is served: a loss met by sock.recv's
// own read is that read's result.
void connection_lost(STRM *in, void *argument) {
  // The channel gets the entry's address before sio_make_socket_entry has filled the entry in, so
  // kind and stream are compared before the entry is taken to belong to this stream.
  auto *e = static_cast<sio_entry *>(argument);
  if (e->kind == SIO_SOCKET && e->first == in && (e->state & SIO_ARMED)) socket_ready(e, kIoError);
}

// Does not look whether the entry is registered already; callers test SIO_ARMED first, here as for
// arm.
void arm_socket(sio_entry *e) {
  IpcAddInputStream(read_stream(e), data_ready, reinterpret_cast<intptr_t>(e));
  e->state |= SIO_ARMED;
}

void arm(sio_entry *e) {
  if (e->kind == SIO_LISTEN) {
    sock_server_arm(server_of(e), e);
    e->state |= SIO_ARMED;
  } else {
    arm_socket(e);
  }
}

void disarm(sio_entry *e) {
  // SIO_ARMED mirrors the multiplexer's registration, which makes a second disarm harmless: the
  // callbacks may have removed the entry before.
  if (!(e->state & SIO_ARMED)) return;
  if (e->kind == SIO_LISTEN) sock_server_disarm(server_of(e));
  else IpcRemoveInputStream(read_stream(e));
  e->state &= ~SIO_ARMED;
}

// Event mode follows the owner's choice: registered for good, or only while the owner waits.
void follow_owner(sio_entry *e) {
  // Reads the flag of the present owner, so a change of owner must be stored before this is
  // called. Outside event mode the registration is dropped, and wait_on makes it again when
  // needed.
  if (wants_events(e->owner)) {
    e->state |= SIO_EVENTS;
    if (!(e->state & SIO_ARMED)) arm(e);
  } else {
    e->state &= ~SIO_EVENTS;
    disarm(e);
  }
}

// The table's part of closing: the server-socket record, the queued events of the handle.
int close_listen(sio_entry *e) {
  int r = sock_server_close(server_of(e));
  // The record is freed by now; a null `first` makes entry_arg refuse the entry instead of handing
  // out a dangling pointer.
  e->first = nullptr;
  return r;
}

// The type is tested first, so events of other types are not unpacked. The third long is the
// handle that post put there.
bool event_of_handle(const DsEvent *ev, intptr_t handle) {
  int32_t longs[DS_EVENT_LONGS] = {};
  return ev->type == DsNioEvent && event_to_longs(ev, longs) && longs[2] == int32_t(handle);
}

void drop_events(sio_entry *e) {
  // Works on the queue of the owner the entry has now, so it must run before the entry changes
  // hands.
  if (e->owner) drop_events(e->owner, event_of_handle, handle_of(e));
}

// ---- arguments --------------------------------------------------------------------------

void text_arg(int i, char *buf, int size) {
  if (_get_sval(bi_arg(i), buf, size, 0x2) < 0) buf[0] = 0;
}

// The handle argument's entry when it has the kind; -1 outside the table, else `e` = 22 and -1.
sio_entry *entry_arg(int32_t h, int32_t kind) {
  // On a null return the result is already set, and the caller has only to return BI_DONE.
  sio_entry *e = sio_entry_of_handle(h);
  if (!e) {
    result_lval(-1);
    return nullptr;
  }
  if (!e->owner || e->kind != kind || !e->first) {
    sio_set_error(kInvalid);
    result_lval(-1);
    return nullptr;
  }
  return e;
}

// Takes the error as a value, so that callers can save errno before their clean-up calls overwrite
// it.
int fail(int32_t error) {
  sio_set_error(error);
  result_lval(-1);
  return BI_DONE;
}

// Only the owner waits: it sleeps until the callback wakes it, and the call runs again.
int wait_on(sio_entry *e, const char *name) {
  proc_header *p = cur_proc;
  int32_t h = handle_of(e);
  if (e->owner != p) {
    Log_mesg(kSource, __LINE__, kSource, 0, "%s(%d) called by process %d while owner is process %d", name, int(h),
             p ? p->pid : 0, e->owner ? e->owner->pid : 0);
    return fail(kInvalid);
  }
  // In event mode the entry is often registered already; registering it a second time is avoided.
  if (!(e->state & SIO_ARMED)) arm(e);
  e->state |= SIO_WAITING;
  TRACE("%s( %d ) blocks process\n", name, int(h));
  // Only the first run opens the section. A call that was woken, finds nothing pending and sleeps
  // again would otherwise open it twice for the one close in done_waiting.
  if (!bi_resuming()) vm_debugger.sys_s_auto_on(kSection);
  make_sleeping(p);
  bi_wait(VM_RE_ENTRY);
  return BI_DONE;
}

void done_waiting(const char *short_label, const char *label) {
  // A call that found its connection or data at once never slept: it has no re-entry flag to clear
  // and no section to close.
  if (!bi_resuming()) return;
  vm_regs.vm_flags &= ~VM_RE_ENTRY;
  vm_debugger.sys_s_auto_off(short_label, short_label, kSection, label);
}

// ---- the built-ins ----------------------------------------------------------------------

int sock_connect(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  char host[512], service[128];
  text_arg(1, host, sizeof host);
  text_arg(2, service, sizeof service);
  int32_t timeout = get_lval(bi_arg(3));
  TRACE("sock.connect( host = '%s', service = '%s', timeout = %d)\n", host, service, int(timeout));
  // The entry is reserved before connecting, so a full table is reported without troubling the
  // peer.
  int32_t h = sio_alloc_entry();
  if (h < 0) return fail(kTableFull);
  const char *name = host;
  errno = 0;
  // The text serves as service name and as number: "8080" also gives port 8080, while a name such
  // as "http" gives 0 as the number.
  int fd = SockConnect(&name, service, std::atoi(service), kOptions, timeout);
  if (fd < 0) {
    // Saved first, since freeing the entry and tracing may change errno.
    int err = errno;
    sio_free_entry(h);
    TRACE("sock.connect( '%s', '%s', %d) returns %d\n", host, service, int(timeout), -1);
    return fail(err);
  }
  sio_make_socket_entry(sio_entry_of_handle(h), fd);
  TRACE("sock.connect( '%s', '%s', %d) returns %d\n", host, service, int(timeout), int(h));
  result_lval(h);
  return BI_DONE;
}

int sock_listen(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char service[128];
  text_arg(1, service, sizeof service);
  int32_t h = sio_alloc_entry();
  if (h < 0) return fail(kTableFull);
  errno = 0;
  // "7000" gives port 7000 unless a service of that name is known, "ftp" gives 0 and depends on
  // the look-up, and "-7000" means port 7000 with no look-up.
  sock_server *server = sock_server_create(std::atoi(service), service);
  if (!server) {
    int err = errno;
    sio_free_entry(h);
    TRACE("sock.listen( '%s' ) returns %d\n", service, -1);
    return fail(err);
  }
  // The whole entry is overwritten with state 0; only the owner set at allocation is carried over.
  sio_entry *e = sio_entry_of_handle(h);
  *e = sio_entry{server, nullptr, e->owner, SIO_LISTEN, 0, nullptr, nullptr, nullptr};
  server->entry = e;
  if (wants_events(e->owner)) follow_owner(e);
  TRACE("sock.listen( '%s' ) returns %d\n", service, int(h));
  result_lval(h);
  return BI_DONE;
}

int sock_accept(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int32_t fd = get_lval(bi_arg(1));
  TRACE("sock.accept( %d )\n", int(fd));
  sio_entry *e = entry_arg(fd, SIO_LISTEN);
  if (!e) return BI_DONE;
  // Only listen_ready sets this flag, so no accept is tried before the multiplexer has reported a
  // request.
  if (!(e->state & SIO_PENDING)) return wait_on(e, "sock.accept");
  // Reserved before the accept: with a full table the connection stays in the system's queue for a
  // later call, rather than being accepted and dropped.
  int32_t h = sio_alloc_entry();
  int32_t result = -1;
  if (h < 0) {
    sio_set_error(kTableFull);
  } else {
    errno = 0;
    // SOCK_CLOEXEC keeps the connection out of programs the shell starts. On Linux the new socket
    // does not take over the listener's non-blocking mode.
    int s = accept4(server_of(e)->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
      sio_set_error(errno);
      sio_free_entry(h);
    } else {
      SockSetOptions(s, kOptions);
      sio_make_socket_entry(sio_entry_of_handle(h), s);
      result = h;
    }
  }
  // A connection request that went away before it was taken leaves nothing pending: the
  // listener is non-blocking, so the accept failed instead of holding the shell.
  e->state &= ~SIO_PENDING;
  done_waiting("sock.ac", "sock.accept");
  // Registered again only now that a request has been taken. With two clients queued, the owner
  // gets one event, accepts, and then gets the event for the second.
  if ((e->state & SIO_EVENTS) && !(e->state & SIO_ARMED)) arm(e);
  TRACE("sock.accept( %d ) returns %d\n", int(fd), int(result));
  result_lval(result);
  return BI_DONE;
}

int sock_recv(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  int32_t fd = get_lval(bi_arg(1));
  sio_entry *e = entry_arg(fd, SIO_SOCKET);
  if (!e) return BI_DONE;
  vm_symbol *buffer = bi_arg(2);
  int32_t size = get_lval(bi_arg(3)), room = 0;
  char *t = sio_fixed_text(buffer, &room);
  // From here on 1 <= size <= room holds, and the copy, the read and the padding below rely on it.
  if (!t || size < 1 || size > room) {
    TRACE("sock.recv( %d ): Invalid read size %d specified\n", int(fd), int(size));
    return fail(kInvalid);
  }
  // Set by an earlier read that met an error or the end. After a peer closes, the first call
  // returns 0 and later ones -1 while the flag stands.
  if (e->state & SIO_FAILED) {
    TRACE("sock.recv( %d ): Socket in error state\n", int(fd));
    return fail(-1);
  }
  if (!(e->state & SIO_PENDING)) return wait_on(e, "sock.recv");
  TRACE("sock.recv( %d ): reading %d bytes\n", int(fd), int(size));
  // What has arrived, at most size bytes: the stream's buffer, else one read of the channel,
  // which the callback saw ready, so that it never waits.
  STRM *s = read_stream(e);
  // Buffered bytes are returned alone, without a read to top them up. With 100 buffered and size
  // 30 the call gives 30 and leaves 70; with 10 buffered and size 50 it gives 10.
  int32_t n = sbuffered(s);
  errno = 0;
  if (n > 0) {
    n = n < size ? n : size;
    std::memcpy(t, s->ptr, size_t(n));
    sconsume(s, n);
  } else {
    // Reads past the stream's buffer straight into the variable, which is why the stream's error
    // and end flags have to be set by hand below.
    n = s->readfn(s->handle, t, size);
    // The channel gives -1 for a peer that closed as well: with no error that is the end, 0.
    if (n < 0 && errno == 0) n = 0;
    if (n <= 0) s->flags |= n < 0 ? STRM_ERR : STRM_EOF;
  }
  // Kept for sio_set_error at the end, because the calls in between may change errno.
  int err = errno;
  if (n >= 1) {
    sio_pad_fixed(buffer, t, n, room);
  } else {
    // Dropping SIO_EVENTS also stops the registration below. A closed connection stays readable,
    // so an owner in event mode would otherwise be sent events for it without end.
    e->state = (e->state & ~SIO_EVENTS) | SIO_FAILED;
  }
  e->state &= ~SIO_PENDING;
  done_waiting("sock.re", "sock.recv");
  if ((e->state & SIO_EVENTS) && !(e->state & SIO_ARMED)) arm_socket(e);
  sio_set_error(err);
  TRACE("sock.recv( %d ): returned %d bytes\n", int(fd), int(n));
  result_lval(n);
  return BI_DONE;
}

int sock_send(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  int32_t fd = get_lval(bi_arg(1));
  sio_entry *e = entry_arg(fd, SIO_SOCKET);
  if (!e) return BI_DONE;
  int32_t size = get_lval(bi_arg(3)), length = 0;
  const char *t = nullptr;
  if (get_sval(&t, bi_arg(2), &length, 0) != 0) return fail(kInvalid);
  // Text ends at its first zero byte: a 5-byte value "ab", zero, "cd" has length 2 here.
  if (const void *zero = length > 0 ? std::memchr(t, 0, size_t(length)) : nullptr)
    length = int32_t(static_cast<const char *>(zero) - t);
  // A negative count would reach the write as it stands: refused as a bad size.
  if (size < 0) return fail(kInvalid);
  TRACE("sock.send( %d ): sending %d bytes\n", int(fd), int(size));
  // Asking for 10 bytes of a 4-byte text sends 4 and returns 4, with no error set.
  if (size > length) {
    TRACE("sock.send( %d ): buffer only %d bytes, truncate!\n", int(fd), int(length));
    size = length;
  }
  errno = 0;
  int32_t n = swrite(static_cast<STRM *>(e->second), t, size);
  // A short write sets the error but still returns the count written; only a negative count
  // becomes -1.
  if (n != size) sio_set_error(errno);
  TRACE("sock.send( %d ): transmitted %d bytes\n", int(fd), int(n));
  result_lval(n < 0 ? -1 : n);
  return BI_DONE;
}

int sock_close(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int32_t fd = get_lval(bi_arg(1));
  // Looked up without entry_arg, because closing is not tied to one kind of entry.
  sio_entry *e = sio_entry_of_handle(fd);
  if (!e) {
    result_lval(-1);
    return BI_DONE;
  }
  if (argc >= 2 && e->owner && e->kind == SIO_SOCKET && e->first) {
    int32_t linger = get_lval(bi_arg(2));
    TRACE("sock.close( %d ): Set linger timeout of %d\n", int(fd), int(linger));
    // Has to come before the close, as the linger setting governs what closing the descriptor does
    // with unsent data.
    SockSetLinger(sfileno(read_stream(e)), linger);
  }
  TRACE("sock.close( %d )\n", int(fd));
  result_lval(sio_close_entry(e));
  return BI_DONE;
}

int sock_inherit(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int32_t fd = get_lval(bi_arg(1));
  proc_header *p = cur_proc;
  TRACE("sock.inherit( %d ) called by process %d\n", int(fd), p ? p->pid : 0);
  sio_entry *e = entry_arg(fd, SIO_SOCKET);
  if (!e) return BI_DONE;
  // The caller owns it already: success, with registration and queued events left as they are.
  if (e->owner == p) {
    result_lval(0);
    return BI_DONE;
  }
  // The callback wakes whoever owns the entry at that moment. If the owner changed now, the wrong
  // process would be woken and the sleeper left asleep.
  if (e->state & SIO_WAITING) {
    TRACE("sock.inherit( %d ): Current owner ( pid %d ) is blocking on this socket, error!\n", int(fd),
          e->owner->pid);
    return fail(kInvalid);
  }
  if (e->state & SIO_FAILED) {
    TRACE("sock.inherit( %d ): Socket is in error state, inherit not allowed!\n", int(fd));
    return fail(kInvalid);
  }
  // The order matters: the old owner's queued events go while it is still recorded, then the owner
  // changes, and only then can follow_owner apply the new owner's choice.
  drop_events(e);
  e->owner = p;
  follow_owner(e);
  result_lval(0);
  return BI_DONE;
}

constexpr bi_row kRows[] = {
    {"sock.connect", sock_connect}, {"sock.listen", sock_listen}, {"sock.accept", sock_accept},
    {"sock.recv", sock_recv},       {"sock.send", sock_send},     {"sock.close", sock_close},
    {"sock.inherit", sock_inherit},
};

}  // namespace

// ---- server sockets ---------------------------------------------------------------------

int sock_server_open(const char *name, int *port) {
  int number = *port;
  if (number >= 0) {
    // A known service name wins even over a port that was given: "ftp" with port 2000 listens on
    // the port the system lists for ftp.
    const servent *se = name && *name ? sock_getservbyname(name) : nullptr;
    if (se) {
      number = ntohs(uint16_t(se->s_port));
      if (number != *port) *port = number;
    } else if (number == 0) {
      Log_mesg("sock_server", __LINE__, "ipc", 0, "Unknown service \"%s\" and port not specified", name ? name : "<NULL>");
      return -1;
    }
  } else {
    number = -number;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A port in use by connections still closing is taken again at once, as the server restarts.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(uint16_t(number));
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    // Logging and close may change errno, so it is put back for sock_listen, which reports it to
    // the program.
    int err = errno;
    Log_mesg("sock_server", __LINE__, "ipc", 0, "TCP bind() to port %d failed, error %d", number, err);
    close(fd);
    errno = err;
    return -1;
  }
  if (listen(fd, 10) != 0) {
    int err = errno;
    Log_mesg("sock_server", __LINE__, "ipc", 0, "TCP listen() failed, error %d", err);
    close(fd);
    errno = err;
    return -1;
  }
  SockSetOptions(fd, kOptions | SOCK_OPT_NONBLOCKING);
  return fd;
}

sock_server *sock_server_create(int port, const char *service) {
  // `port` is a local copy, so a port number found by the look-up does not reach the caller.
  int fd = sock_server_open(service, &port);
  if (fd < 0) return nullptr;
  auto *server = static_cast<sock_server *>(std::calloc(1, sizeof(sock_server)));
  server->fd = fd;
  return server;
}

void sock_server_arm(sock_server *server, sio_entry *entry) {
  server->entry = entry;
  // The multiplexer keeps the bare address of the entry for listen_ready, so the entry must stay
  // in place until it is disarmed.
  IpcAddObject(server->fd, nullptr, listen_ready, reinterpret_cast<intptr_t>(entry));
}

void sock_server_disarm(sock_server *server) {
  if (server) IpcRemoveObject(server->fd);
}

int sock_server_close(sock_server *server) {
  if (!server) return -1;
  // Unregistered while the descriptor is still open: once closed, its number can be given to
  // another file, which the multiplexer would then be watching.
  sock_server_disarm(server);
  int r = close(server->fd);
  std::free(server);
  return r;
}

void sio_make_socket_entry(sio_entry *e, int fd) {
  STRM *pair[2];
  // The first stream of the pair reads and the second writes. They become the entry's `first` and
  // `second`, where sock.recv and sock.send expect them.
  IpcSocketChannel(fd, connection_lost, e, pair);
  *e = sio_entry{pair[0], pair[1], e->owner, SIO_SOCKET, 0, nullptr, nullptr, nullptr};
  if (wants_events(e->owner)) follow_owner(e);
}

void bi_sockets_install() {
  bi_install("builtins", kRows);
  // Hands the file table the routines that need to know about server records and socket events, so
  // it can call them without depending on this code.
  sio_sockets = sio_socket_hooks{close_listen, drop_events};
}
