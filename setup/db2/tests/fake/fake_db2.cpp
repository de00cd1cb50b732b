// A fake of the DB2 administrative library for db2setup's tests: it exports the entry points by
// name, records every call with its arguments in the journal (SCRIPT_FAKE_JOURNAL) and answers
// from the script that DB2_FAKE_SCRIPT names (setup/tests/script_fake.h):
//   [calls]      "<entry> key=value ...": sqlcode=N (default 0) and message=text (what
//                sqlaintp_api then reads); for sqleatin_api signature=SQL08010 and tokens=a|b|...
//                (the '|' stand for 0xFF; default a server at level 08010 on "QDB2/LINUX")
//                Lines of one entry answer its calls in turn, the last one for the rest.
//   [directory]  "<alias> <database>": the system database directory
//   [config]     "<token> <value> <flags>": what db2CfgGet hands out (others 0 and 0)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "setup/db2/db2_admin.h"
#include "setup/tests/script_fake.h"

namespace {

using Fields = std::map<std::string, std::string>;

// The whole script is read into memory once, at the first call of fake(). After that only the
// queues in answers change; directory and config stay as loaded, so pointers into directory remain
// valid.
struct Fake {
  std::map<std::string, std::deque<Fields>> answers;
  std::vector<Db2DirEntry> directory;
  std::map<uint32_t, std::pair<int64_t, uint32_t>> config;
  script_fake::Journal journal;
  Fake() {
    const char *path = std::getenv("DB2_FAKE_SCRIPT");
    script_fake::Script script;
    std::string why;
    // Without a usable script each call still works: sqlcode 0, an empty directory and zero for
    // each configuration value.
    if (!path || !script.Load(path, &why)) return;
    auto word = [](const script_fake::Line &l, size_t i) { return i < l.size() && l[i] ? *l[i] : std::string(); };
    for (const script_fake::Line &line : script.Section("calls")) {
      Fields f;
      // Word 0 is the entry's name, so the fields start at word 1.
      for (size_t i = 1; i < line.size(); i++) {
        std::string w = word(line, i);
        // The split is at the first equals sign, so "message=a=b" gives the value "a=b". A word
        // with no equals sign is dropped, and a repeated key keeps its last value.
        size_t eq = w.find('=');
        if (eq != std::string::npos) f[w.substr(0, eq)] = w.substr(eq + 1);
      }
      // A line holding only the entry's name still queues an empty answer, which means plain
      // success. "db2CfgSet sqlcode=-5" followed by "db2CfgSet" makes the first call fail and the
      // later ones succeed.
      answers[word(line, 0)].push_back(f);
    }
    for (const script_fake::Line &line : script.Section("directory")) {
      Db2DirEntry e;
      // Names in a directory entry are padded with blanks and have no terminator, so the entry is
      // filled with blanks before the names go in: "SAMPLE" becomes "SAMPLE" and two blanks.
      // Longer names are cut at 8.
      std::memset(&e, ' ', sizeof e);
      std::string alias = word(line, 0), name = word(line, 1);
      std::memcpy(e.alias, alias.data(), alias.size() < 8 ? alias.size() : 8);
      std::memcpy(e.dbname, name.data(), name.size() < 8 ? name.size() : 8);
      directory.push_back(e);
    }
    for (const script_fake::Line &line : script.Section("config"))
      config[uint32_t(std::atol(word(line, 0).c_str()))] = {std::atoll(word(line, 1).c_str()),
                                                            uint32_t(std::atol(word(line, 2).c_str()))};
  }
  // The answer is copied before its queue is popped, and the last one is never popped, so it
  // repeats for all further calls. An entry that the script does not name gets empty fields, hence
  // the defaults.
  Fields Next(const std::string &key) {
    auto it = answers.find(key);
    if (it == answers.end() || it->second.empty()) return {};
    Fields f = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return f;
  }
};

Fake &fake() {
  static Fake f;
  return f;
}

// The call's answer into the communication area, journalled.
int Answer(const char *name, const std::vector<std::string> &args, Db2Sqlca *ca, Fields *out = nullptr) {
  Fields f = fake().Next(name);
  // The area may be null; the call is then journalled with result 0, but the scripted answer is
  // still used up.
  if (ca) {
    // Whatever an earlier call left in the area is wiped first. The zeros also terminate sqlerrmc,
    // since strncpy below stops one byte short of its size.
    std::memset(ca, 0, sizeof *ca);
    std::memcpy(ca->sqlcaid, "SQLCA   ", 8);
    ca->sqlcabc = int32_t(sizeof *ca);
    ca->sqlcode = f.count("sqlcode") ? std::atoi(f["sqlcode"].c_str()) : 0;
    std::string m = f.count("message") ? f["message"] : "";
    std::strncpy(ca->sqlerrmc, m.c_str(), sizeof ca->sqlerrmc - 1);
    // Measured after the copy, so it is the length of the text that fitted, not of the scripted
    // one.
    ca->sqlerrml = int16_t(std::strlen(ca->sqlerrmc));
  }
  if (out) *out = f;
  fake().journal.Record(name, args, std::to_string(ca ? ca->sqlcode : 0));
  // The function result is 0 even for a scripted error; a failure shows only in sqlcode.
  return 0;
}

// Null shows as "(null)" in the journal, so a test can tell it from an empty string.
std::string Text(const char *t) { return t ? t : "(null)"; }

// Puts a table space on one journal line, such as "user", the eight-byte eyecatcher, "DMS 32/16"
// for extent and prefetch, then one group per container. The eyecatcher is read by length, as it
// need not be terminated.
std::string Space(const char *label, const Db2TableSpace *t) {
  if (!t) return std::string(label) + " none";
  std::string s = std::string(label) + " " + std::string(t->eyecatcher, 8) + (t->type == DB2_TS_DMS ? " DMS" : " SMS");
  s += " " + std::to_string(t->extent) + "/" + std::to_string(t->prefetch);
  // The container's type indexes the letters, 0 giving P, 1 F and 2 D, so it must lie in that
  // range. A type 1 container of 1000 pages named /c1 prints as "F:1000:/c1".
  for (int32_t i = 0; i < t->count; i++)
    s += std::string(" ") + "PFD"[t->containers[i].type] + ":" + std::to_string(t->containers[i].pages) + ":" +
         Text(t->containers[i].name);
  return s;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// Unlike Answer, this entry needs a communication area that is not null, because it goes on to
// write into it.
EXPORT int sqleatin_api(const char *node, const char *user, const char *password, Db2Sqlca *ca) {
  Fields f;
  Answer("sqleatin_api", {Text(node), Text(user), Text(password)}, ca, &f);
  std::string signature = f.count("signature") ? f["signature"] : "SQL08010";
  std::string tokens = f.count("tokens") ? f["tokens"] : "1|2|3|4|QDB2/LINUX";
  for (char &c : tokens)
    if (c == '|') c = '\xff';
  // The tokens replace the message only on success. After a scripted error sqlerrmc keeps the
  // message for sqlaintp_api to read.
  if (ca->sqlcode == 0) {
    std::memset(ca->sqlerrmc, 0, sizeof ca->sqlerrmc);
    std::strncpy(ca->sqlerrmc, tokens.c_str(), sizeof ca->sqlerrmc - 1);
  }
  std::memcpy(ca->sqlerrp, signature.c_str(), signature.size() < 8 ? signature.size() : 8);
  return 0;
}

EXPORT int sqledtin_api(Db2Sqlca *ca) { return Answer("sqledtin_api", {}, ca); }

// The handle is always 1 and the count comes from the script's directory, whatever sqlcode the
// call was given.
EXPORT int sqledosd_api(const char *path, uint16_t *handle, uint16_t *count, Db2Sqlca *ca) {
  Answer("sqledosd_api", {"\"" + Text(path) + "\""}, ca);
  *handle = 1;
  *count = uint16_t(fake().directory.size());
  return 0;
}

// The entry handed out points into the fake's own vector, so the caller must not free it. Past the
// last entry the pointer is null.
EXPORT int sqledgne_api(uint16_t handle, Db2DirEntry **entry, Db2Sqlca *ca) {
  static size_t next = 0;
  Answer("sqledgne_api", {std::to_string(handle)}, ca);
  *entry = next < fake().directory.size() ? &fake().directory[next++] : nullptr;
  return 0;
}

EXPORT int sqledcls_api(uint16_t handle, Db2Sqlca *ca) { return Answer("sqledcls_api", {std::to_string(handle)}, ca); }

EXPORT int sqlecrea_api(const char *name, const char *alias, const char *path, Db2Database *d, Db2Territory *t, char,
                        void *extension, Db2Sqlca *ca) {
  // The territory may be null, while the database descriptor may not, as its fields are read
  // without a test. The extension is journalled only as present or absent.
  std::string territory = t ? std::string(t->codeset) + "/" + t->territory : "no territory";
  return Answer("sqlecrea_api",
                {Text(name), Text(alias), "\"" + Text(path) + "\"",
                 std::string(d->eyecatcher, 8) + " " + std::to_string(d->comment_code_page) + " " +
                     std::to_string(d->collating) + " " + std::to_string(d->segments) + " " + std::to_string(d->extent),
                 Space("catalog", d->catalog), Space("user", d->user), Space("temporary", d->temporary), territory,
                 extension ? "extension" : "no extension"},
                ca);
}

EXPORT int sqledrpd_api(const char *name, const char *path, Db2Sqlca *ca) {
  return Answer("sqledrpd_api", {Text(name), "\"" + Text(path) + "\""}, ca);
}

EXPORT int db2CfgGet(uint32_t version, Db2Cfg *cfg, Db2Sqlca *ca) {
  std::string tokens;
  for (uint32_t i = 0; i < cfg->count; i++) tokens += (i ? " " : "") + std::to_string(cfg->items[i].token);
  Answer("db2CfgGet", {std::to_string(version), std::to_string(cfg->flags), Text(cfg->database), tokens}, ca);
  // Values are filled in even when the scripted sqlcode is an error. Each is written as 64 bits,
  // so every item's buffer must hold eight bytes. The lookup goes by token alone, so the database
  // name and the flags make no difference.
  for (uint32_t i = 0; i < cfg->count; i++) {
    auto it = fake().config.find(cfg->items[i].token);
    *static_cast<int64_t *>(cfg->items[i].value) = it == fake().config.end() ? 0 : it->second.first;
    cfg->items[i].flags = it == fake().config.end() ? 0 : it->second.second;
  }
  return 0;
}

// Only journals the change: a later db2CfgGet still answers with the script's values. Items are
// written as token=value, with token 20 read as text and the others as 64-bit integers.
EXPORT int db2CfgSet(uint32_t version, Db2Cfg *cfg, Db2Sqlca *ca) {
  std::string items;
  for (uint32_t i = 0; i < cfg->count; i++) {
    const Db2CfgItem &it = cfg->items[i];
    items += (i ? " " : "") + std::to_string(it.token) + "=" +
             (it.token == 20 ? Text(static_cast<const char *>(it.value))
                             : std::to_string(*static_cast<const int64_t *>(it.value)));
  }
  return Answer("db2CfgSet", {std::to_string(version), std::to_string(cfg->flags), Text(cfg->database), items}, ca);
}

EXPORT int db2InstanceStop(uint32_t version, void *, Db2Sqlca *ca) {
  return Answer("db2InstanceStop", {std::to_string(version)}, ca);
}
EXPORT int db2InstanceStart(uint32_t version, void *, Db2Sqlca *ca) {
  return Answer("db2InstanceStart", {std::to_string(version)}, ca);
}

// Does not go through Answer, which would wipe the very area this call has to read. Sqlcode -1403
// with message "x" gives "SQL1403N x".
EXPORT int sqlaintp_api(char *buffer, int16_t size, int16_t width, const char *file, Db2Sqlca *ca) {
  std::string text = "SQL" + std::to_string(ca->sqlcode < 0 ? -ca->sqlcode : ca->sqlcode) + "N " +
                     std::string(ca->sqlerrmc, strnlen(ca->sqlerrmc, sizeof ca->sqlerrmc));
  std::snprintf(buffer, size_t(size), "%s", text.c_str());
  fake().journal.Record("sqlaintp_api", {std::to_string(size), std::to_string(width), Text(file)},
                        std::to_string(text.size()));
  // The full length is returned and journalled, even when snprintf had to cut the text to fit the
  // buffer.
  return int(text.size());
}
