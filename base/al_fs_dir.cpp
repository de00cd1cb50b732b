// File-system services: local directory listings in a table of 64 slots, each a list of entries
// with a cursor; plain listings, the drive list and tree listings with full paths.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_fs.h"
#include "base/al_mem.h"
#include "base/os/os.h"

namespace {

// Opening a listing reads the whole directory, or tree, into a linked list owned by a slot, and
// the slot number is the handle. Reading then only moves the cursor along that list, so later
// changes on disk do not show. The entries handed out stay owned by the slot and are freed with
// their names on close, so callers must not use them afterwards.
struct DirSlot {
  bool used;
  DirEntry *first;
  DirEntry *last;
  DirEntry *cursor;
};
DirSlot slots[AL_DIR_SLOTS];

// Returns -1 so that callers can report and fail in one statement.
int set_errno(int e) {
  errno = e;
  os_set_last_error(e);
  return -1;
}

void append(DirSlot *slot, int16_t kind, int32_t perm, uint32_t size, const char *name) {
  auto *e = static_cast<DirEntry *>(al_alloc(sizeof(DirEntry), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  e->kind = kind;
  e->perm = perm;
  e->size = size;
  e->name = al_strdup(name);
  (slot->last ? slot->last->next : slot->first) = e;
  slot->last = e;
  // The first entry also sets the cursor, so a new listing can be read without a rewind.
  if (!slot->cursor) slot->cursor = e;
}

// Resetting the slot also clears used, which makes the handle free for the next open.
void free_entries(DirSlot *slot) {
  for (DirEntry *e = slot->first, *next; e; e = next) {
    next = e->next;
    al_free(e->name);
    al_free(e);
  }
  *slot = DirSlot{};
}

// Only the last suffix counts, in either case: RUN.BAT matches, a.exe.txt does not.
bool executable_name(const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot) return false;
  for (const char *ext : {".exe", ".cmd", ".bat", ".com"})
    if (strcasecmp(dot, ext) == 0) return true;
  return false;
}

// Adds the entries of one directory (names prefixed with `prefix` when given); descends into
// subdirectories while depth > 1. 0, or the errno of a failed first search.
int list(DirSlot *slot, const char *path, int mask, const char *prefix, int depth) {
  DIR *d = opendir(path);
  if (!d) {
    int e = errno;
    return e == ENOENT || e == ENOTDIR ? ENOENT : e == ENOMEM ? ENOMEM : EINVAL;
  }
  size_t plen = std::strlen(path);
  bool ends_sep = plen > 0 && (path[plen - 1] == '/' || path[plen - 1] == '\\');
  while (dirent *de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    // Two more bytes for the separator and the terminator.
    size_t full_len = plen + std::strlen(de->d_name) + 2;
    char *full = static_cast<char *>(al_alloc(int32_t(full_len), AL_DEFAULT | AL_FREEABLE));
    std::snprintf(full, full_len, "%s%s%s", path, ends_sep ? "" : "/", de->d_name);
    struct stat st;
    // Entries that stat cannot reach, such as dangling links, are left out.
    if (stat(full, &st) == 0) {
      bool dir = S_ISDIR(st.st_mode);
      int16_t kind = dir ? AL_DIR_KIND_DIR : AL_DIR_KIND_FILE;
      if (mask == 0 || (mask & kind)) {
        int32_t perm = AL_DIR_READ | AL_DIR_WRITE;
        uint32_t size = 0;
        if (!dir) {
          if (access(full, W_OK) != 0) perm = AL_DIR_READ;
          if (executable_name(de->d_name) || (st.st_mode & S_IXUSR)) perm |= AL_DIR_EXEC;
          // A file of 5368709120 bytes is thus reported as 1073741824.
          size = uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
        }
        append(slot, kind, perm, size, prefix ? full : de->d_name);
      }
      // The mask does not stop the descent, and the result is dropped: a subdirectory that cannot
      // be opened adds no entries but does not fail the listing.
      if (dir && depth > 1) list(slot, full, mask, full, depth - 1);
    }
    al_free(full);
  }
  closedir(d);
  return 0;
}

DirSlot *slot_of(int slot) { return slot >= 0 && slot < AL_DIR_SLOTS && slots[slot].used ? &slots[slot] : nullptr; }

}  // namespace

// Only finds a slot; the caller has to set used to claim it.
int al_dir_free_slot() {
  for (int i = 0; i < AL_DIR_SLOTS; ++i)
    if (!slots[i].used) return i;
  return set_errno(EMFILE);
}

int al_dir_open(const char *path, int mask) {
  int n = al_dir_free_slot();
  if (n < 0) return -1;
  DirSlot *slot = &slots[n];
  slot->used = true;
  if (std::strcmp(path, "\\\\.") == 0) {  // the drive list: this system has one root
    append(slot, AL_DIR_KIND_DIR, AL_DIR_READ | AL_DIR_WRITE, 0, "/");
    return n;
  }
  if (int err = list(slot, path, mask, nullptr, 1)) {
    // The slot is released before the error is set, so the freeing cannot disturb errno.
    free_entries(slot);
    set_errno(err);
    return -2;
  }
  return n;
}

int al_dir_open_tree(int depth, const char *path) {
  if (depth > 256) return set_errno(EINVAL);
  // Zero or a negative depth means the full limit of 256 levels; depth 1 lists only the directory
  // itself.
  if (depth <= 0) depth = 256;
  int n = al_dir_free_slot();
  if (n < 0) return -1;
  DirSlot *slot = &slots[n];
  slot->used = true;
  if (int err = list(slot, path, AL_DIR_KIND_DIR | AL_DIR_KIND_FILE, path, depth)) {
    free_entries(slot);
    return set_errno(err);
  }
  return n;
}

DirEntry *al_dir_read(int n, int mask) {
  if (mask > 6) {
    set_errno(EINVAL);
    return nullptr;
  }
  DirSlot *slot = slot_of(n);
  if (!slot) {
    set_errno(EBADF);
    return nullptr;
  }
  // Entries the mask rejects are passed over for good until a rewind. The end of the list gives
  // null without setting errno, unlike a bad handle.
  while (DirEntry *e = slot->cursor) {
    slot->cursor = e->next;
    if (mask == 0 || (mask & e->kind)) return e;
  }
  return nullptr;
}

int al_dir_rewind(int n) {
  DirSlot *slot = slot_of(n);
  // An empty listing answers -3 just like an invalid handle.
  if (!slot || !slot->first) return -3;
  slot->cursor = slot->first;
  return 0;
}

int al_dir_close(int n) {
  if (n < 0 || n >= AL_DIR_SLOTS) return -3;
  free_entries(&slots[n]);
  return 0;
}
