// Fuzz target of whole queries' name resolution: the first byte picks the parse-mode bits as for
// the parse target and, in its upper bits, the resolution flags (0x100 rcd_utc, 0x200 ML columns
// whole, 0x4 and 0x8 the target names) and the clear-and-unref wrapper (64); the rest is the
// statement text. A query that parses is resolved as the outermost SELECT over a dictionary of
// three tables (an ML column, an array, a combined column of three parts and one of one part, a
// table with its own rcd_utc, an enumeration column and a text number, a table whose columns refer
// to the other two), then checked.
// Each step either succeeds or fails with a syntax error or an SQL exception carrying a state and
// a text; nothing else may leave, nothing may stop the engine, and nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "dbc/dd.h"
#include "sql/core/sql_exception.h"
#include "sql/net/sql_schema.h"
#include "sql/parse/sql_parse.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"
#include "tools/ddasm.h"

namespace {

constexpr char kDict[] =
    "domain tcnum l\n"
    "domain tcstr s clen=8\n"
    "domain tcutc k\n"
    "domain tcenu e langs=2\n"
    "  enum 1 one \"One\"\n"
    "  enum 4 four \"Four\"\n"
    "domain tctxt u\n"
    "table tcttt001\n"
    "  column a domain=tcnum\n"
    "  column b domain=tcnum\n"
    "  column s domain=tcstr\n"
    "  column ml domain=tcstr mula\n"
    "  column arr domain=tcnum depth=3\n"
    "  combined abs a b s\n"
    "  combined one b\n"
    "  key 1 parts=a\n"
    "table tcuuu001\n"
    "  column a domain=tcnum\n"
    "  column c domain=tcnum\n"
    "  column st domain=tcenu\n"
    "  column tx domain=tctxt\n"
    "  column rcd_utc domain=tcutc\n"
    "  key 1 parts=a\n"
    "  referrer tcvvv001.ua 1tt00\n"
    "table tcvvv001\n"
    "  column v domain=tcnum\n"
    "  column ua domain=tcnum\n"
    "  column tb domain=tcnum\n"
    "  column ts domain=tcstr\n"
    "  combined tk tb ts\n"
    "  key 1 parts=v\n";

std::map<std::string, std::string> &Objects() {
  static std::map<std::string, std::string> objects;
  return objects;
}

bool Reader(const char *candidates, std::string *text, std::string *resolved) {
  for (const std::string &name : dd_candidate_names(candidates)) {
    auto it = Objects().find(name);
    if (it != Objects().end()) {
      *text = it->second;
      *resolved = "/dd/" + name;
      return true;
    }
  }
  return false;
}

bool Good(const char *state, const std::string &text) { return state && state[0] != 0 && !text.empty(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  al_parse_data_langs("eng:b\nnld:a\n");
  std::vector<DdasmObject> objects;
  std::string error;
  if (!ddasm_translate(kDict, false, &objects, &error)) std::abort();
  for (const DdasmObject &o : objects) Objects()[o.name] = o.text;
  dd_set_object_reader(Reader);
  dd_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int32_t flags = 0, map = 0x1;
  if (data[0] & 1) flags |= SQL_PARSE_ANSI, map |= 0x10;
  if (data[0] & 2) flags |= SQL_PARSE_IMPLICIT_FROM;
  if (data[0] & 4) map |= 0x4 | 0x8;
  if (data[0] & 8) flags |= SQL_PARSE_DROP_DUPLICATES;
  if (data[0] & 16) map |= 0x100;
  if (data[0] & 32) map |= 0x200;
  if (data[0] & 64) flags |= SQL_PARSE_CLEAR_UNREF;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  SQLStatementContext ctx;
  std::unique_ptr<SQLVTObject> root;
  try {
    root = sql_parse_text(text.c_str(), flags, ctx);
  } catch (const SQLExSyntaxError &e) {
    if (!Good(e.SqlState(), e.Message())) std::abort();
    return 0;
  }
  // Queries only: the statement nodes and the ORDER BY wrappers are later layers'.
  auto *node = dynamic_cast<SQLVTNode *>(root.get());
  const std::string kind = node ? typeid(*node).name() : "";
  if (kind.find("SQLVTProject") == std::string::npos && kind.find("SQLVTClearUnref") == std::string::npos) return 0;
  SQLVTNodePtr tree(static_cast<SQLVTNode *>(root.release()));
  SQLVTScope scope;
  try {
    tree = SQLVTNodeSend(std::move(tree), &SQLVTNode::MapColumnNamesToIds, scope, ctx, map, nullptr, nullptr);
    tree->CheckSemantics();
    for (int32_t i = 0; i < tree->GetNumCols(); ++i)
      if (!tree->GetColumnDescriptor(i)) std::abort();
  } catch (const SQLExSyntaxError &e) {
    if (!Good(e.SqlState(), e.Message())) std::abort();
  } catch (const SQLException &e) {
    if (!Good(e.SqlState(), e.Message())) std::abort();
  }
  SQLSchema::ForgetAllForTest();
  return 0;
}
