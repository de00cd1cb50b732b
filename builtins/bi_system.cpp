// System texts, accounts through NSS, the administrator check, password changes through PAM, the
// refused shell built-in and the version levels of objects.
#include "builtins/bi_system.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_res.h"
#include "base/os/os_library.h"
#include "base/services.h"
#include "builtins/bi_passwords.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

// Linux-PAM, loaded with the first password change: every library linked with the shell costs
// each start a little, and the audit and capability libraries come with this one.
struct Pam {
  // These pointers are null until pam_library.load() has succeeded, which fills them through
  // kPamEntries. Call through them only after that, as change_password does.
  decltype(&::pam_start) pam_start = nullptr;
  decltype(&::pam_start_confdir) pam_start_confdir = nullptr;
  decltype(&::pam_authenticate) pam_authenticate = nullptr;
  decltype(&::pam_chauthtok) pam_chauthtok = nullptr;
  decltype(&::pam_end) pam_end = nullptr;
};
Pam pam;
const OsLibraryEntry kPamEntries[] = {
    os_library_entry("pam_start", &pam.pam_start),
    os_library_entry("pam_start_confdir", &pam.pam_start_confdir),
    os_library_entry("pam_authenticate", &pam.pam_authenticate),
    os_library_entry("pam_chauthtok", &pam.pam_chauthtok),
    os_library_entry("pam_end", &pam.pam_end),
};
OsLazyLibrary pam_library(PAM_SONAME, kPamEntries, sizeof kPamEntries / sizeof kPamEntries[0]);

// Copies the whole text or nothing: an empty text, one of 256 or more characters, or one that does
// not fit with its zero byte leaves out as it was. "Linux" needs size 6; with size 5 nothing is
// written.
void copy_text(char *out, size_t size, const char *text) {
  if (!out || size == 0 || !text) return;
  size_t n = std::strlen(text);
  if (n == 0 || n >= 256 || n >= size) return;
  std::memcpy(out, text, n + 1);
}

void version_item(int item, char *out, size_t size) {
  const char *t = port_version_item ? port_version_item(item, "unknown") : "unknown";
  copy_text(out, size, t ? t : "unknown");
}

// getpwnam_r / getgrnam_r want a buffer of a size the system suggests.
std::vector<char> nss_buffer(int which) {
  // sysconf answers -1 when the system names no size; 16384 bytes are used then.
  long n = sysconf(which);
  return std::vector<char>(size_t(n > 0 ? n : 16384));
}

// ---- PAM ------------------------------------------------------------------------------------

std::string pam_confdir;  // the service files' directory (tests); empty: the system's

// Borrowed pointers that reach converse() as PAM's data argument. The record lives on
// change_password's stack and has to outlast every PAM call on that handle.
struct Passwords {
  const char *old_password, *new_password;
};

// Looks for the words in the lower-cased prompt: "Retype new password:" asks for the new one,
// "Current password:" does not. A null prompt counts as asking for the old password.
bool asks_new(const char *prompt) {
  std::string p = prompt ? prompt : "";
  for (char &c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
  return p.find("new") != std::string::npos || p.find("retype") != std::string::npos ||
         p.find("again") != std::string::npos;
}

// Answers the password prompts: the new password to a prompt that asks for a new one (or its
// repetition), the old one to every other.
int converse(int count, const struct pam_message **messages, struct pam_response **responses, void *data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto *pw = static_cast<Passwords *>(data);
  // Zeroed, so messages that are no prompts (information, errors) keep a null answer. On success
  // PAM owns the array and the answers and releases them with free(), which is why they come from
  // calloc and strdup.
  auto *r = static_cast<pam_response *>(std::calloc(size_t(count), sizeof(pam_response)));
  if (!r) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message *m = messages[i];
    if (m->msg_style == PAM_PROMPT_ECHO_OFF || m->msg_style == PAM_PROMPT_ECHO_ON) {
      const char *answer = asks_new(m->msg) ? pw->new_password : pw->old_password;
      r[i].resp = strdup(answer);
      if (!r[i].resp) {
        // Entries before i hold an answer or null, and free() accepts both.
        for (int k = 0; k < i; ++k) std::free(r[k].resp);
        std::free(r);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = r;
  return PAM_SUCCESS;
}

// Turns the status of the password change into change_password's result; -4, the refusal by the
// password policy, comes from here and not from the authentication step.
int result_of(int pam_status) {
  switch (pam_status) {
    case PAM_SUCCESS: return 0;
    case PAM_PERM_DENIED:
    case PAM_AUTHTOK_LOCK_BUSY: return -2;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN: return -3;
    case PAM_AUTHTOK_ERR: return -4;
    default: return -999;
  }
}

// ---- built-ins ------------------------------------------------------------------------------

std::string text_arg(int i) {
  // An argument that get_sval cannot deliver as text becomes an empty string. Otherwise the text
  // ends at its first zero byte or at n, whichever comes first, and trailing blanks are dropped:
  // "bob  " gives "bob".
  const char *t = "";
  int32_t n = 0;
  if (get_sval(&t, bi_arg(i), &n, 0) != 0) return {};
  int32_t m = 0;
  while (m < n && t[m]) ++m;
  while (m > 0 && t[m - 1] == ' ') --m;
  return std::string(t, size_t(m));
}

int user_exists_bi(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  result_lval(user_exists(text_arg(1).c_str()));
  return BI_DONE;
}

int group_exists_bi(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  result_lval(group_exists(text_arg(1).c_str()));
  return BI_DONE;
}

int is_administrator_bi(int) {
  result_lval(is_administrator());
  return BI_DONE;
}

// Runs no command: the call ends in a fatal error that quotes the command and the mode. Missing
// arguments are shown as an empty text and 0.
int shell_bi(int argc) {
  std::string command = argc >= 1 ? text_arg(1) : "";
  int32_t mode = bi_opt_lval(argc, 2, 0);
  vm_fatal("Illegal shell( \"%s\", %d ) function call", command.c_str(), int(mode));
  return BI_DONE;
}

constexpr bi_row SYSTEM_ROWS[] = {
    {"user.exists", user_exists_bi},
    {"group.exists", group_exists_bi},
    {"is.administrator", is_administrator_bi},
    {"shell", shell_bi},
};

}  // namespace

// ---- system texts -----------------------------------------------------------------------

void sysinfo_os_release(char *out, size_t size) {
  struct utsname u;
  if (uname(&u) == 0) copy_text(out, size, u.sysname);
}

void sysinfo_host_address(char *out, size_t size) {
  char host[256];
  if (gethostname(host, sizeof host) != 0) return;
  // gethostname may leave a cut-off name without its zero byte.
  host[sizeof host - 1] = 0;
  addrinfo hints = {}, *list = nullptr;
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
  // address of the list is the one reported.
  hints.ai_family = AF_INET;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return;
  char text[INET_ADDRSTRLEN];
  const auto *a = reinterpret_cast<const sockaddr_in *>(list->ai_addr);
  if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) copy_text(out, size, text);
  freeaddrinfo(list);
}

void sysinfo_platform(char *out, size_t size) { version_item(4, out, size); }
void sysinfo_version(char *out, size_t size) { version_item(8, out, size); }
void sysinfo_tolvane(char *out, size_t size) { version_item(0, out, size); }

// ---- accounts -----------------------------------------------------------------------------

int user_exists(const char *name) {
  if (!name || !*name || std::strlen(name) > 256) return 0;
  std::vector<char> buf = nss_buffer(_SC_GETPW_R_SIZE_MAX);
  passwd pw, *found = nullptr;
  // An unknown name is no error to getpwnam_r: it returns 0 and leaves found null, so both are
  // tested. A failed lookup also answers 0, like a missing account.
  return getpwnam_r(name, &pw, buf.data(), buf.size(), &found) == 0 && found ? 1 : 0;
}

int group_exists(const char *name) {
  if (!name || !*name || std::strlen(name) > 31) return 0;
  std::vector<char> buf = nss_buffer(_SC_GETGR_R_SIZE_MAX);
  group gr, *found = nullptr;
  return getgrnam_r(name, &gr, buf.data(), buf.size(), &found) == 0 && found ? 1 : 0;
}

int is_administrator() {
  // Effective user 0 passes before any resource or group is looked up, so it does not depend on
  // the configuration.
  if (geteuid() == 0) return 1;
  char name[256];
  if (al_get_resource(ADMINISTRATORS_GROUP_RESOURCE, name, sizeof name) != 1 || !*name) return 0;
  std::vector<char> buf = nss_buffer(_SC_GETGR_R_SIZE_MAX);
  group gr, *found = nullptr;
  if (getgrnam_r(name, &gr, buf.data(), buf.size(), &found) != 0 || !found) return 0;
  // Tested by itself because getgroups need not include the effective group in its list.
  if (getegid() == found->gr_gid) return 1;
  // The first call asks for the number of groups, the second fills the list and sets n to what was
  // delivered. If it fails, n is -1 and the loop below does not run.
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(n > 0 ? n : 0));
  if (n > 0) n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[size_t(i)] == found->gr_gid) return 1;
  return 0;
}

int change_password(const char *new_password, const char *old_password, int32_t *status) {
  if (status) *status = -1;
  int result;
  // Null or overlong passwords are refused before PAM is loaded or any account is looked up.
  if (!new_password || !old_password || std::strlen(new_password) > 31 || std::strlen(old_password) > 31) {
    result = -999;
  } else {
    std::vector<char> buf = nss_buffer(_SC_GETPW_R_SIZE_MAX);
    passwd pw, *found = nullptr;
    std::string why;
    if (!pam_library.load(&why)) {
      Log_mesg("user", __LINE__, "change_password", 0, "Passwords cannot be changed: %s", why.c_str());
      result = -999;
    } else if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) {
      result = -999;
    } else {
      // The order follows the fields of Passwords, old before new, the reverse of this function's
      // parameters.
      Passwords words{old_password, new_password};
      pam_conv conv{converse, &words};
      pam_handle_t *h = nullptr;
      int rc = pam_confdir.empty() ? pam.pam_start(CHANGE_PASSWORD_SERVICE, found->pw_name, &conv, &h)
                                   : pam.pam_start_confdir(CHANGE_PASSWORD_SERVICE, found->pw_name, &conv,
                                                       pam_confdir.c_str(), &h);
      // The old password is checked first, so that a wrong one answers as such.
      if (rc == PAM_SUCCESS) rc = pam.pam_authenticate(h, PAM_SILENT);
      // Reached with a good status only when both the start and the authentication succeeded.
      if (rc == PAM_SUCCESS) {
        rc = pam.pam_chauthtok(h, PAM_SILENT);
        result = rc == PAM_AUTH_ERR ? -3 : result_of(rc);
      } else {
        // Also covers a failed start. Statuses other than a denial, a wrong password or an unknown
        // user become -999 here, even those that result_of would tell apart.
        result = rc == PAM_PERM_DENIED ? -2 : rc == PAM_AUTH_ERR || rc == PAM_USER_UNKNOWN ? -3 : -999;
      }
      // The handle stays null when the start failed; otherwise it is closed with the last status,
      // on success and failure alike.
      if (h) pam.pam_end(h, rc);
    }
  }
  if (result != 0) Log_mesg("user", result, "change_password", 0, "error %d changing password\n", result);
  return result;
}

// ---- object levels --------------------------------------------------------------------------

int32_t object_version_level_of(const bi_object_levels &l) {
  // Raises a level to its floor and also replaces one too large for int32_t by the floor: with
  // floor 400, 350 gives 400, 650 stays 650 and 0xFFFFFFFF gives 400.
  auto at_least = [](uint32_t level, int32_t floor) { return level > uint32_t(floor) && level <= INT32_MAX ? int32_t(level) : floor; };
  // Without an extension the base level counts, at least 400. An extension below version 2 still
  // uses the base level, but at least 900; from version 2 on its own level counts, at least 1000.
  if (!l.has_ext) return at_least(l.base_level, 400);
  if (l.ext_version < 2) return at_least(l.base_level, 900);
  return at_least(l.ext_level, 1000);
}

int32_t object_version_level(const object_in_process *object) {
  bi_object_levels l{};
  // When the levels cannot be read, an empty record is judged instead, which gives 400. The lookup
  // by name below answers -1 in that case.
  return object_version_level_of(bi_object_header_levels(object, &l) ? l : bi_object_levels{});
}

int32_t object_version_level_by_name(const char *name) {
  bi_object_levels l{};
  return bi_object_header_levels_by_name(name, &l) ? object_version_level_of(l) : -1;
}

namespace {
// Reads the hook from vm_ui at each call, so a hook set after the installation is still followed.
void ds_type(proc_header *p) { vm_ui.ds_type_hook(p); }
}  // namespace

#ifdef NTV_TEST_SEAMS
void change_password_confdir_for_test(const char *dir) { pam_confdir = dir ? dir : ""; }
#endif

void bi_system_install() {
  bi_install("builtins", SYSTEM_ROWS);
  bi_register_process_init("ds_type", ds_type);
}
