// Logical file names: the candidate sequence of _explode_fname over the ';'-separated
// alternatives of a name, the definition files under $VSE/lib that list the directories of each
// logical name (isamdef, auditdef and "fd<release>.<package>"), and the path formats per kind.
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "base/strm.h"
#include "base/al_log_sites.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Turns logical names such as "F_OBJ:..." into file paths, one candidate per call. _explode_fname
// walks the ';'-separated alternatives and keeps its position in the caller's ExplodeState, which
// must be passed unchanged from call to call. For a known kind it picks a definition table, has
// load_defs read it on first use, and lets build_candidate look up the directory list and format
// the path for the next directory. Loaded tables stay in memory and are shared by later
// resolutions. explode_table reads the table definitions directly, while explode_audit_n goes
// through the general sequence and takes its first candidate.
struct KindRow {
  char name[8];
  uint32_t bit;
  int len;
};
// `len` must equal the length of the name: alternative_kind uses it to compare the name and to
// find the ':' after it.
const KindRow kKinds[] = {{"F_OBJ", F_OBJ, 5},   {"F_FORM", F_FORM, 6}, {"F_MENU", F_MENU, 6},
                          {"F_VRDD", F_VRDD, 6}, {"F_SRC", F_SRC, 5},   {"F_AUD", F_AUD, 5},
                          {"F_TABL", F_TABL, 6}, {"F_ADDF", F_ADDF, 6}};

struct DefEntry {
  char *value;  // directory list; entries with equal values share one copy
  // Built as an optional "{user}", the name pattern and, for isam and audit files, "|" with the
  // company: "{u1}abcde|100".
  char *key;
  int expand;   // 1 plain, 2 the value holds "${DYN_PATH_ELEMS}"
  // The value with the dynamic elements filled in, owned by the entry; dynfor holds the elements
  // it was built from, so a change can be noticed.
  char *dynvalue;
  int dynsize;
  char *dynfor;
};

// A table whose file could not be opened keeps count -1, so the next use tries to open it again.
// Package tables are chained through `next`; the isam and audit tables are single static objects.
struct DefFile {
  DefEntry *entries;
  int count;  // -1 until loaded
  // Non-empty when the definition file was reached on another host. The table then has no entries,
  // and names are passed on to that host.
  char host[32];
  char package[32];
  int loaded;
  DefFile *next;
};

enum class DefKind { ISAM, AUDIT, PACKAGE };

DefFile isam_defs = {nullptr, -1, "", "", 0, nullptr};
DefFile audit_defs = {nullptr, -1, "", "", 0, nullptr};
DefFile *package_defs;  // one per package combination, loaded on demand

const char kDynRef[] = "${DYN_PATH_ELEMS}";
const size_t kLineMax = 4096;

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// substr throws when the start lies beyond the end; short names must give "" instead.
std::string from(const std::string &s, size_t i) { return i < s.size() ? s.substr(i) : std::string(); }

// Three digits is a minimum width: 7 gives "007", 1234 stays "1234".
std::string cnum3(int cnum) {
  char b[16];
  std::snprintf(b, sizeof b, "%03d", cnum);
  return b;
}

// The host of the file that the last open reached ("host!path"), or "".
std::string last_open_host() {
  // The '!' marks a host only when no path separator comes before it: "hostA!/x" gives "hostA",
  // "/d/a!b" gives "". The cut to 31 characters matches DefFile::host with its terminator.
  const char *last = last_explode_fname();
  const char *bang = last ? std::strchr(last, '!') : nullptr;
  if (!bang) return "";
  const char *sep = std::strpbrk(last, "/\\");
  if (sep && sep < bang) return "";
  return std::string(last, bang).substr(0, 31);
}

// Parses one definition line into entries; `values` shares equal value texts.
void add_line(DefFile *d, DefKind kind, const char *raw, std::vector<DefEntry> &out,
              std::map<std::string, char *> &values) {
  char line[kLineMax];
  // Variables are expanded before the line is parsed, and a line with an unset variable is
  // dropped. For user u1 the isam line "{u1,u2}abcde,fghij:100:/a:/b" yields the keys
  // "{u1}abcde|100" and "{u1}fghij|100", both with the value "/a:/b".
  int ex = al_expand_env(raw, line, 0, sizeof line);
  if (ex == 0) return;
  const char *p = line;
  std::string prefix;
  if (*p == '{') {
    const char *close = std::strchr(p, '}');
    if (!close) return;
    std::string users(p + 1, close);
    bool mine = false;
    for (size_t s = 0; s <= users.size();) {
      size_t c = users.find(',', s);
      if (c == std::string::npos) c = users.size();
      if (users.compare(s, c - s, al_current_user()) == 0 && c - s == std::strlen(al_current_user())) mine = true;
      s = c + 1;
    }
    // Lines restricted to other users are not stored at all, so the table is specific to the user
    // current at load time.
    if (!mine) return;
    prefix = std::string("{") + al_current_user() + "}";
    p = close + 1;
  }
  const char *colon = std::strchr(p, ':');
  if (!colon) return;
  std::string keys(p, colon);
  const char *value = colon + 1;
  std::string company;
  // Isam and audit lines have a company field of one or three characters, such as "*" or "100",
  // the forms that lookup_keys asks for.
  if (kind != DefKind::PACKAGE) {
    const char *c2 = std::strchr(value, ':');
    if (!c2 || (c2 - value != 1 && c2 - value != 3)) return;
    company = "|" + std::string(value, c2);
    value = c2 + 1;
  }
  // The map slot is null for a new text and is filled by the copy. Entries share this pointer, so
  // it must not be freed through a single entry.
  char *&shared = values[value];
  if (!shared && !(shared = al_strdup(value))) return;
  for (size_t s = 0; s <= keys.size();) {
    size_t c = keys.find(',', s);
    if (c == std::string::npos) c = keys.size();
    std::string key = keys.substr(s, c - s);
    s = c + 1;
    if (key.empty()) continue;
    DefEntry e = {};
    e.value = shared;
    e.key = al_strdup((prefix + key + company).c_str());
    e.expand = std::strstr(shared, kDynRef) ? 2 : 1;
    if (e.key) out.push_back(e);
  }
}

// Loads a definition file once; false when it cannot be opened (or an isam/audit file is remote).
bool load_defs(DefFile *d, DefKind kind) {
  // A count of 0 also means loaded: an empty file and a remote package file are not opened again.
  if (d->count >= 0) return true;
  STRM *s = kind == DefKind::PACKAGE ? al_vse_sopen_rt("lib/fd%s.%s", al_release_text(), d->package)
                                     : al_vse_sopen_rt("lib/%s%s", kind == DefKind::ISAM ? "isamdef" : "auditdef",
                                                       al_release_text());
  if (!s) {
    char name[300];
    if (kind == DefKind::PACKAGE) std::snprintf(name, sizeof name, "lib/fd%s.%s", al_release_text(), d->package);
    else std::snprintf(name, sizeof name, "lib/%s%s", kind == DefKind::ISAM ? "isamdef" : "auditdef", al_release_text());
    Log_mesg(LOG_SITE(filedev_open), "init filedev", 0, "Can not open '%s' error %d", name, errno);
    return false;
  }
  // Must be read straight after the open, as it reflects the last name resolved.
  std::string host = last_open_host();
  if (!host.empty()) {
    sclose(s);
    // A remote package file is not read; remembering its host is enough, since build_candidate
    // then sends the names there.
    if (kind != DefKind::PACKAGE) return false;
    std::snprintf(d->host, sizeof d->host, "%s", host.c_str());
    d->count = 0;
    d->loaded = 1;
    return true;
  }
  std::vector<DefEntry> entries;
  std::map<std::string, char *> values;
  char line[kLineMax];
  bool overlong = false;  // the rest of a line longer than the limit is dropped with it
  while (sgets(s, line, sizeof line, 0)) {
    size_t n = std::strlen(line);
    // A full buffer without a newline is a piece of an overlong line. That piece and those after
    // it, up to the newline, are dropped. A shorter last line without a newline is still accepted.
    bool whole = n && line[n - 1] == '\n';
    bool skip = overlong;
    overlong = !whole && n == sizeof line - 1;
    if (skip || overlong) continue;
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (line[0] == '#' || !line[0]) continue;
    add_line(d, kind, line, entries, values);
  }
  sclose(s);
  // find_key searches by this strcmp order. The stable sort keeps equal keys in file order, so the
  // first definition of a key wins.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DefEntry &a, const DefEntry &b) { return std::strcmp(a.key, b.key) < 0; });
  // At least one entry is requested, so a null result means failure and never just an empty file.
  d->entries = static_cast<DefEntry *>(al_alloc(int32_t(std::max<size_t>(entries.size(), 1) * sizeof(DefEntry)),
                                                AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!d->entries) return false;
  std::copy(entries.begin(), entries.end(), d->entries);
  d->count = int(entries.size());
  d->loaded = 1;
  return true;
}

DefFile *package_file(const char *package) {
  for (DefFile *d = package_defs; d; d = d->next)
    if (std::strcmp(d->package, package) == 0) return d;
  auto *d = static_cast<DefFile *>(al_alloc(sizeof(DefFile), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!d) return nullptr;
  // The zeroed record would count as loaded; -1 marks it as still to be read by load_defs.
  d->count = -1;
  std::snprintf(d->package, sizeof d->package, "%.30s", package);
  d->next = package_defs;
  package_defs = d;
  return d;
}

DefEntry *find_key(DefFile *d, const std::string &key) {
  DefEntry *end = d->entries + d->count;
  DefEntry *e = std::lower_bound(d->entries, end, key,
                                 [](const DefEntry &a, const std::string &k) { return std::strcmp(a.key, k.c_str()) < 0; });
  // lower_bound yields the first entry not less than the key, so equality still has to be checked.
  return e != end && key == e->key ? e : nullptr;
}

// The keys tried for a name, in order (each is tried with the user prefix first).
std::vector<std::string> lookup_keys(const std::string &n, int company) {
  std::vector<std::string> keys;
  // With company 7, "abcde100" is tried as abcde100, abcde, ab and *, each first with "|007" and
  // then with "|*".
  if (company >= 0) {
    std::string c = "|" + cnum3(company);
    for (const std::string &base : {n, n.substr(0, 5), n.substr(0, 2), std::string("*")}) {
      keys.push_back(base + c);
      keys.push_back(base + "|*");
    }
  } else {
    // For "oabcde100" the order is oabcde100, oabcde, oab, ?abcde, ?ab, o, *: from the exact name
    // to the general one, where '?' stands in for the first letter.
    keys = {n, n.substr(0, 6), n.substr(0, 3), "?" + from(n, 1).substr(0, 5), "?" + from(n, 1).substr(0, 2),
            n.substr(0, 1), "*"};
  }
  return keys;
}

DefEntry *lookup(DefFile *d, const std::string &n, int company) {
  // The user's own key is preferred at each level only. An exact key without a user therefore
  // still beats a shorter key with one.
  std::string user = std::string("{") + al_current_user() + "}";
  for (const std::string &k : lookup_keys(n, company)) {
    if (DefEntry *e = find_key(d, user + k)) return e;
    if (DefEntry *e = find_key(d, k)) return e;
  }
  return nullptr;
}

// The value of a definition with DYN_PATH_ELEMS expanded (cached in the entry).
const char *entry_value(DefEntry *e) {
  // The result belongs to the entry. A dynamic value is replaced when it is rebuilt, so the
  // pointer should not be kept across calls.
  if (e->expand != 2) return e->value;
  const char *dyn = al_dyn_path_elems();
  std::string v = e->value;
  size_t at = v.find(kDynRef);
  std::string prefix = v.substr(0, at), after = v.substr(at + sizeof kDynRef - 1);
  std::string result;
  if (!dyn) {
    // Without elements the whole directory holding the reference is dropped:
    // "/a:${DYN_PATH_ELEMS}/x:/b" becomes "/a:/b".
    size_t c = after.find(':');
    result = prefix + (c == std::string::npos ? "" : after.substr(c + 1));
  } else {
    if (e->dynvalue && e->dynfor && std::strcmp(e->dynfor, dyn) == 0) return e->dynvalue;
    std::string suffix, rest = after;
    // Text directly after the reference is repeated behind each element. With elements "/p:/q",
    // "/a:${DYN_PATH_ELEMS}/x:/b" becomes "/a:/p/x:/q/x:/b".
    if (!after.empty() && after[0] == '/') {
      size_t c = after.find(':');
      suffix = after.substr(0, c);
      rest = c == std::string::npos ? "" : after.substr(c);
    }
    if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
    result = prefix;
    for (const char *p = dyn;;) {
      const char *c = std::strchr(p, ':');
      std::string elem = c ? std::string(p, c) : std::string(p);
      if (!elem.empty()) result += elem + suffix + ":";
      if (!c) break;
      p = c + 1;
    }
    result += rest;
  }
  al_free(e->dynvalue);
  al_free(e->dynfor);
  e->dynvalue = al_strdup(result.c_str());
  e->dynfor = al_strdup(dyn ? dyn : "");
  e->dynsize = int(result.size() + 1);
  return e->dynvalue ? e->dynvalue : "";
}

// The k-th (1-based) directory of a definition value that is not skipped.
std::optional<std::string> nth_dir(const char *value, int k, bool company_dirs, int cnum) {
  // The list is walked from its start for each k, so no position has to be stored between
  // candidates.
  int seen = 0;
  for (const char *p = value; *p;) {
    std::string elem;
    for (; *p; p++) {
      // A single letter before ":/" or ":\" is a drive and not a separate directory: "C:/x:/y"
      // splits into "C:/x" and "/y".
      bool drive = *p == ':' && elem.size() == 1 && std::isalpha(static_cast<unsigned char>(elem[0])) &&
                   (p[1] == '/' || p[1] == '\\');
      if (*p == ':' && !drive) break;
      elem += *p;
    }
    if (*p == ':') p++;
    if (elem.empty()) continue;
    // Each '#' becomes the company number: "/data/#" gives "/data/007" for company 7.
    if (company_dirs)
      for (size_t i; (i = elem.find('#')) != std::string::npos;) elem.replace(i, 1, cnum3(cnum));
    // Skipped directories, like empty elements, do not use up a number, so the candidates stay
    // numbered without gaps.
    if (elem.find("__SKIPDIR__") != std::string::npos) {
      al_file_trace(0x400, "    file_path skipped (%s)\n", elem.c_str());
      continue;
    }
    if (++seen == k) return elem;
  }
  return std::nullopt;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  // Text beyond 1023 characters is cut here, but the callers refuse paths over 255, so a cut path
  // is not handed out.
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Candidate number k of a logical name of the given kind, or none.
std::optional<std::string> build_candidate(std::string name, DefFile *d, const KindRow *kind, int k, int cnum) {
  // A name with a separator is already a path and is its own single candidate.
  if (name.find_first_of("/\\") != std::string::npos) return k == 1 ? std::optional(name) : std::nullopt;
  name = rstrip(name);
  std::string given = name, variant, suffix;
  switch (kind->bit) {
    case F_FORM:
    case F_MENU:
      // A form or menu name longer than 15 characters carries its language variant as the last
      // character; a shorter one gets the user's language.
      if (name.size() > 15) {
        variant = name.substr(name.size() - 1);
        name.pop_back();
      } else {
        variant = std::string(1, al_user_language());
      }
      break;
    case F_OBJ:
      // An 'r' name carries its variant last, before an optional ".dbg". "rabc1234a.dbg" gives
      // name "oabc1234", variant "a" and suffix ".dbg", and the path "<dir>/oabc12a/oc1234a.dbg".
      if (!name.empty() && name[0] == 'r') {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dbg") == 0) {
          suffix = ".dbg";
          name.resize(name.size() - 4);
        }
        if (!name.empty()) {
          variant = name.substr(name.size() - 1);
          name.pop_back();
        }
        if (!name.empty()) name[0] = 'o';
      }
      if (name.empty() || name[0] != 'o') return std::nullopt;
      break;
    case F_ADDF:
      if (name.empty() || name[0] != 'b') return std::nullopt;
      break;
    case F_TABL:
      // A nine-character table name loses its first letter, as in explode_table: "tabcde100"
      // becomes "abcde100", and for company 7 the path is "<dir>/tabcde/tcde100007".
      if (name.size() == 9) name.erase(0, 1);
      break;
  }
  bool form = kind->bit == F_FORM || kind->bit == F_MENU;
  // The host gets one candidate, with the package or company in a context so that it resolves the
  // name under the same settings. Form names are padded to 15 characters, which puts the variant
  // in position 16, where the length test above finds it.
  if (d->host[0]) {
    if (k != 1) return std::nullopt;
    if (kind->bit == F_AUD) return fmt("%s!{cnum=%d}F_AUD:%s", d->host, cnum, given.c_str());
    if (form) return fmt("%s!{package=%s}%s:%-*s%s", d->host, d->package, kind->name, 15, name.c_str(), variant.c_str());
    return fmt("%s!{package=%s}%s:%s", d->host, d->package, kind->name, given.c_str());
  }
  bool company_kind = kind->bit == F_TABL || kind->bit == F_AUD;
  DefEntry *e = lookup(d, name, company_kind ? cnum : -1);
  if (!e) return std::nullopt;
  // Running out of directories ends this alternative.
  std::optional<std::string> dir = nth_dir(entry_value(e), k, company_kind, cnum);
  if (!dir) return std::nullopt;
  const char *dr = dir->c_str();
  // A directory ending in '!' is a host, so the logical name is sent there instead of a path.
  // back() is valid because nth_dir does not return empty elements.
  if (dir->back() == '!') {
    if (kind->bit == F_AUD) return fmt("%s{cnum=%d}F_AUD:%s", dr, cnum, given.c_str());
    if (form) return fmt("%s{package=%s}%s:%-*s%s", dr, d->package, kind->name, 15, name.c_str(), variant.c_str());
    return fmt("%s{package=%s}%s:%s", dr, d->package, kind->name, given.c_str());
  }
  std::string n3 = from(name, 3), n2 = from(name, 2);
  const char *n = name.c_str(), *v = variant.c_str();
  switch (kind->bit) {
    case F_OBJ: return fmt("%s/%.6s%s/o%s%s%s", dr, n, v, n3.c_str(), v, suffix.c_str());
    case F_FORM:
    case F_MENU: return fmt("%s/%.6s%s/%c%s%s", dr, n, v, n[0], n3.c_str(), v);
    case F_VRDD: return fmt("%s/%.6s/%s", dr, n, n);
    case F_SRC: return fmt("%s/%.6s/%c%s", dr, n, n[0] ? n[0] : ' ', n3.c_str());
    case F_ADDF: return fmt("%s/%.6s%s/b%s", dr, n, v, n3.c_str());
    case F_TABL: return fmt("%s/t%.5s/t%s%03d", dr, n, n2.c_str(), cnum);
    case F_AUD: return fmt("%s/a%.5s/a%s%03d.inf", dr, n, n2.c_str(), cnum);
  }
  return std::nullopt;
}

// Reads the leading "{...}" contexts of a name into the state; returns the text after them.
const char *read_contexts(const char *name, ExplodeState *st) {
  // Contexts may follow one another. An unknown one stops the loop and stays in the text, so
  // "{nolog}{cnum=5}F_TABL:x" sets both options and returns "F_TABL:x".
  while (*name == '{') {
    const char *close = std::strchr(name, '}');
    if (!close) break;
    std::string ctx(name + 1, close);
    if (ctx == "nolog") st->options |= EXPLODE_NOLOG;
    else if (ctx == "nosyslog") st->options |= EXPLODE_NOSYSLOG;
    else if (ctx == "nofdlog") st->options |= EXPLODE_NOFDLOG;
    else if (ctx.compare(0, 8, "package=") == 0) std::snprintf(st->package, sizeof st->package, "%.31s", ctx.c_str() + 8);
    else if (ctx.compare(0, 5, "cnum=") == 0) {
      int c = std::atoi(ctx.substr(5, 31).c_str());
      // Company -1 stands for the current user's company.
      st->cnum = c == -1 ? al_user_compnr() : c;
    } else break;
    name = close + 1;
  }
  return name;
}

// Kind of an alternative ("F_OBJ:..." or "host!F_OBJ:..."): the row, and where the kind starts.
const KindRow *alternative_kind(const std::string &alt, size_t *kind_at) {
  if (alt.find(':') == std::string::npos) return nullptr;
  size_t at = 0;
  size_t bang = alt.find('!');
  if (bang != std::string::npos && bang <= 31 && alt.find_first_of("/\\:{") > bang) at = bang + 1;
  for (const KindRow &row : kKinds)
    if (alt.compare(at, size_t(row.len), row.name) == 0 && alt.size() > at + size_t(row.len) && alt[at + size_t(row.len)] == ':') {
      *kind_at = at;
      return &row;
    }
  return nullptr;
}

bool is_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int _explode_fname(char *out, const char *name, const char *tag, int found, ExplodeState *st) {
  int caller_errno = errno;  // the failure of the caller's last try
  al_file_trace(0x400, "_explode_fname: context '%s' (%s)\n", name, tag);
  // Options 0 marks a new resolution; EXPLODE_SETUP makes it non-zero, so later calls continue
  // where this one stopped. st->rest points into `name`, which must therefore stay unchanged and
  // alive for the whole sequence.
  if (st->options == 0) {
    std::memset(st, 0, sizeof *st);
    st->cnum = al_user_compnr();
    st->options = EXPLODE_SETUP;
    st->rest = read_contexts(name, st);
  }
  for (;;) {
    // Nothing in the state is cleared here, so the successful path can still be read from st->path
    // afterwards.
    if (found) return 0;
    // The previous alternative has no more candidates. Clearing `started` makes the next one begin
    // with its own kind, table and try count.
    if (st->altdone) {
      const char *semi = std::strchr(st->rest, ';');
      if (!semi || !semi[1]) break;
      st->rest = semi + 1;
      st->altdone = 0;
      st->started = 0;
    }
    const char *semi = std::strchr(st->rest, ';');
    std::string alt = rstrip(semi ? std::string(st->rest, semi) : std::string(st->rest));
    size_t kind_at = 0;
    const KindRow *kind = alternative_kind(alt, &kind_at);
    if (!st->started) {
      st->started = 1;
      st->tries = 0;
      st->kind = kind;
      st->defs = nullptr;
      if (kind) st->kindseen = 1;
    }
    std::optional<std::string> cand;
    std::string text = kind ? alt.substr(kind_at + size_t(kind->len) + 1) : alt;
    if (alt.empty()) {
      st->altdone = 1;
      continue;
    }
    if (kind && kind_at > 0) {
      // A kind behind a host prefix is resolved by the file server of that host.
      cand = alt;
      st->altdone = 1;
    } else if (kind && text.find_first_of("/\\") == std::string::npos) {
      auto *d = static_cast<DefFile *>(const_cast<void *>(st->defs));
      if (!d) {
        DefKind dk = kind->bit == F_TABL ? DefKind::ISAM : kind->bit == F_AUD ? DefKind::AUDIT : DefKind::PACKAGE;
        d = dk == DefKind::ISAM ? &isam_defs : dk == DefKind::AUDIT ? &audit_defs
                                                                    : package_file(st->package[0] ? st->package : al_package_comb());
        if (!d || !load_defs(d, dk)) return 0;
        // Kept in the state so that later directories of this alternative do not search for the
        // table again.
        st->defs = d;
      }
      // Counts from 1, as build_candidate and nth_dir expect; the next call thus asks for the next
      // directory.
      st->tries++;
      cand = build_candidate(text, d, kind, st->tries, st->cnum);
      if (!cand) {
        st->altdone = 1;
        continue;
      }
    } else {
      char buf[256];
      // A plain name has a single candidate, so the alternative is finished whether or not its
      // expansion succeeds.
      st->altdone = 1;
      if (al_expand_env(text.c_str(), buf, 0, sizeof buf) == 0) continue;
      cand = buf;
    }
    if (cand->size() > 255) continue;  // never hand out a cut path
    std::memcpy(st->path, cand->c_str(), cand->size() + 1);
    std::memcpy(out, st->path, cand->size() + 1);
    // Cleared so that the errno seen at the next call comes from the caller's try of this path.
    errno = 0;
    al_file_trace(0x400, "    _explode :(%s)\n", st->path);
    return 1;
  }
  if (st->options & EXPLODE_NOLOG) return 0;
  errno = caller_errno;
  int e = caller_errno;
  // A file that merely does not exist is normal and not reported as an error, and neither is
  // access denied on a directory. Access denied on anything else, or another error code, is.
  bool error = (e == EACCES && !is_directory(st->path)) || (e != 0 && e != ENOENT && e != ESRCH && e != EACCES && e != EEXIST);
  if (error) {
    if (!(st->options & EXPLODE_NOSYSLOG))
      Log_mesg(LOG_SITE(explode_error), tag, LOG_ERRNO, "\nError during %s(%s, %s)", tag, name, st->path);
  } else if (st->kindseen && !(st->options & EXPLODE_NOFDLOG)) {
    Log_mesg(LOG_SITE(explode_undefined), tag, 0, "\nNo definition in definition file for %s(%s, %s)", tag, name, st->path);
  }
  // Logging and the stat above may change errno; the caller gets back the failure of its own last
  // try.
  errno = e;
  return 0;
}

int explode_table(const char *name, char *out) {
  out[0] = 0;
  // Returns the path in the first usable directory without testing that the file exists. `out`
  // needs 256 bytes and is empty on failure.
  if (!load_defs(&isam_defs, DefKind::ISAM)) return 0;
  std::string n = rstrip(name);
  if (n.size() == 9) n.erase(0, 1);
  int cnum = al_user_compnr();
  DefEntry *e = lookup(&isam_defs, n, cnum);
  if (!e) return 0;
  std::optional<std::string> dir = nth_dir(entry_value(e), 1, true, cnum);
  if (!dir) return 0;
  std::string path = fmt("%s/t%.5s/t%s%03d", dir->c_str(), n.c_str(), from(n, 2).c_str(), cnum);
  if (path.size() > 255) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

int explode_audit(int cnum, const char *name, char *out) {
  return explode_audit_n(cnum, name, out, sizeof(ExplodeState::path));
}

int explode_audit_n(int cnum, const char *name, char *out, size_t size) {
  char logical[512];
  // The company travels as a context in the name, so -1 again selects the user's own.
  std::snprintf(logical, sizeof logical, "{cnum=%d}F_AUD:%s", cnum, name);
  ExplodeState st;
  // Only options has to be set: 0 makes _explode_fname clear the rest of the state.
  st.options = 0;
  char cand[256];
  if (!_explode_fname(cand, logical, "explode_audit", 0, &st)) return 0;
  // Reports success to close the sequence; st.path keeps the candidate for the copy below.
  _explode_fname(cand, logical, "explode_audit", 1, &st);
  size_t n = std::strlen(st.path);
  if (n >= size) {
    if (size) out[0] = 0;
    return 0;
  }
  std::memcpy(out, st.path, n + 1);
  return 1;
}
