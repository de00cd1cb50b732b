// The SQLite driver's round trip, beside which bench_sqlite_direct measures SQLite alone: one
// EXE_SESSION request written with the driver protocol's codec and its reply read back, through
// the driver's request step, to the driver program as a child over a local socket and to the
// driver library loaded in-process (the shell's two ways of reaching it).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_dir.h"
#include "base/ipc_info.h"
#include "base/strm.h"
#include "proto/dbp_wire.h"

namespace {

// A scratch installation whose lib/ipc_info names the driver program ("drvpipe") and the
// driver library ("drvlib"); the conversion library comes from the build. One per process: the
// library, once loaded, keeps the installation root it read first.
class ScratchInstallation {
 public:
  ScratchInstallation() {
    char dir[] = "/tmp/ntv-bench-XXXXXX";
    root_ = mkdtemp(dir) ? dir : "";
    for (const char *d : {"/lib", "/db", "/tmp"}) mkdir((root_ + d).c_str(), 0700);
    setenv("VSE", root_.c_str(), 1);
    setenv("VSE_TMP", (root_ + "/tmp").c_str(), 1);
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    al_set_vse_dir(root_.c_str());
    FILE *f = std::fopen((root_ + "/lib/ipc_info").c_str(), "w");
    if (f) {
      std::fprintf(f, "drvpipe p %s\ndrvlib d %s\n", DRIVER_SQLITE, DRIVER_SQLITE_DLL);
      std::fclose(f);
    }
    ipc_info_forget();
  }
  ~ScratchInstallation() {
    std::string command = "rm -rf '" + root_ + "'";
    if (!root_.empty() && std::system(command.c_str()) != 0) std::perror(command.c_str());
  }

 private:
  std::string root_;
};

void Installation() { static ScratchInstallation installation; }

// The shell's end of one driver channel: requests out, replies in; `serve` runs the in-process
// driver on this thread.
struct Channel {
  STRM *pair[2] = {nullptr, nullptr};
  void (*serve)() = nullptr;

  bool Ask(const DbpRequest &request, DbpReply *reply) {
    if (dbp_put_request(pair[1], request) != DBP_OK) return false;
    sflush(pair[1]);
    if (serve) serve();
    return dbp_get_reply(pair[0], request, reply) == DBP_OK;
  }
};

STRM *g_lib[2];
void ServeInProcess() { ipc_dir_main_loop(g_lib[1])(); }

// ATT_SERVER and ATT_SESSION, then EXE_SESSION (a new session name, echoed) per iteration.
void RoundTrip(benchmark::State &state, Channel &channel) {
  DbpRequest att;
  att.type = DBP_ATT_SERVER;
  att.att_server.server_number = 1;
  att.att_server.file_format = 2;
  att.att_server.format_extra = 2;
  att.att_server.sql_protocol = DBP_SQL_PROTOCOL;
  std::snprintf(att.att_server.user, sizeof att.att_server.user, "bench");
  std::snprintf(att.att_server.tools_version, sizeof att.att_server.tools_version, "DT_07.60");
  std::snprintf(att.att_server.company_key, sizeof att.att_server.company_key, "default");
  std::snprintf(att.att_server.client_id, sizeof att.att_server.client_id, "bench database");
  DbpReply reply;
  if (!channel.Ask(att, &reply)) return state.SkipWithError("ATT_SERVER: no reply");
  if (reply.att_server.code != 0)
    return state.SkipWithError(("ATT_SERVER answered " + std::to_string(reply.att_server.code)).c_str());
  DbpRequest session;
  session.type = DBP_ATT_SESSION;
  std::snprintf(session.att_session.transaction, sizeof session.att_session.transaction, "bench");
  if (!channel.Ask(session, &reply) || reply.att_session.code != 0)
    return state.SkipWithError("ATT_SESSION failed");
  DbpRequest rename;
  rename.type = DBP_EXE_SESSION;
  rename.exe_session = {reply.att_session.session, 2, "renamed"};
  for (auto _ : state)
    if (!channel.Ask(rename, &reply) || reply.answer.code != 0) state.SkipWithError("EXE_SESSION failed");
  DbpRequest det;
  det.type = DBP_DET_SERVER;
  channel.Ask(det, &reply);
}

void BM_DriverRoundTripChild(benchmark::State &state) {
  Installation();
  Channel channel;
  if (IpcStartServer("drvpipe", nullptr, channel.pair, nullptr, 0, 0) != 0)
    return state.SkipWithError("the driver program did not start");
  RoundTrip(state, channel);
  sclose(channel.pair[1]);
  sclose(channel.pair[0]);
  while (wait(nullptr) > 0) {}
}
BENCHMARK(BM_DriverRoundTripChild);

void BM_DriverRoundTripInProcess(benchmark::State &state) {
  Installation();
  uint32_t flags = 0;
  if (IpcStartServer("drvlib", &flags, g_lib, nullptr, 0, 0) != 0 || !ipc_dir_main_loop(g_lib[1]))
    return state.SkipWithError("the driver library did not load");
  Channel channel{{g_lib[0], g_lib[1]}, ServeInProcess};
  RoundTrip(state, channel);
  sclose(g_lib[1]);
  sclose(g_lib[0]);
}
BENCHMARK(BM_DriverRoundTripInProcess);

}  // namespace

BENCHMARK_MAIN();
