// The walk for missing definitions: a bounded read of every token by its type byte.
#include "driver/sqlagent/sql_missing_dds.h"

#include <cstring>

#include "driver/sqlagent/sql_schema_server.h"
#include "sql/core/sql_exception.h"

// Collects the tables without a definition by reading the request as a flat run of items. Only a
// few token codes lead to a name to check; the other items are passed over, so a nested table is
// found without following the structure. The walk uses its own stream over the tail, which leaves
// the read position of the input where it was.
std::vector<SQLMissingDD> sql_missing_dds(const SQLTokenString &input, int32_t from,
                                          const std::function<bool(const char *, int32_t)> &has_dd) {
  std::function<bool(const char *, int32_t)> known = has_dd;
  if (!known) known = [](const char *name, int32_t company) { return sql_find_dd(company, name) != nullptr; };
  std::vector<SQLMissingDD> missing;
  auto name = [&](const char *table, int32_t company) {
    if (known(table, company)) return;
    for (const SQLMissingDD &m : missing)
      if (m.name == table) return;
    missing.push_back(SQLMissingDD{table, company});
  };
  if (from < 0 || from > input.Length())
    throw SQLExUnknownNetWorkToken("Token string: position " + std::to_string(from) + " outside the request");
  SQLTokenString t(input.GetBuffer() + from, input.Length() - from);
  while (!t.AtEnd()) {
    const int type = t.PeekTokenType();
    if (type < SQLNWTbs1 || type > SQLNWTtoken)
      throw SQLExUnknownNetWorkToken("Unexpected SQLNWTokenType " + std::to_string(type));
    if (type != SQLNWTtoken) {
      t.SkipItem();
      continue;
    }
    const int32_t code = t.ReadToken();
    if (code == SQLNWTRSTable || code == SQLNWTETDelete || code == SQLNWTETUpdate) {
      const char *bytes = nullptr;
      uint16_t n = t.ReadMemory(&bytes);
      char table[9] = {};
      // The ninth byte stays zero, so the name is terminated even when 8 bytes are taken; a name
      // of 10 bytes is cut to its first 8.
      std::memcpy(table, bytes, n < 8 ? n : 8);
      name(table, t.ReadBs2());
    } else if (code == SQLNWTVETextContent) {
      name("tttxt010", 0);
    }
  }
  return missing;
}
