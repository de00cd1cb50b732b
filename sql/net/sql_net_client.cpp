// The network client: statement records, the packets and packet buffers, the exchange and the
// reply packets.
#include "sql/net/sql_net_client.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/services.h"
#include "dbc/vdb.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/net/sql_agent_calls.h"

namespace {

// Keeps one record per statement and one packet buffer per server, and trades packets with the
// driver. Prepare, the binds and the limits are only noted; the first Fetch, SkipRows or Exec
// writes them out in order and sends the buffer. The driver's answer comes back through Receive
// into ReceivePackets, which sorts the packets into each statement's reply queue, and
// ProcessReplyPacket later takes them off one by one. A statement's state follows what the replies
// report, so it decides which packets the next exchange must repeat. Break, Close and Destroy
// queue their packets for a later exchange.
SQLNetAgentClient *instance = nullptr;

// The position of the statement id in the prebuilt Break, Close and Destroy packets.
constexpr int32_t kIdPosition = 3;
// How deep MissingDDs answers may nest (each HandlePendingPackets reply asking again).
constexpr int kMaxNesting = 16;

// Since it does not return, a switch case may end with it and need no break.
[[noreturn]] void BadReply(const char *text) { throw SQLExUnknownNetWorkToken(text); }

// The context is the client itself, as SendPacketBuffer and MissingDDs pass it to dbc_sql_message.
int Receive(const uint8_t *reply, size_t length, void *context) {
  return static_cast<SQLNetAgentClient *>(context)->ReceivePackets(reply, length);
}

// Appends a value as a type token and its data. An array is a header, a 16-bit count and then each
// element written by the same function, so three elements with the second NULL give header, 3,
// value, null token, value. A throw can leave part of the value in `out`, so callers should write
// to a string they can drop.
void WriteValue(SQLTokenString &out, const SQLValueStore &v) {
  int32_t type = v.GetType();
  if (type == SQL_ARRAY) {
    uint32_t n = v.GetLength();
    // The count travels as a signed 16-bit number, so 32767 elements are the most it can state.
    if (n > 32767) throw SQLExDEStringDataRightTruncation();
    out.AppendToken(SQLNWTArrayHeader);
    out.AppendBs2(int16_t(n));
    for (uint32_t i = 0; i < n; ++i) WriteValue(out, v.Element(i));
    return;
  }
  if (v.IsNull()) {
    out.AppendToken(SQLNWTNull);
    return;
  }
  switch (type) {
    case SQL_INTEGER: out.AppendToken(SQLNWTTypeInteger), out.AppendBs4(v.GetInteger()); return;
    case SQL_STRING:
      if (v.GetLength() > SQL_NWT_MEMORY_MAX) throw SQLExDEStringDataRightTruncation();
      out.AppendToken(SQLNWTTypeString), out.AppendMemory(v.GetData(), v.GetLength());
      return;
    case SQL_REAL: out.AppendToken(SQLNWTTypeReal), out.AppendDouble(v.GetReal()); return;
    case SQL_DATE: out.AppendToken(SQLNWTTypeDate), out.AppendBs4(v.GetInteger()); return;
    case SQL_TIMESTAMP: out.AppendToken(SQLNWTTypeTimeStamp), out.AppendBs8(v.GetInt64()); return;
    case SQL_INTERVAL_DAYS: out.AppendToken(SQLNWTTypeIntervalDays), out.AppendBs4(v.GetInteger()); return;
    case SQL_INTERVAL_SECONDS: out.AppendToken(SQLNWTTypeIntervalSeconds), out.AppendBs8(v.GetInt64()); return;
    case SQL_RAW:
      if (v.GetLength() > SQL_NWT_MEMORY_MAX) throw SQLExDEStringDataRightTruncation();
      out.AppendToken(SQLNWTTypeRaw), out.AppendMemory(v.GetData(), v.GetLength());
      return;
    default: {
      // An ML STRING (or a value never set) has no form on the wire: the call fails.
      char text[48];
      std::snprintf(text, sizeof text, "Unexpected type %d", int(type));
      throw SQLException("QP999", 215, text);
    }
  }
}

// The id is written as 0 here; Queue puts the real one in before each use.
SQLTokenString ControlPacket(int32_t type) {
  SQLTokenString p;
  p.AppendToken(SQLNWTPacketForStmt);
  p.AppendBs4(0);
  p.AppendToken(type);
  return p;
}

}  // namespace

// ---- Packet buffers ------------------------------------------------------------------------------

void SQLPacketBuffer::AppendPacket(const SQLTokenString &packet) {
  // The length in front does not count its own four bytes. ReceivePackets walks replies by the
  // same layout.
  AppendBs4(packet.Length());
  Append(packet);
}

void SQLPacketBuffer::Log() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  (trace << "SQLPacketBuffer(").EndLine();
  trace.Indent();
  std::vector<SQLString> lines = DumpLines();
  for (size_t i = 0; i < lines.size(); ++i) (trace << (i == 0 ? "packets: " : "") << lines[i]).EndLine();
  trace.Unindent();
  (trace << ")").EndLine();
}

void SQLPacketBuffer::TraceSending() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (!trace.IsSet(SQL_TRACE_PACKETS)) return;
  trace << "Client sending packet buffer to server " << int(number_) << ": ";
  Log();
}

// ---- The instance --------------------------------------------------------------------------------

SQLNetAgentClient::SQLNetAgentClient()
    : break_(ControlPacket(SQLNWTPacketBreak)),
      close_(ControlPacket(SQLNWTPacketClose)),
      destroy_(ControlPacket(SQLNWTPacketDestroy)) {}

// Made on first use. A reference from here dangles after DestroyInstance, so callers that may
// outlive the client should ask again.
SQLNetAgentClient &SQLNetAgentClient::Instance() {
  if (!instance) instance = new SQLNetAgentClient;
  return *instance;
}

void SQLNetAgentClient::DestroyInstance() {
  delete instance;
  instance = nullptr;
}

bool SQLNetAgentClient::Exists() { return instance != nullptr; }

// For ids that must exist: an unknown one is an internal error. The reference holds until Destroy
// removes the record.
SQLNetAgentClientStmt &SQLNetAgentClient::Find(int32_t id) {
  auto it = statements_.find(id);
  if (it == statements_.end()) SQLInternalError(__FILE__, __LINE__, "Unexpected SQLId: %d", int(id));
  return *it->second;
}

// True while a stored reply is unread or the loaded block still has rows, that is, while the next
// Fetch has something to work on without an exchange.
bool SQLNetAgentClient::HasPending(int32_t id) const {
  auto it = statements_.find(id);
  if (it == statements_.end()) return false;
  const SQLNetAgentClientStmt &s = *it->second;
  return !s.replies.empty() || (s.extractor && s.extractor->RowsLeft() > 0);
}

int32_t SQLNetAgentClient::StateOf(int32_t id) const {
  auto it = statements_.find(id);
  return it == statements_.end() ? -1 : it->second->state;
}

// The swap hands the text over and leaves the member empty, so one fault is reported once.
SQLString SQLNetAgentClient::TakeReplyFault() {
  SQLString f;
  f.swap(fault_);
  return f;
}

// Starts a new packet in the shared scratch string and drops what was there. The caller must
// append the finished packet to a buffer before the next Header call.
void SQLNetAgentClient::Header(int32_t id, int32_t type) {
  scratch_.Clear();
  scratch_.AppendToken(SQLNWTPacketForStmt);
  scratch_.AppendBs4(id);
  scratch_.AppendToken(type);
}

int32_t SQLNetAgentClient::RowsWanted(const SQLNetAgentClientStmt &stmt) const {
  if (stmt.rowsPerFetch) return stmt.rowsPerFetch;
  return rds_full_resource > 0 ? rds_full_resource : 5;
}

// A size the program set (SetBufferSize) is asked by every Fetch. Without one the first Fetch of
// an execution asks rds_full rows, and each further Fetch twice the last while the last block held
// less than kGrowthBytes, up to kMaxGrowthRows: a long result takes few exchanges, and a short
// one, or the first rows of any, costs what it did.
int32_t SQLNetAgentClient::FetchRows(SQLNetAgentClientStmt &stmt) const {
  if (stmt.rowsPerFetch) return stmt.rowsPerFetch;
  constexpr int32_t kGrowthBytes = 64 * 1024, kMaxGrowthRows = 8000;
  int32_t base = RowsWanted(stmt);
  // With a base of 5 and small blocks the sizes run 5, 10, 20 and so on to 2560 and 5120; 5120 is
  // over half the limit, so the next is 8000 and stays there. A statement not yet executed starts
  // again from the base.
  if (stmt.state != SQL_NET_EXECUTED || stmt.fetchRows < base) stmt.fetchRows = base;
  else if (stmt.lastSetBytes < kGrowthBytes && stmt.fetchRows < kMaxGrowthRows)
    stmt.fetchRows = stmt.fetchRows > kMaxGrowthRows / 2 ? kMaxGrowthRows : stmt.fetchRows * 2;
  return stmt.fetchRows;
}

// ---- Statement operations ------------------------------------------------------------------------

int32_t SQLNetAgentClient::Prepare(int32_t options, const SQLTokenString &tree) {
  // Nothing is sent here: the packet waits in the record until FlushPendingPackets finds the
  // statement not created on its server.
  auto stmt = std::make_unique<SQLNetAgentClientStmt>();
  stmt->id = next_id_;
  const uint8_t *t = tree.GetBuffer();
  // A token is a marker byte and a 16-bit code, low byte first, so bytes 2C 01 after the marker
  // read as 300. The first code of the tree tells a DELETE or UPDATE, which Exec runs, from a
  // query, which the first Fetch or SkipRows runs.
  if (tree.Length() >= 3 && t[0] == SQLNWTtoken) {
    int32_t first = int16_t(t[1] | t[2] << 8);
    stmt->isQuery = first != SQLNWTETDelete && first != SQLNWTETUpdate;
  }
  SQLTokenString &p = stmt->preparePacket;
  p.AppendToken(SQLNWTPacketForStmt);
  p.AppendBs4(stmt->id);
  p.AppendToken(SQLNWTPacketPrepare);
  p.AppendBs4(options);
  p.Append(tree);
  statements_.emplace(stmt->id, std::move(stmt));
  return next_id_++;
}

void SQLNetAgentClient::DescribeResult(int32_t id, int32_t column_count, SQLValueStore *const *stores,
                                       const ColumnDescriptorArray &descriptors) {
  SQLNetAgentClientStmt &stmt = Find(id);
  // The extractor is built before the record changes, so a throw leaves the earlier description in
  // place.
  auto extractor = std::make_unique<SQLNetWorkRowSetRowExtractor>(column_count, stores, descriptors);
  stmt.columnCount = column_count;
  stmt.valueStores.assign(stores, stores + column_count);
  stmt.extractor = std::move(extractor);
}

void SQLNetAgentClient::SetBufferSize(int32_t id, int32_t rows) { Find(id).rowsPerFetch = rows; }

// The deadline is a point in time, on the clock of std::time, with 0 for none. It becomes
// remaining seconds only when the packet is written, so waiting before the first exchange counts
// against it.
void SQLNetAgentClient::SetTimeOut(int32_t id, int32_t deadline) {
  SQLNetAgentClientStmt &stmt = Find(id);
  stmt.timeOutPending = 1;
  stmt.deadline = deadline;
}

void SQLNetAgentClient::SetMaxRows(int32_t id, int32_t n) {
  SQLNetAgentClientStmt &stmt = Find(id);
  stmt.maxRowsPending = 1;
  stmt.maxRows = n;
}

// Ties the statement to a session of the transaction and to that server's packet buffer. The
// attach packet gets its session id last, once the buffer is known to work. Moving to another
// server puts the state back to not created, so the prepare packet is sent again there.
void SQLNetAgentClient::Attach(int32_t id, int32_t trans_id, const TdNode *specs) {
  SQLNetAgentClientStmt &stmt = Find(id);
  stmt.attachPacket.Clear();
  stmt.attachPacket.AppendToken(SQLNWTPacketForStmt);
  stmt.attachPacket.AppendBs4(id);
  stmt.attachPacket.AppendToken(SQLNWTPacketAttach);
  vdb_session *session = nullptr;
  vdb_server *server = nullptr;
  if (vdb_find_view(trans_id, &session, &server, specs) < 0) throw SQLExVDBError(vdb_errno);
  stmt.driverSession = session;
  if (stmt.state != SQL_NET_NOT_CREATED && stmt.serverId != server->number) {
    // Created on another server: it goes there no more.
    if (stmt.packetBuffer) {
      try {
        // This goes into the old server's buffer, so it must happen before packetBuffer is
        // replaced below. It leaves with the next exchange on that server.
        Queue(destroy_, stmt);
      } catch (const std::bad_alloc &) {
      }
    }
    stmt.state = SQL_NET_NOT_CREATED;
  }
  vdb_session *was = exchanging_;
  // GetPacketBuffer may send the language level at once, and it sends on exchanging_. The driver
  // can ask for table definitions during that exchange, and they need this session.
  exchanging_ = session;
  try {
    stmt.packetBuffer = GetPacketBuffer(server);
  } catch (...) {
    exchanging_ = was;
    stmt.packetBuffer = nullptr;
    throw;
  }
  exchanging_ = was;
  stmt.serverId = server->number;
  stmt.transId = trans_id;
  stmt.sessionId = session->id;
  stmt.attachPacket.AppendBs4(session->id);
}

void SQLNetAgentClient::BindParam(int32_t id, const SQLParameter &parameter) {
  BindParams(id, std::vector<const SQLParameter *>{&parameter});
}

void SQLNetAgentClient::BindParams(int32_t id, const std::vector<const SQLParameter *> &parameters) {
  SQLNetAgentClientStmt &stmt = Find(id);
  SQLTokenString pairs;  // written aside: a refused value leaves the pending binds as they were
  for (const SQLParameter *p : parameters) {
    pairs.AppendBs4(p->GetId());
    WriteValue(pairs, *p->GetValueStore());
  }
  // The bind packet states the count ahead of the pairs, so the two must grow together. Calls add
  // up: two parameters and then one make a count of 3.
  stmt.bindPacket.Append(pairs);
  stmt.bindCount += int32_t(parameters.size());
}

// Writes everything the driver needs before a Fetch or SkipRows, ending with the Exec packet; for
// a statement already executed it writes nothing. The order matters: the driver must know the
// statement before it is attached, and must have values and limits before it runs. The state is
// not advanced here but by the replies, so after a failed exchange the next flush works from the
// last state known.
void SQLNetAgentClient::FlushPendingPackets(SQLNetAgentClientStmt &stmt, SQLPacketBuffer &buffer) {
  if (stmt.state == SQL_NET_EXECUTED) return;
  // The statement sees the transaction's own changes.
  if (!LiveSession(stmt)) throw SQLExVDBError(215);  // closed, or its session ended: Attach first
  if (dbc_flush_updates(stmt.driverSession) < 0) throw SQLExVDBError(vdb_errno);
  if (stmt.state == SQL_NET_NOT_CREATED) buffer.AppendPacket(stmt.preparePacket);
  // Covers both a statement never created and one that Close took back to prepared; the test
  // relies on these two states being ordered below attached.
  if (stmt.state <= SQL_NET_PREPARED) buffer.AppendPacket(stmt.attachPacket);
  if (stmt.bindCount) {
    Header(stmt.id, SQLNWTPacketBindParams);
    scratch_.AppendBs4(stmt.bindCount);
    scratch_.Append(stmt.bindPacket);
    buffer.AppendPacket(scratch_);
  }
  if (stmt.maxRowsPending) {
    Header(stmt.id, SQLNWTPacketSetMaxRows);
    scratch_.AppendBs4(stmt.maxRows);
    buffer.AppendPacket(scratch_);
  }
  if (stmt.timeOutPending) {
    int32_t remaining = 0;
    time_t now = std::time(nullptr);
    if (stmt.deadline && now != time_t(-1)) {
      int64_t left = int64_t(stmt.deadline) - int64_t(now);
      // A deadline that has come or passed is sent as 1, because 0 is what goes out when no
      // deadline is set or the clock fails. With deadline 1000, a clock at 940 gives 60 and a
      // clock at 1005 gives 1.
      remaining = left < 1 ? 1 : int32_t(left);
    }
    Header(stmt.id, SQLNWTPacketSetTimeOut);
    scratch_.AppendBs4(remaining);
    buffer.AppendPacket(scratch_);
  }
  Header(stmt.id, SQLNWTPacketExec);
  buffer.AppendPacket(scratch_);
}

// Searches the transaction's list and does not read through the stored pointer, which may dangle.
// The id and server number are compared too, since a new session could lie at the old address.
// When nothing matches the pointer is cleared, and the statement needs another Attach.
vdb_session *SQLNetAgentClient::LiveSession(SQLNetAgentClientStmt &stmt) {
  // The session is one of the transaction's still (a detached one's record is gone).
  if (!stmt.driverSession) return nullptr;
  if (vdb_transaction *t = vdb_get_transaction(stmt.transId))
    for (vdb_session *s = t->sessions; s; s = s->next_in_trans)
      if (s == stmt.driverSession && s->id == stmt.sessionId && s->server && s->server->number == stmt.serverId)
        return s;
  stmt.driverSession = nullptr;
  return nullptr;
}

SQLPacketBuffer *SQLNetAgentClient::BufferOf(SQLNetAgentClientStmt &stmt) {
  if (!stmt.packetBuffer) throw SQLExVDBError(215);  // not attached, or its server has ended
  return stmt.packetBuffer;
}

// Runs a DELETE or UPDATE and returns its row count. For a query it returns 0 and sends nothing,
// because the first Fetch sends the Exec packet together with its own.
int32_t SQLNetAgentClient::Exec(int32_t id) {
  SQLNetAgentClientStmt &stmt = Find(id);
  if (stmt.isQuery) return 0;
  SQLPacketBuffer &buffer = *BufferOf(stmt);
  FlushPendingPackets(stmt, buffer);
  SendPacketBuffer(buffer, stmt.driverSession);
  if (ProcessReplyPacket(stmt) != 2) BadReply("SQLNetAgentClient::Exec: Unexpected packet");
  // Back to attached and not executed, so the next Exec sends a new Exec packet without preparing
  // or attaching again.
  stmt.state = SQL_NET_ATTACHED;
  return stmt.rowsProcessed;
}

// Serves rows from the loaded block, then from stored replies, and only then asks the driver.
// Returns 1 with a row in the value stores and 0 at the end of the set.
int SQLNetAgentClient::Fetch(int32_t id) {
  SQLNetAgentClientStmt &stmt = Find(id);
  if (!stmt.extractor) SQLInternalError(__FILE__, __LINE__, "Statement %d has no result", int(id));
  for (bool exchanged = false;;) {
    if (stmt.extractor->NextRow()) return 1;
    switch (ProcessReplyPacket(stmt)) {
      // Goes round the loop to NextRow, so a block without rows simply leads on to the next reply.
      case 0: continue;
      case 1: return 0;
      case 2: BadReply("SQLNetAgentClient::Fetch: Unexpected NrRowsProcessed packet");
      default: break;
    }
    // One exchange per call: a driver that answers without a block, an end or an error would
    // otherwise be asked for ever.
    if (exchanged) BadReply("SQLNetAgentClient::Fetch: Expected return packet");
    SQLPacketBuffer &buffer = *BufferOf(stmt);
    int32_t rows = FetchRows(stmt);  // before the flush: a first Fetch finds the state unexecuted
    FlushPendingPackets(stmt, buffer);
    Header(id, SQLNWTPacketFetch);
    scratch_.AppendBs4(rows);
    buffer.AppendPacket(scratch_);
    SendPacketBuffer(buffer, stmt.driverSession);
    exchanged = true;
  }
}

// Uses up the buffered rows first and asks the driver for the rest. Skipping 10 with 4 rows
// buffered sends 6; if the driver reports 6 the result is 10, and if the set has ended it is 4. A
// negative n gives 0.
int32_t SQLNetAgentClient::SkipRows(int32_t id, int32_t n) {
  SQLNetAgentClientStmt &stmt = Find(id);
  int32_t skipped = stmt.extractor ? stmt.extractor->SkipBufferedRows(n) : 0;
  if (skipped >= n) return n < 0 ? 0 : n;
  switch (ProcessReplyPacket(stmt)) {
    case 0: BadReply("SQLNetAgentClient::SkipRows: Unexpected RowAvailable packet");
    case 1: return skipped;
    case 2: BadReply("SQLNetAgentClient::SkipRows: Unexpected NrRowsProcessed packet");
    default: break;
  }
  SQLPacketBuffer &buffer = *BufferOf(stmt);
  FlushPendingPackets(stmt, buffer);
  Header(id, SQLNWTPacketSkipRows);
  scratch_.AppendBs4(n - skipped);
  // The plain block size, not the growing one of FetchRows, so skipping does not enlarge later
  // fetches.
  scratch_.AppendBs4(RowsWanted(stmt));
  buffer.AppendPacket(scratch_);
  SendPacketBuffer(buffer, stmt.driverSession);
  switch (ProcessReplyPacket(stmt)) {
    case 0: BadReply("SQLNetAgentClient::Fetch: Unexpected RowAvailable packet");
    case 1: return skipped;
    case 2: return stmt.rowsProcessed + skipped;
    default: BadReply("SQLNetAgentClient::Fetch: Expected return packet");
  }
}

// Writes the id into the shared prebuilt packet, at offset 3 just behind the three bytes of its
// first token, and copies the packet to the statement's buffer. Nothing is sent yet. The caller
// checks that packetBuffer is set.
void SQLNetAgentClient::Queue(SQLTokenString &packet, SQLNetAgentClientStmt &stmt) {
  packet.PutBs4At(kIdPosition, stmt.id);
  stmt.packetBuffer->AppendPacket(packet);
}

// Drops what was bound, limited or received, including rows already in the extractor, so an old
// block cannot show up in the next execution. The driver is told only if it had executed the
// statement.
void SQLNetAgentClient::Break(int32_t id) {
  SQLNetAgentClientStmt &stmt = Find(id);
  stmt.bindPacket.Clear();
  stmt.bindCount = 0;
  stmt.maxRowsPending = stmt.timeOutPending = 0;
  if (stmt.extractor) stmt.extractor->Reset();
  stmt.replies.clear();
  if (stmt.state == SQL_NET_EXECUTED) {
    if (stmt.packetBuffer) {
      try {
        Queue(break_, stmt);
      } catch (const std::bad_alloc &) {
      }
    }
    stmt.state = SQL_NET_ATTACHED;
  }
}

void SQLNetAgentClient::Close(int32_t id) {
  SQLNetAgentClientStmt &stmt = Find(id);
  // An executed query must go through Break first; in that state Close does nothing.
  if (stmt.state != SQL_NET_ATTACHED) return;
  if (stmt.packetBuffer) Queue(close_, stmt);
  // Prepared means the next flush sends the attach packet again but not the prepare packet. With
  // driverSession cleared, that flush is refused until Attach has run.
  stmt.state = SQL_NET_PREPARED;
  stmt.driverSession = nullptr;
}

void SQLNetAgentClient::Destroy(int32_t id) {
  auto it = statements_.find(id);
  if (it == statements_.end()) SQLInternalError(__FILE__, __LINE__, "Unexpected SQLId: %d", int(id));
  // The record leaves the map before anything is queued, so it is freed even if Queue throws. A
  // statement the driver has not created needs no packet.
  std::unique_ptr<SQLNetAgentClientStmt> stmt = std::move(it->second);
  statements_.erase(it);
  if (stmt->state != SQL_NET_NOT_CREATED && stmt->packetBuffer) Queue(destroy_, *stmt);
}

// ---- Sessions and servers ------------------------------------------------------------------------

namespace {

// The database layer's events never throw: a failure says so on standard output and gives -1.
template <class F>
int Guarded(const char *who, F body) {
  try {
    body();
    return 0;
  } catch (const SQLException &) {
    std::printf("SQLNetAgentClient::%s catch SQLException tbi\n", who);
    std::fflush(stdout);
    return -1;
  } catch (const std::bad_alloc &) {
    // The database layer reads its error from vdb_errno, so running out of memory is translated to
    // a code here.
    vdb_errno = 501;
    return -1;
  }
}

}  // namespace

// Sends what Break, Close and Destroy left in the server's buffer while there is still a session
// to answer MissingDDs requests on. An empty buffer causes no exchange.
int SQLNetAgentClient::EndSession(vdb_session *session) {
  return Guarded("EndSession", [&] {
    if (!session || !session->server) return;
    for (auto &b : buffers_)
      if (b->ServerNumber() == session->server->number && b->Length() > 0) SendPacketBuffer(*b, session);
  });
}

int SQLNetAgentClient::EndServer(vdb_server *server) {
  return Guarded("EndServer", [&] {
    if (!server) return;
    // The buffer is taken out of the list and owned here, so it is gone even if the last exchange
    // fails. Statements must let go of it before the block ends.
    std::unique_ptr<SQLPacketBuffer> buffer;
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
      if ((*it)->ServerNumber() == server->number) {
        buffer = std::move(*it);
        buffers_.erase(it);
        break;
      }
    if (!buffer) return;
    for (auto &[id, stmt] : statements_) {
      if (stmt->packetBuffer != buffer.get()) continue;
      if (stmt->state != SQL_NET_NOT_CREATED) Queue(destroy_, *stmt);
      // The server's copy of the statement is gone, so a later Attach elsewhere has to lead to a
      // full prepare.
      stmt->state = SQL_NET_NOT_CREATED;
      stmt->packetBuffer = nullptr;
    }
    // Without a session, a MissingDDs request during this exchange is refused with 215.
    if (buffer->Length() > 0) SendPacketBuffer(*buffer, nullptr);
  });
}

// Tests Exists first, because Instance would create a client just to tell it that a session has
// ended.
int SQLNetAgentClientEndSession(vdb_session *session) {
  return SQLNetAgentClient::Exists() ? SQLNetAgentClient::Instance().EndSession(session) : 0;
}

int SQLNetAgentClientEndServer(vdb_server *server) {
  return SQLNetAgentClient::Exists() ? SQLNetAgentClient::Instance().EndServer(server) : 0;
}

// ---- The exchange --------------------------------------------------------------------------------

SQLPacketBuffer *SQLNetAgentClient::GetPacketBuffer(vdb_server *server) {
  // Gives the one buffer of a server, found by number. A new buffer first sends the language level
  // on its own, ahead of any statement packet.
  for (auto &b : buffers_)
    if (b->ServerNumber() == server->number) return b.get();
  buffers_.push_back(std::make_unique<SQLPacketBuffer>(server, server->number));
  SQLPacketBuffer *buffer = buffers_.back().get();
  SQLTokenString level;
  level.AppendToken(SQLNWTPacketForDriver);
  level.AppendToken(SQLNWTLanguageLevel);
  level.AppendBs4(1);
  buffer->AppendPacket(level);
  try {
    SendPacketBuffer(*buffer, exchanging_);
  } catch (...) {
    buffers_.pop_back();  // the driver has not heard the language level: the next use sends it
    throw;
  }
  return buffer;
}

void SQLNetAgentClient::SendPacketBuffer(SQLPacketBuffer &buffer, vdb_session *session) {
  buffer.TraceSending();
  vdb_session *was = exchanging_;
  exchanging_ = session;
  // A fault left from an earlier exchange must not be blamed on this one.
  fault_.clear();
  int rc = dbc_sql_message(buffer.Server(), buffer.GetBuffer(), size_t(buffer.Length()), Receive, this);
  exchanging_ = was;
  // Cleared before either throw below, so packets of a failed exchange are not sent a second time.
  buffer.Clear();
  if (rc < 0) throw SQLExVDBError(vdb_errno);
  if (!fault_.empty()) throw SQLExUnknownNetWorkToken(TakeReplyFault());
}

// Keeps the first fault of an exchange, since later ones may only follow from it. It is stored and
// not thrown because it is found inside the database layer's callback; SendPacketBuffer throws it
// after the exchange.
void SQLNetAgentClient::Fault(const SQLString &text) {
  if (fault_.empty()) fault_ = text;
}

void SQLNetAgentClient::StoreReplyPacket(int32_t id, const SQLTokenString &packet) {
  auto it = statements_.find(id);
  if (it == statements_.end()) {
    char text[64];
    std::snprintf(text, sizeof text, "Reply packet for statement %d, which is not known", int(id));
    Fault(text);
    return;
  }
  // Queued in order of arrival and unread; errors inside the packet surface when its own statement
  // reaches it, not the one whose exchange brought it.
  it->second->replies.emplace_back(packet.GetBuffer(), packet.Length());
}

// Splits a reply into packets and sorts them. Damage is recorded as a fault with a return of 0; -1
// is returned only when a MissingDDs request could not be met, with vdb_errno telling why.
int SQLNetAgentClient::ReceivePackets(const uint8_t *bytes, size_t length) {
  if (length > size_t(INT32_MAX)) {
    Fault("Reply too long");
    return 0;
  }
  SQLTokenString reply(bytes, int32_t(length));  // a copy: a MissingDDs exchange reuses the layer's
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.IsSet(SQL_TRACE_PACKETS)) {
    if (length == 0) {
      (trace << "Client receives no packets.").EndLine();
    } else {
      std::vector<SQLString> lines = reply.DumpLines();
      for (size_t i = 0; i < lines.size(); ++i) (trace << (i == 0 ? "Client receiving packets: " : "") << lines[i]).EndLine();
    }
  }
  while (!reply.AtEnd()) {
    int32_t at = reply.GetReadPos(), n = 0;
    try {
      n = reply.ReadBs4();
    } catch (const SQLException &e) {
      Fault(e.Message());
      return 0;
    }
    int32_t start = reply.GetReadPos();
    // Comparing with the bytes left avoids an overflow in start + n. With 25 bytes left a length
    // of 40 ends the walk, as the start of the next packet can no longer be known; packets already
    // stored stay.
    if (n < 0 || n > reply.Length() - start) {
      char text[96];
      std::snprintf(text, sizeof text, "Reply packet of %d bytes cut off at offset %d", int(n), int(at));
      Fault(text);
      return 0;
    }
    // Moves past the packet before reading it, so a malformed one costs only itself and the walk
    // goes on with the next.
    reply.SetReadPos(start + n);
    SQLTokenString packet(reply.GetBuffer() + start, n);
    try {
      int32_t type = packet.ReadToken();
      switch (type) {
        case SQLNWTLanguageLevel: break;
        case SQLNWTDiagRec:
        case SQLNWTResultSet:
        case SQLNWTEndOfSet:
        case SQLNWTNrRowsProcessed: StoreReplyPacket(packet.ReadBs4(), packet); break;
        case SQLNWTMissingDDs:
          if (MissingDDs(packet) < 0) return -1;
          break;
        default: {
          // Charged to its statement when an id follows, else to the exchange.
          char text[48];
          std::snprintf(text, sizeof text, "Unknown packet type %d", int(type));
          int32_t id = 0;
          try {
            id = packet.ReadBs4();
          } catch (const SQLException &) {
            Fault(text);
            break;
          }
          if (statements_.count(id)) StoreReplyPacket(id, packet);
          else Fault(text);
          break;
        }
      }
    } catch (const SQLException &e) {
      Fault(e.Message());
    }
  }
  return 0;
}

// Answers a driver that lacks table definitions: reads the list of names and companies, sends the
// definitions on the current session and tells the driver to go on with the packets it held back.
// The answer to that comes through Receive again, so this function can be entered while it is
// still running.
int SQLNetAgentClient::MissingDDs(SQLTokenString &packet) {
  int16_t count = packet.ReadBs2();
  if (count < 0) BadReply("MissingDDs packet with a negative count");
  missing_.clear();
  for (int16_t i = 0; i < count; ++i) {
    DbpMissingTable m{};
    const char *name = nullptr;
    uint16_t n = packet.ReadMemory(&name);
    // The record starts zeroed, so a shorter name is followed by zeros; a longer one is cut to
    // DBP_TABLE_MAX bytes.
    std::memcpy(m.name, name, n < DBP_TABLE_MAX ? n : DBP_TABLE_MAX);
    m.company = uint16_t(packet.ReadBs2());
    missing_.push_back(m);
  }
  vdb_session *session = exchanging_;
  if (!session || !session->server || nesting_ >= kMaxNesting) {
    vdb_errno = 215;  // no session to send them on, or a driver that keeps asking
    return -1;
  }
  std::vector<DbpMissingTable> list = missing_;  // a nested reply refills the table
  if (dbc_send_dd(list.data(), session, int(list.size()), -1) < 0) return -1;
  // A buffer of its own, because the server's regular one is still in the middle of its exchange
  // and is cleared when that ends.
  SQLPacketBuffer pending(session->server, session->server->number);
  SQLTokenString p;
  p.AppendToken(SQLNWTPacketForDriver);
  p.AppendToken(SQLNWTHandlePendingPackets);
  pending.AppendPacket(p);
  pending.TraceSending();
  ++nesting_;
  // Called directly and not through SendPacketBuffer, which would clear a fault already noted by
  // the outer exchange.
  int rc = dbc_sql_message(session->server, pending.GetBuffer(), size_t(pending.Length()), Receive, this);
  --nesting_;
  return rc < 0 ? -1 : 0;
}

// Takes one stored reply and applies it to the statement. Returns 0 for a loaded block, 1 for the
// end of the set, 2 for a row count and 3 when nothing is stored; a diagnostic is thrown as an
// SQLException. The packet is removed before it is read, so a bad one is not met twice.
int SQLNetAgentClient::ProcessReplyPacket(SQLNetAgentClientStmt &stmt) {
  if (stmt.replies.empty()) return 3;
  SQLTokenString packet = std::move(stmt.replies.front());
  stmt.replies.pop_front();
  packet.SetReadPos(0);
  int32_t type = packet.ReadToken();
  switch (type) {
    case SQLNWTDiagRec: {
      packet.ReadBs4();
      int32_t state = packet.ReadToken();
      switch (state) {
        case SQLNWTStmtNotCreated: state = SQL_NET_NOT_CREATED; break;
        case SQLNWTStmtPrepared: state = SQL_NET_PREPARED; break;
        case SQLNWTStmtAttached: state = SQL_NET_ATTACHED; break;
        case SQLNWTStmtExecuted: state = SQL_NET_EXECUTED; break;
        default: {
          char text[48];
          std::snprintf(text, sizeof text, "Unexpected stmtState %d", int(state));
          BadReply(text);
        }
      }
      const char *p = nullptr;
      uint16_t n = packet.ReadMemory(&p);
      if (n != 5) BadReply("DiagRec packet with an SQLSTATE not of 5 characters");
      char sqlstate[6] = {};
      std::memcpy(sqlstate, p, 5);
      int32_t native = packet.ReadBs4();
      n = packet.ReadMemory(&p);
      SQLString message(p, n);
      // Set only after the whole packet has been read. The driver's word on the state replaces the
      // client's, so the next flush repeats just the packets that state calls for.
      stmt.state = state;
      throw SQLException(sqlstate, native, message);
    }
    case SQLNWTResultSet:
      if (!stmt.extractor) BadReply("ResultSet packet for a statement without result");
      stmt.extractor->LoadResultSet(packet);
      // FetchRows weighs this size when it decides whether the next block may be larger.
      stmt.lastSetBytes = packet.Length();
      stmt.state = SQL_NET_EXECUTED;
      return 0;
    case SQLNWTEndOfSet: stmt.state = SQL_NET_EXECUTED; return 1;
    case SQLNWTNrRowsProcessed: {
      packet.ReadBs4();
      int32_t count = packet.ReadBs4();
      // A query gets a count as the answer to SkipRows and stays executed; for a DELETE or UPDATE,
      // Exec sets the state itself.
      if (stmt.isQuery) stmt.state = SQL_NET_EXECUTED;
      stmt.rowsProcessed = count;
      return 2;
    }
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "Unexpected token %d", int(type));
      BadReply(text);
    }
  }
}

namespace {

// Passes each call to the client and holds no state, so the one static object can serve the whole
// process.
class ClientCalls final : public SQLAgentCalls {
 public:
  int32_t Prepare(int32_t options, const SQLTokenString &tree) override { return C().Prepare(options, tree); }
  void DescribeResult(int32_t id, int32_t n, SQLValueStore *const *stores, const ColumnDescriptorArray &d) override {
    C().DescribeResult(id, n, stores, d);
  }
  void SetBufferSize(int32_t id, int32_t rows) override { C().SetBufferSize(id, rows); }
  void Attach(int32_t id, int32_t session_id, const SQLDBInstance &instance) override {
    C().Attach(id, session_id, instance.Group());
  }
  void SetTimeOut(int32_t id, int32_t deadline) override { C().SetTimeOut(id, deadline); }
  void SetMaxRows(int32_t id, int32_t n) override { C().SetMaxRows(id, n); }
  void BindParam(int32_t id, const SQLParameter &p) override { C().BindParam(id, p); }
  void BindParams(int32_t id, const std::vector<const SQLParameter *> &ps) override { C().BindParams(id, ps); }
  int32_t Exec(int32_t id) override { return C().Exec(id); }
  int Fetch(int32_t id) override { return C().Fetch(id); }
  int32_t SkipRows(int32_t id, int32_t n) override { return C().SkipRows(id, n); }
  void Break(int32_t id) override { C().Break(id); }
  void Close(int32_t id) override { C().Close(id); }
  void Destroy(int32_t id) override { C().Destroy(id); }

 private:
  // Looked up on every call, so the calls keep working after DestroyInstance, on a new client that
  // does not know the old ids.
  static SQLNetAgentClient &C() { return SQLNetAgentClient::Instance(); }
};

}  // namespace

SQLAgentCalls &SQLAgentCallsOf() {
  static ClientCalls calls;
  return calls;
}
