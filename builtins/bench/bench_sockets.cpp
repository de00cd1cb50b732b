// sock.send and sock.recv of 1 GB over loopback between two shells (this program and a forked
// copy, each running one 4GL program on its machine), beside socat sending the same amount to a
// socat in the same run. The sender writes 64 KiB per sock.send; the receiver asks for 64 KiB per
// sock.recv and takes what has arrived.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/al_path.h"
#include "builtins/builtins_install.h"
#include "tests/net_peers.h"
#include "tools/objasm.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_loader.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_sched.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kBlock = 65536;
constexpr long long kBlocks = 16384;  // 1 GiB
constexpr long long kBytes = kBlock * kBlocks;

fs::path root;
bool all_ended = false;

void setup_machine() {
  char tmpl[] = "/tmp/bench_sock_XXXXXX";
  root = mkdtemp(tmpl);
  fs::create_directories(root / "lib");
  fs::create_directories(root / "obj");
  setenv("VSE", root.c_str(), 1);
  al_set_vse_dir(root.c_str());
  setenv("PACKAGE_COMB", "tp", 1);
  std::ofstream(root / (std::string("lib/fd") + al_release_text() + ".tp")) << "o:" << (root / "obj").string() << "\n";
  std::ofstream(root / "lib/vms_mask") << "# none\n";
  vm_loader_init();
  init_schedule();
  vm_interp_install();
  builtin_install("exit", [](int) {
    end_process(cur_proc, 0);
    return 1;
  });
  vm_create_initial_process();
  builtins_files_install();
  vm_sched_hooks.all_ended = [] { all_ended = true; };
}

bool run(const std::string &name, const std::string &text) {
  std::string dir = (root / "obj" / name.substr(0, 6)).string(), error;
  fs::create_directories(dir);
  if (!objasm_write_file(text, dir + "/o" + name.substr(3), &error)) return false;
  all_ended = false;
  if (!create_process(name.c_str(), 1, nullptr, nullptr)) return false;
  while (!all_ended) vm_process_services.run_pass(false);
  return true;
}

// True once someone listens on the port (a bind of it then fails).
bool taken(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  bool busy = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
  close(fd);
  return busy;
}

std::string receiver(int port) {
  return "object relno=72 flags=NAMES\nsymbol l LONG|EXTERN\nsymbol c LONG|EXTERN\nsymbol rc LONG|EXTERN\n"
         "symbol buf STRING|EXTERN 65536\ncode\n  NOP\n"
         "  PUSH l\n  PUSHS \"-" + std::to_string(port) + "\"\n  JSR \"sock.listen\" 1\n  MOVE\n"
         "  PUSH c\n  PUSH l\n  JSR \"sock.accept\" 1\n  MOVE\n"
         "top:\n  PUSH rc\n  PUSH c\n  PUSH buf\n  PUSHLONG 65536\n  JSR \"sock.recv\" 3\n  MOVE\n"
         "  PUSH rc\n  PUSHLONG 0\n  B_CBGT top\n"
         "  PUSH c\n  JSR_P \"sock.close\" 1\n  PUSH l\n  JSR_P \"sock.close\" 1\n  JSR_0P \"exit\"\nend\n";
}

std::string sender(int port) {
  return "object relno=72 flags=NAMES\nsymbol s LONG|EXTERN\nsymbol n LONG|EXTERN\nsymbol buf STRING|EXTERN 65536\n"
         "code\n  NOP\n"
         "  PUSH s\n  PUSHS \"127.0.0.1\"\n  PUSHS \"-" + std::to_string(port) + "\"\n  PUSHLONG 30\n"
         "  JSR \"sock.connect\" 3\n  MOVE\n"
         "top:\n  PUSH s\n  PUSH buf\n  PUSHLONG 65536\n  JSR_P \"sock.send\" 3\n"
         "  X_INCR n\n  PUSHLONG " + std::to_string(kBlocks) + "\n  PUSH n\n  B_CBGT top\n"
         "  PUSH s\n  JSR_P \"sock.flush\" 1\n  PUSH s\n  JSR_P \"sock.close\" 1\n  JSR_0P \"exit\"\nend\n";
}

void TwoShells(benchmark::State &state) {
  static int counter = 0;
  for (auto _ : state) {
    int port = net_peers::FreePort();
    char rname[16], sname[16];
    std::snprintf(rname, sizeof rname, "obnsor%04d", ++counter);
    std::snprintf(sname, sizeof sname, "obnsos%04d", counter);
    pid_t child = fork();
    if (child == 0) _exit(run(rname, receiver(port)) ? 0 : 1);
    while (!taken(port)) usleep(1000);
    if (!run(sname, sender(port))) state.SkipWithError("the sender did not run");
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the receiver failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(TwoShells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Socat(benchmark::State &state) {
  for (auto _ : state) {
    std::string p = std::to_string(net_peers::FreePort());
    pid_t child = fork();
    if (child == 0) {
      execlp("sh", "sh", "-c", ("exec socat -u TCP4-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr - > /dev/null").c_str(),
             nullptr);
      _exit(127);
    }
    while (!taken(std::atoi(p.c_str()))) usleep(1000);
    std::string cmd = "head -c " + std::to_string(kBytes) + " /dev/zero | socat -u - TCP4:127.0.0.1:" + p;
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("socat failed");
    waitpid(child, nullptr, 0);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(Socat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
