// File-system services and operating-system wrappers: path names, local directory listings,
// copy and move, access tests, disk data, profile strings, clocks, user name and platform class.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

// Path names; '/' and '\' both separate.
int al_is_abs_path(const char *path);
const char *al_first_sep(const char *path);
const char *al_last_sep(const char *path);
const char *al_basename(const char *path);
// The directory part into out (at most size-1 characters; null out: a 260-byte process buffer).
char *al_dirname(const char *path, char *out, size_t size);
// An absolute, normalised path into out (size bytes): 0, or -1 (errno ERANGE when it does not fit).
int al_fullpath(char *out, const char *path, size_t size = 260);

// Local directory listings: the handle is a slot of a table of 64.
enum : int16_t { AL_DIR_KIND_DIR = 1, AL_DIR_KIND_FILE = 4 };
enum : int32_t { AL_DIR_READ = 1, AL_DIR_WRITE = 2, AL_DIR_EXEC = 4 };
inline constexpr int AL_DIR_SLOTS = 64;

struct DirEntry {
  DirEntry *next;
  int16_t kind;
  int32_t perm;
  uint32_t size;  // low 32 bits of the file size, 0 for directories
  char *name;     // the file name, or the full path in a tree listing
};

int al_dir_open(const char *path, int mask);
int al_dir_open_tree(int depth, const char *path);
DirEntry *al_dir_read(int slot, int mask);
int al_dir_rewind(int slot);
int al_dir_close(int slot);
int al_dir_free_slot();

// Files.
int al_copy_file(const char *source, const char *destination);
int al_move_file(const char *source, const char *destination);
int HAL_access_ex(int compat, const char *path, int mode);
int al_is_dir(const char *path);
int al_mkdir_p(const char *path);
int al_mkdir(const char *path);
// Drive types: 1 no root directory, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk, 0 unknown.
int al_disk_info(const char *path, char *volume_name, uint32_t *serial, int *drive_type);
int al_chmod(const char *path, int mode);
int al_access(const char *path, int mode);
int al_rmdir(const char *path);
int al_remove(const char *path);
int al_stat(struct stat *buf, const char *path);
int al_utime(struct utimbuf *buf, const char *path);

// Profile strings (al_profile_string) are in al_path.h.

// Clocks.
int64_t al_elapsed_ms();  // milliseconds since its first call in the program (that call: 0)
void al_elapsed_reset_for_test();  // the next call counts as the first again
int al_gettimeofday(struct timespec *out);
int al_hrtime(struct timespec *out);

// System. Platform class: 1 NT family (full semantics), 2 the 95 family, 4 Win32s, 0 unknown.
int al_os_platform();
int al_os_atleast(int level);
char *al_getusername(char *buffer);
int al_getusername_ex(char *buffer, uint32_t *size);

// The run-time message table (vsh_mr_texts, al_mr_texts_load ...) is in al_msg.h.

// Creation of a remote directory ("host!path") for al_mkdir_p: a hook that the file-server
// client installs (al_remote_install, with stream_mkdir); until then it fails with ENOSYS.
extern int (*al_fs_remote_mkdir)(const char *path);
