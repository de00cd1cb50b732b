// The driver's round trip: one request written, served and answered, with the SQLite driver
// loaded in-process and as a child over a local socket. The request is EXE_SESSION code 2 (the
// session's name echoed), so what is timed is the channel and the request step, not the database.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_dir.h"
#include "base/ipc_info.h"
#include "base/strm.h"
#include "proto/dbp_wire.h"

namespace {

// An installation root whose lib/ipc_info names the two forms of the driver.
struct Installation {
  std::string root;
  Installation() {
    char dir[] = "/tmp/ntv-bench-XXXXXX";
    root = mkdtemp(dir) ? dir : "/tmp";
    for (const char *d : {"/lib", "/db", "/tmp"}) mkdir((root + d).c_str(), 0700);
    setenv("VSE", root.c_str(), 1);
    setenv("VSE_TMP", (root + "/tmp").c_str(), 1);
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    al_set_vse_dir(root.c_str());
    FILE *f = fopen((root + "/lib/ipc_info").c_str(), "w");
    if (f) {
      fprintf(f, "drvpipe p %s\ndrvlib d %s\n", DRIVER_SQLITE, DRIVER_SQLITE_DLL);
      fclose(f);
    }
    ipc_info_forget();
  }
};

struct Channel {
  STRM *pair[2] = {nullptr, nullptr};
  void (*serve)() = nullptr;
  int32_t session = 0;
  bool ok = false;

  bool Ask(const DbpRequest &request, DbpReply *reply) {
    if (dbp_put_request(pair[1], request) != DBP_OK || sflush(pair[1]) != 0) return false;
    if (serve) serve();
    return dbp_get_reply(pair[0], request, reply) == DBP_OK;
  }
  explicit Channel(const char *name) {
    static Installation installation;
    if (IpcStartServer(name, nullptr, pair, nullptr, 0, 0) != 0) return;
    serve = ipc_dir_main_loop(pair[1]);
    DbpRequest r;
    DbpReply reply;
    r.type = DBP_SEND_COMPNR;
    r.send_compnr = {"default", {{"default", {{1, {1}}}}}};
    if (!Ask(r, &reply) || reply.code.code != 0) return;
    r = DbpRequest{};
    r.type = DBP_ATT_SERVER;
    r.att_server.file_format = r.att_server.format_extra = 2;
    r.att_server.sql_protocol = DBP_SQL_PROTOCOL;
    snprintf(r.att_server.company_key, sizeof r.att_server.company_key, "default");
    if (!Ask(r, &reply) || reply.att_server.code != 0) return;
    r = DbpRequest{};
    r.type = DBP_ATT_SESSION;
    snprintf(r.att_session.transaction, sizeof r.att_session.transaction, "bench");
    if (!Ask(r, &reply) || reply.att_session.code != 0) return;
    session = reply.att_session.session;
    ok = true;
  }
  ~Channel() {
    DbpRequest r;
    DbpReply reply;
    r.type = DBP_DET_SERVER;
    if (ok) Ask(r, &reply);
    if (pair[1]) sclose(pair[1]);
    if (pair[0]) sclose(pair[0]);
  }
};

void RoundTrip(benchmark::State &state, const char *name) {
  Channel channel(name);
  if (!channel.ok) {
    state.SkipWithError("the driver did not start");
    return;
  }
  DbpRequest r;
  r.type = DBP_EXE_SESSION;
  r.exe_session = {channel.session, 2, "bench"};
  DbpReply reply;
  for (auto _ : state) {
    if (!channel.Ask(r, &reply) || reply.answer.code != 0) {
      state.SkipWithError("the request failed");
      break;
    }
  }
}

void BM_RoundTripInProcess(benchmark::State &state) { RoundTrip(state, "drvlib"); }
void BM_RoundTripChild(benchmark::State &state) { RoundTrip(state, "drvpipe"); }
BENCHMARK(BM_RoundTripInProcess);
BENCHMARK(BM_RoundTripChild);

}  // namespace

BENCHMARK_MAIN();
