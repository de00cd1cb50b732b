// Remote boot of servers: the remote-info file of the current user and the remote start of a
// server (log on, boot exchange with ipc_boot and the started server, the boot path).
// Passwords, plain or scrambled, never go into a log or a trace.
#include "base/ipc_remote.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/al_crash.h"
#include "base/al_log.h"
#include "base/al_login.h"
#include "base/al_path.h"
#include "base/al_scramble.h"
#include "base/al_socket.h"
#include "base/al_user.h"
#include "base/ipc_chan.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_info.h"
#include "base/strm.h"

namespace {

constexpr int kMaxFields = 32;

// The remote-info text kept in memory, with the file it came from and its modification time.
struct RemoteInfoFile {
  // While this is false, the other fields are not compared and the next load_file reads the file
  // again.
  bool loaded = false;
  std::string path;
  timespec mtime{};
  std::string text;
  // Counts completed reads only: a lookup served from memory leaves it alone, and forgetting the
  // text does not reset it.
  int reads = 0;
} rinfo;

// Comma-separated "host!server" items naming the remote boots that led to this process; empty when
// there were none.
std::string boot_path;
int rexec_port_for_test = 0;

// Text that does not fit is cut to size - 1 characters, and the result is terminated in either
// case.
void copy_text(char *out, size_t size, const std::string &text) { snprintf(out, size, "%s", text.c_str()); }

// explicit_bzero, because the compiler may drop a plain memset of memory that is not read
// afterwards.
void wipe(void *p, size_t n) { explicit_bzero(p, n); }

// The file of the current user: "%s/lib/user/r/r%s" when it exists, else "%s/lib/user/r%s".
// Reads it again when it is another file or its modification time changed.
bool load_file() {
  char first[600], second[600];
  snprintf(first, sizeof first, "%s/lib/user/r/r%s", al_vse_dir(), al_current_user());
  snprintf(second, sizeof second, "%s/lib/user/r%s", al_vse_dir(), al_current_user());
  struct stat st;
  const char *path = first;
  // Whichever stat succeeds leaves its result in st, and the modification time compared and stored
  // below comes from it.
  if (stat(first, &st) != 0) {
    path = second;
    if (stat(second, &st) != 0) {
      Log_mesg("ipc_remote", __LINE__, "remote info", 0, "Error %d: cannot open remote info file '%s'\n", errno,
               second);
      rinfo.loaded = false;
      return false;
    }
  }
  // The path is compared too, so a change of the current user leads to a new read even when both
  // files carry the same time. Seconds and nanoseconds must both match.
  if (rinfo.loaded && rinfo.path == path && rinfo.mtime.tv_sec == st.st_mtim.tv_sec &&
      rinfo.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return true;
  FILE *f = fopen(path, "r");
  if (!f) {
    Log_mesg("ipc_remote", __LINE__, "remote info", 0, "Error %d: cannot open remote info file '%s'\n", errno, path);
    rinfo.loaded = false;
    return false;
  }
  // Wiped before clear(), which only sets the length to 0 and would leave the old scrambled
  // passwords in the buffer.
  if (!rinfo.text.empty()) wipe(rinfo.text.data(), rinfo.text.size());
  rinfo.text.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) rinfo.text.append(buf, n);
  wipe(buf, sizeof buf);
  fclose(f);
  rinfo.loaded = true;
  rinfo.path = path;
  // This time was taken before the file was opened. A change made between the stat and the read
  // therefore shows as a different time at the next lookup and causes another read, instead of old
  // text being kept.
  rinfo.mtime = st.st_mtim;
  ++rinfo.reads;
  return true;
}

// Field 2: the remote root alone, or protocol[:port]!root.
void parse_login_field(const std::string &field, IpcRemoteInfo *info) {
  // The first '!' separates protocol and root. "SSPI:512!/opt/vse" gives kind SSPI, port "512" and
  // root "/opt/vse"; plain "/opt/vse" gives rexec with no port. A protocol name not listed below
  // also becomes rexec.
  size_t bang = field.find('!');
  if (bang == std::string::npos) {
    copy_text(info->remote_root, sizeof info->remote_root, field);
    info->kind = IPC_LOGIN_REXEC;
    return;
  }
  std::string proto = field.substr(0, bang);
  copy_text(info->remote_root, sizeof info->remote_root, field.substr(bang + 1));
  size_t colon = proto.find(':');
  if (colon != std::string::npos) {
    copy_text(info->port, sizeof info->port, proto.substr(colon + 1));
    // Cuts the port off, so that the comparisons below see the bare protocol name.
    proto.resize(colon);
  }
  if (strcasecmp(proto.c_str(), "VESK") == 0)
    info->kind = IPC_LOGIN_VESK;
  else if (strcasecmp(proto.c_str(), "SSPI") == 0)
    info->kind = IPC_LOGIN_SSPI;
  else if (strcasecmp(proto.c_str(), "UNILOG") == 0)
    info->kind = IPC_LOGIN_UNILOG;
  else
    info->kind = IPC_LOGIN_REXEC;
}

void descramble_into(const std::string &scrambled, IpcRemoteInfo *info) {
  // A field that cannot be descrambled leaves an empty password; the line still counts as used.
  if (al_descramble(scrambled.c_str(), info->password) != 0) info->password[0] = 0;
}

// One matching line: 1 used, 0 skipped (logged).
int take_line(const std::vector<std::string> &f, int line_no, IpcRemoteInfo *info) {
  const char *file = rinfo.path.c_str();
  const char *user = al_current_user();
  // The line is collected in a local copy, so a skipped line leaves the caller's *info as it was.
  IpcRemoteInfo r{};
  copy_text(r.host, sizeof r.host, f[0]);
  copy_text(r.remote_user, sizeof r.remote_user, user);
  int count = int(f.size());
  if (count >= 2) parse_login_field(f[1], &r);
  bool ok = true;
  // The number of fields decides what each one means; 1, 5 and more than 6 are refused. Two fields
  // carry no password, so they are accepted for SSPI alone: "SSPI!/opt/vse" passes, while
  // "/opt/vse" means rexec and is logged as an unexpected number of entries.
  switch (count) {
    case 2:
      ok = r.kind == IPC_LOGIN_SSPI;
      break;
    case 3:
      // The length alone marks a scrambled password. The kind and port taken from field 2 then
      // stay in force.
      if (f[2].size() == size_t(AL_SCRAMBLED_LEN)) {
        descramble_into(f[2], &r);
      } else if (f[2] == "NP" || f[2] == "*") {
        Log_mesg("ipc_remote", __LINE__, "remote info", LOG_WARNING, "File %s: %s%s%s", file,
                 "\nThe used protocol is Unified Logon. This protocol is obsolete\n",
                 "and is automatically converted to the SPPI protocol.\n",
                 "To avoid this warning, please change the protocol to SSPI.\n");
        // Replaces whatever kind and port field 2 gave.
        r.kind = IPC_LOGIN_SSPI;
        copy_text(r.port, sizeof r.port, "512");
      } else {
        Log_mesg("ipc_remote", __LINE__, "remote info", 0, "File %s, line %d: Unexpected protocol '%s'.\n", file,
                 line_no, f[2].c_str());
        return 0;
      }
      break;
    case 4: {
      std::string domain_user = f[2];
      // A field without a backslash is a domain alone: "SALES" for user jan becomes "SALES\jan",
      // while "SALES\piet" is kept.
      if (domain_user.find('\\') == std::string::npos) domain_user += std::string("\\") + user;
      copy_text(r.domain_user, sizeof r.domain_user, domain_user);
      copy_text(r.remote_user, sizeof r.remote_user, domain_user);
      descramble_into(f[3], &r);
      break;
    }
    case 6:
      copy_text(r.remote_user, sizeof r.remote_user, f[2]);
      descramble_into(f[3], &r);
      // The options count only for a line that names another user; for the user's own name both
      // stay 0, whatever the fields say.
      if (f[2] != user) {
        r.option1 = f[4] == "yes";
        r.option2 = f[5] == "yes";
      }
      break;
    default:
      ok = false;
  }
  if (!ok) {
    Log_mesg("ipc_remote", __LINE__, "remote info", 0,
             "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", file, line_no, f[0].c_str(),
             count);
    wipe(&r, sizeof r);
    return 0;
  }
  *info = r;
  // From here the plain password is only in *info, and the caller has to wipe it, as
  // ipc_remote_start does after the log on.
  wipe(&r, sizeof r);
  return 1;
}

// Compares whole items, case included: in "a!s1,b!s2" the item "b!s2" is found at the second step,
// but "a!s" is not, because "a!s1" is longer.
bool has_item(const std::string &path, const std::string &item) {
  size_t pos = 0;
  for (;;) {
    size_t end = path.find(',', pos);
    if (end == std::string::npos) end = path.size();
    if (path.compare(pos, end - pos, item) == 0) return true;
    if (end >= path.size()) return false;
    pos = end + 1;
  }
}

// The terminating 0 is sent along (size + 1), since the reader needs it to tell where one string
// ends and the next begins.
void put_text(STRM *out, const std::string &text) { swrite(out, text.c_str(), int32_t(text.size() + 1)); }

// The report of a connection lost during the boot exchange (one exchange at a time per process).
std::string boot_failure;

// Does not return. It ignores its arguments, so boot_failure must hold the finished report before
// this hook is installed.
void boot_lost(STRM *, void *) {
  Log_mesg("ipc_boot", __LINE__, "ipc", 0, "%s", boot_failure.c_str());
  al_run_crash_handlers();
  exit(1);
}

std::string local_host_name() {
  char host[128];
  if (al_gethostname(host) != 0) return "";
  // Keeps the part before the first dot: "pc1.office" becomes "pc1".
  if (char *dot = strchr(host, '.')) *dot = 0;
  return host;
}

// Logs on to the host and has the boot command run: the connected socket, or -1 after the log.
int log_on(const char *host, const IpcRemoteInfo &r, const char *command) {
  int status = 0;
  char message[LOGIN_MESSAGE_SIZE] = "";
  int fd = -1;
  switch (r.kind) {
    case IPC_LOGIN_VESK:
      // Without a port in the remote-info line, atoi("") passes 0.
      fd = vesklogin(command, host, atoi(r.port), r.remote_user, r.password, 1, &status, message);
      if (fd < 0)
        Log_mesg("ipc_boot", __LINE__, "ipc", 0,
                 "Error %d (%s): vesklogin failed on host '%s' username '%s'. Failure executing ipc_boot binary in "
                 "'%s'.\n",
                 status, message, host, r.remote_user, r.remote_root);
      break;
    case IPC_LOGIN_SSPI:
      // Gets neither user nor password, which is why a two-field line is enough for this kind.
      fd = sspilogin(command, &status, atoi(r.port), host, message);
      if (fd < 0)
        Log_mesg("ipc_boot", __LINE__, "ipc", 0,
                 "Error %d (%s): sspilogin failed on host '%s'. Failure executing ipc_boot binary in '%s'.\n", status,
                 message, host, r.remote_root);
      break;
    default: {  // rexec and Unified Logon
      int port = ipc_remote_rexec_port();
      // The port comes from the services, not from r.port, and is turned into network order as
      // rexec expects.
      fd = rexec(htons(uint16_t(port)), host, r.remote_user, r.password, command);
      if (fd < 0)
        Log_mesg("ipc_boot", __LINE__, "ipc", 0,
                 "rexec failed on host '%s' port %d, username '%s'. Failure executing ipc_boot binary in '%s'\n", host,
                 port, r.remote_user, r.remote_root);
    }
  }
  return fd;
}

}  // namespace

int ipc_remote_info_lookup(const char *host, IpcRemoteInfo *info) {
  if (!load_file()) return -1;
  IpcConfigLines lines(rinfo.text, kMaxFields);
  std::vector<std::string> f;
  while (lines.next(&f)) {
    int line_no = lines.line_no();
    // The first usable line wins. A matching line that take_line refuses does not end the search,
    // so a later line for the same host can still serve.
    int used = strcasecmp(f[0].c_str(), host) == 0 ? take_line(f, line_no, info) : 0;
    // Every line's fields are wiped, matching or not, as each may hold a password; this must
    // follow take_line, which reads them.
    for (auto &field : f) wipe(field.data(), field.size());
    if (used) return 0;
  }
  char shown[512];
  Log_mesg("ipc_remote", __LINE__, "remote info", 0, "File %s: host '%s' not found.\n", rinfo.path.c_str(),
           ipc_log_host(host, shown, sizeof shown));
  return -1;
}

int ipc_remote_start(const IpcServerInfo &si, uint32_t flags, STRM *pair[2], const char *const *extra,
                     int extra_count) {
  const char *user = al_current_user();
  // 1. Login data.
  IpcRemoteInfo r{};
  // A user in the server's own entry takes precedence: the remote-info file is not consulted, the
  // kind is rexec and both boot options stay 0.
  if (si.user[0]) {
    copy_text(r.host, sizeof r.host, si.host);
    copy_text(r.remote_root, sizeof r.remote_root, si.remote_root);
    copy_text(r.password, sizeof r.password, si.password);
    copy_text(r.remote_user, sizeof r.remote_user, si.user);
    r.kind = IPC_LOGIN_REXEC;
  } else if (ipc_remote_info_lookup(si.host, &r) != 0) {
    Log_mesg("ipc_boot", __LINE__, "ipc", 0, "remote info user '%s' unknown\n", user);
    return -1;
  }
  // 2. Boot command.
  const char *boot = getenv("IPC_BOOT");
  char command[1024];
  // An IPC_BOOT that is unset or empty selects "ipc_boot"; the release text is appended directly
  // to the name.
  snprintf(command, sizeof command, "%s/bin/%s%s", r.remote_root, boot && *boot ? boot : "ipc_boot",
           al_release_text());
  // 3. Log on.
  int fd = log_on(si.host, r, command);
  // Wiped before the result is tested, so that the failure return is covered as well. The other
  // fields of r are still needed below.
  wipe(r.password, sizeof r.password);
  if (fd < 0) return -1;
  // 4. Loop check.
  std::string item = std::string(si.host) + "!" + si.name;
  // The log on has already happened here, so a detected loop has to close the socket. The item has
  // the same form as those sent on below, which the exact comparison relies on.
  if (has_item(boot_path, item)) {
    Log_mesg("ipc_boot", __LINE__, "ipc", 0, "\nLoop detected at path '%s' server '%s'\n", boot_path.c_str(),
             item.c_str());
    close(fd);
    return -1;
  }
  // 5. Arguments, the connection and its channel.
  const char *set = al_process_set();
  // The bracketed part appears only when the remote user differs: user jan as root from pc1,
  // process 4711, gives "jan[root]@pc1:4711/SOCKET<...>".
  std::string remote_part = strcmp(r.remote_user, user) != 0 ? std::string("[") + r.remote_user + "]" : "";
  char desc[1024];
  snprintf(desc, sizeof desc, "%s%s@%s:%d/SOCKET<%s>", user, remote_part.c_str(), local_host_name().c_str(),
           int(getpid()), set ? set : "");
  std::vector<std::string> args{si.name,       std::to_string(getpid()), std::to_string(flags),
                                r.remote_root, user,                     r.remote_user,
                                r.option1 ? "1" : "0", r.option2 ? "1" : "0", desc};
  // A null extra becomes an empty string, which keeps the later arguments in position and the
  // count right.
  for (int i = 0; i < extra_count; ++i) args.emplace_back(extra[i] ? extra[i] : "");
  SockSetOptions(fd, SOCK_OPT_NODELAY);
  // Keeps programs started later by this process from inheriting the connection and holding it
  // open.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The 0 stands where the local starts pass the child's process id. From here on the connection
  // is closed through its two streams, no longer by close(fd).
  IpcChannel *ch = ipc_channel_new(flags, fd, 0, nullptr, nullptr, nullptr);
  ch->peer_host = strdup(si.host);
  STRM *in = ch->in, *out = ch->out;
  // 6. The loss hook of the exchange.
  char failure[2048];
  snprintf(failure, sizeof failure, "boot failed of user '%s' remote user '%s' server '%s!%s' vse '%s' boot '%s'\n",
           user, r.remote_user, si.host, si.name, r.remote_root, command);
  boot_failure = failure;
  IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(boot_lost), in);
  // 7. The exchange.
  if (getenv("IPC_BOOT_DEBUG")) put_text(out, "debug");
  // The count goes first, then the arguments from last to first. Nine fixed ones and two extras
  // send "11", then the second extra, and the server name last.
  put_text(out, std::to_string(args.size()));
  for (size_t i = args.size(); i-- > 0;) put_text(out, args[i]);
  // Without this flush the strings could stay in the buffer while both ends wait for each other.
  sflush(out);
  char reply[512] = "";
  int failed = 0;  // 1 ipc_boot, 2 the server answered something else
  sgetstr(in, reply, sizeof reply);
  if (strcmp(reply, "ipc_boot oke") != 0) {
    failed = 1;
  } else {
    // Emptied so that the log cannot show the first answer as the server's. The second one is sent
    // by the started server itself, from IpcConnectToParent.
    reply[0] = 0;
    sgetstr(in, reply, sizeof reply);
    if (strcmp(reply, "server oke") != 0) failed = 2;
  }
  // Removed on success and failure alike: a later loss of the connection must not end the process
  // with the boot report.
  IpcCtl(IPC_CTL_SET_LOSS_HOOK, nullptr, in);
  if (failed) {
    if (failed == 1)
      Log_mesg("ipc_boot", __LINE__, "ipc", 0, "received from ipc_boot: '%s'\n", reply);
    else
      Log_mesg("ipc_boot", __LINE__, "ipc", 0, "received from server: '%s'\n", reply);
    sclose(in);
    sclose(out);
    return -1;
  }
  // The server reads this after its "server oke", up to the 0. With path "a!s1" and item "b!s2" it
  // gets "a!s1,b!s2". This process's own boot_path stays unchanged, since the item belongs only to
  // the server's chain.
  put_text(out, boot_path + (boot_path.empty() ? "" : ",") + item);
  sflush(out);
  ipc_set_local_host_once();
  ipc_channel_pair(ch, pair);
  return 0;
}

const char *ipc_boot_path() { return boot_path.c_str(); }
// Null counts as an empty path.
void ipc_set_boot_path(const char *path) { boot_path = path ? path : ""; }

int ipc_remote_rexec_port() {
  if (rexec_port_for_test > 0) return rexec_port_for_test;
  // s_port holds the port in network order; the result is in host order, and log_on converts it
  // back.
  if (const servent *se = sock_getservbyname("VeskRexec")) return ntohs(uint16_t(se->s_port));
  if (const servent *se = sock_getservbyname("exec")) return ntohs(uint16_t(se->s_port));
  return 512;
}

#ifdef NTV_TEST_SEAMS
void ipc_remote_set_rexec_port_for_test(int port) { rexec_port_for_test = port; }
#endif
int ipc_remote_info_reads() { return rinfo.reads; }
void ipc_remote_info_forget() {
  // The wipe has to come before clear(), as in load_file; the next lookup then reads the file
  // again.
  if (!rinfo.text.empty()) wipe(rinfo.text.data(), rinfo.text.size());
  rinfo.text.clear();
  rinfo.loaded = false;
  rinfo.path.clear();
}
