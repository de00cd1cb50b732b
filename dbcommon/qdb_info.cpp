// The driver's information files: reading them into normalised copies, the parameter lookups over
// their lines, the logon mapping of the users and groups files, and the locked maintenance of one
// file (copy, edit, move over). The file formats are described in README.md.
#include "dbcommon/qdb_info.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/al_path.h"
#include "base/al_remote.h"
#include "base/strm.h"

namespace {

constexpr const char *kSource = "qdb_info.c";

// ---- Configuration, sink, reports ----------------------------------------------------------------

struct Config {
  std::string root, files[5];
  qdb_info_config record{};
};
Config g_config;

void stdout_begin(const char *, const char *, int) {}
void stdout_append(const char *text) { std::fputs(text, stdout); }
void stdout_flush(const char *, int) {
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
void stdout_trace(const char *text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}
constexpr qdb_info_sink kStdoutSink = {stdout_begin, stdout_append, stdout_flush, nullptr, stdout_trace};
qdb_info_sink g_sink = kStdoutSink;

void set_errno(int code) {
  if (g_sink.set_errno) g_sink.set_errno(code);
}

std::string format(const char *fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

// One message: its category, the source line and the text.
__attribute__((format(printf, 3, 4))) int report(const char *category, int line, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = format(fmt, ap);
  va_end(ap);
  if (g_sink.begin) g_sink.begin(category, kSource, line);
  if (g_sink.append) g_sink.append(text.c_str());
  if (g_sink.flush) g_sink.flush(kSource, line);
  return -1;
}

bool tracing(uint32_t flag) { return g_config.record.trace_flags && (g_config.record.trace_flags() & flag); }

__attribute__((format(printf, 1, 2))) void trace(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = format(fmt, ap);
  va_end(ap);
  if (g_sink.trace) g_sink.trace(text.c_str());
}

std::string root() {
  if (!g_config.root.empty()) return g_config.root;
  const char *vse = al_vse_dir();
  return vse ? vse : "";
}

const char *user_name() {
  const char *name = g_config.record.user_name ? g_config.record.user_name() : nullptr;
  return name ? name : "";
}

// A configured file name below the installation root ("" when none is configured).
std::string path_of(int kind) {
  const std::string &name = g_config.files[kind];
  if (name.empty() || name[0] == '/') return name;
  return root() + "/" + name;
}

// ---- File copies -------------------------------------------------------------------------------

// A text that is cleared before its memory goes back: the users and groups files hold passwords.
void wipe(std::string &text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
}

struct Cache {
  bool loaded = false;
  std::string text;
};
Cache g_cache[5];

// The states of the two parameter kinds: which file a lookup reads.
enum class Choice { UNDECIDED, OWN, OBSOLETE };
Choice g_choice[5];

// Whether the backslash at `at` is the last character of a groups line's password: the scrambler
// writes a final backslash for about one seed in a hundred, and taken as a continuation it would
// turn a password the setup programs wrote into a format problem.
bool ends_group_password(const std::string &text, size_t at) {
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  size_t colon = text.find(':', start);
  return colon < at && at - colon == size_t(AL_SCRAMBLED_LEN);
}

// A backslash before a newline continues the line (both become blanks), and tabs become blanks.
void normalise(std::string &text, int kind) {
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\t')
      text[i] = ' ';
    else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n' &&
             !(kind == QDB_GROUPS && ends_group_password(text, i)))
      text[i] = text[i + 1] = ' ';
  }
}

void forget(int kind) {
  wipe(g_cache[kind].text);
  g_cache[kind].loaded = false;
}

// Reads a kind's file into its copy once: 0, or -1 (reported) when it cannot be read.
int load(int kind) {
  Cache &c = g_cache[kind];
  if (c.loaded) return 0;
  std::string path = path_of(kind);
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    int error = path.empty() ? ENOENT : errno;
    if (fd >= 0) close(fd);
    set_errno(QDB_E_INFO_FILE);
    return report("Info file", __LINE__, "Cannot read file '%s': errno %d.", path.c_str(), error);
  }
  // One allocation of the file's size, so that no stray copy of a password is left behind.
  std::string text(size_t(st.st_size > 0 ? st.st_size : 0), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  text.resize(got);
  normalise(text, kind);
  c.text = std::move(text);
  c.loaded = true;
  return 0;
}

// The lines of a copy that count: not empty, not beginning with '#'.
template <typename Fn>
void each_line(const std::string &text, Fn fn) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (fn(line)) return;
  }
}

// The next field of a line up to ':' (the rest when there is none); the line moves past it.
std::string_view take_field(std::string_view &line) {
  size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  line = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  return field;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Each item of a field separated by ','; true as soon as fn answers true.
template <typename Fn>
bool any_item(std::string_view field, Fn fn) {
  for (;;) {
    size_t comma = field.find(',');
    if (fn(trim(field.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) return false;
    field.remove_prefix(comma + 1);
  }
}

bool table_matches(std::string_view field, const char *table) {
  std::string name = table ? table : "";
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = char(name[0] - 'A' + 'a');
  return any_item(field, [&](std::string_view p) {
    if (p == "*" || p == name) return true;
    return (p.size() == 2 || p.size() == 5) && name.size() > p.size() &&
           std::string_view(name).substr(0, p.size()) == p;
  });
}

bool company_matches(std::string_view field, int company) {
  field = trim(field);
  if (field.empty() || field == "*") return true;
  return any_item(field, [&](std::string_view item) {
    if (item.empty() || item.size() > 3) return false;
    int n = 0;
    for (char ch : item) {
      if (ch < '0' || ch > '9') return false;
      n = n * 10 + (ch - '0');
    }
    return n == company;
  });
}

bool type_matches(std::string_view field, std::string_view type) {
  field = trim(field);
  if (field.empty() || field == "*") return true;
  return any_item(field, [&](std::string_view item) {
    if (item == "I") return !type.empty() && type[0] == 'I';
    return !item.empty() && item == type;
  });
}

// Whether a parameter line applies: its user set, tables, companies and types. `rest` receives
// what follows the types field. Without a table the tables and companies are not asked.
bool line_applies(std::string_view line, const char *type, const char *table, int company,
                  std::string_view *rest) {
  if (!line.empty() && line[0] == '{') {
    size_t close = line.find('}');
    if (close == std::string_view::npos) return false;
    std::string_view user = user_name();
    if (!any_item(line.substr(1, close - 1), [&](std::string_view n) { return n == user; })) return false;
    line.remove_prefix(close + 1);
  }
  std::string_view tables = take_field(line), companies = take_field(line), types = take_field(line);
  if (table && (!table_matches(tables, table) || !company_matches(companies, company))) return false;
  if (!type_matches(types, type)) return false;
  *rest = line;
  return true;
}

// Which file a parameter kind reads, chosen on its first use: its own file when it exists, else
// the older one (none configured: no parameters). The kind to load, or -1 when there is none.
int choose(int kind) {
  if (g_choice[kind] == Choice::UNDECIDED) {
    std::string own = path_of(kind);
    const char *what = kind == QDB_DRIVER ? "driver" : "storage";
    bool exists = g_cache[kind].loaded || (!own.empty() && access(own.c_str(), F_OK) == 0);
    g_choice[kind] = exists ? Choice::OWN : Choice::OBSOLETE;
    if (tracing(QDB_TRACE_PARAMS)) {
      if (exists)
        trace("\nReading %s parameters from '%s'", what, own.c_str());
      else
        trace("\nReading %s parameters from '%s' (obsolete)", what, path_of(QDB_OBSOLETE).c_str());
    }
  }
  if (g_choice[kind] == Choice::OWN) return kind;
  return g_cache[QDB_OBSOLETE].loaded || !g_config.files[QDB_OBSOLETE].empty() ? QDB_OBSOLETE : -1;
}

// An octal number of a field: true with the value.
bool octal(std::string_view field, uint32_t *value) {
  if (field.empty() || field.size() > 11) return false;
  uint64_t v = 0;
  for (char ch : field) {
    if (ch < '0' || ch > '7') return false;
    v = v * 8 + uint64_t(ch - '0');
  }
  if (v > UINT32_MAX) return false;
  *value = uint32_t(v);
  return true;
}

// The secret copies of the users and groups files go at once.
void forget_accounts() {
  forget(QDB_USERS);
  forget(QDB_GROUPS);
}

void clear_record(qdb_user_record *&record) {
  if (!record) return;
  explicit_bzero(record, sizeof *record);
  delete record;
  record = nullptr;
}

// The line of a users or groups file whose first field is `name`: true with what follows it.
bool find_entry(int kind, std::string_view name, std::string_view *rest) {
  bool found = false;
  each_line(g_cache[kind].text, [&](std::string_view line) {
    std::string_view first = take_field(line);
    if (first != name) return false;
    *rest = line;
    return found = true;
  });
  return found;
}

// A 32-character password at the start of `field`, decoded; the field moves past it. `end_ok`:
// the end of the line (or blanks) may follow instead of ':'.
bool take_password(std::string_view &field, char *out, bool end_ok) {
  if (field.size() < size_t(AL_SCRAMBLED_LEN)) return false;
  std::string_view after = field.substr(AL_SCRAMBLED_LEN);
  bool ok = after.empty() ? end_ok : after[0] == ':' || (end_ok && trim(after).empty());
  char stored[AL_SCRAMBLED_LEN + 1];
  std::memcpy(stored, field.data(), AL_SCRAMBLED_LEN);
  stored[AL_SCRAMBLED_LEN] = '\0';
  if (ok) ok = al_descramble(stored, out) == 0;
  explicit_bzero(stored, sizeof stored);
  field = after.empty() ? after : after.substr(1);
  return ok;
}

bool copy_name(std::string_view text, char *out) {
  text = trim(text);
  if (text.size() > size_t(QDB_NAME_MAX)) return false;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// ---- Maintenance -----------------------------------------------------------------------------------

STRM *g_lock = nullptr;
std::string g_lock_path;

bool has_dot_dot(const std::string &path) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(at, slash - at, "..") == 0 && slash - at == 2) return true;
    at = slash + 1;
  }
  return false;
}

// The maintained file's path: below the installation root, never outside it. "" after a report.
std::string maintained(const char *file) {
  std::string top = root(), name = file ? file : "";
  std::string path =
      name.compare(0, top.size() + 1, top + "/") == 0 && !top.empty() ? name : top + "/" + name;
  if (top.empty() || top[0] != '/' || has_dot_dot(path) || name.empty()) {
    report("File access", __LINE__, "File '%s' is outside the installation '%s'.", name.c_str(), top.c_str());
    return "";
  }
  return path;
}

// The users and groups files keep their passwords from everybody but their owner.
bool secret(const std::string &path) {
  auto ends = [&](const char *tail) {
    size_t n = std::strlen(tail);
    return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
  };
  return ends("_users") || ends("_groups") || path == path_of(QDB_USERS) || path == path_of(QDB_GROUPS);
}

}  // namespace

// ---- Configuration ----------------------------------------------------------------------------------

void qdb_info_configure(const qdb_info_config *config, const qdb_info_sink *sink) {
  // Built apart first: the given record may point into the one in force.
  Config next;
  if (config) {
    next.record = *config;
    next.root = config->root ? config->root : "";
    const char *names[5] = {config->users_file, config->groups_file, config->obsolete_file,
                            config->storage_file, config->driver_file};
    for (int k = 0; k < 5; k++) next.files[k] = names[k] ? names[k] : "";
  }
  g_config = std::move(next);
  g_config.record.root = g_config.root.c_str();
  const char **slots[5] = {&g_config.record.users_file, &g_config.record.groups_file,
                           &g_config.record.obsolete_file, &g_config.record.storage_file,
                           &g_config.record.driver_file};
  for (int k = 0; k < 5; k++) *slots[k] = g_config.files[k].c_str();
  g_sink = sink ? *sink : kStdoutSink;
  for (int k = 0; k < 5; k++) {
    forget(k);
    g_choice[k] = Choice::UNDECIDED;
  }
}

const qdb_info_config &qdb_info_current_config() { return g_config.record; }

void qdb_info_load_text(int kind, const char *text, size_t length) {
  if (kind < 0 || kind > 4) return;
  forget(kind);
  g_cache[kind].text.assign(text, length);
  normalise(g_cache[kind].text, kind);
  g_cache[kind].loaded = true;
  if (kind == QDB_DRIVER || kind == QDB_STORAGE) g_choice[kind] = Choice::OWN;
}

// ---- Parameters ---------------------------------------------------------------------------------------

int qdb_read_driver_params(const char *type, const char *table, int company, uint32_t *out, bool *found) {
  if (found) *found = false;
  int kind = choose(QDB_DRIVER);
  if (kind < 0) return 0;
  if (load(kind) < 0) return -1;
  int result = 0;
  each_line(g_cache[kind].text, [&](std::string_view line) {
    std::string_view rest;
    if (!line_applies(line, type ? type : "", table ? table : "", company, &rest)) return false;
    take_field(rest);  // the group
    std::string_view value = trim(take_field(rest));
    uint32_t number = 0;
    if (value.empty()) return true;
    if (!octal(value, &number)) {
      result = report("Format", __LINE__, "Invalid index optimization specified.");
      return true;
    }
    *out = number;
    if (found) *found = true;
    return true;
  });
  return result;
}

namespace {

int storage_lookup(const char *type, const char *table, int company, char *location, size_t size) {
  if (location && size) location[0] = '\0';
  int kind = choose(QDB_STORAGE);
  if (kind < 0) return 0;
  if (load(kind) < 0) return -1;
  int result = 0;
  each_line(g_cache[kind].text, [&](std::string_view line) {
    std::string_view rest;
    if (!line_applies(line, type, table, company, &rest)) return false;
    if (kind == QDB_OBSOLETE) take_field(rest), take_field(rest);  // the group and the optimisation
    if (!location || rest.size() >= size) {
      result = report("Format", __LINE__, "Storage location of %zu bytes does not fit.", rest.size());
      return true;
    }
    if (!rest.empty()) std::memcpy(location, rest.data(), rest.size());
    location[rest.size()] = '\0';
    return true;
  });
  return result;
}

}  // namespace

int qdb_read_storage_params(const char *type, const char *table, int company, char *location, size_t size) {
  return storage_lookup(type ? type : "", table ? table : "", company, location, size);
}

int qdb_default_table_location(char *location, size_t size) {
  return storage_lookup("T", nullptr, 0, location, size);
}

// ---- Users and groups -------------------------------------------------------------------------------

bool qdb_users_file_present() {
  if (g_cache[QDB_USERS].loaded) return true;
  std::string path = path_of(QDB_USERS);
  return !path.empty() && access(path.c_str(), F_OK) == 0;
}

int qdb_logon_user(qdb_session_info *session) {
  clear_record(session->user);
  clear_record(session->group);
  session->user = new (std::nothrow) qdb_user_record{};
  session->group = new (std::nothrow) qdb_user_record{};
  auto fail = [&](int code) {
    clear_record(session->user);
    clear_record(session->group);
    forget_accounts();
    if (code) set_errno(code);
    return -1;
  };
  if (!session->user || !session->group) return fail(QDB_E_MEMORY);
  const char *user = user_name();
  if (load(QDB_USERS) < 0) return fail(0);
  std::string users = path_of(QDB_USERS), groups = path_of(QDB_GROUPS);
  std::string_view rest;
  if (!*user || !find_entry(QDB_USERS, user, &rest)) {
    set_errno(QDB_E_INFO_FILE);
    report("Security", __LINE__, "User '%s' not specified in file '%s'.", user, users.c_str());
    return fail(0);
  }
  std::string_view login = take_field(rest);
  if (!copy_name(login, session->user->name) || !take_password(rest, session->user->password, false)) {
    set_errno(QDB_E_INFO_FILE);
    report("Format User", __LINE__, "Format problem in users file '%s'.", users.c_str());
    return fail(0);
  }
  std::string group(trim(rest));
  if (load(QDB_GROUPS) < 0) return fail(0);
  if (!find_entry(QDB_GROUPS, group, &rest)) {
    set_errno(QDB_E_INFO_FILE);
    report("Security", __LINE__, "Group '%s' not specified in file '%s'.", group.c_str(), groups.c_str());
    return fail(0);
  }
  if (!copy_name(group, session->group->name) || !take_password(rest, session->group->password, true)) {
    set_errno(QDB_E_INFO_FILE);
    report("Format Group", __LINE__, "Format problem in groups file '%s'.", groups.c_str());
    return fail(0);
  }
  if (tracing(QDB_TRACE_LOGON))
    trace("\nUser '%s' logs on as '%s' and belongs to group %s.", user, session->user->name,
          session->group->name);
  forget_accounts();
  return 0;
}

void qdb_free_info(qdb_session_info *session) {
  if (session) {
    clear_record(session->user);
    clear_record(session->group);
  }
  for (int k = 0; k < 5; k++) forget(k);
}

int qdb_next_name(int which, int first, char *name, size_t size) {
  static size_t position[2];
  if (which != QDB_USERS && which != QDB_GROUPS) return -1;
  if (load(which) < 0) return -1;
  if (first == 1) position[which] = 0;
  const std::string &text = g_cache[which].text;
  while (position[which] < text.size()) {
    size_t end = text.find('\n', position[which]);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + position[which], end - position[which]);
    position[which] = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string_view field = take_field(line);
    if (field.size() >= size) return -1;
    if (!field.empty()) std::memcpy(name, field.data(), field.size());
    name[field.size()] = '\0';
    return 1;
  }
  return 2;
}

// ---- Maintenance ------------------------------------------------------------------------------------

int qdb_lock_file(int operation, const char *file) {
  if (operation == 0) {
    if (!g_lock) return 0;
    STRM *s = g_lock;
    g_lock = nullptr;
    if (sclose(s) != 0)
      return report("Close error", __LINE__, "Cannot close file '%s' : error %d.", g_lock_path.c_str(),
                    errno);
    return 0;
  }
  if (operation != 4) return -1;
  if (g_lock) return 0;
  STRM *s = sopen_default(file, "rt+");
  if (!s) return report("Open error", __LINE__, "Cannot open file '%s' : error %d.", file, errno);
  // The base library's lock keeps other maintenance runs out, flock(2) other programs' locks.
  int denied = 0;
  if (stream_lock(s, 4, 0, 0) != 0)
    denied = errno;
  else if (flock(sfileno(s), LOCK_EX | LOCK_NB) != 0)
    denied = errno;
  if (denied) {
    if (denied == EACCES || denied == EAGAIN || denied == EWOULDBLOCK) {
      if (g_sink.begin) g_sink.begin("Lock file", kSource, __LINE__);
      std::string text = std::string("File '") + file + "' is locked by another process.";
      if (g_sink.append) g_sink.append(text.c_str()), g_sink.append("\nMaintenance already in progress.");
      if (g_sink.flush) g_sink.flush(kSource, __LINE__);
    } else {
      std::fprintf(stderr, "Errno %d when locking file '%s'", denied, file);
    }
    sclose(s);
    return -1;
  }
  g_lock = s;
  g_lock_path = file;
  return 0;
}

int qdb_file_begin(const char *file) {
  std::string path = maintained(file);
  if (path.empty()) return -1;
  if (access(path.c_str(), W_OK) != 0)
    return report("File access", __LINE__, "File '%s' not accessible for write: error %d", path.c_str(),
                  errno);
  if (qdb_lock_file(4, path.c_str()) != 0) return -1;
  std::string copy = path + "-";
  if (unlink(copy.c_str()) != 0 && errno != ENOENT) {
    report("Unlink", __LINE__, "Error %d removing file '%s'.", errno, copy.c_str());
    qdb_lock_file(0, path.c_str());
    return -1;
  }
  return 0;
}

int qdb_file_edit(const char *file, int mode, const char *key, const char *line) {
  std::string path = maintained(file);
  if (path.empty() || mode < 1 || mode > 3 || (mode != 2 && !line) || (mode != 1 && !key)) return -1;
  std::string copy = path + "-";
  FILE *in = std::fopen(path.c_str(), "r");
  if (!in) return report("Open read", __LINE__, "Error %d opening file '%s' read.", errno, path.c_str());
  // The copy is made for its owner alone; commit gives it its mode.
  int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!out) {
    int error = errno;
    if (fd >= 0) close(fd);
    std::fclose(in);
    return report("Open write", __LINE__, "Error %d opening file '%s' write.", error, copy.c_str());
  }
  size_t key_length = key ? std::strlen(key) : 0;
  bool changed = false, failed = false;
  char *buffer = nullptr;
  size_t capacity = 0;
  ssize_t n;
  // Whole lines, however long: a line is never cut in two.
  while ((n = getline(&buffer, &capacity, in)) >= 0) {
    std::string_view text(buffer, size_t(n));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (mode != 1 && text.compare(0, key_length, std::string_view(key, key_length)) == 0) {
      changed = true;
      if (mode == 3 && std::fputs(line, out) < 0) failed = true;
      continue;
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fputc('\n', out) == EOF)
      failed = true;
  }
  bool read_error = std::ferror(in) != 0;
  if (buffer) explicit_bzero(buffer, capacity);
  std::free(buffer);
  if (mode == 1) {
    changed = true;
    if (std::fputs(line, out) < 0) failed = true;
  }
  if (std::fflush(out) != 0 || fsync(fileno(out)) != 0) failed = true;
  int error = errno;
  bool close_failed = std::fclose(out) != 0;
  std::fclose(in);
  forget_accounts();
  if (failed || close_failed || read_error)
    return report("Close", __LINE__, "Error %d closing file '%s'.", error, copy.c_str());
  return changed ? 1 : 0;
}

int qdb_file_commit(const char *file) {
  std::string path = maintained(file);
  if (path.empty()) return -1;
  std::string copy = path + "-";
  int result = 0;
  // The users and groups files hold reversible passwords: for their owner only.
  if (chmod(copy.c_str(), secret(path) ? 0600 : 0664) != 0)
    result = report("Chmod", __LINE__, "Error %d chmod file '%s'.", errno, copy.c_str());
  else if (rename(copy.c_str(), path.c_str()) != 0)
    result = report("HAL_mv", __LINE__, "\nError %d HAL_mv file '%s'.\n", errno, copy.c_str());
  if (qdb_lock_file(0, path.c_str()) != 0) result = -1;
  return result;
}

int qdb_file_rollback(const char *file) {
  std::string path = maintained(file);
  if (path.empty()) return -1;
  std::string copy = path + "-";
  int result = 0;
  if (unlink(copy.c_str()) != 0 && errno != ENOENT)
    result = report("Unlink", __LINE__, "Error %d removing file '%s'.", errno, copy.c_str());
  if (qdb_lock_file(0, path.c_str()) != 0) result = -1;
  return result;
}
