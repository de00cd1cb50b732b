// A fake of the Informix administration library for ifxsetup's tests: it exports the entry points
// by number (onw_<number>), records every call with its arguments in the journal
// (SCRIPT_FAKE_JOURNAL, setup/tests/script_fake.h) and answers from the script that
// INF_FAKE_SCRIPT names. The script's section [calls] has lines "<entry> key=value ...":
//   result=N      what the call returns (default 0; onw_8 1, onw_6 9, onw_7 40)
//   error=text    the error flag set with that text (a word with blanks quoted whole:
//                 "error=no such space")
//   mode=N        onw_8's server mode (default 7)
//   first=N current=N count=N   onw_30's log numbers (default 1 2 3)
//   match=text reply=text       onw_31: the first match found in the statement answers it
// Lines of one entry (of onw_31: of one match) answer its calls in turn, the last one for the rest.
// Built also without onw_22 (FAKE_ONW_NO_22). The connection record is journalled on the mode read
// (onw_8), the password among it.
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "setup/informix/onw_link.h"
#include "setup/tests/script_fake.h"

namespace {

using Fields = std::map<std::string, std::string>;

struct Fake {
  std::map<std::string, std::deque<Fields>> answers;
  std::vector<std::string> matches;  // onw_31's match texts in script order
  script_fake::Journal journal;
  std::string reply, error;  // what the last call handed out
  Fake() {
    const char *path = std::getenv("INF_FAKE_SCRIPT");
    script_fake::Script script;
    std::string why;
    if (!path || !script.Load(path, &why)) return;
    for (const script_fake::Line &line : script.Section("calls")) {
      if (line.empty() || !line[0]) continue;
      Fields f;
      for (size_t i = 1; i < line.size(); i++) {
        if (!line[i]) continue;
        size_t eq = line[i]->find('=');
        if (eq != std::string::npos) f[line[i]->substr(0, eq)] = line[i]->substr(eq + 1);
      }
      std::string key = *line[0];
      if (key == "onw_31") {
        key += "|" + f["match"];
        bool known = false;
        for (const std::string &m : matches) known = known || m == f["match"];
        if (!known) matches.push_back(f["match"]);
      }
      answers[key].push_back(f);
    }
  }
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

int Number(const Fields &f, const char *key, int fallback) {
  auto it = f.find(key);
  return it == f.end() ? fallback : std::atoi(it->second.c_str());
}

// The answer of a call: its result, the error record filled, the call journalled.
int Answer(const std::string &key, const std::string &name, std::vector<std::string> args, OnwError *e, int fallback,
           Fields *out = nullptr) {
  Fields f = fake().Next(key);
  int result = Number(f, "result", fallback);
  if (e) {
    *e = {};
    auto it = f.find("error");
    if (it != f.end()) {
      fake().error = it->second;
      e->flag = 1;
      e->text = fake().error.c_str();
      args.push_back("error");
    }
  }
  if (out) *out = f;
  fake().journal.Record(name, args, std::to_string(result));
  return result;
}

int Plain(const char *name, std::vector<std::string> args, OnwError *e, int fallback = 0) {
  return Answer(name, name, std::move(args), e, fallback);
}

std::string Text(const char *t) { return t ? t : "(null)"; }

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int onw_1(int flag) { return Plain("onw_1", {std::to_string(flag)}, nullptr); }

EXPORT int onw_3(const char *reply) { return Plain("onw_3", {"\"" + Text(reply) + "\""}, nullptr); }

EXPORT int onw_6(const OnwConnection *, OnwError *e) { return Plain("onw_6", {}, e, 9); }
EXPORT int onw_7(const OnwConnection *, OnwError *e) { return Plain("onw_7", {}, e, 40); }

EXPORT int onw_8(const OnwConnection *c, int *mode, OnwError *e) {
  Fields f;
  std::string connection = Text(c->server) + "," + Text(c->host) + "," + Text(c->port) + "," + Text(c->login) + "," +
                           Text(c->password);
  int result = Answer("onw_8", "onw_8", {connection}, e, 1, &f);
  *mode = Number(f, "mode", 7);
  return result;
}

EXPORT int onw_14(const OnwConnection *, int a, int timeout, OnwError *e) {
  return Plain("onw_14", {std::to_string(a), std::to_string(timeout)}, e);
}
EXPORT int onw_15(const OnwConnection *, int a, int b, int c, OnwError *e) {
  return Plain("onw_15", {std::to_string(a), std::to_string(b), std::to_string(c)}, e);
}
EXPORT int onw_17(const OnwConnection *, int timeout, OnwError *e) {
  return Plain("onw_17", {std::to_string(timeout)}, e);
}
EXPORT int onw_18(const OnwConnection *, const char *name, const char *value, OnwError *e) {
  return Plain("onw_18", {Text(name), Text(value)}, e);
}
#ifndef FAKE_ONW_NO_22
EXPORT int onw_22(const OnwConnection *, const char *dbspace, const char *path, int kilobytes, int a, int b, int c,
                  int temporary, int d, int f, OnwError *e) {
  return Plain("onw_22", {Text(dbspace), Text(path), std::to_string(kilobytes), std::to_string(a), std::to_string(b),
                          std::to_string(c), std::to_string(temporary), std::to_string(d), std::to_string(f)},
               e);
}
#endif
EXPORT int onw_26(const OnwConnection *, const char *dbspace, int kilobytes, int a, OnwError *e) {
  return Plain("onw_26", {Text(dbspace), std::to_string(kilobytes), std::to_string(a)}, e);
}
EXPORT int onw_27(const OnwConnection *, const char *dbspace, int kilobytes, OnwError *e) {
  return Plain("onw_27", {Text(dbspace), std::to_string(kilobytes)}, e);
}
EXPORT int onw_28(const OnwConnection *, int log, OnwError *e) { return Plain("onw_28", {std::to_string(log)}, e); }
EXPORT int onw_29(const OnwConnection *, OnwError *e) { return Plain("onw_29", {}, e); }

EXPORT int onw_30(const OnwConnection *, OnwLogInfo *info, OnwError *e) {
  Fields f;
  int result = Answer("onw_30", "onw_30", {}, e, 0, &f);
  *info = {};
  info->first = Number(f, "first", 1);
  info->current = Number(f, "current", 2);
  info->count = Number(f, "count", 3);
  return result;
}

EXPORT const char *onw_31(const OnwConnection *, const char *database, const char *statement, OnwError *e) {
  std::string text = Text(statement), key = "onw_31|";
  for (const std::string &m : fake().matches)
    if (!m.empty() && text.find(m) != std::string::npos) {
      key += m;
      break;
    }
  Fields f;
  Answer(key, "onw_31", {Text(database), "\"" + text + "\""}, e, 0, &f);
  fake().reply = f.count("reply") ? f["reply"] : "";
  return fake().reply.c_str();
}
