// The shell's wiring: every install function of the modules, called once, lowest tier first.
#include "shell/vsh_wiring.h"

#include "builtins/builtins_install.h"
#include "dbc/dbc_install.h"
#include "dbc/dbc_seams.h"
#include "queryproc/qp.h"
#include "debugger/dbg_install.h"
#include "shell/vsh_text_facts.h"
#include "sql/sql_install.h"
#include "text/text_services.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"
#include "ui/ui_install.h"
#include "vm/vm.h"

namespace {
// The virtual machine's traces go through the shell's trace writer.
void vm_trace_to_shell(const char *text) { vsh_logf("%s", text); }
// A database server's end ends the shell.
bool db_server_ended() {
  vsh_db_server_terminated();
  return true;
}
}  // namespace

void vsh_wire_services() {
  text_install_services();   // base's text services (al_text) are the text module's
  vsh_install_trace_hooks();  // base's trace lines, version items and error context are the shell's
  vm_interp_install();        // the loader, processes, scheduler and interpreter
  vsh_text_install_services();  // the text layer's facts as the loader asks them
  ui_install_services();
  dbc_install_services();
  queryproc_install_services();  // the older query processor's side of the database layer
  dbc_shell.server_death = db_server_ended;
  sql_install_services();
  builtins_install_services();
  debugger_install_services();
  vm_trace_writer = vm_trace_to_shell;
  TSSset_normalize_hook(TssUniNormalize);  // converted input in Unicode form C, in the UTF-T store mode
}
