// SqlParse and SqlClose over any text, with a small dictionary to resolve against: the first byte
// chooses the parse mode (quiet, host-variable list), the rest is the statement.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dbc/dd.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "tools/ddasm.h"

namespace {
const char *kDictionary = R"(
domain qtcode s clen=6
domain qtnum l
domain qtamt d digv=6 diga=2
domain qtkind e
  enum 1 red "Red"
  enum 2 blue "Blue"
table qtaaa100
  column a domain=qtnum
  column b domain=qtnum
  column c domain=qtcode
  column f domain=qtamt
  column k domain=qtkind
  combined bc b c
  key 1 parts=a
  key 2 parts=b,c dup
table qtbbb100
  column a domain=qtnum
  column x domain=qtnum
  column ra domain=qtnum ref=qtaaa100.a mode=0qt01 err=qtbb0001
  key 1 parts=a
)";

std::map<std::string, std::string> objects;

bool reader(const char *candidates, std::string *text, std::string *resolved) {
  for (const std::string &name : dd_candidate_names(candidates)) {
    auto it = objects.find(name);
    if (it == objects.end()) continue;
    *text = it->second;
    *resolved = name;
    return true;
  }
  return false;
}

int quiet_error(int, const char *) { return 0; }

bool init() {
  std::vector<DdasmObject> list;
  std::string error;
  if (!ddasm_translate(kDictionary, false, &list, &error)) return false;
  for (const DdasmObject &o : list) objects[o.name] = o.text;
  dd_set_object_reader(reader);
  dd_init();
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(quiet_error));
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  if (!ready || size == 0) return 0;
  int mode = data[0] & (QP_PARSE_QUIET | QP_PARSE_HOSTVARS);
  std::vector<char> text(reinterpret_cast<const char *>(data) + 1, reinterpret_cast<const char *>(data) + size);
  text.push_back(0);
  SqlHandle h = SqlParse(text.data(), 0, mode, int32_t(text.size()));
  if (h) SqlClose(h);
  return 0;
}
