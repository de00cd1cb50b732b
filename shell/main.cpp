// ntvshell: the 4GL run-time shell.
#include "base/al_mem.h"
#include "shell/vsh_startup.h"
#include "shell/vsh_wiring.h"

int main(int argc, char **argv) {
  al_mem_big_chunks();  // before anything takes memory: the default group takes chunks of 64 KB
  vsh_wire_services();
  return vshell_main(argc, argv);
}
