// Shared-memory segments: naming the segment's objects after the installation's configuration
// file, creating, linking and detaching, allocation under the segment's mutex, and the command
// protocol with the manager service. The service's stand-in is al_shm_serv.cpp.
#include "base/al_shm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "base/al_clock.h"
#include "base/al_log.h"
#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_shm_int.h"
#include "base/al_shm_store.h"
#include "base/os/os_mutex.h"
#include "base/os/os_shm.h"

namespace {

// Gives processes one shared segment with a header at its start and a simple allocator behind it.
// create_shm or link_shm fills the process-wide state g, shm_brk hands out memory under the named
// mutex, and unlink_shm drops the mapping with the last link. Commands to the manager travel
// through two header fields, guarded by a pair of semaphores. When AlShmSetCombo has installed a
// table, the public operations go to that table instead and leave g alone.
constexpr const char *kSource = "al_shm";
constexpr uint32_t kHeader = sizeof(ShmSegmentHeader);
constexpr int32_t kMinSize = 288;

ShmState g;
const ShmCombo *combo = nullptr;  // the client's entry points in in-process mode

// Picks the file name that the object names are derived from; the file itself is not opened here.
// Processes must agree on the root directory and on shm_compat_mode, or they compute different
// names and do not meet in one segment.
std::string config_path() {
  char compat[16] = "";
  bool on = al_get_resource("shm_compat_mode", compat, sizeof compat) > 0 && std::atoi(compat) != 0;
  const char *root = al_vse_dir();
  return std::string(root ? root : "") + "/lib/" + (on ? "shm_param" : "shm_config");
}

void fail_flag() { g.error = 1; }

// The installation's owner (of its root directory) is trusted with the segment's objects besides
// root and this process's user; an object of anyone else, or open to others, is refused.
void trust_installation_owner() { os_shared_trust_owner_of(al_vse_dir()); }
void refused(const char *kind, const char *name) {
  Log_mesg(kSource, __LINE__, "shm", 0,
           "%s '%s' is not owned by the installation's owner or is open to other users: refused", kind, name);
}

// How long a command waits for the manager to take the one before it.
int command_patience_ms = 5000;

// The objects are static because the returned pointer, and the descriptor pointer inside it, are
// used after the function returns. Mode 0660 admits the owner and the group.
OsSecurityAttributes *owner_and_group() {
  static OsSecurityDescriptor descriptor{0660};
  static OsSecurityAttributes attrs{sizeof attrs, &descriptor, 0};
  return &attrs;
}

// Maps an existing segment; 0, 1 when it cannot be mapped, -1 when it does not exist.
int attach(bool report) {
  char name[512];
  shm_object_name(3, name, sizeof name);
  trust_installation_owner();
  int fd = os_shm_open(name, 0, 0);
  if (fd < 0) {
    // Saved at once, because the logging calls that follow may change errno before the result is
    // chosen.
    int err = errno;
    if (err == EPERM) refused("Shared memory", name);
    // An installation may run without the manager: then there is no segment, and processes go on
    // without it, noted once.
    static bool noted = false;
    if (report && err == ENOENT && !noted) {
      noted = true;
      Log_mesg(kSource, __LINE__, "shm", LOG_INFO, "No shared memory '%s' (no Shared Memory Manager): not used", name);
    }
    return err == ENOENT ? -1 : 1;
  }
  size_t size = 0;
  char *base = static_cast<char *>(os_shm_map(fd, &size));
  // The order of the tests matters: the header is read only after the mapping is known to be large
  // enough to hold it. A recorded piece_size beyond the mapping is refused, since shm_brk relies
  // on that size for its bounds.
  if (!base || size < kHeader || reinterpret_cast<ShmSegmentHeader *>(base)->piece_size > size) {
    if (base) munmap(base, size);
    close(fd);
    return 1;
  }
  char mutex[512];
  // The mutex goes into g before base does. If it fails, base is still unset, so the segment does
  // not count as attached.
  g.mutex = os_mutex_create(shm_object_name(0, mutex, sizeof mutex), owner_and_group());
  if (g.mutex < 0) {
    Log_mesg(kSource, __LINE__, "shm", 0,
             "OpenMutex( '%s' ) failed (error %d). Check whether Shared Memory Manager is running.\n", mutex, errno);
    munmap(base, size);
    close(fd);
    return 1;
  }
  // From here on g owns the mapping and the descriptor, and shm_detach releases both.
  g.base = base;
  g.size = size;
  g.mapping = fd;
  return 0;
}

// On failure the objects opened so far stay in g; the callers run shm_detach to close them.
bool create_objects() {
  char name[512];
  if ((g.mutex = os_mutex_create(shm_object_name(0, name, sizeof name), owner_and_group())) < 0) {
    Log_mesg(kSource, __LINE__, "shm", 0, "CreateMutex( '%s' ) failed (error %d)", name, errno);
    return false;
  }
  for (int which : {1, 2}) {
    sem_t *&sem = which == 1 ? g.slot : g.ready;
    // The slot semaphore starts at 1, so the first command can be placed at once. The ready
    // semaphore starts at 0, so a wait on it blocks until a command has been posted.
    if (!(sem = os_sem_open(shm_object_name(which, name, sizeof name), 1, which == 1 ? 1 : 0))) {
      Log_mesg(kSource, __LINE__, "shm", 0, "CreateSemaphore '%s' failed (error %d)", name, errno);
      return false;
    }
  }
  return true;
}

}  // namespace

ShmState &shm_state() { return g; }
ShmSegmentHeader *shm_header() { return reinterpret_cast<ShmSegmentHeader *>(g.base); }

// Number 0 is the mutex, 1 the slot semaphore, 2 the ready semaphore and 3 the segment. The
// segment name is a number from 0 to 65535 taken from the path's key. The others spell out the
// path: root "/opt/VSE" with shm_config and number 1 gives "Global\_opt_vse_lib_shm_config.1".
const char *shm_object_name(int which, char *out, int size) {
  std::string path = config_path();
  if (which == 3) {
    std::snprintf(out, size_t(size), "Global\\%d", al_name_key(path.c_str()) & 0xFFFF);
    return out;
  }
  for (char &c : path) c = (c == '/' || c == '\\') ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
  std::snprintf(out, size_t(size), "Global\\%s.%d", path.c_str(), which);
  return out;
}

// Does nothing while no segment is attached. The counters are looked up on the first call and kept
// in g, also across shm_detach.
void shm_update_counters() {
  ShmSegmentHeader *h = shm_header();
  if (!h) return;
  if (!g.counters[0])
    for (int i = 0; i < 4; ++i) g.counters[i] = al_perf_counter(11 + i, 1);
  int32_t total = int32_t(h->piece_count * h->piece_size);
  al_perf_update(g.counters[0], total);
  // Space in use is the total less what piece 0 has left, so the header counts as used. A single
  // piece of 4096 bytes with 3000 free reports 1096.
  al_perf_update(g.counters[1], total - int32_t(h->pieces[0].free_bytes));
  al_perf_update(g.counters[2], int32_t(h->attach_count));
  al_perf_update(g.counters[3], 1);
}

// Also cleans up after a half-finished attach or create, which is why it tests what is really
// there. It drops the state whatever the link count, so unlink_shm calls it only for the last
// link.
void shm_detach() {
  // A time-override record in the segment goes with it.
  if (g.base) al_time_set_override_lookup(nullptr);
  if (g.base) munmap(g.base, g.size);
  if (g.mapping >= 0) close(g.mapping);
  if (g.mutex >= 0) os_mutex_close(g.mutex);
  os_sem_close(g.slot);
  os_sem_close(g.ready);
  ShmState fresh;
  // The error flag, the out-of-memory hook and the counters belong to the process rather than to
  // the attachment, so they are carried over.
  fresh.error = g.error;
  fresh.nomem = g.nomem;
  for (int i = 0; i < 4; ++i) fresh.counters[i] = g.counters[i];
  g = fresh;
}

// Returns 1 on success and 0 on failure, unlike link_shm, where 0 is success. If a segment is
// already attached or can be attached, it is used as it stands and the size arguments have no
// effect.
int create_shm(int32_t piece_size, int32_t pieces, void *address, int32_t value) {
  if (combo) return combo->create_shm(piece_size, pieces, address, value);
  if (g.base) {
    std::fprintf(stderr, "Note: Shared memory already created (attached at %p).\n", static_cast<void *>(g.base));
    g.links++, g.segments++;
    return 1;
  }
  if (attach(false) == 0) {
    if (create_objects()) {
      g.links++, g.segments++;
      return 1;
    }
    shm_detach();
  }
  const char *root = al_vse_dir();
  if (!root || !*root) {
    Log_mesg(kSource, __LINE__, "shared memory", LOG_ERRNO, "ftok failed");
    fail_flag();
    return 0;
  }
  if (!create_objects()) {
    shm_detach();
    fail_flag();
    return 0;
  }
  // Raises the size before the segment is opened, so the mapping and the piece_size in the header
  // both get the corrected value.
  if (piece_size < kMinSize) {
    Log_mesg(kSource, __LINE__, "shm", LOG_INFO,
             "Requested size (%d bytes) of a shared memory segment is too small, set to %d bytes", piece_size, kMinSize);
    piece_size = kMinSize;
  }
  char name[512];
  shm_object_name(3, name, sizeof name);
  g.mapping = os_shm_open(name, 1, size_t(piece_size));
  if (g.mapping < 0) {
    Log_mesg(kSource, __LINE__, "shm", 0, "CreateFileMapping for piece \"%s\" failed: error %d", name, errno);
    Log_mesg(kSource, __LINE__, "shm", 0, "shmget failed");
    shm_detach();
    fail_flag();
    return 0;
  }
  g.base = static_cast<char *>(os_shm_map(g.mapping, &g.size));
  if (!g.base) {
    Log_mesg(kSource, __LINE__, "shm", 0,
             "Attaching shared memory to address %p failed, error %d. Change shared memory attach address in the "
             "management snap-in.",
             address, errno);
    // Removes the name as well, so that a segment whose header was not filled in does not stay
    // behind for others to attach.
    os_shm_unlink(name);
    shm_detach();
    fail_flag();
    return 0;
  }
  ShmSegmentHeader *h = shm_header();
  h->piece_size = uint32_t(piece_size);
  h->piece_count = uint32_t(pieces);
  h->creator_value = uint32_t(value);
  h->self_address = 0;
  if (address && address != g.base)
    Log_mesg(kSource, __LINE__, "shm", LOG_INFO,
             "The provided start address (%p) for SHM is ignored. The system will determine its own.", address);
  // The whole space after the header becomes one free piece: its next free offset is the header
  // size and its free bytes are the rest.
  h->pieces[0] = {0, kHeader, uint32_t(piece_size) - kHeader, 1};
  shm_update_counters();
  g.links++, g.segments++;
  return 1;
}

// Returns 0 when linked, -1 when there is no segment and 1 for another failure. Further links in
// the same process only raise the count; the manager is told about the first one.
int link_shm() {
  if (combo) return combo->link_shm();
  if (g.base) {
    g.links++;
    return 0;
  }
  if (g.segments) Log_mesg(kSource, __LINE__, "shm", 0, "sNumSegs %d in link_shm\n", g.segments);
  int rc = attach(true);
  if (rc != 0) {
    if (rc > 0)
      Log_mesg(kSource, __LINE__, "shm", 0,
               "link_shm: Cannot link to shared memory (errno %d). Check whether shared memory is loaded.\n", errno);
    shm_detach();
    return rc;
  }
  g.segments++;
  shm_update_counters();
  // Must follow attach, since the command is written into the mapped header. Its result is not
  // used: the link stands even if the manager does not answer.
  shm_send_command(SHM_CMD_ATTACH, int32_t(getpid()));
  g.links++;
  return 0;
}

// Returns 0 only when the last link went and the segment was detached. After two link_shm calls
// the first unlink_shm returns 1 and the second returns 0.
int unlink_shm() {
  if (combo) return combo->unlink_shm();
  if (!g.base) {
    Log_mesg(kSource, __LINE__, "shm", 0, "unlink_shm: Shared memory not attached\n");
    return 1;
  }
  if (--g.links > 0) return 1;
  // Sent before shm_detach, because the command fields lie in the segment that is about to be
  // unmapped.
  shm_send_command(SHM_CMD_DETACH, int32_t(getpid()));
  shm_detach();
  return 0;
}

// Moves a free offset forward; single blocks cannot be given back, and only shm_reset frees the
// space, all at once. The pointer is valid in this process, as another one may map the segment at
// a different address. A caller that was not attached gains a link that stays until unlink_shm.
void *shm_brk(int32_t size) {
  if (combo) return combo->shm_brk(size);
  // Rounds up to a multiple of 8, so offsets keep the alignment they start with: 13 becomes 16 and
  // 16 stays 16.
  uint32_t want = (uint32_t(size) + 7) & ~7u;
  if (!g.base && link_shm() != 0) return nullptr;
  ShmSegmentHeader *h = shm_header();
  if (size < 0 || want > h->piece_size) {
    errno = 33;
    Log_mesg(kSource, __LINE__, "shm", 0, "Requested size > buffersize: %d > %d\n", size, int(h->piece_size));
    return nullptr;
  }
  shm_lock();
  ShmPiece &piece = h->pieces[0];
  if (piece.free_bytes < want) {
    // The mutex is released before the hook runs, so a hook that itself uses the segment does not
    // find it held. If the hook returns true the caller gets null; without a hook, or when it
    // returns false, the process aborts.
    shm_unlock();
    if (g.nomem && g.nomem()) return nullptr;
    Log_mesg(kSource, __LINE__, "SHM", 0, "shm_brk errno: most possible no more shared memory space\r\n");
    std::abort();
  }
  uint32_t offset = piece.next_free;
  piece.next_free += want;
  piece.free_bytes -= want;
  shm_unlock();
  shm_update_counters();
  char *block = g.base + offset;
  // Clearing can happen outside the lock, because the range was already taken off the free space
  // and no other call can receive it.
  std::memset(block, 0, want);
  return block;
}

void shm_lock() {
  if (combo) return combo->shm_lock();
  if (os_mutex_wait(g.mutex) != 0) {
    int err = errno;
    char name[512], path[512];
    if (err == EPERM) refused("Mutex file", os_mutex_path(shm_object_name(0, name, sizeof name), path, sizeof path));
    Log_mesg(kSource, __LINE__, "shm", 0, "get semid %d failed, error %d", g.mutex, err);
  }
}

void shm_unlock() {
  if (combo) return combo->shm_unlock();
  if (os_mutex_release(g.mutex) != 0)
    Log_mesg(kSource, __LINE__, "shm", 0, "ReleaseMutex( %d ) failed, error %d", g.mutex, errno);
}

void shm_set_command_patience(int milliseconds) { command_patience_ms = milliseconds; }

int shm_attached_count() { return combo ? combo->shm_attached_count() : g.links; }
void *shm_address() { return combo ? combo->shm_address() : g.base; }
size_t shm_size() { return combo ? combo->shm_size() : g.base ? g.size : 0; }
void shm_set_nomem_hook(bool (*hook)()) {
  if (combo) return combo->shm_set_nomem_hook(hook);
  g.nomem = hook;
}
int shm_error() { return combo ? combo->shm_error() : g.error; }

namespace {
int segment_check() { return 0; }
}  // namespace

const ShmCombo *shm_combo_table() {
  // The order of the entries must follow the members of ShmCombo, since they are matched by
  // position.
  static const ShmCombo table = {create_shm,         link_shm,   unlink_shm, shm_brk,        shm_lock,
                                 shm_unlock,         shm_attached_count,     shm_reset,      shm_remove,
                                 shm_print_info,     shm_send_command,       shm_address,    shm_error,
                                 shm_set_nomem_hook, segment_check,      shm_size};
  return &table;
}

extern "C" void AlShmSetCombo(const ShmCombo *table) {
  // A table of this very copy would make every operation call itself.
  combo = table == shm_combo_table() ? nullptr : table;
  shm_store_set_check(combo ? combo->check : nullptr);
}

// Client side of the protocol: take the slot, fill in the command fields, post ready. The slot is
// not given back here on success; that is left to the receiver once it has taken the command, so a
// second sender cannot overwrite fields that were not yet read.
int shm_send_command(int32_t command, int32_t argument) {
  if (combo) return combo->shm_send_command(command, argument);
  char names[2][512];
  trust_installation_owner();
  // Opened by name without the create flag, so a missing manager shows up as a null semaphore
  // instead of a new one that nobody serves.
  sem_t *slot = os_sem_open(shm_object_name(1, names[0], sizeof names[0]), 0, 0);
  if (!slot && errno == EPERM) refused("Semaphore", names[0]);
  sem_t *ready = os_sem_open(shm_object_name(2, names[1], sizeof names[1]), 0, 0);
  if (!ready && errno == EPERM) refused("Semaphore", names[1]);
  if (!slot || !ready || !g.base) {
    Log_mesg(kSource, __LINE__, "shm", 0,
             "OpenSemaphore( '%s' ) failed (error %d). Check whether Shared Memory Manager is running\n",
             names[slot ? 1 : 0], errno);
    Log_mesg(kSource, __LINE__, "shm", 0, "Failed to send command %d, arg %d to SHMSERV", command, argument);
    os_sem_close(slot);
    os_sem_close(ready);
    return -1;
  }
  // A manager that ended (or semaphores of someone else) would keep the slot for ever.
  if (os_sem_wait_for(slot, command_patience_ms) != 0) {
    Log_mesg(kSource, __LINE__, "shm", 0,
             "No answer of the Shared Memory Manager to command %d, arg %d within %d ms (error %d). Check whether "
             "Shared Memory Manager is running\n",
             command, argument, command_patience_ms, errno);
    os_sem_close(slot);
    os_sem_close(ready);
    return -1;
  }
  // Both fields must be written before ready is posted, as the receiver may read them as soon as
  // it wakes.
  shm_header()->command = uint32_t(command);
  shm_header()->command_arg = uint32_t(argument);
  if (os_sem_post(ready) != 0) Log_mesg(kSource, __LINE__, "shm", 0, "ReleaseSemaphore( %d ) failed, error %d", 2, errno);
  os_sem_close(slot);
  os_sem_close(ready);
  return 0;
}

// Empties the segment for all processes: blocks handed out earlier by shm_brk are cleared and will
// be handed out again, so no one may still be using them.
void shm_reset() {
  if (combo) return combo->shm_reset();
  if (!g.base && link_shm() != 0) return;
  ShmSegmentHeader *h = shm_header();
  shm_lock();
  h->pieces[0].next_free = kHeader;
  h->pieces[0].free_bytes = h->piece_size - kHeader;
  // Give the pages after the header's page back to the system; clear the rest of that page.
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Limits the clearing to the mapping when that is smaller than a page. With 4096-byte pages and
  // a size of 12288, bytes up to 4095 are cleared by hand and the remaining 8192 go to madvise,
  // which needs a page-aligned start.
  size_t first = page < g.size ? page : g.size;
  std::memset(g.base + kHeader, 0, first - kHeader);
  if (g.size > page) madvise(g.base + page, g.size - page, MADV_REMOVE);
  shm_unlock();
  shm_update_counters();
  unlink_shm();
}

// Returns 0 when removed, and 1 when there is no segment to attach or others are still attached
// and force is 0.
int shm_remove(int force) {
  if (combo) return combo->shm_remove(force);
  // Remembers whether the attachment was made just for this call, so that a refusal undoes only
  // that one and leaves an earlier attachment in place.
  bool attached_here = !g.base;
  if (attached_here && attach(false) != 0) return 1;
  long count = long(shm_header()->attach_count);
  if (count != 0) {
    std::printf("# of attaches = %ld\n", count);
    if (!force) {
      std::printf("Cannot remove ..# of attaches not eq 0\n ");
      if (attached_here) shm_detach();
      return 1;
    }
  }
  shm_detach();
  char name[512];
  os_shm_unlink(shm_object_name(3, name, sizeof name));
  os_sem_unlink(shm_object_name(1, name, sizeof name));
  os_sem_unlink(shm_object_name(2, name, sizeof name));
  return 0;
}

void shm_print_info() {
  if (combo) return combo->shm_print_info();
  std::printf("%-20s\t0x%p\n", "shared memory", static_cast<void *>(g.base));
  // The object store: the anchor it is reached through (the first when it holds a store).
  for (int which = 0; which < 2; ++which) {
    uint32_t *anchor = shm_store_anchor(which);
    // An anchor of 0 holds no store, and a version of 0 below is passed over too, so the loop
    // prints at most one store.
    if (!anchor || *anchor == 0) continue;
    bool sds = ShmIsSds();
    uint32_t version = sds ? sds_get_version(*anchor) : shmGetVersion(*anchor);
    if (version == 0) continue;
    std::printf(sds ? "%-20s\t0x%p version 0x%08x (caller is using %s shm directory service)\n"
                    : "%-20s\t0x%p version 0x%08x (caller is using %s shm nodes )\n",
                "object store", shm_store_at(*anchor), version, ShmIsStatic() ? "static" : "dynamic");
    break;
  }
}
