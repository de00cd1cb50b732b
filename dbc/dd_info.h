// The table definition that the database layer sends a driver (DD_INFO_TABLE), made from a
// table's dictionary entry as a plain description: the driver-protocol record is filled from it
// field by field. Positions index the column list of the same description.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dbc/dd.h"
#include "proto/dbp_wire.h"

struct DdInfoColumn {
  std::string name;  // without the table name
  uint16_t size, offset;
  uint8_t type;
  uint16_t flags;
  uint8_t depth, digv, diga;
};
struct DdInfoCombined {
  std::string name;
  std::vector<uint16_t> children;
};
struct DdInfoKey {
  uint8_t number, duplicates, active;
  std::vector<uint16_t> parts;
};
struct DdInfoReferrer {
  std::string name;
  uint16_t mode;
};
struct DdInfoReference {
  std::string from, to;
  uint16_t mode;
};
struct DdInfoTable {
  std::string table;  // a capital first letter marks the new dictionary
  uint16_t company = 0;
  uint16_t ref_flags = 0;
  std::vector<DdInfoColumn> columns;
  std::vector<DdInfoCombined> combined;
  std::vector<DdInfoKey> keys;
  std::vector<std::vector<uint16_t>> groups;
  std::vector<DdInfoReferrer> referrers;
  std::vector<DdInfoReference> references;
};

// Fills `out` for the table and company under the current dd mode; `group_offsets` are the
// column groups of the table definition by column offset (null: none). 0, or -1 with vdb_errno
// 215 (logged) when a position cannot be found; `out` is then left as it was.
int dd_make_info(const dd_table *t, uint16_t company, bool no_references,
                 const std::vector<std::vector<uint16_t>> *group_offsets, DdInfoTable *out);
// The driver-protocol record of a description, field by field: false when a name does not fit
// its field.
bool dd_info_to_wire(const DdInfoTable &in, DbpDdInfoTable *out);
