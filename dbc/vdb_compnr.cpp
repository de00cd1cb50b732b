// The company-number mapping of the shell: reading lib/compnr<release> (pairs checked as they are
// added, wider specs folded into narrower ones), the key under which the parsed file is shared,
// and the choice between the shared copy and the process's own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_shm.h"
#include "base/services.h"
#include "dbc/vdb_config.h"

namespace {

const char kSource[] = "c_compnr";

const char kMappedElsewhere[] = "logical company number already mapped to another physical company";
const char kLogicalIsPhysical[] = "logical company number already used as a physical company";
const char kPhysicalIsLogical[] = "physical company number already used as a logical company";
// Lines the mapping cannot read at all.
const char kNotForm[] = "line is not of the form name:physical:logical,...";
const char kOutOfRange[] = "company number outside 0 to 999";
const char kTooLong[] = "line longer than 255 characters";

CompnrSpecData &spec_named(std::vector<CompnrSpecData> &specs, const std::string &name) {
  for (CompnrSpecData &s : specs)
    if (s.name == name) return s;
  specs.insert(specs.begin(), CompnrSpecData{name, {}, {}});  // a new name goes in front
  return specs.front();
}

// Adds (L, P): nullptr when added or already there, else the reason it was refused; lenient (the
// folding) drops a pair that touches a present one without a reason.
const char *add_pair(CompnrSpecData &s, uint16_t L, uint16_t P, bool lenient) {
  for (size_t i = s.pairs.size(); i-- > 0;) {
    auto [l, p] = s.pairs[i];
    if (lenient) {
      if (L == l || L == p || P == l) return nullptr;
      continue;
    }
    if (l == L && p == P) return nullptr;
    if (l == L) return kMappedElsewhere;
    if (p == L && P != p) return kLogicalIsPhysical;
    if (l == P && P != p) return kPhysicalIsLogical;
  }
  s.pairs.emplace_back(L, P);
  if (L == P) return nullptr;
  for (DbpCompnrEntry &e : s.entries)
    if (e.physical == P) {
      e.logical.push_back(L);
      return nullptr;
    }
  s.entries.insert(s.entries.begin(), DbpCompnrEntry{P, {L}});
  return nullptr;
}

// A company number: blanks, digits, blanks; -1 when it is not one, -2 outside 0..999.
int number(const std::string &field) {
  size_t i = field.find_first_not_of(" \t"), j = i;
  while (j < field.size() && field[j] >= '0' && field[j] <= '9') j++;
  if (i == std::string::npos || j == i || field.find_first_not_of(" \t", j) != std::string::npos) return -1;
  if (j - i > 3) return -2;
  return std::atoi(field.c_str() + i);
}

void fold(std::vector<CompnrSpecData> &specs, size_t narrow, size_t wide) {
  for (CompnrSpecData &s : specs) {
    if (s.name.size() != narrow) continue;
    for (const CompnrSpecData &w : specs) {
      if (w.name.size() != wide || s.name.compare(0, wide, w.name) != 0) continue;
      auto pairs = w.pairs;
      for (size_t i = pairs.size(); i-- > 0;) add_pair(s, pairs[i].first, pairs[i].second, true);
    }
  }
}

struct State {
  bool loaded = false;
  bool key_made = false;
  std::string key;
  const compnr_env *in_use = nullptr;
  bool shared = false;
  char *own = nullptr;  // the block of the private copy
  int store_failures = 0;
};
State g;

void *own_alloc(int32_t size) {
  std::free(g.own);
  g.own = static_cast<char *>(std::calloc(1, size_t(size)));
  return g.own;
}

std::string file_path() { return std::string(al_vse_dir()) + "/lib/compnr" + al_release_text(); }

}  // namespace

int compnr_parse(const std::string &text, std::vector<CompnrSpecData> *out) {
  std::vector<CompnrSpecData> specs;
  std::string rejected;
  std::istringstream in(text);
  std::string line;
  auto reject = [&](const std::string &l, int P, int L, const char *why) {
    char head[400];
    std::snprintf(head, sizeof head, "\n%.300s (phys = %03d, log = %03d):", l.c_str(), P < 0 ? 0 : P, L < 0 ? 0 : L);
    rejected += head + std::string("\n") + why + ".";
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.size() > 255) {
      reject(line, -1, -1, kTooLong);
      continue;
    }
    size_t c1 = line.find(':'), c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c1 == 0 || c2 == std::string::npos) {
      reject(line, -1, -1, kNotForm);
      continue;
    }
    int P = number(line.substr(c1 + 1, c2 - c1 - 1));
    if (P < 0) {
      reject(line, -1, -1, P == -1 ? kNotForm : kOutOfRange);
      continue;
    }
    CompnrSpecData &spec = spec_named(specs, line.substr(0, c1));
    std::string rest = line.substr(c2 + 1) + ",";
    for (size_t from = 0, at; (at = rest.find(',', from)) != std::string::npos; from = at + 1) {
      int L = number(rest.substr(from, at - from));
      if (L < 0) {
        reject(line, P, -1, L == -1 ? kNotForm : kOutOfRange);
        continue;
      }
      if (const char *why = add_pair(spec, uint16_t(L), uint16_t(P), false)) reject(line, P, L, why);
    }
  }
  out->clear();
  if (!rejected.empty()) {
    Log_mesg(kSource, __LINE__, "Inconsistent company mapping", 0, "\nCompany mapping $VSE/lib/compnr%s will be ignored.\n%s",
             al_release_text(), rejected.c_str());
    vdb_errno = 401;
    return -1;
  }
  fold(specs, 5, 2);
  fold(specs, 8, 5);
  *out = std::move(specs);
  return 0;
}

std::string compnr_make_key(const std::string &path) {
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "";
  char when[64] = "no-time";
  struct stat st;
  if (FILE *f = std::fopen(path.c_str(), "r")) {
    if (fstat(fileno(f), &st) == 0) {
      struct tm t;
      gmtime_r(&st.st_mtime, &t);
      std::snprintf(when, sizeof when, "%02d%02d%02d %02d:%02d:%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                    t.tm_hour, t.tm_min, t.tm_sec);
    }
    std::fclose(f);
  }
  return std::string(al_vse_dir()) + "@" + host + " " + when;
}

int compnr_load() {
  if (g.loaded) return 0;
  g.loaded = true;
  std::string path = file_path();
  if (!g.key_made) g.key = compnr_make_key(path), g.key_made = true;
  if (!shm_address()) use_shm_info = 0;
  bool shared = use_shm_info != 0 && !g.key.empty() && compnr_shm_init() == 0;
  if (shared) {
    if (const compnr_env *env = compnr_shm_find(g.key)) {
      g.in_use = env;
      g.shared = true;
      return 0;
    }
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;  // no mapping: every company is its own
  std::stringstream text;
  text << file.rdbuf();
  std::vector<CompnrSpecData> specs;
  if (compnr_parse(text.str(), &specs) != 0) return -1;
  if (shared && g.store_failures == 0) {
    const compnr_env *stored = nullptr;
    if (compnr_shm_store(g.key, specs, &stored) != 0) g.store_failures++;
  }
  g.in_use = compnr_build(g.key, specs, own_alloc);
  if (!g.in_use) {
    vdb_errno = 501;
    return -1;
  }
  return 0;
}

const compnr_map *find_compnr_spec(const char *table) {
  compnr_load();
  return compnr_find_in(g.in_use ? compnr_at<compnr_spec>(g.in_use->specs) : nullptr, table);
}

const compnr_env *compnr_in_use() { return g.in_use; }
bool compnr_in_use_is_shared() { return g.shared; }

DbpCompnrMap compnr_body() {
  compnr_load();
  DbpCompnrMap body = compnr_body_of(g.in_use);
  if (!g.in_use) body.key = g.key;
  return body;
}

int compnr_send(STRM *out) { return dbp_put_compnr_body(out, compnr_body()); }

std::string compnr_dump_string() {
  compnr_load();
  return compnr_dump_text(g.in_use, g.shared ? nullptr : g.in_use);
}

void compnr_dump() { std::fputs(compnr_dump_string().c_str(), stdout); }

void compnr_reset_for_test() {
  std::free(g.own);
  g = State{};
}
