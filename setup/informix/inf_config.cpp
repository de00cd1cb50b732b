// The defaults file: its text, its records and their parse.
#include "setup/informix/inf_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the built-in defaults, names the file they are written to, and reads that file back as
// lines and records. inf_config_lines delivers the raw lines, and callers pass them in file order
// to inf_parse_record with one shared InfRecord. The last entry relies on this: it has five fields
// and so keeps kind 1 from the dbasetype entry before it.
const char *const kLines[] = {
    "C|MULTIPROCESSOR|0|A|7|31|3|",      "C|SINGLE_CPU_VP|1|A|7|31|3|",       "C|LOGSMAX|100|A|7|31|3|",
    "C|OPTCOMPIND|0|A|7|31|1|",          "C|LOGSIZE|5120|A|7|31|2|",          "C|SHMVIRTSIZE|32768|A|7|31|2|",
    "C|FILLFACTOR|60|A|7|31|2|",         "C|LOCKS|50000|A|7|31|2|",           "C|ttvsi.inf.ltapedev|nul|B|7|31|2|",
    "C|ttvsi.inf.tapedev|nul|B|7|31|2|", "C|DBSPACETEMP|vsi_tmp|A|7|31|2|",   "C|NUMAIOVPS|2|A|7|31|2|",
    "C|ttvsi.inf.dbasetype|0|B|7|31|1|", "C|ttvsi.inf.logtype|0|B|1|",
};

constexpr size_t kLineMax = 255;

}  // namespace

std::string inf_config_text() {
  std::string text;
  for (const char *line : kLines) text += std::string(line) + "\n";
  return text;
}

std::string inf_config_path() {
  const char *vse = std::getenv("VSE");
  if (!vse || vse[0] != '/') return "";
  return std::string(vse) + "/tmp/inf_config.dat";
}

// A line of 255 characters without a newline counts as the cut-off start of a longer one. The
// record is changed only after all checks have passed.
bool inf_parse_record(const std::string &line, InfRecord *r) {
  if (line.size() > kLineMax || (line.size() == kLineMax && line.back() != '\n')) return false;
  // The fields between '|', empty ones skipped; what follows the last '|' (the newline) is one too.
  std::vector<std::string> fields;
  for (size_t at = 0; at < line.size();) {
    size_t bar = line.find('|', at);
    size_t end = bar == std::string::npos ? line.size() : bar;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 4) return false;
  int kind = r->param_kind;
  if (fields.size() >= 7) {
    // Index 6 is the kind: "C|LOCKS|50000|A|7|31|2|" gives 2. The closing bar matters, since
    // without it the newline would join the number and the line would be refused.
    const std::string &k = fields[6];
    char *end = nullptr;
    long v = std::strtol(k.c_str(), &end, 10);
    if (k.empty() || end == k.c_str() || *end || v < -1000000 || v > 1000000) return false;
    kind = int(v);
  }
  r->kind = fields[0];
  r->name = fields[1];
  r->value = fields[2];
  r->type = fields[3];
  r->param_kind = kind;
  return true;
}

bool inf_config_lines(std::vector<std::string> *lines) {
  lines->clear();
  std::string path = inf_config_path();
  FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  if (!f) return false;
  // One byte more than kLineMax, so fgets delivers at most 255 characters, the limit the parser
  // checks.
  char buffer[kLineMax + 1];
  while (std::fgets(buffer, sizeof buffer, f)) lines->push_back(buffer);
  std::fclose(f);
  return true;
}
