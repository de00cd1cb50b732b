// The rebuild check of the shell's trees, a program of its own (the driver's records and the
// shell's share names, the index hint and the text table among them, and must not meet in one
// program): `sqlagent_tree_check <file>` reads lines "table <name>",
// each followed by its columns as lines "column <type> <length> <depth> <multiByte> <lengthKind>
// <nullSpec> <name>", and lines "tree <hex bytes>" (the tree of a Prepare packet). Each tree is
// rebuilt as the driver rebuilds it, over leaves that write their table token back with the
// columns given for the table, and written again; a line per tree answers: "same" (the tokens
// written are those received), "change" (a searched DELETE or UPDATE, which becomes the driver's
// own statement and writes no tokens), "differs <received> | <written>" (dumps) or
// "error <SQLSTATE> <text> | <received>". (A projection right over a sort, which the driver reads
// as the sort over the projection, would differ: the shell's writer sends none in the suite.)
// Exit 0 when every line is one of the first two, 1 when not, 2 when the file cannot be read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/sqlagent/tests/sqlagent_token_leaves.h"
#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_outer_ref.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Dump(const Bytes &tree) {
  std::string out;
  for (const SQLString &line : SQLTokenString(tree.data(), int32_t(tree.size())).DumpLines()) out += line;
  return out;
}

// The tokens of the tree rebuilt from `tree`, which the rebuild must read to its end. A rebuilt
// parameter is a parameter of the driver's, with an id of its own: its references are written
// with the shell's id it stands for.
Bytes Rewritten(const Bytes &tree) {
  SQLTokenString tokens(tree.data(), int32_t(tree.size()));
  SQLParameterTable parameters;
  SQLRowSourcePtr rebuilt = SQLCreateRSTree(tokens, parameters);
  if (!tokens.AtEnd()) throw SQLExUnknownNetWorkToken("bytes left after the tree");
  std::map<int32_t, int32_t> shell_id;
  for (const auto &[id, parameter] : parameters) shell_id[parameter->GetId()] = id;
  SQLTokenString out;
  pSQLOuterCRef2ParamList refs;
  rebuilt->createTokenString(out, 0, refs);
  while (!out.AtEnd()) {
    const bool reference = out.PeekTokenType() == SQLNWTtoken && out.PeekToken() == SQLNWTVEParameterRef;
    out.SkipItem();
    if (!reference) continue;
    const int32_t at = out.GetReadPos();
    auto id = shell_id.find(out.ReadBs4());
    if (id != shell_id.end()) out.PutBs4At(at, id->second);
  }
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.Length());
}

bool Change(const Bytes &tree) {
  SQLTokenString t(tree.data(), int32_t(tree.size()));
  if (t.AtEnd() || t.PeekTokenType() != SQLNWTtoken) return false;
  const int32_t first = t.PeekToken();
  return first == SQLNWTETDelete || first == SQLNWTETUpdate;
}

std::string Verdict(const Bytes &tree) {
  if (Change(tree)) return "change";
  try {
    const Bytes again = Rewritten(tree);
    if (again == tree) return "same";
    return "differs " + Dump(tree) + " | " + Dump(again);
  } catch (const SQLException &e) {
    return std::string("error ") + e.SqlState() + " " + e.Message().c_str() + " | " + Dump(tree);
  }
}

Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file of tables and trees>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 2;
  }
  std::map<std::string, std::vector<ColumnDescriptor>> tables;
  std::vector<Bytes> trees;
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "table") {
      words >> current;
      tables[current];
    } else if (kind == "column") {
      ColumnDescriptor d;
      words >> d.type >> d.length >> d.depth >> d.multiByte >> d.lengthKind >> d.nullSpec;
      std::string name;
      words >> name;
      d.name = name.c_str();
      tables[current].push_back(d);
    } else if (kind == "tree") {
      std::string hex;
      words >> hex;
      trees.push_back(FromHex(hex));
    }
  }
  sqlagent_test::TokenLeaves leaves([&](const char *table) {
    auto t = tables.find(table);
    if (t == tables.end()) throw SQLExVDBError(513);
    return t->second;
  });
  sql_install_table_leaf_factory(&leaves);
  int rc = 0;
  for (const Bytes &tree : trees) {
    const std::string verdict = Verdict(tree);
    std::printf("%s\n", verdict.c_str());
    if (verdict != "same" && verdict != "change") rc = 1;
  }
  sql_install_table_leaf_factory(nullptr);
  return rc;
}
