// Server lookup in $VSE/lib/ipc_info and the remote forms of a server name; IpcSkipArgs.
#include "base/ipc_info.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_scramble.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "base/strm.h"

namespace {

// Turns a logical server name into flags, path and host for the code that starts servers.
// ipc_info_lookup first tries the two remote forms of the name, which need no file, and then walks
// the cached text of ipc_info with IpcConfigLines until a line with that name is usable. The cache
// and the shared-library mark are process-wide, and the mark changes which line a later lookup
// picks. IpcSkipArgs serves the other end, stepping a started server over its connection
// arguments.
bool file_read = false;
std::string file_text;
int shlib_loaded = 0;

// Cuts the text to size - 1 characters and always ends it with a null, so a long field is
// shortened without an error.
void copy_text(char *out, size_t size, const std::string &text) {
  snprintf(out, size, "%s", text.c_str());
}

// Every "${VSE}" by the installation root, every "${VSE_BIN}" by VSE_BIN (empty when unset).
std::string expand_path(const std::string &path) {
  // One pass from left to right; inserted text is not scanned again. With a root of /opt/v,
  // "${VSE}/bin/x" becomes "/opt/v/bin/x".
  std::string out;
  const char *vse = al_vse_dir();
  const char *bin = getenv("VSE_BIN");
  for (size_t i = 0; i < path.size();) {
    if (path.compare(i, 6, "${VSE}") == 0) {
      out += vse ? vse : "";
      i += 6;
    } else if (path.compare(i, 10, "${VSE_BIN}") == 0) {
      out += bin ? bin : "";
      i += 10;
    } else {
      out += path[i++];
    }
  }
  return out;
}

// ":user:passwd:root@host!name" (password exactly 32 scrambled characters).
int remote_with_user(const char *name, IpcServerInfo *info) {
  const char *p = name + 1;
  const char *c1 = strchr(p, ':');
  if (!c1) return -1;
  const char *pw = c1 + 1;
  // The password is measured by length and not searched for its end, so a ':' within the scrambled
  // text cannot shift the fields after it.
  if (strlen(pw) < AL_SCRAMBLED_LEN + 1 || pw[AL_SCRAMBLED_LEN] != ':') return -1;
  const char *root = pw + AL_SCRAMBLED_LEN + 1;
  const char *at = strchr(root, '@');
  if (!at) return -1;
  const char *bang = strchr(at + 1, '!');
  if (!bang) return -1;
  // All separators have been found by now, so a malformed name returns -1 with info still zeroed.
  copy_text(info->user, sizeof info->user, std::string(p, c1));
  char scrambled[AL_SCRAMBLED_LEN + 1];
  memcpy(scrambled, pw, AL_SCRAMBLED_LEN);
  scrambled[AL_SCRAMBLED_LEN] = 0;
  if (al_descramble(scrambled, info->password) != 0) info->password[0] = 0;
  copy_text(info->remote_root, sizeof info->remote_root, std::string(root, at));
  copy_text(info->host, sizeof info->host, std::string(at + 1, bang));
  copy_text(info->name, sizeof info->name, bang + 1);
  return 0;
}

bool read_file() {
  if (file_read) return true;
  char path[512];
  snprintf(path, sizeof path, "%s/lib/ipc_info", al_vse_dir());
  FILE *f = fopen(path, "r");
  if (!f) {
    Log_mesg("ipc_glob", __LINE__, "ipc", 0, "Error %d: cannot open ipc_info", errno);
    return false;
  }
  file_text.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) file_text.append(buf, n);
  fclose(f);
  // Set only after a successful open, so a failed one is tried again at the next lookup.
  file_read = true;
  return true;
}

}  // namespace

void ipc_info_forget() {
  file_read = false;
  file_text.clear();
}

int ipc_shlib_loaded() { return shlib_loaded; }
void ipc_set_shlib_loaded(int on) { shlib_loaded = on; }

int ipc_info_lookup(const char *name, IpcServerInfo *info, int allow_shlib) {
  memset(info, 0, sizeof *info);
  // This form has to be tested first, as it contains a '!' too and would otherwise be split as
  // "host!name".
  if (name[0] == ':') {
    if (remote_with_user(name, info) != 0) {
      char masked[512];
      // The name may carry a password, so only its masked form is logged.
      Log_mesg("ipc_glob", __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.",
               ipc_log_name(name, masked, sizeof masked));
      return -1;
    }
    info->flags = IPC_REMOTE | IPC_SOCKET;
    return 0;
  }
  if (const char *bang = strchr(name, '!')) {
    copy_text(info->host, sizeof info->host, std::string(name, bang));
    copy_text(info->name, sizeof info->name, bang + 1);
    info->flags = IPC_REMOTE | IPC_SOCKET;
    return 0;
  }
  if (!read_file()) return -1;
  IpcConfigLines lines(file_text);
  std::vector<std::string> f;
  while (lines.next(&f)) {
    int line_no = lines.line_no();
    // A name may have several lines. Those with a wrong field count or an unusable shared library
    // are passed over and the next match is tried, while an unknown protocol letter ends the
    // lookup.
    if (f[0] != name) continue;
    if (f.size() != 3 && f.size() != 6) {
      Log_mesg("ipc_info", __LINE__, "ipc", 0,
               "File %s/lib/ipc_info, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", al_vse_dir(),
               line_no, name, int(f.size()));
      continue;
    }
    // Lines of three fields hold name, protocol and path; in lines of six, protocol and path are
    // the last two.
    const std::string &proto = f.size() == 3 ? f[1] : f[4];
    const std::string &path = f.size() == 3 ? f[2] : f[5];
    uint32_t flags;
    switch (proto[0]) {
      case 'D': case 'd': flags = IPC_SHLIB; break;
      case 'M': case 'm': case 'P': case 'p': flags = IPC_LOCAL | IPC_PIPE; break;
      case 'S': case 's': flags = IPC_LOCAL | IPC_SOCKET; break;
      default:
        Log_mesg("ipc_glob", __LINE__, "ipc", 0, "Unknown protocol '%c'.", proto[0]);
        return -1;
    }
    if (flags == IPC_SHLIB) {
      // Going on lets a later line of the same name, for example one with protocol P, supply a
      // standalone server.
      if (!allow_shlib) continue;
      if (shlib_loaded) {
        if (vsh_debug_flags & DBG_SRV)
          fprintf(stderr,
                  "Attempt to start more than one shared library: %s. Fall back to standalone driver with same "
                  "logical name (see %s/lib/ipc_info)",
                  name, al_vse_dir());
        continue;
      }
    }
    info->flags = flags;
    copy_text(info->name, sizeof info->name, name);
    copy_text(info->path, sizeof info->path, expand_path(path));
    return 0;
  }
  Log_mesg("ipc_glob", __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", name);
  return -1;
}

bool IpcConfigLines::next(std::vector<std::string> *fields) {
  fields->clear();
  while (pos_ < text_.size()) {
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    size_t stop = end > pos_ && text_[end - 1] == '\r' ? end - 1 : end;
    size_t i = pos_;
    // The position and line number advance before the line is judged, so skipped lines count too
    // and reported numbers match the file.
    pos_ = end + 1;
    ++line_no_;
    while (i < stop && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    if (i == stop || text_[i] == '#') continue;
    // Blanks after a field are consumed with it, so trailing ones make no empty field. When
    // max_fields_ is reached, the rest of the line is dropped.
    while (i < stop && (max_fields_ == 0 || fields->size() < max_fields_)) {
      size_t j = i;
      while (j < stop && text_[j] != ' ' && text_[j] != '\t') ++j;
      fields->emplace_back(text_, i, j - i);
      while (j < stop && (text_[j] == ' ' || text_[j] == '\t')) ++j;
      i = j;
    }
    return true;
  }
  return false;
}

char **IpcSkipArgs(char **argv, int *argc, int *skip) {
  if (*argc > 2 && argv[2]) {
    // The mask keeps the socket and pipe bits. "66" is 0x42, which leaves 0x40, a pipe, so four
    // arguments are skipped. In other cases *skip keeps the caller's value, which must therefore
    // be set beforehand.
    uint32_t kind = uint32_t(strtoul(argv[2], nullptr, 10)) & 0x60;
    if (kind == IPC_SOCKET || kind == IPC_PIPE) *skip = 4;
  }
  *argc -= *skip;
  return argv + *skip;
}
