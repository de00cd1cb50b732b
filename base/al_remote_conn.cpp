// File-server connections: finding or starting the server of a host (and logon), resolving a
// name to its connection as sopen would, the shared reply and name helpers, and closing every
// connection. Names are traced with the password masked.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_path.h"
#include "base/al_remote.h"
#include "base/al_remote_int.h"
#include "base/ipc_chan.h"
#include "base/ipc_info.h"
#include "base/os/os.h"

namespace {

// Head of the list that owns every connection: host_node links new nodes in front, and
// fs_close_all unlinks and frees them. Pointers handed out, such as FsDir's dconn, are valid until
// then.
FsServerConn *conn_list = nullptr;

int default_start(const char *server_name, const char *const *extra, int extra_count, STRM *pair[2]) {
  uint32_t flags = 0;
  return IpcStartServer(server_name, &flags, pair, extra, extra_count, 0);
}

const char *masked(const char *name, char *buf, int size) { return ipc_log_name(name, buf, size); }

}  // namespace

FsServerStartFn fs_server_start = default_start;

FsServerConn *fs_conn_list() { return conn_list; }

namespace al_remote {

// The stream flags are tested only after a nonzero code, because a broken stream reads as 0xFFFF
// and so cannot pass for success.
int reply_status(FsServerConn *c) {
  uint32_t code = sget16(c->in);
  if (code == 0) return 0;
  return fail((c->in->flags & (STRM_EOF | STRM_ERR)) ? EIO : int(code));
}

// The flags show a failure only once a read has hit it, so call this after reading the fields and
// before using them.
bool reply_broken(FsServerConn *c) {
  if (!(c->in->flags & (STRM_EOF | STRM_ERR))) return false;
  fail(EIO);
  return true;
}

int fail(int err) {
  errno = err;
  os_set_last_error(err);
  return -1;
}

bool is_remote(const char *path) { return std::strchr(path, '!') != nullptr; }

// Whatever made host_node fail, the caller sees ENOENT.
FsServerConn *conn_for(const char *path) {
  FsServerConn *c = host_node(path);
  if (!c) fail(ENOENT);
  return c;
}

bool expand_local(const char *path, char out[256]) {
  if (al_expand_env(path, out, 0) != 0) return true;
  fail(EINVAL);
  return false;
}

// The result points into name and lives only as long as it does; a name without '!' comes back
// whole.
const char *remote_path(const char *name) {
  const char *bang = std::strrchr(name, '!');
  return bang ? bang + 1 : name;
}

void put_text(STRM *s, const char *text) { swrite(s, text, int32_t(std::strlen(text) + 1)); }

// The order of reads is the record's layout: two 16-bit and nine 32-bit items, 2 * 2 + 9 * 4 = 40
// bytes. The item that is dropped must still be read, or all later fields would shift.
void get_stat(STRM *s, struct stat *st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = mode_t(sget16(s));
  st->st_ino = ino_t(sget32(s) & 0xFFFF);
  st->st_dev = dev_t(sget32(s));
  (void)sget32(s);
  st->st_nlink = nlink_t(sget16(s));
  st->st_uid = uid_t(sget32(s) & 0xFFFF);
  st->st_gid = gid_t(sget32(s) & 0xFFFF);
  st->st_size = off_t(sget32(s));
  st->st_atime = time_t(sget32(s));
  st->st_mtime = time_t(sget32(s));
  st->st_ctime = time_t(sget32(s));
}

}  // namespace al_remote

FsServerConn *host_node(const char *name) {
  char mbuf[600];
  al_file_trace(0x400, "host_node(%s)\n", masked(name, mbuf, sizeof mbuf));
  const char *bang = std::strchr(name, '!');
  if (!bang) return nullptr;
  std::string host, logon;
  if (name[0] == ':') {
    al_file_trace(0x400, "\tNew format filename = '%s'\n", masked(name, mbuf, sizeof mbuf));
    const char *c2 = std::strchr(name + 1, ':');
    // At least 35 characters from the second colon on keep c2 + 34 inside the text, and a logon of
    // at most 255 fits logon[260] with its zero.
    if (!c2 || c2 - (name + 1) > 255 || std::strlen(c2) < 35) return nullptr;
    logon.assign(name + 1, c2);
    // The search starts 34 characters past the second colon, so an '@' before that point does not
    // end the logon part.
    const char *at = std::strchr(c2 + 34, '@');
    if (!at) return nullptr;
    const char *b = std::strchr(at + 1, '!');
    if (!b) return nullptr;
    host.assign(at + 1, b);
    al_file_trace(0x400, "\t\ts = '%s' file = '%s\n", host.c_str(), b + 1);
    al_file_trace(0x400, "\tlogon_name(%s)\n", logon.c_str());
    // The first '!' may lie before the host, so bang moves to the one behind it; the server name
    // below is cut there.
    bang = b;
  } else {
    const char *start = name;
    // The host begins after the last '}' before the '!': "{x}h!f" gives "h".
    for (const char *p = name; p < bang; ++p)
      if (*p == '}') start = p + 1;
    host.assign(start, bang);
  }
  // Cut before the lookup, so that a long host compares equal to its stored form; the 32nd byte
  // stays zero from calloc.
  if (host.size() > 31) host.resize(31);
  al_file_trace(0x400, "\tfile '%s' host '%s'\n", bang + 1, host.c_str());
  for (FsServerConn *c = conn_list; c; c = c->next)
    if (host == c->host && logon == c->logon) return c;

  auto *c = static_cast<FsServerConn *>(std::calloc(1, sizeof(FsServerConn)));
  if (!c) return nullptr;
  std::memcpy(c->host, host.data(), host.size());
  std::memcpy(c->logon, logon.data(), logon.size());
  const char *prog = std::getenv("FS_SERVER");
  if (!prog) prog = "fs";
  std::string server;
  // With a logon the server name keeps the whole prefix up to the host; otherwise it is just the
  // host, as in "h!fs" plus the release text.
  if (!logon.empty())
    server = std::string(name, bang) + '!' + prog + al_release_text();
  else
    server = host + '!' + prog + al_release_text();
  al_file_trace(0x400, "attach_process(%s)\n", masked(server.c_str(), mbuf, sizeof mbuf));
  // Declared outside the if because extra[1] points into its text until the server is started.
  std::string grp;
  const char *extra[2] = {"-set", nullptr};
  int extra_count = 0;
  if (const char *g = std::getenv("VESK_SCM_GRP")) {
    grp = std::string("VESK_SCM_GRP=") + g;
    extra[1] = grp.c_str();
    extra_count = 2;
  }
  STRM *pair[2] = {nullptr, nullptr};
  // The node is linked only after a successful start, so a failed host leaves no entry and the
  // next call tries again.
  if (fs_server_start(server.c_str(), extra, extra_count, pair) != 0) {
    al_file_trace(0x400, "\tattach_process failed\n");
    std::free(c);
    return nullptr;
  }
  al_file_trace(0x400, "\tattach_process oke\n");
  c->in = pair[0];
  c->out = pair[1];
  c->next = conn_list;
  conn_list = c;
  return c;
}

FsServerConn *host_explode_node(const char *name) {
  char shown[600];
  const char *lookup = name;
  if (name[0] == ':') {  // ":user:passwd:vse@machine!file_path": what follows the last '@'
    const char *at = std::strrchr(name, '@');
    if (!at) {
      al_file_trace(0x400,
                    "sopen(%s) failed.\nValid format ':user:passwd:vse@machine!file_path' or 'machine!file_path'.",
                    masked(name, shown, sizeof shown));
      return nullptr;
    }
    lookup = at + 1;
  }
  ExplodeState state;
  std::memset(&state, 0, sizeof state);
  char candidate[256];
  FsServerConn *c = nullptr;
  std::string resolved = lookup;
  while (_explode_fname(candidate, lookup, "sopen", 0, &state)) {
    al_file_trace(0x400, "explode: %s, %s, %s\n", masked(name, shown, sizeof shown), candidate, state.path);
    // A candidate of a logon name gets the ":user:passwd:vse@" prefix back.
    std::string full = std::string(name, size_t(lookup - name)) + candidate;
    c = host_node(full.c_str());
    if (c) {
      al_file_trace(0x80000, "host_explode_node %s\n", candidate);
      // Saved first, since the closing call is handed the same candidate buffer.
      resolved = candidate;
      _explode_fname(candidate, lookup, "sopen", 1, &state);
      break;
    }
    al_file_trace(0x400, "host_explode_node(%s), errno %d\n", candidate, errno);
  }
  // Without a hit this is still the name as given, less any logon prefix.
  set_last_explode_fname(resolved.c_str());
  // The pointer in hex behind "0x" (the C library's %p would add a second "0x").
  al_file_trace(0x400, "host_explode_node(%s) 0x%" PRIxPTR "\n", masked(name, shown, sizeof shown),
                reinterpret_cast<uintptr_t>(c));
  return c;
}

void fs_close_all() {
  while (FsServerConn *c = conn_list) {
    // The node leaves the list before its streams are used, and next is read before the free. No
    // reply to FS_QUIT is awaited.
    conn_list = c->next;
    sput16(c->out, FS_QUIT);
    sflush(c->out);
    sclose(c->out);
    sclose(c->in);
    std::free(c);
  }
}
