// The driver's round trip: one request written, served and answered, with the SQLite driver
// loaded in-process and as a child over a local socket. The request is EXE_SESSION code 2 (the
// session's name echoed), so what is timed is the channel and the request step, not the database;
// beside it the same bytes exchanged with a child over a bare Unix stream socket.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// The encoded bytes of a message (written by the encoder the channel uses).
template <class Put>
std::string Encoded(Put put) {
  STRM *m = smemopen_grow("wb", 256, 256);
  std::string out;
  unsigned char *base = nullptr;
  int32_t length = 0;
  if (m && put(m) == DBP_OK && sflush(m) == 0 && smemgetbuf(m, &base, &length) == 0 && base)
    out.assign(reinterpret_cast<const char *>(base), size_t(length));
  if (m) sclose(m);
  return out;
}

bool WriteAll(int fd, const std::string &bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}
bool ReadAll(int fd, std::string *buffer) {
  for (size_t at = 0; at < buffer->size();) {
    ssize_t n = read(fd, buffer->data() + at, buffer->size() - at);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// The peer of the child form: the same request and reply bytes exchanged over a Unix stream socket
// with a child process that only reads the request and writes the reply back.
void BM_RoundTripBareSocket(benchmark::State &state) {
  DbpRequest r;
  DbpReply reply;
  {
    Channel channel("drvlib");  // one real answer, for the reply's bytes
    r.type = DBP_EXE_SESSION;
    r.exe_session = {channel.session, 2, "bench"};
    if (!channel.ok || !channel.Ask(r, &reply)) return state.SkipWithError("no answer to copy");
  }
  std::string request = Encoded([&](STRM *m) { return dbp_put_request(m, r); });
  std::string answer = Encoded([&](STRM *m) { return dbp_put_reply(m, r, reply); });
  if (request.empty() || answer.empty()) return state.SkipWithError("the messages did not encode");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("no socket pair");
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string in(request.size(), 0);
    while (ReadAll(fds[1], &in) && WriteAll(fds[1], answer)) {
    }
    _exit(0);
  }
  close(fds[1]);
  std::string in(answer.size(), 0);
  for (auto _ : state)
    if (!WriteAll(fds[0], request) || !ReadAll(fds[0], &in)) {
      state.SkipWithError("the exchange failed");
      break;
    }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  state.counters["request_bytes"] = double(request.size());
  state.counters["reply_bytes"] = double(answer.size());
}

BENCHMARK(BM_RoundTripInProcess);
BENCHMARK(BM_RoundTripChild);
BENCHMARK(BM_RoundTripBareSocket);

}  // namespace

BENCHMARK_MAIN();
