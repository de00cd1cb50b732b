// Process identity: who this process is (program, process set, users) for the log and the rest
// of the base library. The user-file checks and the user's resource set build on this.
#include "base/al_user.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

namespace {

char program_path[1024];
char program_name[256];
char process_set[128];
char os_user[257];
char current_user[9] = "vesk";
bool vesk_user_known = false;
int tool_mode = 0;

void official_host_name(char *out, size_t size) {
  char host[256];
  if (gethostname(host, sizeof host) != 0) {
    std::snprintf(out, size, "unknown_host");
    return;
  }
  host[sizeof host - 1] = 0;
  struct addrinfo hints = {}, *res = nullptr;
  hints.ai_flags = AI_CANONNAME;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res || !res->ai_canonname) {
    if (res) freeaddrinfo(res);
    std::snprintf(out, size, "unknown_host");
    return;
  }
  std::snprintf(out, size, "%s", res->ai_canonname);
  freeaddrinfo(res);
}

}  // namespace

void al_init(const char *arg) {
  if (!arg) arg = "";
  // The program path is the argument cut at '+', when it looks like a path of this host.
  size_t len = std::strcspn(arg, "+");
  bool host_form = len > 2 && (std::memchr(arg + 2, '@', len - 2) || std::memchr(arg + 2, ':', len - 2));
  if (len > 2 && !host_form) std::snprintf(program_path, sizeof program_path, "%.*s", int(len), arg);

  const char *base = arg;
  if (const char *bang = std::strchr(base, '!')) base = bang + 1;
  for (const char *p = base; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  size_t n = std::strcspn(base, ".+");
  std::snprintf(program_name, sizeof program_name, "%.*s", int(n), base);

  initOSUserName(0);
  char host[256];
  official_host_name(host, sizeof host);
  std::snprintf(process_set, sizeof process_set, "%s%s%s:%d", os_user, *os_user ? "@" : "", host,
                int(getpid()));
}

const char *al_program_path() { return program_path; }
const char *al_program_name() { return program_name; }
const char *al_process_set() { return process_set; }
const char *al_terminal_name() { return "CON:"; }

bool initOSUserName(int) {
  if (*os_user) return true;
  if (struct passwd *pw = getpwuid(geteuid()); pw && pw->pw_name) {
    std::snprintf(os_user, sizeof os_user, "%s", pw->pw_name);
  } else if (const char *u = std::getenv("LOGNAME"); u && *u) {
    std::snprintf(os_user, sizeof os_user, "%s", u);
  }
  return *os_user != 0;
}

const char *al_env_user() {
  if (const char *u = std::getenv("VSE_USER"); u && *u) return u;
  if (const char *u = std::getenv("USER"); u && *u) return u;
  return nullptr;
}

bool initVeskUserName(int report) {
  if (vesk_user_known) return true;
  const char *u = al_env_user();
  if (!u && initOSUserName(report)) u = os_user;
  if (!u || !*u) return false;
  size_t i = 0;
  for (; i < 8 && u[i]; i++) current_user[i] = char(std::tolower(static_cast<unsigned char>(u[i])));
  current_user[i] = 0;
  vesk_user_known = true;
  return true;
}

bool al_init_user(int report) { return initOSUserName(report) && initVeskUserName(report); }
const char *al_os_user() { return os_user; }
const char *al_current_user() { return current_user; }
char al_user_type() { return 'S'; }
char al_user_language() { return '2'; }

int al_set_tool_mode() {
  tool_mode = 1;
  return 1;
}
int al_set_tool_mode2() {
  tool_mode = 2;
  return 1;
}
int al_tool_mode() { return tool_mode; }
