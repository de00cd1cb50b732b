// The file lib/compnr<release> of an installation: its path, the key under which its parsed form
// is shared, and the parse of its lines into spec lists (pairs checked as they are added, wider
// specs folded into narrower ones). The shell reads the file at its first lookup; a driver of the
// same installation reads it when the key that ATT_SERVER names is its own file's.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_path.h"
#include "dbcommon/compnr_map.h"

namespace {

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

}  // namespace

std::string compnr_file_path() { return std::string(al_vse_dir()) + "/lib/compnr" + al_release_text(); }

int compnr_parse_lines(const std::string &text, std::vector<CompnrSpecData> *out, std::string *rejected) {
  std::vector<CompnrSpecData> specs;
  rejected->clear();
  std::istringstream in(text);
  std::string line;
  auto reject = [&](const std::string &l, int P, int L, const char *why) {
    char head[400];
    std::snprintf(head, sizeof head, "\n%.300s (phys = %03d, log = %03d):", l.c_str(), P < 0 ? 0 : P, L < 0 ? 0 : L);
    *rejected += head + std::string("\n") + why + ".";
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
  if (!rejected->empty()) return -1;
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

int compnr_read_file(const std::string &path, std::string *text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  std::stringstream in;
  in << file.rdbuf();
  *text = in.str();
  return 1;
}
