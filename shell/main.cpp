// ntvshell: the 4GL run-time shell.
#include "builtins/bi_labels.h"
#include "shell/vsh_startup.h"
#include "vm/vm_sched.h"

int main(int argc, char **argv) {
  vm_interp_install();  // the loader, processes, scheduler and interpreter
  builtins_labels_install();
  return vshell_main(argc, argv);
}
