// Sensitivity levels: lines "key:level" of lib/sensitivity_sessions, lib/sensitivity_reports and
// lib/sensitivity_tables (white space in the key dropped, the level after the last ':'), one
// table per kind made on first use and kept for the life of the shell.
#include "builtins/bi_sensitivity.h"

#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "base/al_path.h"
#include "base/al_user.h"
#include "base/services.h"
#include "base/strm.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Finds the sensitivity level of a name by building lookup keys from the name and the company and
// taking the highest level stored under them. The three built-ins share this lookup through
// sensitivity_level and answer 0 without it while labelling is off. Table-field lookups also leave
// their highest level per process in field_levels. The report built-in reads that maximum when it
// is called without a name, so a field counts towards its report only if it was looked up first.
constexpr uint32_t kTrace = 0x2;
const char *const kFiles[4] = {"", "sensitivity_sessions", "sensitivity_reports", "sensitivity_tables"};
const char *const kKinds[4] = {"", "session", "report", "table field"};

// The flag is separate from the map because a file without usable lines is still a finished table
// and need not be read again.
struct Table {
  bool made = false;
  std::unordered_map<std::string, int32_t> levels;
};
// Indexed by kind, so slot 0 stays empty and the kinds 1 to 3 need no conversion; kFiles and
// kKinds are laid out the same way.
Table tables[4];
std::map<int32_t, int32_t> field_levels;  // per process: the highest table-field level found

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...) {
  if (!(vsh_debug_flags & kTrace)) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

bool labelling() { return al_user_env().sens_labeling_enabled != 0; }

// False only when the file cannot be opened; made then stays false, so the next lookup tries
// again.
bool make_table(int kind) {
  Table &t = tables[kind];
  if (t.made) return true;
  trace("Initializing sensitivity hash, using file %s/%s\n", al_vse_dir(), kFiles[kind]);
  STRM *s = al_vse_sopen_rt("lib/%s", kFiles[kind]);
  if (!s) return false;
  char line[513];
  while (sgets(s, line, sizeof line, 1)) {
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (n == 0 || line[0] == '#' || line[0] == ':') continue;
    // Keys hold colons themselves, so the split is at the last one: "abc:*:5" gives the key
    // "abc:*" and level 5.
    char *colon = std::strrchr(line, ':');
    if (!colon) continue;
    std::string key;
    for (char *p = line; p < colon; p++)
      if (!std::isspace(uint8_t(*p))) key += *p;
    // Text that is no number gives level 0, which has the same effect in a lookup as a missing
    // key.
    int32_t level = int32_t(std::strtol(colon + 1, nullptr, 10));
    auto [it, fresh] = t.levels.emplace(key, level);
    if (!fresh && level > it->second) it->second = level;  // a key given twice: its highest level
  }
  sclose(s);
  t.made = true;
  return true;
}

int32_t company() { return cur_proc ? cur_proc->company : al_user_compnr(); }

// The process fields have a fixed width and may fill it without a terminating zero, hence the
// bounded length.
std::string trimmed(const char *text, size_t most) {
  std::string t(text, strnlen(text, most));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

int session_sensitivity(int) {
  if (!labelling()) {
    result_lval(0);
    return BI_DONE;
  }
  int level = cur_proc ? sensitivity_level(1, trimmed(cur_proc->session, sizeof cur_proc->session).c_str()) : 0;
  // A failed lookup (-1) becomes 0 here, while the report and table-field built-ins hand -1 to
  // their caller.
  result_lval(level < 0 ? 0 : level);
  return BI_DONE;
}

int report_sensitivity(int argc) {
  if (!labelling()) {
    result_lval(0);
    return BI_DONE;
  }
  char name[17] = "";
  if (argc >= 1) {
    _get_sval(bi_arg(1), name, sizeof name, 0x3);
  } else if (cur_proc) {
    std::string object = trimmed(cur_proc->program, sizeof cur_proc->program);  // the object it runs
    if (object.empty()) object = trimmed(cur_proc->object_name, sizeof cur_proc->object_name);
    // The last character of the object name is not part of the key: "abcdef1" is looked up as
    // "abcdef".
    if (!object.empty()) object.pop_back();
    std::snprintf(name, sizeof name, "%s", object.c_str());
  }
  int32_t level = sensitivity_level(2, name);
  if (level >= 0) trace("Found report sensitivity level %d for '%s'.\n", level, name);
  if (level >= 0 && argc < 1 && cur_proc) {
    // The count test keeps a mere question from adding an entry for the process.
    int32_t fields = field_levels.count(cur_proc->pid) ? field_levels[cur_proc->pid] : 0;
    trace("Maximum sensitivity level of all table fields on report is: %d, new level is: %d\n", fields,
          fields > level ? fields : level);
    if (fields > level) level = fields;
  }
  result_lval(level);
  return BI_DONE;
}

int tablefield_sensitivity(int argc) {
  if (!labelling()) {
    result_lval(0);
    return BI_DONE;
  }
  char name[64] = "";
  if (argc >= 1) _get_sval(bi_arg(1), name, sizeof name, 0x3);
  int32_t level = sensitivity_level(3, name);
  // The test on level comes first, so a level of 0 or -1 makes no entry; operator[] starts a new
  // one at 0.
  if (cur_proc && level > 0 && level > field_levels[cur_proc->pid]) field_levels[cur_proc->pid] = level;
  result_lval(level);
  return BI_DONE;
}

}  // namespace

int sensitivity_level(int kind, const char *name) {
  if (kind < 1 || kind > 3) return -1;
  if (!make_table(kind)) {
    trace("Hash init for type %d (%s) failed\n", kind, kKinds[kind]);
    return -1;
  }
  if (!name || !*name) {
    trace("Failed to get sensitivy for a undefined or empty name of type %d (%s)\n", kind, kKinds[kind]);
    return -1;
  }
  char keys[4][128];
  int nkeys = 0;
  int32_t c = company();
  if (kind == 3) {
    // For "ttabc100.name" in company 12 the keys are "ttabc100:ttabc100.name:012",
    // "ttabc100:*:012", "ttabc100:ttabc100.name:*" and "ttabc100:*:*". The company has at least
    // three digits, so the file must write it as 012.
    std::snprintf(keys[nkeys++], sizeof keys[0], "%.8s:%s:%03d", name, name, c);
    std::snprintf(keys[nkeys++], sizeof keys[0], "%.8s:*:%03d", name, c);
    std::snprintf(keys[nkeys++], sizeof keys[0], "%.8s:%s:*", name, name);
    std::snprintf(keys[nkeys++], sizeof keys[0], "%.8s:*:*", name);
  } else {
    std::snprintf(keys[nkeys++], sizeof keys[0], "%s:%03d", name, c);
    std::snprintf(keys[nkeys++], sizeof keys[0], "%s:*", name);
  }
  // The search does not stop at the first hit: with "abc:012" at 2 and "abc:*" at 5 the answer is
  // 5, so a specific key cannot lower a general one. Starting at 0 also means that a negative
  // level in the file has no effect.
  int32_t level = 0;
  for (int i = 0; i < nkeys; i++) {
    trace("Searching in hash for %s\n", keys[i]);
    auto it = tables[kind].levels.find(keys[i]);
    if (it == tables[kind].levels.end()) {
      trace("Key '%s' not found in hash.\n", keys[i]);
      continue;
    }
    int32_t found = it->second;
    trace("Found sensitivity level %d for key '%s'. Current level is: %d, new level is: %d\n", found, keys[i], level,
          found > level ? found : level);
    if (found > level) level = found;
  }
  return level;
}

void bi_sensitivity_install() {
  static const bi_row rows[] = {
      {"rdi.session.sensitivity", session_sensitivity},
      {"rdi.report.sensitivity", report_sensitivity},
      {"rdi.tablefield.sensitivity", tablefield_sensitivity},
  };
  bi_install("builtins", rows);
}

void sensitivity_reset_for_test() {
  for (Table &t : tables) t = Table{};
  field_levels.clear();
}
