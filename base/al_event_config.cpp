// Event filters of the configuration profile "evconf" (lib/evconf.ini): the reader, which keeps
// the filters that apply to this program and user, and the check of an event against them.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "base/al_event.h"
#include "base/al_fs.h"
#include "base/al_path.h"
#include "base/al_log.h"
#include "base/al_user.h"

namespace {

// Turns the profile into a list of filters held for the life of the process and matches events
// against it. ev_config_read rebuilds the list: DEFAULT goes in first, then the sections named
// under OUTPUT whose prog and user lists admit this process. EvCnfCheck loads the list on first
// use, leaves the matching filters in `found` and returns their number; ev_config_show then prints
// the result of that last check. Since `found` points into `filters`, the two are cleared together
// on a new read.
constexpr const char *kProfile = "evconf.ini";
// The dot separates too, so "a.b" in a list is read as the two items "a" and "b".
constexpr const char *kSeparators = "\t ,;.";

struct Dest {
  int code;
  std::string name;
};

// One section of the profile after parsing; an event must reach `level` and pass the range test to
// match.
struct Filter {
  std::string name;
  int level = EV_WARNING;
  // Decides what the ranges mean: true makes them exceptions to "all events", false makes them the
  // events wanted.
  bool include_by_default = false;
  // Numeric event ids, both ends included.
  std::vector<std::pair<int32_t, int32_t>> ranges;
  std::vector<Dest> dests;
  std::vector<std::string> records;
};

std::vector<Filter> filters;         // DEFAULT first
// Points into the elements of `filters`, so it must be empty whenever that vector grows or is
// cleared.
std::vector<const Filter *> found;   // of the last check

// Takes the section before the key, the reverse of al_profile_string. Callers treat an empty
// result as an entry that is not set.
std::string profile(const char *section, const char *key) {
  char buf[256];
  al_profile_string(buf, sizeof buf, key, section, kProfile);
  return buf;
}

// A run of separators counts as one, so "a,, b" gives "a" and "b" and no empty item.
std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(kSeparators, i);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(kSeparators, start);
    if (end == std::string::npos) end = text.size();
    items.push_back(text.substr(start, end - start));
    i = end;
  }
  return items;
}

// A leading digit selects the numeric form, clamped to 4, so "7" gives EV_FATAL. Otherwise the
// shorter of text and level name sets the length compared: "warn" and "warnings" both give
// EV_WARNING. Text that fits no name gives dflt.
int parse_level(const std::string &text, int dflt) {
  if (text.empty()) return dflt;
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    long n = std::strtol(text.c_str(), nullptr, 10);
    return n < 0 ? 0 : n > 4 ? 4 : int(n);
  }
  for (int level = 0; level <= 4; level++) {
    const char *name = ev_level_name(level);
    size_t n = std::min(text.size(), std::strlen(name));
    if (strncasecmp(text.c_str(), name, n) == 0) return level;
  }
  return dflt;
}

int read_level(const char *section, int dflt) {
  std::string text = profile(section, "level");
  if (text.empty()) return dflt;
  int level = parse_level(text, dflt);
  std::printf("Found level %s:\n", text.c_str());
  std::printf("level %s translated to %s\n", text.c_str(), ev_level_name(level));
  return level;
}

// A list test: the name is listed (without regard to case); an empty list or one that begins
// with '!' inverts the test.
bool list_applies(const std::string &list, const std::string &name) {
  bool invert = list.empty() || list[0] == '!';
  bool listed = false;
  // The '!' is cut off before splitting, as it is no separator and would stick to the first name.
  // A lone "!" leaves no items and so applies to every name, like an empty list.
  for (const std::string &item : split(invert && !list.empty() ? list.substr(1) : list))
    if (strcasecmp(item.c_str(), name.c_str()) == 0) listed = true;
  return invert ? !listed : listed;
}

// Stops at the first character that fails, so the NUL of a shorter text ends the test before
// anything behind it is read.
bool is_category(const char *t) {
  for (int i = 0; i < 3; i++)
    if (!((t[i] >= 'A' && t[i] <= 'Z') || t[i] == '@')) return false;
  return true;
}

// Reads the letters as base-32 digits with '@' as 0 and leaves four decimal digits free for the
// number. "ABC" is 1 * 1024 + 2 * 32 + 3 = 1091, hence 10910000, and ABC0042 is 10910042.
int32_t category_value(const char *t) { return ((t[0] - '@') * 1024 + (t[1] - '@') * 32 + (t[2] - '@')) * 10000; }

// An event id of three letters and four digits at t (exactly 7 characters): its value, or -1.
int32_t event_value(const std::string &t) {
  if (t.size() != 7 || !is_category(t.c_str())) return -1;
  for (size_t i = 3; i < 7; i++)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return -1;
  return category_value(t.c_str()) + std::atoi(t.c_str() + 3);
}

// Accepts a category "ABC", an id "ABC0001" or a range "ABC0001-ABC0099". A leading '!' holds for
// the whole list, not just the first item. A bad item is reported and dropped while the rest still
// count.
void read_events(Filter &f, const std::string &list) {
  f.include_by_default = list.empty() || list[0] == '!';
  const char *verb = f.include_by_default ? "ex" : "in";
  for (const std::string &item : split(f.include_by_default && !list.empty() ? list.substr(1) : list)) {
    if (item.size() < 3 || !is_category(item.c_str())) {
      std::printf("[%s]: Invalid category '%s' skipped.\n", f.name.c_str(), item.c_str());
      continue;
    }
    if (item.size() == 3) {
      std::printf("%sclude category '%s'\n", verb, item.c_str());
      int32_t low = category_value(item.c_str());
      f.ranges.push_back({low, low + 9999});
      continue;
    }
    size_t dash = item.find('-');
    // Without a dash the position is npos, and substr then returns the whole item.
    int32_t low = event_value(item.substr(0, dash));
    if (low < 0) {
      std::printf("[%s]: Invalid event id '%s' skipped.\n", f.name.c_str(), item.c_str());
      continue;
    }
    int32_t high = low;
    if (dash != std::string::npos) {
      std::string to = item.substr(dash + 1);
      high = event_value(to);
      if (high < 0) {
        std::printf("Invalid (to-)event id '%s' skipped.\n", to.c_str());
        continue;
      }
      // Both ends must share a category, since a numeric range across two would also take in the
      // categories between them.
      if (to.compare(0, 3, item, 0, 3) != 0) {
        std::printf("[%s]: 2nd category is %-3.3s, must also be %-3.3s\n", f.name.c_str(), to.c_str(), item.c_str());
        continue;
      }
      if (high < low) {
        std::printf("[%s]: 2nd number (%d) must be higher than 1th (%d)\n", f.name.c_str(), high % 10000, low % 10000);
        continue;
      }
    }
    std::printf("%sclude event(s) '%s'\n", verb, item.c_str());
    f.ranges.push_back({low, high});
  }
}

void read_dests(Filter &f, const std::string &list) {
  static const struct {
    const char *name;
    int code;
  } names[] = {{"null", EV_DEST_NULL},      {"default", EV_DEST_DEFAULT}, {"defscreen", EV_DEST_DEFSCREEN},
               {"deflog", EV_DEST_DEFLOG}, {"log", EV_DEST_LOG},         {"screen", EV_DEST_SCREEN}};
  for (const std::string &item : split(list)) {
    int code = -1;
    for (const auto &n : names)
      if (strcasecmp(item.c_str(), n.name) == 0) code = n.code;
    if (code < 0) {
      std::printf("[%s]: Invalid destination '%s' (skipped)\n", f.name.c_str(), item.c_str());
      continue;
    }
    // "null" counts only as the first destination; after another one it is dropped with a message.
    if (code == EV_DEST_NULL && !f.dests.empty()) {
      std::printf("[%s]: Destination 'null' ignored\n", f.name.c_str());
      continue;
    }
    bool dup = false;
    for (const Dest &d : f.dests) dup |= d.code == code;
    if (dup) {
      std::printf("[%s]: Duplicate destination '%s' (skipped)\n", f.name.c_str(), item.c_str());
      continue;
    }
    f.dests.push_back({code, item});
  }
  // A missing list, or one with no valid name, falls back to the default destination.
  if (f.dests.empty()) f.dests.push_back({EV_DEST_DEFAULT, "default"});
}

// The program name as filters list it: without trailing digits and '.'.
std::string filter_progname() {
  // Digits inside the name stay: "load6.2" becomes "load", but "x2y" is unchanged. A null program
  // name becomes an empty one.
  std::string prog = log_progname() ? log_progname() : "";
  while (!prog.empty() && (std::isdigit(static_cast<unsigned char>(prog.back())) || prog.back() == '.')) prog.pop_back();
  return prog;
}

}  // namespace

void ev_config_read() {
  filters.clear();
  found.clear();
  Filter def;
  def.name = "DEFAULT";
  def.level = read_level("DEFAULT", EV_WARNING);
  // Caps the threshold at warning, so a configured 4 becomes 2 and warnings that match no filter
  // still reach DEFAULT. The capped value is also what filters without a level of their own
  // inherit.
  if (def.level > EV_WARNING) def.level = EV_WARNING;
  def.include_by_default = true;
  def.dests.push_back({EV_DEST_DEFAULT, "default"});
  int default_level = def.level;
  filters.push_back(def);

  std::vector<std::string> names;
  // Tries filter01 to filter99; a gap in the numbering is skipped and does not end the scan.
  for (int i = 1; i <= 99; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "filter%02d", i);
    std::string name = profile("OUTPUT", key);
    if (name.empty()) continue;
    bool dup = false;
    for (const std::string &n : names) dup |= n == name;
    if (dup) {
      std::printf("[OUTPUT]-section contains duplicate filter '%s'\n", name.c_str());
      continue;
    }
    // Noted before the prog and user tests, so a repeated name is reported even if the filter does
    // not apply here.
    names.push_back(name);
    std::printf("%s: Now scanning filter [%s]:\n", key, name.c_str());

    Filter f;
    f.name = name;
    std::string prog = filter_progname();
    std::string user = al_current_user();
    if (!list_applies(profile(name.c_str(), "prog"), prog) || !list_applies(profile(name.c_str(), "user"), user)) {
      // Repeats the program test to tell which of the two failed, so the message names the user
      // only if the program passed.
      bool prog_ok = list_applies(profile(name.c_str(), "prog"), prog);
      std::printf("[%s] is not applicable for '%s'\n", name.c_str(), prog_ok ? user.c_str() : prog.c_str());
      continue;
    }
    f.level = read_level(name.c_str(), default_level);
    read_events(f, profile(name.c_str(), "event"));
    read_dests(f, profile(name.c_str(), "dest"));
    for (int r = 1; r <= 9; r++) {
      char key2[16];
      std::snprintf(key2, sizeof key2, "record%1d", r);
      std::string text = profile(name.c_str(), key2);
      if (!text.empty()) f.records.push_back(text);
    }
    // May move the filters already stored; `found` is still empty here, so no pointer is left
    // dangling.
    filters.push_back(f);
  }
}

// Returns how many filters take the event; 0 means that it is suppressed or lies below the DEFAULT
// level without a match.
int EvCnfCheck(int level, int32_t event_id) {
  char key[8];
  std::printf("Current event %s, level %s:\n", ev_key(event_id, key), ev_level_name(level));
  found.clear();
  if (filters.empty()) ev_config_read();
  // Starts at 1 because DEFAULT at index 0 is a fallback, tested after the loop.
  for (size_t i = 1; i < filters.size(); i++) {
    const Filter &f = filters[i];
    if (level < f.level) continue;
    bool in_range = false;
    for (const auto &r : f.ranges) in_range |= event_id >= r.first && event_id <= r.second;
    // Skips when the two flags agree. With the list "!ABC", ABC0001 is in range and
    // include_by_default is true, so it is left out; with "ABC" the flag is false and the event is
    // taken.
    if (f.include_by_default == in_range) continue;
    // A matching filter with null as its sole destination drops the event altogether, including
    // the matches already collected from earlier filters.
    if (f.dests.size() == 1 && f.dests[0].code == EV_DEST_NULL) {
      std::printf("EvCnfCheck: [%s] to NULL!!!\n", f.name.c_str());
      found.clear();
      return 0;
    }
    std::printf("EvCnfCheck: [%s] included\n", f.name.c_str());
    found.push_back(&f);
  }
  // DEFAULT looks at the level alone and steps in when no other filter matched.
  if (found.empty() && level >= filters[0].level) {
    std::printf("EvCnfCheck: [DEFAULT] included\n");
    found.push_back(&filters[0]);
  }
  std::printf("EvCnfCheck: found %d filter(s)\n", int(found.size()));
  return int(found.size());
}

// Must follow the EvCnfCheck of the same event, as it prints what that call left in `found`. With
// no filters found the text is still printed, without an added newline.
void ev_config_show(const char *text) {
  for (const Filter *f : found) {
    std::printf("EvCnfCheck: Send message to filter [%s]:\n", f->name.c_str());
    for (const Dest &d : f->dests) std::printf("destination <%s>:\n", d.name.c_str());
  }
  std::printf("%s", text ? text : "");
}
