// The driver's side of the SQL network protocol: the packets of one SQL_MESSAGE request (type 10)
// read in order, the statements the shell prepared on this driver kept by their id, and the reply
// packets written (DiagRec, ResultSet, EndOfSet, NrRowsProcessed, MissingDDs, LanguageLevel).
//
// The request is outside input. Every packet is read within its own length and every token within
// the packet, its type byte checked: a packet that runs past the request, a token past its packet,
// a wrong type byte among a packet's arguments, an unknown scope, packet type or value token is a
// protocol violation. It ends the request: logged with the packet's type, dbs_errno 215, the reply
// holding the answers of the packets before it; no statement is touched by the bad packet and no
// transaction is ended. A failure of a statement (its tree, its values, its DBMS calls) is a
// DiagRec packet for it and the request goes on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The packets of one request into the reply's packets: 0, or -1 with dbs_errno after a protocol
// violation.
int SQLNetAgentServerPacketsHandler(const uint8_t *bytes, size_t length, std::vector<uint8_t> *reply);

// The framework's events: a session's transaction ended (the text table detaches), a session is
// closed (its statements are freed).
void sql_net_agent_transaction_ended(int32_t session);
void sql_net_agent_session_closed(int32_t session);

// Every statement freed and the pending packets dropped (a new attachment, tests).
void sql_net_agent_reset();
// The number of statements kept (tests).
size_t sql_net_agent_statement_count();

// Installs the SQL road into the framework (driver/dbs_main.h) and the text lookup; the driver
// programs call it, with sqlagent_install(), through dbms_install_sql_road (driver/dbms.h).
void sqlagent_install_road();
