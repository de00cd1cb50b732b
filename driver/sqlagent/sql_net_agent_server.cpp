#include "driver/sqlagent/sql_net_agent_server.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/al_log.h"
#include "driver/dbms.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/sqlagent/sql_missing_dds.h"
#include "driver/sqlagent/sql_net_agent_statement.h"
#include "driver/sqlagent/sql_net_work_row_set.h"
#include "driver/sqlagent/sql_text_table.h"
#include "driver/sqlagent/sqlagent.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_vs_buffer.h"

namespace {

const char kSource[] = "SQLNetAgentServer";

// The deepest nesting of array values in a BindParams packet.
constexpr int kMaxValueDepth = 8;

enum : int32_t { PREPARED = 0, ATTACHED = 1, BIND_FAILED = 2, EXECUTED = 3 };

// Rows a query fetched ahead once its reply had gone out: each row's tokens whole (no column
// refers to the row before it, so the rows can be given in any portions), where each row ends,
// the first not given yet, and what came after the last: the end of the rows, or the failure of
// the fetch that followed them.
struct AheadRows {
  explicit AheadRows(int32_t columns) : rows(columns) {}
  SQLNetWorkRowSet rows;
  std::vector<int32_t> ends;
  size_t next = 0;
  bool end = false;
  std::exception_ptr failure;
  size_t Left() const { return ends.size() - next; }
  int32_t Start(size_t row) const { return row == 0 ? 0 : ends[row - 1]; }
};

struct ServerStmt {
  int32_t state = PREPARED;
  bool is_query = true;
  int32_t session = 0;  // of the last Attach; 0 before
  std::unique_ptr<SQLNetAgentStatement> statement;
  std::unique_ptr<SQLNetWorkRowSet> row_set;
  std::vector<SQLValueStore *> columns;  // the tree's value stores of the result's columns
  std::unique_ptr<AheadRows> ahead;      // rows fetched ahead of the shell's next Fetch
};

// The most rows fetched ahead of a Fetch (the most the shell asks of a block that grows).
constexpr int32_t kMaxAheadRows = 1000;
// The query whose Fetch of the last request filled its block, and how many rows to fetch ahead
// for it once the reply has gone out (0: none).
int32_t ahead_id = 0, ahead_count = 0;

// A bad packet: it ends the request.
class ProtocolViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::map<int32_t, std::unique_ptr<ServerStmt>> &Statements() {
  static auto *table = new std::map<int32_t, std::unique_ptr<ServerStmt>>;
  return *table;
}

// The answer to a failed allocation, made in advance: its DiagRec needs no new exception.
const SQLException &OutOfMemory() {
  static const auto *e = new SQLException("QP501", 501, "Out of memory");
  return *e;
}

SQLTokenString &Pending() {
  static auto *pending = new SQLTokenString;
  return *pending;
}

ServerStmt *Find(int32_t id) {
  auto it = Statements().find(id);
  return it == Statements().end() ? nullptr : it->second.get();
}

std::string PacketName(int32_t type) {
  const char *name = SQLNWTTokenName(type);
  return name ? name : "packet type " + std::to_string(type);
}

// The arguments of one packet, read within it: a read that fails is a protocol violation naming
// the packet.
class PacketReader {
 public:
  PacketReader(SQLTokenString &packet, int32_t type) : packet_(packet), type_(type) {}
  int32_t Bs4() {
    return Checked([&] { return packet_.ReadBs4(); });
  }
  int16_t Bs2() {
    return Checked([&] { return packet_.ReadBs2(); });
  }
  int64_t Bs8() {
    return Checked([&] { return packet_.ReadBs8(); });
  }
  double Double() {
    return Checked([&] { return packet_.ReadDouble(); });
  }
  int32_t Token() {
    return Checked([&] { return packet_.ReadToken(); });
  }
  uint16_t Memory(const char **bytes) {
    return Checked([&] { return packet_.ReadMemory(bytes); });
  }
  [[noreturn]] void Fail(const std::string &what) const {
    throw ProtocolViolation(PacketName(type_) + ": " + what);
  }
  SQLTokenString &Packet() { return packet_; }

 private:
  template <typename F>
  auto Checked(F read) -> decltype(read()) {
    try {
      return read();
    } catch (const SQLException &e) {
      Fail(e.Message());
    }
  }
  SQLTokenString &packet_;
  int32_t type_;
};

// ---- Replies ------------------------------------------------------------------------------------

// A reply packet: its bs4 length, then the packet.
void AppendPacket(SQLTokenString &reply, const SQLTokenString &packet) {
  reply.AppendBs4(packet.Length());
  reply.Append(packet);
}

void AppendEndOfSet(SQLTokenString &reply, int32_t id) {
  SQLTokenString p;
  p.AppendToken(SQLNWTEndOfSet);
  p.AppendBs4(id);
  AppendPacket(reply, p);
}

void AppendRowsProcessed(SQLTokenString &reply, int32_t id, int32_t n) {
  SQLTokenString p;
  p.AppendToken(SQLNWTNrRowsProcessed);
  p.AppendBs4(id);
  p.AppendBs4(n);
  AppendPacket(reply, p);
}

// The DiagRec of a statement's failure; written whole or not at all.
void HandleStmtError(int32_t id, const SQLException &e, SQLTokenString &reply) {
  try {
    SQLTokenString p;
    p.AppendToken(SQLNWTDiagRec);
    p.AppendBs4(id);
    ServerStmt *s = Find(id);
    int32_t state = SQLNWTStmtNotCreated;
    if (s) {
      switch (s->state) {
        case PREPARED: state = SQLNWTStmtPrepared; break;
        case ATTACHED: state = SQLNWTStmtAttached; break;
        default: state = SQLNWTStmtExecuted; break;
      }
    }
    p.AppendToken(state);
    char sqlstate[5] = {' ', ' ', ' ', ' ', ' '};
    std::memcpy(sqlstate, e.SqlState(), std::min<size_t>(5, std::strlen(e.SqlState())));
    p.AppendMemory(sqlstate, 5);
    p.AppendBs4(e.Native());
    const SQLString &text = e.Message();
    p.AppendMemory(text.data(), std::min(text.size(), SQL_NWT_MEMORY_MAX - 8));
    AppendPacket(reply, p);
  } catch (const std::bad_alloc &) {
    Log_mesg(kSource, __LINE__, "Memory", 0, "HandleStmtError: out of memory writing the DiagRec of statement %d",
             int(id));
  } catch (...) {
    Log_mesg(kSource, __LINE__, "SQL", 0, "HandleStmtError: the DiagRec of statement %d could not be written",
             int(id));
  }
}

// ---- Statement packets --------------------------------------------------------------------------

void ReadValue(PacketReader &in, SQLValueStore &v, int depth) {
  const char *bytes = nullptr;
  int32_t token = in.Token();
  switch (token) {
    case SQLNWTNull: v.SetNull(); return;
    case SQLNWTTypeString: {
      uint16_t n = in.Memory(&bytes);
      v.SetString(bytes, n);
      return;
    }
    case SQLNWTTypeInteger: v.SetInteger(in.Bs4()); return;
    case SQLNWTTypeReal: v.SetReal(in.Double()); return;
    case SQLNWTTypeDate: v.SetDate(in.Bs4()); return;
    case SQLNWTTypeTimeStamp: v.SetTimestamp(in.Bs8()); return;
    case SQLNWTTypeIntervalDays: v.SetIntervalDays(in.Bs4()); return;
    case SQLNWTTypeIntervalSeconds: v.SetIntervalSeconds(in.Bs8()); return;
    case SQLNWTTypeRaw: {
      uint16_t n = in.Memory(&bytes);
      v.SetRaw(bytes, n);
      return;
    }
    case SQLNWTArrayHeader: {
      if (depth >= kMaxValueDepth) in.Fail("arrays nested too deep");
      int16_t n = in.Bs2();
      if (n < 0) in.Fail("negative array size " + std::to_string(n));
      v.SetArray(uint32_t(n));
      for (int16_t i = 0; i < n; ++i) ReadValue(in, v.Element(uint32_t(i)), depth + 1);
      return;
    }
    default: in.Fail("Unexpected parameter type " + std::to_string(token));
  }
}

using BindValues = std::vector<std::pair<int32_t, SQLValueStore>>;

// The values of a BindParams packet, all read before any is bound: a bad packet binds nothing.
BindValues ReadBindValues(PacketReader &in) {
  int32_t n = in.Bs4();
  if (n < 0) in.Fail("negative parameter count " + std::to_string(n));
  BindValues values;
  for (int32_t i = 0; i < n; ++i) {
    int32_t id = in.Bs4();
    SQLValueStore v;
    ReadValue(in, v, 0);
    values.emplace_back(id, std::move(v));
  }
  return values;
}

// Every value bound, or the statement in the bind-failed state.
void BindParams(const BindValues &values, ServerStmt &s) {
  for (const auto &[id, v] : values) {
    try {
      s.statement->BindParam(id, v);
    } catch (...) {
      s.state = BIND_FAILED;
      throw;
    }
  }
  s.state = ATTACHED;
}

// Prepare: a new statement under the id (one before under it is freed).
void Prepare(PacketReader &in, int32_t id) {
  int32_t options = in.Bs4();
  SQLTokenString &tokens = in.Packet();
  int32_t first = tokens.AtEnd() || tokens.PeekTokenType() != SQLNWTtoken ? 0 : tokens.PeekToken();
  auto s = std::make_unique<ServerStmt>();
  s->is_query = first != SQLNWTETDelete && first != SQLNWTETUpdate;
  Statements().erase(id);
  s->statement = std::make_unique<SQLNetAgentStatement>(options, tokens);
  s->statement->Optimize();
  s->statement->Prepare();
  if (s->is_query) {
    SQLExecTree &tree = s->statement->Tree();
    int32_t c = tree.GetNumCols();
    for (int32_t i = 0; i < c; ++i) s->columns.push_back(tree.GetValueStoreAddr(i));
    s->row_set = std::make_unique<SQLNetWorkRowSet>(c);
  }
  Statements()[id] = std::move(s);
}

// A ResultSet packet of `count` rows whose tokens are bytes [from, to) of `rows`, written into the
// reply as AppendPacket writes it: the length (a token and two words before the rows), then the
// packet.
void AppendResultSet(SQLTokenString &reply, int32_t id, int32_t count, const SQLTokenString &rows, int32_t from,
                     int32_t to) {
  reply.AppendBs4(3 + 5 + 5 + (to - from));
  reply.AppendToken(SQLNWTResultSet);
  reply.AppendBs4(id);
  reply.AppendBs4(count);
  uint8_t *at = reply.Extend(size_t(to - from));
  if (to > from) std::memcpy(at, rows.GetBuffer() + from, size_t(to - from));
}

// Up to n of the rows fetched ahead: into a ResultSet of the reply (Fetch), or passed over
// (SkipRows). The count taken. What came after them is answered as a call that fetched them
// itself would: a call that wants rows beyond them meets their end (*end) or their failure
// (thrown, and like a failed fetch it gives none of the rows it took); a call they satisfy
// leaves their end or failure for the next.
int32_t TakeAhead(ServerStmt &s, int32_t id, int32_t n, SQLTokenString *reply, bool *end) {
  AheadRows &a = *s.ahead;
  const size_t k = std::min(size_t(n), a.Left());
  const bool beyond = size_t(n) > k;
  *end = false;
  if (beyond && a.failure) {
    const std::exception_ptr failure = a.failure;
    s.ahead.reset();
    std::rethrow_exception(failure);
  }
  if (k > 0 && reply) AppendResultSet(*reply, id, int32_t(k), a.rows.Rows(), a.Start(a.next), a.ends[a.next + k - 1]);
  a.next += k;
  if (beyond) *end = a.end;
  if (beyond || (a.Left() == 0 && !a.end && !a.failure)) s.ahead.reset();
  return int32_t(k);
}

// A block of more than one row filled (by rows fetched ahead or not, none of them left): the
// rows of the next one are fetched once the reply has gone out (a program that asks one row at
// a time gets no row read before it asks).
void FetchAheadOnceReplied(int32_t id, int32_t asked) {
  if (asked < 2) return;
  ahead_id = id;
  ahead_count = int32_t(std::min<int64_t>(2 * int64_t(asked), std::max(asked, kMaxAheadRows)));
}

void Fetch(ServerStmt &s, int32_t id, int32_t n, SQLTokenString &reply) {
  if (n <= 0) return;
  const int32_t asked = n;
  if (s.ahead) {
    bool end = false;
    n -= TakeAhead(s, id, n, &reply, &end);
    if (end) {
      AppendEndOfSet(reply, id);
      return;
    }
    if (n == 0) {
      if (!s.ahead) FetchAheadOnceReplied(id, asked);
      return;
    }
  }
  SQLNetWorkRowSet &rows = *s.row_set;
  rows.Reset();
  int32_t i = 0;
  bool end = false;
  SQLExecTree &tree = s.statement->Tree();
  while (i < n && !end) {
    if (tree.Fetch()) {
      rows.AddRow(s.columns.data());
      ++i;
    } else {
      end = true;
    }
  }
  if (i > 0) AppendResultSet(reply, id, i, rows.Rows(), 0, rows.Rows().Length());
  if (end) {
    AppendEndOfSet(reply, id);
    return;
  }
  FetchAheadOnceReplied(id, asked);
}

// After a reply: the rows of the query whose Fetch filled its block, as many as its next Fetch is
// likely to ask, fetched while the shell reads the rows it got (the tree's failure kept for the
// Fetch that reaches it).
void FetchAhead() {
  const int32_t id = ahead_id, count = ahead_count;
  ahead_id = ahead_count = 0;
  ServerStmt *s = id ? Find(id) : nullptr;
  if (!s || s->state != EXECUTED || !s->is_query || s->ahead || count <= 0) return;
  DbsSqlStatementScope published(id);
  try {
    auto a = std::make_unique<AheadRows>(int32_t(s->columns.size()));
    SQLExecTree &tree = s->statement->Tree();
    try {
      while (int32_t(a->ends.size()) < count) {
        if (!tree.Fetch()) {
          a->end = true;
          break;
        }
        a->rows.AddWholeRow(s->columns.data());
        a->ends.push_back(a->rows.Rows().Length());
      }
    } catch (...) {
      a->failure = std::current_exception();
    }
    s->ahead = std::move(a);
  } catch (const std::bad_alloc &) {
    // Nothing fetched ahead: the next Fetch fetches its rows itself.
  }
}

// A change on a read-only transaction is refused before the DBMS sees it; one without a live
// session is 505.
void CheckChange(const ServerStmt &s) {
  dbs_session *session = dbs_find_session(s.session);
  if (!session) throw SQLExVDBError(DBS_E_NO_SERVER);
  if (session->status & DBS_TRANS_READ_ONLY) throw SQLExVDBError(DBS_E_READ_ONLY);
}

void StatementPacket(PacketReader &in, int32_t id, int32_t type, SQLTokenString &reply) {
  ServerStmt *s = Find(id);
  switch (type) {
    case SQLNWTPacketPrepare: Prepare(in, id); return;
    case SQLNWTPacketAttach: {
      int32_t session = in.Bs4();
      if (!s || s->state != PREPARED) return;
      s->statement->Tree().Attach(session);
      s->session = session;
      s->state = ATTACHED;
      return;
    }
    case SQLNWTPacketBindParams: {
      BindValues values = ReadBindValues(in);
      if (s && (s->state == ATTACHED || s->state == BIND_FAILED)) BindParams(values, *s);
      return;
    }
    case SQLNWTPacketSetTimeOut: {
      int32_t seconds = in.Bs4();
      if (!s || s->state != ATTACHED) return;
      time_t now = seconds != 0 ? time(nullptr) : time_t(-1);
      s->statement->Tree().SetTimeOut(now == time_t(-1) ? 0 : int64_t(now) + seconds);
      return;
    }
    case SQLNWTPacketSetMaxRows: {
      int32_t n = in.Bs4();
      if (s) s->statement->Tree().SetMaxRows(n);
      return;
    }
    case SQLNWTPacketExec: {
      if (!s || s->state != ATTACHED) return;
      s->ahead.reset();
      s->statement->RequireValues();
      if (!s->is_query) CheckChange(*s);
      int32_t n = s->statement->Tree().Exec();
      if (s->is_query) {
        s->state = EXECUTED;
      } else {
        AppendRowsProcessed(reply, id, n);
      }
      return;
    }
    case SQLNWTPacketFetch: {
      int32_t n = in.Bs4();
      if (s && s->state == EXECUTED && s->is_query) Fetch(*s, id, n, reply);
      return;
    }
    case SQLNWTPacketBreak:
      if (s && s->state == EXECUTED) {
        s->ahead.reset();
        s->statement->Tree().Break();
        s->state = ATTACHED;
      }
      return;
    case SQLNWTPacketClose:
      if (s) s->ahead.reset();
      if (s && s->state == ATTACHED) {
        s->statement->Tree().Close();
        s->state = PREPARED;
      }
      return;
    case SQLNWTPacketDestroy: Statements().erase(id); return;
    case SQLNWTPacketSkipRows: {
      int32_t n = in.Bs4();
      if (!s || s->state != EXECUTED) return;
      int32_t skipped = 0;
      if (s->ahead && n > 0) {
        bool end = false;
        skipped = TakeAhead(*s, id, n, nullptr, &end);
        if (end || skipped == n) {
          AppendRowsProcessed(reply, id, skipped);
          return;
        }
      }
      AppendRowsProcessed(reply, id, skipped + s->statement->Tree().SkipRows(n - skipped));
      return;
    }
    default: in.Fail("Unknown packet type " + std::to_string(type));
  }
}

// ---- The packet loop ----------------------------------------------------------------------------

// Whether the loop ended early on missing definitions (the rest of its input is then pending).
bool PacketLoop(SQLTokenString &input, SQLTokenString &reply);

void LanguageLevel(PacketReader &in, SQLTokenString &reply) {
  in.Bs4();
  SQLTokenString p;
  p.AppendToken(SQLNWTLanguageLevel);
  p.AppendBs4(dbs_server ? dbs_server->server_id : 0);
  p.AppendBs4(1);
  AppendPacket(reply, p);
}

// A 513 out of Prepare: the tables the rest of the request needs listed once each and the rest
// kept for HandlePendingPackets. False when every table has its definition (the Prepare then
// answers with a DiagRec as any other failure).
bool MissingDDs(SQLTokenString &input, int32_t start, SQLTokenString &reply) {
  std::vector<SQLMissingDD> missing;
  try {
    missing = sql_missing_dds(input, start);
  } catch (const SQLException &e) {
    throw ProtocolViolation("SQLNWTPacketPrepare: " + e.Message());
  }
  if (missing.empty()) return false;
  SQLTokenString p;
  p.AppendToken(SQLNWTMissingDDs);
  p.AppendBs2(int16_t(missing.size()));
  for (const SQLMissingDD &m : missing) {
    char name[8] = {};
    std::memcpy(name, m.name.data(), std::min<size_t>(8, m.name.size()));
    p.AppendMemory(name, 8);
    p.AppendBs2(int16_t(m.company));
  }
  AppendPacket(reply, p);
  SQLTokenString rest(input.GetBuffer() + start, input.Length() - start);
  Pending() = std::move(rest);
  Pending().SetReadPos(0);
  return true;
}

bool PacketLoop(SQLTokenString &input, SQLTokenString &reply) {
  while (!input.AtEnd()) {
    int32_t start = input.GetReadPos();
    int32_t length = 0;
    try {
      length = input.ReadBs4();
    } catch (const SQLException &e) {
      throw ProtocolViolation("packet length: " + e.Message());
    }
    int32_t body = input.GetReadPos();
    if (length < 0 || length > input.Length() - body)
      throw ProtocolViolation("packet of " + std::to_string(length) + " bytes past the end of the request");
    int32_t next = body + length;
    SQLTokenString packet(input.GetBuffer() + body, length);
    PacketReader in(packet, 0);
    int32_t scope = in.Token();
    if (scope == SQLNWTPacketForStmt) {
      int32_t id = in.Bs4();
      int32_t type = in.Token();
      PacketReader typed(packet, type);
      DbsSqlStatementScope published(id);  // the DBMS calls of the packet are booked under its id
      try {
        StatementPacket(typed, id, type, reply);
      } catch (const SQLException &e) {
        if (type == SQLNWTPacketPrepare && e.Native() == DBS_E_DD_MISSING) {
          // The request resumes with this packet once the shell has sent the definitions.
          input.SetReadPos(start);
          if (MissingDDs(input, start, reply)) return true;
        }
        HandleStmtError(id, e, reply);
      } catch (const std::bad_alloc &) {
        HandleStmtError(id, OutOfMemory(), reply);
      }
    } else if (scope == SQLNWTPacketForDriver) {
      int32_t type = in.Token();
      PacketReader typed(packet, type);
      if (type == SQLNWTLanguageLevel) {
        LanguageLevel(typed, reply);
      } else if (type == SQLNWTHandlePendingPackets) {
        SQLTokenString replay;
        std::swap(replay, Pending());
        if (PacketLoop(replay, reply)) {
          // Stopped again: what followed in this request waits behind the replay's rest.
          Pending().Append(SQLTokenString(input.GetBuffer() + next, input.Length() - next));
          return true;
        }
      } else {
        typed.Fail("Unknown packet type " + std::to_string(type));
      }
    } else if (scope == SQLNWTPacketForSession) {
      int32_t type = in.Token();
      PacketReader(packet, type).Fail("Unknown packet type " + std::to_string(type));
    } else {
      in.Fail("Unknown packet scope " + std::to_string(scope));
    }
    input.SetReadPos(next);
  }
  return false;
}

// The engine follows the driver's resources: its trace vesk_sql_trace and tt_sql_trace, its row
// buffers' cache vesk_sql_cacherows.
void FollowResources() {
  static int32_t vesk = 0, tt = 0;
  if (!dbs_server) return;
  sql_vs_buffer_set_cache_rows(dbs_server->res.vesk_sql_cacherows);
  if (dbs_server->res.vesk_sql_trace == vesk && dbs_server->res.tt_sql_trace == tt) return;
  vesk = dbs_server->res.vesk_sql_trace;
  tt = dbs_server->res.tt_sql_trace;
  sql_trace_set_resources(vesk, tt);
  SQLTrace::Refresh();
}

bool Swapped() { return dbs_server && dbs_server->client_type != 2; }
int FloatFormat() { return dbs_server && dbs_server->fformat != 2 ? dbs_server->fformat : 2; }

int RoadMessage(const uint8_t *bytes, size_t length, std::vector<uint8_t> *reply) {
  return SQLNetAgentServerPacketsHandler(bytes, length, reply);
}

const dbs_sql_road_hooks kRoad = {RoadMessage, sql_net_agent_transaction_ended, sql_net_agent_session_closed,
                                   FetchAhead};

}  // namespace

int SQLNetAgentServerPacketsHandler(const uint8_t *bytes, size_t length, std::vector<uint8_t> *reply_bytes) {
  reply_bytes->clear();
  ahead_id = ahead_count = 0;
  FollowResources();
  SQLTrace &trace = SQLTrace::Instance();
  SQLTokenString reply;
  int rc = 0;
  try {
    if (length > size_t(INT32_MAX)) throw ProtocolViolation("request of " + std::to_string(length) + " bytes");
    SQLTokenString input(bytes, int32_t(length));
    bool swap = Swapped();
    int format = FloatFormat();
    if (swap || format != 2) {
      try {
        input.ConvertByteOrder(swap, format, 2, 0);
      } catch (const SQLException &e) {
        throw ProtocolViolation("byte order: " + e.Message());
      }
    }
    if (trace.IsSet(0x80)) {
      trace << "Incoming packet: ";
      input.Log();
    }
    PacketLoop(input, reply);
  } catch (const ProtocolViolation &v) {
    Log_mesg(kSource, __LINE__, "SQL", 0, "Protocol violation in SQL_MESSAGE: %s; the rest of the request is dropped.",
             v.what());
    dbs_errno = DBS_E_ILLEGAL_STATE;
    rc = -1;
  }
  if (trace.IsSet(0x80)) {
    trace << "Return packet: ";
    reply.Log();
  }
  bool swap = Swapped();
  int format = FloatFormat();
  if (swap || format != 2) reply.ConvertByteOrder(swap, 2, format, 1);
  reply_bytes->assign(reply.GetBuffer(), reply.GetBuffer() + reply.Length());
  return rc;
}

void sql_net_agent_transaction_ended(int32_t session) { SQLTextTable::Instance().SessionEnded(session); }

void sql_net_agent_session_closed(int32_t session) {
  SQLTextTable::Instance().SessionEnded(session);
  auto &table = Statements();
  for (auto it = table.begin(); it != table.end();) {
    if (it->second->session == session) {
      it = table.erase(it);
    } else {
      ++it;
    }
  }
}

void sql_net_agent_reset() {
  Statements().clear();
  Pending().Clear();
  SQLTextTable::Instance().Reset();
}

size_t sql_net_agent_statement_count() { return Statements().size(); }

void sqlagent_install_road() {
  OutOfMemory();
  sql_text_table_install();
  dbs_sql_road = &kRoad;
}

void dbms_install_new_handler() { sql_net_agent_new_handler_install(); }

void dbms_install_sql_road() {
  sqlagent_install();
  sqlagent_install_road();
}
