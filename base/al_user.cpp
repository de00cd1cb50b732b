// Process identity: the program path and name, the process-set text, the operating-system and
// product users, and the tool flags that small tool programs set before any set-up.
#include "base/al_user.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include "base/al_crash.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_reg.h"
#include "base/al_res.h"
#include "base/al_user_int.h"
#include "base/services.h"
#include "base/al_window.h"

namespace al_user_int {
// Empty means not yet known: initOSUserName fills it once and later calls reuse it. check_unixuser
// may later turn it to lower case.
char os_user[257];
// Eight characters and the terminating zero, matching kProductUserMax. current_user has the same
// size because it is filled from here by memcpy.
char product_user[9];
char current_user[9] = "vesk";
int tool_mode = 0;

// The name becomes part of a path or of a ';'-separated list of paths, so characters that would
// split either are refused, as are null and empty names. Only a whole "." or ".." is refused;
// "a..b" passes.
bool safe_file_name(const char *name) {
  return name && *name && !std::strpbrk(name, "/\\;!:${}") && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}
}  // namespace al_user_int

using namespace al_user_int;

namespace {

constexpr size_t kProductUserMax = 8;
char program_path[1024];
char program_name[1024];
char process_set[128];
bool init_done = false;
bool no_affinity = false;

void official_host_name(char *out, size_t size) {
  char host[256];
  struct addrinfo hints = {}, *res = nullptr;
  hints.ai_flags = AI_CANONNAME;
  // gethostname may leave a cut name without its terminating zero, so the last byte is set before
  // getaddrinfo reads the buffer.
  if (gethostname(host, sizeof host) != 0 || (host[sizeof host - 1] = 0, getaddrinfo(host, nullptr, &hints, &res)) != 0 ||
      !res || !res->ai_canonname) {
    if (res) freeaddrinfo(res);
    std::snprintf(out, size, "unknown_host");
    return;
  }
  // The canonical name belongs to the result list, so it is copied out before the list is freed.
  std::snprintf(out, size, "%s", res->ai_canonname);
  freeaddrinfo(res);
}

// The process-set text: "<...@...>" (else "<...:...>") in the argument names it, otherwise the
// user, host and process id.
void al_set_process_set(const char *arg) {
  // "/opt/bin/prog+<anna@hosta:12>" gives "anna@hosta:12". A ':' counts only when no '@' follows
  // the '<'; without a '>' after the mark the fallback below applies.
  if (const char *lt = std::strchr(arg, '<')) {
    const char *mark = std::strchr(lt, '@');
    if (!mark) mark = std::strchr(lt, ':');
    if (const char *gt = mark ? std::strchr(mark, '>') : nullptr) {
      std::snprintf(process_set, sizeof process_set, "%.*s", int(gt - lt - 1), lt + 1);
      return;
    }
  }
  // The fallback reads like "anna@hosta:4711", or "hosta:4711" when the user is unknown.
  initOSUserName(0);
  char host[256];
  official_host_name(host, sizeof host);
  // Longer texts are cut.
  if (std::snprintf(process_set, sizeof process_set, "%s%s%s:%d", os_user, *os_user ? "@" : "", host, int(getpid())) < 0)
    process_set[0] = 0;
}

}  // namespace

// The process-wide set-up runs once; a later call with a program argument (logging moved to
// another program name) records the new program texts.
void al_init(const char *arg) {
  int saved_errno = errno;
  if (!init_done && !std::getenv("CORE")) al_install_fault_filter();
  if (arg) {
    char copy[1024];
    std::snprintf(copy, sizeof copy, "%s", arg);
    // The process set needs the whole argument, before the cut at '+' drops a "<...>" part behind
    // it.
    al_set_process_set(copy);
    copy[std::strcspn(copy, "+")] = 0;
    // "hosta!/opt/bin/prog6.2+x" has been cut to "hosta!/opt/bin/prog6.2" here. The base moves
    // past the '!', then past each slash to "prog6.2", and the name stops at the first dot:
    // "prog6".
    const char *base = copy;
    if (const char *bang = std::strchr(base, '!')) base = bang + 1;
    for (const char *p = base; *p; p++)
      if (*p == '/' || *p == '\\') base = p + 1;
    std::snprintf(program_name, sizeof program_name, "%.*s", int(std::strcspn(base, ".")), base);
    size_t len = std::strlen(copy);
    program_path[0] = 0;
    // The first two characters are not tested, so a drive prefix such as "C:" is accepted; a later
    // '@' or ':' leaves the program path empty.
    if (len > 2 && !std::strpbrk(copy + 2, "@:")) std::memcpy(program_path, copy, len + 1);
  }
  if (!init_done) {
    init_done = true;
    // Critical-error message boxes and the socket library start-up have no counterpart here.
    if (!no_affinity) al_set_process_affinity();
  }
  errno = saved_errno;
}

// Has an effect only before the first al_init, which decides about the affinity once.
void al_no_affinity_setup() { no_affinity = true; }
const char *al_program_path() { return program_path; }
const char *al_program_name() { return program_name; }
const char *al_process_set() { return process_set; }

namespace {
// Log blocks and lines name the program, its process set and its user.
[[maybe_unused]] const bool log_identity_installed =
    (log_services.program_name = al_program_name, log_services.process_set = al_process_set,
     log_services.tool_mode = al_tool_mode, log_services.user = al_current_user, log_services.user_type = al_user_type,
     log_services.user_language = al_user_language, log_services.terminal = al_terminal_name, true);
}  // namespace

// Looks up the effective user id, and only while os_user is empty. Success clears errno, even when
// the name was already known.
bool initOSUserName(int report) {
  if (!*os_user) {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
      std::snprintf(os_user, sizeof os_user, "%s", found->pw_name);
  }
  if (!*os_user) {
    if (report) Log_mesg("al_user", __LINE__, "initOSUserName", 0, "Getting OS user failed");
    return false;
  }
  errno = 0;
  return true;
}

const char *al_env_user() {
  if (const char *u = std::getenv("VSE_USER"); u && *u) return u;
  if (const char *u = std::getenv("USER"); u && *u) return u;
  return nullptr;
}

const char *al_boot_user() {
  if (const char *u = std::getenv("IPC_BOOT_USER"); u && *u) return u;
  initOSUserName(0);
  return os_user;
}

namespace {

// Wider than a product user may be, so that a name of 9 to 20 characters reaches the length check
// in initVeskUserName whole.
char veskuser[21];
AlResource veskuser_set[] = {
    {"veskuser", veskuser, AL_RES_CHARARR | AL_RES_LITERAL, sizeof veskuser, nullptr, nullptr, "", nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// The product user named by the file lib/user/c/c<operating-system user>, or null.
const char *user_from_c_file(int report) {
  if (!initOSUserName(0) || !safe_file_name(os_user)) return nullptr;
  char path[1400];
  // The '@' is for al_load_resfile_all and not part of the file name, so access and the message
  // use path + 1.
  std::snprintf(path, sizeof path, "@%s/lib/user/c/c%s", al_vse_dir(), os_user);
  if (access(path + 1, R_OK) != 0) return nullptr;
  al_add_resources(veskuser_set);
  veskuser[0] = 0;
  al_load_resfile_all(path);
  if (veskuser[0]) return veskuser;
  if (report) Log_mesg("al_user", __LINE__, "user", 0, "veskuser resource not found in resource file '%s'", path + 1);
  return nullptr;
}

}  // namespace

// Tries the environment, then the user's c file, then the boot user. On failure product_user keeps
// its old value.
bool initVeskUserName(int report) {
  const char *candidate = al_env_user();
  int saved_errno = errno;  // a missing lib/user/c file is no error of the caller's
  if (!candidate) candidate = user_from_c_file(report);
  errno = saved_errno;
  bool from_os = false;
  if (!candidate || !*candidate) {
    candidate = al_boot_user();
    from_os = true;
  }
  if (!candidate || !*candidate) return false;
  // Checked before the copy, which would otherwise cut a long name to eight characters and so name
  // a different user.
  if (std::strlen(candidate) > kProductUserMax) {
    if (report)
      Log_mesg("al_user", __LINE__, "initVeskUserName", 0,
               "Current user '%s' is not a valid Vesk user: name is too long (exceeds %d characters)", candidate,
               int(kProductUserMax));
    return false;
  }
  std::snprintf(product_user, sizeof product_user, "%s", candidate);
  // Only a name from al_boot_user is lowered; names from the environment or the c file keep their
  // case.
  if (from_os) al_text.strlower(product_user);
  return true;
}

// A tool needs just the operating-system user: in tool mode product_user and current_user are left
// as they are.
bool al_init_user(int report) {
  if (!initOSUserName(report)) return false;
  if (tool_mode) return true;
  if (!initVeskUserName(report)) return false;
  std::memcpy(current_user, product_user, sizeof current_user);
  return true;
}

const char *al_os_user() { return os_user; }
const char *al_current_user() { return current_user; }

// Modes 1 and 2 both make al_init_user and al_read_user_file stop early; only mode 1 lets
// al_user_env_init run again on each call.
int al_set_tool_mode() {
  al_set_installed_mode();
  tool_mode = 1;
  return 1;
}
int al_set_tool_mode2() {
  al_set_installed_mode();
  tool_mode = 2;
  return 1;
}
int al_tool_mode() { return tool_mode; }
