// ntvshell: the 4GL run-time shell.
#include "shell/vsh_startup.h"
#include "vm/vm_sched.h"

int main(int argc, char **argv) {
  vm_interp_install();  // the loader, processes, scheduler and interpreter
  return vshell_main(argc, argv);
}
