// Start-up: an empty program (one "exit") run by ntvshell from start to exit, and the SQLite
// driver started as the shell starts it for the sample (a child over a local socket, by its name
// in lib/ipc_info) and ended once it answered the logon's requests (the company numbers, the
// server and a session), beside `sqlite3 :memory: 'select 1'` and `lua5.4 -e ''` in the same
// run; the empty program also in an installation that holds the object otgbrg9299, which the start
// looks for (the roles' overrule). Each is started many times; the median elapsed time and the mean CPU time (user +
// system) of one run are given. With --count, each one's instructions too, counted once under
// cachegrind (valgrind).
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_info.h"
#include "base/strm.h"
#include "proto/dbp_wire.h"

namespace {

const char kEmptyProgram[] =
    "; the empty program: its process ends at once through exit\n"
    "object relno=72 flags=NAMES\n"
    "code\n"
    "  NOP\n"
    "  JSR_0P \"exit\"\n";

struct Figures {
  double wall_ms = 0;  // median
  double cpu_ms = 0;   // mean
  bool ok = false;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs argv once with its output discarded; false when it cannot start or does not exit 0.
bool RunOnce(const std::vector<std::string>& argv, bool shell_env, const std::string& root,
             double* wall, double* cpu) {
  fflush(stdout);  // or the child would write the parent's buffered lines again
  double start = Now();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (shell_env) {
      for (const char* name : {"USER", "PROCESS_SET_INFO", "CONFIGSPEC", "SPECIAL_SERVER"})
        unsetenv(name);
      std::string vse = root + "/vse";
      setenv("USE_LOGFILE", "1", 1);
      setenv("PACKAGE_COMB", "sa", 1);
      setenv("VSE", vse.c_str(), 1);
      setenv("VSE_LOG", (vse + "/log").c_str(), 1);
      setenv("VSE_TMP", (vse + "/tmp").c_str(), 1);
      setenv("VSE_USER", "sample", 1);
      setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    }
    FILE* null = freopen("/dev/null", "w", stdout);
    if (null) dup2(fileno(stdout), 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *wall = Now() - start;
  *cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One request to the driver and its reply.
bool Ask(STRM* pair[2], const DbpRequest& request, DbpReply* reply) {
  return dbp_put_request(pair[1], request) == DBP_OK && sflush(pair[1]) == 0 &&
         dbp_get_reply(pair[0], request, reply) == DBP_OK;
}

// Starts the driver of lib/ipc_info named `name` as the shell does, asks what the shell's logon
// asks first (the company numbers, the server, a session), detaches and waits for its exit: false
// when it cannot start, a request fails or it does not exit 0.
bool DriverOnce(const char* name, double* wall, double* cpu) {
  fflush(stdout);
  double start = Now();
  STRM* pair[2] = {nullptr, nullptr};
  if (IpcStartServer(name, nullptr, pair, nullptr, 0, 0) != 0) return false;
  DbpRequest r;
  DbpReply reply;
  r.type = DBP_SEND_COMPNR;
  r.send_compnr = {"default", {{"default", {{1, {1}}}}}};
  bool ok = Ask(pair, r, &reply) && reply.code.code == 0;
  r = DbpRequest{};
  r.type = DBP_ATT_SERVER;
  r.att_server.file_format = r.att_server.format_extra = 2;
  r.att_server.sql_protocol = DBP_SQL_PROTOCOL;
  snprintf(r.att_server.company_key, sizeof r.att_server.company_key, "default");
  ok = ok && Ask(pair, r, &reply) && reply.att_server.code == 0;
  r = DbpRequest{};
  r.type = DBP_ATT_SESSION;
  snprintf(r.att_session.transaction, sizeof r.att_session.transaction, "startup");
  ok = ok && Ask(pair, r, &reply) && reply.att_session.code == 0;
  r = DbpRequest{};
  r.type = DBP_DET_SERVER;
  ok = ok && Ask(pair, r, &reply);
  sclose(pair[1]);
  sclose(pair[0]);
  int status = 0;
  rusage usage;
  if (wait4(-1, &status, 0, &usage) <= 0) return false;
  *wall = Now() - start;
  *cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Figures MeasureRuns(int runs, const std::function<bool(double*, double*)>& once) {
  Figures f;
  std::vector<double> walls;
  double wall = 0, cpu = 0, cpu_sum = 0;
  for (int i = 0; i < 3; ++i)  // warm the page cache
    if (!once(&wall, &cpu)) return f;
  for (int i = 0; i < runs; ++i) {
    if (!once(&wall, &cpu)) return f;
    walls.push_back(wall);
    cpu_sum += cpu;
  }
  std::sort(walls.begin(), walls.end());
  f.wall_ms = walls[walls.size() / 2];
  f.cpu_ms = cpu_sum / runs;
  f.ok = true;
  return f;
}

Figures Measure(const std::vector<std::string>& argv, int runs, bool shell_env,
                const std::string& root) {
  return MeasureRuns(runs, [&](double* wall, double* cpu) {
    return RunOnce(argv, shell_env, root, wall, cpu);
  });
}

// The instructions of a log of cachegrind's; 0 when there are none.
long long LoggedInstructions(const std::string& log) {
  FILE* f = fopen(log.c_str(), "r");
  if (!f) return 0;
  long long count = 0;
  char line[512];
  while (fgets(line, sizeof line, f))
    if (const char* at = strstr(line, "I   refs:")) {
      std::string digits;
      for (const char* c = at + 9; *c; ++c)
        if (*c >= '0' && *c <= '9') digits += *c;
      count = digits.empty() ? 0 : atoll(digits.c_str());
    }
  fclose(f);
  return count;
}

// Instructions of one run of argv under cachegrind; 0 when valgrind cannot count them.
long long CountInstructions(const std::vector<std::string>& argv, bool shell_env,
                            const std::string& root) {
  std::string log = root + "/cachegrind.log";
  std::vector<std::string> counted = {"valgrind", "--tool=cachegrind", "--cache-sim=no",
                                      "--cachegrind-out-file=/dev/null", "--log-file=" + log};
  counted.insert(counted.end(), argv.begin(), argv.end());
  double wall = 0, cpu = 0;
  if (!RunOnce(counted, shell_env, root, &wall, &cpu)) return 0;
  return LoggedInstructions(log);
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = fputs(text.c_str(), f) >= 0;
  return fclose(f) == 0 && ok;
}

// A scratch installation as examples/run_sample.sh makes it, with the empty program as
// the object "oempty".
bool MakeInstallation(const std::string& root) {
  std::string vse = root + "/vse";
  for (const char* d : {"/vse", "/vse/lib", "/vse/lib/user", "/vse/lib/user/u", "/vse/log",
                        "/vse/tmp", "/vse/obj", "/vse/obj/oempty", "/vse/dtools",
                        "/vse/dtools/DT_07.60", "/vse/dtools/DT_07.60/odtver", "/vse/dd",
                        "/vse/db"})
    if (mkdir((root + d).c_str(), 0700) != 0) return false;
  const passwd* pw = getpwuid(geteuid());  // the product user runs as this user
  std::string unix_user = pw ? pw->pw_name : "";
  return WriteFile(vse + "/lib/dtopt2", "") &&  // the option file of the language
         WriteFile(vse + "/lib/user/u/usample", "usertype: S\nunixuser: " + unix_user +
                                                    "\ntimezone: UTC0\npacc: sa\n") &&
         WriteFile(vse + "/lib/fd6.2.sa", "o:" + vse + "/obj\nodtver:" + vse +
                                              "/dtools/DT_07.60\nd:" + vse + "/dd\n") &&
         WriteFile(vse + "/dtools/DT_07.60/odtver/oversion", "") &&
         WriteFile(vse + "/lib/tss_locale6.2", "") &&
         WriteFile(vse + "/lib/vms_mask", "# no masks\n") &&
         // The SQLite driver as the sample names it, and the same under cachegrind.
         WriteFile(vse + "/lib/ipc_info", std::string("sqlite s ") + DRIVER_SQLITE + "\nsqlitecounted s " +
                                              root + "/counted_driver\n") &&
         WriteFile(root + "/counted_driver",
                   "#!/bin/sh\nexec valgrind --tool=cachegrind --cache-sim=no "
                   "--cachegrind-out-file=/dev/null --log-file=" + root +
                       "/driver_cachegrind.log " + DRIVER_SQLITE + " \"$@\"\n") &&
         chmod((root + "/counted_driver").c_str(), 0700) == 0 &&
         WriteFile(root + "/empty.s", kEmptyProgram);
}

void Print(const char* name, const Figures& f, const Figures& peer) {
  if (!f.ok) {
    printf("%-34s (did not run: not installed or failed)\n", name);
    return;
  }
  printf("%-34s %9.2f ms %9.2f ms", name, f.wall_ms, f.cpu_ms);
  if (peer.ok && &f != &peer) printf("   %5.2fx / %5.2fx", f.wall_ms / peer.wall_ms, f.cpu_ms / peer.cpu_ms);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 40;
  bool count = false;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, atoi(argv[i] + 7));
    if (strcmp(argv[i], "--count") == 0) count = true;
  }
  char dir[] = "/tmp/ntv-startup-XXXXXX";
  if (!mkdtemp(dir) || !MakeInstallation(dir)) {
    fprintf(stderr, "bench_startup: cannot make the scratch installation in %s\n", dir);
    return 1;
  }
  std::string root = dir;
  // A second installation like it that holds the object F_OBJ:otgbrg9299, which the shell's start
  // looks for.
  std::string with_object = root + "/with_object";
  double wall = 0, cpu = 0;
  if (mkdir(with_object.c_str(), 0700) != 0 || !MakeInstallation(with_object) ||
      mkdir((with_object + "/vse/obj/otgbrg").c_str(), 0700) != 0) {
    fprintf(stderr, "bench_startup: cannot make the scratch installation in %s\n", with_object.c_str());
    return 1;
  }
  for (const std::string& object : {root + "/vse/obj/oempty/opty", with_object + "/vse/obj/oempty/opty",
                                    with_object + "/vse/obj/otgbrg/obrg9299"})
    if (!RunOnce({NTVOBJASM, root + "/empty.s", object}, false, root, &wall, &cpu)) {
      fprintf(stderr, "bench_startup: the empty program does not assemble\n");
      return 1;
    }
  const std::vector<std::string> shell_argv = {NTVSHELL, "-server", "-install", "oempty"};
  const std::vector<std::string> sqlite_argv = {"sqlite3", ":memory:", "select 1"};
  const std::vector<std::string> lua_argv = {"lua5.4", "-e", ""};
  // This process starts the driver as the shell would, in the same installation.
  std::string vse = root + "/vse";
  setenv("VSE", vse.c_str(), 1);
  setenv("VSE_TMP", (vse + "/tmp").c_str(), 1);
  setenv("VSE_LOG", (vse + "/log").c_str(), 1);
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  setenv("USE_LOGFILE", "1", 1);
  al_set_vse_dir(vse.c_str());
  ipc_info_forget();
  Figures shell = Measure(shell_argv, runs, true, root);
  Figures shell_with_object = Measure(shell_argv, runs, true, with_object);
  Figures driver = MeasureRuns(runs, [](double* wall, double* cpu) {
    return DriverOnce("sqlite", wall, cpu);
  });
  Figures sqlite = Measure(sqlite_argv, runs, false, root);
  Figures lua = Measure(lua_argv, runs, false, root);
  printf("start to exit, %d runs each          elapsed    CPU time   vs sqlite3 (elapsed / CPU)\n",
         runs);
  Print("ntvshell, empty program", shell, sqlite);
  Print("  the same, otgbrg9299 installed", shell_with_object, sqlite);
  Print("ntvdriver_sqlite, logon and detach", driver, sqlite);
  Print("sqlite3 :memory: 'select 1'", sqlite, sqlite);
  Print("lua5.4 -e ''", lua, sqlite);
  if (count) {
    long long a = CountInstructions(shell_argv, true, root);
    long long o = CountInstructions(shell_argv, true, with_object);
    double wall = 0, cpu = 0;
    long long d = DriverOnce("sqlitecounted", &wall, &cpu)
                      ? LoggedInstructions(root + "/driver_cachegrind.log")
                      : 0;
    long long b = CountInstructions(sqlite_argv, false, root);
    long long c = CountInstructions(lua_argv, false, root);
    printf("instructions (cachegrind): ntvshell %lld (%lld with otgbrg9299), ntvdriver_sqlite %lld, "
           "sqlite3 %lld, lua5.4 %lld",
           a, o, d, b, c);
    if (a && b) printf("; ntvshell / sqlite3 %.2fx", double(a) / double(b));
    if (d && b) printf("; ntvdriver_sqlite / sqlite3 %.2fx", double(d) / double(b));
    printf("\n");
  }
  std::string cleanup = "rm -rf '" + root + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "bench_startup: %s left behind\n", dir);
  return shell.ok ? 0 : 1;
}
