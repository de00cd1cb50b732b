// The driver files the setup programs write: the resource table written out as
// lib/defaults/db_resource, the fixed db_resource.jvdb, the line writers of lib/<directory> and the
// locked line update over the maintenance of dbcommon/qdb_info.h. Every file is written whole
// into a temporary file beside it and renamed over the old one, so a failure never leaves it cut.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_fs.h"
#include "base/al_log_setup.h"
#include "dbcommon/qdb_info.h"
#include "setup/dbadm_int.h"

namespace {

// ---- Paths ------------------------------------------------------------------------------------------

bool has_dot_dot(const std::string &path) {
  // Walks the path one component at a time, so only a component that is exactly ".." counts. In
  // "/opt/../x" the component at offset 5 ends at offset 7, two characters long, and matches;
  // "/opt/..x" passes.
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash - at == 2 && path.compare(at, 2, "..") == 0) return true;
    at = slash + 1;
  }
  return false;
}

// A name of one path component (no '/', not "." or ".."), as the writers take file names.
bool plain_name(const char *name) {
  return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// The mask can only be read by setting it, so it is set to 0 for a moment and put straight back.
mode_t umask_now() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// ---- The resource table ---------------------------------------------------------------------------

struct Slot {
  // A slot with used false is free, whatever its strings hold, and may be taken by the next new
  // name.
  bool used = false;
  std::string name, value;
};
// Empty until dbadmResourceTableInit gives it its fixed number of slots. Slot numbers are
// positions in this vector, and the file lists the entries in the same order.
std::vector<Slot> g_slots;

// The directory has to exist before the write, because dbadm_replace_file makes its temporary file
// in there.
int write_lines(const std::string &directory, const char *file, const std::string &text) {
  std::string root;
  if (!dbadm_vse_root(&root) || dbadmLibDirEnsure(directory.c_str()) != 0) return -1;
  std::string path = dbadm_lib_path(root, directory.c_str(), file);
  if (path.empty()) return -1;
  return dbadm_replace_file(path, text, false);
}

// A line written ("wt+") or appended ("at+") to a file of lib/<directory>: 0 or -1.
int put_line(const char *directory, const char *file, const std::string &line, bool append, bool secret) {
  // The line builders return "" for a refused field. A line they accept ends in a line break and
  // so is never empty, which makes the empty string a clear sign of refusal.
  if (line.empty()) {
    std::printf("\tA line for '%s' holds a line break or a ':' in a name: not written\n", file ? file : "");
    return -1;
  }
  std::string root;
  if (!dbadm_vse_root(&root) || dbadmLibDirEnsure(directory) != 0) return -1;
  std::string path = dbadm_lib_path(root, directory, file);
  if (path.empty()) return -1;
  std::string text;
  // Appending rewrites the whole file: old text, then the new line. A file that does not exist
  // reads as "", so the first append creates it, while one that cannot be opened stops here
  // instead of being replaced by the new line alone.
  if (append && !dbadm_read_file(path, &text)) return -1;
  text += line;
  int result = dbadm_replace_file(path, text, secret);
  // The joined text holds the scrambled passwords of the file, so it is overwritten before the
  // string gives its memory back.
  if (secret) explicit_bzero(text.data(), text.size());
  return result;
}

std::string own_file(const char *suffix) { return std::string(dbadm_prefix()) + suffix; }

}  // namespace

// ---- Paths and files
// ---------------------------------------------------------------------------------------

bool dbadm_vse_root(std::string *root) {
  char value[DBADM_VALUE_SIZE] = "";
  XmlNode *r = dbadm_state().root;
  // The buffer starts out empty, so the message below has a string to print even when the
  // attribute is absent.
  if (!r || !dbadm_copy_attribute(r, "VSE", value) || value[0] != '/' || has_dot_dot(value)) {
    std::printf("\tThe VSE attribute '%s' is no absolute path without '..'\n", value);
    return false;
  }
  *root = value;
  while (root->size() > 1 && root->back() == '/') root->pop_back();
  // Trailing slashes are gone by now, so callers can add "/lib/..." directly: "/opt/vse//" has
  // become "/opt/vse". A lone "/" is kept.
  return true;
}

std::string dbadm_lib_path(const std::string &root, const char *directory, const char *file) {
  // Both parts must be single components, since a '/' or ".." in either could lead out of lib.
  // Callers test for the empty string.
  if (!plain_name(directory) || !plain_name(file)) {
    std::printf("\tFile '%s' of directory '%s' would leave the installation\n", file ? file : "",
                directory ? directory : "");
    return "";
  }
  return root + "/" + "lib" + "/" + directory + "/" + file;
}

bool dbadm_read_file(const std::string &path, std::string *text) {
  text->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file counts as success with empty text; any other failure to open is an error.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  text->resize(size_t(st.st_size));
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = read(fd, text->data() + got, text->size() - got);
    // A read broken off by a signal has delivered nothing, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  text->resize(got);
  return true;
}

int dbadm_replace_file(const std::string &path, const std::string &text, bool secret) {
  size_t slash = path.rfind('/');
  // The temporary file goes into the target's own directory because rename cannot cross file
  // systems. "/a/b" gives "/a/", and a bare name gives "./".
  std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string temp = directory + ".dbadm.XXXXXX";
  // mkstemp writes the chosen name over the X's, so temp holds the real name for the rename and
  // unlink below.
  int fd = mkstemp(temp.data());
  if (fd < 0) return -2;
  // mkstemp creates the file with mode 0600, so a file that is not secret has to be opened up
  // here. With a umask of 022, 0666 becomes 0644.
  bool ok = fchmod(fd, secret ? 0600 : 0666 & ~umask_now()) == 0;
  // write may take fewer bytes than offered, so the loop goes on from where the last call stopped.
  // Empty text skips the loop and gives an empty file.
  for (size_t at = 0; ok && at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      at += size_t(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on a
  // file without its contents.
  if (ok && fsync(fd) != 0) ok = false;
  // The descriptor is closed on failure too, and an error from close counts, as it may report a
  // write that did not complete.
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok ? 0 : -1;
}

// ---- The resource table --------------------------------------------------------------------------------

void dbadmResourceTableInit() {
  // Later calls return at once and keep the entries, so each function that needs the table can
  // call this first.
  static bool done = false;
  if (done) return;
  done = true;
  g_slots.assign(DBADM_RESOURCE_SLOTS, Slot{});
  log_set_progname("vsi_driver", 1, 1, 1);
}

// Returns the slot number, or -1 for a null or unknown name. Before dbadmResourceTableInit the
// table is empty and nothing is found.
int dbadmResourceFind(const char *name) {
  if (!name) return -1;
  for (size_t i = 0; i < g_slots.size(); i++)
    if (g_slots[i].used && g_slots[i].name == name) return int(i);
  return -1;
}

int dbadmResourcePut(const char *value, const char *name) {
  dbadmResourceTableInit();
  // Entries are written as "name:value" lines, so a ':' in the name would move the border between
  // the two and a line break would split the entry. A ':' in the value is allowed.
  if (!name || !*name || std::strchr(name, ':') || std::strchr(name, '\n') ||
      (value && std::strchr(value, '\n')))
    return -1;
  int slot = dbadmResourceFind(name);
  if (slot < 0) {
    // A new name takes the lowest free slot, including one that dbadmResourceValueTake has
    // emptied.
    for (size_t i = 0; i < g_slots.size() && slot < 0; i++)
      if (!g_slots[i].used) slot = int(i);
    if (slot < 0) {
      std::printf("Resource '%s' could not be added (no reserved entries available)\n", name);
      return -1;
    }
    g_slots[size_t(slot)].used = true;
    g_slots[size_t(slot)].name = name;
  }
  // A known name keeps its slot and gets the new value; null is stored as an empty value.
  g_slots[size_t(slot)].value = value ? value : "";
  // Each change writes the whole table out again. If that fails, the caller gets the error but the
  // entry stays in memory.
  return dbadmWriteDbResource();
}

// Returns 0 when found, 1 with an empty value when the name is unknown, and -1 for a null
// argument. The buffer must hold DBADM_VALUE_SIZE bytes; longer values are cut.
int dbadmResourceValueGet(const char *name, char *value) {
  dbadmResourceTableInit();
  if (!name || !value) return -1;
  int slot = dbadmResourceFind(name);
  value[0] = '\0';
  if (slot < 0) return 1;
  std::snprintf(value, DBADM_VALUE_SIZE, "%s", g_slots[size_t(slot)].value.c_str());
  return 0;
}

int dbadmResourceValueTake(const char *name, char *value) {
  int result = dbadmResourceValueGet(name, value);
  // Only the slot in memory is emptied. The file keeps the line until the next dbadmResourcePut or
  // dbadmWriteDbResource.
  if (result == 0) g_slots[size_t(dbadmResourceFind(name))] = Slot{};
  return result;
}

int dbadmWriteDbResource() {
  std::string text;
  for (const Slot &s : g_slots)
    if (s.used) text += s.name + ":" + s.value + "\n";
  return write_lines("defaults", "db_resource", text);
}

int dbadmWriteDbResourceJvdb() { return write_lines("defaults", "db_resource.jvdb", "rds_full:100\n"); }

// ---- Line writers --------------------------------------------------------------------------------------

int dbadmLibDirEnsure(const char *directory) {
  std::string root;
  if (!dbadm_vse_root(&root)) return -1;
  struct stat st {};
  // The root itself must already be there; only lib and the directory below it are created.
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  if (!plain_name(directory)) return -1;
  std::string lib = root + "/lib/" + directory;
  return al_mkdir_p(lib.c_str()) < 0 ? -1 : 0;
}

namespace {
// A field of a line: no line break in any, no ':' in a name (the password is taken by its width).
bool field_ok(const char *text, bool name) {
  // A null field passes and is written as an empty one by the line builders.
  return !text || (!std::strpbrk(text, "\r\n") && (!name || !std::strchr(text, ':')));
}
// Joins the four fields with ':', so "u", "web", "xyz" and null become "u:web:xyz:" and a line
// break. Returns "" when a field is refused.
std::string users_line(const char *user, const char *login, const char *scrambled, const char *group) {
  if (!field_ok(user, true) || !field_ok(login, true) || !field_ok(scrambled, false) ||
      !field_ok(group, true))
    return "";
  auto s = [](const char *t) { return std::string(t ? t : ""); };
  return s(user) + ":" + s(login) + ":" + s(scrambled) + ":" + s(group) + "\n";
}
std::string groups_line(const char *group, const char *scrambled) {
  if (!field_ok(group, true) || !field_ok(scrambled, false)) return "";
  return std::string(group ? group : "") + ":" + (scrambled ? scrambled : "") + "\n";
}
// The tables come first in the line although they are the second argument: value "5" and tables
// "t1" give "t1:*:5".
std::string param_line(const char *value, const char *tables) {
  if (!field_ok(value, false) || !field_ok(tables, false)) return "";
  return std::string(tables ? tables : "") + ":*:" + (value ? value : "") + "\n";
}
}  // namespace

// Replaces the file by this one line, whereas dbadmParamFileAppend keeps the lines already there.
int dbadmParamFileWrite(const char *value, const char *file, const char *tables) {
  return put_line(dbadm_directory(), file, param_line(value, tables), false, false);
}

int dbadmParamFileAppend(const char *value, const char *file, const char *tables) {
  return put_line(dbadm_directory(), file, param_line(value, tables), true, false);
}

int dbadmUsersFileWrite(const char *user, const char *login, const char *scrambled, const char *group) {
  std::string line = users_line(user, login, scrambled, group);
  int result = put_line(dbadm_directory(), own_file("_users").c_str(), line, false, true);
  // The line carries the scrambled password, so this copy is overwritten as well; put_line clears
  // only its own.
  explicit_bzero(line.data(), line.size());
  return result;
}

// Nothing looks for an existing entry, so a second call with the same user adds a second line.
int dbadmUsersFileAppend(const char *directory, const char *file, const char *user, const char *login,
                         const char *scrambled, const char *group) {
  std::string line = users_line(user, login, scrambled, group);
  int result = put_line(directory, file, line, true, true);
  explicit_bzero(line.data(), line.size());
  return result;
}

int dbadmGroupsFileWrite(const char *group, const char *scrambled) {
  std::string line = groups_line(group, scrambled);
  int result = put_line(dbadm_directory(), own_file("_groups").c_str(), line, false, true);
  explicit_bzero(line.data(), line.size());
  return result;
}

int dbadmGroupsFileAppend(const char *directory, const char *file, const char *group, const char *scrambled) {
  std::string line = groups_line(group, scrambled);
  int result = put_line(directory, file, line, true, true);
  explicit_bzero(line.data(), line.size());
  return result;
}

int dbadmStorageParamFileInit(const char *older_path, const char *path, const char *table_location,
                              const char *index_location) {
  if (!path || !field_ok(table_location, false) || !field_ok(index_location, false)) return -1;
  std::string p = path;
  // Neither file may exist yet: a storage file already there, under the old or the new path, is
  // left alone and the call returns -1.
  if ((older_path && access(older_path, F_OK) == 0) || access(path, F_OK) == 0) return -1;
  size_t slash = p.rfind('/');
  // The path needs at least one '/', so a bare file name is refused. For "/x" the slash is at 0
  // and there is no directory to create.
  if (slash == std::string::npos || has_dot_dot(p)) return -1;
  if (slash > 0 && al_mkdir_p(p.substr(0, slash).c_str()) < 0) return -1;
  std::string text = std::string("*:*:T:") + (table_location ? table_location : "") + "\n" +
                     "*:*:I:" + (index_location ? index_location : "") + "\n";
  return dbadm_replace_file(p, text, false);
}

int dbadmFileLineUpdate(const char *path, int mode, const char *key, const char *line) {
  std::string root;
  if (!dbadm_vse_root(&root)) return -1;
  qdb_info_config config = qdb_info_current_config();
  config.root = root.c_str();
  qdb_info_configure(&config, nullptr);
  // After a successful begin, exactly one of commit and rollback follows; after a failed begin,
  // neither does.
  if (qdb_file_begin(path) != 0) return -1;
  int edited = qdb_file_edit(path, mode, key, line);
  // Only an edit result of 1 is committed. Any other result is rolled back and handed to the
  // caller as it is.
  if (edited == 1) return qdb_file_commit(path);
  qdb_file_rollback(path);
  return edited;
}
