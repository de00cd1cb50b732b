// Fuzz target of the dictionary object reader: the input (up to a NUL) is the object of table
// ttfuz100, the rest, when there is one, the domain dump of its package; the table is loaded,
// linked, dumped, and its default row checked and shown as text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/al_log.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "tests/fuzz_util.h"

namespace {

const char kDomains[] =
    "D\n:NAME ttcode\n:TYPE s\n:CLEN 6\n:CONV u\nD\n:NAME ttnr\n:TYPE l\nD\n:NAME ttkind\n:TYPE e1\n:BENU 2\n"
    ":001a~A\n:002b~B\nD\n:NAME ttutc\n:TYPE k\nD\n:NAME ttml\n:TYPE s\n:CLEN 4\n";
std::string table_text, dump_text;

bool reader(const char *candidates, std::string *text, std::string *resolved) {
  std::string c(candidates);
  *resolved = c;
  if (c.find(".pd") != std::string::npos) *text = dump_text.empty() ? kDomains : dump_text;
  else if (c.find("dttfuz100") != std::string::npos) *text = table_text;
  else return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    log_suppress();
    dd_set_object_reader(reader);
    ready = true;
  }
  auto [table, dump] = ntv_fuzz::Split(data, size);
  table_text = table;
  dump_text = dump;
  dd_init();
  dd_table *t = get_dd_table("ttfuz100");
  if (t) {
    (void)dd_dump();
    std::vector<dd_column *> cols = sorted_dd_columns(t);
    cols.push_back(nullptr);
    (void)row_text(cols.data(), t->default_row);
    (void)dd_first_bad_column(t, t->default_row);
    for (int k = 0; k < t->nkeys; k++) {
      int kind, matched;
      dd_key *key;
      expand_index_column(t, t->keys[k].parts, &kind, &matched, &key);
    }
    dd_reference *route[16];
    if (t->ncolumns) find_reference_route(t, &t->columns[0], nullptr, route, 16, 1, 4);
  }
  return 0;
}
