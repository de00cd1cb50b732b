// The bodies of SEND_COMPNR, PERMISSION and AUDITCOLS (dbp_bodies.h): the company-number map,
// the user's roles and the audit columns, written by the shell and read by a driver.
#include "proto/dbp_bodies.h"

#include "proto/dbp_io.h"

using dbp::fits;
using dbp::Reader;
using dbp::Writer;

namespace dbp {

// Runs before the writer's first byte, so a refused map leaves the stream untouched. fits turns
// down a zero inside a text as well as excess length, because the reader would stop at that zero
// and take the rest for the next fields.
int check_compnr_body(const DbpCompnrMap &map) {
  if (!fits(map.key, DBP_BODY_KEY_MAX)) return DBP_TOO_LONG;
  for (const DbpCompnrSpec &s : map.specs) {
    if (!fits(s.name, DBP_SPEC_NAME_MAX)) return DBP_TOO_LONG;
    // The count of logical companies travels as a u16: 65536 of them would be announced as 0, and
    // the reader would take the companies for further entries.
    for (const DbpCompnrEntry &e : s.entries)
      if (e.logical.size() > 0xFFFF) return DBP_BAD;
  }
  return DBP_OK;
}

int check_permission_body(const DbpPermissions &perms) {
  for (const DbpRolePerms &role : perms.roles) {
    if (role.name.empty()) return DBP_BAD;  // an empty name ends the list
    if (!fits(role.name, DBP_ROLE_NAME_MAX)) return DBP_TOO_LONG;
    for (const auto &chain : role.keys) {
      if (chain.empty()) return DBP_BAD;  // an empty chain would end the role
      for (const DbpPermEntry &e : chain) {
        if (e.key.empty()) return DBP_BAD;
        // The condition's length goes out as a u16 that leaves out the zero, hence the limit of
        // 65535.
        if (!fits(e.key, DBP_BODY_KEY_MAX) || !fits(e.condition, 0xFFFF)) return DBP_TOO_LONG;
      }
    }
  }
  return DBP_OK;
}

int check_auditcols_body(const DbpAuditCols &cols) {
  for (const DbpAuditCol &c : cols.entries) {
    if (c.key.empty()) return DBP_BAD;  // an empty key ends the list
    if (!fits(c.key, DBP_BODY_KEY_MAX)) return DBP_TOO_LONG;
  }
  return DBP_OK;
}

}  // namespace dbp

// ---- SEND_COMPNR --------------------------------------------------------------------------

int dbp_put_compnr_body(STRM *out, const DbpCompnrMap &map) {
  if (int c = dbp::check_compnr_body(map); c != DBP_OK) return c;
  Writer w(out);
  w.text(map.key);
  w.u32(uint32_t(map.specs.size()));
  for (const DbpCompnrSpec &s : map.specs) {
    w.text(s.name);
    w.u32(uint32_t(s.entries.size()));
    for (const DbpCompnrEntry &e : s.entries) {
      w.u16(e.physical);
      w.u16(uint16_t(e.logical.size()));
      for (uint16_t l : e.logical) w.u16(l);
    }
  }
  return w.result();
}

int dbp_get_compnr_body(STRM *in, DbpCompnrMap *map) {
  Reader rd(in);
  rd.text(&map->key, DBP_BODY_KEY_MAX);
  map->specs.clear();
  uint32_t n = rd.u32();
  // A false count ends with the stream, since ok() turns false there. An over-long name does not
  // stop the loop, so the bytes after it are still read in their places.
  for (uint32_t i = 0; i < n && rd.ok(); ++i) {
    DbpCompnrSpec s;
    rd.text(&s.name, DBP_SPEC_NAME_MAX);
    uint32_t ne = rd.u32();
    for (uint32_t j = 0; j < ne && rd.ok(); ++j) {
      DbpCompnrEntry e;
      e.physical = rd.u16();
      uint16_t nl = rd.u16();
      for (uint16_t k = 0; k < nl && rd.ok(); ++k) e.logical.push_back(rd.u16());
      s.entries.push_back(std::move(e));
    }
    map->specs.push_back(std::move(s));
  }
  // Only a stopped reader drops the specs. After an over-long text they stay, with that text
  // empty, and the result is DBP_TOO_LONG.
  if (!rd.ok()) map->specs.clear();
  return rd.result();
}

// ---- PERMISSION ---------------------------------------------------------------------------

int dbp_put_permission_body(STRM *out, const DbpPermissions &perms) {
  if (int c = dbp::check_permission_body(perms); c != DBP_OK) return c;
  Writer w(out);
  for (const DbpRolePerms &role : perms.roles) {
    // The length includes the zero: "abc" is announced as 4.
    w.u16(uint16_t(role.name.size() + 1));
    w.text(role.name);
    for (const auto &chain : role.keys) {
      for (const DbpPermEntry &e : chain) {
        w.text(e.key);
        w.u16(uint16_t(e.level));
        w.u16(uint16_t(e.condition.size()));
        // An empty condition sends nothing after its zero length. A lone terminator here would be
        // read as the empty key that ends the chain.
        if (!e.condition.empty()) w.text(e.condition);
      }
      w.u8(0);
    }
    w.u8(0);
  }
  // The end mark has the shape of a role with an empty name: length 1, then the zero.
  w.u16(1);
  w.u8(0);
  return w.result();
}

int dbp_get_permission_body(STRM *in, DbpPermissions *perms) {
  Reader rd(in);
  perms->roles.clear();
  while (rd.ok()) {
    rd.u16();  // the name's length: the name is read to its zero
    DbpRolePerms role;
    // text also returns false when the stream ends; the ok() test after the loop tells the two
    // apart. An over-long name returns true and so does not end the list.
    if (!rd.text(&role.name, DBP_ROLE_NAME_MAX)) break;  // the empty name ends the list
    std::string key;
    // Chains of entries, each ended by an empty key; an empty key where a chain would begin
    // ends the role.
    while (rd.text(&key, DBP_BODY_KEY_MAX)) {
      std::vector<DbpPermEntry> chain;
      // The outer loop has already read the first entry's key, and the inner condition reads the
      // next one. Keys A, B, empty, C, empty, empty give the chains {A, B} and {C}, and the last
      // empty key ends the role.
      do {
        DbpPermEntry e;
        e.key = key;
        // The cast restores the sign that the writer's u16 carried: 0xFFFF becomes -1.
        e.level = int16_t(rd.u16());
        uint16_t clen = rd.u16();
        if (clen != 0) rd.text(&e.condition, clen);
        chain.push_back(std::move(e));
      } while (rd.text(&key, DBP_BODY_KEY_MAX));
      role.keys.push_back(std::move(chain));
    }
    perms->roles.push_back(std::move(role));
  }
  if (!rd.ok()) perms->roles.clear();
  return rd.result();
}

// ---- AUDITCOLS ----------------------------------------------------------------------------

int dbp_put_auditcols_body(STRM *out, const DbpAuditCols &cols) {
  if (int c = dbp::check_auditcols_body(cols); c != DBP_OK) return c;
  Writer w(out);
  w.u32(cols.mtime);
  for (const DbpAuditCol &c : cols.entries) {
    w.text(c.key);
    w.u32(c.value);
  }
  w.u8(0);
  return w.result();
}

int dbp_get_auditcols_body(STRM *in, DbpAuditCols *cols) {
  Reader rd(in);
  cols->mtime = rd.u32();
  cols->entries.clear();
  while (rd.ok()) {
    DbpAuditCol c;
    // An over-long key returns true with c.key empty, so its value is still consumed and the next
    // key is read from the right place.
    if (!rd.text(&c.key, DBP_BODY_KEY_MAX)) break;
    c.value = rd.u32();
    cols->entries.push_back(std::move(c));
  }
  if (!rd.ok()) cols->entries.clear();
  return rd.result();
}
