// A scripted driver for the database layer's tests: started by the shell's side as a child, it
// answers what a real driver never answers. SCRIPTED_MODE chooses: "protocol9" (ATT_SERVER with
// SQL protocol 9), "utf" (a level word of a UTF-T driver), "no-map" (ATT_SERVER 519), "513"
// (EXE_TBL_CNTR answered 513 with the tables of SCRIPTED_MISSING, "name:company,...", until a
// DD_INFO_TABLE of each arrived; EXE_UPDATE the same, EXE_UPDATE2 then answered 0), "513-always",
// "one" (a maximum of one driver session),
// "520" (EXE_UPDATE fails with the error record: 100 on the first entry's table). SCRIPTED_FAIL
// "<name>:<command>:<code>" makes the driver whose server name is <name> answer EXE_TBL_CNTR of
// that table command with the code ("<name>:db<command>:<code>": EXE_DB_CNTR of that database
// command). Every request is written as one line to the file SCRIPTED_LOG
// (appended). SCRIPTED_SQL_PEER names a command (run by /bin/sh, started at the first
// SQL_MESSAGE) that answers the SQL_MESSAGE requests: it reads each packet buffer as a u32
// big-endian length and the bytes on its standard input and writes the reply's buffer the same
// way; without it the reply is empty.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/ipc_chan.h"
#include "base/strm.h"
#include "proto/dbp_wire.h"

namespace {

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

void note(const std::string &line) {
  std::string path = env("SCRIPTED_LOG");
  if (path.empty()) return;
  if (FILE *f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::vector<DbpMissingTable> missing_list() {
  std::vector<DbpMissingTable> out;
  std::string text = env("SCRIPTED_MISSING");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? text.size() : comma + 1;
    size_t colon = item.find(':');
    DbpMissingTable m{};
    std::snprintf(m.name, sizeof m.name, "%.8s", item.substr(0, colon).c_str());
    m.company = uint16_t(std::atoi(item.substr(colon + 1).c_str()));
    out.push_back(m);
  }
  return out;
}

// The SQL peer: its standard input and output, started on first use.
struct SqlPeer {
  FILE *to = nullptr, *from = nullptr;
  bool Start(const std::string &command) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
    return to && from;
  }
  // The reply to a packet buffer; empty when the peer is gone.
  std::vector<uint8_t> Exchange(const std::string &command, const std::vector<uint8_t> &request) {
    if (!to && !Start(command)) return {};
    unsigned char len[4] = {uint8_t(request.size() >> 24), uint8_t(request.size() >> 16), uint8_t(request.size() >> 8),
                            uint8_t(request.size())};
    if (std::fwrite(len, 1, 4, to) != 4 || std::fwrite(request.data(), 1, request.size(), to) != request.size() ||
        std::fflush(to) != 0)
      return {};
    if (std::fread(len, 1, 4, from) != 4) return {};
    size_t n = size_t(len[0]) << 24 | size_t(len[1]) << 16 | size_t(len[2]) << 8 | len[3];
    std::vector<uint8_t> reply(n);
    if (n && std::fread(reply.data(), 1, n, from) != n) return {};
    return reply;
  }
};

}  // namespace

int main(int argc, char **argv) {
  STRM *pair[2];
  if (IpcConnectToParent(argv, pair, argc) != 0) return 3;
  std::string mode = env("SCRIPTED_MODE");
  std::set<std::string> received;  // tables whose definition arrived, "name:company"
  int32_t next_session = 1;
  std::string name;  // the server's name, from the client identification
  std::string fail = env("SCRIPTED_FAIL");
  SqlPeer peer;
  for (;;) {
    DbpRequest r;
    int rc = dbp_get_request(pair[0], &r);
    if (rc == DBP_END || rc == DBP_BAD) return 0;
    DbpReply reply;
    char line[512];
    std::snprintf(line, sizeof line, "%s", dbp_type_name(r.type));
    switch (r.type) {
      case DBP_ATT_SERVER:
        reply.att_server = {mode == "one" ? 1 : 10, int32_t(getpid()), mode == "utf" ? 0x240 : 0x40, mode == "protocol9" ? 9 : 10, 3,
                            mode == "no-map" ? 519 : 0};
        {  // the server's name is the last word (no parameters follow it here)
          std::string id = r.att_server.client_id;
          while (!id.empty() && id.back() == ' ') id.pop_back();
          name = id.substr(id.rfind(' ') + 1);
        }
        std::snprintf(line, sizeof line, "ATT_SERVER %d user '%s' refs %s id '%s'", int(r.att_server.server_number),
                      r.att_server.user, r.att_server.no_refs ? "off" : "on", r.att_server.client_id);
        break;
      case DBP_ATT_SESSION:
        reply.att_session = {next_session++, 0};
        std::snprintf(line, sizeof line, "ATT_SESSION '%s'", r.att_session.transaction);
        break;
      case DBP_EXE_SYSTEM:
        std::snprintf(line, sizeof line, "EXE_SYSTEM %d length %d", int(r.exe_system.code),
                      int(r.exe_system.message.size()));
        break;
      case DBP_EXE_SESSION:
        reply.answer = {r.exe_session.message, 0};
        std::snprintf(line, sizeof line, "EXE_SESSION %d '%s'", int(r.exe_session.code), r.exe_session.message.c_str());
        break;
      case DBP_EXE_DB_CNTR:
        if (!fail.empty() && fail.rfind(name + ":db" + std::to_string(r.db_cntr.command & 0xff) + ":", 0) == 0)
          reply.db_cntr.code = std::atoi(fail.c_str() + fail.rfind(':') + 1);
        std::snprintf(line, sizeof line, "EXE_DB_CNTR s_id %d command %d", int(r.db_cntr.session),
                      int(r.db_cntr.command));
        break;
      case DBP_DD_INFO_TABLE:
        received.insert(std::string(r.dd_info.table) + ":" + std::to_string(r.dd_info.company));
        std::snprintf(line, sizeof line, "DD_INFO_TABLE %s company %d columns %d s_id %d", r.dd_info.table,
                      int(r.dd_info.company), int(r.dd_info.columns.size()), int(r.dd_info.session));
        break;
      case DBP_EXE_TBL_CNTR: {
        reply.tbl_cntr.argument = r.tbl_cntr.argument;
        std::vector<DbpMissingTable> missing;
        for (const DbpMissingTable &m : missing_list())
          if (mode == "513-always" || !received.count(std::string(m.name) + ":" + std::to_string(m.company)))
            missing.push_back(m);
        if ((mode == "513" || mode == "513-always") && !missing.empty()) {
          reply.tbl_cntr.code = 513;
          reply.tbl_cntr.missing = missing;
        }
        if (!fail.empty() && fail.rfind(name + ":" + std::to_string(r.tbl_cntr.action & 0xff) + ":", 0) == 0)
          reply.tbl_cntr.code = std::atoi(fail.c_str() + fail.rfind(':') + 1);
        std::snprintf(line, sizeof line, "%s EXE_TBL_CNTR %s company %d action %#x arg %d -> %d", name.c_str(),
                      r.tbl_cntr.table,
                      int(r.tbl_cntr.company), unsigned(r.tbl_cntr.action), int(r.tbl_cntr.argument),
                      int(reply.tbl_cntr.code));
        break;
      }
      case DBP_EXE_UPDATE: {
        const std::vector<DbpUpdateEntry> &entries = r.exe_update.entries;
        std::string text = entries.empty() ? "EXE_UPDATE2" : "EXE_UPDATE";
        for (const DbpUpdateEntry &e : entries)
          text += std::string(" ") + e.table + ":" + std::to_string(e.company) + " rows " + std::to_string(e.actions.rows);
        std::vector<DbpMissingTable> missing;
        for (const DbpMissingTable &m : missing_list())
          if (!received.count(std::string(m.name) + ":" + std::to_string(m.company))) missing.push_back(m);
        if (mode == "513" && !entries.empty() && !missing.empty()) {
          reply.exe_update.code = 513;
          reply.exe_update.missing = missing;
        } else if (mode == "520" && !entries.empty()) {
          reply.exe_update.code = 520;
          reply.exe_update.error = 100;
          std::snprintf(reply.exe_update.table, sizeof reply.exe_update.table, "%s", entries[0].table);
          reply.exe_update.company = entries[0].company;
          reply.exe_update.extra = "row 1";
        }
        std::snprintf(line, sizeof line, "%s -> %d", text.c_str(), int(reply.exe_update.code));
        break;
      }
      case DBP_SQL_MESSAGE:
        if (!env("SCRIPTED_SQL_PEER").empty())
          reply.sql_message.packets = peer.Exchange(env("SCRIPTED_SQL_PEER"), r.sql_message.packets);
        std::snprintf(line, sizeof line, "SQL_MESSAGE %d bytes -> %d bytes", int(r.sql_message.packets.size()),
                      int(reply.sql_message.packets.size()));
        break;
      default: break;
    }
    note(line);
    dbp_put_reply(pair[1], r, reply);
    sflush(pair[1]);
  }
}
