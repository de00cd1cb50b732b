// The in-process transport: the paged buffer, the pending source, loading a shared-library
// server (version check, hand-over of the channel functions, driver_init) and its server end.
#include "base/ipc_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_shm.h"
#include "base/al_sli.h"
#include "base/al_user.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_info.h"
#include "base/services.h"
#include "base/strm.h"

namespace {

// Carries bytes between a client and a server library on one thread through a single paged buffer:
// dir_fd_write appends at wpage/woff, dir_fd_read takes from rpage/roff, and unread counts the
// bytes between them. ipc_dir_start loads the library, hands it the client's functions and then
// calls driver_init; ipc_dir_connect, run inside the library, builds the server's channel on those
// functions. Both directions share the buffer, so one end must read a message completely before it
// writes its answer, or it would read back its own bytes.
unsigned char *pages[IPC_DIR_PAGES];
int wpage = 0, woff = 0, rpage = 0, roff = 0;
int32_t unread = 0;

// A block that still lies at its source. In reading order it follows the buffered bytes; count 0
// means there is none.
struct Pending {
  IpcDirSourceFn fn;
  intptr_t handle;
  int64_t offset;
  int32_t count;
} pending;

// Filled in the loaded library by the client, so that the server end works on the client's buffer
// and not on the library's own.
IpcReadFn combo_read;
IpcWriteFn combo_write;
IpcCloseFn combo_close;
IpcCloseFn combo_close2;

// Allocates a page at its first use and keeps it for reuse after a reset. With woff at 4000 and n
// at 200, 96 bytes fill the page and 104 start the next one.
int put_bytes(const unsigned char *p, int32_t n) {
  while (n > 0) {
    // Filling the last page would step wpage to 1024, past the end of the table, so even an exact
    // fit is refused there.
    if (wpage >= IPC_DIR_PAGES - 1 && woff + n >= IPC_DIR_PAGE) {
      Log_mesg("ipc_dir", __LINE__, "dir_fd_write", 0, "Buffer overflow in combined Vshell/driver.");
      return -1;
    }
    if (!pages[wpage]) pages[wpage] = static_cast<unsigned char *>(malloc(IPC_DIR_PAGE));
    int32_t k = IPC_DIR_PAGE - woff < n ? IPC_DIR_PAGE - woff : n;
    memcpy(pages[wpage] + woff, p, size_t(k));
    woff += k;
    p += k;
    n -= k;
    unread += k;
    if (woff == IPC_DIR_PAGE) {
      ++wpage;
      woff = 0;
    }
  }
  return 0;
}

using VersionFn = const char *(*)(int item);

}  // namespace

// Without this rewind the positions would only move forward, and the table would be used up after
// 4 MB of traffic in total.
void ipc_dir_reset() {
  wpage = woff = rpage = roff = 0;
  unread = 0;
  pending.offset = 0;
  pending.count = 0;
}

// Nothing is read here, so the source must stay readable until the block is drained or the buffer
// is reset.
void ipc_dir_set_pending(IpcDirSourceFn fn, intptr_t handle, int64_t offset, int32_t count) {
  pending = Pending{fn, handle, offset, count};
}

int32_t ipc_dir_unread() { return unread + pending.count; }

int32_t dir_fd_write(intptr_t, const void *buf, int32_t count) {
  // The common case: no pending source, and the bytes fit the page being written.
  if (pending.count == 0 && count > 0 && count < IPC_DIR_PAGE - woff && pages[wpage]) {
    // The strict comparison above leaves at least one byte free in the page, so wpage never has to
    // step here.
    memcpy(pages[wpage] + woff, buf, size_t(count));
    woff += count;
    unread += count;
    return count;
  }
  // New bytes must come after the pending block, so the block is pulled into the pages first. With
  // a source that delivers what is asked, 2500 bytes arrive as 1024, 1024 and 452.
  while (pending.count > 0) {
    unsigned char piece[1024];
    int32_t want = pending.count < 1024 ? pending.count : 1024;
    int32_t got = pending.fn(pending.handle, pending.offset, piece, want);
    if (got <= 0) {
      pending.count = 0;
      break;
    }
    if (put_bytes(piece, got) != 0) return -1;
    pending.offset += got;
    pending.count -= got;
  }
  if (put_bytes(static_cast<const unsigned char *>(buf), count) != 0) return -1;
  return count;
}

int32_t dir_fd_read(intptr_t, void *buf, int32_t count) {
  // The common case: the reader takes everything, and it lies in the page being read.
  if (pending.count == 0 && unread <= count && roff + unread <= IPC_DIR_PAGE) {
    int32_t n = unread;
    if (n > 0) memcpy(buf, pages[rpage] + roff, size_t(n));
    ipc_dir_reset();
    return n;
  }
  int32_t avail = unread + pending.count;
  if (count > avail) count = avail;
  auto *out = static_cast<unsigned char *>(buf);
  int32_t done = 0;
  while (done < count && unread > 0) {
    int32_t k = IPC_DIR_PAGE - roff;
    if (k > unread) k = unread;
    if (k > count - done) k = count - done;
    memcpy(out + done, pages[rpage] + roff, size_t(k));
    roff += k;
    done += k;
    unread -= k;
    if (roff == IPC_DIR_PAGE) {
      ++rpage;
      roff = 0;
    }
  }
  // The rest comes straight from the source into the caller's memory. With 100 bytes unread, 5000
  // pending and a count of 300, the pages give 100 and the source is asked for 200.
  if (done < count && pending.count > 0) {
    int32_t got = pending.fn(pending.handle, pending.offset, out + done, count - done);
    if (got > 0) {
      pending.offset += got;
      pending.count -= got;
      done += got;
    }
  }
  // The reset also clears the pending block, so it has to wait until both parts are empty.
  if (unread == 0 && pending.count == 0) ipc_dir_reset();
  return done;
}

int32_t dir_fd_close(intptr_t handle) {
  errno = 0;
  return ipc_channel_close(handle);
}

int32_t dir_fd_close2(intptr_t) {
  errno = 0;
  return 0;
}

extern "C" void IpcDirSetCombo(IpcReadFn readfn, IpcWriteFn writefn, IpcCloseFn closefn, IpcCloseFn close2fn) {
  combo_read = readfn;
  combo_write = writefn;
  combo_close = closefn;
  combo_close2 = close2fn;
}

void (*ipc_dir_main_loop(STRM *s))() {
  if (!s || !(s->flags & STRM_IPC_SHLIB)) return nullptr;
  return reinterpret_cast<IpcChannel *>(s->handle)->main_loop;
}

int ipc_dir_start(const IpcServerInfo &info, STRM *pair[2]) {
  void *lib = nullptr;
  SearchAndLoad(nullptr, &lib, info.path);
  if (!lib) {
    Log_mesg("ipc_dir", __LINE__, "ipc", 0, "Error %d: cannot open shared library '%s'", errno, info.path);
    return -1;
  }
  // The calls below pick the functions by their index in this list, so its order matters.
  const char *names[4] = {"driver_init", "driver_main_loop", "AlShmSetCombo", "IpcDirSetCombo"};
  void *fns[4];
  for (int i = 0; i < 4; ++i) {
    fns[i] = al_sli_symbol(lib, names[i]);
    if (!fns[i]) {
      Log_mesg("ipc_dir", __LINE__, "ipc", 0, "Error %d: cannot find function symbol '%s' in '%s'", errno, names[i],
               info.path);
      al_sli_unload(lib);
      return -1;
    }
  }
  auto version = reinterpret_cast<VersionFn>(al_sli_version_function(lib, info.path));
  if (!version) {
    Log_mesg("ipc_dir", __LINE__, "ipc", 0, "Error %d: cannot find required function symbol in '%s'", errno,
             info.path);
    al_sli_unload(lib);
    return -1;
  }
  // All three version items must match as text. A null from the library counts as an empty string.
  const int items[3] = {8, 0, 14};
  const char *mine[3], *theirs[3];
  bool same = true;
  for (int i = 0; i < 3; ++i) {
    mine[i] = port_version_item ? port_version_item(items[i], "unknown") : "unknown";
    theirs[i] = version(items[i]);
    if (!theirs[i]) theirs[i] = "";
    same = same && strcmp(mine[i], theirs[i]) == 0;
  }
  if (!same) {
    Log_mesg("ipc_dir", __LINE__, "ipc", 0,
             "Combo-driver '%s' has wrong version (%s:%s:%s), compared to expected version (%s:%s:%s) of '%s'.\n",
             info.path, theirs[0], theirs[1], theirs[2], mine[0], mine[1], mine[2], al_process_set());
    al_sli_unload(lib);
    return -1;
  }
  reinterpret_cast<void (*)(const ShmCombo *)>(fns[2])(shm_combo_table());  // one attachment for both
  // This has to precede driver_init, because ipc_dir_connect fails as long as combo_read is null.
  reinterpret_cast<void (*)(IpcReadFn, IpcWriteFn, IpcCloseFn, IpcCloseFn)>(fns[3])(dir_fd_read, dir_fd_write,
                                                                                     dir_fd_close, dir_fd_close2);
  reinterpret_cast<void (*)(intptr_t, intptr_t, intptr_t, intptr_t)>(fns[0])(0, 0, 0, 0);
  // From now on ipc_info_lookup passes over shared-library lines.
  ipc_set_shlib_loaded(1);
  IpcChannel *ch = ipc_channel_new(IPC_SHLIB | IPC_CLIENT, -1, int(getpid()), dir_fd_read, dir_fd_write, dir_fd_close);
  ch->library = lib;
  ch->main_loop = reinterpret_cast<void (*)()>(fns[1]);
  ipc_channel_pair(ch, pair);
  return 0;
}

namespace {

// The server end of the in-process channel, owned here: closing both of its streams frees it, and
// what is still open when this library goes (the shell unloads it, or the process ends) is closed.
IpcChannel *server_end;

int32_t server_end_close(intptr_t handle) {
  int32_t rc = combo_close2 ? combo_close2(handle) : 0;
  auto *ch = reinterpret_cast<IpcChannel *>(handle);
  // The flag must be tested before ipc_channel_close, which may free the record.
  if (ch == server_end && (ch->flags & IPC_HALF_CLOSED)) server_end = nullptr;  // the second close frees it
  ipc_channel_close(handle);
  return rc;
}

struct ServerEndCloser {
  ~ServerEndCloser() {
    if (!server_end) return;
    // Both streams are fetched first, since the record is gone after the second sclose.
    STRM *in = server_end->in, *out = server_end->out;
    sclose(out);
    sclose(in);
  }
} server_end_closer;

}  // namespace

int ipc_dir_connect(STRM *pair[2]) {
  if (!combo_read) {
    Log_mesg("ipc_dir", __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", "", unsigned(IPC_SHLIB | IPC_SERVER));
    return -1;
  }
  IpcChannel *ch = ipc_channel_new(IPC_SHLIB | IPC_SERVER, -1, int(getpid()), combo_read, combo_write, server_end_close);
  server_end = ch;
  ipc_channel_pair(ch, pair);
  return 0;
}
