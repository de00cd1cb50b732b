// The bodies of three requests of the driver protocol, which carry installation data from the
// shell to a driver: the company-number map (SEND_COMPNR), the user's roles (PERMISSION) and
// the audit columns (AUDITCOLS). Only their byte layouts live here; the shell's builders and the
// driver's users of the data are elsewhere. Integers big-endian; texts end with a zero byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct STRM;

// Bounds of the bodies' texts, in characters.
inline constexpr int DBP_BODY_KEY_MAX = 255;   // map identification, permission and audit keys
inline constexpr int DBP_SPEC_NAME_MAX = 255;  // a mapping specification's name
inline constexpr int DBP_ROLE_NAME_MAX = 255;

// ---- SEND_COMPNR --------------------------------------------------------------------------
// The key text; u32 number of specs; per spec its name, u32 number of physical entries, and per
// entry u16 physical company, u16 count and count times u16 logical company.

struct DbpCompnrEntry {
  uint16_t physical;
  std::vector<uint16_t> logical;
  bool operator==(const DbpCompnrEntry &) const = default;
};
struct DbpCompnrSpec {
  std::string name;
  std::vector<DbpCompnrEntry> entries;
  bool operator==(const DbpCompnrSpec &) const = default;
};
struct DbpCompnrMap {
  std::string key;  // empty when there is none
  std::vector<DbpCompnrSpec> specs;
  bool operator==(const DbpCompnrMap &) const = default;
};

// ---- PERMISSION ---------------------------------------------------------------------------
// Per role: u16 length of the name with its zero, the name and zero; per key (a chain of
// entries): per entry the key text, u16 level, u16 length of the condition text without its
// zero (0: none) and, when not 0, the condition with its zero; one zero byte ends the key; one
// zero byte ends the role. The list ends with u16 1 and one zero byte (an empty name).

struct DbpPermEntry {
  std::string key;  // "table:company[:column]" and the wider forms
  int16_t level;
  std::string condition;  // empty: none
  bool operator==(const DbpPermEntry &) const = default;
};
struct DbpRolePerms {
  std::string name;                             // not empty
  std::vector<std::vector<DbpPermEntry>> keys;  // each chain not empty
  bool operator==(const DbpRolePerms &) const = default;
};
struct DbpPermissions {
  std::vector<DbpRolePerms> roles;  // none for a user of type 'S'
  bool operator==(const DbpPermissions &) const = default;
};

// ---- AUDITCOLS ----------------------------------------------------------------------------
// u32 the file's modification time; per entry the key text and u32 its value; one zero byte
// (an empty key).

struct DbpAuditCol {
  std::string key;  // not empty
  uint32_t value;
  bool operator==(const DbpAuditCol &) const = default;
};
struct DbpAuditCols {
  uint32_t mtime = 0;
  std::vector<DbpAuditCol> entries;
  bool operator==(const DbpAuditCols &) const = default;
};

// The bodies alone (no type byte), with the results of dbp_wire.h: writers check first and then
// write (DBP_OK, DBP_TOO_LONG with nothing written, DBP_END on a write failure); readers read
// the whole body (DBP_OK, DBP_TOO_LONG, DBP_END, DBP_BAD).
int dbp_put_compnr_body(STRM *out, const DbpCompnrMap &map);
int dbp_get_compnr_body(STRM *in, DbpCompnrMap *map);
int dbp_put_permission_body(STRM *out, const DbpPermissions &perms);
int dbp_get_permission_body(STRM *in, DbpPermissions *perms);
int dbp_put_auditcols_body(STRM *out, const DbpAuditCols &cols);
int dbp_get_auditcols_body(STRM *in, DbpAuditCols *cols);
