// ntvshell: the 4GL run-time shell.
#include "base/al_mem.h"
#include "builtins/bi_labels.h"
#include "shell/vsh_startup.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"
#include "vm/vm_sched.h"

int main(int argc, char **argv) {
  al_mem_big_chunks();  // before anything takes memory: the default group takes chunks of 64 KB
  vm_interp_install();  // the loader, processes, scheduler and interpreter
  builtins_labels_install();
  TSSset_normalize_hook(TssUniNormalize);  // converted input in Unicode form C, in the UTF-T store mode
  return vshell_main(argc, argv);
}
