// Generated records of every request type go the whole way: the shell writes the request, the
// driver reads it and writes a generated reply, the shell reads that; both come back equal. The
// same messages cut at every byte position fail as ended streams on both ends.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"

using wire_test::In;
using wire_test::Out;

namespace {

// Source of all generated values. Equal seeds give equal sequences with the same standard library,
// so a failure repeats. Each draw moves the one engine on, so adding or removing a draw changes
// the records generated after it.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Both ends are included, so range(0, 7) has eight outcomes.
  int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool coin() { return range(0, 1) == 1; }
  // Draws from all 32-bit patterns and converts to signed, so negative numbers are as likely as
  // others: 0xFFFFFFFF becomes -1.
  int32_t i32() { return int32_t(std::uniform_int_distribution<uint32_t>()(rng_)); }
  uint16_t u16() { return uint16_t(range(0, 0xFFFF)); }
  uint8_t u8() { return uint8_t(range(0, 255)); }
  // Characters run from 1 to 255. Zero is left out because it ends a string on the wire: a text
  // holding one would come back shorter and put the reader out of step.
  std::string text(int lo, int hi) {
    std::string s(size_t(range(lo, hi)), ' ');
    for (char &c : s) c = char(range(1, 255));
    return s;
  }
  template <size_t N>
  void field(char (&f)[N], int lo = 0) {
    // The whole array is cleared and at most N - 1 characters are copied, so a zero always follows
    // the text. An array of 9 gets up to 8 characters. The minimum must not exceed N - 1.
    std::memset(f, 0, N);
    std::string s = text(lo, int(N) - 1);
    std::memcpy(f, s.data(), s.size());
  }
  std::vector<uint8_t> bytes(int hi) {
    std::vector<uint8_t> v(size_t(range(0, hi)));
    for (uint8_t &b : v) b = u8();
    return v;
  }
  std::vector<uint16_t> positions(int hi) {
    std::vector<uint16_t> v(size_t(range(0, hi)));
    for (uint16_t &p : v) p = u16();
    return v;
  }
  std::vector<DbpMissingTable> missing(int hi) {
    std::vector<DbpMissingTable> v(size_t(range(0, hi)));
    for (DbpMissingTable &m : v) {
      field(m.name);
      m.company = u16();
    }
    return v;
  }
  int32_t code() {
    // Codes 0 and 513 appear twice, giving each a chance of two in eight, because they bring extra
    // parts such as a row or a list of missing tables. The range below must match the number of
    // entries.
    static const int32_t codes[] = {0, 0, 100, 111, 513, 513, 520, 519};
    return codes[range(0, 7)];
  }

 private:
  std::mt19937 rng_;
};

// Builds a random request that the writer must accept: values it would refuse are avoided here,
// since the tests expect DBP_OK. Only the part belonging to the type is filled.
DbpRequest Request(Gen &g, int type) {
  DbpRequest q;
  q.type = type;
  switch (type) {
    case DBP_ATT_SERVER: {
      DbpAttServerRequest &r = q.att_server;
      // Values inside braces are evaluated from left to right, so the draws have a fixed order; as
      // function arguments they would not. The empty braces are the char arrays and the list
      // filled below.
      r = {g.i32(), g.u16(), g.u16(), g.i32(), {}, {}, {}, g.coin(), {}, {}};
      g.field(r.user);
      g.field(r.tools_version);
      g.field(r.company_key);
      // The mark has seven characters, so a minimum of eight rules it out. Without no_refs the
      // writer would refuse such a client id with DBP_BAD.
      g.field(r.client_id, 8);  // never "NO REFS" itself
      for (int i = g.range(0, 4); i > 0; --i) {
        DbpLanguage l{};
        g.field(l.code);
        l.flag = g.u8();
        r.languages.push_back(l);
      }
      break;
    }
    case DBP_DET_SERVER: break;
    case DBP_ATT_SESSION: g.field(q.att_session.transaction); break;
    case DBP_DET_SESSION: q.det_session = {g.i32(), g.u8()}; break;
    case DBP_EXE_TBL_CNTR:
      q.tbl_cntr = {g.i32(), {}, g.u16(), g.i32(), g.i32(), g.i32()};
      g.field(q.tbl_cntr.table);
      break;
    case DBP_EXE_DB_CNTR:
      // Half the commands come from 1 to 9. A number drawn from all 32 bits would hardly ever be a
      // real command, and the audit part of the reply would go almost untested.
      q.db_cntr = {g.i32(), g.range(0, 1) ? g.range(1, 9) : g.i32(), {g.i32(), g.i32(), g.i32()}};
      break;
    case DBP_EXE_SESSION: q.exe_session = {g.i32(), g.i32(), g.text(0, 300)}; break;
    case DBP_EXE_SYSTEM: q.exe_system = {g.i32(), g.text(0, 300)}; break;
    case DBP_DD_INFO_TABLE: {
      DbpDdInfoTable &d = q.dd_info;
      d.session = g.i32();
      g.field(d.table);
      d.company = g.u16();
      d.ref_flags = g.u16();
      for (int i = g.range(0, 6); i > 0; --i) {
        DbpDdColumn c = {{}, g.u16(), g.u16(), g.u8(), g.u16(), g.u8(), g.u8(), g.u8()};
        g.field(c.name);
        // Flags and depth are drawn independently, so about one flagged column in 256 would have
        // depth 0 and be refused with DBP_CORRUPT. Flags 0x0300 with depth 0, for example, get
        // depth 1.
        if ((c.flags & 0x200) && c.depth == 0) c.depth = 1;
        d.columns.push_back(c);
      }
      for (int i = g.range(0, 3); i > 0; --i) {
        DbpDdCombined c{};
        g.field(c.name);
        c.children = g.positions(4);
        d.combined.push_back(c);
      }
      for (int i = g.range(0, 3); i > 0; --i) d.keys.push_back({g.u8(), g.u8(), g.u8(), g.positions(4)});
      for (int i = g.range(0, 3); i > 0; --i) d.groups.push_back(g.positions(4));
      for (int i = g.range(0, 3); i > 0; --i) {
        DbpDdReferrer f{};
        g.field(f.name);
        f.mode = g.u16();
        d.referrers.push_back(f);
      }
      for (int i = g.range(0, 3); i > 0; --i) {
        DbpDdReference f{};
        g.field(f.from);
        g.field(f.to);
        f.mode = g.u16();
        d.references.push_back(f);
      }
      break;
    }
    case DBP_PERMISSION:
      for (int i = g.range(0, 3); i > 0; --i) {
        DbpRolePerms role{g.text(1, 20), {}};
        for (int k = g.range(0, 3); k > 0; --k) {
          std::vector<DbpPermEntry> chain;
          // A chain has at least one entry, while a role may have no keys and a request no roles.
          // The condition text is empty about half the time.
          for (int e = g.range(1, 3); e > 0; --e)
            chain.push_back({g.text(1, 30), int16_t(g.u16()), g.coin() ? g.text(1, 40) : std::string()});
          role.keys.push_back(chain);
        }
        q.permission.roles.push_back(role);
      }
      break;
    case DBP_SQL_MESSAGE: q.sql_message.packets = g.bytes(200); break;
    case DBP_EXE_UPDATE:
      q.exe_update.session = g.i32();
      for (int i = g.range(0, 3); i > 0; --i) {
        DbpUpdateEntry e{};
        g.field(e.table);
        e.company = g.u16();
        e.actions.bytes = g.bytes(100);
        // An entry without action bytes gets zero rows. Otherwise the row count is any 32-bit
        // number, unrelated to the bytes, so the codec must carry it without deriving it from
        // them.
        e.actions.rows = e.actions.bytes.empty() ? 0 : uint32_t(g.i32());
        q.exe_update.entries.push_back(e);
      }
      break;
    case DBP_EXE_ROW_CNTR:
      q.row_cntr = {g.i32(), {}, g.u16(), g.i32(), g.bytes(40)};
      g.field(q.row_cntr.table);
      break;
    case DBP_SEND_COMPNR:
      q.send_compnr.key = g.text(0, 255);
      for (int i = g.range(0, 3); i > 0; --i) {
        DbpCompnrSpec s{g.text(0, 10), {}};
        for (int e = g.range(0, 3); e > 0; --e) s.entries.push_back({g.u16(), g.positions(4)});
        q.send_compnr.specs.push_back(s);
      }
      break;
    case DBP_AUDITCOLS:
      q.auditcols.mtime = uint32_t(g.i32());
      for (int i = g.range(0, 4); i > 0; --i)
        q.auditcols.entries.push_back({g.text(1, 40), uint32_t(g.i32())});
      break;
    case DBP_ALTER_TABLE:
      q.alter_table = {{}, g.i32(), g.i32(), g.i32(), g.bytes(100)};
      g.field(q.alter_table.table);
      break;
    case DBP_VIEW_MESSAGE: q.view = {g.i32(), g.i32()}; break;
  }
  return q;
}

// Builds a reply that fits the request: its type selects the part and, for DBP_EXE_DB_CNTR, its
// command decides whether there is an audit. Parts that do not go with the drawn code stay empty,
// as a record must come back equal after the trip.
DbpReply Reply(Gen &g, const DbpRequest &q) {
  DbpReply p;
  switch (q.type) {
    case DBP_ATT_SERVER: p.att_server = {g.i32(), g.i32(), g.i32(), g.i32(), g.u8(), g.code()}; break;
    case DBP_ATT_SESSION: p.att_session = {g.i32(), g.code()}; break;
    case DBP_EXE_TBL_CNTR:
      p.tbl_cntr = {g.i32(), g.code(), {}};
      if (p.tbl_cntr.code == 513) p.tbl_cntr.missing = g.missing(5);
      break;
    case DBP_EXE_DB_CNTR: {
      DbpDbCntrReply &r = p.db_cntr;
      r = {g.code(), {0, 0, 0}, {}};
      // For a command without an audit the three words stay zero and there are no notes.
      if (!dbp_db_cntr_has_audit(q.db_cntr.command)) break;
      if (g.coin()) {
        // The value -1 stands for no audit, so the other two words stay zero and no notes follow.
        r.audit[0] = -1;
        break;
      }
      // Drawn from 0 upwards so that it cannot be -1 by chance while notes are present.
      r.audit[0] = g.range(0, 1000);
      r.audit[1] = g.i32();
      r.audit[2] = g.i32();
      for (int i = g.range(0, 3); i > 0; --i) {
        DbpAuditNote n{};
        // At least one character, because an empty table name ends the list of notes on the wire;
        // a note without a name would cut off those after it.
        g.field(n.table, 1);
        n.company = g.u16();
        n.second = g.u16();
        n.value = g.i32();
        r.notes.push_back(n);
      }
      break;
    }
    case DBP_EXE_SESSION:
    case DBP_EXE_SYSTEM: p.answer = {g.text(0, 300), g.code()}; break;
    case DBP_SQL_MESSAGE: p.sql_message.packets = g.bytes(300); break;
    case DBP_EXE_UPDATE: {
      DbpExeUpdateReply &r = p.exe_update;
      r = {g.code(), {}, 0, {}, 0, {}};
      // Goes up to the ceiling of 256 entries, so long lists are covered here; the other replies
      // draw short ones.
      if (r.code == 513) r.missing = g.missing(DBP_MISSING_MAX);
      if (r.code == 520) {
        r.error = g.i32();
        g.field(r.table);
        r.company = g.u16();
        r.extra = g.text(0, 50);
      }
      break;
    }
    case DBP_EXE_ROW_CNTR:
      p.row_cntr = {{}, g.code(), {}};
      if (p.row_cntr.code == 0) p.row_cntr.row = g.bytes(60);
      if (p.row_cntr.code == 513) p.row_cntr.missing = g.missing(3);
      break;
    // Here the list is drawn whatever the code is, with at most the two entries the message has
    // room for.
    case DBP_ALTER_TABLE: p.alter_table = {g.code(), g.missing(2), g.i32()}; break;
    case DBP_VIEW_MESSAGE: p.view = {g.i32()}; break;
    // The remaining types answer with a code alone.
    default: p.code = {g.code()}; break;
  }
  return p;
}

// Compares the type and then only the part that this type uses. A value left in another part does
// not count as a difference.
bool SameRequest(const DbpRequest &a, const DbpRequest &b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case DBP_ATT_SERVER: return a.att_server == b.att_server;
    // This request has no fields, so equal types are enough.
    case DBP_DET_SERVER: return true;
    case DBP_ATT_SESSION: return a.att_session == b.att_session;
    case DBP_DET_SESSION: return a.det_session == b.det_session;
    case DBP_EXE_TBL_CNTR: return a.tbl_cntr == b.tbl_cntr;
    case DBP_EXE_DB_CNTR: return a.db_cntr == b.db_cntr;
    case DBP_EXE_SESSION: return a.exe_session == b.exe_session;
    case DBP_EXE_SYSTEM: return a.exe_system == b.exe_system;
    case DBP_DD_INFO_TABLE: return a.dd_info == b.dd_info;
    case DBP_PERMISSION: return a.permission == b.permission;
    case DBP_SQL_MESSAGE: return a.sql_message == b.sql_message;
    case DBP_EXE_UPDATE: return a.exe_update == b.exe_update;
    case DBP_EXE_ROW_CNTR: return a.row_cntr == b.row_cntr;
    case DBP_SEND_COMPNR: return a.send_compnr == b.send_compnr;
    case DBP_AUDITCOLS: return a.auditcols == b.auditcols;
    case DBP_ALTER_TABLE: return a.alter_table == b.alter_table;
    case DBP_VIEW_MESSAGE: return a.view == b.view;
  }
  // Reached only for a number without a case above, so a type added to the table but not here
  // makes the tests fail instead of passing unchecked.
  return false;
}

// The type is passed in because a reply does not hold it. Types without a case of their own
// compare the bare code, matching the default in Reply().
bool SameReply(int type, const DbpReply &a, const DbpReply &b) {
  switch (type) {
    case DBP_ATT_SERVER: return a.att_server == b.att_server;
    case DBP_ATT_SESSION: return a.att_session == b.att_session;
    case DBP_EXE_TBL_CNTR: return a.tbl_cntr == b.tbl_cntr;
    case DBP_EXE_DB_CNTR: return a.db_cntr == b.db_cntr;
    case DBP_EXE_SESSION:
    case DBP_EXE_SYSTEM: return a.answer == b.answer;
    case DBP_SQL_MESSAGE: return a.sql_message == b.sql_message;
    case DBP_EXE_UPDATE: return a.exe_update == b.exe_update;
    case DBP_EXE_ROW_CNTR: return a.row_cntr == b.row_cntr;
    case DBP_ALTER_TABLE: return a.alter_table == b.alter_table;
    case DBP_VIEW_MESSAGE: return a.view == b.view;
    default: return a.code == b.code;
  }
}

// Takes the types from the codec's own table, which has no row for 16, so a new type joins these
// tests without a change here.
std::vector<int> Types() {
  std::vector<int> types;
  for (int t = 0; t < DBP_TYPE_LIMIT; ++t)
    if (dbp_message(t)) types.push_back(t);
  return types;
}

TEST(DriverProtocolRoundTrip, GeneratedRecordsOfEveryTypeComeBackOnBothEnds) {
  Gen g(20261216);
  for (int type : Types()) {
    for (int n = 0; n < 150; ++n) {
      SCOPED_TRACE(std::string(dbp_type_name(type)) + " #" + std::to_string(n));
      DbpRequest sent = Request(g, type);
      Out wire;
      ASSERT_EQ(dbp_put_request(wire.s, sent), DBP_OK);  // the shell
      In at_driver(wire.bytes());
      DbpRequest got;
      ASSERT_EQ(dbp_get_request(at_driver.s, &got), DBP_OK);  // the driver
      ASSERT_TRUE(SameRequest(sent, got));
      // Bytes left over would be taken as the start of the next message on a real connection.
      ASSERT_TRUE(at_driver.at_end());
      DbpReply answered = Reply(g, got);
      Out back;
      // The driver writes with the request it read and the shell reads with the one it sent. Each
      // end has only its own copy, and both must choose the same reply layout.
      ASSERT_EQ(dbp_put_reply(back.s, got, answered), DBP_OK);  // the driver
      In at_shell(back.bytes());
      DbpReply received;
      ASSERT_EQ(dbp_get_reply(at_shell.s, sent, &received), DBP_OK);  // the shell
      ASSERT_TRUE(SameReply(type, answered, received));
      ASSERT_TRUE(at_shell.at_end());
    }
  }
}

// Both ends keep one block for many exchanges and empty it by the type of each: a block so used
// for every type in turn reads each request and reply as a new block does, and is a new block's
// equal again once emptied.
TEST(DriverProtocolRoundTrip, OneBlockEmptiedAfterEachTypeReadsEveryMessageAsANewOne) {
  Gen g(20261219);
  std::vector<int> types = Types();
  DbpRequest kept;
  DbpReply kept_reply;
  for (int n = 0; n < 400; ++n) {
    // A random order of types lets each follow different ones, so a value that one type leaves
    // behind can show up in another.
    int type = types[size_t(g.range(0, int(types.size()) - 1))];
    SCOPED_TRACE(std::string(dbp_type_name(type)) + " #" + std::to_string(n));
    DbpRequest sent = Request(g, type);
    Out wire;
    ASSERT_EQ(dbp_put_request(wire.s, sent), DBP_OK);
    In at_driver(wire.bytes());
    // Reads into the block used in the rounds before. Lists that were not emptied, or that the
    // reader only adds to, would make the comparison below fail.
    ASSERT_EQ(dbp_get_request(at_driver.s, &kept), DBP_OK);
    ASSERT_TRUE(SameRequest(sent, kept));
    DbpReply answered = Reply(g, kept);
    Out back;
    ASSERT_EQ(dbp_put_reply(back.s, kept, answered), DBP_OK);
    In at_shell(back.bytes());
    ASSERT_EQ(dbp_get_reply(at_shell.s, sent, &kept_reply), DBP_OK);
    ASSERT_TRUE(SameReply(type, answered, kept_reply));
    // Empties request and reply by the type just handled. It has to come after the comparisons,
    // which still need the contents.
    dbp_message(type)->clear(&kept, &kept_reply);
    DbpRequest fresh;
    // The emptied block keeps its type, and SameRequest compares types, so the new block needs the
    // same one.
    fresh.type = type;
    ASSERT_TRUE(SameRequest(fresh, kept));
    ASSERT_TRUE(SameReply(type, DbpReply{}, kept_reply));
  }
}

TEST(DriverProtocolRoundTrip, AMessageCutAtEveryByteIsAnEndedStreamOnBothEnds) {
  Gen g(4711);
  for (int type : Types()) {
    // Fewer rounds than above, because each message is read once for every byte it has: one of 300
    // bytes takes 300 reads.
    for (int n = 0; n < 12; ++n) {
      SCOPED_TRACE(dbp_type_name(type));
      DbpRequest sent = Request(g, type);
      Out wire;
      ASSERT_EQ(dbp_put_request(wire.s, sent), DBP_OK);
      std::string request = wire.bytes();
      // Starts at 0, the empty stream, and stops one byte short of the whole message, which would
      // be read with DBP_OK.
      for (size_t cut = 0; cut < request.size(); ++cut) {
        In in(request.substr(0, cut));
        DbpRequest got;
        // The result must be DBP_END and no other failure, so a lost connection is never mistaken
        // for a message that was refused or could not be followed.
        ASSERT_EQ(dbp_get_request(in.s, &got), DBP_END) << "request cut at " << cut;
      }
      // No driver side is needed here, so the reply is generated from the request sent.
      DbpReply answered = Reply(g, sent);
      Out back;
      ASSERT_EQ(dbp_put_reply(back.s, sent, answered), DBP_OK);
      std::string reply = back.bytes();
      for (size_t cut = 0; cut < reply.size(); ++cut) {
        In in(reply.substr(0, cut));
        DbpReply got;
        ASSERT_EQ(dbp_get_reply(in.s, sent, &got), DBP_END) << "reply cut at " << cut;
      }
    }
  }
}

}  // namespace
