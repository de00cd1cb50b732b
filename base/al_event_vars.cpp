// The variables in braces of event templates ("${name}" or "${name:argument}"), read from the
// message context, the process and its user, and the environment; and the recording of the
// message context.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "base/al_event.h"
#include "base/al_event_int.h"
#include "base/al_event_strftime.h"
#include "base/al_log.h"
#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "base/os/os.h"
#include "base/services.h"

// Holds the one message context of the process and expands template references from it.
// ev_set_context records the details of a message, and ev_expand_variable later appends the value
// of one reference to the caller's string, so recording has to come first. Names that do not come
// from the context are answered from the process, its user or the last database and system errors,
// and unknown names from the environment. The session function and the stack trace path are set on
// their own and last over several messages until ev_reset_context.
EvContext ev_context;

namespace {

// The names of the current TSS locale: none until the text support sets a locale.
const char *tss_locale_charset() { return nullptr; }
const char *tss_locale_nls_name() { return nullptr; }

// The argument is a printf format for the level: for level 3, "%d" gives "3" and "%c" gives the
// first letter of its name. "%d items" is refused because a letter stands before the last
// character, and the plain name is shown. The result is cut at 255 characters.
void put_level(std::string &out, const std::string &arg) {
  int level = ev_context.level < 0 ? 0 : ev_context.level > 4 ? 4 : ev_context.level;
  const char *name = ev_level_name(level);
  char buf[256];
  char last = arg.empty() ? 's' : arg.back();
  // Only one conversion of the kind named by the last letter is accepted; anything else shows the
  // name, so a configured format can never read an argument of another type.
  bool single = !arg.empty() && arg[0] == '%' && arg.find('%', 1) == std::string::npos &&
                arg.find('*') == std::string::npos && arg.find_first_not_of("-+ #0123456789.", 1) == arg.size() - 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (single && last == 'd')
    std::snprintf(buf, sizeof buf, arg.c_str(), level);
  else if (single && last == 'c')
    std::snprintf(buf, sizeof buf, arg.c_str(), name[0]);
  else if (single && last == 's')
    std::snprintf(buf, sizeof buf, arg.c_str(), name);
  else
    std::snprintf(buf, sizeof buf, "%s", name);
#pragma GCC diagnostic pop
  out += buf;
}

// Formats the time recorded with the message, not the current one, so date and time in one text
// agree however late it is expanded.
void put_time(std::string &out, const std::string &arg, const char *dflt) {
  char buf[256];
  al_event_strftime(sizeof buf, buf, arg.empty() ? dflt : arg.c_str(), &ev_context.local);
  out += buf;
}

// Adds at most the first 255 bytes of the file. With no path set, or a file that cannot be opened,
// nothing is added.
void put_stacktrace(std::string &out) {
  if (ev_context.stacktrace_file.empty()) return;
  FILE *f = std::fopen(ev_context.stacktrace_file.c_str(), "r");
  if (!f) return;
  std::string all;
  char line[256];
  while (all.size() < 255 && std::fgets(line, sizeof line, f)) all += line;
  std::fclose(f);
  out += all.substr(0, 255);
}

}  // namespace

// Splits at the first colon, so "time:%H:%M" has the name "time" and the argument "%H:%M". Names
// are compared with regard to case, and the built-in ones are tried before the environment.
void ev_expand_variable(std::string &out, const std::string &reference) {
  size_t colon = reference.find(':');
  std::string name = reference.substr(0, colon);
  std::string arg = colon == std::string::npos ? std::string() : reference.substr(colon + 1);
  char key[8];
  char buf[512];
  auto is = [&](const char *n) { return name == n; };

  // These names give no text; returning here keeps them from being looked up in the environment.
  if (is("win") || is("winnt") || is("msg") || is("data")) return;
  if (is("prog")) {
    out += log_progname();
    return;
  }
  static const struct {
    const char *name;
    int item;
  } versions[] = {{"tolvane", 8}, {"portno", 0}, {"portdate", 1}, {"machineid", 3}, {"osrel", 4}, {"dbmsrel", 7}};
  for (const auto &v : versions)
    if (is(v.name)) {
      const char *t = port_version_item(v.item, "unknown");
      out += t ? t : "unknown";
      return;
    }
  if (is("session")) {
    const char *t = ev_context.session ? ev_context.session() : nullptr;
    if (t) out += t;
    return;
  }
  if (is("keyword")) {
    // A recorded keyword shows only if its marker is -1; otherwise the reference reads
    // "<Unknown>".
    out += ev_context.has_keyword && ev_context.keyword_marker == -1 ? ev_context.keyword : "<Unknown>";
    return;
  }
  if (is("source")) {
    out += ev_context.has_source ? ev_context.source : "<Unknown>";
    return;
  }
  if (is("line")) {
    out += std::to_string(ev_context.line);
    return;
  }
  if (is("level")) return put_level(out, arg);
  if (is("event") || is("category") || is("evnum")) {
    // The key has three letters and four digits: for ABC0042 the category is "ABC" and evnum,
    // which starts at key + 3, is "0042".
    ev_key(ev_context.event_id, key);
    out += is("event") ? std::string(key) : is("category") ? std::string(key, 3) : std::string(key + 3);
    return;
  }
  if (is("date")) return put_time(out, arg, "%y-%m-%d");
  if (is("time")) return put_time(out, arg, "%H:%M:%S");
  if (is("pid")) {
    out += std::to_string(getpid());
    return;
  }
  if (is("user")) {
    out += al_current_user();
    return;
  }
  if (is("utype") || is("lang")) {
    out += is("utype") ? al_user_type() : al_user_language();
    return;
  }
  if (is("tty")) {
    out += al_terminal_name();
    return;
  }
  if (is("tss") || is("nls") || is("locale")) {
    const char *tss = tss_locale_charset();
    const char *nls = tss_locale_nls_name();
    if (is("tss")) out += tss ? tss : "";
    if (is("nls")) out += nls ? nls : "";
    if (is("locale")) out += std::string(tss ? tss : "") + "/" + (nls ? nls : "");
    return;
  }
  if (is("uid") || is("euid") || is("gid") || is("egid")) {
    out += "0";
    return;
  }
  if (is("errno")) {
    // This is the value saved by ev_set_context; errno itself may have changed since then.
    out += std::to_string(ev_context.c_errno);
    return;
  }
  if (is("errnostr")) {
    int e = ev_context.c_errno;
    std::snprintf(buf, sizeof buf, "Errno %d", e);
    out += buf;
    if (e) {
      // al_errno_text takes no argument, so the saved number is first put back as the current
      // error. Neither errno nor the system's last error is restored afterwards.
      errno = e;
      os_set_last_error(e);
      out += std::string(" (") + al_errno_text() + ")";
    }
    return;
  }
  if (is("vdberror")) {
    // Read at the time of expansion, unlike the C error number, which is recorded with the
    // message.
    out += std::to_string(vdb_errno);
    return;
  }
  if (is("vdberrstr")) {
    int32_t e = vdb_errno;
    std::snprintf(buf, sizeof buf, "vdb_errno %d", int(e));
    out += buf;
    if (e) {
      const char *t = al_db_errtext(e);
      out += std::string(" (") + (t ? t : "") + ")";
    }
    return;
  }
  if (is("winerror")) {
    out += std::to_string(os_last_error());
    return;
  }
  if (is("wsaerror")) {
    out += std::to_string(os_last_error());  // sockets report through the same last error here
    return;
  }
  if (is("stacktrace")) return put_stacktrace(out);
  if (is("cwd")) {
    char cwd[256];
    // getcwd fails if the path and its NUL need more than 256 bytes, and the reference then adds
    // nothing.
    if (getcwd(cwd, sizeof cwd)) out += cwd;
    return;
  }
  if (is("filter") || is("file") || is("oldfile")) {
    out += "${" + name + ": invalid scope}";
    return;
  }
  // Comes last, so an environment variable that shares a built-in name, such as "user", cannot be
  // reached. An argument is ignored, and an unset variable adds nothing.
  const char *v = al_getenv0(name.c_str());
  if (v) out += v;
}

void ev_set_context(const char *source, int line, int level, int32_t event_id, const char *keyword,
                    int keyword_marker) {
  // Saved first, before the string copies and time calls below can change errno.
  ev_context.c_errno = errno;
  // The flag tells a null source from an empty one: null shows as "<Unknown>", an empty one as no
  // text. The keyword has a flag for the same reason.
  ev_context.has_source = source != nullptr;
  ev_context.source = source ? source : "";
  ev_context.line = line;
  ev_context.level = level;
  ev_context.event_id = event_id;
  ev_context.has_keyword = keyword != nullptr;
  ev_context.keyword = keyword ? keyword : "";
  ev_context.keyword_marker = keyword_marker;
  int32_t now = int32_t(std::time(nullptr));
  // Tool mode 1 converts with the C library, other modes with al_localtime. If that returns null,
  // the time of the previous message stays in place.
  if (al_tool_mode() == 1) {
    time_t t = now;
    localtime_r(&t, &ev_context.local);
  } else if (struct tm *tm = al_localtime(&now)) {
    ev_context.local = *tm;
  }
}

void ev_set_session_function(const char *(*fn)()) { ev_context.session = fn; }
// A null path clears the setting, after which the stacktrace variable gives no text.
void ev_set_stacktrace_file(const char *path) { ev_context.stacktrace_file = path ? path : ""; }
// Also drops the session function and the stack trace path, which must be set again if they are
// still wanted.
void ev_reset_context() { ev_context = EvContext(); }
