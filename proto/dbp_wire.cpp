// Requests and replies of the driver protocol (dbp_wire.h), one block of four functions per
// type, and the message table that both ends dispatch through.
#include "proto/dbp_wire.h"

#include "base/strm.h"
#include "proto/dbp_io.h"

using dbp::fits;
using dbp::Reader;
using dbp::Writer;

namespace {

// Every count written as u16 must pass this first, because the writers cast with uint16_t: 65535
// survives the cast, while 65536 would go out as 0 with all its elements still following.
bool u16_count(size_t n) { return n <= 0xFFFF; }

}  // namespace

// DBP_END and DBP_BAD also map to 0, so a 0 from here does not mean the message was good. After
// those two the connection cannot go on, and a caller must test for them separately.
int32_t dbp_refusal_code(int result) {
  switch (result) {
    case DBP_TOO_LONG: return DBP_E_TOO_LONG;
    case DBP_CORRUPT: return DBP_E_CORRUPT;
    default: return 0;
  }
}

// ---- 0 ATT_SERVER -------------------------------------------------------------------------

int dbp_put_att_server_request(STRM *out, const DbpAttServerRequest &r) {
  // All bounds are tested before the Writer is made, so a refusal leaves not even the type byte on
  // the stream.
  if (!fits(r.user, DBP_USER_MAX) || !fits(r.tools_version, DBP_TOOLS_VERSION_MAX) ||
      !fits(r.company_key, DBP_COMPANY_KEY_MAX) || !fits(r.client_id, DBP_CLIENT_ID_MAX))
    return DBP_TOO_LONG;
  // Without the no-references mark, a client identification of the mark's own text would be
  // read as the mark.
  if (r.languages.size() > DBP_LANGUAGES_MAX || (!r.no_refs && std::strcmp(r.client_id, DBP_NO_REFS) == 0))
    return DBP_BAD;
  // The language codes get a pass of their own here, because finding a long one in the write loop
  // below would leave half a request on the stream.
  for (const DbpLanguage &l : r.languages)
    if (!fits(l.code, DBP_LANGUAGE_MAX)) return DBP_TOO_LONG;
  Writer w(out);
  w.u8(DBP_ATT_SERVER);
  // The fields carry no tags or lengths that identify them, so this order and these widths must
  // match dbp_get_att_server_request exactly; a change on one side alone shifts everything after
  // it.
  w.i32(r.server_number);
  w.u16(r.file_format);
  w.u16(r.format_extra);
  w.i32(r.sql_protocol);
  w.text(r.user);
  w.text(r.tools_version);
  w.text(r.company_key);
  // sizeof counts the terminating zero, so 8 bytes go out and the reader takes the mark as a
  // complete string of its own, followed by the real client identification.
  if (r.no_refs) w.bytes(DBP_NO_REFS, sizeof DBP_NO_REFS);
  w.text(r.client_id);
  w.u32(uint32_t(r.languages.size()));
  for (const DbpLanguage &l : r.languages) {
    w.text(l.code);
    w.u8(l.flag);
  }
  return w.result();
}

int dbp_get_att_server_request(STRM *in, DbpAttServerRequest *r) {
  Reader rd(in);
  r->server_number = rd.i32();
  r->file_format = rd.u16();
  r->format_extra = rd.u16();
  r->sql_protocol = rd.i32();
  rd.text(r->user, DBP_USER_MAX);
  rd.text(r->tools_version, DBP_TOOLS_VERSION_MAX);
  rd.text(r->company_key, DBP_COMPANY_KEY_MAX);
  rd.text(r->client_id, DBP_CLIENT_ID_MAX);
  // The string just read is either the mark or the identification itself. If it is the mark, a
  // second string follows and replaces it in client_id. That second string is not compared again,
  // so with no_refs set even an identification reading "NO REFS" comes through intact.
  r->no_refs = rd.ok() && std::strcmp(r->client_id, DBP_NO_REFS) == 0;
  if (r->no_refs) rd.text(r->client_id, DBP_CLIENT_ID_MAX);
  r->languages.clear();
  uint32_t n = rd.u32();
  // The ceiling is applied before the loop, so a count from the wire above 256 ends the read
  // without a single entry being stored.
  if (rd.ok() && n > DBP_LANGUAGES_MAX) rd.fail(DBP_BAD);
  for (uint32_t i = 0; i < n && rd.ok(); ++i) {
    DbpLanguage l;
    rd.text(l.code, DBP_LANGUAGE_MAX);
    l.flag = rd.u8();
    r->languages.push_back(l);
  }
  // A list cut short by a failed read is dropped, so the caller does not see some of the languages
  // as if they were all of them.
  if (!rd.ok()) r->languages.clear();
  return rd.result();
}

std::string dbp_language_lines(const std::vector<DbpLanguage> &languages) {
  std::string lines;
  for (const DbpLanguage &l : languages) {
    // strnlen stops at the array's end even if the code has no terminating zero. The flag is
    // appended as a raw character, not as a number in digits: code "en" with flag 49 gives the
    // line "en:1".
    lines.append(l.code, strnlen(l.code, sizeof l.code));
    lines += ':';
    lines += char(l.flag);
    lines += '\n';
  }
  return lines;
}

// All six fields are sent whatever the code is, 21 bytes in total, so the reader needs no branch
// on a refused attach.
int dbp_put_att_server_reply(STRM *out, const DbpAttServerReply &r) {
  Writer w(out);
  w.i32(r.max_sessions);
  w.i32(r.pid);
  w.i32(r.level_word);
  w.i32(r.sql_protocol);
  w.u8(r.idle_limit);
  w.i32(r.code);
  return w.result();
}

int dbp_get_att_server_reply(STRM *in, DbpAttServerReply *r) {
  Reader rd(in);
  r->max_sessions = rd.i32();
  r->pid = rd.i32();
  r->level_word = rd.i32();
  r->sql_protocol = rd.i32();
  r->idle_limit = rd.u8();
  r->code = rd.i32();
  return rd.result();
}

// ---- 1 DET_SERVER and the replies that are only the code ------------------------------------

int dbp_put_det_server_request(STRM *out, const DbpDetServerRequest &) {
  Writer w(out);
  w.u8(DBP_DET_SERVER);
  return w.result();
}

// The type byte was the whole request and dbp_get_request has already taken it, so the stream is
// left untouched.
int dbp_get_det_server_request(STRM *, DbpDetServerRequest *) { return DBP_OK; }

// Shared by the request types whose reply is nothing but the code: four bytes, with no bound that
// could be refused.
int dbp_put_code_reply(STRM *out, const DbpCodeReply &r) {
  Writer w(out);
  w.i32(r.code);
  return w.result();
}

int dbp_get_code_reply(STRM *in, DbpCodeReply *r) {
  Reader rd(in);
  r->code = rd.i32();
  return rd.result();
}

// ---- 2 ATT_SESSION, 3 DET_SESSION -----------------------------------------------------------

int dbp_put_att_session_request(STRM *out, const DbpAttSessionRequest &r) {
  if (!fits(r.transaction, DBP_TRANSACTION_MAX)) return DBP_TOO_LONG;
  Writer w(out);
  w.u8(DBP_ATT_SESSION);
  w.text(r.transaction);
  return w.result();
}

int dbp_get_att_session_request(STRM *in, DbpAttSessionRequest *r) {
  Reader rd(in);
  rd.text(r->transaction, DBP_TRANSACTION_MAX);
  return rd.result();
}

// The session number goes out even when the code reports a failure, which keeps the reply at a
// fixed 8 bytes.
int dbp_put_att_session_reply(STRM *out, const DbpAttSessionReply &r) {
  Writer w(out);
  w.i32(r.session);
  w.i32(r.code);
  return w.result();
}

int dbp_get_att_session_reply(STRM *in, DbpAttSessionReply *r) {
  Reader rd(in);
  r->session = rd.i32();
  r->code = rd.i32();
  return rd.result();
}

int dbp_put_det_session_request(STRM *out, const DbpDetSessionRequest &r) {
  Writer w(out);
  w.u8(DBP_DET_SESSION);
  w.i32(r.session);
  w.u8(r.mode);
  return w.result();
}

int dbp_get_det_session_request(STRM *in, DbpDetSessionRequest *r) {
  Reader rd(in);
  r->session = rd.i32();
  r->mode = rd.u8();
  return rd.result();
}

// ---- 4 EXE_TBL_CNTR -----------------------------------------------------------------------

int dbp_put_tbl_cntr_request(STRM *out, const DbpTblCntrRequest &r) {
  if (!fits(r.table, DBP_TABLE_MAX)) return DBP_TOO_LONG;
  Writer w(out);
  w.u8(DBP_EXE_TBL_CNTR);
  w.i32(r.session);
  // The table name is a zero-terminated string here, so "abc" takes 4 bytes. EXE_UPDATE sends the
  // same name as 8 raw bytes and DD_INFO_TABLE as 9, so the calls for writing a name are not
  // interchangeable between types.
  w.text(r.table);
  w.u16(r.company);
  w.i32(r.action);
  w.i32(r.argument);
  w.i32(r.sequence);
  return w.result();
}

int dbp_get_tbl_cntr_request(STRM *in, DbpTblCntrRequest *r) {
  Reader rd(in);
  r->session = rd.i32();
  rd.text(r->table, DBP_TABLE_MAX);
  r->company = rd.u16();
  r->action = rd.i32();
  r->argument = rd.i32();
  r->sequence = rd.i32();
  return rd.result();
}

namespace {

// The missing-table list that follows the code 513 of some replies.
void put_missing(Writer &w, const std::vector<DbpMissingTable> &list) {
  // There is no way to refuse from here, as the reply's first fields are already written. Callers
  // must have passed the list through dbp::missing_fits beforehand.
  w.i32(int32_t(list.size()));
  for (const DbpMissingTable &m : list) w.missing_entry(m);
}

}  // namespace

int dbp_put_tbl_cntr_reply(STRM *out, const DbpTblCntrReply &r) {
  // The list is checked only under the code that sends it. With any other code its contents are
  // ignored, and the reader at the other end gets an empty list.
  if (r.code == DBP_E_NO_DD && !dbp::missing_fits(r.missing)) return DBP_BAD;
  Writer w(out);
  w.i32(r.argument);
  w.i32(r.code);
  if (r.code == DBP_E_NO_DD) put_missing(w, r.missing);
  return w.result();
}

int dbp_get_tbl_cntr_reply(STRM *in, DbpTblCntrReply *r) {
  Reader rd(in);
  r->argument = rd.i32();
  r->code = rd.i32();
  // Cleared before the code is examined, so a record reused from an earlier exchange does not keep
  // that exchange's tables.
  r->missing.clear();
  if (rd.ok() && r->code == DBP_E_NO_DD) rd.missing_list(&r->missing);
  return rd.result();
}

// ---- 5 EXE_DB_CNTR ------------------------------------------------------------------------

bool dbp_db_cntr_has_audit(int32_t command) {
  // Only the low byte names the command; the higher bits are properties. 0x0107 masks to 7 and has
  // the audit block, 0x0102 masks to 2 and has none.
  int c = command & 0xFF;
  return c == 1 || c == 7;  // commit_trans, audit_commit_table_action
}

int dbp_put_db_cntr_request(STRM *out, const DbpDbCntrRequest &r) {
  Writer w(out);
  w.u8(DBP_EXE_DB_CNTR);
  w.i32(r.session);
  w.i32(r.command);
  // The three audit values are sent for every command. Only the reply's layout depends on the
  // command, not the request's.
  for (int32_t a : r.audit) w.i32(a);
  return w.result();
}

int dbp_get_db_cntr_request(STRM *in, DbpDbCntrRequest *r) {
  Reader rd(in);
  r->session = rd.i32();
  r->command = rd.i32();
  for (int32_t &a : r->audit) a = rd.i32();
  return rd.result();
}

// Nothing in the reply says whether an audit block follows, so both ends derive it from the
// command. An audit[0] of -1 closes the block at once, for 8 bytes in all. Otherwise come two more
// values, the notes and a zero byte: with one note for table "abc" that is 4 + 12 + 12 + 1 = 29
// bytes.
int dbp_put_db_cntr_reply(STRM *out, int32_t command, const DbpDbCntrReply &r) {
  bool audit = dbp_db_cntr_has_audit(command);
  bool notes = audit && r.audit[0] != -1;
  if (notes)
    for (const DbpAuditNote &n : r.notes) {
      if (!fits(n.table, DBP_AUDIT_NAME_MAX)) return DBP_TOO_LONG;
      if (n.table[0] == 0) return DBP_BAD;  // an empty name ends the list
    }
  Writer w(out);
  w.i32(r.code);
  if (audit) {
    w.i32(r.audit[0]);
    if (notes) {
      w.i32(r.audit[1]);
      w.i32(r.audit[2]);
      for (const DbpAuditNote &n : r.notes) {
        w.text(n.table);
        w.u16(n.company);
        w.u16(n.second);
        w.i32(n.value);
      }
      // This single zero byte is what an empty name looks like on the wire, and it is how the
      // reader finds the end of a list that has no count.
      w.u8(0);
    }
  }
  return w.result();
}

// The command must be the one the request carried. With another, the audit block would be left
// unread on the stream, or bytes that belong to something else would be taken for it.
int dbp_get_db_cntr_reply(STRM *in, int32_t command, DbpDbCntrReply *r) {
  Reader rd(in);
  r->code = rd.i32();
  // Zeroed up front because two paths skip the values: a command without audit, and a block that
  // stops at -1.
  r->audit[0] = r->audit[1] = r->audit[2] = 0;
  r->notes.clear();
  if (!dbp_db_cntr_has_audit(command)) return rd.result();
  r->audit[0] = rd.i32();
  if (rd.ok() && r->audit[0] != -1) {
    r->audit[1] = rd.i32();
    r->audit[2] = rd.i32();
    while (rd.ok()) {
      DbpAuditNote n;
      // Leaving the loop here is the normal end, reached at the empty name. The last argument goes
      // with the rule that a long audit name is cut to its field and not refused.
      if (!rd.text(n.table, DBP_AUDIT_NAME_MAX, true)) break;
      n.company = rd.u16();
      n.second = rd.u16();
      n.value = rd.i32();
      r->notes.push_back(n);
    }
  }
  // Notes gathered before a failure are discarded, so a partial list is not mistaken for the
  // transaction's full set of changes.
  if (!rd.ok()) r->notes.clear();
  return rd.result();
}

// ---- 6 EXE_SESSION, 7 EXE_SYSTEM ------------------------------------------------------------

namespace {

// The caller checks the size with u16_count before anything is written; here a longer string would
// send a truncated length followed by all its bytes.
void put_block16(Writer &w, const std::string &s) {
  w.u16(uint16_t(s.size()));
  w.bytes(s.data(), s.size());
}

// No ceiling is tested because the u16 length is its own limit: at most 65535 bytes are asked for.
void get_block16(Reader &rd, std::string *s) { rd.bytes(s, rd.u16()); }

}  // namespace

int dbp_put_exe_session_request(STRM *out, const DbpExeSessionRequest &r) {
  if (!u16_count(r.message.size())) return DBP_TOO_LONG;
  Writer w(out);
  w.u8(DBP_EXE_SESSION);
  w.i32(r.session);
  w.i32(r.code);
  put_block16(w, r.message);
  return w.result();
}

int dbp_get_exe_session_request(STRM *in, DbpExeSessionRequest *r) {
  Reader rd(in);
  r->session = rd.i32();
  r->code = rd.i32();
  get_block16(rd, &r->message);
  return rd.result();
}

int dbp_put_exe_system_request(STRM *out, const DbpExeSystemRequest &r) {
  if (!u16_count(r.message.size())) return DBP_TOO_LONG;
  Writer w(out);
  w.u8(DBP_EXE_SYSTEM);
  w.i32(r.code);
  put_block16(w, r.message);
  return w.result();
}

int dbp_get_exe_system_request(STRM *in, DbpExeSystemRequest *r) {
  Reader rd(in);
  r->code = rd.i32();
  get_block16(rd, &r->message);
  return rd.result();
}

int dbp_put_answer_reply(STRM *out, const DbpAnswerReply &r) {
  if (!u16_count(r.answer.size())) return DBP_TOO_LONG;
  Writer w(out);
  // The answer comes before the code in this reply, so the block has to be read in full before the
  // outcome is known. dbp_get_answer_reply keeps the same order.
  put_block16(w, r.answer);
  w.i32(r.code);
  return w.result();
}

int dbp_get_answer_reply(STRM *in, DbpAnswerReply *r) {
  Reader rd(in);
  get_block16(rd, &r->answer);
  r->code = rd.i32();
  return rd.result();
}

// ---- 8 DD_INFO_TABLE ----------------------------------------------------------------------

namespace {

// Words of the column-group table: 0 without groups.
size_t group_words(const std::vector<std::vector<uint16_t>> &groups) {
  // Groups {1,2} and {5} take 1 + 3 + 2 = 6 words: one for the number of groups, then a count and
  // the positions for each. No groups at all gives 0 and not 1, which tells the reader that even
  // the number of groups is absent.
  if (groups.empty()) return 0;
  size_t words = 1;
  for (const auto &g : groups) words += 1 + g.size();
  return words;
}

void put_positions(Writer &w, const std::vector<uint16_t> &list) {
  w.u16(uint16_t(list.size()));
  for (uint16_t p : list) w.u16(p);
}

void get_positions(Reader &rd, std::vector<uint16_t> *list) {
  // Positions are taken as they come; whether they lie inside the column list is not tested here.
  list->clear();
  uint16_t n = rd.u16();
  for (uint16_t i = 0; i < n && rd.ok(); ++i) list->push_back(rd.u16());
}

// The check of a definition before it is written: DBP_OK or the writer's refusal.
int check_dd(const DbpDdInfoTable &r) {
  // Every bound of the definition is tested in this one place, so dbp_put_dd_info_request can cast
  // all its counts to u16 and write without stopping halfway.
  if (!fits(r.table, DBP_TABLE_MAX)) return DBP_TOO_LONG;
  // The word total covers the groups by itself: it is larger than the number of groups and larger
  // than the size of any one of them, so once it fits in u16 those counts fit too.
  if (!u16_count(r.columns.size()) || !u16_count(r.combined.size()) || !u16_count(r.keys.size()) ||
      !u16_count(group_words(r.groups)) || !u16_count(r.referrers.size()) || !u16_count(r.references.size()))
    return DBP_BAD;
  for (const DbpDdColumn &c : r.columns) {
    if (!fits(c.name, DBP_COLUMN_MAX)) return DBP_TOO_LONG;
    // The same rule as in dbp_get_dd_info_request, but here it is met before writing, so nothing
    // has been sent when DBP_CORRUPT comes back.
    if ((c.flags & 0x200) && c.depth == 0) return DBP_CORRUPT;
  }
  for (const DbpDdCombined &c : r.combined) {
    if (!fits(c.name, DBP_COLUMN_MAX)) return DBP_TOO_LONG;
    if (!u16_count(c.children.size())) return DBP_BAD;
  }
  for (const DbpDdKey &k : r.keys)
    if (!u16_count(k.parts.size())) return DBP_BAD;
  for (const DbpDdReferrer &f : r.referrers)
    if (!fits(f.name, DBP_FULL_COLUMN_MAX)) return DBP_TOO_LONG;
  for (const DbpDdReference &f : r.references)
    if (!fits(f.from, DBP_FULL_COLUMN_MAX) || !fits(f.to, DBP_FULL_COLUMN_MAX)) return DBP_TOO_LONG;
  return DBP_OK;
}

}  // namespace

int dbp_put_dd_info_request(STRM *out, const DbpDdInfoTable &r) {
  if (int c = check_dd(r); c != DBP_OK) return c;
  Writer w(out);
  w.u8(DBP_DD_INFO_TABLE);
  w.i32(r.session);
  // The name is copied into a zeroed buffer because all 9 bytes go out raw. Sending r.table
  // directly would also send whatever stood behind its terminating zero.
  char table[DBP_TABLE_MAX + 1] = {};
  std::memcpy(table, r.table, std::strlen(r.table));
  w.bytes(table, sizeof table);
  // The counts go ahead of all the lists, with the company number in fifth place between them and
  // the reference flags last. The reader takes them in this same order before it touches any list.
  w.u16(uint16_t(r.columns.size()));
  w.u16(uint16_t(r.combined.size()));
  w.u16(uint16_t(r.keys.size()));
  w.u16(uint16_t(group_words(r.groups)));
  w.u16(r.company);
  w.u16(uint16_t(r.referrers.size()));
  w.u16(uint16_t(r.references.size()));
  w.u16(r.ref_flags);
  for (const DbpDdColumn &c : r.columns) {
    w.text(c.name);
    w.u16(c.size);
    w.u16(c.offset);
    w.u8(c.type);
    w.u16(c.flags);
    w.u8(c.depth);
    w.u8(c.digv);
    w.u8(c.diga);
  }
  for (const DbpDdCombined &c : r.combined) {
    w.text(c.name);
    put_positions(w, c.children);
  }
  for (const DbpDdKey &k : r.keys) {
    w.u8(k.number);
    w.u8(k.duplicates);
    w.u8(k.active);
    put_positions(w, k.parts);
  }
  if (!r.groups.empty()) {
    w.u16(uint16_t(r.groups.size()));
    for (const auto &g : r.groups) put_positions(w, g);
  }
  for (const DbpDdReferrer &f : r.referrers) {
    w.text(f.name);
    w.u16(f.mode);
  }
  for (const DbpDdReference &f : r.references) {
    w.text(f.from);
    w.text(f.to);
    w.u16(f.mode);
  }
  return w.result();
}

int dbp_get_dd_info_request(STRM *in, DbpDdInfoTable *r) {
  Reader rd(in);
  r->session = rd.i32();
  rd.bytes(r->table, sizeof r->table);
  // The 9 bytes arrive raw and need not contain a zero, so one is forced before strlen runs. The
  // tail is then cleared because the record's == compares the whole array, including bytes behind
  // the end of the name.
  r->table[DBP_TABLE_MAX] = 0;
  size_t len = std::strlen(r->table);
  std::memset(r->table + len, 0, sizeof r->table - len);
  // Several reads in one declaration are done from left to right, so the wire order is kept. The
  // same calls written as arguments of one function would have no such guarantee.
  uint16_t nc = rd.u16(), nm = rd.u16(), nk = rd.u16(), nw = rd.u16();
  r->company = rd.u16();
  uint16_t nr = rd.u16(), ni = rd.u16();
  r->ref_flags = rd.u16();
  r->columns.clear();
  r->combined.clear();
  r->keys.clear();
  r->groups.clear();
  r->referrers.clear();
  r->references.clear();
  for (uint16_t i = 0; i < nc && rd.ok(); ++i) {
    DbpDdColumn c;
    rd.text(c.name, DBP_COLUMN_MAX);
    c.size = rd.u16();
    c.offset = rd.u16();
    c.type = rd.u8();
    c.flags = rd.u16();
    c.depth = rd.u8();
    c.digv = rd.u8();
    c.diga = rd.u8();
    // The size of a multi-language column is divided by its depth: 0 cannot be used.
    if (rd.ok() && (c.flags & 0x200) && c.depth == 0) rd.corrupt();
    r->columns.push_back(c);
  }
  for (uint16_t i = 0; i < nm && rd.ok(); ++i) {
    DbpDdCombined c;
    rd.text(c.name, DBP_COLUMN_MAX);
    get_positions(rd, &c.children);
    r->combined.push_back(std::move(c));
  }
  for (uint16_t i = 0; i < nk && rd.ok(); ++i) {
    DbpDdKey k;
    k.number = rd.u8();
    k.duplicates = rd.u8();
    k.active = rd.u8();
    get_positions(rd, &k.parts);
    r->keys.push_back(std::move(k));
  }
  // The word count repeats what the groups themselves say, so the two are checked against each
  // other. With a count of 6, groups of 2 and 1 positions add up to 1 + 3 + 2 and pass. A running
  // total above the count stops the loop at once, and a total below it is refused after the last
  // group.
  if (nw != 0 && rd.ok()) {
    uint16_t ng = rd.u16();
    size_t words = 1;
    for (uint16_t i = 0; i < ng && rd.ok(); ++i) {
      std::vector<uint16_t> g;
      get_positions(rd, &g);
      words += 1 + g.size();
      if (words > nw) rd.fail(DBP_BAD);
      r->groups.push_back(std::move(g));
    }
    if (rd.ok() && words != nw) rd.fail(DBP_BAD);
  }
  for (uint16_t i = 0; i < nr && rd.ok(); ++i) {
    DbpDdReferrer f;
    rd.text(f.name, DBP_FULL_COLUMN_MAX);
    f.mode = rd.u16();
    r->referrers.push_back(f);
  }
  for (uint16_t i = 0; i < ni && rd.ok(); ++i) {
    DbpDdReference f;
    rd.text(f.from, DBP_FULL_COLUMN_MAX);
    rd.text(f.to, DBP_FULL_COLUMN_MAX);
    f.mode = rd.u16();
    r->references.push_back(f);
  }
  return rd.result();
}

// ---- 9 PERMISSION, 13 SEND_COMPNR, 14 AUDITCOLS: the type byte and the body ------------------------

namespace {

// Writes the type byte in front of a body whose writer knows nothing of it. The body is checked
// first, since a refusal found by put_body would come after the type byte had already gone out.
template <class Body>
int put_with_type(STRM *out, uint8_t type, const Body &body, int (*put_body)(STRM *, const Body &),
                  int (*check)(const Body &)) {
  if (int c = check(body); c != DBP_OK) return c;
  Writer w(out);
  w.u8(type);
  if (int rc = w.result(); rc != DBP_OK) return rc;
  return put_body(out, body);
}

}  // namespace

int dbp_put_permission_request(STRM *out, const DbpPermissions &r) {
  return put_with_type(out, DBP_PERMISSION, r, dbp_put_permission_body, dbp::check_permission_body);
}
// Reading needs no counterpart of put_with_type: the type byte is consumed before the dispatch,
// and what remains is exactly the body.
int dbp_get_permission_request(STRM *in, DbpPermissions *r) { return dbp_get_permission_body(in, r); }

int dbp_put_send_compnr_request(STRM *out, const DbpCompnrMap &r) {
  return put_with_type(out, DBP_SEND_COMPNR, r, dbp_put_compnr_body, dbp::check_compnr_body);
}
int dbp_get_send_compnr_request(STRM *in, DbpCompnrMap *r) { return dbp_get_compnr_body(in, r); }

int dbp_put_auditcols_request(STRM *out, const DbpAuditCols &r) {
  return put_with_type(out, DBP_AUDITCOLS, r, dbp_put_auditcols_body, dbp::check_auditcols_body);
}
int dbp_get_auditcols_request(STRM *in, DbpAuditCols *r) { return dbp_get_auditcols_body(in, r); }

// ---- 10 SQL_MESSAGE -----------------------------------------------------------------------

namespace {

// Request and reply differ only in the type byte, so one function serves both directions. The size
// is held to 64 MiB, which also keeps the cast to u32 exact.
int put_sql(STRM *out, const DbpSqlMessage &r, bool with_type) {
  if (r.packets.size() > DBP_SQL_MESSAGE_MAX) return DBP_TOO_LONG;
  Writer w(out);
  if (with_type) w.u8(DBP_SQL_MESSAGE);
  w.u32(uint32_t(r.packets.size()));
  w.bytes(r.packets.data(), r.packets.size());
  return w.result();
}

int get_sql(STRM *in, DbpSqlMessage *r) {
  Reader rd(in);
  uint32_t n = rd.u32();
  if (rd.ok() && n > DBP_SQL_MESSAGE_MAX) rd.fail(DBP_BAD);
  // After a failed read or a refused length, 0 is passed instead of n, so a number that was not
  // accepted is never used as a size.
  rd.bytes(&r->packets, rd.ok() ? n : 0);
  return rd.result();
}

}  // namespace

int dbp_put_sql_message_request(STRM *out, const DbpSqlMessage &r) { return put_sql(out, r, true); }
int dbp_get_sql_message_request(STRM *in, DbpSqlMessage *r) { return get_sql(in, r); }
int dbp_put_sql_message_reply(STRM *out, const DbpSqlMessage &r) { return put_sql(out, r, false); }
int dbp_get_sql_message_reply(STRM *in, DbpSqlMessage *r) { return get_sql(in, r); }

// ---- 11 EXE_UPDATE ------------------------------------------------------------------------

int dbp_put_exe_update_request(STRM *out, const DbpExeUpdateRequest &r) {
  // All entries are checked before the first is written, since an image refused halfway would
  // leave the stream inside a message.
  if (!u16_count(r.entries.size())) return DBP_BAD;
  for (const DbpUpdateEntry &e : r.entries) {
    if (!fits(e.table, DBP_TABLE_MAX)) return DBP_TOO_LONG;
    if (e.actions.byte_count() > DBP_IMAGE_MAX) return DBP_TOO_LONG;
    // On the wire a byte count of 0 ends the image and no row count follows. Rows without bytes
    // would therefore arrive as an empty store, and are refused instead.
    if (e.actions.byte_count() == 0 && e.actions.rows != 0) return DBP_BAD;
  }
  Writer w(out);
  w.u8(DBP_EXE_UPDATE);
  w.i32(r.session);
  w.u16(uint16_t(r.entries.size()));
  for (const DbpUpdateEntry &e : r.entries) {
    w.name8(e.table);
    w.u16(e.company);
    w.store_image(e.actions);
  }
  return w.result();
}

int dbp_get_exe_update_request(STRM *in, DbpExeUpdateRequest *r) {
  Reader rd(in);
  r->session = rd.i32();
  r->entries.clear();
  uint16_t n = rd.u16();
  for (uint16_t i = 0; i < n && rd.ok(); ++i) {
    DbpUpdateEntry e;
    rd.name8(e.table);
    e.company = rd.u16();
    rd.store_image(&e.actions);
    // The entry is stored even if reading it failed; the clear after the loop removes it together
    // with the others, so the caller gets the whole request or no entries.
    r->entries.push_back(std::move(e));
  }
  if (!rd.ok()) r->entries.clear();
  return rd.result();
}

int dbp_put_exe_update_reply(STRM *out, const DbpExeUpdateReply &r) {
  // Each optional part is checked only under the code that sends it. Leftover table or text fields
  // in a record with another code do not cause a refusal.
  if (r.code == DBP_E_NO_DD && !dbp::missing_fits(r.missing)) return DBP_BAD;
  if (r.code == DBP_E_BUFUPD && (!fits(r.table, DBP_TABLE_MAX) || r.extra.size() > DBP_ERROR_TEXT_MAX))
    return DBP_TOO_LONG;
  Writer w(out);
  w.i32(r.code);
  if (r.code == DBP_E_NO_DD) put_missing(w, r.missing);
  if (r.code == DBP_E_BUFUPD) {
    w.i32(r.error);
    w.name8(r.table);
    w.u16(r.company);
    w.u32(uint32_t(r.extra.size()));
    w.bytes(r.extra.data(), r.extra.size());
  }
  return w.result();
}

int dbp_get_exe_update_reply(STRM *in, DbpExeUpdateReply *r) {
  Reader rd(in);
  r->code = rd.i32();
  // Every field behind the code is reset before the early return, so neither a failed read nor a
  // reply with another code shows values from a previous exchange.
  r->missing.clear();
  r->error = 0;
  std::memset(r->table, 0, sizeof r->table);
  r->company = 0;
  r->extra.clear();
  if (!rd.ok()) return rd.result();
  if (r->code == DBP_E_NO_DD) rd.missing_list(&r->missing);
  if (r->code == DBP_E_BUFUPD) {
    r->error = rd.i32();
    rd.name8(r->table);
    r->company = rd.u16();
    uint32_t n = rd.u32();
    // The length is a u32 on the wire although the text may hold only 65535 bytes, so the limit
    // has to be tested here; the field's width does not enforce it.
    if (rd.ok() && n > DBP_ERROR_TEXT_MAX) rd.fail(DBP_BAD);
    rd.bytes(&r->extra, rd.ok() ? n : 0);
  }
  return rd.result();
}

// ---- 12 EXE_ROW_CNTR ----------------------------------------------------------------------

int dbp_put_row_cntr_request(STRM *out, const DbpRowCntrRequest &r) {
  if (!fits(r.table, DBP_TABLE_MAX) || !u16_count(r.key.size())) return DBP_TOO_LONG;
  Writer w(out);
  w.u8(DBP_EXE_ROW_CNTR);
  w.i32(r.session);
  w.text(r.table);
  w.u16(r.company);
  w.i32(r.read_mode);
  w.u16(uint16_t(r.key.size()));
  w.bytes(r.key.data(), r.key.size());
  return w.result();
}

int dbp_get_row_cntr_request(STRM *in, DbpRowCntrRequest *r) {
  Reader rd(in);
  r->session = rd.i32();
  rd.text(r->table, DBP_TABLE_MAX);
  r->company = rd.u16();
  r->read_mode = rd.i32();
  rd.bytes(&r->key, rd.u16());
  return rd.result();
}

// A failed read sends no row, whatever the record holds.
int dbp_put_row_cntr_reply(STRM *out, const DbpRowCntrReply &r) {
  bool row = r.code == 0;
  if (row && !u16_count(r.row.size())) return DBP_TOO_LONG;
  if (r.code == DBP_E_NO_DD && !dbp::missing_fits(r.missing)) return DBP_BAD;
  Writer w(out);
  // The length is always present, 0 for a failed read, so the code can be found without knowing
  // the outcome first.
  w.u16(row ? uint16_t(r.row.size()) : 0);
  if (row) w.bytes(r.row.data(), r.row.size());
  w.i32(r.code);
  if (r.code == DBP_E_NO_DD) put_missing(w, r.missing);
  return w.result();
}

int dbp_get_row_cntr_reply(STRM *in, DbpRowCntrReply *r) {
  Reader rd(in);
  // The row stands before the code and must be consumed first, even in a reply that turns out to
  // report an error.
  rd.bytes(&r->row, rd.u16());
  r->code = rd.i32();
  r->missing.clear();
  if (rd.ok() && r->code == DBP_E_NO_DD) rd.missing_list(&r->missing);
  return rd.result();
}

// ---- 15 ALTER_TABLE -----------------------------------------------------------------------

int dbp_put_alter_table_request(STRM *out, const DbpAlterTableRequest &r) {
  if (!fits(r.table, DBP_TABLE_MAX) || r.default_row.size() > DBP_ROW_MAX) return DBP_TOO_LONG;
  Writer w(out);
  w.u8(DBP_ALTER_TABLE);
  w.text(r.table);
  // The company number is four bytes wide in this request, where the other table requests use two.
  w.i32(r.company);
  w.i32(r.mode);
  w.i32(r.session);
  w.u32(uint32_t(r.default_row.size()));
  w.bytes(r.default_row.data(), r.default_row.size());
  return w.result();
}

int dbp_get_alter_table_request(STRM *in, DbpAlterTableRequest *r) {
  Reader rd(in);
  rd.text(r->table, DBP_TABLE_MAX);
  r->company = rd.i32();
  r->mode = rd.i32();
  r->session = rd.i32();
  uint32_t n = rd.u32();
  if (rd.ok() && n > DBP_ROW_MAX) rd.fail(DBP_BAD);
  rd.bytes(&r->default_row, rd.ok() ? n : 0);
  return rd.result();
}

int dbp_put_alter_table_reply(STRM *out, const DbpAlterTableReply &r) {
  // The reply has room for exactly two entries, so a longer list is refused before anything is
  // written.
  if (r.missing.size() > 2) return DBP_BAD;
  Writer w(out);
  w.i32(r.code);
  w.i32(int32_t(r.missing.size()));
  // Both slots are always written. With one missing table the count says 1, the first slot holds
  // it and the second is a zeroed entry, which keeps the pair at 2 × 10 bytes.
  for (size_t i = 0; i < 2; ++i) w.missing_entry(i < r.missing.size() ? r.missing[i] : DbpMissingTable{});
  w.i32(r.result);
  return w.result();
}

int dbp_get_alter_table_reply(STRM *in, DbpAlterTableReply *r) {
  Reader rd(in);
  r->code = rd.i32();
  int32_t n = rd.i32();
  if (rd.ok() && (n < 0 || n > 2)) rd.fail(DBP_BAD);
  r->missing.clear();
  // Both slots are read whatever the count says, and only the first n are kept. Stopping at n
  // would make the result below come out of an unused slot.
  for (int32_t i = 0; i < 2; ++i) {
    DbpMissingTable m;
    rd.name8(m.name);
    m.company = rd.u16();
    if (i < n) r->missing.push_back(m);
  }
  r->result = rd.i32();
  if (!rd.ok()) r->missing.clear();
  return rd.result();
}

// ---- 17 SQL_MESSAGE, view form --------------------------------------------------------------

int dbp_put_view_request(STRM *out, const DbpViewRequest &r) {
  // The view functions differ from the other writers: the body is produced only after the header
  // has been written, so DBP_BAD can come back with part of the message already on the stream.
  Writer w(out);
  w.u8(DBP_VIEW_MESSAGE);
  w.i32(r.view_id);
  w.i32(r.session);
  if (int rc = w.result(); rc != DBP_OK || !r.body) return rc;
  return r.body(out, r.context) == 0 ? DBP_OK : DBP_BAD;
}

// The caller must set body and context before the call, since they are used here and not filled
// in. Without a body the read stops after the two numbers, and anything behind them stays on the
// stream.
int dbp_get_view_request(STRM *in, DbpViewRequest *r) {
  Reader rd(in);
  r->view_id = rd.i32();
  r->session = rd.i32();
  if (!rd.ok() || !r->body) return rd.result();
  return r->body(in, r->context) == 0 ? DBP_OK : DBP_BAD;
}

int dbp_put_view_reply(STRM *out, const DbpViewReply &r) {
  Writer w(out);
  w.i32(r.view_id);
  if (int rc = w.result(); rc != DBP_OK || !r.body) return rc;
  return r.body(out, r.context) == 0 ? DBP_OK : DBP_BAD;
}

int dbp_get_view_reply(STRM *in, DbpViewReply *r) {
  Reader rd(in);
  r->view_id = rd.i32();
  if (!rd.ok() || !r->body) return rd.result();
  // The body reads straight from the stream, and any non-zero return becomes DBP_BAD because the
  // end of an unfinished token stream cannot be located.
  return r->body(in, r->context) == 0 ? DBP_OK : DBP_BAD;
}

// ---- The message table --------------------------------------------------------------------------

namespace {

// The reply functions as the table calls them: a form that depends on the command sent takes
// the command of the database-command request.
template <class Reply>
int put_reply_of(int (*put)(STRM *, const Reply &), STRM *out, const DbpRequest &, const Reply &r) {
  return put(out, r);
}
// The compiler picks between the overloads by the type of the function passed in, so a table row
// uses the same expression for both kinds of reply. This one is why the put_reply and get_reply of
// a row need the request that was sent.
template <class Reply>
int put_reply_of(int (*put)(STRM *, int32_t, const Reply &), STRM *out, const DbpRequest &q, const Reply &r) {
  return put(out, q.db_cntr.command, r);
}
template <class Reply>
int get_reply_of(int (*get)(STRM *, Reply *), STRM *in, const DbpRequest &, Reply *r) {
  return get(in, r);
}
template <class Reply>
int get_reply_of(int (*get)(STRM *, int32_t, Reply *), STRM *in, const DbpRequest &q, Reply *r) {
  return get(in, q.db_cntr.command, r);
}

// Where a reply form keeps its code.
#define DBP_CODE_CODE(record) (record).code
// Forms without a code read as 0, the same value as success, so a 0 from reply_code says nothing
// about the outcome of those types.
#define DBP_CODE_NO_CODE(record) 0
#define DBP_SET_CODE_CODE(record, c) (record).code = (c)
// The value is dropped on purpose, so set_reply_code can be called for every type without a null
// test.
#define DBP_SET_CODE_NO_CODE(record, c) (void)(c)
#define DBP_REPLY_FORM(member, Record, code, form)                                                   \
  [[maybe_unused]] int32_t code_of_##member(const DbpReply &p) { return DBP_CODE_##code(p.member); } \
  [[maybe_unused]] void set_code_of_##member(DbpReply *p, int32_t c) { DBP_SET_CODE_##code(p->member, c); }
#include "proto/dbp_messages.inc"
#undef DBP_CODE_CODE
#undef DBP_CODE_NO_CODE
#undef DBP_SET_CODE_CODE
#undef DBP_SET_CODE_NO_CODE

using MissingList = std::vector<DbpMissingTable>;
// Only a reply record with a member named missing can be marked this way; for any other the row
// does not compile. The pointer leads into the reply itself and is valid only as long as that
// reply is.
#define DBP_RESEND_RESEND(reply) [](DbpReply *p) -> MissingList * { return &p->reply.missing; }
#define DBP_RESEND_ONCE(reply) [](DbpReply *) -> MissingList * { return nullptr; }

// Each row wraps the typed functions of one request in lambdas without captures, which convert to
// the plain function pointers of DbpMessage. The lambda picks the member of the request or reply
// block, so callers of the table handle only the two blocks. The clear function assigns fresh
// values to just the two members its type uses.
const DbpMessage kMessages[] = {
#define DBP_MESSAGE(type, NAME, text, request, Request, reply, resend, read, exec, write)      \
  {DBP_##NAME,                                                                                 \
   text,                                                                                       \
   [](STRM *out, const DbpRequest &q) { return dbp_put_##request##_request(out, q.request); }, \
   [](STRM *in, DbpRequest *q) { return dbp_get_##request##_request(in, &q->request); },       \
   [](STRM *out, const DbpRequest &q, const DbpReply &p) {                                     \
     return put_reply_of(dbp_put_##reply##_reply, out, q, p.reply);                            \
   },                                                                                          \
   [](STRM *in, const DbpRequest &q, DbpReply *p) {                                            \
     return get_reply_of(dbp_get_##reply##_reply, in, q, &p->reply);                           \
   },                                                                                          \
   code_of_##reply,                                                                            \
   set_code_of_##reply,                                                                        \
   DBP_RESEND_##resend(reply),                                                                 \
   [](DbpRequest *q, DbpReply *p) {                                                            \
     if (q) q->request = Request{};                                                            \
     if (p) p->reply = {};                                                                     \
   }},
#include "proto/dbp_messages.inc"
};

#undef DBP_RESEND_RESEND
#undef DBP_RESEND_ONCE

// A type number outside 0 to 17, or the unused 16, stops the build here instead of giving a row
// that the lookup would mishandle.
#define DBP_MESSAGE(type, NAME, text, request, Request, reply, resend, read, exec, write) \
  static_assert(type >= 0 && type < DBP_TYPE_LIMIT && type != 16, text " outside the types");
#include "proto/dbp_messages.inc"

}  // namespace

const DbpMessage *dbp_message(int type) {
  // The rows stand in the order of their types up to the gap at 16.
  if (type >= 0 && type < int(sizeof kMessages / sizeof kMessages[0]) && kMessages[type].type == type)
    return &kMessages[type];
  // Type 17 is found here: with no row for 16 it stands one place before its own number. A lookup
  // of 16 also gets this far, matches nothing and ends in null.
  for (const DbpMessage &m : kMessages)
    if (m.type == type) return &m;
  return nullptr;
}

// The result is never null, so it can go straight into a message even for a type byte that is not
// known.
const char *dbp_type_name(int type) {
  const DbpMessage *m = dbp_message(type);
  return m ? m->name : "???";
}

int dbp_put_request(STRM *out, const DbpRequest &request) {
  const DbpMessage *m = dbp_message(request.type);
  return m ? m->put_request(out, request) : DBP_BAD;
}

int dbp_get_request(STRM *in, DbpRequest *request) {
  // This Reader takes only the type byte; the function from the table opens another one on the
  // same stream for the fields. That works only as long as a Reader takes no more bytes than it is
  // asked for.
  Reader rd(in);
  uint8_t type = rd.u8();
  if (!rd.ok()) return rd.result();
  const DbpMessage *m = dbp_message(type);
  // request->type is set only after the lookup succeeds, so an unknown byte leaves the request
  // block unchanged. The length of such a message is unknown, and reading cannot resume behind it.
  if (!m) return DBP_BAD;
  request->type = type;
  return m->get_request(in, request);
}

int dbp_put_reply(STRM *out, const DbpRequest &request, const DbpReply &reply) {
  const DbpMessage *m = dbp_message(request.type);
  return m ? m->put_reply(out, request, reply) : DBP_BAD;
}

// The reply has no type byte, so request.type alone decides how its bytes are read. It must be the
// request this reply answers, unchanged since it was sent.
int dbp_get_reply(STRM *in, const DbpRequest &request, DbpReply *reply) {
  const DbpMessage *m = dbp_message(request.type);
  return m ? m->get_reply(in, request, reply) : DBP_BAD;
}
