// The built-in libraries' handlers and members of vm_builtins.
#include "builtins/builtins_install.h"

#include "builtins/bi_db_trans.h"
#include "builtins/bi_labels.h"
#include "builtins/builtins_seam.h"
#include "vm/vm_seams.h"

void builtins_install_services() {
  builtins_labels_install();
  db_trans_builtins_install();
  vm_builtins.xml_log_add_message = xml_log_add_message;
  vm_builtins.xmlsql_cache_release = xmlsql_cache_release;
  vm_builtins.ads_unload = ads_unload;
}
