// sock.send and sock.recv of 1 GB over loopback between two shells (this program and a forked
// copy, each running one 4GL program on its machine), beside socat sending the same amount to a
// socat in the same run. The sender writes 64 KiB per sock.send; the receiver asks for 64 KiB per
// sock.recv and takes what has arrived.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtins/bench/bench_machine.h"
#include "tests/net_peers.h"

namespace {

constexpr long long kBlock = 65536;
constexpr long long kBlocks = 16384;  // 1 GiB
constexpr long long kBytes = kBlock * kBlocks;
long long received = 0;  // what the receiver counted
// Two built-ins the programs do not otherwise use stand in for the benchmark's own: the count
// the receiver took, and a sender's block filled.
constexpr const char *kReceived = "times.on";
constexpr const char *kFill = "times.off";

// True once a socket listens on the port (a row of /proc/net/tcp in state LISTEN). A failing
// bind would also answer while the receiver has bound but not yet listened, and a sender that
// connected then was refused, leaving the receiver waiting for ever.
bool taken(int port) {
  std::FILE *f = std::fopen("/proc/net/tcp", "r");
  if (!f) return false;
  char line[512];
  bool listening = false;
  while (!listening && std::fgets(line, sizeof line, f)) {
    unsigned local_port = 0, state = 0;
    if (std::sscanf(line, " %*d: %*x:%x %*x:%*x %x", &local_port, &state) == 2)
      listening = int(local_port) == port && state == 0x0A;
  }
  std::fclose(f);
  return listening;
}

std::string receiver(int port) {
  return "object relno=72 flags=NAMES\nsymbol l LONG|EXTERN\nsymbol c LONG|EXTERN\nsymbol rc LONG|EXTERN\n"
         "symbol t LONG|EXTERN\n"
         "symbol buf STRING|EXTERN 65536\ncode\n  NOP\n"
         "  PUSH l\n  PUSHS \"-" + std::to_string(port) + "\"\n  JSR \"sock.listen\" 1\n  MOVE\n"
         "  PUSH c\n  PUSH l\n  JSR \"sock.accept\" 1\n  MOVE\n"
         "top:\n  PUSH rc\n  PUSH c\n  PUSH buf\n  PUSHLONG 65536\n  JSR \"sock.recv\" 3\n  MOVE\n"
         "  PUSH t\n  PUSH t\n  PUSH rc\n  ADD\n  MOVE\n"
         "  PUSH rc\n  PUSHLONG 0\n  B_CBGT top\n"
         "  PUSH t\n  JSR_P \"" + std::string(kReceived) + "\" 1\n"
         "  PUSH c\n  JSR_P \"sock.close\" 1\n  PUSH l\n  JSR_P \"sock.close\" 1\n  JSR_0P \"exit\"\nend\n";
}

std::string sender(int port) {
  return "object relno=72 flags=NAMES\nsymbol s LONG|EXTERN\nsymbol n LONG|EXTERN\nsymbol buf STRING|EXTERN 65536\n"
         "code\n  NOP\n  PUSH buf\n  JSR_P \"" + std::string(kFill) + "\" 1\n"
         "  PUSH s\n  PUSHS \"127.0.0.1\"\n  PUSHS \"-" + std::to_string(port) + "\"\n  PUSHLONG 30\n"
         "  JSR \"sock.connect\" 3\n  MOVE\n"
         "top:\n  PUSH s\n  PUSH buf\n  PUSHLONG 65536\n  JSR_P \"sock.send\" 3\n"
         "  X_INCR n\n  PUSHLONG " + std::to_string(kBlocks) + "\n  PUSH n\n  B_CBGT top\n"
         "  PUSH s\n  JSR_P \"sock.flush\" 1\n  PUSH s\n  JSR_P \"sock.close\" 1\n  JSR_0P \"exit\"\nend\n";
}

void TwoShells(benchmark::State &state) {
  bench_machine::Setup();
  builtin_install(kReceived, [](int) {
    received = get_lval(bi_arg(1));
    return BI_DONE;
  });
  builtin_install(kFill, [](int) {
    static const std::string block(size_t(kBlock), 'x');
    put_sval(bi_arg(1), block.data(), int32_t(block.size()));
    return BI_DONE;
  });
  static int counter = 0;
  for (auto _ : state) {
    int port = net_peers::FreePort();
    char rname[16], sname[16];
    std::snprintf(rname, sizeof rname, "obnsor%04d", ++counter);
    std::snprintf(sname, sizeof sname, "obnsos%04d", counter);
    std::string error;
    pid_t child = fork();
    if (child == 0) _exit(bench_machine::Run(rname, receiver(port), &error) && received == kBytes ? 0 : 1);
    int status = 0;
    bool receiver_ended = false;
    while (!taken(port) && !(receiver_ended = waitpid(child, &status, WNOHANG) == child)) usleep(1000);
    if (receiver_ended) {
      state.SkipWithError("the receiver ended before it listened");
      return;
    }
    if (!bench_machine::Run(sname, sender(port), &error)) state.SkipWithError(("the sender did not run: " + error).c_str());
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the receiver did not get every byte");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(TwoShells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Socat(benchmark::State &state) {
  for (auto _ : state) {
    std::string p = std::to_string(net_peers::FreePort());
    pid_t child = fork();
    if (child == 0) {
      execlp("sh", "sh", "-c", ("exec socat -b 65536 -u TCP4-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr - > /dev/null").c_str(),
             nullptr);
      _exit(127);
    }
    while (!taken(std::atoi(p.c_str()))) usleep(1000);
    std::string cmd = "head -c " + std::to_string(kBytes) + " /dev/zero | socat -b 65536 -u - TCP4:127.0.0.1:" + p;
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("socat failed");
    waitpid(child, nullptr, 0);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(Socat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
