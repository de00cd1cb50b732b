// Test fixture of the driver framework: a database layer that records every slot call, a server
// record filled with it, and one request/reply exchange over memory streams through the request
// step (the codec writes the request and reads the reply, as the shell would).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/strm.h"
#include "driver/dbs_main.h"
#include "driver/dbs_session.h"
#include "driver/tests/dbs_text_env.h"
#include "proto/dbp_wire.h"

namespace dbs_test {

inline std::vector<std::string> &Calls() {
  static std::vector<std::string> calls;
  return calls;
}
inline std::string Joined() {
  std::string s;
  for (const std::string &c : Calls()) s += (s.empty() ? "" : " ") + c;
  return s;
}

inline dbms_slots RecordingSlots() {
  dbms_slots s{};
  s.attach_server = [](dbms_operations *) { Calls().push_back("attach_server"); return 0; };
  s.detach_server = [](dbms_operations *) { Calls().push_back("detach_server"); return 0; };
  s.system_request = [](dbms_operations *, int code, uint8_t **data, uint16_t *length) {
    Calls().push_back("system_request " + std::to_string(code));
    return dbs_system_request(code, data, length);
  };
  s.open_session = [](dbs_session *) { Calls().push_back("open_session"); return 0; };
  s.detach_session = [](dbs_session *) { Calls().push_back("detach_session"); return 0; };
  s.attach_session = [](dbs_session *) { Calls().push_back("attach_session"); return 0; };
  s.close_session = [](dbs_session *) { Calls().push_back("close_session"); return 0; };
  s.transaction_event = [](dbs_session *, uint32_t command) {
    Calls().push_back("transaction " + std::to_string(command));
    return 0;
  };
  return s;
}

// A server record of this process with the recording layer, as init_server leaves it.
inline dbms_operations &FreshServer() {
  static dbms_operations server;
  if (dbs_server && dbs_server->attached) dbs_detach_server(dbs_server);
  dbs_id_reset();
  server = dbms_operations{};
  server.slots = RecordingSlots();
  dbs_server = &server;
  dbs_server_flags = 0x40;
  Calls().clear();
  return server;
}

// The bytes a writer puts into a memory stream.
inline std::string Written(const std::function<void(STRM *)> &write) {
  STRM *out = smemopen_grow("w", 0, 256);
  write(out);
  sflush(out);
  unsigned char *base = nullptr;
  int32_t n = 0;
  smemgetbuf(out, &base, &n);
  std::string bytes(reinterpret_cast<char *>(base), size_t(n));
  sclose(out);
  return bytes;
}

// Sends one request through dbs_handle_connection_request and reads the reply with the codec.
inline DbpReply Exchange(const DbpRequest &request) {
  std::string bytes = Written([&](STRM *out) { dbp_put_request(out, request); });
  return [&] {
    STRM *in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
    STRM *reply_out = smemopen_grow("w", 0, 256);
    dbs_handle_connection_request(in, reply_out);
    unsigned char *rb = nullptr;
    int32_t rn = 0;
    smemgetbuf(reply_out, &rb, &rn);
    std::string reply_bytes(reinterpret_cast<char *>(rb), size_t(rn));
    sclose(reply_out);
    sclose(in);
    STRM *back = smemopen(reply_bytes.data(), int32_t(reply_bytes.size()), "r");
    DbpReply reply;
    dbp_get_reply(back, request, &reply);
    sclose(back);
    return reply;
  }();
}

inline DbpRequest AttServer(int32_t protocol = DBP_SQL_PROTOCOL, const char *compnr = "default") {
  DbpRequest r;
  r.type = DBP_ATT_SERVER;
  r.att_server.server_number = 1;
  r.att_server.file_format = 2;
  r.att_server.format_extra = 2;
  r.att_server.sql_protocol = protocol;
  snprintf(r.att_server.user, sizeof r.att_server.user, "tester");
  snprintf(r.att_server.tools_version, sizeof r.att_server.tools_version, "DT_07.60");
  snprintf(r.att_server.company_key, sizeof r.att_server.company_key, "%s", compnr);
  snprintf(r.att_server.client_id, sizeof r.att_server.client_id, "test database");
  return r;
}

// The company-number mapping the shell sends before ATT_SERVER: one company mapped to itself.
inline DbpRequest SendCompnr() {
  DbpRequest r;
  r.type = DBP_SEND_COMPNR;
  r.send_compnr = {"default", {{"default", {{1, {1}}}}}};
  return r;
}

inline DbpRequest AttSession(const char *name) {
  DbpRequest r;
  r.type = DBP_ATT_SESSION;
  snprintf(r.att_session.transaction, sizeof r.att_session.transaction, "%s", name);
  return r;
}

inline DbpRequest DetSession(int32_t id, uint8_t mode) {
  DbpRequest r;
  r.type = DBP_DET_SESSION;
  r.det_session = {id, mode};
  return r;
}

inline DbpRequest ExeSystem(int32_t code, std::string data) {
  DbpRequest r;
  r.type = DBP_EXE_SYSTEM;
  r.exe_system = {code, std::move(data)};
  return r;
}

}  // namespace dbs_test
