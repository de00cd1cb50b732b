// The audit host of each company from lib/audit_hosts ("<compnrs>:<hostname>" lines, "*" for the
// default host), read once; and the client identity the shell sends when it attaches a server.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_shm_store.h"
#include "base/al_socket.h"
#include "base/strm.h"
#include "dbc/vdb_tabledef.h"
#include "dbc/vdb_tabledef_int.h"

namespace {

// Finds the audit host for a company number and builds the shell's identity string. The first
// audit_host call reads lib/audit_hosts and passes the text to td_audit_hosts_parse, which fills
// one process-wide table; later calls answer from that table. client_identity does not use the
// table but caches its own string in the same way. td_audit_hosts_reset puts both back to the
// unread state.
const char kSource[] = "dbc/vdb_audit_hosts.cpp";
const char kTitle[] = "Reading audit_hosts file";

struct AuditHosts {
  int state = 0;  // 0 not read, 1 read, -1 failed
  std::string hosts[1000];
  std::string fallback;
};
AuditHosts *hosts_table() {
  static AuditHosts *t = new AuditHosts;
  return t;
}
std::string identity;
bool identity_built = false;

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
  return s.substr(b, e - b);
}

// Three digits at most keep the result within 0 to 999, the bounds of `hosts`. "7" and "007" both
// give 7, while an empty text, "1000" and "-1" are refused.
bool parse_company(const std::string &text, int *out) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  *out = std::atoi(text.c_str());
  return true;
}

}  // namespace

int td_audit_hosts_parse(const std::string &text) {
  AuditHosts &t = *hosts_table();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // Moved on before the line is judged, so that each `continue` below goes to the next line.
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      Log_mesg(kSource, __LINE__, kTitle, 0, "Colon missing; format must be <compnrs>:<hostname>");
      return -1;
    }
    std::string companies = trim(line.substr(0, colon)), host = trim(line.substr(colon + 1));
    // The star counts only when it stands alone: "1,*" goes on to parse_company and is refused. A
    // later "*" line replaces an earlier one.
    if (companies == "*") {
      t.fallback = host;
      continue;
    }
    size_t start = 0;
    // "1, 2:alpha" sets companies 1 and 2. A trailing comma leaves an empty item, which
    // parse_company refuses.
    for (;;) {
      size_t comma = companies.find(',', start);
      std::string item = trim(companies.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      int company = 0;
      if (!parse_company(item, &company)) {
        Log_mesg(kSource, __LINE__, kTitle, 0, "Invalid compnr %s; format must be <compnrs>:<hostname>", item.c_str());
        return -1;
      }
      // The same company may be listed twice with the same host; the comparison is case-sensitive.
      if (!t.hosts[company].empty() && t.hosts[company] != host) {
        Log_mesg(kSource, __LINE__, kTitle, 0, "Conflicting hostnames for compnr %03d (%s and %s)", company,
                 t.hosts[company].c_str(), host.c_str());
        return -1;
      }
      t.hosts[company] = host;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return 0;
}

int audit_host(int company, const char **host) {
  AuditHosts &t = *hosts_table();
  if (t.state == 0) {
    // Set before the file is opened: a file that can't be opened counts as read with no entries
    // and is not tried again. A parse error turns this into -1, and then later calls fail too.
    t.state = 1;
    std::string path = std::string(al_vse_dir()) + "/lib/audit_hosts";
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
      std::string text;
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
      if (td_audit_hosts_parse(text) != 0) t.state = -1;
    }
  }
  if (t.state < 0) return -1;
  // Unlisted and out-of-range companies get the default host. Without a default, *host is null
  // although 0 is returned, so callers must test both.
  const std::string *h = company >= 0 && company < 1000 && !t.hosts[company].empty() ? &t.hosts[company] : &t.fallback;
  *host = h->empty() ? nullptr : h->c_str();
  return 0;
}

const char *client_identity() {
  if (identity_built) return identity.c_str();
  identity_built = true;
  const char *rem = std::getenv("VSE_REM");
  const char *combination = ShmGetPacComb();
  if (!combination) combination = "";
  char text[1024];
  // With VSE_REM set the text is its value, a blank and the combination; otherwise it is like
  // "/opt/vse@alpha comb". snprintf cuts it at 1023 characters.
  if (rem && *rem) {
    std::snprintf(text, sizeof text, "%s %s", rem, combination);
  } else {
    char host[128] = "";
    al_gethostname(host);
    std::string root = al_vse_dir(), h = host;
    for (char &c : root) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char &c : h) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::snprintf(text, sizeof text, "%s@%s %s", root.c_str(), h.c_str(), combination);
  }
  identity = text;
  return identity.c_str();
}

void td_audit_hosts_reset() {
  AuditHosts &t = *hosts_table();
  t.state = 0;
  // Hosts left behind would be compared with the next file's and could be reported as conflicts.
  for (std::string &h : t.hosts) h.clear();
  t.fallback.clear();
  identity.clear();
  identity_built = false;
}
