// SQLNetAgentClient: the shell's side of the SQL network protocol. The network fetch leaves and
// the network DELETE and UPDATE trees hand it their token strings; it keeps a record of every
// such statement, batches the statement's requests as packets into one packet buffer per driver
// server, ships a buffer inside the database layer's SQL_MESSAGE exchange (dbc_sql_message) and
// sorts the reply packets back to their statements. Requests that need no answer (Break, Close,
// Destroy) only queue: they ride on the next exchange with their server, or go out when the
// database layer ends a driver session or server.
//
// A packet buffer is a sequence of packets, each a bs4 length and the packet's tokens. Every
// packet of a statement begins with token 1 (SQLNWTPacketForStmt) and the bs4 statement id.
//
// What comes from the driver is read with bounds and type checks: a reply that is cut off, holds
// a wrong type byte, an unknown packet type or statement state fails the call of the statement it
// concerns with SQLExUnknownNetWorkToken (QP511, native 511), the other statements of the same
// reply are served, and the process goes on. A driver's diagnostic record is thrown as the
// SQLException it carries; a failure of the database layer as SQLExVDBError with vdb_errno.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "proto/dbp_wire.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_value_store.h"
#include "sql/net/sql_row_extractor.h"

struct TdNode;
struct vdb_server;
struct vdb_session;

// A statement's state on its driver, as the client knows it.
enum SQLNetStmtState : int32_t {
  SQL_NET_NOT_CREATED = 0,  // the next flush sends Prepare and Attach
  SQL_NET_PREPARED = 1,     // ... Attach
  SQL_NET_ATTACHED = 2,     // ... the binds, settings and Exec
  SQL_NET_EXECUTED = 3,     // nothing: Fetch and SkipRows continue the result
};

// The packets queued for one driver server.
class SQLPacketBuffer : public SQLTokenString {
 public:
  SQLPacketBuffer(vdb_server *server, int32_t number) : server_(server), number_(number) {}
  vdb_server *Server() const { return server_; }
  int32_t ServerNumber() const { return number_; }
  // A bs4 of the packet's length, then the packet.
  void AppendPacket(const SQLTokenString &packet);
  // "SQLPacketBuffer(", one level deeper "packets: " and the dump, then ")" (SQL trace).
  void Log() const;
  // Under SQL_TRACE_PACKETS: "Client sending packet buffer to server <number>: " and the dump.
  void TraceSending() const;

 private:
  vdb_server *server_;
  int32_t number_;
};

// The client's record of one statement.
struct SQLNetAgentClientStmt {
  int32_t id = 0;
  SQLPacketBuffer *packetBuffer = nullptr;  // of the server it is created on; null until Attach
  vdb_session *driverSession = nullptr;     // null after Close; checked against the transaction
  SQLTokenString preparePacket, attachPacket;
  SQLTokenString bindPacket;  // the (parameter id, value) pairs; the header goes on at the flush
  int32_t bindCount = 0;
  int32_t isQuery = 1;
  int32_t maxRowsPending = 0, timeOutPending = 0;
  int32_t maxRows = 0;
  int32_t deadline = 0;     // absolute seconds; 0 none
  int32_t rowsPerFetch = 0;  // 0: the resource rds_full
  int32_t fetchRows = 0;     // asked by the last Fetch of this execution (0 before the first)
  int32_t lastSetBytes = 0;  // the length of the last ResultSet packet
  std::unique_ptr<SQLNetWorkRowSetRowExtractor> extractor;
  int32_t columnCount = 0;
  std::vector<SQLValueStore *> valueStores;
  std::list<SQLTokenString> replies;  // oldest first
  int32_t rowsProcessed = 0;
  int32_t state = SQL_NET_NOT_CREATED;
  int32_t serverId = 0;
  int32_t transId = 0;    // the transaction and the driver's session id it was attached for
  int32_t sessionId = 0;
};

class SQLNetAgentClient {
 public:
  // The process's client, made on first use; DestroyInstance frees it and everything it holds
  // (nothing is sent).
  static SQLNetAgentClient &Instance();
  static void DestroyInstance();
  static bool Exists();

  // A new statement for a tree (options: 0, or 16 for a statement parsed in ANSI mode); its id.
  int32_t Prepare(int32_t options, const SQLTokenString &tree);
  void DescribeResult(int32_t id, int32_t column_count, SQLValueStore *const *stores,
                      const ColumnDescriptorArray &descriptors);
  void SetBufferSize(int32_t id, int32_t rows);
  // The driver session of the transaction that serves the read group (vdb_find_view).
  void Attach(int32_t id, int32_t trans_id, const TdNode *specs);
  void SetTimeOut(int32_t id, int32_t deadline);
  void SetMaxRows(int32_t id, int32_t n);
  // Values go as the parameter's id and its value: a STRING or RAW above 65535 bytes throws
  // 22001 (native 307), an ML STRING or undefined value QP999 (native 215); a list binds all of
  // its parameters or, when one is refused, none.
  void BindParam(int32_t id, const SQLParameter &parameter);
  void BindParams(int32_t id, const std::vector<const SQLParameter *> &parameters);
  int32_t Exec(int32_t id);               // rows processed (0 for a query: nothing is sent)
  int Fetch(int32_t id);                  // 1 a row in the value stores, 0 the end
  int32_t SkipRows(int32_t id, int32_t n);  // rows skipped
  void Break(int32_t id);
  void Close(int32_t id);
  void Destroy(int32_t id);
  // The database layer's events: 0, or -1 (never a throw).
  int EndSession(vdb_session *session);
  int EndServer(vdb_server *server);
  // A reply of the driver: 0, or -1 with vdb_errno when the missing definitions or the
  // HandlePendingPackets request that a MissingDDs packet asks for fail.
  int ReceivePackets(const uint8_t *bytes, size_t length);

  // What a test reads: a statement's state (-1 for an id not in the table), and the number of
  // statements and packet buffers.
  int32_t StateOf(int32_t id) const;
  // Whether a statement has replies or buffered rows that a Fetch serves without an exchange.
  bool HasPending(int32_t id) const;
  size_t StatementCount() const { return statements_.size(); }
  size_t PacketBufferCount() const { return buffers_.size(); }
  // The fault of the last reply that no statement could be charged with, cleared (for the fuzz
  // target; an exchange throws it as QP511).
  SQLString TakeReplyFault();

 private:
  SQLNetAgentClient();
  SQLNetAgentClientStmt &Find(int32_t id);
  SQLPacketBuffer *GetPacketBuffer(vdb_server *server);
  SQLPacketBuffer *BufferOf(SQLNetAgentClientStmt &stmt);
  vdb_session *LiveSession(SQLNetAgentClientStmt &stmt);
  void Queue(SQLTokenString &packet, SQLNetAgentClientStmt &stmt);
  void FlushPendingPackets(SQLNetAgentClientStmt &stmt, SQLPacketBuffer &buffer);
  void SendPacketBuffer(SQLPacketBuffer &buffer, vdb_session *session);
  void StoreReplyPacket(int32_t id, const SQLTokenString &packet);
  int ProcessReplyPacket(SQLNetAgentClientStmt &stmt);
  int MissingDDs(SQLTokenString &packet);
  void Fault(const SQLString &text);
  int32_t RowsWanted(const SQLNetAgentClientStmt &stmt) const;
  // The rows the next Fetch packet asks for (see the definition).
  int32_t FetchRows(SQLNetAgentClientStmt &stmt) const;
  void Header(int32_t id, int32_t type);  // scratch_ = token 1, bs4 id, token type

  int32_t next_id_ = 1;
  std::list<std::unique_ptr<SQLPacketBuffer>> buffers_;
  std::unordered_map<int32_t, std::unique_ptr<SQLNetAgentClientStmt>> statements_;
  SQLTokenString break_, close_, destroy_;
  SQLTokenString scratch_;
  std::vector<DbpMissingTable> missing_;
  vdb_session *exchanging_ = nullptr;  // the driver session of the exchange in progress
  SQLString fault_;
  int nesting_ = 0;
};

// The database layer's calls (vdb_sql_services): nothing to do while no client exists.
int SQLNetAgentClientEndSession(vdb_session *session);
int SQLNetAgentClientEndServer(vdb_server *server);
