// The table definitions: lines of lib/tabledef<release> parsed on demand into entries, the
// server records their driver specifications name, the server groups of a table and company
// (remote installations followed, the audit server added), the read driver and the specified
// server of the resource vdb_driver. lib/audit_hosts and the client identity: vdb_audit_hosts.cpp.
#include "dbc/vdb_tabledef.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_trace.h"
#include "base/db_errors.h"
#include "base/ipc_remote.h"
#include "base/services.h"
#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/vdb_tabledef_int.h"
#include "dbcommon/audit_cols.h"
#include "vm/vm.h"

namespace {

const char kSource[] = "dbc/vdb_tabledef.cpp";
constexpr uint32_t kDbgSrv = 0x20;

// One parsed line. The pattern and company lists stay as text and are split again at each match.
// The next pointers keep file order, which find_entry relies on because the first applying entry
// wins.
struct TdEntry {
  char *patterns;
  char *companies;
  TdNode *first;
  TdEntry *next;
};

}  // namespace

// The table definitions of one installation.
struct TdFile {
  char *text;           // the whole file, "\n" and a zero appended
  // Moves forward by one line per parse_next call and is never set back, so a line is parsed at
  // most once. Entries already built are found through the list below.
  size_t pos;           // where parsing goes on
  int line;             // lines read so far
  TdEntry *entries;
  // The slot the next entry goes into: the field above while the list is empty, later the next
  // pointer of the last entry. Since it can point into this very record, a TdFile must not be
  // copied or moved.
  TdEntry **tail;
  char host[128];       // the default host of its lines ("" for none)
  bool remote;          // a remote installation's
  char name[300];       // as opened, for the messages
};

namespace {

// What the process has learnt so far. Records are shared by pointer between entries, nodes and
// callers, so they are added but not freed one by one; td_reset_for_test drops them all together.
struct State {
  std::vector<void *> blocks;  // every record, for the reset of the tests
  TdServer *servers = nullptr;
  TdFile *local = nullptr;
  // Keeps a failed open or read from being tried and logged again on each lookup.
  bool local_failed = false;
  // Once set, get_table_servers expands this entry and does not look at the local table
  // definitions.
  TdEntry *specified = nullptr;
  bool disabled = false;
  TdNode *audit_group = nullptr;
  struct Address {
    std::string name;
    uint32_t addr;
  };
  std::vector<Address> addresses;  // at most 32 names
};
State st;
// Kept outside State, so td_reset_for_test leaves the chosen resolver in place while it empties
// the address cache.
uint32_t (*resolver)(const char *name) = nullptr;

// The memory is zeroed, and callers depend on it: new records start with null pointers and flags
// of 0, and td_strdup gets its terminator this way. A failure returns null with vdb_errno set,
// which parse_groups uses to tell an error from a dropped specification.
void *td_alloc(size_t n) {
  void *p = al_alloc(int32_t(n), AL_FREEABLE | AL_ZERO | AL_DEFAULT);
  if (p) {
    st.blocks.push_back(p);
  } else {
    vdb_errno = VDB_E_MEMORY;
  }
  return p;
}
char *td_strdup(const char *text, size_t n) {
  auto *p = static_cast<char *>(td_alloc(n + 1));
  if (p) std::memcpy(p, text, n);
  return p;
}

bool dbgsrv() { return (vsh_debug_flags & kDbgSrv) != 0; }

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) e--;
  return s.substr(b, e - b);
}

// Gives at least one element, and empty ones are kept: "a,,b" becomes "a", "", "b", and an empty
// text becomes one empty string.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(trim(s.substr(start, p == std::string::npos ? std::string::npos : p - start)));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// ---- Hosts --------------------------------------------------------------------------------

uint32_t host_address(const std::string &name) {
  for (const State::Address &a : st.addresses)
    if (a.name == name) return a.addr;
  // A result of 0 is cached like any other, so an unresolved name is not looked up again while it
  // is in the cache. Once 32 names are held, further names are resolved on each call.
  uint32_t addr = resolver ? resolver(name.c_str()) : al_host_addr(name.c_str());
  if (st.addresses.size() < 32) st.addresses.push_back({name, addr});
  return addr;
}

bool is_local_host(const std::string &name) {
  uint32_t addr = host_address(name);
  // An unresolved name counts as not local, so its host prefix is kept and a remote installation
  // of that name is still tried.
  if (addr == 0) return false;
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&addr);
  return b[0] == 127 || addr == al_own_host_addr();
}

// ---- Server records ---------------------------------------------------------------------------

uint32_t type_of_name(const char *name) {
  static const char *const database[] = {"oracle", "informix", "db2", "msql", "mysql", "sqlite", "postgres"};
  if (std::strncmp(name, "audit", 5) == 0) return TD_AUDIT;
  for (const char *d : database)
    if (std::strncmp(name, d, std::strlen(d)) == 0) return TD_DATABASE;
  return TD_REMOTE;
}

bool same_specs(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// Equal specifications share one record, and td_table_on_server and get_read_group_all_companies
// compare servers by pointer on the strength of that. A remote installation is matched by name
// alone, so its table definitions hang on a single record. The read mark is part of the identity:
// "oracle" and "oracle+" are two records.
TdServer *find_or_create(const std::string &name, const std::string &specs, uint32_t flags) {
  uint32_t type = flags & TD_TYPE_MASK;
  for (TdServer *s = st.servers; s; s = s->next) {
    if (name != s->name) continue;
    if (type == TD_REMOTE) return s;
    if (same_specs(s->specs, specs.c_str()) && (s->flags & TD_READ) == (flags & TD_READ)) return s;
  }
  auto *s = static_cast<TdServer *>(td_alloc(sizeof(TdServer)));
  if (!s) return nullptr;
  s->flags = flags;
  s->name = td_strdup(name.data(), name.size());
  s->specs = td_strdup(specs.data(), specs.size());
  // The record is linked into the list only after both texts exist, so a search never meets a
  // half-built one.
  if (!s->name || !s->specs) return nullptr;
  s->next = st.servers;
  st.servers = s;
  return s;
}

// The arguments inside the parentheses: quotes group, a ',' outside them becomes 0x01.
std::string convert_arguments(const std::string &args) {
  // The quotes themselves are dropped: 'a,b',c becomes a,b then 0x01 then c. The result is what
  // find_or_create compares, so two spellings with the same outcome share a record.
  std::string out;
  bool quoted = false;
  for (char c : args) {
    if (c == '\'') quoted = !quoted;
    else if (c == ',' && !quoted) out += '\x01';
    else out += c;
  }
  return out;
}

// One entry "[host!]driver[+][(arguments)]" of a file: its server record, or null when the
// entry is dropped (or fails: vdb_errno is then set).
TdServer *parse_spec(const std::string &text, const TdFile *file, bool audit_part) {
  // For example "hostA!oracle+(x,y)" gives the name "hostA!oracle", the specs x and y separated by
  // 0x01, and flags 0x250: TD_READ 0x200, TD_HOST 0x40 and TD_DATABASE 0x10.
  std::string name = text, args;
  size_t open = text.find('(');
  if (open != std::string::npos) {
    name = text.substr(0, open);
    size_t close = text.rfind(')');
    // Without a closing parenthesis the arguments run to the end of the text.
    args = text.substr(open + 1, close != std::string::npos && close > open ? close - open - 1 : std::string::npos);
  }
  name = trim(name);
  uint32_t flags = 0;
  if (!name.empty() && name.back() == '+') {
    flags |= TD_READ;
    name = trim(name.substr(0, name.size() - 1));
  }
  if (name.empty()) return nullptr;
  std::string host, driver = name;
  bool explicit_host = false;
  if (size_t bang = name.find('!'); bang != std::string::npos) {
    host = name.substr(0, bang);
    driver = name.substr(bang + 1);
    explicit_host = true;
  }
  uint32_t type = audit_part ? TD_AUDIT : type_of_name(driver.c_str());
  flags |= type;
  // Returns null with vdb_errno untouched, so parse_groups treats the audit server as dropped and
  // not as an error.
  if (type == TD_AUDIT && st.disabled) return nullptr;
  if (type == TD_REMOTE) {
    if (explicit_host) {
      Log_mesg(kSource, __LINE__, "tabledef", 0, "Unknown driver type: %s", name.c_str());
      vdb_errno = VDB_E_NO_SERVER;
      return nullptr;
    }
    // An included file may name this machine as a further installation. Following that would lead
    // back to the definitions that included it, so the specification is dropped.
    if (file && file->remote && is_local_host(driver)) return nullptr;  // back to this machine
    return find_or_create(driver, "", flags);
  }
  // A driver written without a host runs where its table definitions were found. A leading "!"
  // with nothing before it counts as an explicit empty host and so keeps the default away. A
  // specified server has no file and gets no default either.
  if (!explicit_host && file) host = file->host;
  // A host that is this machine is dropped when the remote lookup has no entry for it, and the
  // driver then gets the same record as one written without a host. With an entry, the host stays
  // in the name.
  if (!host.empty() && is_local_host(host)) {
    IpcRemoteInfo info{};
    if (ipc_remote_info_lookup(host.c_str(), &info) != 0) host.clear();
    std::memset(info.password, 0, sizeof info.password);
  }
  if (!host.empty()) {
    flags |= TD_HOST;
    driver = host + "!" + driver;
  }
  return find_or_create(driver, convert_arguments(args), flags);
}

TdNode *new_node(TdServer *s) {
  auto *n = static_cast<TdNode *>(td_alloc(sizeof(TdNode)));
  if (n) n->server = s;
  return n;
}

// Splits at the separators outside parentheses and quotes.
std::vector<std::string> split_outside(const std::string &s, char sep) {
  std::vector<std::string> out(1);
  int depth = 0;
  bool quoted = false;
  for (char c : s) {
    if (c == '\'' && depth > 0) quoted = !quoted;
    else if (!quoted && c == '(') depth++;
    else if (!quoted && c == ')' && depth > 0) depth--;
    if (c == sep && depth == 0 && !quoted) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// With column auditing active, audit servers written in the table definitions are ignored;
// get_table_servers adds one itself for the tables that are logged.
bool column_auditing() { return audit_cols_loaded() && !audit_cols_body().entries.empty(); }

// The groups of a driver-specification field and its audit part. Sets *failed when a
// specification fails (vdb_errno set).
TdNode *parse_groups(const std::string &specs, const std::string *audit, const TdFile *file, bool *failed) {
  TdNode *first = nullptr, **group_tail = &first;
  bool auditing = column_auditing();
  for (const std::string &group : split_outside(specs, '&')) {
    TdNode *alts = nullptr, **alt_tail = &alts;
    for (const std::string &alt : split_outside(group, '|')) {
      if (trim(alt).empty()) continue;
      // A null record means either dropped or failed, and vdb_errno alone tells which. It is
      // cleared first so that an older error is not mistaken for a new one, and put back when this
      // specification did not fail.
      int32_t before = vdb_errno;
      vdb_errno = 0;
      TdServer *s = parse_spec(alt, file, false);
      if (!s && vdb_errno) *failed = true;
      else vdb_errno = before;
      if (!s || (auditing && td_type(s) == TD_AUDIT)) continue;
      TdNode *n = new_node(s);
      if (!n) {
        *failed = true;
        return first;
      }
      *alt_tail = n;
      alt_tail = &n->next_alt;
    }
    // A group whose alternatives were all dropped disappears here, so expand never sees an empty
    // group.
    if (!alts) continue;
    *group_tail = alts;
    group_tail = &alts->next_group;
  }
  // The audit field becomes an ordinary specification: "Y(x)" turns into "audit(x)", "hostB" into
  // "hostB!audit", and "N" or an empty field adds nothing. Its node goes into the slot after the
  // last driver group.
  if (audit && !auditing) {
    std::string a = trim(*audit);
    std::string head = trim(a.substr(0, a.find('(')));
    if (!head.empty() && head != "N" && head != "n") {
      std::string rest = a.substr(head.size());
      std::string spec = head == "Y" || head == "y" ? "audit" + rest : head + "!audit" + rest;
      if (TdServer *s = parse_spec(spec, file, true))
        if (TdNode *n = new_node(s)) *group_tail = n;
    }
  }
  return first;
}

// ---- Files and entries ----------------------------------------------------------------------

TdFile *read_file(STRM *s, const char *name, const char *host, bool remote) {
  std::string text;
  char buf[4096];
  // Any result of 0 or less ends the reading, so a read error looks like the end of the file. The
  // stream is closed here in every case and the caller must not use it again.
  for (int32_t n; (n = sread(s, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  sclose(s);
  auto *f = static_cast<TdFile *>(td_alloc(sizeof(TdFile)));
  if (!f) return nullptr;
  // Ends the last line even when the file does not. A zero byte inside the file would end the
  // parsing at that point.
  text += '\n';
  f->text = td_strdup(text.data(), text.size());
  if (!f->text) return nullptr;
  f->tail = &f->entries;
  f->remote = remote;
  std::snprintf(f->host, sizeof f->host, "%s", host ? host : "");
  std::snprintf(f->name, sizeof f->name, "%s", name);
  return f;
}

TdFile *load_local() {
  if (st.local || st.local_failed) return st.local;
  STRM *s = al_vse_sopen_rt("lib/tabledef%s", al_release_text());
  char name[300];
  std::snprintf(name, sizeof name, "lib/tabledef%s", al_release_text());
  if (!s) {
    Log_mesg(kSource, __LINE__, "tabledef", 0, "%s open error %d", name, errno);
    st.local_failed = true;
    return nullptr;
  }
  // The default host comes from the name the file was really opened under. A '!' counts as the
  // host separator only before the first slash: "hostA!/x/y" gives "hostA", while "/x/a!b" gives
  // none.
  char resolved[512] = "";
  get_last_explode_fname(sizeof resolved, resolved);
  std::string host;
  const char *bang = std::strchr(resolved, '!');
  const char *sep = std::strpbrk(resolved, "/\\");
  if (bang && (!sep || bang < sep)) host.assign(resolved, size_t(bang - resolved));
  st.local = read_file(s, name, host.c_str(), false);
  if (!st.local) st.local_failed = true;
  return st.local;
}

// The file is read once and kept on the server record. A failure is not remembered here; expand
// marks the record TD_UNREADABLE for that. The installation's name becomes the default host for
// the drivers its lines name.
TdFile *load_remote(TdServer *server) {
  if (server->remote) return server->remote;
  char name[300];
  std::snprintf(name, sizeof name, "%s%c%s/lib/tabledef%s", server->name, '!', "${VSE}", al_release_text());
  STRM *s = sopen_default(name, "rt");
  if (!s) {
    Log_mesg(kSource, __LINE__, "tabledef", 0, "%s open error %d", name, errno);
    return nullptr;
  }
  server->remote = read_file(s, name, server->name, true);
  return server->remote;
}

bool condition_holds(const std::string &words) {
  // One matching word is enough, so "{a,b}" accepts a line for product a as well as for product b.
  for (const std::string &w : split(words, ','))
    if (w == product_word) return true;
  return false;
}

// One line: an entry, or null when the line is skipped (comment, empty, its condition does not
// hold, or too short: reported).
TdEntry *parse_line(TdFile *f, std::string line, bool *failed) {
  line = trim(line);
  if (line.empty() || line[0] == '#') return nullptr;
  if (line[0] == '{') {
    size_t close = line.find('}');
    if (close == std::string::npos) {
      Log_mesg(kSource, __LINE__, "tabledef", 0, "%s line %d: condition without '}'; line skipped", f->name, f->line);
      return nullptr;
    }
    if (!condition_holds(line.substr(1, close - 1))) return nullptr;
    line = trim(line.substr(close + 1));
  }
  // The first two fields end at plain colons. The rest is split outside parentheses, so a ':'
  // among driver arguments does not start the audit field. In "*:000,001:oracle(a:b)|db2:Y" the
  // drivers are "oracle(a:b)|db2" and the audit field is "Y"; anything after a further colon is
  // ignored.
  size_t c1 = line.find(':');
  size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
  if (c2 == std::string::npos) {
    Log_mesg(kSource, __LINE__, "tabledef", 0, "%s line %d: fewer than three fields; line skipped", f->name,
             f->line);
    return nullptr;
  }
  std::vector<std::string> parts = split_outside(line.substr(c2 + 1), ':');
  std::string audit = parts.size() > 1 ? parts[1] : std::string();
  auto *e = static_cast<TdEntry *>(td_alloc(sizeof(TdEntry)));
  if (!e) {
    *failed = true;
    return nullptr;
  }
  std::string patterns = trim(line.substr(0, c1)), companies = trim(line.substr(c1 + 1, c2 - c1 - 1));
  e->patterns = td_strdup(patterns.data(), patterns.size());
  e->companies = td_strdup(companies.data(), companies.size());
  e->first = parse_groups(parts[0], parts.size() > 1 ? &audit : nullptr, f, failed);
  return e;
}

// The length of a pattern decides how it is used: 8 characters must equal the whole table name, 5
// characters match as a prefix, so "ttaud" covers "ttaud100". Patterns of another length match
// nothing, apart from "*".
bool table_matches(const char *patterns, const char *table) {
  if (std::strcmp(patterns, "*") == 0) return true;
  for (const std::string &p : split(patterns, ',')) {
    if (p == "*") return true;
    if (p.size() == 8 && std::strncmp(table, p.c_str(), 8) == 0 && std::strlen(table) <= 8) return true;
    if (p.size() == 5 && std::strncmp(table, p.c_str(), 5) == 0) return true;
  }
  return false;
}

// Whether the company list matches; *wildcard tells that it holds every company.
bool company_matches(const char *companies, int company, bool *wildcard) {
  *wildcard = !*companies || std::strcmp(companies, "*") == 0;
  if (*wildcard) return true;
  char wanted[8];
  // Companies are compared as text with leading zeros: 7 is looked for as "007", and a listed "7"
  // does not match. A number above 999 gives four characters and can match only through a
  // wildcard.
  std::snprintf(wanted, sizeof wanted, "%03d", company);
  // A negative company stands for any company, so each list matches from the start and the loop
  // can only add the wildcard mark.
  bool match = company < 0;
  for (const std::string &c : split(companies, ',')) {
    if (!c.empty() && c[0] == '*') *wildcard = match = true;
    else if (company >= 0 && c.size() == 3 && std::isdigit(static_cast<unsigned char>(c[0])) &&
             std::isdigit(static_cast<unsigned char>(c[1])) && std::isdigit(static_cast<unsigned char>(c[2])) &&
             c == wanted)
      match = true;
  }
  return match;
}

bool entry_applies(const TdEntry *e, const char *table, int company) {
  bool wildcard;
  return table_matches(e->patterns, table) && company_matches(e->companies, company, &wildcard);
}

// Parses the next line into an entry: false at the end of the text.
bool parse_next(TdFile *f, bool *failed) {
  // The return value tells whether a line was consumed, not whether it gave an entry: comments and
  // skipped lines also return true. Loops over the file must go on until false.
  if (!f->text[f->pos]) return false;
  const char *start = f->text + f->pos;
  const char *nl = std::strchr(start, '\n');
  size_t n = nl ? size_t(nl - start) : std::strlen(start);
  f->pos += n + (nl ? 1 : 0);
  // Counts skipped lines too, so the number in the messages is the one in the file.
  f->line++;
  if (TdEntry *e = parse_line(f, std::string(start, n), failed)) {
    *f->tail = e;
    f->tail = &e->next;
  }
  return true;
}

// Entries parsed earlier are searched first, then the file is parsed only as far as the first
// entry that applies. Both passes follow file order, so the answer does not depend on which tables
// were asked for before.
TdEntry *find_entry(TdFile *f, const char *table, int company, bool *failed) {
  for (TdEntry *e = f->entries; e; e = e->next)
    if (entry_applies(e, table, company)) return e;
  // last remembers the slot the coming line would fill. After a skipped line that slot is still
  // null and the inner loop does nothing.
  for (TdEntry **last = f->tail; parse_next(f, failed);) {
    for (TdEntry *e = *last; e; e = e->next)
      if (entry_applies(e, table, company)) return e;
    last = f->tail;
  }
  return nullptr;
}

int append(TdServerList *out, TdNode *n, const char *table, int company) {
  if (out->count >= TD_MAX_GROUPS) {
    Log_mesg(kSource, __LINE__, "tabledef", 0, "More than %d servers defined for table %s compnr %d", TD_MAX_GROUPS,
             table, company);
    return -1;
  }
  out->groups[out->count++] = n;
  return 0;
}

// Expands an entry's groups into the list, following remote installations: 0 or -1.
int expand(const TdEntry *e, const char *table, int company, TdServerList *out, int depth) {
  // Groups add up, whereas alternatives compete: from each group the first usable alternative is
  // taken, and the node stored keeps its later alternatives on next_alt. A null entry, meaning no
  // line applied, succeeds and adds nothing.
  for (TdNode *g = e ? e->first : nullptr; g; g = g->next_group) {
    TdNode *use = nullptr;
    for (TdNode *a = g; a && !use; a = a->next_alt) {
      if (a->server->flags & TD_UNREADABLE) continue;
      if (td_type(a->server) != TD_REMOTE) {
        use = a;
        if (append(out, use, table, company) != 0) return -1;
        break;
      }
      // The depth limit ends the recursion when installations include each other in a circle. At
      // depth 8 a remote installation is handled like one that cannot be read.
      TdFile *remote = depth < 8 ? load_remote(a->server) : nullptr;
      if (!remote) {
        // The mark sits on the shared record, so later lookups for any table skip this
        // installation without opening its file again.
        a->server->flags |= TD_UNREADABLE;
        continue;
      }
      bool failed = false;
      // The groups of the included installation are added straight to the same list, so its own
      // groups count towards TD_MAX_GROUPS. If none of its entries applies, nothing is added but
      // the alternative still counts as used. A failure inside it fails the whole lookup instead
      // of trying the next alternative.
      if (expand(find_entry(remote, table, company, &failed), table, company, out, depth + 1) != 0) return -1;
      use = a;
    }
    // A group without a usable alternative makes the lookup fail, so callers never get a list that
    // silently lacks one of the servers.
    if (!use) return -1;
  }
  return 0;
}

// Turns the 0x01 separators back into commas for display. The quotes are gone by then, so a comma
// inside an argument looks like a separator.
std::string shown_specs(const TdServer *s) {
  if (td_type(s) == TD_REMOTE) return "*remote*";
  std::string t = s->specs ? s->specs : "";
  for (char &c : t)
    if (c == '\x01') c = ',';
  return t;
}

// The read group of a server list: the last one whose server is the preferred read driver, else
// the first that is no audit server; null when there is none.
TdNode *read_group(const TdServerList &list) {
  TdNode *read = nullptr;
  for (int i = 0; i < list.count; i++)
    if (list.groups[i]->server->flags & TD_READ) read = list.groups[i];
  for (int i = 0; !read && i < list.count; i++)
    if (td_type(list.groups[i]->server) != TD_AUDIT) read = list.groups[i];
  return read;
}

TdNode *audit_group_for(int company) {
  if (st.audit_group) return st.audit_group;
  const char *host = nullptr;
  if (audit_host(company, &host) != 0) return nullptr;
  // Without a host the record is plain "audit" with flags 0x8; with one it is, say, "hostB!audit"
  // with flags 0x48.
  std::string name = host && *host ? std::string(host) + "!audit" : "audit";
  TdServer *s = find_or_create(name, "", TD_AUDIT | (host && *host ? uint32_t(TD_HOST) : 0u));
  st.audit_group = s ? new_node(s) : nullptr;
  return st.audit_group;
}

}  // namespace

int get_table_servers(const char *table, int company, TdServerList *out) {
  *out = TdServerList{};
  int rc = 0;
  if (st.specified) {
    rc = expand(st.specified, table, company, out, 0);
  } else if (TdFile *f = load_local()) {
    bool failed = false;
    TdEntry *e = find_entry(f, table, company, &failed);
    rc = expand(e, table, company, out, 0);
  } else {
    rc = -1;
  }
  if (rc != 0) {
    Log_mesg(kSource, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d", table, company);
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  // The "ttaud" tables must not be audited themselves: audit servers are taken out of their list,
  // and the logging check further down passes them over.
  bool audit_table = std::strncmp(table, "ttaud", 5) == 0;
  if (audit_table) {
    // Closes the gaps in place. k never gets ahead of i, so no group is overwritten before it was
    // looked at, and the order of the others stays.
    uint16_t k = 0;
    for (uint16_t i = 0; i < out->count; i++)
      if (td_type(out->groups[i]->server) != TD_AUDIT) out->groups[k++] = out->groups[i];
    out->count = k;
  }
  // Runs after the definitions were expanded, so the audit server is the last group. A full list
  // is an error here, since going on would leave a logged table without its audit server.
  if (column_auditing() && !st.disabled && !audit_table && audit_table_logged(table, company)) {
    if (out->count >= TD_MAX_GROUPS) {
      Log_mesg(kSource, __LINE__, "tabledef", 0,
               "Cannot define audit server for table %s compnr %d (max. number of copy servers (%d) exceeded)", table,
               company, TD_MAX_GROUPS);
      vdb_errno = VDB_E_NO_SERVER;
      return -1;
    }
    TdNode *a = audit_group_for(company);
    if (!a) {
      vdb_errno = VDB_E_NO_SERVER;
      return -1;
    }
    out->groups[out->count++] = a;
  }
  if (dbgsrv()) {
    std::fprintf(stderr, "Driver(s) for %s%03d, total %d:\n", table, company, int(out->count));
    for (int i = 0; i < out->count; i++)
      for (const TdNode *n = out->groups[i]; n; n = n->next_alt)
        std::fprintf(stderr, "[%d] dr_type '%s' specs '%s' (type 0%o addr %p)\n", i, n->server->name,
                     shown_specs(n->server).c_str(), n->server->flags, static_cast<const void *>(n->server));
    std::fputs(td_server_list_dump().c_str(), stderr);
  }
  // Reached when no line applied to the table, or when its groups were all dropped or filtered
  // out. Success therefore guarantees at least one group.
  if (out->count == 0) {
    Log_mesg(kSource, __LINE__, "server_spec", 0, "no server defined for '%s%03d', cannot start driver", table,
             company);
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  return 0;
}

TdNode *get_read_driver(const char *table, int company) {
  TdServerList list;
  if (get_table_servers(table, company, &list) != 0) return nullptr;
  TdNode *read = read_group(list);
  if (!read) {
    Log_mesg(kSource, __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'", table, company);
    vdb_errno = VDB_E_NO_SERVER;
  }
  return read;
}

TdServer *get_read_server(const char *table, int company) {
  TdNode *n = get_read_driver(table, company);
  return n ? n->server : nullptr;
}

TdNode *get_read_group_all_companies(const char *table) {
  TdServerList list;
  if (st.specified) return get_table_servers(table, -1, &list) == 0 ? get_read_driver(table, -1) : nullptr;
  TdFile *f = load_local();
  if (!f) return nullptr;
  bool failed = false;
  // The whole file has to be parsed first, because a later line may name another server for the
  // same table.
  while (parse_next(f, &failed)) {
  }
  TdNode *found = nullptr;
  for (TdEntry *e = f->entries; e; e = e->next) {
    // With company -1 each entry whose pattern fits takes part, whatever companies it lists. If
    // the line for 000 names "oracle" and the one for 001 names "db2", the records differ and the
    // answer is null; if both name "oracle", they share one record and its group is returned.
    if (!entry_applies(e, table, -1)) continue;
    list = TdServerList{};
    if (expand(e, table, -1, &list, 0) != 0) return nullptr;
    TdNode *read = read_group(list);
    if (!read || (found && found->server != read->server)) return nullptr;
    if (!found) found = read;
  }
  return found;
}

TdServer *get_read_server_all_companies(const char *table) {
  TdNode *n = get_read_group_all_companies(table);
  return n ? n->server : nullptr;
}

TdNode *dd_single_driver_session(const dd_table *table) {
  return table ? get_read_group_all_companies(table->name) : nullptr;
}

int get_audit_hosts(int company, const char *table, std::string *out) {
  TdServerList list;
  // On failure *out keeps its old content, as it is cleared only after the list was obtained.
  if (get_table_servers(table, company, &list) != 0) return -1;
  out->clear();
  for (int i = 0; i < list.count; i++) {
    const TdServer *s = list.groups[i]->server;
    if (td_type(s) != TD_AUDIT) continue;
    if (!out->empty()) *out += ',';
    // Takes the part before '!': "hostB!audit" gives "hostB". Two audit servers on one host give
    // that host twice.
    const char *bang = std::strchr(s->name, '!');
    *out += bang ? std::string(s->name, size_t(bang - s->name)) : std::string("localhost");
  }
  return 0;
}

int server_lists_differ(const TdNode *a, const TdNode *b) {
  // Walks both chains in step, so the order of the alternatives matters. The host needs no check
  // of its own because it is part of the name.
  for (; a && b; a = a->next_alt, b = b->next_alt) {
    if (a->server == b->server) continue;
    if (std::strcmp(a->server->name, b->server->name) != 0 || !same_specs(a->server->specs, b->server->specs) ||
        (a->server->flags & TD_READ) != (b->server->flags & TD_READ))
      return 1;
  }
  return a || b ? 1 : 0;
}

bool td_table_on_server(const char *table, int company, const TdServer *server) {
  TdServerList list;
  if (get_table_servers(table, company, &list) != 0) return false;
  for (int i = 0; i < list.count; i++)
    if (list.groups[i]->server == server) return true;
  return false;
}

// The text holds driver groups alone, without the pattern, company and audit fields of a
// table-definitions line, for example "oracle|db2".
int server_spec(const char *text) {
  if (st.specified) {
    Log_mesg(kSource, __LINE__, "server_spec", 0, "Can't redefine server ('%s' ignored)", text);
    return -1;
  }
  auto *e = static_cast<TdEntry *>(td_alloc(sizeof(TdEntry)));
  if (!e) return -1;
  e->patterns = td_strdup("*", 1);
  e->companies = td_strdup("", 0);
  bool failed = false;
  e->first = parse_groups(text, nullptr, nullptr, &failed);
  // Only a memory failure rejects the text. After another failed specification the remaining ones
  // are kept; if none is left, the lookups fail later with no server defined.
  if (failed && vdb_errno == VDB_E_MEMORY) return -1;
  st.specified = e;
  if (dbgsrv()) std::fprintf(stderr, "Specified server: %s\n", text);
  return 0;
}

// The mark is read while lines are parsed and again when a logged table would get its audit
// server. Nodes built before the call stay in their entries.
void vdb_disable_audit() {
  st.disabled = true;
  if (dbgsrv()) std::fputs("vdb_disable_audit: Auditing disabled\n", stderr);
}
bool vdb_audit_disabled() { return st.disabled; }

std::string td_server_list_dump() {
  std::string out = "---------- start global server list -------------\n";
  char line[1024];
  for (const TdServer *s = st.servers; s; s = s->next) {
    std::snprintf(line, sizeof line, "server '%s' specs '%s' server %p type 0%o\n", s->name, shown_specs(s).c_str(),
                  static_cast<const void *>(s), s->flags);
    out += line;
  }
  return out + "--------------- end server list -----------------\n";
}

std::string td_parse_for_test(const std::string &text) {
  // The zeroed record has no default host and is not remote, so the text is parsed like a local
  // file. The server records it creates join the global list and stay until td_reset_for_test.
  auto *f = static_cast<TdFile *>(td_alloc(sizeof(TdFile)));
  if (!f) return "";
  std::string t = text + "\n";
  f->text = td_strdup(t.data(), t.size());
  f->tail = &f->entries;
  std::snprintf(f->name, sizeof f->name, "test");
  bool failed = false;
  while (parse_next(f, &failed)) {
  }
  std::string out;
  // Writes the entries in normal form: "{x}" conditions are gone, default spacing is removed, and
  // '+' follows the name, as in "*:*:oracle+(a,b)|db2".
  for (const TdEntry *e = f->entries; e; e = e->next) {
    out += std::string(e->patterns) + ":" + e->companies + ":";
    for (const TdNode *g = e->first; g; g = g->next_group) {
      if (g != e->first) out += '&';
      for (const TdNode *a = g; a; a = a->next_alt) {
        if (a != g) out += '|';
        out += a->server->name;
        if (a->server->flags & TD_READ) out += '+';
        if (a->server->specs && *a->server->specs) out += "(" + shown_specs(a->server) + ")";
      }
    }
    out += '\n';
  }
  return out;
}

void td_set_resolver_for_test(uint32_t (*resolve)(const char *name)) { resolver = resolve; }

void td_reset_for_test() {
  // Frees each file, entry, node, server and text, so pointers obtained from earlier lookups are
  // invalid afterwards. The state is replaced only after this loop, because it holds the list of
  // blocks.
  for (void *p : st.blocks) al_free(p);
  st = State{};
  td_audit_hosts_reset();
}
